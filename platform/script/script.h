#pragma once
// The Pascal-script engine as hosts see it.
//
// A TfsScript holds a program text; Run compiles all of it before anything runs (a compile error
// runs nothing and Run answers false, with ErrorPos "line:column" and ErrorMsg set); a run-time
// error sets ErrorPos to the statement that failed and ErrorMsg to its message, and the exception
// itself leaves Run unchanged. Evaluate runs one expression or statement in a child scope.
//
// Names are looked up in the script, then in its parent, up to the one process-wide global unit
// (fsGlobalUnit()), which holds the run-time library and whatever hosts register: constants,
// objects, functions and classes given by declaration text, properties and enumerations. Every
// Add* adds only when the scope holds no item of that name yet. Callbacks get the method or
// property name in upper case and the class that registered it.
//
// Objects reach scripts only as handles: the engine resolves a handle, checks that the object is
// alive and of the class a method was registered for, and hands the callback the instance.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/script_error.h"
#include "platform/script/value.h"

class TfsScript;
struct TfsClassInfo;
struct CompiledProgram;

// Base of the engine's own object classes (string lists, exceptions, components), so that a
// handle can be checked against a C++ type with dynamic_cast.
class ScriptObject {
 public:
  virtual ~ScriptObject() = default;
};

// The arguments of one call, by position (0 first), with the defaults of omitted trailing
// parameters filled in. A callback may assign to an argument of a var parameter: the new value
// is written back to the caller's variable.
class TfsArgs {
 public:
  explicit TfsArgs(std::vector<ScriptValue>& values) : values_(values) {}
  size_t size() const { return values_.size(); }
  ScriptValue& operator[](size_t i);
  const ScriptValue& operator[](size_t i) const { return const_cast<TfsArgs&>(*this)[i]; }
  // The instance behind an object argument, checked to be alive and of class className or a
  // descendant; nil gives nullptr. Anything else raises EInvalidCast.
  void* Instance(size_t i, std::string_view className) const;
  // The same for the engine's own classes, checked once more against the C++ type.
  template <typename T>
  T* Object(size_t i, std::string_view className) const {
    ScriptObject* o = EngineObject(i, className);
    if (!o) return nullptr;
    T* typed = dynamic_cast<T*>(o);
    if (!typed) throw EInvalidCast("Invalid class typecast");
    return typed;
  }

 private:
  ScriptObject* EngineObject(size_t i, std::string_view className) const;
  std::vector<ScriptValue>& values_;
};

using TfsCallMethodEvent =
    std::function<ScriptValue(void* instance, const TfsClassInfo* cls, const std::string& upperName, TfsArgs& args)>;
using TfsGetPropEvent =
    std::function<ScriptValue(void* instance, const TfsClassInfo* cls, const std::string& upperName, TfsArgs& index)>;
using TfsSetPropEvent = std::function<void(void* instance, const TfsClassInfo* cls, const std::string& upperName,
                                           TfsArgs& index, const ScriptValue& value)>;
// Creates an instance for "constructor ..." methods; the script that called it owns the object.
using TfsConstructorEvent = std::function<void*(const TfsClassInfo* cls, TfsArgs& args)>;

// A parameter of a declaration text.
struct TfsParam {
  std::string name;
  std::string typeName;  // upper case; "ARRAY" for open arrays, "" untyped
  bool byRef = false;
  bool hasDefault = false;
  ScriptValue defaultValue;
};

struct TfsSignature {
  std::string name;
  std::string upperName;
  bool isFunction = false;
  bool isConstructor = false;
  std::string resultType;  // upper case
  std::vector<TfsParam> params;
  size_t RequiredCount() const;
};

// Parses a declaration text ("function Name(A: string; B: integer = 0): Variant"); a text that
// does not parse raises ScriptError.
TfsSignature ParseSignature(std::string_view declaration);

