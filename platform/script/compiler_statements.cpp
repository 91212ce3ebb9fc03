// Statements: assignments, calls, control flow, loops and exception blocks. Jumps go forward
// unpatched and land when their target is emitted (see the emitter's jump helpers).

#include "platform/base/conversions.h"
#include "platform/script/compiler.h"

namespace script_compiler {

void Compiler::CompileStatements(RoutineScope& s, const std::vector<StmtPtr>& list) {
  for (const auto& st : list) CompileStatement(s, *st);
}

void Compiler::CompileStatement(RoutineScope& s, const Stmt& st) {
  SourcePos saved = s.statementPos;
  s.statementPos = st.pos;
  int mark = s.nextSlot;
  switch (st.kind) {
    case StmtKind::Empty: break;
    case StmtKind::Compound: CompileStatements(s, st.list); break;
    case StmtKind::Assign: Assign(s, st); break;
    case StmtKind::Call: CallStatement(s, st); break;
    case StmtKind::If: If(s, st); break;
    case StmtKind::Case: Case(s, st); break;
    case StmtKind::For: For(s, st); break;
    case StmtKind::While: While(s, st); break;
    case StmtKind::Repeat: Repeat(s, st); break;
    case StmtKind::TryExcept: TryExcept(s, st); break;
    case StmtKind::TryFinally: TryFinally(s, st); break;
    case StmtKind::Raise: Raise(s, st); break;
    case StmtKind::Exit: Exit(s, st); break;
    case StmtKind::Break:
    case StmtKind::Continue: BreakOrContinue(s, st); break;
  }
  s.nextSlot = mark;
  s.statementPos = saved;
}

// A call as a statement: Proc(args), Proc, obj.Method. Its value, if any, is discarded.
void Compiler::CallStatement(RoutineScope& s, const Stmt& st) {
  const Expr& e = *st.value;
  if (e.kind == ExprKind::Call) CallValue(s, *e.left, e.args, kDiscarded, false, e.pos);
  else if (e.kind == ExprKind::Name || e.kind == ExprKind::Member) CallValue(s, e, {}, kDiscarded, false, e.pos);
  else RaiseScriptError(e.pos, "Statement expected");
}

// if cond then body [else elseBody]
void Compiler::If(RoutineScope& s, const Stmt& st) {
  int mark = s.nextSlot;
  Result c = Expression(s, *st.value);
  size_t skip = EmitForwardJump(s, Op::JmpFalse, c.reg);
  s.nextSlot = mark;
  CompileStatement(s, *st.body);
  if (st.elseBody) {
    size_t over = EmitForwardJump(s, Op::Jmp);
    LandHere(s, skip);
    CompileStatement(s, *st.elseBody);
    LandHere(s, over);
  } else {
    LandHere(s, skip);
  }
}

// while cond do body: continue tests the condition again.
void Compiler::While(RoutineScope& s, const Stmt& st) {
  int mark = s.nextSlot;
  size_t top = Here(s);
  Result c = Expression(s, *st.value);
  size_t exit = EmitForwardJump(s, Op::JmpFalse, c.reg);
  s.nextSlot = mark;
  OpenLoop(s);
  CompileStatement(s, *st.body);
  LoopCtx loop = CloseLoop(s);
  s.statementPos = st.pos;
  EmitJumpBack(s, Op::Jmp, top);
  LandHere(s, exit);
  LandLoopJumps(s, loop, top);
}

// repeat list until cond: continue goes to the condition.
void Compiler::Repeat(RoutineScope& s, const Stmt& st) {
  size_t top = Here(s);
  OpenLoop(s);
  CompileStatements(s, st.list);
  LoopCtx loop = CloseLoop(s);
  size_t check = Here(s);
  s.statementPos = st.pos;
  Result c = Expression(s, *st.value);
  EmitJumpBack(s, Op::JmpFalse, top, c.reg);
  LandLoopJumps(s, loop, check);
}

// try list finally body end: the finally part runs after the list, and on an exception, which
// goes on after it.
void Compiler::TryFinally(RoutineScope& s, const Stmt& st) {
  size_t tryAt = Emit(s, Op::Try, 0, 0, 0, 1);
  s.tries.push_back({TryKind::Finally, st.body.get()});
  CompileStatements(s, st.list);
  s.tries.pop_back();
  s.statementPos = st.body->pos;
  Emit(s, Op::PopTry, 0, 0, 0, 1);
  LandHere(s, tryAt);
  s.tries.push_back({TryKind::Handler, nullptr});
  CompileStatement(s, *st.body);
  s.tries.pop_back();
  Emit(s, Op::EndFinally);
}

// raise [value]: without a value only inside an exception handler.
void Compiler::Raise(RoutineScope& s, const Stmt& st) {
  if (st.value) {
    Result v = Expression(s, *st.value);
    Emit(s, Op::Raise, v.reg);
    return;
  }
  bool inHandler = false;
  for (const TryCtx& t : s.tries)
    if (t.kind == TryKind::Handler) inHandler = true;
  if (!inHandler) RaiseScriptError(st.pos, "'raise' without an object outside an exception handler");
  Emit(s, Op::Reraise);
}

// exit [value]: in a function the value is the result; in the main program of an evaluation it
// is the value evaluated (slot 0).
void Compiler::Exit(RoutineScope& s, const Stmt& st) {
  if (st.value) {
    if (!s.info || s.info->decl->kind != RoutineKind::Function) {
      if (s.info) RaiseScriptError(st.pos, "A procedure cannot return a value");
      Expression(s, *st.value, 0);
    } else {
      StoreConverted(s, s.vars["RESULT"], Expression(s, *st.value));
    }
  }
  Leave(s, 0);
  Emit(s, Op::Ret);
}

// break / continue: leaves the try blocks opened inside the loop, then jumps; the loop patches
// the jump when it closes.
void Compiler::BreakOrContinue(RoutineScope& s, const Stmt& st) {
  const bool isBreak = st.kind == StmtKind::Break;
  if (s.loops.empty()) RaiseScriptError(st.pos, std::string(isBreak ? "'break'" : "'continue'") + " outside a loop");
  Leave(s, s.loops.back().tryDepth);
  size_t j = EmitForwardJump(s, Op::Jmp);
  (isBreak ? s.loops.back().breaks : s.loops.back().continues).push_back(j);
}

void Compiler::Leave(RoutineScope& s, size_t depth) {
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

// designator := value
void Compiler::Assign(RoutineScope& s, const Stmt& st) {
  const Expr& target = *st.target;
  if (target.kind == ExprKind::Name) {
    Lookup l = Find(s, UpperCase(target.text));
    if (l.kind == Lookup::Kind::Var && l.var.level == s.level) {
      // Compute straight into the variable when no conversion is needed.
      bool direct = l.var.type.code == TypeCode::Variant || l.var.type.code == TypeCode::Object ||
                    l.var.type.code == TypeCode::Array;
      if (direct) {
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

// case selector of labels: body; ... [else elseBody] end. A label is a constant or lo..hi.
void Compiler::Case(RoutineScope& s, const Stmt& st) {
  int selector = Alloc(s);
  Expression(s, *st.value, selector);
  std::vector<size_t> ends;
  for (const CaseBranch& b : st.branches) {
    std::vector<size_t> toBody;
    int t = Alloc(s);
    for (const ExprPtr& label : b.labels) {
      if (label->kind == ExprKind::Range) {
        ScriptValue lo = Fold(s, *label->left), hi = Fold(s, *label->right);
        Emit(s, Op::BinK, t, selector, Constant(lo), static_cast<uint8_t>(BinaryOp::Ge));
        size_t no = EmitForwardJump(s, Op::JmpFalse, t);
        Emit(s, Op::BinK, t, selector, Constant(hi), static_cast<uint8_t>(BinaryOp::Le));
        toBody.push_back(EmitForwardJump(s, Op::JmpTrue, t));
        LandHere(s, no);
      } else {
        Emit(s, Op::BinK, t, selector, Constant(Fold(s, *label)), static_cast<uint8_t>(BinaryOp::Eq));
        toBody.push_back(EmitForwardJump(s, Op::JmpTrue, t));
      }
    }
    size_t next = EmitForwardJump(s, Op::Jmp);
    LandHere(s, toBody);
    CompileStatement(s, *b.body);
    ends.push_back(EmitForwardJump(s, Op::Jmp));
    LandHere(s, next);
  }
  if (st.elseBody) CompileStatement(s, *st.elseBody);
  LandHere(s, ends);
}

// for v := start to|downto limit do body: both bounds are evaluated once; continue steps.
void Compiler::For(RoutineScope& s, const Stmt& st) {
  Lookup l = Find(s, UpperCase(st.target->text));
  if (l.kind != Lookup::Kind::Var)
    RaiseScriptError(st.target->pos, "Loop variable must be a variable: '" + st.target->text + "'");
  bool local = l.var.level == s.level;
  int counter = local ? l.var.slot : Alloc(s);
  int limit = Alloc(s);
  int start = Alloc(s);
  Expression(s, *st.value, start);
  Expression(s, *st.limit, limit);
  Emit(s, Op::Move, counter, start);
  uint8_t down = st.downto ? 1 : 0;
  size_t init = Emit(s, Op::ForInit, counter, limit, 0, down);
  size_t top = Here(s);
  if (!local) Emit(s, Op::SetUp, counter, s.level - l.var.level, l.var.slot);
  OpenLoop(s);
  CompileStatement(s, *st.body);
  LoopCtx loop = CloseLoop(s);
  size_t step = Here(s);
  s.statementPos = st.pos;
  Emit(s, Op::ForStep, counter, limit, static_cast<int32_t>(top), down);
  LandHere(s, init);
  LandLoopJumps(s, loop, step);
}

// try list except [on [E:] Class do body; ...] [else elseBody] | statements end. Handlers are
// tried in order; an exception no handler takes is raised again.
void Compiler::TryExcept(RoutineScope& s, const Stmt& st) {
  size_t tryAt = Emit(s, Op::Try, 0, 0, 0, 0);
  s.tries.push_back({TryKind::Except, nullptr});
  CompileStatements(s, st.list);
  s.tries.pop_back();
  Emit(s, Op::PopTry);
  std::vector<size_t> ends;
  ends.push_back(EmitForwardJump(s, Op::Jmp));
  LandHere(s, tryAt);
  s.tries.push_back({TryKind::Handler, nullptr});
  // A handler that ran ends the exception and leaves the statement.
  auto handled = [&] {
    Emit(s, Op::EndExcept);
    ends.push_back(EmitForwardJump(s, Op::Jmp));
  };
  if (st.bareExcept) {
    CompileStatements(s, st.list2);
    handled();
  } else {
    for (const ExceptHandler& h : st.handlers) {
      s.statementPos = h.pos;
      auto cls = scope_.FindClass(h.className);
      if (!cls) RaiseScriptError(h.pos, "Unknown exception class: '" + h.className + "'");
      int t = Alloc(s);
      Emit(s, Op::ExceptionIs, t, ClassIndex(cls));
      size_t next = EmitForwardJump(s, Op::JmpFalse, t);
      std::optional<std::pair<std::string, std::optional<VarInfo>>> shadow;
      if (!h.variable.empty()) {
        std::string upper = UpperCase(h.variable);
        VarInfo v;
        v.slot = Alloc(s);
        v.level = s.level;
        v.type.code = TypeCode::Object;
        auto old = s.vars.find(upper);
        shadow.emplace(upper, old == s.vars.end() ? std::nullopt : std::optional<VarInfo>(old->second));
        s.vars[upper] = v;
        Emit(s, Op::GetException, v.slot);
      }
      CompileStatement(s, *h.body);
      if (shadow) {
        if (shadow->second) s.vars[shadow->first] = *shadow->second;
        else s.vars.erase(shadow->first);
      }
      handled();
      LandHere(s, next);
    }
    if (st.elseBody) {
      CompileStatement(s, *st.elseBody);
      handled();
    } else {
      Emit(s, Op::Reraise);
    }
  }
  s.tries.pop_back();
  LandHere(s, ends);
}

}  // namespace script_compiler
