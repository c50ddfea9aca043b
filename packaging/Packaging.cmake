# Installation into a prefix (cmake --install) and the Debian package (cpack).
#   <prefix>/bin/zentrel                                          the app, named in lower case like other commands
#   <prefix>/share/applications/zentrel.desktop                   menu entry (WM class "Zentrel")
#   <prefix>/share/icons/hicolor/scalable/apps/zentrel.svg        icon
#   <prefix>/share/metainfo/invalid.brivane.Zentrel.metainfo.xml  AppStream metadata for software centres
#   <prefix>/share/man/man1/zentrel.1.gz                          manual page
#   <prefix>/lib/systemd/user/zentrel.service                     user unit running it headless
#   <prefix>/share/doc/zentrel/copyright                          licences of the program and its fonts
#   <prefix>/share/doc/zentrel/changelog.gz                       the program's changelog (CHANGELOG.md)
#   <prefix>/share/doc/zentrel/changelog.Debian.gz                the package's changelog
#   <prefix>/share/lintian/overrides/zentrel                      lintian tags that do not apply, with reasons
#   <prefix>/lib/lv2/Zentrel.lv2/                                 the LV2 plugin: libZentrel.so, its UI libZentrelUI.so and their Turtle
#   <prefix>/lib/vst3/Zentrel.vst3/                               the VST3 plugin (Contents/x86_64-linux/Zentrel.so)
# The package strips the binary (CPACK_STRIP_FILES); `cmake --install --strip` does the same for a prefix.
include (GNUInstallDirs)

