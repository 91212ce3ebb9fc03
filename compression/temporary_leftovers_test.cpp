#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "compression/fxc_compressor.h"
#include "compression/sevenzip_compressor.h"
#include "platform/base/temporary_file.h"
#include "tools/testsupport/temp_dir.h"

namespace {

THDBCompressor* NewCompressor(const std::string& ext) {
  if (ext == ".7z") return new THDBJcl7zCompressor(true);
  if (ext == ".zip") return new THDBJclZipCompressor(true);
  return new TFBDBFlexCompressor(true);
}

// Files of a user beside an archive or in an extraction's destination that look like
// temporaries, of the naming writers once used and of today's: the archive writers never touch
// them, even when no process holds them.
class LookAlikes {
 public:
  explicit LookAlikes(const std::string& folder) : folder_(folder) {
    for (const char* name : {"a.txt.tmp-0123456789", "old.tmp-abcdef0123", "busy.tmp-fedcba9876", "notes.tmp-12",
                             ".tmp-0123456789", "0123456789abcdef", ".varnex-tmp"})
      WriteFileBytes(folder + "/" + name, std::string("user file ") + name);
    held_ = ::open((folder + "/busy.tmp-fedcba9876").c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(held_, LOCK_EX);
    ::mkdir((folder + "/dir.tmp-0123456789").c_str(), 0700);
    ::symlink("a.txt.tmp-0123456789", (folder + "/link.tmp-0123456789").c_str());
  }
  ~LookAlikes() { ::close(held_); }
  // Checks that every one is there as planted, beside the `more` files written.
  void ExpectKept(std::vector<std::string> more, const std::string& context) const {
    std::vector<std::string> names = {".tmp-0123456789",     "0123456789abcdef",    ".varnex-tmp",
                                      "a.txt.tmp-0123456789", "busy.tmp-fedcba9876", "dir.tmp-0123456789",
                                      "link.tmp-0123456789",  "notes.tmp-12",        "old.tmp-abcdef0123"};
    for (const std::string& name : names) {
      if (name.rfind("dir.", 0) == 0 || name.rfind("link.", 0) == 0) continue;
      EXPECT_EQ("user file " + name, ReadFileBytes(folder_ + "/" + name)) << context;
    }
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, FolderContents(folder_)) << context;
  }

 private:
  std::string folder_;
  int held_ = -1;
};

class StaleTemporaryFilesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StaleTemporaryFilesTest, FilesThatOnlyLookLikeTemporariesAreNeverTouched) {
  TempDir dir;
  ::mkdir(dir.file("src").c_str(), 0700);
  ::mkdir(dir.file("out").c_str(), 0700);
  ::mkdir(dir.file("arch").c_str(), 0700);
  WriteFileBytes(dir.file("src/a.txt"), "alpha");
  const std::string archive = dir.file("arch/a" + GetParam());
  IHDBCompressorPtr compressor(NewCompressor(GetParam()));
  {
    LookAlikes beside(dir.file("arch"));
    compressor->CompressFiles({dir.file("src/a.txt")}, archive, "");
    beside.ExpectKept({"a" + GetParam()}, "beside the archive");
  }
  LookAlikes inDestination(dir.file("out"));
  EXPECT_EQ(1, compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  inDestination.ExpectKept({"a.txt"}, "in the destination");
  EXPECT_EQ("alpha", ReadFileBytes(dir.file("out/a.txt")));
}

INSTANTIATE_TEST_SUITE_P(Formats, StaleTemporaryFilesTest, ::testing::Values(".fxc", ".7z", ".zip"),
                         [](const auto& info) { return info.param.substr(1); });

// Data that bzip2 takes a while over, and that differs from file to file.
std::string FileData(int index, size_t size) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes[i] = static_cast<char>('a' + (x % 16));
  }
  return bytes;
}

// Whether a writer's temporary file stands in the staging folder beside the files of `folder`.
bool HasTemporaryFile(const std::string& folder) { return !FolderContents(TemporaryStagingFolder(folder)).empty(); }

