# zt_add_product: one deliverable from its product folder and its identity.
#
#   zt_add_product(<target>
#       NAME "CALDEX EQ"            plug-in name the host lists (also the bundle's name)
#       CODE Zca5                   four-character plug-in code
#       CATEGORIES Fx EQ            VST3 subcategories, joined with "|"
#       [SIDECHAIN]                 adds the input bus "Sidechain"
#       [MIDI]                      accepts MIDI (one event input bus)
#       SOURCES <files...>)         the product definition (hooks, chain, presets)
#
# The shared code (JUCE, core, ui, modules) comes in through zt_shared; the bundle compiles only
# JUCE's VST3 client (it needs the product's identity as definitions) and links the product's
# definition, compiled once in <target>_definition.
set(ZT_VENDOR "ZILTRANE")
set(ZT_MANUFACTURER_CODE "Zqtn")
set(ZT_VERSION "1.0.0")
set(ZT_WEBSITE "https://ziltrane.example")
set(ZT_EMAIL "support@ziltrane.example")

function(zt_add_product target)
    cmake_parse_arguments(ARG "SIDECHAIN;MIDI" "NAME;CODE" "CATEGORIES;SOURCES" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_CODE)
        message(FATAL_ERROR "zt_add_product(${target}) needs NAME and CODE")
    endif()
    set(midi FALSE)
    set(accepts_midi false)
    if(ARG_MIDI)
        set(midi TRUE)
        set(accepts_midi true)
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_NAME}"
        PLUGIN_NAME "${ARG_NAME}"
        COMPANY_NAME "${ZT_VENDOR}"
        COMPANY_WEBSITE "${ZT_WEBSITE}"
        COMPANY_EMAIL "${ZT_EMAIL}"
        PLUGIN_MANUFACTURER_CODE ${ZT_MANUFACTURER_CODE}
        PLUGIN_CODE ${ARG_CODE}
        VERSION ${ZT_VERSION}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT ${midi}
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES ${ARG_CATEGORIES}
        COPY_PLUGIN_AFTER_BUILD FALSE)

    set(has_sidechain false)
    if(ARG_SIDECHAIN)
        set(has_sidechain true)
    endif()
    set(options_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}_Entry.cpp")
    file(CONFIGURE OUTPUT "${options_cpp}" CONTENT
"// Generated from the product's build call: its options and the processor the VST3 client creates.
#include \"core/ZTProcessor.h\"
zt::ProductOptions zt::getProductOptions() { return { @has_sidechain@, @accepts_midi@ }; }
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new zt::ZTProcessor(); }
" @ONLY)

    # The product definition is compiled once, as objects that the bundle, the product's tests and
    # its benchmark all link: objects, so its hooks come ahead of the shared library that calls them.
    add_library(${target}_definition OBJECT ${ARG_SOURCES} "${options_cpp}")
    target_link_libraries(${target}_definition PUBLIC zt_shared)
    target_include_directories(${target}_definition PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_definitions(${target}_definition PRIVATE JUCE_STANDALONE_APPLICATION=0)
    target_compile_options(${target}_definition PRIVATE -Wall -Wextra -Wno-unused-parameter)
    zt_precompile(${target}_definition REUSE zt_shared)

    target_link_libraries(${target} PRIVATE zt_shared)
    target_link_libraries(${target}_VST3 PRIVATE ${target}_definition zt_shared)
    target_compile_options(${target}_VST3 PRIVATE -Wall -Wextra -Wno-unused-parameter)
    target_compile_definitions(${target} PUBLIC ${ZT_JUCE_CONFIG})

    # A bundle exports its VST3 entry points and nothing else, so two deliverables in one host
    # process never share JUCE's statics or ours.
    target_link_options(${target}_VST3 PRIVATE
        "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
    set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS
        "${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")

    # What the product tests and benchmarks need of it: its definition's objects, and its sources
    # (a shared hook source brings its own test along).
    set(product_sources "")
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND product_sources "${source}")
    endforeach()
    set_target_properties(${target} PROPERTIES
        ZT_PRODUCT_SOURCES "${product_sources}"
        ZT_PRODUCT_DEFINITION ${target}_definition
        ZT_PRODUCT_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")

    set_property(GLOBAL APPEND PROPERTY ZT_PRODUCT_TARGETS ${target})
endfunction()
