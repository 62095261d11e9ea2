#!/usr/bin/env bash
# Upload speed against OpenSSH's scp, on a throwaway server on 127.0.0.1,
# side by side in alternating rounds (medians, with min-max):
#   - 200 files of 100 KB into one folder: encship vs one `scp -O -C`
#     process, and vs one scp process per file;
#   - the same files spread over 20 folders: encship vs one scp process
#     per folder;
#   - one 200 MB file: encship vs `scp -O -C`;
#   - with protocol = "sftp", the 200 files and the 200 MB file: encship vs
#     OpenSSH's `sftp -C -b` and `scp -C` (which speaks SFTP);
#   - connect-to-logged-in and a 1-byte upload, this tree against a build
#     of BEFORE_REF (default: main), from their log lines.
# The text is a realistic report (prose, numbers, dates, CSV, markup).
# Needs root (for the temporary account).
#   bench/upload.sh [large file MB] [small file count]
#   ROUNDS=5 PER_FILE_ROUNDS=3 LATENCY_ROUNDS=11 BEFORE_REF=main
#
# Over a link instead: RTT=ms RATE=Mbit/s (per direction, 0: unlimited), or
# LINKS="rtt/rate ..." for several (LINKS=sweep: 0/0 20/100 80/20 200/5;
# "none" in LINKS: straight to the server, for the same table without it).
# Every tool then connects through bench/link_relay.cc (each byte held for
# half the round trip each way, the rate metered) to the same server, in
# alternating rounds: encship by SCP and by SFTP, scp -O -C, sftp -C -b,
# lftp mirror -R --parallel=4 and rsync -z over ssh (both installed from
# Debian when missing), on the cases of CASES (default "small"):
#   small   the small files into one folder
#   spread  the small files over 20 folders (one tree for lftp and rsync)
#   large   the large file alone
# FILE_KB sets the small files' size (default 100), e.g. 20 files of 1 MB
# in 20 folders: FILE_KB=1000 CASES=spread RTT=80 RATE=20 bench/upload.sh 50 20
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

large_mb=${1:-200}
small_count=${2:-200}
rounds=${ROUNDS:-5}
per_file_rounds=${PER_FILE_ROUNDS:-3}
latency_rounds=${LATENCY_ROUNDS:-11}
before_ref=${BEFORE_REF:-main}
folders=20
links=${LINKS:-}
[ "$links" != sweep ] || links="0/0 20/100 80/20 200/5"
if [ -z "$links" ] && [ -n "${RTT:-}${RATE:-}" ]; then links="${RTT:-0}/${RATE:-0}"; fi
link_cases=${CASES:-small}
file_bytes=$((${FILE_KB:-100} * 1024))

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/upload.sh: needs root (it adds a temporary account for the server)" >&2
  exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -n "$links" ]; then
  cmake --build build -j2 --target encship encship_upload_bench encship_link_relay >/dev/null
else
  cmake --build build -j2 --target encship encship_upload_bench >/dev/null
  # The code before: BEFORE_REF's tree, built once in its own folder.
  encship_before=$(build_before "$before_ref")
fi
encship=$PWD/build/encship
bench=$PWD/build/bench/encship_upload_bench

. scripts/lib/throwaway-sshd.sh
sshd_start
trap 'relay_stop 2>/dev/null || true; sshd_stop' EXIT
# Where the clients connect: the server, or the relay in front of it.
server_port=$SSHD_PORT
work="$SSHD_DIR/bench"
mkdir -p "$work/large" "$work/small"

if [ -z "$links" ] || [[ " $link_cases " == *" large "* ]]; then
  echo "== preparing ${large_mb} MB of text and ${small_count} files of $((file_bytes / 1024)) KB"
  "$bench" text "$work/large/large.txt" $((large_mb * 1000 * 1000))
else
  echo "== preparing ${small_count} files of $((file_bytes / 1024)) KB"
fi
for i in $(seq 1 "$small_count"); do
  "$bench" text "$work/small/s$(printf %04d "$i").txt" "$file_bytes" "$i"
