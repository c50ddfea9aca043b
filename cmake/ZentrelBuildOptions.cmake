# Compiler launcher, warning policy and sanitizer switches shared by every target of the project.

find_program (ZENTREL_CCACHE ccache)
if (ZENTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # Paths below the source folder are hashed relative, so clones and build folders share hits.
    set (launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "${ZENTREL_CCACHE}")
    set (CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set (CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# JUCE's recommended warnings, as errors, for the project's own files only: JUCE's headers
# trip some of GCC 12's newer warnings in Release builds. Deprecations stay warnings so that a
# JUCE 8 build, which deprecates the legacy font constructors, still compiles.
function (zentrel_strict_warnings)
    set (flags
        -Wall -Wextra -Wshadow-all -Wshadow -Wstrict-aliasing -Wuninitialized -Wunused-parameter
        -Wconversion -Wsign-compare -Wsign-conversion -Wunreachable-code -Wcast-align
        -Wno-ignored-qualifiers -Wswitch-enum -Wredundant-decls -Wpedantic -Wzero-as-null-pointer-constant
        -Woverloaded-virtual -Wreorder -Wnon-virtual-dtor
        -Werror -Wno-error=deprecated-declarations)
    if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list (REMOVE_ITEM flags -Wshadow-all)
    endif()
    # Source properties are seen only by targets of the directory they are set in: set them for
    # the caller's directory too, or targets made in tests/ would compile without the flags.
    set_source_files_properties (${ARGN} DIRECTORY "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}"
                                 PROPERTIES COMPILE_OPTIONS "${flags}")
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
    elseif (ZENTREL_SANITIZER STREQUAL "")
        return()
    else()
        message (FATAL_ERROR "Unknown ZENTREL_SANITIZER '${ZENTREL_SANITIZER}'")
    endif()
    target_compile_options (${target} PRIVATE ${flags})
    target_link_options (${target} PRIVATE ${flags})
endfunction()
