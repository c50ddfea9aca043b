# The VST3 plugin of our own (source/plugin/Vst3Plugin.cpp): one shared object over the switch
# board with no framework code, on the VST3 SDK's interfaces alone, in a bundle of its own beside
# the framework's (Zentrel_artefacts/<config>/VST3Native/Zentrel.vst3).
#
# The SDK is not part of the tree. ZENTREL_VST3_SDK_DIR names an unpacked SDK (3.7.13); left
# empty, the SDK's source archive is looked for in $ZENTREL_PLUGIN_TOOLS or in shared/tools in a
# folder above the source tree (where the validators are) and unpacked into the build folder.
# Without either, the plugin is not built.

set (ZENTREL_VST3_SDK_DIR "" CACHE PATH "An unpacked VST3 SDK (3.7.13) for the VST3 plugin of our own")

if (NOT ZENTREL_VST3_SDK_DIR)
    set (sdk_archive_name "vst3sdk-3.7.13-validator-source.tar.xz")
    set (sdk_archive "")
    set (tool_folders "$ENV{ZENTREL_PLUGIN_TOOLS}" "${PROJECT_SOURCE_DIR}/../shared/tools" "${PROJECT_SOURCE_DIR}/../../shared/tools")

    foreach (folder IN LISTS tool_folders)
        if (folder AND EXISTS "${folder}/${sdk_archive_name}")
            set (sdk_archive "${folder}/${sdk_archive_name}")
            break()
        endif()
    endforeach()

    if (sdk_archive)
        if (NOT EXISTS "${CMAKE_BINARY_DIR}/vst3sdk/pluginterfaces/base/funknown.h")
            file (ARCHIVE_EXTRACT INPUT "${sdk_archive}" DESTINATION "${CMAKE_BINARY_DIR}")
        endif()
        set (ZENTREL_VST3_SDK_DIR "${CMAKE_BINARY_DIR}/vst3sdk")
    endif()
endif()

if (NOT ZENTREL_VST3_SDK_DIR OR NOT EXISTS "${ZENTREL_VST3_SDK_DIR}/pluginterfaces/base/funknown.h")
    message (STATUS "Zentrel: no VST3 SDK (ZENTREL_VST3_SDK_DIR, or its archive in shared/tools): the VST3 plugin of our own is not built")
    return()
endif()

message (STATUS "Zentrel: the VST3 plugin of our own is built with the SDK in ${ZENTREL_VST3_SDK_DIR}")

if (CMAKE_CONFIGURATION_TYPES)
    set (ZENTREL_VST3_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/$<CONFIG>/VST3Native/Zentrel.vst3")
else()
    set (ZENTREL_VST3_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/${CMAKE_BUILD_TYPE}/VST3Native/Zentrel.vst3")
endif()

# The interfaces' support code: reference counting and the class IDs' text.
add_library (ZentrelVst3Interfaces STATIC "${ZENTREL_VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp")
target_include_directories (ZentrelVst3Interfaces SYSTEM PUBLIC "${ZENTREL_VST3_SDK_DIR}")
target_compile_definitions (ZentrelVst3Interfaces PUBLIC $<IF:$<CONFIG:Debug>,DEVELOPMENT=1,RELEASE=1>)
set_target_properties (ZentrelVst3Interfaces PROPERTIES POSITION_INDEPENDENT_CODE ON)
zentrel_apply_sanitizer (ZentrelVst3Interfaces)

set (ZENTREL_VST3_NATIVE_SOURCES
    source/plugin/Vst3Plugin.cpp
    source/plugin/Vst3State.cpp
    source/engine/StateText.cpp
    source/engine/XmlSafety.cpp
    source/engine/SwitchBoard.cpp
    source/engine/PitchClassTracker.cpp
    source/engine/ChordNames.cpp)

add_library (Zentrel_VST3Native MODULE ${ZENTREL_VST3_NATIVE_SOURCES})
target_include_directories (Zentrel_VST3Native PRIVATE source)
# ZentrelOsc (liblo, framework-free) only sends while a state names an OSC target.
target_link_libraries (Zentrel_VST3Native PRIVATE ZentrelVst3Interfaces ZentrelOsc)
set_target_properties (Zentrel_VST3Native PROPERTIES
    OUTPUT_NAME Zentrel
    PREFIX ""
    SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY "${ZENTREL_VST3_NATIVE_BUNDLE}/Contents/x86_64-linux"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
# Only the module's entry points are exported; nothing is left unresolved for the host to provide.
target_link_options (Zentrel_VST3Native PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,--exclude-libs,ALL)
zentrel_strict_warnings (${ZENTREL_VST3_NATIVE_SOURCES})
zentrel_apply_sanitizer (Zentrel_VST3Native)

# Its window: the panel (SwitchPanel) as the host's view over the plugin's link, in a library
# of its own in the same bundle, built with the framework. The plugin loads it only when a host
# opens the window, so the plugin itself starts no framework, thread or display.
set (ZENTREL_VST3_PANEL_SOURCES
    source/vst3ui/Vst3View.cpp
    source/vst3ui/Vst3PanelModel.cpp)
set (ZENTREL_VST3_PANEL_SHARED_SOURCES
    source/SwitchPanel.cpp
    source/LightsAndVisualsMenu.cpp
    source/HostMidiView.cpp
    source/ui/FontFactory.cpp
    source/ui/KerningTableTypeface.cpp
    source/ui/LegacyTextLookAndFeel.cpp
    source/engine/ChordNames.cpp)

add_library (Zentrel_VST3Panel MODULE ${ZENTREL_VST3_PANEL_SOURCES} ${ZENTREL_VST3_PANEL_SHARED_SOURCES})
target_include_directories (Zentrel_VST3Panel PRIVATE source)
# The host's name comes from the plugin (the host's IHostApplication), so no framework module
# brings its own copy of the VST3 SDK's headers in here.
target_link_libraries (Zentrel_VST3Panel PRIVATE
    ZentrelVst3Interfaces
    ZentrelFonts
    juce::juce_gui_basics
    juce::juce_recommended_config_flags)
# Debian's framework uses the system's image libraries, which its own targets link.
if (TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (Zentrel_VST3Panel PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions (Zentrel_VST3Panel PRIVATE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=0)
zentrel_include_juce_as_system (Zentrel_VST3Panel)
set_target_properties (Zentrel_VST3Panel PROPERTIES
    OUTPUT_NAME ZentrelPanel
    PREFIX ""
    SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY "${ZENTREL_VST3_NATIVE_BUNDLE}/Contents/x86_64-linux"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
# Only the view's entry point is exported, so the framework in here never meets another copy
# in the host (the framework's VST3, of another version perhaps, loaded beside it).
file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/ZentrelPanel.map" "{ global: zentrelCreateVst3View; local: *; };\n")
target_link_options (Zentrel_VST3Panel PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,--exclude-libs,ALL
                     "-Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/ZentrelPanel.map")
zentrel_strict_warnings (${ZENTREL_VST3_PANEL_SOURCES})
zentrel_apply_sanitizer (Zentrel_VST3Panel)
if (CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_property (TARGET Zentrel_VST3Panel APPEND PROPERTY COMPILE_OPTIONS -fconstexpr-steps=16000000)
endif()
# The plugin and its window go together.
add_dependencies (Zentrel_VST3Native Zentrel_VST3Panel)
