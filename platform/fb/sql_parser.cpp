/*
 * Tokenizes Firebird SQL just far enough to find parameter markers and top-level clause words, and
 * builds quoted SQL text for names and literals. Tokenize walks the text once, skipping blanks and
 * comments, and records each token's kind, byte range and parenthesis depth. ParseSQLParams
 * replaces each Param token with "?" and collects its name. AddWhere uses the depth-0 Word tokens
 * to find FROM, an existing WHERE and the clause that follows it. Token ranges index the original
 * text, so unchanged stretches are copied straight from it.
 */
#include "platform/fb/sql_parser.h"

#include <cctype>

#include "platform/base/conversions.h"

namespace {

enum class TokenKind { Word, Literal, QuotedName, Open, Close, Param, Other };

// begin and end give the byte range [begin, end) in the tokenized text.
struct Token {
  TokenKind kind;
  size_t begin;
  size_t end;
  int depth;  // parenthesis depth at the token
};

// The characters of unquoted names are ASCII in every locale: under an 8-bit locale isalpha
// would take the bytes of "é" for letters, which the server does not.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_'; }
// A name may begin with "_" when tokenized, but IsPlainIdentifier requires a letter first, so "_x"
// is still quoted when pasted.
bool IsNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'; }

// Splits the text; comments and blanks produce no token.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    // The cast to unsigned char keeps bytes at or above 0x80 from reaching isspace as negative
    // values.
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t close = sql.find("*/", i + 2);
      // An unterminated block comment swallows the rest of the text.
      i = close == std::string_view::npos ? n : close + 2;
    } else if (c == '\'' || c == '"') {
      const size_t begin = i++;
      while (i < n) {
        if (sql[i] == c) {
          // A doubled quote character stays inside the token, so 'a'':b' is one Literal token and
          // ":b" is never a marker. An unterminated literal runs to the end of the text.
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      tokens.push_back({c == '\'' ? TokenKind::Literal : TokenKind::QuotedName, begin, i, depth});
    } else if (c == '(') {
      // The Open token carries the depth outside it, and only the tokens after it are one level
      // deeper. In "from (select A from S where Q = 1)", the inner WHERE is at depth 1.
      tokens.push_back({TokenKind::Open, i, i + 1, depth++});
      ++i;
    } else if (c == ')') {
      // An unmatched ")" leaves the depth at 0 instead of making it negative.
      if (depth > 0) --depth;
      tokens.push_back({TokenKind::Close, i, i + 1, depth});
      ++i;
    } else if (c == '?') {
      tokens.push_back({TokenKind::Param, i, i + 1, depth});
      ++i;
    } else if (c == ':' && i + 1 < n && (IsNameStart(sql[i + 1]) || sql[i + 1] == '"')) {
      const size_t begin = i++;
      if (sql[i] == '"') {
        ++i;
        while (i < n && sql[i] != '"') ++i;
        if (i < n) ++i;
      } else {
        while (i < n && IsNameChar(sql[i])) ++i;
      }
      tokens.push_back({TokenKind::Param, begin, i, depth});
    } else if (IsNameStart(c)) {
      const size_t begin = i;
      while (i < n && IsNameChar(sql[i])) ++i;
      tokens.push_back({TokenKind::Word, begin, i, depth});
    } else {
      tokens.push_back({TokenKind::Other, i, i + 1, depth});
      ++i;
    }
  }
  return tokens;
}

// Keywords are compared upper-cased, so "from" and "FROM" match alike.
std::string WordOf(std::string_view sql, const Token& t) { return UpperCase(sql.substr(t.begin, t.end - t.begin)); }

// Whether a stretch of blanks and comments holds a line comment ("--" outside /* */).
bool HasLineComment(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '-' && text[i + 1] == '-') return true;
    if (text[i] == '/' && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    }
  }
  return false;
}

}  // namespace

TParsedSQL ParseSQLParams(std::string_view sql) {
  TParsedSQL result;
  // copied marks where the text not yet copied begins. For "A = :p_one", the text up to ":" is
  // copied, then "?" is added, and copying resumes after the marker.
  size_t copied = 0;
  for (const Token& t : Tokenize(sql)) {
    if (t.kind != TokenKind::Param) continue;
    result.Text.append(sql.substr(copied, t.begin - copied));
    result.Text += '?';
    copied = t.end;
    std::string_view marker = sql.substr(t.begin, t.end - t.begin);
    if (marker == "?") {
      result.ParamNames.emplace_back();
    } else if (marker.size() > 1 && marker[1] == '"') {
      // The marker is :"Mixed", so dropping ':"' and the closing quote leaves Mixed with its case
      // kept.
      std::string_view inner = marker.substr(2);
      if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
      result.ParamNames.emplace_back(inner);
    } else {
      // An unquoted marker such as :p_one is stored as P_ONE.
      result.ParamNames.push_back(UpperCase(marker.substr(1)));
    }
  }
  result.Text.append(sql.substr(copied));
  return result;
}

