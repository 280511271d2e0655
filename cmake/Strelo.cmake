# Shared helpers for every folder of the build.

# Warnings for our own targets (never for JUCE's sources).
function(strelo_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-unused-parameter>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Wno-unused-parameter>)
endfunction()

# Sources of a folder tree (recursive), so adding a file needs no CMake edit.
function(strelo_glob out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Every test runs in an environment of its own (tests/support/private-env): a
# new HOME with its XDG folders, none of the program's settings variables, and
# the LV2 search path on the bundles of this build, so what a user installed or
# configured (plug-ins in ~/.lv2 or ~/.vst3, a data folder) never reaches it.
set(STRELO_TEST_LV2_FOLDER ${CMAKE_BINARY_DIR}/plugin/strelo_app_artefacts/${CMAKE_BUILD_TYPE}/LV2)
set(STRELO_PRIVATE_ENV ${PROJECT_SOURCE_DIR}/tests/support/private-env ${STRELO_TEST_LV2_FOLDER})
# Runs the executable target's tests (add_test and gtest_discover_tests) through it.
function(strelo_private_test_environment target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${STRELO_PRIVATE_ENV})
endfunction()

# One GoogleTest executable per test folder:
#   strelo_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [THREAD_TESTS filter])
# Every case is registered with CTest under its own name. The cases that the
# gtest filter THREAD_TESTS selects ("*": all) are the thread tests: they
# carry the CTest label `tsan`, and the ThreadSanitizer build (build/tsan,
# target tsan_tests) builds their executables and runs only them.
set(STRELO_THREAD_TEST_LABEL tsan)
function(strelo_gtest)
  cmake_parse_arguments(T "" "NAME;THREAD_TESTS" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  strelo_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Shared test support: "tests/support/...".
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # The tree the test is built from, for a test run by hand (tests/support/SourceDir.h).
  target_compile_definitions(${T_NAME} PRIVATE "STRELO_BUILT_FROM=\"${PROJECT_SOURCE_DIR}\"")
  include(GoogleTest)
  strelo_private_test_environment(${T_NAME})
  set(environment "STRELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT T_THREAD_TESTS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT ${environment})
    return()
  endif()
  if(NOT T_THREAD_TESTS STREQUAL "*")
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${T_THREAD_TESTS}"
      PROPERTIES ENVIRONMENT ${environment})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120 TEST_FILTER "${T_THREAD_TESTS}"
    PROPERTIES ENVIRONMENT ${environment} LABELS ${STRELO_THREAD_TEST_LABEL})
  set_property(GLOBAL APPEND PROPERTY STRELO_THREAD_TEST_TARGETS ${T_NAME})
endfunction()

# A Google Benchmark executable: strelo_bench(NAME name SOURCES ... LIBS ...)
function(strelo_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  strelo_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

find_package(Threads REQUIRED)

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(strelo_add_child_dirs)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(c ${_children})
    if(IS_DIRECTORY ${c} AND EXISTS ${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()
