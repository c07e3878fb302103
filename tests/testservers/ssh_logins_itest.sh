#!/usr/bin/env bash
# Logs in to the loopback test servers with OpenSSH's own client in every way the integration tests
# rely on (users, passwords, keys, agent, jump host, sudo, session limit, forwarding), so that a
# broken fixture shows here and not as puzzling failures of the client's own tests.
set -uo pipefail

env_file=${QUARN_TEST_ENV_DIR:?QUARN_TEST_ENV_DIR is not set}/loopback.env
if [ ! -f "$env_file" ]; then
  echo "FAIL: $env_file is missing: is the loopback fixture running?"
  exit 1
fi
while IFS='=' read -r name value; do
  [[ $name =~ ^QUARN_TEST_[A-Z0-9_]+$ ]] && declare "$name=$value"
done <"$env_file"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  echo "FAIL: $1"
  [ -z "${2-}" ] || printf '    | %s\n' "${2//$'\n'/$'\n'    | }"
  failed=$((failed + 1))
}

# check DESCRIPTION DETAIL COMMAND...: the command succeeds; else DESCRIPTION and DETAIL are shown.
check() {
  local what=$1 detail=$2
  shift 2
  if "$@"; then pass; else fail "$what" "$detail"; fi
}

# expect_output DESCRIPTION EXPECTED COMMAND...: the command succeeds and prints exactly EXPECTED.
expect_output() {
  local what=$1 want=$2 out status
  shift 2
  out=$("$@" 2>&1)
  status=$?
  if [ $status -eq 0 ] && [ "$out" = "$want" ]; then
    pass
  else
    fail "$what: wanted '$want', exit $status" "$out"
  fi
}

# expect_refusal DESCRIPTION PATTERN COMMAND...: the command fails with output matching PATTERN
# (an extended regex), so that a refusal for the wrong reason does not pass.
expect_refusal() {
  local what=$1 pattern=$2 out
  shift 2
  if out=$("$@" 2>&1); then
    fail "$what: succeeded but must be refused" "$out"
  elif ! grep -qE "$pattern" <<<"$out"; then
    fail "$what: refused, but not with /$pattern/" "$out"
  else
    pass
  fi
}

for name in QUARN_TEST_SSH_HOST QUARN_TEST_SSH_PORT QUARN_TEST_SSH_HOST_KEY \
  QUARN_TEST_SSH_HOST_KEYS_DIR QUARN_TEST_JUMP_PORT QUARN_TEST_LIMITED_PORT QUARN_TEST_NOFWD_PORT \
  QUARN_TEST_KEY QUARN_TEST_PASSWORD QUARN_TEST_ROOT_USER QUARN_TEST_PASSWORD_USER \
  QUARN_TEST_KEY_USER QUARN_TEST_NOPASSWD_USER QUARN_TEST_SUDOPW_USER QUARN_TEST_NOSUDO_USER \
  QUARN_TEST_AGENT_SOCK QUARN_TEST_KEYS_DIR QUARN_TEST_KEY_PASSPHRASE; do
  if [ -z "${!name-}" ]; then
    echo "FAIL: $name is missing from $env_file"
    exit 1
  fi
done

