# common_desktop: registered window messages, named mutex, single-instance guard, locale
# date-separator correction, user record.
varnex_library(common_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_window_message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_instances.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locale_correct.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user.cpp
  DEPS platform_app platform_win platform_base)

varnex_test(common_desktop_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_window_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_instances_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locale_correct_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/user_test.cpp
  DEPS common_desktop winpeer_support)
