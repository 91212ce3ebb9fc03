/*
 * Tests the script engine end to end: each case sets a TfsScript's source through Lines, runs it,
 * then checks the texts a registered Emit procedure collected, the reported error position and
 * message, or the exception that escaped Run. Harness pairs a fresh script with the vector Emit
 * appends to, so a run's output is every Emit argument in call order. ProgramTest is parameterized
 * over kPrograms, and the plain tests cover compile errors, run-time errors, the nesting bounds,
 * Evaluate, ShowMessage, the shared global unit, host classes and the lifetime of script objects.
 */
#include "platform/script/script.h"

#include <gtest/gtest.h>

#include "platform/script/strings.h"

namespace {

// A script with "procedure Emit(V: Variant)" that records the text of every value it gets.
struct Harness {
  TfsScript script;
  std::vector<std::string> out;
  Harness() {
    // The callback captures this, so the vector it fills belongs to this Harness, which the tests
    // use in place and never copy. It returns an empty ScriptValue because Emit is a procedure
    // with no result.
    script.AddMethod("procedure Emit(V: Variant)", [this](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
      // A Null argument is written as "<null>" so it can be told apart from empty text; the
      // variants_and_null case relies on this for Null + 1.
      out.push_back(a[0].IsNull() ? std::string("<null>") : a[0].AsString());
      return ScriptValue();
    });
  }
  std::string Output() const {
    std::string joined;
    // Joins the collected texts with '|': {"3", "1"} gives "3|1", and no Emit call gives "".
    for (size_t i = 0; i < out.size(); ++i) joined += (i ? "|" : "") + out[i];
    return joined;
  }
};

struct ProgramCase {
  const char* name;
  const char* source;
  const char* output;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const ProgramCase& c) { return os << c.name; }

class ProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, RunsAndEmits) {
  const ProgramCase& c = GetParam();
  Harness h;
  h.script.Lines = c.source;
  bool ok = false;
  try {
    // A compile error makes Run return false, while a run-time error leaves Run as an exception;
    // the try and the ASSERT below catch these two cases separately.
    ok = h.script.Run();
  } catch (const std::exception& e) {
    FAIL() << c.name << ": run-time error at " << h.script.ErrorPos() << ": " << e.what();
  }
  // Reports a compile error with the script's position and message, because Run only signals it
  // through its result.
  ASSERT_TRUE(ok) << c.name << ": " << h.script.ErrorPos() << " " << h.script.ErrorMsg();
  EXPECT_EQ(h.Output(), c.output) << c.name;
}

