#!/usr/bin/env bash
# The loadable token engine driven by the real openssl command, against our
# software token made in a temporary directory (removed at the end).
#
#   loadable_engine_test.sh GROUP ENGINES_DIR MODULE SOFTTOKEN_UTIL TOKENCERT
#
# GROUP is one of: engine, digests, certificates, cms, pkcs12, failures, login_on_use.
# Every child runs under a timeout; none waits for input (stdin is
# /dev/null unless a test feeds it).
set -u

group=$1
engines_dir=$2
module=$3
util=$4
tokencert=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

export SOFTTOKEN_DIR="$work/tokens"
export SOFTTOKEN_PBKDF2_ITERATIONS=1000
unset OPENSSL_ENGINES OPENSSL_CONF
engine_id=zk_p11_core_2012
engine_so="$engines_dir/$engine_id.so"
pin=1234
limit=60

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Takes in a child's results; a sanitizer's report fails the test whatever
# the child's status.
collect() {
    out=$(cat "$work/$1.out")
    err=$(cat "$work/$1.err")
    if grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" <<<"$err"; then
        fail "$1: sanitizer report: $err"
    fi
}
# run NAME CMD...: runs CMD with a timeout, stdin from /dev/null; its
# stdout in $out, stderr in $err, status in $rc.
run() {
    local name=$1
    shift
    timeout "$limit" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    collect "$name"
}
# run_fed NAME INPUT CMD...: as run, in a session of its own (no controlling
# terminal), INPUT on stdin.
run_fed() {
    local name=$1 input=$2
    shift 2
    printf '%s' "$input" | setsid -w timeout "$limit" "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    collect "$name"
}
# The openssl command; with a sanitized engine, its runtime goes first.
preload=${TOKENCERT_OPENSSL_PRELOAD:-}
ossl() { run "$1" env ${preload:+LD_PRELOAD=$preload} openssl "${@:2}"; }

expect_ok() {
    if [ "$rc" -eq 0 ]; then pass "$1"; else fail "$1 (status $rc): $err"; fi
}
expect_status() {  # NAME STATUS
    if [ "$rc" -eq "$2" ]; then pass "$1"; else fail "$1: status $rc, expected $2: $err"; fi
}
expect_failure() {
    if [ "$rc" -ne 0 ]; then pass "$1"; else fail "$1: succeeded"; fi
}
expect_eq() {  # NAME GOT WANT
    if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: got [$2], expected [$3]"; fi
}
expect_line() {  # NAME TEXT LINE: LINE is one whole line of TEXT
    if grep -qxF -- "$3" <<<"$2"; then pass "$1"; else fail "$1: no line [$3] in [$2]"; fi
}
expect_contains() {  # NAME TEXT PART
    if grep -qF -- "$3" <<<"$2"; then pass "$1"; else fail "$1: no [$3] in [$2]"; fi
}

# A token in slot 0 (and with a second label a token in the next free slot).
init_token() {  # LABEL PIN -> slot number in $slot
    timeout "$limit" "$util" --init-token --free --label "$1" --so-pin 87654321 --pin "$2" >"$work/init.out" 2>&1 ||
        { cat "$work/init.out"; echo "FAIL: softtoken-util --init-token"; exit 1; }
    slot=$(sed -n 's/^Token .* initialised in slot \([0-9]*\),.*/\1/p' "$work/init.out")
}

# write_config FILE [LOGIN]: an openssl.cnf that loads the engine from its
# path, attaches the software token, opens a session and (given a PIN) logs
# in; keys generated through it are labelled 1, 2, ... by the index file.
write_config() {
    local file=$1 login=${2:-}
    {
        echo "openssl_conf = openssl_init"
        echo "[openssl_init]"
        echo "engines = engine_section"
        echo "[engine_section]"
        echo "$engine_id = token_engine"
        echo "[token_engine]"
        echo "engine_id = $engine_id"
        echo "dynamic_path = $engine_so"
        echo "ATTACH_API = $module"
        echo "OPEN_SESSION = CKF_SERIAL_SESSION|CKF_RW_SESSION"
        [ -n "$login" ] && echo "LOGIN = $login"
        echo "LABEL_INDEX_PATH = $work/label_index"
        [ -n "${extractable:-}" ] && printf 'PRIVATE_KEY_EXTRACTABLE = 1\nPRIVATE_KEY_SENSITIVE = 0\n'
        echo "default_algorithms = ALL"
        echo "init = 1"
        echo "[req]"
        echo "distinguished_name = req_dn"
        echo "x509_extensions = v3_ca"
        echo "[req_dn]"
        echo "[v3_ca]"
        echo "basicConstraints = critical,CA:true"
        echo "keyUsage = critical,keyCertSign,cRLSign,digitalSignature"
        echo "subjectKeyIdentifier = hash"
        echo "[v3_user]"
        echo "basicConstraints = CA:false"
        echo "keyUsage = critical,digitalSignature,keyEncipherment"
    } >"$file"
}

