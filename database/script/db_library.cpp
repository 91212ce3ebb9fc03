/*
 * Exposes Firebird queries, their fields and parameters, and transactions to scripts, and keeps
 * each query's statement text in step with a script string list. Field, parameter and
 * parameter-list handles are small ScriptObject records kept in one process-wide DbState. They are
 * keyed by query pointer and by upper-cased name or position, so repeated lookups give back the
 * same object, and each record finds its live field or parameter again on every use. Statement
 * text flows both ways: ListOf pulls the query's text into the list when the host changed it, and
 * ApplyScriptSQL pushes the list's text back. Dataset operations that run a statement or read
 * parameters call ApplyScriptSQL first.
 */
#include "database/script/db_library.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "platform/script/strings.h"

// Integer and Int64 both become 64-bit script integers. Arrays convert element by element,
// recursing into nested arrays.
ScriptValue ToScriptValue(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Empty: return ScriptValue();
    case Variant::Type::Null: return ScriptValue::Null();
    case Variant::Type::Boolean: return ScriptValue(v.AsBoolean());
    case Variant::Type::Integer:
    case Variant::Type::Int64: return ScriptValue(v.AsInt64());
    case Variant::Type::Double: return ScriptValue(v.AsDouble());
    case Variant::Type::String: return ScriptValue(v.AsString());
    case Variant::Type::Bytes: return ScriptValue(v.AsBytes());
    case Variant::Type::DateTime: return ScriptValue::DateTime(v.AsDateTime().Value);
    case Variant::Type::Array: {
      std::vector<ScriptValue> items;
      for (const Variant& item : v.AsArray()) items.push_back(ToScriptValue(item));
      return ScriptValue::FromList(std::move(items));
    }
  }
  // Reached only for a type value outside the listed cases, and gives an empty script value.
  return ScriptValue();
}

// A script DateTime arrives as its raw float and is wrapped in TDateTime unchanged. An object has
// no database form and raises EInvalidCast, also when it sits inside an array.
Variant ToDatabaseValue(const ScriptValue& v) {
  switch (v.kind()) {
    case ValueKind::Empty: return Variant();
    case ValueKind::Null: return Variant::Null();
    case ValueKind::Boolean: return Variant(v.RawBool());
    case ValueKind::Integer: return Variant(v.RawInt());
    case ValueKind::Float: return Variant(v.RawFloat());
    case ValueKind::DateTime: return Variant(TDateTime{v.RawFloat()});
    case ValueKind::String: return Variant(v.RawString());
    case ValueKind::Array: {
      std::vector<Variant> items;
      for (const ScriptValue& item : v.RawArray().items) items.push_back(ToDatabaseValue(item));
      return Variant(std::move(items));
    }
    case ValueKind::Object: throw EInvalidCast("An object cannot be passed to the database");
  }
  return Variant();
}

