#!/usr/bin/env bash
# The play command: installs what is missing, builds, prepares run/, starts our local server
# in the background (unless something already listens on its port) and the client joined to
# it; the server stops when the client exits. "--bots N" first sets the server's computer-
# controlled players (4, two a team, by default); other arguments replace the client's address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh play
bash scripts/prepare_run.sh run build/play
cd run

port=32887
bots=4
if [ "${1:-}" = "--bots" ] && [ $# -ge 2 ]; then
    bots=$2
    shift 2
fi
listening() { [ -n "$(ss -Hlun "sport = :$port" 2>/dev/null)" ]; }

server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
if ! listening; then
    map_args=()
    [ -f maps/default.vxl ] && map_args=(--map maps/default.vxl)
    ../build/play/korvane_server --port "$port" --bots "$bots" "${map_args[@]}" >> logs/server.log 2>&1 &
    server_pid=$!
    trap stop_server EXIT
    for _ in $(seq 100); do
        listening && break
        kill -0 "$server_pid" 2>/dev/null || { echo "the server did not start; see run/logs/server.log"; exit 1; }
        sleep 0.1
    done
fi
if [ $# -eq 0 ]; then
    set -- "-brv://127.0.0.1:$port"
fi
../build/play/korvane "$@"
