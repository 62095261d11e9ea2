#!/bin/sh
# Writes the export list (a .def file) of encship.exe: main and the
# functions of the program's own namespace, encship, that the library
# defines. The stack listing names frames from these exports.
#   export-list.sh NM LIBRARY OUTPUT
set -eu
nm=$1 library=$2 output=$3
{
  echo EXPORTS
  echo main
  # Mangled names of functions in namespace encship (members, const
  # members, and the lambdas and local classes inside them).
  "$nm" --defined-only --extern-only "$library" |
    awk '$2 == "T" && $3 ~ /^_ZZ?NK?7encship/ { print $3 }' | sort -u
} >"$output.new"
mv "$output.new" "$output"
