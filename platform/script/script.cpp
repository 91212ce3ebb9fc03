/*
 * Turns declaration texts into signatures, keeps class metadata whose lookups walk the ancestor
 * chain, maps object handles to live instances in one process-wide table, and runs TfsScript
 * scopes that compile, run and evaluate programs. Registration and compilation hold the recursive
 * registry mutex, so nested calls such as AddEnum calling AddConst, or AddClass calling FindClass,
 * do not deadlock. Handles from HandleFor are reused per instance and class. Handles from Adopt
 * carry an owning script and are freed when that script is cleared or destroyed. The global unit
 * is built lazily, after the handle table, and each listed module factory is instantiated once, in
 * list order.
 */
#include "platform/script/script.h"

#include <iostream>

#include "platform/base/conversions.h"
#include "platform/script/parser.h"
#include "platform/script/program.h"
#include "platform/script/runtime.h"
#include "platform/script/vm.h"

// --- arguments ---

ScriptValue& TfsArgs::operator[](size_t i) {
  // Out-of-range indexes throw instead of reading past the vector; the const overload forwards
  // here, so both forms are checked.
  if (i >= values_.size()) throw Exception("Argument index out of range: " + std::to_string(i));
  return values_[i];
}

void* TfsArgs::Instance(size_t i, std::string_view className) const {
  const ScriptValue& v = (*this)[i];
  // A nil object (handle 0) yields nullptr before any class check. After that, the handle must
  // still be in the table, since Free and Forget erase entries, and its recorded class must be
  // className or a descendant, compared case-insensitively.
  if (v.IsObject() && v.RawHandle() == 0) return nullptr;
  if (!v.IsObject()) throw EInvalidCast("Invalid class typecast");
  ScriptObjects::Entry e;
  if (!ScriptObjects::Instance().Find(v.RawHandle(), e)) throw EInvalidCast("Invalid object reference: the object was freed");
  if (!e.cls->InheritsFrom(className)) throw EInvalidCast("Invalid class typecast");
  return e.instance;
}

// Instance has already done the nil, liveness and class checks. The extra test requires the
// entry's scriptObject flag, which the ScriptObject overload of HandleFor sets, or Adopt sets for
// engineObjects classes; the static_cast relies on that flag.
ScriptObject* TfsArgs::EngineObject(size_t i, std::string_view className) const {
  const ScriptValue& v = (*this)[i];
  if (v.IsObject() && v.RawHandle() == 0) return nullptr;
  void* instance = Instance(i, className);
  ScriptObjects::Entry e;
  ScriptObjects::Instance().Find(v.RawHandle(), e);
  if (!e.scriptObject) throw EInvalidCast("Invalid class typecast");
  return static_cast<ScriptObject*>(instance);
}

// --- declarations ---

size_t TfsSignature::RequiredCount() const {
  // Counts leading parameters up to the first one with a default, so "(A: string; B: integer = 0;
  // C: string)" gives 1.
  size_t n = 0;
  while (n < params.size() && !params[n].hasDefault) ++n;
  return n;
}

namespace {

// Reduces a default-value expression to a constant. It handles literals, the names true, false and
// null in any case, nil as handle 0, an empty set constructor as an empty array, and unary minus
// over a foldable operand, which it folds recursively. Every other form raises "Constant
// expression expected".
ScriptValue FoldDefault(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Integer: return ScriptValue(e.integer);
    case ExprKind::Float: return ScriptValue(e.number);
    case ExprKind::Text: return ScriptValue(e.text);
    case ExprKind::Nil: return ScriptValue::ObjectHandle(0);
    case ExprKind::Name:
      if (SameText(e.text, "true")) return ScriptValue(true);
      if (SameText(e.text, "false")) return ScriptValue(false);
      if (SameText(e.text, "null")) return ScriptValue::Null();
      break;
    case ExprKind::Unary:
      if (e.negate) {
        ScriptValue v = FoldDefault(*e.left);
        try {
          return Negate(v);
        } catch (const Exception& ex) {
          // A failing Negate, such as negating text, becomes a script error at the minus sign's
          // position within the declaration text.
          RaiseScriptError(e.pos, ex.Message());
        }
      }
      break;
    case ExprKind::SetCtor:
      if (e.args.empty()) return ScriptValue::NewArray(0);
      break;
    default: break;
  }
  // Reached for unsupported kinds, for names other than the three literals, and for non-negating
  // unary or non-empty set expressions.
  RaiseScriptError(e.pos, "Constant expression expected");
}

