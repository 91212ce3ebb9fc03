/*
 * Runs a compiled program on a register machine. RunProgram publishes the script as the thread's
 * running script and hands the program to ScriptVm; Run sizes the value stack and executes routine
 * 0, whose slot 0 holds the result. Execute wraps Loop, which dispatches instructions over R (this
 * frame's window of stack_) and the constants K. When an instruction raises, Execute records where
 * it failed and jumps to the innermost handler that a Try instruction registered. Member access
 * resolves handles through the object table and caches lookups per call site. Handles of exception
 * objects live on the frame's handling stack until it is dropped.
 */
#include "platform/script/vm.h"

#include "platform/base/conversions.h"
#include "platform/base/text_encoding.h"
#include "platform/script/runtime.h"

namespace {

// A registered except or finally part: `target` is its first instruction, and `handlingDepth` is
// the handling stack size at Try. Entering the handler drops any handlings opened inside the
// protected block.
struct Handler {
  size_t target;
  size_t handlingDepth;
};

// An exception being handled (by an except part, or a finally part it entered), or a null
// exception for a finally part entered normally; `object` is the script's view of it.
struct Handling {
  std::exception_ptr ex;
  uint64_t object = 0;
};

// A routine activation. Registers are stack_[base ...]. `parent` is the chain that GetUp, SetUp
// and Call walk to reach outer routines' slots. `handlers` and `handling` grow and shrink with
// Try, PopTry, EndFinally and EndExcept.
struct Frame {
  const CompiledRoutine* routine;
  size_t base;
  Frame* parent;  // frame of the enclosing routine
  std::vector<Handler> handlers;
  std::vector<Handling> handling;
  // Bit i is set when argument i was a var parameter and was written back. WriteBackJump tests
  // these bits.
  uint64_t varMask = 0;  // var parameters of the last member call
};

// Raises with an empty position. Execute attaches the failing instruction's position through
// pending_ and failedAt_.
[[noreturn]] void Fail(const std::string& message) { RaiseScriptError({}, message); }

class ScriptVm {
 public:
  ScriptVm(TfsScript& script, const CompiledProgram& program)
      : script_(script), program_(program), caches_(program.cacheCount) {}

  ScriptValue Run(RunOutcome& outcome) {
    const CompiledRoutine* main = program_.routines[0].get();
    // The stack holds at least 256 slots and leaves 64 spare above main's slots, so short calls
    // seldom need EnsureStack.
    stack_.resize(std::max<size_t>(256, static_cast<size_t>(main->slots) + 64));
    Frame frame{main, 0, nullptr, {}, {}, 0};
    try {
      Execute(frame);
    } catch (...) {
      // The failure position goes to the caller before the exception continues. hasPosition stays
      // false if the exception never passed through Execute's catch.
      outcome.hasPosition = pending_;
      outcome.failedAt = failedAt_;
      throw;
    }
    return stack_[0];
  }

 private:
  // Grows the stack to at least double its size, capped at kMaxStackSlots. For example, a request
  // for 300 slots with 256 present resizes to 512. A resize can move the storage, so any R pointer
  // taken before it must be recomputed, as Call does after Execute.
  void EnsureStack(size_t size) {
    if (size <= stack_.size()) return;
    if (size > kMaxStackSlots) Fail("Stack overflow");
    stack_.resize(std::min(kMaxStackSlots, std::max(size, stack_.size() * 2)));
  }

  // Loop gets pc by reference but writes it back only on an exception, so pc - 1 is the
  // instruction that raised. The position is recorded only while pending_ is false. Frames that
  // unwind without a handler therefore keep the innermost position rather than overwriting it with
  // their call site. With a handler, the exception becomes the top handling and execution resumes
  // at the handler's target.
  void Execute(Frame& f) {
    const Instr* code = f.routine->code.data();
    size_t pc = 0;
    for (;;) {
      try {
        Loop(f, code, pc);
        return;
      } catch (...) {
        if (!pending_) {
          pending_ = true;
          failedAt_ = f.routine->positions[pc - 1];
        }
        if (f.handlers.empty()) throw;
        Handler h = f.handlers.back();
        f.handlers.pop_back();
        DropHandling(f, h.handlingDepth);
        f.handling.push_back({std::current_exception(), 0});
        pending_ = false;
        pc = h.target;
      }
    }
  }

