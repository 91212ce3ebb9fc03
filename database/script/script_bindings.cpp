/*
 * Adds the connection, dataset option, dataset, table and stored procedure classes to a script
 * unit and serves their members through three static entry points. CallMethod, GetProp and SetProp
 * choose the behaviour by comparing class and member names case-insensitively. Connection calls go
 * to ConnectionMethod, which mostly forwards to a connection helper using the connection's default
 * transaction. ExecSQL and ExecProc build a short-lived query on that transaction and pass script
 * values to it as positional parameters.
 */
#include "database/script/script_bindings.h"

#include <mutex>

#include "database/connection/connection_helper.h"
#include "database/script/db_library.h"
#include "platform/base/conversions.h"
#include "platform/fb/query.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/table_dataset.h"
#include "platform/script/strings.h"

namespace {

// Argument conversions.
std::string Text(const TfsArgs& a, size_t i) { return a[i].AsString(); }
// The argument is read with AsStrictString rather than AsString.
std::string StrictText(const TfsArgs& a, size_t i) { return a[i].AsStrictString(); }
int32_t Int(const TfsArgs& a, size_t i) { return a[i].AsInteger(); }
bool Bool(const TfsArgs& a, size_t i) { return a[i].AsBoolean(); }
THDBStringArray TextArray(const TfsArgs& a, size_t i) { return a[i].AsStringArray(); }
// The script's integer is cast straight to the object type enumeration.
TFBDBObjectType Kind(const TfsArgs& a, size_t i) { return static_cast<TFBDBObjectType>(a[i].AsInteger()); }

// Takes the argument as a script string list and raises EInvalidCast when no list comes back.
TScriptStrings& List(const TfsArgs& a, size_t i) {
  TScriptStrings* list = a.Object<TScriptStrings>(i, "TStrings");
  if (!list) throw EInvalidCast("Invalid class typecast");
  return *list;
}

// Runs a name-list operation on a copy of the script's list and puts the result back.
template <typename Op>
ScriptValue WithList(TScriptStrings& list, Op op) {
  // The helper fills a std::vector, so the list's items are copied out, filled and moved back, and
  // the helper's count becomes the script's result.
  std::vector<std::string> items = list.items;
  int32_t n = op(items);
  list.items = std::move(items);
  return ScriptValue(int64_t{n});
}

// The values of a parameter list as the script gave them: an array gives its elements, any
// other single value itself.
std::vector<Variant> ParamValues(const ScriptValue& params) {
  // An empty argument gives no values, and an array gives one value per element. Each value goes
  // through ToDatabaseValue, so an object raises EInvalidCast.
  std::vector<Variant> out;
  if (params.IsArray()) {
    for (const ScriptValue& v : params.RawArray().items) out.push_back(ToDatabaseValue(v));
  } else if (!params.IsEmpty()) {
    out.push_back(ToDatabaseValue(params));
  }
  return out;
}

// Runs a statement with positional values in the connection's default transaction; the first
// column of the first row it returns, or Null.
ScriptValue RunWithParams(TIBCConnection& c, const std::string& sql, const std::vector<Variant>& values) {
  // AutoCommit is off, so the statement's changes stay in the default transaction until the script
  // commits or rolls back.
  TIBCQuery q(&c, "ScriptExec");
  q.AutoCommit = false;
  q.SetTransaction(c.DefaultTransaction());
  q.SetSQL(sql);
  // Values are bound strictly by position, so their count must match the markers exactly. A
  // mismatch raises, naming both counts, before anything runs.
  if (static_cast<size_t>(q.ParamCount()) != values.size())
    throw Exception(Format("Počet parametrů (%d) neodpovídá příkazu (%d)", static_cast<int>(values.size()), q.ParamCount()));
  for (int i = 0; i < q.ParamCount(); ++i) q.Params(i).SetValue(values[static_cast<size_t>(i)]);
  q.Execute();
  ScriptValue result = ScriptValue::Null();
  // When the query is not active after Execute, or has no row or no column, the result stays Null.
  // Example: 'select count(*) from t' gives the count.
  if (q.Active()) {
    if (!q.Eof() && q.FieldCount() > 0) result = ToScriptValue(q.Fields(0).AsVariant());
    q.Close();
  }
  return result;
}

// n=3 gives "?, ?, ?", and n=0 gives "".
std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// execute procedure Name(values in order)
void ExecProc(TIBCConnection& c, const std::string& name, const ScriptValue& params) {
  std::vector<Variant> values = ParamValues(params);
  // The name is quoted only when needed, and no values means no parentheses. Two values give
  // "execute procedure P(?, ?)" for a plain name P.
  std::string sql = "execute procedure " + QuoteIdentifierIfNeeded(name);
  if (!values.empty()) sql += "(" + Placeholders(values.size()) + ")";
  RunWithParams(c, sql, values);
}

// execute procedure Name with values given as name, value pairs; the procedure's other input
// parameters get NULL.
void ExecProcEx(TIBCConnection& c, const std::string& name, const ScriptValue& params) {
  // Values must alternate name and value; an odd count raises before any query runs.
  std::vector<Variant> pairs = ParamValues(params);
  if (pairs.size() % 2 != 0) throw Exception("Parametry procedury se zadávají dvojicemi jméno, hodnota");
  std::vector<Variant> inputs;
  std::vector<std::string> names;
  {
    TIBCQuery q(&c, "ScriptExecProcEx");
    q.AutoCommit = false;
    q.SetTransaction(c.DefaultTransaction());
    // Reads the procedure's input parameters (parameter type 0) in declared order, trimmed of the
    // system table's padding. The procedure name is matched as given.
    q.SetSQL("select trim(rdb$parameter_name) from rdb$procedure_parameters where rdb$procedure_name = ? and "
             "rdb$parameter_type = 0 order by rdb$parameter_number");
    q.Params(0).SetValue(Variant(name));
    q.Open();
    while (!q.Eof()) {
      names.push_back(q.Fields(0).AsString());
      q.Next();
    }
  }
  // Every input starts as Null, and the pairs then fill inputs by case-insensitive name. Example:
  // inputs A, B, C with the pair 'c', 5 give the values Null, Null, 5 and three markers. A name
  // the procedure lacks raises, and a repeated name keeps the later value.
  inputs.assign(names.size(), Variant::Null());
  for (size_t i = 0; i < pairs.size(); i += 2) {
    std::string wanted = pairs[i].AsString();
    bool found = false;
    for (size_t k = 0; k < names.size(); ++k)
      if (SameText(names[k], wanted)) {
        inputs[k] = pairs[i + 1];
        found = true;
      }
    if (!found) throw Exception(Format("Procedura %s nemá parametr %s", name, wanted));
  }
  std::string sql = "execute procedure " + QuoteIdentifierIfNeeded(name);
  if (!inputs.empty()) sql += "(" + Placeholders(inputs.size()) + ")";
  RunWithParams(c, sql, inputs);
}

// Member names are matched case-insensitively, in order, and several have two spellings:
// AddField/CreateField, AddDomain/CreateDomain, ExecSQL/ExecSQLEx, Open/Connect and
// Close/Disconnect. Arguments are read by position, in the order of the registered declarations.
// Procedures return 0 to the script, and a name not listed raises with TIBCConnection and the
// member name.
ScriptValue ConnectionMethod(TIBCConnection& c, const std::string& name, TfsArgs& a) {
  TIBCConnectionHelper h(c);
  TIBCTransaction* tr = c.DefaultTransaction();
  auto is = [&](const char* n) { return SameText(name, n); };
  if (is("QueryValue")) return ToScriptValue(h.QueryValue(Text(a, 0), Int(a, 1), tr));
  if (is("ViewExists")) return ScriptValue(h.ViewExists(Text(a, 0), tr));
  // TableExists is the only existence check called without the default transaction.
  if (is("TableExists")) return ScriptValue(h.TableExists(Text(a, 0)));
  if (is("RelationExists")) return ScriptValue(h.RelationExists(Text(a, 0), tr));
  if (is("FieldExists")) return ScriptValue(h.FieldExists(Text(a, 0), Text(a, 1), tr));
  if (is("IndexExists")) return ScriptValue(h.IndexExists(Text(a, 0), tr));
  if (is("ForeignKeyConstraintExists")) return ScriptValue(h.ForeignKeyConstraintExists(Text(a, 0), tr));
  if (is("GeneratorExists")) return ScriptValue(h.GeneratorExists(Text(a, 0), tr));
  if (is("ProcedureExists")) return ScriptValue(h.ProcedureExists(Text(a, 0), tr));
  if (is("FunctionExists")) return ScriptValue(h.FunctionExists(Text(a, 0), tr));
  if (is("RoleExists")) return ScriptValue(h.RoleExists(Text(a, 0), tr));
  if (is("AddField") || is("CreateField")) {
    h.AddField(Text(a, 0), Text(a, 1), StrictText(a, 2), Text(a, 3), Int(a, 4), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("AlterComputedField")) {
    h.AlterComputedField(Text(a, 0), Text(a, 1), Text(a, 2), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("AddDomain") || is("CreateDomain")) {
    h.CreateDomain(Text(a, 0), Text(a, 1), Text(a, 2), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("CreateGenerator")) {
    // The starting value is read as a 64-bit integer.
    h.CreateGenerator(Text(a, 0), a[1].AsInt64(), Text(a, 2), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("CreateIndex")) {
    h.CreateIndex(Text(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), Bool(a, 4), Bool(a, 5), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("CreateRole")) {
    h.CreateRole(Text(a, 0), Text(a, 1), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("DropDomain")) {
    h.DropDomain(Text(a, 0), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("DropField")) {
    h.DropField(Text(a, 0), Text(a, 1), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("GetIndexNames")) {
    // The plain arguments are read first, then handed to the list helper by reference.
    bool active = Bool(a, 1), inactive = Bool(a, 2), system = Bool(a, 3);
    std::string table = Text(a, 4);
    THDBStringArray ignore = TextArray(a, 5);
    return WithList(List(a, 0), [&](std::vector<std::string>& l) {
      return h.GetIndexNames(l, active, inactive, system, table, ignore, tr);
    });
  }
  if (is("GetProcedureNames")) {
    THDBStringArray ignore = TextArray(a, 1);
    return WithList(List(a, 0), [&](std::vector<std::string>& l) { return h.GetProcedureNames(l, ignore, tr); });
  }
  if (is("GetRelationNames")) {
    bool tables = Bool(a, 1), views = Bool(a, 2), system = Bool(a, 3);
    THDBStringArray ignore = TextArray(a, 4);
    return WithList(List(a, 0), [&](std::vector<std::string>& l) {
      return h.GetRelationNames(l, tables, views, system, ignore, tr);
    });
  }
  if (is("IsFirebirdConnect")) return ScriptValue(h.IsFirebirdConnect());
  if (is("GetTablePrimaryKeyConstraint")) return ScriptValue(h.GetTablePrimaryKeyConstraint(Text(a, 0), tr));
  // The privilege set comes back in its integer form.
  if (is("GetPrivileges"))
    return ScriptValue(int64_t{h.GetPrivileges(Text(a, 0), Text(a, 1), Kind(a, 2), Kind(a, 3), tr).AsInteger()});
  // The script's integer becomes a privilege set through FromInteger, and the granted set is
  // returned as an integer.
  if (is("GrantPrivileges"))
    return ScriptValue(int64_t{
        h.GrantPrivileges(Text(a, 0), Text(a, 1), Kind(a, 2), Kind(a, 3), TFBDBPrivileges::FromInteger(Int(a, 4)), tr)
            .AsInteger()});
  if (is("RevokeAllPrivileges")) {
    h.RevokeAllPrivileges(Text(a, 0), Text(a, 1), Kind(a, 2), Kind(a, 3), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("SetPrivileges")) {
    h.SetPrivileges(Text(a, 0), Text(a, 1), Kind(a, 2), Kind(a, 3), TFBDBPrivileges::FromInteger(Int(a, 4)), tr);
    return ScriptValue(int64_t{0});
  }
  if (is("GetTableNames")) {
    TScriptStrings& list = List(a, 0);
    bool withSystem = Bool(a, 1);
    std::vector<std::string> names;
    // The list's items are replaced, not appended to.
    c.GetTableNames(names, withSystem, false);
    list.items = std::move(names);
    return ScriptValue(int64_t{0});
  }
  if (is("GetFieldNames")) {
    std::string table = Text(a, 0);
    TScriptStrings& list = List(a, 1);
    std::vector<std::string> names;
    c.GetFieldNames(table, names);
    list.items = std::move(names);
    return ScriptValue(int64_t{0});
  }
  if (is("GetServerTime")) return ScriptValue::DateTime(h.GetServerTime().Value);
  if (is("ExecProc")) {
    ExecProc(c, StrictText(a, 0), a[1]);
    return ScriptValue(int64_t{0});
  }
  // Both names return the first column of the first row, or Null.
  if (is("ExecSQLEx") || is("ExecSQL")) return RunWithParams(c, StrictText(a, 0), ParamValues(a[1]));
  if (is("ExecProcEx")) {
    ExecProcEx(c, StrictText(a, 0), a[1]);
    return ScriptValue(int64_t{0});
  }
  if (is("GetGeneratorNames")) {
    TScriptStrings& list = List(a, 0);
    std::vector<std::string> names;
    h.GetGeneratorNames(names, false, nullptr);
    list.items = std::move(names);
    return ScriptValue(int64_t{0});
  }
  // CommitRetaining and RollbackRetaining act on the connection. StartTransaction, Commit and
  // Rollback below go to its default transaction.
  if (is("CommitRetaining")) {
    c.CommitRetaining();
    return ScriptValue(int64_t{0});
  }
  if (is("RollbackRetaining")) {
    c.RollbackRetaining();
    return ScriptValue(int64_t{0});
  }
  if (is("CreateDatabase")) {
    c.CreateDatabase();
    return ScriptValue(int64_t{0});
  }
  if (is("DropDatabase")) {
    c.DropDatabase();
    return ScriptValue(int64_t{0});
  }
  if (is("Open") || is("Connect")) {
    c.Open();
    return ScriptValue(int64_t{0});
  }
  if (is("Close") || is("Disconnect")) {
    c.Close();
    return ScriptValue(int64_t{0});
  }
  if (is("StartTransaction")) {
    c.DefaultTransaction()->StartTransaction();
    return ScriptValue(int64_t{0});
  }
  if (is("Commit")) {
    c.DefaultTransaction()->Commit();
    return ScriptValue(int64_t{0});
  }
  if (is("Rollback")) {
    c.DefaultTransaction()->Rollback();
    return ScriptValue(int64_t{0});
  }
  throw Exception(Format("Metoda %s není implementována!", "TIBCConnection." + name));
}

// The primary-key columns of a table in key order: into the script's list, and as the result
// joined with ";" (the form of a dataset's key fields).
ScriptValue QueryKeyFields(TIBCQuery& dataset, TfsArgs& a) {
  std::string table = StrictText(a, 0);
  TScriptStrings& list = List(a, 1);
  std::vector<std::string> names;
  std::string joined = dataset.QueryKeyFields(table, names);
  list.items = std::move(names);
  return ScriptValue(joined);
}

// The class scripts see a dataset's options object as (no members of its own).
std::shared_ptr<TfsClassInfo>& DataSetOptionsClass() {
  // Set by Register; GetProp wraps a dataset's Options with it.
  static std::shared_ptr<TfsClassInfo> cls;
  return cls;
}

// The class scripts see transactions as (from the database class library).
std::shared_ptr<TfsClassInfo>& TransactionClass() {
  // Found in the unit by Register, not added there. It is empty when the unit lacks the class, and
  // in that case DefaultTransaction is not declared.
  static std::shared_ptr<TfsClassInfo> cls;
  return cls;
}

void Register(TfsScript& u) {
  // Every member below shares these three entry points, which tell the members apart by class and
  // member name.
  auto call = &TfsIBDACFunctions::CallMethod;
  auto get = &TfsIBDACFunctions::GetProp;
  auto set = &TfsIBDACFunctions::SetProp;

  // 1: the connection class: its own members (the password is never readable), then the
  // operations of the connection extension.
  std::shared_ptr<TfsClassInfo> connection = u.FindClass("TIBCConnection");
  // Reuses a TIBCConnection class the unit already has and adds the members to it; otherwise
  // declares the class under TComponent.
  if (!connection) connection = u.AddClass("TIBCConnection", "TComponent");
  TransactionClass() = u.FindClass("TIBCTransaction");
  // Connected is the only one of these with a setter; SetProp handles it and LastError.
  connection->AddProperty("Connected", "Boolean", get, set);
  connection->AddProperty("InTransaction", "Boolean", get);
  if (TransactionClass()) connection->AddProperty("DefaultTransaction", "TIBCTransaction", get);
  for (const char* p : {"Database", "Server", "Username"}) connection->AddProperty(p, "string", get);
  for (const char* m : {"procedure Connect", "procedure Disconnect", "procedure StartTransaction", "procedure Commit",
                        "procedure Rollback", "function ExecSQL(Text: string; const Params: array of variant): variant"})
    connection->AddMethod(m, call);
  for (const char* p : {"ServerMajorVersion", "ServerMinorVersion", "ServerBuild", "ServerRelease"})
    connection->AddProperty(p, "integer", get);
  connection->AddProperty("Handle", "Pointer", get);
  connection->AddProperty("IsReadOnly", "Boolean", get);
  connection->AddProperty("DBSQLDialect", "Integer", get);
  connection->AddProperty("LastError", "integer", get, &TfsIBDACFunctions::SetProp);
  // Each declaration is dispatched through CallMethod to ConnectionMethod by its name, so a name
  // added here needs a matching branch there or the call raises.
  static const char* const methods[] = {
      "function QueryValue(aSQL: string; FieldNo: integer): Variant;",
      "function ViewExists(ViewName: string):Boolean",
      "function TableExists(TableName: string):Boolean",
      "function RelationExists(RelationName: string):Boolean",
      "function FieldExists(TableName, FieldName: string):Boolean",
      "function IndexExists(IndexName: string):Boolean",
      "function ForeignKeyConstraintExists(RI: string):Boolean",
      "function GeneratorExists(GenName: string):Boolean",
      "function ProcedureExists(ProcName: string):Boolean",
      "function FunctionExists(FunctionName: string):Boolean",
      "function RoleExists(RoleName: string):Boolean",
      "procedure AddField(TableName, FieldName, DataType, Description: string; Position: integer)",
      "procedure AlterComputedField(TableName, FieldName, NewSource: string)",
      "procedure AddDomain(sDomainName, sDataType, sDesc:string)",
      "procedure CreateField(TableName, FieldName, DataType, Desc:string; Position: integer)",
      "procedure CreateDomain(DomainName, DataType, Description: string)",
      "procedure CreateGenerator(GenName: string; Value: integer; Description: string)",
      "procedure CreateIndex(const AIndexName, ATableName, AColumns: string; ADescription: string=''; AUnique: "
      "Boolean=false; ADescending: Boolean=false)",
      "procedure CreateRole(ARoleName: string; ADescription: string='')",
      "procedure DropDomain(ADomainName: string)",
      "procedure DropField(ATableName, AFieldName: string)",
      "function GetIndexNames(AList: TStrings; AActive, AInactive, ASystem: Boolean;  ATableName: string; AIgnore: "
      "array of string): integer",
      "function GetProcedureNames(AList: TStrings; AIgnore: array of string): integer",
      "function GetRelationNames(AList: TStrings; ATables, AViews, ASystem: Boolean; AIgnore: array of string): integer",
      "function IsFirebirdConnect():Boolean",
      "function GetTablePrimaryKeyConstraint(TableName: string): string",
      "function GetTablePrimaryKeyIndex(TableName: string): string",
      "function GetPrivileges(const UserName, ObjectName: string;UserType, ObjectType: integer): integer",
      "function GrantPrivileges(const AUserName, AObjectName: string;AUserType, AObjectType, APrivileges: integer): "
      "integer",
      "procedure RevokeAllPrivileges(const AUserName, AObjectName: string;AUserType, AObjectType: integer)",
      "procedure SetPrivileges(const AUserName, AObjectName: string;AUserType, AObjectType, APrivileges: integer)",
      "procedure GetTableNames(TableNames:TStrings; WithSystem:Boolean)",
      "procedure GetFieldNames(TableName: string; FieldNames: TStrings)",
      "function GetServerTime():TDatetime",
      "procedure ExecProc(Name: string; const Params: array of variant)",
      "function ExecSQLEx(Text: string; const Params: array of variant): variant",
      "procedure ExecProcEx(Name: string; const Params: array of variant)",
      "procedure GetGeneratorNames(List: TStrings)",
      "procedure CommitRetaining",
      "procedure RollbackRetaining",
      "procedure CreateDatabase",
      "procedure DropDatabase",
      "procedure Open",
      "procedure Close",
  };
  for (const char* m : methods) connection->AddMethod(m, call);

  u.AddClass("TIBCConnectionOptions", "TPersistent");                    // 2
  u.AddEnum("TIBCProtocol", "TCP, NetBEUI, SPX");                         // 3
  DataSetOptionsClass() = u.AddClass("TIBCDataSetOptions", "TPersistent");  // 4
  u.AddClass("TCustomDADataSet", "TDataset");                             // 5
  // Lock, Unlock and QueryKeyFields are declared on this class, and CallMethod matches them by
  // this class name.
  auto dataset = u.AddClass("TCustomIBCDataSet", "TCustomDADataSet");     // 6
  dataset->AddMethod("procedure Lock", call);
  dataset->AddMethod("procedure Unlock", call);
  dataset->AddMethod("function QueryKeyFields(TableName: string; List: TStrings): string", call);
  dataset->AddProperty("Options", "TIBCDatasetOptions", get);
  u.AddClass("TIBCParams", "TParams");                                    // 7
  u.AddEnum("TGeneratorMode", "gmInsert, gmPost");                        // 8
  u.AddEnum("TLockMode", "lmNone, lmLockImmediate, lmLockDelayed");       // 9
  // As with the connection, a class already in the unit is reused.
  std::shared_ptr<TfsClassInfo> query = u.FindClass("TIBCQuery");         // 10
  if (!query) query = u.AddClass("TIBCQuery", "TCustomIBCDataSet");
  // Both return the database library's script lists, so edits made to them are applied by
  // ApplyScriptSQL before the statement runs.
  query->AddProperty("SelectSQL", "TStrings", get);
  query->AddProperty("UpdateSQL", "TStrings", get);
  auto table = u.AddClass("TIBCTable", "TCustomIBCDataSet");              // 11
  table->AddMethod("procedure PrepareSQL", call);
  table->AddMethod("procedure EmptyTable", call);
  table->AddMethod("procedure DeleteTable", call);
  table->AddProperty("Exists", "Boolean", get);
  auto proc = u.AddClass("TIBCStoredProc", "TCustomIBCDataSet");          // 12
  proc->AddMethod("procedure PrepareSQL(IsQuery: boolean)", call);
  proc->AddMethod("procedure ExecProc", call);
}

}  // namespace

TfsIBDACFunctions::TfsIBDACFunctions(TfsScript* script) : TfsRTTIModule(script) {
  // Registration runs inside a TfsAddedByScope that names this module.
  TfsAddedByScope marking(*script, this);
  Register(*script);
}

ScriptValue TfsIBDACFunctions::CallMethod(void* instance, const TfsClassInfo* cls, const std::string& methodName,
                                          TfsArgs& args) {
  // Every connection member goes to ConnectionMethod, which raises for names it does not know.
  if (SameText(cls->name, "TIBCConnection")) return ConnectionMethod(*static_cast<TIBCConnection*>(instance), methodName, args);
  if (SameText(cls->name, "TCustomIBCDataSet") && SameText(methodName, "QueryKeyFields"))
    return QueryKeyFields(*static_cast<TIBCQuery*>(instance), args);
  if (SameText(cls->name, "TIBCTable")) {
    // The instance pointer is taken as a TIBCQuery and then narrowed with static_cast, so it must
    // really point at that subclass.
    auto& table = *static_cast<TIBCTable*>(static_cast<TIBCQuery*>(instance));
    if (SameText(methodName, "PrepareSQL")) {
      table.PrepareSQL();
      return ScriptValue(int64_t{0});
    }
    if (SameText(methodName, "EmptyTable")) {
      table.EmptyTable();
      return ScriptValue(int64_t{0});
    }
    if (SameText(methodName, "DeleteTable")) {
      table.DeleteTable();
      return ScriptValue(int64_t{0});
    }
  } else if (SameText(cls->name, "TIBCStoredProc")) {
    auto& proc = *static_cast<TIBCStoredProc*>(static_cast<TIBCQuery*>(instance));
    if (SameText(methodName, "PrepareSQL")) {
      proc.PrepareSQL(args[0].AsBoolean());
      return ScriptValue(int64_t{0});
    }
    if (SameText(methodName, "ExecProc")) {
      // The script's SQL list is applied before the procedure runs, as dataset Open does.
      ApplyScriptSQL(proc);
      proc.ExecProc();
      return ScriptValue(int64_t{0});
    }
  }
  if (SameText(cls->name, "TCustomIBCDataSet")) {
    auto& dataset = *static_cast<TIBCQuery*>(instance);
    if (SameText(methodName, "Lock")) {
      dataset.Lock();
      return ScriptValue(int64_t{0});
    }
    if (SameText(methodName, "Unlock")) {
      dataset.UnLock();
      return ScriptValue(int64_t{0});
    }
  }
  // Unknown members of the dataset classes raise, while other classes fall through to 0.
  if (SameText(cls->name, "TCustomIBCDataSet") || SameText(cls->name, "TIBCTable") || SameText(cls->name, "TIBCStoredProc"))
    throw Exception(Format("Metoda %s není implementována!", cls->name + "." + methodName));
  return ScriptValue(int64_t{0});
}

// Unknown classes and unknown properties read as 0.
ScriptValue TfsIBDACFunctions::GetProp(void* instance, const TfsClassInfo* cls, const std::string& propName, TfsArgs&) {
  if (SameText(cls->name, "TIBCConnection")) {
    auto& c = *static_cast<TIBCConnection*>(instance);
    TIBCConnectionHelper h(c);
    if (SameText(propName, "ServerMajorVersion")) return ScriptValue(int64_t{h.ServerMajorVersion()});
    if (SameText(propName, "ServerMinorVersion")) return ScriptValue(int64_t{h.ServerMinorVersion()});
    if (SameText(propName, "ServerBuild")) return ScriptValue(int64_t{h.ServerBuild()});
    if (SameText(propName, "ServerRelease")) return ScriptValue(int64_t{h.ServerRelease()});
    // The attachment's handle number (not an address: scripts never see addresses).
    if (SameText(propName, "Handle")) return ScriptValue(static_cast<int64_t>(*c.Handle()));
    if (SameText(propName, "IsReadOnly")) return ScriptValue(c.IsReadOnly());
    if (SameText(propName, "DBSQLDialect")) return ScriptValue(int64_t{c.DBSQLDialect()});
    if (SameText(propName, "LastError")) return ScriptValue(int64_t{c.LastError});
    if (SameText(propName, "Connected")) return ScriptValue(c.Connected());
    // Reports whether the connection's default transaction is active.
    if (SameText(propName, "InTransaction")) return ScriptValue(c.DefaultTransaction()->Active());
    if (SameText(propName, "DefaultTransaction"))
      return ScriptObjects::Instance().HandleFor(c.DefaultTransaction(), TransactionClass());
    if (SameText(propName, "Database")) return ScriptValue(c.Database);
    if (SameText(propName, "Server")) return ScriptValue(c.Server);
    if (SameText(propName, "Username")) return ScriptValue(c.Username);
  } else if (SameText(cls->name, "TIBCQuery")) {
    auto& q = *static_cast<TIBCQuery*>(instance);
    if (SameText(propName, "SelectSQL")) return ScriptSQLList(q);
    if (SameText(propName, "UpdateSQL")) return ScriptUpdateSQLList(q);
  } else if (SameText(cls->name, "TIBCTable")) {
    if (SameText(propName, "Exists")) return ScriptValue(static_cast<TIBCTable*>(static_cast<TIBCQuery*>(instance))->Exists());
  } else if (SameText(cls->name, "TCustomIBCDataSet")) {
    // A handle for the Options member itself, under a class that has no members.
    if (SameText(propName, "Options"))
      return ScriptObjects::Instance().HandleFor(&static_cast<TIBCQuery*>(instance)->Options, DataSetOptionsClass());
  }
  return ScriptValue(int64_t{0});
}

void TfsIBDACFunctions::SetProp(void* instance, const TfsClassInfo* cls, const std::string& propName, TfsArgs&,
                                const ScriptValue& value) {
  // Only connection properties can be written; anything else is ignored.
  if (!SameText(cls->name, "TIBCConnection")) return;
  auto& c = *static_cast<TIBCConnection*>(instance);
  // LastError is stored as given. Connected changes only when the value differs, so setting it to
  // its current state does nothing.
  if (SameText(propName, "LastError")) c.LastError = value.AsInteger();
  if (SameText(propName, "Connected") && value.AsBoolean() != c.Connected()) c.SetConnected(value.AsBoolean());
}

void fsIBDACRTTIInitialize() {
  static std::once_flag once;
  // The database library's factory is listed first because Register looks up TIBCTransaction,
  // which that library adds.
  std::call_once(once, [] {
    fsDBRTTIInitialize();
    fsRTTIModules().push_back([](TfsScript* unit) { return std::make_unique<TfsIBDACFunctions>(unit); });
  });
  // Runs on every call, as fsDBRTTIInitialize does.
  fsAddRTTIModules();
}
