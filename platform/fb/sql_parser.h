#pragma once
// A small lexer for Firebird SQL: it knows string literals, quoted identifiers, comments and
// parentheses, which is what parameter parsing and WHERE-clause insertion need.
#include <string>
#include <string_view>
#include <vector>

// The named (":NAME") and positional ("?") parameters of a statement, in text order, and the
// text with every marker replaced by "?". Markers inside literals, quoted identifiers and
// comments are text. A quoted name (:"Name") keeps its case; other names are upper-cased.
struct TParsedSQL {
  std::string Text;
  std::vector<std::string> ParamNames;  // "" for a "?" marker
};
TParsedSQL ParseSQLParams(std::string_view sql);

// The statement with `condition` added to the WHERE clause of its top-level select: without a
// WHERE clause a new one goes before GROUP BY, HAVING, PLAN, ORDER BY, ROWS, UNION, FOR UPDATE
// or WITH LOCK (or at the end); an existing condition is put in parentheses and joined with
// "(condition)" by "and". A blank condition gives the text unchanged.
std::string AddWhere(std::string_view sql, std::string_view condition);

// Text of a name pasted into SQL: a plain name ([A-Za-z][A-Za-z0-9_$]*) as it is, any other name
// in double quotes with its double quotes doubled.
std::string QuoteIdentifierIfNeeded(std::string_view name);
// Always in double quotes, double quotes doubled.
std::string QuoteIdentifier(std::string_view name);
// A string literal: in apostrophes, apostrophes doubled.
std::string QuoteLiteral(std::string_view text);
bool IsPlainIdentifier(std::string_view name);
