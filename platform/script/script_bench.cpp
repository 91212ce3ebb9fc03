// Benchmarks of the script engine against Lua 5.4 and of the SQL script runner against isql-fb,
// each peer in the same run on the same machine. One line per case:
//   bench <case>: ours <x> <unit>, <peer> <y> <unit>, ratio <x/y>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fb/sql_script.h"
#include "platform/script/script.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

double Seconds(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a Lua program that prints its own CPU time in seconds (os.clock around the work).
double LuaSeconds(const std::string& program, const TempDir& dir) {
  std::string file = dir.file("bench.lua");
  WriteFileBytes(file, program);
  std::string command = "lua5.4 '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[128] = {0};
  if (!fgets(buffer, sizeof buffer, pipe)) buffer[0] = 0;
  pclose(pipe);
  return std::atof(buffer);
}

double OursSeconds(const std::string& program) {
  TfsScript script;
  script.Lines = program;
  if (!script.Compile()) {
    std::fprintf(stderr, "compile error %s: %s\n", script.ErrorPos().c_str(), script.ErrorMsg().c_str());
    std::exit(1);
  }
  return Seconds([&] { script.Run(); });
}

void Line(const char* name, double ours, const char* peer, double theirs, const char* unit) {
  std::printf("bench %s: ours %.3f %s, %s %.3f %s, ratio %.2f\n", name, ours, unit, peer, theirs, unit, ours / theirs);
  std::fflush(stdout);
}

void IntegerAdditions(const TempDir& dir) {
  const double n = 10e6;
  double ours = OursSeconds("var i, s: Int64; begin s := 0; for i := 1 to 10000000 do s := s + i end.");
  double lua = LuaSeconds(
      "local t = os.clock() local s = 0 for i = 1, 10000000 do s = s + i end print(os.clock() - t)", dir);
  Line("integer_additions_10M", n / ours / 1e6, "lua5.4", n / lua / 1e6, "Mop/s");
}

void ConcatenationsAndCalls(const TempDir& dir) {
  const double n = 1e6;
  double ours = OursSeconds(
      "function Name(i: Integer): string; begin Result := 'k' + IntToStr(i) end;"
      " var i: Integer; s: string; begin for i := 1 to 1000000 do s := Name(i) + 'x' end.");
  double lua = LuaSeconds(
      "local function name(i) return 'k' .. i end local t = os.clock() local s for i = 1, 1000000 do s = name(i) .. 'x' end "
      "print(os.clock() - t)",
      dir);
  Line("string_concat_calls_1M", n / ours / 1e6, "lua5.4", n / lua / 1e6, "Mop/s");
}

void Compilation(const TempDir& dir) {
  std::string ours = "var total: Integer;\nfunction Step(a: Integer): Integer; begin Result := a * 2 end;\nbegin\n";
  std::string lua = "local total = 0\nlocal function step(a) return a * 2 end\n";
  for (int i = 0; i < 5000; ++i) {
    ours += "  if total < " + std::to_string(i) + " then total := total + Step(" + std::to_string(i) + ") else total := total - 1;\n";
    lua += "if total < " + std::to_string(i) + " then total = total + step(" + std::to_string(i) + ") else total = total - 1 end\n";
  }
  ours += "end.\n";
  TfsScript script;
  script.Lines = ours;
  const int rounds = 20;
  double seconds = Seconds([&] {
    for (int r = 0; r < rounds; ++r)
      if (!script.Compile()) std::exit(1);
  });
  double oursMBs = ours.size() * rounds / seconds / 1e6;
  WriteFileBytes(dir.file("source.lua"), lua);
  double luaSeconds = LuaSeconds("local f = io.open('" + dir.file("source.lua") +
                                     "') local src = f:read('a') f:close() local t = os.clock() for r = 1, " +
                                     std::to_string(rounds) + " do assert(load(src)) end print(os.clock() - t)",
                                 dir);
  double luaMBs = lua.size() * rounds / luaSeconds / 1e6;
  Line("compile_5000_lines", oursMBs, "lua5.4", luaMBs, "MB/s");
}

std::string MixedScript() {
  std::string s = "create table bench_t (id integer not null primary key, name varchar(40), amount numeric(12,2));\n";
  s += "set term ^ ;\ncreate procedure bench_p (a integer) returns (b integer) as begin b = a * 2; suspend; end^\nset term ; ^\n";
  s += "create generator bench_g;\n";
  for (int i = 1; i <= 996; ++i) {
    switch (i % 4) {
      case 0: s += "update bench_t set amount = amount + 1 where id = " + std::to_string(i - 1) + ";\n"; break;
      case 1: s += "insert into bench_t values (" + std::to_string(i) + ", 'name '' ; -- " + std::to_string(i) + "', 1.5);\n"; break;
      case 2: s += "-- a comment line\ninsert into bench_t (id, name) values (" + std::to_string(i) + ", 'x');\n"; break;
      default: s += "select count(*) from bench_t where id < " + std::to_string(i) + ";\n"; break;
    }
  }
  s += "delete from bench_t where id > 900;\n";
  return s;
}

void SqlScripts(const TempDir& dir) {
  std::string script = MixedScript();
  EmbeddedDatabase oursDb, isqlDb;
  double ours = Seconds([&] {
    auto c = oursDb.NewConnection();
    c->Open();
    TIBCScript runner(c.get());
    runner.SQL = script;
    runner.Execute();
    c->DefaultTransaction()->Commit();
    c->Close();
  });
  std::string file = dir.file("bench.sql");
  WriteFileBytes(file, script);
  std::string command = "isql-fb -q -bail -ch UTF8 -user SYSDBA -i '" + file + "' '" + isqlDb.path() + "' > /dev/null 2>&1";
  double isql = Seconds([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "isql-fb failed\n");
  });
  Line("sql_script_1000_statements", ours, "isql-fb", isql, "s");
}

}  // namespace

int main() {
  TempDir dir;
  IntegerAdditions(dir);
  ConcatenationsAndCalls(dir);
  Compilation(dir);
  SqlScripts(dir);
  return 0;
}
