// Declarations and name resolution: a block's types, constants, variables and nested routines;
// the types of declarations; constant folding; variables of enclosing routines.

#include "platform/base/conversions.h"
#include "platform/script/compiler.h"

namespace script_compiler {

// Run makes the main routine (level 0) and compiles the top block into it with no owning routine,
// then hands over the finished program.
std::unique_ptr<CompiledProgram> Compiler::Run(const ProgramAst& ast) {
  auto main = std::make_unique<CompiledRoutine>();
  main->name = "main";
  main->level = 0;
  RoutineScope s;
  s.out = main.get();
  s.level = 0;
  // Main is pushed before any block compiles, so it holds index 0 and each nested routine's index,
  // taken from routines.size(), starts at 1.
  program_->routines.push_back(std::move(main));
  CompileBlock(s, ast.block, nullptr);
  return std::move(program_);
}

// Works in a fixed order: types, constants, variables, routine headers, routine bodies, and then
// this block's own code, so nested routines are emitted into their own CompiledRoutine before any
// instruction of this body.
void Compiler::CompileBlock(RoutineScope& s, const Block& block, const RoutineInfo* self) {
  s.statementPos = block.body ? block.body->pos : SourcePos{};
  // Only the TypeRef is stored, and Resolve resolves it when it is used; a repeated type name
  // overwrites the earlier one without an error.
  for (const TypeDecl& t : block.types) s.types[UpperCase(t.name)] = t.type;
  for (const ConstDecl& c : block.consts) {
    std::string upper = UpperCase(c.name);
    if (s.consts.count(upper) || s.vars.count(upper)) RaiseScriptError(c.pos, "Identifier redeclared: '" + c.name + "'");
    // Constants fold in declaration order, so one may use an earlier constant of this or an
    // enclosing scope but not a later one.
    s.consts[upper] = Fold(s, *c.value);
  }
  std::vector<std::pair<int, Typed>> initial;
  for (const VarDecl& v : block.vars) {
    std::string upper = UpperCase(v.name);
    if (s.consts.count(upper) || s.vars.count(upper)) RaiseScriptError(v.pos, "Identifier redeclared: '" + v.name + "'");
    VarInfo info;
    // In a routine, nextSlot starts at 1 (see CompileRoutine), so slot 0 stays the result, the
    // parameters come next, and these locals follow them.
    info.slot = Alloc(s);
    info.level = s.level;
    info.type = Resolve(s, v.type, v.pos);
    s.vars[upper] = info;
    // Slots and types are kept so that the default values are emitted at the start of the body,
    // after the nested routines are compiled.
    initial.emplace_back(info.slot, info.type);
  }
  // Routines are all known before any body compiles, so they may call each other.
  std::vector<std::pair<RoutineInfo*, const RoutineDecl*>> nested;
  for (const auto& r : block.routines) {
    std::string upper = UpperCase(r->name);
    if (s.routines.count(upper) || s.vars.count(upper) || s.consts.count(upper))
      RaiseScriptError(r->pos, "Identifier redeclared: '" + r->name + "'");
    auto info = std::make_unique<RoutineInfo>();
    // This equals the position the CompiledRoutine pushed below will take, which is how
    // CompileRoutine finds its output.
    info->index = static_cast<int>(program_->routines.size());
    // The level difference between a use and a declaration becomes the GetUp/SetUp distance in
    // LoadVar and StoreConverted.
    info->level = s.level + 1;
    info->decl = r.get();
    for (const ParamDecl& p : r->params) {
      info->paramTypes.push_back(Resolve(s, p.type, p.pos));
      // Defaults fold in the declaring scope, so they must be constant expressions; nullopt marks
      // a parameter without one.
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
    routineInfos_.push_back(std::move(info));
  }
  // Each routine is compiled in the order declared, with this scope as its parent, so it can reach
  // these types, constants and variables.
  for (auto& [info, decl] : nested) CompileRoutine(s, *info, *decl);

  // The body: initial values, then the statements.
  s.statementPos = block.body->pos;
  // A function's result in slot 0 gets its type's default first, e.g. 0 for an Integer function,
  // before the locals get theirs.
  if (self && self->decl->kind == RoutineKind::Function) EmitInitial(s, 0, self->result);
  for (auto& [slot, type] : initial) EmitInitial(s, slot, type);
  // Initialisers run in declaration order after every default is in place, so an initialiser that
  // reads a later variable sees that variable's default.
  for (const VarDecl& v : block.vars) {
    if (!v.init) continue;
    s.statementPos = v.pos;
    const VarInfo& info = s.vars[UpperCase(v.name)];
    StoreConverted(s, info, Expression(s, *v.init));
  }
  CompileStatement(s, *block.body);
  s.statementPos = block.endPos;
  // The closing Ret makes falling off the end of the body return; its position is the block's end.
  Emit(s, Op::Ret);
}

// Gives the routine a scope chained to its parent and writes into the CompiledRoutine made for it
// in CompileBlock.
void Compiler::CompileRoutine(RoutineScope& parent, const RoutineInfo& info, const RoutineDecl& decl) {
  RoutineScope s;
  s.parent = &parent;
  s.out = program_->routines[static_cast<size_t>(info.index)].get();
  s.info = &info;
  s.level = info.level;
  // Starting at 1 keeps slot 0 for the result, even in a procedure.
  s.nextSlot = 1;
  s.statementPos = decl.pos;
  for (size_t i = 0; i < decl.params.size(); ++i) {
    std::string upper = UpperCase(decl.params[i].name);
    // Locals are later checked against this same vars map, so a local cannot reuse a parameter's
    // name either.
    if (s.vars.count(upper)) RaiseScriptError(decl.params[i].pos, "Identifier redeclared: '" + decl.params[i].name + "'");
    VarInfo v;
    v.slot = Alloc(s);
    v.level = s.level;
    v.type = info.paramTypes[i];
    s.vars[upper] = v;
    // A typed parameter is converted in place on entry, so the body sees the declared type
    // whatever the caller passed; Variant, Array and Object parameters are left as passed.
    if (v.type.code != TypeCode::Variant && v.type.code != TypeCode::Array && v.type.code != TypeCode::Object)
      Emit(s, Op::Conv, v.slot, v.slot, 0, static_cast<uint8_t>(v.type.code));
  }
  if (decl.kind == RoutineKind::Function) {
    VarInfo result;
    result.slot = 0;
    result.level = s.level;
    result.type = info.result;
    // Because RESULT sits in vars, a local variable or constant named Result in a function raises
    // the redeclaration error.
    s.vars.emplace("RESULT", result);
  }
  CompileBlock(s, *decl.block, &info);
}

// Arrays resolve straight to Array without looking at the element type; an empty name keeps the
// default Typed; user type names are searched from the innermost scope outward.
Typed Compiler::Resolve(RoutineScope& s, const TypeRef& ref, SourcePos pos) {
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
    // The alias is resolved again in the scope where it was found, so its target is looked up
    // among the names visible there.
    if (it != p->types.end()) return Resolve(*p, it->second, pos);
  }
  // Keys are upper case like the lookup name, so type names match without regard to case; the
  // different widths of integer, float, string and char types all map to one TypeCode each.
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
  // Host classes become Object and host enum types become Integer; any other host item kind falls
  // through to the error.
  if (const TfsScript::Item* item = scope_.FindItem(upper)) {
    if (item->kind == TfsScript::Item::Kind::Class) {
      t.code = TypeCode::Object;
      return t;
    }
    if (item->kind == TfsScript::Item::Kind::EnumType) {
      t.code = TypeCode::Integer;
      return t;
    }
  }
  RaiseScriptError(pos, "Unknown type: '" + ref.name + "'");
}

// Char defaults to an empty string, like String; unlisted codes, such as Variant, get a default
// ScriptValue.
ScriptValue Compiler::DefaultValue(const Typed& t) {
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

void Compiler::EmitInitial(RoutineScope& s, int slot, const Typed& t) {
  if (t.code == TypeCode::Array) {
    // Arrays are created when the routine starts, so that every call has its own.
    EmitNewArray(s, slot, t.ref);
    return;
  }
  Emit(s, Op::LoadK, slot, Constant(DefaultValue(t)));
}

void Compiler::EmitNewArray(RoutineScope& s, int slot, const TypeRef& ref) {
  if (!ref.hasBounds) {
    Emit(s, Op::MakeArray, slot, 0, 0);
    return;
  }
  // Inclusive bounds: for example, low 1 and high 10 give count 10.
  int64_t count = ref.high - ref.low + 1;
  Typed element;
  if (ref.element) element = Resolve(s, *ref.element, s.statementPos);
  // Temporary slots used below are released at the end by resetting nextSlot to mark.
  int mark = s.nextSlot;
  // Large arrays, and arrays whose elements are bounded arrays, are built by a run-time loop so
  // the code size does not grow with count; for example, [1..5000] takes the loop, while [0..9] of
  // Integer unrolls into ten LoadK instructions.
  if (count > 4096 || (element.code == TypeCode::Array && element.ref.hasBounds)) {
    // Build by a loop: elements one by one.
    int first = Alloc(s, 1);
    // The count operand is 0, so the array starts empty and each turn appends one item with
    // kAppendOne.
    Emit(s, Op::MakeArray, slot, first, 0);
    int counter = Alloc(s), limit = Alloc(s), item = Alloc(s);
    Emit(s, Op::LoadK, counter, Constant(ScriptValue(int64_t{1})));
    Emit(s, Op::LoadK, limit, Constant(ScriptValue(count)));
    // The ForInit index is kept so LandHere at the end can set its target past the loop; the
    // counter runs from 1 to count.
    size_t init = Emit(s, Op::ForInit, counter, limit, 0, 0);
    size_t top = Here(s);
    // An inner array is made on every turn, so each element is its own array.
    if (element.code == TypeCode::Array) EmitNewArray(s, item, element.ref);
    else Emit(s, Op::LoadK, item, Constant(DefaultValue(element)));
    Emit(s, Op::AddRange, slot, item, kAppendOne);
    Emit(s, Op::ForStep, counter, limit, static_cast<int32_t>(top), 0);
    LandHere(s, init);
  } else {
    // The elements fill count consecutive slots starting at first, and MakeArray then gathers
    // them.
    int first = Alloc(s, static_cast<int>(count));
    for (int64_t i = 0; i < count; ++i) {
      if (element.code == TypeCode::Array) EmitNewArray(s, first + static_cast<int>(i), element.ref);
      else Emit(s, Op::LoadK, first + static_cast<int>(i), Constant(DefaultValue(element)));
    }
    Emit(s, Op::MakeArray, slot, first, static_cast<int32_t>(count));
  }
  // The low bound is set only when it is not zero; for example, [1..10] gets low bound 1.
  if (ref.low != 0) Emit(s, Op::AddRange, slot, Constant(ScriptValue(ref.low)), kSetLowBound);
  // This frees only the temporaries; slot was allocated by the caller and is not affected.
  s.nextSlot = mark;
}

// Folds the expression at compile time for constants, parameter defaults and case labels; anything
// it cannot fold raises "Constant expression expected".
ScriptValue Compiler::Fold(RoutineScope& s, const Expr& e) {
  switch (e.kind) {
    case ExprKind::Integer: return ScriptValue(e.integer);
    case ExprKind::Float: return ScriptValue(e.number);
    case ExprKind::Text: return ScriptValue(e.text);
    case ExprKind::Nil: return ScriptValue::ObjectHandle(0);
    case ExprKind::Name: {
      std::string upper = UpperCase(e.text);
      // These literal names are tested before any scope constant.
      if (upper == "TRUE") return ScriptValue(true);
      if (upper == "FALSE") return ScriptValue(false);
      if (upper == "NULL") return ScriptValue::Null();
      for (RoutineScope* p = &s; p; p = p->parent) {
        auto it = p->consts.find(upper);
        if (it != p->consts.end()) return it->second;
      }
      // Only host constants fold; other host items fall through to the error.
      if (const TfsScript::Item* item = scope_.FindItem(upper))
        if (item->kind == TfsScript::Item::Kind::Const) return item->value;
      break;
    }
    case ExprKind::Unary: {
      ScriptValue v = Fold(s, *e.left);
      try {
        // An exception thrown while folding is raised again as a script error at this expression's
        // position.
        return e.negate ? Negate(v) : LogicalNot(v);
      } catch (const Exception& ex) {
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
        // A range cannot be folded, so [1, 2, 3] becomes a list but [1..3] raises an error.
        if (a->kind == ExprKind::Range) RaiseScriptError(a->pos, "Constant expression expected");
        items.push_back(Fold(s, *a));
      }
      return ScriptValue::FromList(std::move(items));
    }
    default: break;
  }
  RaiseScriptError(e.pos, "Constant expression expected");
}

// In each scope, from the innermost outward, it checks variables, then constants, then routines,
// then the function's own name; the first scope with a match wins, so inner names shadow outer
// ones. True, False, Null and host items are checked only after every scope.
Lookup Compiler::Find(RoutineScope& s, const std::string& upper) {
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
  // Host constants come back as values; any other host item is returned as Item for the caller to
  // handle.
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

// A variable of the current level is used in its own slot, with a Move only when a different dest
// is asked for; an outer one is fetched with GetUp. For example, a level-1 variable read at level
// 3 gives a distance of 2.
int Compiler::LoadVar(RoutineScope& s, const VarInfo& v, int dest) {
  if (v.level == s.level) {
    if (dest >= 0 && dest != v.slot) Emit(s, Op::Move, dest, v.slot);
    return dest >= 0 ? dest : v.slot;
  }
  // With no dest given, a fresh temporary receives the outer value.
  int r = dest >= 0 ? dest : Alloc(s);
  Emit(s, Op::GetUp, r, s.level - v.level, v.slot);
  return r;
}

void Compiler::StoreConverted(RoutineScope& s, const VarInfo& v, Result value) {
  int src = value.reg;
  // Conversion is needed only for a fixed scalar type that differs from the value's static type;
  // for example, a Float variable that gets an Integer value emits Conv.
  bool needsConv = v.type.code != TypeCode::Variant && v.type.code != value.type &&
                   v.type.code != TypeCode::Array && v.type.code != TypeCode::Object;
  if (v.level == s.level) {
    if (needsConv) Emit(s, Op::Conv, v.slot, src, 0, static_cast<uint8_t>(v.type.code));
    else if (src != v.slot) Emit(s, Op::Move, v.slot, src);
    return;
  }
  // For an outer variable, the value is converted into a temporary first, and SetUp then writes
  // that temporary into the outer frame.
  if (needsConv) {
    int t = Alloc(s);
    Emit(s, Op::Conv, t, src, 0, static_cast<uint8_t>(v.type.code));
    src = t;
  }
  Emit(s, Op::SetUp, src, s.level - v.level, v.slot);
}

}  // namespace script_compiler

// Builds a new Compiler over the given host scope for each program.
std::unique_ptr<CompiledProgram> CompileProgram(const ProgramAst& ast, const TfsScript& scope) {
  return script_compiler::Compiler(scope).Run(ast);
}
