#!/usr/bin/env bash
# Conversion speed and peak memory of the real binary against glibc iconv,
# whole process, file to file, on generated realistic text per script.
#   bench/convert.sh [-m MB] [-r rounds] [-b other-encship] [filter]
# Every encoding runs both ways with UTF-8 on text of its script (50 MB of
# it by default); `filter`, an extended regular expression, keeps only the
# pairs ("from -> to") it matches. Each pair runs `rounds` times (3 by
# default), encship and iconv in turn; the speeds are the medians of each
# program's rounds, the ratios the medians of each round's own ratio, so
# that a busy moment on a shared machine does not decide the figures. The texts
# are kept in build/bench/data and made again only when missing. The
# ratio is of wall-clock times; "cpu ratio" is of the processor time the
# two processes used, which a busy machine disturbs less. With -b, another
# build of this program (an older one, say) takes iconv's place, run with
# the same configuration: its column and the ratios compare the two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

mb=50
rounds=3
other=
while getopts m:r:b: option; do
  case $option in
    m) mb=$OPTARG ;;
    r) rounds=$OPTARG ;;
    b) other=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
filter=${1:-}

if [ ! -f build/build.ninja ]; then scripts/setup >/dev/null; fi
cmake --build build --target encship encship_bench >/dev/null
tool=$PWD/build/bench/encship_bench
binary=$PWD/build/encship
data=$PWD/build/bench/data
work=$data/run
mkdir -p "$data" "$work"

# family, WHATWG label, glibc name
encodings=(
  "russian windows-1251 CP1251" "russian koi8-r KOI8-R" "russian koi8-u KOI8-U"
  "russian ibm866 CP866" "russian iso-8859-5 ISO-8859-5" "russian x-mac-cyrillic MAC-CYRILLIC"
  "western windows-1252 CP1252" "western iso-8859-15 ISO-8859-15" "western macintosh MACINTOSH"
  "western iso-8859-14 ISO-8859-14" "western iso-8859-3 ISO-8859-3"
  "western iso-8859-10 ISO-8859-10" "western windows-1258 CP1258"
  "central windows-1250 CP1250" "central iso-8859-2 ISO-8859-2" "central iso-8859-16 ISO-8859-16"
  "baltic windows-1257 CP1257" "baltic iso-8859-13 ISO-8859-13" "baltic iso-8859-4 ISO-8859-4"
  "turkish windows-1254 CP1254"
  "greek windows-1253 CP1253" "greek iso-8859-7 ISO-8859-7"
  "hebrew windows-1255 CP1255" "hebrew iso-8859-8 ISO-8859-8" "hebrew iso-8859-8-i ISO-8859-8"
  "arabic windows-1256 CP1256" "arabic iso-8859-6 ISO-8859-6"
  "thai windows-874 CP874"
  "japanese shift_jis CP932" "japanese euc-jp EUC-JP" "japanese iso-2022-jp ISO-2022-JP"
  "chinese-simplified gbk GBK" "chinese-simplified gb18030 GB18030"
  "chinese-traditional big5 BIG5-HKSCS"
  "korean euc-kr CP949"
  "mix utf-16le UTF-16LE" "mix utf-16be UTF-16BE"
)

# The text of one encoding, in it and as UTF-8, made when missing.
text() {  # family label
  local file=$data/$2-$mb.txt
  if [ ! -f "$file" ] || [ ! -f "$file.utf8" ]; then
    "$tool" generate "$1" "$2" "$mb" "$file" "$file.utf8"
  fi
}

median() { sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
# The lowest and highest, as "low-high".
spread() { sort -g | awk '{ t[NR] = $1 } END { printf "%.2f-%.2f", t[1], t[NR] }'; }

# One run of the binary: the conversion of one file, then a connection to
# a port where nothing listens, which fails at once.
encship_run() {  # from to source tmp [binary]
  write_conversion_config "$work/config.toml" "$1" "$2" "$3" "$4"
  "$tool" run "$work" - "${5:-$binary}"
}

# The program compared with: iconv, or the other build with -b.
their_run() {  # from to iconv-from iconv-to source tmp
  if [ -n "$other" ]; then
    encship_run "$1" "$2" "$5" "$6" "$other" 2>/dev/null
  else
    "$tool" run "$work" "$6" iconv -f "$3" -t "$4" "$5"
  fi
}

printf '%-30s %6s %11s %11s %6s %11s %6s %8s %6s %s\n' \
  pair "in MB" encship "${other:+other}${other:-iconv}" ratio "(spread)" "cpu ratio" "peak MiB" limit identical
run() {  # label from, label to, iconv from, iconv to, input
  local name="$1 -> $2"
  if [ -n "$filter" ] && ! [[ $name =~ $filter ]]; then return; fi
  local ours=$work/out-encship theirs=$work/out-iconv
  local our_times=() their_times=() our_cpus=() their_cpus=() ratios=() cpu_ratios=() our_kib=0 s kib status cpu
  for ((round = 0; round < rounds; round++)); do
    rm -f "$ours" "$theirs"
    read -r s kib status cpu < <(encship_run "$1" "$2" "$5" "$ours" 2>/dev/null)
    our_times+=("$s")
    our_cpus+=("$cpu")
    if ((kib > our_kib)); then our_kib=$kib; fi
    read -r s kib status cpu < <(their_run "$1" "$2" "$3" "$4" "$5" "$theirs")
    their_times+=("$s")
    their_cpus+=("$cpu")
    # Each round's pair ran side by side: its ratio is the least disturbed
    # by the machine's changing speed.
    ratios+=("$(awk -v a="${our_times[-1]}" -v b="$s" 'BEGIN { print b / a }')")
    cpu_ratios+=("$(awk -v a="${our_cpus[-1]}" -v b="$cpu" 'BEGIN { print b / a }')")
  done
  local our_s their_s ratio ratio_spread cpu_ratio size out same
  our_s=$(printf '%s\n' "${our_times[@]}" | median)
  their_s=$(printf '%s\n' "${their_times[@]}" | median)
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  ratio_spread=$(printf '%s\n' "${ratios[@]}" | spread)
  cpu_ratio=$(printf '%s\n' "${cpu_ratios[@]}" | median)
  size=$(stat -c %s "$5")
  out=$(stat -c %s "$ours" 2>/dev/null || echo 0)
  if [ -f "$ours" ] && cmp -s "$ours" "$theirs"; then same=yes; else same=no; fi
  awk -v name="$name" -v size="$size" -v a="$our_s" -v b="$their_s" -v kib="$our_kib" \
      -v ratio="$ratio" -v ratio_spread="$ratio_spread" -v cpu_ratio="$cpu_ratio" \
      -v limit=$(( (size + out) / 1048576 + 64 )) -v same="$same" 'BEGIN {
    mb = size / 1e6
    printf "%-30s %6.0f %6.0f MB/s %6.0f MB/s %5.2fx %11s %8.2fx %8.0f %6d %s\n",
      name, mb, mb / a, mb / b, ratio, "(" ratio_spread ")", cpu_ratio, kib / 1024, limit, same }'
  rm -f "$ours" "$theirs"
}

# Start-up: an empty file, in milliseconds.
if [ -z "$filter" ] || [[ "empty" =~ $filter ]]; then
  : >"$data/empty.txt"
  our_times=() their_times=() our_cpus=() their_cpus=()
  for ((round = 0; round < 5 * rounds; round++)); do
    read -r s kib status cpu < <(encship_run windows-1251 utf-8 "$data/empty.txt" "$work/out-encship" 2>/dev/null)
    our_times+=("$s")
    our_cpus+=("$cpu")
    read -r s kib status cpu < <(their_run windows-1251 utf-8 CP1251 UTF-8 "$data/empty.txt" "$work/out-iconv")
    their_times+=("$s")
    their_cpus+=("$cpu")
  done
  awk -v a="$(printf '%s\n' "${our_times[@]}" | median)" -v b="$(printf '%s\n' "${their_times[@]}" | median)" \
      -v ca="$(printf '%s\n' "${our_cpus[@]}" | median)" -v cb="$(printf '%s\n' "${their_cpus[@]}" | median)" \
    'BEGIN { printf "%-30s %6s %8.1f ms %8.1f ms %5.2fx %11s %8.2fx  (cpu %.1f ms, %.1f ms)\n",
             "empty file (start-up)", 0, a * 1000, b * 1000, b / a, "", cb / ca, ca * 1000, cb * 1000 }'
fi

for entry in "${encodings[@]}"; do
  read -r family label glibc <<<"$entry"
  if [ -n "$filter" ] && ! [[ "$label -> utf-8" =~ $filter || "utf-8 -> $label" =~ $filter ]]; then
    continue
  fi
  text "$family" "$label"
  run "$label" utf-8 "$glibc" UTF-8 "$data/$label-$mb.txt"
  run utf-8 "$label" UTF-8 "$glibc" "$data/$label-$mb.txt.utf8"
done
if [ -z "$filter" ] || [[ "utf-8 -> utf-8" =~ $filter ]]; then
  text russian windows-1251
  text mix utf-16le
  run utf-8 utf-8 UTF-8 UTF-8 "$data/windows-1251-$mb.txt.utf8"
  run utf-8 utf-8 UTF-8 UTF-8 "$data/utf-16le-$mb.txt.utf8"
fi
