#!/usr/bin/env bash
# Tests the installation of the program built in a release tree <dir>: the
# install rules into a temporary DESTDIR under two prefixes (what lands, and
# nothing else), the desktop entry (desktop-file-validate, its program and
# icon installed), and the Debian package made by cpack (its control fields
# and that it holds the same files). Exits non-zero on the first failure.
#   test-install.sh <release build dir>
set -euo pipefail
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: FAILED: $*" >&2; exit 1; }

expected() {  # the files under a prefix (without its leading /), sorted
  local p=${1#/}
  printf '%s\n' \
    "$p/lib/pravenna-middleware/Velmoro" \
    "$p/lib/pravenna-middleware/Velmoro.cfg.example" \
    "$p/share/applications/pravenna-middleware.desktop" \
    "$p/share/icons/hicolor/32x32/apps/pravenna-middleware.png" \
    "$p/share/icons/hicolor/64x64/apps/pravenna-middleware.png" \
    "$p/share/icons/hicolor/scalable/apps/pravenna-middleware.svg" | LC_ALL=C sort
}
landed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }

for prefix in /usr /opt/pravenna; do
  root="$work/root${prefix//\//-}"
  DESTDIR="$root" cmake --install "$dir" --prefix "$prefix" >/dev/null
  echo "install test: cmake --install --prefix $prefix with DESTDIR puts:"
  landed "$root" | sed 's/^/  /'
  diff <(expected "$prefix") <(landed "$root") >&2 || fail "other files than expected under $prefix"
  entry="$root$prefix/share/applications/pravenna-middleware.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  exec=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec" = "$prefix/lib/pravenna-middleware/Velmoro" ] || fail "Exec=$exec, not the program under $prefix"
  [ -x "$root$exec" ] || fail "$exec is not installed as a program"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
  # A PNG's width and height, big-endian, at bytes 16 to 23.
  size=$(od -An -tu1 -j16 -N8 "$root$prefix/share/icons/hicolor/64x64/apps/$icon.png" | tr -s ' ')
  [ "$size" = " 0 0 0 64 0 0 0 64" ] || fail "the 64x64 icon is not 64 x 64 ($size)"
  cmp -s "$root$prefix/lib/pravenna-middleware/Velmoro.cfg.example" \
         "$(dirname "$0")/../Velmoro/install/Velmoro.cfg.example" || fail "the example settings differ"
  # The installed program runs where it lies (its version, before any window).
  version=$(QT_QPA_PLATFORM=offscreen timeout 30 "$root$exec" --version 2>/dev/null) || fail "$exec --version"
  [[ "$version" == "Pravenna Middleware "* ]] || fail "$exec --version printed: $version"
done

# The package: Depends pcscd and the shared libraries found, Recommends libccid.
(cd "$dir" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(ls "$work"/package/pravenna-middleware_*_*.deb)
echo "install test: $(basename "$deb"):"
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Recommends\):/  \1:/p'
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = pravenna-middleware ] || fail "Package: $(field Package)"
[ "$version" = "Pravenna Middleware $(field Version)" ] || fail "the package's version is not the program's: $(field Version)"
depends=", $(field Depends),"
for package in pcscd libqt6widgets6 libqt6network6 libssl3 libpcsclite1 libgsoap libinih1 libzip4; do
  grep -Eq ", $package[ ,(]|, $package-[0-9.]+[ ,(]" <<<"$depends" || fail "Depends has no $package: $depends"
done
[ "$(field Recommends)" = libccid ] || fail "Recommends: $(field Recommends)"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | LC_ALL=C sort)
diff <(expected /usr) <(echo "$contents") >&2 || fail "the package holds other files than the installation"
echo "install test: ok"
