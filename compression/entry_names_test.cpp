// Entry names that are not UTF-8, in the process locales users have, and names too long to
// store: every back-end either keeps the name or refuses it with an error naming the file, and
// what it writes can be read back (also by bsdtar).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <memory>

#include "compression/compressor.h"
#include "compression/crc32.h"
#include "compression/sevenzip_compressor.h"
#include "compression/standard_compressors.h"
#include "platform/base/paths.h"
#include "platform/base/utf8_validity.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// The process locale for one scope, as users start the programs.
class ScopedProcessLocale {
 public:
  explicit ScopedProcessLocale(const char* locale) : saved_(::setlocale(LC_ALL, nullptr)) {
    set_ = ::setlocale(LC_ALL, locale) != nullptr;
  }
  ~ScopedProcessLocale() { ::setlocale(LC_ALL, saved_.c_str()); }
  bool set() const { return set_; }

 private:
  std::string saved_;
  bool set_ = false;
};

THDBCompressor* NewCompressor(const std::string& ext) {
  RegisterStandardCompressors();
  return THDBCompressor::CreateCompressorForExt(ext, true);
}

// What bsdtar extracts from the archive under a UTF-8 locale (the names of the files it writes
// in `dir`/bsdtar), or the reason it could not.
std::vector<std::string> BsdtarExtraction(const TempDir& dir, const std::string& archive) {
  ::mkdir(dir.file("bsdtar").c_str(), 0777);
  TChildProgram program;
  program.args = {"bsdtar", "-xf", archive, "-C", dir.file("bsdtar")};
  program.searchPath = true;
  program.env = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  program.outputFile = dir.file("bsdtar.out");
  const pid_t pid = SpawnChild(program);
  if (pid < 0) return {"bsdtar did not start"};
  const int code = WaitChild(pid, std::chrono::seconds(20));
  if (code != 0) return {"bsdtar failed: " + ReadFileBytes(dir.file("bsdtar.out"))};
  return FolderContents(dir.file("bsdtar"));
}

struct NameCase {
  const char* what;
  std::string name;          // the bytes of the file name
  std::string latin2AsUtf8;  // the same bytes read as ISO-8859-2
};

const NameCase kNames[] = {
    // Read as Latin-2, 0x8D and 0x88 are C1 controls.
    {"UTF-8", "černý kůň.txt", "\u00C4\u008Dern\u0102\u02DD k\u0139\u017B\u0139\u0088.txt"},
    {"Latin-2", "\xE8\x65rn\xFD.txt", "černý.txt"},
    {"lone continuation byte", "a\xA9\x62.txt", "aŠb.txt"},
    {"overlong", "\xC0\xAFx.txt", "ŔŻx.txt"},
};

// The name an archive holds for the file `c` in `locale`, or "" when the back-end must refuse
// it: in the Latin-2 locale every file name is Latin-2; elsewhere valid UTF-8 is taken as it
// is, and other bytes are kept by .fxc (its names are bytes) and refused by .7z/.zip, whose
// names are Unicode. Extracted in the same locale, a stored name gives back the file's bytes.
std::string ExpectedName(const NameCase& c, const std::string& locale, const std::string& ext) {
  if (locale == "cs_CZ.ISO-8859-2") return c.latin2AsUtf8;
  if (IsValidUtf8(c.name)) return c.name;
  return ext == ".fxc" ? c.name : "";
}

// A stream's entry name is the caller's text: valid UTF-8 as it is, other bytes as for a file.
bool StreamNameIsStored(const NameCase& c, const std::string& locale, const std::string& ext) {
  return IsValidUtf8(c.name) || !ExpectedName(c, locale, ext).empty();
}

