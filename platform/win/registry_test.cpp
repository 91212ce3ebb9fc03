/*
 * Tests the in-memory hive and the registry accessor built on it. Hive tests build keys and values
 * with CreateKey and SetValue, serialize them, and parse the text back under a file name. The
 * parsed hive must equal the original, and any damaged or cut text must raise ERegistryException
 * naming that file. The FileRegistryTest cases run the accessor against a fixture's private folder
 * of hive files. Other cases wrap a memory environment to count saves or make them fail, and check
 * which folders are refused for hives and why.
 */
#include "platform/win/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/conversions.h"
#include "tools/testsupport/error_message.h"
#include "platform/win/registry_test_hives.h"
#include "tools/testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// CR/LF inside data, NUL and high bytes, a value name containing a newline, and empty data must
// all survive a save and load. Lookups ignore letter case but return the spelling the key or value
// was made with.
TEST(RegHiveTest, SerializeRoundTripKeepsEveryByteAndSpelling) {
  RegHive hive;
  RegKey& key = hive.CreateKey("Software\\Halbek\\VarnexQK");
  RegHive::SetValue(key, "Text", REG_SZ, "line one\r\nline two\r\n");
  // The explicit length of 4 keeps the leading NUL byte; built from a C string, the data would be
  // empty.
  RegHive::SetValue(key, "Bin", REG_BINARY, std::string("\0\n\r\xff", 4));
  RegHive::SetValue(key, "Num", REG_DWORD, std::string("\x01\x00\x00\x80", 4));
  RegHive::SetValue(key, "Name with\nnewline", REG_SZ, "");
  hive.CreateKey("Software\\Other");

  // The second argument is the file name that parse errors cite, as the damaged-file cases below
  // check.
  const RegHive back = RegHive::Parse(hive.Serialize(), "x.hive");
  EXPECT_TRUE(back == hive);
  // The path is looked up in a different letter case from the one it was created with.
  const RegKey* found = back.FindKey("software\\HALBEK\\varnexqk");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, "Software\\Halbek\\VarnexQK");
  EXPECT_EQ(RegHive::FindValue(*found, "TEXT")->data, "line one\r\nline two\r\n");
  EXPECT_EQ(RegHive::FindValue(*found, "text")->name, "Text");
  EXPECT_EQ(RegHive::FindValue(*found, "bin")->data, std::string("\0\n\r\xff", 4));
}

