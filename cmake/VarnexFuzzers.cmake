# libFuzzer targets. They need clang; scripts/fuzz.sh configures a build folder of their own.
option(VARNEX_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
option(VARNEX_SCRIPT_FUZZERS "Former name of VARNEX_FUZZERS" OFF)
if(VARNEX_SCRIPT_FUZZERS)
  set(VARNEX_FUZZERS ON)
endif()
if(VARNEX_FUZZERS)
  # Coverage feedback from every library, not only from the harnesses.
  add_compile_options(-fsanitize=fuzzer-no-link)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz_targets.txt "")
endif()

# varnex_fuzzer(<name> SOURCES ... [DEPS ...] CORPUS <folder> [DICT <file>] [LABELS ...])
#   A libFuzzer harness (LLVMFuzzerTestOneInput, which aborts when the reader breaks its
#   contract). With VARNEX_FUZZERS it becomes the fuzzer <name>, listed in fuzz_targets.txt
#   (name, program, corpus, dictionary) for scripts/fuzz.sh. With the tests it also becomes
#   <name>_replay, which runs every kept input of the corpus folder through the same harness as
#   the CTest test <name>_corpus, labelled unit unless LABELS says what else the harness needs.
function(varnex_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;DEPS;LABELS" ${ARGN})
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
    set(labels ${ARG_LABELS})
    if(NOT labels)
      set(labels unit)
    endif()
    set_tests_properties(${name}_corpus PROPERTIES LABELS "${labels}" TIMEOUT 300)
  endif()
endfunction()
