# The LV2 bundle's Turtle, finished after the framework's helper has written it.
#
# The framework's helper (juce_lv2_helper, run as a post-build step of the LV2 target) describes
# every plugin that is not a synth as a plain lv2:Plugin. Hosts sort their plugin lists by the
# plugin's class, so a MIDI effect that says only lv2:Plugin is hidden among the audio effects.
# This adds the statement "<uri> a lv2:MIDIPlugin ." to the bundle's manifest.ttl and dsp.ttl.
# It appends a whole statement with full IRIs instead of editing the helper's lines, so it does not
# depend on how a framework version words or orders its Turtle (the helpers of 7.0.5 and 8.0.4 both write these two files).
#
# Included from CMakeLists.txt, it offers zentrel_lv2_declare_midi_plugin (target uri); run as a
# script (cmake -DBUNDLE=... -DPLUGIN_URI=... -P ZentrelLv2Bundle.cmake) it edits one bundle.

if (CMAKE_SCRIPT_MODE_FILE)
    if (NOT BUNDLE OR NOT PLUGIN_URI)
        message (FATAL_ERROR "usage: cmake -DBUNDLE=<folder.lv2> -DPLUGIN_URI=<uri> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()

    set (midi_plugin_class "http://lv2plug.in/ns/lv2core#MIDIPlugin")
    set (statement "<${PLUGIN_URI}> a <${midi_plugin_class}> .")

    foreach (name IN ITEMS manifest.ttl dsp.ttl)
        set (file "${BUNDLE}/${name}")
        if (NOT EXISTS "${file}")
            message (FATAL_ERROR "${file} is missing: the framework's helper did not write the bundle's Turtle")
        endif()
        file (READ "${file}" turtle)
        # The helper names the plugin in both files; a file without it is not the one we expect.
        string (FIND "${turtle}" "<${PLUGIN_URI}>" at)
        if (at EQUAL -1)
            message (FATAL_ERROR "${file} does not describe <${PLUGIN_URI}>")
        endif()
        # The helper rewrites the files on every link; a build that did not relink leaves our
        # statement in place, so add it only once.
        string (FIND "${turtle}" "${statement}" at)
        if (at EQUAL -1)
            file (APPEND "${file}" "\n# A MIDI effect: hosts list it among their MIDI plugins.\n${statement}\n")
        endif()
    endforeach()
    return()
endif()

set (ZENTREL_LV2_BUNDLE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Declares the LV2 plugin of 'target' (a framework LV2 target) a MIDI plugin, after each link.
# Post-build commands run in the order they were added, so this runs after the framework's helper,
# which juce_add_plugin added when it made the target.
function (zentrel_lv2_declare_midi_plugin target uri)
    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}>" "-DPLUGIN_URI=${uri}"
                -P "${ZENTREL_LV2_BUNDLE_SCRIPT}"
        COMMENT "Declaring ${uri} an LV2 MIDI plugin"
        VERBATIM)
endfunction()
