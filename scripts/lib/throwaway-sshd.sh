# A throwaway OpenSSH server on 127.0.0.1 with a temporary account, for the
# demo and the benchmarks. Source this file, then:
#   sshd_start            sets SSHD_DIR SSHD_PORT SSHD_USER SSHD_PASSWORD
#                         SSHD_FINGERPRINT SSHD_HOME SSHD_CLIENT_KEY
#   sshd_stop             stops the server, removes the account and SSHD_DIR
# sshd_start registers sshd_stop to run on exit. Needs root.
#
# With SSHD_TEST_ACCOUNTS=1 before sshd_start, also the hardened settings
# the tests use (tests/ssh_server.cc makes the same on its own):
#   SSHD_SFTP_USER SSHD_SFTP_HOME   an account given SFTP alone
#   SSHD_KEY_USER SSHD_KEY_HOME     an account that logs in only with a key
#   SSHD_KEYS                       the keys of tests/make-client-keys.sh,
#                                   passphrase SSHD_KEY_PASSPHRASE
#   SSHD_KBD_PORT SSHD_KBD_USER SSHD_KBD_HOME
#                                   a second server (same host key) that
#                                   takes passwords only at PAM's prompt
#   SSHD_SMALL_DISK                 a folder of the main account on 1 MiB
# All accounts share SSHD_PASSWORD. SSHD_EXTRA_CONFIG, if set, is added to
# the main server's configuration (before any Match block).

sshd_free_port() {
  local port
  for port in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port found" >&2
  return 1
}

SSHD_ACCOUNTS=()

