#!/usr/bin/env bash
# Client keys of every type and format that the login takes, for the tests:
#   tests/make-client-keys.sh DIR PASSPHRASE
# One key per type, saved again in each format (OpenSSH's, PEM, PKCS #8,
# with and without the passphrase); DIR/authorized_keys lists them all but
# "stranger", a key that no server knows.
set -euo pipefail
dir=$1
passphrase=$2
mkdir -p "$dir"
cd "$dir"

generate() { # type bits name
  ssh-keygen -q -t "$1" ${2:+-b "$2"} -N '' -C "encship test $3" -f "$3"
}
# A copy of a key saved again: format (OpenSSH, PEM, PKCS8), passphrase.
resave() { # from to format passphrase
  cp "$1" "$2"
  ssh-keygen -q -p -P '' -N "$4" -m "$3" -f "$2" >/dev/null
}

generate ed25519 "" ed25519
generate ecdsa 256 ecdsa256
generate ecdsa 384 ecdsa384
generate ecdsa 521 ecdsa521
generate rsa 2048 rsa
generate ed25519 "" stranger

resave ed25519 ed25519-passphrase RFC4716 "$passphrase"
resave ecdsa256 ecdsa256.pem PEM ""
resave ecdsa384 ecdsa384-passphrase.pem PEM "$passphrase"
resave ecdsa521 ecdsa521.pkcs8 PKCS8 ""
resave rsa rsa.pem PEM ""
resave rsa rsa-passphrase.pem PEM "$passphrase"
resave rsa rsa.pkcs8 PKCS8 ""
resave rsa rsa-passphrase.pkcs8 PKCS8 "$passphrase"
resave rsa rsa-passphrase RFC4716 "$passphrase"
printf 'not a key\n' >garbage

cat ed25519.pub ecdsa256.pub ecdsa384.pub ecdsa521.pub rsa.pub >authorized_keys
chmod 644 ./*
