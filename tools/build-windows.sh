#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds Glyphon for 64-bit Windows on Debian 12 with mingw-w64, into build-windows/:
# glyphon.exe (the desktop program), glyphon-cli.exe, glyphon-printer-sim.exe, the test programs
# that run under wine, glyphon-<version>-windows-x64.zip and the setup program
# glyphon-<version>-setup.exe (NSIS). Both packages take glyphon.exe when it has been built into
# bin/, and say so when they leave it out. Installs what it needs first (the cross compiler, wine,
# NSIS, and Debian's FreeType source, which it cross-builds with GoogleTest from
# /usr/src/googletest).
#   tools/build-windows.sh [--no-tests]   --no-tests: the programs and the packages only
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build-windows"
deps="$build/deps"
jobs="${GLYPHON_JOBS:-2}"
tests=ON
if [ "${1:-}" = "--no-tests" ]; then
    tests=OFF
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# The Linux packages (the headers of Asio and CLI11, GoogleTest's source, cmake, ninja), then
# the Windows tools.
tools/setup.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine zip xz-utils nsis python3

mkdir -p "$deps"
export GLYPHON_WINDOWS_DEPS="$deps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Header-only libraries: only their own folders are given to the cross compiler, never /usr/include
# (its Linux headers would shadow the Windows ones).
mkdir -p "$deps/include" "$deps/share/cmake"
ln -sfn /usr/include/asio "$deps/include/asio"
ln -sfn /usr/include/asio.hpp "$deps/include/asio.hpp"
ln -sfn /usr/include/CLI "$deps/include/CLI"
# CLI11's package file finds its headers relative to itself: a copy here points at the above.
rm -rf "$deps/share/cmake/CLI11"
cp -r /usr/share/cmake/CLI11 "$deps/share/cmake/CLI11"

# FreeType from Debian's source package, from the mirror the machine already uses.
if [ ! -f "$deps/lib/libfreetype.a" ]; then
    if ! apt-get source --print-uris freetype >/dev/null 2>&1; then
        tools/deb-src.sh
        $sudo apt-get update -qq
    fi
    rm -rf "$deps/src" && mkdir -p "$deps/src"
    (cd "$deps/src" && apt-get source -qq freetype 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
    source_dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'freetype-*' | head -n 1)"
    [ -n "$source_dir" ] || { echo "FreeType's source package could not be fetched" >&2; exit 1; }
    cmake -S "$source_dir" -B "$deps/freetype-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" \
          -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
          -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
          -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$deps/freetype-build" -j "$jobs" --target install >/dev/null
fi

# GoogleTest from Debian's source folder.
if [ "$tests" = ON ] && [ ! -f "$deps/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$deps" \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$deps/googletest-build" -j "$jobs" --target install >/dev/null
fi

# Glyphon itself: the core, the three programs (the desktop program on the Win32 dialog backend)
# and (with tests) the test programs; no benchmarks (those are Linux only for now).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DGLYPHON_WINDOWS_DEPS="$deps" -DGLYPHON_GUI=ON -DGLYPHON_BENCH=OFF \
      -DGLYPHON_TESTS="$tests" \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
if [ "$tests" = ON ]; then
    cmake --build "$build" -j "$jobs" --target glyphon glyphon-cli glyphon-printer-sim windows_tests
else
    cmake --build "$build" -j "$jobs" --target glyphon glyphon-cli glyphon-printer-sim
fi

# The project's version, as CMake has it.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
    echo "the project's version \"$version\" is not three numbers" >&2
    exit 1
}

# The programs (glyphon.exe when built), the sample settings, the README and the licence; the
# zip holds them all, the setup program all but the README.
programs=(glyphon-cli.exe glyphon-printer-sim.exe)
desktop=()
if [ -f "$build/bin/glyphon.exe" ]; then
    programs=(glyphon.exe "${programs[@]}")
    desktop=(-DWITH_DESKTOP)
else
    echo "glyphon.exe is not built: the zip and the setup program leave the desktop program out"
fi
name="glyphon-$version-windows-x64"
stage="$build/zip/$name"
rm -rf "$build/zip" && mkdir -p "$stage"
for program in "${programs[@]}"; do
    cp "$build/bin/$program" "$stage/"
    x86_64-w64-mingw32-strip "$stage/$program"
done
# Windows' own editors expect CRLF line ends.
sed 's/$/\r/' res/Glyphon.ini >"$stage/Glyphon.ini"
sed 's/$/\r/' README.md >"$stage/README.md"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
rm -f "$build/$name.zip"
(cd "$build/zip" && zip -q -r -X "$build/$name.zip" "$name")
echo "built $build/$name.zip"

setup="$build/glyphon-$version-setup.exe"
rm -f "$setup"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" "${desktop[@]}" \
    packaging/windows/glyphon.nsi
echo "built $setup"
