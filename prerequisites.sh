#!/usr/bin/env bash
# The Debian packages the project needs, and the one place that lists them:
#   prerequisites.sh tool     what building the tool and the library needs
#   prerequisites.sh tests    that, and what every test suite of ./run-tests.sh needs
#   prerequisites.sh --list tool|tests    print the list, one package a line
# Installs with apt-get only what is missing (as root, else through sudo); when nothing is
# missing it changes nothing and asks for no privileges.
set -euo pipefail

tool=(cmake make g++)
tests=("${tool[@]}"
  googletest libgtest-dev locales python3 util-linux strace groff-base man-db clang-format
  valgrind clang libclang-rt-14-dev libbenchmark-dev time
  build-essential debhelper lintian git
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)

usage() {
  echo "usage: $0 [--list] tool|tests" >&2
  exit 2
}
list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
[ $# -eq 1 ] || usage
case $1 in
  tool) packages=("${tool[@]}") ;;
  tests) packages=("${tests[@]}") ;;
  *) usage ;;
esac
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

if ! command -v dpkg-query >/dev/null; then
  echo "$0: this installs Debian packages, and this system has no dpkg" >&2
  exit 1
fi
# Installed is installed, whatever is wanted of the package next (a package on hold is too).
missing=()
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
    missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cannot_install() {
  echo "$0: $1. Missing: ${missing[*]}. Install them as root" \
    "(apt-get install ${missing[*]}), then run this again." >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  cannot_install "installing packages needs root, and sudo is not installed"
fi
echo "Installing the missing Debian packages: ${missing[*]}" >&2
# Packages of another architecture (wine32:i386) need that architecture enabled first.
for package in "${missing[@]}"; do
  case $package in
    *:*)
      architecture=${package#*:}
      dpkg --print-foreign-architectures | grep -qx "$architecture" ||
        "${as_root[@]}" dpkg --add-architecture "$architecture" ||
        cannot_install "could not enable the $architecture architecture"
      ;;
  esac
done
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  cannot_install "they could not be installed"
