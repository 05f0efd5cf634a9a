# Test and benchmark helpers shared by every folder.
if(VESK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(VESK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# vesk_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program, registered test by test with CTest; each test carries
# the program's name as its label (ctest -L <name> runs one program's tests).
function(vesk_add_gtest name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vesk_test_support vesk_test_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ${ARG_PROPERTIES})
endfunction()

# vesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(vesk_add_benchmark name)
  if(NOT VESK_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
