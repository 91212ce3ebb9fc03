/*
 * Checks ParseInstallerDigest against a reference digest. Every accepted spelling must give the
 * same 64 bytes: hex in lower, upper or mixed case, Base64 in one line or split at 76 with CRLF,
 * and blanks around either. Near misses of length, alphabet, padding or inner blanks must give
 * nothing.
 */
#include "updater/installer_digest.h"

#include "tools/testsupport/reference_sha512.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// SHA-512 of "abc" as sha512sum prints it and as Base64.
const std::string kHex =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const std::string kBase64 = "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";

// Goes through unsigned char so that std::toupper never receives a negative value.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST(InstallerDigest, HexAndBase64SpellTheSameDigest) {
  const TSha512Digest abc = ReferenceSha512("abc");
  const std::string accepted[] = {
      kHex,
      Upper(kHex),
      kHex.substr(0, 64) + Upper(kHex.substr(64)),
      kBase64,
      kBase64.substr(0, 76) + "\r\n" + kBase64.substr(76),  // the MIME layout
      " \t" + kHex + "\r\n",
      "\n" + kBase64 + " ",
  };
  for (const std::string& text : accepted) {
    const std::optional<TSha512Digest> digest = ParseInstallerDigest(text);
    // ASSERT ends the test at the first refusal, so the dereference below never reads an empty
    // optional.
    ASSERT_TRUE(digest.has_value()) << text;
    EXPECT_EQ(*digest, abc) << text;
  }
}

TEST(InstallerDigest, OtherTextsAreNoDigest) {
  // Each text differs from an accepted one in a single way: a digit too few or too many, a foreign
  // character, a blank inside, the file name sha512sum appends, or padding out of place. An inner
  // space is refused in both forms because only line breaks are dropped.
  const std::string refused[] = {
      "",
      "AAAA",
      kHex.substr(1),                      // 127 digits
      kHex + "0",                          // 129 digits
      kHex.substr(0, 127) + "g",           // not a hex digit
      kHex.substr(0, 64) + " " + kHex.substr(64),
      kHex + "  setup.sh",                 // the whole line of sha512sum
      kBase64.substr(0, 86),               // no padding
      kBase64.substr(4),                   // too short
      kBase64.substr(0, 10) + "*" + kBase64.substr(11),
      kBase64.substr(0, 10) + " " + kBase64.substr(10),
      kBase64.substr(0, 84) + "A===",      // padding in the wrong place
      "=" + kBase64.substr(1),
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseInstallerDigest(text).has_value()) << text;
}

}  // namespace
