# An ACME server on the isolated test host, for certbot to issue from, run as root there with
# acme_names set to the names the test issues for (one string, separated by blanks).
#
# pebble (Debian's ACME test server) listens on 127.0.0.1:14000 with a certificate for
# "localhost" from a CA made here and added to the host's store, which certbot trusts through
# python3-certifi; /etc/letsencrypt/cli.ini sends every certbot command there, so the product's own
# commands run unchanged. pebble resolves names through a DNS server of its own (pebble's
# challenge test server on 127.0.0.1:8053), which answers 127.0.0.1 for the names given here and
# nothing for any other, so pebble's HTTP-01 check reaches the host's own nginx or Apache on port
# 80. That server caches nothing, where pebble's own resolver keeps /etc/hosts for a few seconds.
#
# /root/quarn-acme/unresolvable NAME makes the next check of NAME fail as an unreachable domain
# would: it takes NAME out of pebble's DNS, checks that pebble's DNS no longer answers for it, and
# moves certbot to a fresh ACME account, since pebble reuses a valid authorization of an earlier
# order about once in a hundred orders even when told never to, and the renewal would then
# succeed without a check. /root/quarn-acme/resolvable NAME puts the name back.
set -e
: "${acme_names:?the names to issue for}"
d=/root/quarn-acme
mkdir -p "$d"
cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quarn test ACME CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout localhost.key -out localhost.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >san.ext
openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile san.ext \
  -out localhost.pem 2>/dev/null
cp ca.pem /usr/local/share/ca-certificates/quarn-acme-test.crt
update-ca-certificates >/dev/null 2>&1
cat >config.json <<EOF
{"pebble": {"listenAddress": "127.0.0.1:14000", "managementListenAddress": "127.0.0.1:15000",
  "certificate": "$d/localhost.pem", "privateKey": "$d/localhost.key",
  "httpPort": 80, "tlsPort": 443, "ocspResponderURL": "", "externalAccountBindingRequired": false}}
EOF
# The DNS server alone: no default answer, none of its own challenge servers (port 80 is nginx's).
systemd-run --unit quarn-acme-dns /usr/bin/pebble-challtestsrv -defaultIPv4 "" -defaultIPv6 "" \
  -dns01 127.0.0.1:8053 -management 127.0.0.1:8055 -http01 "" -https01 "" -tlsalpn01 "" >/dev/null 2>&1
# No pause before each check and no nonce refused on purpose.
systemd-run --unit quarn-acme -E PEBBLE_VA_NOSLEEP=1 -E PEBBLE_WFE_NONCEREJECT=0 -E PEBBLE_AUTHZREUSE=0 \
  /usr/bin/pebble -config "$d/config.json" -dnsserver 127.0.0.1:8053 >/dev/null 2>&1

# Whether pebble's DNS gives NAME an address: status 0 when it does, 1 when it answers none.
cat >a_record.py <<'EOF'
import socket, struct, sys
name = sys.argv[1].rstrip(".")
query = struct.pack(">HHHHHH", 0x5151, 0x0100, 1, 0, 0, 0)
query += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0" + struct.pack(">HH", 1, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(query, ("127.0.0.1", 8053))
answer = s.recv(4096)
sys.exit(0 if answer[3] & 15 == 0 and struct.unpack(">H", answer[6:8])[0] > 0 else 1)
EOF
cat >resolvable <<'EOF'
#!/bin/sh
set -e
curl -fsS -o /dev/null -d "{\"host\":\"$1.\",\"addresses\":[\"127.0.0.1\"]}" http://127.0.0.1:8055/add-a
python3 /root/quarn-acme/a_record.py "$1" || { echo "pebble's DNS does not answer for $1" >&2; exit 1; }
EOF
cat >unresolvable <<'EOF'
#!/bin/sh
set -e
curl -fsS -o /dev/null -d "{\"host\":\"$1.\"}" http://127.0.0.1:8055/clear-a
! python3 /root/quarn-acme/a_record.py "$1" || { echo "pebble's DNS still answers for $1" >&2; exit 1; }
a=/etc/letsencrypt/accounts
mv "$a" "$(mktemp -d /root/quarn-acme/accounts-kept.XXXXXX)"
certbot register --non-interactive --agree-tos --no-eff-email -m ops@example.org >/dev/null 2>&1
id=$(basename "$(find "$a" -mindepth 3 -maxdepth 3 -type d)")
sed -i "s/^account = .*/account = $id/" /etc/letsencrypt/renewal/*.conf
EOF
chmod 755 resolvable unresolvable
for _ in $(seq 100); do
  curl -fs -o /dev/null https://localhost:14000/dir && curl -fs -o /dev/null http://127.0.0.1:8055/clear-a -d '{"host":"quarn."}' && break
  sleep 0.1
done
curl -fs -o /dev/null https://localhost:14000/dir
for name in $acme_names; do ./resolvable "$name"; done
mkdir -p /etc/letsencrypt
printf 'server = https://localhost:14000/dir\n' >/etc/letsencrypt/cli.ini
