#!/usr/bin/env bash
# Starts a game from a prepared run folder.
# usage: play_start.sh <build folder> <run folder> [--bots N] [--bot-skill N] [-brv://host:port]
# With an address the client joins it and no server starts. Without one our server starts on
# 127.0.0.1, on port 32887 (KORVANE_PLAY_PORT) when that is free, else on the next free port
# (said on the console), with its log in <run folder>/logs/server.log, and the client joins
# it; the server stops when the client exits.
set -euo pipefail
build=$(cd "$1" && pwd)
run=$2
shift 2
bots=4
skill=2
# Five captures win a round: ten bots at the default skill get there in about twenty minutes
# (our server's own default of ten takes over half an hour).
captures=5
while [ $# -ge 2 ] && { [ "$1" = "--bots" ] || [ "$1" = "--bot-skill" ]; }; do
    if [ "$1" = "--bots" ]; then bots=$2; else skill=$2; fi
    shift 2
done
cd "$run"
if [ $# -gt 0 ]; then
    echo "play: joining $1; no server started"
    exec "$build/korvane" "$@"
fi

base=${KORVANE_PLAY_PORT:-32887}
taken() { [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)" ]; }
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap stop_server EXIT
map_args=()
[ -f maps/default.vxl ] && map_args=(--map maps/default.vxl)
port=
for candidate in $(seq "$base" $((base + 20))); do
    taken "$candidate" && continue
    "$build/korvane_server" --port "$candidate" --bots "$bots" --bot-skill "$skill" --capture-limit "$captures" "${map_args[@]}" >> logs/server.log 2>&1 &
    server_pid=$!
    # Ours once it listens there; if it ended instead, another program took the port first.
    for _ in $(seq 100); do
        kill -0 "$server_pid" 2>/dev/null || break
        if taken "$candidate"; then
            port=$candidate
            break
        fi
        sleep 0.1
    done
    [ -n "$port" ] && break
    stop_server
    server_pid=
done
if [ -z "$port" ]; then
    echo "play: our server did not start; see $run/logs/server.log"
    exit 1
fi
if [ "$port" != "$base" ]; then
    echo "play: port $base is taken by another program; our server listens on port $port"
fi
# The browser's local row names the port our server took, for a way back after leaving.
"$build/korvane" --local-port "$port" "-brv://127.0.0.1:$port"
