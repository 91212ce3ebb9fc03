// The exported functions of libsetrix.so: thin frames around the data module's operations.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/locale_correct.h"
#include "common/user.h"
#include "compression/sevenzip_compressor.h"
#include "compression/standard_compressors.h"
#include "database/connection/connection_helper.h"
#include "database/script/script_bindings.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text_encoding.h"
#include "platform/fb/errors.h"
#include "platform/ui/application.h"
#include "setup/db_restore.h"
#include "setup/dm1.h"
#include "setup/setrix.h"
#include "setup/setup_ctrls.h"
#include "setup/setup_errors.h"

namespace {

// The one data module. It stays null until the first setup_init and is moved out again by
// LibraryDetach. Exports that reach it through Module() fail with -1 while it is null;
// setup_db_disconnect answers 1 without it.
std::unique_ptr<TDM1> DM1;

// Library start-up: the format settings, the compressors and the script bindings of the
// connection extensions. The format settings are the Czech locale's, as in portiq and renova: the
// date texts the library writes into the workstation's settings must read back there, and no
// locale of the installer's process reaches the library's own copy of the platform layer.
const bool kUnitsInitialized = [] {
  SetAppLocale(cxFormatController(), LANG_CZECH_LCID);
  RegisterStandardCompressors();
  fsIBDACRTTIInitialize();
  // The value exists only so that the lambda runs during the library's static initialisation,
  // before the loader hands out any export.
  return true;
}();

// Frees the data module (which writes its log) when the library is unloaded or the process
// ends. Registered once, by the setup_init that creates the data module: exit handlers run last
// registered first, so it runs before the destructors of every static made at load or by that
// creation, which is all its teardown uses (what later calls make, the last-error text and the
// list of client libraries, it does not touch). The connection holds its client library, whose
// own exit handler (registered at a connect, after this one) ends the attachment first.
void LibraryDetach() {
  // Moving the module out empties DM1 before the destructor runs. Any WriteToLog or Module()
  // reached during the teardown then finds no module, instead of one that is half destroyed.
  std::unique_ptr<TDM1> dm = std::move(DM1);
  dm.reset();
  // The library's application object goes with it, its handle set to 0 first so that freeing it
  // destroys no window.
  Application()->SetHandle(0);
  FreeApplication();
}

// Does nothing without a data module or while it is being destroyed. An error before setup_init or
// during teardown still becomes the last error but gets no log entry.
void WriteToLog(const std::string& title, const std::string& detail) {
  if (DM1 && !DM1->Destroying()) DM1->Log(title, detail);
}

void SetupErrorFromException(const std::exception& error) {
  SetLastErrFromException(error);
  WriteToLog("Chyba", ExceptionMessage(error));
}

void SetupError(const std::string& text) {
  SetLastErrStr(text);
  WriteToLog("Chyba", text);
}

// The exception thrown here is caught by Frame, so a call before setup_init answers -1 with this
// text as the last error.
TDM1& Module() {
  if (!DM1) throw Exception("Knihovna není inicializována (chybí volání setup_init)");
  return *DM1;
}

// The common frame: status -1 unless the body sets another, 1 when it ends; every failure
// becomes the last error and a log entry.
template <typename Body>
int32_t Frame(Body body) {
  int32_t status = -1;
  try {
    body(status);
    // The body reaches this line only when it did not throw, so any status the body set only
    // survives a failure. Example: a refused login sets -2, rethrows, and the catch leaves -2 as
    // the answer.
    status = 1;
  } catch (const std::exception& error) {
    SetupErrorFromException(error);
  } catch (...) {
    SetupError("Neznámá chyba");
  }
  return status;
}

// A null pointer gives the empty text, as the exports' contract requires.
std::string Text(const char16_t* text) { return PWideCharToString(text); }

// A null record gives a default-constructed TUser.
TUser ReadUser(const TSetupUser* user) {
  TUser result;
  if (user) {
    result.UserType = user->UserType;
    result.QK = user->QK;
    result.Divize = user->Divize;
  }
  return result;
}

// A null record is skipped, so callers may pass no record to be filled.
void WriteUser(TSetupUser* user, const TUser& value) {
  if (!user) return;
  user->UserType = value.UserType;
  user->QK = value.QK;
  user->Divize = value.Divize;
}

// FMemo stays set after the call. Only the label and progress handles go back to their earlier
// values, through Restore's destructor, which also runs when save throws.
template <typename Save>
void WithWindows(TDM1& dm, uint32_t memo, uint32_t label, uint32_t progress, Save save) {
  dm.FMemo = memo;
  const HWND oldLabel = dm.FLabel;
  const HWND oldProgress = dm.FProgress;
  dm.FLabel = label;
  dm.FProgress = progress;
  struct Restore {
    TDM1& dm;
    HWND label, progress;
    ~Restore() {
      dm.FLabel = label;
      dm.FProgress = progress;
    }
  } restore{dm, oldLabel, oldProgress};
  save();
}

}  // namespace