# new_token_key NAME ALGORITHM PARAMSET: a key pair generated on the token by
# genpkey; its label (the label index) in $label. With extractable=1 set the
# key's PKCS#8 copy is written to NAME.key.
new_token_key() {
    local name=$1 alg=$2 paramset=$3
    label=$(cat "$work/label_index" 2>/dev/null || echo 1)
    [ -f "$work/label_index" ] || echo 1 >"$work/label_index"
    OPENSSL_CONF="$work/engine.cnf" ossl "genpkey-$name" genpkey -algorithm "$alg" -pkeyopt "paramset:$paramset" \
        -out "$work/$name.key"
}

# A CA certificate signed by itself on the token and a user certificate it
# signs, both keys on the token: ca.pem (label $ca_label), user.pem
# ($user_label). genpkey's own status is not checked here: it fails after
# making the pair when the token key gives no PKCS#8 copy.
make_ca_and_user() {
    new_token_key ca gost2012_256 A
    ca_label=$label
    OPENSSL_CONF="$work/engine.cnf" ossl ca-req req -new -x509 -engine "$engine_id" -keyform engine -key "$ca_label" \
        -subj "/CN=Token CA" -days 30 -out "$work/ca.pem"
    expect_ok "req -new -x509 signed with a token key (by label)"
    new_token_key user gost2012_512 A
    user_label=$label
    OPENSSL_CONF="$work/engine.cnf" ossl user-csr req -new -engine "$engine_id" -keyform engine -key "$user_label" \
        -subj "/CN=Token user" -out "$work/user.csr"
    expect_ok "req -new signed with a token key"
    OPENSSL_CONF="$work/engine.cnf" ossl user-cert x509 -req -engine "$engine_id" -in "$work/user.csr" -CA "$work/ca.pem" \
        -CAkeyform engine -CAkey "$work/ca.pem" -set_serial 2 -days 10 -extfile "$work/engine.cnf" \
        -extensions v3_user -out "$work/user.pem"
    expect_ok "x509 -req signed with the CA's token key (found by its certificate)"
}

init_token tokencert-test "$pin"
echo 1 >"$work/label_index"
write_config "$work/engine.cnf" "$pin"
printf '012345678901234567890123456789012345678901234567890123456789012' >"$work/m1.bin"
printf 'abc' >"$work/abc.bin"
head -c 3000 /dev/urandom >"$work/data.bin"

case "$group" in
engine)
    # By identifier from a directory named by OPENSSL_ENGINES, and by path.
    OPENSSL_ENGINES=$engines_dir ossl by-id engine -t -c "$engine_id"
    expect_ok "engine -t -c by identifier"
    expect_line "the engine's name" "$out" "($engine_id) $engine_id"
    expect_line "its algorithms" "$out" \
        " [gost89, gost89-cnt, md_gost94, md_gost12_256, md_gost12_512, gost-mac, gost2001, gost2012_256, gost2012_512, gost-mac]"
    expect_line "initialises" "$out" "     [ available ]"
    ossl by-path engine -t "$engine_so"
    expect_ok "engine -t by path"
    expect_line "by path: same engine" "$out" "($engine_so) $engine_id"

    # Control commands from the command line.
    OPENSSL_ENGINES=$engines_dir ossl pre engine -pre "ATTACH_API:$module" \
        -pre "OPEN_SESSION:CKF_SERIAL_SESSION|CKF_RW_SESSION" -pre "LOGIN:$pin" -pre PARAMS_GOST28147:id-Gost28147-89-CryptoPro-A-ParamSet \
        "$engine_id"
    expect_eq "-pre commands" "$out" "($engine_id) $engine_id
