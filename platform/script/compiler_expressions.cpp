// Expressions: operators, names, members, indexes and calls, each into a register chosen by the
// caller or by the expression; stores to designators (assignments and var parameters).

#include "platform/base/conversions.h"
#include "platform/script/compiler.h"

namespace script_compiler {

// Operand limits: an index count and an argument count fit the instruction's byte.
constexpr size_t kMaxIndexes = 255;
constexpr size_t kMaxArguments = 255;

// If the inner code used a register other than dest, a Move copies the value there. Afterwards
// nextSlot drops to mark when the result lies below it (a variable's own slot, or a dest given by
// the caller), or else to just past the result. For example, with mark 6, a result in 6 leaves
// nextSlot at 7, and a result in local slot 2 leaves it at 6.
Result Compiler::Expression(RoutineScope& s, const Expr& e, int dest) {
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

// With kAnyRegister, the returned register is whatever the case chose. Only Expression enforces a
// fixed dest.
Result Compiler::ExpressionInner(RoutineScope& s, const Expr& e, int dest) {
  switch (e.kind) {
    case ExprKind::Integer: return LoadConstant(s, ScriptValue(e.integer), TypeCode::Integer, dest);
    case ExprKind::Float: return LoadConstant(s, ScriptValue(e.number), TypeCode::Float, dest);
    case ExprKind::Text: return LoadConstant(s, ScriptValue(e.text), TypeCode::String, dest);
    // nil is the object handle 0.
    case ExprKind::Nil: return LoadConstant(s, ScriptValue::ObjectHandle(0), TypeCode::Object, dest);
    case ExprKind::Name: return NameValue(s, e, dest);
    case ExprKind::Unary: {
      Result v = Expression(s, *e.left);
      int r = Target(s, dest);
      Emit(s, e.negate ? Op::Neg : Op::Not, r, v.reg);
      // The operand's type is kept when it is Integer, Float or Boolean. For any other type the
      // result is Variant.
      TypeCode t = v.type == TypeCode::Integer || v.type == TypeCode::Float || v.type == TypeCode::Boolean ? v.type : TypeCode::Variant;
      return {r, t};
    }
    case ExprKind::Binary: return BinaryValue(s, e, dest);
    case ExprKind::SetCtor: return SetValue(s, e, dest);
    case ExprKind::Member: return MemberValue(s, e, dest);
    case ExprKind::Index: return IndexValue(s, e, dest);
    case ExprKind::Call: return CallValue(s, *e.left, e.args, dest, true, e.pos);
    case ExprKind::Range: RaiseScriptError(e.pos, "Expression expected");
  }
  RaiseScriptError(e.pos, "Expression expected");
}

// Each load adds a new constants entry, because Constant does not deduplicate.
Result Compiler::LoadConstant(RoutineScope& s, const ScriptValue& v, TypeCode type, int dest) {
  int r = Target(s, dest);
  Emit(s, Op::LoadK, r, Constant(v));
  return {r, type};
}

// [a, b, lo..hi]: the single items first, then the ranges appended.
Result Compiler::SetValue(RoutineScope& s, const Expr& e, int dest) {
  // The result register is taken before the item registers, so it sits below them and survives the
  // release at the end.
  int r = Target(s, dest);
  std::vector<const Expr*> plain, ranges;
  // Order within each group is kept. For example, [1, 3..5, 7] becomes plain items 1 and 7 and the
  // range 3..5.
  for (const auto& a : e.args) (a->kind == ExprKind::Range ? ranges : plain).push_back(a.get());
  int mark = s.nextSlot;
  // With no plain items, Alloc(s, 0) returns nextSlot without growing it, and MakeArray gets a
  // count of 0.
  int first = Alloc(s, static_cast<int>(plain.size()));
  for (size_t i = 0; i < plain.size(); ++i) Expression(s, *plain[i], first + static_cast<int>(i));
  Emit(s, Op::MakeArray, r, first, static_cast<int32_t>(plain.size()));
  for (const Expr* range : ranges) {
    // Each range gets its own pair of registers. They are not reused across ranges and are
    // released only at the end.
    int lo = Alloc(s), hi = Alloc(s);
    Expression(s, *range->left, lo);
    Expression(s, *range->right, hi);
    Emit(s, Op::AddRange, r, lo, hi);
  }
  s.nextSlot = std::max(mark, r + 1);
  return {r, TypeCode::Array};
}

Result Compiler::NameValue(RoutineScope& s, const Expr& e, int dest) {
  std::string upper = UpperCase(e.text);
  Lookup l = Find(s, upper);
  switch (l.kind) {
    // Variables load through LoadVar, which may return the variable's own slot instead of dest.
    case Lookup::Kind::Var: return {LoadVar(s, l.var, dest), l.var.type.code};
    case Lookup::Kind::Const: return LoadConstant(s, l.constant, TypeCodeOf(l.constant), dest);
    case Lookup::Kind::Routine:
    case Lookup::Kind::Item:
      // A parameterless function or routine named without parentheses is compiled as a call. A
      // procedure named here raises unless dest is kDiscarded. Items other than objects and
      // functions, such as classes, raise "Not a value".
      if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Object)
        return LoadConstant(s, l.item->value, TypeCode::Object, dest);
      if (l.kind == Lookup::Kind::Item && l.item->kind != TfsScript::Item::Kind::Function)
        RaiseScriptError(e.pos, "Not a value: '" + e.text + "'");
      return CallValue(s, e, {}, dest, true, e.pos);
    case Lookup::Kind::None: break;
  }
  RaiseScriptError(e.pos, "Undeclared identifier: '" + e.text + "'");
}

TypeCode Compiler::TypeCodeOf(const ScriptValue& v) {
  switch (v.kind()) {
    case ValueKind::Integer: return TypeCode::Integer;
    case ValueKind::Float: return TypeCode::Float;
    case ValueKind::Boolean: return TypeCode::Boolean;
    case ValueKind::String: return TypeCode::String;
    default: return TypeCode::Variant;
  }
}

Result Compiler::BinaryValue(RoutineScope& s, const Expr& e, int dest) {
  int r = Target(s, dest);
  // The left side goes straight into r, and the conditional jump tests r. When the jump is taken,
  // r keeps the left value. For example, with False and X, r is false, the jump skips both X and
  // the Bin, and the result is false. Otherwise Bin combines r with the right side into r.
  if (e.op == BinaryOp::And || e.op == BinaryOp::Or) {
    // Short-circuit for Booleans: a false left side of "and" (true of "or") decides.
    Result l = Expression(s, *e.left, r);
    size_t skip = EmitForwardJump(s, e.op == BinaryOp::And ? Op::JmpIfBoolFalse : Op::JmpIfBoolTrue, r);
    // The mark is taken after the left side, so only the right side's temporaries are released. r
    // stays live.
    int mark = s.nextSlot;
    Result rr = Expression(s, *e.right);
    Emit(s, Op::Bin, r, r, rr.reg, static_cast<uint8_t>(e.op));
    s.nextSlot = std::max(mark, r + 1);
    LandHere(s, skip);
    // The result is Boolean when both sides are Boolean, Integer when both are Integer, and
    // Variant otherwise.
    TypeCode t = l.type == TypeCode::Boolean && rr.type == TypeCode::Boolean ? TypeCode::Boolean
                 : l.type == TypeCode::Integer && rr.type == TypeCode::Integer ? TypeCode::Integer
                                                                               : TypeCode::Variant;
    return {r, t};
  }
  int mark = s.nextSlot;
  Result l = Expression(s, *e.left);
  TypeCode lt = l.type;
  TypeCode rt;
  // A literal on the right side becomes a constant index in BinK, which saves a register and a
  // LoadK. A literal on the left, or nil on the right, goes through the general path.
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
  // Some examples: Integer + Float gives Float, String + Integer gives Variant, and / always gives
  // Float. Comparisons and in are Boolean whatever their operands.
  switch (e.op) {
    case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Gt:
    case BinaryOp::Le: case BinaryOp::Ge: case BinaryOp::In:
      return {r, TypeCode::Boolean};
    case BinaryOp::Div: return {r, TypeCode::Float};
    case BinaryOp::IntDiv: case BinaryOp::Mod: case BinaryOp::Shl: case BinaryOp::Shr:
      return {r, TypeCode::Integer};
    case BinaryOp::Add:
      if (lt == TypeCode::String && rt == TypeCode::String) return {r, TypeCode::String};
      // An addition that is not two Strings is typed by the same numeric rules as - and *.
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
std::shared_ptr<TfsClassInfo> Compiler::ClassReference(RoutineScope& s, const Expr& e) {
  // Only a bare name that resolves to a class item counts. Every other expression gives null,
  // which the callers use to tell class-level calls apart from member access on a value.
  if (e.kind != ExprKind::Name) return nullptr;
  Lookup l = Find(s, UpperCase(e.text));
  if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Class) return l.item->cls;
  return nullptr;
}

Result Compiler::MemberValue(RoutineScope& s, const Expr& e, int dest) {
  // A class on the left means a constructor. For example, TStringList.Create without parentheses
  // compiles as a constructor call with no arguments.
  if (ClassReference(s, *e.left)) return CallValue(s, e, {}, dest, true, e.pos);
  int mark = s.nextSlot;
  Result obj = Expression(s, *e.left);
  int r = Target(s, dest);
  // The member is named by its upper-cased name index and resolved when the code runs. The site
  // gets its own cache index.
  Emit(s, Op::GetMember, r, obj.reg, Name(UpperCase(e.text)), 0, Cache());
  s.nextSlot = std::max(mark, r + 1);
  return {r, TypeCode::Variant};
}

Result Compiler::IndexValue(RoutineScope& s, const Expr& e, int dest) {
  if (e.args.size() > kMaxIndexes) RaiseScriptError(e.pos, "Too many indexes");
  int mark = s.nextSlot;
  if (e.left->kind == ExprKind::Member && !ClassReference(s, *e.left->left)) {
    // obj.Prop[i]: an indexed property, or an element of the property's value.
    int base = Alloc(s, 1 + static_cast<int>(e.args.size()));
    Expression(s, *e.left->left, base);
    EvaluateInto(s, e.args, base + 1);
    Emit(s, Op::GetPropIdx, base, Name(UpperCase(e.left->text)), static_cast<int32_t>(e.args.size()), 0, Cache());
    return {ResultFrom(s, base, dest, mark), TypeCode::Variant};
  }
  Result container = Expression(s, *e.left);
  int first = Alloc(s, static_cast<int>(e.args.size()));
  EvaluateInto(s, e.args, first);
  int r = Target(s, dest);
  Emit(s, Op::GetIndexed, r, container.reg, first, static_cast<uint8_t>(e.args.size()));
  s.nextSlot = std::max(mark, r + 1);
  // Only a container known at compile time to be a String gives a String element type. Everything
  // else is Variant.
  return {r, container.type == TypeCode::String ? TypeCode::String : TypeCode::Variant};
}

// A name counts only when it resolves to a variable. Member and index expressions count without
// any check of what they denote.
bool Compiler::IsLvalue(RoutineScope& s, const Expr& e) {
  if (e.kind == ExprKind::Name) {
    Lookup l = Find(s, UpperCase(e.text));
    return l.kind == Lookup::Kind::Var;
  }
  return e.kind == ExprKind::Member || e.kind == ExprKind::Index;
}

// Calls of routines, host functions, methods and constructors. The callee is a Name or a
// Member expression; args are the arguments as written. Results land in the returned register.
// wantValue is false for a call standing as a statement (dest is kDiscarded then).
Result Compiler::CallValue(RoutineScope& s, const Expr& callee, const std::vector<ExprPtr>& args, int dest,
                           bool wantValue, SourcePos pos) {
  if (args.size() > kMaxArguments) RaiseScriptError(pos, "Too many arguments");
  int mark = s.nextSlot;
  if (callee.kind == ExprKind::Name) {
    std::string upper = UpperCase(callee.text);
    Lookup l = Find(s, upper);
    // Find decides what the name means: a script routine, a host function, a class, a variable or
    // a constant. Each of these takes a different path below.
    if (l.kind == Lookup::Kind::Routine) return CallRoutine(s, *l.routine, callee, args, dest, wantValue, pos);
    if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Function)
      return CallHostFunction(s, l.item->function, callee, args, dest, wantValue, pos);
    if (l.kind == Lookup::Kind::None) RaiseScriptError(callee.pos, "Undeclared identifier: '" + callee.text + "'");
    // A class name called with exactly one argument compiles that argument into dest and keeps its
    // type. A class called with any other argument count reaches the final error.
    if (l.kind == Lookup::Kind::Item && l.item->kind == TfsScript::Item::Kind::Class && args.size() == 1) {
      // A type cast: TStrings(x) is x.
      return Expression(s, *args[0], dest);
    }
    // A variable or constant written with an empty argument list gives its value. Any argument
    // raises.
    if (l.kind == Lookup::Kind::Var || l.kind == Lookup::Kind::Const) {
      if (!args.empty()) RaiseScriptError(callee.pos, "'" + callee.text + "' is not a procedure or function");
      return Expression(s, callee, dest);
    }
    RaiseScriptError(callee.pos, "'" + callee.text + "' is not a procedure or function");
  }
  if (callee.kind != ExprKind::Member) RaiseScriptError(callee.pos, "Statement expected");
  std::string member = UpperCase(callee.text);
  if (auto cls = ClassReference(s, *callee.left)) {
    const TfsMethodInfo* m = cls->FindMethod(member);
    // Only a method flagged construct qualifies. The argument count is checked against its
    // signature at compile time, because the class is known here.
    if (!m || !m->construct) RaiseScriptError(callee.pos, "Class " + cls->name + " has no constructor " + callee.text);
    CheckArgCount(m->signature, args.size(), callee.pos);
    int base = Alloc(s, 1 + static_cast<int>(args.size()));
    EvaluateInto(s, args, base + 1);
    // The frame holds the arguments from base+1, and the new object comes back in base. The last
    // operand is the member's name index, not a cache index.
    Emit(s, Op::NewObject, base, ClassIndex(cls), static_cast<int32_t>(args.size()), 0, Name(member));
    return {ResultFrom(s, base, dest, mark), TypeCode::Object};
  }
  // The object's class is known only when the code runs, so the argument count and var parameters
  // cannot be checked here. The object goes in base and the arguments follow it.
  int base = Alloc(s, 1 + static_cast<int>(args.size()));
  Expression(s, *callee.left, base);
  EvaluateInto(s, args, base + 1);
  Emit(s, Op::CallMember, base, Name(member), static_cast<int32_t>(args.size()), 0, Cache());
  // var parameters of the method that was found are written back to the variables given.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsLvalue(s, *args[i])) continue;
    // WriteBackJump carries the argument index in a, and its target in b is patched by LandHere.
    // The Store it can jump over copies the frame slot back into the argument's designator.
    size_t skip = EmitForwardJump(s, Op::WriteBackJump, static_cast<int>(i));
    Store(s, *args[i], {base + 1 + static_cast<int>(i), TypeCode::Variant});
    LandHere(s, skip);
  }
  // A discarded result stays in the frame's slot.
  return {ResultFrom(s, base, wantValue ? dest : base, mark), TypeCode::Variant};
}