  // Pops handlings down to `depth`, freeing any exception object that GetException created for
  // them.
  void DropHandling(Frame& f, size_t depth) {
    while (f.handling.size() > depth) {
      if (f.handling.back().object) ScriptObjects::Instance().Free(f.handling.back().object);
      f.handling.pop_back();
    }
  }

  // Empty, Null and handle 0 count as nil. Other non-object kinds are a bad typecast. A handle
  // that the table no longer finds means the object was freed.
  ScriptObjects::Entry Resolve(const ScriptValue& v) {
    if (!v.IsObject()) {
      if (v.IsEmpty() || v.IsNull()) Fail("Object reference is nil");
      throw EInvalidCast("Invalid class typecast: " + v.TypeName() + " is not an object");
    }
    if (v.RawHandle() == 0) Fail("Object reference is nil");
    ScriptObjects::Entry e;
    if (!ScriptObjects::Instance().Find(v.RawHandle(), e)) throw EInvalidCast("Invalid object reference: the object was freed");
    return e;
  }

  // Arguments R[first .. first+count) with the defaults of omitted parameters.
  std::vector<ScriptValue> Arguments(const ScriptValue* R, int first, int count, const TfsSignature& sig) {
    // Checks the count against all parameters and against the required ones, then fills trailing
    // omitted parameters with their defaults. For example, with three parameters of which one is
    // required and count 1, the result is [R[first], default 2, default 3].
    if (static_cast<size_t>(count) > sig.params.size()) Fail("Too many actual parameters for " + sig.name);
    if (static_cast<size_t>(count) < sig.RequiredCount()) Fail("Not enough actual parameters for " + sig.name);
    std::vector<ScriptValue> args;
    args.reserve(sig.params.size());
    for (int i = 0; i < count; ++i) args.push_back(R[first + i]);
    for (size_t i = static_cast<size_t>(count); i < sig.params.size(); ++i) args.push_back(sig.params[i].defaultValue);
    return args;
  }

  ScriptValue CallMethod(Frame& f, ScriptValue* R, const ScriptObjects::Entry& e, const TfsMethodInfo& m,
                         const std::string& name, int first, int count) {
    // Arguments are built before the m.call check, so a parameter count error is reported first.
    std::vector<ScriptValue> values = Arguments(R, first, count, m.signature);
    TfsArgs args(values);
    if (!m.call) Fail("Method " + name + " cannot be called on an object");
    // Methods of an engineObjects class run only on entries that hold a script object.
    if (m.owner->engineObjects && !e.scriptObject) throw EInvalidCast("Invalid class typecast");
    ScriptValue result = m.call(e.instance, m.owner, name, args);
    // Only actually passed arguments are written back, and at most the first 64, the width of
    // varMask. The mask is rebuilt on every call, so WriteBackJump sees only this call's var
    // parameters.
    f.varMask = 0;
    for (int i = 0; i < count && i < 64; ++i)
      if (m.signature.params[static_cast<size_t>(i)].byRef) {
        R[first + i] = values[static_cast<size_t>(i)];
        f.varMask |= uint64_t{1} << i;
      }
    return result;
  }

  // A one-entry cache per call site, keyed on the class pointer. The lookup is repeated only when
  // an object of a different class reaches this slot. The slot is assumed to always see the same
  // name.
  const MemberCache& Members(int cacheSlot, const TfsClassInfo* cls, const std::string& name) {
    MemberCache& c = caches_[static_cast<size_t>(cacheSlot)];
    if (c.cls != cls) {
      c.cls = cls;
      c.method = cls->FindMethod(name);
      c.property = cls->FindProperty(name);
    }
    return c;
  }

  [[noreturn]] void NoMember(const ScriptObjects::Entry& e, const std::string& name) {
    Fail("Class " + e.cls->name + " has no member '" + name + "'");
  }

  ScriptValue GetProperty(const ScriptObjects::Entry& e, const TfsPropertyInfo& p, const std::string& name,
                          std::vector<ScriptValue>& index) {
    if (!p.get) Fail("Property " + p.name + " cannot be read");
    // Same engineObjects rule as for methods; index values travel to the getter as its arguments.
    if (p.owner->engineObjects && !e.scriptObject) throw EInvalidCast("Invalid class typecast");
    TfsArgs args(index);
    return p.get(e.instance, p.owner, name, args);
  }

