// A stand-in installer: loads libsetrix.so and runs the steps given on the command line in order,
// printing each step's status and, after a failure, the library's last error. The password for
// "connect" comes from the environment variable SETRIX_PASSWORD, never from the command line.
//
//   installerhost [--library <libsetrix.so>] <step>...
//   steps: appdir <folder> | init <appdir> | server <name> | user <type> <qk> <divize> |
//          connect <client library> <user> | version |
//          xml <file> | sql <file> | pascal <file> | eval <expression> |
//          restore <backup> <database> <replace 0/1> | savefile <file> <name in db> <flags> |
//          savedir <dir> <dest dir> <flags> <extension> | 7zdll <path> | disconnect |
//          lasterror | unload | load | heap | exit | catch | signals | await <file>
// "appdir" is the installer's own write of the application folder into the workstation's
// settings (the library only reads it: its log goes there), so it belongs before "init".
// "unload" closes the library as an installer does between pages and answers 1 only when it is
// no longer mapped in the process; "load" loads it again; "heap" prints the bytes the process
// holds from malloc, its resident size and the bytes that live in blocks from operator new;
// "exit" ends the process at once, with the library still loaded. "catch" installs the host's own
// handlers for SIGINT, SIGTERM and SIGHUP (each prints "host handler <signal number>" and ends the
// host with exit code 70); "signals" prints whose handler each of them has: "host", "default",
// "ignored" or "foreign"; "await" waits until the file exists (a test lines up what happens during
// the next step). At the end the edit's text is printed and the library unloaded. Exit code 0
// when every step answered 1.
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/locale_correct.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/text_encoding.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/win/controls.h"
#include "setup/setrix.h"
#include "tools/installerhost/counted_new.h"

namespace {

#ifndef SETRIX_DEFAULT_PATH
#define SETRIX_DEFAULT_PATH "libsetrix.so"
#endif

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename F>
F Bind(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    std::fprintf(stderr, "installerhost: %s is not exported\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(symbol);
}

std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "<empty>";
    case VT_NULL: return "<null>";
    case VT_I4: return std::to_string(v.lVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_R8: return std::to_string(v.dblVal);
    case VT_DATE: return std::to_string(v.date);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return v.bstrVal ? Utf16ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) : "";
    default: return "<type " + std::to_string(v.vt) + ">";
  }
}

// Whether a file of that path is mapped into this process.
bool Mapped(const std::string& path) {
  std::error_code error;
  const std::string real = std::filesystem::canonical(path, error).string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0) return true;
  return false;
}

std::string HeapFigures() {
  const struct mallinfo2 heap = mallinfo2();
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return "in use " + std::to_string(heap.uordblks) + " resident " +
         std::to_string(resident * static_cast<size_t>(sysconf(_SC_PAGESIZE))) + " new " +
         std::to_string(LiveNewBytes());
}

// Writes the root group's AppDir the way the application reads it (under the Czech locale, as
// the installer runs). Answers 1, or -1 with the reason on stderr.
int32_t WriteAppDir(const std::string& folder) {
  try {
    SetAppLocale(cxFormatController(), LANG_CZECH_LCID);
    TDCP_rc6 cipher;
    THVRegistry settings;
    settings.DCP_RC6 = &cipher;
    try {
      settings.Load();
    } catch (const std::exception&) {
      // A new workstation has no settings yet: the store keeps its defaults.
    }
    settings.AppRootSettings().AppDir = folder;
    settings.AppRootSettings().Save();
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "installerhost: %s\n", error.what());
    return -1;
  }
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

void HostHandler(int signal) {
  char text[32] = "host handler ";
  size_t length = std::strlen(text);
  if (signal >= 10) text[length++] = static_cast<char>('0' + signal / 10);
  text[length++] = static_cast<char>('0' + signal % 10);
  text[length++] = '\n';
  (void)!write(STDOUT_FILENO, text, length);
  _exit(70);
}

void CatchTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = HostHandler;
  sigemptyset(&action.sa_mask);
  for (int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
}