std::string AddWhere(std::string_view sql, std::string_view condition) {
  const std::string cond = Trim(condition);
  if (cond.empty()) return std::string(sql);
  const std::vector<Token> tokens = Tokenize(sql);
  // If the statement has no depth-0 FROM, the clause search starts at the first token.
  size_t fromIndex = tokens.size();
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].depth == 0 && tokens[k].kind == TokenKind::Word && WordOf(sql, tokens[k]) == "FROM") {
      fromIndex = k;
      break;
    }
  }
  const Token* where = nullptr;
  size_t stop = sql.size();
  // Text end without trailing blanks and a closing semicolon.
  while (stop > 0 && (std::isspace(static_cast<unsigned char>(sql[stop - 1])) || sql[stop - 1] == ';')) --stop;
  for (size_t k = fromIndex == tokens.size() ? 0 : fromIndex + 1; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    // Words inside parentheses (subqueries, function arguments) never count as clause words.
    if (t.depth != 0 || t.kind != TokenKind::Word) continue;
    const std::string word = WordOf(sql, t);
    // The following word is what tells FOR UPDATE and WITH LOCK apart from other uses of FOR and
    // WITH.
    const std::string next = k + 1 < tokens.size() && tokens[k + 1].kind == TokenKind::Word ? WordOf(sql, tokens[k + 1]) : "";
    // Only the first top-level WHERE after FROM is used as the existing condition.
    if (word == "WHERE" && !where) {
      where = &t;
      continue;
    }
    if (word == "GROUP" || word == "HAVING" || word == "PLAN" || word == "ORDER" || word == "ROWS" ||
        word == "UNION" || word == "OFFSET" || word == "FETCH" || (word == "FOR" && next == "UPDATE") ||
        (word == "WITH" && next == "LOCK")) {
      stop = t.begin;
      break;
    }
  }
  // A line comment between the clause's last token and the stop would swallow what is put
  // after it: then the condition goes right behind that token, the comments follow it, and
  // the rest of the statement starts on a line of its own.
  size_t contentEnd = 0;
  // Comments are not tokens, so the last token ending before the stop marks where content ends,
  // and the gap up to the stop holds only blanks and comments.
  for (const Token& t : tokens)
    if (t.end <= stop) contentEnd = t.end;
  const std::string_view gap = sql.substr(contentEnd, stop - contentEnd);
  const bool commentBefore = HasLineComment(gap);
  // In "select a from T -- note\norder by a", the stop is at "order" and content ends after "T".
  // The gap holds "--", so the condition goes right after "T".
  const size_t clauseEnd = commentBefore ? contentEnd : stop;
  std::string result;
  if (where) {
    const std::string existing = Trim(sql.substr(where->end, clauseEnd - where->end));
    // Wrapping the existing condition keeps an "or" from binding across the new one: "X = 1 or Z =
    // 3" plus "Y = 2" gives "(X = 1 or Z = 3) and (Y = 2)".
    result = std::string(sql.substr(0, where->end)) + " (" + existing + ") and (" + cond + ")";
  } else {
    result = TrimRight(sql.substr(0, clauseEnd)) + " where " + cond;
  }
  // The tail is the clause that follows, or a ";" that was stripped at the end. For "from T --
  // note\n;", the tail is ";".
  const std::string tail = TrimLeft(sql.substr(stop));
  if (commentBefore) {
    result += TrimRight(gap);
    // The newline keeps the tail out of the line comment. With nothing left to add, no newline is
    // written.
    if (!tail.empty()) result += "\n" + tail;
  } else if (!tail.empty()) {
    result += " " + tail;
  }
  return result;
}

bool IsPlainIdentifier(std::string_view name) {
  // An empty name and one starting with a digit or "_" are not plain.
  if (name.empty() || !IsAsciiLetter(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling turns X"Y into "X""Y", so the name stays one identifier.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string QuoteIdentifierIfNeeded(std::string_view name) {
  return IsPlainIdentifier(name) ? std::string(name) : QuoteIdentifier(name);
}

std::string QuoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // don't becomes 'don''t'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
