/*
 * Splits an isql-style script into statements and runs them on one transaction. SplitSqlScript
 * scans the text once, honouring literals, quoted names, comments, a terminator that SET TERM can
 * change and a "/" alone on a line. It marks each piece as COMMIT, ROLLBACK or an isql setting to
 * skip, and numbers every piece that is not skipped. Execute runs the pieces in order through
 * RunStatement. RunStatement turns COMMIT and ROLLBACK into calls on the transaction, sends simple
 * writes and DDL through ExecuteImmediate and everything else through a TIBCQuery, and commits
 * retaining after DDL when AutoDDL is on. A failure goes to OnError, whose action decides whether
 * to go on, stop quietly or rethrow.
 */
#include "platform/fb/sql_script.h"

#include <cctype>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "client_entry_points.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"

namespace {

// Blanks are fixed ASCII characters, independent of the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Splitting stops after limit words. Callers pass one more than the longest form they match, so
// that extra words make the match fail: "set term ^ x" is not a SET TERM.
std::vector<std::string> Words(std::string_view text, size_t limit) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() && words.size() < limit) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(std::string(text.substr(start, i - start)));
  }
  return words;
}

// isql's own settings, which are no SQL and change nothing in the database.
bool IsIsqlSetting(const std::vector<std::string>& w) {
  if (w.size() < 2 || UpperCase(w[0]) != "SET") return false;
  static const char* const settings[] = {"AUTODDL", "ECHO",    "BAIL",     "NAMES",       "LIST",  "COUNT",
                                         "HEADING", "STATS",   "PLAN",     "PLANONLY",    "WARNINGS", "BLOB",
                                         "BLOBDISPLAY", "WIDTH", "ROWCOUNT", "EXPLAIN", "PER_TABLE_STATS", "WNG"};
  std::string second = UpperCase(w[1]);
  for (const char* s : settings)
    if (second == s) return true;
  // SET SQL DIALECT is the only three-word setting, and the rest of the line is not checked.
  return second == "SQL" && w.size() >= 3 && UpperCase(w[2]) == "DIALECT";
}

// COMMIT | ROLLBACK [WORK] [RETAINING]
bool IsTransactionCommand(const std::vector<std::string>& w, const char* verb, bool& retaining) {
  // "commit work retaining" matches with retaining true. "commit retaining work" stops at index 2
  // of 3 words and does not match.
  if (w.empty() || w.size() > 3 || UpperCase(w[0]) != verb) return false;
  size_t i = 1;
  if (i < w.size() && UpperCase(w[i]) == "WORK") ++i;
  // retaining is reset here, so a failed COMMIT check cannot leave a stale value for the ROLLBACK
  // check that follows.
  retaining = false;
  if (i < w.size() && UpperCase(w[i]) == "RETAINING") {
    retaining = true;
    ++i;
  }
  return i == w.size();
}

bool IsDdl(std::string_view text) {
  // Only the first word decides whether a statement is DDL.
  std::vector<std::string> w = Words(text, 1);
  if (w.empty()) return false;
  std::string first = UpperCase(w[0]);
  // A word may be followed by '(' without a blank, as in "create table t(a int)".
  size_t paren = first.find('(');
  if (paren != std::string::npos) first.resize(paren);
  static const char* const ddl[] = {"CREATE", "ALTER", "DROP", "RECREATE", "DECLARE", "COMMENT", "GRANT", "REVOKE"};
  for (const char* d : ddl)
    if (first == d) return true;
  return false;
}

// Statements that give no result and need no describing: they run in one client call
// (isc_dsql_execute_immediate) instead of the allocate, prepare, describe, execute and free of a
// query. Everything else (selects, procedures, blocks, RETURNING, SET TRANSACTION, CREATE
// DATABASE ...) goes through a query.
bool RunsImmediately(std::string_view text) {
  std::vector<std::string> w = Words(text, 2);
  // A single-word statement always goes through a query.
  if (w.size() < 2) return false;
  std::string first = UpperCase(w[0]);
  std::string second = UpperCase(w[1]);
  static const char* const verbs[] = {"INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP",
                                      "RECREATE", "COMMENT", "GRANT", "REVOKE", "DECLARE"};
  bool known = false;
  for (const char* v : verbs) known = known || first == v;
  // CREATE DATABASE and CREATE SCHEMA go through a query, and so does any statement whose
  // upper-cased text contains RETURNING anywhere.
  if (!known || second == "DATABASE" || second == "SCHEMA") return false;
  return UpperCase(text).find("RETURNING") == std::string::npos;
}

}  // namespace

