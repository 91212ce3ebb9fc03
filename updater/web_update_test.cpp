#include "updater/web_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/base/files.h"
#include "platform/base/temporary_file.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/small_disk.h"
#include "tools/testsupport/temp_dir.h"
#include "updater/test_server.h"

namespace {

std::string DescriptionJSON(const std::string& version, const std::string& download) {
  return "{\"copyright\":\"c\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + download +
         "\",\"mxClientSideName\":\"setup.sh\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\",\"mxVersion\":\"" + version +
         "\",\"mxVersionDB\":\"2.3.0.0\"}";
}

std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The temporary files of downloads into a folder.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(TemporaryStagingFolder(folder), missing))
    found.push_back(entry.path());
  return found;
}

class WebUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(www());
    WriteFileBytes(www() + "/desc.json", "\r\n  " + DescriptionJSON("2.0.0.0", "http://x/setup.sh") + " \n");
    WriteFileBytes(www() + "/bad.json", "not json");
    WriteFileBytes(www() + "/big.bin", Payload(200 * 1024));
    server_ = std::make_unique<UpdateServer>(www(), "", "", dir_.file("requests.log"));
    client_.RegKey = "Software\\test\\renova";
    client_.IdleTimeoutSeconds = 5;
  }
  std::string www() const { return dir_.file("www"); }

  TempDir dir_;
  std::unique_ptr<UpdateServer> server_;
  MemRegistryEnv registry_;
  THWebUpdateJSON client_{&registry_};
};

TEST(WebUpdateParseURL, SplitsAndRejects) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: rejected
    const char* path;
    const char* messageShows;
  } cases[] = {
      {"http://h/a/b.json", "h", "/a/b.json", nullptr},
      {"https://h:8443/x", "h:8443", "/x", nullptr},
      {"https://user@h:1/", "user@h:1", "/", nullptr},
      {"HTTP://h/x", nullptr, nullptr, "HTTP://h/x"},
      {"ftp://h/x", nullptr, nullptr, "ftp://h/x"},
      {"https://h:8443", nullptr, nullptr, "h:8443"},
      {"", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string host, path;
    if (c.host) {
      THWebUpdateJSON::ParseURL(c.url, host, path);
      EXPECT_EQ(host, c.host) << c.url;
      EXPECT_EQ(path, c.path) << c.url;
    } else {
      EXPECT_EQ(MessageOf([&] { THWebUpdateJSON::ParseURL(c.url, host, path); }),
                std::string("Nesprávná adresa URL: \"") + c.messageShows + "\"")
          << c.url;
    }
  }
}

TEST(WebUpdateHash, Sha512AsBase64Lines) {
  TempDir dir;
  WriteFileBytes(dir.file("abc"), "abc");
  EXPECT_EQ(THWebUpdateJSON::GetFileSHA512Hash(dir.file("abc")),
            "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4q\r\nmslPpUyknw==");
  EXPECT_THROW(THWebUpdateJSON::GetFileSHA512Hash(dir.file("missing")), EOSError);
}

TEST_F(WebUpdateTest, SettingAnInvalidAddressKeepsTheOldOneAndClearsTheDescription) {
  client_.SetWebJSONFilename(server_->url("desc.json"));
  ASSERT_TRUE(client_.LoadUpdateJSONFromWeb(true));
  EXPECT_THROW(client_.SetWebJSONFilename("HTTPS://h/x"), Exception);
  EXPECT_EQ(client_.WebJSONFilename(), server_->url("desc.json"));
  EXPECT_EQ(client_.UpdateInfo().ProductName, "");
}

