# JUCE comes from Debian. Its modules are compiled once, into four static
# libraries stacked by what they need, so that a program compiles and links only
# the modules it uses (the brain and its tests need no window code):
#
#   vesk_juce_core   juce_core, juce_events, juce_data_structures, juce_cryptography
#   vesk_juce_audio  + juce_audio_basics, juce_audio_formats, juce_audio_devices, juce_dsp
#   vesk_juce_gui    + juce_graphics, juce_gui_basics, juce_gui_extra
#   vesk_juce        + juce_audio_processors, juce_audio_utils (everything; the plug-in)
#
# Every library, program and test links one of these instead of a juce:: module,
# so no executable compiles JUCE's sources again.
# Debian ships JUCE with an exact-version config file, so "7" alone is refused.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
pkg_check_modules(VESK_CURL REQUIRED IMPORTED_TARGET libcurl)

# A sanitizer build compiles some layers exactly as the plain build does (see
# PLAIN_UNDER below). Given the plain build's folder (scripts/test passes it), it
# links that build's archives of those layers instead of compiling them again,
# when that folder was configured with the same compiler and flags.
set(VESK_PLAIN_BUILD_DIR "" CACHE PATH "A plain build folder whose JUCE layers a sanitizer build may link")
set(vesk_plain_juce_dir "")
if(VESK_SANITIZE AND VESK_PLAIN_BUILD_DIR AND EXISTS "${VESK_PLAIN_BUILD_DIR}/CMakeCache.txt")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" vesk_type)
  set(vesk_compared CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_C_COMPILER CMAKE_CXX_FLAGS CMAKE_C_FLAGS
      CMAKE_CXX_FLAGS_${vesk_type} CMAKE_C_FLAGS_${vesk_type} VESK_SANITIZE)
  load_cache("${VESK_PLAIN_BUILD_DIR}" READ_WITH_PREFIX vesk_plain_ ${vesk_compared})
  set(vesk_plain_juce_dir "${VESK_PLAIN_BUILD_DIR}")
  foreach(variable IN LISTS vesk_compared)
    if(variable STREQUAL "VESK_SANITIZE")
      set(wanted "")
    else()
      set(wanted "${${variable}}")
    endif()
    if(NOT "${vesk_plain_${variable}}" STREQUAL "${wanted}")
      message(STATUS "${VESK_PLAIN_BUILD_DIR} differs in ${variable}: its JUCE layers are compiled here")
      set(vesk_plain_juce_dir "")
      break()
    endif()
  endforeach()
endif()

