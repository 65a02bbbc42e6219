#!/usr/bin/env bash
# The whole test command: installs what is missing, builds every configuration and runs
# every test (unit tests plain, under ASan+UBSan and under TSan; fuzz targets; end-to-end
# tests under Xvfb) through one ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh test
cd build/main
ctest -j "$(nproc)" --output-on-failure --timeout 600
