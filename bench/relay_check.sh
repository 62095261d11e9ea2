#!/usr/bin/env bash
# Checks the benchmarks' link (bench/link_relay.cc) against what it is
# told, with a small echo and sink server on 127.0.0.1:
#   delay    COUNT round trips of 100 bytes, one after the other, straight to
#            the server and through links of 0, 20, 80 and 200 ms: median
#            (min-max) against the round trip asked for, and connect() to
#            the first answer, which should take two round trips;
#   rate     one bulk transfer at 5, 20 and 100 Mbit/s (over 200, 80 and
#            20 ms): what the server read per second between its first and
#            last byte, and the whole transfer's time against
#            bytes / rate + 2 round trips;
#   queue    the same round trips while a bulk transfer fills the link: the
#            queue's delay, at most about 50 ms more;
#   cpu      the relay's own processor time per GB relayed, at 0 ms and
#            unlimited (against a transfer straight to the server) and at
#            100 Mbit/s, and while it waits on an open, idle connection.
#   bench/relay_check.sh            COUNT=30 SECONDS_PER_RATE=5 CPU_GB=2
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

count=${COUNT:-30}
seconds_per_rate=${SECONDS_PER_RATE:-5}
cpu_gb=${CPU_GB:-2}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target encship_link_relay encship_link_probe >/dev/null
probe=$PWD/build/bench/encship_link_probe

work=$(mktemp -d)
probe_pid=
finish() {
  relay_stop || true
  [ -z "$probe_pid" ] || kill "$probe_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
"$probe" serve >"$work/port" &
probe_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
server=$(cat "$work/port")

# "median (min-max)" of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}
# Round trips to a port: "<connect to first answer> <median (min-max)>".
round_trips() { # port
  "$probe" ping "$1" "$count" 100 >"$work/ping"
  printf '%-12s %s' "$(head -n 1 "$work/ping")" "$(tail -n +2 "$work/ping" | summary)"
}

# What the relay says of itself when it stops: how late it wrote its pieces.
lateness() { sed -n 's/.*pieces written after their time by \([0-9.]*\) ms on average, at most \([0-9.]*\) ms.*/\1 \/ \2/p' "$work/relay.log"; }

echo "== delay: $count round trips of 100 bytes, milliseconds"
printf '%-22s %-12s %-28s %s\n' "link" "first" "round trip: median (min-max)" "relay late: mean / most"
printf '%-22s %s\n' "none (straight)" "$(round_trips "$server")"
for rtt in 0 20 80 200; do
  relay_start "$rtt" 0 "$server" 2>"$work/relay.log"
  trips=$(round_trips "$RELAY_PORT")
  relay_stop
  printf '%-22s %-41s %s\n' "$rtt ms" "$trips" "$(lateness)"
done

echo
echo "== rate: one transfer of $seconds_per_rate s at the rate"
printf '%-22s %-14s %-26s %s\n' "link" "bytes" "Mbit/s at the server" "seconds: whole / expected"
for link in 200/5 80/20 20/100; do
  rtt=${link%/*} rate=${link#*/}
  bytes=$(awk -v r="$rate" -v s="$seconds_per_rate" 'BEGIN { printf "%d", r * 1e6 / 8 * s }')
  relay_start "$rtt" "$rate" "$server" 2>/dev/null
  read -r whole got span < <("$probe" send "$RELAY_PORT" "$bytes")
  relay_stop 2>/dev/null
  printf '%-22s %-14s %-26s %s\n' "$rtt ms, $rate Mbit/s" "$got" \
    "$(awk -v b="$got" -v s="$span" -v r="$rate" 'BEGIN { printf "%.2f (%.1f%%)", b * 8 / s / 1e6, 100 * b * 8 / s / 1e6 / r }')" \
    "$(awk -v w="$whole" -v b="$got" -v r="$rate" -v t="$rtt" 'BEGIN { printf "%.3f / %.3f", w, b * 8 / (r * 1e6) + 2 * t / 1000 }')"
done

echo
echo "== queue: round trips of 100 bytes while a transfer fills the link, milliseconds"
printf '%-22s %-12s %s\n' "link" "first" "round trip: median (min-max)"
for link in 80/20 200/5; do
  rtt=${link%/*} rate=${link#*/}
  relay_start "$rtt" "$rate" "$server" 2>/dev/null
  bytes=$(awk -v r="$rate" 'BEGIN { printf "%d", r * 1e6 / 8 * 30 }')
  "$probe" send "$RELAY_PORT" "$bytes" >/dev/null &
  sender=$!
  sleep 1
  printf '%-22s %s\n' "$rtt ms, $rate Mbit/s" "$(round_trips "$RELAY_PORT")"
  kill "$sender" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  relay_stop 2>/dev/null
done

echo
echo "== cpu: the relay's processor time (user + system)"
cpu_bytes=$((cpu_gb * 1000 * 1000 * 1000))
read -r straight _ _ < <("$probe" send "$server" "$cpu_bytes")
relay_start 0 0 "$server" 2>/dev/null
read -r relayed _ _ < <("$probe" send "$RELAY_PORT" "$cpu_bytes")
cpu=$(relay_cpu)
relay_stop 2>/dev/null
printf '0 ms, unlimited: %s s per GB; %s GB in %s s through it, %s s straight\n' \
  "$(awk -v c="$cpu" -v g="$cpu_gb" 'BEGIN { printf "%.3f", c / g }')" "$cpu_gb" "$relayed" "$straight"
relay_start 20 100 "$server" 2>/dev/null
bytes=$((100 * 1000 * 1000 * seconds_per_rate / 8))
"$probe" send "$RELAY_PORT" "$bytes" >/dev/null
cpu=$(relay_cpu)
relay_stop 2>/dev/null
printf '20 ms, 100 Mbit/s: %s s per GB\n' "$(awk -v c="$cpu" -v b="$bytes" 'BEGIN { printf "%.3f", c / b * 1e9 }')"
relay_start 80 20 "$server" 2>"$work/relay.log"
"$probe" ping "$RELAY_PORT" 1 100 >/dev/null
before=$(relay_cpu)
# A connection held open for 3 s without a byte.
exec 3<>"/dev/tcp/127.0.0.1/$RELAY_PORT"
sleep 3
after=$(relay_cpu)
exec 3>&-
printf 'idle for 3 s with a connection open: %s s\n' "$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }')"
if relay_stop; then
  echo "SIGTERM: ended cleanly, saying: $(cat "$work/relay.log")"
else
  echo "SIGTERM: ended with status $?" >&2
  exit 1
fi