// Given more arguments than parameters, or fewer than RequiredCount, this raises.
void Compiler::CheckArgCount(const TfsSignature& sig, size_t given, SourcePos pos) {
  if (given > sig.params.size()) RaiseScriptError(pos, "Too many actual parameters");
  if (given < sig.RequiredCount()) RaiseScriptError(pos, "Not enough actual parameters");
}

void Compiler::CheckGivesValue(bool isFunction, const std::string& name, const Expr& callee, int dest, bool wantValue) {
  // A procedure passes when wantValue is false or dest is kDiscarded, so it is only rejected where
  // its value would be read.
  if (wantValue && !isFunction && dest != kDiscarded)
    RaiseScriptError(callee.pos, "'" + name + "' is a procedure and gives no value");
}

// Only the value is passed into the slot. For var parameters, the caller copies the slot back into
// the designator after the call.
void Compiler::Argument(RoutineScope& s, const Expr& arg, bool byRef, const std::string& paramName, int slot) {
  if (byRef && !IsLvalue(s, arg))
    RaiseScriptError(arg.pos, "Variable required for the var parameter '" + paramName + "'");
  Expression(s, arg, slot);
}

// The frame always has one slot per declared parameter. A missing trailing argument loads its
// default from info.defaults, and a missing one with no default raises. For example, with
// parameters (a, b = 2), F(1) puts 1 in base+1 and LoadK 2 in base+2.
Result Compiler::CallRoutine(RoutineScope& s, const RoutineInfo& info, const Expr& callee,
                             const std::vector<ExprPtr>& args, int dest, bool wantValue, SourcePos pos) {
  const RoutineDecl& decl = *info.decl;
  if (args.size() > decl.params.size()) RaiseScriptError(pos, "Too many actual parameters");
  CheckGivesValue(decl.kind == RoutineKind::Function, decl.name, callee, dest, wantValue);
  int mark = s.nextSlot;
  int base = Alloc(s, 1 + static_cast<int>(decl.params.size()));
  for (size_t i = 0; i < decl.params.size(); ++i) {
    int slot = base + 1 + static_cast<int>(i);
    if (i < args.size()) {
      Argument(s, *args[i], decl.params[i].byRef, decl.params[i].name, slot);
    } else if (info.defaults[i]) {
      Emit(s, Op::LoadK, slot, Constant(*info.defaults[i]));
    } else {
      RaiseScriptError(pos, "Not enough actual parameters");
    }
  }
  // The count operand is the declared parameter count, not the number of arguments written,
  // because missing ones were filled with defaults.
  Emit(s, Op::Call, base, info.index, static_cast<int32_t>(decl.params.size()));
  for (size_t i = 0; i < args.size(); ++i)
    if (decl.params[i].byRef) Store(s, *args[i], {base + 1 + static_cast<int>(i), info.paramTypes[i].code});
  return {ResultFrom(s, base, dest, mark), decl.kind == RoutineKind::Function ? info.result.code : TypeCode::Variant};
}