TEST(EntryNamesTest, NamesThatAreNotUtf8RoundTripOrAreRefusedInEveryLocale) {
  for (const char* locale : {"C", "C.UTF-8", "cs_CZ.ISO-8859-2"}) {
    const ScopedProcessLocale scoped(locale);
    ASSERT_TRUE(scoped.set()) << locale << " is not installed (scripts/install-deps.sh makes it)";
    for (const std::string ext : {".7z", ".zip", ".fxc"}) {
      for (const NameCase& c : kNames) {
        const std::string context = std::string(locale) + " " + ext + " " + c.what;
        const std::string expected = ExpectedName(c, locale, ext);
        TempDir dir;
        ::mkdir(dir.file("src").c_str(), 0777);
        ::mkdir(dir.file("out").c_str(), 0777);
        WriteFileBytes(dir.file("src/" + c.name), "data");
        IHDBCompressorPtr compressor(NewCompressor(ext));
        const std::string archive = dir.file("a" + ext);

        // The folder walk.
        try {
          static_cast<THDBCompressor*>(compressor.get())->CompressDir(dir.file("src/"), archive);
          EXPECT_NE("", expected) << context << ": stored a name it cannot hold";
        } catch (const EHFBDBCompressError& e) {
          EXPECT_EQ("", expected) << context << ": " << e.what();
          EXPECT_NE(std::string::npos, e.Message().find(EscapeInvalidUtf8(dir.file("src/" + c.name))))
              << context << ": " << e.what();
          EXPECT_TRUE(IsValidUtf8(e.Message())) << context;
          EXPECT_EQ((std::vector<std::string>{"out", "src"}), FolderContents(dir.path())) << context;
        }
        if (!expected.empty()) {
          TStrings names;
          EXPECT_EQ(1, compressor->GetArchiveFilenames(archive, &names)) << context;
          EXPECT_EQ(TStrings{expected}, names) << context;
          EXPECT_EQ(1, compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr)) << context;
          EXPECT_EQ((std::vector<std::string>{c.name}), FolderContents(dir.file("out"))) << context;
          EXPECT_EQ("data", ReadFileBytes(dir.file("out/" + c.name))) << context;
          if (ext != ".fxc") {
            EXPECT_EQ((std::vector<std::string>{expected}), BsdtarExtraction(dir, archive)) << context;
          }
        }

        // A stream entry of that name, found again under the same spelling.
        TMemoryStream source("stream data"), packed, out;
        try {
          compressor->CompressStream(source, packed, c.name);
          EXPECT_TRUE(StreamNameIsStored(c, locale, ext)) << context << ": stored a stream name it cannot hold";
          compressor->ExtractStream(packed, out, c.name);
          EXPECT_EQ("stream data", out.Bytes()) << context;
        } catch (const EHFBDBCompressError& e) {
          EXPECT_FALSE(StreamNameIsStored(c, locale, ext)) << context << ": " << e.what();
          EXPECT_NE(std::string::npos, e.Message().find(EscapeInvalidUtf8(c.name))) << context << ": " << e.what();
        }
      }
    }
  }
}

// Under the Latin-2 locale an entry is written under its name in Latin-2, and an entry that
// Latin-2 cannot spell is refused, naming the archive and the entry, before anything is written.
TEST(EntryNamesTest, ExtractionUnderLatin2WritesLatin2NamesAndRefusesNamesItCannotSpell) {
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    TempDir dir;
    ::mkdir(dir.file("src").c_str(), 0777);
    ::mkdir(dir.file("out").c_str(), 0777);
    const std::string archive = dir.file("a" + ext);
    IHDBCompressorPtr compressor(NewCompressor(ext));
    {
      const ScopedProcessLocale utf8("C.UTF-8");
      ASSERT_TRUE(utf8.set());
      WriteFileBytes(dir.file("src/černý.txt"), "czech");
      WriteFileBytes(dir.file("src/日本語.txt"), "japanese");
      static_cast<THDBCompressor*>(compressor.get())->CompressDir(dir.file("src/"), archive);
    }
    const ScopedProcessLocale latin2("cs_CZ.ISO-8859-2");
    ASSERT_TRUE(latin2.set()) << "cs_CZ.ISO-8859-2 is not installed (scripts/install-deps.sh makes it)";
    TStrings names;
    compressor->GetArchiveFilenames(archive, &names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((TStrings{"černý.txt", "日本語.txt"}), names) << ext;

    const std::string message =
        MessageOf<EHFBDBCompressError>([&] { compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr); });
    EXPECT_NE(std::string::npos, message.find("\"" + archive + "\"")) << ext << ": " << message;
    EXPECT_NE(std::string::npos, message.find("\"日本語.txt\"")) << ext << ": " << message;
    EXPECT_TRUE(FolderContents(dir.file("out")).empty()) << ext;

    const TStrings czechOnly{"č*"};
    TStrings written;
    EXPECT_EQ(1, compressor->ExtractFiles(archive, dir.file("out"), &written, &czechOnly)) << ext;
    const std::string latin2Name = "\xE8\x65rn\xFD.txt";
    EXPECT_EQ((std::vector<std::string>{latin2Name}), FolderContents(dir.file("out"))) << ext;
    EXPECT_EQ("czech", ReadFileBytes(dir.file("out/" + latin2Name))) << ext;
    EXPECT_EQ((TStrings{dir.file("out/" + latin2Name)}), written) << ext;
  }
}

