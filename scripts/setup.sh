#!/usr/bin/env bash
# Installs the Debian packages Korvane needs to build, test and play, skipping those
# already present. Runs as root or through sudo.
# usage: setup.sh [windows|server]
#   windows: also what the Windows build and its tests under Wine need (the MinGW-w64
#   cross compilers, Wine, zip and dpkg-source for `apt-get source`).
#   server: only what our server alone needs (scripts/build.sh server), for a host
#   without a desktop.
set -euo pipefail

packages=(
    cmake ninja-build pkg-config g++ git python3
    libglfw3-dev libgl-dev libgl1-mesa-dri libenet-dev libdeflate-dev liblodepng-dev
    libstb-dev libinih-dev libopenal-dev libsndfile1-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
    iproute2 xvfb xauth xdotool x11-utils xdg-utils fonts-dejavu-core
    libcurl4-openssl-dev python3-pil python3-xlib
)
if [ "${1:-}" = server ]; then
    packages=(cmake ninja-build pkg-config g++ libenet-dev libdeflate-dev)
fi
if [ "${1:-}" = windows ]; then
    packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
               wine wine64 zip dpkg-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
