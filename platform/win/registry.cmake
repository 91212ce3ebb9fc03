# platform_registry: file-backed registry hives and the registry accessor.
# platform_file_version: the version resource of PE files.
varnex_library(platform_registry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/registry_hive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  DEPS platform_base)

varnex_test(platform_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  DEPS platform_registry testsupport)


varnex_library(platform_file_version
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_version.cpp
  DEPS platform_base)

# PE images with and without a version resource, for the tests of every folder.
varnex_library(platform_file_version_testimage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_version_test_image.cpp)

varnex_test(platform_file_version_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_version_test.cpp
  DEPS platform_file_version platform_file_version_testimage testsupport)

varnex_fuzzer(registry_hive_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/hive_fuzzer.cpp
  DEPS platform_registry
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/hive_corpus)
