// libsetrix.so as an installer uses it: loaded with dlopen, driven through its exports, against
// an embedded Firebird database, the real gbak and real files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/locale_correct.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/conversions.h"
#include "platform/base/text_encoding.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/connection.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "platform/win/controls.h"
#include "setup/setrix.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// The exit handlers registered by code of the library under test, counted as they are registered:
// this program's own definition of the registering function comes first in the lookup of every
// library it loads (the link exports it), and hands each call on to the next definition.
std::atomic<int> setrixExitHandlers{0};

}  // namespace

// Interposes the runtime's registration of exit handlers. dladdr maps the handler's code address
// to the loaded file that holds it, so only handlers whose file path contains "libsetrix" are
// counted. Every call, counted or not, is handed on unchanged, so registration in the process
// works as it would without this definition.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle) {
  using Register = int (*)(void (*)(void*), void*, void*);
  // Looked up once, on the first registration, and kept in a function-local static. RTLD_NEXT
  // starts the search after this program, so the forwarded call reaches the next definition and
  // never comes back here.
  static const Register next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  // dladdr answers 0 for an address in no loaded object, and dli_fname may be null. Both are
  // checked before strstr reads the path.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(handler), &info) != 0 && info.dli_fname &&
      std::strstr(info.dli_fname, "libsetrix") != nullptr)
    ++setrixExitHandlers;
  // The next definition's result is returned as it is, so the caller sees no difference.
  return next(handler, argument, dsoHandle);
}

namespace {

// Holds the dlopen handle and one pointer per export. Each pointer is typed by decltype from the
// declaration in setrix.h, so every call below is checked against that prototype. All pointers
// stay null until Load binds them, and they are not reset by Unload.
struct SetrixApi {
  void* handle = nullptr;
// Declares a member named as the export, of pointer-to-that-function type, starting as null.
#define SETRIX_FN(name) decltype(&::name) name = nullptr;
  SETRIX_FN(setup_init)
  SETRIX_FN(setup_db_connect)
  SETRIX_FN(setup_db_disconnect)
  SETRIX_FN(setup_db_get_server_version)
  SETRIX_FN(setup_db_restore)
  SETRIX_FN(setup_set_registry_server)
  SETRIX_FN(setup_set_registry_user)
  SETRIX_FN(setup_db_xml_script)
  SETRIX_FN(setup_save_dir_to_db)
  SETRIX_FN(setup_save_file_to_db)
  SETRIX_FN(setup_execute_sql_script)
  SETRIX_FN(setup_execute_pascal_script)
  SETRIX_FN(setup_evaluate_pascal_statement)
  SETRIX_FN(setup_set_7zdll)
  SETRIX_FN(setup_get_last_err_string)
#undef SETRIX_FN