  void SetProperty(const ScriptObjects::Entry& e, const TfsPropertyInfo& p, const std::string& name,
                   std::vector<ScriptValue>& index, const ScriptValue& value) {
    if (!p.set) Fail("Property " + p.name + " is read-only");
    if (p.owner->engineObjects && !e.scriptObject) throw EInvalidCast("Invalid class typecast");
    TfsArgs args(index);
    p.set(e.instance, p.owner, name, args, value);
  }

  // obj.Name with count arguments at R[first...]: a method call, or a property read.
  ScriptValue Member(Frame& f, ScriptValue* R, int objReg, const std::string& name, int first, int count,
                     int cacheSlot, bool preferMethod) {
    // The object is copied from R, because CallMethod may write var parameters back into the same
    // registers.
    ScriptValue obj = R[objReg];
    ScriptObjects::Entry e = Resolve(obj);
    // FREE and CLASSNAME with no arguments are handled before the class lookup, so they work on
    // any class. Only the upper-case name matches.
    if (name == "FREE" && count == 0) {
      ScriptObjects::Instance().Free(obj.RawHandle());
      return ScriptValue();
    }
    if (name == "CLASSNAME" && count == 0) return ScriptValue(e.cls->name);
    const MemberCache& c = Members(cacheSlot, e.cls.get(), name);
    // A method wins when called as a method (preferMethod), or when the class has no property of
    // that name.
    if (c.method && (preferMethod || !c.property)) return CallMethod(f, R, e, *c.method, name, first, count);
    if (c.property) {
      std::vector<ScriptValue> index(R + first, R + first + count);
      if (count == c.property->indexCount) return GetProperty(e, *c.property, name, index);
      // An unindexed property given indexes is read first and its value indexed. For example,
      // obj.Items[2] with an array-valued Items becomes GetProperty followed by Index(value, [2],
      // 1).
      if (c.property->indexCount == 0) {
        std::vector<ScriptValue> none;
        ScriptValue value = GetProperty(e, *c.property, name, none);
        return Index(value, index.data(), count);
      }
      Fail("Wrong number of indexes for property " + c.property->name);
    }
    NoMember(e, name);
  }

  // container[index...]: a character of a text, an element of an array, the default property.
  ScriptValue Index(const ScriptValue& container, const ScriptValue* index, int count) {
    // Each level consumes some indexes and recurses on the rest. When none are left, the value
    // itself is the result.
    if (count == 0) return container;
    if (container.IsString()) {
      if (count != 1) Fail("Too many indexes");
      // Texts are indexed from 1 by code point, not byte. For example, index 2 of "aé" returns
      // bytes 1 to 3, the two-byte "é".
      int64_t i = index[0].AsInt64();
      const std::string& text = container.RawString();
      size_t n = CodePointCount(text);
      if (i < 1 || static_cast<uint64_t>(i) > n) Fail("Index out of bounds (" + std::to_string(i) + ")");
      size_t from = CodePointOffset(text, static_cast<size_t>(i - 1));
      size_t to = CodePointOffset(text, static_cast<size_t>(i));
      return ScriptValue(std::string_view(text).substr(from, to - from));
    }
    if (container.IsArray()) {
      const ScriptArrayRep& a = container.RawArray();
      // The index is shifted by the array's low bound. The error message reports the index as the
      // script wrote it.
      int64_t i = index[0].AsInt64() - a.low;
      if (i < 0 || static_cast<uint64_t>(i) >= a.items.size())
        Fail("Index out of bounds (" + std::to_string(i + a.low) + ")");
      return Index(a.items[static_cast<size_t>(i)], index + 1, count - 1);
    }
    if (container.IsObject()) {
      ScriptObjects::Entry e = Resolve(container);
      const TfsPropertyInfo* p = e.cls->FindDefaultProperty();
      if (!p) Fail("Class " + e.cls->name + " has no default property");
      // The default property takes exactly its indexCount indexes, and any remaining ones index
      // its value. For example, with a one-index default property, obj[1, 2] reads the property
      // with [1] and then indexes the result with [2].
      std::vector<ScriptValue> idx(index, index + std::min(count, p->indexCount));
      if (static_cast<int>(idx.size()) != p->indexCount) Fail("Wrong number of indexes for property " + p->name);
      ScriptValue v = GetProperty(e, *p, p->name, idx);
      return Index(v, index + p->indexCount, count - p->indexCount);
    }
    Fail("Array type required");
  }

