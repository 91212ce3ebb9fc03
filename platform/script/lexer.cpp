/*
 * Turns script source into a token vector. Lexer walks a string_view byte by byte, tracking a
 * 1-based line and a column that counts code points. It skips blanks and three comment forms, then
 * picks a reader by the first byte: names and keywords, numbers, text literals or symbols. Every
 * error goes through RaiseScriptError with the position where the offending token, literal or
 * comment began. Tokenize runs a fresh Lexer per call, and TokenText maps kinds back to their
 * written form for messages, using the same keyword table.
 */
#include "platform/script/lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "platform/base/conversions.h"

std::string PosText(SourcePos pos) { return std::to_string(pos.line) + ":" + std::to_string(pos.column); }

void RaiseScriptError(SourcePos pos, std::string message) { throw ScriptError(std::move(message), pos); }

namespace {

// Keys are upper case and callers look names up with UpperCase, which makes keywords
// case-insensitive.
const std::unordered_map<std::string, Tok>& Keywords() {
  static const std::unordered_map<std::string, Tok> map = {
      {"AND", Tok::KwAnd},         {"ARRAY", Tok::KwArray},   {"BEGIN", Tok::KwBegin},
      {"CASE", Tok::KwCase},       {"CLASS", Tok::KwClass},   {"CONST", Tok::KwConst},
      {"CONSTRUCTOR", Tok::KwConstructor},                    {"DIV", Tok::KwDiv},
      {"DO", Tok::KwDo},           {"DOWNTO", Tok::KwDownto}, {"ELSE", Tok::KwElse},
      {"END", Tok::KwEnd},         {"EXCEPT", Tok::KwExcept}, {"FINALLY", Tok::KwFinally},
      {"FOR", Tok::KwFor},         {"FUNCTION", Tok::KwFunction},                    {"IF", Tok::KwIf},
      {"IN", Tok::KwIn},           {"MOD", Tok::KwMod},       {"NIL", Tok::KwNil},
      {"NOT", Tok::KwNot},         {"OF", Tok::KwOf},         {"ON", Tok::KwOn},
      {"OR", Tok::KwOr},           {"PROCEDURE", Tok::KwProcedure},                  {"PROGRAM", Tok::KwProgram},
      {"RAISE", Tok::KwRaise},     {"RECORD", Tok::KwRecord}, {"REPEAT", Tok::KwRepeat},
      {"SET", Tok::KwSet},         {"SHL", Tok::KwShl},       {"SHR", Tok::KwShr},
      {"THEN", Tok::KwThen},       {"TO", Tok::KwTo},         {"TRY", Tok::KwTry},
      {"TYPE", Tok::KwType},       {"UNTIL", Tok::KwUntil},   {"USES", Tok::KwUses},
      {"VAR", Tok::KwVar},         {"WHILE", Tok::KwWhile},   {"WITH", Tok::KwWith},
      {"XOR", Tok::KwXor},         {"OUT", Tok::KwOut},
  };
  return map;
}

// Any byte of 0x80 or above counts as a name byte, so identifiers may contain non-ASCII UTF-8
// text.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Appends the UTF-8 form of a code point (#nn and #$nn literals name code points).
void AppendCodePoint(std::string& out, uint32_t cp) {
  // Writes one, two or three bytes; the caller in this file limits cp to 0xFFFF. Example: 0xE9
  // gives C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Each pass skips blanks first, so t.pos marks the real start of the token. At end of input one
  // End token is appended at the end position, so the result is never empty.
  std::vector<Token> Run() {
    std::vector<Token> out;
    for (;;) {
      SkipBlanksAndComments();
      Token t;
      t.pos = Here();
      if (at_ >= src_.size()) {
        t.kind = Tok::End;
        out.push_back(std::move(t));
        return out;
      }
      unsigned char c = static_cast<unsigned char>(src_[at_]);
      if (IsNameStart(c)) {
        size_t start = at_;
        while (at_ < src_.size() && IsNameChar(static_cast<unsigned char>(src_[at_]))) Advance();
        t.text = std::string(src_.substr(start, at_ - start));
        // The token keeps the name as written; only the lookup is upper-cased.
        auto kw = Keywords().find(UpperCase(t.text));
        t.kind = kw == Keywords().end() ? Tok::Name : kw->second;
      } else if (std::isdigit(c) || c == '$') {
        Number(t);
      } else if (c == '\'' || c == '#') {
        Text(t);
      } else {
        Symbol(t);
      }
      out.push_back(std::move(t));
    }
  }

 private:
  SourcePos Here() const { return {line_, column_}; }
  // Returns '\0' past the end, so lookahead needs no bounds check.
  char Peek(size_t ahead = 0) const { return at_ + ahead < src_.size() ? src_[at_ + ahead] : '\0'; }
  // Must be called only with at_ inside the text. A newline moves to column 1 of the next line.
  // UTF-8 continuation bytes (10xxxxxx) do not move the column, so a two-byte character advances
  // it once.
  void Advance() {
    if (src_[at_] == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(src_[at_]) & 0xC0) != 0x80) {
      ++column_;
    }
    ++at_;
  }