  void Load() {
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not on a
    // later call. RTLD_LOCAL keeps the library's symbols out of the global lookup of later loads.
    handle = dlopen(SETRIX_PATH, RTLD_NOW | RTLD_LOCAL);
    // A fatal assertion inside a helper only leaves Load. The test has the failure recorded and
    // goes on from the caller.
    ASSERT_NE(handle, nullptr) << dlerror();
// Each bind looks the export up by its own stringized name and fails when the library does not
// export it.
#define SETRIX_BIND(name)                                               \
  name = reinterpret_cast<decltype(name)>(dlsym(handle, #name)); \
  ASSERT_NE(name, nullptr);
    SETRIX_BIND(setup_init)
    SETRIX_BIND(setup_db_connect)
    SETRIX_BIND(setup_db_disconnect)
    SETRIX_BIND(setup_db_get_server_version)
    SETRIX_BIND(setup_db_restore)
    SETRIX_BIND(setup_set_registry_server)
    SETRIX_BIND(setup_set_registry_user)
    SETRIX_BIND(setup_db_xml_script)
    SETRIX_BIND(setup_save_dir_to_db)
    SETRIX_BIND(setup_save_file_to_db)
    SETRIX_BIND(setup_execute_sql_script)
    SETRIX_BIND(setup_execute_pascal_script)
    SETRIX_BIND(setup_evaluate_pascal_statement)
    SETRIX_BIND(setup_set_7zdll)
    SETRIX_BIND(setup_get_last_err_string)
#undef SETRIX_BIND
  }
  // The handle is reset after dlclose, so TearDown and a second Unload in the same test do nothing
  // more.
  void Unload() {
    if (handle) dlclose(handle);
    handle = nullptr;
  }
  // Reads the library's last error into a fresh VARIANT and requires a BSTR. A null BSTR becomes
  // the text "<null>", which the tests use to mean "no error recorded". Otherwise the text is
  // converted from UTF-16 to UTF-8.
  std::string LastError() const {
    VARIANT v;
    VariantInit(&v);
    setup_get_last_err_string(&v);
    EXPECT_EQ(v.vt, VT_BSTR);
    // The length comes from SysStringLen and not from a terminator, so the whole BSTR is
    // converted.
    std::string text = v.bstrVal ? Utf16ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) : "<null>";
    // Frees the BSTR the library handed over; the converted text is an independent copy.
    VariantClear(&v);
    return text;
  }
};

// Converts UTF-8 test text into the UTF-16 strings that the exports take.
std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

// The same absolute path is both pinned for the process in SetUp and passed to setup_db_connect by
// default.
const char* const kClientLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

// The registry folder is read once per process (by this program and by the library), so every
// test of the process shares one.
const std::string& RegistryDir() {
  // Created on the first call and kept to process exit, so every test and every load of the
  // library sees the same folder.
  static TempDir dir;
  return dir.path();
}

// setup_db_disconnect ends the client library of the whole process (fb_shutdown), so a process
// can run only one test that disconnects; ctest runs every test in a process of its own.
bool clientLibraryShutDown = false;

// A private registry (application folder, TCP with an empty server name) and a private current
// folder. The connection target is then ":VARNEXQK", which the embedded engine opens as the file
// of that name in the current folder: the library under test works on a real database without
// a server.
class SetrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once a disconnect has shut the client library down, no later test of this process can use
    // the database.
    if (clientLibraryShutDown) GTEST_SKIP() << "the client library was shut down by an earlier test of this process";
    UsePrivateFirebirdLockFolder();
    // The client library stays mapped for the whole process: the library under test drops its
    // references when it is unloaded, and the engine's own process-wide state must stay reachable.
    static void* const keepClientLibrary = dlopen(kClientLibrary, RTLD_NOW | RTLD_NODELETE);
    // The dlopen runs once per process because it initializes a static. RTLD_NODELETE keeps the
    // client mapped even after a matching dlclose.
    ASSERT_NE(keepClientLibrary, nullptr) << dlerror();
    // Set with overwrite before the library is loaded, so the library's single read of the
    // registry finds this folder.
    setenv("VARNEX_REGISTRY_DIR", RegistryDir().c_str(), 1);
    // The library writes its log into "app" (LogText reads app/setrix.log). "cwd" is where the
    // engine resolves ":VARNEXQK" and the restore targets.
    std::filesystem::create_directories(dir_.file("app"));
    std::filesystem::create_directories(dir_.file("cwd"));
    // Remembered so that TearDown can return to the starting folder.
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.file("cwd"));
    // Stores the user type 2, QK 7 and Divize 9 that the Init tests expect to read back, along
    // with TCP and an empty server name.
    WriteSettings(TUser{2, 7, 9});
    // The database exists before the library loads, and Load comes last so the library's first
    // look at the registry sees these settings.
    CreateDatabase();
    api_.Load();
  }
  // Returns at once when Load never ran (a skipped test) or when the test already unloaded the
  // library itself.
  void TearDown() override {
    if (!api_.handle) return;
    api_.Unload();
    std::filesystem::current_path(oldCwd_);
  }

  // Both setting groups are saved through a store that has a local RC6 cipher attached. With TCP
  // and an empty server name, the connection target becomes ":" followed by the database name.
  void WriteSettings(const TUser& user) {
    TDCP_rc6 cipher;
    THVRegistry store;
    store.DCP_RC6 = &cipher;
    store.AppRootSettings().AppDir = dir_.file("app");
    store.AppRootSettings().User = user;
    store.AppRootSettings().Save();
    store.DatabaseSettings().DBProtocol = TCP;
    store.DatabaseSettings().DBServerName = "";
    store.DatabaseSettings().Save();
  }

  // Returns an unopened attachment to the file in the current folder. Callers choose whether to
  // open it or create the database.
  std::unique_ptr<TIBCConnection> Connection() const {
    auto c = std::make_unique<TIBCConnection>();
    c->Database = ":VARNEXQK";
    c->Username = "SYSDBA";
    c->Charset = "WIN1250";
    return c;
  }
  // Uses one attachment for all statements but gives each statement its own transaction, committed
  // at once. In Firebird, metadata created by a statement must be committed before a later
  // statement can use it, for example the insert into POPISDB right after its create table.
  void Exec(const std::vector<std::string>& statements) const {
    auto c = Connection();
    c->Open();
    for (const std::string& sql : statements) {
      TIBCTransaction tr(c.get());
      TIBCQuery q(c.get());
      q.SetTransaction(&tr);
      q.SetSQL(sql);
      tr.StartTransaction();
      q.Execute();
      tr.Commit();
    }
  }
  // Reads through a separate attachment, so it sees only what the library has committed. Each
  // row's fields are joined with "|": the columns 2, 4 and 0 give "2|4|0". The transaction is
  // rolled back, since it only reads.
  std::vector<std::string> Column(const std::string& sql) const {
    auto c = Connection();
    c->Open();
    TIBCTransaction tr(c.get());
    TIBCQuery q(c.get());
    q.SetTransaction(&tr);
    q.SetSQL(sql);
    tr.StartTransaction();
    q.Open();
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next()) {
      std::string row;
      // The separator goes before every field but the first, so a one-column row has no "|".
      for (int i = 0; i < q.FieldCount(); ++i) row += (i ? "|" : "") + q.Fields(i).AsString();
      rows.push_back(row);
    }
    q.Close();
    tr.Rollback();
    return rows;
  }
  // After setup_db_disconnect the client library of this process is shut down: isql-fb reads the
  // rows in a process of its own (in the current folder, where ":VARNEXQK" is the database).
  std::vector<std::string> ColumnAfterShutdown(const std::string& sql) const {
    TChildProgram program;
    program.args = {"isql-fb", "-q", "-u", "SYSDBA", ":VARNEXQK"};
    program.env = CurrentEnvironment();
    program.searchPath = true;
    program.inputFile = dir_.file("isql-input.sql");
    // With headings off, the output holds only values, with no column titles or separator lines.
    WriteFileBytes(program.inputFile, "set heading off;\n" + sql + ";\n");
    program.outputFile = dir_.file("isql-output.txt");
    const pid_t pid = SpawnChild(program);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, std::chrono::seconds(30)), 0);
    std::vector<std::string> rows;
    std::istringstream output(ReadFileBytes(program.outputFile));
    // isql-fb pads its output with blank lines and spaces, and these are dropped here.
    for (std::string line; std::getline(output, line);)
      if (!Trim(line).empty()) rows.push_back(Trim(line));
    return rows;
  }
  // Builds the minimal schema the library reads. POPISDB starts at version 2.3, so XML items 2.2
  // and 2.3 are not newer. UZIVATEL holds type 1, QK 7 and Divize 9, which the connect reports.
  // KLIENT_SOUBORY receives saved files, and T is scratch space for the scripts.
  void CreateDatabase() {
    dbPath_ = dir_.file("cwd/:VARNEXQK");
    {
      // The creating attachment lives in its own scope, so it is closed and destroyed before Exec
      // opens another.
      auto c = Connection();
      c->CreateDatabase();
      c->Close();
    }
    Exec({"create domain CISLOVERZE as integer default 0",
          "create table POPISDB (MAJORVERSION integer, MINORVERSION integer)",
          "insert into POPISDB values (2, 3)",
          "create table UDALOSTI (DBPRIPOJENI integer, KOD integer, UZIVATEL varchar(31), DATUM timestamp)",
          "create table UZIVATEL (TYP integer, QK integer, DIVIZE integer)",
          "insert into UZIVATEL values (1, 7, 9)",
          "create view VW_UZIVATELVARNEX (TYPUZIVATELE, QK, DIVIZE) as select TYP, QK, DIVIZE from UZIVATEL",
          "create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
          " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)",
          "create table T (A varchar(40))"});
  }

  // The flag is set before the call, so even a failing disconnect makes the later tests of this
  // process skip.
  int32_t Disconnect() {
    clientLibraryShutDown = true;
    return api_.setup_db_disconnect();
  }
  // Passes the folder "installed" under the test directory and the caller's user record, which the
  // library fills in.
  int32_t Init(TSetupUser& user) { return api_.setup_init(5, W(dir_.file("installed")).c_str(), &user); }
  // Uses the pinned client library unless a test names another one. The password is fixed so the
  // log test can check that it is masked.
  int32_t Connect(TSetupUser& user, const std::string& library = kClientLibrary) {
    return api_.setup_db_connect(W(library).c_str(), u"SYSDBA", u"secret-pw-77", &user);
  }
  // The log is converted from the ANSI code page to UTF-8, so its Czech texts compare with the
  // literals here.
  std::string LogText() const { return AnsiToUtf8(ReadFileBytes(dir_.file("app/setrix.log"))); }

  TempDir dir_;
  std::filesystem::path oldCwd_;
  std::string dbPath_;
  SetrixApi api_;
};