TEST_F(WebUpdateTest, CheckRecordsTheOfferedVersionAndTheMoment) {
  client_.SetWebJSONFilename(server_->url("desc.json"));  // body padded with blanks and line breaks
  int afterInfo = 0;
  client_.OnAfterGetUpdateInfo = [&] { ++afterInfo; };
  const TDateTime before = Now();
  EXPECT_TRUE(client_.CheckUpdateAvailable("1.9.9.9"));
  EXPECT_EQ(afterInfo, 1);
  EXPECT_EQ(client_.LastUpdateVersion(), "2.0.0.0");
  EXPECT_LE(before.Value - 1e-9, client_.LastUpdateCheckDateTime().Value);
  EXPECT_LE(client_.LastUpdateCheckDateTime().Value, Now().Value + 1e-9);

  // The same version is not newer, and is still recorded.
  EXPECT_FALSE(client_.CheckUpdateAvailable("2.0"));
  EXPECT_EQ(client_.LastUpdateVersion(), "2.0.0.0");

  // The state is stored in the registry itself, as a binary date-time number and a string.
  TRegistry reg(&registry_);
  ASSERT_TRUE(reg.OpenKey("Software\\test\\renova", false));
  EXPECT_EQ(reg.GetDataType("lastcheck"), REG_BINARY);
  EXPECT_EQ(reg.GetDataSize("lastcheck"), 8);
  EXPECT_EQ(reg.ReadString("lastupdateversionfound"), "2.0.0.0");
}

TEST_F(WebUpdateTest, DescriptionWithoutInstallerIsStillCompared) {
  WriteFileBytes(www() + "/noinst.json", DescriptionJSON("3.0", ""));
  client_.SetWebJSONFilename(server_->url("noinst.json"));
  int afterInfo = 0;
  client_.OnAfterGetUpdateInfo = [&] { ++afterInfo; };
  EXPECT_FALSE(client_.LoadUpdateJSONFromWeb(true));
  EXPECT_TRUE(client_.CheckUpdateAvailable("2.0.0.0"));
  EXPECT_EQ(afterInfo, 0);
  EXPECT_EQ(client_.LastUpdateVersion(), "3.0.0.0");
}

TEST_F(WebUpdateTest, FailedChecksLeaveTheStateUnchanged) {
  client_.SetLastUpdateCheckDateTime(TDateTime{1234.5});
  client_.SetLastUpdateVersion("1.0.0.0");
  WriteFileBytes(www() + "/nokey.json", "{\"copyright\":\"c\"}");
  for (const std::string& url : {server_->url("bad.json"), server_->url("missing.json"),
                                 server_->url("nokey.json"), std::string("http://127.0.0.1:1/desc.json")}) {
    client_.SetWebJSONFilename(url);
    EXPECT_THROW(client_.CheckUpdateAvailable("1.0"), Exception) << url;
    EXPECT_FALSE(client_.LoadUpdateJSONFromWeb(false)) << url;
  }
  EXPECT_THROW(client_.CheckUpdateAvailable("1.x"), EConvertError);
  EXPECT_EQ(client_.LastUpdateCheckDateTime().Value, 1234.5);
  EXPECT_EQ(client_.LastUpdateVersion(), "1.0.0.0");
  EXPECT_THROW(client_.SetLastUpdateVersion("abc"), EConvertError);
  EXPECT_EQ(client_.LastUpdateVersion(), "1.0.0.0");
}

TEST_F(WebUpdateTest, HttpErrorStatusNamesTheStatus) {
  client_.SetWebJSONFilename(server_->url("status/503"));
  try {
    client_.LoadUpdateJSONFromWeb(true);
    FAIL() << "no error";
  } catch (const EHTTPProtocolError& e) {
    EXPECT_EQ(e.StatusCode(), 503);
    EXPECT_NE(std::string(e.what()).find("503"), std::string::npos) << e.what();
  }
}

TEST(WebUpdateRegistry, EmptyKeyReadsNothingAndWritesNothing) {
  MemRegistryEnv registry;
  THWebUpdateJSON client(&registry);
  client.RegKey = "  ";
  client.SetLastUpdateCheckDateTime(TDateTime{99});
  client.SetLastUpdateVersion("1.0");
  EXPECT_EQ(client.LastUpdateCheckDateTime().Value, 0);
  EXPECT_EQ(client.LastUpdateVersion(), "");
  EXPECT_TRUE(registry.LoadHive(HKEY_CURRENT_USER).SubKeyNames("").empty());
}

TEST(WebUpdateRegistry, ValueOfAnotherTypeFailsTheRead) {
  MemRegistryEnv registry;
  {
    TRegistry reg(&registry);
    reg.OpenKey("K", true);
    reg.WriteString("lastcheck", "yesterday");
    reg.WriteInteger("lastupdateversionfound", 3);
  }
  THWebUpdateJSON client(&registry);
  client.RegKey = "K";
  EXPECT_THROW(client.LastUpdateCheckDateTime(), ERegistryException);
  EXPECT_THROW(client.LastUpdateVersion(), ERegistryException);
}

