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
