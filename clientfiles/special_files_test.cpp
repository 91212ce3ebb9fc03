// FIFOs, devices and folder links where the store expects files, against a real database: no
// save and no update run ever waits in open() for a writer that never comes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "clientfiles/client_file_store_fixture.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Makes FIFOs and, while it lives, frees whoever waits in open() on one of them for longer than
// a test would: after the grace it opens each for writing, which ends a blocked reader's open(),
// and notes that it had to.
class TFifoRescue {
 public:
  explicit TFifoRescue(std::vector<std::string> fifos) : fifos_(std::move(fifos)) {
    for (const std::string& fifo : fifos_) EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) break;
        for (const std::string& fifo : fifos_) {
          const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) continue;  // nobody is reading it
          rescued_ = true;
          close(fd);
        }
      }
    });
  }
  ~TFifoRescue() { Stop(); }

  // Whether anyone had to be freed; stops the rescue.
  bool Rescued() {
    Stop();
    return rescued_;
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> fifos_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

class SpecialFilesTest : public ClientFileStoreFixture {
 protected:
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (const auto& row : QueryRows(*connection_, "select JMENO_SOUBORU from KLIENT_SOUBORY")) names.push_back(row[0]);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The one-file save of something that is not a file says what it is, without waiting on it.
TEST_F(SpecialFilesTest, OneFileSaveRefusesWhatIsNoFile) {
  const std::string fifo = work_.file("pipe");
  TFifoRescue rescue({fifo});
  fs::create_symlink("/dev/null", work_.file("null"));
  const struct {
    std::string path;
    std::string what;
  } cases[] = {
      {fifo, "pojmenovaná roura"},
      {work_.file("null"), "zařízení"},
      {work_.path(), "adresář"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { store_.SaveFileToDB(c.path, "<app>\\x.dll", {}, {}); }),
              "HVIBDACFileUpdate1:\r\nNelze uložit \"" + c.path + "\": není to soubor, ale " + c.what);
  }
  EXPECT_FALSE(rescue.Rescued());
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
}

// A program folder with a link to a folder, a FIFO and a link to a device: the folder link's
// files are stored under the link's name, the rest is passed over and named.
TEST_F(SpecialFilesTest, FolderSaveStoresFolderLinksAndPassesOverPipesAndDevices) {
  const std::string src = work_.file("program");
  WriteFileBytes(src + "/a.dll", "A");
  WriteFileBytes(src + "/sub/b.dll", "B");
  fs::create_directory_symlink("sub", src + "/subl");
  fs::create_symlink("/dev/zero", src + "/zero.dll");
  TFifoRescue rescue({src + "/pipe.dll", src + "/sub/pipe.dll"});
  std::vector<std::string> passedOver;
  store_.OnEntryPassedOver = [&](void*, const std::string& path, const std::string&) { passedOver.push_back(path); };
  store_.SaveDirToDB(src, "<app>", {}, ".dll", {});
  EXPECT_FALSE(rescue.Rescued());
  std::sort(passedOver.begin(), passedOver.end());
  EXPECT_EQ(passedOver, (std::vector<std::string>{src + "/pipe.dll", src + "/sub/pipe.dll", src + "/subl/pipe.dll",
                                                  src + "/zero.dll"}));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"<app>\\a.dll", "<app>\\sub\\b.dll", "<app>\\subl\\b.dll"}));
}

// What is not a file where a row's file belongs ends the run naming it, without waiting on a
// FIFO and without writing through it.
TEST_F(SpecialFilesTest, UpdateRefusesAFifoAtAFilesPlace) {
  WriteFileBytes(work_.file("source"), "program bytes");
  store_.SaveFileToDB(work_.file("source"), "<app>\\p.dll", {}, {});
  const std::string fifo = store_.AppDir + "/p.dll";
  TFifoRescue rescue({fifo});
  EXPECT_EQ(MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); }),
            "HVIBDACFileUpdate1:\r\nNelze přepsat \"" + fifo + "\": není to soubor, ale pojmenovaná roura");
  EXPECT_FALSE(rescue.Rescued());
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
