# Helpers shared by every folder's CMakeLists.txt.
#
# varnex_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library whose headers are included from the project root ("platform/base/format.h").
# varnex_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT NAME=value ...])
#   A GoogleTest program; every test case becomes one CTest test, discovered when CTest runs.

function(varnex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(varnex_test name)
  if(NOT VARNEX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS "${labels}" ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# varnex_fuzzer(<name> SOURCES ... [DEPS ...] CORPUS <folder> [DICT <file>])
#   A libFuzzer harness (LLVMFuzzerTestOneInput, which traps when the reader breaks its contract).
#   With VARNEX_FUZZERS it becomes the fuzzer <name>, listed in fuzz_targets.txt for
#   scripts/fuzz.sh. With the tests it also becomes <name>_replay, which runs every kept input of
#   the corpus folder through the same harness as the CTest test <name>_corpus.
function(varnex_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;DEPS" ${ARGN})
  if(VARNEX_FUZZERS)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARG_CORPUS} ${ARG_DICT}\n")
  endif()
  if(VARNEX_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tools/testsupport/fuzz_replay_main.cpp)
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()
