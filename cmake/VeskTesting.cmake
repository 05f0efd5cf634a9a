# Test and benchmark helpers shared by every folder.
if(VESK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(VESK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# A test that hangs fails after this many seconds (each test runs in its own
# process; the slowest take about ten seconds, about a minute under
# ThreadSanitizer).
set(VESK_TEST_TIMEOUT 180 CACHE STRING "Seconds after which CTest stops a test that still runs")

# vesk_test_compile_options(<target>): a test program's own sources compile at
# -O1, about a third quicker than at -O2; the code under test keeps its
# libraries' optimisation (sanitizer builds are at -O1 throughout).
function(vesk_test_compile_options target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# vesk_add_gtest(<name> [STARTS_NO_THREADS] SOURCES <files...> LIBS <targets...>
#                [PRECOMPILE <headers...>])
# One GoogleTest program, registered test by test with CTest; each test carries
# the program's name as its label (ctest -L <name> runs one program's tests).
# PRECOMPILE: headers its units share, compiled once with GoogleTest's; it pays
# where a program has many units that read large headers (compiling the header
# costs about as much as three units).
# STARTS_NO_THREADS: none of its tests starts a thread, so it runs once and never
# under ThreadSanitizer; a test of it that starts one fails (testing/TestMain.cpp).
function(vesk_add_gtest name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "STARTS_NO_THREADS" "" "SOURCES;LIBS;PROPERTIES;PRECOMPILE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vesk_test_compile_options(${name})
  if(ARG_PRECOMPILE)
    vesk_precompile_headers(${name} ${ARG_PRECOMPILE} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vesk_test_support vesk_test_main GTest::gtest GTest::gmock)
  set(environment "")
  if(ARG_STARTS_NO_THREADS)
    set(environment ENVIRONMENT VESK_TESTS_START_NO_THREADS=1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} TIMEOUT ${VESK_TEST_TIMEOUT} ${environment} ${ARG_PROPERTIES})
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

# vesk_build_paths(<target> <NAME> <path> [<NAME> <path>...])
# Paths of this clone and build folder (its files, the programs it builds) for
# the units of <target> that include "VeskBuildPaths.h", where each NAME is a
# macro naming a constant string. Only the small VeskBuildPaths.cpp beside that
# header holds the paths themselves: the header is the same in every clone, so
# the units that read it are shared through the compiler cache like any other,
# and a second clone compiles again only that one unit. (As -D definitions the
# paths would be in every unit's compile command, and no clone would share
# another's cache.) Paths may hold generator expressions ($<TARGET_FILE:...>).
function(vesk_build_paths target)
  if(NOT TARGET ${target})
    # A test program left out of this build (VESK_BUILD_TESTS=OFF).
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${target}" space)
  set(space "vesk::build_paths::${space}")
  set(header "#pragma once\n\n// Made by CMake (vesk_build_paths): this build's paths, in VeskBuildPaths.cpp.\n")
  set(source "// Made by CMake (vesk_build_paths): this build's paths, for VeskBuildPaths.h.\n\n")
  string(APPEND header "namespace ${space}\n{\n")
  string(APPEND source "namespace ${space}\n{\n")
  set(macros "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    string(APPEND header "extern const char ${name}[];\n")
    string(APPEND source "extern const char ${name}[] = \"${path}\";\n")
    string(APPEND macros "#define ${name} ::${space}::${name}\n")
  endwhile()
  string(APPEND header "}\n\n${macros}")
  string(APPEND source "}\n")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-paths)
  file(GENERATE OUTPUT ${folder}/VeskBuildPaths.h CONTENT "${header}")
  file(GENERATE OUTPUT ${folder}/VeskBuildPaths.cpp CONTENT "${source}")
  target_include_directories(${target} PRIVATE ${folder})
  target_sources(${target} PRIVATE ${folder}/VeskBuildPaths.cpp)
  # A few strings: the target's precompiled header would cost far more than they do.
  set_source_files_properties(${folder}/VeskBuildPaths.cpp PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()