std::string TerminationHandlers() {
  std::string text;
  for (int signal : kTerminationSignals) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    const bool info = action.sa_flags & SA_SIGINFO;
    const char* whose = !info && action.sa_handler == HostHandler ? "host"
                        : !info && action.sa_handler == SIG_DFL   ? "default"
                        : !info && action.sa_handler == SIG_IGN   ? "ignored"
                                                                  : "foreign";
    if (!text.empty()) text += ' ';
    text += std::string(sigabbrev_np(signal)) + "=" + whose;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string libraryPath = SETRIX_DEFAULT_PATH;
  if (args.size() >= 2 && args[0] == "--library") {
    libraryPath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "installerhost: %s\n", dlerror());
    return 2;
  }
  const HWND memo = CreateWindow(WC_EDIT, "");
  const HWND label = CreateWindow(WC_STATIC, "");
  const HWND progress = CreateWindow(PROGRESS_CLASS, "");
  auto lastError = Bind<decltype(&setup_get_last_err_string)>(library, "setup_get_last_err_string");

  bool allOk = true;
  TSetupUser user{};
  size_t i = 0;
  const auto next = [&]() -> std::string {
    if (i >= args.size()) {
      std::fprintf(stderr, "installerhost: a step lacks an argument\n");
      std::exit(2);
    }
    return args[i++];
  };
  while (i < args.size()) {
    const std::string step = next();
    int32_t status = -1;
    std::string detail;
    if (step == "appdir") {
      status = WriteAppDir(next());
    } else if (step == "init") {
      status = Bind<decltype(&setup_init)>(library, "setup_init")(0, W(next()).c_str(), &user);
    } else if (step == "server") {
      status = Bind<decltype(&setup_set_registry_server)>(library, "setup_set_registry_server")(W(next()).c_str());
    } else if (step == "user") {
      TSetupUser record{};
      record.UserType = std::atoi(next().c_str());
      record.QK = std::atoi(next().c_str());
      record.Divize = std::atoi(next().c_str());
      status = Bind<decltype(&setup_set_registry_user)>(library, "setup_set_registry_user")(&record);
    } else if (step == "connect") {
      const std::string client = next();
      const std::string name = next();
      const char* password = std::getenv("SETRIX_PASSWORD");
      status = Bind<decltype(&setup_db_connect)>(library, "setup_db_connect")(
          W(client).c_str(), W(name).c_str(), W(password ? password : "").c_str(), &user);
      detail = "UserType " + std::to_string(user.UserType) + ", QK " + std::to_string(user.QK) + ", Divize " +
               std::to_string(user.Divize);
    } else if (step == "version") {
      int32_t a = 0, b = 0, c = 0, d = 0;
      char16_t text[32] = {};
      status = Bind<decltype(&setup_db_get_server_version)>(library, "setup_db_get_server_version")(&a, &b, &c, &d,
                                                                                                   text, 32);
      detail = "server " + Utf16ToUtf8(text) + ", ODS " + std::to_string(c) + "." + std::to_string(d);
    } else if (step == "xml") {
      status = Bind<decltype(&setup_db_xml_script)>(library, "setup_db_xml_script")(W(next()).c_str(), memo, label,
                                                                                   progress);
    } else if (step == "sql") {
      status = Bind<decltype(&setup_execute_sql_script)>(library, "setup_execute_sql_script")(W(ReadText(next())).c_str());
    } else if (step == "pascal") {
      status = Bind<decltype(&setup_execute_pascal_script)>(library, "setup_execute_pascal_script")(
          W(ReadText(next())).c_str());
    } else if (step == "eval") {
      VARIANT value;
      VariantInit(&value);
      status = Bind<decltype(&setup_evaluate_pascal_statement)>(library, "setup_evaluate_pascal_statement")(
          W(next()).c_str(), &value);
      detail = VariantText(value);
      VariantClear(&value);
    } else if (step == "restore") {
      const std::string backup = next();
      const std::string database = next();
      const int32_t replace = std::atoi(next().c_str());
      status = Bind<decltype(&setup_db_restore)>(library, "setup_db_restore")(W(backup).c_str(), W(database).c_str(),
                                                                             replace, 0, 0, 0);
    } else if (step == "savefile") {
      const std::string file = next();
      const std::string name = next();
      const int32_t flags = std::atoi(next().c_str());
      status = Bind<decltype(&setup_save_file_to_db)>(library, "setup_save_file_to_db")(
          memo, label, progress, W(file).c_str(), W(name).c_str(), flags);
    } else if (step == "savedir") {
      const std::string dir = next();
      const std::string dest = next();
      const int32_t flags = std::atoi(next().c_str());
      const std::string ext = next();
      status = Bind<decltype(&setup_save_dir_to_db)>(library, "setup_save_dir_to_db")(
          memo, label, progress, W(dir).c_str(), W(dest).c_str(), flags, W(ext).c_str());
    } else if (step == "7zdll") {
      status = Bind<decltype(&setup_set_7zdll)>(library, "setup_set_7zdll")(W(next()).c_str());
    } else if (step == "disconnect") {
      status = Bind<decltype(&setup_db_disconnect)>(library, "setup_db_disconnect")();
    } else if (step == "lasterror") {
      VARIANT error;
      VariantInit(&error);
      lastError(&error);
      status = 1;
      detail = error.vt == VT_BSTR && !error.bstrVal ? "<null>" : VariantText(error);
      VariantClear(&error);
    } else if (step == "unload") {
      dlclose(library);
      library = nullptr;
      status = Mapped(libraryPath) ? -1 : 1;
      if (status != 1) detail = "the library stays mapped";
    } else if (step == "load") {
      library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!library) {
        std::fprintf(stderr, "installerhost: %s\n", dlerror());
        return 2;
      }
      lastError = Bind<decltype(&setup_get_last_err_string)>(library, "setup_get_last_err_string");
      status = 1;
    } else if (step == "catch") {
      CatchTerminationSignals();
      status = 1;
    } else if (step == "signals") {
      status = 1;
      detail = TerminationHandlers();
    } else if (step == "await") {
      const std::string file = next();
      while (!std::filesystem::exists(file)) usleep(2000);
      status = 1;
    } else if (step == "heap") {
      status = 1;
      detail = HeapFigures();
    } else if (step == "exit") {
      std::fflush(stdout);
      std::exit(allOk ? 0 : 1);
    } else {
      std::fprintf(stderr, "installerhost: unknown step \"%s\"\n", step.c_str());
      return 2;
    }
    std::printf("%s: %d%s%s\n", step.c_str(), status, detail.empty() ? "" : " ", detail.c_str());
    std::fflush(stdout);  // what a host that dies later has done stays visible
    if (status != 1) {
      allOk = false;
      if (!library) continue;
      VARIANT error;
      VariantInit(&error);
      lastError(&error);
      std::printf("  last error: %s\n", VariantText(error).c_str());
      VariantClear(&error);
    }
  }
  // What the library wrote to the installer's memo window, when it wrote anything.
  if (const std::string written = GetWindowText(memo); !written.empty())
    std::printf("--- memo ---\n%s\n", written.c_str());
  if (library) dlclose(library);
  return allOk ? 0 : 1;
}