// Array types collapse to "ARRAY" whatever their element type; other names are upper-cased, so
// later comparisons need no case folding.
std::string TypeNameOf(const TypeRef& t) {
  if (t.isArray) return "ARRAY";
  return UpperCase(t.name);
}

}  // namespace

// Errors from ParseDeclaration or FoldDefault propagate as ScriptError. resultType stays empty for
// procedures and constructors. Defaults are folded once here, so each call copies stored values
// instead of re-evaluating.
TfsSignature ParseSignature(std::string_view declaration) {
  RoutineDecl decl = ParseDeclaration(declaration);
  TfsSignature sig;
  sig.name = decl.name;
  sig.upperName = UpperCase(decl.name);
  sig.isFunction = decl.kind == RoutineKind::Function;
  sig.isConstructor = decl.kind == RoutineKind::Constructor;
  sig.resultType = sig.isFunction ? TypeNameOf(decl.result) : "";
  for (const ParamDecl& p : decl.params) {
    TfsParam param;
    param.name = p.name;
    param.typeName = TypeNameOf(p.type);
    param.byRef = p.byRef;
    if (p.defaultValue) {
      param.hasDefault = true;
      param.defaultValue = FoldDefault(*p.defaultValue);
    }
    sig.params.push_back(std::move(param));
  }
  return sig;
}

// --- classes ---

bool TfsClassInfo::InheritsFrom(std::string_view className) const {
  // Starts at this class, so a class inherits from itself; names match case-insensitively.
  for (const TfsClassInfo* c = this; c; c = c->ancestor.get())
    if (SameText(c->name, className)) return true;
  return false;
}

// The nearest definition wins: a descendant's method shadows an ancestor's of the same upper-case
// name. The key must already be upper case.
const TfsMethodInfo* TfsClassInfo::FindMethod(const std::string& upperName) const {
  for (const TfsClassInfo* c = this; c; c = c->ancestor.get()) {
    auto it = c->methods.find(upperName);
    if (it != c->methods.end()) return &it->second;
  }
  return nullptr;
}

const TfsPropertyInfo* TfsClassInfo::FindProperty(const std::string& upperName) const {
  for (const TfsClassInfo* c = this; c; c = c->ancestor.get()) {
    auto it = c->properties.find(upperName);
    if (it != c->properties.end()) return &it->second;
  }
  return nullptr;
}

// The first class up the chain that names a default decides; if FindProperty cannot resolve that
// name from there, the result is nullptr without searching further up.
const TfsPropertyInfo* TfsClassInfo::FindDefaultProperty() const {
  for (const TfsClassInfo* c = this; c; c = c->ancestor.get())
    if (!c->defaultProperty.empty()) return c->FindProperty(c->defaultProperty);
  return nullptr;
}

// Returns a pointer into the owning class's member, usable while that class info lives.
const std::function<void(void*)>* TfsClassInfo::FindDestroy() const {
  for (const TfsClassInfo* c = this; c; c = c->ancestor.get())
    if (c->destroy) return &c->destroy;
  return nullptr;
}

namespace {

// Adds `member` to the class under its declaration's name, unless the class holds a member of
// that name.
void AddMember(TfsClassInfo& cls, std::string_view declaration, TfsMethodInfo member) {
  // The lock is taken before parsing. Because the mutex is recursive, callers that already hold it
  // are fine.
  std::lock_guard lock(TfsScript::RegistryMutex());
  TfsSignature sig = ParseSignature(declaration);
  // A duplicate name keeps the first registration, even when one is a method and the other a
  // constructor.
  if (cls.methods.count(sig.upperName)) return;
  member.owner = &cls;
  std::string key = sig.upperName;
  member.signature = std::move(sig);
  cls.methods.emplace(key, std::move(member));
}

// Adds a property with `indexCount` indexes (0: a plain property) under its name, unless the class
// holds a property of that name; answers whether it was added. The caller holds the registry's
// lock.
bool AddPropertyMember(TfsClassInfo& cls, std::string_view name, std::string_view typeName, int indexCount,
                       TfsGetPropEvent get, TfsSetPropEvent set) {
  // The map key is upper-cased, while p.name keeps the caller's spelling for display.
  std::string key = UpperCase(name);
  if (cls.properties.count(key)) return false;
  TfsPropertyInfo p;
  p.name = std::string(name);
  p.typeName = UpperCase(typeName);
  p.indexCount = indexCount;
  p.get = std::move(get);
  p.set = std::move(set);
  p.owner = &cls;
  cls.properties.emplace(std::move(key), std::move(p));
  return true;
}

}  // namespace

