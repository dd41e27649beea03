# JUCE's modules compiled once into a static library. A deliverable, a test or the host links the
# library and sees JUCE's headers and configuration through its interface, so no target but this
# one compiles JUCE's sources.
set(ZT_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

function(zt_add_juce_library name)
    cmake_parse_arguments(ARG "HOSTING" "REUSE" "" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            juce::juce_core juce::juce_events juce::juce_data_structures
            juce::juce_graphics juce::juce_gui_basics
            juce::juce_audio_basics juce::juce_audio_processors juce::juce_audio_formats
            juce::juce_dsp
        PUBLIC
            PkgConfig::ZT_SYSLIBS)
    target_compile_definitions(${name} PRIVATE ${ZT_JUCE_CONFIG} JUCE_STANDALONE_APPLICATION=0)
    if(ARG_HOSTING)
        target_compile_definitions(${name} PRIVATE JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
    endif()
    if(ARG_REUSE)
        # Only the audio processors' sources read the hosting switches: every other module is the
        # one the library named by REUSE compiled already, so its objects are taken instead. The
        # marks are per folder, so this must be called from a folder of its own.
        foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                       juce_gui_extra juce_audio_basics juce_audio_formats juce_dsp)
            file(GLOB module_sources "${JUCE_MODULES_DIR}/${module}/${module}*.cpp")
            set_source_files_properties(${module_sources} PROPERTIES HEADER_FILE_ONLY ON)
        endforeach()
        target_sources(${name} PRIVATE "$<FILTER:$<TARGET_OBJECTS:${ARG_REUSE}>,EXCLUDE,/juce_audio_processors/>")
    endif()
    target_compile_options(${name} PRIVATE -w)

    # Re-export what JUCE gave this library privately: its include folders and its definitions
    # (module availability and configuration), so dependants compile against the same JUCE.
    set_target_properties(${name} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>"
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>")
    target_compile_definitions(${name} INTERFACE
        "$<FILTER:$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>,EXCLUDE,^(JUCE_STANDALONE_APPLICATION|NDEBUG|_NDEBUG|DEBUG|_DEBUG)>")
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# The VST3 wrapper library that juce_add_plugin links into every bundle also lists the client
# sources of every other format (AAX, ARA, LV2, Standalone, Unity, VST2). Built for VST3 alone they
# compile to nothing, yet each one parses JUCE's plug-in headers again in every bundle: keep the
# VST3 source only.
function(zt_trim_plugin_client)
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FILTER sources INCLUDE REGEX "juce_audio_plugin_client_VST3\\.cpp$")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()

# Headers every translation unit of ours parses: JUCE and the standard library, precompiled once
# per kind of target and reused by every target compiled with the same flags (GCC takes a
# precompiled header only when the options that shape code, position independence included, match).
set(ZT_PCH_HEADERS
    <juce_audio_processors/juce_audio_processors.h>
    <juce_dsp/juce_dsp.h>
    <algorithm> <array> <atomic> <cmath> <cstdint> <functional> <map> <memory> <mutex>
    <string> <utility> <vector>)

# zt_precompile(<target> [EXTRA <headers...>] | REUSE <owner>)
function(zt_precompile target)
    cmake_parse_arguments(ARG "" "REUSE" "EXTRA" ${ARGN})
    if(ARG_REUSE)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE})
    else()
        target_precompile_headers(${target} PRIVATE ${ZT_PCH_HEADERS} ${ARG_EXTRA})
    endif()
endfunction()
