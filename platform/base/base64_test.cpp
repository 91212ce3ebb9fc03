/*
 * Checks the Base64 functions against a table of known encodings, against malformed text that must
 * still decode, and against the 76-character line breaking of the MIME layout.
 */
#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64Test, EncodeDecodeTable) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The zero byte and the bytes above 127 need the length-taking string constructor; "AP/+" also
  // uses both of the last two alphabet characters.
  const std::vector<Case> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(MimeBase64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Test, DecodingNeverFails) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"Zm9", ""},            // incomplete group dropped
      {"Zm9vY", "foo"},       // likewise after a whole group
      {"!!!!", std::string(3, '\0')},
      {"Zg==Zm8=", "ffo"},    // padding ends its own group only
      {"=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Test, MimeLinesOf76Characters) {
  const std::string bytes(57, 'x');  // exactly one line of 76 characters
  EXPECT_EQ(MimeBase64Encode(bytes).find("\r\n"), std::string::npos);
  // 58 bytes give 80 characters: one full line, then CR LF, then the four characters of the last
  // byte starting at offset 78.
  const std::string longer(58, 'x');
  const std::string mime = MimeBase64Encode(longer);
  ASSERT_EQ(mime.find("\r\n"), 76u);
  EXPECT_EQ(mime.substr(78), "eA==");
  EXPECT_EQ(MimeBase64Decode(mime), longer);
  EXPECT_EQ(MimeBase64Decode("Zm9v\r\nYmFy\n"), "foobar");
}

}  // namespace