namespace {

// A statement text of a query as a script string list, and what was last exchanged with the
// query: dataset.SQL (the statement) or UpdateSQL (the update statement).
enum class SqlSlot { Select, Update };

struct SqlList : TScriptStrings {
  // The text the query held when the list and the query last agreed. ListOf compares it with the
  // query to notice changes made by the host. ApplyScriptSQL compares the list's text with it to
  // notice changes made by the script.
  std::string synced;
};

// Select maps to the query's SQL() getter and Update to its SQLUpdate field. SetSlotText writes
// the same pair, so the two functions must change together.
const std::string& SlotText(const TIBCQuery& q, SqlSlot slot) { return slot == SqlSlot::Select ? q.SQL() : q.SQLUpdate; }

void SetSlotText(TIBCQuery& q, SqlSlot slot, std::string text) {
  if (slot == SqlSlot::Select) q.SetSQL(std::move(text));
  else q.SQLUpdate = std::move(text);
}

// A parameter of a query, found again at every use by its position and name, so that it never
// outlives the statement text it came from.
struct ParamRef : ScriptObject {
  TIBCQuery* query = nullptr;
  // The position at the time the handle was last handed out; ParamHandle rewrites it, together
  // with the name, on every lookup.
  int index = 0;
  std::string name;  // "" for a "?" marker
  // Trusts the stored position while the parameter there still has the stored name, compared
  // case-insensitively. Otherwise an unnamed marker cannot be found again and raises, and a named
  // one is looked up by name, which raises when the current text lacks it. Example: a handle for
  // NAME at position 1 of an insert fails both checks once the text becomes a select with only
  // :first, and ParamByName("NAME") raises.
  TIBCParam& Get() const {
    if (index < query->ParamCount() && SameText(query->Params(index).Name, name)) return query->Params(index);
    if (name.empty()) throw Exception(Format("List index out of bounds (%d)", index));
    return query->ParamByName(name);
  }
};

// dataset.Params: the parameters of the query's current statement.
struct ParamsRef : ScriptObject {
  // Holds no parameter itself, so Count and Items read the query's parameters afresh on each use.
  TIBCQuery* query = nullptr;
};

// A field of a query by name, found again at every use, so that it never outlives its row set.
struct FieldRef : ScriptObject {
  TIBCQuery* query = nullptr;
  std::string name;
  // Looks the field up by name every time. After a reopen or a new statement the handle reads the
  // new row set's field of that name, or raises if there is none.
  TIBCField& Get() const { return query->FieldByName(name); }
};

// Process-wide registry of the objects handed to scripts. Each record sits behind a unique_ptr, so
// its address, which the script object registry holds, stays fixed while the maps grow. Keys pair
// the query pointer with the slot, an upper-cased field name or a parameter key, so the same query
// and name give back the same record.
struct DbState {
  // Guards every map here. Callers release it before HandleFor. ParamHandle applies the script
  // text before taking it, because ApplyScriptSQL locks it too and std::mutex is not recursive.
  std::mutex mutex;
  std::map<std::pair<TIBCQuery*, SqlSlot>, std::unique_ptr<SqlList>> sql;
  std::map<std::pair<TIBCQuery*, std::string>, std::unique_ptr<FieldRef>> fields;
  std::map<std::pair<TIBCQuery*, std::string>, std::unique_ptr<ParamRef>> params;
  std::map<TIBCQuery*, std::unique_ptr<ParamsRef>> paramLists;
  // Filled by DBModule::Register. stringsClass is looked up in the unit, not added here.
  std::shared_ptr<TfsClassInfo> stringsClass, fieldClass, paramClass, paramsClass;
};

// Built on first call and shared by every script unit in the process.
DbState& State() {
  static DbState state;
  return state;
}

// Creates the list on first use. If the query's current text differs from the last synced text,
// the host changed the text directly, so the list is reset to it and any script edits not yet
// applied are replaced. If the two are equal, the list keeps whatever the script has written
// since.
SqlList& ListOf(TIBCQuery& q, SqlSlot which) {
  DbState& s = State();
  std::lock_guard lock(s.mutex);
  auto& slot = s.sql[{&q, which}];
  if (!slot) slot = std::make_unique<SqlList>();
  if (slot->synced != SlotText(q, which)) {
    // The host changed the statement: the list shows it.
    slot->SetText(SlotText(q, which));
    slot->synced = SlotText(q, which);
  }
  return *slot;
}

// The list is found under the lock, but the handle is made after ListOf has released it.
ScriptValue ListHandle(TIBCQuery& q, SqlSlot which) {
  SqlList& list = ListOf(q, which);
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(&list), State().stringsClass);
}

// Validates the name before touching the map, so an unknown field never gets a record. Keys use
// the upper-cased name, so FieldByName('id'), FieldByName('ID') and Fields[0] for column ID share
// one record, which keeps the spelling first asked for.
ScriptValue FieldHandle(TIBCQuery& q, const std::string& name) {
  q.FieldByName(name);  // an unknown name fails here
  DbState& s = State();
  std::unique_lock lock(s.mutex);
  auto& slot = s.fields[{&q, UpperCase(name)}];
  if (!slot) {
    slot = std::make_unique<FieldRef>();
    slot->query = &q;
    slot->name = name;
  }
  FieldRef* ref = slot.get();
  lock.unlock();
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(ref), s.fieldClass);
}

