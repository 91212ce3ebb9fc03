# platform_fb_script: the SQL script runner (splitting and running many statements).
varnex_library(platform_fb_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_script.cpp
  DEPS platform_fb)

varnex_test(platform_fb_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_script_test.cpp
  DEPS platform_fb_script testsupport_firebird
  LABELS firebird)
if(VARNEX_BUILD_TESTS)
  target_sources(platform_fb_script_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sql_script_corpus_test.cpp)
  target_compile_definitions(platform_fb_script_test PRIVATE VARNEX_SQL_SCRIPT_CORPUS="${CMAKE_CURRENT_LIST_DIR}/sql_script_corpus")
endif()

if(VARNEX_SCRIPT_FUZZERS)
  add_executable(sql_script_fuzzer ${CMAKE_CURRENT_LIST_DIR}/sql_script_fuzzer.cpp)
  target_link_libraries(sql_script_fuzzer PRIVATE platform_fb_script)
  target_compile_options(sql_script_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(sql_script_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