extern "C" {

// Only the first call creates the module and registers LibraryDetach. Every call logs, sets the
// application folder and reports the stored user; number is only logged.
__attribute__((visibility("default"))) int32_t setup_init(int32_t number, const char16_t* appDir, TSetupUser* user) {
  return Frame([&](int32_t&) {
    if (!DM1) {
      DM1 = std::make_unique<TDM1>();
      DM1->InitForm();
      std::atexit(LibraryDetach);
    }
    const std::string folder = Text(appDir);
    DM1->Log("call", Format("setup_init(%d, '%s', (%s)", number, folder, ReadUser(user).GetAsstring()));
    DM1->HVIBDACFileUpdate1.AppDir = folder;
    // The user written back comes from the settings store's application root settings, not from
    // the database.
    WriteUser(user, DM1->HVRegistry1.AppRootSettings().User);
    DM1->Log("proc end", "setup_init");
  });
}

__attribute__((visibility("default"))) int32_t setup_db_connect(const char16_t* clientLibrary,
                                                                const char16_t* userName, const char16_t* password,
                                                                TSetupUser* user) {
  return Frame([&](int32_t& status) {
    TDM1& dm = Module();
    const std::string library = Text(clientLibrary);
    const std::string name = Text(userName);
    dm.Log("call", Format("setup_db_connect('%s', '%s', ******, (%s))", library, name, ReadUser(user).GetAsstring()));
    // Empties the last error at the start, so a successful connect leaves no earlier failure's
    // text and setup_get_last_err_string then answers a null BSTR.
    SetupError("");
    TIBCConnection& connection = dm.IBCConVarnex;
    try {
      // Any earlier connection is closed first, so a repeated connect starts again with the new
      // client library and credentials.
      dm.CloseConnection();
      connection.ClientLibrary = library;
      std::error_code error;
      // With the error_code overload, a path that cannot be examined counts as missing instead of
      // throwing filesystem_error.
      if (!std::filesystem::exists(connection.ClientLibrary, error))
        throw Exception(Format("Library %s does not exist", connection.ClientLibrary));
      // The database name comes from the database settings that setup_set_registry_server writes.
      TIBCConnectionHelper(connection).SetDBName(dm.HVRegistry1.DatabaseSettings().GetDatabaseName());
      connection.Username = name;
      connection.Password = Text(password);
      connection.Charset = "WIN1250";
      try {
        dm.OpenConnection();
      } catch (EIBCError& error) {
        // Only a login error gets -2 and the replaced message; other client errors keep -1. Both
        // rethrow to the outer catch, which closes the connection.
        if (EIBCErrorHelper::IsLoginError(error)) {
          status = -2;
          error.SetMessage("Uživatelské jméno neexistuje, nebo bylo zadáno chybné heslo");
        }
        throw;
      }
      dm.EnsureTransaction();
      const Variant row = TIBCConnectionHelper(connection)
                              .QueryValues("select TYPUZIVATELE, QK, DIVIZE from VW_UZIVATELVARNEX", &dm.IBCTrVarnex);
      // The read ends its transaction, with the connect handler's delete of this attachment's
      // events: nothing of the connect is left open for a later call to keep or lose.
      dm.CommitTransaction();
      // A value that is not an array means the view returned no row.
      if (!row.IsArray()) throw Exception("Pohled VW_UZIVATELVARNEX nevrátil žádný řádek");
      TUser record;
      // The indexes follow the order of the select: TYPUZIVATELE, QK, DIVIZE.
      record.UserType = row[0].AsInteger();
      record.QK = row[1].AsInteger();
      record.Divize = row[2].AsInteger();
      // The record reaches the caller before the single-user check. On -3 the caller still sees
      // the user type that caused it.
      WriteUser(user, record);
      // Users of type 1 skip the check. For any other type, a throwing CheckSingleUser turns the
      // answer into -3.
      if (record.UserType != 1) {
        try {
          dm.CheckSingleUser();
        } catch (...) {
          status = -3;
          throw;
        }
      }
      // The user is handed to the module only after every check has passed.
      dm.SetUser(record);
    } catch (...) {
      try {
        dm.CloseConnection();
      } catch (...) {
      }
      throw;
    }
    dm.Log("proc end", "setup_db_connect");
  });
}

__attribute__((visibility("default"))) int32_t setup_db_disconnect() {
  // Outside Frame: without a module this answers 1 and touches neither the last error nor the log.
  if (!DM1) return 1;
  return Frame([&](int32_t&) {
    TDM1& dm = *DM1;
    dm.Log("call", "setup_db_disconnect()");
    // While the module is being destroyed, only the log lines run; the connection and the client
    // library are left to the teardown.
    if (!dm.Destroying()) {
      dm.Log("setup_db_disconnect", "before db close");
      dm.CloseConnection();
      dm.Log("setup_db_disconnect", "db close ok");
      dm.Log("setup_db_disconnect", "before freeiblibrary()");
      // Once the client library is unloaded, a later connect sets ClientLibrary again and loads it
      // anew.
      TIBCConnectionHelper(dm.IBCConVarnex).UnloadClientLibrary();
      dm.Log("setup_db_disconnect", "freeiblibrary() ok");
    }
    dm.Log("proc_end", "setup_db_disconnect()");
  });
}

__attribute__((visibility("default"))) int32_t setup_db_get_server_version(int32_t* serverMajor,
                                                                           int32_t* serverMinor, int32_t* odsMajor,
                                                                           int32_t* odsMinor, char16_t* buffer,
                                                                           int32_t bufferLength) {
  // The buffer is emptied before Frame, so on any failure, including one before setup_init, the
  // caller reads an empty text.
  if (buffer && bufferLength > 0) buffer[0] = u'\0';
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    TIBCConnection& connection = dm.IBCConVarnex;
    if (!connection.Connected()) throw Exception("Nelze zjistit verzi serveru, protože databáze není aktivní");
    TIBCConnectionHelper helper(connection);
    // The casts keep the low 16 bits of each version number.
    const THDBVersion server(static_cast<uint16_t>(helper.ServerMajorVersion()),
                             static_cast<uint16_t>(helper.ServerMinorVersion()), 0, 0);
    if (!connection.Connected()) throw Exception("Nelze zjistit verzi ODS, protože databáze není aktivní");
    const THDBVersion ods(static_cast<uint16_t>(connection.DatabaseInfo().IntegerItem(32)),
                          static_cast<uint16_t>(connection.DatabaseInfo().IntegerItem(33)), 0, 0);
    if (serverMajor) *serverMajor = server.Major();
    if (serverMinor) *serverMinor = server.Minor();
    if (odsMajor) *odsMajor = ods.Major();
    if (odsMinor) *odsMinor = ods.Minor();
    if (buffer && bufferLength > 0) {
      const std::u16string text = Utf8ToUtf16(server.GetAsString(4));
      // At most bufferLength - 1 characters are copied, leaving room for the terminator. Example:
      // a 7-character text and bufferLength 4 copy 3 characters and set buffer[3] to null;
      // bufferLength 1 writes only the terminator.
      const size_t count = std::min(text.size(), static_cast<size_t>(bufferLength - 1));
      std::memcpy(buffer, text.data(), count * sizeof(char16_t));
      buffer[count] = u'\0';
    }
  });
}