// The parameter at that position of the query's current statement (the script's text applied).
ScriptValue ParamHandle(TIBCQuery& q, int index) {
  // Must run before the lock is taken, because it locks the same mutex. It makes Params reflect
  // the script's latest text.
  ApplyScriptSQL(q);
  TIBCParam& param = q.Params(index);
  DbState& s = State();
  std::unique_lock lock(s.mutex);
  // Named parameters are keyed by their upper-cased name and unnamed "?" markers by "#" plus their
  // position. For 'values (:id, :name, ?, :score)' the keys are ID, NAME, #2 and SCORE.
  auto& slot = s.params[{&q, param.Name.empty() ? "#" + std::to_string(index) : UpperCase(param.Name)}];
  if (!slot) slot = std::make_unique<ParamRef>();
  // Position and name are rewritten on every lookup, so an existing handle follows its parameter
  // to wherever the current text puts it.
  slot->query = &q;
  slot->index = index;
  slot->name = param.Name;
  ParamRef* ref = slot.get();
  lock.unlock();
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(ref), s.paramClass);
}

// A case-insensitive linear search over the named parameters, where the first match wins. It goes
// through ParamHandle, so the same record is reused.
ScriptValue ParamHandleByName(TIBCQuery& q, const std::string& name) {
  ApplyScriptSQL(q);
  for (int i = 0; i < q.ParamCount(); ++i)
    if (!q.Params(i).Name.empty() && SameText(q.Params(i).Name, name)) return ParamHandle(q, i);
  q.ParamByName(name);  // raises the unknown name
  return ScriptValue();
}

// Does not apply the script text; the TParams members do that when they are used.
ScriptValue ParamsHandle(TIBCQuery& q) {
  DbState& s = State();
  std::unique_lock lock(s.mutex);
  auto& slot = s.paramLists[&q];
  if (!slot) slot = std::make_unique<ParamsRef>();
  slot->query = &q;
  ParamsRef* ref = slot.get();
  lock.unlock();
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(ref), s.paramsClass);
}

// These two rely on the header's rule that such objects are a TIBCQuery or a TIBCTransaction. The
// three below instead check the handle's dynamic type and raise EInvalidCast on a mismatch.
TIBCQuery& Query(void* p) { return *static_cast<TIBCQuery*>(p); }
TIBCTransaction& Transaction(void* p) { return *static_cast<TIBCTransaction*>(p); }
const FieldRef& Field(void* p) {
  auto* f = dynamic_cast<FieldRef*>(static_cast<ScriptObject*>(p));
  if (!f) throw EInvalidCast("Invalid class typecast");
  return *f;
}
// Resolves through ParamRef::Get, so every property access finds the parameter again and raises
// for one the current text lacks.
TIBCParam& Param(void* p) {
  auto* r = dynamic_cast<ParamRef*>(static_cast<ScriptObject*>(p));
  if (!r) throw EInvalidCast("Invalid class typecast");
  return r->Get();
}
TIBCQuery& ParamsQuery(void* p) {
  auto* r = dynamic_cast<ParamsRef*>(static_cast<ScriptObject*>(p));
  if (!r) throw EInvalidCast("Invalid class typecast");
  return *r->query;
}

using Args = TfsArgs;
using Cls = const TfsClassInfo*;
using Name = const std::string&;

// Registers the database classes into one script unit while a TfsAddedByScope for this module is
// alive.
class DBModule : public TfsRTTIModule {
 public:
  explicit DBModule(TfsScript* unit) : TfsRTTIModule(unit) {
    TfsAddedByScope marking(*unit, this);
    Register(*unit);
  }