  void SkipBlanksAndComments() {
    while (at_ < src_.size()) {
      char c = src_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '/' && Peek(1) == '/') {
        while (at_ < src_.size() && src_[at_] != '\n') Advance();
      } else if (c == '{') {
        // The error is reported where the comment opened, not where the text ran out.
        SourcePos start = Here();
        while (at_ < src_.size() && src_[at_] != '}') Advance();
        if (at_ >= src_.size()) RaiseScriptError(start, "Unterminated comment");
        Advance();
      } else if (c == '(' && Peek(1) == '*') {
        SourcePos start = Here();
        // Skipping both opening bytes first keeps "(*)" from being closed by its own ')'.
        Advance();
        Advance();
        while (at_ < src_.size() && !(src_[at_] == '*' && Peek(1) == ')')) Advance();
        if (at_ >= src_.size()) RaiseScriptError(start, "Unterminated comment");
        Advance();
        Advance();
      } else {
        return;
      }
    }
  }

  void Number(Token& t) {
    size_t start = at_;
    if (src_[at_] == '$') {
      Advance();
      size_t digits = at_;
      while (at_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[at_]))) Advance();
      if (at_ == digits) RaiseScriptError(t.pos, "Invalid hexadecimal number");
      // More than 16 hex digits cannot fit in 64 bits. Exactly 16 are accepted and cast to int64,
      // so $FFFFFFFFFFFFFFFF reads as -1.
      if (at_ - digits > 16) RaiseScriptError(t.pos, "Integer constant too large");
      t.kind = Tok::Integer;
      t.integer = static_cast<int64_t>(std::strtoull(std::string(src_.substr(digits, at_ - digits)).c_str(), nullptr, 16));
      return;
    }
    while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) Advance();
    bool isFloat = false;
    // A dot counts as a decimal point only before a digit, so 1..5 lexes as 1, DotDot, 5.
    if (Peek() == '.' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
      isFloat = true;
      Advance();
      while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) Advance();
    }
    // An exponent needs a digit after the e or after its sign. Otherwise the 'e' is left to start
    // a name: 2e gives Integer 2, then Name e.
    if ((Peek() == 'e' || Peek() == 'E') &&
        (std::isdigit(static_cast<unsigned char>(Peek(1))) ||
         ((Peek(1) == '+' || Peek(1) == '-') && std::isdigit(static_cast<unsigned char>(Peek(2)))))) {
      isFloat = true;
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) Advance();
    }
    std::string text(src_.substr(start, at_ - start));
    if (isFloat) {
      t.kind = Tok::Float;
      t.number = std::strtod(text.c_str(), nullptr);
      if (!std::isfinite(t.number)) RaiseScriptError(t.pos, "Floating point constant out of range");
      return;
    }
    auto value = TryStrToInt64(text);
    if (!value) {
      // Too large for Int64: the language reads it as a float.
      t.kind = Tok::Float;
      // Example: 9223372036854775808 fails TryStrToInt64 and becomes Float 9.223372036854776e18.
      t.number = std::strtod(text.c_str(), nullptr);
      // Only a literal beyond the double range, such as one with 400 digits, fails here.
      if (!std::isfinite(t.number)) RaiseScriptError(t.pos, "Integer constant too large");
      return;
    }
    t.kind = Tok::Integer;
    t.integer = *value;
  }

  // Loops over adjacent pieces, so 'a'#13#10'b' gives one token whose text joins them. It stops at
  // the first byte that is neither a quote nor '#', so a blank between pieces ends the literal.
  void Text(Token& t) {
    t.kind = Tok::Text;
    for (;;) {
      if (Peek() == '\'') {
        SourcePos start = Here();
        Advance();
        for (;;) {
          // A line break inside quotes is an error, reported at the opening quote.
          if (at_ >= src_.size() || src_[at_] == '\n' || src_[at_] == '\r')
            RaiseScriptError(start, "Unterminated string");
          if (src_[at_] == '\'') {
            // Two quotes in a row stand for one quote character: 'it''s' reads it's.
            if (Peek(1) == '\'') {
              t.text += '\'';
              Advance();
              Advance();
              continue;
            }
            Advance();
            break;
          }
          // Bytes are copied raw, so UTF-8 inside quotes passes through unchanged.
          t.text += src_[at_];
          Advance();
        }
      } else if (Peek() == '#') {
        SourcePos start = Here();
        Advance();
        uint64_t code = 0;
        size_t digits = 0;
        if (Peek() == '$') {
          Advance();
          while (at_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[at_]))) {
            char c = src_[at_];
            code = code * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
            // Checked after each digit, so an overlong code fails before the value can overflow.
            // #$41 gives A, and #$10000 fails.
            if (code > 0xFFFF) RaiseScriptError(start, "Invalid character code");
            ++digits;
            Advance();
          }
        } else {
          while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) {
            code = code * 10 + static_cast<uint64_t>(src_[at_] - '0');
            if (code > 0xFFFF) RaiseScriptError(start, "Invalid character code");
            ++digits;
            Advance();
          }
        }
        // A bare '#' or '#$' with no digits is an error.
        if (digits == 0) RaiseScriptError(start, "Invalid character code");
        AppendCodePoint(t.text, static_cast<uint32_t>(code));
      } else {
        return;
      }
    }
  }

  void Symbol(Token& t) {
    char c = src_[at_];
    char n = Peek(1);
    // two consumes the current and the next byte for two-character symbols; one consumes only the
    // current byte.
    auto two = [&](Tok kind) {
      Advance();
      Advance();
      t.kind = kind;
    };
    auto one = [&](Tok kind) {
      Advance();
      t.kind = kind;
    };
    switch (c) {
      case '+': return one(Tok::Plus);
      case '-': return one(Tok::Minus);
      case '*': return one(Tok::Star);
      case '/': return one(Tok::Slash);
      case '=': return one(Tok::Equal);
      case '<':
        if (n == '>') return two(Tok::NotEqual);
        if (n == '=') return two(Tok::LessEqual);
        return one(Tok::Less);
      case '>':
        if (n == '=') return two(Tok::GreaterEqual);
        return one(Tok::Greater);
      case ':':
        if (n == '=') return two(Tok::Assign);
        return one(Tok::Colon);
      case '(': return one(Tok::LParen);
      case ')': return one(Tok::RParen);
      case '[': return one(Tok::LBracket);
      case ']': return one(Tok::RBracket);
      case ',': return one(Tok::Comma);
      case ';': return one(Tok::Semicolon);
      case '.':
        if (n == '.') return two(Tok::DotDot);
        return one(Tok::Dot);
      case '^': return one(Tok::Caret);
      case '@': return one(Tok::At);
      default: break;
    }
    // Reached for any byte without a case, such as a lone '}' or '!'.
    RaiseScriptError(t.pos, "Invalid character");
  }

  std::string_view src_;
  size_t at_ = 0;
  // Lines and columns are 1-based.
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view source) { return Lexer(source).Run(); }

std::string TokenText(Tok kind) {
  switch (kind) {
    case Tok::End: return "end of text";
    case Tok::Name: return "Identifier";
    case Tok::Integer:
    case Tok::Float: return "Number";
    case Tok::Text: return "String";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Equal: return "'='";
    case Tok::NotEqual: return "'<>'";
    case Tok::Less: return "'<'";
    case Tok::Greater: return "'>'";
    case Tok::LessEqual: return "'<='";
    case Tok::GreaterEqual: return "'>='";
    case Tok::Assign: return "':='";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Dot: return "'.'";
    case Tok::DotDot: return "'..'";
    case Tok::Caret: return "'^'";
    case Tok::At: return "'@'";
    default: break;
  }
  // Keyword kinds have no case in the switch, so the table is searched for the kind and the word
  // is lower-cased: KwBegin gives 'begin'.
  for (const auto& [word, kw] : Keywords())
    if (kw == kind) return "'" + LowerCase(word) + "'";
  // Any other kind gives this generic word.
  return "token";
}
