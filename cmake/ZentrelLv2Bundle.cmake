# The LV2 bundle's Turtle, finished after the framework's helper has written it.
#
# The framework's helper (juce_lv2_helper, run as a post-build step of the LV2 target) writes
# manifest.ttl, dsp.ttl and ui.ttl. What it writes needs six mends before hosts and validators
# take it as it is meant:
#   - it describes every plugin that is not a synth as a plain lv2:Plugin. Hosts sort their plugin
#     lists by the plugin's class, so a MIDI effect that says only that is hidden among the audio
#     effects: add "<uri> a lv2:MIDIPlugin" to manifest.ttl and dsp.ttl. lilv knows a class only
#     from a bundle that defines it, and the one that defines lv2:MIDIPlugin (lv2core's, from the
#     LV2 development files) is often not installed where a DAW is: manifest.ttl defines the class
#     too, with lv2core's own statements, as other MIDI plugin bundles do;
#   - it takes the plugin's description, the maintainer's homepage and mail address from
#     juce_add_plugin's DESCRIPTION, COMPANY_WEBSITE and COMPANY_EMAIL, which the project leaves
#     unset: the description is then the plugin's name, and the two addresses are "<>", which
#     resolve to dsp.ttl itself. Write the project's own (its AppStream metadata and Debian
#     copyright file carry the same homepage and contact) where the helper wrote the empty ones,
#     and give the project its homepage;
#   - it gives the plugin a doap:maintainer and a doap:release, properties of a doap:Project, but
#     does not say the plugin is one: add "<uri> a doap:Project" to dsp.ttl (hosts built on lilv
#     still take lv2:MIDIPlugin as the plugin's class, whatever the order of the statements; the
#     bundle test checks that);
#   - it gives each parameter with steps lv2:portProperty lv2:enumeration (and lv2:toggled for a
#     switch), properties of ports, which a parameter is not: drop them. The scale points that
#     follow stay, so hosts still offer the parameter's value texts ("Ch 8", "On");
#   - its preset stores the program number under <uri:Program>, a property it never defines: define
#     it, with a label, in manifest.ttl (where the preset is);
#   - in ui.ttl it lists ui:noUserResize (a feature) as extension data and opts:interface
#     (extension data) as an optional feature, besides listing each in its right place: drop the
#     two wrong entries.
# Statements are appended whole, with full IRIs, so they do not depend on the helper's prefixes;
# the two ui.ttl entries are removed only where the helper's text has them (the helpers of 7.0.5
# and 8.0.4 write the same text). A helper that one day writes something else leaves that file
# as it is, and the bundle test (tests/plugins, sord_validate) says what is still wrong.
#
# Included from CMakeLists.txt, it offers zentrel_lv2_finish_bundle (target uri); run as a script
# (cmake -DBUNDLE=... -DPLUGIN_URI=... -P ZentrelLv2Bundle.cmake) it finishes one bundle.

