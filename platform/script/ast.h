#pragma once
// The syntax tree the parser builds and the compiler reads. Names are kept as written; the
// compiler compares them without regard to case.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/script_error.h"
#include "platform/script/value.h"

struct TypeRef {
  std::string name;               // "" for an untyped parameter (taken as Variant)
  bool isArray = false;           // array of <element>, or array[low..high] of <element>
  bool hasBounds = false;         // static array with low and high bounds
  int64_t low = 0, high = -1;
  std::shared_ptr<TypeRef> element;  // null for a bare "array" or "array of const"
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind : uint8_t { Integer, Float, Text, Nil, Name, Member, Index, Call, Unary, Binary, SetCtor, Range };

struct Expr {
  ExprKind kind;
  SourcePos pos;
  int64_t integer = 0;
  double number = 0;
  std::string text;          // name, member name or text value
  BinaryOp op = BinaryOp::Add;
  bool negate = false;       // Unary: true for '-', false for 'not'
  ExprPtr left, right;       // operands; Member/Index/Call: left is the object or callee
  std::vector<ExprPtr> args; // Index and Call arguments, SetCtor elements (Range for a..b)
  int depth = 1;             // height of a chain of binary operators, bounded by the parser
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

enum class StmtKind : uint8_t {
  Empty, Compound, Assign, Call, If, Case, For, While, Repeat, TryExcept, TryFinally, Raise, Exit, Break, Continue
};

struct CaseBranch {
  std::vector<ExprPtr> labels;  // values, or Range expressions for a..b
  StmtPtr body;
};

struct ExceptHandler {
  std::string variable;  // may be empty: on EConvertError do ...
  std::string className;
  SourcePos pos;
  StmtPtr body;
};

struct Stmt {
  StmtKind kind;
  SourcePos pos;
  ExprPtr target;  // Assign target, For variable
  ExprPtr value;   // Assign value, Call expression, If/While/Repeat/Case condition, For start, Raise/Exit value
  ExprPtr limit;   // For end value
  bool downto = false;
  StmtPtr body;      // If then, loops, TryFinally finally part
  StmtPtr elseBody;  // If else, Case else, TryExcept else
  std::vector<StmtPtr> list;  // Compound statements, try body
  std::vector<CaseBranch> branches;
  std::vector<ExceptHandler> handlers;
  bool bareExcept = false;  // try..except without on-handlers: list2 holds the handler statements
  std::vector<StmtPtr> list2;
};

struct ParamDecl {
  std::string name;
  TypeRef type;
  bool byRef = false;  // var or out
  bool isConst = false;
  ExprPtr defaultValue;
  SourcePos pos;
};

enum class RoutineKind : uint8_t { Procedure, Function, Constructor };

struct Block;

struct RoutineDecl {
  RoutineKind kind = RoutineKind::Procedure;
  std::string name;
  SourcePos pos;
  std::vector<ParamDecl> params;
  TypeRef result;
  std::unique_ptr<Block> block;  // null for a declaration text without a body
};

struct VarDecl {
  std::string name;
  TypeRef type;
  ExprPtr init;
  SourcePos pos;
};

struct ConstDecl {
  std::string name;
  ExprPtr value;
  SourcePos pos;
};

struct TypeDecl {
  std::string name;
  TypeRef type;
  SourcePos pos;
};

struct Block {
  std::vector<ConstDecl> consts;
  std::vector<TypeDecl> types;
  std::vector<VarDecl> vars;
  std::vector<std::unique_ptr<RoutineDecl>> routines;
  StmtPtr body;  // a Compound statement
  SourcePos endPos;
};

struct ProgramAst {
  Block block;
};