TEST_F(WebUpdateTest, RedirectsAreFollowedAndReported) {
  std::vector<std::string> seen;
  client_.OnRedirect = [&](const std::string& from, std::string& to, bool&) { seen.push_back(from + " -> " + to); };
  client_.SetWebJSONFilename(server_->url("redirect/3/desc.json"));
  EXPECT_TRUE(client_.LoadUpdateJSONFromWeb(true));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], server_->url("redirect/3/desc.json") + " -> " + server_->url("redirect/2/desc.json"));
  EXPECT_EQ(seen[2], server_->url("redirect/1/desc.json") + " -> " + server_->url("desc.json"));

  // A handler may change the target, or stop following.
  client_.OnRedirect = [&](const std::string&, std::string& to, bool&) { to = server_->url("desc.json"); };
  std::string text;
  ASSERT_TRUE(client_.GetText(server_->url("redirect/1/missing"), true, true, text));
  EXPECT_NE(text.find("Varnex"), std::string::npos);
  client_.OnRedirect = [&](const std::string&, std::string&, bool& handled) { handled = false; };
  try {
    client_.GetText(server_->url("redirect/1/desc.json"), true, true, text);
    FAIL() << "no error";
  } catch (const EHTTPProtocolError& e) {
    EXPECT_EQ(e.StatusCode(), 302);
  }
  client_.OnRedirect = nullptr;
  EXPECT_THROW(client_.GetText(server_->url("redirect/40/desc.json"), true, true, text), EHTTPError);
  // Only http and https are spoken after a redirect.
  EXPECT_THROW(client_.GetText(server_->url("redirect-to?file:///etc/passwd"), true, true, text), EHTTPError);
}

TEST_F(WebUpdateTest, CredentialsGoOnlyToTheFirstOrigin) {
  UpdateServer other(www(), "", "", dir_.file("other.log"));
  client_.SetWebUserName("user");
  client_.SetWebPassword("secret");
  std::string text;
  ASSERT_TRUE(client_.GetText(server_->url("auth/desc.json"), true, true, text));
  EXPECT_THROW(client_.GetText(server_->url("redirect-to?" + other.url("auth/desc.json")), true, true, text),
               EHTTPProtocolError);
  EXPECT_EQ(ReadFileBytes(dir_.file("other.log")), "GET /auth/desc.json -\n");
  client_.SetWebUserName(" \t");
  EXPECT_THROW(client_.GetText(server_->url("auth/desc.json"), true, true, text), EHTTPProtocolError);
}

TEST_F(WebUpdateTest, DownloadReportsTheTransfer) {
  struct Event {
    char kind;
    int64_t total, count;
  };
  std::vector<Event> events;
  std::string eventFile;
  client_.OnDownloadStart = [&](const std::string&, const std::string& f, int64_t t, int64_t c, bool&) {
    eventFile = f;
    events.push_back({'S', t, c});
  };
  client_.OnDownloadProgress = [&](const std::string&, const std::string&, int64_t t, int64_t c, bool&) {
    events.push_back({'P', t, c});
  };
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t t, int64_t c, bool&) {
    events.push_back({'E', t, c});
  };
  const std::string dest = dir_.file("setup.bin");
  EXPECT_EQ(client_.DownloadFileName(server_->url("redirect/1/big.bin"), dest), 200 * 1024);
  EXPECT_EQ(ReadFileBytes(dest), Payload(200 * 1024));
  EXPECT_EQ(eventFile, dest);
  EXPECT_TRUE(PartFiles(dir_.path()).empty());
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, 'S');
  EXPECT_EQ(events.front().total, 200 * 1024);
  EXPECT_EQ(events[events.size() - 2].count, 200 * 1024);
  EXPECT_EQ(events.back().kind, 'E');
  EXPECT_EQ(events.back().count, 200 * 1024);
  for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].kind, 'P');

  // Without an announced length the totals are -1.
  events.clear();
  EXPECT_EQ(client_.DownloadFileName(server_->url("nolength/big.bin"), dest), 200 * 1024);
  EXPECT_EQ(events.front().total, -1);
  EXPECT_EQ(events[1].total, -1);
  EXPECT_EQ(events.back().total, -1);

  // Fetching a text raises no transfer events.
  events.clear();
  std::string text;
  client_.GetText(server_->url("big.bin"), false, true, text);
  EXPECT_EQ(text.size(), 200u * 1024);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(client_.GetURLFileSize(server_->url("big.bin")), 200 * 1024);
}

