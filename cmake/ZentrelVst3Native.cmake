# The VST3 plugin (source/plugin/Vst3Plugin.cpp): one shared object over the switch board with no
# framework code, on the VST3 SDK's interfaces alone, in the bundle hosts, tests and the package
# take (Zentrel_artefacts/<config>/VST3/Zentrel.vst3), with its window in a library of its own
# beside it. Target Zentrel_VST3Native (and Zentrel_VST3Panel, its window).
#
# The SDK's interfaces come with the JUCE being built against (juce_audio_processors carries
# them: SDK 3.7.2 in Debian 12's JUCE 7.0.5, 3.7.12 in JUCE 8.0.4 and 8.0.6), so nothing beyond the
# framework's package is needed. ZENTREL_VST3_SDK_DIR names another unpacked SDK instead.

set (ZENTREL_VST3_SDK_DIR "" CACHE PATH "A VST3 SDK to build the VST3 plugin with instead of the one in the JUCE modules")

if (ZENTREL_VST3_SDK_DIR)
    set (vst3_sdk "${ZENTREL_VST3_SDK_DIR}")
else()
    set (vst3_sdk "${ZENTREL_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
endif()

if (NOT EXISTS "${vst3_sdk}/pluginterfaces/base/funknown.cpp")
    message (FATAL_ERROR "Zentrel: no VST3 SDK's interfaces in ${vst3_sdk} (pluginterfaces/base/funknown.cpp): "
                         "give one with -DZENTREL_VST3_SDK_DIR=DIR")
endif()

message (STATUS "Zentrel: the VST3 plugin is built with the SDK's interfaces in ${vst3_sdk}")

if (CMAKE_CONFIGURATION_TYPES)
    set (ZENTREL_VST3_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/$<CONFIG>/VST3/Zentrel.vst3")
else()
    set (ZENTREL_VST3_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/${CMAKE_BUILD_TYPE}/VST3/Zentrel.vst3")
endif()

# The interfaces' support code: reference counting and the class IDs' text.
add_library (ZentrelVst3Interfaces STATIC "${vst3_sdk}/pluginterfaces/base/funknown.cpp")
target_include_directories (ZentrelVst3Interfaces SYSTEM PUBLIC "${vst3_sdk}")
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