// Each source is a whole program and output is its Emit texts joined by '|'. For example, 7 / 2 is
// a float division giving 3.5 while 7 div 2 gives 3, $FF xor 15 is 255 ^ 15 = 240, and adding 1 to
// the largest Int64 wraps to a negative value. In short_circuit_and_or, Boom raises when called,
// so the expected output proves it never runs; 6 and 3 on integers is bitwise (2), and not 0 gives
// -1.
const ProgramCase kPrograms[] = {
    {"arithmetic", "begin Emit(7 div 2); Emit(7 mod 3); Emit(7 / 2); Emit(-3 + 2 * 4); Emit(1 shl 4); Emit($FF xor 15) end.",
     "3|1|3.5|5|16|240"},
    {"integer_overflow_wraps", "var i: Int64; begin i := $7FFFFFFFFFFFFFFF; i := i + 1; Emit(i < 0) end.", "True"},
    {"text_literals", "begin Emit('it''s'); Emit(Length('a'#13#10'b')); Emit(#65#$42) end.", "it's|4|AB"},
    {"comments", "begin { one } (* two *) // three\n Emit(1) end.", "1"},
    {"case_insensitive_names", "VAR Xy: integer; BEGIN xY := 4; emit(XY * 2) END.", "8"},
    {"if_else_chain",
     "var i: Integer; begin for i := 1 to 3 do if i = 1 then Emit('one') else if i = 2 then Emit('two') else Emit('many') end.",
     "one|two|many"},
    {"case_with_ranges_and_else",
     "var i: Integer; begin for i := 0 to 4 do case i of 0: Emit('z'); 1, 2: Emit('s'); 3..9: Emit('r') else Emit('x') end end.",
     "z|s|s|r|r"},
    {"for_downto_and_empty_range", "var i: Integer; begin for i := 3 downto 1 do Emit(i); for i := 5 to 4 do Emit('never') end.",
     "3|2|1"},
    {"while_repeat_break_continue",
     "var i: Integer; begin i := 0; while True do begin i := i + 1; if i = 2 then continue; if i > 4 then break; Emit(i) end;"
     " repeat i := i - 1 until i < 3; Emit(i) end.",
     "1|3|4|2"},
    {"functions_result_and_recursion",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2) end;"
     " function Twice(s: string): string; begin Twice := s + s end;"
     " begin Emit(Fib(15)); Emit(Twice('ab')) end.",
     "610|abab"},
    {"nested_routine_sees_outer_locals",
     "procedure Outer; var n: Integer; procedure Inner; begin n := n + 10 end; begin n := 1; Inner; Inner; Emit(n) end;"
     " begin Outer end.",
     "21"},
    {"var_parameter_written_back",
     "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t end;"
     " var x, y: Integer; begin x := 1; y := 2; Swap(x, y); Emit(x); Emit(y) end.",
     "2|1"},
    {"default_parameters",
     "function F(a: Integer; b: Integer = 10; c: string = 'c'): string; begin Result := IntToStr(a + b) + c end;"
     " begin Emit(F(1)); Emit(F(1, 2)); Emit(F(1, 2, 'x')) end.",
     "11c|3c|3x"},
    {"exit_with_value_and_plain_exit",
     "function F(a: Integer): string; begin if a > 0 then exit('pos'); Result := 'other'; exit; Result := 'never' end;"
     " begin Emit(F(1)); Emit(F(0)) end.",
     "pos|other"},
    {"consts_and_typed_vars",
     "const N = 2 * 3; S = 'x' + 'y'; var f: Double; b: Boolean; t: string; begin f := N; Emit(f / 4); Emit(b); Emit(t = ''); Emit(S) end.",
     "1.5|False|True|xy"},
    {"set_constructor_and_in",
     "var c: Char; begin c := 'k'; Emit(c in ['a'..'z']); Emit(5 in [1, 3, 5..7]); Emit(4 in [1, 3, 5..7]) end.",
     "True|True|False"},
    {"short_circuit_and_or",
     "function Boom: Boolean; begin raise Exception.Create('evaluated') end;"
     " begin Emit(False and Boom); Emit(True or Boom); Emit(6 and 3); Emit(not 0) end.",
     "False|True|2|-1"},
    {"arrays_dynamic_static_open",
     "var a: array of Integer; s: array[1..3] of string; i, sum: Integer;"
     " function Total(const v: array of Integer): Integer; var k: Integer; begin Result := 0; for k := 0 to High(v) do Result := Result + v[k] end;"
     " begin SetLength(a, 3); for i := 0 to 2 do a[i] := i * 10; s[3] := 'last'; Emit(Length(a)); Emit(a[2]); Emit(s[3]); Emit(Low(s));"
     " Emit(Total([1, 2, 3])); Emit(Total(a)) end.",
     "3|20|last|1|6|30"},
    {"string_indexing_by_character", "var s: string; begin s := 'čaj'; Emit(Length(s)); Emit(s[1]); s[2] := 'i'; Emit(s); Emit(Copy(s, 2, 5)); Emit(Pos('j', s)) end.",
     "3|č|čij|ij|3"},
    {"try_except_on_and_message",
     "begin try raise Exception.Create('boom 50%') except on E: Exception do Emit(E.Message + '/' + E.ClassName) end end.",
     "boom 50%/Exception"},
    {"try_except_selects_handler_by_class",
     "begin try StrToInt('x') except on E: EAbort do Emit('abort'); on E: EConvertError do Emit('convert') end;"
     " try raise EAbort.Create('a') except on EConvertError do Emit('no') else Emit('else') end end.",
     "convert|else"},
    {"try_finally_runs_on_exit_break_and_error",
     "procedure P; begin try exit finally Emit('f1') end end;"
     " var i: Integer; begin P; for i := 1 to 3 do try break finally Emit('f2') end;"
     " try try raise Exception.Create('x') finally Emit('f3') end except Emit('caught') end end.",
     "f1|f2|f3|caught"},
    {"reraise_keeps_original",
     "begin try try StrToInt('q') except on E: Exception do begin Emit('inner'); raise end end except on E: EConvertError do Emit(E.Message) end end.",
     "inner|'q' is not a valid integer value"},
    {"format_checked", "begin Emit(Format('%d files, %s, %.2f', [5, 'x', 1.5])); try Format('%d', ['x']) except on E: EConvertError do Emit('bad') end end.",
     "5 files, x, 1.50|bad"},
    {"variants_and_null",
     "var v: Variant; begin Emit(VarIsNull(v)); v := Null; Emit(VarIsNull(v)); Emit(v + 1); v := '12'; Emit(v + 1); Emit(v + 'a') end.",
     "False|True|<null>|13|12a"},
    {"string_functions",
     "var s: string; begin s := '  Ab,c  '; Emit(Trim(s)); Emit(UpperCase('čx')); Emit(StringReplace('aXbx', 'x', '-', [rfReplaceAll, rfIgnoreCase]));"
     " Emit(QuotedStr('o''k')); Emit(IntToHex(255, 4)); Emit(StrToIntDef('z', 7)); s := 'abc'; Delete(s, 2, 1); Insert('ZZ', s, 2); Emit(s) end.",
     "Ab,c|čX|a-b-|'o''k'|00FF|7|aZZc"},
    {"dates",
     "var d: TDateTime; y, m, dd: Word; begin d := EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0); Emit(FormatDateTime('yyyy-mm-dd hh:nn', d));"
     " DecodeDate(d + 1, y, m, dd); Emit(IntToStr(y) + '/' + IntToStr(m) + '/' + IntToStr(dd)); Emit(DayOfWeek(EncodeDate(2024, 3, 3))) end.",
     "2024-02-29 13:05|2024/3/1|1"},
    {"string_list",
     "var l: TStringList; begin l := TStringList.Create; try l.Add('b'); l.Add('a'); l.Sorted := True; l.Add('c'); Emit(l.CommaText);"
     " Emit(l[0]); Emit(l.Strings[2]); Emit(l.Count); Emit(l.IndexOf('B')); l.Text := 'x=1'#13#10'y=2'; Emit(l.Values['y']) finally l.Free end end.",
     "a,b,c|a|c|3|1|2"},
    {"assignments_into_typed_variables",
     "var s, t: string; b: Boolean; n: Integer; begin s := 'a'; t := s; s := s + 'b'; Emit(t); Emit(s); s := s + s; Emit(s);"
     " b := (1 = 1) and (2 = 3); Emit(b); b := (1 = 2) or (3 = 3); Emit(b); n := 7; n := -n; Emit(n); n := n * 2 + 1; Emit(n) end.",
     "a|ab|abab|False|True|-7|-13"},
    {"var_arguments_of_library_and_methods",
     "var l: TStringList; i: Integer; begin i := 5; Inc(i); Inc(i, 10); Dec(i); Emit(i);"
     " l := TStringList.Create; l.Sorted := True; l.Add('a'); l.Add('c');"
     " Emit(l.Find('c', i)); Emit(i); Emit(l.Find('b', i)); Emit(i); l.Free end.",
     "15|True|1|False|1"},
    {"program_header_and_uses", "program Demo; uses Classes, SysUtils; begin Emit('ok') end.", "ok"},
    {"no_final_dot", "begin Emit(1) end", "1"},
};