[Success]: ATTACH_API:$module
[Success]: OPEN_SESSION:CKF_SERIAL_SESSION|CKF_RW_SESSION
[Success]: LOGIN:$pin
[Success]: PARAMS_GOST28147:id-Gost28147-89-CryptoPro-A-ParamSet"
    OPENSSL_ENGINES=$engines_dir ossl commands engine -v "$engine_id"
    expect_contains "command table" "$out" "ATTACH_API, OPEN_SESSION, CLOSE_SESSION, LOGIN, LOGOUT,"

    # From the configuration file, without OPENSSL_ENGINES.
    OPENSSL_CONF="$work/engine.cnf" ossl conf engine -t "$engine_id"
    expect_ok "engine from openssl.cnf"
    expect_line "from openssl.cnf: initialised" "$out" "     [ available ]"
    ;;

digests)
    # Published digests (RFC 6986 M1; GOST R 34.11-94 with the CryptoPro
    # parameter set over "abc").
    OPENSSL_CONF="$work/engine.cnf" ossl d256 dgst -md_gost12_256 -r "$work/m1.bin"
    expect_eq "GOST R 34.11-2012 256" "$out" "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500 *$work/m1.bin"
    OPENSSL_CONF="$work/engine.cnf" ossl d512 dgst -md_gost12_512 -r "$work/m1.bin"
    expect_eq "GOST R 34.11-2012 512" "$out" \
        "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48 *$work/m1.bin"
    OPENSSL_CONF="$work/engine.cnf" ossl d94 dgst -md_gost94 -r "$work/abc.bin"
    expect_eq "GOST R 34.11-94" "$out" "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c *$work/abc.bin"
    # With -engine only: the engine is found through OPENSSL_ENGINES.
    OPENSSL_ENGINES=$engines_dir ossl d256-engine dgst -engine "$engine_id" -md_gost12_256 -r "$work/m1.bin"
    expect_eq "digest with -engine" "$out" "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500 *$work/m1.bin"

    # OpenSSL's own HMAC (a provider's) takes the engine's digests by name:
    # RFC 7836's HMAC examples.
    key32=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
    printf '\x01\x26\xbd\xb8\x78\x00\xaf\x21\x43\x41\x45\x65\x63\x78\x01\x00' >"$work/t.bin"
    OPENSSL_CONF="$work/engine.cnf" ossl hmac256 mac -digest md_gost12_256 -macopt "hexkey:$key32" -in "$work/t.bin" HMAC
    expect_eq "HMAC GOST R 34.11-2012 256" "$out" "A1AA5F7DE402D7B3D323F2991C8D4534013137010A83754FD0AF6D7CD4922ED9"
    OPENSSL_CONF="$work/engine.cnf" ossl hmac512 mac -digest md_gost12_512 -macopt "hexkey:$key32" -in "$work/t.bin" HMAC
    expect_eq "HMAC GOST R 34.11-2012 512" "$out" \
        "A59BAB22ECAE19C65FBDE6E5F4E9F5D8549D31F037F9DF9B905500E171923A773D5F1530F2ED7E964CB2EEDC29E9AD2F3AFE93B2814F79F5000FFC0366C251E6"

    # GOST 28147-89 encryption, CFB and counter mode, there and back.
    for cipher in gost89 gost89-cnt; do
        OPENSSL_CONF="$work/engine.cnf" ossl "enc-$cipher" enc "-$cipher" -K "$key32" -iv 0001020304050607 \
            -in "$work/data.bin" -out "$work/$cipher.enc"
        OPENSSL_CONF="$work/engine.cnf" ossl "dec-$cipher" enc -d "-$cipher" -K "$key32" -iv 0001020304050607 \
            -in "$work/$cipher.enc" -out "$work/$cipher.dec"
        if [ "$rc" -eq 0 ] && ! cmp -s "$work/$cipher.enc" "$work/data.bin" && cmp -s "$work/$cipher.dec" "$work/data.bin"; then
            pass "enc -$cipher there and back"
        else
            fail "enc -$cipher there and back: $err"
        fi
    done

    # GOST 28147-89 MAC: a key as text and the same key in hex give one MAC
    # of 4 bytes; another key another MAC.
    text_key=0123456789abcdef0123456789ABCDEF
    hex_key=$(printf '%s' "$text_key" | od -An -tx1 | tr -d ' \n')
    OPENSSL_CONF="$work/engine.cnf" ossl mac-text dgst -mac gost-mac -macopt "key:$text_key" -r "$work/data.bin"
    mac_text=$out
    OPENSSL_CONF="$work/engine.cnf" ossl mac-hex dgst -mac gost-mac -macopt "hexkey:$hex_key" -r "$work/data.bin"
    expect_eq "MAC: key and hexkey agree" "$out" "$mac_text"
    if [[ "$mac_text" =~ ^[0-9a-f]{8}\ \* ]]; then pass "MAC is 4 bytes"; else fail "MAC is 4 bytes: [$mac_text]"; fi
    OPENSSL_CONF="$work/engine.cnf" ossl mac-other dgst -mac gost-mac -macopt "key:${text_key/0/1}" -r "$work/data.bin"
    if [ "$out" != "$mac_text" ]; then pass "MAC: another key"; else fail "MAC: another key gives the same MAC"; fi
    OPENSSL_CONF="$work/engine.cnf" ossl mac-short dgst -mac gost-mac -macopt key:short "$work/data.bin"
    expect_failure "MAC: short key refused"
    expect_line "MAC: short key message" "$err" "pkey_pkcs11_mac_ctrl_str: invalid key string length = 5"
    ;;

