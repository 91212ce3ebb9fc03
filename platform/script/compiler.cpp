// Compiles the syntax tree into register code (program.h). Names resolve at compile time, from
// the innermost routine out to the program's globals and then through the script's scopes up
// to the global unit; members of objects resolve when they run, because an object's class is
// known only then.

#include <map>
#include <optional>

#include "platform/base/conversions.h"
#include "platform/script/parser.h"
#include "platform/script/program.h"

namespace {

// The compile-time type of a value. code decides conversions, and ref keeps the declaration so
// that array bounds can be built when a variable is created.
struct Typed {
  TypeCode code = TypeCode::Variant;
  TypeRef ref;
};

// A variable's register slot within the frame of its routine at level. Comparing level with the
// current scope's level decides between direct access and GetUp/SetUp with the difference of the
// two levels.
struct VarInfo {
  int slot = 0;
  int level = 0;
  Typed type;
};

// index is the routine's position in program_->routines. defaults holds one entry per parameter,
// folded where the routine is declared; nullopt marks a parameter that must be given.
struct RoutineInfo {
  int index = 0;
  int level = 0;  // level of the routine's own frame
  const RoutineDecl* decl = nullptr;
  std::vector<Typed> paramTypes;
  std::vector<std::optional<ScriptValue>> defaults;
  Typed result;
};

// Except is the body of a try..except, and Finally the body of a try..finally whose finallyBody
// Leave must compile inline. Handler is code running inside an except handler or a finally part,
// which is left with EndExcept.
enum class TryKind { Except, Finally, Handler };
struct TryCtx {
  TryKind kind;
  const Stmt* finallyBody = nullptr;
};

// tryDepth is the number of open try contexts when the loop starts; break and continue unwind down
// to it. breaks and continues hold the indexes of jump instructions, which are patched once the
// loop's end and step positions are known.
struct LoopCtx {
  size_t tryDepth = 0;
  std::vector<size_t> breaks;
  std::vector<size_t> continues;
};

// Compile state of one routine. The parent chain is the path for name lookup, from the innermost
// routine out to the main program.
struct RoutineScope {
  RoutineScope* parent = nullptr;
  CompiledRoutine* out = nullptr;
  const RoutineInfo* info = nullptr;  // null for the main program
  int level = 0;
  std::map<std::string, VarInfo> vars;
  std::map<std::string, ScriptValue> consts;
  std::map<std::string, RoutineInfo*> routines;
  std::map<std::string, TypeRef> types;
  // Slot 0 is reserved: it is a function's result and the register that Exit fills in the main
  // program. Allocation starts at 1.
  int nextSlot = 1;
  std::vector<TryCtx> tries;
  std::vector<LoopCtx> loops;
  SourcePos statementPos;
};

// The register that holds a value, and the value's static type code, or Variant when it is not
// known at compile time.
struct Result {
  int reg;
  TypeCode type = TypeCode::Variant;
};

class Compiler {
 public:
  // A Compiler is used once: Run moves program_ out.
  Compiler(const TfsScript& scope) : scope_(scope), program_(std::make_unique<CompiledProgram>()) {}

  // The main program becomes routines[0] at level 0. Nested routines get the following indexes in
  // the order in which their blocks are declared.
  std::unique_ptr<CompiledProgram> Run(const ProgramAst& ast) {
    auto main = std::make_unique<CompiledRoutine>();
    main->name = "main";
    main->level = 0;
    RoutineScope s;
    s.out = main.get();
    s.level = 0;
    program_->routines.push_back(std::move(main));
    CompileBlock(s, ast.block, nullptr);
    return std::move(program_);
  }

 private:
  // --- emitting ---
  size_t Emit(RoutineScope& s, Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0, uint8_t x = 0, int32_t d = 0) {
    Instr in;
    in.op = op;
    in.a = a;
    in.b = b;
    in.c = c;
    in.x = x;
    in.d = d;
    s.out->code.push_back(in);
    // positions runs parallel to code: each instruction gets the source position of the statement
    // being compiled when it was emitted.
    s.out->positions.push_back(s.statementPos);
    return s.out->code.size() - 1;
  }
  size_t Here(RoutineScope& s) const { return s.out->code.size(); }
  // The operand that holds the target depends on the instruction: Jmp and Try keep it in a,
  // ForInit and ForStep in c, and the conditional jumps and WriteBackJump in b.
  void PatchJump(RoutineScope& s, size_t at, size_t target) {
    Instr& in = s.out->code[at];
    int32_t t = static_cast<int32_t>(target);
    switch (in.op) {
      case Op::Jmp: in.a = t; break;
      case Op::Try: in.a = t; break;
      case Op::ForInit:
      case Op::ForStep: in.c = t; break;
      default: in.b = t; break;
    }
  }
  // Returns n consecutive registers. slots records the frame's highest mark; registers are freed
  // only when callers reset nextSlot to an earlier mark.
  int Alloc(RoutineScope& s, int n = 1) {
    int r = s.nextSlot;
    s.nextSlot += n;
    if (s.nextSlot > 60000) RaiseScriptError(s.statementPos, "Routine too large");
    if (s.nextSlot > s.out->slots) s.out->slots = s.nextSlot;
    return r;
  }
  // Constants are not shared between uses: every call appends a new entry, even for an equal
  // value.
  int Constant(const ScriptValue& v) {
    if (program_->constants.size() >= 10000000) RaiseScriptError({}, "Too many constants");
    program_->constants.push_back(v);
    return static_cast<int>(program_->constants.size() - 1);
  }
  // Names are interned, so each upper-case name keeps a single index for all the instructions that
  // refer to it.
  int Name(const std::string& upper) {
    auto it = nameIndex_.find(upper);
    if (it != nameIndex_.end()) return it->second;
    program_->names.push_back(upper);
    int i = static_cast<int>(program_->names.size() - 1);
    nameIndex_[upper] = i;
    return i;
  }
  // Classes are matched by shared_ptr identity, so each class object takes one entry in the
  // program.
  int ClassIndex(const std::shared_ptr<TfsClassInfo>& cls) {
    for (size_t i = 0; i < program_->classes.size(); ++i)
      if (program_->classes[i] == cls) return static_cast<int>(i);
    program_->classes.push_back(cls);
    return static_cast<int>(program_->classes.size() - 1);
  }
  int HostFunction(const std::shared_ptr<TfsMethodInfo>& fn) {
    for (size_t i = 0; i < program_->hostFunctions.size(); ++i)
      if (program_->hostFunctions[i] == fn) return static_cast<int>(i);
    program_->hostFunctions.push_back(fn);
    return static_cast<int>(program_->hostFunctions.size() - 1);
  }
  // Each access site gets its own cache number; only the count is stored, for the runtime to size
  // its caches.
  int Cache() { return static_cast<int>(program_->cacheCount++); }

