# Installation and the Debian package.
#
#   cmake --install <build> [--prefix /usr]     the program, the simulator, the desktop entry,
#                                                the icons and the CA bundle link
#   cpack --config <build>/CPackConfig.cmake     kelvra_<version>_<arch>.deb (see scripts/package)
include(GNUInstallDirs)

# ---- the application icon for the desktop's icon theme ------------------------------------
# Drawn at build time by the program's own icon code, so the theme shows exactly the pixmaps
# the running program sets as its window icon; no picture is kept in the source tree.
set(KELVRA_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(kelvra-icon-render ${PROJECT_SOURCE_DIR}/packaging/icon_render.cpp)
target_link_libraries(kelvra-icon-render PRIVATE kelvra_look Qt6::Gui)
kelvra_warnings(kelvra-icon-render)

set(icon_root ${PROJECT_BINARY_DIR}/packaging/icons/hicolor)
set(icon_files "")
foreach(size ${KELVRA_ICON_SIZES})
    list(APPEND icon_files ${icon_root}/${size}x${size}/apps/kelvra.png)
endforeach()
# Leak reports of a sanitizer build would fail the build for nothing; memory errors still do.
add_custom_command(OUTPUT ${icon_files}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:kelvra-icon-render> ${icon_root} ${KELVRA_ICON_SIZES}
    DEPENDS kelvra-icon-render
    COMMENT "Drawing the application icon for the icon theme"
    VERBATIM)
add_custom_target(kelvra-icons ALL DEPENDS ${icon_files})

# ---- what is installed ---------------------------------------------------------------------
# kelvra for the command line, kelvra-desktop for the launcher (it ignores launcher arguments),
# kelvra-run, the recipe runner without a window, kelvra-sim, the board simulator.
install(TARGETS kelvra kelvra-desktop kelvra-run kelvra-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${icon_root} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The updater trusts the PEM bundle it finds at ../share/kelvra/cacert.pem beside the
# program. On a Debian system that is a link to the system's bundle, kept current by the
# ca-certificates package (a dependency of the package): a copy frozen at build time would
# keep trusting withdrawn authorities and never learn new ones. The updater checks the file
# behind the link, and falls back to the system's trust store if it is ever missing.
set(KELVRA_SYSTEM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
    CACHE FILEPATH "The system's CA bundle that the installed share/kelvra/cacert.pem links to")
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
file(CREATE_LINK ${KELVRA_SYSTEM_CA_BUNDLE} ${PROJECT_BINARY_DIR}/packaging/cacert.pem SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/packaging/cacert.pem DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvra)

# ---- the Debian package --------------------------------------------------------------------
set(KELVRA_PACKAGE_MAINTAINER "Orvik Prüfstandtechnik <kelvra@orvik.de>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VENDOR Orvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELVRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test bench for the Velmora current-regulator board")
# The long description, wrapped for the package control file (lines under 80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "kelvra (Velmora-Prüfstand) is a Modbus RTU master for one current-regulator"
    "board that drives an electrochemical cell, over a USB serial adapter or a TCP"
    "tunnel to a remote bench. It draws the cell's current, voltage, control"
    "voltage and power live, commands and tunes the regulator, records named runs"
    "and exports them as XLSX workbooks or CSV, and finds the cell's breakthrough"
    "voltage. The window speaks German."
    ""
    "The package also holds kelvra-run, which runs a test recipe (a TOML file of"
    "setpoints, holds, ramps and steps) without a window and records it as a run,"
    "and kelvra-sim, a simulator of the board and its cell on a pseudo-terminal or"
    "behind a local tunnel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binaries link, as dpkg-shlibdeps finds them (needs dpkg-dev),
# plus what is used without being linked: the CA bundle behind the link above, the toolkit's
# German texts for its own dialogs, and a condensed face for the state banner and the lamps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, qt6-translations-l10n, fonts-dejavu-extra")
# xdg-open shows a downloaded update in the file browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The package's own check runs with the test suite.
if(KELVRA_BUILD_TESTS)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/package ${PROJECT_BINARY_DIR}/tests/package)
endif()
