#!/usr/bin/env bash
# The whole test command: installs what is missing, builds every configuration and runs
# every test (unit tests plain, under ASan+UBSan and under TSan; fuzz targets; end-to-end
# tests under Xvfb) through one ctest run; then the Windows build and its tests under Wine
# (the ctest label "windows") as a second one, when the time allows:
#   KORVANE_WINDOWS=1 always, KORVANE_WINDOWS=0 never; by default when the first part ended
#   within 20 minutes with the Windows libraries already built (~/.cache/korvane/windows;
#   the Windows part then takes about 5 minutes on two cores), or within 40 minutes when
#   they must be built first (about 3 minutes more), which keeps CI's fresh machine well
#   inside its limit.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/setup.sh
bash scripts/build.sh test
cmake -S . -B build/main -DKORVANE_WINDOWS_DIR= >/dev/null

# A test that fails is run once more before it counts as failed: end-to-end and socket
# tests share the machine's cores with the rest of the suite. Every test that needed the
# second run is listed at the end, so a flaky test never passes unseen.
run_tests() {
    local status=0
    (cd build/main && ctest -j "$(nproc)" --output-on-failure --timeout 600 "$@") || status=$?
    if [ "$status" -ne 0 ] && [ -s build/main/Testing/Temporary/LastTestsFailed.log ]; then
        cp build/main/Testing/Temporary/LastTestsFailed.log build/main/Testing/Temporary/FirstRunFailed.log
        echo "== Running the failed tests once more"
        status=0
        (cd build/main && ctest -j "$(nproc)" --output-on-failure --timeout 600 --rerun-failed) || status=$?
        echo "== Tests that needed a second run:"
        sed 's/^[0-9]*:/   /' build/main/Testing/Temporary/FirstRunFailed.log
    fi
    return "$status"
}

status=0
run_tests || status=$?

elapsed=$(( $(date +%s) - started ))
cache=${KORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane}
budget=2400
if [ -d "$cache/windows/root/lib" ]; then
    budget=1200
fi
windows=${KORVANE_WINDOWS:-auto}
if [ "$windows" = 1 ] || { [ "$windows" = auto ] && [ "$elapsed" -lt "$budget" ]; }; then
    echo "== Windows build and its tests under Wine (the first part took $elapsed s)"
    KORVANE_LINUX_BUILD=build/main bash scripts/build.sh windows
    cmake -S . -B build/main -DKORVANE_WINDOWS_DIR="$PWD/build/windows" >/dev/null
    run_tests -L windows || status=$?
    echo "== Windows part: $(( $(date +%s) - started - elapsed )) s"
else
    echo "== Windows build and its tests left out (KORVANE_WINDOWS=$windows; the first part took $elapsed s of $budget)"
fi
exit "$status"
