#pragma once
// SQL scripts: many statements in one text, split and run one by one on a connection.
//
// Splitting: statements end with the terminator (";" until "SET TERM x ;" changes it, and the new
// one holds until the next SET TERM), or with a line that holds only "/", or with the end of the
// text (the last statement needs no terminator). A terminator inside '...' or "..." (with ''
// and "" inside) or inside a -- or /* */ comment ends nothing. Comments before a statement are
// not part of it, so a text of comments only is no statement; the terminator is never part of
// the statement text. COMMIT and ROLLBACK [WORK] [RETAINING] are acted on by the runner; isql's
// display settings (SET ECHO, SET LIST, SET NAMES, SET SQL DIALECT, SET AUTODDL ...) are
// passed over.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/connection.h"
#include "platform/fb/transaction.h"

enum class TSqlStatementKind { Sql, Commit, Rollback, Ignored };

struct TSqlScriptStatement {
  std::string text;      // without the terminator, trimmed
  int number = 0;        // 1-based among the statements that run (Sql, Commit, Rollback)
  int line = 0;          // line of the statement's first character
  TSqlStatementKind kind = TSqlStatementKind::Sql;
  bool retaining = false;  // COMMIT RETAINING, ROLLBACK RETAINING
};

// The statements of a script. Never fails: an unterminated literal or comment ends the text,
// and that last statement goes to the server, which reports it.
std::vector<TSqlScriptStatement> SplitSqlScript(std::string_view script);

// What happens after a failed statement: stop quietly, raise the error, or go on.
enum class TErrorAction { eaAbort, eaFail, eaException, eaContinue };

class TIBCScript {
 public:
  explicit TIBCScript(TIBCConnection* connection = nullptr, std::string name = "IBCScript1");

  std::string Name;
  std::string SQL;  // the script text
  TIBCConnection* Connection = nullptr;
  // The transaction the statements run in; the connection's default transaction when null.
  TIBCTransaction* Transaction = nullptr;
  // DDL statements are committed (retaining) right after they run, so that the following
  // statements can use the objects they made.
  bool AutoDDL = true;
  // A statement that had to start its transaction commits it when it ends.
  bool AutoCommit = false;

  // Called for a failed statement with the error; the action starts as eaFail.
  std::function<void(TIBCScript& sender, const std::exception& error, const TSqlScriptStatement& statement,
                     TErrorAction& action)>
      OnError;

  // Runs every statement in order. The first failing statement stops the script (unless
  // OnError says eaContinue) and its database error leaves unchanged; ErrorStatement tells
  // which statement it was. A failed statement is not counted in StatementsRun.
  void Execute();

  int StatementsRun() const { return statementsRun_; }
  const TSqlScriptStatement& ErrorStatement() const { return errorStatement_; }

 private:
  void RunStatement(TIBCTransaction& tr, const TSqlScriptStatement& statement);
  void ExecuteImmediate(TIBCTransaction& tr, const std::string& text);

  int statementsRun_ = 0;
  TSqlScriptStatement errorStatement_;
};