// The bound holds at every entry point of every back-end: a stream's name, and a file's name as
// CompressFiles makes it (the folder walk passes through it too).
TEST(EntryNamesTest, NamesLongerThan4096BytesAreRefusedBeforeAnythingIsWritten) {
  const std::string longest(4096, 'n');
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    IHDBCompressorPtr compressor(NewCompressor(ext));
    TMemoryStream source("data"), packed, out;
    compressor->CompressStream(source, packed, longest);
    compressor->ExtractStream(packed, out, longest);
    EXPECT_EQ("data", out.Bytes()) << ext;

    for (size_t size : {size_t{4097}, size_t{65600}}) {
      TMemoryStream target("old");
      const std::string message =
          MessageOf<EHFBDBCompressError>([&] { compressor->CompressStream(source, target, std::string(size, 'n')); });
      EXPECT_EQ(0u, message.find("Příliš dlouhé jméno souboru \"nnnn")) << ext << " " << size << ": " << message;
      EXPECT_EQ("old", target.Bytes()) << ext << " " << size;
    }

    TempDir dir;
    WriteFileBytes(dir.file("a.txt"), "data");
    std::string deepRoot = dir.path();
    for (int i = 0; i < 1400; ++i) deepRoot += "/x";  // the stored name climbs out of it: "../" 1400 times
    const std::string message = MessageOf<EHFBDBCompressError>(
        [&] { compressor->CompressFiles({dir.file("a.txt")}, dir.file("a" + ext), deepRoot + "/"); });
    EXPECT_EQ("Příliš dlouhé jméno souboru \"" + dir.file("a.txt") + "\" (4205 bajtů, nejvýše 4096)", message) << ext;
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), FolderContents(dir.path())) << ext;
  }
}

