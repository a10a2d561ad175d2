#!/usr/bin/env bash
# Builds the Debian package from this build tree into a scratch folder, unpacks it into a
# scratch root the way dpkg would install it, and checks what a user of the package meets:
# the control fields, the programs, the desktop entry, the icons, the CA bundle, and that
# the installed programs start and print their help.
#
#   check_package.sh <build folder> <cpack> <version>
set -euo pipefail
build="$1"
cpack="$2"
version="$3"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvra-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# gzip instead of xz: this package is thrown away, and xz on unstripped sanitizer builds
# would take minutes.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }

deb="$scratch/out/kelvra_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls -l "$scratch/out" >&2; echo "FAIL: no package named $(basename "$deb")" >&2; exit 1; }

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvra ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = electronics ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description | sed -n 2p)" ] || fail "Description has no long text"
depends="$(field Depends)"
# The libraries come from dpkg-shlibdeps; each one the programs link must be named (those
# with the library's version in the package name as a pattern).
for pkg in ca-certificates qt6-translations-l10n fonts-dejavu-extra libc6 'libstdc\+\+6' libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
           libqt6serialport6 'libqt6keychain[0-9]+' 'libqcustomplot[0-9.]+-qt6' 'libxlsxwriter[0-9]+'; do
    [[ ", $depends," =~ ,\ $pkg[\ ,] ]] || fail "Depends lacks $pkg: $depends"
done
long="$(field Description | awk 'length > 79')"
[ -z "$long" ] || fail "Description lines over 79 columns: $long"

# ---- contents ----
root="$scratch/root"
dpkg -x "$deb" "$root"

programs="$(cd "$root/usr/bin" && LC_ALL=C ls | tr '\n' ' ')"
[ "$programs" = "kelvra kelvra-desktop kelvra-run kelvra-sim " ] || fail "usr/bin holds: $programs"
for p in kelvra kelvra-desktop kelvra-run kelvra-sim; do
    [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
done

entry="$root/usr/share/applications/kelvra.desktop"
if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
    grep -qx 'Name=Velmora-Prüfstand' "$entry" || fail "desktop entry: wrong Name"
    grep -qx 'Exec=kelvra-desktop' "$entry" || fail "desktop entry: the launcher must start kelvra-desktop"
    grep -qx 'Icon=kelvra' "$entry" || fail "desktop entry: wrong Icon"
    grep -qx 'Categories=Development;Electronics;' "$entry" || fail "desktop entry: wrong Categories"
else
    fail "no desktop entry usr/share/applications/kelvra.desktop"
fi

# A PNG's size is in its header chunk: width and height as big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", ($1*2^24)+($2*2^16)+($3*2^8)+$4, ($5*2^24)+($6*2^16)+($7*2^8)+$8 }'; }
for size in 16 22 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/kelvra.png"
    if [ ! -f "$icon" ]; then fail "no icon at ${size}x${size}"; continue; fi
    [ "$(od -An -tx1 -N8 "$icon" | tr -d ' \n')" = 89504e470d0a1a0a ] || { fail "$icon is not a PNG"; continue; }
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "icon ${size}x${size} is $(png_size "$icon")"
done
extra_icons="$(cd "$root/usr/share/icons/hicolor" && ls | grep -cvxE '(16|22|24|32|48|64|128|256)x\1' || true)"
[ "$extra_icons" = 0 ] || fail "unexpected icon folders: $(ls "$root/usr/share/icons/hicolor")"

# The updater looks for ../share/kelvra/cacert.pem beside the program.
bundle="$root/usr/bin/../share/kelvra/cacert.pem"
if [ -L "$bundle" ]; then
    [ "$(readlink "$bundle")" = /etc/ssl/certs/ca-certificates.crt ] || fail "cacert.pem links to $(readlink "$bundle")"
elif [ ! -e "$bundle" ]; then
    fail "no CA bundle at usr/share/kelvra/cacert.pem"
fi
grep -q -- '-----BEGIN CERTIFICATE-----' "$bundle" || fail "the CA bundle holds no certificate"

# ---- the installed programs start ----
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
check_help() { # program, text the help must hold
    local out rc=0
    out="$("$root/usr/bin/$1" --help 2>&1)" || rc=$?
    [ "$rc" = 0 ] || fail "$1 --help ended with status $rc: $out"
    [[ "$out" == *"$2"* ]] || fail "$1 --help does not show '$2': $out"
}
check_help kelvra "usage: kelvra"
check_help kelvra "velmora testbench GUI"
check_help kelvra "--no-connect"
check_help kelvra-sim "Usage: kelvra-sim"
check_help kelvra-run "usage: kelvra-run"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed on $(basename "$deb")" >&2
    exit 1
fi
echo "$(basename "$deb"): control fields, contents and programs as expected"