host=$QUARN_TEST_SSH_HOST
target=$QUARN_TEST_SSH_PORT
keys=$QUARN_TEST_KEYS_DIR
key_user=$QUARN_TEST_KEY_USER
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The target is known by its ed25519 key file alone, the other servers by the whole folder: a
# wrong key in either fails the strict host key check of every login below.
{
  printf '[%s]:%s %s\n' "$host" "$target" "$(cut -d' ' -f1,2 "$QUARN_TEST_SSH_HOST_KEY")"
  for port in $QUARN_TEST_JUMP_PORT $QUARN_TEST_LIMITED_PORT $QUARN_TEST_NOFWD_PORT; do
    for pub in "$QUARN_TEST_SSH_HOST_KEYS_DIR"/*.pub; do
      printf '[%s]:%s %s\n' "$host" "$port" "$(cut -d' ' -f1,2 "$pub")"
    done
  done
} >"$work/known_hosts"

cat >"$work/base.conf" <<EOF
Host *
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  IdentitiesOnly yes
  IdentityAgent none
  ControlMaster no
  ConnectTimeout 10
  LogLevel ERROR
EOF
# A jump goes through a second ssh that gets only the config file: the key has to be in it.
{
  echo "IdentityFile $QUARN_TEST_KEY"
  cat "$work/base.conf"
} >"$work/jump.conf"

cat >"$work/askpass" <<'EOF'
#!/bin/sh
printf '%s\n' "$ANSWER"
EOF
chmod +x "$work/askpass"

by_key() { ssh -F "$work/base.conf" -i "$QUARN_TEST_KEY" "$@"; }
# by_secret SECRET METHOD SSH-ARGS...: answers every prompt of METHOD with SECRET.
by_secret() {
  local secret=$1 method=$2
  shift 2
  ANSWER=$secret SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force \
    ssh -F "$work/base.conf" -o BatchMode=no -o NumberOfPasswordPrompts=1 \
    -o PreferredAuthentications="$method" "$@" </dev/null
}

# --- the fixture's own files
key_owner=$(stat -c '%u %a' "$QUARN_TEST_KEY")
check "QUARN_TEST_KEY must be the test runner's and mode 600, is uid/mode $key_owner" "" \
  test "$key_owner" = "$(id -u) 600"
for file in id_ed25519_enc rsa_pem_enc.key ecdsa_pkcs8.key ed25519_v2.ppk ed25519_v3.ppk \
  rsa_plain.ppk; do
  mode=$(stat -c '%a' "$keys/$file" 2>&1)
  check "$keys/$file must be mode 600, is $mode" "" test "$mode" = 600
done

# --- logins on the target
for user in "$QUARN_TEST_ROOT_USER" "$key_user" "$QUARN_TEST_NOPASSWD_USER" \
  "$QUARN_TEST_SUDOPW_USER" "$QUARN_TEST_NOSUDO_USER"; do
  expect_output "key login as $user" "$user" by_key -p "$target" "$user@$host" 'id -un'
done
for user in "$QUARN_TEST_PASSWORD_USER" "$QUARN_TEST_NOPASSWD_USER" "$QUARN_TEST_SUDOPW_USER" \
  "$QUARN_TEST_NOSUDO_USER"; do
  for method in password keyboard-interactive; do
    expect_output "$method login as $user" "$user" \
      by_secret "$QUARN_TEST_PASSWORD" "$method" -p "$target" "$user@$host" 'id -un'
  done
done
denied='Permission denied'
expect_refusal "key login as the password-only user" "$denied" \
  by_key -p "$target" "$QUARN_TEST_PASSWORD_USER@$host" true
expect_refusal "password login as the key-only user" "$denied" \
  by_secret "$QUARN_TEST_PASSWORD" password -p "$target" "$key_user@$host" true
expect_refusal "password login as root" "$denied" \
  by_secret "$QUARN_TEST_PASSWORD" password -p "$target" "$QUARN_TEST_ROOT_USER@$host" true
expect_refusal "login with a wrong password" "$denied" \
  by_secret "wrong-$QUARN_TEST_PASSWORD" password -p "$target" "$QUARN_TEST_PASSWORD_USER@$host" true

# --- agent and jump host
fingerprint=$(ssh-keygen -lf "$QUARN_TEST_KEY" | cut -d' ' -f2)
agent_keys=$(SSH_AUTH_SOCK=$QUARN_TEST_AGENT_SOCK ssh-add -l 2>&1)
check "the agent does not hold QUARN_TEST_KEY ($fingerprint)" "$agent_keys" \
  grep -qF "$fingerprint" <<<"$agent_keys"
expect_output "login through the agent alone" "$key_user" \
  ssh -F "$work/base.conf" -o IdentitiesOnly=no -o IdentityAgent="$QUARN_TEST_AGENT_SOCK" \
  -o IdentityFile="$work/no-such-key" -p "$target" "$key_user@$host" 'id -un'
expect_output "login through the jump host" "$key_user" \
  ssh -F "$work/jump.conf" -J "$key_user@$host:$QUARN_TEST_JUMP_PORT" -p "$target" \
  "$key_user@$host" 'id -un'
for type in ecdsa-sha2-nistp256 rsa-sha2-512; do
  expect_output "jump host offers its $type key from the host keys folder" ok \
    by_key -o HostKeyAlgorithms="$type" -p "$QUARN_TEST_JUMP_PORT" "$key_user@$host" 'echo ok'
done

# --- sudo (a password goes on standard input, never on a command line)
expect_output "sudo -n as $QUARN_TEST_NOPASSWD_USER" root \
  by_key -p "$target" "$QUARN_TEST_NOPASSWD_USER@$host" 'sudo -n id -un'
for user in "$QUARN_TEST_SUDOPW_USER" "$QUARN_TEST_NOSUDO_USER"; do
  expect_refusal "sudo -n as $user" 'password is required|not allowed|not in the sudoers' \
    by_key -p "$target" "$user@$host" 'sudo -n true'
done
with_password() { printf '%s\n' "$QUARN_TEST_PASSWORD" | by_key "$@"; }
expect_output "sudo -S with the password as $QUARN_TEST_SUDOPW_USER" root \
  with_password -p "$target" "$QUARN_TEST_SUDOPW_USER@$host" 'sudo -S -p "" id -un'
expect_refusal "sudo -S with the password as $QUARN_TEST_NOSUDO_USER" 'not in the sudoers' \
  with_password -p "$target" "$QUARN_TEST_NOSUDO_USER@$host" 'sudo -S -p "" id -un'

# --- SFTP subsystem
sftp_pwd() {
  sftp -q -F "$work/base.conf" -i "$QUARN_TEST_KEY" -P "$target" -b - "$key_user@$host" \
    <<<'pwd' | grep -v '^sftp>'
}
expect_output "sftp session" "Remote working directory: /home/$key_user" sftp_pwd

# --- the further keys: each decrypts with the passphrase (and only with it) and logs in
pem_header=$(head -2 "$keys/rsa_pem_enc.key")
check "rsa_pem_enc.key is not an encrypted traditional PEM key" "$pem_header" \
  test "$pem_header" = $'-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED'
pkcs8_header=$(head -1 "$keys/ecdsa_pkcs8.key")
check "ecdsa_pkcs8.key is not an encrypted PKCS#8 key" "$pkcs8_header" \
  test "$pkcs8_header" = '-----BEGIN ENCRYPTED PRIVATE KEY-----'
for file in id_ed25519_enc rsa_pem_enc.key ecdsa_pkcs8.key; do
  expect_refusal "$file opens without its passphrase" 'incorrect passphrase|failed' \
    ssh-keygen -y -P '' -f "$keys/$file"
  expect_output "login with $file and its passphrase" "$key_user" \
    by_secret "$QUARN_TEST_KEY_PASSPHRASE" publickey -o IdentityFile="$keys/$file" \
    -p "$target" "$key_user@$host" 'id -un'
done

ppk_header_is() {
  local header=$1 version=$2 encryption=$3 kdf=$4
  grep -q "^PuTTY-User-Key-File-$version: " <<<"$header" &&
    grep -q "^Encryption: $encryption\$" <<<"$header" &&
    { [ -z "$kdf" ] || grep -q "^Key-Derivation: $kdf\$" <<<"$header"; }
}
# ppk NAME VERSION ENCRYPTION [KDF]: the PPK file's header, and that its key (converted to the
# OpenSSH format with the passphrase) is authorised.
printf '%s' "$QUARN_TEST_KEY_PASSPHRASE" >"$work/passphrase"
ppk() {
  local file=$keys/$1 version=$2 encryption=$3 kdf=${4-} header
  header=$(sed -n '1,/^Private-Lines/p' "$file")
  check "$1 is not a PPK v$version file with $encryption $kdf" "$header" \
    ppk_header_is "$header" "$version" "$encryption" "$kdf"
  if puttygen "$file" --old-passphrase "$work/passphrase" -O private-openssh-new \
    --new-passphrase /dev/null -o "$work/$1.key" >"$work/puttygen.out" 2>&1; then
    expect_output "login with the key of $1" "$key_user" \
      ssh -F "$work/base.conf" -i "$work/$1.key" -p "$target" "$key_user@$host" 'id -un'
  else
    fail "$1 does not open with the passphrase" "$(cat "$work/puttygen.out")"
  fi
}
ppk ed25519_v2.ppk 2 aes256-cbc
ppk ed25519_v3.ppk 3 aes256-cbc Argon2id
ppk rsa_plain.ppk 3 none

# --- session limit: the third session on one connection is refused by MaxSessions 2
limited=$QUARN_TEST_LIMITED_PORT
control=$work/control
if by_key -o ControlMaster=yes -o ControlPath="$control" -fN -p "$limited" "$key_user@$host"; then
  # A refused multiplexed session would fall back to a connection of its own: the failing proxy
  # command rules that out.
  for i in 1 2 3; do
    by_key -o ControlPath="$control" -o ProxyCommand=false -p "$limited" "$key_user@$host" \
      'sleep 2; echo open' >"$work/session$i" 2>&1 &
  done
  wait
  opened=$(cat "$work"/session? | grep -c '^open$')
  refused=$(cat "$work"/session? | grep -ciE 'refused|prohibited|open failed')
  check "MaxSessions 2: wanted 2 sessions open and 1 refused" "$(cat "$work"/session?)" \
    test "$opened $refused" = "2 1"
  ssh -F "$work/base.conf" -o ControlPath="$control" -O exit -p "$limited" "$key_user@$host" \
    2>/dev/null
else
  fail "no master connection to the limited server"
fi

# --- TCP forwarding: a direct-tcpip channel reaches the target's banner, except where it is off
forward() {
  timeout 10 ssh -F "$work/base.conf" -i "$QUARN_TEST_KEY" -W "$host:$target" "$@" </dev/null |
    head -c 8
}
expect_output "forwarding through the target" "SSH-2.0-" forward -p "$target" "$key_user@$host"
expect_refusal "forwarding through the no-forwarding server" 'prohibited|stdio forwarding failed' \
  forward -p "$QUARN_TEST_NOFWD_PORT" "$key_user@$host"

# --- 60 connects at once, as the client's parallel tests make them
logins=()
for i in $(seq 1 60); do
  by_key -p "$target" "$key_user@$host" true >"$work/parallel$i" 2>&1 &
  logins+=($!)
done
parallel_failed=0
for login in "${logins[@]}"; do
  wait "$login" || parallel_failed=$((parallel_failed + 1))
done
check "$parallel_failed of 60 parallel logins failed" "$(cat "$work"/parallel* | sort | uniq -c)" \
  test $parallel_failed -eq 0

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
