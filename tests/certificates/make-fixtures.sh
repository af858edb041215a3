#!/usr/bin/env bash
# Makes the certificates, keys and PKCS#12 files of the certificate tests with
# the openssl command line, into the directory given (a fresh temporary one),
# together with what openssl itself reports about them (fingerprints, moduli,
# names, raw validity times, key encodings) for the tests to compare against.
set -euo pipefail
dir=$1
cd "$dir"
ossl() { openssl "$@" 2>/dev/null; }
# Independent steps run in parallel; finish waits for them and fails if one failed.
pids=()
spawn() { "$@" & pids+=($!); }
finish() {
  local pid rc=0
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  pids=()
  return $rc
}

cat >ext.cnf <<'EOF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=keyCertSign,cRLSign
[noku]
basicConstraints=CA:FALSE
[keyenc]
keyUsage=keyEncipherment
[nonrep]
keyUsage=nonRepudiation
[keyencnonrep]
keyUsage=keyEncipherment,nonRepudiation
[sclogon]
extendedKeyUsage=1.3.6.1.4.1.311.20.2.2
[clientauth]
keyUsage=digitalSignature
extendedKeyUsage=clientAuth
[keyagree]
keyUsage=keyAgreement
[keyagreesclogon]
keyUsage=keyAgreement,nonRepudiation
extendedKeyUsage=msSmartcardLogin
EOF

# Keys, in parallel: the 4096-bit one takes longest.
spawn ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out rsa4096.key
spawn ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key
spawn ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.key
spawn ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.key
spawn ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key
spawn ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out p521.key
spawn ossl genpkey -algorithm ED25519 -out ed25519.key
finish
ossl ec -in p256.key -conv_form compressed -out p256c.key

ossl req -x509 -new -key ca.key -subj "/C=HR/O=Test Issuer/CN=Test Root CA" -days 30 \
  -config ext.cnf -extensions ca -set_serial 100 -out ca.pem

# sign <name> <key> <serial> <profile|-> [days]: a certificate for the key, issued by the test CA.
sign() {
  local name=$1 key=$2 serial=$3 profile=$4 days=${5:-30}
  ossl req -new -key "$key" -subj "/C=HR/O=Test Holders/CN=Holder $name/serialNumber=PNOHR-$serial" -out "$name.csr"
  local ext=()
  [ "$profile" != - ] && ext=(-extfile ext.cnf -extensions "$profile")
  ossl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial "$serial" -days "$days" "${ext[@]}" -out "$name.pem"
  rm -f "$name.csr"
}

spawn sign rsa2048 rsa2048.key 1 clientauth 10000  # validity ends after 2049: GeneralizedTime
spawn sign rsa1024 rsa1024.key 2 noku
spawn sign rsa4096 rsa4096.key 3 noku
spawn sign p256 p256.key 4 keyagree
spawn sign p256c p256c.key 5 keyagree
spawn sign p521 p521.key 6 noku
spawn sign ed25519 ed25519.key 7 noku
for profile in noku keyenc nonrep keyencnonrep sclogon clientauth keyagree keyagreesclogon; do
  spawn sign "ku-$profile" rsa2048.key 11 "$profile"
done
spawn sign serial-80 rsa2048.key 0x80 noku
spawn sign serial-ff00 rsa2048.key 0xFF00 noku
spawn sign serial-long rsa2048.key 0x7F1122334455667788990011223344556677 noku
# Version 1: no extensions, no version field; serial 0.
version1() {
  ossl req -new -key rsa2048.key -subj "/CN=Version One" -out v1.csr
  ossl x509 -req -in v1.csr -signkey rsa2048.key -set_serial 0 -days 30 -out v1.pem
  rm -f v1.csr
}
spawn version1
finish

# What openssl reports about each certificate.
describe() {
  local pem=$1 name=${1%.pem}
  ossl x509 -in "$pem" -outform DER -out "$name.der"
  ossl x509 -in "$pem" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g' >"$name.sha1"
  ossl x509 -in "$pem" -noout -nameopt compat -subject | sed 's/^subject=//' >"$name.subject"
  ossl x509 -in "$pem" -noout -nameopt compat -issuer | sed 's/^issuer=//' >"$name.issuer"
  ossl asn1parse -in "$pem" | grep -E 'UTCTIME|GENERALIZEDTIME' | head -n 2 | sed 's/^.*://' >"$name.times"
}
for pem in *.pem; do spawn describe "$pem"; done
for key in rsa1024 rsa2048 rsa4096; do
  ossl rsa -in "$key.key" -noout -modulus | sed 's/^Modulus=//' >"$key.modulus"
  ossl rsa -in "$key.key" -traditional -outform DER -out "$key.pkcs1.der"
