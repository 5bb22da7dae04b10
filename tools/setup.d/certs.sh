#!/usr/bin/env bash
# Local certificate authority and server certificate for kelvane-classifyd.
#   certs/RootCert.pem   the CA certificate the engine trusts ("RootCert.pem")
#   certs/RootKey.pem    the CA's private key (stays here, mode 600)
#   certs/server.pem     the service's certificate: CN=localhost,
#                        SAN DNS:localhost and IP:127.0.0.1
#   certs/server.key     its private key (mode 600)
# Idempotent: an existing set that still verifies and is valid for 30 more
# days is kept. The folder is ignored by git: the keys never enter the repository.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir="$top/certs"
mkdir -p "$dir"
cd "$dir"

valid() {
  [ -s RootCert.pem ] && [ -s RootKey.pem ] && [ -s server.pem ] && [ -s server.key ] &&
    openssl verify -CAfile RootCert.pem server.pem >/dev/null 2>&1 &&
    openssl x509 -in server.pem -noout -checkend $((30 * 24 * 3600)) >/dev/null 2>&1 &&
    openssl x509 -in RootCert.pem -noout -checkend $((30 * 24 * 3600)) >/dev/null 2>&1 &&
    openssl x509 -in server.pem -noout -ext subjectAltName 2>/dev/null | grep -q 'IP Address:127.0.0.1'
}

if valid; then
  echo "certs: $dir is up to date"
  exit 0
fi

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 3650 \
  -keyout "$work/RootKey.pem" -out "$work/RootCert.pem" \
  -subj "/CN=Kelvane local classification CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -sha256 -nodes -keyout "$work/server.key" -out "$work/server.csr" \
  -subj "/CN=localhost" 2>/dev/null
cat > "$work/server.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -sha256 -days 825 -in "$work/server.csr" -CA "$work/RootCert.pem" -CAkey "$work/RootKey.pem" \
  -CAcreateserial -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
openssl verify -CAfile "$work/RootCert.pem" "$work/server.pem" >/dev/null
mv "$work/RootKey.pem" "$work/server.key" .
chmod 644 "$work/RootCert.pem" "$work/server.pem"
mv "$work/RootCert.pem" "$work/server.pem" .
echo "certs: made a local CA and a localhost server certificate in $dir"
