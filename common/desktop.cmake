# common_user: the user record.
# common_locale: the date-separator correction of the locale formats.
# common_desktop: registered window messages, named mutex, single-instance guard (they need the
# application object).
varnex_library(common_user SOURCES ${CMAKE_CURRENT_LIST_DIR}/user.cpp DEPS platform_base)
varnex_test(common_user_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_test.cpp DEPS common_user)

varnex_library(common_locale SOURCES ${CMAKE_CURRENT_LIST_DIR}/locale_correct.cpp DEPS platform_win platform_base)
varnex_test(common_locale_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/locale_correct_test.cpp DEPS common_locale)

varnex_library(common_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_window_message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_instances.cpp
  DEPS platform_app platform_win platform_base)

varnex_test(common_desktop_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_window_message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_instances_test.cpp
  DEPS common_desktop winpeer_support)
