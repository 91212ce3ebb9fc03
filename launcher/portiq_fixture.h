#pragma once
// A workstation for portiq as a real process, for the end-to-end tests and the benchmark: the
// program folder P/bin (portiq and the stand-in main application) and the registry and runtime
// folders in a temporary directory, and the register database behind the private server's alias
// VARNEXQK (POPISDB, KLIENT_SOUBORY, the roles RO and QK, users of its own). portiq runs on the
// offscreen platform with its input played from a script (VARNEX_UI_SCRIPT), or on an X display.
//
// The alias is one database for the whole server, so a fixture holds an exclusive lock on
// "<server root>/varnexqk.lock" for its lifetime.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "clientfiles/file_update_types.h"
#include "platform/fb/connection.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

struct TPortiqRun {
  int ExitCode = -1;  // -1: killed after the time-out
  std::string Errors;
};

class TPortiqWorkstation {
 public:
  // portiqProgram and standinProgram are the built programs, copied into P/bin.
  TPortiqWorkstation(FirebirdServerSettings server, const std::string& portiqProgram,
                     const std::string& standinProgram);
  ~TPortiqWorkstation();

  const TempDir& Dir() const { return dir_; }
  std::string ProgramDir() const { return dir_.file("P/bin"); }

  // Database.
  void Exec(const std::string& sql);
  void TryExec(const std::string& sql);
  // A server user whose name has only letters and digits (what the login form accepts),
  // dropped with the fixture.
  std::string CreateUser(const std::string& prefix, const std::string& password);
  void SetVersion(int major, int minor);
  // Stores the content under the stored name as the setup library does (".fxc", compressed).
  void StoreFile(const std::string& storedName, const std::string& content, TFileUpdateFlags flags);
  TIBCConnection& Admin() { return *admin_; }

  // Workstation: the user record's type and the server in the settings store ("host/port"; empty:
  // the fixture's server).
  void WriteSettings(int32_t userType, const std::string& serverName = {});
  // The settings with this login remembered, as a login with the check box ticked leaves them.
  void RememberLogin(const std::string& userName, const std::string& password);
  // Later starts show their windows on this X display (DISPLAY, the xcb platform) in place of
  // the offscreen platform.
  void ShowOn(const std::string& display) { display_ = display; }

  // portiq with the steps of `script` (none when empty); its error output goes to errorFile.
  pid_t Start(const std::string& script, const std::string& errorFile);
  // Start in two halves, so that a benchmark times the start of the process alone: Prepare
  // writes the files and builds the environment, Launch only spawns.
  struct TPreparedStart {
    std::string program, errorFile;
    std::vector<std::string> env;
  };
  TPreparedStart PrepareStart(const std::string& script, const std::string& errorFile);
  static pid_t Launch(TPreparedStart& start);
  TPortiqRun RunWith(const std::string& script);
  // The stand-in's record of its arguments (empty when it was not started).
  std::vector<std::string> StartedWith() const;
  bool Started() const;
  // The stand-in runs detached and may still be writing its record after portiq has ended:
  // waits up to `ms` for it.
  bool StartedWithin(int ms) const;
  void ForgetStart() const;

 private:
  FirebirdServerSettings server_;
  TempDir dir_;
  int lock_ = -1;
  std::unique_ptr<TIBCConnection> admin_;
  std::vector<std::string> users_;
  int runs_ = 0, stored_ = 0;
  std::string display_;
};