TEST(RegHiveTest, KeyPathsAndSubKeys) {
  struct Case {
    const char* input;
    const char* normalized;
  };
  // Leading and trailing backslashes are dropped and doubled ones collapse, so the empty string
  // and a lone backslash both name the root "".
  for (const Case& c : std::vector<Case>{{"a\\b", "a\\b"},
                                         {"\\a\\b\\", "a\\b"},
                                         {"a\\\\b", "a\\b"},
                                         {"", ""},
                                         {"\\", ""}}) {
    EXPECT_EQ(RegHive::NormalizePath(c.input), c.normalized) << c.input;
  }
  RegHive hive;
  hive.CreateKey("S\\A\\Deep");
  hive.CreateKey("S\\b");
  hive.CreateKey("Sx");
  // Only the deep path was created, yet its middle key exists and is found in another case.
  EXPECT_TRUE(hive.KeyExists("s\\a"));  // parents are created
  // SubKeyNames lists only direct children, so "Deep" is absent. "Sx" is a sibling of "S", not its
  // child, even though its name begins with "S".
  EXPECT_EQ(hive.SubKeyNames("S"), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(hive.SubKeyNames(""), (std::vector<std::string>{"S", "Sx"}));
  // Deleting "S\A" also removes "Deep" below it, but leaves "Sx" in place.
  EXPECT_TRUE(hive.DeleteKey("s\\A"));
  EXPECT_FALSE(hive.KeyExists("S\\A\\Deep"));
  EXPECT_TRUE(hive.KeyExists("Sx"));
  // The key is already gone, so a second delete reports false.
  EXPECT_FALSE(hive.DeleteKey("S\\A"));
}

// Every damage of a hive file is reported with the file's name, never read as an empty hive.
TEST(RegHiveTest, DamagedFilesAreRejected) {
  RegHive hive;
  RegHive::SetValue(hive.CreateKey("K"), "V", REG_SZ, "text");
  const std::string good = hive.Serialize();
  std::string flipped = good;
  // Changing one byte inside the value data, and nothing else, must be caught as damage.
  flipped[good.find("text")] = 'T';
  std::string badDword;
  {
    RegHive h;
    RegHive::SetValue(h.CreateKey("K"), "D", REG_DWORD, "1234");
    badDword = h.Serialize();
    // The length-prefixed data "4:1234" becomes "3:123", so the record still reads as well formed
    // but the DWORD is no longer four bytes long.
    const size_t at = badDword.find("4:1234");
    badDword.replace(at, 6, "3:123");
  }
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Cuts, a missing end record, a changed byte and data after the end record all report "damaged".
  // Empty or foreign text reports "is not a registry file", and a higher version in the header is
  // reported with its number.
  const std::vector<Case> cases = {
      {"truncated in a record", good.substr(0, good.size() / 2), "damaged"},
      {"end record missing", good.substr(0, good.rfind("\nE ") + 1), "damaged"},
      {"truncated checksum", good.substr(0, good.size() - 3), "damaged"},
      {"a byte changed", flipped, "damaged"},
      {"trailing data", good + "K 0:\n", "damaged"},
      {"empty file", "", "is not a registry file"},
      {"not ours", "REGEDIT4\r\n[HKEY_CURRENT_USER]\r\n", "is not a registry file"},
      {"newer format", "VARNEX-HIVE 2\nwhatever", "newer format (2)"},
      {"bad dword length", badDword, "damaged"},
  };
  // Every case must throw, and its message must hold both the full file path and the expected
  // reason.
  for (const Case& c : cases) {
    try {
      RegHive::Parse(c.bytes, "/some/dir/HKEY_CURRENT_USER.hive");
      // This is reached only when Parse returned a hive instead of throwing.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ERegistryException& e) {
      EXPECT_THAT(e.Message(), HasSubstr("/some/dir/HKEY_CURRENT_USER.hive")) << c.what;
      EXPECT_THAT(e.Message(), HasSubstr(c.message)) << c.what;
    }
  }
}

// A hive cut at any byte is rejected, never read as fewer keys.
TEST(RegHiveTest, EveryTruncationIsRejected) {
  // Every proper prefix of a saved hive, from the empty string up to one byte short, must throw;
  // only the full text loads back equal.
  RegHive hive;
  RegKey& key = hive.CreateKey("Software\\Halbek");
  RegHive::SetValue(key, "Text", REG_SZ, "a\r\nb");
  RegHive::SetValue(key, "Number", REG_DWORD, std::string(4, '\x7f'));
  const std::string bytes = hive.Serialize();
  for (size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_THROW(RegHive::Parse(bytes.substr(0, length), "h"), ERegistryException) << length;
  }
  EXPECT_TRUE(RegHive::Parse(bytes, "h") == hive);
}

// A key at the deepest level saves and loads back; one level more is refused when it is made, so
// that no save writes a hive that cannot be loaded.
TEST(RegHiveTest, KeyDepthIsBoundWhereKeysAreMade) {
  // DeepPath("Software", n) gives n components: "Software" followed by n-1 "\a". A key exactly
  // kMaxKeyDepth deep is therefore made, saved and loaded back.
  RegHive hive;
  RegHive::SetValue(hive.CreateKey(DeepPath("Software", kMaxKeyDepth)), "V", REG_SZ, "deepest");
  EXPECT_TRUE(RegHive::Parse(hive.Serialize(), "h") == hive);
  try {
    // One component more must be refused by CreateKey itself, with the bound named in the message.
    hive.CreateKey(DeepPath("Software", kMaxKeyDepth + 1));
    ADD_FAILURE() << "a key deeper than the bound was made";
  } catch (const ERegistryException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("deeper than 512 keys"));
  }
  // The refused create left nothing below the deepest key.
  EXPECT_EQ(hive.SubKeyNames(DeepPath("Software", kMaxKeyDepth)).size(), 0u);
}