  // --- types ---
  Typed Resolve(RoutineScope& s, const TypeRef& ref, SourcePos pos) {
    // The array flag is checked first, so any array type is Array whatever its element. An empty
    // name is Variant. Declared types are searched from the inner scope out, then the built-in
    // names, then the script's classes and enumerations; anything else raises.
    Typed t;
    t.ref = ref;
    if (ref.isArray) {
      t.code = TypeCode::Array;
      return t;
    }
    if (ref.name.empty()) return t;
    std::string upper = UpperCase(ref.name);
    for (RoutineScope* p = &s; p; p = p->parent) {
      auto it = p->types.find(upper);
      // An alias resolves in the scope where it was found, so "type A = B" looks up B from there
      // outward.
      if (it != p->types.end()) return Resolve(*p, it->second, pos);
    }
    // Integers of every width share Integer, and all floating types and Currency share Float, so
    // conversions do not check ranges by declared width.
    static const std::map<std::string, TypeCode> builtins = {
        {"INTEGER", TypeCode::Integer},   {"INT64", TypeCode::Integer},     {"LONGINT", TypeCode::Integer},
        {"CARDINAL", TypeCode::Integer},  {"LONGWORD", TypeCode::Integer},  {"WORD", TypeCode::Integer},
        {"BYTE", TypeCode::Integer},      {"SMALLINT", TypeCode::Integer},  {"SHORTINT", TypeCode::Integer},
        {"NATIVEINT", TypeCode::Integer}, {"UINT64", TypeCode::Integer},    {"DOUBLE", TypeCode::Float},
        {"EXTENDED", TypeCode::Float},    {"SINGLE", TypeCode::Float},      {"REAL", TypeCode::Float},
        {"CURRENCY", TypeCode::Float},    {"BOOLEAN", TypeCode::Boolean},   {"STRING", TypeCode::String},
        {"ANSISTRING", TypeCode::String}, {"WIDESTRING", TypeCode::String}, {"UNICODESTRING", TypeCode::String},
        {"SHORTSTRING", TypeCode::String}, {"CHAR", TypeCode::Char},        {"WIDECHAR", TypeCode::Char},
        {"ANSICHAR", TypeCode::Char},     {"TDATETIME", TypeCode::DateTime}, {"TDATE", TypeCode::DateTime},
        {"TTIME", TypeCode::DateTime},    {"VARIANT", TypeCode::Variant},   {"OLEVARIANT", TypeCode::Variant},
        {"POINTER", TypeCode::Variant},   {"TOBJECT", TypeCode::Object},    {"CONST", TypeCode::Variant},
    };
    auto b = builtins.find(upper);
    if (b != builtins.end()) {
      t.code = b->second;
      return t;
    }
    if (const TfsScript::Item* item = scope_.FindItem(upper)) {
      if (item->kind == TfsScript::Item::Kind::Class) {
        t.code = TypeCode::Object;
        return t;
      }
      // Values of an enumeration are stored as integers.
      if (item->kind == TfsScript::Item::Kind::EnumType) {
        t.code = TypeCode::Integer;
        return t;
      }
    }
    RaiseScriptError(pos, "Unknown type: '" + ref.name + "'");
  }

  // Object gives handle 0, the same value that nil compiles to, and Variant gives a default
  // ScriptValue.
  ScriptValue DefaultValue(const Typed& t) {
    switch (t.code) {
      case TypeCode::Integer: return ScriptValue(int64_t{0});
      case TypeCode::Float: return ScriptValue(0.0);
      case TypeCode::Boolean: return ScriptValue(false);
      case TypeCode::String:
      case TypeCode::Char: return ScriptValue("");
      case TypeCode::DateTime: return ScriptValue::DateTime(0);
      case TypeCode::Object: return ScriptValue::ObjectHandle(0);
      case TypeCode::Array: return ScriptValue::NewArray(0);
      default: return ScriptValue();
    }
  }

  // Emits code that gives the slot its type's initial value (a new array for array types).
  void EmitInitial(RoutineScope& s, int slot, const Typed& t) {
    if (t.code == TypeCode::Array) {
      // Arrays are created when the routine starts, so that every call has its own.
      EmitNewArray(s, slot, t.ref);
      return;
    }
    Emit(s, Op::LoadK, slot, Constant(DefaultValue(t)));
  }

  void EmitNewArray(RoutineScope& s, int slot, const TypeRef& ref) {
    if (!ref.hasBounds) {
      // A dynamic array starts empty; its size is set at run time.
      Emit(s, Op::MakeArray, slot, 0, 0);
      return;
    }
    // array[1..3] gives 3. Bounds with high below low, such as the defaults of 0 and -1, give a
    // count of zero or less and an empty array.
    int64_t count = ref.high - ref.low + 1;
    Typed element;
    if (ref.element) element = Resolve(s, *ref.element, s.statementPos);
    int mark = s.nextSlot;
    // The inline form emits each element's code once per element, which for nested bounded arrays
    // would multiply; the loop keeps the code to one copy of the element code.
    if (count > 4096 || (element.code == TypeCode::Array && element.ref.hasBounds)) {
      // Build by a loop: elements one by one.
      int first = Alloc(s, 1);
      Emit(s, Op::MakeArray, slot, first, 0);
      // The counter runs from 1 to count, and item is reused in every round.
      int counter = Alloc(s), limit = Alloc(s), item = Alloc(s);
      Emit(s, Op::LoadK, counter, Constant(ScriptValue(int64_t{1})));
      Emit(s, Op::LoadK, limit, Constant(ScriptValue(count)));
      size_t init = Emit(s, Op::ForInit, counter, limit, 0, 0);
      size_t top = Here(s);
      if (element.code == TypeCode::Array) EmitNewArray(s, item, element.ref);
      else Emit(s, Op::LoadK, item, Constant(DefaultValue(element)));
      // The last operand -1 makes AddRange append the item register to the array.
      Emit(s, Op::AddRange, slot, item, -1);
      Emit(s, Op::ForStep, counter, limit, static_cast<int32_t>(top), 0);
      PatchJump(s, init, Here(s));
    } else {
      // Small arrays are built in one step: the element values sit in consecutive registers and
      // MakeArray takes all of them.
      int first = Alloc(s, static_cast<int>(count));
      for (int64_t i = 0; i < count; ++i) {
        if (element.code == TypeCode::Array) EmitNewArray(s, first + static_cast<int>(i), element.ref);
        else Emit(s, Op::LoadK, first + static_cast<int>(i), Constant(DefaultValue(element)));
      }
      Emit(s, Op::MakeArray, slot, first, static_cast<int32_t>(count));
    }
    // A nonzero low bound is handed to the array as a constant, with -2 as the last operand.
    if (ref.low != 0) Emit(s, Op::AddRange, slot, Constant(ScriptValue(ref.low)), -2);
    // The registers used for building are released; the array itself is in slot, which the caller
    // allocated.
    s.nextSlot = mark;
  }

  // --- declarations ---
  void CompileBlock(RoutineScope& s, const Block& block, const RoutineInfo* self) {
    // The order matters: types, then constants folded at once (so a constant sees only the ones
    // above it), then variable slots, then every routine registered, then nested bodies, and only
    // then this block's own code.
    s.statementPos = block.body ? block.body->pos : SourcePos{};
    // A later type declaration with the same name replaces the earlier one without an error.
    for (const TypeDecl& t : block.types) s.types[UpperCase(t.name)] = t.type;
    for (const ConstDecl& c : block.consts) {
      std::string upper = UpperCase(c.name);
      // Only names in this scope conflict; names of enclosing routines are shadowed.
      if (s.consts.count(upper) || s.vars.count(upper)) RaiseScriptError(c.pos, "Identifier redeclared: '" + c.name + "'");
      s.consts[upper] = Fold(s, *c.value);
    }
    std::vector<std::pair<int, Typed>> initial;
    for (const VarDecl& v : block.vars) {
      std::string upper = UpperCase(v.name);
      if (s.consts.count(upper) || s.vars.count(upper)) RaiseScriptError(v.pos, "Identifier redeclared: '" + v.name + "'");
      VarInfo info;
      info.slot = Alloc(s);
      info.level = s.level;
      info.type = Resolve(s, v.type, v.pos);
      s.vars[upper] = info;
      initial.emplace_back(info.slot, info.type);
    }
    // Routines are all known before any body compiles, so they may call each other.
    std::vector<std::pair<RoutineInfo*, const RoutineDecl*>> nested;
    for (const auto& r : block.routines) {
      std::string upper = UpperCase(r->name);
      if (s.routines.count(upper) || s.vars.count(upper) || s.consts.count(upper))
        RaiseScriptError(r->pos, "Identifier redeclared: '" + r->name + "'");
      auto info = std::make_unique<RoutineInfo>();
      info->index = static_cast<int>(program_->routines.size());
      // A nested routine's frame is one level deeper. index matches the position that the
      // push_back below fills.
      info->level = s.level + 1;
      info->decl = r.get();
      for (const ParamDecl& p : r->params) {
        info->paramTypes.push_back(Resolve(s, p.type, p.pos));
        // Defaults are folded in the declaring scope, so they may use that scope's constants.
        if (p.defaultValue) info->defaults.emplace_back(Fold(s, *p.defaultValue));
        else info->defaults.emplace_back(std::nullopt);
      }
      if (r->kind == RoutineKind::Function) info->result = Resolve(s, r->result, r->pos);
      auto out = std::make_unique<CompiledRoutine>();
      out->name = r->name;
      out->level = info->level;
      out->paramCount = static_cast<int>(r->params.size());
      out->isFunction = r->kind == RoutineKind::Function;
      program_->routines.push_back(std::move(out));
      s.routines[upper] = info.get();
      nested.emplace_back(info.get(), r.get());
      // routineInfos_ owns each RoutineInfo, so the pointers kept in scope maps stay valid for the
      // whole compile.
      routineInfos_.push_back(std::move(info));
    }
    // All siblings are registered by now, so each body may call any of them, whatever their order.
    for (auto& [info, decl] : nested) CompileRoutine(s, *info, *decl);

    // The body: initial values, then the statements.
    s.statementPos = block.body->pos;
    // A function's result in slot 0 gets its type's initial value before anything else runs.
    if (self && self->decl->kind == RoutineKind::Function) EmitInitial(s, 0, self->result);
    for (auto& [slot, type] : initial) EmitInitial(s, slot, type);
    // Initializers run after every variable has its initial value, in declaration order, so an
    // initializer may read an earlier variable.
    for (const VarDecl& v : block.vars) {
      if (!v.init) continue;
      s.statementPos = v.pos;
      const VarInfo& info = s.vars[UpperCase(v.name)];
      StoreConverted(s, info, Expression(s, *v.init));
    }
    CompileStatement(s, *block.body);
    s.statementPos = block.endPos;
    // Falling off the end of the body returns; Exit emits its own Ret.
    Emit(s, Op::Ret);
  }

