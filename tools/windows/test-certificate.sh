#!/usr/bin/env bash
# A throw-away code-signing certificate for the tests of the signing: a root made here and a code-signing
# certificate it issued, valid for a day, in DIR/sign.p12 (password in DIR/password) and the root in
# DIR/root.pem for `osslsigncode verify -CAfile`. Never for a build that is shipped.
#
#   bash tools/windows/test-certificate.sh DIR
set -euo pipefail
dir=${1:?usage: test-certificate.sh DIR}
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Tessaro test root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout root.key -out root.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Tessaro test signer" -keyout sign.key -out sign.csr 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf
openssl x509 -req -in sign.csr -CA root.pem -CAkey root.key -CAcreateserial -days 1 -extfile ext.cnf \
    -out sign.pem 2>/dev/null
openssl rand -hex 12 >password
openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile root.pem -passout file:password -out sign.p12
rm -f root.key sign.key sign.csr ext.cnf root.srl