// Before Init: no error is recorded yet, and a disconnect has nothing to do and answers 1. A
// connect fails with -1 and leaves a message, and setup_set_7zdll refuses a file that does not
// exist.
TEST_F(SetrixTest, LastErrorAndCallsBeforeInit) {
  EXPECT_EQ(api_.LastError(), "<null>");
  EXPECT_EQ(api_.setup_db_disconnect(), 1);
  TSetupUser user{};
  EXPECT_EQ(Connect(user), -1);
  const std::string failure = api_.LastError();
  EXPECT_NE(failure, "<null>");
  EXPECT_EQ(api_.setup_set_7zdll(W(dir_.file("no-7z.so")).c_str()), -1);
  EXPECT_EQ(api_.LastError(), "Soubor \"" + dir_.file("no-7z.so") + "\" neexistuje");

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 77;
  // The export returns the VARIANT it was given, now rewritten from an integer into a BSTR.
  EXPECT_EQ(api_.setup_get_last_err_string(&v), &v);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_NE(v.bstrVal, nullptr);
  // The VARIANT already holds a BSTR from the previous call. Under ASan, not releasing it would be
  // reported as a leak.
  api_.setup_get_last_err_string(&v);  // the held BSTR is released (checked under ASan)
  VariantClear(&v);
}

// The script functions that reach the database check the connection before anything else.
TEST_F(SetrixTest, ScriptFunctionsWithoutAConnectionNameTheConnection) {
  // Without a connect, a read expression and a write expression both fail with -1. Each error
  // starts with the connection component's name and a CRLF.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  for (const char16_t* expression :
       {u"QueryValue('select 1 from rdb$database', 0)", u"ExecSQL('insert into T values (''x'')')"}) {
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(api_.setup_evaluate_pascal_statement(expression, &value), -1) << Utf16ToUtf8(expression);
    EXPECT_EQ(api_.LastError(), "IBCConVarnex:\r\nPřipojení k databázi není aktivní") << Utf16ToUtf8(expression);
    VariantClear(&value);
  }
}

// Init copies the registry user (2, 7, 9) into the caller's record, and a second Init into a
// zeroed record gives the same values.
TEST_F(SetrixTest, InitConnectVersionAndLogFile) {
  TSetupUser user{0, 0, 0};
  ASSERT_EQ(Init(user), 1);
  EXPECT_EQ(user.UserType, 2);
  EXPECT_EQ(user.QK, 7);
  TSetupUser again{};
  ASSERT_EQ(Init(again), 1);
  EXPECT_EQ(again.Divize, 9);

  // A client library path that does not exist fails with -1, and the message names that path.
  EXPECT_EQ(Connect(user, dir_.file("libnothing.so")), -1);
  EXPECT_EQ(api_.LastError(), "Library " + dir_.file("libnothing.so") + " does not exist");

  // A successful connect clears the last error. It takes UserType from the database's record (1),
  // while QK stays 7.
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  EXPECT_EQ(api_.LastError(), "<null>");
  EXPECT_EQ(user.UserType, 1);
  EXPECT_EQ(user.QK, 7);

  int32_t major = 0, minor = 0, odsMajor = 0, odsMinor = 0;
  char16_t buffer[16];
  // Fills the engine and ODS versions and writes "major.minor.0.0" into a buffer whose size is
  // given in char16_t units.
  ASSERT_EQ(api_.setup_db_get_server_version(&major, &minor, &odsMajor, &odsMinor, buffer, 16), 1);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(odsMajor, 12);
  EXPECT_EQ(std::u16string(buffer), W(std::to_string(major) + "." + std::to_string(minor) + ".0.0"));
  // With room for 4 units, 3 characters and the terminator fit: "3.x.0.0" is cut to its first 3
  // characters.
  ASSERT_EQ(api_.setup_db_get_server_version(&major, &minor, &odsMajor, &odsMinor, buffer, 4), 1);
  EXPECT_EQ(std::u16string(buffer).size(), 3u);
  // With room for 1 unit, only the terminator is written.
  ASSERT_EQ(api_.setup_db_get_server_version(&major, &minor, &odsMajor, &odsMinor, buffer, 1), 1);
  EXPECT_EQ(buffer[0], u'\0');

  // The registry server cannot be changed while a connection is active.
  EXPECT_EQ(api_.setup_set_registry_server(u"elsewhere"), -1);
  EXPECT_NE(api_.LastError().find("Připojení k databázi je aktivní"), std::string::npos);
  ASSERT_EQ(Disconnect(), 1);
  // After the disconnect, the version request fails because no database is active.
  EXPECT_EQ(api_.setup_db_get_server_version(&major, &minor, &odsMajor, &odsMinor, buffer, 16), -1);
  EXPECT_EQ(api_.LastError(), "Nelze zjistit verzi serveru, protože databáze není aktivní");
  const TSetupUser stored{3, 4, 5};
  // The registry user can be written without a connection. The value is checked after the unload
  // through the test's own store.
  EXPECT_EQ(api_.setup_set_registry_user(&stored), 1);

  // The log is written when the module is freed at the unload, so it is read only afterwards.
  api_.Unload();
  const std::string log = LogText();
  EXPECT_NE(log.find("]Error>Datamodule Created>\r\n"), std::string::npos);
  // The password argument appears as asterisks in the logged call, and its text appears nowhere in
  // the log.
  EXPECT_NE(log.find("setup_db_connect('" + std::string(kClientLibrary) + "', 'SYSDBA', ******, (UserType:2;QK:7;Divize:9))"),
            std::string::npos);
  EXPECT_EQ(log.find("secret-pw-77"), std::string::npos);
  EXPECT_NE(log.find("]Error>Chyba>Library "), std::string::npos);
  EXPECT_NE(log.find(">setup_db_disconnect>freeiblibrary() ok\r\n"), std::string::npos);

  // A store in this process reads back what the library saved, with its own cipher attached.
  TDCP_rc6 cipher;
  THVRegistry store;
  store.DCP_RC6 = &cipher;
  store.Load();
  EXPECT_EQ(store.AppRootSettings().User, (TUser{3, 4, 5}));
}

