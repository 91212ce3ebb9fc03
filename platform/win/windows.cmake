# platform_wincontrols (shared): the window table, thread queues, the socket transport between
# processes, registered messages and the built-in controls; one copy per process, so that a
# program and the libraries it loads see the same windows and queues.
# platform_win (static): named mutexes, processes, locale.
find_package(OpenSSL REQUIRED)

add_library(platform_wincontrols SHARED
  ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registered_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_dir.cpp)
target_include_directories(platform_wincontrols PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_wincontrols PRIVATE platform_base)

varnex_library(platform_win
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/kernel_objects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locale.cpp
  DEPS platform_wincontrols platform_base
  PRIVATE_DEPS OpenSSL::Crypto)

varnex_test(platform_win_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processes_test.cpp
  DEPS platform_win winpeer_support testsupport)

if(VARNEX_BUILD_TESTS)
  # Stands for a library loaded at run time; must see the same window table as the test.
  add_library(shared_table_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/shared_table_probe.cpp)
  target_link_libraries(shared_table_probe PRIVATE platform_wincontrols)
  varnex_test(platform_win_shared_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_table_test.cpp
    DEPS platform_win winpeer_support ${CMAKE_DL_LIBS})
  target_compile_definitions(platform_win_shared_table_test PRIVATE
    SHARED_TABLE_PROBE_PATH="$<TARGET_FILE:shared_table_probe>")
  add_dependencies(platform_win_shared_table_test shared_table_probe)
endif()

if(VARNEX_BUILD_BENCHMARKS)
  add_executable(messages_bench ${CMAKE_CURRENT_LIST_DIR}/messages_bench.cpp)
  target_link_libraries(messages_bench PRIVATE platform_win winpeer_support testsupport)
endif()

varnex_fuzzer(message_packet_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/message_packet_fuzzer.cpp
  DEPS platform_wincontrols platform_base
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/message_packet_corpus)