done
small_files=("$work"/small/*.txt)
echo "   $(cat "${small_files[@]}" | gzip -6 | wc -c) bytes of the small files after gzip -6"

for target in enc-large scp-large enc-small scp-small scp-each latency \
              encsftp-large sftp-large nscp-large encsftp-small sftp-small nscp-small; do
  install -d -o "$SSHD_USER" "$SSHD_HOME/$target"
done
for d in $(seq 1 "$folders"); do
  install -d -o "$SSHD_USER" "$SSHD_HOME/enc-spread/d$d" "$SSHD_HOME/scp-spread/d$d"
done

ssh_options=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
             -o BatchMode=yes -i "$SSHD_CLIENT_KEY")
scp_to() { # remote folder, files...
  local folder=$1
  shift
  scp -O -C -q "${ssh_options[@]}" -P "$server_port" "$@" "$SSHD_USER@127.0.0.1:$folder/"
}
# scp as OpenSSH 9 runs it: over SFTP.
sftp_scp_to() { # remote folder, files...
  local folder=$1
  shift
  scp -C -q "${ssh_options[@]}" -P "$server_port" "$@" "$SSHD_USER@127.0.0.1:$folder/"
}
# One sftp -b batch: a put per file.
sftp_to() { # remote folder, files...
  local folder=$1 f
  shift
  for f in "$@"; do printf 'put %s %s/\n' "$f" "$folder"; done >"$work/batch"
  sftp -C -q -b "$work/batch" "${ssh_options[@]}" -P "$server_port" "$SSHD_USER@127.0.0.1"
}

now() { date +%s.%N; }
seconds_of() { # command...
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }'
}
# "median (min-max)" of the numbers given.
summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  printf "%.4f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# A folder for one encship run: config.toml with the files given as
# "source remote-path" pairs, each converted UTF-8 to UTF-8 into a tmp.
prepare_run() { # run folder, [extra [upload] line], then pairs on standard input
  local run=$1 extra=${2:-} source remote
  mkdir -p "$run"
  {
    printf '[upload]\nhost = "127.0.0.1"\nport = %s\nuser = "%s"\npassword = "%s"\nserverkey = "%s"\n%s\n\n' \
      "$server_port" "$SSHD_USER" "$SSHD_PASSWORD" "$SSHD_FINGERPRINT" "$extra"
    printf '[encodings]\nfrom = "utf-8"\nto = "utf-8"\n'
    while read -r source remote; do
      printf '\n[[file]]\nsource = "%s"\nuploadpath = "%s"\ntmp = "%s/%s.tmp"\n' \
        "$source" "$remote" "$run" "$(basename "$source")"
    done
  } >"$run/config.toml"
}
run_in() { # binary, run folder
  (cd "$2" && "$1") || { cat "$2/log.txt" >&2; return 1; }
}

for f in "${small_files[@]}"; do echo "$f $SSHD_HOME/enc-small/$(basename "$f")"; done |
  prepare_run "$work/run-small"
i=0
for f in "${small_files[@]}"; do
  echo "$f $SSHD_HOME/enc-spread/d$((i * folders / small_count + 1))/$(basename "$f")"
  i=$((i + 1))
done | prepare_run "$work/run-spread"
echo "$work/large/large.txt $SSHD_HOME/enc-large/large.txt" | prepare_run "$work/run-large"
# Over SFTP it logs in with the key that sftp and scp use, so that the
# server's password hashing is not in its time alone.
sftp_keys=$(printf 'protocol = "sftp"\nprivatekey = "%s"' "$SSHD_CLIENT_KEY")
for f in "${small_files[@]}"; do echo "$f $SSHD_HOME/encsftp-small/$(basename "$f")"; done |
  prepare_run "$work/run-small-sftp" "$sftp_keys"
echo "$work/large/large.txt $SSHD_HOME/encsftp-large/large.txt" |
  prepare_run "$work/run-large-sftp" "$sftp_keys"
printf 'x' >"$work/one-byte.txt"
echo "$work/one-byte.txt $SSHD_HOME/latency/one-byte.txt" | prepare_run "$work/run-latency"

# Over a link: every tool through the relay to the same server, a table per
# case, and nothing of the loopback figures below.
link_tools=(enc-scp enc-sftp scp sftp lftp rsync)
declare -A link_label=([enc-scp]="encship, SCP" [enc-sftp]="encship, SFTP" [scp]="scp -O -C"
  [sftp]="sftp -C -b" [lftp]="lftp mirror -R --parallel=4" [rsync]="rsync -z over ssh")
declare -A case_label=([small]="$small_count x $((file_bytes / 1024)) KB, one folder"
  [spread]="$small_count x $((file_bytes / 1024)) KB, $folders folders" [large]="one ${large_mb} MB file")
link_name() { # rtt/rate
  if [ "$1" = none ]; then
    echo "no relay"
  elif [ "${1#*/}" = 0 ]; then echo "${1%/*} ms, unlimited"; else echo "${1%/*} ms, ${1#*/} Mbit/s"; fi
}
# "local file, remote folder" lines for a case's files.
link_files() { # case, remote folder
  local f
  case $1 in
    spread) for f in "$work/spread"/d*/*; do echo "$f $2/$(basename "$(dirname "$f")")"; done ;;
    *) for f in "$work/$1"/*; do echo "$f $2"; done ;;
  esac
}
# An empty remote folder (with the case's folders in it) before each run,
# so that no tool finds what an earlier run left.
link_reset() { # remote folder, case
  local d
  rm -rf "$1"
  install -d -o "$SSHD_USER" "$1"
  if [ "$2" = spread ]; then
    for d in "$work/spread"/d*; do install -d -o "$SSHD_USER" "$1/${d##*/}"; done
  fi
}
link_run() { # tool, case, remote folder
  local d f
  case $1 in
    enc-scp | enc-sftp) run_in "$encship" "$work/link-$1-$2" ;;
    scp)
      if [ "$2" = spread ]; then
        for d in "$work/spread"/d*; do scp_to "$3/${d##*/}" "$d"/*; done
      else
        scp_to "$3" "$work/$2"/*
      fi ;;
    sftp)
      link_files "$2" "$3" | while read -r f d; do printf 'put %s %s/\n' "$f" "$d"; done >"$work/batch"
      sftp -C -q -b "$work/batch" "${ssh_options[@]}" -P "$server_port" "$SSHD_USER@127.0.0.1" ;;
    lftp)
      lftp -c "set sftp:connect-program 'ssh -a -x -C ${ssh_options[*]}'; set cmd:fail-exit yes
        open -u '$SSHD_USER,' -p $server_port sftp://127.0.0.1
        mirror -R --parallel=4 '$work/$2' '$3'" ;;
    rsync)
      rsync -rz -e "ssh ${ssh_options[*]} -p $server_port" "$work/$2/" "$SSHD_USER@127.0.0.1:$3/" ;;
  esac
}

if [ -n "$links" ]; then
  for tool in lftp rsync; do
    command -v "$tool" >/dev/null && continue
    if [ -z "${apt_updated:-}" ]; then
      apt-get update -qq >/dev/null 2>&1 || true
      apt_updated=1
    fi
    apt-get install -y -qq "$tool" >/dev/null 2>&1 || true
    command -v "$tool" >/dev/null || echo "   ($tool is not installed: left out)"
  done
  tools=()
  for tool in "${link_tools[@]}"; do
    if [[ $tool == enc-* ]] || command -v "$tool" >/dev/null; then tools+=("$tool"); fi
  done
  if [[ " $link_cases " == *" spread "* ]]; then
    i=0
    for f in "${small_files[@]}"; do
      d="$work/spread/d$((i * folders / small_count + 1))"
      mkdir -p "$d"
      ln "$f" "$d/"
      i=$((i + 1))
    done
  fi
  declare -A link_times=()
  for link in $links; do
    if [ "$link" != none ]; then
      relay_start "${link%/*}" "${link#*/}" "$SSHD_PORT"
      server_port=$RELAY_PORT
    fi
    for c in $link_cases; do
      link_files "$c" "$SSHD_HOME/link-enc-scp-$c" | while read -r f d; do echo "$f $d/${f##*/}"; done |
        prepare_run "$work/link-enc-scp-$c"
      link_files "$c" "$SSHD_HOME/link-enc-sftp-$c" | while read -r f d; do echo "$f $d/${f##*/}"; done |
        prepare_run "$work/link-enc-sftp-$c" "$sftp_keys"
    done
    echo "== $rounds alternating rounds over a link of $(link_name "$link")"
    for r in $(seq 1 "$rounds"); do
      for c in $link_cases; do
        line=""
        for k in $(seq 0 $((${#tools[@]} - 1))); do
          tool=${tools[$(((r - 1 + k) % ${#tools[@]}))]}
          link_reset "$SSHD_HOME/link-$tool-$c" "$c"
          t=$(seconds_of link_run "$tool" "$c" "$SSHD_HOME/link-$tool-$c")
          link_times[$link|$c|$tool]+=" $t"
          line+=" $tool $t,"
        done
        echo "   round $r, $c:${line%,} s"
      done
    done
    for c in $link_cases; do
      for tool in "${tools[@]}"; do diff -r "$work/$c" "$SSHD_HOME/link-$tool-$c"; done
    done
    if [ "$link" != none ]; then
      echo "   the relay used $(relay_cpu) s of processor time"
      relay_stop
    fi
    server_port=$SSHD_PORT
  done

  echo
  echo "seconds per run: median (min-max) of $rounds rounds, whole processes, through the relay"
  for c in $link_cases; do
    printf '%-30s' "${case_label[$c]}"
    for link in $links; do printf ' %-24s' "$(link_name "$link")"; done
    echo
    for tool in "${tools[@]}"; do
      printf '%-30s' "${link_label[$tool]}"
      # shellcheck disable=SC2086 # the times are a list
      for link in $links; do printf ' %-24s' "$(summary ${link_times[$link|$c|$tool]})"; done
      echo
    done
    echo
  done
  exit 0
fi

scp_spread() {
  local d
  for d in $(seq 1 "$folders"); do
    local from=$(((d - 1) * small_count / folders)) count=$((small_count / folders))
    scp_to "$SSHD_HOME/scp-spread/d$d" "${small_files[@]:$from:$count}"
  done
}
scp_each() {
  local f
  for f in "${small_files[@]}"; do scp_to "$SSHD_HOME/scp-each" "$f"; done
}

# Milliseconds between two log lines, found by the start of their text.
log_ms() { # log file, first text, second text
  awk -v a="$2" -v b="$3" '
    function ms(stamp) { split(substr(stamp, 2, length(stamp) - 2), p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
    { text = $0; sub(/^[^)]*\) +[A-Z]+ +/, "", text) }
    index(text, a) == 1 && !ta { ta = ms($1) }
    index(text, b) == 1 && !tb { tb = ms($1) }
    END { printf "%.1f", tb - ta }' "$1"
}
# Seconds of the delivery alone, from the log: after the conversions,
# from the connection to the end of the uploads (what scp does too).
delivery_of() { awk -v ms="$(log_ms "$1/log.txt" "Converted all files" "Finished uploading")" 'BEGIN { printf "%.3f", ms / 1000 }'; }
declare -a d_small=() d_spread=() d_large=()
declare -a e_small=() s_small=() e_spread=() s_spread=() e_large=() s_large=() s_each=()
echo "== $rounds alternating rounds"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    e_small+=("$(seconds_of run_in "$encship" "$work/run-small")")
    s_small+=("$(seconds_of scp_to "$SSHD_HOME/scp-small" "${small_files[@]}")")
    e_spread+=("$(seconds_of run_in "$encship" "$work/run-spread")")
    s_spread+=("$(seconds_of scp_spread)")
    e_large+=("$(seconds_of run_in "$encship" "$work/run-large")")
    s_large+=("$(seconds_of scp_to "$SSHD_HOME/scp-large" "$work/large/large.txt")")
  else
    s_small+=("$(seconds_of scp_to "$SSHD_HOME/scp-small" "${small_files[@]}")")
    e_small+=("$(seconds_of run_in "$encship" "$work/run-small")")
    s_spread+=("$(seconds_of scp_spread)")
    e_spread+=("$(seconds_of run_in "$encship" "$work/run-spread")")
    s_large+=("$(seconds_of scp_to "$SSHD_HOME/scp-large" "$work/large/large.txt")")
    e_large+=("$(seconds_of run_in "$encship" "$work/run-large")")
  fi
  d_small+=("$(delivery_of "$work/run-small")")
  d_spread+=("$(delivery_of "$work/run-spread")")
  d_large+=("$(delivery_of "$work/run-large")")
  echo "   round $r: small ${e_small[-1]}/${s_small[-1]} s, spread ${e_spread[-1]}/${s_spread[-1]} s, large ${e_large[-1]}/${s_large[-1]} s"
done
for r in $(seq 1 "$per_file_rounds"); do s_each+=("$(seconds_of scp_each)"); done

# SFTP: encship, sftp -b and scp (over SFTP), in turn, the order rotating.
declare -a es_small=() f_small=() n_small=() es_large=() f_large=() n_large=()
declare -a ds_small=() ds_large=()
echo "== $rounds rounds over SFTP"
for r in $(seq 1 "$rounds"); do
  for k in 0 1 2; do
    case $(((r + k) % 3)) in
      0) es_small+=("$(seconds_of run_in "$encship" "$work/run-small-sftp")")
         es_large+=("$(seconds_of run_in "$encship" "$work/run-large-sftp")") ;;
      1) f_small+=("$(seconds_of sftp_to "$SSHD_HOME/sftp-small" "${small_files[@]}")")
         f_large+=("$(seconds_of sftp_to "$SSHD_HOME/sftp-large" "$work/large/large.txt")") ;;
      2) n_small+=("$(seconds_of sftp_scp_to "$SSHD_HOME/nscp-small" "${small_files[@]}")")
         n_large+=("$(seconds_of sftp_scp_to "$SSHD_HOME/nscp-large" "$work/large/large.txt")") ;;
    esac
  done
  ds_small+=("$(delivery_of "$work/run-small-sftp")")
  ds_large+=("$(delivery_of "$work/run-large-sftp")")
  echo "   round $r: small ${es_small[-1]}/${f_small[-1]}/${n_small[-1]} s, large ${es_large[-1]}/${f_large[-1]}/${n_large[-1]} s"
done
for d in encsftp-small sftp-small nscp-small; do diff -r "$work/small" "$SSHD_HOME/$d"; done
for d in encsftp-large sftp-large nscp-large; do cmp "$work/large/large.txt" "$SSHD_HOME/$d/large.txt"; done

diff -r "$work/small" "$SSHD_HOME/enc-small"
diff -r "$work/small" "$SSHD_HOME/scp-small"
diff -r "$work/small" "$SSHD_HOME/scp-each"
check_spread() { # folder of the d* folders
  local f count=0
  for f in "$1"/d*/*; do
    cmp "$f" "$work/small/$(basename "$f")"
    count=$((count + 1))
  done
  [ "$count" -eq "$small_count" ] || { echo "$1: $count files, not $small_count" >&2; return 1; }
}
check_spread "$SSHD_HOME/enc-spread"
check_spread "$SSHD_HOME/scp-spread"
cmp "$work/large/large.txt" "$SSHD_HOME/enc-large/large.txt"
cmp "$work/large/large.txt" "$SSHD_HOME/scp-large/large.txt"

declare -a login_before=() login_after=() byte_before=() byte_after=()
echo "== $latency_rounds alternating rounds of login and a 1-byte upload, before ($before_ref) and after"
for r in $(seq 1 "$latency_rounds"); do
  for which in before after; do
    if [ "$which" = before ]; then binary=$encship_before; else binary=$encship; fi
    run_in "$binary" "$work/run-latency"
    login=$(log_ms "$work/run-latency/log.txt" "Converted all files" "Logged in.")
    byte=$(log_ms "$work/run-latency/log.txt" "Logged in." "Finished uploading")
    if [ "$which" = before ]; then login_before+=("$login"); byte_before+=("$byte");
    else login_after+=("$login"); byte_after+=("$byte"); fi
  done
done

mb=$large_mb
n=$small_count
echo
echo "seconds per run: median (min-max) of $rounds rounds; encship's time is the whole process"
printf '%-44s %-24s %-24s %s\n' "" "encship" "scp -O -C" "ratio (scp / encship)"
printf '%-44s %-24s %-24s %s\n' "$n x 100 KB, one folder, one scp" "$(summary "${e_small[@]}")" \
  "$(summary "${s_small[@]}")" "$(calc "$(median "${s_small[@]}") / $(median "${e_small[@]}")")"
printf '%-44s %-24s %-24s %s\n' "$n x 100 KB, $folders folders, one scp per folder" \
  "$(summary "${e_spread[@]}")" "$(summary "${s_spread[@]}")" \
  "$(calc "$(median "${s_spread[@]}") / $(median "${e_spread[@]}")")"
printf '%-44s %-24s %-24s %s\n' "$n x 100 KB, one scp per file ($per_file_rounds rounds)" \
  "$(summary "${e_small[@]}")" "$(summary "${s_each[@]}")" \
  "$(calc "$(median "${s_each[@]}") / $(median "${e_small[@]}")")"
printf '%-44s %-24s %-24s %s\n' "one ${mb} MB file" "$(summary "${e_large[@]}")" \
  "$(summary "${s_large[@]}")" "$(calc "$(median "${s_large[@]}") / $(median "${e_large[@]}")")"
printf '%-44s %-24s %-24s %s\n' "  one folder, delivery only" "$(summary "${d_small[@]}")" "" \
  "$(calc "$(median "${s_small[@]}") / $(median "${d_small[@]}")")"
printf '%-44s %-24s %-24s %s\n' "  $folders folders, delivery only" "$(summary "${d_spread[@]}")" "" \
  "$(calc "$(median "${s_spread[@]}") / $(median "${d_spread[@]}")")"
printf '%-44s %-24s %-24s %s\n' "  large file, delivery only" "$(summary "${d_large[@]}")" "" \
  "$(calc "$(median "${s_large[@]}") / $(median "${d_large[@]}")")"
printf '%-44s %-24s %-24s\n' "  files/s (one folder), MB/s (large)" \
  "$(calc "$n / $(median "${e_small[@]}")") / $(calc "$mb / $(median "${e_large[@]}")")" \
  "$(calc "$n / $(median "${s_small[@]}")") / $(calc "$mb / $(median "${s_large[@]}")")"
echo
echo "milliseconds: median (min-max) of $latency_rounds rounds"
printf '%-44s %-24s %-24s\n' "" "before ($before_ref)" "after"
printf '%-44s %-24s %-24s\n' "connect to logged in" "$(summary "${login_before[@]}")" "$(summary "${login_after[@]}")"
printf '%-44s %-24s %-24s\n' "1-byte upload (logged in to all done)" "$(summary "${byte_before[@]}")" "$(summary "${byte_after[@]}")"

echo
echo "over SFTP, seconds per run: median (min-max) of $rounds rounds; encship's time is the whole process"
printf '%-32s %-22s %-22s %-22s %s\n' "" "encship (sftp)" "sftp -C -b" "scp -C" "ratios (sftp -b / encship, scp / encship)"
printf '%-32s %-22s %-22s %-22s %s\n' "$n x 100 KB, one folder" "$(summary "${es_small[@]}")" \
  "$(summary "${f_small[@]}")" "$(summary "${n_small[@]}")" \
  "$(calc "$(median "${f_small[@]}") / $(median "${es_small[@]}")"), $(calc "$(median "${n_small[@]}") / $(median "${es_small[@]}")")"
printf '%-32s %-22s %-22s %-22s %s\n' "one ${mb} MB file" "$(summary "${es_large[@]}")" \
  "$(summary "${f_large[@]}")" "$(summary "${n_large[@]}")" \
  "$(calc "$(median "${f_large[@]}") / $(median "${es_large[@]}")"), $(calc "$(median "${n_large[@]}") / $(median "${es_large[@]}")")"
printf '%-32s %-22s %-22s %-22s %s\n' "  small files, delivery only" "$(summary "${ds_small[@]}")" "" "" \
  "$(calc "$(median "${f_small[@]}") / $(median "${ds_small[@]}")"), $(calc "$(median "${n_small[@]}") / $(median "${ds_small[@]}")")"
printf '%-32s %-22s %-22s %-22s %s\n' "  large file, delivery only" "$(summary "${ds_large[@]}")" "" "" \
  "$(calc "$(median "${f_large[@]}") / $(median "${ds_large[@]}")"), $(calc "$(median "${n_large[@]}") / $(median "${ds_large[@]}")")"