  // Parameters take slots 1..n in declaration order, which matches the caller's layout of
  // base+1+i, and slot 0 is the result.
  void CompileRoutine(RoutineScope& parent, const RoutineInfo& info, const RoutineDecl& decl) {
    RoutineScope s;
    s.parent = &parent;
    s.out = program_->routines[static_cast<size_t>(info.index)].get();
    s.info = &info;
    s.level = info.level;
    s.nextSlot = 1;
    s.statementPos = decl.pos;
    for (size_t i = 0; i < decl.params.size(); ++i) {
      std::string upper = UpperCase(decl.params[i].name);
      // Parameters enter s.vars before the block's variables, so a local with a parameter's name
      // raises as redeclared in CompileBlock.
      if (s.vars.count(upper)) RaiseScriptError(decl.params[i].pos, "Identifier redeclared: '" + decl.params[i].name + "'");
      VarInfo v;
      v.slot = Alloc(s);
      v.level = s.level;
      v.type = info.paramTypes[i];
      s.vars[upper] = v;
      // Scalar parameters are converted at entry, so an Integer parameter holds an integer
      // whatever the caller passed.
      if (v.type.code != TypeCode::Variant && v.type.code != TypeCode::Array && v.type.code != TypeCode::Object)
        Emit(s, Op::Conv, v.slot, v.slot, 0, static_cast<uint8_t>(v.type.code));
    }
    if (decl.kind == RoutineKind::Function) {
      VarInfo result;
      result.slot = 0;
      result.level = s.level;
      result.type = info.result;
      // emplace leaves an existing entry alone, so a parameter named Result keeps its own slot
      // instead of the result.
      s.vars.emplace("RESULT", result);
    }
    CompileBlock(s, *decl.block, &info);
  }

  // A constant expression's value.
  ScriptValue Fold(RoutineScope& s, const Expr& e) {
    // Folding accepts literals, True, False, Null, constants of the scopes and of the script,
    // unary and binary operations on folded values, and set constructors without ranges; anything
    // else raises.
    switch (e.kind) {
      case ExprKind::Integer: return ScriptValue(e.integer);
      case ExprKind::Float: return ScriptValue(e.number);
      case ExprKind::Text: return ScriptValue(e.text);
      case ExprKind::Nil: return ScriptValue::ObjectHandle(0);
      case ExprKind::Name: {
        std::string upper = UpperCase(e.text);
        if (upper == "TRUE") return ScriptValue(true);
        if (upper == "FALSE") return ScriptValue(false);
        if (upper == "NULL") return ScriptValue::Null();
        for (RoutineScope* p = &s; p; p = p->parent) {
          auto it = p->consts.find(upper);
          if (it != p->consts.end()) return it->second;
        }
        if (const TfsScript::Item* item = scope_.FindItem(upper))
          if (item->kind == TfsScript::Item::Kind::Const) return item->value;
        break;
      }
      case ExprKind::Unary: {
        ScriptValue v = Fold(s, *e.left);
        try {
          return e.negate ? Negate(v) : LogicalNot(v);
        } catch (const Exception& ex) {
          // Errors of the evaluation, such as a type mismatch, are reported at the expression's
          // position.
          RaiseScriptError(e.pos, ex.Message());
        }
      }
      case ExprKind::Binary: {
        ScriptValue l = Fold(s, *e.left);
        ScriptValue r = Fold(s, *e.right);
        try {
          return ApplyBinary(e.op, l, r);
        } catch (const Exception& ex) {
          RaiseScriptError(e.pos, ex.Message());
        }
      }
      case ExprKind::SetCtor: {
        std::vector<ScriptValue> items;
        for (const auto& a : e.args) {
          // A range such as 1..3 cannot be folded into a constant set.
          if (a->kind == ExprKind::Range) RaiseScriptError(a->pos, "Constant expression expected");
          items.push_back(Fold(s, *a));
        }
        return ScriptValue::FromList(std::move(items));
      }
      default: break;
    }
    RaiseScriptError(e.pos, "Constant expression expected");
  }

  // --- names ---
  struct Lookup {
    enum class Kind { None, Var, Const, Routine, Item } kind = Kind::None;
    VarInfo var;
    ScriptValue constant;
    const RoutineInfo* routine = nullptr;
    const TfsScript::Item* item = nullptr;
  };

  // In each scope the order is variable, constant, routine, then the function's own name, and the
  // innermost scope wins. True, False and Null are checked only after every scope, so a local
  // named True shadows them. Script items come last; a script constant becomes Const, anything
  // else Item.
  Lookup Find(RoutineScope& s, const std::string& upper) {
    Lookup l;
    for (RoutineScope* p = &s; p; p = p->parent) {
      auto v = p->vars.find(upper);
      if (v != p->vars.end()) {
        l.kind = Lookup::Kind::Var;
        l.var = v->second;
        return l;
      }
      auto c = p->consts.find(upper);
      if (c != p->consts.end()) {
        l.kind = Lookup::Kind::Const;
        l.constant = c->second;
        return l;
      }
      auto r = p->routines.find(upper);
      if (r != p->routines.end()) {
        l.kind = Lookup::Kind::Routine;
        l.routine = r->second;
        return l;
      }
      // A function's own name stands for its result inside it.
      if (p->info && p->info->decl->kind == RoutineKind::Function && UpperCase(p->info->decl->name) == upper) {
        l.kind = Lookup::Kind::Routine;
        l.routine = p->info;
        return l;
      }
    }
    if (upper == "TRUE" || upper == "FALSE") {
      l.kind = Lookup::Kind::Const;
      l.constant = ScriptValue(upper == "TRUE");
      return l;
    }
    if (upper == "NULL") {
      l.kind = Lookup::Kind::Const;
      l.constant = ScriptValue::Null();
      return l;
    }
    if (const TfsScript::Item* item = scope_.FindItem(upper)) {
      if (item->kind == TfsScript::Item::Kind::Const) {
        l.kind = Lookup::Kind::Const;
        l.constant = item->value;
        return l;
      }
      l.kind = Lookup::Kind::Item;
      l.item = item;
    }
    return l;
  }

  // A variable of the current frame needs no code when dest is not given: its own slot is the
  // result. For a variable at level 1 read from level 3, GetUp climbs 2 frames.
  int LoadVar(RoutineScope& s, const VarInfo& v, int dest) {
    if (v.level == s.level) {
      if (dest >= 0 && dest != v.slot) Emit(s, Op::Move, dest, v.slot);
      return dest >= 0 ? dest : v.slot;
    }
    int r = dest >= 0 ? dest : Alloc(s);
    Emit(s, Op::GetUp, r, s.level - v.level, v.slot);
    return r;
  }

