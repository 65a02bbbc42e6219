#!/usr/bin/env bash
# Configures and builds Korvane. usage: build.sh [play|server|test]
#   play: the program, the server and the tools that make the run folder, without the
#         tests and benchmarks (build/play)
#   server: our server alone, from the game core; needs only cmake, ninja, pkg-config, g++,
#         ENet and libdeflate (build/server)
#   test: the libFuzzer targets with clang (build/fuzz), then everything with g++,
#         sanitizer variants included (build/main)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
jobs=$(nproc)
if [ "$mode" = play ]; then
    cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZERS=OFF >/dev/null
    # Only what a game runs: the tests and benchmarks are left to the test build.
    cmake --build build/play -j "$jobs" --target korvane korvane_server make_config make_assets make_map
elif [ "$mode" = server ]; then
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