set (ZENTREL_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set (ZENTREL_APPSTREAM_ID invalid.brivane.Zentrel)

# Compressed documents, made at build time with the settings Debian asks for: best compression, no
# name or time stamp in the header (gzip -9n), so the same input always gives the same bytes.
find_program (ZENTREL_GZIP gzip REQUIRED)
set (ZENTREL_COMPRESSED_DOCS)

function (zentrel_compressed_doc source output)
    add_custom_command (OUTPUT "${output}"
                        COMMAND "${ZENTREL_GZIP}" -9nc "${source}" > "${output}"
                        DEPENDS "${source}"
                        COMMENT "Compressing ${source}"
                        VERBATIM)
    set (ZENTREL_COMPRESSED_DOCS ${ZENTREL_COMPRESSED_DOCS} "${output}" PARENT_SCOPE)
endfunction()

set (ZENTREL_DOCS_DIR "${CMAKE_CURRENT_BINARY_DIR}/packaging")
file (MAKE_DIRECTORY "${ZENTREL_DOCS_DIR}")

zentrel_compressed_doc ("${CMAKE_SOURCE_DIR}/CHANGELOG.md" "${ZENTREL_DOCS_DIR}/changelog.gz")
zentrel_compressed_doc ("${ZENTREL_PACKAGING_DIR}/changelog.Debian" "${ZENTREL_DOCS_DIR}/changelog.Debian.gz")
zentrel_compressed_doc ("${ZENTREL_PACKAGING_DIR}/zentrel.1" "${ZENTREL_DOCS_DIR}/zentrel.1.gz")
install (FILES "${ZENTREL_DOCS_DIR}/zentrel.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
add_custom_target (ZentrelPackageDocs ALL DEPENDS ${ZENTREL_COMPRESSED_DOCS})
# Installing needs them, and a build of the app alone (scripts/run-app.sh) is enough to install.
add_dependencies (Zentrel_Standalone ZentrelPackageDocs)

install (PROGRAMS "$<TARGET_FILE:Zentrel_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME zentrel)
# install (PROGRAMS) copies as is; strip here when asked (cpack with CPACK_STRIP_FILES, or
# cmake --install --strip), as Debian strips programs: symbols, .comment and .note sections.
install (CODE "if (CMAKE_INSTALL_DO_STRIP)
    execute_process (COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zentrel\"
                     COMMAND_ERROR_IS_FATAL ANY)
endif()")
# The plugin bundles, where hosts look for them (LV2: /usr/lib/lv2, VST3: /usr/lib/vst3). Plugin
# libraries are loaded, not run: no executable bit. Stripped like the program, as Debian strips
# shared objects (symbols not needed for linking, .comment and .note sections). An install or a
# package without them would be missing part of Zentrel: when a plugin is not built (a build of
# the app alone), installing stops and names the target to build.
install (CODE "set (unbuilt)
if (NOT EXISTS \"$<TARGET_FILE:Zentrel_LV2Native>\")
    list (APPEND unbuilt Zentrel_LV2Native)
endif()
if (NOT EXISTS \"$<TARGET_FILE:Zentrel_LV2UI>\")
    list (APPEND unbuilt Zentrel_LV2UI)
endif()
if (NOT EXISTS \"$<TARGET_FILE:Zentrel_VST3Native>\")
    list (APPEND unbuilt Zentrel_VST3Native)
endif()
if (NOT EXISTS \"$<TARGET_FILE:Zentrel_VST3Panel>\")
    list (APPEND unbuilt Zentrel_VST3Panel)
endif()
if (unbuilt)
    list (JOIN unbuilt \" \" unbuilt)
    message (FATAL_ERROR \"Not built: \${unbuilt}, so Zentrel cannot be installed or packaged whole (the plugins are part of it). \"
                         \"Build them first: cmake --build ${CMAKE_BINARY_DIR} --target \${unbuilt} \"
                         \"(or everything: cmake --build ${CMAKE_BINARY_DIR}).\")
endif()")
# Both are our own (cmake/ZentrelLv2Native.cmake, cmake/ZentrelVst3Native.cmake).
foreach (folder IN ITEMS lv2 vst3)
    set (bundle "${ZENTREL_LV2_NATIVE_BUNDLE}")
    if (folder STREQUAL "vst3")
        set (bundle "${ZENTREL_VST3_NATIVE_BUNDLE}")
    endif()
    install (DIRECTORY "${bundle}"
             DESTINATION "lib/${folder}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
             DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
install (CODE "if (CMAKE_INSTALL_DO_STRIP)
    file (GLOB_RECURSE plugin_libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lv2/Zentrel.lv2/*.so\"
                                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/Zentrel.vst3/*.so\")
    foreach (library IN LISTS plugin_libraries)
        execute_process (COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                                 \"\${library}\"
                         COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()")
install (FILES "${ZENTREL_PACKAGING_DIR}/zentrel.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install (FILES "${ZENTREL_PACKAGING_DIR}/zentrel.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install (FILES "${ZENTREL_PACKAGING_DIR}/${ZENTREL_APPSTREAM_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install (FILES "${ZENTREL_PACKAGING_DIR}/copyright" "${ZENTREL_DOCS_DIR}/changelog.gz" "${ZENTREL_DOCS_DIR}/changelog.Debian.gz"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zentrel")
# Tags that are wrong for this package, each with its reason.
install (FILES "${ZENTREL_PACKAGING_DIR}/zentrel.lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
         RENAME zentrel)
# The systemd user unit (lib/systemd/user/zentrel.service) runs the installed program without a
# window. It is written at install time, so that it names the program where that install puts it:
# under "cmake --install --prefix", or /usr/bin in the Debian package. Each install writes its own
# copy in the build folder (named after where it installs), so that installs into other prefixes
# running at the same time do not write one file under each other.
install (CODE "set (ZENTREL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zentrel\")
    string (MD5 unit_copy \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set (unit_copy \"${CMAKE_BINARY_DIR}/packaging/zentrel.service.\${unit_copy}\")
    configure_file (\"${ZENTREL_PACKAGING_DIR}/zentrel.service.in\" \"\${unit_copy}\" @ONLY)
    file (INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE RENAME zentrel.service FILES \"\${unit_copy}\")
    file (REMOVE \"\${unit_copy}\")")

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME zentrel)
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The first packaging of this upstream version (zentrel_1.0.2-1): a Debian revision makes the package
# non-native, with the program's changelog as changelog.gz and the package's as changelog.Debian.gz.
set (CPACK_DEBIAN_PACKAGE_RELEASE 1)
set (CPACK_PACKAGE_VENDOR "Brivane")
set (CPACK_PACKAGE_CONTACT "Brivane <zentrel@brivane.invalid>")
set (CPACK_STRIP_FILES ON)
# The first line is the synopsis; cpack indents the rest and turns the empty line into " .".
# (No double quotes: they do not survive the trip through CPackConfig.cmake.)
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION [[MIDI switches from held notes, one per pitch class
Zentrel listens to one MIDI input on one channel and keeps a flag for each of
the twelve pitch classes (the note number modulo 12). Whenever a flag changes,
it sends one Control Change to the MIDI output of your choice: controller
base CC + pitch class, value 127 when the class starts sounding and 0 when it
stops. Receiving programs can map these switches like any other controller.

It runs with a small window or without a display (as a systemd user service),
and binds to ALSA sequencer ports by name, including those of network MIDI
bridges.]])
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Linked libraries come from dpkg-shlibdeps. The X libraries are loaded by the framework at run
# time, so shlibdeps cannot see them. The window's text needs a default font, and the framework
# finds the system's fonts through fontconfig's configuration (/etc/fonts/fonts.conf, from
# fontconfig-config), which nothing else brings into a minimal install: without it, no text but
# the compiled-in header face is drawn.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, fonts-dejavu-core, fontconfig-config")
# libdbus is loaded only when the real-time kit must be asked for real-time scheduling.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdbus-1-3")

include (CPack)