  void StoreConverted(RoutineScope& s, const VarInfo& v, Result value) {
    int src = value.reg;
    // Conversion happens only when the target is a scalar type that differs from the value's
    // static type; Variant, Array and Object targets take any value as it is.
    bool needsConv = v.type.code != TypeCode::Variant && v.type.code != value.type &&
                     v.type.code != TypeCode::Array && v.type.code != TypeCode::Object;
    if (v.level == s.level) {
      if (needsConv) Emit(s, Op::Conv, v.slot, src, 0, static_cast<uint8_t>(v.type.code));
      else if (src != v.slot) Emit(s, Op::Move, v.slot, src);
      return;
    }
    if (needsConv) {
      int t = Alloc(s);
      Emit(s, Op::Conv, t, src, 0, static_cast<uint8_t>(v.type.code));
      src = t;
    }
    // A variable of an enclosing routine is written through SetUp, climbing the difference of the
    // two levels.
    Emit(s, Op::SetUp, src, s.level - v.level, v.slot);
  }

  // --- expressions ---
  Result Expression(RoutineScope& s, const Expr& e, int dest = -1) {
    // A dest of 0 or more forces the result into that register, while -1 lets any register hold
    // it.
    int mark = s.nextSlot;
    Result r = ExpressionInner(s, e, dest);
    if (dest >= 0 && r.reg != dest) {
      Emit(s, Op::Move, dest, r.reg);
      r.reg = dest;
    }
    // Temporaries above the result are free again.
    if (r.reg < mark) s.nextSlot = mark;
    else s.nextSlot = std::max(mark, r.reg + 1);
    return r;
  }

  int Target(RoutineScope& s, int dest) { return dest >= 0 ? dest : Alloc(s); }

  Result ExpressionInner(RoutineScope& s, const Expr& e, int dest) {
    switch (e.kind) {
      case ExprKind::Integer: {
        int r = Target(s, dest);
        Emit(s, Op::LoadK, r, Constant(ScriptValue(e.integer)));
        return {r, TypeCode::Integer};
      }
      case ExprKind::Float: {
        int r = Target(s, dest);
        Emit(s, Op::LoadK, r, Constant(ScriptValue(e.number)));
        return {r, TypeCode::Float};
      }
      case ExprKind::Text: {
        int r = Target(s, dest);
        Emit(s, Op::LoadK, r, Constant(ScriptValue(e.text)));
        return {r, TypeCode::String};
      }
      case ExprKind::Nil: {
        int r = Target(s, dest);
        Emit(s, Op::LoadK, r, Constant(ScriptValue::ObjectHandle(0)));
        return {r, TypeCode::Object};
      }
      case ExprKind::Name: return NameValue(s, e, dest);
      case ExprKind::Unary: {
        Result v = Expression(s, *e.left);
        int r = Target(s, dest);
        Emit(s, e.negate ? Op::Neg : Op::Not, r, v.reg);
        // Negation and not keep Integer, Float and Boolean; any other operand type gives Variant.
        TypeCode t = v.type == TypeCode::Integer || v.type == TypeCode::Float || v.type == TypeCode::Boolean ? v.type : TypeCode::Variant;
        return {r, t};
      }
      case ExprKind::Binary: return BinaryValue(s, e, dest);
      case ExprKind::SetCtor: {
        int r = Target(s, dest);
        std::vector<const Expr*> plain, ranges;
        // Plain elements are built first and ranges are appended after them, so [1..3, 7] becomes
        // an array of 7 to which the range 1..3 is then added.
        for (const auto& a : e.args) (a->kind == ExprKind::Range ? ranges : plain).push_back(a.get());
        int mark = s.nextSlot;
        int first = Alloc(s, static_cast<int>(plain.size()));
        for (size_t i = 0; i < plain.size(); ++i) Expression(s, *plain[i], first + static_cast<int>(i));
        Emit(s, Op::MakeArray, r, first, static_cast<int32_t>(plain.size()));
        for (const Expr* range : ranges) {
          int lo = Alloc(s), hi = Alloc(s);
          Expression(s, *range->left, lo);
          Expression(s, *range->right, hi);
          Emit(s, Op::AddRange, r, lo, hi);
        }
        s.nextSlot = std::max(mark, r + 1);
        return {r, TypeCode::Array};
      }
      case ExprKind::Member: return MemberValue(s, e, dest);
      case ExprKind::Index: return IndexValue(s, e, dest);
      case ExprKind::Call: return CallValue(s, *e.left, e.args, dest, true, e.pos);
      case ExprKind::Range: RaiseScriptError(e.pos, "Expression expected");
    }
    RaiseScriptError(e.pos, "Expression expected");
  }

  Result NameValue(RoutineScope& s, const Expr& e, int dest) {
    std::string upper = UpperCase(e.text);
    Lookup l = Find(s, upper);
    switch (l.kind) {
      case Lookup::Kind::Var: return {LoadVar(s, l.var, dest), l.var.type.code};
      case Lookup::Kind::Const: {
        int r = Target(s, dest);
        Emit(s, Op::LoadK, r, Constant(l.constant));
        return {r, TypeCodeOf(l.constant)};
      }
      case Lookup::Kind::Routine:
      case Lookup::Kind::Item:
        // A script object used by name loads its handle as a constant.
        if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Object) {
          int r = Target(s, dest);
          Emit(s, Op::LoadK, r, Constant(l.item->value));
          return {r, TypeCode::Object};
        }
        if (l.kind == Lookup::Kind::Item && l.item->kind != TfsScript::Item::Kind::Function)
          RaiseScriptError(e.pos, "Not a value: '" + e.text + "'");
        // A routine or host function named without parentheses is called with no arguments.
        return CallValue(s, e, {}, dest, true, e.pos);
      case Lookup::Kind::None: break;
    }
    RaiseScriptError(e.pos, "Undeclared identifier: '" + e.text + "'");
  }

  static TypeCode TypeCodeOf(const ScriptValue& v) {
    switch (v.kind()) {
      case ValueKind::Integer: return TypeCode::Integer;
      case ValueKind::Float: return TypeCode::Float;
      case ValueKind::Boolean: return TypeCode::Boolean;
      case ValueKind::String: return TypeCode::String;
      default: return TypeCode::Variant;
    }
  }

  Result BinaryValue(RoutineScope& s, const Expr& e, int dest) {
    int r = Target(s, dest);
    // The left side goes into r itself, so when the jump is taken r already holds the deciding
    // value. The jump checks for a Boolean value, so Integer operands always reach the Bin
    // instruction.
    if (e.op == BinaryOp::And || e.op == BinaryOp::Or) {
      // Short-circuit for Booleans: a false left side of "and" (true of "or") decides.
      Result l = Expression(s, *e.left, r);
      size_t skip = Emit(s, e.op == BinaryOp::And ? Op::JmpIfBoolFalse : Op::JmpIfBoolTrue, r, 0);
      int mark = s.nextSlot;
      Result rr = Expression(s, *e.right);
      Emit(s, Op::Bin, r, r, rr.reg, static_cast<uint8_t>(e.op));
      s.nextSlot = std::max(mark, r + 1);
      PatchJump(s, skip, Here(s));
      TypeCode t = l.type == TypeCode::Boolean && rr.type == TypeCode::Boolean ? TypeCode::Boolean
                   : l.type == TypeCode::Integer && rr.type == TypeCode::Integer ? TypeCode::Integer
                                                                                 : TypeCode::Variant;
      return {r, t};
    }
    int mark = s.nextSlot;
    Result l = Expression(s, *e.left);
    TypeCode lt = l.type;
    TypeCode rt;
    // A literal right operand becomes a constant operand of BinK, which saves a register and a
    // LoadK.
    if (e.right->kind == ExprKind::Integer || e.right->kind == ExprKind::Text || e.right->kind == ExprKind::Float) {
      ScriptValue k = e.right->kind == ExprKind::Integer ? ScriptValue(e.right->integer)
                      : e.right->kind == ExprKind::Float ? ScriptValue(e.right->number)
                                                          : ScriptValue(e.right->text);
      rt = TypeCodeOf(k);
      Emit(s, Op::BinK, r, l.reg, Constant(k), static_cast<uint8_t>(e.op));
    } else {
      Result rr = Expression(s, *e.right);
      rt = rr.type;
      Emit(s, Op::Bin, r, l.reg, rr.reg, static_cast<uint8_t>(e.op));
    }
    s.nextSlot = std::max(mark, r + 1);
    // Comparisons and "in" give Boolean, "/" gives Float, div, mod, shl and shr give Integer, and
    // "+" of two strings gives String. Arithmetic gives Integer for two Integers and Float for any
    // mix of numbers, so 1 + 2.0 is Float; everything else is Variant.
    switch (e.op) {
      case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Gt:
      case BinaryOp::Le: case BinaryOp::Ge: case BinaryOp::In:
        return {r, TypeCode::Boolean};
      case BinaryOp::Div: return {r, TypeCode::Float};
      case BinaryOp::IntDiv: case BinaryOp::Mod: case BinaryOp::Shl: case BinaryOp::Shr:
        return {r, TypeCode::Integer};
      case BinaryOp::Add:
        if (lt == TypeCode::String && rt == TypeCode::String) return {r, TypeCode::String};
        [[fallthrough]];
      case BinaryOp::Sub: case BinaryOp::Mul:
        if (lt == TypeCode::Integer && rt == TypeCode::Integer) return {r, TypeCode::Integer};
        if ((lt == TypeCode::Float || lt == TypeCode::Integer) && (rt == TypeCode::Float || rt == TypeCode::Integer))
          return {r, TypeCode::Float};
        return {r, TypeCode::Variant};
      case BinaryOp::Xor:
        if (lt == TypeCode::Boolean && rt == TypeCode::Boolean) return {r, TypeCode::Boolean};
        return {r, TypeCode::Variant};
      default: return {r, TypeCode::Variant};
    }
  }

