/*
 * Tests the engine end to end through in-memory streams. Archives round-trip across block
 * boundaries, levels, thread counts and passwords. Extraction shapes stay within the memory
 * budget. Every flipped byte and every truncation is reported with the archive's name. A wrong
 * password fails before any data is written. A false answer from the progress handler cancels
 * writing.
 */
#include "compression/fxc_archive.h"

#include <gtest/gtest.h>

#include <random>

#include "compression/crc32.h"

namespace {

// Text and binary mixed, so that both compressible and incompressible runs occur.
std::string MixedData(size_t size, uint32_t seed) {
  // Seeded, so a given size and seed always give the same data.
  std::mt19937 rng(seed);
  std::string data;
  data.reserve(size);
  const std::string words[] = {"registr ", "soubor ", "verze ", "databáze ", "\n"};
  while (data.size() < size) {
    // One run in four is 200 random bytes, which bzip2 can hardly compress. The rest are 40
    // repeated words.
    if (rng() % 4 == 0) {
      for (int i = 0; i < 200 && data.size() < size; ++i) data.push_back(static_cast<char>(rng()));
    } else {
      for (int i = 0; i < 40 && data.size() < size; ++i) data += words[rng() % 5];
    }
  }
  // Trims the overshoot of the last appended word.
  data.resize(size);
  return data;
}

// Writes every entry with default options through one engine and returns the archive's bytes.
std::string Pack(TFxcArchive& engine, const std::vector<std::pair<std::string, std::string>>& entries) {
  TMemoryStream archive;
  engine.Create(archive, "test.fxc");
  for (const auto& [name, data] : entries) {
    TMemoryStream source(data);
    engine.AddFromStream(name, source, TFxcEntryOptions{});
  }
  engine.Finish();
  return archive.Bytes();
}

// Lists before extracting, since extraction needs the entry info that List produces. List also
// clears the key cache.
std::string Unpack(TFxcArchive& engine, const std::string& bytes, size_t index) {
  TMemoryStream archive(bytes);
  const auto entries = engine.List(archive, "test.fxc");
  TMemoryStream out;
  engine.ExtractToStream(archive, "test.fxc", entries.at(index), out);
  return out.Bytes();
}

TEST(Crc32Test, KnownValues) {
  // The standard CRC-32 check value for "123456789".
  EXPECT_EQ(0xCBF43926u, Crc32("123456789", 9));
  EXPECT_EQ(0u, Crc32("", 0));
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(0x414FA339u, Crc32(text.data(), text.size()));
  // Passing an earlier CRC as the seed continues it over the next bytes.
  EXPECT_EQ(0x414FA339u, Crc32(text.data() + 10, text.size() - 10, Crc32(text.data(), 10)));
}

TEST(FxcArchiveTest, RoundTripsAcrossBlockBoundaries) {
  // The block size at level 1.
  const uint32_t block1 = 100000 - 19;
  struct Case {
    size_t size;
    int level;
    unsigned threads;
    bool password;
  } cases[] = {
      {0, 9, 1, false},          {1, 9, 1, false},          {block1 - 1, 1, 1, false}, {block1, 1, 4, false},
      {block1 + 1, 1, 4, false}, {7 * block1 / 2, 1, 3, false}, {3 * block1 + 5, 1, 8, true},
      {5000, 9, 0, true},        {2500000, 9, 0, false},
  };
  for (const Case& c : cases) {
    TFxcArchive engine;
    engine.SetCompressionMode(c.level);
    engine.SetThreads(c.threads);
    // A low iteration count keeps key derivation fast in the test.
    engine.SetKeyIterations(1000);
    if (c.password) engine.SetPassword("heslo");
    const std::string data = MixedData(c.size, static_cast<uint32_t>(c.size));
    // The short second entry checks that reading resumes right after the first entry's trailer.
    const std::string archive = Pack(engine, {{"first", data}, {"second", "tail"}});
    TMemoryStream in(archive);
    const auto entries = engine.List(in, "test.fxc");
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("first", entries[0].Name);
    EXPECT_EQ(c.size, entries[0].Size);
    EXPECT_EQ(c.password, entries[0].Encrypted);
    EXPECT_EQ(kFxcAttrArchive, entries[0].Attributes);
    EXPECT_TRUE(Unpack(engine, archive, 0) == data) << "size " << c.size << " threads " << c.threads;
    EXPECT_EQ("tail", Unpack(engine, archive, 1));
  }
}

TEST(FxcArchiveTest, ExtractionStaysWithinItsMemoryBudgetOnAnyNumberOfCores) {
  struct Case {
    unsigned threads;
    uint64_t blocks;
    int level;
    unsigned expectedWorkers;  // 0: only "more than one"
  } cases[] = {
      {1, 100, 9, 1}, {8, 1, 9, 1}, {8, 3, 1, 3}, {8, 100, 1, 8}, {8, 100, 9, 0}, {64, 1000, 9, 0}, {256, 1000, 5, 0},
  };
  for (const Case& c : cases) {
    const TFxcPipelineShape shape = FxcExtractionShape(c.threads, c.blocks, c.level);
    EXPECT_LE(shape.Bytes, kFxcExtractMemoryBudget) << c.threads << " threads, level " << c.level;
    if (c.expectedWorkers) {
      EXPECT_EQ(shape.Workers, c.expectedWorkers) << c.threads << " threads, level " << c.level;
    } else {
      EXPECT_GT(shape.Workers, 1u) << c.threads << " threads, level " << c.level;
    }
    if (shape.Workers > 1) {
      EXPECT_GE(shape.BlocksInFlight, shape.Workers + 2u) << "every decoding thread has a block, one more keeps order";
    }
  }
  // Many cores at the largest level decode just as correctly within the budget.
  TFxcArchive engine;
  engine.SetCompressionMode(9);
  engine.SetThreads(64);
  // Six full level-9 blocks plus 17 bytes, which makes seven blocks.
  const std::string data = MixedData(6 * 900000 + 17, 9);
  EXPECT_TRUE(Unpack(engine, Pack(engine, {{"big", data}}), 0) == data);
}

TEST(FxcArchiveTest, EveryDamagedByteIsReported) {
  TFxcArchive engine;
  const std::string good = Pack(engine, {{"a", MixedData(3000, 1)}, {"b", "bb"}, {"empty", ""}});
  for (size_t offset = 0; offset < good.size(); ++offset) {
    std::string bad = good;
    // XOR with 0x41 always changes the byte. Every offset, including those in the empty entry's
    // records, must raise the error.
    bad[offset] = static_cast<char>(bad[offset] ^ 0x41);
    try {
      TMemoryStream archive(bad);
      const auto entries = engine.List(archive, "test.fxc");
      for (const auto& entry : entries) {
        TMemoryStream out;
        engine.ExtractToStream(archive, "test.fxc", entry, out);
      }
      ADD_FAILURE() << "damage at offset " << offset << " of " << good.size() << " went unnoticed";
    } catch (const EHFBDBCompressError& e) {
      EXPECT_NE(std::string::npos, e.Message().find("test.fxc")) << e.Message();
    }
  }
}

TEST(FxcArchiveTest, TruncatedAndForeignArchives) {
  TFxcArchive engine;
  const std::string good = Pack(engine, {{"a", MixedData(5000, 2)}});
  // Every proper prefix of a good archive must be rejected.
  for (size_t length = 0; length < good.size(); ++length) {
    TMemoryStream archive(good.substr(0, length));
    EXPECT_THROW(engine.List(archive, "test.fxc"), EHFBDBCompressError) << "length " << length;
  }
  const char foreign[] = "PK\x03\x04 not ours at all";
  TMemoryStream zip(std::string(foreign, sizeof foreign - 1));
  try {
    engine.List(zip, "cizi.zip");
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Soubor \"cizi.zip\" není archiv .fxc", e.Message());
  }
}

