# The LV2 plugin on the LV2 C API alone (source/plugin/Lv2Plugin.cpp): one shared object with no
# framework code, over the switch board, in the bundle hosts, tests and the package take
# (Zentrel_artefacts/<config>/LV2/Zentrel.lv2). Its Turtle is written here from the
# templates in resources/lv2: the scale points of the ports are generated.

find_package (PkgConfig REQUIRED)
pkg_check_modules (ZENTREL_LV2 REQUIRED IMPORTED_TARGET lv2)

set (ZENTREL_LV2_NATIVE_SOURCES
    source/plugin/Lv2Plugin.cpp
    source/plugin/FrameworkBase64.cpp
    source/engine/StateText.cpp
    source/engine/XmlSafety.cpp
    source/engine/SwitchBoard.cpp
    source/engine/PitchClassTracker.cpp
    source/engine/ChordNames.cpp)

if (CMAKE_CONFIGURATION_TYPES)
    set (ZENTREL_LV2_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/$<CONFIG>/LV2/Zentrel.lv2")
    set (turtle_folder "${CMAKE_BINARY_DIR}/Zentrel_artefacts/LV2Turtle")
else()
    set (ZENTREL_LV2_NATIVE_BUNDLE "${CMAKE_BINARY_DIR}/Zentrel_artefacts/${CMAKE_BUILD_TYPE}/LV2/Zentrel.lv2")
    set (turtle_folder "${ZENTREL_LV2_NATIVE_BUNDLE}")
endif()

add_library (Zentrel_LV2Native MODULE ${ZENTREL_LV2_NATIVE_SOURCES})
target_include_directories (Zentrel_LV2Native PRIVATE source)
# ZentrelOsc (liblo, framework-free) only sends while a state names an OSC target.
target_link_libraries (Zentrel_LV2Native PRIVATE PkgConfig::ZENTREL_LV2 ZentrelOsc)
set_target_properties (Zentrel_LV2Native PROPERTIES
    OUTPUT_NAME Zentrel
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${ZENTREL_LV2_NATIVE_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
# Only lv2_descriptor is exported; nothing is left unresolved for the host to provide.
target_link_options (Zentrel_LV2Native PRIVATE -Wl,--no-undefined -Wl,-z,now)
zentrel_strict_warnings (${ZENTREL_LV2_NATIVE_SOURCES})
zentrel_apply_sanitizer (Zentrel_LV2Native)

# The ports' value texts: "Ch 1".."Ch 16", "CC 0".."CC 116", "Off"/"On".
function (zentrel_scale_points out first last label)
    set (points "")
    foreach (value RANGE ${first} ${last})
        if (points)
            string (APPEND points " ,\n")
        endif()
        string (APPEND points "\t\t\t[ rdfs:label \"${label} ${value}\" ; rdf:value ${value} ]")
    endforeach()
    set (${out} "\t\tlv2:scalePoint\n${points} ;" PARENT_SCOPE)
endfunction()

zentrel_scale_points (ZENTREL_CHANNEL_POINTS 1 16 "Ch")
zentrel_scale_points (ZENTREL_CC_POINTS 0 116 "CC")
set (ZENTREL_TOGGLE_POINTS "\t\tlv2:scalePoint\n\t\t\t[ rdfs:label \"Off\" ; rdf:value 0 ] ,\n\t\t\t[ rdfs:label \"On\" ; rdf:value 1 ] ;")

# LV2 versions: minor and micro from the project's minor and patch numbers (an even minor is a
# release).
set (ZENTREL_LV2_MINOR "${PROJECT_VERSION_MINOR}")
set (ZENTREL_LV2_MICRO "${PROJECT_VERSION_PATCH}")

foreach (file IN ITEMS manifest.ttl dsp.ttl presets.ttl)
    configure_file ("${CMAKE_CURRENT_SOURCE_DIR}/resources/lv2/${file}.in" "${turtle_folder}/${file}" @ONLY)
endforeach()

if (CMAKE_CONFIGURATION_TYPES)
    add_custom_command (TARGET Zentrel_LV2Native POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${turtle_folder}" "${ZENTREL_LV2_NATIVE_BUNDLE}"
        VERBATIM)
endif()

# Its UI: the window (SwitchPanel) over the control ports and the plugin's link, in a binary of
# its own in the same bundle, built with the framework. The host loads it only when it opens the
# plugin's window, so the plugin itself starts no framework, thread or display.
set (ZENTREL_LV2_UI_SOURCES
    source/lv2ui/Lv2Ui.cpp
    source/lv2ui/Lv2PanelModel.cpp)
set (ZENTREL_LV2_UI_PANEL_SOURCES
    source/SwitchPanel.cpp
    source/LightsAndVisualsMenu.cpp
    source/HostMidiView.cpp
    source/ui/FontFactory.cpp
    source/ui/KerningTableTypeface.cpp
    source/ui/LegacyTextLookAndFeel.cpp
    source/engine/ChordNames.cpp)

add_library (Zentrel_LV2UI MODULE ${ZENTREL_LV2_UI_SOURCES} ${ZENTREL_LV2_UI_PANEL_SOURCES})
target_include_directories (Zentrel_LV2UI PRIVATE source)
# juce_audio_processors for the host's name in the input list (juce::PluginHostType).
target_link_libraries (Zentrel_LV2UI PRIVATE
    PkgConfig::ZENTREL_LV2
    ZentrelFonts
    juce::juce_gui_basics
    juce::juce_audio_processors
    juce::juce_recommended_config_flags)
# Debian's framework uses the system's image libraries, which its own targets link.
if (TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (Zentrel_LV2UI PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions (Zentrel_LV2UI PRIVATE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=0)
zentrel_include_juce_as_system (Zentrel_LV2UI)
set_target_properties (Zentrel_LV2UI PROPERTIES
    OUTPUT_NAME ZentrelUI
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY "${ZENTREL_LV2_NATIVE_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
# Only lv2ui_descriptor is exported (the standard library's templates over the framework's
# types included), so the framework in here never meets another copy in the host (the
# framework's LV2 or VST3, of another version perhaps, loaded beside it).
file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/ZentrelUI.map" "{ global: lv2ui_descriptor; local: *; };\n")
target_link_options (Zentrel_LV2UI PRIVATE -Wl,--no-undefined -Wl,-z,now -Wl,--exclude-libs,ALL
                     "-Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/ZentrelUI.map")
zentrel_strict_warnings (${ZENTREL_LV2_UI_SOURCES})
zentrel_apply_sanitizer (Zentrel_LV2UI)
if (CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_property (TARGET Zentrel_LV2UI APPEND PROPERTY COMPILE_OPTIONS -fconstexpr-steps=16000000)
endif()

configure_file ("${CMAKE_CURRENT_SOURCE_DIR}/resources/lv2/ui.ttl.in" "${turtle_folder}/ui.ttl" @ONLY)
