# database_settings: the settings store (registry groups, value cipher, connection string), the
# backup tool's restore arguments and file versions.
find_library(VARNEX_CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

varnex_library(database_settings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/published_property.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hv_registry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hv_settings_groups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gbak_command_line.cpp
  DEPS platform_base platform_crypto platform_registry platform_file_version platform_win common_version common_user)

varnex_test(database_settings_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/value_cipher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hv_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gbak_command_line_test.cpp
  DEPS database_settings platform_file_version_testimage testsupport ${VARNEX_CRYPTOPP_LIBRARY})

# Two real processes saving into one hive (tools/reghammer).
varnex_test(database_settings_reliability_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hv_registry_reliability_test.cpp
  DEPS database_settings testsupport
  LABELS reliability)
if(VARNEX_BUILD_TESTS)
  target_compile_definitions(database_settings_reliability_test PRIVATE
    REGHAMMER_PROGRAM="$<TARGET_FILE:reghammer>")
  add_dependencies(database_settings_reliability_test reghammer)
endif()