// Only call is set here and only construct in AddConstructor, so each entry holds exactly one of
// the two callbacks.
void TfsClassInfo::AddMethod(std::string_view declaration, TfsCallMethodEvent call) {
  TfsMethodInfo m;
  m.call = std::move(call);
  AddMember(*this, declaration, std::move(m));
}

void TfsClassInfo::AddConstructor(std::string_view declaration, TfsConstructorEvent construct) {
  TfsMethodInfo m;
  m.construct = std::move(construct);
  AddMember(*this, declaration, std::move(m));
}

void TfsClassInfo::AddProperty(std::string_view name, std::string_view typeName, TfsGetPropEvent get, TfsSetPropEvent set) {
  std::lock_guard lock(TfsScript::RegistryMutex());
  AddPropertyMember(*this, name, typeName, 0, std::move(get), std::move(set));
}

void TfsClassInfo::AddIndexProperty(std::string_view name, std::string_view indexTypes, std::string_view typeName,
                                    TfsGetPropEvent get, TfsSetPropEvent set, bool isDefault) {
  std::lock_guard lock(TfsScript::RegistryMutex());
  // One more index than separators: "Integer; string" gives 2, and an empty text still gives 1.
  int indexCount = 1;
  for (char c : indexTypes)
    if (c == ',' || c == ';') ++indexCount;
  const std::string key = UpperCase(name);
  // The default is recorded only if this call actually added the property and no default exists
  // yet, so the first registered default wins.
  if (AddPropertyMember(*this, name, typeName, indexCount, std::move(get), std::move(set)) && isDefault &&
      defaultProperty.empty())
    defaultProperty = key;
}

// --- object handles ---

ScriptObjects& ScriptObjects::Instance() {
  // A function-local static: built on first call, with initialisation that C++11 makes
  // thread-safe.
  static ScriptObjects table;
  return table;
}

// An existing handle is reused only for the same class pointer and an ownerless entry. The same
// instance under two classes thus gets two handles, and a script-owned handle is never given to
// the host.
ScriptValue ScriptObjects::HandleFor(void* instance, const std::shared_ptr<TfsClassInfo>& cls) {
  if (!instance) return ScriptValue::ObjectHandle(0);
  std::lock_guard lock(mutex_);
  auto range = byInstance_.equal_range(instance);
  for (auto it = range.first; it != range.second; ++it) {
    const Entry& e = entries_[it->second];
    if (e.cls == cls && !e.owner) return ScriptValue::ObjectHandle(it->second);
  }
  // Handles only count up and are never reused, so a stale handle cannot resolve to a newer
  // object.
  uint64_t h = next_++;
  entries_[h] = Entry{instance, cls, nullptr, false};
  byInstance_.emplace(instance, h);
  return ScriptValue::ObjectHandle(h);
}

// A nil result finds no entry, since issued handles start above zero, so nothing is marked.
ScriptValue ScriptObjects::HandleFor(ScriptObject* object, const std::shared_ptr<TfsClassInfo>& cls) {
  ScriptValue v = HandleFor(static_cast<void*>(object), cls);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(v.RawHandle());
  if (it != entries_.end()) it->second.scriptObject = true;
  return v;
}

// Always issues a fresh handle, even for a known instance. cls must be non-null, because its
// engineObjects flag is read.
ScriptValue ScriptObjects::Adopt(void* instance, const std::shared_ptr<TfsClassInfo>& cls, const void* owner) {
  if (!instance) return ScriptValue::ObjectHandle(0);
  std::lock_guard lock(mutex_);
  uint64_t h = next_++;
  entries_[h] = Entry{instance, cls, owner, cls->engineObjects};
  byInstance_.emplace(instance, h);
  return ScriptValue::ObjectHandle(h);
}