certificates)
    # genpkey makes the pair on the token and labels it from the index file.
    new_token_key nonextractable gost2012_256 B
    expect_failure "genpkey: a token key leaves no PKCS#8 copy"
    expect_line "genpkey: says why" "$err" "get_priv_key_value: token private key not extractable"
    expect_eq "genpkey: the key took label 1" "$(cat "$work/label_index")" "2"
    extractable=1 write_config "$work/engine.cnf" "$pin"
    new_token_key copy gost2012_512 B
    expect_ok "genpkey of an extractable token key"
    expect_line "genpkey: PKCS#8 copy" "$(head -1 "$work/copy.key")" "-----BEGIN PRIVATE KEY-----"
    OPENSSL_CONF="$work/engine.cnf" ossl copy-text pkey -in "$work/copy.key" -text -noout
    expect_contains "the copy's parameter set" "$out" "Parameter set: id-tc26-gost-3410-2012-512-paramSetB"
    write_config "$work/engine.cnf" "$pin"

    # A label of one's own for a generated pair.
    OPENSSL_CONF="$work/engine.cnf" ossl labelled genpkey -algorithm gost2001 -pkeyopt paramset:XA \
        -pkeyopt "label:GOST 2001 key" -out /dev/null
    OPENSSL_CONF="$work/engine.cnf" ossl labelled-cert req -new -x509 -engine "$engine_id" -keyform engine \
        -key "GOST 2001 key" -subj "/CN=GOST 2001" -out "$work/gost2001.pem"
    expect_ok "genpkey -pkeyopt label: the key signs under its label"
    OPENSSL_CONF="$work/engine.cnf" ossl labelled-verify verify -check_ss_sig -CAfile "$work/gost2001.pem" "$work/gost2001.pem"
    expect_eq "GOST R 34.10-2001 certificate verifies" "$out" "$work/gost2001.pem: OK"
    OPENSSL_CONF="$work/engine.cnf" ossl empty-label genpkey -algorithm gost2012_256 -pkeyopt paramset:A -pkeyopt label:
    expect_failure "genpkey: an empty label"
    expect_line "genpkey: an empty label: message" "$err" "pkey_pkcs11_ctrl_gost2012_str: empty label"

    make_ca_and_user
    OPENSSL_CONF="$work/engine.cnf" ossl ca-text x509 -in "$work/ca.pem" -noout -text
    expect_contains "CA: GOST signature" "$out" "Signature Algorithm: GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)"
    expect_contains "CA: v3 extensions" "$out" "X509v3 Subject Key Identifier"
    OPENSSL_CONF="$work/engine.cnf" ossl user-text x509 -in "$work/user.pem" -noout -text
    expect_contains "user: signed by the CA" "$out" "Issuer: CN = Token CA"
    expect_contains "user: 512-bit key" "$out" "Public Key Algorithm: GOST R 34.10-2012 with 512 bit modulus"
    OPENSSL_CONF="$work/engine.cnf" ossl csr-verify req -in "$work/user.csr" -verify -noout
    expect_ok "request self-signature verifies"
    OPENSSL_CONF="$work/engine.cnf" ossl verify verify -CAfile "$work/ca.pem" "$work/ca.pem" "$work/user.pem"
    expect_eq "verify" "$out" "$work/ca.pem: OK