 private:
  static void Register(TfsScript& u) {
    DbState& s = State();
    // Expects the unit to contain TStrings already; the SQL list handles are given that class.
    s.stringsClass = u.FindClass("TStrings");

    auto field = u.AddClass("TField", "TObject");
    field->engineObjects = true;
    s.fieldClass = field;
    // The helper captures field by reference, which holds because it only runs inside Register.
    // The getter it stores keeps just the function pointer.
    auto fieldGetter = [&](const char* name, const char* type, ScriptValue (*get)(TIBCField&)) {
      field->AddProperty(name, type, [get](void* p, Cls, Name, Args&) { return get(Field(p).Get()); });
    };
    fieldGetter("AsString", "string", [](TIBCField& f) { return ScriptValue(f.AsString()); });
    // Widened to int64_t before it becomes a script value.
    fieldGetter("AsInteger", "Integer", [](TIBCField& f) { return ScriptValue(int64_t{f.AsInteger()}); });
    fieldGetter("AsLargeInt", "Int64", [](TIBCField& f) { return ScriptValue(f.AsInt64()); });
    fieldGetter("AsFloat", "Double", [](TIBCField& f) { return ScriptValue(f.AsFloat()); });
    fieldGetter("AsBoolean", "Boolean", [](TIBCField& f) { return ScriptValue(f.AsBoolean()); });
    fieldGetter("AsDateTime", "TDateTime", [](TIBCField& f) { return ScriptValue::DateTime(f.AsDateTime().Value); });
    fieldGetter("AsVariant", "Variant", [](TIBCField& f) { return ToScriptValue(f.AsVariant()); });
    // Reads the same as AsVariant; a Null field becomes script Null.
    fieldGetter("Value", "Variant", [](TIBCField& f) { return ToScriptValue(f.AsVariant()); });
    fieldGetter("IsNull", "Boolean", [](TIBCField& f) { return ScriptValue(f.IsNull()); });
    fieldGetter("FieldName", "string", [](TIBCField& f) { return ScriptValue(f.FieldName()); });

    auto dataset = u.AddClass("TDataSet", "TComponent");
    dataset->AddProperty("SQL", "TStrings", [](void* p, Cls, Name, Args&) { return ScriptSQLList(Query(p)); });
    // Applies the script's text first, so edits made through dataset.SQL reach the statement.
    dataset->AddMethod("procedure Open", [](void* p, Cls, Name, Args&) {
      ApplyScriptSQL(Query(p));
      Query(p).Open();
      return ScriptValue();
    });
    dataset->AddMethod("procedure ExecSQL", [](void* p, Cls, Name, Args&) {
      ApplyScriptSQL(Query(p));
      Query(p).Execute();
      return ScriptValue();
    });
    // Close and Next leave the text alone, since they start no statement.
    dataset->AddMethod("procedure Close", [](void* p, Cls, Name, Args&) {
      Query(p).Close();
      return ScriptValue();
    });
    dataset->AddMethod("procedure Next", [](void* p, Cls, Name, Args&) {
      Query(p).Next();
      return ScriptValue();
    });
    // Rows stream forward only: going back to the first row runs the select again (its rows
    // are then read as the transaction sees them now).
    dataset->AddMethod("procedure First", [](void* p, Cls, Name, Args&) {
      TIBCQuery& q = Query(p);
      // RecordCount counts the rows fetched so far. A reopen is needed once the cursor has passed
      // the first row: more than one row has been read, or a single row has been read and Next
      // reached Eof. A single row not yet passed, an empty result and a closed dataset are left as
      // they are. Example: with a one-row select, Next sets Eof with RecordCount 1, so First
      // reopens and the row reads again.
      if (q.Active() && (q.RecordCount() > 1 || (q.Eof() && q.RecordCount() > 0))) {
        q.Close();
        ApplyScriptSQL(q);
        q.Open();
      }
      return ScriptValue();
    });
    dataset->AddMethod("function FieldByName(FieldName: string): TField",
                       [](void* p, Cls, Name, Args& a) { return FieldHandle(Query(p), a[0].AsString()); });
    // Goes through the field's name, so Fields[i] and FieldByName share one handle.
    dataset->AddIndexProperty("Fields", "Integer", "TField", [](void* p, Cls, Name, Args& i) {
      TIBCQuery& q = Query(p);
      return FieldHandle(q, q.Fields(i[0].AsInteger()).FieldName());
    });
    dataset->AddProperty("Eof", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Query(p).Eof()); });
    dataset->AddProperty(
        "Active", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Query(p).Active()); },
        [](void* p, Cls, Name, Args&, const ScriptValue& v) {
          // Assigning the current state does nothing. Assigning true opens with the script's text
          // applied, and false closes.
          if (v.AsBoolean() == Query(p).Active()) return;
          if (v.AsBoolean()) {
            ApplyScriptSQL(Query(p));
            Query(p).Open();
          } else {
            Query(p).Close();
          }
        });
    dataset->AddProperty("RecordCount", "Integer", [](void* p, Cls, Name, Args&) { return ScriptValue(int64_t{Query(p).RecordCount()}); });
    dataset->AddProperty("FieldCount", "Integer", [](void* p, Cls, Name, Args&) { return ScriptValue(int64_t{Query(p).FieldCount()}); });
    dataset->AddProperty("RowsAffected", "Integer", [](void* p, Cls, Name, Args&) { return ScriptValue(Query(p).RowsAffected()); });

    dataset->AddProperty("Params", "TParams", [](void* p, Cls, Name, Args&) { return ParamsHandle(Query(p)); });
    dataset->AddMethod("function ParamByName(const Value: string): TParam",
                       [](void* p, Cls, Name, Args& a) { return ParamHandleByName(Query(p), a[0].AsString()); });

    // Parameters read back what was set; an unassigned or Null one reads as Null, "" or 0.
    auto param = u.AddClass("TParam", "TPersistent");
    param->engineObjects = true;
    s.paramClass = param;
    // Every getter reads the parameter's Variant and every setter writes through the parameter,
    // both via Param(p). A handle of a parameter the current text lacks therefore raises on every
    // access.
    auto paramProperty = [&](const char* name, const char* type, ScriptValue (*get)(const Variant&),
                             void (*set)(TIBCParam&, const ScriptValue&)) {
      param->AddProperty(
          name, type, [get](void* p, Cls, Name, Args&) { return get(Param(p).Value()); },
          [set](void* p, Cls, Name, Args&, const ScriptValue& v) { set(Param(p), v); });
    };
    // Empty and Null read as "" here, as 0 or 0.0 for the numeric getters, as false for AsBoolean
    // and as day 0.0 for AsDateTime.
    paramProperty(
        "AsString", "string", [](const Variant& v) { return ScriptValue(v.IsEmptyOrNull() ? std::string() : v.AsString()); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsString(v.AsString()); });
    paramProperty(
        "AsInteger", "Integer", [](const Variant& v) { return ScriptValue(int64_t{v.IsEmptyOrNull() ? 0 : v.AsInteger()}); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsInteger(v.AsInteger()); });
    paramProperty(
        "AsLargeInt", "Int64", [](const Variant& v) { return ScriptValue(v.IsEmptyOrNull() ? int64_t{0} : v.AsInt64()); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsInt64(v.AsInt64()); });
    paramProperty(
        "AsFloat", "Double", [](const Variant& v) { return ScriptValue(v.IsEmptyOrNull() ? 0.0 : v.AsDouble()); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsFloat(v.AsFloat()); });
    paramProperty(
        "AsBoolean", "Boolean", [](const Variant& v) { return ScriptValue(!v.IsEmptyOrNull() && v.AsBoolean()); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsBoolean(v.AsBoolean()); });
    // The script date's float is passed on as the TDateTime value.
    paramProperty(
        "AsDateTime", "TDateTime",
        [](const Variant& v) { return ScriptValue::DateTime(v.IsEmptyOrNull() ? 0.0 : v.AsDateTime().Value); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetAsDateTime(TDateTime{v.AsFloat()}); });
    // An unassigned parameter reads as script Null rather than empty, and a Null stays Null
    // through ToScriptValue. Writing converts with ToDatabaseValue, so assigning an object raises
    // EInvalidCast.
    paramProperty(
        "Value", "Variant", [](const Variant& v) { return v.IsEmpty() ? ScriptValue::Null() : ToScriptValue(v); },
        [](TIBCParam& p, const ScriptValue& v) { p.SetValue(ToDatabaseValue(v)); });
    // True for both an unassigned value and a Null one.
    param->AddProperty("IsNull", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Param(p).Value().IsEmptyOrNull()); });
    param->AddProperty("Name", "string", [](void* p, Cls, Name, Args&) { return ScriptValue(Param(p).Name); });
    param->AddMethod("procedure Clear", [](void* p, Cls, Name, Args&) {
      Param(p).Clear();
      return ScriptValue();
    });

    auto params = u.AddClass("TParams", "TPersistent");
    params->engineObjects = true;
    s.paramsClass = params;
    // Applies the script's text before counting, so Count right after setting dataset.SQL.Text
    // counts the new markers, four for the insert in the tests.
    params->AddProperty("Count", "Integer", [](void* p, Cls, Name, Args&) {
      TIBCQuery& q = ParamsQuery(p);
      ApplyScriptSQL(q);
      return ScriptValue(int64_t{q.ParamCount()});
    });
    params->AddIndexProperty(
        "Items", "Integer", "TParam", [](void* p, Cls, Name, Args& i) { return ParamHandle(ParamsQuery(p), i[0].AsInteger()); }, {},
        true);
    params->AddMethod("function ParamByName(const Value: string): TParam",
                      [](void* p, Cls, Name, Args& a) { return ParamHandleByName(ParamsQuery(p), a[0].AsString()); });
    auto tr = u.AddClass("TIBCTransaction", "TComponent");
    // Binds a parameterless transaction member function as a script procedure. op is captured by
    // value, so each method keeps its own.
    auto action = [&](const char* decl, void (TIBCTransaction::*op)()) {
      tr->AddMethod(decl, [op](void* p, Cls, Name, Args&) {
        (Transaction(p).*op)();
        return ScriptValue();
      });
    };
    action("procedure StartTransaction", &TIBCTransaction::StartTransaction);
    action("procedure Commit", &TIBCTransaction::Commit);
    action("procedure Rollback", &TIBCTransaction::Rollback);
    action("procedure CommitRetaining", &TIBCTransaction::CommitRetaining);
    action("procedure RollbackRetaining", &TIBCTransaction::RollbackRetaining);
    tr->AddProperty("Active", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Transaction(p).Active()); });
  }
};

}  // namespace

