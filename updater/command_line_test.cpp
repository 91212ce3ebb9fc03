#include "updater/command_line.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace {

TUpdaterParams Parse(const std::string& commandLine, uint32_t message = 0xC123) {
  TUpdaterParams params;
  ParseCommandLine(SplitCommandLine("renova.exe " + commandLine), message, params);
  return params;
}

TEST(UpdaterCommandLine, SplittingAndQuotes) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine("p a\tb  c"), (List{"a", "b", "c"}));
  EXPECT_EQ(SplitCommandLine("p url=\"http://h/a b\" \"url=x y\" a\"\"b \"\"c"),
            (List{"url=http://h/a b", "url=x y", "ab", "c"}));
  EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\r.exe\" x\\\"y"), (List{"x\\y"}));
  const char* argv[] = {"renova", "url=\"a b\"", "silent"};
  EXPECT_EQ(ParamsFromArgv(3, argv), (List{"url=a b", "silent"}));
}

TEST(UpdaterCommandLine, ParameterValues) {
  struct Case {
    const char* line;
    const char* url;
  } urls[] = {
      {"URL=x", "x"}, {"Url=x url=y", "x"}, {"url=a=b", "a=b"}, {"\"url =x\"", ""}, {"", ""}, {"url= x ", ""},
  };
  for (const Case& c : urls) EXPECT_EQ(Parse(c.line).Url, c.url) << c.line;
  EXPECT_EQ(Parse("\"url= x \"").Url, " x ");  // untrimmed

  EXPECT_EQ(Parse("").Version, "0.0.0.0");
  EXPECT_EQ(Parse("version=3").Version, "3.0.0.0");
  EXPECT_EQ(Parse("version=1.2.3.4.5").Version, "1.2.3.4");
  EXPECT_THROW(Parse("version=1.x"), EConvertError);

  struct Timeout {
    const char* line;
    int32_t seconds;
  } timeouts[] = {{"", 3600}, {"timeout=", 3600}, {"timeout=abc", 3600}, {"timeout=0", 0}, {"timeout=-5", -5},
                  {"timeout=99999999999", 3600}};
  for (const Timeout& c : timeouts) EXPECT_EQ(Parse(c.line).Timeout, c.seconds) << c.line;

  EXPECT_EQ(Parse("downloaddir=/tmp/x/").DownloadDir, "/tmp/x");
  EXPECT_EQ(Parse("downloaddir=C:\\Temp\\").DownloadDir, "C:\\Temp");
  EXPECT_EQ(Parse("\"downloaddir=   \"").DownloadDir, "");
}

TEST(UpdaterCommandLine, BareWords) {
  struct Case {
    const char* line;
    bool silent, force;
  } cases[] = {
      {"url=x silent force", true, true}, {"silent force", false, true},      {"force", false, false},
      {"url=x SILENT", true, false},      {"silent x silent", false, false}, {"url=x silent=1 nosilent", false, false},
  };
  for (const Case& c : cases) {
    const TUpdaterParams p = Parse(c.line);
    EXPECT_EQ(p.Silent, c.silent) << c.line;
    EXPECT_EQ(p.Force, c.force) << c.line;
  }
}

TEST(UpdaterCommandLine, RegistryKey) {
  struct Case {
    const char* line;
    const char* key;
  } cases[] = {
      {"", "Software\\brantek\\renova"},
      {"regkey=Foo", "Software\\brantek\\renova\\Foo"},
      {"\"regkey=   \"", "Software\\brantek\\renova"},
      {"regkey=\\Foo", "Foo"},
      {"regkey=A\\\\B\\", "Software\\brantek\\renova\\A\\B"},
      {"regkey=.\\A\\..\\B", "Software\\brantek\\renova\\B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line).RegKey, c.key) << c.line;
}

TEST(UpdaterCommandLine, CallerWindow) {
  struct Case {
    const char* line;
    uint32_t message;
    uint32_t handle, expectedMessage;
  } cases[] = {
      {"apprechandle=77", 0xC123, 77, 0xC123},  {"apprechandle=4294967297", 0xC123, 1, 0xC123},
      {"apprechandle=0", 0xC123, 0, 0},         {"", 0xC123, 0, 0},
      {"apprechandle=4294967296", 0xC123, 0, 0}, {"apprechandle=x", 0xC123, 0, 0},
      {"apprechandle=77", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TUpdaterParams p = Parse(c.line, c.message);
    EXPECT_EQ(p.AppRecHandle, c.handle) << c.line;
    EXPECT_EQ(p.AppRecMessage, c.expectedMessage) << c.line;
  }
  EXPECT_EQ(GetMutexNameParam(SplitCommandLine("p \"mutexname= m \"")), " m ");
  EXPECT_EQ(GetMutexNameParam(SplitCommandLine("p mutexname=")), "");
}

}  // namespace
