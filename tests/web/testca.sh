#!/bin/sh
# Makes, once, a test CA (DIR/ca.pem) and a certificate it signed for the
# test servers on 127.0.0.1 and localhost (DIR/server.pem, DIR/server.key).
# Usage: testca.sh DIR
# Tests name DIR/ca.pem as the CA file to trust; a second DIR gives a CA that
# the first one's clients do not trust.
set -eu
[ $# -eq 1 ] || { echo "usage: testca.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
# Tests racing to make the same DIR wait for one another: each sees one whole
# set, never a CA with another run's server certificate.
exec 9>"$dir/.lock"
flock 9
[ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/server.key" ] && exit 0
work=$(mktemp -d "$dir/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -subj "/CN=zibblez_ss test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout server.key -out server.csr 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null
mv server.key server.pem ca.pem "$dir/"
