#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine folder of its own (WINEPREFIX), made for this
# run in a temporary folder and removed with it, so that runs never share Wine's state.
# usage: tests/wine/run.sh <program.exe> [arguments...]
#   The DLLs are found through WINEPATH: the folder of the libraries built for Windows
#   ($KORVANE_WINDOWS_ROOT/bin, by default ~/.cache/korvane/windows/root/bin) and MinGW's
#   runtime. The program's exit status is this script's.
set -uo pipefail
root=${KORVANE_WINDOWS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane/windows/root}
temp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
export WINEPREFIX=$temp/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No browser or .NET installers on the first start of the folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPATH="$root/bin;/usr/x86_64-w64-mingw32/lib"
stop() {
    WINEPREFIX=$temp/prefix wineserver -k 2>/dev/null
    WINEPREFIX=$temp/prefix wineserver -w 2>/dev/null
    rm -rf "$temp"
}
trap stop EXIT
trap 'exit 143' TERM INT
wineboot -i >/dev/null 2>&1
wine "$@"
