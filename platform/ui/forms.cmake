# platform_forms: the form model and the headless back-end (no Qt).
varnex_library(platform_forms
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/std_controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/actions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/widget_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/headless_backend.cpp
  DEPS platform_base)

varnex_test(platform_forms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_test.cpp
  DEPS platform_forms)

# platform_forms_app: message boxes, the exception dialog, the main form on the application and
# played input.
varnex_library(platform_forms_app
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/forms_application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_script.cpp
  DEPS platform_forms platform_app)
varnex_test(platform_forms_app_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_application_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_script_test.cpp
  DEPS platform_forms_app testsupport)

include(${CMAKE_CURRENT_LIST_DIR}/qt_forms.cmake)
