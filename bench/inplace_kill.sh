#!/usr/bin/env bash
# How often a kill during an in-place conversion leaves the file part old,
# part new. A 100 MB windows-1251 text (bench/texts.h) is converted to UTF-8
# in place (tmp = source) by the real binary, which is killed (SIGKILL) at
# a random moment of its run, ROUNDS times (20 by default); the file is
# then compared with the source and with the whole result:
#   old        the source as it was
#   new        the whole result
#   old+tail   the source, then part of what the result adds beyond its end
#   mixed      the start partly written over: neither old nor new
# The window is the share of mixed runs times the length of a run.
# BEFORE=<binary> runs another build the same way (e.g. the last release).
#   bench/inplace_kill.sh [-m MB] [-r rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

mb=100
rounds=${ROUNDS:-20}
while getopts m:r: option; do
  case $option in
    m) mb=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done

if [ ! -f build/build.ninja ]; then scripts/setup >/dev/null; fi
cmake --build build --target encship encship_bench >/dev/null
tool=$PWD/build/bench/encship_bench
data=$PWD/build/bench/data
work=$data/inplace
mkdir -p "$data" "$work"
source_text=$data/windows-1251-$mb.txt
if [ ! -f "$source_text" ] || [ ! -f "$source_text.utf8" ]; then
  "$tool" generate russian windows-1251 "$mb" "$source_text" "$source_text.utf8"
fi
old_size=$(stat -c %s "$source_text")

write_conversion_config "$work/config.toml" windows-1251 utf-8 text.txt text.txt

# What the kill left: old, new, old+tail or mixed.
state() {
  local file=$work/text.txt
  if cmp -s "$file" "$source_text"; then echo old; return; fi
  if cmp -s "$file" "$source_text.utf8"; then echo new; return; fi
  local size
  size=$(stat -c %s "$file")
  if ((size > old_size)) && cmp -s -n "$old_size" "$file" "$source_text" &&
    cmp -s -i "$old_size" -n "$((size - old_size))" "$file" "$source_text.utf8"; then
    echo old+tail
    return
  fi
  echo mixed
}

binaries=("$PWD/build/encship")
names=("this tree")
if [ -n "${BEFORE:-}" ]; then
  binaries+=("$BEFORE")
  names+=("before")
fi

printf '%-10s %8s %5s %5s %9s %6s %10s\n' binary "run s" old new old+tail mixed "window s"
for i in "${!binaries[@]}"; do
  binary=${binaries[$i]}
  # The length of a whole run (the connection to port 1 fails at once).
  cp "$source_text" "$work/text.txt"
  began=$(date +%s.%N)
  (cd "$work" && "$binary" >/dev/null 2>&1) || true
  run=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  declare -A count=([old]=0 [new]=0 [old+tail]=0 [mixed]=0)
  for ((round = 0; round < rounds; round++)); do
    cp "$source_text" "$work/text.txt"
    sync "$work/text.txt"
    delay=$(awk -v run="$run" -v r="$RANDOM" 'BEGIN { printf "%.3f", run * r / 32767 }')
    (cd "$work" && exec "$binary" >/dev/null 2>&1) &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    left=$(state)
    count[$left]=$((count[$left] + 1))
  done
  printf '%-10s %8.2f %5d %5d %9d %6d %10.2f\n' "${names[$i]}" "$run" "${count[old]}" \
    "${count[new]}" "${count[old+tail]}" "${count[mixed]}" \
    "$(awk -v run="$run" -v m="${count[mixed]}" -v n="$rounds" 'BEGIN { print run * m / n }')"
done
