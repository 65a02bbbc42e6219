#!/usr/bin/env bash
# The play command: installs what is missing, builds what a game needs (the client, our
# server and the tools that make the run folder; not the tests), prepares run/, then starts
# the game with scripts/play_start.sh: our local server and the client joined to it, or,
# given an address, the client alone. "--bots N" first sets the server's computer-controlled
# players (4, two a team, by default), "--bot-skill N" how well they play (1..5, 2).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh play
bash scripts/prepare_run.sh run build/play
exec bash scripts/play_start.sh build/play run "$@"
