#!/usr/bin/env bash
# Builds the libraries Korvane links, for 64-bit Windows, from Debian's own source packages.
# usage: windows_deps.sh [--tests]
#   Each package is fetched with `apt-get source` through a private apt configuration (its
#   own source list, state and cache, never the machine's), built once per version with
#   MinGW-w64 into $KORVANE_CACHE/windows/<package>-<version>/ and reused by later runs.
#   The folder $KORVANE_CACHE/windows/root then links every built package into one tree,
#   the KORVANE_WINDOWS_ROOT of cmake/mingw-w64-x86_64.cmake. --tests adds GoogleTest.
#   The package lists are fetched once; KORVANE_APT_REFRESH=1 fetches them again.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${KORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane}
windows=$cache/windows
jobs=${KORVANE_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
toolchain=$repo/cmake/mingw-w64-x86_64.cmake

packages=(glfw3 enet libdeflate lodepng libstb libinih openal-soft libsndfile nlohmann-json3 curl)
if [ "${1:-}" = --tests ]; then
    packages+=(googletest)
fi

# ---- private apt configuration ----
apt_dir=$windows/apt
mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d,preferences.d}
touch "$apt_dir/state/status"

# The Debian mirror the machine itself uses: the first URI of its sources that serves the
# release's main suite.
machine_mirror() {
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        # deb822 stanzas: one URIs line and one Suites line each.
        awk -v suite="$suite" '
            /^[ \t]*$/ { if (uri != "" && suites ~ ("(^| )" suite "( |$)")) { print uri; exit }
                         uri = ""; suites = "" }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
            END { if (uri != "" && suites ~ ("(^| )" suite "( |$)")) print uri }' "$f"
    done
    if [ -e /etc/apt/sources.list ]; then
        awk -v suite="$suite" '$1 == "deb" && $0 !~ /\[/ && $3 == suite { print $2 }
                               $1 == "deb" && $2 ~ /^\[/ && $4 == suite { print $3 }' /etc/apt/sources.list
    fi
}
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(machine_mirror | sed -n 1p) # sed reads it all: no writer meets a closed pipe
if [ -z "$mirror" ]; then
    echo "windows_deps: no Debian mirror for $suite in /etc/apt/sources.list*" >&2
    exit 1
fi
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    > "$apt_dir/sources.list.new"
cat > "$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::Preferences "$apt_dir/preferences";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
EOF
if [ "$(id -u)" -eq 0 ]; then
    # The lists are fetched into root's own folder, which apt's download user cannot enter.
    echo 'APT::Sandbox::User "root";' >> "$apt_dir/apt.conf"
fi
export APT_CONFIG=$apt_dir/apt.conf
if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list" ||
    [ -z "$(ls "$apt_dir/state/lists" | grep -i sources)" ] || [ "${KORVANE_APT_REFRESH:-0}" = 1 ]; then
    mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
    apt-get update -q >/dev/null
else
    rm -f "$apt_dir/sources.list.new"
fi

source_version() {
    # The first version listed; awk reads to the end, so apt-cache never writes to a closed pipe.
    apt-cache showsrc "$1" | awk '/^Version:/ && version == "" { version = $2 } END { print version }'
}

# ---- one build step per package: configure, build and install into $prefix ----
# Every recipe builds the smallest library that Korvane's use needs: static where the
# licence allows it, shared (a DLL beside the programs) for the LGPL libraries.
# Changing a recipe: raise its revision in recipe_revision so the cache builds it again.
recipe_revision() {
    case $1 in
    *) echo 1 ;;
    esac
}

cmake_build() {
    # cmake_build <source> <prefix> <cmake options...>
    local source=$1 prefix=$2
    shift 2
    cmake -S "$source" -B "$source/build-windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        "$@" >"$source/configure.log" 2>&1
    cmake --build "$source/build-windows" -j "$jobs" >"$source/build.log" 2>&1
    cmake --install "$source/build-windows" >"$source/install.log" 2>&1
}

write_pc() {
    # write_pc <prefix> <name> <version> <libs> [cflags]
    mkdir -p "$1/lib/pkgconfig"
    cat > "$1/lib/pkgconfig/$2.pc" <<EOF
prefix=$1
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $2
Description: $2 built for Windows by Korvane's windows_deps.sh
Version: $3
Libs: -L\${libdir} $4
Cflags: -I\${includedir} ${5:-}
EOF
}

