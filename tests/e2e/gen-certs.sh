#!/bin/bash
# Test CA and one leaf certificate for the stand-in hosted service.
# usage: gen-certs.sh OUTDIR   ->  OUTDIR/{ca.pem,ca.key,leaf.pem,leaf.key}
# Does nothing when a valid set for the current name list is already there.
set -euo pipefail

out=${1:?usage: gen-certs.sh OUTDIR}
# The service's host names come from the list the application is built from.
names=($(sed -n 's#^https://##p' "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../access/service-origins.txt") \
    other.corvale.app elsewhere.test)
san=$(printf 'DNS:%s,' "${names[@]}"); san=${san%,}

mkdir -p "$out"
exec 9>"$out/.lock"
flock 9   # parallel test runs may share OUTDIR

if [[ -f $out/leaf.pem && -f $out/leaf.key && -f $out/ca.pem && -f $out/names ]] \
    && [[ $(cat "$out/names") == "$san" ]] \
    && openssl x509 -in "$out/leaf.pem" -noout -checkend 86400 >/dev/null; then
    exit 0
fi

tmp=$(mktemp -d "$out/.new.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key "$tmp/ca.key"
openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days 3650 -subj "/CN=Corvale E2E Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$tmp/ca.pem"

key "$tmp/leaf.key"
openssl req -new -key "$tmp/leaf.key" -subj "/CN=${names[0]}" -out "$tmp/leaf.csr"
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$san" > "$tmp/leaf.ext"
openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
    -sha256 -days 825 -extfile "$tmp/leaf.ext" -out "$tmp/leaf.pem" 2>/dev/null
printf '%s' "$san" > "$tmp/names"

for f in ca.key ca.pem leaf.key leaf.pem names; do mv -f "$tmp/$f" "$out/$f"; done
