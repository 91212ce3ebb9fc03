// Errors of an update run name the row they met by its stored name, with the name's control
// characters shown as \xHH: whoever reads the message can tell which row failed, and a row cannot
// act on the terminal that shows it.

#include <gtest/gtest.h>

#include <filesystem>

#include "clientfiles/file_update_fb.h"
#include "compression/standard_compressors.h"
#include "platform/base/format.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using F = TFileUpdateFlag;

class StoredNamesInMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardCompressors();
    db_.Exec({"create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
              " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)"});
    connection_ = db_.NewConnection();
    connection_->Open();
    store_.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store_);
    store_.SetDatabase(connection_.get());
    store_.AppDir = work_.file("app");
    fs::create_directories(store_.AppDir);
    store_.SetRestartFilesDir(work_.file("restart"));
  }

  // A row whose content is `stored` as it is, flagged as an archive of the store's compressor.
  void StoreRaw(const std::string& storedName, const std::string& stored, TFileUpdateFlags flags) {
    const std::string source = work_.file("source");
    WriteFileBytes(source, stored);
    store_.CompressFiles = false;
    store_.SaveFileToDB(source, storedName, flags + F::fufFlexCompress, {});
    store_.CompressFiles = true;
  }

  // The ".fxc" archive of a content large enough that its first half holds the whole header.
  static std::string Archive() {
    IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".fxc", true));
    std::string content;
    for (int i = 0; i < 20000; ++i) content += std::to_string(i * 7919 % 10007);
    TMemoryStream plain(content), packed;
    fxc->CompressStream(plain, packed, "");
    return packed.Bytes();
  }

  EmbeddedDatabase db_;
  TempDir work_;
  std::unique_ptr<TIBCConnection> connection_;
  THVIBDACFileUpdate store_;
};

// Every way a row's content is read: decompressed at its turn or ahead of it on a worker, kept
// for after the disconnect, staged for a restart.
TEST_F(StoredNamesInMessagesTest, DamagedRowIsNamedByItsStoredName) {
  const std::string archive = Archive();
  const struct {
    const char* title;
    std::string stored;
    TFileUpdateFlags flags;
    unsigned threads;
    const char* message;
  } cases[] = {
      {"no archive, one thread", "plain bytes", {}, 1, "Soubor \"%s\" není archiv .fxc"},
      {"no archive, workers", "plain bytes", {}, 0, "Soubor \"%s\" není archiv .fxc"},
      {"cut archive, one thread", archive.substr(0, archive.size() / 2), {}, 1,
       "Archiv \"%s\" je poškozený nebo neúplný"},
      {"cut archive, workers", archive.substr(0, archive.size() / 2), {}, 0,
       "Archiv \"%s\" je poškozený nebo neúplný"},
      {"kept", "plain bytes", {F::fufAfterDisconnect}, 0, "Soubor \"%s\" není archiv .fxc"},
      {"staged", archive.substr(0, archive.size() / 2), {F::fufAfterRestart}, 0,
       "Archiv \"%s\" je poškozený nebo neúplný"},
  };
  const std::string name = "<app>\\bin\\knihovna č. 2.dll";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    db_.Exec({"delete from KLIENT_SOUBORY"});
    WriteFileBytes(work_.file("good"), "a good row first");
    store_.SaveFileToDB(work_.file("good"), "<app>\\before.txt", {}, {});
    StoreRaw(name, c.stored, c.flags);
    store_.UpdateThreads = c.threads;
    EXPECT_EQ(Format(c.message, name), MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); }));
  }
}

TEST_F(StoredNamesInMessagesTest, ControlCharactersOfAStoredNameAreShownAsTheirBytes) {
  const struct {
    std::string stored;
    std::string message;
  } cases[] = {
      {"<app>\\x\x1B]0;owned\x07.dll", "Chybná název souboru:\r\n<app>\\x\\x1B]0;owned\\x07.dll"},
      {"<a\x1B[2jpp>\\x.dll", "Chybný speciální adresář:\r\na\\x1B[2jpp"},
      {"\x1B" "c<app", "Chybná název souboru:\r\n\\x1Bc<app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    db_.Exec({"delete from KLIENT_SOUBORY"});
    StoreRaw(c.stored, "x", {});
    EXPECT_EQ("HVIBDACFileUpdate1:\r\n" + c.message, MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); }));
  }
}

}  // namespace
