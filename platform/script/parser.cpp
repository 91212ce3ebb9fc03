/*
 * Turns script text into a syntax tree by recursive descent over a token vector that Tokenize
 * builds once, up front. Each public entry point makes a fresh Parser and calls one of Program,
 * Declaration or Evaluation. All rules share one cursor `at_` and one nesting counter `depth_`.
 * Type, Routine, Statement, Expression and Factor each hold a Nest guard that caps recursion at
 * kMaxNesting. Binary caps the height of operator trees and Postfix caps member, index and call
 * chains. Every error goes through Fail or RaiseScriptError with a source position.
 */
#include "platform/script/parser.h"

#include <algorithm>

#include "platform/base/conversions.h"
#include "platform/script/lexer.h"

namespace {

// Precedence climbs Expression (relations), then Simple (additive), then Term (multiplicative),
// then Factor. So "-a * b" reads as (-a) * b, and "not a = b" reads as (not a) = b.
class Parser {
 public:
  // Peek and Next treat the last token as the end marker and never move past it.
  explicit Parser(std::string_view source) : tokens_(Tokenize(source)) {}

  // program = [ "program" Name ";" ] [ "uses" Name { "," Name } ";" ] block ( "." | end of text )
  ProgramAst Program() {
    ProgramAst program;
    // The "program Name;" heading is optional and its name is not kept.
    if (Is(Tok::KwProgram)) {
      Next();
      ExpectName();
      Expect(Tok::Semicolon);
    }
    Uses();
    Declarations(program.block);
    // After the declarations, either the text ends or a compound must follow; any other token
    // fails in Compound's Expect(begin).
    if (Is(Tok::End)) {
      // A text of declarations only: nothing runs.
      program.block.body = MakeStmt(StmtKind::Compound, Peek().pos);
      program.block.endPos = Peek().pos;
      return program;
    }
    program.block.body = Compound();
    program.block.endPos = Peek().pos;
    // The closing dot is optional, but nothing may follow the final "end".
    if (Is(Tok::Dot)) Next();
    if (!Is(Tok::End)) Fail("Unexpected text after the end of the program");
    return program;
  }

  // declaration = ( "function" | "procedure" | "constructor" ) Name [ params ] [ ":" type ] [ ";" ]
  RoutineDecl Declaration() {
    // RoutineHeader also accepts "constructor" here, unlike Routine, so hosts can register
    // constructor declarations.
    RoutineDecl decl = RoutineHeader();
    if (Is(Tok::Semicolon)) Next();
    if (!Is(Tok::End)) Fail("Unexpected text after the declaration");
    return decl;
  }

  // evaluation = expression | statement { ";" statement }
  ProgramAst Evaluation(bool asStatements) {
    ProgramAst program;
    SourcePos start = Peek().pos;
    size_t mark = at_;
    auto body = MakeStmt(StmtKind::Compound, start);
    bool asExpression = false;
    // The text is first tried as one expression. Any ScriptError from that attempt is swallowed.
    // An expression that parses but leaves tokens behind also falls through. For example, "x := 1"
    // stops at ":=" after Name x.
    if (!asStatements) try {
      ExprPtr e = Expression();
      // "Foo(1)" is consumed to End here, so it becomes an Exit carrying the call's value, not a
      // call statement.
      if (Is(Tok::End)) {
        auto exit = MakeStmt(StmtKind::Exit, start);
        exit->value = std::move(e);
        body->list.push_back(std::move(exit));
        asExpression = true;
      }
    } catch (const ScriptError&) {
    }
    if (!asExpression) {
      // Rewinds the cursor so the statement parse starts from the first token again, whatever the
      // failed attempt consumed.
      at_ = mark;
      body->list = StatementList({Tok::End});
      if (!Is(Tok::End)) Fail("';' expected");
    }
    program.block.body = std::move(body);
    program.block.endPos = Peek().pos;
    return program;
  }

