/*
 * Tests the decoder against an encoder written here as the scheme's inverse. Encode places the
 * final and extra characters by the scheme's positions and shifts each one forward. Decode runs
 * Create and GetRC on the result. The cases cover the date prefix, the month raise, padding of
 * short codes, refusal of characters outside the alphabet and separator removal.
 */
#include "setup/hv_rc.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The encoder's side of the scheme: places the final characters and the extra character and
// shifts each forward by its amount.
std::string Encode(const std::string& finalChars, char extra) {
  // The blanks never survive, because the four final positions and the extra position together
  // fill slots 0 to 4.
  std::string plain(5, ' ');
  for (size_t i = 0; i < 4; ++i) plain[HVRCScheme::kFinalPositions[i]] = finalChars[i];
  plain[HVRCScheme::kExtraPosition] = extra;
  std::string code;
  for (size_t i = 0; i < 5; ++i) code += RCShiftChar(plain[i], HVRCScheme::kShifts[i]);
  return code;
}

THVRCRec Decode(const std::string& code, TDateTime date) {
  THVRCRec rec;
  THVRCCode::Create(code, date).GetRC(rec);
  return rec;
}

TEST(HVRC, SchemeIsConsistent) {
  // 36 distinct symbols make the mod-36 shift one-to-one, so decoding can undo encoding. The pad's
  // characters must also be in the alphabet.
  EXPECT_EQ(std::set<char>(HVRCScheme::kAlphabet.begin(), HVRCScheme::kAlphabet.end()).size(), 36u);
  for (char c : HVRCScheme::kPad) EXPECT_NO_THROW(RCCharIndex(c));
  EXPECT_EQ(RCShiftChar(HVRCScheme::kAlphabet[35], 1), HVRCScheme::kAlphabet[0]);
}

TEST(HVRC, BuildsNumberFromDateAndCode) {
  const TDateTime march5 = EncodeDateTime(2007, 3, 5);
  const struct {
    TDateTime date;
    char extra;
    const char* expected;
  } cases[] = {
      {march5, '5', "0703051234"}, {march5, '6', "0753051234"},        {march5, 'A', "0753051234"},
      {march5, '0', "0703051234"}, {EncodeDateTime(1999, 12, 31), '9', "9962311234"},
      {EncodeDateTime(2000, 1, 9), '1', "0001091234"},
  };
  // 'A' raises the month like '6' because the comparison is by byte value. The year 2000 gives the
  // prefix 00.
  for (const auto& c : cases) {
    const THVRCRec rec = Decode(Encode("1234", c.extra), c.date);
    EXPECT_EQ(rec.FRC, c.expected) << c.extra;
    EXPECT_EQ(rec.FRC1, c.extra);
  }
  // Characters after the fifth are dropped, so the trailing XYZ changes nothing.
  EXPECT_EQ(Decode(Encode("A9Z0", '3') + "XYZ", march5).FRC, "070305A9Z0");
}

TEST(HVRC, ShortCodesArePaddedBeforeDecoding) {
  const TDateTime date = EncodeDateTime(2010, 6, 1);
  std::string finalChars;
  char extra = 0;
  // Decoding the pad directly shows what an empty code must give, since the pad supplies all five
  // characters. The month is raised only when the pad's extra character is '6' or above.
  DecodeRCCode(std::string(HVRCScheme::kPad), finalChars, extra);
  const THVRCRec padded = Decode("", date);
  EXPECT_EQ(padded.FRC, (extra >= '6' ? "105601" : "100601") + finalChars);
  EXPECT_EQ(padded.FRC1, extra);
  const std::string full = Encode("5678", '2');
  // A two-character code is padded with the pad's first three characters, so its final characters
  // match the decoding of that joined text.
  DecodeRCCode(full.substr(0, 2) + std::string(HVRCScheme::kPad.substr(0, 3)), finalChars, extra);
  EXPECT_EQ(Decode(full.substr(0, 2), date).FRC.substr(6), finalChars);
}

TEST(HVRC, CharacterOutsideAlphabetFailsNamingTheWholeCharacter) {
  // Codes are UTF-8: a Czech letter is one character of the code, shown whole, and counts once
  // among the five kept.
  const struct {
    const char* code;
    const char* shown;
  } cases[] = {
      {"AB*CD", "*"}, {"ab", "a"}, {"ČK7M2", "Č"}, {"K7ž", "ž"}, {"K7M2XŘ", nullptr}, {"K7M2€", "€"},
  };
  // K7M2XŘ passes because Ř is the sixth character and is cut off. For K7ž the message names ž
  // whole, not its first byte.
  for (const auto& c : cases) {
    THVRCRec rec;
    // Stale values show whether a failed decode still clears the record.
    rec.FRC = "old";
    rec.FRC1 = 'x';
    try {
      THVRCCode::Create(c.code, EncodeDateTime(2000, 1, 1)).GetRC(rec);
      EXPECT_EQ(c.shown, nullptr) << c.code << ": no error";
      continue;
    } catch (const EHVInvalidRCError& e) {
      ASSERT_NE(c.shown, nullptr) << c.code << ": " << e.Message();
      EXPECT_EQ(e.Message(), std::string("Chyba při kódování rodného čísla\r\nNepovolený znak '") + c.shown + "'")
          << c.code;
    }
    EXPECT_EQ(rec.FRC, "") << c.code;
    EXPECT_EQ(rec.FRC1, ' ') << c.code;
  }
}

TEST(HVRC, UnFormatRCDropsSeparatorsAndBlanks) {
  for (const char* text : {"070305/1234", " 07.03.05-1234\t", "070305\\1234", "0703051234"})
    EXPECT_EQ(THVRCRec::UnFormatRC(text), "0703051234") << text;
  THVRCRec rec;
  rec.SetRC("1/2");
  EXPECT_EQ(rec.FRC, "12");
  rec.Clear();
  EXPECT_EQ(rec.FRC, "");
  EXPECT_EQ(rec.FRC1, ' ');
}

}  // namespace
