#!/usr/bin/env bash
# Start-up of the Windows program under Wine: an empty run (a folder with no
# config.toml: the log is opened, the configuration looked for, the run
# ends) of each exe given, in turn, round after round, in one Wine prefix
# whose server stays up. Prints each exe's size and the median, lowest and
# highest wall-clock time of its runs.
#   bench/startup-windows.sh [-r rounds] EXE...
# For example, today's exe against the one of the main branch:
#   bench/startup-windows.sh build-windows/encship.exe ../baseline-windows/encship.exe
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=30
while getopts r: option; do
  case $option in
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || { echo "usage: $0 [-r rounds] EXE..." >&2; exit 2; }

export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine-prefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wineserver -p >/dev/null 2>&1 </dev/null &
timeout 300 wineboot -i >/dev/null 2>&1 </dev/null

exes=()
for exe in "$@"; do exes+=("$(realpath "$exe")"); done
# One run each first: Wine maps and caches what it loads.
for exe in "${exes[@]}"; do (cd "$work" && wine "$exe" >/dev/null 2>&1 || true); done

declare -A times
for ((round = 0; round < rounds; round++)); do
  for exe in "${exes[@]}"; do
    rm -f "$work/log.txt"
    start=$(date +%s%N)
    (cd "$work" && wine "$exe" >/dev/null 2>&1 || true)
    end=$(date +%s%N)
    times[$exe]+="$(((end - start) / 1000000)) "
  done
done

printf '%-50s %10s %8s %8s %8s\n' exe bytes median lowest highest
for exe in "${exes[@]}"; do
  read -r -a ms <<<"${times[$exe]}"
  sorted=($(printf '%s\n' "${ms[@]}" | sort -n))
  printf '%-50s %10s %6s ms %5s ms %5s ms\n' "$exe" "$(stat -c %s "$exe")" \
    "${sorted[$((${#sorted[@]} / 2))]}" "${sorted[0]}" "${sorted[-1]}"
done
