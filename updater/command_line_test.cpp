/*
 * Exercises the command-line parsing through Params, which builds a real argv, and Parse, which
 * runs ParseCommandLine with a nonzero notify message unless a case overrides it. Each
 * table-driven test prints its arguments in brackets on failure.
 */
#include "updater/command_line.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace {

using Args = std::vector<std::string>;

// The parameters of renova started with these arguments (after the program path).
std::vector<std::string> Params(const Args& args) {
  // The first entry stands for the program path, which ParamsFromArgv skips.
  std::vector<const char*> argv{"renova"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParamsFromArgv(static_cast<int>(argv.size()), argv.data());
}

// Brackets make empty and blank arguments visible in failure messages.
std::string Shown(const Args& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// The nonzero default message lets apprechandle cases set both caller fields.
TUpdaterParams Parse(const Args& args, uint32_t message = 0xC123) {
  TUpdaterParams params;
  ParseCommandLine(Params(args), message, params);
  return params;
}

TEST(UpdaterCommandLine, EveryDoubleQuoteIsDropped) {
  // Quotes anywhere are removed, even around a whole "name=value" item; a backslash before a quote
  // stays.
  EXPECT_EQ(Params({"url=\"http://h/a b\"", "\"url=x y\"", "a\"\"b", "\"\"c", "x\\\"y"}),
            (Args{"url=http://h/a b", "url=x y", "ab", "c", "x\\y"}));
  EXPECT_EQ(Params({}), Args{});
  EXPECT_EQ(Params({"", "\"\""}), (Args{"", ""}));
}

TEST(UpdaterCommandLine, ParameterValues) {
  struct Case {
    Args args;
    const char* url;
  } urls[] = {
      {{"URL=x"}, "x"}, {{"Url=x", "url=y"}, "x"}, {{"url=a=b"}, "a=b"}, {{"\"url =x\""}, ""}, {{}, ""},
      {{"url=", "x"}, ""}, {{"\"url= x \""}, " x "},  // the value is not trimmed
  };
  for (const Case& c : urls) EXPECT_EQ(Parse(c.args).Url, c.url) << Shown(c.args);

  // A missing version normalises to four zero parts; extra parts are cut and missing ones filled.
  EXPECT_EQ(Parse({}).Version, "0.0.0.0");
  EXPECT_EQ(Parse({"version=3"}).Version, "3.0.0.0");
  EXPECT_EQ(Parse({"version=1.2.3.4.5"}).Version, "1.2.3.4");
  // The conversion error propagates out of ParseCommandLine.
  EXPECT_THROW(Parse({"version=1.x"}), EConvertError);

  struct Timeout {
    Args args;
    int32_t seconds;
  } timeouts[] = {{{}, 3600},          {{"timeout="}, 3600}, {{"timeout=abc"}, 3600}, {{"timeout=0"}, 0},
                  {{"timeout=-5"}, -5}, {{"timeout=99999999999"}, 3600}};
  // The empty, non-numeric and overflowing cases fall back to the default; 0 and -5 are kept.
  for (const Timeout& c : timeouts) EXPECT_EQ(Parse(c.args).Timeout, c.seconds) << Shown(c.args);

  // One trailing delimiter of either kind is dropped; a value of only blanks trims to empty.
  EXPECT_EQ(Parse({"downloaddir=/tmp/x/"}).DownloadDir, "/tmp/x");
  EXPECT_EQ(Parse({"downloaddir=C:\\Temp\\"}).DownloadDir, "C:\\Temp");
  EXPECT_EQ(Parse({"\"downloaddir=   \""}).DownloadDir, "");
}

TEST(UpdaterCommandLine, BareWords) {
  struct Case {
    Args args;
    bool silent, force;
  } cases[] = {
      {{"url=x", "silent", "force"}, true, true},     {{"silent", "force"}, false, true},
      {{"force"}, false, false},                      {{"url=x", "SILENT"}, true, false},
      {{"silent", "x", "silent"}, false, false},      {{"url=x", "silent=1", "nosilent"}, false, false},
      {{"url=x", "\"\"silent"}, true, false},
  };
  for (const Case& c : cases) {
    const TUpdaterParams p = Parse(c.args);
    EXPECT_EQ(p.Silent, c.silent) << Shown(c.args);
    EXPECT_EQ(p.Force, c.force) << Shown(c.args);
  }
}

TEST(UpdaterCommandLine, RegistryKey) {
  struct Case {
    Args args;
    const char* key;
  } cases[] = {
      {{}, "Software\\brantek\\renova"},
      {{"regkey=Foo"}, "Software\\brantek\\renova\\Foo"},
      {{"\"regkey=   \""}, "Software\\brantek\\renova"},
      {{"regkey=\\Foo"}, "Foo"},
      {{"regkey=A\\\\B\\"}, "Software\\brantek\\renova\\A\\B"},
      {{"regkey=.\\A\\..\\B"}, "Software\\brantek\\renova\\B"},
  };
  // "\Foo" starts from the root and gives Foo; doubled and trailing backslashes collapse;
  // ".\A\..\B" reduces to B.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.args).RegKey, c.key) << Shown(c.args);
}

TEST(UpdaterCommandLine, CallerWindow) {
  struct Case {
    Args args;
    uint32_t message;
    uint32_t handle, expectedMessage;
  } cases[] = {
      {{"apprechandle=77"}, 0xC123, 77, 0xC123},  {{"apprechandle=4294967297"}, 0xC123, 1, 0xC123},
      {{"apprechandle=0"}, 0xC123, 0, 0},         {{}, 0xC123, 0, 0},
      {{"apprechandle=4294967296"}, 0xC123, 0, 0}, {{"apprechandle=x"}, 0xC123, 0, 0},
      {{"apprechandle=77"}, 0, 0, 0},
  };
  // The cases cover the low-32-bit cut: 4294967297 gives 1, while 4294967296 gives 0. A zero
  // handle, a missing or non-numeric one, or a zero message clears both fields.
  for (const Case& c : cases) {
    const TUpdaterParams p = Parse(c.args, c.message);
    EXPECT_EQ(p.AppRecHandle, c.handle) << Shown(c.args);
    EXPECT_EQ(p.AppRecMessage, c.expectedMessage) << Shown(c.args);
  }
  // The mutex name is not trimmed.
  EXPECT_EQ(GetMutexNameParam(Params({"\"mutexname= m \""})), " m ");
  EXPECT_EQ(GetMutexNameParam(Params({"mutexname="})), "");
}

}  // namespace
