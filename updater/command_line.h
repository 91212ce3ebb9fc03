#pragma once
// The updater's command line: name=value parameters and the bare words "silent" and "force".
//   url=<address of the update description>      version=<caller's version>
//   regkey=<state key below Software\brantek\renova>   downloaddir=<folder>
//   timeout=<seconds between checks, default 3600>     apprechandle=<caller's window, decimal>
//   mutexname=<single-instance mutex>                  silent   force
// Names and words compare without regard to ASCII letter case; the first item naming a
// parameter counts; blanks around "=" are part of the name or value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kRenovaBaseKey = "Software\\brantek\\renova";
inline constexpr const char* kCallerNotifyMessageName = "REVEZIR_UVA_REDIZE";

// The parameter list, one item per argument after the program path (argv[0]), as the system
// split the command line: each argument with every double quote dropped; backslashes are
// ordinary characters.
std::vector<std::string> ParamsFromArgv(int argc, const char* const* argv);

// The registered number of "REVEZIR_UVA_REDIZE", 0 when it could not be registered. Registered
// on first use (the program calls it at start).
uint32_t CallerNotifyMessage();

struct TUpdaterParams {
  std::string Url;
  std::string Version;   // four-part form
  std::string RegKey;    // Software\brantek\renova, joined with the regkey parameter
  std::string DownloadDir;
  bool Silent = false;
  bool Force = false;
  int32_t Timeout = 3600;
  uint32_t AppRecHandle = 0;
  uint32_t AppRecMessage = 0;
};

// Reads every parameter but mutexname. A version that is not a version text raises the version
// conversion error and leaves the later fields at their defaults (`out` keeps what was set).
// `notifyMessage` stands for CallerNotifyMessage().
void ParseCommandLine(const std::vector<std::string>& params, uint32_t notifyMessage, TUpdaterParams& out);
std::string GetMutexNameParam(const std::vector<std::string>& params);

// Joins registry key paths with one backslash: runs of backslashes collapse, none is left at
// either end, "." segments drop and ".." removes the segment before it; a second part that
// begins with a backslash starts from the root, dropping the first.
std::string ConcatRegistryPaths(std::string_view first, std::string_view second);
