#!/usr/bin/env bash
# Conversion speed and peak memory of encship's conversion step against
# glibc iconv, on generated texts (200 MB by default).
#   bench/convert.sh [MB] [rounds]
# Each conversion runs `rounds` times (3 by default), encship and iconv in
# turn, and the median time counts, so that a busy moment on a shared
# machine does not decide the figures. The texts are kept in
# build/bench/data and made again only when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mb=${1:-200}
rounds=${2:-3}
if [ ! -f build/build.ninja ]; then scripts/setup >/dev/null; fi
cmake --build build --target encship_bench >/dev/null
tool=build/bench/encship_bench
data=build/bench/data
mkdir -p "$data"
for kind in cp1251 utf8 shift_jis; do
  file=$data/$kind-$mb.txt
  [ -f "$file" ] || "$tool" generate "$kind" "$mb" "$file"
done

mib() { echo $(( ($1 + 1048575) / 1048576 )); }
median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

# encship and iconv: file to file, reading and writing included. "memory":
# encship's conversion of the bytes already read, nothing written, into
# fresh memory and (warm) into memory already used once.
printf '%-24s %6s %10s %10s %6s %10s %10s %8s %6s %s\n' \
  conversion "in MB" "encship" "iconv" ratio "memory" "warm" "peak MiB" limit output
run() {  # from to iconv-from iconv-to input
  local input=$data/$5-$mb.txt ours=$data/out-encship theirs=$data/out-iconv
  local our_times=() their_times=() our_kib=0 s kib
  for ((round = 0; round < rounds; round++)); do
    rm -f "$ours" "$theirs"
    read -r s kib < <("$tool" convert "$1" "$2" "$input" "$ours")
    our_times+=("$s")
    if ((kib > our_kib)); then our_kib=$kib; fi
    read -r s kib < <("$tool" iconv "$3" "$4" "$input" "$theirs")
    their_times+=("$s")
  done
  local our_s their_s
  our_s=$(printf '%s\n' "${our_times[@]}" | median)
  their_s=$(printf '%s\n' "${their_times[@]}" | median)
  local memory_s warm_s
  read -r memory_s warm_s < <("$tool" transcode "$1" "$2" "$input")
  local size out same
  size=$(stat -c %s "$input")
  out=$(stat -c %s "$ours")
  if cmp -s "$ours" "$theirs"; then same=same; else same=differs; fi
  awk -v name="$1 -> $2" -v size="$size" -v a="$our_s" -v b="$their_s" -v kib="$our_kib" -v m="$memory_s" -v w="$warm_s" \
      -v limit="$(mib $((size + out + 64 * 1048576)))" -v same="$same" 'BEGIN {
    mb = size / 1e6
    printf "%-24s %6.0f %5.0f MB/s %5.0f MB/s %5.1fx %5.0f MB/s %5.0f MB/s %8.0f %6d %s\n",
      name, mb, mb / a, mb / b, b / a, mb / m, mb / w, kib / 1024, limit, same }'
  rm -f "$ours" "$theirs"
}
run windows-1251 utf-8 CP1251 UTF-8 cp1251
run utf-8 windows-1251 UTF-8 CP1251 utf8
run utf-8 utf-16le UTF-8 UTF-16LE utf8
run utf-8 utf-8 UTF-8 UTF-8 utf8
run shift_jis utf-8 CP932 UTF-8 shift_jis
