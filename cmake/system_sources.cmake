# SPDX-License-Identifier: Apache-2.0
# Which sources a system builds. A file named X_win.cpp is the Windows form of X.cpp: on Windows
# it takes X.cpp's place, elsewhere it is left out. Files that exist on POSIX systems only, with
# no Windows form of the same name, are listed below.
set(GLYPHON_POSIX_ONLY_SOURCES
    port/usb_libusb_backend.cpp  # on Windows: port/usb_setupapi_backend_win.cpp
)

function(glyphon_select_system_sources list_name)
    set(sources ${${list_name}})
    if(WIN32)
        set(kept)
        foreach(source ${sources})
            string(REGEX REPLACE "\\.cpp$" "_win.cpp" windows_form "${source}")
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
            if(NOT source MATCHES "_win\\.cpp$" AND EXISTS ${windows_form})
                continue()
            endif()
            if(relative IN_LIST GLYPHON_POSIX_ONLY_SOURCES)
                continue()
            endif()
            list(APPEND kept ${source})
        endforeach()
        set(sources ${kept})
    else()
        list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    endif()
    set(${list_name} ${sources} PARENT_SCOPE)
endfunction()

if(WIN32)
    # Windows 10 and later; wide-character Win32 calls (paths are UTF-8 inside the program and
    # widened at each system call); no min/max macros from windows.h.
    add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                            WIN32_LEAN_AND_MEAN)
    # The connection statistics (SIO_TCP_INFO) are declared for Windows 10 1703 and later; the
    # network driver asks for them at run time and does without where they are missing.
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/port/network_driver.cpp
                                PROPERTIES COMPILE_DEFINITIONS NTDDI_VERSION=0x0A000003)
    # Asio's sockets need Winsock in every program (and its pipes the system's random numbers).
    link_libraries(ws2_32 mswsock bcrypt)
    # The user's known folders (SHGetKnownFolderPath).
    link_libraries(shell32 ole32)
endif()
