# database_script: the script-engine bindings of the connection extensions.
varnex_library(database_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bindings.cpp
  DEPS database_connection platform_script_db)

varnex_test(database_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bindings_test.cpp
  DEPS database_script testsupport_firebird
  LABELS firebird)