sshd_start() {
  SSHD_DIR=$(mktemp -d /tmp/encship-sshd-XXXXXX)
  chmod 755 "$SSHD_DIR"
  trap sshd_stop EXIT
  SSHD_USER="encdemo$$"
  SSHD_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  SSHD_HOME="$SSHD_DIR/home"
  sshd_add_account "$SSHD_USER" "$SSHD_HOME"

  ssh-keygen -q -t ed25519 -N '' -f "$SSHD_DIR/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$SSHD_DIR/client_key"
  cp "$SSHD_DIR/client_key.pub" "$SSHD_DIR/authorized_keys"
  chmod 644 "$SSHD_DIR/authorized_keys"
  SSHD_CLIENT_KEY="$SSHD_DIR/client_key"
  # "256 SHA1:<Base64 without padding> comment (ED25519)"
  SSHD_FINGERPRINT="$(ssh-keygen -l -E sha1 -f "$SSHD_DIR/host_key.pub" | awk '{print $2}' | sed 's/^SHA1://')="

  local allowed=$SSHD_USER
  if [ "${SSHD_TEST_ACCOUNTS:-}" = 1 ]; then
    SSHD_SFTP_USER="${SSHD_USER}sftp" SSHD_SFTP_HOME="$SSHD_DIR/home-sftp"
    SSHD_KEY_USER="${SSHD_USER}key" SSHD_KEY_HOME="$SSHD_DIR/home-key"
    SSHD_KBD_USER="${SSHD_USER}kbd" SSHD_KBD_HOME="$SSHD_DIR/home-kbd"
    sshd_add_account "$SSHD_SFTP_USER" "$SSHD_SFTP_HOME"
    sshd_add_account "$SSHD_KEY_USER" "$SSHD_KEY_HOME"
    sshd_add_account "$SSHD_KBD_USER" "$SSHD_KBD_HOME"
    allowed="$allowed $SSHD_SFTP_USER $SSHD_KEY_USER"
    SSHD_KEYS="$SSHD_DIR/keys" SSHD_KEY_PASSPHRASE=${SSHD_KEY_PASSPHRASE:-correct horse battery}
    bash "$(dirname "${BASH_SOURCE[0]}")/../../tests/make-client-keys.sh" "$SSHD_KEYS" "$SSHD_KEY_PASSPHRASE"
    cat "$SSHD_KEYS/authorized_keys" >>"$SSHD_DIR/authorized_keys"
    SSHD_SMALL_DISK="$SSHD_DIR/small-disk"
    mkdir "$SSHD_SMALL_DISK"
    mount -t tmpfs -o size=1m,mode=0755 encship-test "$SSHD_SMALL_DISK"
    chown "$SSHD_USER:" "$SSHD_SMALL_DISK"
  fi

  SSHD_PORT=$(sshd_free_port)
  cat >"$SSHD_DIR/sshd_config" <<CONFIG
Port $SSHD_PORT
ListenAddress 127.0.0.1
HostKey $SSHD_DIR/host_key
PidFile $SSHD_DIR/sshd.pid
AllowUsers $allowed
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $SSHD_DIR/authorized_keys
UsePAM no
StrictModes no
PermitRootLogin no
LogLevel VERBOSE
Subsystem sftp internal-sftp
${SSHD_EXTRA_CONFIG:-}
CONFIG
  if [ "${SSHD_TEST_ACCOUNTS:-}" = 1 ]; then
    cat >>"$SSHD_DIR/sshd_config" <<CONFIG
Match User $SSHD_SFTP_USER
    ForceCommand internal-sftp
Match User $SSHD_KEY_USER
    AuthenticationMethods publickey
CONFIG
    SSHD_KBD_PORT=$(sshd_free_port)
    cat >"$SSHD_DIR/sshd_config-kbd" <<CONFIG
Port $SSHD_KBD_PORT
ListenAddress 127.0.0.1
HostKey $SSHD_DIR/host_key
PidFile $SSHD_DIR/sshd-kbd.pid
AllowUsers $SSHD_KBD_USER
PasswordAuthentication no
KbdInteractiveAuthentication yes
PubkeyAuthentication no
UsePAM yes
StrictModes no
PermitRootLogin no
LogLevel VERBOSE
CONFIG
  fi
  mkdir -p /run/sshd
  /usr/sbin/sshd -f "$SSHD_DIR/sshd_config" -E "$SSHD_DIR/sshd.log"
  sshd_wait_for "$SSHD_PORT" "$SSHD_DIR/sshd.log" || return 1
  if [ "${SSHD_TEST_ACCOUNTS:-}" = 1 ]; then
    /usr/sbin/sshd -f "$SSHD_DIR/sshd_config-kbd" -E "$SSHD_DIR/sshd-kbd.log"
    sshd_wait_for "$SSHD_KBD_PORT" "$SSHD_DIR/sshd-kbd.log" || return 1
  fi
}

sshd_add_account() { # name home
  mkdir "$2"
  useradd -M -d "$2" -s /bin/sh "$1"
  echo "$1:$SSHD_PASSWORD" | chpasswd
  chown "$1:" "$2"
  SSHD_ACCOUNTS+=("$1")
}

sshd_wait_for() { # port log
  local i
  for i in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "sshd did not start:" >&2
  cat "$2" >&2
  return 1
}

sshd_stop() {
  [ -n "${SSHD_DIR:-}" ] || return 0
  local pid_file account i
  for pid_file in "$SSHD_DIR/sshd.pid" "$SSHD_DIR/sshd-kbd.pid"; do
    if [ -f "$pid_file" ]; then
      kill "$(cat "$pid_file")" 2>/dev/null || true
    fi
  done
  for account in "${SSHD_ACCOUNTS[@]}"; do
    if id "$account" >/dev/null 2>&1; then
      for i in $(seq 50); do
        userdel "$account" 2>/dev/null && break
        sleep 0.1
      done
    fi
  done
  SSHD_ACCOUNTS=()
  if [ -n "${SSHD_SMALL_DISK:-}" ]; then
    umount "$SSHD_SMALL_DISK" 2>/dev/null || true
  fi
  rm -rf "$SSHD_DIR"
  SSHD_DIR=
}
