#pragma once
// Datasets named by a database object instead of a statement text.
//
// TIBCTable reads a table ("select * from <name>") and can empty or drop it; TIBCStoredProc builds
// the call of a stored procedure from its declared input parameters. Names are pasted into SQL
// quoted unless plain. Work runs in the dataset's transaction under its AutoCommit setting.
#include <string>

#include "platform/fb/query.h"

class TIBCTable : public TIBCQuery {
 public:
  explicit TIBCTable(TIBCConnection* connection = nullptr, std::string name = "IBCTable1")
      : TIBCQuery(connection, std::move(name)) {}

  std::string TableName;

  // Sets the statement text to read the whole table.
  void PrepareSQL();
  // Deletes every row of the table (the table stays); closes the dataset first.
  void EmptyTable();
  // Drops the table; closes and unprepares the dataset first.
  void DeleteTable();
  // Whether a relation of that exact name exists.
  bool Exists();

 private:
  void RunOwn(const std::string& sql);
};

class TIBCStoredProc : public TIBCQuery {
 public:
  explicit TIBCStoredProc(TIBCConnection* connection = nullptr, std::string name = "IBCStoredProc1")
      : TIBCQuery(connection, std::move(name)) {}

  std::string StoredProcName;

  // Sets the statement text from the procedure's input parameters, in declared order, each as a
  // marker named after the parameter (":P<n>" for a parameter whose name is not plain):
  // "execute procedure NAME(:A, :B)", or with isQuery "select * from NAME(:A, :B)".
  // A procedure that does not exist raises.
  void PrepareSQL(bool isQuery);
  // Runs the call; prepares an "execute procedure" text first when none is set.
  void ExecProc();
};
