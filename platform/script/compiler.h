#pragma once
// The compiler from the syntax tree to register code (program.h), one phase a file:
//   compiler_scopes.cpp       declarations, name resolution, types, constant folding
//   compiler_expressions.cpp  expressions, calls and stores to designators
//   compiler_statements.cpp   statements: control flow, loops, exception blocks
//   compiler_emitter.cpp      instructions, jumps and their patching, registers, program tables
// Names resolve at compile time, from the innermost routine out to the program's globals and
// then through the script's scopes up to the global unit; members of objects resolve when they
// run, because an object's class is known only then.
//
// Only the engine includes this header; hosts call CompileProgram (program.h).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/script/ast.h"
#include "platform/script/program.h"

namespace script_compiler {

// Where an expression's value goes: a register of the frame (>= 0), or one of these.
// kAnyRegister: wherever the expression likes (a local variable's own slot, or a new temporary).
// kDiscarded: the value is not used, because the expression stands as a statement (a call, or a
// type cast around one), so calling a procedure there is no error.
constexpr int kAnyRegister = -1;
constexpr int kDiscarded = -2;

struct Typed {
  TypeCode code = TypeCode::Variant;
  TypeRef ref;
};

struct VarInfo {
  int slot = 0;
  int level = 0;
  Typed type;
};

struct RoutineInfo {
  int index = 0;
  int level = 0;  // level of the routine's own frame
  const RoutineDecl* decl = nullptr;
  std::vector<Typed> paramTypes;
  std::vector<std::optional<ScriptValue>> defaults;
  Typed result;
};

// An open try block while its parts compile: what leaving it by exit, break or continue must do.
enum class TryKind { Except, Finally, Handler };
struct TryCtx {
  TryKind kind;
  const Stmt* finallyBody = nullptr;
};

// An open loop: the try depth at its start, and its break and continue jumps still to patch.
struct LoopCtx {
  size_t tryDepth = 0;
  std::vector<size_t> breaks;
  std::vector<size_t> continues;
};

struct RoutineScope {
  RoutineScope* parent = nullptr;
  CompiledRoutine* out = nullptr;
  const RoutineInfo* info = nullptr;  // null for the main program
  int level = 0;
  std::map<std::string, VarInfo> vars;
  std::map<std::string, ScriptValue> consts;
  std::map<std::string, RoutineInfo*> routines;
  std::map<std::string, TypeRef> types;
  int nextSlot = 1;
  std::vector<TryCtx> tries;
  std::vector<LoopCtx> loops;
  SourcePos statementPos;
};

// A compiled expression: the register holding its value and the type known at compile time.
struct Result {
  int reg;
  TypeCode type = TypeCode::Variant;
};

// What a name stands for where it is used.
struct Lookup {
  enum class Kind { None, Var, Const, Routine, Item } kind = Kind::None;
  VarInfo var;
  ScriptValue constant;
  const RoutineInfo* routine = nullptr;
  const TfsScript::Item* item = nullptr;
};

class Compiler {
 public:
  explicit Compiler(const TfsScript& scope) : scope_(scope), program_(std::make_unique<CompiledProgram>()) {}

  std::unique_ptr<CompiledProgram> Run(const ProgramAst& ast);

 private:
  // --- emitter (compiler_emitter.cpp) ---
  // Appends an instruction at the current statement's position; returns its index.
  size_t Emit(RoutineScope& s, Op op, int32_t a = 0, int32_t b = 0, int32_t c = 0, uint8_t x = 0, int32_t d = 0);
  size_t Here(RoutineScope& s) const;
  // Sets the target of the jump at `at` (the operand depends on the instruction).
  void PatchJump(RoutineScope& s, size_t at, size_t target);
  // A jump whose target is not known yet: Jmp, or a conditional jump on `reg`. Land it later.
  size_t EmitForwardJump(RoutineScope& s, Op op, int reg = 0);
  // A jump to an instruction already emitted (a loop's top).
  void EmitJumpBack(RoutineScope& s, Op op, size_t target, int reg = 0);
  // Makes the jumps go to the next instruction to be emitted.
  void LandHere(RoutineScope& s, size_t jump);
  void LandHere(RoutineScope& s, const std::vector<size_t>& jumps);
  // Loops: break and continue inside the body jump forward to be patched when the loop closes;
  // breaks land after the loop, continues at `continueAt`.
  void OpenLoop(RoutineScope& s);
  LoopCtx CloseLoop(RoutineScope& s);
  void LandLoopJumps(RoutineScope& s, const LoopCtx& loop, size_t continueAt);
  // n consecutive new registers; the first is returned.
  int Alloc(RoutineScope& s, int n = 1);
  // dest itself, or a new register when dest is kAnyRegister or kDiscarded.
  int Target(RoutineScope& s, int dest);
  // The value in the call frame's first slot `base` goes to dest; registers from `mark` up, but
  // the result's, are free again.
  int ResultFrom(RoutineScope& s, int base, int dest, int mark);
  // Evaluates each expression into consecutive registers from `first`.
  void EvaluateInto(RoutineScope& s, const std::vector<ExprPtr>& exprs, int first);
  int Constant(const ScriptValue& v);
  int Name(const std::string& upper);
  int ClassIndex(const std::shared_ptr<TfsClassInfo>& cls);
  int HostFunction(const std::shared_ptr<TfsMethodInfo>& fn);
  int Cache();