TEST_F(WebUpdateTest, BrokenDownloadsNeverReplaceTheDestination) {
  const std::string dest = dir_.file("setup.bin");
  WriteFileBytes(dest, "good old installer");
  int ends = 0;
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) { ++ends; };

  int64_t endCount = -1, endTotal = -1;
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t total, int64_t count, bool&) {
    ++ends;
    endTotal = total;
    endCount = count;
  };

  // A failed download takes its temporary with it; the end event tells what was written.
  EXPECT_THROW(client_.DownloadFileName(server_->url("truncated/big.bin"), dest), EHTTPError);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(endTotal, 200 * 1024);
  EXPECT_EQ(endCount, 100 * 1024);
  EXPECT_EQ(ReadFileBytes(dest), "good old installer");
  EXPECT_TRUE(PartFiles(dir_.path()).empty());

  EXPECT_THROW(client_.DownloadFileName(server_->url("missing.bin"), dest), EHTTPProtocolError);
  EXPECT_EQ(ReadFileBytes(dest), "good old installer");

  // A complete file that its check refuses is removed.
  std::string verified;
  client_.OnVerifyDownload = [&](int part, const std::string& name) {
    EXPECT_EQ(name, dest);
    verified.resize(200 * 1024 + 1);
    verified.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(part, verified.data(), verified.size(), 0))));
    throw Exception("refused");
  };
  EXPECT_THROW(client_.DownloadFileName(server_->url("big.bin"), dest), Exception);
  EXPECT_TRUE(verified == Payload(200 * 1024));
  EXPECT_EQ(ReadFileBytes(dest), "good old installer");
  EXPECT_TRUE(PartFiles(dir_.path()).empty());
  client_.OnVerifyDownload = nullptr;

  client_.IdleTimeoutSeconds = 1;
  EXPECT_THROW(client_.DownloadFileName(server_->url("stall/big.bin"), dest), EHTTPError);
  EXPECT_EQ(ReadFileBytes(dest), "good old installer");

  EXPECT_THROW(client_.DownloadFileName(server_->url("big.bin"), dir_.file("no/such/dir/x")), EOSError);
}

TEST_F(WebUpdateTest, DownloadOntoAFullDiskNamesTheFileAndKeepsTheDestination) {
  TSmallDisk disk(64 * 1024);
  const std::string dest = disk.file("setup.bin");
  WriteFileBytes(dest, "good old installer");
  int64_t endCount = -1, endTotal = -1;
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t total, int64_t count, bool&) {
    endTotal = total;
    endCount = count;
  };
  const std::string message = MessageOf([&] { client_.DownloadFileName(server_->url("big.bin"), dest); });
  EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
              message.find("File too large") != std::string::npos)
      << disk.Describe() << ": " << message;
  EXPECT_NE(message.find("setup.bin"), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(dest), "good old installer");
  // The end event counts what reached the disk, not what the server announced.
  EXPECT_EQ(endTotal, 200 * 1024);
  EXPECT_GE(endCount, 0);
  EXPECT_LE(endCount, 64 * 1024) << disk.Describe();
  EXPECT_EQ(ListFiles(disk.path()), "setup.bin\n") << disk.Describe();  // no temporary left
}

TEST_F(WebUpdateTest, CancelBreaksOffTheTransferAfterTheEndEvent) {
  const std::string dest = dir_.file("setup.bin");
  int progress = 0;
  std::vector<std::string> order;
  client_.OnDownloadProgress = [&](const std::string&, const std::string&, int64_t, int64_t, bool& cancel) {
    if (++progress == 3) {
      cancel = true;
      order.push_back("cancel");
    }
  };
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) {
    order.push_back("end");
  };
  EXPECT_THROW(client_.DownloadFileName(server_->url("slow/5/big.bin"), dest), EHTTPError);
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"cancel", "end"}));
  EXPECT_FALSE(Exists(dest));
  EXPECT_TRUE(PartFiles(dir_.path()).empty());
}

class WebUpdateTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::filesystem::create_directories(dir_->file("www"));
    WriteFileBytes(dir_->file("www/desc.json"), DescriptionJSON("5.0", "https://x/setup.sh"));
    good_ = new TestCertificateAuthority(dir_->path(), "good", {"127.0.0.1"});
    otherHost_ = new TestCertificateAuthority(dir_->path(), "otherhost", {"update.example"});
    stranger_ = new TestCertificateAuthority(dir_->path(), "stranger", {"127.0.0.1"});
  }
  static void TearDownTestSuite() {
    delete good_;
    delete otherHost_;
    delete stranger_;
    delete dir_;
  }
  bool Fetch(const TestCertificateAuthority& served, const std::string& trusted, std::string& error) {
    UpdateServer server(dir_->file("www"), served.certFile, served.keyFile);
    MemRegistryEnv registry;
    THWebUpdateJSON client(&registry);
    client.CABundle = trusted;
    client.IdleTimeoutSeconds = 5;
    client.SetWebJSONFilename(server.url("desc.json"));
    try {
      return client.LoadUpdateJSONFromWeb(true) && client.UpdateInfo().ProductName == "Varnex";
    } catch (const EHTTPError& e) {
      error = e.what();
      return false;
    }
  }

  static TempDir* dir_;
  static TestCertificateAuthority *good_, *otherHost_, *stranger_;
};
TempDir* WebUpdateTlsTest::dir_;
TestCertificateAuthority *WebUpdateTlsTest::good_, *WebUpdateTlsTest::otherHost_, *WebUpdateTlsTest::stranger_;

TEST_F(WebUpdateTlsTest, VerifiesChainAndHostName) {
  std::string error;
  EXPECT_TRUE(Fetch(*good_, good_->caFile, error)) << error;
  error.clear();
  EXPECT_FALSE(Fetch(*stranger_, good_->caFile, error));  // signed by a CA not trusted
  EXPECT_NE(error, "");
  error.clear();
  EXPECT_FALSE(Fetch(*otherHost_, otherHost_->caFile, error));  // trusted, but for another host name
  EXPECT_NE(error, "");
  error.clear();
  EXPECT_FALSE(Fetch(*good_, "", error));  // the system's roots do not know the test CA
  EXPECT_NE(error, "");
}

}  // namespace

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The download folder as an attacker with write access to it prepares it.
TEST_F(WebUpdateTest, PlantedLinksAreNeitherFollowedNorReplaced) {
  const std::string victim = dir_.file("victim");
  WriteFileBytes(victim, "precious");
  const std::string dest = dir_.file("setup.bin");
  std::filesystem::create_symlink(victim, dest + ".part");
  EXPECT_EQ(client_.DownloadFileName(server_->url("big.bin"), dest), 200 * 1024);
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_TRUE(ReadFileBytes(dest) == Payload(200 * 1024));
  EXPECT_FALSE(std::filesystem::is_symlink(dest));

  // A destination that is a link is refused, and what it points at stays as it was.
  const std::string linked = dir_.file("linked.bin");
  std::filesystem::create_symlink(victim, linked);
  EXPECT_NE(MessageOf([&] { client_.DownloadFileName(server_->url("big.bin"), linked); }).find("symbolic link"),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
}

// Into a held folder the download goes where the folder is, whatever its name names by the end.
TEST_F(WebUpdateTest, DownloadIntoAHeldFolderStaysInIt) {
  const std::string folder = dir_.file("dl");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const TFileDescriptor held(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  bool swapped = false;
  client_.OnDownloadProgress = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) {
    if (swapped) return;
    swapped = rename(folder.c_str(), (folder + "-moved").c_str()) == 0 && mkdir(folder.c_str(), 0700) == 0;
  };
  int opened = -1;
  EXPECT_EQ(client_.DownloadFileName(server_->url("big.bin"), folder + "/setup.bin", &opened, held.get()), 200 * 1024);
  const TFileDescriptor downloaded(opened);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(FolderContents(folder).empty());
  EXPECT_TRUE(ReadFileBytes(folder + "-moved/setup.bin") == Payload(200 * 1024));
  struct stat named {}, got{};
  ASSERT_EQ(stat((folder + "-moved/setup.bin").c_str(), &named), 0);
  ASSERT_EQ(fstat(downloaded.get(), &got), 0);
  EXPECT_EQ(named.st_ino, got.st_ino);
}

TEST_F(WebUpdateTest, SweepKeepsLiveDownloadsAndFilesNotOurs) {
  const std::string dest = dir_.file("setup.bin");
  const std::string lookAlike = dest + ".~abcdef.part";  // a user's file, named as downloads once were
  WriteFileBytes(lookAlike, "mine");
  // A sweep while a download runs (another run's, at its start) leaves the download's file.
  bool swept = false;
  client_.OnDownloadProgress = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) {
    if (!swept) RemoveStaleTemporaries(dir_.path());
    swept = true;
  };
  EXPECT_EQ(client_.DownloadFileName(server_->url("big.bin"), dest), 200 * 1024);
  EXPECT_TRUE(swept);
  EXPECT_TRUE(ReadFileBytes(dest) == Payload(200 * 1024));
  EXPECT_EQ(ReadFileBytes(lookAlike), "mine");
  EXPECT_FALSE(Exists(TemporaryStagingFolder(dir_.path())));  // removed once empty
}

