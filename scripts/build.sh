#!/usr/bin/env bash
# Configures and builds Korvane. usage: build.sh [play|server|test|windows]
#   play: the program, the server and the tools that make the run folder, without the
#         tests and benchmarks (build/play)
#   server: our server alone, from the game core (build/server); installs and needs only
#         cmake, ninja, pkg-config, g++, ENet and libdeflate
#   test: the libFuzzer targets with clang (build/fuzz), then everything with g++,
#         sanitizer variants included (build/main)
#   windows: the programs, tools and unit tests for 64-bit Windows with MinGW-w64
#         (build/windows; the libraries come from scripts/windows_deps.sh), and the
#         player's download dist/korvane-windows-x86_64.zip. Its run folder is made by the
#         Linux tools of $KORVANE_LINUX_BUILD (build/play, built here when they are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
jobs=$(nproc)
if [ "$mode" = windows ]; then
    bash scripts/setup.sh windows
    root=$(bash scripts/windows_deps.sh --tests | tail -n 1)
    cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DKORVANE_WINDOWS_ROOT="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/windows -j "$jobs"
    linux=${KORVANE_LINUX_BUILD:-build/play}
    if [ "$linux" = build/play ]; then
        cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZERS=OFF >/dev/null
        cmake --build build/play -j "$jobs" --target make_config make_assets make_map
    fi
    bash scripts/windows_pack.sh build/windows "$linux" "$root" dist/korvane-windows-x86_64
elif [ "$mode" = play ]; then
    cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZERS=OFF >/dev/null
    # Only what a game runs: the tests and benchmarks are left to the test build.
    cmake --build build/play -j "$jobs" --target korvane korvane_server make_config make_assets make_map
elif [ "$mode" = server ]; then
    bash scripts/setup.sh server
    cmake -S . -B build/server -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SERVER_ONLY=ON >/dev/null
    cmake --build build/server -j "$jobs" --target korvane_server
else
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DKORVANE_FUZZ_ONLY=ON >/dev/null
    cmake --build build/fuzz -j "$jobs"
    cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVANE_FUZZ_DIR="$PWD/build/fuzz" >/dev/null
    cmake --build build/main -j "$jobs"
fi
