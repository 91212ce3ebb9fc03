# platform_forms_qt: the Qt 6 Widgets back-end of the forms.
find_package(Qt6 COMPONENTS Widgets)
if(NOT Qt6Widgets_FOUND OR NOT TARGET platform_app)
  message(STATUS "platform_forms_qt: needs Qt6 Widgets and platform_app")
  return()
endif()

varnex_library(platform_forms_qt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_backend.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_program.cpp
  DEPS platform_forms platform_app Qt6::Widgets)

varnex_test(platform_forms_qt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_backend_test.cpp
  DEPS platform_forms_qt platform_forms_app
  LABELS gui)
if(TARGET platform_forms_qt_test)
  set_property(TARGET platform_forms_qt_test APPEND PROPERTY COMPILE_DEFINITIONS
    VARNEX_ARTIFACTS_DIR="${PROJECT_BINARY_DIR}/artifacts")
endif()