TEST_F(WebUpdateTest, SilenceAndTricklesAreBounded) {
  client_.IdleTimeoutSeconds = 1;
  const std::string dest = dir_.file("setup.bin");
  // Data stops after 1000 bytes: the time without progress counts from the last byte.
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(MessageOf([&] { client_.DownloadFileName(server_->url("stallafter/1000/big.bin"), dest); }),
            kNoError);
  EXPECT_LT(SecondsSince(start), 3.5);

  // A description that never ends arriving: one byte every 100 ms makes progress, but the text
  // as a whole has to arrive within the time-out.
  std::string text;
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(client_.GetText(server_->url("trickle/100/desc.json"), true, true, text), EHTTPError);
  EXPECT_LT(SecondsSince(start), 3.5);
}

// While the server sends nothing, before the first byte of the body or after some, the transfer
// still begins and reports its progress, so a cancel given then ends it at once rather than at
// the idle time-out.
TEST_F(WebUpdateTest, ProgressIsReportedAndCancelTakesEffectWhileTheBodyStalls) {
  client_.IdleTimeoutSeconds = 30;
  const std::string dest = dir_.file("setup.bin");
  struct Case {
    const char* path;
    int64_t sent;  // bytes of the body before the silence
  } cases[] = {{"stallafter/1000/big.bin", 1000}, {"stall/big.bin", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int starts = 0, sameCount = 0;
    int64_t lastCount = -1;
    client_.OnDownloadStart = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) { ++starts; };
    client_.OnDownloadProgress = [&](const std::string&, const std::string&, int64_t, int64_t count, bool& cancel) {
      sameCount = count == lastCount ? sameCount + 1 : 0;
      lastCount = count;
      if (sameCount == 1) cancel = true;  // a report that brought nothing new: the body stalls
    };
    const auto start = std::chrono::steady_clock::now();
    const std::string message = MessageOf([&] { client_.DownloadFileName(server_->url(c.path), dest); });
    EXPECT_NE(message.find("aborted"), std::string::npos) << message;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(lastCount, c.sent);
    EXPECT_LT(SecondsSince(start), 10.0) << "the cancel waited for the idle time-out";
    EXPECT_FALSE(Exists(dest));
  }
}

