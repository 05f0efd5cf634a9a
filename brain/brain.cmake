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
target_link_libraries(vesk_brain PRIVATE vesk_engineer_texts)

# The built-in style table travels inside the brain the same way.
juce_add_binary_data(vesk_style_data
  NAMESPACE VeskStyleData
  HEADER_NAME VeskStyleData.h
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/mix/styles.json)
set_target_properties(vesk_style_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vesk_brain PUBLIC vesk_style_data)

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
target_link_libraries(vesk_brain PUBLIC vesk_reference_data)

# Extra dependencies of vesk_brain: the Secret Service client (libsecret).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(vesk_brain PRIVATE PkgConfig::VESK_SECRET)

# The whole-program tests start VeskBrain beside the test program: build it first.
function(vesk_brain_tests_need_program)
  if(TARGET vesk_brain_tests AND TARGET VeskBrain)
    add_dependencies(vesk_brain_tests VeskBrain)
  endif()
endfunction()
cmake_language(DEFER CALL vesk_brain_tests_need_program)

# The stem model runs through libtorch on the CPU. Only the one unit that binds
# it sees its headers, so the rest of the brain builds as fast as before.
find_package(Torch REQUIRED CONFIG)
target_link_libraries(vesk_brain PRIVATE ${TORCH_LIBRARIES})