std::vector<TSqlScriptStatement> SplitSqlScript(std::string_view s) {
  std::vector<TSqlScriptStatement> out;
  // The terminator starts as ";" and is replaced by each SET TERM.
  std::string term = ";";
  size_t n = s.size();
  size_t i = 0;
  // Newlines inside comments and literals are counted too, so each statement records the line of
  // its first character.
  int line = 1;
  bool atLineStart = true;
  // npos means no statement text has begun. start is set at the first character that is neither
  // blank, comment nor terminator, so comments before a statement stay out of it.
  size_t start = std::string_view::npos;
  int startLine = 0;
  int number = 0;

  // finish(end) trims the text from start to end and resets start. Empty pieces such as ";;"
  // produce nothing.
  auto finish = [&](size_t end) {
    if (start == std::string_view::npos) return;
    std::string text = Trim(s.substr(start, end - start));
    start = std::string_view::npos;
    if (text.empty()) return;
    std::vector<std::string> w = Words(text, 4);
    // SET TERM only changes the terminator used by the scan and produces no statement. "set term
    // ^" was ended by ";", and "set term ; ^" is ended by "^".
    if (w.size() == 3 && UpperCase(w[0]) == "SET" && UpperCase(w[1]) == "TERM") {
      term = w[2];
      return;
    }
    TSqlScriptStatement st;
    st.line = startLine;
    bool retaining = false;
    if (IsIsqlSetting(w)) {
      st.kind = TSqlStatementKind::Ignored;
    } else if (IsTransactionCommand(w, "COMMIT", retaining)) {
      st.kind = TSqlStatementKind::Commit;
    } else if (IsTransactionCommand(w, "ROLLBACK", retaining)) {
      st.kind = TSqlStatementKind::Rollback;
    }
    st.retaining = retaining;
    // Skipped settings stay in the output without a number. In "set list on; commit; insert ...",
    // commit is 1 and insert is 2.
    if (st.kind != TSqlStatementKind::Ignored) st.number = ++number;
    st.text = std::move(text);
    out.push_back(std::move(st));
  };

  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      atLineStart = true;
      ++i;
      continue;
    }
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    // A "/" alone on its line ends the statement. A "/" followed by other text is part of the
    // statement.
    if (atLineStart && c == '/' && (i + 1 >= n || s[i + 1] != '*')) {
      // "/" alone on its line ends the statement.
      size_t j = i + 1;
      while (j < n && s[j] != '\n' && IsBlank(s[j])) ++j;
      if (j >= n || s[j] == '\n') {
        finish(i);
        // i stops at the newline or the end of the text, so that newline is still counted as a
        // line.
        i = j;
        continue;
      }
    }
    // Any other character ends the line start, so a later "/" on the same line is ordinary text.
    atLineStart = false;
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i += 2;
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      // An unterminated block comment runs to the end of the script.
      i = i < n ? i + 2 : n;
      continue;
    }
    // The terminator is tested only outside literals and comments, because those are skipped
    // whole. A ";" inside a string never ends a statement.
    if (s.compare(i, term.size(), term) == 0) {
      finish(i);
      i += term.size();
      continue;
    }
    if (start == std::string_view::npos) {
      start = i;
      startLine = line;
    }
    if (c == '\'' || c == '"') {
      ++i;
      while (i < n) {
        if (s[i] == c) {
          // A doubled quote stays inside. The loop stops on the closing quote, and i then moves
          // past it.
          if (i + 1 < n && s[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        if (s[i] == '\n') ++line;
        ++i;
      }
      i = i < n ? i + 1 : n;
      continue;
    }
    ++i;
  }
  // Text after the last terminator becomes the final statement.
  finish(n);
  return out;
}

TIBCScript::TIBCScript(TIBCConnection* connection, std::string name) : Name(std::move(name)), Connection(connection) {}

void TIBCScript::RunStatement(TIBCTransaction& tr, const TSqlScriptStatement& statement) {
  switch (statement.kind) {
    case TSqlStatementKind::Commit:
      // COMMIT or ROLLBACK with no active transaction does nothing.
      if (tr.Active()) statement.retaining ? tr.CommitRetaining() : tr.Commit();
      return;
    case TSqlStatementKind::Rollback:
      if (tr.Active()) statement.retaining ? tr.RollbackRetaining() : tr.Rollback();
      return;
    case TSqlStatementKind::Ignored: return;
    case TSqlStatementKind::Sql: break;
  }
  if (RunsImmediately(statement.text)) {
    ExecuteImmediate(tr, statement.text);
  } else {
    TIBCQuery query(Connection, Name);
    query.ParamCheck = false;  // ":x" in a script is PSQL, not a parameter
    // The script's AutoCommit setting decides whether the query ends a transaction it had to
    // start.
    query.AutoCommit = AutoCommit;
    query.SetTransaction(&tr);
    query.SetSQL(statement.text);
    query.Execute();
    // A statement that opened a result set is closed before the query object goes away.
    if (query.Active()) query.Close();
  }
  // With AutoDDL, DDL is committed retaining at once, so the statements after it see it while the
  // transaction stays open.
  if (AutoDDL && tr.Active() && IsDdl(statement.text)) tr.CommitRetaining();
}

// The same transaction handling as a query's: a transaction the statement had to start is
// committed after it (rolled back after a failure) when AutoCommit is on.
void TIBCScript::ExecuteImmediate(TIBCTransaction& tr, const std::string& text) {
  if (!Connection->Connected()) throw Exception(Format("%s: the connection is not open", Name));
  if (!tr.ServesConnection(Connection))
    throw Exception(Format("%s: the transaction %s serves another connection", Name, tr.Name));
  // OnSQL sees each statement's text before it is sent to the server.
  if (Connection->OnSQL) Connection->OnSQL(text);
  // started is true when EnsureActive had to start the transaction, and only then may AutoCommit
  // end it here.
  const bool started = tr.EnsureActive();
  TGDS& gds = Connection->GDS();
  const std::string clientText = Connection->ToClientText(text);
  ISC_STATUS_ARRAY status{};
  gds.isc_dsql_execute_immediate(status, Connection->Handle(), tr.Handle(), 0, clientText.c_str(),
                                 static_cast<unsigned short>(Connection->SQLDialect), nullptr);
  // By the status-vector convention, status[0] == 1 with a nonzero status[1] means the call
  // failed.
  const bool failed = status[0] == 1 && status[1] != 0;
  // The transaction is committed or rolled back before the error is raised, and a failing rollback
  // must not hide that error.
  if (started && AutoCommit && tr.Active()) {
    if (!failed) {
      tr.Commit();
    } else {
      try {
        tr.Rollback();
      } catch (const std::exception&) {
        // The statement's error matters more.
      }
    }
  }
  if (failed) RaiseIBCError(gds, status);
}

void TIBCScript::Execute() {
  // The run count and the failed statement are reset on every Execute.
  statementsRun_ = 0;
  errorStatement_ = {};
  if (!Connection) throw Exception(Name + ": no connection");
  // The script's own Transaction is used when set, and the connection's default transaction
  // otherwise.
  TIBCTransaction* tr = Transaction ? Transaction : Connection->DefaultTransaction();
  for (const TSqlScriptStatement& statement : SplitSqlScript(SQL)) {
    if (statement.kind == TSqlStatementKind::Ignored) continue;
    try {
      RunStatement(*tr, statement);
      // COMMIT and ROLLBACK count as run statements, but skipped settings do not.
      ++statementsRun_;
    } catch (const std::exception& error) {
      errorStatement_ = statement;
      // eaFail is the default, so without an OnError handler the original error is rethrown.
      // eaContinue moves on to the next statement, and eaAbort ends the run without an exception.
      TErrorAction action = TErrorAction::eaFail;
      if (OnError) OnError(*this, error, statement, action);
      if (action == TErrorAction::eaContinue) continue;
      if (action == TErrorAction::eaAbort) return;
      throw;
    }
  }
}
