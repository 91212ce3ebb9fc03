#pragma once
// The compact form a script compiles to: per routine a list of register instructions (operands
// are slots of the routine's frame, constants and name indexes), with the source position of the
// statement every instruction belongs to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/ast.h"
#include "platform/script/script.h"
#include "platform/script/script_error.h"
#include "platform/script/value.h"

enum class Op : uint8_t {
  LoadK,       // R[a] = K[b]
  Move,        // R[a] = R[b]
  GetUp,       // R[a] = frame(b levels up).R[c]
  SetUp,       // frame(b levels up).R[c] = R[a]
  Bin,         // R[a] = R[b] <x> R[c]
  BinK,        // R[a] = R[b] <x> K[c]
  Neg,         // R[a] = -R[b]
  Not,         // R[a] = not R[b]
  Conv,        // R[a] = R[b] converted to type x (TypeCode)
  Jmp,         // pc = a
  JmpFalse,    // if not R[a] then pc = b
  JmpTrue,     // if R[a] then pc = b
  JmpIfBoolFalse,  // if R[a] is the Boolean false then pc = b   (short-circuit and)
  JmpIfBoolTrue,   // if R[a] is the Boolean true then pc = b    (short-circuit or)
  ForInit,     // R[a] := R[a] converted to integer, R[b] likewise; if past (x: 1 downto) then pc = c
  ForStep,     // R[a] +/- 1; if not past R[b] then pc = c
  Call,        // script routine b with frame at R[a] (result slot; arguments follow), c arguments
  CallHost,    // global host function b, arguments R[a+1..a+c], result R[a]
  CallMember,  // R[a] = R[a].<name b>(R[a+1..a+c]); d: cache slot
  GetMember,   // R[a] = R[b].<name c>
  SetMember,   // R[a].<name b> := R[c]
  GetIndexed,  // R[a] = R[b][R[c] ... x indexes]  (text, array or default property)
  SetIndexed,  // R[a][R[b] ... x indexes] := R[c]
  GetPropIdx,  // R[a] = R[a].<name b>[R[a+1] ... c indexes]
  SetPropIdx,  // R[a].<name b>[R[a+1] ... c indexes] := R[d]
  NewObject,   // R[a] = class b . <constructor name d>(R[a+1..a+c])
  MakeArray,   // R[a] = [R[b] .. R[b+c-1]]
  AddRange,    // append R[b] .. R[c] to the array R[a]; c may be kAppendOne or kSetLowBound
  WriteBackJump,  // if argument a of the last member call is not a var parameter then pc = b
  Ret,         // leave the routine
  Raise,       // raise R[a] (an exception object or a text)
  Reraise,     // raise the exception being handled again
  Try,         // push handler: except or finally at pc a (x: 1 finally)
  PopTry,      // drop the innermost handler
  EndFinally,  // end of a finally part: an exception that entered it goes on
  GetException,  // R[a] = the exception being handled, as an object
  ExceptionIs,   // R[a] = the exception being handled is of class b
  EndExcept,     // the exception being handled is done
};

// AddRange with c = kAppendOne appends R[b] alone; with c = kSetLowBound it sets the low bound
// of the static array R[a] to K[b].
constexpr int32_t kAppendOne = -1;
constexpr int32_t kSetLowBound = -2;

enum class TypeCode : uint8_t { Variant, Integer, Float, Boolean, String, Char, DateTime, Object, Array };

struct Instr {
  Op op;
  uint8_t x = 0;
  int32_t a = 0, b = 0, c = 0, d = 0;
};

struct CompiledRoutine {
  std::string name;
  int level = 0;       // lexical level: 0 for the main program
  int slots = 1;       // frame size
  int paramCount = 0;
  bool isFunction = false;
  std::vector<Instr> code;
  std::vector<SourcePos> positions;  // one per instruction
};

struct MemberCache {
  const TfsClassInfo* cls = nullptr;
  const TfsMethodInfo* method = nullptr;
  const TfsPropertyInfo* property = nullptr;
};

struct CompiledProgram {
  std::vector<std::unique_ptr<CompiledRoutine>> routines;  // 0 is the main program
  std::vector<ScriptValue> constants;
  std::vector<std::string> names;  // member names, upper case
  std::vector<std::shared_ptr<TfsMethodInfo>> hostFunctions;
  std::vector<std::shared_ptr<TfsClassInfo>> classes;
  size_t cacheCount = 0;
};

constexpr int kMaxCallDepth = 400;
constexpr size_t kMaxStackSlots = 1 << 18;
constexpr size_t kMaxTextLength = size_t{16} << 20;
constexpr size_t kMaxArrayLength = size_t{16} << 20;

std::unique_ptr<CompiledProgram> CompileProgram(const ProgramAst& ast, const TfsScript& scope);