// CheckArgCount runs first, so only arguments beyond the required ones can be missing. Those load
// the parameter's defaultValue.
Result Compiler::CallHostFunction(RoutineScope& s, const std::shared_ptr<TfsMethodInfo>& fn, const Expr& callee,
                                  const std::vector<ExprPtr>& args, int dest, bool wantValue, SourcePos pos) {
  const TfsSignature& sig = fn->signature;
  CheckArgCount(sig, args.size(), pos);
  CheckGivesValue(sig.isFunction, sig.name, callee, dest, wantValue);
  int mark = s.nextSlot;
  int base = Alloc(s, 1 + static_cast<int>(sig.params.size()));
  for (size_t i = 0; i < sig.params.size(); ++i) {
    int slot = base + 1 + static_cast<int>(i);
    if (i < args.size()) {
      Argument(s, *args[i], sig.params[i].byRef, sig.params[i].name, slot);
    } else {
      Emit(s, Op::LoadK, slot, Constant(sig.params[i].defaultValue));
    }
  }
  Emit(s, Op::CallHost, base, HostFunction(fn), static_cast<int32_t>(sig.params.size()));
  for (size_t i = 0; i < args.size(); ++i)
    if (sig.params[i].byRef) Store(s, *args[i], {base + 1 + static_cast<int>(i), TypeCode::Variant});
  int r = ResultFrom(s, base, dest, mark);
  TypeCode t = TypeCode::Variant;
  // The result type comes from the signature's resultType text. Only STRING, INTEGER and BOOLEAN
  // map to a type; any other text gives Variant.
  if (sig.resultType == "STRING") t = TypeCode::String;
  else if (sig.resultType == "INTEGER") t = TypeCode::Integer;
  else if (sig.resultType == "BOOLEAN") t = TypeCode::Boolean;
  return {r, t};
}

