#include "platform/base/trusted_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "tools/testsupport/local_user.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// A path to open, and the folder it must open ("" when it must be refused, with `refusal` in
// the message).
struct TSpelling {
  std::string path;
  std::string opens;
  std::string refusal;
};

// Opens each spelling as `user`, from his home as the current folder, and answers a line per
// spelling that did not get its answer.
std::string CheckAs(const TLocalUser& user, const std::vector<TSpelling>& spellings) {
  return user.Run([&](FILE* out) {
    if (chdir(user.Home().c_str()) != 0) {
      std::fprintf(out, "cannot enter the home\n");
      return;
    }
    for (const TSpelling& s : spellings) {
      try {
        const TFileDescriptor fd(OpenTrustedFolder(s.path, "Download folder"));
        struct stat opened {}, expected{};
        if (s.opens.empty()) {
          std::fprintf(out, "%s: accepted\n", s.path.c_str());
        } else if (fstat(fd.get(), &opened) != 0 || stat(s.opens.c_str(), &expected) != 0 ||
                   opened.st_ino != expected.st_ino || opened.st_dev != expected.st_dev) {
          std::fprintf(out, "%s: opened another folder than %s\n", s.path.c_str(), s.opens.c_str());
        }
      } catch (const std::exception& e) {
        const std::string message = e.what();
        if (s.opens.empty() && message.find(s.refusal) != std::string::npos) continue;
        std::fprintf(out, "%s: %s\n", s.path.c_str(), message.c_str());
      }
    }
  });
}

// Folders of an ordinary user with a private group and umask 002, reached as he would spell
// them: all mean his folder, and all get the same answer.
TEST(TrustedFolder, EverySpellingOfAUsersOwnFolderIsAccepted) {
  std::string whyNot;
  const std::unique_ptr<TLocalUser> user = TLocalUser::Make(whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  const std::string home = user->Home(), dl = user->Home() + "/dl";
  // Root's link in a folder only root may change, as /home -> /srv/home is.
  TempDir rootOnly;
  ASSERT_EQ(chmod(rootOnly.path().c_str(), 0755), 0);
  ASSERT_EQ(symlink(ExtractFilePath(home).c_str(), rootOnly.file("homes").c_str()), 0);
  const std::string made = user->Run([&](FILE* out) {
    if (mkdir(dl.c_str(), 0777) != 0 || symlink("dl", (home + "/mine").c_str()) != 0 ||
        symlink((home + "/mine").c_str(), (home + "/chain").c_str()) != 0)
      std::fprintf(out, "cannot make the folders\n");
  });
  ASSERT_EQ(made, "");
  struct stat info {};
  ASSERT_EQ(stat(dl.c_str(), &info), 0);
  ASSERT_EQ(info.st_mode & 0777, 0775u);  // group-writable, for his private group
  const std::string viaRoot = rootOnly.file("homes/" + user->Name());
  EXPECT_EQ(CheckAs(*user, {{dl, dl, ""},
                            {"dl", dl, ""},
                            {"./mine/", dl, ""},
                            {home + "/mine", dl, ""},
                            {home + "/chain/../dl", dl, ""},
                            {viaRoot + "/dl", dl, ""},
                            {viaRoot + "/mine", dl, ""},
                            {home + "/new", home + "/new", ""}}),
            "");
}

// What another user can change is refused however it is reached: a group he is in, a group that
// is his primary one, a link he may replace.
TEST(TrustedFolder, WhatAnotherUserCanChangeIsRefused) {
  std::string whyNot;
  const std::unique_ptr<TLocalUser> user = TLocalUser::Make(whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  const std::unique_ptr<TLocalUser> other = TLocalUser::Make(whyNot);
  ASSERT_TRUE(other) << whyNot;
  const std::string home = user->Home();
  TempDir shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  for (const char* folder : {"/dl", "/theirs"}) {
    ASSERT_EQ(mkdir((home + folder).c_str(), 0700), 0);
    ASSERT_EQ(chmod((home + folder).c_str(), 0775), 0);
    ASSERT_EQ(chown((home + folder).c_str(), user->Uid(), user->Gid()), 0);
  }
  ASSERT_EQ(chown((home + "/theirs").c_str(), user->Uid(), other->Gid()), 0);  // the other user's group
  // Links in a sticky folder: the user's own, and one the other user made.
  for (const auto& [name, owner] : {std::pair{"own", user.get()}, std::pair{"planted", other.get()}}) {
    const std::string link = shared.file(name);
    ASSERT_EQ(symlink((home + "/dl").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), owner->Uid(), owner->Gid()), 0);
  }
  ASSERT_EQ(symlink("loop", (home + "/loop").c_str()), 0);
  ASSERT_EQ(lchown((home + "/loop").c_str(), user->Uid(), user->Gid()), 0);
  EXPECT_EQ(CheckAs(*user, {{home + "/theirs", "", home + "/theirs: writable by other users"},
                            {shared.file("own"), home + "/dl", ""},
                            {shared.file("planted"), "", "a symbolic link of another user"},
                            {home + "/loop", "", "Too many levels of symbolic links"}}),
            "");

  // The user's private group once it holds another user too: as a listed member, or as his
  // primary group. The user's folder that the other could write through it is refused.
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "a listed member" : "a primary member");
    TLocalUserOptions options;
    (listed ? options.MemberOf : options.PrimaryGroup) = user->Name();
    const std::unique_ptr<TLocalUser> mate = TLocalUser::Make(whyNot, options);
    ASSERT_TRUE(mate) << whyNot;
    EXPECT_EQ(CheckAs(*user, {{home + "/dl", "", home + "/dl: writable by other users"}}), "");
  }
  EXPECT_EQ(CheckAs(*user, {{home + "/dl", home + "/dl", ""}}), "");  // his alone again
}

}  // namespace