ScriptValue ScriptSQLList(TIBCQuery& query) { return ListHandle(query, SqlSlot::Select); }

ScriptValue ScriptUpdateSQLList(TIBCQuery& query) { return ListHandle(query, SqlSlot::Update); }

// Pushes only the lists that scripts have asked for; a query whose list was never made keeps its
// text.
void ApplyScriptSQL(TIBCQuery& query) {
  DbState& s = State();
  std::lock_guard lock(s.mutex);
  for (SqlSlot which : {SqlSlot::Select, SqlSlot::Update}) {
    auto it = s.sql.find({&query, which});
    if (it == s.sql.end()) continue;
    SqlList& list = *it->second;
    std::string text = list.Text();
    // Text ends every line with CR LF; the statement does not need the last one.
    if (text.size() >= 2) text.resize(text.size() - 2);
    // Writes only on a real change and records the query's own readback as synced, so the next
    // ListOf sees agreement and does not reset the list. Example: the line "select 1" gives Text
    // "select 1" plus CR LF, which is trimmed to "select 1", written once, and then left alone
    // while it stays unchanged.
    if (text != list.synced) {
      SetSlotText(query, which, text);
      list.synced = SlotText(query, which);
    }
  }
}

// The factory is listed once per process, but fsAddRTTIModules still runs on every call.
void fsDBRTTIInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    State();  // made before the registry of modules, so destroyed after every script object of it
    fsRTTIModules().push_back([](TfsScript* unit) { return std::make_unique<DBModule>(unit); });
  });
  fsAddRTTIModules();
}
