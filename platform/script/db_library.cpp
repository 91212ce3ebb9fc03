/*
 * Bridges host database queries and transactions into the script engine. ToScriptValue and
 * ToDatabaseValue convert values in each direction. DBModule registers TField, TDataSet, TParams
 * and TIBCTransaction classes whose members forward to TIBCQuery and TIBCTransaction. A
 * process-wide DbState, guarded by one mutex, keeps a script string list mirroring each query's
 * SQL, and one FieldRef per query and upper-cased field name, so repeated lookups return the same
 * engine object. Script edits to the SQL list reach the query only through ApplyScriptSQL, which
 * Open, ExecSQL and setting Active to true call before running the statement.
 */
#include "platform/script/db_library.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/conversions.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "platform/script/strings.h"

// Integer and Int64 both become a 64-bit script integer, and DateTime passes its day-number
// double. Arrays convert element by element, recursing into nested arrays. Any type not matched in
// the switch falls through to an empty script value.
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
  return ScriptValue();
}

// Mirrors ToScriptValue, except that a script DateTime is rewrapped as TDateTime from its raw
// double. An object raises EInvalidCast rather than being passed on.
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

// dataset.SQL as a script string list, and what was last exchanged with the query.
struct SqlList : TScriptStrings {
  // The statement text as last read from or written to the query. ListOf and ApplyScriptSQL
  // compare against it to tell which side changed.
  std::string synced;
};

// A field of a query by name, found again at every use, so that it never outlives its row set.
struct FieldRef : ScriptObject {
  // Not owned; the FieldRef itself lives in DbState, keyed by this pointer.
  TIBCQuery* query = nullptr;
  std::string name;
  // Looks the field up by name on each call, so it follows the query's current row set. An unknown
  // name fails inside FieldByName.
  TIBCField& Get() const { return query->FieldByName(name); }
};

struct DbState {
  std::mutex mutex;
  std::map<TIBCQuery*, std::unique_ptr<SqlList>> sql;
  // Keyed by query and upper-cased field name, so 'id' and 'ID' share one FieldRef, which keeps
  // the spelling first requested.
  std::map<std::pair<TIBCQuery*, std::string>, std::unique_ptr<FieldRef>> fields;
  // Set by Register: the unit's TStrings class and the TField class, used when handles are
  // created.
  std::shared_ptr<TfsClassInfo> stringsClass, fieldClass;
};

DbState& State() {
  // Allocated once and never deleted, so references handed out stay valid for the rest of the
  // process.
  static DbState* state = new DbState;
  return *state;
}

SqlList& ListOf(TIBCQuery& q) {
  DbState& s = State();
  std::lock_guard lock(s.mutex);
  // operator[] creates an empty slot for a query seen for the first time; the list is then kept
  // for later calls.
  auto& slot = s.sql[&q];
  if (!slot) slot = std::make_unique<SqlList>();
  // Reloads the list only when the query's SQL differs from what was last exchanged, so unapplied
  // script edits otherwise stay in the list. If both sides changed, the host's text wins and the
  // script edits are replaced.
  if (slot->synced != q.SQL()) {
    // The host changed the statement: the list shows it.
    slot->SetText(q.SQL());
    slot->synced = q.SQL();
  }
  return *slot;
}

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
  // The map mutex covers only the lookup; HandleFor runs after it is released.
  lock.unlock();
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(ref), s.fieldClass);
}

TIBCQuery& Query(void* p) { return *static_cast<TIBCQuery*>(p); }
TIBCTransaction& Transaction(void* p) { return *static_cast<TIBCTransaction*>(p); }
const FieldRef& Field(void* p) {
  // Rejects any engine object that is not a FieldRef, so a TField member called on another object
  // raises EInvalidCast.
  auto* f = dynamic_cast<FieldRef*>(static_cast<ScriptObject*>(p));
  if (!f) throw EInvalidCast("Invalid class typecast");
  return *f;
}

using Args = TfsArgs;
using Cls = const TfsClassInfo*;
using Name = const std::string&;

// Registers the database classes while the unit's AddedBy names this module. The previous value is
// restored both on success and when Register throws.
class DBModule : public TfsRTTIModule {
 public:
  explicit DBModule(TfsScript* unit) : TfsRTTIModule(unit) {
    const void* saved = unit->AddedBy;
    unit->AddedBy = this;
    try {
      Register(*unit);
    } catch (...) {
      unit->AddedBy = saved;
      throw;
    }
    unit->AddedBy = saved;
  }

