#!/usr/bin/env bash
# Installs and packages the builds, and checks what came out:
#   packaging_test.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
# 1. cmake --install into a DESTDIR: the layout, the library's SONAME, the tool's RUNPATH, the
#    installed tool run from there, and a client program built against the installed header.
# 2. The Debian packages, built with dpkg-buildpackage from a copy of the sources and checked
#    with lintian: installed with dpkg (as root, else through sudo), the tool run from PATH,
#    its manual page found, a client built against the installed library, and everything
#    they installed gone again after dpkg --purge.
# 3. The Windows zip: exactly the tool, the DLL, the README and the docs it links to.
set -euo pipefail
source=$(readlink -f "$(dirname "$0")/..")
native=$(readlink -f "$1")
windows=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_log() {  # check_log LOGFILE: the log holds the tool's switch
  grep -q "FaxEnableDebug(app 1, on, $1) ok" "$1" || fail "no switch logged in $1"
}

echo "== install into a DESTDIR"
DESTDIR=$work/root cmake --install "$native" --prefix /opt/kestrovane >/dev/null
prefix=$work/root/opt/kestrovane
for file in bin/kestrovane lib/libtarnel4d.so.1 lib/libtarnel4d.so include/tarnel4d/fax_library.h \
  share/man/man1/kestrovane.1 share/doc/kestrovane/README.md share/doc/kestrovane/docs/security.md; do
  [ -e "$prefix/$file" ] || fail "install lacks $file"
done
readelf -d "$prefix/lib/libtarnel4d.so.1" | grep -q 'SONAME.*\[libtarnel4d.so.1\]' || fail "SONAME"
readelf -d "$prefix/bin/kestrovane" | grep -q 'RUNPATH.*\[\$ORIGIN/../lib\]' || fail "RUNPATH"
out=$(env -u LD_LIBRARY_PATH TARNEL4D_HOME="$work/state" "$prefix/bin/kestrovane" "/L:$work/fax.log")
[ "$out" = "Kestrovane V 1.0
Enabled debugging to: $work/fax.log" ] || fail "installed tool printed: $out"
check_log "$work/fax.log"
cat >"$work/client.c" <<'CLIENT'
#include <tarnel4d/fax_library.h>
int main(void) {
  FaxAppHandle app = FaxRegisterApp(0, 0);
  return app != 0 && FaxEnableDebug(app, 0, 0) && FaxUnregisterApp(app) ? 0 : 1;
}
CLIENT
cc -Wall -Werror -I"$prefix/include" "$work/client.c" -L"$prefix/lib" -ltarnel4d \
  -Wl,-rpath,"$prefix/lib" -o "$work/client" || fail "a client does not build against the header"
TARNEL4D_HOME="$work/state" "$work/client" || fail "the client's calls failed"

echo "== the Debian packages"
# Built as from a clean clone: a copy of the sources without build folders, made a repository
# of its own so that what the build leaves is seen as git sees it; the packages land in $work,
# beside the copy. Warnings are errors here too, under Debian's own build flags.
mkdir "$work/src"
tar -C "$source" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
git -C "$work/src" init -q && git -C "$work/src" add -A
(cd "$work/src" && DEB_CFLAGS_APPEND=-Werror DEB_CXXFLAGS_APPEND=-Werror \
  dpkg-buildpackage -us -uc -b -jauto) >"$work/dpkg-buildpackage.log" 2>&1 ||
  { tail -30 "$work/dpkg-buildpackage.log"; echo "FAIL: dpkg-buildpackage"; exit 1; }
left=$(git -C "$work/src" ls-files --others --exclude-standard &&
  git -C "$work/src" diff --name-only)
[ -z "$left" ] || fail "the package build leaves, or changes, files that git status shows: $left"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
packages=(kestrovane libtarnel4d1 libtarnel4d-dev)
debs=()
for package in "${packages[@]}"; do
  debs+=("$work/${package}_${version}_$arch.deb")
done
lintian --fail-on error,warning "$work/kestrovane_${version}_$arch.changes" >"$work/lintian.log" 2>&1 ||
  fail "lintian reports errors or warnings"
grep -v 'running with root privileges' "$work/lintian.log" || true

# What each package holds, and that the tool carries no RUNPATH.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep .; }  # files, folders
expect_files() {  # expect_files DEB FILE...: the package holds each FILE
  local deb=$1 file
  shift
  for file in "$@"; do
    contents "$deb" | grep -qx "$file" || fail "$(basename "$deb") lacks $file"
  done
}
expect_files "${debs[0]}" /usr/bin/kestrovane /usr/share/man/man1/kestrovane.1.gz
expect_files "${debs[1]}" "/usr/lib/$multiarch/libtarnel4d.so.1"
expect_files "${debs[2]}" /usr/include/tarnel4d/fax_library.h "/usr/lib/$multiarch/libtarnel4d.so"
dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -xOf - ./symbols | grep -q 'FaxEnableDebug@Base' ||
  fail "libtarnel4d1 has no symbols file"
dpkg-deb -x "${debs[0]}" "$work/unpacked"
! readelf -d "$work/unpacked/usr/bin/kestrovane" | grep -Eq 'RUNPATH|RPATH' ||
  fail "the packaged tool has a RUNPATH"

# Installed into the system (root, or sudo), used, and purged again. Packages of these names
# that are already installed are left alone: the test stops instead.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  as_root=(false)
fi
installed=()
for package in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; then
    installed+=("$package")
  fi
done
if [ ${#installed[@]} -ne 0 ]; then
  fail "already installed, not touched: ${installed[*]}"
elif ! "${as_root[@]}" dpkg -i "${debs[@]}" >/dev/null; then
  fail "dpkg -i of the three packages (this needs root or sudo)"
else
  trap '"${as_root[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1; rm -rf "$work"' EXIT
  [ "$(command -v kestrovane)" = /usr/bin/kestrovane ] || fail "kestrovane not on PATH"
  TARNEL4D_HOME="$work/deb-state" kestrovane "/L:$work/deb.log" >/dev/null || fail "packaged run"
  check_log "$work/deb.log"
  man -w kestrovane >/dev/null || fail "man -w does not find kestrovane"
  # A client built against the installed header and library, found where the system looks.
  cc -Wall -Werror "$work/client.c" -ltarnel4d -o "$work/system-client" ||
    fail "a client does not build against the installed development files"
  TARNEL4D_HOME="$work/deb-state" "$work/system-client" || fail "the system client's calls failed"
  "${as_root[@]}" dpkg --purge "${packages[@]}" >/dev/null
  trap 'rm -rf "$work"' EXIT
  # Every file and folder of theirs that no other package owns is gone.
  for deb in "${debs[@]}"; do
    while read -r path; do
      if ! dpkg-query -S "$path" >/dev/null 2>&1 && { [ -e "$path" ] || [ -L "$path" ]; }; then
        fail "$path is left after dpkg --purge"
      fi
    done < <(contents "$deb")
  done
  for package in "${packages[@]}"; do
    ! dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q . ||
      fail "dpkg still knows $package"
  done
fi

echo "== the Windows zip"
(cd "$windows" && cpack -G ZIP >/dev/null)
python3 - "$windows"/kestrovane-1.0.0-windows-*.zip "$source" <<'PY' || fail "the zip's contents"
import os, sys, zipfile
names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))
print(sys.argv[1], names)
docs = sorted("docs/" + name for name in os.listdir(sys.argv[2] + "/docs"))
sys.exit(names != sorted(["Kestrovane.exe", "README.md", "tarnel4d.dll"] + docs))
PY

echo "$failures failed"
[ "$failures" -eq 0 ]