// Each test is named after its case's name, so names must be unique and use only letters, digits
// and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Engine, ProgramTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// pos is the 1-based "line:column" text that ErrorPos returns.
struct CompileErrorCase {
  const char* source;
  const char* pos;
  const char* message;
};

TEST(CompileErrors, ReportPositionAndRunNothing) {
  const CompileErrorCase cases[] = {
      {"begin Emit(1); x := 2 end.", "1:16", "Undeclared identifier: 'x'"},
      {"begin\n  Emit(1)\n  Emit(2)\nend.", "3:3", "';' expected"},
      {"begin Emit('abc) end.", "1:12", "Unterminated string"},
      {"begin { never closed", "1:7", "Unterminated comment"},
      {"var i: TNoSuchType; begin end.", "1:5", "Unknown type: 'TNoSuchType'"},
      {"procedure P(var a: Integer); begin end; begin P(1) end.", "1:49", "Variable required for the var parameter 'a'"},
      {"begin Emit(1, 2) end.", "1:11", "Too many actual parameters"},
      {"begin break end.", "1:7", "'break' outside a loop"},
      {"begin if 1 then end. junk", "1:22", "Unexpected text after the end of the program"},
  };
  // A fresh Harness per case keeps one case's emitted output from leaking into the next check.
  for (const CompileErrorCase& c : cases) {
    Harness h;
    h.script.Lines = c.source;
    EXPECT_FALSE(h.script.Run()) << c.source;
    EXPECT_EQ(h.script.ErrorPos(), c.pos) << c.source;
    EXPECT_EQ(h.script.ErrorMsg(), c.message) << c.source;
    // The first case calls Emit(1) before the undeclared x, so an empty output shows that the
    // whole program is compiled before any statement runs.
    EXPECT_TRUE(h.out.empty()) << "nothing may run: " << c.source;
  }
}