$work/user.pem: OK"

    # The public key of a token key is the one its certificate carries; dgst
    # signs with the token key, and the signature verifies with it.
    OPENSSL_CONF="$work/engine.cnf" ossl pubout pkey -engine "$engine_id" -inform engine -in "$user_label" -pubout
    token_pub=$out
    OPENSSL_CONF="$work/engine.cnf" ossl cert-pub x509 -in "$work/user.pem" -noout -pubkey
    expect_eq "pkey -pubout of a token key" "$token_pub" "$out"
    echo "$out" >"$work/user-pub.pem"
    OPENSSL_CONF="$work/engine.cnf" ossl dgst-sign dgst -md_gost12_512 -engine "$engine_id" -keyform engine \
        -sign "$user_label" -out "$work/data.sig" "$work/data.bin"
    expect_ok "dgst -sign with a token key"
    OPENSSL_CONF="$work/engine.cnf" ossl dgst-verify dgst -md_gost12_512 -verify "$work/user-pub.pem" \
        -signature "$work/data.sig" "$work/data.bin"
    expect_eq "dgst -verify" "$out" "Verified OK"

    # openssl ca with the CA's key on the token.
    mkdir -p "$work/ca"
    touch "$work/ca/index.txt"
    echo 1000 >"$work/ca/serial"
    {
        cat "$work/engine.cnf"
        printf '[ca]\ndefault_ca = token_ca\n[token_ca]\ndir = %s\n' "$work/ca"
        printf 'database = $dir/index.txt\nserial = $dir/serial\nnew_certs_dir = $dir\n'
        printf 'default_md = default\ndefault_days = 10\npolicy = any\n[any]\ncommonName = supplied\n'
    } >"$work/ca.cnf"
    OPENSSL_CONF="$work/ca.cnf" ossl ca ca -batch -engine "$engine_id" -keyform engine -keyfile "$ca_label" \
        -cert "$work/ca.pem" -in "$work/user.csr" -out "$work/issued.pem"
    expect_ok "openssl ca signs with the token key"
    OPENSSL_CONF="$work/engine.cnf" ossl verify-issued verify -CAfile "$work/ca.pem" "$work/issued.pem"
    expect_eq "ca: verify" "$out" "$work/issued.pem: OK"

    # One changed byte in the signature: no longer verifies.
    openssl x509 -in "$work/user.pem" -outform DER -out "$work/user.der"
    size=$(stat -c %s "$work/user.der")
    cp "$work/user.der" "$work/bad.der"
    printf '\x55' | dd of="$work/bad.der" bs=1 seek=$((size - 10)) conv=notrunc status=none
    OPENSSL_CONF="$work/engine.cnf" ossl verify-bad verify -CAfile "$work/ca.pem" "$work/bad.der"
    expect_failure "a changed signature fails"
    expect_contains "a changed signature: reason" "$out$err" "certificate signature failure"

    # The PIN through OpenSSL's UI: -passin, or typed on stdin.
    write_config "$work/ui.cnf"
    OPENSSL_CONF="$work/ui.cnf" ossl passin req -new -engine "$engine_id" -keyform engine -key "$user_label" \
        -subj "/CN=passin" -passin "pass:$pin" -out "$work/passin.csr"
    expect_ok "PIN from -passin"
    OPENSSL_CONF="$work/ui.cnf" run_fed typed "$pin
" env ${preload:+LD_PRELOAD=$preload} openssl req -new -engine "$engine_id" -keyform engine -key "$user_label" -subj "/CN=typed" -out "$work/typed.csr"
    expect_ok "PIN typed"
    expect_line "PIN prompt" "$err" "Enter token user PIN:"
    OPENSSL_CONF="$work/ui.cnf" run_fed untyped "" env ${preload:+LD_PRELOAD=$preload} openssl req -new -engine "$engine_id" -keyform engine \
        -key "$user_label" -subj "/CN=typed" -out "$work/none.csr"
    expect_failure "no PIN typed"
    expect_line "no PIN typed: message" "$err" "p11_load_privkey: PIN not read"
    ;;