build_package() {
    local package=$1 source=$2 prefix=$3 version=$4
    case $package in
    glfw3)
        cmake_build "$source" "$prefix" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
            -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
        ;;
    enet)
        # Its CMake project makes the static library and installs nothing.
        cmake_build "$source" "$prefix" || true
        [ -f "$source/build-windows/libenet.a" ]
        mkdir -p "$prefix/lib" "$prefix/include"
        cp "$source/build-windows/libenet.a" "$prefix/lib/"
        cp -r "$source/include/enet" "$prefix/include/"
        write_pc "$prefix" libenet "${version%%+*}" "-lenet -lws2_32 -lwinmm"
        ;;
    libdeflate)
        make -C "$source" -j "$jobs" CC="$cc" AR="$host-ar" libdeflatestatic.lib >"$source/build.log"
        mkdir -p "$prefix/lib" "$prefix/include"
        cp "$source/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
        cp "$source/libdeflate.h" "$prefix/include/"
        write_pc "$prefix" libdeflate "$version" "-ldeflate"
        ;;
    lodepng)
        # Debian builds the one source file into the library; so does this.
        (cd "$source" && $cxx -O2 -c lodepng.cpp -o lodepng.o && $host-ar rcs liblodepng.a lodepng.o)
        mkdir -p "$prefix/lib" "$prefix/include"
        cp "$source/liblodepng.a" "$prefix/lib/"
        cp "$source/lodepng.h" "$prefix/include/"
        ;;
    libstb)
        # Debian's Makefile, limited to the object that holds stb_truetype (with the rectangle
        # packer it uses): the only part of stb that Korvane calls.
        make -C "$source" CC="$cc" AR="$host-ar" OBJS=stb_rect_pack_truetype.o CFLAGS=-O2 \
            MULTIARCH=$host libstb.a >"$source/build.log"
        mkdir -p "$prefix/lib" "$prefix/include/stb"
        cp "$source/libstb.a" "$prefix/lib/"
        cp "$source"/*.h "$prefix/include/stb/"
        ;;
    libinih)
        # The C reader alone, with the options Debian's build leaves at their defaults.
        (cd "$source" && $cc -O2 -c ini.c -o ini.o && $host-ar rcs libinih.a ini.o)
        mkdir -p "$prefix/lib" "$prefix/include"
        cp "$source/libinih.a" "$prefix/lib/"
        cp "$source/ini.h" "$prefix/include/"
        write_pc "$prefix" inih "$version" "-linih"
        ;;
    openal-soft)
        # OpenAL32.dll with the WinMM, DirectSound and WASAPI backends, and the null and
        # wave backends the tests use. -fcommon as in Debian's own build: its headers hold
        # tentative definitions of tables.
        cmake_build "$source" "$prefix" -DCMAKE_C_FLAGS=-fcommon -DALSOFT_UTILS=OFF -DALSOFT_NO_CONFIG_UTIL=ON \
            -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF -DALSOFT_EMBED_HRTF_DATA=OFF \
            -DALSOFT_HRTF_DEFS=OFF -DALSOFT_AMBDEC_PRESETS=OFF -DALSOFT_CONFIG=OFF
        ;;
    libsndfile)
        # libsndfile-1.dll reading WAV and the other formats it decodes itself, without the
        # external codec libraries (FLAC, Vorbis, Opus, MPEG).
        cmake_build "$source" "$prefix" -DBUILD_SHARED_LIBS=ON -DENABLE_EXTERNAL_LIBS=OFF \
            -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
            -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF -DENABLE_SQLITE=OFF \
            -DENABLE_ALSA=OFF
        ;;
    nlohmann-json3)
        cmake_build "$source" "$prefix" -DJSON_BuildTests=OFF -DJSON_Install=ON
        ;;
    curl)
        # HTTP only, TLS through Windows' own Schannel, no other library.
        cmake_build "$source" "$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
            -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
            -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
            -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF \
            -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none \
            -DCURL_CA_PATH=none
        # A static libcurl wants CURL_STATICLIB in its users and the system libraries it
        # calls on their link line.
        sed -i -e 's/^Cflags: \(.*\)/Cflags: \1 -DCURL_STATICLIB/' \
            -e 's/^Libs: \(.*\)/Libs: \1 -lws2_32 -lbcrypt -lcrypt32 -lsecur32 -ladvapi32/' \
            "$prefix/lib/pkgconfig/libcurl.pc"
        ;;
    googletest)
        cmake_build "$source" "$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
        ;;
    *)
        echo "windows_deps: no recipe for $package" >&2
        return 1
        ;;
    esac
}

# Static libraries list the system libraries they call as private ones: a program that
# links them statically needs those too.
merge_private_libs() {
    local pc
    for pc in "$1"/lib/pkgconfig/*.pc "$1"/share/pkgconfig/*.pc; do
        [ -f "$pc" ] || continue
        local private
        private=$(sed -n 's/^Libs.private:[ \t]*//p' "$pc")
        if [ -n "$private" ] && [ -z "$(find "$1" -name '*.dll' -print -quit)" ]; then
            sed -i -e "s|^Libs:\(.*\)|Libs:\1 $private|" -e '/^Libs.private:/d' "$pc"
        fi
    done
}

mkdir -p "$windows/sources"
built=()
for package in "${packages[@]}"; do
    version=$(source_version "$package")
    if [ -z "$version" ]; then
        echo "windows_deps: apt knows no source package $package" >&2
        exit 1
    fi
    plain_version=${version#*:} # the epoch is no part of a folder name
    prefix=$windows/$package-$plain_version
    revision=$(recipe_revision "$package")
    if [ "$(cat "$prefix/.built" 2>/dev/null)" != "$revision" ]; then
        echo "== windows_deps: building $package $version"
        rm -rf "$prefix"
        work=$windows/sources/$package
        rm -rf "$work"
        mkdir -p "$work"
        (cd "$work" && apt-get source -q "$package=$version" >fetch.log 2>&1) || {
            cat "$work/fetch.log" >&2
            exit 1
        }
        source=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
        if ! build_package "$package" "$source" "$prefix" "$plain_version"; then
            echo "windows_deps: $package failed to build; logs in $source" >&2
            tail -n 30 "$source"/*.log >&2 || true
            exit 1
        fi
        merge_private_libs "$prefix"
        echo "$revision" > "$prefix/.built"
        rm -rf "$work"
    fi
    built+=("$prefix")
done

# One tree of links over every package, rebuilt each run (it takes no time).
root=$windows/root
rm -rf "$root"
mkdir -p "$root"
for prefix in "${built[@]}"; do
    for entry in "$prefix"/*; do
        cp -rs "$entry" "$root"/
    done
done
echo "$root"
