# The VeskEQ plug-in. The processor lives in vesk_processor; this target adds
# the entry points and the format wrappers.
set(vesk_plugin_formats VST3 LV2 Standalone)
if(APPLE)
  list(APPEND vesk_plugin_formats AU)
endif()

# The maker's web address: the LV2 metadata's homepage and, unless set
# otherwise, the address ARA hosts show for the plug-in.
set(VESK_MAKER_WEBSITE "https://dralin.com")
set(VESK_LV2_URI "${VESK_MAKER_WEBSITE}/plugins/veskeq")
set(VESK_ARA_INFORMATION_URL "" CACHE STRING "Web address ARA hosts show for VeskEQ (empty: the maker's web address)")
set(vesk_ara_information_url "${VESK_ARA_INFORMATION_URL}")
if(vesk_ara_information_url STREQUAL "")
  set(vesk_ara_information_url "${VESK_MAKER_WEBSITE}")
endif()
target_compile_definitions(vesk_graph PRIVATE VESK_ARA_INFORMATION_URL="${vesk_ara_information_url}")

juce_add_plugin(VeskEQ
  PRODUCT_NAME "VeskEQ"
  COMPANY_NAME "Vesk"
  COMPANY_WEBSITE "${VESK_MAKER_WEBSITE}"
  BUNDLE_ID "com.dralin.veskeq"
  PLUGIN_MANUFACTURER_CODE Vesk
  PLUGIN_CODE Vskq
  AU_EXPORT_PREFIX VeskEQAU
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  COPY_PLUGIN_AFTER_BUILD FALSE
  FORMATS ${vesk_plugin_formats}
  LV2URI "${VESK_LV2_URI}"
  VERSION ${PROJECT_VERSION})

target_sources(VeskEQ PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PluginEntry.cpp)
target_include_directories(VeskEQ PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(VeskEQ PUBLIC
  JucePlugin_LV2URI="${VESK_LV2_URI}"
  JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(VeskEQ PRIVATE juce::juce_audio_plugin_client_utils PUBLIC vesk_processor vesk_editor vesk_juce)

# Each plug-in binary exports only its format's entry points (plugin/exports):
# the project's libraries and JUCE's are built with default visibility, and a
# host that loads two plug-ins with global binding would otherwise run one
# binary's functions against the other's state.
foreach(format IN ITEMS LV2 VST3)
  if(TARGET VeskEQ_${format} AND UNIX AND NOT APPLE)
    string(TOLOWER ${format} vesk_map)
    set(vesk_map "${CMAKE_CURRENT_LIST_DIR}/exports/${vesk_map}.map")
    target_link_options(VeskEQ_${format} PRIVATE "LINKER:--version-script=${vesk_map}")
    set_property(TARGET VeskEQ_${format} APPEND PROPERTY LINK_DEPENDS "${vesk_map}")
  endif()
endforeach()

# JUCE writes the LV2 bundle's dsp.ttl as the bundle is linked; its choice
# parameters' scale points and its empty maintainer addresses are then
# corrected (plugin/lv2).
if(TARGET VeskEQ_LV2)
  add_dependencies(VeskEQ_LV2 vesk_lv2_scale_points)
  add_custom_command(TARGET VeskEQ_LV2 POST_BUILD
    COMMAND vesk_lv2_scale_points "$<TARGET_FILE_DIR:VeskEQ_LV2>/dsp.ttl"
    VERBATIM)
endif()

# Plug-in tests: the processor in-process, and the built bundles in JUCE's hosts.
if(VESK_BUILD_TESTS)
  file(GLOB vesk_plugin_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*.cpp)
  if(vesk_plugin_tests)
    vesk_add_gtest(vesk_plugin_tests SOURCES ${vesk_plugin_tests} LIBS VeskEQ vesk_fake_ara_host vesk_fake_brain
      PRECOMPILE <juce_audio_processors/juce_audio_processors.h> <juce_gui_basics/juce_gui_basics.h>)
    set(vesk_artefacts "${CMAKE_CURRENT_BINARY_DIR}/VeskEQ_artefacts/$<CONFIG>")
    add_dependencies(vesk_plugin_tests VeskEQ_VST3 VeskEQ_LV2)
    target_compile_definitions(vesk_plugin_tests PRIVATE
      VESK_LV2_URI="${VESK_LV2_URI}"
      VESK_MAKER_WEBSITE="${VESK_MAKER_WEBSITE}")
    vesk_build_paths(vesk_plugin_tests
      VESK_VST3_BUNDLE "${vesk_artefacts}/VST3/VeskEQ.vst3"
      VESK_LV2_BUNDLE "${vesk_artefacts}/LV2/VeskEQ.lv2"
      VESK_LV2_HELPER "$<TARGET_FILE:juce_lv2_helper>")
  endif()
endif()