struct TfsMethodInfo {
  TfsSignature signature;
  TfsCallMethodEvent call;
  TfsConstructorEvent construct;  // set for constructors
  const TfsClassInfo* owner = nullptr;
  const void* addedBy = nullptr;
};

struct TfsPropertyInfo {
  std::string name;
  std::string typeName;
  int indexCount = 0;  // parameters of an indexed property
  TfsGetPropEvent get;
  TfsSetPropEvent set;  // empty: read-only
  const TfsClassInfo* owner = nullptr;
};

struct TfsClassInfo {
  std::string name;
  std::shared_ptr<TfsClassInfo> ancestor;
  std::map<std::string, TfsMethodInfo> methods;       // by upper-case name
  std::map<std::string, TfsPropertyInfo> properties;  // by upper-case name
  std::string defaultProperty;                        // upper-case name, or empty
  std::function<void(void* instance)> destroy;        // frees instances the scripts created
  // Members of this class read their instance as a ScriptObject; inherited by descendants, whose
  // instances must then be ScriptObjects too (checked at every call).
  bool engineObjects = false;
  const void* addedBy = nullptr;

  bool InheritsFrom(std::string_view className) const;
  const TfsMethodInfo* FindMethod(const std::string& upperName) const;
  const TfsPropertyInfo* FindProperty(const std::string& upperName) const;
  const TfsPropertyInfo* FindDefaultProperty() const;
  const std::function<void(void*)>* FindDestroy() const;

  // Registration; every Add* adds only when the class holds no member of that name.
  void AddMethod(std::string_view declaration, TfsCallMethodEvent call);
  void AddConstructor(std::string_view declaration, TfsConstructorEvent construct);
  void AddProperty(std::string_view name, std::string_view typeName, TfsGetPropEvent get, TfsSetPropEvent set = {});
  void AddIndexProperty(std::string_view name, std::string_view indexTypes, std::string_view typeName,
                        TfsGetPropEvent get, TfsSetPropEvent set = {}, bool isDefault = false);
};

// The process-wide table of object handles.
class ScriptObjects {
 public:
  struct Entry {
    void* instance = nullptr;
    std::shared_ptr<TfsClassInfo> cls;
    const void* owner = nullptr;  // the script that must free it; null for host objects
    bool scriptObject = false;    // the instance is a ScriptObject
  };
  static ScriptObjects& Instance();

  // A handle for a host object: the same handle every time for the same instance and class.
  ScriptValue HandleFor(void* instance, const std::shared_ptr<TfsClassInfo>& cls);
  ScriptValue HandleFor(ScriptObject* object, const std::shared_ptr<TfsClassInfo>& cls);
  ScriptValue Adopt(void* instance, const std::shared_ptr<TfsClassInfo>& cls, const void* owner);
  // The entry of a live handle, or nullopt-like false.
  bool Find(uint64_t handle, Entry& out) const;
  // Frees an object that a script owns (its class's destroy), or forgets a host object's handle.
  void Free(uint64_t handle);
  // The host is about to destroy an instance: every handle of it stops working.
  void Forget(void* instance);
  void FreeOwnedBy(const void* owner);
  size_t CountOwnedBy(const void* owner) const;

 private:
  mutable std::mutex mutex_;
  uint64_t next_ = 0x5C00000001ULL;
  std::map<uint64_t, Entry> entries_;
  std::multimap<void*, uint64_t> byInstance_;
};

// The module classes the engine creates once for the global unit (see fsRTTIModules()).
class TfsRTTIModule {
 public:
  explicit TfsRTTIModule(TfsScript* script) : script_(script) {}
  virtual ~TfsRTTIModule() = default;
  TfsScript* Script() const { return script_; }

 private:
  TfsScript* script_;
};
using TfsRTTIModuleFactory = std::function<std::unique_ptr<TfsRTTIModule>(TfsScript* script)>;

