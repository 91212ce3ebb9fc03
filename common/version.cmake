varnex_library(common_version SOURCES ${CMAKE_CURRENT_LIST_DIR}/version.cpp DEPS platform_base)

varnex_test(common_version_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp DEPS common_version)
