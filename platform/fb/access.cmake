# platform_fb: the Firebird access layer. The client library is loaded at run time (dlopen);
# only its public header ibase.h is needed to build.
find_path(VARNEX_FB_INCLUDE_DIR ibase.h PATHS /usr/include /usr/include/firebird REQUIRED)

varnex_library(platform_fb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/variant.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sql_parser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sqlda.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query.cpp
    ${CMAKE_CURRENT_LIST_DIR}/table_dataset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_lock.cpp
  DEPS platform_base ${CMAKE_DL_LIBS})
target_include_directories(platform_fb SYSTEM PUBLIC ${VARNEX_FB_INCLUDE_DIR})

varnex_test(platform_fb_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sql_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/variant_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_lock_test.cpp
  DEPS platform_fb testsupport_firebird
  LABELS firebird)
