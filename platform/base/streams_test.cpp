/*
 * Runs the same writes, seeks, reads and cuts on a memory stream and a file stream through TStream
 * pointers, then checks both hold the same bytes. Opening a missing file for reading must raise
 * EOSError.
 */
#include "platform/base/streams.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"

namespace {

TEST(StreamTest, MemoryAndFileStreamsBehaveAlike) {
  TempDir dir;
  TMemoryStream memory;
  TFileStream file(dir.file("s"), TFileStream::Mode::fmCreate);
  for (TStream* s : std::initializer_list<TStream*>{&memory, &file}) {
    s->WriteBuffer("hello world", 11);
    EXPECT_EQ(11, s->Size());
    s->SetPosition(6);
    char buf[5];
    s->ReadBuffer(buf, 5);
    EXPECT_EQ("world", std::string(buf, 5));
    // At the end Read answers 0, while ReadBuffer raises for even one byte.
    EXPECT_EQ(0u, s->Read(buf, 5));
    EXPECT_THROW(s->ReadBuffer(buf, 1), EStreamError);
    s->SetSize(5);
    EXPECT_EQ(5, s->Size());
  }
  EXPECT_EQ("hello", memory.Bytes());
  EXPECT_EQ("hello", ReadFileBytes(dir.file("s")));
  EXPECT_THROW(TFileStream(dir.file("missing"), TFileStream::Mode::fmOpenRead), EOSError);
}

}  // namespace