// Whether a writer's temporary file beside the files of `folder` holds some of its data: the
// writer is in the middle of it (a finished file has its final name).
bool HasPartlyWrittenTemporaryFile(const std::string& folder) {
  const std::string staging = TemporaryStagingFolder(folder);
  for (const std::string& name : FolderContents(staging)) {
    struct stat info {};
    if (::stat((staging + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) return true;
  }
  return false;
}

// Runs `work` in a child and kills it (SIGKILL) in the middle of writing a temporary file beside
// the files of `folder`, leaving that file behind. The child is stopped while the folder is
// looked at, so that what is seen is what the kill leaves.
void KillWhileWriting(const std::function<void()>& work, const std::string& folder) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool caught = false, ended = false;
  while (!caught && !ended && std::chrono::steady_clock::now() < deadline) {
    if (!HasPartlyWrittenTemporaryFile(folder)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    ::kill(child, SIGSTOP);
    int status = 0;
    ended = ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status);
    caught = !ended && HasPartlyWrittenTemporaryFile(folder);
    if (!caught && !ended) ::kill(child, SIGCONT);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(caught) << "the writer ended before it could be killed";
  ASSERT_TRUE(HasTemporaryFile(folder));
}

// A compression killed in the middle leaves no archive; the next one into that folder clears
// the killed writer's temporary file and leaves nothing but its archive and the user's files.
TEST(KilledCompressionTest, TheNextRunClearsWhatTheKilledWriterLeft) {
  TempDir dir;
  ::mkdir(dir.file("arch").c_str(), 0700);
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir.file("f" + std::to_string(i) + ".bin"));
    WriteFileBytes(files.back(), FileData(i, 3 << 19));
  }
  WriteFileBytes(dir.file("arch/user.tmp-0123456789"), "user file");
  KillWhileWriting(
      [&] {
        TFBDBFlexCompressor c(false);
        c.FlexCompress().SetThreads(1);
        c.CompressFiles(files, dir.file("arch/a.fxc"), "");
      },
      dir.file("arch"));
  if (HasFatalFailure()) return;
  EXPECT_NE(0, ::access(dir.file("arch/a.fxc").c_str(), F_OK)) << "a half archive";

  TFBDBFlexCompressor(false).CompressFiles({files[0]}, dir.file("arch/b.fxc"), "");
  EXPECT_EQ((std::vector<std::string>{"b.fxc", "user.tmp-0123456789"}), FolderContents(dir.file("arch")));
  EXPECT_EQ("user file", ReadFileBytes(dir.file("arch/user.tmp-0123456789")));
}

// An extraction killed at any moment leaves no file under its final name half-written; the
// next extraction clears its temporary files and completes.
TEST(KilledExtractionTest, LeavesNoHalfFileAndTheNextRunClearsUp) {
  TempDir dir;
  ::mkdir(dir.file("src").c_str(), 0700);
  ::mkdir(dir.file("out").c_str(), 0700);
  constexpr int kFiles = 4;
  std::vector<std::string> files, contents;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(dir.file("src/f" + std::to_string(i) + ".bin"));
    contents.push_back(FileData(i, 3 << 19));
    WriteFileBytes(files.back(), contents.back());
  }
  const std::string archive = dir.file("a.fxc");
  TFBDBFlexCompressor(false).CompressFiles(files, archive, "");

  KillWhileWriting(
      [&] {
        TFBDBFlexCompressor c(false);
        c.FlexCompress().SetThreads(1);  // slow enough to be caught in the middle
        c.ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
      },
      dir.file("out"));
  if (HasFatalFailure()) return;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir.file("out/f" + std::to_string(i) + ".bin");
    if (::access(path.c_str(), F_OK) == 0) {
      EXPECT_EQ(contents[i], ReadFileBytes(path)) << path;
    }
  }

  TFBDBFlexCompressor(false).ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
  EXPECT_FALSE(HasTemporaryFile(dir.file("out")));
  EXPECT_EQ(static_cast<size_t>(kFiles), FolderContents(dir.file("out")).size());
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(contents[i], ReadFileBytes(dir.file("out/f" + std::to_string(i) + ".bin"))) << i;
}

}  // namespace