TEST(RuntimeErrors, CarryTheFailingStatementsPosition) {
  struct Case {
    const char* source;
    const char* pos;
    const char* message;
  } cases[] = {
      {"var i: Integer;\nbegin\n  Emit(1);\n  i := StrToInt('x')\nend.", "4:3", "'x' is not a valid integer value"},
      {"procedure P;\nbegin\n  raise Exception.Create('50% done')\nend;\nbegin P end.", "3:3", "50% done"},
      {"var a: array of Integer;\nbegin SetLength(a, 2);\n a[5] := 1 end.", "3:2", "Index out of bounds (5)"},
      {"var l: TStringList;\nbegin\n l := nil; l.Add('x') end.", "3:12", "Object reference is nil"},
      {"begin Emit(1 div 0) end.", "1:7", "Division by zero"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.script.Lines = c.source;
    // Every case must throw, and ADD_FAILURE records a case that finishes without an error. The
    // catch takes the common Exception base, so errors of any of its subclasses are compared by
    // their message.
    try {
      h.script.Run();
      ADD_FAILURE() << "no error: " << c.source;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.source;
    }
    // Checked after the exception has left Run, which shows the script keeps the position and
    // message once the run has ended.
    EXPECT_EQ(h.script.ErrorPos(), c.pos) << c.source;
    EXPECT_EQ(h.script.ErrorMsg(), c.message) << c.source;
  }
}

TEST(RuntimeErrors, HostExceptionLeavesRunUnchanged) {
  struct HostError : Exception {
    using Exception::Exception;
  };
  Harness h;
  h.script.AddMethod("procedure Fail(Msg: string)", [](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) -> ScriptValue {
    throw HostError(a[0].AsString());
  });
  h.script.Lines = "begin try Fail('inner') except on E: Exception do Emit(E.Message) end;\n Fail('out') end.";
  EXPECT_THROW(h.script.Run(), HostError);
  EXPECT_EQ(h.Output(), "inner");
  EXPECT_EQ(h.script.ErrorPos(), "2:2");
}

// The bound of nested calls holds exactly: calls nested 400 deep (the main block's first call
// being the first) run, one more is refused.
TEST(Bounds, CallsNestUpToTheirBoundExactly) {
  Harness h;
  // One Harness is reused for both depths, so out is cleared first. The lambda returns the
  // ScriptError's message when the run is refused, and otherwise the emitted output.
  const auto run = [&](int depth) {
    h.out.clear();
    h.script.Lines = "function F(n: Integer): Integer; begin if n > 1 then Result := F(n - 1) + 1 else Result := 1 end;\n"
                     "begin Emit(F(" + std::to_string(depth) + ")) end.";
    try {
      h.script.Run();
    } catch (const ScriptError& e) {
      return e.Message();
    }
    return h.Output();
  };
  // F(400) nests 400 calls, and each level adds 1 to the innermost result of 1, giving "400". One
  // level more crosses the bound.
  EXPECT_EQ(run(400), "400");
  EXPECT_EQ(run(401), "Too many nested calls (recursion too deep)");
}

TEST(Bounds, DeepRecursionAndNestingEndInClearErrors) {
  Harness h;
  // Unbounded recursion must end in a ScriptError with the call-depth message rather than
  // exhausting the native stack.
  h.script.Lines = "function F(n: Integer): Integer; begin Result := F(n + 1) end; begin F(0) end.";
  try {
    h.script.Run();
    ADD_FAILURE() << "recursion did not stop";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.Message(), "Too many nested calls (recursion too deep)");
  }
  // 5000 nested parentheses are refused while compiling: Run returns false with "Nesting too deep"
  // instead of throwing.
  std::string deep = "begin Emit(" + std::string(5000, '(') + "1" + std::string(5000, ')') + ") end.";
  h.script.Lines = deep;
  EXPECT_FALSE(h.script.Run());
  EXPECT_EQ(h.script.ErrorMsg(), "Nesting too deep");
  // Doubling s without end must stop at the text-length bound with a ScriptError, not run out of
  // memory.
  h.script.Lines = "var s: string; begin s := 'x'; while True do s := s + s end.";
  EXPECT_THROW(h.script.Run(), ScriptError);
  EXPECT_EQ(h.script.ErrorMsg(), "Text too long");
}

