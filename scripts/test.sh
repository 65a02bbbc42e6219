#!/usr/bin/env bash
# The whole test command: installs what is missing, builds every configuration and runs
# every test (unit tests plain, under ASan+UBSan and under TSan; fuzz targets; end-to-end
# tests under Xvfb) through one ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh test
cd build/main
# A test that fails is run once more before it counts as failed: end-to-end and socket
# tests share the machine's cores with the rest of the suite, and a rerun tells a flake on
# a loaded machine from a fault (both runs are in the output).
ctest -j "$(nproc)" --output-on-failure --timeout 600 --repeat until-pass:2