class TfsScript {
 public:
  // A script whose parent is the global unit (or the given parent).
  TfsScript();
  explicit TfsScript(TfsScript* parent);
  ~TfsScript();
  TfsScript(const TfsScript&) = delete;
  TfsScript& operator=(const TfsScript&) = delete;

  TfsScript* Parent() const { return parent_; }
  void SetParent(TfsScript* parent) { parent_ = parent; }

  // The program text.
  std::string Lines;
  // Removes the program and frees every object the program created and did not free.
  void Clear();
  // Compiles the whole text; false with ErrorPos/ErrorMsg when it does not compile.
  bool Compile();
  // Compiles and runs. False when it does not compile (nothing ran); a run-time error leaves as
  // its exception, with ErrorPos/ErrorMsg set.
  bool Run();
  // Value of one expression (or Empty after one statement), compiled in a child scope of this
  // script. A text that does not compile gives the compiler's message as a text value.
  ScriptValue Evaluate(std::string_view expression);

  const std::string& ErrorPos() const { return errorPos_; }
  const std::string& ErrorMsg() const { return errorMsg_; }

  // Called by ShowMessage in scripts; without a handler the text is written to stderr.
  std::function<void(const std::string&)> OnShowMessage;

  // --- registration (on this scope; add only when absent) ---
  // Items added while AddedBy is set carry that marker; RemoveItemsAddedBy removes them.
  const void* AddedBy = nullptr;
  std::shared_ptr<TfsClassInfo> AddClass(std::string_view name, std::string_view ancestor);
  void AddConst(std::string_view name, std::string_view typeName, const ScriptValue& value);
  void AddObject(std::string_view name, void* instance, std::string_view className);
  void AddMethod(std::string_view declaration, TfsCallMethodEvent call, std::string_view category = {},
                 std::string_view description = {});
  // "TLockMode", "lmNone, lmLockImmediate, lmLockDelayed": members get 0, 1, 2...
  void AddEnum(std::string_view typeName, std::string_view members);
  void RemoveItemsAddedBy(const void* addedBy);

  // Lookups through this scope and its parents.
  std::shared_ptr<TfsClassInfo> FindClass(std::string_view name) const;

  // --- used by the compiler and the virtual machine ---
  struct Item {
    enum class Kind { Const, Object, Function, Class, EnumType } kind;
    std::string name;
    std::string typeName;
    ScriptValue value;
    std::shared_ptr<TfsMethodInfo> function;
    std::shared_ptr<TfsClassInfo> cls;
    const void* addedBy = nullptr;
  };
  const Item* FindItem(const std::string& upperName) const;
  void ShowMessage(const std::string& text);
  static std::recursive_mutex& RegistryMutex();

 private:
  friend class ScriptVm;
  void ReportError(SourcePos pos, const std::string& message);

  TfsScript* parent_ = nullptr;
  std::map<std::string, Item> items_;  // by upper-case name
  std::unique_ptr<CompiledProgram> program_;
  std::string errorPos_;
  std::string errorMsg_;
};

// Marks what a module registers: sets the script's AddedBy for the scope's lifetime and puts the
// previous marker back when it ends, also when the registration throws.
class TfsAddedByScope {
 public:
  TfsAddedByScope(TfsScript& script, const void* addedBy) : script_(script), saved_(script.AddedBy) {
    script.AddedBy = addedBy;
  }
  ~TfsAddedByScope() { script_.AddedBy = saved_; }
  TfsAddedByScope(const TfsAddedByScope&) = delete;
  TfsAddedByScope& operator=(const TfsAddedByScope&) = delete;

 private:
  TfsScript& script_;
  const void* saved_;
};

// The global unit: created on first use with the run-time library and one module of every class
// in fsRTTIModules().
TfsScript* fsGlobalUnit();
// Module factories, listed before the global unit is first used (for example from a static
// initializer); each is created once for the global unit.
std::vector<TfsRTTIModuleFactory>& fsRTTIModules();
// Creates the modules listed since the global unit was created (each list entry once).
void fsAddRTTIModules();
