#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a folder above its
# own. The folders, bottom-up; the encoding face sits on its codecs, and
# the codecs on the vector kernels.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(platform log core config encoding/vector encoding/codecs encoding convert remote app)

# The rank of the folder a path (src/... or an include's "folder/...") is
# in: the longest folder that holds it; -1 for headers of no folder here.
rank() {
  local path=${1#src/} i best=-1 longest=0
  for i in "${!layers[@]}"; do
    case $path in
      "${layers[$i]}"/*) if ((${#layers[$i]} > longest)); then best=$i longest=${#layers[$i]}; fi ;;
    esac
  done
  echo "$best"
}

status=0
while IFS= read -r file; do
  own=$(rank "$file")
  while IFS= read -r header; do
    theirs=$(rank "$header")
    if ((theirs > own)); then
      echo "$file includes $header, from a folder above its own"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cc' -o -name '*.h' | sort)
exit $status
