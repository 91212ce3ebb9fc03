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
    ${CMAKE_CURRENT_LIST_DIR}/statement.cpp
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

# Logins and file names with Czech letters: the client library converts them through the process
# locale, so the same tests run in a process of each kind.
foreach(charset_case IN ITEMS "c;C;ANSI_X3.4-1968;ConnectionCharsetInCLocale"
                              "utf8;C.UTF-8;UTF-8;ConnectionCharsetInUtf8Locale")
  list(GET charset_case 0 charset_tag)
  list(GET charset_case 1 charset_locale)
  list(GET charset_case 2 charset_codeset)
  list(GET charset_case 3 charset_suite)
  varnex_test(platform_fb_charset_${charset_tag}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_charset_test.cpp
    DEPS platform_fb testsupport_firebird
    LABELS firebird
    ENVIRONMENT LC_ALL=${charset_locale})
  if(VARNEX_BUILD_TESTS)
    target_compile_definitions(platform_fb_charset_${charset_tag}_test PRIVATE
      VARNEX_CHARSET_SUITE=${charset_suite} VARNEX_EXPECTED_CODESET="${charset_codeset}")
  endif()
endforeach()
