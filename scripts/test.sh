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
# tests share the machine's cores with the rest of the suite. Every test that needed the
# second run is listed at the end, so a flaky test never passes unseen.
status=0
ctest -j "$(nproc)" --output-on-failure --timeout 600 || status=$?
if [ "$status" -ne 0 ] && [ -s Testing/Temporary/LastTestsFailed.log ]; then
    cp Testing/Temporary/LastTestsFailed.log Testing/Temporary/FirstRunFailed.log
    echo "== Running the failed tests once more"
    status=0
    ctest -j "$(nproc)" --output-on-failure --timeout 600 --rerun-failed || status=$?
    echo "== Tests that needed a second run:"
    sed 's/^[0-9]*:/   /' Testing/Temporary/FirstRunFailed.log
fi
exit "$status"