// portiq and renova read the workstation's settings under the Czech locale; the date texts that
// the library writes there (the database group's DBLastRVKCheck) must read back in it.
TEST_F(SetrixTest, SettingsWrittenByTheLibraryReadBackUnderTheCzechLocale) {
  // The library writes the server and the user, then unloads. The registry is read afterwards
  // under the Czech locale.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(api_.setup_set_registry_server(u"db.example/3051"), 1) << api_.LastError();
  const TSetupUser stored{1, 2, 3};
  ASSERT_EQ(api_.setup_set_registry_user(&stored), 1) << api_.LastError();
  api_.Unload();

  // Switches the application locale to Czech for the rest of the test and back to US English when
  // the scope ends.
  struct CzechLocale {
    CzechLocale() { SetAppLocale(cxFormatController(), LANG_CZECH_LCID); }
    ~CzechLocale() { SetAppLocale(cxFormatController(), LANG_ENGLISH_US_LCID); }
  } czech;
  TDCP_rc6 cipher;
  THVRegistry store;
  store.DCP_RC6 = &cipher;
  // Parsing the stored date texts must not throw under the Czech locale.
  EXPECT_NO_THROW(store.Load());
  EXPECT_EQ(store.DatabaseSettings().DBServerName, "db.example/3051");
  // A date never set by a check reads back as 0.0.
  EXPECT_EQ(store.DatabaseSettings().DBLastRVKCheck, 0.0);
  EXPECT_EQ(store.AppRootSettings().User, (TUser{1, 2, 3}));
}

