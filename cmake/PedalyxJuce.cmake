# The JUCE modules, compiled once into one static library that the application, the tests and the
# benchmarks share. Consumers include the module headers directly (<juce_core/juce_core.h>).
add_library(pedalyx_juce STATIC)

# The fuzz build needs only the modules of the device link, the device model and the library.
set(pedalyx_juce_ui_modules juce::juce_gui_basics juce::juce_gui_extra juce::juce_cryptography)
set(pedalyx_juce_ui_deps juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS)
if(PEDALYX_BUILD_FUZZERS)
    set(pedalyx_juce_ui_modules)
    set(pedalyx_juce_ui_deps)
endif()

target_link_libraries(pedalyx_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        ${pedalyx_juce_ui_modules}
        juce::juce_audio_basics
        juce::juce_audio_devices
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        ${pedalyx_juce_ui_deps}
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(pedalyx_juce
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_CURL=1
        JUCE_WEB_BROWSER=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_XRANDR=1
        JUCE_USE_XINERAMA=1
        JUCE_ALSA=1
        JUCE_JACK=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Module headers are found through the include folders the modules themselves add.
target_include_directories(pedalyx_juce INTERFACE $<TARGET_PROPERTY:pedalyx_juce,INCLUDE_DIRECTORIES>)
set_target_properties(pedalyx_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
