#pragma once
// Tokens of the Pascal-script language. Names and keywords are matched without regard to case;
// a text literal is the joined value of its quoted and #nn pieces ('a'#13#10'b').

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/script_error.h"

enum class Tok : uint8_t {
  End, Name, Integer, Float, Text,
  // symbols
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Assign,
  LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Dot, DotDot, Caret, At,
  // keywords
  KwAnd, KwArray, KwBegin, KwCase, KwClass, KwConst, KwConstructor, KwDiv, KwDo, KwDownto, KwElse,
  KwEnd, KwExcept, KwFinally, KwFor, KwFunction, KwIf, KwIn, KwMod, KwNil, KwNot, KwOf, KwOn, KwOr,
  KwProcedure, KwProgram, KwRaise, KwRecord, KwRepeat, KwSet, KwShl, KwShr, KwThen, KwTo, KwTry,
  KwType, KwUntil, KwUses, KwVar, KwWhile, KwWith, KwXor, KwOut,
};

struct Token {
  Tok kind = Tok::End;
  SourcePos pos;
  std::string text;     // the name as written, or the value of a text literal
  int64_t integer = 0;  // value of an integer literal
  double number = 0;    // value of a float literal
};

// The whole text as tokens, ending with one Tok::End. Raises ScriptError at the position of the
// first bad character, unterminated literal or comment, or number out of range.
std::vector<Token> Tokenize(std::string_view source);

// How a token is written, for messages ("';' expected").
std::string TokenText(Tok kind);
