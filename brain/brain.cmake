# The engineer's long texts (tool declarations, system text) are compiled into the
# program as binary data rather than kept as string literals in the code.
juce_add_binary_data(vesk_engineer_texts
  NAMESPACE EngineerTexts
  HEADER_NAME EngineerTexts.h
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/agent/texts/tool_declarations.json
    ${CMAKE_CURRENT_SOURCE_DIR}/agent/texts/system_prompt.txt
    ${CMAKE_CURRENT_SOURCE_DIR}/agent/texts/system_prompt_garageband.txt
    ${CMAKE_CURRENT_SOURCE_DIR}/agent/texts/garageband_descriptions.json)
set_target_properties(vesk_engineer_texts PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vesk_brain_agent PRIVATE vesk_engineer_texts)

# The built-in style table travels inside the brain the same way.
juce_add_binary_data(vesk_style_data
  NAMESPACE VeskStyleData
  HEADER_NAME VeskStyleData.h
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/styles.json)
set_target_properties(vesk_style_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vesk_brain_mix PUBLIC vesk_style_data)

# And the four built-in genre references.
juce_add_binary_data(vesk_reference_data
  NAMESPACE VeskReferenceData
  HEADER_NAME VeskReferenceData.h
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/references/afro-house.json
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/references/amapiano.json
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/references/hip-hop.json
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/references/kuduro.json)
set_target_properties(vesk_reference_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vesk_brain_mix PUBLIC vesk_reference_data)

# The Secret Service client (libsecret) of the online services.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(vesk_brain_online PRIVATE PkgConfig::VESK_SECRET)

# The whole-program tests start VeskBrain beside the test program: build it first.
function(vesk_brain_tests_need_program)
  if(TARGET vesk_brain_tests AND TARGET VeskBrain)
    add_dependencies(vesk_brain_tests VeskBrain)
  endif()
endfunction()
cmake_language(DEFER CALL vesk_brain_tests_need_program)

# The stem model runs through libtorch on the CPU, in a module of its own beside
# the program, opened on the first separation: the brain starts and idles without
# libtorch and what it drags in. Only that module sees libtorch's headers.
find_package(Torch REQUIRED CONFIG)
add_library(vesk_stems_torch MODULE ${CMAKE_CURRENT_SOURCE_DIR}/separate/torch/TorchStems.cpp)
target_include_directories(vesk_stems_torch PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vesk_stems_torch PRIVATE ${TORCH_LIBRARIES})
set_target_properties(vesk_stems_torch PROPERTIES
  PREFIX "" OUTPUT_NAME VeskStemsTorch
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(vesk_brain_separate vesk_stems_torch)
target_link_libraries(vesk_brain_separate PRIVATE ${CMAKE_DL_LIBS})
