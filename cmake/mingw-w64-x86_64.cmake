# SPDX-License-Identifier: Apache-2.0
# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::thread
# and the C++20 coroutines). The libraries built for Windows (FreeType, GoogleTest) and the
# header-only ones (Asio, CLI11) are found under GLYPHON_WINDOWS_DEPS only, never in /usr: the
# Linux headers there must not mix with the Windows ones. tools/build-windows.sh prepares it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT GLYPHON_WINDOWS_DEPS)
    set(GLYPHON_WINDOWS_DEPS "$ENV{GLYPHON_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${GLYPHON_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows libraries' files only.
if(GLYPHON_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_LIBDIR} "${GLYPHON_WINDOWS_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()

# One executable each, with the C++ runtime, libgcc and winpthreads inside: no DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run under wine (tests, and gtest's discovery of them at test time).
find_program(GLYPHON_WINE NAMES wine wine64)
if(GLYPHON_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GLYPHON_WINE})
endif()
