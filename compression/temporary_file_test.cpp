/*
 * Checks that the archive writers clear what killed writers left in the folder they write into.
 * Each format's compression and extraction must remove stale temporary files while sparing a file
 * held under an exclusive lock and any name outside the temporary pattern. An extraction killed in
 * the middle of a file must leave only complete files under final names, and the next run must
 * clear the rest. Leftovers plants the files before a run and lists what must remain. FileData and
 * HasTemporaryFile drive the kill test, where a forked child extracts and the parent watches the
 * output folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "compression/fxc_compressor.h"
#include "compression/sevenzip_compressor.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Picks the writer by the archive's extension; any extension but .7z and .zip, .fxc included, gets
// TFBDBFlexCompressor. The caller owns the returned object.
THDBCompressor* NewCompressor(const std::string& ext) {
  if (ext == ".7z") return new THDBJcl7zCompressor(true);
  if (ext == ".zip") return new THDBJclZipCompressor(true);
  return new TFBDBFlexCompressor(true);
}

// Leftovers of killed writers beside files that a writer is still working on and files that
// only look alike.
class Leftovers {
 public:
  explicit Leftovers(const std::string& folder) : folder_(folder) {
    WriteFileBytes(folder + "/a.txt.tmp-0123456789", "stale");
    WriteFileBytes(folder + "/old.tmp-abcdef0123", "stale");
    WriteFileBytes(folder + "/busy.tmp-fedcba9876", "being written");
    // The lock is taken on a separate open of the file. flock locks belong to the open file
    // description, so a cleanup that opens the file again cannot take the lock, even within this
    // same process, and the file counts as held by a living writer.
    held_ = ::open((folder + "/busy.tmp-fedcba9876").c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(held_, LOCK_EX);
    // Each look-alike breaks the naming pattern in one way: too few hex digits, a suffix after the
    // digits, a non-hex last digit, or no target name before ".tmp-"; a folder and a symbolic link
    // of the right form follow.
    for (const char* name : {"notes.tmp-12", "x.tmp-0123456789.bak", "y.tmp-012345678G", ".tmp-0123456789"})
      WriteFileBytes(folder + "/" + name, "user file");
    ::mkdir((folder + "/dir.tmp-0123456789").c_str(), 0700);
    ::symlink("a.txt.tmp-0123456789", (folder + "/link.tmp-0123456789").c_str());
  }
  // Closing the descriptor drops the lock, so busy.tmp-fedcba9876 is no longer held once this
  // object is gone.
  ~Leftovers() { ::close(held_); }
  // What stays: everything but the two stale files.
  std::vector<std::string> Kept(std::vector<std::string> more) const {
    std::vector<std::string> names = {".tmp-0123456789", "busy.tmp-fedcba9876", "dir.tmp-0123456789",
                                      "link.tmp-0123456789", "notes.tmp-12", "x.tmp-0123456789.bak",
                                      "y.tmp-012345678G"};
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string folder_;
  int held_ = -1;
};

class StaleTemporaryFilesTest : public ::testing::TestWithParam<std::string> {};

// Compression is checked in the archive folder and extraction in the destination, each with its
// own planted set. The first set's scope ends before extraction, which releases its lock.
TEST_P(StaleTemporaryFilesTest, TheNextRunClearsWhatKilledWritersLeft) {
  TempDir dir;
  ::mkdir(dir.file("src").c_str(), 0700);
  ::mkdir(dir.file("out").c_str(), 0700);
  ::mkdir(dir.file("arch").c_str(), 0700);
  WriteFileBytes(dir.file("src/a.txt"), "alpha");
  const std::string archive = dir.file("arch/a" + GetParam());
  IHDBCompressorPtr compressor(NewCompressor(GetParam()));
  {
    Leftovers beside(dir.file("arch"));
    compressor->CompressFiles({dir.file("src/a.txt")}, archive, "");
    // Beside the planted files only the archive may be added; both stale files must be gone.
    EXPECT_EQ(beside.Kept({"a" + GetParam()}), FolderContents(dir.file("arch")));
  }
  Leftovers inDestination(dir.file("out"));
  // The archive holds one file, so one extracted file is expected.
  EXPECT_EQ(1, compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  EXPECT_EQ(inDestination.Kept({"a.txt"}), FolderContents(dir.file("out")));
  EXPECT_EQ("alpha", ReadFileBytes(dir.file("out/a.txt")));
}

// Names each instance by the extension without its dot, e.g. ".7z" gives "7z".
INSTANTIATE_TEST_SUITE_P(Formats, StaleTemporaryFilesTest, ::testing::Values(".fxc", ".7z", ".zip"),
                         [](const auto& info) { return info.param.substr(1); });

// Data that bzip2 takes a while over, and that differs from file to file.
std::string FileData(int index, size_t size) {
  std::string bytes(size, '\0');
  // The seed differs by index, so the files differ. The three shifts form a xorshift step, and x %
  // 16 maps each byte to one of 'a'..'p'.
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes[i] = static_cast<char>('a' + (x % 16));
  }
  return bytes;
}

bool HasTemporaryFile(const std::string& folder) {
  for (const std::string& name : FolderContents(folder))
    if (name.find(".tmp-") != std::string::npos) return true;
  return false;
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
    // 3 << 19 is 1572864 bytes, 1.5 MiB per file.
    contents.push_back(FileData(i, 3 << 19));
    WriteFileBytes(files.back(), contents.back());
  }
  const std::string archive = dir.file("a.fxc");
  TFBDBFlexCompressor(false).CompressFiles(files, archive, "");

  // The child runs the extraction so that it can be killed. It leaves through _exit, which skips
  // exit handlers and static destructors, so the child's copy of the test state never reports.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFBDBFlexCompressor c(false);
    c.FlexCompress().SetThreads(1);  // slow enough to be caught in the middle
    c.ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 200 microseconds, for at most 30 seconds, until a name containing ".tmp-" appears
  // in the output folder.
  while (!HasTemporaryFile(dir.file("out")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // Into the middle of a file: a while after its temporary file appeared.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction ended before it could be killed";
  // The kill must leave a temporary file behind, or the rerun below would have nothing to clear.
  ASSERT_TRUE(HasTemporaryFile(dir.file("out")));
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir.file("out/f" + std::to_string(i) + ".bin");
    // A file reaches its final name only by a rename once it is whole, so any final name present
    // must hold the full contents.
    if (::access(path.c_str(), F_OK) == 0) {
      EXPECT_EQ(contents[i], ReadFileBytes(path)) << path;
    }
  }

  TFBDBFlexCompressor(false).ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
  EXPECT_FALSE(HasTemporaryFile(dir.file("out")));
  // Exactly kFiles names means the rerun removed every temporary file and added nothing else.
  EXPECT_EQ(static_cast<size_t>(kFiles), FolderContents(dir.file("out")).size());
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(contents[i], ReadFileBytes(dir.file("out/f" + std::to_string(i) + ".bin"))) << i;
}

}  // namespace