__attribute__((visibility("default"))) int32_t setup_db_restore(const char16_t* backupFile,
                                                                const char16_t* databaseFile, int32_t replace,
                                                                int32_t, int32_t, int32_t) {
  return Frame([&](int32_t&) {
    // Only the low byte of replace counts: 0x100 means no replace. The three trailing arguments
    // are ignored.
    SetupDBRestore(Module(), Text(backupFile), Text(databaseFile), (replace & 0xFF) != 0);
  });
}

__attribute__((visibility("default"))) int32_t setup_set_registry_server(const char16_t* serverName) {
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    // The check runs before any setting changes, so if it throws, nothing is saved.
    TIBCConnectionHelper(dm.IBCConVarnex).CheckNotConnected();
    THVRDatabaseSettings& settings = dm.HVRegistry1.DatabaseSettings();
    // The protocol is always set to TCP, whatever was stored before.
    settings.DBProtocol = TCP;
    settings.DBServerName = Text(serverName);
    settings.Save();
  });
}

__attribute__((visibility("default"))) int32_t setup_set_registry_user(const TSetupUser* user) {
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    // A null record is refused here. ReadUser alone would have saved a default user.
    if (!user) throw Exception("Není zadán záznam uživatele");
    THVRAppRootSettings& settings = dm.HVRegistry1.AppRootSettings();
    settings.User = ReadUser(user);
    settings.Save();
  });
}

