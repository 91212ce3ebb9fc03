# script_bench: the engine against lua5.4 and the SQL script runner against isql-fb.
add_executable(script_bench ${CMAKE_CURRENT_LIST_DIR}/script_bench.cpp)
target_include_directories(script_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(script_bench PRIVATE platform_script platform_fb_script testsupport_firebird)