 private:
  // --- tokens ---
  const Token& Peek(size_t ahead = 0) const {
    // Indexes past the vector return the last token, so looking ahead by 1 at the end is harmless.
    size_t i = at_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool Is(Tok kind) const { return Peek().kind == kind; }
  const Token& Next() {
    const Token& t = Peek();
    // The cursor stops on the last token, so repeated Next calls at the end keep returning the end
    // marker and no loop can run off the vector.
    if (at_ < tokens_.size() - 1) ++at_;
    return t;
  }
  // The position is that of the current, unconsumed token, which is the one that did not fit.
  [[noreturn]] void Fail(const std::string& message) const { RaiseScriptError(Peek().pos, message); }
  const Token& Expect(Tok kind) {
    if (!Is(kind)) Fail(TokenText(kind) + " expected");
    // Returns the consumed token, so callers can take its position or text.
    return Next();
  }
  std::string ExpectName() {
    if (!Is(Tok::Name)) Fail("Identifier expected");
    return Next().text;
  }

  // Scoped guard on the shared `depth_` counter. The destructor undoes the count when the guarded
  // rule returns or unwinds through an exception.
  class Nest {
   public:
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxNesting) p_.Fail("Nesting too deep");
    }
    ~Nest() { --p_.depth_; }

   private:
    Parser& p_;
  };