TEST(Evaluate, ExpressionsStatementsAndCompileErrors) {
  TfsScript s;
  // Evaluate compiles and runs a single expression and returns its value with its kind, so 1 + 2
  // stays an Integer.
  ScriptValue three = s.Evaluate("1 + 2");
  EXPECT_EQ(three.kind(), ValueKind::Integer);
  EXPECT_EQ(three.RawInt(), 3);
  EXPECT_EQ(s.Evaluate("'a' + UpperCase('b')").AsString(), "aB");
  EXPECT_EQ(s.Evaluate("Length('abc') > 2").kind(), ValueKind::Boolean);
  // A procedure call has no value, so the result is Empty.
  EXPECT_TRUE(s.Evaluate("ShowMessage('x')").IsEmpty());
  // A compile error does not throw: the result is the error message as a string, the same text
  // ErrorMsg holds.
  ScriptValue bad = s.Evaluate("1 +");
  EXPECT_TRUE(bad.IsString());
  EXPECT_EQ(bad.AsString(), s.ErrorMsg());
  EXPECT_FALSE(s.ErrorMsg().empty());
  // A run-time error, unlike a compile error, leaves Evaluate as an exception.
  EXPECT_THROW(s.Evaluate("StrToInt('no')"), EConvertError);
}

TEST(ShowMessage, GoesToTheRunningScriptsHost) {
  TfsScript s;
  std::vector<std::string> shown;
  // ShowMessage calls this handler with its text, so the host sees "Hotovo 3" and nothing else.
  s.OnShowMessage = [&](const std::string& text) { shown.push_back(text); };
  s.Lines = "begin ShowMessage('Hotovo ' + IntToStr(3)) end.";
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(shown, std::vector<std::string>{"Hotovo 3"});
}

// AddedBy tags everything registered in the global unit while it is set, and RemoveItemsAddedBy
// later removes exactly those items. It is reset to nullptr right after, so later registrations
// are not tied to marker. A second AddConst with an existing name is ignored, so the value stays
// 7. Names resolve without regard to case, so testglobalqk finds the same const. After removal the
// name is undeclared again, and Evaluate returns a compile-error string.
TEST(GlobalScope, RegistrationIsAddIfAbsentAndSharedByScripts) {
  TfsScript* global = fsGlobalUnit();
  int marker = 0;
  global->AddedBy = &marker;
  global->AddConst("TestGlobalQK", "integer", ScriptValue(int64_t{7}));
  global->AddConst("TestGlobalQK", "integer", ScriptValue(int64_t{8}));  // ignored: already there
  global->AddedBy = nullptr;
  TfsScript a, b;
  EXPECT_EQ(a.Evaluate("TestGlobalQK").RawInt(), 7);
  EXPECT_EQ(b.Evaluate("testglobalqk + 1").RawInt(), 8);
  global->RemoveItemsAddedBy(&marker);
  EXPECT_TRUE(a.Evaluate("TestGlobalQK").IsString());  // now a compile error
}

// A host class registered with methods by declaration text, properties and an enumeration.
struct Counter {
  int64_t value = 0;
  std::string last;
};