// Deleting a key takes all its subkeys, also when a sibling's name continues with a byte that
// sorts below the backslash, and the hive saved afterwards loads again.
TEST(RegHiveTest, DeleteKeyTakesEverySubkeyWhateverTheSiblingsAreCalled) {
  // Space, '!', '-', '.', '2' and '[' all have byte values below the backslash. Each sibling name
  // therefore sorts between "Software\Firma" and "Software\Firma\...", and the delete must still
  // reach every subkey behind it. "Firmb" checks a sibling that sorts after them all.
  for (const char* sibling : {"Firma 2", "Firma2", "Firma.old", "Firma-1", "Firma!", "Firma[", "Firmb"}) {
    RegHive hive;
    RegHive::SetValue(hive.CreateKey("Software\\Firma\\Database"), "DBServerName", REG_SZ, "db");
    hive.CreateKey("Software\\Firma\\Database\\Deep");
    hive.CreateKey("Software\\Firma\\Zeta");
    RegHive::SetValue(hive.CreateKey(std::string("Software\\") + sibling + "\\Sub"), "Kept", REG_SZ, "yes");
    // The leading backslash is normalized away, so this names the same key as "Software\Firma".
    EXPECT_TRUE(hive.DeleteKey("\\Software\\Firma")) << sibling;
    // Only the sibling remains under Software, and its own subkey and value are kept.
    EXPECT_EQ(hive.SubKeyNames("Software"), std::vector<std::string>{sibling}) << sibling;
    for (const char* gone : {"Software\\Firma", "Software\\Firma\\Database", "Software\\Firma\\Database\\Deep",
                             "Software\\Firma\\Zeta"})
      EXPECT_FALSE(hive.KeyExists(gone)) << sibling << ": " << gone;
    const RegHive back = RegHive::Parse(hive.Serialize(), "h");
    EXPECT_TRUE(back == hive) << sibling;
    const RegKey* kept = back.FindKey(std::string("Software\\") + sibling + "\\Sub");
    ASSERT_NE(kept, nullptr) << sibling;
    EXPECT_EQ(RegHive::FindValue(*kept, "kept")->data, "yes") << sibling;
  }
}

