#!/usr/bin/env bash
# The .deb made from this build (`make package`): its Version is the project's version, the one
# the updater compares; it holds the program, the .desktop entry that registers the quarn://
# scheme, and the icons; and it depends on the libraries the program links, each with a lowest
# version, and on what the program needs besides them.
set -euo pipefail
build=${QUARN_BINARY_DIR:?QUARN_BINARY_DIR is not set}
source_dir=${QUARN_SOURCE_DIR:?QUARN_SOURCE_DIR is not set}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(bash "$source_dir/scripts/package-deb" "$build" "$work")

failed=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got [$2], expected [$3]"; failed=1; fi
}

project=$(sed -n 's/^project(quarn VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
check "the project's version is read" "$([ -n "$project" ] && echo yes)" yes
check "the package's Version is the project's" "$(dpkg-deb -f "$deb" Version)" "$project"
check "its file name carries it" "$(basename "$deb")" "quarn_${project}_$(dpkg --print-architecture).deb"

files=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sort)
for path in ./usr/bin/quarn ./usr/share/applications/quarn.desktop \
            ./usr/share/icons/hicolor/32x32/apps/quarn.png ./usr/share/icons/hicolor/128x128/apps/quarn.png \
            ./usr/share/icons/hicolor/256x256/apps/quarn.png ./usr/share/icons/hicolor/scalable/apps/quarn.svg; do
  check "it holds $path" "$(grep -cx -- "$path" <<<"$files")" 1
done
dpkg-deb -x "$deb" "$work/root"
check "the program is a stripped executable" \
  "$([ -x "$work/root/usr/bin/quarn" ] && file -b "$work/root/usr/bin/quarn" | grep -c 'ELF.*executable.*, stripped')" 1
check "the .desktop entry registers the quarn:// scheme" \
  "$(grep -x 'MimeType=x-scheme-handler/quarn;' "$work/root/usr/share/applications/quarn.desktop")" \
  "MimeType=x-scheme-handler/quarn;"
# Launchers give a startup id or activation token only to entries that ask for one; a later start
# passes it on, so that the running window may come to the front.
check "the .desktop entry asks its launcher for a startup id" \
  "$(grep -cx 'StartupNotify=true' "$work/root/usr/share/applications/quarn.desktop")" 1

# Each Depends entry as "name" or "name (>= version)"; alternatives stay together.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
bounded() { awk -v name="$1" 'index($0, name " (>= ") == 1 && $3 ~ /^[0-9]/' <<<"$depends" | wc -l; }
for library in libc6 libstdc++6 libgcc-s1 libglib2.0-0 libgdk-pixbuf-2.0-0 libsoup-3.0-0 \
               libwebkit2gtk-4.1-0 libgtk-3-0 libssh-4 libcurl4 libsodium23; do
  check "it depends on $library with a lowest version" "$(bounded "$library")" 1
done
# Its shlibs entry names no version, so neither does the package.
for package in libjavascriptcoregtk-4.1-0 ca-certificates pkexec tzdata; do
  check "it depends on $package" "$(grep -cxF -- "$package" <<<"$depends")" 1
done
check "it recommends a Secret Service provider" "$(dpkg-deb -f "$deb" Recommends)" "gnome-keyring"
exit $failed
