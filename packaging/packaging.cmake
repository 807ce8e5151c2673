# Installation and the Debian package (cmake --build build --target package).
#
# The programs live in a folder of their own, /usr/lib/glyphon, because they read Glyphon.ini
# beside their executable. There Glyphon.ini is a link to /etc/glyphon/Glyphon.ini, a
# configuration file of the package that an upgrade does not overwrite once edited. The PATH
# gets links in /usr/bin. The package also brings the desktop launcher, the icon in the icon
# theme's sizes, the manual pages (made from the programs' own --help), and the udev rules of
# udev/*.rules when that folder exists. Its dependencies are computed from the binaries.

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

# Manual pages from each program's --help and --version, compressed as Debian wants them.
set(man_pages)
foreach(program ${GLYPHON_PROGRAMS})
    set(others ${GLYPHON_PROGRAMS})
    list(REMOVE_ITEM others ${program})
    set(page ${GLYPHON_PACKAGE_DIR}/man/${program}.1)
    add_custom_command(
        OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${GLYPHON_PACKAGE_DIR}/man
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/man_from_help.sh $<TARGET_FILE:${program}>
                ${program} ${page} ${others}
        COMMAND gzip -9nf -k ${page}
        DEPENDS ${program} ${CMAKE_CURRENT_SOURCE_DIR}/tools/man_from_help.sh
        COMMENT "Manual page ${program}.1"
        VERBATIM)
    list(APPEND man_pages ${page} ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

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
endif()

# The package's change log, as Debian wants one; the date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP GLYPHON_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
file(CONFIGURE OUTPUT ${GLYPHON_PACKAGE_DIR}/changelog CONTENT
     "glyphon (${PROJECT_VERSION}) unstable; urgency=medium

  * Glyphon ${PROJECT_VERSION}.

 -- The Glyphon developers <glyphon@example.org>  ${GLYPHON_CHANGELOG_DATE}
"
     @ONLY)
add_custom_command(
    OUTPUT ${GLYPHON_PACKAGE_DIR}/changelog.gz
    COMMAND gzip -9nf -k ${GLYPHON_PACKAGE_DIR}/changelog
    DEPENDS ${GLYPHON_PACKAGE_DIR}/changelog
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${GLYPHON_PACKAGE_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${CMAKE_CURRENT_SOURCE_DIR}/README.md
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
set(CPACK_PACKAGE_VENDOR "The Glyphon developers")
set(CPACK_PACKAGE_CONTACT "The Glyphon developers <glyphon@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "store TrueType fonts in the flash memory of label printers")
# The summary above is the first line of the control file's description; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Glyphon packs up to 25 TrueType fonts into a download file, sends it into a
label printer's flash memory over USB, the network, a serial or the parallel
port, divides the flash memory into areas and sets the printer's network
address. It comes as a desktop program (glyphon), a command line
(glyphon-cli, which also serves many printers at once) and a printer
simulator (glyphon-printer-sim) for trying it without a printer.")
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
