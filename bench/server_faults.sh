#!/usr/bin/env bash
# Whole runs of the real binary against a throwaway server that misbehaves
# (as root):
#   stall   the server asks for a keepalive every 5 s (ClientAliveInterval 5)
#           while its scp is stopped in the middle of a 200 MB upload: how
#           long until the run ends, and with what;
#   slow    a 90 KB file through a link of 1 KB/s with a deep queue (a
#           token bucket on the loopback interface of a network namespace of
#           its own, where the server runs too): whether it arrives, and
#           when;
#   output  100 MB of the byte 0x01 from the command, which exits with 3, on
#           standard output and then on both streams: the run's peak memory
#           and the size of log.txt.
# This tree, and beside it a build of BEFORE_REF when that is set (e.g.
# BEFORE_REF=main), each run cut off after LIMIT seconds (default 300).
#   bench/server_faults.sh [stall] [slow] [output]      (all three by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

cases=("$@")
((${#cases[@]})) || cases=(stall slow output)
limit=${LIMIT:-300}

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/server_faults.sh: needs root (a temporary account, a network namespace)" >&2
  exit 1
fi

if [ "${ENCSHIP_IN_NAMESPACE:-}" != 1 ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j2 --target encship >/dev/null
fi
binaries=("$PWD/build/encship")
names=("this tree")
if [ -n "${BEFORE_REF:-}" ]; then
  binaries+=("$(build_before "$BEFORE_REF")")
  names+=("$BEFORE_REF")
fi

# The slow link: the same script again, alone in a new network namespace.
if [ "${ENCSHIP_IN_NAMESPACE:-}" != 1 ] && [[ " ${cases[*]} " == *" slow "* ]]; then
  others=()
  for c in "${cases[@]}"; do [ "$c" = slow ] || others+=("$c"); done
  if ((${#others[@]})); then "$0" "${others[@]}"; fi
  exec env ENCSHIP_IN_NAMESPACE=1 unshare --net "$0" slow
fi


if [ "${ENCSHIP_IN_NAMESPACE:-}" = 1 ]; then
  # 1 KB/s each way (a token bucket: netem is not in every kernel), in
  # packets of an Ethernet's size, with a megabyte of room for those that
  # wait: a deep queue.
  ip link set lo mtu 1500 up
  tc qdisc add dev lo root tbf rate 8kbit burst 3000 limit 1000000
fi

SSHD_EXTRA_CONFIG="ClientAliveInterval 5"
. scripts/lib/throwaway-sshd.sh
sshd_start
work="$SSHD_DIR/bench"
mkdir -p "$work"
chmod 755 "$work"

# config.toml for one file (or none) and an optional command.
write_config() { # folder source uploadpath command
  {
    # An empty list must come before the tables.
    [ -n "$2" ] || printf 'file = []\n\n'
    printf '[upload]\nhost = "127.0.0.1"\nport = %s\nuser = "%s"\npassword = "%s"\n' \
      "$SSHD_PORT" "$SSHD_USER" "$SSHD_PASSWORD"
    printf 'serverkey = "%s"\n' "$SSHD_FINGERPRINT"
    [ -z "$4" ] || printf 'runafterupload = "%s"\n' "$4"
    printf '\n[encodings]\nfrom = "utf-8"\nto = "utf-8"\n\n'
    if [ -n "$2" ]; then
      printf '[[file]]\nsource = "%s"\nuploadpath = "%s"\ntmp = "%s.tmp"\n' "$2" "$3" "$2"
    fi
  } >"$1/config.toml"
}

# Runs the binary in the folder, cut off after the limit; prints seconds,
# exit status and peak memory (KiB), and leaves the log there.
run_in() { # binary folder
  (cd "$2" && /usr/bin/time -f '%e %x %M' -o "$2/time.txt" timeout -s KILL "$limit" "$1" \
    >/dev/null 2>"$2/stderr.txt") || true
  cat "$2/time.txt" | tail -1
}

last_line() { tail -1 "$1/log.txt" | cut -c 1-240; }

for c in "${cases[@]}"; do
  case "$c" in
  stall)
    echo "== stall: ClientAliveInterval 5, scp stopped in the middle of 200 MB"
    head -c 150000000 /dev/urandom | base64 -w 76 >"$work/stall.src"
    for i in "${!binaries[@]}"; do
      dir="$work/stall-$i"
      mkdir -p "$dir"
      cp "$work/stall.src" "$dir/stall.src"
      write_config "$dir" stall.src "$SSHD_HOME/stall.bin" ""
      rm -f "$SSHD_HOME/stall.bin"
      (
        # Stops the account's scp once the file has begun to arrive.
        for _ in $(seq 600); do
          if [ -s "$SSHD_HOME/stall.bin" ]; then
            for pid in $(pgrep -u "$SSHD_USER" -x scp); do kill -STOP "$pid"; done
            break
          fi
          sleep 0.05
        done
      ) &
      watcher=$!
      read -r seconds status _ < <(run_in "${binaries[$i]}" "$dir")
      wait "$watcher" || true
      for pid in $(pgrep -u "$SSHD_USER"); do kill -KILL "$pid" 2>/dev/null || true; done
      printf '%-12s ended after %ss, exit status %s: %s\n' "${names[$i]}" "$seconds" "$status" \
        "$(last_line "$dir")"
    done
    ;;
  slow)
    echo "== slow: 90 KB through 1 KB/s with a deep queue"
    # Cut from a file, not a pipe: with pipefail, base64 cut off by head
    # would end the script.
    head -c 68000 /dev/urandom | base64 -w 76 >"$work/slow.b64"
    head -c 90000 "$work/slow.b64" >"$work/slow.src"
    for i in "${!binaries[@]}"; do
      dir="$work/slow-$i"
      mkdir -p "$dir"
      cp "$work/slow.src" "$dir/slow.src"
      rm -f "$SSHD_HOME/slow.txt"
      write_config "$dir" slow.src "$SSHD_HOME/slow.txt" ""
      read -r seconds status _ < <(run_in "${binaries[$i]}" "$dir")
      arrived=no
      if cmp -s "$dir/slow.src" "$SSHD_HOME/slow.txt"; then arrived=yes; fi
      printf '%-12s %ss, exit status %s, arrived whole: %s: %s\n' "${names[$i]}" "$seconds" \
        "$status" "$arrived" "$(last_line "$dir")"
    done
    ;;
  output)
    for streams in "standard output" "both streams"; do
      echo "== output: 100 MB of 0x01 on $streams, exit status 3"
      command="head -c 100000000 /dev/zero | tr '\\\\0' '\\\\1'"
      if [ "$streams" = "both streams" ]; then command="$command; $command >&2"; fi
      for i in "${!binaries[@]}"; do
        dir="$work/output-$i"
        mkdir -p "$dir"
        write_config "$dir" "" "" "$command; exit 3"
        read -r seconds status kib < <(run_in "${binaries[$i]}" "$dir")
        printf '%-12s %ss, exit status %s, peak %s MiB, log.txt %s MiB\n' "${names[$i]}" \
          "$seconds" "$status" "$((kib / 1024))" "$(($(stat -c %s "$dir/log.txt") / 1048576))"
        rm -f "$dir/log.txt"
      done
    done
    ;;
  *)
    echo "bench/server_faults.sh: no case $c (stall, slow, output)" >&2
    exit 1
    ;;
  esac
done
