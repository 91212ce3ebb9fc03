# common_display: the application's default font, button sizes for the screen's resolution,
# and Enter-as-Tab on forms.
varnex_library(common_display
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/high_dpi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enter_as_tab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mark_pictures.cpp
  DEPS platform_forms platform_app)

varnex_test(common_display_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/high_dpi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/enter_as_tab_test.cpp
  DEPS common_display)
