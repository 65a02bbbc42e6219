#!/usr/bin/env bash
# Replays a fuzz target's corpus, then fuzzes it for a fixed number of seconds.
# New inputs go to a temporary folder; the corpus in the repository is only read.
# usage: fuzz_run.sh <fuzz binary> <corpus folder> <seconds>
set -euo pipefail
target=$1 corpus=$2 seconds=$3
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
    "$target" -runs=0 "$corpus"
    cp -r "$corpus"/. "$work"/
fi
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work"