  // A class name in front of a dot: TStringList.Create, Exception.Create(...).
  std::shared_ptr<TfsClassInfo> ClassReference(RoutineScope& s, const Expr& e) {
    // Only a plain name that resolves to a script class counts; a variable holding an object does
    // not.
    if (e.kind != ExprKind::Name) return nullptr;
    Lookup l = Find(s, UpperCase(e.text));
    if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Class) return l.item->cls;
    return nullptr;
  }

  Result MemberValue(RoutineScope& s, const Expr& e, int dest) {
    if (ClassReference(s, *e.left)) return CallValue(s, e, {}, dest, true, e.pos);
    int mark = s.nextSlot;
    Result obj = Expression(s, *e.left);
    int r = Target(s, dest);
    // The member resolves at run time by its interned name, using this site's cache number, so its
    // type is Variant.
    Emit(s, Op::GetMember, r, obj.reg, Name(UpperCase(e.text)), 0, Cache());
    s.nextSlot = std::max(mark, r + 1);
    return {r, TypeCode::Variant};
  }

  Result IndexValue(RoutineScope& s, const Expr& e, int dest) {
    if (e.args.size() > 255) RaiseScriptError(e.pos, "Too many indexes");
    int mark = s.nextSlot;
    if (e.left->kind == ExprKind::Member && !ClassReference(s, *e.left->left)) {
      // obj.Prop[i]: an indexed property, or an element of the property's value.
      int base = Alloc(s, 1 + static_cast<int>(e.args.size()));
      Expression(s, *e.left->left, base);
      for (size_t i = 0; i < e.args.size(); ++i) Expression(s, *e.args[i], base + 1 + static_cast<int>(i));
      Emit(s, Op::GetPropIdx, base, Name(UpperCase(e.left->text)), static_cast<int32_t>(e.args.size()), 0, Cache());
      // Base is released before Target, so without a given dest Alloc returns base itself and no
      // Move is emitted.
      s.nextSlot = mark;
      int r = Target(s, dest);
      if (r != base) Emit(s, Op::Move, r, base);
      s.nextSlot = std::max(mark, r + 1);
      return {r, TypeCode::Variant};
    }
    Result container = Expression(s, *e.left);
    int first = Alloc(s, static_cast<int>(e.args.size()));
    for (size_t i = 0; i < e.args.size(); ++i) Expression(s, *e.args[i], first + static_cast<int>(i));
    int r = Target(s, dest);
    Emit(s, Op::GetIndexed, r, container.reg, first, static_cast<uint8_t>(e.args.size()));
    s.nextSlot = std::max(mark, r + 1);
    // Indexing a String gives a String, its character.
    return {r, container.type == TypeCode::String ? TypeCode::String : TypeCode::Variant};
  }

  bool IsLvalue(RoutineScope& s, const Expr& e) {
    if (e.kind == ExprKind::Name) {
      Lookup l = Find(s, UpperCase(e.text));
      return l.kind == Lookup::Kind::Var;
    }
    // Any member or index expression counts as writable at compile time; the runtime decides
    // whether the store works.
    return e.kind == ExprKind::Member || e.kind == ExprKind::Index;
  }

  // Calls of routines, host functions, methods and constructors. The callee is a Name or a
  // Member expression; args are the arguments as written. Results land in the returned register.
  Result CallValue(RoutineScope& s, const Expr& callee, const std::vector<ExprPtr>& args, int dest, bool wantValue,
                   SourcePos pos) {
    if (args.size() > 255) RaiseScriptError(pos, "Too many arguments");
    int mark = s.nextSlot;
    if (callee.kind == ExprKind::Name) {
      std::string upper = UpperCase(callee.text);
      Lookup l = Find(s, upper);
      if (l.kind == Lookup::Kind::Routine) return CallRoutine(s, *l.routine, callee, args, dest, wantValue, pos);
      if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Function)
        return CallHostFunction(s, l.item->function, callee, args, dest, wantValue, pos);
      if (l.kind == Lookup::Kind::None) RaiseScriptError(callee.pos, "Undeclared identifier: '" + callee.text + "'");
      // With a single argument, a class name acts as a cast and compiles to the argument,
      // unchecked.
      if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Class && args.size() == 1) {
        // A type cast: TStrings(x) is x.
        return Expression(s, *args[0], dest);
      }
      if (l.kind == Lookup::Kind::Var || l.kind == Lookup::Kind::Const) {
        if (!args.empty()) RaiseScriptError(callee.pos, "'" + callee.text + "' is not a procedure or function");
        // A variable or constant in call position without arguments is just evaluated, for a
        // statement such as "x;".
        return Expression(s, callee, dest);
      }
      RaiseScriptError(callee.pos, "'" + callee.text + "' is not a procedure or function");
    }
    if (callee.kind != ExprKind::Member) RaiseScriptError(callee.pos, "Statement expected");
    std::string member = UpperCase(callee.text);
    if (auto cls = ClassReference(s, *callee.left)) {
      const TfsMethodInfo* m = cls->FindMethod(member);
      // Constructors resolve at compile time: the class must have a method of that name marked as
      // a constructor.
      if (!m || !m->construct) RaiseScriptError(callee.pos, "Class " + cls->name + " has no constructor " + callee.text);
      CheckArgCount(m->signature, args.size(), callee.pos);
      int base = Alloc(s, 1 + static_cast<int>(args.size()));
      for (size_t i = 0; i < args.size(); ++i) Expression(s, *args[i], base + 1 + static_cast<int>(i));
      // NewObject takes its arguments from base+1 onward and leaves the new object in base.
      Emit(s, Op::NewObject, base, ClassIndex(cls), static_cast<int32_t>(args.size()), 0, Name(member));
      s.nextSlot = mark;
      int r = Target(s, dest);
      if (r != base) Emit(s, Op::Move, r, base);
      s.nextSlot = std::max(mark, r + 1);
      return {r, TypeCode::Object};
    }
    int base = Alloc(s, 1 + static_cast<int>(args.size()));
    Expression(s, *callee.left, base);
    for (size_t i = 0; i < args.size(); ++i) Expression(s, *args[i], base + 1 + static_cast<int>(i));
    // Method calls resolve at run time: the object sits in base, the arguments after it, and the
    // result replaces the object in base.
    Emit(s, Op::CallMember, base, Name(member), static_cast<int32_t>(args.size()), 0, Cache());
    // var parameters of the method that was found are written back to the variables given.
    for (size_t i = 0; i < args.size(); ++i) {
      if (!IsLvalue(s, *args[i])) continue;
      // WriteBackJump carries the argument index in a and, once patched, the position after the
      // Store in b, where execution continues when no write-back happens.
      size_t skip = Emit(s, Op::WriteBackJump, static_cast<int32_t>(i), 0);
      Store(s, *args[i], {base + 1 + static_cast<int>(i), TypeCode::Variant});
      PatchJump(s, skip, Here(s));
    }
    s.nextSlot = mark;
    // When no value is wanted the result stays in base and no Move is emitted.
    int r = wantValue ? Target(s, dest) : base;
    if (r != base) Emit(s, Op::Move, r, base);
    s.nextSlot = std::max(mark, r + 1);
    return {r, TypeCode::Variant};
  }

  void CheckArgCount(const TfsSignature& sig, size_t given, SourcePos pos) {
    if (given > sig.params.size()) RaiseScriptError(pos, "Too many actual parameters");
    // Arguments may be fewer than the parameters only down to the number of parameters that have
    // no default value.
    if (given < sig.RequiredCount()) RaiseScriptError(pos, "Not enough actual parameters");
  }

  Result CallRoutine(RoutineScope& s, const RoutineInfo& info, const Expr& callee, const std::vector<ExprPtr>& args,
                     int dest, bool wantValue, SourcePos pos) {
    const RoutineDecl& decl = *info.decl;
    if (args.size() > decl.params.size()) RaiseScriptError(pos, "Too many actual parameters");
    // A procedure is accepted only when no value is wanted or when dest is -2.
    if (wantValue && decl.kind != RoutineKind::Function && dest != -2)
      RaiseScriptError(callee.pos, "'" + decl.name + "' is a procedure and gives no value");
    int mark = s.nextSlot;
    // The frame is base followed by one register per declared parameter; missing arguments are
    // filled from the folded defaults.
    int base = Alloc(s, 1 + static_cast<int>(decl.params.size()));
    for (size_t i = 0; i < decl.params.size(); ++i) {
      int slot = base + 1 + static_cast<int>(i);
      if (i < args.size()) {
        if (decl.params[i].byRef && !IsLvalue(s, *args[i]))
          RaiseScriptError(args[i]->pos, "Variable required for the var parameter '" + decl.params[i].name + "'");
        Expression(s, *args[i], slot);
      } else if (info.defaults[i]) {
        Emit(s, Op::LoadK, slot, Constant(*info.defaults[i]));
      } else {
        RaiseScriptError(pos, "Not enough actual parameters");
      }
    }
    Emit(s, Op::Call, base, info.index, static_cast<int32_t>(decl.params.size()));
    for (size_t i = 0; i < args.size(); ++i)
      if (decl.params[i].byRef) Store(s, *args[i], {base + 1 + static_cast<int>(i), info.paramTypes[i].code});
    s.nextSlot = mark;
    // -2 maps to -1. Since nextSlot was reset to mark, which is base, Alloc hands back base, so
    // without a dest the result needs no Move.
    int r = Target(s, dest >= 0 ? dest : -1);
    if (r != base) Emit(s, Op::Move, r, base);
    s.nextSlot = std::max(mark, r + 1);
    return {r, decl.kind == RoutineKind::Function ? info.result.code : TypeCode::Variant};
  }

  Result CallHostFunction(RoutineScope& s, const std::shared_ptr<TfsMethodInfo>& fn, const Expr& callee,
                          const std::vector<ExprPtr>& args, int dest, bool wantValue, SourcePos pos) {
    const TfsSignature& sig = fn->signature;
    CheckArgCount(sig, args.size(), pos);
    if (wantValue && !sig.isFunction && dest != -2)
      RaiseScriptError(callee.pos, "'" + sig.name + "' is a procedure and gives no value");
    int mark = s.nextSlot;
    int base = Alloc(s, 1 + static_cast<int>(sig.params.size()));
    for (size_t i = 0; i < sig.params.size(); ++i) {
      int slot = base + 1 + static_cast<int>(i);
      if (i < args.size()) {
        if (sig.params[i].byRef && !IsLvalue(s, *args[i]))
          RaiseScriptError(args[i]->pos, "Variable required for the var parameter '" + sig.params[i].name + "'");
        Expression(s, *args[i], slot);
      } else {
        // A missing argument takes the default value that the host signature declares for it.
        Emit(s, Op::LoadK, slot, Constant(sig.params[i].defaultValue));
      }
    }
    Emit(s, Op::CallHost, base, HostFunction(fn), static_cast<int32_t>(sig.params.size()));
    for (size_t i = 0; i < args.size(); ++i)
      if (sig.params[i].byRef) Store(s, *args[i], {base + 1 + static_cast<int>(i), TypeCode::Variant});
    s.nextSlot = mark;
    int r = Target(s, dest >= 0 ? dest : -1);
    if (r != base) Emit(s, Op::Move, r, base);
    s.nextSlot = std::max(mark, r + 1);
    TypeCode t = TypeCode::Variant;
    // Only the result type texts STRING, INTEGER and BOOLEAN give a static type; any other result
    // is Variant.
    if (sig.resultType == "STRING") t = TypeCode::String;
    else if (sig.resultType == "INTEGER") t = TypeCode::Integer;
    else if (sig.resultType == "BOOLEAN") t = TypeCode::Boolean;
    return {r, t};
  }

  // Assigns the value in a register to a designator.
  void Store(RoutineScope& s, const Expr& target, Result value) {
    int mark = s.nextSlot;
    switch (target.kind) {
      case ExprKind::Name: {
        std::string upper = UpperCase(target.text);
        Lookup l = Find(s, upper);
        // Inside a function, assigning to its own name stores into slot 0.
        if (l.kind == Lookup::Kind::Routine && s.info && l.routine == s.info) {
          // F := value inside the function F sets its result.
          StoreConverted(s, s.vars["RESULT"], value);
          break;
        }
        if (l.kind == Lookup::Kind::Routine) {
          // The result of an enclosing function.
          bool found = false;
          for (RoutineScope* p = s.parent; p; p = p->parent)
            if (p->info == l.routine) {
              // The enclosing function's result lives in its frame, so StoreConverted reaches it
              // with SetUp.
              StoreConverted(s, p->vars["RESULT"], value);
              found = true;
              break;
            }
          if (found) break;
        }
        if (l.kind != Lookup::Kind::Var) {
          if (l.kind == Lookup::Kind::None) RaiseScriptError(target.pos, "Undeclared identifier: '" + target.text + "'");
          // Constants, script items and routines that are not an enclosing function cannot be
          // assigned.
          RaiseScriptError(target.pos, "Left side cannot be assigned to");
        }
        StoreConverted(s, l.var, value);
        break;
      }
      case ExprKind::Member: {
        if (ClassReference(s, *target.left)) RaiseScriptError(target.pos, "Left side cannot be assigned to");
        Result obj = Expression(s, *target.left);
        // SetMember takes the object register, the interned name, the value register and a cache
        // number.
        Emit(s, Op::SetMember, obj.reg, Name(UpperCase(target.text)), value.reg, 0, Cache());
        break;
      }
      case ExprKind::Index: {
        if (target.args.size() > 255) RaiseScriptError(target.pos, "Too many indexes");
        if (target.left->kind == ExprKind::Member && !ClassReference(s, *target.left->left)) {
          int base = Alloc(s, 1 + static_cast<int>(target.args.size()));
          Expression(s, *target.left->left, base);
          for (size_t i = 0; i < target.args.size(); ++i) Expression(s, *target.args[i], base + 1 + static_cast<int>(i));
          // SetPropIdx carries the value register in its last operand, after the object and
          // indexes laid out from base.
          Emit(s, Op::SetPropIdx, base, Name(UpperCase(target.left->text)), static_cast<int32_t>(target.args.size()),
               0, value.reg);
          break;
        }
        int first = Alloc(s, static_cast<int>(target.args.size()));
        for (size_t i = 0; i < target.args.size(); ++i) Expression(s, *target.args[i], first + static_cast<int>(i));
        if (target.left->kind == ExprKind::Name) {
          Lookup l = Find(s, UpperCase(target.left->text));
          if (l.kind == Lookup::Kind::Var) {
            if (l.var.level == s.level) {
              // A local variable is changed in its own slot, so the change is made on the variable
              // and not on a copy.
              Emit(s, Op::SetIndexed, l.var.slot, first, value.reg, static_cast<uint8_t>(target.args.size()));
            } else {
              // A text or array of an enclosing routine: change a copy, then store it back.
              int t = LoadVar(s, l.var, Alloc(s));
              Emit(s, Op::SetIndexed, t, first, value.reg, static_cast<uint8_t>(target.args.size()));
              Emit(s, Op::SetUp, t, s.level - l.var.level, l.var.slot);
            }
            break;
          }
        }
        // Any other container, such as a member's value, is evaluated into a register and changed
        // there.
        Result container = Expression(s, *target.left);
        Emit(s, Op::SetIndexed, container.reg, first, value.reg, static_cast<uint8_t>(target.args.size()));
        break;
      }
      default: RaiseScriptError(target.pos, "Left side cannot be assigned to");
    }
    // Registers used by the store are released; the value register belongs to the caller.
    s.nextSlot = mark;
  }

  // --- statements ---
  void CompileStatements(RoutineScope& s, const std::vector<StmtPtr>& list) {
    for (const auto& st : list) CompileStatement(s, *st);
  }

  void CompileStatement(RoutineScope& s, const Stmt& st) {
    // Each statement sets its own position for the instructions it emits and frees its registers
    // at the end, so nested statements do not disturb their parent.
    SourcePos saved = s.statementPos;
    s.statementPos = st.pos;
    int mark = s.nextSlot;
    switch (st.kind) {
      case StmtKind::Empty: break;
      case StmtKind::Compound: CompileStatements(s, st.list); break;
      case StmtKind::Assign: Assign(s, st); break;
      case StmtKind::Call: {
        const Expr& e = *st.value;
        // A call statement passes -2 with no value wanted, so procedures are accepted and a
        // function's result is dropped.
        if (e.kind == ExprKind::Call) CallValue(s, *e.left, e.args, -2, false, e.pos);
        else if (e.kind == ExprKind::Name) CallValue(s, e, {}, -2, false, e.pos);
        else if (e.kind == ExprKind::Member) CallValue(s, e, {}, -2, false, e.pos);
        else RaiseScriptError(e.pos, "Statement expected");
        break;
      }
      case StmtKind::If: {
        Result c = Expression(s, *st.value);
        size_t skip = Emit(s, Op::JmpFalse, c.reg, 0);
        // The condition's register is free again before the branches, which may reuse it.
        s.nextSlot = mark;
        CompileStatement(s, *st.body);
        if (st.elseBody) {
          size_t over = Emit(s, Op::Jmp, 0);
          PatchJump(s, skip, Here(s));
          CompileStatement(s, *st.elseBody);
          PatchJump(s, over, Here(s));
        } else {
          PatchJump(s, skip, Here(s));
        }
        break;
      }
      case StmtKind::Case: Case(s, st); break;
      case StmtKind::For: For(s, st); break;
      case StmtKind::While: {
        size_t top = Here(s);
        Result c = Expression(s, *st.value);
        size_t exit = Emit(s, Op::JmpFalse, c.reg, 0);
        s.nextSlot = mark;
        // The loop records how many try blocks are open, so break and continue unwind only the
        // ones opened inside it.
        s.loops.push_back({s.tries.size(), {}, {}});
        CompileStatement(s, *st.body);
        // The jump back is attributed to the while statement, not to the body's last statement.
        s.statementPos = st.pos;
        Emit(s, Op::Jmp, static_cast<int32_t>(top));
        LoopCtx loop = std::move(s.loops.back());
        s.loops.pop_back();
        PatchJump(s, exit, Here(s));
        for (size_t b : loop.breaks) PatchJump(s, b, Here(s));
        // continue goes to the top, where the condition is evaluated again.
        for (size_t c2 : loop.continues) PatchJump(s, c2, top);
        break;
      }
      case StmtKind::Repeat: {
        size_t top = Here(s);
        s.loops.push_back({s.tries.size(), {}, {}});
        CompileStatements(s, st.list);
        LoopCtx loop = std::move(s.loops.back());
        s.loops.pop_back();
        size_t check = Here(s);
        s.statementPos = st.pos;
        Result c = Expression(s, *st.value);
        // The loop goes back while the condition is false and ends once it is true.
        Emit(s, Op::JmpFalse, c.reg, static_cast<int32_t>(top));
        for (size_t b : loop.breaks) PatchJump(s, b, Here(s));
        // continue goes to the condition check, not to the top of the body.
        for (size_t c2 : loop.continues) PatchJump(s, c2, check);
        break;
      }
      case StmtKind::TryExcept: TryExcept(s, st); break;
      case StmtKind::TryFinally: {
        // The last operand 1 marks a finally block; the target patched into a is where the finally
        // part starts.
        size_t tryAt = Emit(s, Op::Try, 0, 0, 0, 1);
        // The body runs in a Finally context, so an exit or break inside it compiles the finally
        // part inline through Leave.
        s.tries.push_back({TryKind::Finally, st.body.get()});
        CompileStatements(s, st.list);
        s.tries.pop_back();
        s.statementPos = st.body->pos;
        // On normal completion the try record is dropped and execution falls into the finally
        // part, the same code that an exception reaches.
        Emit(s, Op::PopTry, 0, 0, 0, 1);
        PatchJump(s, tryAt, Here(s));
        // The finally part compiles as a Handler, so a bare raise is allowed in it and Leave ends
        // it with EndExcept.
        s.tries.push_back({TryKind::Handler, nullptr});
        CompileStatement(s, *st.body);
        s.tries.pop_back();
        Emit(s, Op::EndFinally);
        break;
      }
      case StmtKind::Raise: {
        if (st.value) {
          Result v = Expression(s, *st.value);
          Emit(s, Op::Raise, v.reg);
        } else {
          bool inHandler = false;
          for (const TryCtx& t : s.tries)
            if (t.kind == TryKind::Handler) inHandler = true;
          // A bare raise needs an enclosing except handler or finally part at compile time.
          if (!inHandler) RaiseScriptError(st.pos, "'raise' without an object outside an exception handler");
          Emit(s, Op::Reraise);
        }
        break;
      }
      case StmtKind::Exit: {
        if (st.value) {
          if (!s.info || s.info->decl->kind != RoutineKind::Function) {
            if (s.info) RaiseScriptError(st.pos, "A procedure cannot return a value");
            // In the main program, an Exit value goes into slot 0.
            Expression(s, *st.value, 0);  // the value of an evaluated expression
          } else {
            StoreConverted(s, s.vars["RESULT"], Expression(s, *st.value));
          }
        }
        // Exit unwinds every open try block of the routine, running each finally part, before it
        // returns.
        Leave(s, 0);
        Emit(s, Op::Ret);
        break;
      }
      case StmtKind::Break:
      case StmtKind::Continue: {
        if (s.loops.empty())
          RaiseScriptError(st.pos, std::string(st.kind == StmtKind::Break ? "'break'" : "'continue'") + " outside a loop");
        // Only the try blocks opened inside the innermost loop are unwound before the jump.
        Leave(s, s.loops.back().tryDepth);
        size_t j = Emit(s, Op::Jmp, 0);
        (st.kind == StmtKind::Break ? s.loops.back().breaks : s.loops.back().continues).push_back(j);
        break;
      }
    }
    s.nextSlot = mark;
    s.statementPos = saved;
  }

  // Leaves the try blocks above depth: their handlers are dropped and finally parts run.
  void Leave(RoutineScope& s, size_t depth) {
    // The try stack is restored afterwards, because the code that follows an exit or break is
    // still inside the same try blocks.
    std::vector<TryCtx> saved = s.tries;
    while (s.tries.size() > depth) {
      TryCtx t = s.tries.back();
      s.tries.pop_back();
      if (t.kind == TryKind::Handler) {
        Emit(s, Op::EndExcept);
      } else if (t.kind == TryKind::Except) {
        Emit(s, Op::PopTry);
      } else {
        // The finally part runs here, entered without an exception.
        Emit(s, Op::PopTry, 0, 0, 0, 1);
        s.tries.push_back({TryKind::Handler, nullptr});
        CompileStatement(s, *t.finallyBody);
        s.tries.pop_back();
        Emit(s, Op::EndExcept);
      }
    }
    s.tries = std::move(saved);
  }

  void Assign(RoutineScope& s, const Stmt& st) {
    const Expr& target = *st.target;
    if (target.kind == ExprKind::Name) {
      Lookup l = Find(s, UpperCase(target.text));
      if (l.kind == Lookup::Kind::Var && l.var.level == s.level) {
        // Compute straight into the variable when no conversion is needed.
        bool direct = l.var.type.code == TypeCode::Variant || l.var.type.code == TypeCode::Object ||
                      l.var.type.code == TypeCode::Array;
        if (direct) {
          // Variant, Object and Array variables take any value, so the expression writes straight
          // into the variable's slot.
          Expression(s, *st.value, l.var.slot);
          return;
        }
        int mark = s.nextSlot;
        Result v = Expression(s, *st.value);
        bool sameType = l.var.type.code == v.type;
        const Expr& e = *st.value;
        // "x := a + b" computes straight into x when no conversion is needed: the operator's
        // last instruction writes x instead of a temporary. Not for and/or, whose short-circuit
        // jumps land behind that instruction.
        bool plainOperator = (e.kind == ExprKind::Binary && e.op != BinaryOp::And && e.op != BinaryOp::Or) ||
                             e.kind == ExprKind::Unary;
        // v.reg >= mark means the result is a temporary made by this expression and not another
        // variable's slot. Only the last instruction's target changes, which is why the types must
        // match exactly.
        if (sameType && plainOperator && v.reg >= mark && !s.out->code.empty()) {
          Instr& last = s.out->code.back();
          if ((last.op == Op::Bin || last.op == Op::BinK || last.op == Op::Neg || last.op == Op::Not) && last.a == v.reg) {
            last.a = l.var.slot;
            return;
          }
        }
        StoreConverted(s, l.var, v);
        return;
      }
    }
    Result v = Expression(s, *st.value);
    Store(s, target, v);
  }

  void Case(RoutineScope& s, const Stmt& st) {
    // The selector is evaluated once into its own register; branches are tested in order and the
    // first match wins.
    int selector = Alloc(s);
    Expression(s, *st.value, selector);
    std::vector<size_t> ends;
    for (const CaseBranch& b : st.branches) {
      std::vector<size_t> toBody;
      int t = Alloc(s);
      for (const ExprPtr& label : b.labels) {
        if (label->kind == ExprKind::Range) {
          // A range label is two folded bounds: selector >= lo, then selector <= hi. A failed
          // first test skips to the next label.
          ScriptValue lo = Fold(s, *label->left), hi = Fold(s, *label->right);
          Emit(s, Op::BinK, t, selector, Constant(lo), static_cast<uint8_t>(BinaryOp::Ge));
          size_t no = Emit(s, Op::JmpFalse, t, 0);
          Emit(s, Op::BinK, t, selector, Constant(hi), static_cast<uint8_t>(BinaryOp::Le));
          toBody.push_back(Emit(s, Op::JmpTrue, t, 0));
          PatchJump(s, no, Here(s));
        } else {
          Emit(s, Op::BinK, t, selector, Constant(Fold(s, *label)), static_cast<uint8_t>(BinaryOp::Eq));
          toBody.push_back(Emit(s, Op::JmpTrue, t, 0));
        }
      }
      // When no label matches, execution jumps to the next branch's tests.
      size_t next = Emit(s, Op::Jmp, 0);
      for (size_t j : toBody) PatchJump(s, j, Here(s));
      CompileStatement(s, *b.body);
      ends.push_back(Emit(s, Op::Jmp, 0));
      PatchJump(s, next, Here(s));
    }
    // The else part runs only when no branch matched; every branch jumps past it when it finishes.
    if (st.elseBody) CompileStatement(s, *st.elseBody);
    for (size_t j : ends) PatchJump(s, j, Here(s));
  }

  void For(RoutineScope& s, const Stmt& st) {
    Lookup l = Find(s, UpperCase(st.target->text));
    if (l.kind != Lookup::Kind::Var) RaiseScriptError(st.target->pos, "Loop variable must be a variable: '" + st.target->text + "'");
    bool local = l.var.level == s.level;
    // A variable of an enclosing routine counts in a local register and is copied out at the top
    // of every round.
    int counter = local ? l.var.slot : Alloc(s);
    int limit = Alloc(s);
    int start = Alloc(s);
    // The start is evaluated before the limit, and both before the counter is set, so a start
    // expression that reads the loop variable sees its old value. The limit is evaluated once.
    Expression(s, *st.value, start);
    Expression(s, *st.limit, limit);
    Emit(s, Op::Move, counter, start);
    uint8_t down = st.downto ? 1 : 0;
    // x carries the downto flag, and c, patched below, is where ForInit jumps when the range is
    // empty.
    size_t init = Emit(s, Op::ForInit, counter, limit, 0, down);
    size_t top = Here(s);
    if (!local) Emit(s, Op::SetUp, counter, s.level - l.var.level, l.var.slot);
    s.loops.push_back({s.tries.size(), {}, {}});
    CompileStatement(s, *st.body);
    LoopCtx loop = std::move(s.loops.back());
    s.loops.pop_back();
    size_t step = Here(s);
    s.statementPos = st.pos;
    Emit(s, Op::ForStep, counter, limit, static_cast<int32_t>(top), down);
    PatchJump(s, init, Here(s));
    for (size_t b : loop.breaks) PatchJump(s, b, Here(s));
    // continue goes to ForStep, so the counter still advances.
    for (size_t c : loop.continues) PatchJump(s, c, step);
  }

  void TryExcept(RoutineScope& s, const Stmt& st) {
    // The last operand 0 marks an except block; a is patched to the start of the handlers.
    size_t tryAt = Emit(s, Op::Try, 0, 0, 0, 0);
    s.tries.push_back({TryKind::Except, nullptr});
    CompileStatements(s, st.list);
    s.tries.pop_back();
    Emit(s, Op::PopTry);
    std::vector<size_t> ends;
    // On normal completion the handlers are skipped.
    ends.push_back(Emit(s, Op::Jmp, 0));
    PatchJump(s, tryAt, Here(s));
    s.tries.push_back({TryKind::Handler, nullptr});
    if (st.bareExcept) {
      CompileStatements(s, st.list2);
      Emit(s, Op::EndExcept);
      ends.push_back(Emit(s, Op::Jmp, 0));
    } else {
      for (const ExceptHandler& h : st.handlers) {
        s.statementPos = h.pos;
        // The exception class is looked up at compile time, and an unknown name raises.
        auto cls = scope_.FindClass(h.className);
        if (!cls) RaiseScriptError(h.pos, "Unknown exception class: '" + h.className + "'");
        int t = Alloc(s);
        Emit(s, Op::ExceptionIs, t, ClassIndex(cls));
        size_t next = Emit(s, Op::JmpFalse, t, 0);
        std::optional<std::pair<std::string, std::optional<VarInfo>>> shadow;
        if (!h.variable.empty()) {
          std::string upper = UpperCase(h.variable);
          VarInfo v;
          v.slot = Alloc(s);
          v.level = s.level;
          v.type.code = TypeCode::Object;
          auto old = s.vars.find(upper);
          // The handler's variable gets its own slot holding the exception object. An earlier
          // binding of the same name is kept and restored after the handler body, so the name is
          // visible only inside it.
          shadow.emplace(upper, old == s.vars.end() ? std::nullopt : std::optional<VarInfo>(old->second));
          s.vars[upper] = v;
          Emit(s, Op::GetException, v.slot);
        }
        CompileStatement(s, *h.body);
        if (shadow) {
          if (shadow->second) s.vars[shadow->first] = *shadow->second;
          else s.vars.erase(shadow->first);
        }
        Emit(s, Op::EndExcept);
        ends.push_back(Emit(s, Op::Jmp, 0));
        // A failed class test falls through to the next handler.
        PatchJump(s, next, Here(s));
      }
      if (st.elseBody) {
        CompileStatement(s, *st.elseBody);
        Emit(s, Op::EndExcept);
        ends.push_back(Emit(s, Op::Jmp, 0));
      } else {
        // Without a matching handler or an else part, the exception is raised again.
        Emit(s, Op::Reraise);
      }
    }
    s.tries.pop_back();
    for (size_t j : ends) PatchJump(s, j, Here(s));
  }

  // The script scope that supplies classes, constants, functions and objects; it must outlive the
  // Compiler.
  const TfsScript& scope_;
  std::unique_ptr<CompiledProgram> program_;
  // Maps each interned upper-case name to its index in program_->names.
  std::map<std::string, int> nameIndex_;
  std::vector<std::unique_ptr<RoutineInfo>> routineInfos_;
};

}  // namespace

std::unique_ptr<CompiledProgram> CompileProgram(const ProgramAst& ast, const TfsScript& scope) {
  // A new Compiler per program, since Run moves its program out.
  return Compiler(scope).Run(ast);
}