// Random series of creates, deletes and writes on names that differ in the bytes around the
// backslash and in letter case: after every step the hive holds exactly what a plain model says
// (a deleted key takes every path below it), and what it saves loads back equal.
TEST(RegHiveTest, RandomRoundTripsMatchAModelAndAlwaysLoadBack) {
  // The parts differ only in letter case ("a" and "A" are the same key) or in a byte that sorts
  // just below or above the backslash. Paths built from them crowd around each other in sorted
  // order.
  const std::vector<std::string> parts = {"a", "A", "a b", "a.b", "a-1", "a!", "ab", "b", "a[", "a]"};
  // A fixed seed repeats the same series on every run, so a failing round and step can be
  // reproduced.
  std::mt19937 random(20261217);
  const auto randomPath = [&] {
    std::string path;
    // Depth is 1 to 4 components.
    const int depth = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < depth; ++i) path += (i > 0 ? "\\" : "") + parts[random() % parts.size()];
    return path;
  };
  for (int round = 0; round < 300; ++round) {
    RegHive hive;
    // The model also holds every ancestor of a created path, since the hive creates parents
    // implicitly.
    std::map<std::string, std::string> model;  // lower-case path -> value "V" of the key ("" when none)
    for (int step = 0; step < 40; ++step) {
      const std::string path = randomPath();
      const std::string lower = LowerCase(path);
      // Each step is one of three actions: 0 creates, 1 deletes, and anything else writes value
      // "V".
      switch (random() % 3) {
        case 0: {
          hive.CreateKey(path);
          // Each backslash marks the end of an ancestor. For "a\b\c" this adds "a" and "a\b", and
          // the next line adds the full path. try_emplace keeps a value that is already recorded.
          for (size_t at = lower.find('\\'); at != std::string::npos; at = lower.find('\\', at + 1))
            model.try_emplace(lower.substr(0, at));
          model.try_emplace(lower);
          break;
        }
        case 1: {
          // Whether the key existed is taken from the model before erasing, and DeleteKey must
          // return the same answer.
          const bool existed = model.erase(lower) > 0;
          // Descendants match only with the trailing backslash, so deleting "a" removes "a\b" but
          // keeps "a b" and "ab".
          std::erase_if(model, [&](const auto& entry) { return entry.first.starts_with(lower + '\\'); });
          ASSERT_EQ(hive.DeleteKey(path), existed) << path;
          break;
        }
        default: {
          const std::string text = std::to_string(step);
          // CreateKey yields the key whether or not it existed, and the value is written into it.
          RegHive::SetValue(hive.CreateKey(path), "V", REG_SZ, text);
          for (size_t at = lower.find('\\'); at != std::string::npos; at = lower.find('\\', at + 1))
            model.try_emplace(lower.substr(0, at));
          // Operator [] overwrites the data of an earlier write to the same key.
          model[lower] = text;
          break;
        }
      }
      RegHive back;
      // After every step, the saved hive must load and equal the live one.
      ASSERT_NO_THROW(back = RegHive::Parse(hive.Serialize(), "h")) << "round " << round << " step " << step;
      ASSERT_TRUE(back == hive) << "round " << round << " step " << step;
      std::map<std::string, std::string> seen;
      // This walks the loaded tree from the root with a stack, recording each key's lower-case
      // path and its "V" data, or "" when the key has no such value.
      std::vector<std::string> pending = {""};
      while (!pending.empty()) {
        const std::string at = pending.back();
        pending.pop_back();
        for (const std::string& name : back.SubKeyNames(at)) {
          // Children of the root have no leading backslash, matching the model's keys.
          const std::string child = at.empty() ? name : at + "\\" + name;
          const RegValue* value = RegHive::FindValue(*back.FindKey(child), "V");
          seen[LowerCase(child)] = value != nullptr ? value->data : "";
          pending.push_back(child);
        }
      }
      // The two must match in both directions: no key missing, no extra key, and the same data for
      // each.
      ASSERT_EQ(seen, model) << "round " << round << " step " << step << ", last path " << path;
    }
  }
}

// A hive that an older build saved after such a delete holds the deleted key's subkeys without
// the key: it loads, without them, and the keys and values beside them are all there.
TEST(RegHiveTest, SubkeysLeftWithoutTheirParentByOlderBuildsAreLeftOut) {
  // This builds a value record by hand: "V", type code 1, then name and data, each with its byte
  // length before a colon.
  const auto value = [](const std::string& name, const std::string& data) {
    return "V 1 " + std::to_string(name.size()) + ":" + name + " " + std::to_string(data.size()) + ":" + data + "\n";
  };
  // "Software\Firma" has no record, so Database and Deep are subkeys without a parent. The ten
  // records (root, Software, Firma 2 with one value, Database and Deep with one value each, Other
  // with one value) match the count that Sealed puts in the end record.
  const std::string bytes = Sealed("VARNEX-HIVE 1\n" + KeyRecord("") + KeyRecord("Software") +
                                       KeyRecord("Software\\Firma 2") + value("Name", "second") +
                                       KeyRecord("Software\\Firma\\Database") + value("DBServerName", "old") +
                                       KeyRecord("Software\\Firma\\Database\\Deep") + value("X", "y") +
                                       KeyRecord("Software\\Other") + value("Name", "other"),
                                   10);
  const RegHive hive = RegHive::Parse(bytes, "h");
  // The parentless keys are left out; the keys beside them load with their values.
  EXPECT_EQ(hive.SubKeyNames("Software"), (std::vector<std::string>{"Firma 2", "Other"}));
  EXPECT_FALSE(hive.KeyExists("Software\\Firma\\Database"));
  EXPECT_FALSE(hive.KeyExists("Software\\Firma\\Database\\Deep"));
  EXPECT_EQ(RegHive::FindValue(*hive.FindKey("Software\\Firma 2"), "Name")->data, "second");
  EXPECT_EQ(RegHive::FindValue(*hive.FindKey("Software\\Other"), "Name")->data, "other");
  // The parentless key's value must not turn up under another key.
  EXPECT_EQ(RegHive::FindValue(*hive.FindKey("Software\\Other"), "DBServerName"), nullptr);
  EXPECT_TRUE(RegHive::Parse(hive.Serialize(), "h") == hive);
}