// What extraction would refuse is refused when compressing, never stored "OK": a name with a
// control character, and a file too deep for its path to be opened (the walk used to drop it).
TEST(EntryNamesTest, NamesExtractionWouldRefuseOrCannotReachAreRefusedWhenCompressing) {
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    TempDir dir;
    WriteFileBytes(dir.file("src/cr\r\nlf.txt"), "x");
    WriteFileBytes(dir.file("src/ok.txt"), "x");
    IHDBCompressorPtr compressor(NewCompressor(ext));
    auto* base = static_cast<THDBCompressor*>(compressor.get());
    const std::string message = MessageOf<EHFBDBCompressError>([&] { base->CompressDir(dir.file("src/"), dir.file("a" + ext)); });
    EXPECT_EQ("Jméno souboru \"" + dir.file("src/cr\\x0D\\x0Alf.txt") + "\" nelze uložit do archivu: obsahuje řídicí znak",
              message)
        << ext;
    EXPECT_EQ((std::vector<std::string>{"src"}), FolderContents(dir.path())) << ext;
  }

  // Folders of 240 characters, 17 deep: the last one's path is past what the system opens.
  TempDir dir;
  const std::string part(240, 'd');
  std::vector<int> folders{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_EQ(0, ::mkdirat(folders.back(), "src", 0777));
  folders.push_back(::openat(folders.back(), "src", O_RDONLY | O_DIRECTORY));
  for (int depth = 0; depth < 17; ++depth) {
    ASSERT_EQ(0, ::mkdirat(folders.back(), part.c_str(), 0777));
    folders.push_back(::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
  }
  const int file = ::openat(folders.back(), "f.txt", O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(file, 0);
  ::close(file);
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    IHDBCompressorPtr compressor(NewCompressor(ext));
    const std::string message = MessageOf<EHFBDBCompressError>(
        [&] { static_cast<THDBCompressor*>(compressor.get())->CompressDir(dir.file("src/"), dir.file("a" + ext)); });
    EXPECT_EQ(0u, message.find("Příliš dlouhé jméno souboru")) << ext << ": " << message.substr(0, 200);
  }
  // Removed from the bottom up through the folders' descriptors: the paths are too long to name.
  ::unlinkat(folders.back(), "f.txt", 0);
  for (size_t i = folders.size() - 1; i > 1; --i) {
    ::close(folders[i]);
    ::unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR);
  }
  ::close(folders[1]);
  ::close(folders[0]);
}

// A .zip of an empty folder is an end record alone: it lists no entries, as the other formats do.
// A .zip written byte by byte (stored entries), for names no writer of ours makes: each entry is
// (name, content, general-purpose flags; 0x800 says the name is UTF-8).
struct RawZipEntry {
  std::string name;
  std::string content;
  uint16_t flags;
};
std::string RawZip(const std::vector<RawZipEntry>& entries) {
  const auto put = [](std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string body, directory;
  for (const RawZipEntry& e : entries) {
    const uint32_t crc = Crc32(e.content.data(), e.content.size());
    const size_t offset = body.size();
    for (std::string* out : {&body, &directory}) {
      const bool central = out == &directory;
      put(*out, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) put(*out, 20, 2);  // made by
      put(*out, 20, 2);               // needed to extract
      put(*out, e.flags, 2);
      put(*out, 0, 2);  // stored
      put(*out, 0, 4);  // time and date
      put(*out, crc, 4);
      put(*out, e.content.size(), 4);
      put(*out, e.content.size(), 4);
      put(*out, e.name.size(), 2);
      put(*out, 0, 2);  // extra field
      if (central) {
        put(*out, 0, 2);  // comment
        put(*out, 0, 2);  // disk
        put(*out, 0, 2);  // internal attributes
        put(*out, 0, 4);  // external attributes
        put(*out, offset, 4);
      }
      *out += e.name;
      if (!central) *out += e.content;
    }
  }
  std::string zip = body + directory;
  put(zip, 0x06054b50, 4);
  put(zip, 0, 4);
  put(zip, entries.size(), 2);
  put(zip, entries.size(), 2);
  put(zip, directory.size(), 4);
  put(zip, body.size(), 4);
  put(zip, 0, 2);
  return zip;
}

// Names extraction refuses are refused before it writes anything, whichever entry holds them:
// a name longer than the bound (also one of folders, which used to be made before the system
// refused the file), a name with a part longer than a file system takes (named by that part), and a
// name flagged UTF-8 that is not, shown by its bytes.
TEST(EntryNamesTest, ExtractionRefusesEveryEntryNameBeforeWritingAnything) {
  std::string deep;
  while (deep.size() < 4090) deep += "folder/";
  const std::string tooLong = deep + std::string(4097 - deep.size(), 'x');
  ASSERT_EQ(4097u, tooLong.size());
  std::string longPart;  // 256 bytes in UTF-8: 128 letters of two bytes each
  while (longPart.size() < 256) longPart += "č";
  struct Case {
    const char* what;
    std::vector<RawZipEntry> entries;
    std::string message;  // after `Archiv "<archive>" `, or the whole message when it begins with "Příliš"
  } cases[] = {
      {"too long, after a good entry",
       {{"first.txt", "1", 0x800}, {tooLong, "long", 0x800}},
       "Příliš dlouhé jméno souboru \"" + tooLong + "\" (4097 bajtů, nejvýše 4096)"},
      {"too long, first", {{tooLong, "long", 0}, {"last.txt", "2", 0}},
       "Příliš dlouhé jméno souboru \"" + tooLong + "\" (4097 bajtů, nejvýše 4096)"},
      {"flagged UTF-8, not UTF-8", {{"ok.txt", "ok", 0x800}, {"a\xFF\xFE.txt", "bad", 0x800}},
       "obsahuje nepřípustné jméno souboru \"a\\xFF\\xFE.txt\""},
      {"a folder's name longer than a file system takes, after a good entry",
       {{"ok.txt", "ok", 0x800}, {"d/" + longPart + "/x.txt", "long", 0x800}},
       "Příliš dlouhé jméno souboru \"" + longPart + "\" (256 bajtů, nejvýše 255)"},
      {"a file's name longer than a file system takes",
       {{"d/ok.txt", "ok", 0x800}, {"d/" + longPart, "long", 0x800}},
       "Příliš dlouhé jméno souboru \"" + longPart + "\" (256 bajtů, nejvýše 255)"},
  };
  IHDBCompressorPtr compressor(NewCompressor(".zip"));
  for (const Case& c : cases) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    WriteFileBytes(archive, RawZip(c.entries));
    ::mkdir(dir.file("out").c_str(), 0777);
    const std::string message =
        MessageOf<EHFBDBCompressError>([&] { compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr); });
    const std::string expected =
        c.message.rfind("Příliš", 0) == 0 ? c.message : "Archiv \"" + archive + "\" " + c.message;
    EXPECT_EQ(expected, message) << c.what;
    EXPECT_EQ(std::vector<std::string>{}, FolderContents(dir.file("out"))) << c.what;
  }
}

