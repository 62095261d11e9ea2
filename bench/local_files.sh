#!/usr/bin/env bash
# Local files that hold a run, through the real binary (as root):
#   open    the source's opening waits on a lease (as for a file that a
#           file share holds; the system lets go after 45 s by default);
#           SIGTERM 2 s after the start: seconds from the request to the end
#           of the run, over RUNS runs (default 5);
#   fifo    the source is a named pipe that nothing writes to; SIGTERM 2 s
#           after the start: when the run ended, and with what;
#   key     privatekey is /dev/zero, a 100 MB file, or a key followed by
#           100 MB of junk, against a throwaway server: seconds, peak
#           memory and the error.
# This tree, and beside it the binary BEFORE_BINARY or a build of
# BEFORE_REF when one is set (e.g. BEFORE_REF=main), each run cut off after
# LIMIT seconds (default 60). /dev/zero is left out for builds other than
# this tree's: they read it until the memory runs out.
#   bench/local_files.sh [open] [fifo] [key]      (all three by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

cases=("$@")
((${#cases[@]})) || cases=(open fifo key)
limit=${LIMIT:-60}
runs=${RUNS:-5}

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/local_files.sh: needs root (leases on files, a temporary account)" >&2
  exit 1
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target encship >/dev/null
binaries=("$PWD/build/encship")
names=("this tree")
if [ -n "${BEFORE_BINARY:-}" ]; then
  binaries+=("$BEFORE_BINARY")
  names+=("before")
elif [ -n "${BEFORE_REF:-}" ]; then
  binaries+=("$(build_before "$BEFORE_REF")")
  names+=("$BEFORE_REF")
fi

work=$(mktemp -d /tmp/encship-local-files-XXXXXX)
holder=""
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Holds a lease on the file, against readers, until killed.
hold_lease() { # file
  perl -e '$SIG{IO} = "IGNORE"; open(my $f, "<", $ARGV[0]) or die "$!";
           fcntl($f, 1024, 1) or die "no lease: $!"; sleep 3600' "$1" &
  holder=$!
  sleep 0.3
}

# Starts the binary in the folder, sends SIGTERM `after` seconds in if it
# still runs then, and prints the seconds from the start to the end, from
# the request to the end ("-": it ended before), and the exit status; cut
# off after the limit.
run_stopped() { # binary folder after
  (
    cd "$2"
    start=${EPOCHREALTIME/./}
    "$1" >/dev/null 2>stderr.txt &
    pid=$!
    asked=""
    while kill -0 "$pid" 2>/dev/null; do
      now=${EPOCHREALTIME/./}
      if [ -z "$asked" ] && ((now - start >= $3 * 1000000)); then
        kill -TERM "$pid" 2>/dev/null || true
        asked=$now
      fi
      if ((now - start >= limit * 1000000)); then kill -KILL "$pid" 2>/dev/null || true; fi
      sleep 0.005
    done
    status=0
    wait "$pid" || status=$?
    ended=${EPOCHREALTIME/./}
    after=-
    if [ -n "$asked" ]; then after=$(printf '%.3f' "$(((ended - asked) / 1000)).0e-3"); fi
    printf '%.3f %s %s\n' "$(((ended - start) / 1000)).0e-3" "$after" "$status"
  )
}

last_line() { tail -1 "$1/log.txt" | cut -c 1-200; }

for c in "${cases[@]}"; do
  case "$c" in
  open)
    echo "== open: the source's opening waits on a lease; SIGTERM 2 s in ($runs runs)"
    for i in "${!binaries[@]}"; do
      times=()
      for _ in $(seq "$runs"); do
        dir="$work/open-$i"
        rm -rf "$dir" && mkdir -p "$dir"
        printf 'abc\n' >"$dir/a.txt"
        write_conversion_config "$dir/config.toml" utf-8 utf-8 a.txt a.tmp
        hold_lease "$dir/a.txt"
        read -r _ after status < <(run_stopped "${binaries[$i]}" "$dir" 2)
        kill "$holder" 2>/dev/null || true
        holder=""
        times+=("$after")
      done
      sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
      printf '%-12s ended %s s after the request (sorted), exit status %s: %s\n' "${names[$i]}" \
        "$sorted" "$status" "$(last_line "$dir")"
    done
    ;;
  fifo)
    echo "== fifo: the source is a named pipe that nothing writes to; SIGTERM 2 s in"
    for i in "${!binaries[@]}"; do
      dir="$work/fifo-$i"
      mkdir -p "$dir"
      mkfifo "$dir/p"
      write_conversion_config "$dir/config.toml" utf-8 utf-8 p p.tmp
      read -r total after status < <(run_stopped "${binaries[$i]}" "$dir" 2)
      printf '%-12s ended %s s after the start, %s s after the request, exit status %s: %s\n' \
        "${names[$i]}" "$total" "$after" "$status" "$(last_line "$dir")"
    done
    ;;
  key)
    . scripts/lib/throwaway-sshd.sh
    sshd_start
    trap 'sshd_stop; cleanup' EXIT
    key_dir="$work/keys"
    mkdir -p "$key_dir"
    head -c 100000000 /dev/zero | tr '\0' 'A' >"$key_dir/large"
    { cat "$SSHD_CLIENT_KEY"; head -c 100000000 /dev/zero | tr '\0' 'x'; } >"$key_dir/junk"
    for key in /dev/zero "$key_dir/large" "$key_dir/junk"; do
      echo "== key: privatekey = $key"
      for i in "${!binaries[@]}"; do
        if [ "$key" = /dev/zero ] && [ "$i" -ne 0 ]; then
          printf '%-12s left out: reads until the memory runs out\n' "${names[$i]}"
          continue
        fi
        dir="$work/key-$i"
        rm -rf "$dir" && mkdir -p "$dir"
        printf 'abc\n' >"$dir/a.txt"
        {
          printf '[upload]\nhost = "127.0.0.1"\nport = %s\nuser = "%s"\npassword = "%s"\n' \
            "$SSHD_PORT" "$SSHD_USER" "$SSHD_PASSWORD"
          printf 'serverkey = "%s"\nprivatekey = "%s"\n' "$SSHD_FINGERPRINT" "$key"
          printf '\n[encodings]\nfrom = "utf-8"\nto = "utf-8"\n\n'
          printf '[[file]]\nsource = "a.txt"\nuploadpath = "%s/a.txt"\ntmp = "a.tmp"\n' "$SSHD_HOME"
        } >"$dir/config.toml"
        (cd "$dir" && /usr/bin/time -f '%e %x %M' -o "$dir/time.txt" \
          timeout -s KILL "$limit" "${binaries[$i]}" >/dev/null 2>"$dir/stderr.txt") || true
        read -r seconds status kib < <(tail -1 "$dir/time.txt")
        printf '%-12s %ss, exit status %s, peak %s MiB: %s\n' "${names[$i]}" "$seconds" \
          "$status" "$((kib / 1024))" "$(last_line "$dir")"
      done
    done
    ;;
  *)
    echo "bench/local_files.sh: no case $c (open, fifo, key)" >&2
    exit 1
    ;;
  esac
done
