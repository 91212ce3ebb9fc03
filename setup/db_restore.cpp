/*
 * Builds and runs the backup tool's restore command. BackupToolPath picks the executable.
 * SetupDBRestore takes the user name, client library and server version from the data module's
 * connection, and the connection string from its settings for the target file. It writes the
 * password into a TGbakPasswordFile and asks THIBDACGbakThread for gbak's restore arguments. It
 * then runs the tool through ExecAndWait with a UTF-8 environment and the password file's
 * descriptor, and turns a non-zero exit code into an exception.
 */
#include "setup/db_restore.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "database/backup/gbak_command_line.h"
#include "database/connection/connection_helper.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/paths.h"
#include "platform/win/windows.h"
#include "setup/dm1.h"
#include "setup/exec_and_wait.h"

extern char** environ;

std::string BackupToolPath(const std::string& clientLibrary) {
  const char* setting = std::getenv("VARNEX_GBAK");
  const std::string name = setting && *setting ? setting : "gbak";
  // A name containing "/" is taken as a path and returned without checking that it exists.
  if (name.find('/') != std::string::npos) return name;
  // ExtractFilePath's result is joined to the name with no separator added, so the folder text is
  // expected to end with its delimiter.
  const std::string folder = ExtractFilePath(clientLibrary);
  if (!folder.empty()) {
    const std::string beside = folder + name;
    // The error_code overload makes a missing or unreadable folder answer false instead of
    // throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) return beside;
  }
  // The bare name, left to the PATH lookup when the tool is started.
  return name;
}

namespace {

// gbak reads its password file and the database names in its locale's codeset, and they are
// UTF-8: in the C locale a Czech password or path would fail ("Bad international character",
// "Invalid connection string"). It runs with the caller's environment and a UTF-8 LC_ALL.
std::vector<std::string> BackupToolEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "LC_ALL=", 7) != 0) environment.emplace_back(*entry);
  environment.emplace_back("LC_ALL=C.UTF-8");
  return environment;
}

}  // namespace

void SetupDBRestore(TDM1& dm, const std::string& backupFile, const std::string& databaseFile, bool replace) {
  TIBCConnection& connection = dm.IBCConVarnex;
  const std::string tool = BackupToolPath(connection.ClientLibrary);
  const std::string userName = connection.Username;
  const THDBVersion serverVersion = TIBCConnectionHelper(connection).GetServerVersion();
  const std::string database = dm.HVRegistry1.DatabaseSettings().GetConnectionString(databaseFile);
  // roReplace is added only on request; without it the restore only creates a new database.
  TIBCRestoreOptions options = replace ? TIBCRestoreOptions{roCreateNewDB, roReplace} : TIBCRestoreOptions{roCreateNewDB};
  // The file lives until the function returns, so it exists for as long as the tool runs.
  const TGbakPasswordFile passwordFile(connection.Password);
  std::vector<std::string> argv{tool};
  const std::vector<std::string> args = THIBDACGbakThread::GetGBAKRestoreArguments(
      database, backupFile, userName, passwordFile.Path(), 8192, options, serverVersion, "");
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> environment = BackupToolEnvironment();
  // ExecAndWait is given the password file's descriptor. Any non-zero result becomes one generic
  // exception, and the tool's own message is not included.
  if (ExecAndWait(argv, SW_SHOWNORMAL, &environment, {passwordFile.Descriptor()}) != 0) throw Exception("Chyba při obnovení databáze");
}
