# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, which
# std::thread and std::shared_mutex need). KORVANE_WINDOWS_ROOT names the folder that
# scripts/windows_deps.sh filled with the libraries built for Windows; CMake and pkg-config
# look for libraries there only, never in the machine's own folders.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KORVANE_WINDOWS_ROOT AND DEFINED ENV{KORVANE_WINDOWS_ROOT})
    set(KORVANE_WINDOWS_ROOT $ENV{KORVANE_WINDOWS_ROOT})
endif()
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_WINDOWS_ROOT)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORVANE_WINDOWS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(KORVANE_WINDOWS_ROOT)
    set(CMAKE_PREFIX_PATH ${KORVANE_WINDOWS_ROOT})
    set(ENV{PKG_CONFIG_LIBDIR} ${KORVANE_WINDOWS_ROOT}/lib/pkgconfig:${KORVANE_WINDOWS_ROOT}/share/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
    # Headers found by their place in the folder (lodepng.h, stb/stb_truetype.h) the way the
    # machine's /usr/include serves them on Linux.
    set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${KORVANE_WINDOWS_ROOT}/include)
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KORVANE_WINDOWS_ROOT}/include)
endif()

# No MinGW runtime DLL beside the programs for the compiler's own libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