if (CMAKE_SCRIPT_MODE_FILE)
    if (NOT BUNDLE OR NOT PLUGIN_URI)
        message (FATAL_ERROR "usage: cmake -DBUNDLE=<folder.lv2> -DPLUGIN_URI=<uri> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()

    set (lv2 "http://lv2plug.in/ns/lv2core#")
    set (rdfs "http://www.w3.org/2000/01/rdf-schema#")
    set (midi_plugin "<${PLUGIN_URI}> a <${lv2}MIDIPlugin> .")
    set (midi_plugin_class "<${lv2}MIDIPlugin>\n\ta <${rdfs}Class> ;\n\t<${rdfs}subClassOf> <${lv2}Plugin> ;\n\t<${rdfs}label> \"MIDI Plugin\" .")

    set (homepage "https://brivane.invalid/zentrel/")
    set (mailbox "mailto:zentrel@brivane.invalid")
    set (description "Turns held notes into twelve on/off MIDI switches: one Control Change per pitch class, 127 when the class starts sounding and 0 when it stops, each right after the note that caused it.")
    set (project_homepage "<${PLUGIN_URI}> <http://usefulinc.com/ns/doap#homepage> <${homepage}> .")
    set (project "<${PLUGIN_URI}> a <http://usefulinc.com/ns/doap#Project> .")
    set (program_property "<${PLUGIN_URI}:Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n\t<http://www.w3.org/2000/01/rdf-schema#label> \"Program\" ;\n\t<http://www.w3.org/2000/01/rdf-schema#range> <http://www.w3.org/2001/XMLSchema#int> .")

    # Reads a file the helper wrote, failing when it is missing or does not describe the plugin.
    function (read_turtle name out)
        set (file "${BUNDLE}/${name}")
        if (NOT EXISTS "${file}")
            message (FATAL_ERROR "${file} is missing: the framework's helper did not write the bundle's Turtle")
        endif()
        file (READ "${file}" turtle)
        string (FIND "${turtle}" "<${PLUGIN_URI}" at)
        if (at EQUAL -1)
            message (FATAL_ERROR "${file} does not describe <${PLUGIN_URI}>")
        endif()
        set (${out} "${turtle}" PARENT_SCOPE)
    endfunction()

    # Appends a statement unless it is there already: the helper rewrites the files on every link,
    # but a build that did not relink leaves our statements in place.
    function (append_once name turtle comment statement)
        string (FIND "${turtle}" "${statement}" at)
        if (at EQUAL -1)
            file (APPEND "${BUNDLE}/${name}" "\n# ${comment}\n${statement}\n")
        endif()
    endfunction()

    read_turtle (manifest.ttl manifest)
    append_once (manifest.ttl "${manifest}" "A MIDI effect: hosts list it among their MIDI plugins." "${midi_plugin}")
    append_once (manifest.ttl "${manifest}" "The class, for hosts whose LV2 installation lacks lv2core's definition of it." "${midi_plugin_class}")
    string (FIND "${manifest}" "<${PLUGIN_URI}:Program>" at)
    if (NOT at EQUAL -1)
        append_once (manifest.ttl "${manifest}" "The state property of the presets: the program number." "${program_property}")
    endif()

    read_turtle (dsp.ttl dsp)
    set (described "${dsp}")
    string (REPLACE "\tdoap:description \"Zentrel\" ;\n" "\tdoap:description \"${description}\" ;\n" described "${described}")
    string (REPLACE "\t\tfoaf:homepage <> ;\n" "\t\tfoaf:homepage <${homepage}> ;\n" described "${described}")
    string (REPLACE "\t\tfoaf:mbox <> ;\n" "\t\tfoaf:mbox <${mailbox}> ;\n" described "${described}")
    string (REGEX REPLACE "\tlv2:portProperty lv2:enumeration[^;\n]*;\n" "" described "${described}")
    if (NOT described STREQUAL dsp)
        file (WRITE "${BUNDLE}/dsp.ttl" "${described}")
        set (dsp "${described}")
    endif()
    append_once (dsp.ttl "${dsp}" "A MIDI effect: hosts list it among their MIDI plugins." "${midi_plugin}")
    append_once (dsp.ttl "${dsp}" "The plugin has a maintainer and releases, as a project does." "${project}")
    append_once (dsp.ttl "${dsp}" "The project's homepage." "${project_homepage}")

    if (EXISTS "${BUNDLE}/ui.ttl")
        file (READ "${BUNDLE}/ui.ttl" ui)
        set (mended "${ui}")
        string (REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;"
                        "\t\topts:interface ,\n\t\tui:resize ;" mended "${mended}")
        string (REPLACE "\t\topts:interface ,\n\t\topts:options ;" "\t\topts:options ;" mended "${mended}")
        if (NOT mended STREQUAL ui)
            file (WRITE "${BUNDLE}/ui.ttl" "${mended}")
        endif()
    endif()
    return()
endif()

set (ZENTREL_LV2_BUNDLE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Finishes the LV2 bundle of 'target' (a framework LV2 target) after each link. Post-build
# commands run in the order they were added, so this runs after the framework's helper, which
# juce_add_plugin added when it made the target.
function (zentrel_lv2_finish_bundle target uri)
    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}>" "-DPLUGIN_URI=${uri}"
                -P "${ZENTREL_LV2_BUNDLE_SCRIPT}"
        COMMENT "Finishing the LV2 bundle's Turtle: a MIDI plugin, valid against the LV2 schemas"
        VERBATIM)
endfunction()
