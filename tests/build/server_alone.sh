#!/usr/bin/env bash
# Builds our server alone (KORVANE_SERVER_ONLY, as scripts/build.sh server does) where
# pkg-config knows no package but ENet and libdeflate, as on a host without the desktop
# stack, and runs it. usage: server_alone.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
mkdir -p "$work/pkgconfig"
for package in libenet libdeflate; do
    cp "$(pkg-config --variable=pcfiledir "$package")/$package.pc" "$work/pkgconfig/"
done
PKG_CONFIG_LIBDIR="$work/pkgconfig" cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SERVER_ONLY=ON >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target korvane_server -j 2
"$work/build/korvane_server" --help >"$work/help.txt"
grep -q -- --port "$work/help.txt" || { echo "korvane_server --help names no --port:"; cat "$work/help.txt"; exit 1; }
echo "korvane_server built with ENet and libdeflate alone"
