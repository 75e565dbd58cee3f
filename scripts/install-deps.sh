#!/usr/bin/env bash
# Installs, with apt-get, the packages the builds and tests need that this
# machine lacks; a machine that has them all installs nothing.
#   scripts/install-deps.sh          everything: compilers, libraries, mingw-w64, Wine
#   scripts/install-deps.sh --build  only what the native build of the library and tool needs
set -euo pipefail

build_only=0
case "${1:-}" in
    --build) build_only=1 ;;
    "") ;;
    *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

# One package a line, so that additions merge cleanly.
packages=(
    cmake
    make
    g++
    python3
    pkg-config
    libcli11-dev            # the jls program's command line
    libspng-dev             # and its PNG reader and writer
)
if [ "$build_only" -eq 0 ]; then
    packages+=(
        libgtest-dev
        googletest              # GoogleTest's sources, built for -m32 and mingw-w64
        libbenchmark-dev
        g++-multilib            # -m32, with the 32-bit sanitizer runtimes
        mingw-w64
        g++-mingw-w64-i686-posix
        binutils-mingw-w64-i686
        libcharls-dev           # the peer library of the interoperability tests
        libcharls-dev:i386      # and its 32-bit build
        wine
        wine32:i386
    )
fi

# Installed means installed, and for the machine's own architecture unless the
# name gives one: a package removed with its configuration files left behind
# still has a dpkg record (state "deinstall"), and a name without architecture
# also lists the package's builds for other architectures.
native_arch=$(dpkg --print-architecture)
installed() {
    local arch=$native_arch
    [[ "$1" == *:* ]] && arch=${1##*:}
    dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
        grep -Ex "install ok installed ($arch|all)" >/dev/null
}
missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: everything needed is installed"
    exit 0
fi
echo "install-deps: installing ${missing[*]}"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root (or install sudo)" >&2; exit 1; }
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Wine's 32-bit part comes from the i386 architecture.
for package in "${missing[@]}"; do
    if [[ "$package" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${as_root[@]}" dpkg --add-architecture i386
        break
    fi
done
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
