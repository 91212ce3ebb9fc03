# Helpers shared by every folder's CMakeLists.txt.
#
# varnex_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library whose headers are included from the project root ("platform/base/format.h").
# varnex_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT NAME=value ...])
#   A GoogleTest program; every test case becomes one CTest test, discovered when CTest runs.
#   LABELS names what the program's cases need, every label that applies:
#     firebird  the embedded engine or the private server (tools/firebird/fbserver.sh)
#     network   a server on loopback (HTTP, HTTPS)
#     process   child processes: peers (tools/winpeer, reghammer, gbak), stand-ins, forked
#               children (another user, a small address space); or a mount (TSmallDisk's tmpfs)
#     e2e       one of the programs (portiq, renova, libsetrix.so in installerhost) run whole
#     gui       the Qt back-end (offscreen platform)
#     reliability  long runs of two processes against one file
#   A program without LABELS is `unit`: no child process, no mount, no server, no network, no
#   Qt, and quick, so that `ctest -L unit` runs in seconds on any machine; a unit program that
#   starts a process or mounts a file system fails the test that does (unit_test_guard). A
#   program that mixes kinds is split by source files.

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
    # Starting a process or mounting fails the test that tries (tools/testsupport/unit_test_guard.cpp).
    target_link_libraries(${name} PRIVATE unit_test_guard)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 600)
  # The labels and the environment are lists, which PROPERTIES would flatten into its own list of
  # names and values (a second label would be read as a property name). CTest includes this script after
  # the discovered tests, with their names in ${name}_TESTS.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS [==[${labels}]==] ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# The project's warning set: VARNEX_WARNING_FLAGS, and with VARNEX_WERROR every warning of it an
# error. varnex_apply_warnings(<dir>) gives it to each target built in <dir> and below, once
# every folder has been added.
set(VARNEX_WARNING_FLAGS -Wall -Wextra)
# GCC 12 at -O3 reports -Wrestrict inside libstdc++ for `"literal" + std::string&&` (the insert
# at position 0 that the operator does), where no two arguments overlap: GCC bug 105329, fixed
# in GCC 13. Off for that compiler only, so that a Release build can keep warnings as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VARNEX_WARNING_FLAGS -Wno-restrict)
endif()
if(VARNEX_WERROR)
  list(APPEND VARNEX_WARNING_FLAGS -Werror)
endif()

function(varnex_apply_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${VARNEX_WARNING_FLAGS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    varnex_apply_warnings(${subdir})
  endforeach()
endfunction()
