# Compiler launcher, warning policy and sanitizer switches shared by every target of the project.

find_program (ZENTREL_CCACHE ccache)
if (ZENTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # Paths below the source folder are hashed relative, so clones and build folders share hits;
    # builds with debug information (the fuzzers') share them too, as the folder is not hashed.
    # The launcher is one program, a wrapper generated into the build folder, never a command
    # with arguments: JUCE passes the launcher on to the build of its helper tool, and a list
    # would be split into wrong arguments there.
    set (launcher "${CMAKE_BINARY_DIR}/zentrel-ccache")
    file (CONFIGURE OUTPUT "${launcher}" @ONLY
          CONTENT "#!/bin/sh\nCCACHE_BASEDIR='@CMAKE_SOURCE_DIR@' CCACHE_NOHASHDIR=1 exec '@ZENTREL_CCACHE@' \"$@\"\n")
    file (CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
    set (CMAKE_C_COMPILER_LAUNCHER "${launcher}")
    set (CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
endif()

# JUCE's recommended warnings, as errors, for the project's own files only. JUCE's headers are
# not judged by them: they are included as system headers (zentrel_include_juce_as_system).
function (zentrel_strict_warnings)
    set (flags
        -Wall -Wextra -Wshadow-all -Wshadow -Wstrict-aliasing -Wuninitialized -Wunused-parameter
        -Wconversion -Wsign-compare -Wsign-conversion -Wunreachable-code -Wcast-align
        -Wno-ignored-qualifiers -Wswitch-enum -Wredundant-decls -Wpedantic -Wzero-as-null-pointer-constant
        -Woverloaded-virtual -Wreorder -Wnon-virtual-dtor
        -Werror)
    if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list (REMOVE_ITEM flags -Wshadow-all)
    endif()
    # Line coverage of our own files only (the framework stays uninstrumented).
    if (ZENTREL_SANITIZER STREQUAL "fuzzer-coverage")
        list (APPEND flags -fprofile-instr-generate -fcoverage-mapping)
    endif()
    # Source properties are seen only by targets of the directory they are set in: set them for
    # the caller's directory too, or targets made in tests/ would compile without the flags.
    set_source_files_properties (${ARGN} DIRECTORY "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}"
                                 PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# Makes the JUCE modules' include folders system folders for the target and for everything that
# links it, so that warnings inside the framework's headers (GCC 12's -Wdangling-pointer on 7.0.5,
# -Wconversion in later 8.x headers) are neither reported nor made errors in our files. Call it
# after the target links its JUCE modules.
function (zentrel_include_juce_as_system target)
    set (folders)
    foreach (module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                             juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats
                             juce_audio_processors juce_audio_utils juce_audio_plugin_client)
        if (TARGET ${module})
            get_target_property (moduleFolders ${module} INTERFACE_INCLUDE_DIRECTORIES)
            if (moduleFolders)
                list (APPEND folders ${moduleFolders})
            endif()
        endif()
    endforeach()
    list (REMOVE_DUPLICATES folders)
    target_include_directories (${target} SYSTEM PUBLIC ${folders})
endfunction()

function (zentrel_apply_sanitizer target)
    if (ZENTREL_SANITIZER STREQUAL "address")
        set (flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    elseif (ZENTREL_SANITIZER STREQUAL "thread")
        set (flags -fsanitize=thread -fno-omit-frame-pointer)
    elseif (ZENTREL_SANITIZER STREQUAL "fuzzer")
        # Coverage instrumentation for libFuzzer plus ASan+UBSan; only the fuzz targets link the
        # fuzzer's main (see fuzz/CMakeLists.txt). Needs clang.
        if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            message (FATAL_ERROR "ZENTREL_SANITIZER=fuzzer needs clang (CC=clang CXX=clang++)")
        endif()
        set (flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    elseif (ZENTREL_SANITIZER STREQUAL "fuzzer-coverage")
        # The fuzz targets built to replay corpora and measure line coverage (fuzz/deep-run.sh):
        # no sanitizer; our own files carry the coverage flags (zentrel_strict_warnings).
        if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            message (FATAL_ERROR "ZENTREL_SANITIZER=fuzzer-coverage needs clang (CC=clang CXX=clang++)")
        endif()
        target_link_options (${target} PRIVATE -fprofile-instr-generate)
        return()
    elseif (ZENTREL_SANITIZER STREQUAL "")
        return()
    else()
        message (FATAL_ERROR "Unknown ZENTREL_SANITIZER '${ZENTREL_SANITIZER}'")
    endif()
    target_compile_options (${target} PRIVATE ${flags})
    target_link_options (${target} PRIVATE ${flags})
endfunction()