// Copies the entry under the lock, so callers use it without holding the table's mutex.
bool ScriptObjects::Find(uint64_t handle, Entry& out) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return false;
  out = it->second;
  return true;
}

// The entry is removed under the lock. Forget then drops the instance's other handles, and destroy
// runs outside the non-recursive mutex, so a destroy that calls back into the table does not
// deadlock. Unknown handles return quietly, so a second Free of one handle does nothing.
void ScriptObjects::Free(uint64_t handle) {
  Entry e;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return;
    e = it->second;
    if (!e.owner) return;  // host objects belong to the host: Free does nothing to them
    entries_.erase(it);
    auto range = byInstance_.equal_range(e.instance);
    for (auto b = range.first; b != range.second; ++b)
      if (b->second == handle) {
        byInstance_.erase(b);
        break;
      }
  }
  // The instance's other handles (host views of the same object) stop working too.
  Forget(e.instance);
  // If no class up the chain has a destroy, the instance is only forgotten.
  if (auto* destroy = e.cls->FindDestroy()) (*destroy)(e.instance);
}

// Drops every handle of the instance, owned or not, without calling destroy.
void ScriptObjects::Forget(void* instance) {
  std::lock_guard lock(mutex_);
  auto range = byInstance_.equal_range(instance);
  for (auto it = range.first; it != range.second; ++it) entries_.erase(it->second);
  byInstance_.erase(range.first, range.second);
}

// Collects the handles first and frees them without the lock, because Free locks itself. A handle
// already erased by an earlier Free's Forget makes Free return at once.
void ScriptObjects::FreeOwnedBy(const void* owner) {
  std::vector<uint64_t> owned;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [h, e] : entries_)
      if (e.owner == owner) owned.push_back(h);
  }
  for (uint64_t h : owned) Free(h);
}

size_t ScriptObjects::CountOwnedBy(const void* owner) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [h, e] : entries_)
    if (e.owner == owner) ++n;
  return n;
}

// --- scripts ---

std::recursive_mutex& TfsScript::RegistryMutex() {
  static std::recursive_mutex mutex;  // nothing to destroy: a static, so usable to the very end
  return mutex;
}

// A default-built script hangs under the global unit, and this call creates it on first use. A
// null parent, as the global unit itself uses, ends name lookup.
TfsScript::TfsScript() : parent_(fsGlobalUnit()) {}

TfsScript::TfsScript(TfsScript* parent) : parent_(parent) {}

// Exceptions from freeing owned objects are logged instead of escaping the destructor, which would
// terminate the process.
TfsScript::~TfsScript() {
  try {
    Clear();
  } catch (const std::exception& e) {
    std::cerr << "script: freeing the objects of a script failed: " << e.what() << "\n";
  }
}

// Only objects this script adopted are destroyed; host objects registered through AddObject keep
// their handles.
void TfsScript::Clear() {
  program_.reset();
  Lines.clear();
  ScriptObjects::Instance().FreeOwnedBy(this);
}

void TfsScript::ReportError(SourcePos pos, const std::string& message) {
  errorPos_ = PosText(pos);
  errorMsg_ = message;
}

// The previous program and error are dropped first, so a failed compile leaves no program behind.
// Only ScriptError is turned into false; other exceptions propagate.
bool TfsScript::Compile() {
  errorPos_.clear();
  errorMsg_.clear();
  program_.reset();
  try {
    ProgramAst ast = ParseProgram(Lines);
    // Parsing needs no lock; compiling resolves registered items, so it holds the registry mutex.
    std::lock_guard lock(RegistryMutex());
    program_ = CompileProgram(ast, *this);
    return true;
  } catch (const ScriptError& e) {
    ReportError(e.pos(), e.Message());
    return false;
  }
}

// Recompiles on every call. True means the program ran to its end.
bool TfsScript::Run() {
  if (!Compile()) return false;
  RunOutcome outcome;
  try {
    RunProgram(*this, *program_, outcome);
  } catch (const std::exception& e) {
    // The position comes from outcome.failedAt as RunProgram left it; the exception itself is
    // rethrown unchanged.
    ReportError(outcome.failedAt, e.what());
    throw;
  }
  return true;
}

