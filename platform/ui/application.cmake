# platform_app: the application object (non-visual) and its message loop.
varnex_library(platform_app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  DEPS platform_win)

varnex_test(platform_app_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_test.cpp
  DEPS platform_app winpeer_support testsupport)
