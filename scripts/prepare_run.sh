#!/usr/bin/env bash
# Prepares a run folder for the client: the folders it reads and writes, the generated
# assets, the default map and, when there is none, a config.ini with the default settings.
# Never overwrites a config.ini the user already has.
# usage: prepare_run.sh <run folder> <build folder>
set -euo pipefail
run=$1 build=$2
mkdir -p "$run"/{logs,screenshots,cache,demos,kv6,png/ui,wav,fonts}
# Every generator in the build writes its part of the run folder.
for tool in make_config make_assets make_map; do
    if [ -x "$build/$tool" ]; then
        "$build/$tool" "$run"
    fi
done
