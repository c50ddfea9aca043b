# Installation into a prefix (cmake --install) and the Debian package (cpack).
#   <prefix>/bin/zentrel                                     the app, named in lower case like other commands
#   <prefix>/share/applications/zentrel.desktop              menu entry (WM class "Zentrel")
#   <prefix>/share/icons/hicolor/scalable/apps/zentrel.svg   icon
#   <prefix>/share/doc/zentrel/{copyright,LICENSE}           licence
include (GNUInstallDirs)

set (ZENTREL_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")

install (PROGRAMS "$<TARGET_FILE:Zentrel_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME zentrel)
install (FILES "${ZENTREL_PACKAGING_DIR}/zentrel.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install (FILES "${ZENTREL_PACKAGING_DIR}/zentrel.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install (FILES "${ZENTREL_PACKAGING_DIR}/copyright" "${CMAKE_SOURCE_DIR}/LICENSE"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zentrel")
# The systemd user unit (lib/systemd/user/zentrel.service) runs the installed program without a
# window. It is written at install time, so that it names the program where that install puts it:
# under "cmake --install --prefix", or /usr/bin in the Debian package.
install (CODE "set (ZENTREL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zentrel\")
               configure_file (\"${ZENTREL_PACKAGING_DIR}/zentrel.service.in\" \"${CMAKE_BINARY_DIR}/packaging/zentrel.service\" @ONLY)")
install (FILES "${CMAKE_BINARY_DIR}/packaging/zentrel.service" DESTINATION "lib/systemd/user")

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME zentrel)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "Brivane")
set (CPACK_PACKAGE_CONTACT "Brivane <zentrel@brivane.invalid>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns held notes into twelve on/off MIDI controller switches")
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION
     "Zentrel listens to one MIDI input on one channel, keeps a flag per pitch class and\nsends one Control Change per change of a flag to the MIDI output of your choice.")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Linked libraries come from dpkg-shlibdeps. The X libraries are loaded by the framework at run
# time, so shlibdeps cannot see them; the window title and menus need a default font.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, fonts-dejavu-core")

include (CPack)
