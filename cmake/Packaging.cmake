# Installation of the programs and the Debian packages made from it (cpack -G DEB):
#   kelvo-programmer  the programs, both window brandings, manual pages, bash completion, the
#                     desktop entry and icon, the udev rule for USB serial adapters
#   kelvo-dev         the Cortex-M4 objects as a library, their headers and a CMake package, for
#                     firmware; installed by the cortex-m4 build (alg/alglib), which this package
#                     configuration takes in from KELVO_CORTEX_M4_BUILD_DIR.
# scripts/package.sh builds both presets and runs cpack.

include(GNUInstallDirs)

install(TARGETS kelvo-flash kelvo-chipsim KelvoProgrammer KX3310Programmer
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programmer)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvo-programmer.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programmer)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kelvo-programmer.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programmer)
# udev reads /usr/lib/udev/rules.d, so the rule takes effect only with the /usr prefix the
# package uses.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-kelvo-serial.rules
  DESTINATION lib/udev/rules.d COMPONENT programmer)

set(KELVO_CORTEX_M4_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/cortex-m4" CACHE PATH
  "The cortex-m4 preset's build, whose install makes the -dev package")

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "Kelvo")
set(CPACK_PACKAGE_CONTACT "Kelvo tooling <tooling@kelvo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description opens with its own summary line (CPACK_DEBIAN_<C>_DESCRIPTION), so
# CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset: CPack would put it before both.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The builds keep debug information; the packages need none of it.
set(CPACK_STRIP_FILES ON)
# Each build installs the components of CPACK_COMPONENTS_ALL it has: the default build the
# programmer's, the cortex-m4 build the library's.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};Kelvo;ALL;/"
  "${KELVO_CORTEX_M4_BUILD_DIR};Kelvo;ALL;/")
set(CPACK_COMPONENTS_ALL programmer dev)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PROGRAMMER_PACKAGE_NAME kelvo-programmer)
set(CPACK_DEBIAN_PROGRAMMER_DESCRIPTION
  "Flash programmer for KX3310 boards
Resets a board into its ROM serial bootloader through the serial adapter's DTR and RTS lines,
then writes, verifies, reads back and erases flash, edits option bytes and the one-time area.
kelvo-flash does it from the command line (several boards at once, JSON output, a production
line's database); KelvoProgrammer is the window. kelvo-chipsim serves a simulated chip on a
pseudo-terminal for trying both without a board.")
# The libraries the programs link are found by dpkg-shlibdeps; Qt's SQL drivers are plugins,
# loaded by name, which it can't see.
set(CPACK_DEBIAN_PROGRAMMER_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAMMER_PACKAGE_DEPENDS "libqt5sql5-sqlite")
set(CPACK_DEBIAN_PROGRAMMER_PACKAGE_RECOMMENDS "libqt5sql5-psql, bash-completion, fonts-liberation2")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kelvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "KX3310 security-engine algorithm library for Cortex-M4 firmware
Big integers, prime and RSA key generation and SHA-384/512 on the chip's security engine, as
Cortex-M4 Thumb objects (no RAM data, no floating point), their headers and a CMake package:
find_package(Kelvo) gives the target Kelvo::alglib.")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "gcc-arm-none-eabi, libnewlib-arm-none-eabi, cmake")

include(CPack)