 private:
  static void Register(TfsScript& u) {
    DbState& s = State();
    // TStrings must already be registered in this unit; its class info is reused for the SQL list
    // handles.
    s.stringsClass = u.FindClass("TStrings");

    auto field = u.AddClass("TField", "TObject");
    field->engineObjects = true;
    s.fieldClass = field;
    // Captures field by reference and is used only inside Register. Each getter it creates
    // captures just the function pointer and resolves the FieldRef and its current field on every
    // read.
    auto fieldGetter = [&](const char* name, const char* type, ScriptValue (*get)(TIBCField&)) {
      field->AddProperty(name, type, [get](void* p, Cls, Name, Args&) { return get(Field(p).Get()); });
    };
    fieldGetter("AsString", "string", [](TIBCField& f) { return ScriptValue(f.AsString()); });
    fieldGetter("AsInteger", "Integer", [](TIBCField& f) { return ScriptValue(int64_t{f.AsInteger()}); });
    fieldGetter("AsLargeInt", "Int64", [](TIBCField& f) { return ScriptValue(f.AsInt64()); });
    fieldGetter("AsFloat", "Double", [](TIBCField& f) { return ScriptValue(f.AsFloat()); });
    fieldGetter("AsBoolean", "Boolean", [](TIBCField& f) { return ScriptValue(f.AsBoolean()); });
    fieldGetter("AsDateTime", "TDateTime", [](TIBCField& f) { return ScriptValue::DateTime(f.AsDateTime().Value); });
    fieldGetter("AsVariant", "Variant", [](TIBCField& f) { return ToScriptValue(f.AsVariant()); });
    // Value reads the same as AsVariant.
    fieldGetter("Value", "Variant", [](TIBCField& f) { return ToScriptValue(f.AsVariant()); });
    fieldGetter("IsNull", "Boolean", [](TIBCField& f) { return ScriptValue(f.IsNull()); });
    fieldGetter("FieldName", "string", [](TIBCField& f) { return ScriptValue(f.FieldName()); });

    auto dataset = u.AddClass("TDataSet", "TComponent");
    // Returns the same shared list on every read, reloading it from the query when the host has
    // changed the statement.
    dataset->AddProperty("SQL", "TStrings", [](void* p, Cls, Name, Args&) { return ScriptSQLList(Query(p)); });
    // Open and ExecSQL first push any script edit of the SQL list into the query.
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
    dataset->AddMethod("procedure Close", [](void* p, Cls, Name, Args&) {
      Query(p).Close();
      return ScriptValue();
    });
    dataset->AddMethod("procedure Next", [](void* p, Cls, Name, Args&) {
      Query(p).Next();
      return ScriptValue();
    });
    dataset->AddMethod("function FieldByName(FieldName: string): TField",
                       [](void* p, Cls, Name, Args& a) { return FieldHandle(Query(p), a[0].AsString()); });
    // Resolves the index to a field name and goes through FieldHandle, so Fields[i] and
    // FieldByName for the same field return the same object.
    dataset->AddIndexProperty("Fields", "Integer", "TField", [](void* p, Cls, Name, Args& i) {
      TIBCQuery& q = Query(p);
      return FieldHandle(q, q.Fields(i[0].AsInteger()).FieldName());
    });
    dataset->AddProperty("Eof", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Query(p).Eof()); });
    dataset->AddProperty(
        "Active", "Boolean", [](void* p, Cls, Name, Args&) { return ScriptValue(Query(p).Active()); },
        [](void* p, Cls, Name, Args&, const ScriptValue& v) {
          // Assigning the current state does nothing, so it neither reopens the query nor
          // re-applies the SQL.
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

    u.AddClass("TParams", "TPersistent");
    auto tr = u.AddClass("TIBCTransaction", "TComponent");
    // Turns each TIBCTransaction member pointer into a parameterless script procedure. op is
    // captured by value because the created method outlives this call.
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

// Returns the engine handle for the query's string list as a TStrings object, using the class
// looked up in Register.
ScriptValue ScriptSQLList(TIBCQuery& query) {
  SqlList& list = ListOf(query);
  return ScriptObjects::Instance().HandleFor(static_cast<ScriptObject*>(&list), State().stringsClass);
}

void ApplyScriptSQL(TIBCQuery& query) {
  DbState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.sql.find(&query);
  // With no list, the script never read SQL, so the query keeps its own statement.
  if (it == s.sql.end()) return;
  SqlList& list = *it->second;
  std::string text = list.Text();
  // Text ends every line with CR LF; the statement does not need the last one.
  if (text.size() >= 2) text.resize(text.size() - 2);
  // Example: items {"select 1"} give Text "select 1\r\n", which is trimmed to "select 1". The
  // query is updated only if that differs from synced, and synced then takes the query's own
  // reading back.
  if (text != list.synced) {
    query.SetSQL(text);
    list.synced = query.SQL();
  }
}

// call_once adds the module factory to the list a single time however often this runs, while
// fsAddRTTIModules is called on every call.
void fsDBRTTIInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    fsRTTIModules().push_back([](TfsScript* unit) { return std::make_unique<DBModule>(unit); });
  });
  fsAddRTTIModules();
}