// One accessor writes under HKEY_LOCAL_MACHINE and goes out of scope; a second one reads through
// the same environment.
TEST_F(FileRegistryTest, TypedValuesThroughTheAccessor) {
  {
    TRegistry reg(&env_);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Opening a missing key without create answers false rather than throwing.
    EXPECT_FALSE(reg.OpenKey("Software\\Halbek", false));
    ASSERT_TRUE(reg.OpenKey("Software\\Halbek\\VarnexQK", true));
    reg.WriteString("Text", "a\r\nb");
    reg.WriteInteger("Number", -5);
    const unsigned char bytes[12] = {1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    reg.WriteBinaryData("User", bytes, sizeof bytes);
  }
  TRegistry reg(&env_);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\halbek\\varnexqk", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Halbek\\VarnexQK");
  EXPECT_EQ(reg.ReadString("text"), "a\r\nb");
  EXPECT_EQ(reg.ReadInteger("NUMBER"), -5);
  EXPECT_EQ(reg.GetDataType("User"), REG_BINARY);
  // The size is in bytes; a missing value gives -1.
  EXPECT_EQ(reg.GetDataSize("User"), 12);
  EXPECT_EQ(reg.GetDataSize("missing"), -1);
  // A missing string reads as "", whereas a missing integer throws (below).
  EXPECT_EQ(reg.ReadString("missing"), "");

  unsigned char big[16] = {};
  // The larger buffer receives all 12 bytes, and the count is returned; index 8 is the first 0xff
  // byte.
  EXPECT_EQ(reg.ReadBinaryData("User", big, sizeof big), 12);
  EXPECT_EQ(big[8], 0xff);
  unsigned char small[11];
  // A buffer one byte short throws instead of taking part of the data.
  EXPECT_THROW(reg.ReadBinaryData("User", small, sizeof small), ERegistryException);
  // Reading a value as a type other than its own throws, in each direction tried here.
  EXPECT_THROW(reg.ReadInteger("Text"), ERegistryException);
  EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData("Text", big, sizeof big), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
  // Names come back in the spelling they were written with.
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Number", "Text", "User"}));

  // The other hive is separate.
  TRegistry user(&env_);
  // This accessor never sets a root, so it looks in another hive and does not find the key.
  EXPECT_FALSE(user.OpenKey("Software\\Halbek\\VarnexQK", false));
}

TEST_F(FileRegistryTest, RelativeKeysDeletionAndReadOnly) {
  TRegistry reg(&env_);
  ASSERT_TRUE(reg.OpenKey("Software\\Halbek", true));
  // A path without a leading backslash is taken relative to the key that is open.
  ASSERT_TRUE(reg.OpenKey("VarnexQK\\Database", true));  // relative to the open key
  EXPECT_EQ(reg.CurrentPath(), "Software\\Halbek\\VarnexQK\\Database");
  reg.WriteString("A", "1");
  // Value names match in any case; the second delete finds nothing and answers false.
  EXPECT_TRUE(reg.DeleteValue("a"));
  EXPECT_FALSE(reg.DeleteValue("a"));
  // A leading backslash makes the path absolute from the root.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Halbek", false));
  // Intermediate keys of the relative path are created too.
  EXPECT_TRUE(reg.CreateKey("Other\\Deep"));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Other", "VarnexQK"}));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Halbek\\Other\\Deep"));
  // Deleting VarnexQK removes Database below it, as the check after it shows.
  EXPECT_TRUE(reg.DeleteKey("VarnexQK"));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Halbek\\VarnexQK\\Database"));

  // Writes under a read-only open throw, and opening a missing key read-only answers false.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software"));
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\Nowhere"));
}

