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
