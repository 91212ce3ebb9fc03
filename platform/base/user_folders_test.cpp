/*
 * Tests the XDG folder resolution and MakeFolderPath. The first test is a table of HOME and XDG
 * settings with the folders they must give. The second checks the modes of created folders and the
 * error for a file in the path. TScopedSetting changes one environment variable for a single loop
 * iteration and restores it in its destructor. Each case therefore sees only its own settings, and
 * later tests see the environment as it was.
 */
#include "platform/base/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class TScopedSetting {
 public:
  TScopedSetting(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into old_ before setenv, because the pointer getenv returned may not
    // survive the change.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~TScopedSetting() {
    // A variable that was absent before is unset again rather than set to "". The XDG code would
    // treat both alike, but other readers of the environment need not.
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserFolders, XdgSettingsAndTheirDefaults) {
  const passwd* entry = getpwuid(geteuid());
  // Cases without an absolute HOME fall back to the password database. Their expectations are
  // therefore built from that entry's folder instead of fixed strings.
  const std::string databaseHome = entry && entry->pw_dir ? entry->pw_dir : "";
  struct Case {
    std::optional<std::string> home, state, cache;
    std::string expectedState, expectedCache;
  } cases[] = {
      {"/h/u", std::nullopt, std::nullopt, "/h/u/.local/state/varnex", "/h/u/.cache/varnex"},
      {"/h/u/", "/s/", "/c", "/s/varnex", "/c/varnex"},
      {"/h/u", "", "", "/h/u/.local/state/varnex", "/h/u/.cache/varnex"},
      // Relative settings are ignored, as the XDG rules say.
      {"/h/u", "rel/state", "rel/cache", "/h/u/.local/state/varnex", "/h/u/.cache/varnex"},
      {std::nullopt, std::nullopt, "/c", databaseHome + "/.local/state/varnex", "/c/varnex"},
      {"relative", "/s", std::nullopt, "/s/varnex", databaseHome + "/.cache/varnex"},
  };
  for (const Case& c : cases) {
    // All three are declared together, so each case starts from exactly its own three settings and
    // all are restored when the iteration ends.
    TScopedSetting home("HOME", c.home), state("XDG_STATE_HOME", c.state), cache("XDG_CACHE_HOME", c.cache);
    SCOPED_TRACE(c.home.value_or("(no HOME)"));
    EXPECT_EQ(UserStateFolder(), c.expectedState);
    EXPECT_EQ(UserCacheFolder(), c.expectedCache);
  }
}

TEST(UserFolders, MakeFolderPathMakesEveryMissingFolderPrivate) {
  TempDir dir;
  // Under a mask of 002, a request for 0777 would show as 0775. Seeing 0700 below therefore proves
  // the function itself asks for 0700.
  const mode_t oldMask = umask(002);
  MakeFolderPath(dir.file("a/b/c"));
  MakeFolderPath(dir.file("a/b/c"));  // all there: nothing to do
  umask(oldMask);
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    struct stat info {};
    ASSERT_EQ(lstat(dir.file(folder).c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the permission bits are compared; st_mode also carries the type bits checked just
    // above.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  WriteFileBytes(dir.file("file"), "x");
  try {
    // "file" is a regular file. Its EEXIST passes, so the error comes from "file/sub" and must
    // name it.
    MakeFolderPath(dir.file("file/sub"));
    ADD_FAILURE() << "a file on the path";
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find(dir.file("file/sub")), std::string::npos) << error.what();
  }
}

}  // namespace
