#!/bin/sh
# The stripped encship.exe leads addr2line to encship.debug: the address of
# encship::run() resolves to its function and its line in run.cc.
#   debug_file.sh NM ADDR2LINE EXE
set -eu
nm=$1 addr2line=$2 exe=$3
debug=$(dirname "$exe")/encship.debug
address=$("$nm" "$debug" | awk '$3 == "_ZN7encship3runEv" { print $1 }')
if [ -z "$address" ]; then
  echo "encship.debug has no symbol for encship::run()"
  exit 1
fi
found=$("$addr2line" -f -C -e "$exe" "0x$address")
echo "$found"
case $found in
  "encship::run()"*"src/app/run.cc:"[0-9]*) exit 0 ;;
esac
echo "addr2line did not find encship::run() in src/app/run.cc through $exe"
exit 1
