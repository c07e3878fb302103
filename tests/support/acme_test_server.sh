# An ACME server on the isolated test host, for certbot to issue from, run as root there with
# acme_names set to the names the test issues for (one string, separated by blanks).
#
# pebble (Debian's ACME test server) listens on 127.0.0.1:14000 with a certificate for
# "localhost" from a CA made here and added to the host's store, which certbot trusts through
# python3-certifi; /etc/letsencrypt/cli.ini sends every certbot command there, so the product's own
# commands run unchanged. The names resolve to 127.0.0.1 through /etc/hosts (the host has no other
# resolver), so pebble's HTTP-01 check reaches the host's own nginx or Apache on port 80; taking a
# name out of /etc/hosts makes its next check fail as an unreachable domain would.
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
# No pause before each check, no nonce refused on purpose, and no authorization reused from an
# earlier order (pebble reuses half of them by default): every run checks each name anew, so a
# renewal after a name stopped resolving fails every time.
systemd-run --unit quarn-acme -E PEBBLE_VA_NOSLEEP=1 -E PEBBLE_WFE_NONCEREJECT=0 -E PEBBLE_AUTHZREUSE=0 \
  /usr/bin/pebble -config "$d/config.json" >/dev/null 2>&1
for _ in $(seq 100); do curl -fs -o /dev/null https://localhost:14000/dir && break; sleep 0.1; done
curl -fs -o /dev/null https://localhost:14000/dir
mkdir -p /etc/letsencrypt
printf 'server = https://localhost:14000/dir\n' >/etc/letsencrypt/cli.ini
echo "127.0.0.1 $acme_names" >>/etc/hosts