// A name of 4096 bytes is extracted whole, although the path of its folder under the destination
// is longer than the system takes for a path: the destination is walked folder by folder.
TEST(EntryNamesTest, NamesUpTo4096BytesAreExtractedWhateverTheDestinationPathsLength) {
  std::vector<std::string> folderParts;
  std::string name;
  while (name.size() + 201 <= 4090) {
    folderParts.push_back(std::string(200, 'd'));
    name += folderParts.back() + "/";
  }
  folderParts.push_back(std::string(4090 - name.size() - 1, 'e'));
  name += folderParts.back() + "/";
  const std::string fileName = "f.text";
  name += fileName;
  ASSERT_EQ(4096u, name.size());
  TempDir dir;
  const std::string archive = dir.file("a.zip");
  WriteFileBytes(archive, RawZip({{"first.txt", "1", 0x800}, {name, "deep", 0x800}}));
  ASSERT_GT(dir.file("out/" + name.substr(0, name.rfind('/'))).size(), static_cast<size_t>(PATH_MAX));
  IHDBCompressorPtr compressor(NewCompressor(".zip"));
  EXPECT_EQ(2, compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  EXPECT_EQ("1", ReadFileBytes(dir.file("out/first.txt")));
  // Read and removed through the folders' descriptors: the path is too long to name.
  std::vector<int> folders{::open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY)};
  for (const std::string& part : folderParts) folders.push_back(::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(folders.back(), 0);
  const int file = ::openat(folders.back(), fileName.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  char content[16] = {};
  EXPECT_EQ(4, ::read(file, content, sizeof content));
  EXPECT_EQ("deep", std::string(content));
  ::close(file);
  ::unlinkat(folders.back(), fileName.c_str(), 0);
  for (size_t i = folders.size() - 1; i > 0; --i) {
    ::close(folders[i]);
    ::unlinkat(folders[i - 1], folderParts[i - 1].c_str(), AT_REMOVEDIR);
  }
  ::close(folders[0]);
}

// A link already in the destination is never written through: an entry below it is refused,
// naming the link, before anything is extracted, in every format; the link's target stays empty.
TEST(EntryNamesTest, ExtractionNeverWritesThroughALinkInTheDestination) {
  for (const std::string ext : {".zip", ".fxc", ".7z"}) {
    for (const std::string linkAt : {"lnk", "sub/lnk"}) {
      const std::string context = ext + " " + linkAt;
      TempDir dir;
      WriteFileBytes(dir.file("src/a.txt"), "a");
      WriteFileBytes(dir.file("src/" + linkAt + "/x.txt"), "x");
      IHDBCompressorPtr compressor(NewCompressor(ext));
      const std::string archive = dir.file("a" + ext);
      compressor->CompressFiles({dir.file("src/a.txt"), dir.file("src/" + linkAt + "/x.txt")}, archive,
                                dir.file("src/"));
      ::mkdir(dir.file("outside").c_str(), 0777);
      ::mkdir(dir.file("out").c_str(), 0777);
      ::mkdir(dir.file("out/sub").c_str(), 0777);
      ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("out/" + linkAt).c_str())) << context;
      const std::string message =
          MessageOf<EHFBDBCompressError>([&] { compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr); });
      EXPECT_EQ("Archiv \"" + archive + "\": soubor \"" + linkAt + "/x.txt\" by byl zapsán přes symbolický odkaz \"" +
                    dir.file("out/" + linkAt) + "\"",
                message)
          << context;
      EXPECT_EQ(std::vector<std::string>{}, FolderContents(dir.file("outside"))) << context;
      EXPECT_NE(0, ::access(dir.file("out/a.txt").c_str(), F_OK)) << context;
    }
  }
}

