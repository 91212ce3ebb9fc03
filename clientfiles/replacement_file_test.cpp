#include "clientfiles/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"

namespace {

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplacementFile, TargetChangesOnlyOnCommitAndKeepsItsMode) {
  TempDir dir;
  const std::string target = dir.file("prog.sh");
  WriteFileBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0750), 0);
  {
    TReplacementFile file(target);
    file.Write("half", 4);
  }  // abandoned: the old content stays and no temporary file is left
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  TReplacementFile file(target);
  file.Write("new content", 11);
  EXPECT_EQ(ReadFileBytes(target), "old");
  file.Commit();
  EXPECT_EQ(ReadFileBytes(target), "new content");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A new file is executable exactly when its content is an executable image; the umask applies.
TEST(ReplacementFile, NewFileGetsExecuteBitsOnlyForAnExecutableImage) {
  const mode_t oldMask = umask(027);
  struct Case {
    std::string content;
    mode_t mode;
  };
  const Case cases[] = {
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), 0750},
      {"#!/bin/sh\necho hi\n", 0750},
      {"#! /usr/bin/env python3\n", 0750},
      {"\x7f" "EL", 0640},    // too short to be an ELF header
      {"# a comment\n", 0640}, // "#" alone is no interpreter line
      {"MZ\x90\0", 0640},     // a Windows image does not run here
      {"", 0640},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = dir.file("new" + std::to_string(n++));
    TReplacementFile file(target);
    file.Write(c.content.data(), c.content.size());
    file.Commit();
    EXPECT_EQ(ModeOf(target), c.mode) << "content " << testing::PrintToString(c.content);
  }
  // A replaced file keeps its mode whatever its new content.
  const std::string kept = dir.file("kept");
  WriteFileBytes(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
  TReplacementFile file(kept);
  file.Write("#!/bin/sh\n", 10);
  file.Commit();
  EXPECT_EQ(ModeOf(kept), 0600u);
  umask(oldMask);
}

TEST(ReplacementFile, LinkIsFollowed) {
  TempDir dir;
  WriteFileBytes(dir.file("real/lib.so"), "old");
  std::filesystem::create_symlink(dir.file("real/lib.so"), dir.file("lib.so"));
  TReplacementFile file(dir.file("lib.so"));
  file.Write("new", 3);
  file.Commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("lib.so")));
  EXPECT_EQ(ReadFileBytes(dir.file("real/lib.so")), "new");
}

TEST(ReplacementFile, MissingFolderRaisesNamingTheTarget) {
  TempDir dir;
  try {
    TReplacementFile file(dir.file("no/such/dir/x"));
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find("no/such/dir/x"), std::string::npos) << e.Message();
  }
}

// Runs `body` in a child process as a user without root's rights (nobody when this runs as
// root, else this user) and answers what it wrote to `out`, or a note of how it ended.
std::string AsUnprivilegedUser(const std::function<void(FILE* out)>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    FILE* out = fdopen(pipeFds[1], "w");
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    body(out);
    fclose(out);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child ended with status " + std::to_string(status);
  return text;
}

// A folder its user cannot add files to (0555) may still hold a file of theirs they can write:
// that file is rewritten in place, while a new file there is refused naming it.
TEST(ReplacementFile, AFolderThatRefusesTheTemporaryGetsItsWritableFileRewrittenInPlace) {
  TempDir dir;
  const std::string folder = dir.file("locked");
  const std::string own = folder + "/f.txt";
  WriteFileBytes(own, "the old content, longer than the new");
  ASSERT_EQ(chmod(own.c_str(), 0640), 0);
  if (getuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(own.c_str(), &before), 0);

  const std::string said = AsUnprivilegedUser([&](FILE* out) {
    for (const std::string& target : {own, folder + "/new.txt"}) {
      try {
        TReplacementFile file(target);
        file.Write("new", 3);
        file.Commit();
        fprintf(out, "written\n");
      } catch (const EOSError& e) {
        fprintf(out, "%s\n", e.Message().c_str());
      }
    }
  });
  EXPECT_EQ(said.substr(0, said.find(':')), "written\n" + folder + "/new.txt") << said;
  EXPECT_NE(said.find(": Permission denied\n"), std::string::npos) << said;
  EXPECT_EQ(ReadFileBytes(own), "new");
  struct stat after {};
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(folder), 1u);

  // Where the temporary can be made, the file is still replaced whole.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(AsUnprivilegedUser([&](FILE*) {
              TReplacementFile file(own);
              file.Write("newer", 5);
              file.Commit();
            }),
            "");
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFileBytes(own), "newer");
}

}  // namespace