cms)
    make_ca_and_user
    # Signed with the user's token key, with and without signed attributes.
    OPENSSL_CONF="$work/engine.cnf" ossl sign cms -sign -binary -engine "$engine_id" -in "$work/data.bin" \
        -signer "$work/user.pem" -keyform engine -inkey "$user_label" -outform DER -out "$work/signed.der"
    expect_ok "cms -sign"
    OPENSSL_CONF="$work/engine.cnf" ossl verify cms -verify -binary -inform DER -in "$work/signed.der" \
        -content "$work/data.bin" -CAfile "$work/ca.pem" -out "$work/verified.bin"
    expect_ok "cms -verify"
    expect_line "cms -verify: message" "$err" "CMS Verification successful"
    cmp -s "$work/verified.bin" "$work/data.bin" && pass "cms -verify: content" || fail "cms -verify: content"
    OPENSSL_CONF="$work/engine.cnf" ossl print cms -cmsout -print -inform DER -in "$work/signed.der"
    expect_contains "signer's digest: the key's default" "$out" "algorithm: GOST R 34.11-2012 with 512 bit hash (1.2.643.7.1.1.2.3)"
    expect_contains "signature algorithm: the key's" "$out" "algorithm: GOST R 34.10-2012 with 512 bit modulus (1.2.643.7.1.1.1.2)"
    printf 'x' | cat "$work/data.bin" - >"$work/other.bin"
    OPENSSL_CONF="$work/engine.cnf" ossl verify-other cms -verify -binary -inform DER -in "$work/signed.der" \
        -content "$work/other.bin" -CAfile "$work/ca.pem" -out /dev/null
    expect_failure "cms -verify: other content fails"
    expect_line "cms -verify: other content message" "$err" "CMS Verification failure"
    OPENSSL_CONF="$work/engine.cnf" ossl sign-noattr cms -sign -binary -nodetach -noattr -engine "$engine_id" \
        -in "$work/data.bin" -signer "$work/ca.pem" -keyform engine -inkey "$work/ca.pem" -outform PEM -out "$work/signed.pem"
    expect_ok "cms -sign -noattr -nodetach (CA key by its certificate)"
    OPENSSL_CONF="$work/engine.cnf" ossl verify-noattr cms -verify -binary -in "$work/signed.pem" -inform PEM \
        -CAfile "$work/ca.pem" -out "$work/verified2.bin"
    expect_ok "cms -verify without signed attributes"
    cmp -s "$work/verified2.bin" "$work/data.bin" && pass "attached content" || fail "attached content"

    # Encrypted for token keys of each size (key transport), decrypted on the token.
    for who in ca user; do
        label_var=${who}_label
        OPENSSL_CONF="$work/engine.cnf" ossl "enc-$who" cms -encrypt -binary -gost89 -in "$work/data.bin" \
            -recip "$work/$who.pem" -outform DER -out "$work/enc-$who.der"
        expect_ok "cms -encrypt for $who"
        OPENSSL_CONF="$work/engine.cnf" ossl "dec-$who" cms -decrypt -binary -engine "$engine_id" -inform DER \
            -in "$work/enc-$who.der" -recip "$work/$who.pem" -keyform engine -inkey "${!label_var}" -out "$work/dec-$who.bin"
        expect_ok "cms -decrypt for $who"
        cmp -s "$work/dec-$who.bin" "$work/data.bin" && pass "decrypted content ($who)" || fail "decrypted content ($who)"
    done
    OPENSSL_CONF="$work/engine.cnf" ossl print-enc cms -cmsout -print -inform DER -in "$work/enc-user.der"
    expect_contains "content cipher" "$out" "algorithm: GOST 28147-89 (1.2.643.2.2.21)"
    # The other key cannot unwrap the content key (OpenSSL says so only when
    # asked to: otherwise it decrypts with a random key, against
    # million-message attacks).
    OPENSSL_CONF="$work/engine.cnf" ossl dec-wrong cms -decrypt -debug_decrypt -binary -engine "$engine_id" -inform DER \
        -in "$work/enc-user.der" -recip "$work/user.pem" -keyform engine -inkey "$ca_label" -out "$work/wrong.bin"
    expect_failure "cms -decrypt with another key fails"
    expect_contains "another key: message" "$err" "Private key type doesn't match to input data"
    ;;