// Resetting nextSlot to mark at the end frees only what the store itself allocated. The value
// register belongs to the caller, lies below mark, and is untouched.
void Compiler::Store(RoutineScope& s, const Expr& target, Result value) {
  int mark = s.nextSlot;
  switch (target.kind) {
    case ExprKind::Name: StoreName(s, target, value); break;
    case ExprKind::Member: {
      if (ClassReference(s, *target.left)) RaiseScriptError(target.pos, "Left side cannot be assigned to");
      Result obj = Expression(s, *target.left);
      // The member is set by name at run time. The object register, the name index and the value
      // register go in a, b and c, and the site's cache index goes in d.
      Emit(s, Op::SetMember, obj.reg, Name(UpperCase(target.text)), value.reg, 0, Cache());
      break;
    }
    case ExprKind::Index: StoreIndexed(s, target, value); break;
    default: RaiseScriptError(target.pos, "Left side cannot be assigned to");
  }
  s.nextSlot = mark;
}

// A variable, or the result of this or an enclosing function by the function's name.
void Compiler::StoreName(RoutineScope& s, const Expr& target, Result value) {
  Lookup l = Find(s, UpperCase(target.text));
  // The lookup of the function's own name finds the routine rather than a variable. Matching it
  // against s.info turns F := v into a store to RESULT.
  if (l.kind == Lookup::Kind::Routine && s.info && l.routine == s.info) {
    // F := value inside the function F sets its result.
    StoreConverted(s, s.vars["RESULT"], value);
    return;
  }
  if (l.kind == Lookup::Kind::Routine) {
    // Walking the parents lets a nested routine assign to an enclosing function's name, which
    // writes that function's RESULT.
    for (RoutineScope* p = s.parent; p; p = p->parent)
      if (p->info == l.routine) {
        StoreConverted(s, p->vars["RESULT"], value);
        return;
      }
  }
  // A routine name that matched neither this function nor an enclosing one lands here and raises
  // "Left side cannot be assigned to".
  if (l.kind != Lookup::Kind::Var) {
    if (l.kind == Lookup::Kind::None) RaiseScriptError(target.pos, "Undeclared identifier: '" + target.text + "'");
    RaiseScriptError(target.pos, "Left side cannot be assigned to");
  }
  StoreConverted(s, l.var, value);
}