// The unload's handler is registered once, not once per call: a long installation must not grow
// the process's exit list (and the unload's time) with every export it calls.
TEST_F(SetrixTest, ExportCallsDoNotAddExitHandlers) {
  // Three failing calls come first, so registrations the library makes on its first calls are
  // already counted in the baseline.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  const auto failingCall = [&] {
    // All pointers null and a size of 0: with no connection, the call fails with -1.
    return api_.setup_db_get_server_version(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(failingCall(), -1);
  const int before = setrixExitHandlers;
  // A zero baseline would mean the interposer sees none of the library's registrations, and the
  // checks below would prove nothing.
  ASSERT_GT(before, 0) << "the library's registrations are not seen";
  for (int i = 0; i < 1000; ++i) failingCall();
  EXPECT_EQ(setrixExitHandlers - before, 0);
  // A second Init adds no handler either.
  ASSERT_EQ(Init(user), 1);
  EXPECT_EQ(setrixExitHandlers - before, 0);

  // The one handler still frees the module at the unload, which writes the log.
  api_.Unload();
  // The message of the failing calls reaches the log written when the module is freed.
  EXPECT_NE(LogText().find("Nelze zjistit verzi serveru"), std::string::npos);
}

// The database user's type becomes 2, matching the registry's type. While another attachment is
// open, the connect answers -3 and leaves the caller's UserType at 2. Once that attachment is
// closed, the same connect succeeds.
TEST_F(SetrixTest, OtherAttachmentsRefuseUserOfAnotherType) {
  Exec({"update UZIVATEL set TYP = 2"});
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  auto other = Connection();
  other->Open();
  EXPECT_EQ(Connect(user), -3);
  EXPECT_NE(api_.LastError().find("Nelze pokračovat, k databázi jsou připojeni jiní uživatelé"), std::string::npos);
  EXPECT_EQ(user.UserType, 2);
  other->Close();
  EXPECT_EQ(Connect(user), 1) << api_.LastError();
}

// Every item and the root carry the same fixed times, so only the version and attributes differ
// between items.
constexpr const char* kItemTimes = R"(CREATED_TIME="1.1.2024 10:00:00" MODIFIED_TIME="1.1.2024 10:00:00")";

// Wraps the script in CDATA, so quotes and angle brackets in SQL or Pascal need no XML escaping.
std::string XmlItem(const std::string& version, const std::string& attributes, const std::string& script) {
  return "<VERSION_ITEM VERSION=\"" + version + "\" " + kItemTimes + " " + attributes + "><SQL_SCRIPT><![CDATA[" +
         script + "]]></SQL_SCRIPT></VERSION_ITEM>\n";
}

// Root element with a UTF-8 declaration. The items are placed in it in the order given.
std::string XmlDoc(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATABASE_UPDATE VERSION=\"3.0.0.0\" " +
         std::string(kItemTimes) + ">\n" + items + "</DATABASE_UPDATE>\n";
}

// The file starts with a UTF-8 byte order mark and lists its items out of order. With the database
// at 2.3, items 2.2 and 2.3 are skipped, 2.3.1 runs before 2.4 despite the file order, and the
// disabled 2.3.5 never runs. The Pascal item counts T after 2.3.1 inserted one row, so it inserts
// "pascal 1".
TEST_F(SetrixTest, XmlScriptAppliesNewerEnabledItemsInOrder) {
  const std::string file = dir_.file("update.xml");
  WriteFileBytes(file, "\xEF\xBB\xBF" +
                           XmlDoc(XmlItem("2.4", "DESCRIPTION=\"Čtvrtá\" SCRIPT_LANGUAGE=\"PascalScript\"",
                                          "begin\n  WriteMsgFmt('%d files', [5]);\n"
                                          "  ExecSQL('insert into T values (''pascal ' + "
                                          "VarToStr(QueryValue('select count(*) from T', 0)) + ''')');\nend.\n") +
                                  XmlItem("2.2", "", "insert into T values ('2.2');\n") +
                                  XmlItem("2.3", "", "insert into T values ('2.3');\n") +
                                  XmlItem("2.3.1", "", "create table U (B integer);\ninsert into T values ('2.3.1');\n") +
                                  XmlItem("2.3.5", "ENABLED=\"false\"", "insert into T values ('off');\n")));
  // Edit, static and progress windows stand in for the installer's message memo, caption label and
  // progress bar.
  HWND memo = CreateWindow(WC_EDIT, "");
  HWND label = CreateWindow(WC_STATIC, "");
  HWND progress = CreateWindow(PROGRESS_CLASS, "");
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  ASSERT_EQ(api_.setup_db_xml_script(W(file).c_str(), memo, label, progress), 1) << api_.LastError();

  // Applying the updates adds RELEASEVERSION to POPISDB and leaves the version at 2.4.0.
  EXPECT_EQ(Column("select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB"),
            std::vector<std::string>{"2|4|0"});
  EXPECT_EQ(Column("select A from T"), (std::vector<std::string>{"2.3.1", "pascal 1"}));
  // The added column is at position 2 and carries its description.
  EXPECT_EQ(Column("select trim(RDB$FIELD_POSITION) || trim(RDB$DESCRIPTION) from RDB$RELATION_FIELDS "
                   "where RDB$RELATION_NAME = 'POPISDB' and RDB$FIELD_NAME = 'RELEASEVERSION'"),
            std::vector<std::string>{"2Číslo release"});
  const std::string text = GetWindowText(memo);
  const std::string header = std::string(15, '*') + " update na verzi 2.3.1.0 " + std::string(14, '*');
  EXPECT_NE(text.find(std::string(54, '*') + "\r\n" + header + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Čtvrtá\r\n"), std::string::npos);
  EXPECT_NE(text.find("5 files\r\n"), std::string::npos);
  EXPECT_EQ(text.find("2.3.5"), std::string::npos);
  // The label keeps the last version applied, and the progress bar is hidden once the script ends.
  EXPECT_EQ(GetWindowText(label), "Update na verzi 2.4.0.0");
  EXPECT_FALSE(IsWindowVisible(progress));

  // Nothing newer: POPISDB stays, the call succeeds.
  ASSERT_EQ(api_.setup_db_xml_script(W(file).c_str(), 0, 0, 0), 1) << api_.LastError();
  EXPECT_EQ(Column("select count(*) from T"), std::vector<std::string>{"2"});
  DestroyWindow(memo);
  DestroyWindow(label);
  DestroyWindow(progress);
}

// Item 2.5 runs and is recorded, then the unknown language of 2.6 stops the call with -1. In the
// second file, item 2.7 fails on its second statement: its first insert is undone and the version
// stays at 2.5.
TEST_F(SetrixTest, XmlScriptStopsAtUnknownLanguageAndFailingStatement) {
  const std::string file = dir_.file("bad.xml");
  WriteFileBytes(file, XmlDoc(XmlItem("2.5", "", "insert into T values ('a');\n") +
                              XmlItem("2.6", "SCRIPT_LANGUAGE=\"sql\"", "insert into T values ('b');\n")));
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  EXPECT_EQ(api_.setup_db_xml_script(W(file).c_str(), 0, 0, 0), -1);
  EXPECT_EQ(api_.LastError(), "Neznámý skriptovací jazyk \"sql\"");
  EXPECT_EQ(Column("select MAJORVERSION, MINORVERSION from POPISDB"), std::vector<std::string>{"2|5"});

  WriteFileBytes(file, XmlDoc(XmlItem("2.7", "", "insert into T values ('c');\ninsert into NOTABLE values (1);\n")));
  EXPECT_EQ(api_.setup_db_xml_script(W(file).c_str(), 0, 0, 0), -1);
  EXPECT_NE(api_.LastError().find("NOTABLE"), std::string::npos);
  EXPECT_EQ(Column("select A from T"), std::vector<std::string>{"a"});
  EXPECT_EQ(Column("select MINORVERSION from POPISDB"), std::vector<std::string>{"5"});
}

// A script element holds one text or CDATA node; any other content cannot be read, so the whole
// version script is refused before anything runs.
TEST_F(SetrixTest, XmlScriptWithMixedScriptContentIsRefusedBeforeAnythingRuns) {
  // Two CDATA sections, text followed by CDATA, and a comment followed by CDATA. Each one is
  // refused before even the valid 2.4 item runs, so T stays empty and the version stays at 2.3.
  const char* const contents[] = {
      "<![CDATA[insert into T values ('a');]]><![CDATA[insert into T values ('b');]]>",
      "insert into T values ('a');<![CDATA[insert into T values ('b');]]>",
      "<!-- the next line --><![CDATA[insert into T values ('b');]]>",
  };
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  const std::string file = dir_.file("mixed.xml");
  for (const char* content : contents) {
    WriteFileBytes(file,
                   XmlDoc(XmlItem("2.4", "", "insert into T values ('first');\n") + "<VERSION_ITEM VERSION=\"2.5\" " +
                          kItemTimes + "><SQL_SCRIPT>" + content + "</SQL_SCRIPT></VERSION_ITEM>\n"));
    EXPECT_EQ(api_.setup_db_xml_script(W(file).c_str(), 0, 0, 0), -1) << content;
    EXPECT_EQ(api_.LastError(), "Element \"SQL_SCRIPT\" does not contain a single text node") << content;
    EXPECT_EQ(Column("select count(*) from T"), std::vector<std::string>{"0"}) << content;
    EXPECT_EQ(Column("select MAJORVERSION, MINORVERSION from POPISDB"), std::vector<std::string>{"2|3"}) << content;
  }
}

// The SQL script fails at its second statement. The count of rows with A = '3' is 0, showing that
// the statements after the failing one never ran.
TEST_F(SetrixTest, SqlAndPascalScriptsAndEvaluation) {
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  EXPECT_EQ(api_.setup_execute_sql_script(u"insert into T values ('1');\ninsert into NOTABLE values (2);\n"
                                          u"insert into T values ('3');\ncommit;"),
            -1);
  EXPECT_NE(api_.LastError().find("NOTABLE"), std::string::npos);
  VARIANT count;
  VariantInit(&count);
  ASSERT_EQ(api_.setup_evaluate_pascal_statement(u"QueryValue('select count(*) from T where A = ''3''', 0)", &count), 1);
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 0);
  // A script of only "rollback;" succeeds.
  ASSERT_EQ(api_.setup_execute_sql_script(u"rollback;"), 1) << api_.LastError();

  EXPECT_EQ(api_.setup_execute_pascal_script(u"begin\n  x := ;\nend."), -1);
  EXPECT_TRUE(api_.LastError().starts_with("Chyba při spuštění pascal scriptu pozice: 2:")) << api_.LastError();
  // A raised exception's text follows the position after a CRLF, with its percent sign unchanged.
  EXPECT_EQ(api_.setup_execute_pascal_script(u"begin\n  raise Exception.Create('100% chyba');\nend."), -1);
  const std::string raised = api_.LastError();
  EXPECT_TRUE(raised.starts_with("Chyba při spuštění pascal scriptu pozice: ")) << raised;
  EXPECT_TRUE(raised.ends_with("\r\n100% chyba")) << raised;

  // Inserts the decoded text with its character and the default charset, then QK and Divize from
  // Init, then "null" when QueryValue finds no row. The script commits its own work.
  ASSERT_EQ(api_.setup_execute_pascal_script(
                u"var c: Char; rc: string;\nbegin\n"
                u"  rc := DecodeRC(EncodeDate(2007, 3, 5), '', c);\n"
                u"  ExecSQL('insert into T values (''' + rc + '|' + c + '|' + GetDefaultSetupCharset() + ''')');\n"
                u"  ExecSQL('insert into T values (''' + IntToStr(QK) + IntToStr(Divize) + ''')');\n"
                u"  if VarIsNull(QueryValue('select A from T where A = ''none''', 0)) then\n"
                u"    ExecSQL('insert into T values (''null'')');\n"
                u"  transaction.Commit;\nend."),
            1)
      << api_.LastError();
  const std::vector<std::string> rows = Column("select A from T");
  ASSERT_EQ(rows.size(), 3u);
  // 10 characters of the decoded text, a "|", one character, another "|", and the 7 characters of
  // "WIN1250".
  EXPECT_EQ(rows[0].size(), 10u + 1 + 1 + 1 + 7) << rows[0];
  EXPECT_TRUE(rows[0].starts_with("07")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with("|WIN1250"));
  // QK 7 and Divize 9 from the Init, joined as text.
  EXPECT_EQ(rows[1], "79");
  EXPECT_EQ(rows[2], "null");
  // The same function with a second argument of two asterisks makes the script fail with -1.
  EXPECT_EQ(api_.setup_execute_pascal_script(u"begin\n  DecodeRC(Now, '**', c);\nend."), -1);

  VARIANT v;
  VariantInit(&v);
  // An integer expression comes back as VT_I4 with value 3.
  ASSERT_EQ(api_.setup_evaluate_pascal_statement(u"1 + 2", &v), 1);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 3);
  // An incomplete expression still answers 1, and the value holds a non-empty string instead of a
  // number.
  ASSERT_EQ(api_.setup_evaluate_pascal_statement(u"1 +", &v), 1);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_GT(SysStringLen(v.bstrVal), 0u);
  // ExecSQL yields the number of rows it touched: the 3 rows of T.
  ASSERT_EQ(api_.setup_evaluate_pascal_statement(u"ExecSQL('update T set A = A')", &v), 1);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 3);
  // A statement on a table that does not exist makes the evaluation answer -1.
  EXPECT_EQ(api_.setup_evaluate_pascal_statement(u"ExecSQL('select x from NOTABLE')", &v), -1);
  VariantClear(&v);
}