  void SetIndex(ScriptValue& container, const ScriptValue* index, int count, const ScriptValue& value) {
    // Only the first code point of the assigned value's text is stored. MutableString copies a
    // shared text first, so other holders of the old text do not see the change.
    if (container.IsString()) {
      if (count != 1) Fail("Too many indexes");
      int64_t i = index[0].AsInt64();
      size_t n = CodePointCount(container.RawString());
      if (i < 1 || static_cast<uint64_t>(i) > n) Fail("Index out of bounds (" + std::to_string(i) + ")");
      std::string ch = value.AsString();
      std::string& text = container.MutableString();
      size_t from = CodePointOffset(text, static_cast<size_t>(i - 1));
      size_t to = CodePointOffset(text, static_cast<size_t>(i));
      text.replace(from, to - from, ch.substr(0, CodePointOffset(ch, 1)));
      return;
    }
    if (container.IsArray()) {
      // No copy is made: arrays are reference values, so every holder of this array sees the new
      // element.
      ScriptArrayRep& a = container.SharedArray();
      int64_t i = index[0].AsInt64() - a.low;
      if (i < 0 || static_cast<uint64_t>(i) >= a.items.size())
        Fail("Index out of bounds (" + std::to_string(i + a.low) + ")");
      ScriptValue& item = a.items[static_cast<size_t>(i)];
      if (count == 1) item = value;
      else SetIndex(item, index + 1, count - 1, value);
      return;
    }
    if (container.IsObject()) {
      ScriptObjects::Entry e = Resolve(container);
      const TfsPropertyInfo* p = e.cls->FindDefaultProperty();
      if (!p) Fail("Class " + e.cls->name + " has no default property");
      // Unlike Index, an assignment to the default property cannot chain into its value: the count
      // must match exactly.
      if (count != p->indexCount) Fail("Wrong number of indexes for property " + p->name);
      std::vector<ScriptValue> idx(index, index + count);
      SetProperty(e, *p, p->name, idx, value);
      return;
    }
    Fail("Array type required");
  }

  static ScriptValue Convert(const ScriptValue& v, TypeCode type) {
    switch (type) {
      // A value already of the target kind is returned as is. The others go through the variant
      // conversions, which may raise EScriptVariantError.
      case TypeCode::Integer: return v.kind() == ValueKind::Integer ? v : ScriptValue(v.AsInt64());
      case TypeCode::Float: return v.kind() == ValueKind::Float ? v : ScriptValue(v.AsFloat());
      case TypeCode::Boolean: return v.kind() == ValueKind::Boolean ? v : ScriptValue(v.AsBoolean());
      case TypeCode::String: return v.IsString() ? v : ScriptValue(v.AsStrictString());
      case TypeCode::Char: {
        // An Integer is refused rather than read as a character code. The other kinds are cut to
        // the first code point of their strict text.
        if (v.kind() == ValueKind::Integer) Fail("Incompatible types: 'Char' and 'Integer'");
        std::string text = v.AsStrictString();
        return ScriptValue(std::string_view(text).substr(0, CodePointOffset(text, 1)));
      }
      case TypeCode::DateTime: return ScriptValue::DateTime(v.AsFloat());
      default: return v;
    }
  }

  void Raise(const ScriptValue& v) {
    // A raised text becomes a plain Exception with that message.
    if (v.IsString()) throw Exception(v.RawString());
    ScriptObjects::Entry e = Resolve(v);
    if (!e.cls->InheritsFrom("Exception")) Fail("Exception object expected");
    auto* ex = dynamic_cast<ExceptionObject*>(static_cast<ScriptObject*>(e.instance));
    if (!ex) Fail("Exception object expected");
    // The fields are copied out before the object is freed, since Free may destroy it.
    std::exception_ptr original = ex->original;
    std::string className = ex->className, message = ex->message;
    if (e.owner) ScriptObjects::Instance().Free(v.RawHandle());  // raise takes the object
    // An object from GetException carries the original exception, so re-raising it keeps that
    // exception's own type. A script-built one becomes an EScriptException.
    if (original) std::rethrow_exception(original);
    throw EScriptException(className, message);
  }

