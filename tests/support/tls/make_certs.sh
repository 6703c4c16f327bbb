#!/bin/sh
# Makes a throw-away test CA and server certificates for loopback HTTPS tests:
#   ca.pem / ca.key              the test CA (trust it through SSL_CERT_FILE)
#   valid.pem / valid.key        127.0.0.1 and localhost, signed by the CA
#   wrong-host.pem / .key        signed by the CA, but for the name wrong-host.invalid only
#   expired.pem / .key           127.0.0.1 and localhost, signed by the CA, validity ended a day ago
#   self-signed.pem / .key       127.0.0.1 and localhost, signed by itself
# Usage: make_certs.sh DIR
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj "/CN=Zarn Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
loopback="subjectAltName=IP:127.0.0.1,DNS:localhost"
signed() { # name days san
    key "$1.key"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
        -days "$2" -extfile "$1.ext" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
signed valid 30 "$loopback"
signed wrong-host 30 "subjectAltName=DNS:wrong-host.invalid"
signed expired -1 "$loopback"
key self-signed.key
openssl req -x509 -new -key self-signed.key -out self-signed.pem -days 30 -subj "/CN=127.0.0.1" \
    -addext "$loopback" 2>/dev/null
