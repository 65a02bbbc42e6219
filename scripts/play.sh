#!/usr/bin/env bash
# The play command: installs what is missing, builds, prepares run/ and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh play
bash scripts/prepare_run.sh run build/play
cd run
exec ../build/play/korvane "$@"