__attribute__((visibility("default"))) int32_t setup_db_xml_script(const char16_t* fileName, uint32_t memo,
                                                                   uint32_t label, uint32_t progress) {
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    Application()->ProcessMessages();
    // The three handles go straight to the script run; the saves pass theirs through WithWindows.
    dm.DoProcessXMLScript(Text(fileName), memo, label, progress);
  });
}

__attribute__((visibility("default"))) int32_t setup_save_dir_to_db(uint32_t memo, uint32_t label,
                                                                    uint32_t progress, const char16_t* sourceDir,
                                                                    const char16_t* destDir, int32_t flags,
                                                                    const char16_t* extension) {
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    // An empty folder would become the root folder once the delimiter is added.
    const std::string source = Text(sourceDir);
    if (source.empty()) throw Exception("Není zadán zdrojový adresář");
    WithWindows(dm, memo, label, progress, [&] {
      // Only the low byte of flags counts (0x1FF acts as 0xFF), and the platform set is always
      // empty.
      dm.HVIBDACFileUpdate1.SaveDirToDB(IncludeTrailingPathDelimiter(source), Text(destDir),
                                        TFileUpdateFlags::FromByte(static_cast<uint8_t>(flags)), Text(extension),
                                        THOSPlatforms{});
    });
  });
}

__attribute__((visibility("default"))) int32_t setup_save_file_to_db(uint32_t memo, uint32_t label,
                                                                     uint32_t progress, const char16_t* fileName,
                                                                     const char16_t* nameInDB, int32_t flags) {
  return Frame([&](int32_t&) {
    TDM1& dm = Module();
    WithWindows(dm, memo, label, progress, [&] {
      dm.HVIBDACFileUpdate1.SaveFileToDB(Text(fileName), Text(nameInDB),
                                         TFileUpdateFlags::FromByte(static_cast<uint8_t>(flags)), THOSPlatforms{});
    });
  });
}

__attribute__((visibility("default"))) int32_t setup_execute_sql_script(const char16_t* script) {
  return Frame([&](int32_t&) { Module().ExecuteDirectSQLScript(Text(script)); });
}

__attribute__((visibility("default"))) int32_t setup_execute_pascal_script(const char16_t* script) {
  return Frame([&](int32_t&) { Module().RunDirectPascalScript(Text(script)); });
}

__attribute__((visibility("default"))) int32_t setup_evaluate_pascal_statement(const char16_t* expression,
                                                                               VARIANT* value) {
  return Frame([&](int32_t&) {
    // The expression is evaluated before value is checked. With a null value it still runs, and
    // its failure still answers -1.
    const ScriptValue result = Module().EvaluateDirectPascal(Text(expression));
    if (!value) return;
    // Frees any BSTR the caller's variant held, so the variant must have been initialised.
    VariantClear(value);
    switch (result.kind()) {
      case ValueKind::Empty: value->vt = VT_EMPTY; break;
      case ValueKind::Null: value->vt = VT_NULL; break;
      case ValueKind::Boolean:
        value->vt = VT_BOOL;
        value->boolVal = result.AsBoolean() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case ValueKind::Integer:
        // Values that fit in 32 bits go out as VT_I4, others as VT_I8. Example: 3 gives VT_I4 with
        // lVal 3; 3000000000 gives VT_I8.
        if (result.RawInt() >= INT32_MIN && result.RawInt() <= INT32_MAX) {
          value->vt = VT_I4;
          value->lVal = static_cast<int32_t>(result.RawInt());
        } else {
          value->vt = VT_I8;
          value->llVal = result.RawInt();
        }
        break;
      case ValueKind::Float:
        value->vt = VT_R8;
        value->dblVal = result.RawFloat();
        break;
      case ValueKind::DateTime:
        value->vt = VT_DATE;
        // A date-time goes out as the script value's raw floating-point number.
        value->date = result.RawFloat();
        break;
      // Any other kind goes out as its text. If the allocation fails, the variant is VT_BSTR with
      // a null BSTR.
      default:
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(Utf8ToUtf16(result.AsString()));
        break;
    }
  });
}

__attribute__((visibility("default"))) int32_t setup_set_7zdll(const char16_t* path) {
  return Frame([&](int32_t&) { THDBJclSevenZipCompressor::Set7zdllName(Text(path), true); });
}

__attribute__((visibility("default"))) VARIANT* setup_get_last_err_string(VARIANT* value) {
  // Outside Frame, so reading the last error never replaces it. A null variant is returned as it
  // is.
  if (!value) return value;
  VariantClear(value);
  value->vt = VT_BSTR;
  const std::string& text = LastErrString();
  // An empty last error gives a null BSTR, whose SysStringLen is 0.
  value->bstrVal = text.empty() ? nullptr : SysAllocString(Utf8ToUtf16(text));
  return value;
}
}