// A script that answers 1 has its work committed even without a commit of its own. A script that
// answers -1 loses only what it left uncommitted. Of all the inserts, only "kept", "p-kept",
// "pascal" and "sql" remain.
TEST_F(SetrixTest, DirectScriptsKeepTheirWorkExactlyWhenTheyReportSuccess) {
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  // Ordered by A, so the expected lists do not depend on the order of insertion.
  const auto rows = [&] { return Column("select A from T order by A"); };

  // Another attachment sees what a successful script did, without a commit in the script.
  ASSERT_EQ(api_.setup_execute_sql_script(u"insert into T values ('sql');"), 1) << api_.LastError();
  EXPECT_EQ(rows(), std::vector<std::string>{"sql"});
  ASSERT_EQ(api_.setup_execute_pascal_script(u"begin\n  if database.Connected and (database.Username = 'SYSDBA') then\n"
                                             u"    ExecSQL('insert into T values (''pascal'')');\nend."),
            1)
      << api_.LastError();
  EXPECT_EQ(rows(), (std::vector<std::string>{"pascal", "sql"}));

  // A failing script's uncommitted work is undone; what it committed itself stays.
  EXPECT_EQ(api_.setup_execute_sql_script(u"insert into T values ('kept');\ncommit;\n"
                                          u"insert into T values ('undone');\ninsert into NOTABLE values (1);"),
            -1);
  EXPECT_EQ(api_.setup_execute_pascal_script(u"begin\n  ExecSQL('insert into T values (''p-kept'')');\n"
                                             u"  transaction.Commit;\n"
                                             u"  ExecSQL('insert into T values (''p-undone'')');\n"
                                             u"  raise Exception.Create('stop');\nend."),
            -1);
  // A script's own rollback keeps its meaning; a later success commits nothing of the failures.
  ASSERT_EQ(api_.setup_execute_sql_script(u"insert into T values ('rolled back');\nrollback;\n"
                                          u"select count(*) from T;"),
            1)
      << api_.LastError();
  // "undone", "p-undone" and "rolled back" are all missing, and no later success brought them
  // back.
  EXPECT_EQ(rows(), (std::vector<std::string>{"kept", "p-kept", "pascal", "sql"}));
}

