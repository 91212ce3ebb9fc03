// Instructions, jumps and registers of the routine being compiled, and the program's tables of
// constants, member names, classes and host functions.

#include "platform/script/compiler.h"

namespace script_compiler {

// Limits that keep an instruction's operands in range.
constexpr int kMaxSlots = 60000;
constexpr size_t kMaxConstants = 10000000;

// Each instruction gets a matching entry in positions, holding the statement position in effect,
// so the two vectors always grow together. The returned index is what callers keep in order to
// patch a jump later.
size_t Compiler::Emit(RoutineScope& s, Op op, int32_t a, int32_t b, int32_t c, uint8_t x, int32_t d) {
  Instr in;
  in.op = op;
  in.a = a;
  in.b = b;
  in.c = c;
  in.x = x;
  in.d = d;
  s.out->code.push_back(in);
  s.out->positions.push_back(s.statementPos);
  return s.out->code.size() - 1;
}

// This is the index the next Emit will return, which makes it the target for landing forward jumps
// and the top of a loop for backward ones.
size_t Compiler::Here(RoutineScope& s) const { return s.out->code.size(); }

// The target field depends on the op. Jmp and Try take it in a, ForInit and ForStep in c, and
// every other jump in b, because a holds the tested register (or, for WriteBackJump, the argument
// index). A new jump op with a different layout needs its own case here.
void Compiler::PatchJump(RoutineScope& s, size_t at, size_t target) {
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

// The register goes in a and the target field starts at 0. For Jmp, a is the target field, so the
// 0 placed there is overwritten when the jump is patched.
size_t Compiler::EmitForwardJump(RoutineScope& s, Op op, int reg) { return Emit(s, op, reg, 0); }

// The target is already known, so the jump is emitted and patched at once.
void Compiler::EmitJumpBack(RoutineScope& s, Op op, size_t target, int reg) {
  PatchJump(s, EmitForwardJump(s, op, reg), target);
}

void Compiler::LandHere(RoutineScope& s, size_t jump) { PatchJump(s, jump, Here(s)); }

void Compiler::LandHere(RoutineScope& s, const std::vector<size_t>& jumps) {
  for (size_t j : jumps) LandHere(s, j);
}

// This records how many try blocks are open when the loop starts, so a break or continue can tell
// which try blocks it leaves.
void Compiler::OpenLoop(RoutineScope& s) { s.loops.push_back({s.tries.size(), {}, {}}); }

// The loop context is moved out before the pop, so the caller still has its pending jumps. It is
// then passed to LandLoopJumps.
LoopCtx Compiler::CloseLoop(RoutineScope& s) {
  LoopCtx loop = std::move(s.loops.back());
  s.loops.pop_back();
  return loop;
}

// Breaks land at Here, so this must run after the loop's last instruction is emitted. Continues
// may go to a target before or after that point.
void Compiler::LandLoopJumps(RoutineScope& s, const LoopCtx& loop, size_t continueAt) {
  LandHere(s, loop.breaks);
  for (size_t j : loop.continues) PatchJump(s, j, continueAt);
}

// Registers are handed out by bumping nextSlot. out->slots records the highest value nextSlot has
// reached, so the frame size still covers that peak after nextSlot is lowered again. For example,
// with nextSlot at 5, Alloc(s, 3) returns 5 and leaves nextSlot at 8 and slots at 8 or more.
int Compiler::Alloc(RoutineScope& s, int n) {
  int r = s.nextSlot;
  s.nextSlot += n;
  if (s.nextSlot > kMaxSlots) RaiseScriptError(s.statementPos, "Routine too large");
  if (s.nextSlot > s.out->slots) s.out->slots = s.nextSlot;
  return r;
}

int Compiler::Target(RoutineScope& s, int dest) { return dest >= 0 ? dest : Alloc(s); }

// Rewinding to mark first lets the result reuse the call frame's own register. For example, with
// mark 4 and base 4, kAnyRegister allocates 4, so no Move is emitted and nextSlot becomes 5. With
// dest 2, Move 2←4 is emitted and nextSlot becomes max(4, 3) = 4.
int Compiler::ResultFrom(RoutineScope& s, int base, int dest, int mark) {
  s.nextSlot = mark;
  int r = Target(s, dest);
  if (r != base) Emit(s, Op::Move, r, base);
  s.nextSlot = std::max(mark, r + 1);
  return r;
}

// The caller allocates the registers from first beforehand. Each expression's temporaries then
// start above the block, and the reset inside Expression does not drop below it.
void Compiler::EvaluateInto(RoutineScope& s, const std::vector<ExprPtr>& exprs, int first) {
  for (size_t i = 0; i < exprs.size(); ++i) Expression(s, *exprs[i], first + static_cast<int>(i));
}

// Nothing is shared here: every call appends a new entry, even for a value already in the table.
int Compiler::Constant(const ScriptValue& v) {
  if (program_->constants.size() >= kMaxConstants) RaiseScriptError({}, "Too many constants");
  program_->constants.push_back(v);
  return static_cast<int>(program_->constants.size() - 1);
}

// Entries are deduplicated by their exact string, so callers pass upper-cased names so that
// different spellings share one index.
int Compiler::Name(const std::string& upper) {
  auto it = nameIndex_.find(upper);
  if (it != nameIndex_.end()) return it->second;
  program_->names.push_back(upper);
  int i = static_cast<int>(program_->names.size() - 1);
  nameIndex_[upper] = i;
  return i;
}

// The search compares shared_ptr identity, so two distinct class objects with the same name get
// separate entries.
int Compiler::ClassIndex(const std::shared_ptr<TfsClassInfo>& cls) {
  for (size_t i = 0; i < program_->classes.size(); ++i)
    if (program_->classes[i] == cls) return static_cast<int>(i);
  program_->classes.push_back(cls);
  return static_cast<int>(program_->classes.size() - 1);
}

int Compiler::HostFunction(const std::shared_ptr<TfsMethodInfo>& fn) {
  for (size_t i = 0; i < program_->hostFunctions.size(); ++i)
    if (program_->hostFunctions[i] == fn) return static_cast<int>(i);
  program_->hostFunctions.push_back(fn);
  return static_cast<int>(program_->hostFunctions.size() - 1);
}

// The post-increment hands out 0, 1, 2 and so on. Each GetMember, GetPropIdx, CallMember or
// SetMember site asks for its own index.
int Compiler::Cache() { return static_cast<int>(program_->cacheCount++); }

}  // namespace script_compiler
