#!/bin/sh
# Unpacks the release archive into a fresh folder, checks what it holds, and
# runs whole runs against the test server with the binary from it.
#   release_archive.sh ARCHIVE SERVER_TESTS [EMULATOR...]
set -eu
archive=$1 server_tests=$2
shift 2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
(cd "$folder" && cmake -E tar xf "$archive")
listing=$(cd "$folder" && find . -type f | sort | tr '\n' ' ')
case $archive in
  *.zip)
    expected="./README.txt ./config.toml ./encship.exe "
    binary=$folder/encship.exe
    # Windows line ends, for Notepad.
    for text in README.txt config.toml; do
      if grep -q "[^$(printf '\r')]\$" "$folder/$text"; then
        echo "$text has lines without CR LF"
        exit 1
      fi
    done ;;
  *)
    name=$(basename "$archive" .tar.gz)
    expected="./$name/bin/encship ./$name/share/doc/encship/README.md ./$name/share/doc/encship/config.toml "
    binary=$folder/$name/bin/encship ;;
esac
if [ "$listing" != "$expected" ]; then
  echo "the archive holds: $listing"
  echo "expected:          $expected"
  exit 1
fi
ENCSHIP_TEST_BINARY=$binary exec "$@" "$server_tests" \
  --gtest_filter='FullRun.ConvertsUploadsRunsAndSaysGoodbye:FullRun.PathsLongerThan300Characters'
