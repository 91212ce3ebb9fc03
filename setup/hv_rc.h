#pragma once
// Decoder of the scrambled short code of a Czech personal number (rodné číslo). A personal
// number is the birth date as yymmdd (the month raised by 50 for women) followed by four final
// characters. The code carries the four final characters and one extra character, each shifted
// by its own amount in a 36-symbol alphabet and placed in a scheme order; the extra character
// decides whether the month is raised. The birth date is given beside the code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/fb/variant.h"

// Every message begins with "Chyba při kódování rodného čísla" and a line break.
class EHVInvalidRCError : public Exception {
 public:
  explicit EHVInvalidRCError(const std::string& message);
  template <typename... Args>
  static EHVInvalidRCError CreateFmt(std::string_view msg, const Args&... args);
};

// The constants of the scrambling scheme. They must match the encoder that made the codes.
namespace HVRCScheme {
inline constexpr std::string_view kAlphabet = "K7M2XQ9A0ZRB4TE1WJ5NCY8HLD3UVF6GSPOI";
inline constexpr std::array<uint8_t, 5> kShifts = {7, 19, 3, 28, 11};
inline constexpr std::string_view kPad = "7QX2M";
// Positions of the decoded code that give the four final characters, in their order.
inline constexpr std::array<int, 4> kFinalPositions = {3, 0, 4, 1};
// Position of the decoded code that gives the extra character.
inline constexpr int kExtraPosition = 2;
}  // namespace HVRCScheme

struct THVRCRec {
  std::string FRC;  // the personal number without separators
  char FRC1 = ' ';  // the extra character decoded with it

  // FRC empty, FRC1 a blank.
  void Clear();
  // FRC := UnFormatRC(AText).
  void SetRC(std::string_view AText);
  // Removes every ".", "/", "\" and "-", then trims blanks and control characters at both ends.
  static std::string UnFormatRC(std::string_view ARC);
};

struct THVRCCode {
  TDateTime Date;    // the birth date
  std::string Code;  // at most five single-byte characters

  // Keeps the first five characters of the code.
  static THVRCCode Create(std::string_view ACode, TDateTime ADate);
  // Clears ARC, then builds the personal number into it. A character outside the alphabet
  // raises EHVInvalidRCError and leaves ARC cleared.
  void GetRC(THVRCRec& ARC) const;
};

// Position of the character in the alphabet; a character outside it raises EHVInvalidRCError
// "Nepovolený znak '%s'".
int RCCharIndex(char c);
// The alphabet symbol at (RCCharIndex(c) + amount) mod 36.
char RCShiftChar(char c, uint8_t amount);
// Pads the code to five characters with the pad text, shifts every character back by its amount
// and picks the final characters and the extra character in the scheme's order.
void DecodeRCCode(std::string_view code, std::string& finalChars, char& extraChar);
// Decodes the code into ARC.FRC1 and sets ARC's number from the birth date and the final
// characters; an extra character above '5' raises the month by 50.
void BuildRCFromCode(const THVRCCode& code, THVRCRec& ARC);

#include "platform/base/format.h"

template <typename... Args>
EHVInvalidRCError EHVInvalidRCError::CreateFmt(std::string_view msg, const Args&... args) {
  return EHVInvalidRCError(Format(msg, args...));
}