// An evaluated expression follows the rule of the direct scripts: what it left open is committed
// when it succeeds and rolled back when it fails.
TEST_F(SetrixTest, EvaluatedExpressionKeepsItsWorkExactlyWhenItReportsSuccess) {
  // The first evaluation's row survives the later failing script. The failing expression's first
  // insert is undone.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  VARIANT v;
  VariantInit(&v);
  const auto evaluate = [&](const char16_t* expression) {
    return api_.setup_evaluate_pascal_statement(expression, &v);
  };

  ASSERT_EQ(evaluate(u"ExecSQL('insert into T values (''evaluated'')')"), 1) << api_.LastError();
  EXPECT_EQ(Column("select A from T"), std::vector<std::string>{"evaluated"});
  // A failing script afterwards does not take the reported work with it.
  EXPECT_EQ(api_.setup_execute_sql_script(u"insert into NOTABLE values (1);"), -1);
  EXPECT_EQ(evaluate(u"ExecSQL('insert into T values (''failed'')') + ExecSQL('insert into NOTABLE values (1)')"), -1);
  ASSERT_EQ(evaluate(u"ExecSQL('insert into T values (''last'')')"), 1) << api_.LastError();
  ASSERT_EQ(Disconnect(), 1);
  // The disconnect shut down this process's client library, so the rows are read by isql-fb in a
  // child process.
  EXPECT_EQ(ColumnAfterShutdown("select A from T order by A"), (std::vector<std::string>{"evaluated", "last"}));
  VariantClear(&v);
}

// The connect's own read of the user's record ends its transaction: a disconnect after connects
// and successful calls has nothing to roll back and says nothing of uncommitted work.
TEST_F(SetrixTest, PlainConnectLeavesNoWorkForTheDisconnect) {
  // The second connect replaces the first. After a successful read-only script, the disconnect
  // must log neither uncommitted work nor a rollback.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  ASSERT_EQ(Connect(user), 1) << api_.LastError();  // closes the first connection
  ASSERT_EQ(api_.setup_execute_sql_script(u"select count(*) from T;"), 1) << api_.LastError();
  ASSERT_EQ(Disconnect(), 1);
  api_.Unload();
  const std::string log = LogText();
  EXPECT_NE(log.find(">proc_end>setup_db_disconnect()"), std::string::npos) << log;
  EXPECT_EQ(log.find("not committed"), std::string::npos) << log;
  EXPECT_EQ(log.find(">ROLLBACK>"), std::string::npos) << log;
}

// Every start and end of the transaction is logged; after calls that all succeeded, the disconnect
// has nothing to roll back (the line it writes for pending work is checked with the data module).
TEST_F(SetrixTest, TransactionEventsAreLoggedAndNothingIsLeftForTheDisconnect) {
  // The SQL script commits by itself, the Pascal script commits, keeps its transaction open with
  // the retaining calls and commits again, and the evaluation is committed on success. Each of
  // these shows in the log as its own start and end.
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  ASSERT_EQ(api_.setup_execute_sql_script(u"insert into T values ('a');\ncommit;\n"), 1) << api_.LastError();
  ASSERT_EQ(api_.setup_execute_pascal_script(u"begin\n  ExecSQL('insert into T values (''b'')');\n"
                                             u"  transaction.CommitRetaining;\n  transaction.RollbackRetaining;\n"
                                             u"  transaction.Commit;\nend."),
            1)
      << api_.LastError();
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(api_.setup_evaluate_pascal_statement(u"ExecSQL('insert into T values (''c'')')", &v), 1);
  ASSERT_EQ(Disconnect(), 1);
  api_.Unload();

  const std::string log = LogText();
  // Collects, between two log offsets, the entries that follow the "]Error>" prefix and name a
  // transaction event.
  const auto entries = [&](size_t from, size_t to) {
    std::vector<std::string> found;
    // The loop ends once find reaches npos or passes the given end offset.
    for (size_t at = log.find("]Error>", from); at < to; at = log.find("]Error>", at + 1)) {
      // Skips the 7 characters of "]Error>" and keeps the text up to the entry's CRLF.
      const std::string line = log.substr(at + 7, log.find("\r\n", at) - at - 7);
      if (line.find("TRANSACTION") != std::string::npos || line.find("COMMIT") != std::string::npos ||
          line.find("ROLLBACK") != std::string::npos || line.find("not committed") != std::string::npos)
        found.push_back(line);
    }
    return found;
  };
  const size_t connect = log.find(">call>setup_db_connect");
  const size_t scripts = log.find(">proc end>setup_db_connect");
  const size_t disconnect = log.find(">call>setup_db_disconnect()");
  ASSERT_NE(scripts, std::string::npos);
  ASSERT_NE(disconnect, std::string::npos);
  const std::string start = "START TRANSACTION>IBCTrVarnex", commit = "COMMIT>IBCTrVarnex";
  // The connect's own read of the user record opens one transaction and commits it.
  EXPECT_EQ(entries(connect, scripts), (std::vector<std::string>{start, commit})) << log;
  EXPECT_EQ(entries(scripts, disconnect),
            (std::vector<std::string>{start, commit, start, "COMMIT RETAINING>IBCTrVarnex",
                                      "ROLLBACK RETAINING>IBCTrVarnex", commit, start, commit}))
      << log;
  // After the disconnect call, no transaction entry is written.
  EXPECT_EQ(entries(disconnect, std::string::npos), std::vector<std::string>{}) << log;
}

// Before the connect, the file-store error starts with its component name. With a connection, a
// null or empty source folder and a null user record are each refused with -1. Nothing reaches
// KLIENT_SOUBORY, and the registry user stays 2, 7, 9.
TEST_F(SetrixTest, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  // Errors of the client-file store carry its component name.
  EXPECT_EQ(api_.setup_save_file_to_db(0, 0, 0, W(dir_.file("none.cfg")).c_str(), u"<app>\\none.cfg", 0), -1);
  EXPECT_TRUE(api_.LastError().starts_with("HVIBDACFileUpdate1:\r\n")) << api_.LastError();
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  for (const char16_t* source : {static_cast<const char16_t*>(nullptr), u""}) {
    EXPECT_EQ(api_.setup_save_dir_to_db(0, 0, 0, source, u"<app>", 0, u""), -1);
    EXPECT_EQ(api_.LastError(), "Není zadán zdrojový adresář");
  }
  EXPECT_EQ(api_.setup_set_registry_user(nullptr), -1);
  EXPECT_EQ(api_.LastError(), "Není zadán záznam uživatele");
  EXPECT_EQ(Column("select count(*) from KLIENT_SOUBORY"), std::vector<std::string>{"0"});
  TDCP_rc6 cipher;
  THVRegistry store;
  store.DCP_RC6 = &cipher;
  store.Load();
  EXPECT_EQ(store.AppRootSettings().User, (TUser{2, 7, 9}));
}