// obj.Prop[i] := v, v into an element of a text, array or default property.
void Compiler::StoreIndexed(RoutineScope& s, const Expr& target, Result value) {
  if (target.args.size() > kMaxIndexes) RaiseScriptError(target.pos, "Too many indexes");
  const auto indexes = static_cast<uint8_t>(target.args.size());
  if (target.left->kind == ExprKind::Member && !ClassReference(s, *target.left->left)) {
    // The object goes in base and the indexes follow it. The value register rides in d of
    // SetPropIdx.
    int base = Alloc(s, 1 + static_cast<int>(target.args.size()));
    Expression(s, *target.left->left, base);
    EvaluateInto(s, target.args, base + 1);
    Emit(s, Op::SetPropIdx, base, Name(UpperCase(target.left->text)), static_cast<int32_t>(target.args.size()), 0,
         value.reg);
    return;
  }
  int first = Alloc(s, static_cast<int>(target.args.size()));
  EvaluateInto(s, target.args, first);
  if (target.left->kind == ExprKind::Name) {
    Lookup l = Find(s, UpperCase(target.left->text));
    if (l.kind == Lookup::Kind::Var) {
      // A variable of the current routine's own level is changed in place in its slot.
      if (l.var.level == s.level) {
        Emit(s, Op::SetIndexed, l.var.slot, first, value.reg, indexes);
      } else {
        // A text or array of an enclosing routine: change a copy, then store it back.
        int t = LoadVar(s, l.var, Alloc(s));
        Emit(s, Op::SetIndexed, t, first, value.reg, indexes);
        // The last operand of SetUp is the level distance. For example, a variable of level 1
        // stored from level 3 gives 2.
        Emit(s, Op::SetUp, t, s.level - l.var.level, l.var.slot);
      }
      return;
    }
  }
  // For any other container, such as a member value or a nested index, SetIndexed acts on the
  // register the container expression yields.
  Result container = Expression(s, *target.left);
  Emit(s, Op::SetIndexed, container.reg, first, value.reg, indexes);
}

}  // namespace script_compiler
