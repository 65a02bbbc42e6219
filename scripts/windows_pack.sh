#!/usr/bin/env bash
# Packs the Windows build into the folder a player unzips and its zip file:
# the programs, the DLLs they load that Windows does not have, the run folder (config.ini,
# the generated models, pictures and sounds, the fonts, the default map and the empty
# logs/, screenshots/ and cache/) beside them, and README.txt.
# usage: windows_pack.sh <windows build> <linux build with the tools> <library root> <folder>
#   Writes <folder>/ and <folder>.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 linux=$2 root=$3 out=$4
host=x86_64-w64-mingw32

rm -rf "$out" "$out.zip"
mkdir -p "$out"
# The run folder, by the same tools and script as on Linux.
bash scripts/prepare_run.sh "$out" "$linux" >/dev/null
# The map folder holds the default map only.
find "$out/maps" -type f ! -name default.vxl -delete 2>/dev/null || true

programs=(korvane korvane_server make_config make_assets make_map korvane_bot)
for program in "${programs[@]}"; do
    # Debug information stays in the build folder; the download carries the code.
    $host-strip --strip-debug -o "$out/$program.exe" "$build/$program.exe"
done

# Every DLL a program or a packed DLL imports, found among the libraries built for
# Windows or MinGW's own runtime; the rest are Windows' own.
search=("$root/bin" /usr/$host/lib /usr/lib/gcc/$host/*-posix)
queue=("$out"/*.exe)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $($host-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
        [ -e "$out/$dll" ] && continue
        for folder in "${search[@]}"; do
            if [ -f "$folder/$dll" ]; then
                $host-strip --strip-debug -o "$out/$dll" "$folder/$dll"
                queue+=("$out/$dll")
                break
            fi
        done
    done
done

cp scripts/windows_README.txt "$out/README.txt"
sed -i 's/$/\r/' "$out/README.txt"
(cd "$(dirname "$out")" && zip -qrX "$(basename "$out").zip" "$(basename "$out")")
echo "packed $out.zip ($(du -h "$out.zip" | cut -f1)): $(cd "$out" && ls *.dll | tr '\n' ' ')"