done
# The public points as the key files hold them (uncompressed, 04 || X || Y).
ossl ec -in p256.key -pubout -conv_form uncompressed -outform DER | tail -c 65 >p256.point
ossl ec -in p521.key -pubout -conv_form uncompressed -outform DER | tail -c 133 >p521.point

pass=(-passout "pass:correct horse")
spawn ossl pkcs12 -export -in rsa2048.pem -inkey rsa2048.key "${pass[@]}" -out rsa2048.p12
spawn ossl pkcs12 -export -in rsa1024.pem -inkey rsa1024.key "${pass[@]}" -out rsa1024.p12
spawn ossl pkcs12 -export -in rsa4096.pem -inkey rsa4096.key "${pass[@]}" -out rsa4096.p12
spawn ossl pkcs12 -export -in p256.pem -inkey p256.key "${pass[@]}" -out p256.p12
spawn ossl pkcs12 -export -in rsa2048.pem -inkey rsa2048.key -certfile ca.pem "${pass[@]}" -out chain.p12
spawn ossl pkcs12 -export -legacy -in rsa2048.pem -inkey rsa2048.key "${pass[@]}" -out legacy.p12
spawn ossl pkcs12 -export -in rsa2048.pem -inkey rsa2048.key -passout pass: -out nopass.p12
spawn ossl pkcs12 -export -in rsa2048.pem -nokeys "${pass[@]}" -out nokey.p12
spawn ossl pkcs12 -export -inkey rsa2048.key -nocerts "${pass[@]}" -out nocert.p12
# Without a MAC: encrypted parts only the password opens, or nothing encrypted at all.
spawn ossl pkcs12 -export -nomac -certpbe AES-256-CBC -in rsa2048.pem -inkey rsa2048.key "${pass[@]}" -out nomac.p12
spawn ossl pkcs12 -export -nomac -legacy -certpbe PBE-SHA1-RC2-40 -in rsa2048.pem -inkey rsa2048.key "${pass[@]}" \
  -out nomac-legacy.p12
spawn ossl pkcs12 -export -nomac -keypbe NONE -certpbe NONE -in rsa2048.pem -inkey rsa2048.key -certfile ca.pem \
  "${pass[@]}" -out nomac-plain.p12
spawn ossl pkcs12 -export -nomac -passout pass: -in rsa2048.pem -inkey rsa2048.key -out nomac-nopass.p12
spawn ossl pkcs12 -export -nomac -certpbe AES-256-CBC -in rsa2048.pem -nokeys "${pass[@]}" -out nomac-nokey.p12
spawn ossl pkcs12 -export -nomac -inkey rsa2048.key -nocerts "${pass[@]}" -out nomac-nocert.p12
spawn ossl pkcs12 -export -in ca.pem -certfile rsa1024.pem -nokeys "${pass[@]}" -out certs-only.p12
: >empty.p12
echo "This is not a PKCS#12 file." >text.p12

# broken <name> <index>: rsa2048.p12 with bit 1 of one of its key's integers
# flipped (3 d, 4 p, 6 dP, 8 qInv): p is then no prime, d or a CRT part no
# longer belongs to the key. n and e stay, so the certificate still matches
# and openssl packs it without complaint.
broken() {
  local name=$1 index=$2 ints v
  mapfile -t ints < <(ossl asn1parse -inform DER -in rsa2048.pkcs1.der | sed -n 's/.*prim: INTEGER *://p')
  v=${ints[$index]}
  ints[$index]=${v:0:-1}$(printf '%X' $((0x${v: -1} ^ 2)))
  { echo "asn1=SEQUENCE:key"; echo "[key]"; for i in "${!ints[@]}"; do echo "i$i=INTEGER:0x${ints[$i]}"; done; } >"$name.cnf"
  ossl asn1parse -genconf "$name.cnf" -noout -out "$name.der"
  ossl rsa -inform DER -in "$name.der" -out "$name.key"
  ossl pkcs12 -export -in rsa2048.pem -inkey "$name.key" "${pass[@]}" -out "$name.p12"
}
spawn broken broken-d 3
spawn broken broken-p 4
spawn broken broken-dp 6
spawn broken broken-qinv 8
finish
