# database_connection: the connection extensions (checks, queries, metadata, DDL, privileges,
# server version, blob transfer, connection target), raw descriptor setters and the background
# database threads.
find_package(Threads REQUIRED)

varnex_library(database_connection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection_helper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ddl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/privileges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_version.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blob_transfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sqlvar_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ibdac_thread.cpp
  DEPS platform_fb common_version compression_base Threads::Threads)

varnex_test(database_connection_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection_helper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/metadata_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ddl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/privileges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_version_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blob_transfer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sqlvar_helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ibdac_thread_test.cpp
  DEPS database_connection compression testsupport_firebird
  LABELS firebird)

if(VARNEX_BUILD_BENCHMARKS)
  add_executable(fb_bench ${CMAKE_CURRENT_LIST_DIR}/fb_bench.cpp)
  target_link_libraries(fb_bench PRIVATE database_connection testsupport_firebird)
endif()