// Through the accessor and the hive file: the deleted key's subkeys are gone for the next
// process too, and every later save still loads.
TEST_F(FileRegistryTest, DeletedKeyStaysDeletedBesideASiblingThatSortsBetween) {
  TRegistry reg(&env_);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Firma\\Database", true));
  reg.WriteString("DBServerName", "db");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Firma 2", true));
  // The key is deleted by absolute path while its sibling "Firma 2" stays the open key.
  EXPECT_TRUE(reg.DeleteKey("\\Software\\Firma"));
  // This write saves the hive once more after the delete, so the next accessor reads a file from a
  // later save.
  reg.WriteString("Later", "saved");
  TRegistry next(&env_);
  ASSERT_TRUE(next.OpenKey("\\Software", false));
  EXPECT_EQ(next.GetKeyNames(), std::vector<std::string>{"Firma 2"});
  EXPECT_FALSE(next.KeyExists("\\Software\\Firma\\Database"));
  ASSERT_TRUE(next.OpenKey("\\Software\\Firma 2", false));
  EXPECT_EQ(next.ReadString("Later"), "saved");
}

// Each root has its own hive file. Creating a key in both roots writes both files, and each must
// be owner read/write only.
TEST_F(FileRegistryTest, HiveFilesHaveTheirModes) {
  TRegistry reg(&env_);
  reg.OpenKey("K", true);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  reg.OpenKey("K", true);
  struct stat st {};
  ASSERT_EQ(::stat(env_.HiveFileName(HKEY_CURRENT_USER).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(env_.HiveFileName(HKEY_LOCAL_MACHINE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file stops before its end record.
TEST_F(FileRegistryTest, DamagedHiveIsNeverOverwritten) {
  const std::string file = env_.HiveFileName(HKEY_CURRENT_USER);
  WriteFileBytes(file, "VARNEX-HIVE 1\nK 0:\n");  // truncated: no end record
  TRegistry reg(&env_);
  try {
    reg.OpenKey("Software", true);
    FAIL() << "a damaged hive was opened";
  } catch (const ERegistryException& e) {
    // Opening fails with a message that names the damaged file.
    EXPECT_THAT(e.Message(), HasSubstr(file));
  }
  // A direct update also fails instead of replacing the file.
  EXPECT_THROW(env_.UpdateHive(HKEY_CURRENT_USER, [](RegHive& h) { h.CreateKey("x"); }), ERegistryException);
  // The damaged bytes are still on disk, unchanged.
  EXPECT_EQ(ReadFileBytes(file), "VARNEX-HIVE 1\nK 0:\n");
}

// Counts the saves that reach the hive; fails them on request.
class CountingEnv : public ForwardingRegistryEnv {
 public:
  using ForwardingRegistryEnv::ForwardingRegistryEnv;
  // Every attempted save is counted, failed ones included. A failing save throws before
  // forwarding, so the wrapped environment and its hive stay untouched.
  void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) override {
    ++saves;
    if (failSaves) throw ERegistryException("disk full");
    ForwardingRegistryEnv::UpdateHive(root, change);
  }
  int saves = 0;
  bool failSaves = false;
};

// Update runs its body as one batch of writes. A nested BeginUpdate/EndUpdate pair adds no save of
// its own. When the body throws, the writes made so far are still saved once before the exception
// goes on.
TEST(RegistryUpdateTest, WritesOfAnUpdateAreSavedOnceAndKeptOnError) {
  MemRegistryEnv mem;
  CountingEnv env(&mem);
  TRegistry reg(&env);
  reg.OpenKey("K", true);
  // OpenKey with create may save by itself, so the count is taken after it.
  const int afterOpen = env.saves;
  EXPECT_THROW(reg.Update([&] {
    reg.WriteString("A", "1");
    reg.BeginUpdate();  // nested: saved by the outer one
    reg.WriteInteger("B", 2);
    reg.EndUpdate();
    throw Exception("stop");
  }),
               Exception);
  EXPECT_EQ(env.saves, afterOpen + 1);
  // The second accessor reads the memory environment directly, outside the counting wrapper.
  TRegistry other(&mem);
  ASSERT_TRUE(other.OpenKey("K", false));
  EXPECT_EQ(other.ReadString("A"), "1");
  EXPECT_EQ(other.ReadInteger("B"), 2);
}

// When a save fails, the accessor must go on reading the old value, both for a single write and
// for a batched Update.
TEST(RegistryUpdateTest, FailedSaveLeavesTheHiveAsItWas) {
  MemRegistryEnv mem;
  CountingEnv env(&mem);
  TRegistry reg(&env);
  reg.OpenKey("K", true);
  reg.WriteString("A", "old");
  env.failSaves = true;
  EXPECT_THROW(reg.WriteString("A", "new"), ERegistryException);
  EXPECT_EQ(reg.ReadString("A"), "old");
  EXPECT_THROW(reg.Update([&] { reg.WriteString("A", "new"); }), ERegistryException);
  EXPECT_EQ(reg.ReadString("A"), "old");
}

// A hive file past the size bound is refused naming it, and no save writes one.
TEST_F(FileRegistryTest, HiveSizeIsBoundOnLoadAndOnSave) {
  const std::string user = env_.HiveFileName(HKEY_CURRENT_USER);
  // The file is one byte over the bound.
  WriteFileBytes(user, std::string(kMaxHiveFileSize + 1, 'x'));
  EXPECT_EQ(MessageOf<ERegistryException>([&] { env_.LoadHive(HKEY_CURRENT_USER); }),
            "Registry file \"" + user + "\" is larger than 16777216 bytes");

  const std::string machine = env_.HiveFileName(HKEY_LOCAL_MACHINE);
  // A first, normal save gives a file to compare against.
  env_.UpdateHive(HKEY_LOCAL_MACHINE, [](RegHive& h) { h.CreateKey("Software"); });
  const std::string before = ReadFileBytes(machine);
  EXPECT_EQ(MessageOf<ERegistryException>([&] {
              env_.UpdateHive(HKEY_LOCAL_MACHINE, [](RegHive& h) {
                // Data of exactly the bound, plus the rest of the hive text, exceeds the bound.
                // The save is refused with the same message, and the file on disk is left as it
                // was.
                RegHive::SetValue(h.CreateKey("Software"), "Big", REG_BINARY, std::string(kMaxHiveFileSize, 'b'));
              });
            }),
            "Registry file \"" + machine + "\" is larger than 16777216 bytes");
  EXPECT_TRUE(ReadFileBytes(machine) == before) << "the hive changed";
}

// Two accessors holding the same key see each other's writes merged, not overwritten.
TEST_F(FileRegistryTest, WritesMergeIntoTheCurrentFile) {
  // Both accessors open the key before either one writes.
  TRegistry first(&env_), second(&env_);
  first.OpenKey("K", true);
  second.OpenKey("K", true);
  first.WriteString("A", "1");
  // The second write must add B to the file as it is now, keeping A.
  second.WriteString("B", "2");  // its snapshot predates A
  TRegistry check(&env_);
  ASSERT_TRUE(check.OpenKey("K", false));
  EXPECT_EQ(check.ReadString("A"), "1");
  EXPECT_EQ(check.ReadString("B"), "2");
}

// A hive folder that another user could have planted a hive in is refused, for reading and for
// writing, with an error naming the folder; the planted value is never read.
TEST(RegistryFolderTest, UnsafeFoldersAreRefused) {
  TempDir dir;
  // Each case first gets a private folder (0700) holding a hive with a value, written through a
  // normal environment.
  const auto plant = [](const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    FileRegistryEnv env(folder);
    TRegistry reg(&env);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Halbek\\VarnexQK\\Database", true));
    reg.WriteString("DBServerName", "attacker.example");
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // turns the planted folder unsafe
    const char* reason;
  };
  const Case cases[] = {
      {"open", [](const std::string& f) { ::chmod(f.c_str(), 0777); }, "open to other users"},
      {"groupwritable",
       [](const std::string& f) {
         ::chmod(f.c_str(), 0770);
         // A group that holds another user: nogroup, nobody's (a group of the owner alone is his).
         if (::geteuid() == 0) {
           // An owner of -1 leaves the owner as it is and changes only the group. Setting a group
           // like this needs root.
           ASSERT_EQ(0, ::chown(f.c_str(), static_cast<uid_t>(-1), 65534));
         }
       },
       "open to other users"},
      {"otherreadable", [](const std::string& f) { ::chmod(f.c_str(), 0704); }, "open to other users"},
      {"link",
       [&](const std::string& f) {
         ::rename(f.c_str(), (f + "-target").c_str());
         ::symlink((f + "-target").c_str(), f.c_str());
       },
       "a symbolic link"},
      {"foreign",
       [](const std::string& f) {
         // Giving the folder to another owner needs root, so without it this does nothing.
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(f.c_str(), 65534, 65534));
         }
       },
       "owned by another user"},
  };
  for (const Case& c : cases) {
    // Each case uses a folder of its own inside the temporary directory.
    const std::string folder = dir.file(c.name);
    plant(folder);
    c.make(folder);
    // Another owner, or a group he is in, needs root.
    if ((std::string(c.name) == "foreign" || std::string(c.name) == "groupwritable") && ::geteuid() != 0) continue;
    FileRegistryEnv env(folder);
    TRegistry reg(&env);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    try {
      reg.OpenKey("Software\\Halbek\\VarnexQK\\Database", false);
      ADD_FAILURE() << c.name << ": a hive was read from an unsafe folder";
    } catch (const EOSError& e) {
      // The refusal must name the folder and the exact reason.
      EXPECT_EQ("registry folder " + folder + ": " + c.reason, e.Message()) << c.name;
    }
    // Writing through the same environment is refused as well.
    EXPECT_THROW(reg.CreateKey("Software\\Other"), EOSError) << c.name;
  }

  // A missing folder is created private; one the group may read is accepted.
  FileRegistryEnv fresh(dir.file("new/registry"));
  TRegistry reg(&fresh);
  // A missing folder with no create answers false; the next line's create makes the folder with
  // mode 0700.
  ASSERT_FALSE(reg.OpenKey("Software", false));
  ASSERT_TRUE(reg.OpenKey("Software", true));
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.file("new/registry").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ::chmod(dir.file("new/registry").c_str(), 0750);
  // Mode 0750 gives the group read access but no write access, and such a folder is accepted.
  EXPECT_TRUE(reg.OpenKey("\\Software", false));
}

TEST(RegistryRootTest, RootFolderComesFromTheSetting) {
  // The current value is saved and put back at the end, so other tests see the setting they
  // started with.
  const char* saved = std::getenv("VARNEX_REGISTRY_DIR");
  const std::string restore = saved ? saved : "";
  setenv("VARNEX_REGISTRY_DIR", "/x/y", 1);
  EXPECT_EQ(RegistryRootDirectory(), "/x/y");
  unsetenv("VARNEX_REGISTRY_DIR");
  // The HOME fallback is checked only when HOME is set and not empty.
  if (const char* home = std::getenv("HOME"); home && *home) {
    EXPECT_EQ(RegistryRootDirectory(), std::string(home) + "/.config/varnex/registry");
  }
  // If the setting was unset to begin with, it stays unset after the unsetenv above.
  if (saved) setenv("VARNEX_REGISTRY_DIR", restore.c_str(), 1);
}

}  // namespace