TEST(FxcArchiveTest, PasswordIsCheckedBeforeData) {
  TFxcArchive writer;
  writer.SetPassword("správné");
  const std::string archive = Pack(writer, {{"secret", "tajná data tajná data"}});
  // The plaintext must not appear anywhere in the stored bytes.
  EXPECT_EQ(std::string::npos, archive.find("tajn"));

  // Covers an empty password, a wrong one and a prefix of the right one.
  for (const char* password : {"", "špatné", "správn"}) {
    TFxcArchive reader;
    reader.SetPassword(password);
    TMemoryStream in(archive);
    const auto entries = reader.List(in, "test.fxc");
    EXPECT_FALSE(reader.IsFilePasswordValid(in, entries[0])) << password;
    TMemoryStream out;
    try {
      reader.ExtractToStream(in, "test.fxc", entries[0], out);
      ADD_FAILURE() << "extracted with \"" << password << '"';
    } catch (const EHFBDBCompressError& e) {
      EXPECT_EQ("Neplatné heslo archivu", e.Message());
    }
    // Nothing is written, because the password is checked before any block.
    EXPECT_EQ(0, out.Size());
  }
  TFxcArchive reader;
  reader.SetPassword("správné");
  EXPECT_EQ("tajná data tajná data", Unpack(reader, archive, 0));
}

TEST(FxcArchiveTest, ProgressAnswerFalseCancels) {
  TFxcArchive engine;
  engine.SetCompressionMode(1);
  engine.SetThreads(2);
  std::vector<double> seen;
  engine.OnOverallProgress = [&](double percent) {
    seen.push_back(percent);
    // Answers true once and false on the second report, so writing cancels after two reports.
    return seen.size() < 2;
  };
  // Exactly five level-1 blocks, so the first report is 99981 / 499905 = 20%.
  const std::string data = MixedData(5 * 99981, 3);
  TMemoryStream archive, source(data);
  engine.BeginProgress(data.size());
  engine.Create(archive, "test.fxc");
  engine.AddFromStream("x", source, TFxcEntryOptions{});
  EXPECT_TRUE(engine.Cancelled());
  EXPECT_EQ(2u, seen.size());
  EXPECT_DOUBLE_EQ(20.0, seen[0]);

  engine.OnOverallProgress = [&](double percent) {
    seen.push_back(percent);
    return true;
  };
  seen.clear();
  source.SetPosition(0);
  engine.BeginProgress(data.size());
  const std::string full = Pack(engine, {{"x", data}});
  EXPECT_FALSE(engine.Cancelled());
  // The last block brings the progress to exactly 100.
  EXPECT_DOUBLE_EQ(100.0, seen.back());
}

}  // namespace
