# SPDX-License-Identifier: Apache-2.0
# Installation and the Debian package (cmake --build build --target package).
#
# The programs live in a folder of their own, /usr/lib/glyphon, because they read Glyphon.ini
# beside their executable. There Glyphon.ini is a link to /etc/glyphon/Glyphon.ini, a
# configuration file of the package that an upgrade does not overwrite once edited. The PATH
# gets links in /usr/bin. The package also brings the desktop launcher with its AppStream
# description, the icon in the icon theme's sizes, the manual pages (packaging/man), the bash
# completion, and the udev rules of udev/*.rules when that folder exists. Its dependencies are
# computed from the binaries. tools/package.sh builds it with Debian's hardening flags.

include(GNUInstallDirs)

set(GLYPHON_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)
set(GLYPHON_LIB_FOLDER lib/glyphon)  # below the prefix, /usr in the package
set(GLYPHON_PROGRAMS glyphon-cli glyphon-printer-sim)
if(TARGET glyphon)
    list(PREPEND GLYPHON_PROGRAMS glyphon)
endif()

install(TARGETS ${GLYPHON_PROGRAMS} RUNTIME DESTINATION ${GLYPHON_LIB_FOLDER})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/res/Glyphon.ini DESTINATION /etc/glyphon)

# The links, made in the build tree and installed as links.
file(MAKE_DIRECTORY ${GLYPHON_PACKAGE_DIR}/links/bin ${GLYPHON_PACKAGE_DIR}/links/lib)
file(CREATE_LINK /etc/glyphon/Glyphon.ini ${GLYPHON_PACKAGE_DIR}/links/lib/Glyphon.ini SYMBOLIC)
install(FILES ${GLYPHON_PACKAGE_DIR}/links/lib/Glyphon.ini DESTINATION ${GLYPHON_LIB_FOLDER})
foreach(program ${GLYPHON_PROGRAMS})
    file(CREATE_LINK ../${GLYPHON_LIB_FOLDER}/${program} ${GLYPHON_PACKAGE_DIR}/links/bin/${program}
         SYMBOLIC)
    install(FILES ${GLYPHON_PACKAGE_DIR}/links/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The package's change log is written by hand; its newest entry must be this version, and its
# date is the manual pages' date.
set(GLYPHON_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GLYPHON_CHANGELOG})
file(STRINGS ${GLYPHON_CHANGELOG} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^glyphon \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\"; its newest entry "
                        "must be for version ${PROJECT_VERSION}")
endif()
file(STRINGS ${GLYPHON_CHANGELOG} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    message(FATAL_ERROR "packaging/changelog: no date in \"${changelog_trailer}\"")
endif()
set(GLYPHON_MAN_DATE "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")

# Manual pages, written by hand in packaging/man, compressed as Debian wants them.
set(man_pages)
foreach(program ${GLYPHON_PROGRAMS})
    set(page ${GLYPHON_PACKAGE_DIR}/man/${program}.1)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${program}.1.in ${page} @ONLY)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND gzip -9nf -k ${page}
        DEPENDS ${page}
        COMMENT "Manual page ${program}.1"
        VERBATIM)
    list(APPEND man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

# Completion of glyphon-cli's commands, options, printer models and devices in bash.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/completion/glyphon-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET glyphon)
    # The icon, drawn as data in res/, as PNG files in the hicolor theme's sizes.
    add_executable(make_icons tools/make_icons.cpp)
    target_link_libraries(make_icons PRIVATE glyphon_res Qt6::Gui)
    add_custom_command(
        OUTPUT ${GLYPHON_PACKAGE_DIR}/icons/256x256/apps/glyphon.png
        COMMAND make_icons ${GLYPHON_PACKAGE_DIR}/icons
        DEPENDS make_icons
        COMMENT "Icons in the hicolor sizes"
        VERBATIM)
    add_custom_target(icons ALL DEPENDS ${GLYPHON_PACKAGE_DIR}/icons/256x256/apps/glyphon.png)
    install(DIRECTORY ${GLYPHON_PACKAGE_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/glyphon.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/glyphon.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
            RENAME org.glyphon_project.glyphon.metainfo.xml)
endif()

add_custom_command(
    OUTPUT ${GLYPHON_PACKAGE_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${GLYPHON_CHANGELOG} ${GLYPHON_PACKAGE_DIR}/changelog
    COMMAND gzip -9nf ${GLYPHON_PACKAGE_DIR}/changelog
    DEPENDS ${GLYPHON_CHANGELOG}
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${GLYPHON_PACKAGE_DIR}/changelog.gz)
# The README of the package tells what it installs; the source tree's README.md tells how to
# build.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${CMAKE_CURRENT_SOURCE_DIR}/packaging/README
              ${GLYPHON_PACKAGE_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/glyphon)

# Maintainer scripts and the list of configuration files.
set(GLYPHON_CONTROL_DIR ${GLYPHON_PACKAGE_DIR}/control)
file(MAKE_DIRECTORY ${GLYPHON_CONTROL_DIR})
file(WRITE ${GLYPHON_CONTROL_DIR}/conffiles "/etc/glyphon/Glyphon.ini\n")
set(GLYPHON_CONTROL_FILES ${GLYPHON_CONTROL_DIR}/conffiles)

# The udev rules for USB printers, once the project has them in udev/.
file(GLOB GLYPHON_UDEV_RULES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/udev/*.rules)
if(GLYPHON_UDEV_RULES)
    # Debian 12 packages put udev rules below /lib (the merged /usr does not move them yet).
    install(FILES ${GLYPHON_UDEV_RULES} DESTINATION /lib/udev/rules.d)
    foreach(script postinst postrm)
        configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/udev-reload.sh.in
                       ${GLYPHON_CONTROL_DIR}/${script} @ONLY FILE_PERMISSIONS OWNER_READ
                       OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        list(APPEND GLYPHON_CONTROL_FILES ${GLYPHON_CONTROL_DIR}/${script})
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyphon)
set(CPACK_PACKAGE_VENDOR "Glyphon developers")
set(CPACK_PACKAGE_CONTACT "Glyphon developers <maintainers@glyphon-project.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://glyphon-project.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "store TrueType fonts in the flash memory of label printers")
# The summary above is the first line of the control file's description; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Glyphon packs up to 25 TrueType fonts into a download file, sends it into a
label printer's flash memory over USB, the network, a serial or the parallel
port, divides the flash memory into areas and sets, for a run, the network
address and port it sends to (the printer's own address is not changed).
It comes as a desktop program (glyphon), a command line (glyphon-cli,
which also serves many printers at once) and a printer simulator
(glyphon-printer-sim) for trying it without a printer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${GLYPHON_CONTROL_FILES})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
include(CPack)
