#!/bin/sh
# make_test_certificates.sh FOLDER: a test CA (FOLDER/ca.crt) and a certificate for 127.0.0.1
# signed by it (FOLDER/server.crt, FOLDER/server.key), made once per test run and shared by
# the HTTPS test servers. Made aside and renamed into place, so a reader never sees half a set.
set -eu
folder=$1
parent=$(dirname "$folder")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.certificates-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
# shellcheck disable=SC2086
openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj "/CN=Kicklet Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
# shellcheck disable=SC2086
openssl req -new $ec -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
  -extfile server.ext 2>/dev/null
chmod 755 "$work"
rm -rf "$folder.old"
if [ -e "$folder" ]; then mv -T "$folder" "$folder.old"; fi
mv -T "$work" "$folder"
rm -rf "$folder.old"
