#pragma once
// The database classes scripts use to read rows and drive transactions, over the Firebird access
// layer: TDataSet (SQL, Open, Close, ExecSQL, First, Next, Eof, Active, RecordCount, FieldCount,
// FieldByName, Fields[], Params, ParamByName), TParams (Count, Items[], ParamByName), TParam
// (AsString, AsInteger, AsLargeInt, AsFloat, AsBoolean, AsDateTime, Value, IsNull, Name, Clear),
// TField (AsString, AsInteger, AsFloat, AsBoolean, AsDateTime, AsVariant,
// Value, IsNull, FieldName) and TIBCTransaction (StartTransaction, Commit, Rollback,
// CommitRetaining, RollbackRetaining, Active).
//
// Every object of the TDataSet family that a host hands to scripts must be a TIBCQuery, and
// every TIBCTransaction a TIBCTransaction of the access layer.

#include "platform/fb/variant.h"
#include "platform/script/script.h"

class TIBCQuery;

// Lists the library with the engine's module classes (once); the global unit then has it.
void fsDBRTTIInitialize();

// Conversions between the access layer's values and script values.
ScriptValue ToScriptValue(const Variant& value);
Variant ToDatabaseValue(const ScriptValue& value);

// The script string list that stands for the query's statement text (dataset.SQL).
ScriptValue ScriptSQLList(TIBCQuery& query);

// The script string list that stands for the query's update statement (SQLUpdate).
ScriptValue ScriptUpdateSQLList(TIBCQuery& query);

// The query's statement texts as the script last wrote them through its lists (SQL and the
// update statement): applied to the query before it runs. Hosts that run or read a query scripts
// may have changed call it first.
void ApplyScriptSQL(TIBCQuery& query);