  // --- scopes (compiler_scopes.cpp) ---
  void CompileBlock(RoutineScope& s, const Block& block, const RoutineInfo* self);
  void CompileRoutine(RoutineScope& parent, const RoutineInfo& info, const RoutineDecl& decl);
  Typed Resolve(RoutineScope& s, const TypeRef& ref, SourcePos pos);
  static ScriptValue DefaultValue(const Typed& t);
  // Emits code that gives the slot its type's initial value (a new array for array types).
  void EmitInitial(RoutineScope& s, int slot, const Typed& t);
  void EmitNewArray(RoutineScope& s, int slot, const TypeRef& ref);
  // A constant expression's value.
  ScriptValue Fold(RoutineScope& s, const Expr& e);
  Lookup Find(RoutineScope& s, const std::string& upper);
  // The variable's value in dest, or in a register of its own choosing for kAnyRegister.
  int LoadVar(RoutineScope& s, const VarInfo& v, int dest);
  // Stores a value into the variable, converted to its declared type.
  void StoreConverted(RoutineScope& s, const VarInfo& v, Result value);

  // --- expressions (compiler_expressions.cpp) ---
  // Compiles e into dest (see kAnyRegister, kDiscarded); temporaries are free again afterwards.
  Result Expression(RoutineScope& s, const Expr& e, int dest = kAnyRegister);
  Result ExpressionInner(RoutineScope& s, const Expr& e, int dest);
  Result LoadConstant(RoutineScope& s, const ScriptValue& v, TypeCode type, int dest);
  Result NameValue(RoutineScope& s, const Expr& e, int dest);
  static TypeCode TypeCodeOf(const ScriptValue& v);
  Result BinaryValue(RoutineScope& s, const Expr& e, int dest);
  Result SetValue(RoutineScope& s, const Expr& e, int dest);
  std::shared_ptr<TfsClassInfo> ClassReference(RoutineScope& s, const Expr& e);
  Result MemberValue(RoutineScope& s, const Expr& e, int dest);
  Result IndexValue(RoutineScope& s, const Expr& e, int dest);
  bool IsLvalue(RoutineScope& s, const Expr& e);
  Result CallValue(RoutineScope& s, const Expr& callee, const std::vector<ExprPtr>& args, int dest, bool wantValue,
                   SourcePos pos);
  void CheckArgCount(const TfsSignature& sig, size_t given, SourcePos pos);
  // A procedure called where a value is wanted is an error, but not where it is discarded.
  void CheckGivesValue(bool isFunction, const std::string& name, const Expr& callee, int dest, bool wantValue);
  // One argument into its frame slot; a var parameter needs a designator.
  void Argument(RoutineScope& s, const Expr& arg, bool byRef, const std::string& paramName, int slot);
  Result CallRoutine(RoutineScope& s, const RoutineInfo& info, const Expr& callee, const std::vector<ExprPtr>& args,
                     int dest, bool wantValue, SourcePos pos);
  Result CallHostFunction(RoutineScope& s, const std::shared_ptr<TfsMethodInfo>& fn, const Expr& callee,
                          const std::vector<ExprPtr>& args, int dest, bool wantValue, SourcePos pos);
  // Assigns the value in a register to a designator.
  void Store(RoutineScope& s, const Expr& target, Result value);
  void StoreName(RoutineScope& s, const Expr& target, Result value);
  void StoreIndexed(RoutineScope& s, const Expr& target, Result value);

  // --- statements (compiler_statements.cpp) ---
  void CompileStatements(RoutineScope& s, const std::vector<StmtPtr>& list);
  void CompileStatement(RoutineScope& s, const Stmt& st);
  void CallStatement(RoutineScope& s, const Stmt& st);
  void If(RoutineScope& s, const Stmt& st);
  void While(RoutineScope& s, const Stmt& st);
  void Repeat(RoutineScope& s, const Stmt& st);
  void For(RoutineScope& s, const Stmt& st);
  void Case(RoutineScope& s, const Stmt& st);
  void TryExcept(RoutineScope& s, const Stmt& st);
  void TryFinally(RoutineScope& s, const Stmt& st);
  void Raise(RoutineScope& s, const Stmt& st);
  void Exit(RoutineScope& s, const Stmt& st);
  void BreakOrContinue(RoutineScope& s, const Stmt& st);
  // Leaves the try blocks above depth: their handlers are dropped and finally parts run.
  void Leave(RoutineScope& s, size_t depth);
  void Assign(RoutineScope& s, const Stmt& st);

  const TfsScript& scope_;
  std::unique_ptr<CompiledProgram> program_;
  std::map<std::string, int> nameIndex_;
  std::vector<std::unique_ptr<RoutineInfo>> routineInfos_;
};

}  // namespace script_compiler
