# Finds the JUCE to build against and says which: the source tree given in
# ZENTREL_JUCE_SOURCE_DIR, or else the installed package (Debian 12 has 7.0.5, Debian 13 8.0.6).
# Only versions the project's tests have passed with are accepted; any other stops the
# configuration with a message saying so (ZENTREL_ALLOW_UNTESTED_JUCE=ON goes ahead anyway).
# Sets ZENTREL_JUCE_VERSION and ZENTREL_JUCE_MODULES_DIR.

set (ZENTREL_TESTED_JUCE_VERSIONS 7.0.5 8.0.4 8.0.6)
option (ZENTREL_ALLOW_UNTESTED_JUCE "Build against a JUCE version the tests were never run with" OFF)

if (ZENTREL_JUCE_SOURCE_DIR)
    # The module header carries the version in its declaration block ("version: 8.0.4").
    set (juce_core_header "${ZENTREL_JUCE_SOURCE_DIR}/modules/juce_core/juce_core.h")
    if (NOT EXISTS "${juce_core_header}")
        message (FATAL_ERROR "ZENTREL_JUCE_SOURCE_DIR=${ZENTREL_JUCE_SOURCE_DIR} is not a JUCE source tree "
                             "(no modules/juce_core/juce_core.h)")
    endif()
    file (STRINGS "${juce_core_header}" version_line REGEX "^[ \t]*version:[ \t]*[0-9]+\\.[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZENTREL_JUCE_VERSION "${version_line}")
    set (juce_origin "the source tree ${ZENTREL_JUCE_SOURCE_DIR}")
    set (juce_modules "${ZENTREL_JUCE_SOURCE_DIR}/modules")
else()
    # No version asked of find_package: JUCE's package accepts only its own exact version, and
    # the check below is ours.
    find_package (JUCE CONFIG)
    if (NOT JUCE_FOUND)
        message (FATAL_ERROR "No JUCE found. Install Debian's package (scripts/install-deps.sh build installs "
                             "juce-modules-source), or give a JUCE source tree with -DZENTREL_JUCE_SOURCE_DIR=DIR.")
    endif()
    set (ZENTREL_JUCE_VERSION "${JUCE_VERSION}")
    set (juce_origin "the installed package (${JUCE_DIR})")
    set (juce_modules "${JUCE_MODULES_DIR}")
endif()

if (NOT ZENTREL_JUCE_VERSION)
    message (FATAL_ERROR "Cannot tell which JUCE version ${juce_origin} is.")
endif()

if (NOT ZENTREL_JUCE_VERSION IN_LIST ZENTREL_TESTED_JUCE_VERSIONS)
    list (JOIN ZENTREL_TESTED_JUCE_VERSIONS ", " tested)
    if (ZENTREL_ALLOW_UNTESTED_JUCE)
        message (WARNING "Zentrel: JUCE ${ZENTREL_JUCE_VERSION} from ${juce_origin} was never tested "
                         "(tested: ${tested}); going ahead as ZENTREL_ALLOW_UNTESTED_JUCE is on.")
    else()
        message (FATAL_ERROR "Zentrel: JUCE ${ZENTREL_JUCE_VERSION} from ${juce_origin} was never tested with Zentrel "
                             "(tested: ${tested}). Build against one of those, or configure with "
                             "-DZENTREL_ALLOW_UNTESTED_JUCE=ON to try it anyway.")
    endif()
endif()

if (ZENTREL_JUCE_SOURCE_DIR)
    add_subdirectory ("${ZENTREL_JUCE_SOURCE_DIR}" juce EXCLUDE_FROM_ALL)
endif()

message (STATUS "Zentrel: building against JUCE ${ZENTREL_JUCE_VERSION} from ${juce_origin}")
# The modules' folder, whose juce_audio_processors carries the VST3 SDK's interfaces that the
# VST3 plugin is built on (cmake/ZentrelVst3Native.cmake).
set (ZENTREL_JUCE_MODULES_DIR "${juce_modules}")
# Kept in the cache, where scripts read which JUCE a build folder was made with.
set (ZENTREL_JUCE_VERSION "${ZENTREL_JUCE_VERSION}" CACHE INTERNAL "The JUCE version this folder builds against")

# From JUCE 7.0.6 on, every process that has an audio device manager (the app does) keeps a
# sequencer client of the framework's own open, to hear of device-list changes; the framework
# would name it after the app, like Zentrel's own client "Zentrel". It gets the name of the
# client that watches the devices on 7.0.5 (source/midi/MidiDeviceWatcher.cpp), which on JUCE 8
# is this one, so that a user can tell the two apart in `aconnect -l` and patchbays. 7.0.5 opens
# a framework client only for a moment while it lists devices, and keeps its name.
function (zentrel_name_framework_midi_client target)
    if (ZENTREL_JUCE_VERSION VERSION_GREATER_EQUAL 7.0.6)
        target_compile_definitions (${target} PRIVATE JUCE_ALSA_MIDI_NAME="Zentrel device watcher")
    endif()
endfunction()
