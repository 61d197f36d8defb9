# Small helpers shared by every area's CMakeLists.txt.

function(kvx_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir})
  endif()
endfunction()

# With KVX_MERGE_SOURCES (CI's sanitizer builds) a target's sources are
# compiled a few at a time in one unit: SEPARATE names files whose helpers
# share a name with another file's, UNMERGED keeps every source on its own.
function(kvx_merge_sources target unmerged)
  if(NOT KVX_MERGE_SOURCES OR unmerged)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  # Fixtures in anonymous namespaces are bases of TEST_F classes.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(f ${ARGN})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# kvx_add_library(NAME <target> [DIRS <dir>...] [SOURCES <file>...] [DEPS <target>...]
#                 [SEPARATE <file>...] [UNMERGED])
# A static library of every *.cpp/*.c found directly in DIRS (relative to the
# calling CMakeLists.txt) plus SOURCES. Headers are included as "area/File.h"
# from src/, so every library exports ${KVX_SRC_DIR} as include root.
function(kvx_add_library)
  cmake_parse_arguments(A "UNMERGED" "NAME" "DIRS;SOURCES;DEPS;SEPARATE" ${ARGN})
  set(srcs ${A_SOURCES})
  if(NOT A_DIRS AND NOT A_SOURCES)
    set(A_DIRS .)
  endif()
  foreach(d ${A_DIRS})
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    # Nothing written yet: a header-only placeholder keeps dependents linking.
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${KVX_SRC_DIR} ${CMAKE_SOURCE_DIR})
    if(A_DEPS)
      target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
    endif()
    return()
  endif()
  add_library(${A_NAME} STATIC ${srcs})
  kvx_merge_sources(${A_NAME} "${A_UNMERGED}" ${A_SEPARATE})
  target_include_directories(${A_NAME} PUBLIC ${KVX_SRC_DIR} ${CMAKE_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  endif()
endfunction()

# kvx_add_test(NAME <exe> [QAPPLICATION] [DIRS <dir>...] [SOURCES <file>...]
#              [DEPS <target>...] [TIMEOUT <seconds>] [LABELS <label>...]
#              [LSAN_SUPPRESSIONS <file>] [FIXTURES <ctest fixture>...]
#              [WRAPPER <command>...] [SEPARATE <file>...] [UNMERGED])
# One GoogleTest executable of every *Test.cpp in DIRS, discovered by ctest.
# SEPARATE and UNMERGED: as for kvx_add_library.
# QAPPLICATION: a main that makes a QApplication (platform "offscreen" unless
# QT_QPA_PLATFORM says otherwise) in place of gtest_main. LSAN_SUPPRESSIONS:
# a LeakSanitizer suppressions file the tests run with. FIXTURES: ctest
# fixtures the tests require (set up by a test of their own). WRAPPER runs
# the executable (discovery and every test), e.g. under umockdev.
function(kvx_add_test)
  cmake_parse_arguments(A "QAPPLICATION;UNMERGED" "NAME;TIMEOUT;LSAN_SUPPRESSIONS" "DIRS;SOURCES;DEPS;LABELS;FIXTURES;WRAPPER;SEPARATE" ${ARGN})
  set(srcs ${A_SOURCES})
  if(NOT A_DIRS AND NOT A_SOURCES)
    set(A_DIRS .)
  endif()
  foreach(d ${A_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*Test.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_QAPPLICATION)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/QApplicationTestMain.cpp)
    set(test_main Qt5::Widgets Qt5::Test)
  else()
    set(test_main GTest::gtest_main)
  endif()
  # The logger writes nothing unless a test opens it on files of its own.
  list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/TestLogOff.cpp)
  add_executable(${A_NAME} ${srcs})
  kvx_merge_sources(${A_NAME} "${A_UNMERGED}" ${A_SEPARATE})
  target_include_directories(${A_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${KVX_SRC_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} kvx_log GTest::gmock ${test_main} GTest::gtest Threads::Threads)
  target_compile_definitions(${A_NAME} PRIVATE
    KVX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KVX_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared"
    KVX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(A_WRAPPER)
    set_target_properties(${A_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${A_WRAPPER}")
  endif()
  set(properties TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND properties LABELS "${A_LABELS}")
  endif()
  if(A_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
  if(A_LSAN_SUPPRESSIONS)
    list(APPEND properties ENVIRONMENT
         "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/${A_LSAN_SUPPRESSIONS}")
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kvx_add_bench(NAME <exe> SOURCES <file>... [DEPS <target>...])
function(kvx_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${KVX_SRC_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# kvx_add_fuzzers(NAME <library> SOURCES <file>... [DEPS <target>...])
# libFuzzer targets (clang only): SOURCES are compiled once, with coverage
# instrumentation and AddressSanitizer, into the static library NAME (linked
# with DEPS); each fuzz/<Name>Fuzz.cpp of the calling folder becomes
# <Name>_fuzzer, and a short fixed-seed run of each is a test. scripts/test.sh
# runs every *_fuzzer for a minute:  <Name>_fuzzer -max_total_time=60 CORPUS_DIR
function(kvx_add_fuzzers)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles(
    "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    KVX_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT KVX_HAVE_LIBFUZZER)
    return()
  endif()
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${KVX_SRC_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${A_NAME} PUBLIC -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  file(GLOB fuzz_targets CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*Fuzz.cpp)
  foreach(fuzz_source ${fuzz_targets})
    get_filename_component(fz ${fuzz_source} NAME_WE)
    string(REGEX REPLACE "Fuzz$" "" fz ${fz})
    add_executable(${fz}_fuzzer ${fuzz_source} ${CMAKE_SOURCE_DIR}/tests/TestLogOff.cpp)
    target_compile_options(${fz}_fuzzer PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${fz}_fuzzer PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${fz}_fuzzer PRIVATE ${A_NAME})
    add_test(NAME ${fz}_fuzz_smoke COMMAND ${fz}_fuzzer -runs=20000 -seed=1 -max_len=65536)
    set_tests_properties(${fz}_fuzz_smoke PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
