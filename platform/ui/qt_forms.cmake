# platform_forms_qt: the Qt 6 Widgets back-end of the forms.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

varnex_library(platform_forms_qt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_backend.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_program.cpp
  DEPS platform_forms platform_app Qt6::Widgets)

varnex_test(platform_forms_qt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qt_backend_test.cpp
  DEPS platform_forms_qt platform_forms_app
  LABELS gui)
if(VARNEX_BUILD_TESTS)
  set_property(TARGET platform_forms_qt_test APPEND PROPERTY COMPILE_DEFINITIONS
    VARNEX_ARTIFACTS_DIR="${PROJECT_BINARY_DIR}/artifacts")
endif()