// A link put into the destination while the extraction runs (once the first entry's folder is
// there, after every name was checked) is never written through either: the entry below it is
// refused naming the link, and the link's target stays empty.
TEST(EntryNamesTest, ExtractionNeverWritesThroughALinkPutIntoTheDestinationWhileItRuns) {
  for (const std::string ext : {".zip", ".fxc", ".7z"}) {
    TempDir dir;
    WriteFileBytes(dir.file("src/a/f.txt"), std::string(100000, 'f'));
    WriteFileBytes(dir.file("src/big/x.txt"), "x");
    IHDBCompressorPtr compressor(NewCompressor(ext));
    auto* base = static_cast<THDBCompressor*>(compressor.get());
    const std::string archive = dir.file("a" + ext);
    compressor->CompressFiles({dir.file("src/a/f.txt"), dir.file("src/big/x.txt")}, archive, dir.file("src/"));
    ::mkdir(dir.file("outside").c_str(), 0777);
    ::mkdir(dir.file("out").c_str(), 0777);
    bool planted = false;
    base->SetOnProgress([&](IHDBProgress*, THDBProgressKind, const THDBVariant&, const std::string&) {
      if (!planted && ::access(dir.file("out/a").c_str(), F_OK) == 0)
        planted = ::symlink(dir.file("outside").c_str(), dir.file("out/big").c_str()) == 0;
      return true;
    });
    const std::string message =
        MessageOf<EHFBDBCompressError>([&] { compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr); });
    ASSERT_TRUE(planted) << ext;
    EXPECT_EQ("Archiv \"" + archive + "\": soubor \"big/x.txt\" by byl zapsán přes symbolický odkaz \"" +
                  dir.file("out/big") + "\"",
              message)
        << ext;
    EXPECT_EQ(std::vector<std::string>{}, FolderContents(dir.file("outside"))) << ext;
  }
}

TEST(EntryNamesTest, ArchivesOfAnEmptyFolderListNoEntries) {
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    TempDir dir;
    ::mkdir(dir.file("empty").c_str(), 0777);
    IHDBCompressorPtr compressor(NewCompressor(ext));
    static_cast<THDBCompressor*>(compressor.get())->CompressDir(dir.file("empty/"), dir.file("e" + ext));
    TStrings names{"stale"};
    EXPECT_EQ(0, compressor->GetArchiveFilenames(dir.file("e" + ext), &names)) << ext;
    EXPECT_EQ(TStrings{}, names) << ext;
  }
}

}  // namespace
