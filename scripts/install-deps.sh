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

packages=(cmake make g++ python3 pkg-config libcli11-dev libspng-dev)
if [ "$build_only" -eq 0 ]; then
    packages+=(libgtest-dev googletest libbenchmark-dev pkg-config g++-multilib mingw-w64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libcharls-dev wine wine32:i386)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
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