  // pcOut is where the instruction that raised is reported; the loop keeps its own copy so that
  // the compiler can hold it in a register (stores through R could otherwise alias it).
  void Loop(Frame& f, const Instr* code, size_t& pcOut) {
    // R must be recomputed whenever stack_ may have been resized, which happens in Call.
    size_t pc = pcOut;
    ScriptValue* R = stack_.data() + f.base;
    const ScriptValue* K = program_.constants.data();
    try {
      for (;;) {
        const Instr& in = code[pc++];
        switch (in.op) {
          case Op::LoadK: R[in.a] = K[in.b]; break;
          case Op::Move: R[in.a] = R[in.b]; break;
          case Op::GetUp: {
            Frame* p = &f;
            // Walks in.b frames up the enclosing-routine chain and uses slot in.c of that frame.
            for (int i = 0; i < in.b; ++i) p = p->parent;
            R[in.a] = stack_[p->base + static_cast<size_t>(in.c)];
            break;
          }
          case Op::SetUp: {
            Frame* p = &f;
            for (int i = 0; i < in.b; ++i) p = p->parent;
            stack_[p->base + static_cast<size_t>(in.c)] = R[in.a];
            break;
          }
          case Op::Bin:
          case Op::BinK: {
            const ScriptValue& l = R[in.b];
            const ScriptValue& r = in.op == Op::Bin ? R[in.c] : K[in.c];
            BinaryOp op = static_cast<BinaryOp>(in.x);
            // Fast path for two Integers. Add and Sub wrap through unsigned arithmetic, which
            // avoids signed overflow. `continue` goes straight to the next instruction. The other
            // operators fall through to ApplyBinary.
            if (l.kind() == ValueKind::Integer && r.kind() == ValueKind::Integer) {
              int64_t a = l.RawInt(), b = r.RawInt();
              switch (op) {
                case BinaryOp::Add: R[in.a].SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b))); continue;
                case BinaryOp::Sub: R[in.a].SetInt(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))); continue;
                case BinaryOp::Lt: R[in.a].SetBool(a < b); continue;
                case BinaryOp::Le: R[in.a].SetBool(a <= b); continue;
                case BinaryOp::Gt: R[in.a].SetBool(a > b); continue;
                case BinaryOp::Ge: R[in.a].SetBool(a >= b); continue;
                case BinaryOp::Eq: R[in.a].SetBool(a == b); continue;
                case BinaryOp::Ne: R[in.a].SetBool(a != b); continue;
                default: break;
              }
            } else if (op == BinaryOp::Add && in.a == in.b && l.UniqueString() && r.IsString()) {
              // s := s + t appends in place when nobody else holds s.
              std::string& text = R[in.a].MutableString();
              // The length cap is checked before appending, so a failed append leaves the text
              // unchanged.
              if (text.size() + r.RawString().size() > kMaxTextLength) Fail("Text too long");
              text += r.RawString();
              break;
            }
            ScriptValue v = ApplyBinary(op, l, r);
            // Every text that ApplyBinary produces is held to the same length cap.
            if (v.IsString() && v.RawString().size() > kMaxTextLength) Fail("Text too long");
            R[in.a] = std::move(v);
            break;
          }
          case Op::Neg: R[in.a] = Negate(R[in.b]); break;
          case Op::Not: R[in.a] = LogicalNot(R[in.b]); break;
          case Op::Conv: R[in.a] = Convert(R[in.b], static_cast<TypeCode>(in.x)); break;
          case Op::Jmp: pc = static_cast<size_t>(in.a); break;
          case Op::JmpFalse:
            // A Boolean is tested directly. Any other kind goes through AsBoolean, which may
            // raise.
            if (R[in.a].kind() == ValueKind::Boolean ? !R[in.a].RawBool() : !R[in.a].AsBoolean()) pc = static_cast<size_t>(in.b);
            break;
          case Op::JmpTrue:
            if (R[in.a].kind() == ValueKind::Boolean ? R[in.a].RawBool() : R[in.a].AsBoolean()) pc = static_cast<size_t>(in.b);
            break;
          case Op::JmpIfBoolFalse:
            // Jumps only on a Boolean in the given state. Any other kind falls through without
            // conversion.
            if (R[in.a].kind() == ValueKind::Boolean && !R[in.a].RawBool()) pc = static_cast<size_t>(in.b);
            break;
          case Op::JmpIfBoolTrue:
            if (R[in.a].kind() == ValueKind::Boolean && R[in.a].RawBool()) pc = static_cast<size_t>(in.b);
            break;
          case Op::ForInit: {
            // The counter and limit are stored back as Integers, so ForStep can read the limit
            // raw. A nonzero in.x counts down. For example, with 1 to 0, 1 > 0, so the loop body
            // is skipped by jumping to in.c.
            int64_t i = R[in.a].AsInt64(), limit = R[in.b].AsInt64();
            R[in.a].SetInt(i);
            R[in.b].SetInt(limit);
            if (in.x ? i < limit : i > limit) pc = static_cast<size_t>(in.c);
            break;
          }
          case Op::ForStep: {
            int64_t i = R[in.a].kind() == ValueKind::Integer ? R[in.a].RawInt() : R[in.a].AsInt64();
            int64_t limit = R[in.b].RawInt();
            // Steps and jumps back to in.c until the counter reaches the limit. For example, with
            // 1 to 3 the counter goes 1→2 and 2→3, each with a jump, and then stops at 3.
            if (in.x ? i > limit : i < limit) {
              R[in.a].SetInt(in.x ? i - 1 : i + 1);
              pc = static_cast<size_t>(in.c);
            }
            break;
          }
          case Op::Call: {
            const CompiledRoutine* callee = program_.routines[static_cast<size_t>(in.b)].get();
            Frame* parent = &f;
            // Walks up (caller level − callee level + 1) frames to reach the callee's enclosing
            // routine. A call to a routine nested one level deeper walks 0 frames, and a call to a
            // routine at the same level walks 1.
            for (int n = f.routine->level - callee->level + 1; n > 0; --n) parent = parent->parent;
            // The callee's registers start at caller slot in.a, so the arguments placed there
            // become its first slots.
            size_t base = f.base + static_cast<size_t>(in.a);
            EnsureStack(base + static_cast<size_t>(callee->slots) + 1);
            if (depth_ >= kMaxCallDepth) Fail("Too many nested calls (recursion too deep)");
            Frame frame{callee, base, parent, {}, {}, 0};
            ++depth_;
            // depth_ is restored whether the callee returns or raises.
            try {
              Execute(frame);
            } catch (...) {
              --depth_;
              throw;
            }
            --depth_;
            // EnsureStack or nested calls may have moved stack_.
            R = stack_.data() + f.base;
            break;
          }
          case Op::CallHost: {
            const TfsMethodInfo& fn = *program_.hostFunctions[static_cast<size_t>(in.b)];
            // The arguments are R[in.a+1 .. in.a+in.c], and the result goes to R[in.a]. Host
            // functions get no instance or class. Var parameters are moved back into their
            // registers afterwards.
            std::vector<ScriptValue> values(R + in.a + 1, R + in.a + 1 + in.c);
            TfsArgs args(values);
            ScriptValue result = fn.call(nullptr, nullptr, fn.signature.upperName, args);
            if (result.IsString() && result.RawString().size() > kMaxTextLength) Fail("Text too long");
            R[in.a] = std::move(result);
            for (int i = 0; i < in.c; ++i)
              if (fn.signature.params[static_cast<size_t>(i)].byRef) R[in.a + 1 + i] = std::move(values[static_cast<size_t>(i)]);
            break;
          }
          case Op::CallMember: {
            const std::string& name = program_.names[static_cast<size_t>(in.b)];
            // This is cleared here because a property read does not reach CallMethod, so earlier
            // bits could otherwise survive.
            f.varMask = 0;
            ScriptValue v = Member(f, R, in.a, name, in.a + 1, in.c, in.d, true);
            R[in.a] = std::move(v);
            break;
          }
          case Op::GetMember: {
            const std::string& name = program_.names[static_cast<size_t>(in.c)];
            // The object is read from a copy, so that the result may go to the same slot.
            ScriptValue holder[1] = {R[in.b]};
            ScriptValue v = Member(f, holder, 0, name, 1, 0, in.d, false);
            R[in.a] = std::move(v);
            break;
          }
          case Op::SetMember: {
            const std::string& name = program_.names[static_cast<size_t>(in.b)];
            // Only a property can be assigned; a method of the same name gives the no-member
            // error.
            ScriptObjects::Entry e = Resolve(R[in.a]);
            const MemberCache& c = Members(in.d, e.cls.get(), name);
            if (!c.property) NoMember(e, name);
            std::vector<ScriptValue> none;
            SetProperty(e, *c.property, name, none, R[in.c]);
            break;
          }
          case Op::GetIndexed: {
            // The result is computed before storing, since in.a may equal in.b.
            ScriptValue v = Index(R[in.b], R + in.c, in.x);
            R[in.a] = std::move(v);
            break;
          }
          case Op::SetIndexed: SetIndex(R[in.a], R + in.b, in.x, R[in.c]); break;
          case Op::GetPropIdx: {
            const std::string& name = program_.names[static_cast<size_t>(in.b)];
            ScriptValue v = Member(f, R, in.a, name, in.a + 1, in.c, in.d, false);
            R[in.a] = std::move(v);
            break;
          }
          case Op::SetPropIdx: {
            const std::string& name = program_.names[static_cast<size_t>(in.b)];
            ScriptObjects::Entry e = Resolve(R[in.a]);
            // The property is looked up directly, not through the call-site cache.
            const TfsPropertyInfo* p = e.cls->FindProperty(name);
            if (!p) NoMember(e, name);
            // A matching index count goes to the setter. An unindexed property instead yields an
            // array or object whose element is assigned.
            if (p->indexCount == in.c) {
              std::vector<ScriptValue> idx(R + in.a + 1, R + in.a + 1 + in.c);
              SetProperty(e, *p, name, idx, R[in.d]);
            } else if (p->indexCount == 0) {
              // An element of an array the property gives (arrays are shared, so it changes).
              std::vector<ScriptValue> none;
              ScriptValue value = GetProperty(e, *p, name, none);
              if (!value.IsArray() && !value.IsObject()) Fail("Left side cannot be assigned to");
              SetIndex(value, R + in.a + 1, in.c, R[in.d]);
            } else {
              Fail("Wrong number of indexes for property " + p->name);
            }
            break;
          }
          case Op::NewObject: {
            const std::shared_ptr<TfsClassInfo>& cls = program_.classes[static_cast<size_t>(in.b)];
            const std::string& name = program_.names[static_cast<size_t>(in.d)];
            // Constructors are found by name. Adopt registers the new instance in the object table
            // and returns its handle value.
            const TfsMethodInfo* m = cls->FindMethod(name);
            if (!m || !m->construct) Fail("Class " + cls->name + " has no constructor " + name);
            std::vector<ScriptValue> values = Arguments(R, in.a + 1, in.c, m->signature);
            TfsArgs args(values);
            void* instance = m->construct(cls.get(), args);
            R[in.a] = ScriptObjects::Instance().Adopt(instance, cls, &script_);
            break;
          }
          case Op::MakeArray: {
            if (in.c == 0) {
              R[in.a] = ScriptValue::NewArray(0);
            } else {
              std::vector<ScriptValue> items(R + in.b, R + in.b + in.c);
              R[in.a] = ScriptValue::FromList(std::move(items));
            }
            break;
          }
          case Op::AddRange: {
            // in.c selects the mode: set the low bound from a constant, append R[in.b], or append
            // the range R[in.b]..R[in.c]. MutableArray copies a shared array first.
            if (in.c == kSetLowBound) {
              R[in.a].MutableArray().low = K[in.b].RawInt();
              break;
            }
            ScriptArrayRep& a = R[in.a].MutableArray();
            if (in.c == kAppendOne) {
              if (a.items.size() >= kMaxArrayLength) Fail("Array too large");
              a.items.push_back(R[in.b]);
              break;
            }
            const ScriptValue &lo = R[in.b], &hi = R[in.c];
            bool chars = lo.IsString() && hi.IsString();
            // A range of two texts uses their first bytes as character codes. For example,
            // 'a'..'c' appends three one-character texts. A range with to < from appends nothing.
            int64_t from = chars ? static_cast<unsigned char>(lo.AsString().empty() ? 0 : lo.RawString()[0]) : lo.AsInt64();
            int64_t to = chars ? static_cast<unsigned char>(hi.AsString().empty() ? 0 : hi.RawString()[0]) : hi.AsInt64();
            if (to >= from && static_cast<uint64_t>(to - from) >= 65536) Fail("Set range too large");
            for (int64_t v = from; v <= to; ++v)
              a.items.push_back(chars ? ScriptValue(std::string(1, static_cast<char>(v))) : ScriptValue(v));
            break;
          }
          case Op::WriteBackJump:
            // Skips the write-back code unless the last member call set bit in.a. Positions of 64
            // and above always skip.
            if (in.a >= 64 || !((f.varMask >> in.a) & 1)) pc = static_cast<size_t>(in.b);
            break;
          case Op::Ret: return;
          case Op::Raise: Raise(R[in.a]); break;
          case Op::Reraise:
            // A finally part entered normally has a null exception, so there is nothing to
            // re-raise.
            if (f.handling.empty() || !f.handling.back().ex) Fail("'raise' outside an exception handler");
            std::rethrow_exception(f.handling.back().ex);
          // Records the handler target and the current handling depth, which Execute uses when it
          // enters the handler.
          case Op::Try: f.handlers.push_back({static_cast<size_t>(in.a), f.handling.size()}); break;
          case Op::PopTry:
            f.handlers.pop_back();
            // in.x == 1 marks leaving a try block into its finally part: a null handling tells
            // EndFinally there is nothing to rethrow.
            if (in.x == 1) f.handling.push_back({nullptr, 0});
            break;
          case Op::EndFinally: {
            // Takes the top handling, drops it (freeing its object), and resumes any exception it
            // carried.
            std::exception_ptr ex = f.handling.back().ex;
            DropHandling(f, f.handling.size() - 1);
            if (ex) std::rethrow_exception(ex);
            break;
          }
          case Op::GetException: {
            Handling& h = f.handling.back();
            // The object is built once per handling and cached in it, so repeated reads give the
            // same handle until DropHandling frees it. An exception class unknown to the script is
            // shown as Exception.
            if (!h.object) {
              auto* obj = new ExceptionObject;
              obj->className = ExceptionClassName(h.ex);
              obj->message = ExceptionMessage(h.ex);
              obj->original = h.ex;
              auto cls = script_.FindClass(obj->className);
              if (!cls) cls = script_.FindClass("Exception");
              h.object = ScriptObjects::Instance().Adopt(static_cast<ScriptObject*>(obj), cls, &script_).RawHandle();
            }
            R[in.a] = ScriptValue::ObjectHandle(h.object);
            break;
          }
          case Op::ExceptionIs: {
            const std::shared_ptr<TfsClassInfo>& cls = program_.classes[static_cast<size_t>(in.b)];
            std::string name = ExceptionClassName(f.handling.back().ex);
            auto actual = script_.FindClass(name);
            // A class the script knows is tested by inheritance. An unknown one matches only a
            // test for Exception.
            bool is = actual ? actual->InheritsFrom(cls->name) : SameText(cls->name, "Exception");
            R[in.a].SetBool(is);
            break;
          }
          case Op::EndExcept: DropHandling(f, f.handling.size() - 1); break;
        }
      }
    } catch (...) {
      // Tells Execute which instruction raised.
      pcOut = pc;
      throw;
    }
  }

  TfsScript& script_;
  const CompiledProgram& program_;
  // One cache per call-site slot, shared by every frame.
  std::vector<MemberCache> caches_;
  std::vector<ScriptValue> stack_;
  int depth_ = 0;
  // True from the moment an exception's position is recorded until a handler takes it.
  bool pending_ = false;
  SourcePos failedAt_;
};

}  // namespace

namespace {
// The script currently running on this thread, read through RunningScript.
thread_local TfsScript* running = nullptr;
}

TfsScript* RunningScript() { return running; }

ScriptValue RunProgram(TfsScript& script, const CompiledProgram& program, RunOutcome& outcome) {
  // Restores the previous script on exit, also when an exception leaves, so nested runs on one
  // thread see the right script.
  struct Running {
    TfsScript* saved;
    explicit Running(TfsScript* s) : saved(running) { running = s; }
    ~Running() { running = saved; }
  } guard(&script);
  ScriptVm vm(script, program);
  return vm.Run(outcome);
}