// A restore without a connection fails with -1. The backup is then made by the system gbak from
// the test's database.
TEST_F(SetrixTest, RestoreThroughRealGbak) {
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  EXPECT_EQ(api_.setup_db_restore(W(dir_.file("x.fbk")).c_str(), W(dir_.file("x.fdb")).c_str(), 0, 0, 0, 0), -1);
  EXPECT_EQ(api_.LastError().find("Připojení k databázi není aktivní") != std::string::npos, true) << api_.LastError();

  const std::string backup = dir_.file("db.fbk");
  ASSERT_EQ(std::system(("gbak -b -user SYSDBA :VARNEXQK " + backup + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  // With the empty server name the target is ":restored.fdb", a file of that name in the current
  // folder for the embedded engine that gbak runs.
  const std::string target = "restored.fdb";
  // Restores into ":restored.fdb" in the current folder.
  ASSERT_EQ(api_.setup_db_restore(W(backup).c_str(), W(target).c_str(), 0, 0, 0, 0), 1) << api_.LastError();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("cwd/:restored.fdb")));
  // Restoring again onto the existing file fails with the general restore message. With 1 as the
  // third argument, the same call succeeds.
  EXPECT_EQ(api_.setup_db_restore(W(backup).c_str(), W(target).c_str(), 0, 0, 0, 0), -1);
  EXPECT_EQ(api_.LastError(), "Chyba při obnovení databáze");
  EXPECT_EQ(api_.setup_db_restore(W(backup).c_str(), W(target).c_str(), 1, 0, 0, 0), 1) << api_.LastError();

  // A target with Czech letters restores from a caller in the C locale: gbak reads names in its
  // locale's codeset, and they are UTF-8.
  const char* const callerLocale = std::getenv("LC_ALL");
  // The caller's LC_ALL is saved, so it can be restored, or removed when it was unset before.
  const std::string savedLocale = callerLocale ? callerLocale : "";
  setenv("LC_ALL", "C", 1);
  const std::string czechTarget = "obnovená-účetní.fdb";
  // The library's tool runs under LC_ALL=C, and the UTF-8 name must still produce the file with
  // the same name.
  EXPECT_EQ(api_.setup_db_restore(W(backup).c_str(), W(czechTarget).c_str(), 0, 0, 0, 0), 1) << api_.LastError();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("cwd/:" + czechTarget)));
  if (callerLocale) setenv("LC_ALL", savedLocale.c_str(), 1);
  else unsetenv("LC_ALL");

  // A tool that cannot be started reports the system's error.
  setenv("VARNEX_GBAK", dir_.file("no-such-gbak").c_str(), 1);
  // With VARNEX_GBAK naming a program that does not exist, the failure message differs from the
  // general one, showing the system's error.
  EXPECT_EQ(api_.setup_db_restore(W(backup).c_str(), W(target).c_str(), 1, 0, 0, 0), -1);
  EXPECT_NE(api_.LastError(), "Chyba při obnovení databáze");
  unsetenv("VARNEX_GBAK");
}

// A saved file is reported in the memo window and gives exactly one row in KLIENT_SOUBORY.
TEST_F(SetrixTest, SaveFileShowsItInTheInstallerWindows) {
  const std::string file = dir_.file("app.cfg");
  WriteFileBytes(file, "content of the file");
  HWND memo = CreateWindow(WC_EDIT, "");
  TSetupUser user{};
  ASSERT_EQ(Init(user), 1);
  ASSERT_EQ(Connect(user), 1) << api_.LastError();
  ASSERT_EQ(api_.setup_save_file_to_db(memo, 0, 0, W(file).c_str(), u"<app>\\app.cfg", 0), 1) << api_.LastError();
  EXPECT_NE(GetWindowText(memo).find("Klientský soubor \""), std::string::npos) << GetWindowText(memo);
  EXPECT_EQ(Column("select JMENO_SOUBORU, PRIZNAK from KLIENT_SOUBORY").size(), 1u);
  DestroyWindow(memo);
}

// Needs a real Firebird server. Only the application folder is saved to the registry, so the
// library's log goes to the temporary folder.
TEST(SetrixServer, RefusedLoginAnswersMinusTwo) {
  VARNEX_REQUIRE_FB_SERVER(server);
  TempDir dir;
  setenv("VARNEX_REGISTRY_DIR", RegistryDir().c_str(), 1);
  {
    THVRegistry store;
    store.AppRootSettings().AppDir = dir.path();  // where the log file goes
    store.AppRootSettings().Save();
  }
  SetrixApi api;
  api.Load();
  TSetupUser user{};
  // Init is called with 0, an empty path and an empty record.
  ASSERT_EQ(api.setup_init(0, u"", &user), 1);
  // Points the registry at the server as "host/port".
  ASSERT_EQ(api.setup_set_registry_server(W(server.server + "/" + server.port).c_str()), 1);
  // A user name longer than the server's 31 bytes is refused as a login; the server (which would
  // abort on it) still answers the next one.
  for (const std::u16string& name : {std::u16string(32, u'A'), std::u16string(u"SYSDBA")}) {
    // Both a 32-character name and SYSDBA with a wrong password answer -2 with the same login
    // message. The second login shows the server still answers after the first.
    EXPECT_EQ(api.setup_db_connect(W(kClientLibrary).c_str(), name.c_str(), u"surely-wrong", &user), -2);
    EXPECT_EQ(api.LastError(), "Uživatelské jméno neexistuje, nebo bylo zadáno chybné heslo");
  }
  api.setup_db_disconnect();
  api.Unload();
}

}  // namespace