pkcs12)
    extractable=1 write_config "$work/engine.cnf" "$pin"
    make_ca_and_user
    # The user's key pair and certificate in a container protected with
    # GOST 28147-89 (PBES2) and a GOST R 34.11-2012 MAC.
    OPENSSL_CONF="$work/engine.cnf" ossl export pkcs12 -export -in "$work/user.pem" -inkey "$work/user.key" \
        -name "Token user" -keypbe gost89 -certpbe gost89 -macalg md_gost12_512 -passout pass:secret -out "$work/user.p12"
    expect_ok "pkcs12 -export"
    OPENSSL_CONF="$work/engine.cnf" ossl info pkcs12 -in "$work/user.p12" -info -noout -passin pass:secret
    expect_ok "pkcs12 -info"
    expect_line "MAC" "$err" "MAC: GOST R 34.11-2012 with 512 bit hash, Iteration 2048"
    expect_line "key bag" "$err" "Shrouded Keybag: PBES2, PBKDF2, gost89, Iteration 2048, PRF id-HMACGostR3411-94"
    OPENSSL_CONF="$work/engine.cnf" ossl info-wrong pkcs12 -in "$work/user.p12" -info -noout -passin pass:wrong
    expect_failure "pkcs12: wrong password"

    # tokencert imports the container onto a second token (an openssl.cnf
    # that loads the engine and attaches the module is none of its business).
    init_token second 5678
    second=$slot
    OPENSSL_CONF="$work/engine.cnf" run_fed import "secret
5678
" "$tokencert" -p11 "$module" -slot "$second" -infile "$work/user.p12" -inform pfx -label imported
    expect_ok "tokencert -infile"
    expect_eq "tokencert -infile: output" "$out" "Keypair and certificate objects 'imported' imported from '$work/user.p12' file
OK"
    # The imported key signs on the second token (engine identifier with its slot).
    sed -e "s/^LOGIN = .*/LOGIN = 5678/" -e "s/^OPEN_SESSION = /ENGINE_ID = $engine_id:$second\nOPEN_SESSION = /" \
        "$work/engine.cnf" >"$work/second.cnf"
    OPENSSL_CONF="$work/second.cnf" ossl sign-imported cms -sign -binary -engine "$engine_id" -in "$work/data.bin" \
        -signer "$work/user.pem" -keyform engine -inkey imported -outform DER -out "$work/signed.der"
    expect_ok "the imported key signs"
    OPENSSL_CONF="$work/engine.cnf" ossl verify-imported cms -verify -binary -inform DER -in "$work/signed.der" \
        -content "$work/data.bin" -CAfile "$work/ca.pem" -out /dev/null
    expect_ok "its signature verifies"
    ;;

failures)
    # The engine is not where OpenSSL looks.
    mkdir -p "$work/empty"
    OPENSSL_ENGINES="$work/empty" ossl not-found engine -t "$engine_id"
    expect_failure "engine not found"
    expect_contains "engine not found: message" "$err" "no such engine:../crypto/engine/eng_list.c"
    sed "s|^dynamic_path = .*|dynamic_path = $work/empty/$engine_id.so|" "$work/engine.cnf" >"$work/lost.cnf"
    OPENSSL_CONF="$work/lost.cnf" OPENSSL_ENGINES="$work/empty" ossl lost dgst -md_gost12_256 "$work/m1.bin"
    expect_failure "no engine: GOST digest unknown"
    expect_line "no engine: message" "$err" "dgst: Unknown option or message digest: md_gost12_256"

    # A configuration that does not attach the module (wrong path).
    sed "s|^ATTACH_API = .*|ATTACH_API = $work/empty/libnothing.so|" "$work/engine.cnf" >"$work/detached.cnf"
    OPENSSL_CONF="$work/detached.cnf" ossl detached req -new -engine "$engine_id" -keyform engine -key 1 -subj /CN=x \
        -out "$work/x.csr"
    expect_failure "module not attached"
    expect_line "module not attached: attach" "$err" "Can't load library $work/empty/libnothing.so"
    expect_line "module not attached: key" "$err" "p11_load_privkey: api not attached"
    OPENSSL_CONF="$work/detached.cnf" ossl detached-gen genpkey -algorithm gost2012_256 -pkeyopt paramset:A
    expect_failure "module not attached: genpkey"
    expect_line "module not attached: genpkey message" "$err" "open_session: api not attached"

    # A wrong PIN, in the configuration and through -passin; a key that
    # is not there.
    extractable=1 write_config "$work/engine.cnf" "$pin"
    new_token_key key gost2012_256 A
    write_config "$work/wrong.cnf" 4321
    OPENSSL_CONF="$work/wrong.cnf" ossl wrong-pin req -new -engine "$engine_id" -keyform engine -key "$label" -subj /CN=x \
        -out "$work/x.csr"
    expect_failure "wrong PIN in openssl.cnf"
    expect_line "wrong PIN: module's code" "$err" "C_Login failed, rc = 0xa0"
    expect_line "wrong PIN: login" "$err" "login failed"
    write_config "$work/ui.cnf"
    OPENSSL_CONF="$work/ui.cnf" ossl wrong-passin req -new -engine "$engine_id" -keyform engine -key "$label" \
        -subj /CN=x -passin pass:4321 -out "$work/x.csr"
    expect_failure "wrong PIN from -passin"
    expect_line "wrong PIN from -passin: code" "$err" "C_Login failed, rc = 0xa0"
    OPENSSL_CONF="$work/engine.cnf" ossl missing req -new -engine "$engine_id" -keyform engine -key "no such key" \
        -subj /CN=x -out "$work/x.csr"
    expect_failure "no such key"
    expect_line "no such key: message" "$err" "Could not read private key from org.openssl.engine:$engine_id:no such key"

    # Verification runs on the token too: not without the module.
    OPENSSL_CONF="$work/engine.cnf" ossl self req -new -x509 -engine "$engine_id" -keyform engine -key "$label" \
        -subj /CN=self -out "$work/self.pem"
    expect_ok "a certificate to verify"
    OPENSSL_CONF="$work/detached.cnf" ossl verify-detached verify -check_ss_sig -CAfile "$work/self.pem" "$work/self.pem"
    expect_failure "verify without the module"
    expect_line "verify without the module: message" "$err" "open_session: api not attached"
    ;;