# vesk_juce_layer(<name> MODULES <juce modules...> [DEPENDS <lower layers...>]
#                 [PLAIN_UNDER <thread|address>...])
# A JUCE module target carries its sources and those of every module it depends
# on, so linking it would compile the lower layers again. A layer therefore
# compiles only its own modules' sources and takes the rest of each module's
# usage (definitions, include folders, system libraries) without its sources.
# PLAIN_UNDER: under those sanitizers the layer is compiled as in the plain
# build, or linked from it. Sets <name>_scope to the keyword for its usage.
function(vesk_juce_layer name)
  cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS;PLAIN_UNDER" ${ARGN})
  set(plain OFF)
  if(VESK_SANITIZE AND VESK_SANITIZE IN_LIST ARG_PLAIN_UNDER)
    set(plain ON)
  endif()
  if(plain AND vesk_plain_juce_dir)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION
      "${vesk_plain_juce_dir}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}${CMAKE_STATIC_LIBRARY_SUFFIX}")
    set(scope INTERFACE)
  else()
    add_library(${name} STATIC)
    set(scope PUBLIC)
  endif()
  foreach(module IN LISTS ARG_MODULES)
    if(scope STREQUAL "PUBLIC")
      get_target_property(module_sources juce::${module} INTERFACE_SOURCES)
      target_sources(${name} PRIVATE ${module_sources})
    endif()
    target_compile_definitions(${name} ${scope}
      $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    target_include_directories(${name} ${scope}
      $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${name} INTERFACE $<LINK_ONLY:juce::${module}>)
  endforeach()
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
  set(${name}_scope ${scope} PARENT_SCOPE)
  if(scope STREQUAL "INTERFACE")
    return()
  endif()
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
  # Warnings that JUCE's own sources raise are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  if(plain)
    vesk_uninstrumented(${name})
  endif()
endfunction()

# Compiling JUCE's modules with a sanitizer is the slowest part of a sanitizer
# build by far (juce_gui_basics, juce_audio_processors, juce_core and juce_dsp
# take minutes each, and gigabytes, under AddressSanitizer). Where it loses
# nothing for our code they are built as in the plain build (PLAIN_UNDER), so
# the plain build's archives or the compiler cache serve them:
# - the window modules run none of our threads, under either sanitizer;
# - AddressSanitizer checks every access that instrumented code makes, to any
#   heap block (its allocator serves JUCE's too), and reports nothing false about
#   uninstrumented code; what it does not see is an access made inside JUCE's
#   own compiled functions. So under it every JUCE layer is plain;
#   ThreadSanitizer keeps the rest instrumented: JUCE's threads, timers, message
#   queue and parameter values are where our threads meet.
vesk_juce_layer(vesk_juce_core
  MODULES juce_core juce_events juce_data_structures juce_cryptography
  PLAIN_UNDER address)

# The settings every JUCE header must see alike, in our code and in JUCE's.
target_compile_definitions(vesk_juce_core
  ${vesk_juce_core_scope}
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
    DONT_SET_USING_JUCE_NAMESPACE=1)
target_link_libraries(vesk_juce_core
  ${vesk_juce_core_scope}
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags
    PkgConfig::VESK_CURL)

vesk_juce_layer(vesk_juce_audio
  MODULES juce_audio_basics juce_audio_formats juce_audio_devices juce_dsp
  DEPENDS vesk_juce_core
  PLAIN_UNDER address)
target_link_libraries(vesk_juce_audio ${vesk_juce_audio_scope} PkgConfig::VESK_CODECS)

# The ALSA sequencer names the brain's MIDI client (the owner of the "Vesk
# Control" ports) after this; there is no JUCE application object to name it.
if(vesk_juce_audio_scope STREQUAL "PUBLIC")
  get_target_property(vesk_juce_device_sources juce::juce_audio_devices INTERFACE_SOURCES)
  foreach(source IN LISTS vesk_juce_device_sources)
    if(source MATCHES "juce_audio_devices\\.cpp$")
      set_source_files_properties(${source} TARGET_DIRECTORY vesk_juce_audio PROPERTIES COMPILE_DEFINITIONS "JUCE_ALSA_MIDI_NAME=\"VeskBrain\"")
    endif()
  endforeach()
endif()

vesk_juce_layer(vesk_juce_gui
  MODULES juce_graphics juce_gui_basics juce_gui_extra
  DEPENDS vesk_juce_core
  PLAIN_UNDER thread address)
target_link_libraries(vesk_juce_gui ${vesk_juce_gui_scope} juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

vesk_juce_layer(vesk_juce
  MODULES juce_audio_processors juce_audio_utils
  DEPENDS vesk_juce_gui vesk_juce_audio
  PLAIN_UNDER address)


# Precompiled headers. Most of a unit's compile time here is spent reading
# JUCE's and GoogleTest's headers, the same ones in every unit of a target; the
# largest targets read them once, from a header compiled for the target.
# scripts/build sets the compiler cache's sloppiness so that it still caches
# these units (pch_defines, time_macros, include_file_mtime/ctime).
option(VESK_PRECOMPILED_HEADERS "Precompile the common headers of the largest targets" ON)

# vesk_precompile_headers(<target> <headers...>): when the target exists.
# vesk_precompile_headers(<target> REUSE_FROM <other>): the other target's,
# built once for both.
function(vesk_precompile_headers target)
  if(NOT VESK_PRECOMPILED_HEADERS OR NOT TARGET ${target})
    return()
  endif()
  if(ARGV1 STREQUAL "REUSE_FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND VESK_CCACHE)
    # The compiler cache hashes the precompiled header only when the compiler
    # is told to keep its inclusion in the preprocessed text.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# vesk_share_precompiled_headers(<target> <group> <headers...>): the first
# target of <group> compiles the headers, every later one reuses them. A
# group's targets compile with the same flags and definitions (GCC refuses a
# precompiled header made otherwise, and -Winvalid-pch says so): libraries and
# programs (-fPIC, -fPIE) and test programs (-O1) are groups of their own.
function(vesk_share_precompiled_headers target group)
  if(NOT VESK_PRECOMPILED_HEADERS OR NOT TARGET ${target})
    return()
  endif()
  get_property(owner GLOBAL PROPERTY vesk_precompiled_${group})
  if(owner)
    vesk_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    vesk_precompile_headers(${target} ${ARGN})
    set_property(GLOBAL PROPERTY vesk_precompiled_${group} ${target})
  endif()
endfunction()

# The plug-in's libraries and test programs read JUCE's plug-in and window
# headers in nearly every unit, and reading them was most of each unit's compile
# time (about five sixths): they are compiled once for all the libraries and
# once for all the test programs.
set(VESK_PLUGIN_HEADERS <juce_audio_processors/juce_audio_processors.h> <juce_gui_basics/juce_gui_basics.h>
    <algorithm> <atomic> <functional> <map> <memory> <optional> <vector>)

# vesk_plugin_precompiled_headers(<target>): a library or test program of the plug-in.
function(vesk_plugin_precompiled_headers target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    vesk_share_precompiled_headers(${target} plugin_tests ${VESK_PLUGIN_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  else()
    vesk_share_precompiled_headers(${target} plugin_libraries ${VESK_PLUGIN_HEADERS})
  endif()
endfunction()

