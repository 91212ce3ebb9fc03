#pragma once
// Recursive-descent parser of the Pascal-script language. Errors raise ScriptError with the
// position of the token that did not fit. Nesting of statements and expressions is limited, so
// that no text can exhaust the host's stack.

#include <string_view>

#include "platform/script/ast.h"

constexpr int kMaxNesting = 200;
constexpr int kMaxExpressionHeight = 400;

// A whole program: [program Name;] [uses ...;] declarations, then begin ... end[.]
ProgramAst ParseProgram(std::string_view source);

// A routine declaration text as hosts register it: "function Name(A: string; B: integer=0): T".
RoutineDecl ParseDeclaration(std::string_view text);

// One expression, or one statement, for the script object's Evaluate: the program is a main
// block whose body is that statement; an expression becomes an Exit of its value.
// asStatements: the text is taken as statements even when it also reads as an expression.
ProgramAst ParseEvaluation(std::string_view text, bool asStatements = false);