  static StmtPtr MakeStmt(StmtKind kind, SourcePos pos) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = pos;
    return s;
  }
  static ExprPtr MakeExpr(ExprKind kind, SourcePos pos) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    return e;
  }

  // uses = "uses" Name { "," Name } ";"     (units are accepted and ignored: all is global)
  void Uses() {
    if (!Is(Tok::KwUses)) return;
    Next();
    for (;;) {
      ExpectName();
      if (Is(Tok::KwIn)) {  // uses X in 'file'
        Next();
        Expect(Tok::Text);
      }
      if (!Is(Tok::Comma)) break;
      Next();
    }
    Expect(Tok::Semicolon);
  }

  // declarations = { "const" constDecl { constDecl } | "var" varDecl { varDecl }
  //                | "type" typeDecl { typeDecl } | routine }
  void Declarations(Block& block) {
    for (;;) {
      if (Is(Tok::KwConst)) {
        Next();
        do ConstSection(block);
        while (Is(Tok::Name));
      } else if (Is(Tok::KwVar)) {
        Next();
        do VarSection(block);
        while (Is(Tok::Name));
      } else if (Is(Tok::KwType)) {
        Next();
        do TypeSection(block);
        while (Is(Tok::Name));
      } else if (Is(Tok::KwProcedure) || Is(Tok::KwFunction)) {
        block.routines.push_back(Routine());
      } else {
        return;
      }
    }
  }

  // constDecl = Name [ ":" type ] "=" expression ";"
  void ConstSection(Block& block) {
    ConstDecl c;
    c.pos = Peek().pos;
    c.name = ExpectName();
    if (Is(Tok::Colon)) {
      Next();
      // The declared type of a constant is parsed for syntax and then discarded.
      Type();
    }
    Expect(Tok::Equal);
    c.value = Expression();
    Expect(Tok::Semicolon);
    block.consts.push_back(std::move(c));
  }

  // varDecl = Name { "," Name } ":" type [ "=" expression ] ";"
  void VarSection(Block& block) {
    // Each name keeps its own position so later errors can point at the right variable.
    std::vector<std::pair<std::string, SourcePos>> names;
    for (;;) {
      SourcePos pos = Peek().pos;
      names.emplace_back(ExpectName(), pos);
      if (!Is(Tok::Comma)) break;
      Next();
    }
    Expect(Tok::Colon);
    TypeRef type = Type();
    ExprPtr init;
    if (Is(Tok::Equal)) {
      // An initializer is only allowed for a single name; "a, b: integer = 0" fails here.
      if (names.size() != 1) Fail("Only one variable can be initialized");
      Next();
      init = Expression();
    }
    Expect(Tok::Semicolon);
    // The one TypeRef is copied into every name. For example, "a, b: integer;" yields two VarDecl
    // entries, each typed integer.
    for (auto& [name, pos] : names) {
      VarDecl v;
      v.name = name;
      v.pos = pos;
      v.type = type;
      // Only reached with a single name, so the initializer moves into that one variable.
      if (init) v.init = std::move(init);
      block.vars.push_back(std::move(v));
    }
  }

  // typeDecl = Name "=" type ";"
  void TypeSection(Block& block) {
    TypeDecl t;
    t.pos = Peek().pos;
    t.name = ExpectName();
    Expect(Tok::Equal);
    t.type = Type();
    Expect(Tok::Semicolon);
    block.types.push_back(std::move(t));
  }

  // type = Name | "array" [ "[" bound ".." bound { "," bound ".." bound } "]" ] [ "of" ( type | "const" ) ]
  //      | "set" "of" type
  TypeRef Type() {
    Nest nest(*this);
    TypeRef t;
    if (Is(Tok::KwArray)) {
      Next();
      t.isArray = true;
      std::vector<std::pair<int64_t, int64_t>> bounds;
      if (Is(Tok::LBracket)) {
        Next();
        for (;;) {
          int64_t low = Bound();
          Expect(Tok::DotDot);
          int64_t high = Bound();
          // At most 1,000,000 elements per dimension. For example, [1..1000000] gives high - low =
          // 999999 and passes, while [0..1000000] fails.
          if (high < low || high - low >= 1000000) Fail("Invalid array bounds");
          bounds.emplace_back(low, high);
          if (!Is(Tok::Comma)) break;
          Next();
        }
        Expect(Tok::RBracket);
      }
      if (Is(Tok::KwOf)) {
        Next();
        // "array of const" leaves `element` null.
        if (Is(Tok::KwConst)) {
          Next();
        } else {
          t.element = std::make_shared<TypeRef>(Type());
        }
      } else if (!bounds.empty()) {
        Fail("'of' expected");
      }
      // array[a..b, c..d] of T is array[a..b] of array[c..d] of T
      for (size_t i = bounds.size(); i-- > 0;) {
        if (i + 1 < bounds.size()) {
          auto inner = std::make_shared<TypeRef>(t);
          t = TypeRef{};
          t.isArray = true;
          t.element = inner;
        }
        t.hasBounds = true;
        t.low = bounds[i].first;
        t.high = bounds[i].second;
      }
      return t;
    }
    if (Is(Tok::KwSet)) {
      Next();
      Expect(Tok::KwOf);
      // A set's element type is parsed and dropped; every set is typed VARIANT.
      Type();
      t.name = "VARIANT";
      return t;
    }
    if (Is(Tok::KwRecord) || Is(Tok::KwClass)) Fail("Type declarations of records and classes are not supported");
    t.name = ExpectName();
    return t;
  }

  // bound = [ "-" ] Integer
  int64_t Bound() {
    bool negative = false;
    if (Is(Tok::Minus)) {
      Next();
      negative = true;
    }
    if (!Is(Tok::Integer)) Fail("Integer constant expected");
    int64_t v = Next().integer;
    // The minus is applied after reading the Integer token, so "-5" gives -5.
    return negative ? -v : v;
  }

  // routineHeader = ( "procedure" | "function" | "constructor" ) Name [ "(" [ paramGroup { ";" paramGroup } ] ")" ]
  //                 [ ":" type ]
  RoutineDecl RoutineHeader() {
    RoutineDecl r;
    r.pos = Peek().pos;
    // The kind is taken from the keyword before Next consumes it.
    if (Is(Tok::KwFunction)) r.kind = RoutineKind::Function;
    else if (Is(Tok::KwProcedure)) r.kind = RoutineKind::Procedure;
    else if (Is(Tok::KwConstructor)) r.kind = RoutineKind::Constructor;
    else Fail("'procedure' or 'function' expected");
    Next();
    r.name = ExpectName();
    if (Is(Tok::LParen)) {
      Next();
      if (!Is(Tok::RParen)) {
        for (;;) {
          ParamGroup(r.params);
          if (!Is(Tok::Semicolon)) break;
          Next();
        }
      }
      Expect(Tok::RParen);
    }
    if (Is(Tok::Colon)) {
      Next();
      r.result = Type();
      // This error is reported after the result type has been consumed, at the token that follows
      // it.
      if (r.kind == RoutineKind::Procedure) Fail("A procedure has no result type");
    } else if (r.kind == RoutineKind::Function) {
      // A function with no declared result type gets VARIANT.
      r.result.name = "VARIANT";
    }
    bool seenDefault = false;
    // Once one parameter has a default, every later one needs one. For example, "(A: integer = 0;
    // B: string)" fails at B's position.
    for (const ParamDecl& p : r.params) {
      if (p.defaultValue) seenDefault = true;
      else if (seenDefault) RaiseScriptError(p.pos, "Default value required for '" + p.name + "'");
    }
    return r;
  }

  // paramGroup = [ "const" | "var" | "out" ] Name { "," Name } [ ":" type ] [ "=" expression ]
  void ParamGroup(std::vector<ParamDecl>& params) {
    bool byRef = false, isConst = false;
    // "var" and "out" both mean by reference; "const" only marks the parameter constant.
    if (Is(Tok::KwVar) || Is(Tok::KwOut)) {
      byRef = true;
      Next();
    } else if (Is(Tok::KwConst)) {
      isConst = true;
      Next();
    }
    size_t first = params.size();
    for (;;) {
      ParamDecl p;
      p.pos = Peek().pos;
      p.name = ExpectName();
      p.byRef = byRef;
      p.isConst = isConst;
      params.push_back(std::move(p));
      if (!Is(Tok::Comma)) break;
      Next();
    }
    // A group without ": type" keeps a default TypeRef for all its names.
    TypeRef type;
    if (Is(Tok::Colon)) {
      Next();
      type = Type();
    }
    ExprPtr def;
    if (Is(Tok::Equal)) {
      if (params.size() - first != 1) Fail("Only one parameter can have a default value");
      Next();
      def = Expression();
    }
    // Type and default are applied after the whole group is read, because both follow the list of
    // names.
    for (size_t i = first; i < params.size(); ++i) params[i].type = type;
    if (def) params.back().defaultValue = std::move(def);
  }

  // routine = routineHeader ";" declarations compound ";"
  std::unique_ptr<RoutineDecl> Routine() {
    Nest nest(*this);
    auto r = std::make_unique<RoutineDecl>(RoutineHeader());
    // Reported at the header's position, after the whole header has been parsed.
    if (r->kind == RoutineKind::Constructor) RaiseScriptError(r->pos, "Constructors cannot be declared in a script");
    Expect(Tok::Semicolon);
    // "forward" is matched as a plain name, case-insensitively, right after the header's
    // semicolon.
    if (Is(Tok::Name) && SameText(Peek().text, "forward")) Fail("Forward declarations are not supported");
    r->block = std::make_unique<Block>();
    // Routine blocks take their own declarations, so routines can nest; the Nest guard above
    // bounds that nesting.
    Declarations(*r->block);
    r->block->body = Compound();
    r->block->endPos = Peek().pos;
    Expect(Tok::Semicolon);
    return r;
  }

  // compound = "begin" statementList "end"
  StmtPtr Compound() {
    auto s = MakeStmt(StmtKind::Compound, Peek().pos);
    Expect(Tok::KwBegin);
    // StatementList always yields at least one entry. "begin end" gives a list holding one Empty
    // statement.
    s->list = StatementList({Tok::KwEnd});
    Expect(Tok::KwEnd);
    return s;
  }

  // statementList = statement { ";" statement }     (ends before one of the stop tokens)
  std::vector<StmtPtr> StatementList(std::initializer_list<Tok> stops) {
    std::vector<StmtPtr> list;
    for (;;) {
      // At a stop token Statement returns Empty without consuming it. That is why a trailing ";"
      // before "end" is accepted and adds an Empty entry.
      list.push_back(Statement());
      if (Is(Tok::Semicolon)) {
        Next();
        continue;
      }
      for (Tok stop : stops)
        if (Is(stop)) return list;
      // Reached when a statement is followed by neither ";" nor a stop token, such as two
      // statements with no separator.
      Fail("';' expected");
    }
  }

  // statement = [ compound | if | case | for | while | repeat | try | raise | assignmentOrCall ]
  StmtPtr Statement() {
    Nest nest(*this);
    SourcePos pos = Peek().pos;
    switch (Peek().kind) {
      case Tok::KwBegin: return Compound();
      case Tok::KwIf: return If();
      case Tok::KwCase: return Case();
      case Tok::KwFor: return For();
      case Tok::KwWhile: return While();
      case Tok::KwRepeat: return Repeat();
      case Tok::KwTry: return Try();
      case Tok::KwRaise: {
        Next();
        auto s = MakeStmt(StmtKind::Raise, pos);
        // A bare "raise" before a terminator keeps `value` null; that null value is how a re-raise
        // is told apart.
        if (!Is(Tok::Semicolon) && !Is(Tok::KwEnd) && !Is(Tok::KwElse) && !Is(Tok::KwUntil) &&
            !Is(Tok::KwExcept) && !Is(Tok::KwFinally) && !Is(Tok::End))
          s->value = Expression();
        return s;
      }
      // Fail does not return, so this case never falls into the next one.
      case Tok::KwWith: Fail("'with' is not supported");
      case Tok::Semicolon:
      case Tok::KwEnd:
      case Tok::KwElse:
      case Tok::KwUntil:
      case Tok::KwExcept:
      case Tok::KwFinally:
      case Tok::End:
        // Terminator tokens give an Empty statement and are left for the caller to match.
        return MakeStmt(StmtKind::Empty, pos);
      case Tok::Name:
        // Break, Continue and Exit are recognized only when the next token cannot continue a
        // designator. So a variable named Break can still be assigned with "Break := 1". The
        // comparison ignores case.
        if (Peek(1).kind != Tok::Assign && Peek(1).kind != Tok::Dot && Peek(1).kind != Tok::LBracket &&
            Peek(1).kind != Tok::LParen) {
          std::string upper = UpperCase(Peek().text);
          if (upper == "BREAK" || upper == "CONTINUE") {
            Next();
            return MakeStmt(upper == "BREAK" ? StmtKind::Break : StmtKind::Continue, pos);
          }
          if (upper == "EXIT") {
            Next();
            return MakeStmt(StmtKind::Exit, pos);
          }
        }
        if (SameText(Peek().text, "exit") && Peek(1).kind == Tok::LParen) {
          // exit(value) sets the result and leaves the routine
          Next();
          Next();
          auto s = MakeStmt(StmtKind::Exit, pos);
          // "exit()" yields an Exit with a null value, the same as a plain "exit".
          if (!Is(Tok::RParen)) s->value = Expression();
          Expect(Tok::RParen);
          return s;
        }
        return AssignmentOrCall();
      default:
        // A statement that starts with a literal, nil or "(" goes through Designator into Factor.
        // For example, "(obj).Free" becomes a Member and then a call statement; AssignmentOrCall
        // rejects the rest.
        if (Is(Tok::KwNil) || Is(Tok::Integer) || Is(Tok::Text) || Is(Tok::LParen)) return AssignmentOrCall();
        Fail("Statement expected");
    }
  }

  // assignmentOrCall = designator [ ":=" expression ]
  StmtPtr AssignmentOrCall() {
    SourcePos pos = Peek().pos;
    ExprPtr target = Designator();
    if (Is(Tok::Assign)) {
      Next();
      auto s = MakeStmt(StmtKind::Assign, pos);
      // Only names, members and indexed elements can be assigned; "1 := x" fails here at the
      // statement's start.
      if (target->kind != ExprKind::Name && target->kind != ExprKind::Member && target->kind != ExprKind::Index)
        RaiseScriptError(pos, "Left side cannot be assigned to");
      s->target = std::move(target);
      s->value = Expression();
      return s;
    }
    // A bare indexed element such as "a[1]" is not a statement, while a bare name or member is
    // kept as a call.
    if (target->kind != ExprKind::Name && target->kind != ExprKind::Member && target->kind != ExprKind::Call)
      RaiseScriptError(pos, "Statement expected");
    auto s = MakeStmt(StmtKind::Call, pos);
    s->value = std::move(target);
    return s;
  }

  // if = "if" expression "then" statement [ "else" statement ]
  StmtPtr If() {
    auto s = MakeStmt(StmtKind::If, Next().pos);
    s->value = Expression();
    Expect(Tok::KwThen);
    // The inner Statement takes an "else" first, so in "if a then if b then x else y" the else
    // belongs to "if b".
    s->body = Statement();
    if (Is(Tok::KwElse)) {
      Next();
      s->elseBody = Statement();
    }
    return s;
  }

  // case = "case" expression "of" branch { ";" branch } [ ";" ] [ "else" statementList ] "end"
  // branch = label { "," label } ":" statement       label = expression [ ".." expression ]
  StmtPtr Case() {
    auto s = MakeStmt(StmtKind::Case, Next().pos);
    s->value = Expression();
    Expect(Tok::KwOf);
    // "case x of end" is accepted with no branches.
    while (!Is(Tok::KwElse) && !Is(Tok::KwEnd)) {
      CaseBranch b;
      for (;;) {
        ExprPtr label = Expression();
        if (Is(Tok::DotDot)) {
          auto range = MakeExpr(ExprKind::Range, label->pos);
          Next();
          range->left = std::move(label);
          range->right = Expression();
          label = std::move(range);
        }
        b.labels.push_back(std::move(label));
        if (!Is(Tok::Comma)) break;
        Next();
      }
      Expect(Tok::Colon);
      b.body = Statement();
      s->branches.push_back(std::move(b));
      // The ";" before "else" or "end" is optional.
      if (Is(Tok::Semicolon)) Next();
      else if (!Is(Tok::KwElse) && !Is(Tok::KwEnd)) Fail("';' expected");
    }
    if (Is(Tok::KwElse)) {
      auto elseBody = MakeStmt(StmtKind::Compound, Next().pos);
      elseBody->list = StatementList({Tok::KwEnd});
      s->elseBody = std::move(elseBody);
    }
    Expect(Tok::KwEnd);
    return s;
  }

  // for = "for" Name ":=" expression ( "to" | "downto" ) expression "do" statement
  StmtPtr For() {
    auto s = MakeStmt(StmtKind::For, Next().pos);
    s->target = MakeExpr(ExprKind::Name, Peek().pos);
    s->target->text = ExpectName();
    Expect(Tok::Assign);
    s->value = Expression();
    if (Is(Tok::KwDownto)) s->downto = true;
    else if (!Is(Tok::KwTo)) Fail("'to' expected");
    // Consumes whichever of "to" or "downto" was found.
    Next();
    s->limit = Expression();
    Expect(Tok::KwDo);
    s->body = Statement();
    return s;
  }

  // while = "while" expression "do" statement
  StmtPtr While() {
    auto s = MakeStmt(StmtKind::While, Next().pos);
    s->value = Expression();
    Expect(Tok::KwDo);
    s->body = Statement();
    return s;
  }

  // repeat = "repeat" statementList "until" expression
  StmtPtr Repeat() {
    auto s = MakeStmt(StmtKind::Repeat, Next().pos);
    s->list = StatementList({Tok::KwUntil});
    Expect(Tok::KwUntil);
    s->value = Expression();
    return s;
  }

  // try = "try" statementList ( "finally" statementList
  //       | "except" ( handler { ";" handler } [ ";" ] [ "else" statementList ] | statementList ) ) "end"
  // handler = "on" [ Name ":" ] Name "do" statement
  StmtPtr Try() {
    SourcePos pos = Next().pos;
    // The try body ends at either keyword; which one follows decides the statement kind.
    std::vector<StmtPtr> body = StatementList({Tok::KwFinally, Tok::KwExcept});
    if (Is(Tok::KwFinally)) {
      SourcePos finallyPos = Next().pos;
      auto s = MakeStmt(StmtKind::TryFinally, pos);
      // In TryFinally, `list` holds the protected statements and `body` the finally part.
      s->list = std::move(body);
      auto fin = MakeStmt(StmtKind::Compound, finallyPos);
      fin->list = StatementList({Tok::KwEnd});
      s->body = std::move(fin);
      Expect(Tok::KwEnd);
      return s;
    }
    Expect(Tok::KwExcept);
    auto s = MakeStmt(StmtKind::TryExcept, pos);
    s->list = std::move(body);
    if (Is(Tok::KwOn)) {
      while (Is(Tok::KwOn)) {
        ExceptHandler h;
        h.pos = Next().pos;
        // "on E: EClass do" binds E; "on EClass do" gives only the class name.
        std::string first = ExpectName();
        if (Is(Tok::Colon)) {
          Next();
          h.variable = first;
          h.className = ExpectName();
        } else {
          h.className = first;
        }
        Expect(Tok::KwDo);
        h.body = Statement();
        s->handlers.push_back(std::move(h));
        if (Is(Tok::Semicolon)) Next();
        else if (!Is(Tok::KwElse) && !Is(Tok::KwEnd)) Fail("';' expected");
      }
      if (Is(Tok::KwElse)) {
        auto elseBody = MakeStmt(StmtKind::Compound, Next().pos);
        elseBody->list = StatementList({Tok::KwEnd});
        s->elseBody = std::move(elseBody);
      }
    } else {
      // "except" with no "on" handlers takes a plain statement list, kept in `list2`.
      s->bareExcept = true;
      s->list2 = StatementList({Tok::KwEnd});
    }
    Expect(Tok::KwEnd);
    return s;
  }

  // expression = simple [ ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "in" ) simple ]
  ExprPtr Expression() {
    Nest nest(*this);
    ExprPtr left = Simple();
    // The loop accepts chains of relations, nested to the left: "a = b = c" is (a = b) = c.
    for (;;) {
      BinaryOp op;
      switch (Peek().kind) {
        case Tok::Equal: op = BinaryOp::Eq; break;
        case Tok::NotEqual: op = BinaryOp::Ne; break;
        case Tok::Less: op = BinaryOp::Lt; break;
        case Tok::Greater: op = BinaryOp::Gt; break;
        case Tok::LessEqual: op = BinaryOp::Le; break;
        case Tok::GreaterEqual: op = BinaryOp::Ge; break;
        case Tok::KwIn: op = BinaryOp::In; break;
        default: return left;
      }
      left = Binary(op, std::move(left), &Parser::Simple);
    }
  }

  ExprPtr Binary(BinaryOp op, ExprPtr left, ExprPtr (Parser::*operand)()) {
    // The node takes the position of the operator token, which Next consumes here.
    auto e = MakeExpr(ExprKind::Binary, Next().pos);
    e->op = op;
    e->left = std::move(left);
    e->right = (this->*operand)();
    // A long chain "a + b + c ..." nests to the left without recursion here, but the compiler
    // walks it recursively: its height is bounded like any other nesting.
    e->depth = std::max(e->left->depth, e->right->depth) + 1;
    if (e->depth > kMaxExpressionHeight) RaiseScriptError(e->pos, "Expression too complex");
    return e;
  }

  // simple = [ "+" | "-" ] term { ( "+" | "-" | "or" | "xor" ) term }
  ExprPtr Simple() {
    // A leading sign is handled by Factor, so "-a + b" is (-a) + b.
    ExprPtr left = Term();
    for (;;) {
      BinaryOp op;
      switch (Peek().kind) {
        case Tok::Plus: op = BinaryOp::Add; break;
        case Tok::Minus: op = BinaryOp::Sub; break;
        case Tok::KwOr: op = BinaryOp::Or; break;
        case Tok::KwXor: op = BinaryOp::Xor; break;
        default: return left;
      }
      left = Binary(op, std::move(left), &Parser::Term);
    }
  }

  // term = factor { ( "*" | "/" | "div" | "mod" | "and" | "shl" | "shr" ) factor }
  ExprPtr Term() {
    ExprPtr left = Factor();
    for (;;) {
      BinaryOp op;
      switch (Peek().kind) {
        case Tok::Star: op = BinaryOp::Mul; break;
        case Tok::Slash: op = BinaryOp::Div; break;
        case Tok::KwDiv: op = BinaryOp::IntDiv; break;
        case Tok::KwMod: op = BinaryOp::Mod; break;
        case Tok::KwAnd: op = BinaryOp::And; break;
        case Tok::KwShl: op = BinaryOp::Shl; break;
        case Tok::KwShr: op = BinaryOp::Shr; break;
        default: return left;
      }
      left = Binary(op, std::move(left), &Parser::Factor);
    }
  }

  // factor = Integer | Float | Text | "nil" | "(" expression ")" | "[" [ element { "," element } ] "]"
  //        | ( "not" | "-" | "+" ) factor | designator          element = expression [ ".." expression ]
  ExprPtr Factor() {
    Nest nest(*this);
    const Token& t = Peek();
    SourcePos pos = t.pos;
    switch (t.kind) {
      case Tok::Integer: {
        auto e = MakeExpr(ExprKind::Integer, pos);
        e->integer = Next().integer;
        // Integer and text literals accept postfixes, such as 'abc'[1]; a float does not.
        return Postfix(std::move(e));
      }
      case Tok::Float: {
        auto e = MakeExpr(ExprKind::Float, pos);
        e->number = Next().number;
        return e;
      }
      case Tok::Text: {
        auto e = MakeExpr(ExprKind::Text, pos);
        e->text = Next().text;
        return Postfix(std::move(e));
      }
      case Tok::KwNil:
        Next();
        return MakeExpr(ExprKind::Nil, pos);
      case Tok::LParen: {
        Next();
        ExprPtr inner = Expression();
        Expect(Tok::RParen);
        // A parenthesized expression accepts postfixes, as in (x).Name.
        return Postfix(std::move(inner));
      }
      case Tok::LBracket: {
        Next();
        auto e = MakeExpr(ExprKind::SetCtor, pos);
        // "[]" gives a set constructor with no elements.
        if (!Is(Tok::RBracket)) {
          for (;;) {
            ExprPtr item = Expression();
            if (Is(Tok::DotDot)) {
              auto range = MakeExpr(ExprKind::Range, item->pos);
              Next();
              range->left = std::move(item);
              range->right = Expression();
              item = std::move(range);
            }
            e->args.push_back(std::move(item));
            if (!Is(Tok::Comma)) break;
            Next();
          }
        }
        Expect(Tok::RBracket);
        return e;
      }
      case Tok::KwNot:
      case Tok::Minus: {
        auto e = MakeExpr(ExprKind::Unary, pos);
        // Only minus sets `negate`; "not" builds the same Unary node with `negate` false.
        e->negate = Next().kind == Tok::Minus;
        e->left = Factor();
        return e;
      }
      case Tok::Plus:
        Next();
        // A unary plus adds no node.
        return Factor();
      case Tok::Name:
        return Designator();
      default:
        Fail("Expression expected");
    }
  }

  // designator = Name { "." Name | "[" expression { "," expression } "]" | "(" [ arguments ] ")" }
  ExprPtr Designator() {
    // Anything but a Name is parsed as a Factor. This lets statements start with literals or
    // parentheses, whose kind AssignmentOrCall then checks.
    if (!Is(Tok::Name)) {
      ExprPtr e = Factor();
      return e;
    }
    auto e = MakeExpr(ExprKind::Name, Peek().pos);
    e->text = Next().text;
    return Postfix(std::move(e));
  }

  ExprPtr Postfix(ExprPtr e) {
    int links = 0;
    for (;;) {
      // Bounds chain length separately from Nest, because Postfix loops rather than recursing.
      if (++links > kMaxNesting) Fail("Nesting too deep");
      if (Is(Tok::Dot)) {
        auto m = MakeExpr(ExprKind::Member, Next().pos);
        m->text = ExpectName();
        m->left = std::move(e);
        e = std::move(m);
      } else if (Is(Tok::LBracket)) {
        auto ix = MakeExpr(ExprKind::Index, Next().pos);
        ix->left = std::move(e);
        for (;;) {
          ix->args.push_back(Expression());
          if (!Is(Tok::Comma)) break;
          Next();
        }
        Expect(Tok::RBracket);
        e = std::move(ix);
      } else if (Is(Tok::LParen) && (e->kind == ExprKind::Name || e->kind == ExprKind::Member)) {
        auto call = MakeExpr(ExprKind::Call, Next().pos);
        call->left = std::move(e);
        if (!Is(Tok::RParen)) {
          for (;;) {
            call->args.push_back(Expression());
            if (!Is(Tok::Comma)) break;
            Next();
          }
        }
        Expect(Tok::RParen);
        e = std::move(call);
      } else if (Is(Tok::Caret)) {
        Fail("Pointers are not supported");
      } else {
        return e;
      }
    }
  }

  // Filled once by the constructor and never changed afterwards, so references returned by Peek
  // and Next stay valid.
  std::vector<Token> tokens_;
  // Index of the current token, always at most tokens_.size() - 1.
  size_t at_ = 0;
  // Number of Nest guards currently active.
  int depth_ = 0;
};

}  // namespace

// Each call uses a fresh Parser, so no parse state carries over between calls.
ProgramAst ParseProgram(std::string_view source) { return Parser(source).Program(); }

RoutineDecl ParseDeclaration(std::string_view text) { return Parser(text).Declaration(); }

// With asStatements false, text that reads as a whole expression becomes an Exit of its value.
ProgramAst ParseEvaluation(std::string_view text, bool asStatements) { return Parser(text).Evaluation(asStatements); }
