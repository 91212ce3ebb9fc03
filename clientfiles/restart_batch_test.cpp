/*
 * Tests of the restart batch: the exact bytes of its content for a name with Czech letters, its
 * write over an older and longer file together with the disk syncs that go with it, the "~n"
 * suffixes that keep staged copies of one name apart, and the paths IsBatchSafePath refuses.
 */
#include "clientfiles/restart_batch.h"

#include <gtest/gtest.h>

#include "tools/testsupport/disk_sync_log.h"
#include "tools/testsupport/temp_dir.h"

namespace {

TEST(RestartBatch, ExactBytesInTheCodePageWithCrLf) {
  TempDir dir;
  TRestartBatch batch;
  const std::string restart = dir.file("restart_files");
  // The first staged copy of a name is the restart folder, a delimiter and the local file-name
  // part, unchanged.
  std::string staged = batch.StagedPathFor(restart, "/opt/app/bin/Účetní.dll");
  EXPECT_EQ(staged, restart + "/Účetní.dll");
  batch.AddMove(staged, "/opt/app/bin/Účetní.dll");
  const std::string bat = restart + "/copy.bat";

  // "Ú" is 0xDA, "č" 0xE8 and "í" 0xED in CP1250.
  const std::string expected = "move /Y \"" + restart + "/\xDA\xE8" "etn\xED.dll\" \"/opt/app/bin/\xDA\xE8" "etn\xED.dll\";\r\n" +
                               "del \"" + bat + "\";\r\n";
  EXPECT_EQ(batch.Content(bat), expected);

  // Longer than the new content, so any of its bytes left past the new end would make the
  // read-back differ.
  const std::string older = "older batch file, longer than the new one .................................................";
  WriteFileBytes(bat, older);
  TDiskSyncLog syncs(bat);
  batch.Write(bat);
  EXPECT_EQ(ReadFileBytes(bat), expected);
  // On the disk before it takes the old one's place, as the program files it moves are.
  EXPECT_EQ(syncs.Described(), (std::vector<std::string>{"file " + bat + " holding " + expected + ", watched " + older,
                                                         "folder " + restart + ", watched " + expected}));
}

TEST(RestartBatch, SameFileNameGetsItsOwnStagedCopy) {
  TRestartBatch batch;
  EXPECT_EQ(batch.StagedPathFor("/r", "/a/x.dll"), "/r/x.dll");
  // Equal to "x.dll" but for letter case, so it takes "~2" before its extension; the next one
  // takes "~3".
  EXPECT_EQ(batch.StagedPathFor("/r", "/b/X.DLL"), "/r/X~2.DLL");
  EXPECT_EQ(batch.StagedPathFor("/r", "/c/x.dll"), "/r/x~3.dll");
  EXPECT_EQ(batch.StagedPathFor("/r", "/c/readme"), "/r/readme");
  // A name without an extension gets its suffix at the end.
  EXPECT_EQ(batch.StagedPathFor("/r", "/d/readme"), "/r/readme~2");
  EXPECT_EQ(batch.StagedPathFor("/r", "/e/Šťáva.dll"), "/r/Šťáva.dll");
  EXPECT_EQ(batch.StagedPathFor("/r", "/f/šŤÁVA.dll"), "/r/šŤÁVA~2.dll");
}

TEST(RestartBatch, PathsThatWouldChangeTheCommandAreNotSafe) {
  EXPECT_TRUE(IsBatchSafePath("/opt/app/Účetní sestava (1).dll"));
  // A quote, a percent sign, CR, LF, a control byte, and characters the code page cannot hold.
  for (const char* bad : {"/a/\"x", "/a/%PATH%", "/a/x\r", "/a/x\ny", "/a/\x01", "/a/日本.dll"})
    EXPECT_FALSE(IsBatchSafePath(bad)) << bad;
}

}  // namespace
