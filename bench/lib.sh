# Pieces the benchmark scripts share. Source from the project root.

# The path of the program as built from git revision $1, built once into
# build-bench-before/ from that revision's tree.
build_before() {  # ref
  local rev src out
  rev=$(git rev-parse "$1")
  src="build-bench-before/src-$rev"
  out="build-bench-before/build-$rev"
  if [ ! -x "$out/encship" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    git archive "$rev" | tar -x -C "$src"
    cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DENCSHIP_TESTS=OFF >/dev/null
    cmake --build "$out" -j2 --target encship >/dev/null
  fi
  echo "$PWD/$out/encship"
}

# A config.toml that converts one file, then connects to a port where
# nothing listens, which fails at once: a run of the conversion alone.
write_conversion_config() {  # file, from, to, source, tmp
  cat >"$1" <<TOML
[upload]
host = "127.0.0.1"
port = 1
user = "bench"
password = "bench"
serverkey = "AAAAAAAAAAAAAAAAAAAAAAAAAAA="

[encodings]
from = "$2"
to = "$3"

[[file]]
source = '$4'
tmp = '$5'
uploadpath = '/tmp/unused'
TOML
}

# The benchmarks' link (bench/link_relay.cc, built by the caller into
# build/bench) in front of 127.0.0.1:PORT: sets RELAY_PORT and RELAY_PID.
# Stop it with relay_stop (its status: 0 when it ended cleanly, having
# printed what it relayed); relay_cpu says its processor time so far.
relay_start() {  # round trip ms, rate Mbit/s (0: unlimited), server port
  local out
  out=$(mktemp)
  "$PWD/build/bench/encship_link_relay" --listen 0 --to "127.0.0.1:$3" --rtt "$1" --rate "$2" \
    >"$out" &
  RELAY_PID=$!
  RELAY_PORT=
  for _ in $(seq 100); do
    RELAY_PORT=$(head -n 1 "$out")
    [ -z "$RELAY_PORT" ] || break
    sleep 0.05
  done
  rm -f "$out"
  [ -n "$RELAY_PORT" ] || { echo "the relay did not start" >&2; return 1; }
}

# Seconds of processor time (user + system) the relay has used.
relay_cpu() {
  awk -v tick="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / tick }' "/proc/$RELAY_PID/stat"
}

relay_stop() {
  [ -n "${RELAY_PID:-}" ] || return 0
  local status=0
  kill -TERM "$RELAY_PID" 2>/dev/null || true
  wait "$RELAY_PID" || status=$?
  RELAY_PID=
  return "$status"
}
