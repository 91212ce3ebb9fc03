#pragma once
// The exports of libsetrix.so as an installer calls them (dlsym by these names). Texts are
// null-terminated UTF-16 strings (a null pointer is the empty text); window handles are the
// installer's 32-bit handles (0: none); flags and Booleans count only their low byte. Every
// export but setup_get_last_err_string answers 1 on success and -1 on failure (setup_db_connect
// also -2 for a refused login and -3 for other attachments of a user who is not of type 1);
// the failure's text is the last error.

#include <cstdint>

#include "setup/ole_variant.h"

extern "C" {

// The user record: three little-endian signed 32-bit integers, 12 bytes.
struct TSetupUser {
  int32_t UserType;
  int32_t QK;
  int32_t Divize;
};

int32_t setup_init(int32_t number, const char16_t* appDir, TSetupUser* user);
int32_t setup_db_connect(const char16_t* clientLibrary, const char16_t* userName, const char16_t* password,
                         TSetupUser* user);
int32_t setup_db_disconnect();
int32_t setup_db_get_server_version(int32_t* serverMajor, int32_t* serverMinor, int32_t* odsMajor, int32_t* odsMinor,
                                    char16_t* buffer, int32_t bufferLength);
int32_t setup_db_restore(const char16_t* backupFile, const char16_t* databaseFile, int32_t replace, int32_t unused1,
                         int32_t unused2, int32_t unused3);
int32_t setup_set_registry_server(const char16_t* serverName);
int32_t setup_set_registry_user(const TSetupUser* user);
int32_t setup_db_xml_script(const char16_t* fileName, uint32_t memo, uint32_t label, uint32_t progress);
int32_t setup_save_dir_to_db(uint32_t memo, uint32_t label, uint32_t progress, const char16_t* sourceDir,
                             const char16_t* destDir, int32_t flags, const char16_t* extension);
int32_t setup_save_file_to_db(uint32_t memo, uint32_t label, uint32_t progress, const char16_t* fileName,
                              const char16_t* nameInDB, int32_t flags);
int32_t setup_execute_sql_script(const char16_t* script);
int32_t setup_execute_pascal_script(const char16_t* script);
int32_t setup_evaluate_pascal_statement(const char16_t* expression, VARIANT* value);
int32_t setup_set_7zdll(const char16_t* path);
// Releases what the caller's (initialised) variant holds, then sets it to VT_BSTR with a new
// copy of the last error (a null BSTR when it is empty); answers the same pointer.
VARIANT* setup_get_last_err_string(VARIANT* value);
}
