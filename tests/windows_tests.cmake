# SPDX-License-Identifier: Apache-2.0
# The tests of the Windows build, run under wine (tools/test-windows.sh). Test files that need a
# Linux facility stay Linux only; each line says which.
set(GLYPHON_LINUX_ONLY_TEST_FILES
    # Support: a misbehaving printer on raw BSD sockets.
    support/hostile_peer.cpp
    # fork, waitpid and kill: processes killed mid-write, concurrent writers.
    platform/replacing_file_test.cpp
    app/history_test.cpp
    # sparse files of 2^63 - 1 bytes on tmpfs (/dev/shm).
    app/huge_size_test.cpp
    # Descriptor flags, modes and FIFOs (O_NONBLOCK, fchmod, mkfifo) of the POSIX file layer.
    platform/file_io_test.cpp
    platform/file_status_test.cpp
    builder/download_file_test.cpp
    builder/font_copy_test.cpp
    builder/font_reader_test.cpp
    # pseudo-terminals (openpty, termios), FIFOs and poll().
    port/file_port_io_test.cpp
    port/numbered_device_test.cpp
    port/parallel_port_test.cpp
    port/serial_port_test.cpp
    session/serial_end_to_end_test.cpp
    # BSD sockets, setrlimit, signals and pseudo-terminals (the end-to-end checks of
    # tools/test-windows.sh cover LAN, COM and LPT under wine instead).
    port/network_driver_test.cpp
    port/open_failure_test.cpp
    session/session_cause_test.cpp
    port/sim_end_to_end_test.cpp
    port/sim_idle_test.cpp
    session/end_to_end_test.cpp
    session/hostile_printer_test.cpp
    # Sessions on a clock ten times the machine's against the simulator program: under wine its
    # answers come later than such a clock allows.
    session/shared_context_test.cpp
    # The XDG folders and POSIX paths of the settings lookup (Windows: the local application
    # data folder and the program's own folder).
    app/settings_test.cpp
    # Environment variables set but empty, which Windows' C runtime cannot hold.
    platform/device_paths_test.cpp
    # Symbolic links (lstat) and FIFOs (mkfifo).
    builder/file_build_job_test.cpp
    session/session_start_test.cpp
    # Whole downloads from the window to the simulator's program: over COM1 to its
    # pseudo-terminal (Linux's); over LAN not yet run under wine with the process support.
    gui/serial_download_test.cpp
    gui/sim_download_test.cpp
    # udev rules are Linux's.
    port/udev_rule_test.cpp
)
# Command-line tests: Ctrl-C and SIGTERM as signals, file modes, a terminal (script), the
# descriptor limit and thread counts of /proc through a POSIX shell.
list(APPEND GLYPHON_LINUX_ONLY_TEST_FILES
    cli/download_outcome_test.cpp
    cli/fleet_limits_test.cpp
    cli/interrupt_and_remainder_test.cpp
    # Each example of the help runs in bash; the manual pages and bash's completion.
    cli/help_examples_test.cpp
    cli/manual_and_completion_test.cpp
    # FIFOs, terminals, block devices and the empty network namespace as refused inputs.
    cli/refusals_test.cpp
    # The history under $XDG_STATE_HOME (Windows keeps it in the local application data folder,
    # which wine does not let a run move).
    cli/history_command_test.cpp
)
set(GLYPHON_LINUX_ONLY_TEST_SUITES)

# Drops the Linux-only files from the list named `list_name`.
function(glyphon_drop_linux_only_tests list_name)
    set(kept)
    foreach(source ${${list_name}})
        file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
        if(NOT relative IN_LIST GLYPHON_LINUX_ONLY_TEST_FILES)
            list(APPEND kept ${source})
        endif()
    endforeach()
    set(${list_name} ${kept} PARENT_SCOPE)
endfunction()

# The test programs that tools/build-windows.sh builds.
add_custom_target(windows_tests)

# setenv and unsetenv for the tests (support/windows_compat.h).
add_compile_options(-include ${CMAKE_CURRENT_SOURCE_DIR}/support/windows_compat.h)