login_on_use)
    # Digests leave the PIN counter alone; a key use tries the PIN once, never a last try or a locked PIN.
    pin_flags() { run info "$tokencert" -p11 "$module" -slot 0 -tokeninfo; grep -o 'USER_PIN_[CFL][A-Z_]*' <<<"$out" | xargs; }
    for p in wrong:4321 right:$pin; do sed "s/^LOGIN = .*/LOGIN_ON_USE = ${p#*:}/" "$work/engine.cnf" >"$work/${p%:*}.cnf"; done
    OPENSSL_CONF="$work/right.cnf" ossl gen genpkey -algorithm gost2012_256 -pkeyopt paramset:A -pkeyopt label:on-use
    expect_line "genpkey logs in on use" "$err" "get_priv_key_value: token private key not extractable"
    for k in $(seq 12); do OPENSSL_CONF="$work/wrong.cnf" ossl dgst dgst -md_gost12_256 "$work/m1.bin"; done
    expect_eq "12 digests, PIN counter untouched" "$rc $(pin_flags)" "0 "
    sign() { OPENSSL_CONF="$work/$1" ossl sign dgst -engine "$engine_id" -keyform engine -sign on-use -out "$work/sig" "$work/m1.bin"; }
    OPENSSL_CONF="$work/right.cnf" ossl cert req -new -x509 -engine "$engine_id" -keyform engine -key on-use -subj /CN=u -out "$work/u.pem"
    OPENSSL_CONF="$work/right.cnf" ossl wrap cms -encrypt -gost89 -in "$work/m1.bin" -recip "$work/u.pem" -out "$work/m1.p7m"
    expect_ok "the right PIN signs and wraps a key on use"
    for k in $(seq 9); do sign wrong.cnf; done
    expect_eq "a wrong PIN: one try, failure" "$rc $(grep -c 'C_Login failed, rc = 0xa0' <<<"$err")" "1 1"
    expect_eq "9 runs, 9 tries" "$(pin_flags)" "USER_PIN_COUNT_LOW USER_PIN_FINAL_TRY"
    sign right.cnf
    expect_line "one try left: not tried" "$err" "LOGIN: the token's user PIN has one try left; the configured PIN is not tried"
    OPENSSL_CONF="$work/wrong.cnf" ossl locks engine -t -pre "LOGIN:4321" "$engine_id"  # LOGIN takes the last try
    sign right.cnf
    expect_line "locked: not tried" "$err" "LOGIN: the token's user PIN is locked"
    ;;

*)
    echo "unknown group $group"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
exit 0