// A server decides neither how much an installer download writes nor how long it takes when a
// time limit is set.
TEST_F(WebUpdateTest, InstallerTransfersAreBounded) {
  WriteFileBytes(www() + "/two-mib.bin", Payload(2 * 1024 * 1024));
  setenv("VARNEX_UPDATE_MAX_DOWNLOAD_MB", "1", 1);
  struct Case {
    const char* path;
    int32_t timeLimit;  // seconds, 0 none
    const char* error;
  } cases[] = {
      {"endless-chunked/1000", 0, "is longer than its announced length of 1000 bytes"},
      {"endless", 0, "is larger than 1048576 bytes"},
      {"nolength/two-mib.bin", 0, "is larger than 1048576 bytes"},
      {"two-mib.bin", 0, "is larger than 1048576 bytes"},  // refused by its announced length
      {"trickle/200/big.bin", 1, "Transfer not complete within 1 s"},
  };
  // Should a bound be lost, the disk fills at once instead of the machine's.
  TSmallDisk disk(8 * 1024 * 1024);
  const std::string dest = disk.file("setup.bin");
  for (const Case& c : cases) {
    client_.DownloadTimeLimitSeconds = c.timeLimit;
    const auto start = std::chrono::steady_clock::now();
    const std::string message = MessageOf([&] { client_.DownloadFileName(server_->url(c.path), dest); });
    EXPECT_NE(message.find(c.error), std::string::npos) << c.path << ": " << message;
    EXPECT_LT(SecondsSince(start), 4.0) << c.path;
    EXPECT_EQ(ListFiles(disk.path()), "") << c.path;
  }
  unsetenv("VARNEX_UPDATE_MAX_DOWNLOAD_MB");
  client_.DownloadTimeLimitSeconds = 0;
  EXPECT_EQ(client_.DownloadFileName(server_->url("nolength/two-mib.bin"), dest), 2 * 1024 * 1024);
}

TEST_F(WebUpdateTest, DescriptionsAreBoundedBeforeTheyAreRead) {
  for (const std::string path : {"huge/300000000", "huge-nolength/300000000"}) {
    client_.SetWebJSONFilename(server_->url(path));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(MessageOf([&] { client_.LoadUpdateJSONFromWeb(true); }).find("larger than 1048576 bytes"),
              std::string::npos)
        << path;
    EXPECT_LT(SecondsSince(start), 5.0) << path;
  }
  client_.SetWebJSONFilename(server_->url("huge/1000000"));  // within the bound
  EXPECT_NO_THROW(client_.LoadUpdateJSONFromWeb(true));
  EXPECT_EQ(client_.UpdateInfo().Copyright.size(), 1000000u);
}

TEST_F(WebUpdateTest, BodyThatIsNotUTF8IsDecodedWithReplacements) {
  std::string description = DescriptionJSON("2.0", "");
  description.replace(description.find("Varnex"), 6, "Caf\xE9 \xC4\x8D");  // a Latin-1 byte, then č
  WriteFileBytes(www() + "/latin1.json", description);
  client_.SetWebJSONFilename(server_->url("latin1.json"));
  client_.LoadUpdateJSONFromWeb(true);
  EXPECT_EQ(client_.UpdateInfo().ProductName, "Caf\xEF\xBF\xBD \xC4\x8D");
}

TEST_F(WebUpdateTest, EmptyDownloadFailsAfterItsTransferEvents) {
  WriteFileBytes(www() + "/empty.bin", "");
  std::string events;
  client_.OnDownloadStart = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) { events += 'S'; };
  client_.OnDownloadEnd = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) { events += 'E'; };
  const std::string dest = dir_.file("setup.bin");
  EXPECT_NE(MessageOf([&] { client_.DownloadFileName(server_->url("empty.bin"), dest); }).find("Empty download"),
            std::string::npos);
  EXPECT_EQ(events, "SE");
  EXPECT_FALSE(Exists(dest));
}

TEST(WebUpdateAddresses, PasswordsAndTokensAreMaskedForLogs) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://user:secret@host/a?b=c:d@e", "https://user:***@host/a?b=c:d@e"},
      {"http://user:pa:ss@word@host:8080/x", "http://user:***@host:8080/x"},
      {"https://s3cr3t@host/x", "https://***@host/x"},
      {"https://@host/x", "https://***@host/x"},
      {"https://host/x?u=a:b@c", "https://host/x?u=a:b@c"},
      {"https://host", "https://host"},
      {"user:secret@host/x", "user:secret@host/x"},  // no scheme: not an address, left as it is
  };
  for (const Case& c : cases) EXPECT_EQ(THWebUpdateJSON::AddressForLog(c.url), c.logged) << c.url;

  // Error texts carry the masked address too.
  MemRegistryEnv registry;
  THWebUpdateJSON client(&registry);
  client.IdleTimeoutSeconds = 2;
  const std::string message = MessageOf([&] {
    std::string text;
    client.GetText("http://user:secret@127.0.0.1:1/desc.json", true, true, text);
  });
  EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  EXPECT_NE(message.find("user:***@127.0.0.1:1"), std::string::npos) << message;
}

}  // namespace
