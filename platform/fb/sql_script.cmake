# platform_fb_script: the SQL script runner (splitting and running many statements).
varnex_library(platform_fb_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_script.cpp
  DEPS platform_fb)

varnex_test(platform_fb_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_script_test.cpp
  DEPS platform_fb_script testsupport_firebird
  LABELS firebird)
if(TARGET platform_fb_script_test)
  target_sources(platform_fb_script_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sql_script_corpus_test.cpp)
  target_compile_definitions(platform_fb_script_test PRIVATE VARNEX_SQL_SCRIPT_CORPUS="${CMAKE_CURRENT_LIST_DIR}/sql_script_corpus")
endif()

if(VARNEX_FUZZERS)
  add_executable(sql_script_fuzzer ${CMAKE_CURRENT_LIST_DIR}/sql_script_fuzzer.cpp)
  target_link_libraries(sql_script_fuzzer PRIVATE platform_fb_script)
  target_compile_options(sql_script_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(sql_script_fuzzer PRIVATE -fsanitize=fuzzer)
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz_targets.txt "sql_script_fuzzer ${CMAKE_CURRENT_BINARY_DIR}/sql_script_fuzzer ${CMAKE_CURRENT_LIST_DIR}/sql_script_corpus\n")
endif()