TEST(HostClasses, MethodsPropertiesDefaultsVarArgumentsAndHandles) {
  TfsScript scope;
  // Registers a class derived from TComponent in this script's scope. Methods and properties are
  // then attached to it by declaration text.
  auto cls = scope.AddClass("TTestCounter", "TComponent");
  std::vector<std::string> calls;
  cls->AddMethod("function Bump(const By: Integer; Note: string = 'none'; var Seen: Integer = 0): Integer",
                 [&](void* p, const TfsClassInfo* owner, const std::string& name, TfsArgs& a) {
                   // The callback receives the instance pointer, the owning class and the method
                   // name in upper case ("BUMP", whichever case the script used). a[1] is Note,
                   // which is filled with its default 'none' when the call leaves it out.
                   calls.push_back(owner->name + "." + name + "(" + a[1].AsString() + ")");
                   auto* c = static_cast<Counter*>(p);
                   c->value += a[0].AsInt64();
                   // Writing a[2] is how a var parameter returns a value. In Bump(3, 'n', seen),
                   // value becomes 2 + 3 = 5, so seen receives 500. In the first call Seen is
                   // omitted and defaults to 0.
                   a[2] = ScriptValue(c->value * 100);
                   return ScriptValue(c->value);
                 });
  // The getter and setter reach the host Counter through the instance pointer, so counter.Last :=
  // 'x' changes counter.last directly.
  cls->AddProperty(
      "Last", "string", [](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(static_cast<Counter*>(p)->last); },
      [](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) { static_cast<Counter*>(p)->last = v.AsString(); });
  // Enumerators count from zero, so tmAuto emits as 2.
  scope.AddEnum("TTestMode", "tmOff, tmOn, tmAuto");
  Counter counter;
  // Exposes the host instance to scripts under the name counter, with the TTestCounter class's
  // methods and properties.
  scope.AddObject("counter", &counter, "TTestCounter");
  std::vector<std::string> out;
  scope.AddMethod("procedure Emit(V: Variant)", [&](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    out.push_back(a[0].AsString());
    return ScriptValue();
  });
  scope.Lines =
      "var seen: Integer; begin Emit(counter.bump(2)); Emit(COUNTER.Bump(3, 'n', seen)); Emit(seen); counter.Last := 'x';"
      " Emit(counter.Last); Emit(tmAuto); Emit(counter.ClassName) end.";
  ASSERT_TRUE(scope.Run()) << scope.ErrorMsg();
  EXPECT_EQ(out, (std::vector<std::string>{"2", "5", "500", "x", "2", "TTestCounter"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"TTestCounter.BUMP(none)", "TTestCounter.BUMP(n)"}));
  EXPECT_EQ(counter.last, "x");

  // An integer is never an object, a host object is not freed by a script, and a forgotten
  // instance's handle stops working.
  scope.Lines = "begin counter.Free; Emit(counter.Bump(1)) end.";
  // counter.Free leaves the host object alive, so Bump still works and value goes from 5 to 6.
  ASSERT_TRUE(scope.Run());
  EXPECT_EQ(out.back(), "6");
  // Once the instance is forgotten, the handle the script holds no longer resolves, and using it
  // raises EInvalidCast.
  ScriptObjects::Instance().Forget(&counter);
  scope.Lines = "begin counter.Bump(1) end.";
  EXPECT_THROW(scope.Run(), EInvalidCast);
}

TEST(HostClasses, ListArgumentsAreTypeChecked) {
  TfsScript scope;
  std::string seen;
  scope.AddMethod("procedure Fill(List: TStrings)", [&](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    // Object<TScriptStrings>(0, "TStrings") gives argument 0 as a list, or raises EInvalidCast
    // when it is not an object of that class. The test passes an integer and then an Exception
    // instance to show both cases.
    TScriptStrings* list = a.Object<TScriptStrings>(0, "TStrings");
    list->Add("filled");
    seen = list->Text();
    return ScriptValue();
  });
  scope.Lines = "var l: TStringList; begin l := TStringList.Create; Fill(l); if l.Count <> 1 then raise Exception.Create('no'); l.Free end.";
  ASSERT_TRUE(scope.Run()) << scope.ErrorMsg();
  // Text ends every line with CR LF, so one item "filled" reads back as "filled\r\n".
  EXPECT_EQ(seen, "filled\r\n");
  scope.Lines = "begin Fill(12345) end.";
  EXPECT_THROW(scope.Run(), EInvalidCast);
  // The finally frees e even though Fill raises, and the EInvalidCast still leaves Run.
  scope.Lines = "var e: Exception; begin e := Exception.Create('x'); try Fill(e) finally e.Free end end.";
  EXPECT_THROW(scope.Run(), EInvalidCast);
}

TEST(Objects, ScriptObjectsLeftUnfreedAreFreedWithTheScript) {
  auto* script = new TfsScript;
  script->Lines = "var l: TStringList; begin l := TStringList.Create; l.Add('leak') end.";
  ASSERT_TRUE(script->Run());
  // The list the first program created and never freed is still counted as owned by this script,
  // and is freed when the script is deleted.
  EXPECT_EQ(ScriptObjects::Instance().CountOwnedBy(script), 1u);
  script->Lines = "var l: TStringList; begin l := TStringList.Create; l.Free; l.Add('x') end.";
  // Using l after l.Free raises EInvalidCast, so a freed object cannot be reached through a stale
  // variable.
  EXPECT_THROW(script->Run(), EInvalidCast);  // a freed object is not reachable any more
  delete script;
}

}  // namespace
