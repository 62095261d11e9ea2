#!/usr/bin/env bash
# Upload speed against OpenSSH's scp, on a throwaway server on 127.0.0.1:
# one 200 MB UTF-8 text file, then 200 files of 100 KB, each sent by the
# program and by `scp -O -C` in the same run. Needs root (for the
# temporary account). Prints MB/s, files/s and the ratios.
#   bench/upload.sh [large file MB] [small file count]
set -euo pipefail
cd "$(dirname "$0")/.."

large_mb=${1:-200}
small_count=${2:-200}

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/upload.sh: needs root (it adds a temporary account for the server)" >&2
  exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target encship encship_upload_bench >/dev/null

. scripts/lib/throwaway-sshd.sh
sshd_start
work="$SSHD_DIR/bench"
mkdir -p "$work/large" "$work/small"
bench=$PWD/build/bench/encship_upload_bench
encship=$PWD/build/encship

echo "== preparing ${large_mb} MB of UTF-8 text and ${small_count} files of 100 KB"
"$bench" text "$work/large/large.txt" $((large_mb * 1000 * 1000))
"$bench" text "$work/small.seed" $((102400 - 10))
for i in $(seq 1 "$small_count"); do
  # A first line of 10 bytes of its own makes each file different.
  { printf 'file %04d\n' "$i"; cat "$work/small.seed"; } >"$work/small/s$(printf %04d "$i").txt"
done

for target in enc-large scp-large enc-small scp-small; do
  install -d -o "$SSHD_USER" "$SSHD_HOME/$target"
done

ssh_options=(-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
             -o BatchMode=yes -i "$SSHD_CLIENT_KEY" -P "$SSHD_PORT")

now() { date +%s.%N; }
seconds_of() { # command...
  local start end
  start=$(now)
  "$@"
  end=$(now)
  awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# A run of encship in its own folder: each file converted from UTF-8 to
# UTF-8 into a temporary copy, then uploaded under its own name.
upload_ours() { # remote folder, files...
  local folder=$1 run="$work/run-$(basename "$1")" file
  shift
  mkdir -p "$run"
  {
    printf '[upload]\nhost = "127.0.0.1"\nport = %s\nuser = "%s"\npassword = "%s"\nserverkey = "%s"\n\n' \
      "$SSHD_PORT" "$SSHD_USER" "$SSHD_PASSWORD" "$SSHD_FINGERPRINT"
    printf '[encodings]\nfrom = "utf-8"\nto = "utf-8"\n'
    for file in "$@"; do
      printf '\n[[file]]\nsource = "%s"\nuploadpath = "%s/%s"\ntmp = "%s/%s.tmp"\n' \
        "$file" "$folder" "$(basename "$file")" "$run" "$(basename "$file")"
    done
  } >"$run/config.toml"
  (cd "$run" && "$encship") || { cat "$run/log.txt"; return 1; }
}

# Seconds from the log's "Converted all files" line to its last line: the
# connection, login, uploads (with the reading of each tmp) and command,
# what scp does too; the conversion before it is left out.
delivery_seconds() { # log file
  awk '
    function seconds(stamp) { split(substr(stamp, 2, length(stamp) - 2), p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    /Converted all files/ { start = seconds($1) }
    { end = seconds($1) }
    END { printf "%.3f", end - start }' "$1"
}

echo "== large file"
t_enc_large=$(seconds_of upload_ours "$SSHD_HOME/enc-large" "$work/large/large.txt")
t_scp_large=$(seconds_of scp -O -C -q "${ssh_options[@]}" "$work/large/large.txt" "$SSHD_USER@127.0.0.1:$SSHD_HOME/scp-large/")
d_enc_large=$(delivery_seconds "$work/run-enc-large/log.txt")
cmp "$work/large/large.txt" "$SSHD_HOME/enc-large/large.txt"
cmp "$work/large/large.txt" "$SSHD_HOME/scp-large/large.txt"

echo "== small files"
t_enc_small=$(seconds_of upload_ours "$SSHD_HOME/enc-small" "$work"/small/*.txt)
t_scp_small=$(seconds_of scp -O -C -q "${ssh_options[@]}" "$work"/small/*.txt "$SSHD_USER@127.0.0.1:$SSHD_HOME/scp-small/")
d_enc_small=$(delivery_seconds "$work/run-enc-small/log.txt")
diff -r "$work/small" "$SSHD_HOME/enc-small"
diff -r "$work/small" "$SSHD_HOME/scp-small"

printf '\n%-30s %10s %10s\n' "" "encship" "scp -O -C"
printf '%-30s %10s %10s\n' "large file, seconds" "$t_enc_large" "$t_scp_large"
printf '%-30s %10s %10s\n' "large file, MB/s" "$(calc "$large_mb / $t_enc_large")" "$(calc "$large_mb / $t_scp_large")"
printf '%-30s %10s %10s\n' "${small_count} x 100 KB, seconds" "$t_enc_small" "$t_scp_small"
printf '%-30s %10s %10s\n' "${small_count} x 100 KB, files/s" "$(calc "$small_count / $t_enc_small")" "$(calc "$small_count / $t_scp_small")"
printf '%-30s %10s\n' "large file, without conversion" "$d_enc_large"
printf '%-30s %10s\n' "small files, without conversion" "$d_enc_small"
echo
echo "ratios (scp time / encship time; above 1: encship faster)"
printf '%-30s %10s\n' "large file (target >= 1)" "$(calc "$t_scp_large / $t_enc_large")"
printf '%-30s %10s\n' "large file, transfer only" "$(calc "$t_scp_large / $d_enc_large")"
printf '%-30s %10s\n' "small files" "$(calc "$t_scp_small / $t_enc_small")"
printf '%-30s %10s\n' "small files, transfer only" "$(calc "$t_scp_small / $d_enc_small")"
