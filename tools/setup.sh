#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine (as root, or through sudo).
# Usage: tools/setup.sh [native|all|fuzz]   native: the Linux build only (its sanitizer builds too: g++ brings
# their runtimes); all (default): also the Windows cross compilers, Wine, msitools (wixl, msibuild) for the
# installer packages, and the virtual display and X tools of the tray's Wine tests; fuzz: the Linux build and
# clang with libFuzzer, for the fuzz targets.
set -euo pipefail
what=${1:-all}

native_packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
                 libxml2-utils)
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64
                  wine wine64 wine32:i386 winbind wixl msitools xvfb x11-utils xdotool imagemagick)
fuzz_packages=(clang-14 libclang-rt-14-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=("${native_packages[@]}")
if [ "$what" = fuzz ]; then
    packages+=("${fuzz_packages[@]}")
fi
if [ "$what" = all ]; then
    packages+=("${windows_packages[@]}")
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
