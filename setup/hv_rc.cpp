/*
 * Turns a scrambled code of up to five characters and a birth date into a personal number. Create
 * keeps the code's first five UTF-8 characters. GetRC passes them to BuildRCFromCode, which calls
 * DecodeRCCode to pad, unshift and reorder them and then puts the date in front as yymmdd. A
 * non-ASCII byte in the code, or a symbol outside the alphabet found by RCCharIndex, raises
 * EHVInvalidRCError; its constructor adds the fixed prefix.
 */
#include "setup/hv_rc.h"

#include "platform/base/conversions.h"
#include "platform/base/text_encoding.h"

namespace {
constexpr std::string_view kErrorPrefix = "Chyba při kódování rodného čísla\r\n";
constexpr size_t kCodeLength = 5;

// The first `count` characters of a UTF-8 text.
std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t end = 0;
  // Steps forward by each character's UTF-8 sequence length, so a Czech letter counts as one of
  // the five. A text shorter than count comes back whole.
  for (size_t n = 0; n < count && end < text.size(); ++n) end += Utf8SequenceLength(text, end);
  return text.substr(0, end);
}
}  // namespace

EHVInvalidRCError::EHVInvalidRCError(const std::string& message) : Exception(std::string(kErrorPrefix) + message) {}

void THVRCRec::Clear() {
  FRC.clear();
  FRC1 = ' ';
}

void THVRCRec::SetRC(std::string_view AText) { FRC = UnFormatRC(AText); }

std::string THVRCRec::UnFormatRC(std::string_view ARC) {
  std::string text(ARC);
  for (char separator : {'.', '/', '\\', '-'}) std::erase(text, separator);
  return Trim(text);
}

THVRCCode THVRCCode::Create(std::string_view ACode, TDateTime ADate) {
  THVRCCode code;
  code.Date = ADate;
  code.Code = std::string(FirstCharacters(ACode, kCodeLength));
  return code;
}

void THVRCCode::GetRC(THVRCRec& ARC) const {
  ARC.Clear();
  THVRCRec built;
  built.Clear();
  // Building into a separate record and assigning it only after success leaves ARC cleared when
  // decoding throws.
  BuildRCFromCode(*this, built);
  ARC = built;
}

int RCCharIndex(char c) {
  const size_t position = HVRCScheme::kAlphabet.find(c);
  if (position == std::string_view::npos) throw EHVInvalidRCError::CreateFmt("Nepovolený znak '%s'", c);
  return static_cast<int>(position);
}

char RCShiftChar(char c, uint8_t amount) {
  const size_t size = HVRCScheme::kAlphabet.size();
  // Index plus amount stays below 36 + 256, so the sum cannot overflow. For example, the last
  // symbol shifted by 1 wraps to the first.
  return HVRCScheme::kAlphabet[(static_cast<size_t>(RCCharIndex(c)) + amount) % size];
}

void DecodeRCCode(std::string_view code, std::string& finalChars, char& extraChar) {
  // Cutting to five characters again here covers callers that pass a code not made by Create.
  code = FirstCharacters(code, kCodeLength);
  // The alphabet is ASCII: a character of several bytes is refused whole.
  for (size_t at = 0; at < code.size(); ++at)
    if (static_cast<unsigned char>(code[at]) >= 0x80)
      throw EHVInvalidRCError::CreateFmt("Nepovolený znak '%s'", std::string(code.substr(at, Utf8SequenceLength(code, at))));
  std::string chars(code);
  while (chars.size() < kCodeLength) chars += HVRCScheme::kPad.substr(0, kCodeLength - chars.size());
  for (size_t i = 0; i < kCodeLength; ++i) {
    // Shifting forward by 36 - s undoes a forward shift by s modulo 36. For the first shift, 7,
    // the character moves on 29 places.
    const uint8_t back = static_cast<uint8_t>(36 - HVRCScheme::kShifts[i]);
    chars[i] = RCShiftChar(chars[i], back);
  }
  finalChars.clear();
  // The unshifted character at position 3 becomes the first final character, position 0 the
  // second, and so on in kFinalPositions order.
  for (int position : HVRCScheme::kFinalPositions) finalChars += chars[position];
  extraChar = chars[HVRCScheme::kExtraPosition];
}

void BuildRCFromCode(const THVRCCode& code, THVRCRec& ARC) {
  std::string finalChars;
  char extraChar = ' ';
  DecodeRCCode(code.Code, finalChars, extraChar);
  ARC.FRC1 = extraChar;
  int year, month, day, hour, minute, second, millisecond;
  DecodeDateTime(code.Date, year, month, day, hour, minute, second, millisecond);
  // The comparison is by byte value, so any letter is above '6' too. Both 'A' and '6' raise March
  // 2007 to month 53.
  if (static_cast<unsigned char>(extraChar) >= static_cast<unsigned char>('6')) month += 50;
  // year % 100 and %.2d turn 5 March 2007 into 070305, which is followed by the four final
  // characters.
  ARC.SetRC(Trim(Format("%.2d%.2d%.2d%s", year % 100, month, day, finalChars)));
}