// Compiles into a local program, so program_ and a previous Compile stay intact.
ScriptValue TfsScript::Evaluate(std::string_view expression) {
  errorPos_.clear();
  errorMsg_.clear();
  // The evaluation declares nothing, so this script's scope serves as its parent scope; the
  // objects it creates belong to this script.
  std::unique_ptr<CompiledProgram> program;
  try {
    ProgramAst ast = ParseEvaluation(expression);
    std::lock_guard lock(RegistryMutex());
    try {
      // First tries the text as an expression. On a compile error, it reparses in statement mode
      // and compiles again.
      program = CompileProgram(ast, *this);
    } catch (const ScriptError&) {
      // A procedure call reads as an expression too; as a statement it may compile.
      ProgramAst statements = ParseEvaluation(expression, true);
      // A ScriptError from this second attempt reaches the outer handler, so the caller gets the
      // statement-mode message as a text value.
      program = CompileProgram(statements, *this);
    }
  } catch (const ScriptError& e) {
    ReportError(e.pos(), e.Message());
    return ScriptValue(e.Message());
  }
  RunOutcome outcome;
  try {
    return RunProgram(*this, *program, outcome);
  } catch (const std::exception& e) {
    ReportError(outcome.failedAt, e.what());
    throw;
  }
}

// The nearest scope with a handler, from this script up through its parents, receives the text.
void TfsScript::ShowMessage(const std::string& text) {
  for (TfsScript* s = this; s; s = s->parent_)
    if (s->OnShowMessage) {
      s->OnShowMessage(text);
      return;
    }
  std::cerr << text << "\n";
}

// Takes no lock itself; FindClass wraps it in the registry mutex. The result points into a scope's
// map.
const TfsScript::Item* TfsScript::FindItem(const std::string& upperName) const {
  for (const TfsScript* s = this; s; s = s->parent_) {
    auto it = s->items_.find(upperName);
    if (it != s->items_.end()) return &it->second;
  }
  return nullptr;
}

std::shared_ptr<TfsClassInfo> TfsScript::FindClass(std::string_view name) const {
  std::lock_guard lock(RegistryMutex());
  const Item* item = FindItem(UpperCase(name));
  if (item && item->kind == Item::Kind::Class) return item->cls;
  return nullptr;
}

// An existing class of this name in this scope is returned as is, and the new ancestor is ignored.
// An existing non-class item is an error.
std::shared_ptr<TfsClassInfo> TfsScript::AddClass(std::string_view name, std::string_view ancestor) {
  std::lock_guard lock(RegistryMutex());
  std::string key = UpperCase(name);
  auto it = items_.find(key);
  if (it != items_.end()) {
    if (it->second.kind == Item::Kind::Class) return it->second.cls;
    throw Exception("Identifier redeclared: '" + std::string(name) + "'");
  }
  auto cls = std::make_shared<TfsClassInfo>();
  cls->name = std::string(name);
  if (!ancestor.empty()) {
    cls->ancestor = FindClass(ancestor);
    if (!cls->ancestor) throw Exception("Unknown ancestor class '" + std::string(ancestor) + "' of " + std::string(name));
    // The flag is copied once, so later changes to the ancestor's flag do not reach descendants
    // already added.
    cls->engineObjects = cls->ancestor->engineObjects;
  }
  cls->addedBy = AddedBy;
  Item item{Item::Kind::Class, cls->name, "", {}, nullptr, cls, AddedBy};
  items_.emplace(key, std::move(item));
  return cls;
}

// Duplicate names are ignored; the type name is stored upper case.
void TfsScript::AddConst(std::string_view name, std::string_view typeName, const ScriptValue& value) {
  std::lock_guard lock(RegistryMutex());
  std::string key = UpperCase(name);
  if (items_.count(key)) return;
  items_.emplace(key, Item{Item::Kind::Const, std::string(name), UpperCase(typeName), value, nullptr, nullptr, AddedBy});
}

