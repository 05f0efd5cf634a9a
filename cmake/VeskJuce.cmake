# JUCE comes from Debian. Its modules are compiled once, into vesk_juce; every
# library, program and test links that target instead of compiling JUCE again.
# Debian ships JUCE with an exact-version config file, so "7" alone is refused.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
pkg_check_modules(VESK_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(vesk_juce STATIC)

target_link_libraries(vesk_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags
    PkgConfig::VESK_CODECS
    PkgConfig::VESK_CURL
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(vesk_juce
  PUBLIC
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    DONT_SET_USING_JUCE_NAMESPACE=1
  INTERFACE
    $<TARGET_PROPERTY:vesk_juce,COMPILE_DEFINITIONS>)

target_include_directories(vesk_juce
  INTERFACE
    $<TARGET_PROPERTY:vesk_juce,INCLUDE_DIRECTORIES>)

set_target_properties(vesk_juce PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# Warnings that JUCE's own sources raise are not ours to fix.
target_compile_options(vesk_juce PRIVATE -w)

# The ALSA sequencer names the brain's MIDI client (the owner of the "Vesk
# Control" ports) after this; there is no JUCE application object to name it.
get_target_property(vesk_juce_device_sources juce::juce_audio_devices INTERFACE_SOURCES)
foreach(source IN LISTS vesk_juce_device_sources)
  if(source MATCHES "juce_audio_devices\\.cpp$")
    set_source_files_properties(${source} TARGET_DIRECTORY vesk_juce PROPERTIES COMPILE_DEFINITIONS "JUCE_ALSA_MIDI_NAME=\"VeskBrain\"")
  endif()
endforeach()
