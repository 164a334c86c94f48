#!/usr/bin/env bash
# Signs Windows programs in place with the club's or federation's code-signing certificate, with Debian's
# osslsigncode (Authenticode, SHA-256). The certificate comes from the environment, never from a file of the
# repository:
#   TESSARO_SIGN_CERT       a PKCS#12 file (.pfx or .p12) holding the certificate, its chain and its key
#   TESSARO_SIGN_PASSWORD   that file's password (may be empty)
#   TESSARO_SIGN_TIMESTAMP  optional: an RFC 3161 timestamp server's address; a signature with a timestamp
#                           stays valid after the certificate expires. When the server cannot be reached,
#                           the file is signed without one and this is said.
#
#   bash tools/windows/sign.sh FILE...        signs each FILE in place
#   bash tools/windows/sign.sh --wanted       exit code 0 when a certificate is given
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

if [ "${1:-}" = --wanted ]; then
    [ -n "${TESSARO_SIGN_CERT:-}" ]
    exit
fi
[ -n "${TESSARO_SIGN_CERT:-}" ] || die "sign: no TESSARO_SIGN_CERT given"
[ -f "$TESSARO_SIGN_CERT" ] || die "sign: the certificate $TESSARO_SIGN_CERT is not there"
command -v osslsigncode >/dev/null || die "sign: osslsigncode is missing (bash tools/install-deps.sh windows)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The password through a private file, not the command line, where any user's process list would show it.
(umask 077 && printf '%s' "${TESSARO_SIGN_PASSWORD:-}" >"$work/password")
for file in "$@"; do
    [ -f "$file" ] || die "sign: no $file"
    signed=$work/signed
    rm -f "$signed"
    args=(sign -pkcs12 "$TESSARO_SIGN_CERT" -readpass "$work/password" -h sha256 -n Tessaro
        -in "$file" -out "$signed")
    if [ -n "${TESSARO_SIGN_TIMESTAMP:-}" ] &&
        osslsigncode "${args[@]}" -ts "$TESSARO_SIGN_TIMESTAMP" >"$work/log" 2>&1; then
        :
    else
        [ -z "${TESSARO_SIGN_TIMESTAMP:-}" ] ||
            echo "sign: the timestamp server did not answer; $(basename "$file") is signed without a timestamp" >&2
        rm -f "$signed"
        osslsigncode "${args[@]}" >"$work/log" 2>&1 || { cat "$work/log" >&2; die "sign: signing $file failed"; }
    fi
    # Keep the file's own mode; only its contents change.
    cat "$signed" >"$file"
done