// The duplicate test comes before the class lookup, so a duplicate name never throws. The object
// gets an ownerless host handle, which Clear and Free leave alone.
void TfsScript::AddObject(std::string_view name, void* instance, std::string_view className) {
  std::lock_guard lock(RegistryMutex());
  std::string key = UpperCase(name);
  if (items_.count(key)) return;
  auto cls = FindClass(className);
  if (!cls) throw Exception("Unknown class '" + std::string(className) + "' of object " + std::string(name));
  ScriptValue handle = ScriptObjects::Instance().HandleFor(instance, cls);
  items_.emplace(key, Item{Item::Kind::Object, std::string(name), cls->name, handle, nullptr, cls, AddedBy});
}

void TfsScript::AddMethod(std::string_view declaration, TfsCallMethodEvent call, std::string_view category,
                          std::string_view description) {
  (void)category;
  (void)description;
  std::lock_guard lock(RegistryMutex());
  auto fn = std::make_shared<TfsMethodInfo>();
  // Parsing comes before the duplicate check, so a malformed declaration raises ScriptError even
  // when the name already exists.
  fn->signature = ParseSignature(declaration);
  fn->call = std::move(call);
  fn->addedBy = AddedBy;
  std::string key = fn->signature.upperName;
  if (items_.count(key)) return;
  items_.emplace(key, Item{Item::Kind::Function, fn->signature.name, "", {}, fn, nullptr, AddedBy});
}

// If the type name already exists, no members are added. Members are comma-separated and trimmed,
// and empty ones take no ordinal, so "a, , b" gives a = 0 and b = 1.
void TfsScript::AddEnum(std::string_view typeName, std::string_view members) {
  std::lock_guard lock(RegistryMutex());
  std::string key = UpperCase(typeName);
  if (items_.count(key)) return;
  items_.emplace(key, Item{Item::Kind::EnumType, std::string(typeName), "", {}, nullptr, nullptr, AddedBy});
  int64_t ordinal = 0;
  size_t start = 0;
  // start may equal the size after a trailing comma; the empty member then produced is skipped.
  while (start <= members.size()) {
    size_t comma = members.find(',', start);
    std::string member = Trim(members.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // AddConst keeps an earlier item of the same name, but the ordinal still advances.
    if (!member.empty()) AddConst(member, typeName, ScriptValue(ordinal++));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// Only this scope's items are erased. Passing nullptr removes every item added without a marker.
void TfsScript::RemoveItemsAddedBy(const void* addedBy) {
  std::lock_guard lock(RegistryMutex());
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->second.addedBy == addedBy) it = items_.erase(it);
    else ++it;
  }
}

// --- the global unit ---

namespace {

// The unit has a null parent, so lookups stop there. The run-time library is registered in the
// constructor body, after the unit member is initialised.
struct GlobalUnit {
  GlobalUnit() { RegisterRuntimeLibrary(unit); }
  TfsScript unit{static_cast<TfsScript*>(nullptr)};
  std::vector<std::unique_ptr<TfsRTTIModule>> modules;
  size_t modulesCreated = 0;
};

// The registry is destroyed with the program's statics (or with the library that holds it, at
// its unload), in the reverse order of construction: every script and host object made with it
// is made after it, so goes first; the object table that a unit's end clears is made before it,
// so stays until after it.
GlobalUnit& Global() {
  // Called only for its effect on construction order.
  ScriptObjects::Instance();
  static GlobalUnit global;
  return global;
}

}  // namespace

std::vector<TfsRTTIModuleFactory>& fsRTTIModules() {
  static std::vector<TfsRTTIModuleFactory> list;
  return list;
}

// Consumes list entries from modulesCreated onward. The counter advances before the factory runs,
// so a throwing factory is not retried. Size is re-read on each pass, so factories appended
// meanwhile run too.
void fsAddRTTIModules() {
  std::lock_guard lock(TfsScript::RegistryMutex());
  GlobalUnit& g = Global();
  auto& list = fsRTTIModules();
  while (g.modulesCreated < list.size()) {
    // The factory is copied out first, so a factory that appends to the list cannot invalidate it.
    TfsRTTIModuleFactory factory = list[g.modulesCreated++];
    g.modules.push_back(factory(&g.unit));
  }
}

// Every call checks for newly listed factories, so entries added after first use are created on
// the next lookup.
TfsScript* fsGlobalUnit() {
  GlobalUnit& g = Global();
  if (g.modulesCreated < fsRTTIModules().size()) fsAddRTTIModules();
  return &g.unit;
}
