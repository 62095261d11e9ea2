# A throwaway OpenSSH server on 127.0.0.1 with a temporary account, for the
# demo and the benchmarks. Source this file, then:
#   sshd_start            sets SSHD_DIR SSHD_PORT SSHD_USER SSHD_PASSWORD
#                         SSHD_FINGERPRINT SSHD_HOME SSHD_CLIENT_KEY
#   sshd_stop             stops the server, removes the account and SSHD_DIR
# sshd_start registers sshd_stop to run on exit. Needs root.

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

sshd_start() {
  SSHD_DIR=$(mktemp -d /tmp/encship-sshd-XXXXXX)
  chmod 755 "$SSHD_DIR"
  trap sshd_stop EXIT
  SSHD_USER="encdemo$$"
  SSHD_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  SSHD_HOME="$SSHD_DIR/home"
  mkdir "$SSHD_HOME"
  useradd -M -d "$SSHD_HOME" -s /bin/sh "$SSHD_USER"
  echo "$SSHD_USER:$SSHD_PASSWORD" | chpasswd
  chown "$SSHD_USER:" "$SSHD_HOME"

  ssh-keygen -q -t ed25519 -N '' -f "$SSHD_DIR/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$SSHD_DIR/client_key"
  cp "$SSHD_DIR/client_key.pub" "$SSHD_DIR/authorized_keys"
  chmod 644 "$SSHD_DIR/authorized_keys"
  SSHD_CLIENT_KEY="$SSHD_DIR/client_key"
  # "256 SHA1:<Base64 without padding> comment (ED25519)"
  SSHD_FINGERPRINT="$(ssh-keygen -l -E sha1 -f "$SSHD_DIR/host_key.pub" | awk '{print $2}' | sed 's/^SHA1://')="

  SSHD_PORT=$(sshd_free_port)
  cat >"$SSHD_DIR/sshd_config" <<CONFIG
Port $SSHD_PORT
ListenAddress 127.0.0.1
HostKey $SSHD_DIR/host_key
PidFile $SSHD_DIR/sshd.pid
AllowUsers $SSHD_USER
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $SSHD_DIR/authorized_keys
UsePAM no
StrictModes no
PermitRootLogin no
LogLevel VERBOSE
Subsystem sftp internal-sftp
CONFIG
  mkdir -p /run/sshd
  /usr/sbin/sshd -f "$SSHD_DIR/sshd_config" -E "$SSHD_DIR/sshd.log"
  local i
  for i in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$SSHD_PORT") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "sshd did not start:" >&2
  cat "$SSHD_DIR/sshd.log" >&2
  return 1
}

sshd_stop() {
  [ -n "${SSHD_DIR:-}" ] || return 0
  if [ -f "$SSHD_DIR/sshd.pid" ]; then
    kill "$(cat "$SSHD_DIR/sshd.pid")" 2>/dev/null || true
  fi
  if id "$SSHD_USER" >/dev/null 2>&1; then
    local i
    for i in $(seq 50); do
      userdel "$SSHD_USER" 2>/dev/null && break
      sleep 0.1
    done
  fi
  rm -rf "$SSHD_DIR"
  SSHD_DIR=
}
