// Benchmarks of the script engine against Lua 5.4 and of the SQL script runner against isql-fb,
// each peer in the same run on the same machine, in paired rounds (tools/testsupport/
// paired_rounds.h). Every figure is wall time in milliseconds: a ratio below 1 means ours is
// faster.
//   - Pascal cases: our Run (or Compile) against the same work inside a lua5.4 process, timed
//     by this program between two lines that the Lua program writes right before and right
//     after the work (so Lua's own start and its compilation of the program stay outside, as
//     our Compile does).
//   - SQL scripts of 1000 and 10 000 statements: attach, run, commit and detach on a new
//     embedded database, against the whole isql-fb -bail process on another new one; then ours
//     against the floor of the same statements as bare client calls (prepare, execute, fetch a
//     select's first row, free) in this process. The databases are written without forced
//     writes on both sides: a DDL commit's disk flush, the same for both, would otherwise
//     measure the shared disk rather than the runners.

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/fb/sql_script.h"
#include "platform/fb/sqlda.h"
#include "platform/script/script.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/paired_rounds.h"
#include "tools/testsupport/raw_fbclient.h"  // the raw peer calls the client library itself

namespace {

// Wall milliseconds of the Lua work `body`, which runs between the two marker lines.
double LuaMs(const std::string& setup, const std::string& body, const TempDir& dir) {
  std::string file = dir.file("bench.lua");
  WriteFileBytes(file, setup + "\nio.write('r\\n') io.flush()\n" + body + "\nio.write('d\\n') io.flush()\n");
  std::string command = "lua5.4 '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) std::exit(1);
  char line[16];
  if (!fgets(line, sizeof line, pipe)) std::exit(1);
  double ms = WallMs([&] {
    if (!fgets(line, sizeof line, pipe)) std::exit(1);
  });
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "lua5.4 failed\n");
    std::exit(1);
  }
  return ms;
}

double OursRunMs(const std::string& program) {
  TfsScript script;
  script.Lines = program;
  if (!script.Compile()) {
    std::fprintf(stderr, "compile error %s: %s\n", script.ErrorPos().c_str(), script.ErrorMsg().c_str());
    std::exit(1);
  }
  return WallMs([&] { script.Run(); });
}

void IntegerAdditions(const TempDir& dir, int pairs) {
  auto r = RunPairs(pairs, [] { return OursRunMs("var i, s: Int64; begin s := 0; for i := 1 to 10000000 do s := s + i end."); },
                    [&] { return LuaMs("local s = 0", "for i = 1, 10000000 do s = s + i end", dir); });
  PrintPairedLine("integer_additions_10M", r, "lua5.4", "ms");
}

void ConcatenationsAndCalls(const TempDir& dir, int pairs) {
  auto r = RunPairs(
      pairs,
      [] {
        return OursRunMs(
            "function Name(i: Integer): string; begin Result := 'k' + IntToStr(i) end;"
            " var i: Integer; s: string; begin for i := 1 to 1000000 do s := Name(i) + 'x' end.");
      },
      [&] { return LuaMs("local function name(i) return 'k' .. i end local s", "for i = 1, 1000000 do s = name(i) .. 'x' end", dir); });
  PrintPairedLine("string_concat_calls_1M", r, "lua5.4", "ms");
}

// 20 compilations of a program of 5000 lines; the Lua program's text is of the same shape.
void Compilation(const TempDir& dir, int pairs) {
  std::string ours = "var total: Integer;\nfunction Step(a: Integer): Integer; begin Result := a * 2 end;\nbegin\n";
  std::string lua = "local total = 0\nlocal function step(a) return a * 2 end\n";
  for (int i = 0; i < 5000; ++i) {
    ours += "  if total < " + std::to_string(i) + " then total := total + Step(" + std::to_string(i) + ") else total := total - 1;\n";
    lua += "if total < " + std::to_string(i) + " then total = total + step(" + std::to_string(i) + ") else total = total - 1 end\n";
  }
  ours += "end.\n";
  WriteFileBytes(dir.file("source.lua"), lua);
  const int rounds = 20;
  auto r = RunPairs(
      pairs,
      [&] {
        TfsScript script;
        script.Lines = ours;
        return WallMs([&] {
          for (int i = 0; i < rounds; ++i)
            if (!script.Compile()) std::exit(1);
        });
      },
      [&] {
        return LuaMs("local f = io.open('" + dir.file("source.lua") + "') local src = f:read('a') f:close()",
                     "for r = 1, " + std::to_string(rounds) + " do assert(load(src)) end", dir);
      });
  PrintPairedLine("compile_5000_lines_20x", r, "lua5.4", "ms");
}

// DDL first, then inserts, updates, single-row selects and comments in turn.
std::string MixedScript(int statements) {
  std::string s = "create table bench_t (id integer not null primary key, name varchar(40), amount numeric(12,2));\n";
  s += "set term ^ ;\ncreate procedure bench_p (a integer) returns (b integer) as begin b = a * 2; suspend; end^\nset term ; ^\n";
  s += "create generator bench_g;\n";
  for (int i = 1; i <= statements - 4; ++i) {
    switch (i % 4) {
      case 0: s += "update bench_t set amount = amount + 1 where id = " + std::to_string(i - 1) + ";\n"; break;
      case 1: s += "insert into bench_t values (" + std::to_string(i) + ", 'name '' ; -- " + std::to_string(i) + "', 1.5);\n"; break;
      case 2: s += "-- a comment line\ninsert into bench_t (id, name) values (" + std::to_string(i) + ", 'x');\n"; break;
      default: s += "select name, amount from bench_t where id = " + std::to_string(i - 2) + ";\n"; break;
    }
  }
  s += "delete from bench_t where id > " + std::to_string(statements * 9 / 10) + ";\n";
  return s;
}

// A new embedded database written without forced writes.
std::unique_ptr<EmbeddedDatabase> NewAsyncDatabase() {
  auto db = std::make_unique<EmbeddedDatabase>();
  if (std::system(("gfix -write async '" + db->path() + "'").c_str()) != 0) {
    std::fprintf(stderr, "gfix failed\n");
    std::exit(1);
  }
  return db;
}

double OursScriptMs(const std::string& script) {
  auto db = NewAsyncDatabase();
  auto c = db->NewConnection();
  return WallMs([&] {
    c->Open();
    TIBCScript runner(c.get());
    runner.SQL = script;
    runner.Execute();
    c->DefaultTransaction()->Commit();
    c->Close();
  });
}

// The least a runner must do: each statement prepared, executed (a select's first row fetched)
// and freed, DDL committed (retaining) after it; statements split beforehand.
double RawScriptMs(const std::string& script) {
  auto db = NewAsyncDatabase();
  auto c = db->NewConnection();
  std::vector<TSqlScriptStatement> statements = SplitSqlScript(script);
  return WallMs([&] {
    c->Open();
    RequireRawPeerLibrary(c->ClientLibrary);
    TIBCTransaction* tr = c->DefaultTransaction();
    tr->StartTransaction();
    for (const TSqlScriptStatement& statement : statements) {
      if (statement.kind != TSqlStatementKind::Sql) continue;
      ISC_STATUS_ARRAY status{};
      isc_stmt_handle handle = 0;
      TSQLDA out(4);
      ::isc_dsql_alloc_statement2(status, c->Handle(), &handle);
      CheckRawStatus(status);
      ::isc_dsql_prepare(status, tr->Handle(), &handle, 0, c->ToClientText(statement.text).c_str(), 3, out.GetXSQLDA());
      CheckRawStatus(status);
      out.AllocateOutputBuffers();
      ::isc_dsql_execute(status, tr->Handle(), &handle, 3, nullptr);
      CheckRawStatus(status);
      if (out.Count() > 0) ::isc_dsql_fetch(status, &handle, 3, out.GetXSQLDA());
      ::isc_dsql_free_statement(status, &handle, DSQL_drop);
      const std::string& t = statement.text;
      if (t.rfind("create", 0) == 0 || t.rfind("CREATE", 0) == 0) tr->CommitRetaining();
    }
    tr->Commit();
    c->Close();
  });
}

void SqlScript(const TempDir& dir, int statements, int pairs) {
  std::string script = MixedScript(statements);
  std::string file = dir.file("bench.sql");
  WriteFileBytes(file, script);
  const std::string name = "sql_script_" + std::to_string(statements) + "_statements";
  auto r = RunPairs(
      pairs, [&] { return OursScriptMs(script); },
      [&] {
        auto db = NewAsyncDatabase();
        std::string command = "isql-fb -q -bail -ch UTF8 -user SYSDBA -i '" + file + "' '" + db->path() + "' > /dev/null 2>&1";
        return WallMs([&] {
          if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "isql-fb failed\n");
            std::exit(1);
          }
        });
      });
  PrintPairedLine(name, r, "isql-fb", "ms");
  PrintPairedLine(name + "_floor", RunPairs(pairs, [&] { return OursScriptMs(script); }, [&] { return RawScriptMs(script); }),
                  "raw_isc", "ms");
}

}  // namespace

int main() {
  TempDir dir;
  const int pairs = BenchPairs();
  IntegerAdditions(dir, pairs);
  ConcatenationsAndCalls(dir, pairs);
  Compilation(dir, pairs);
  SqlScript(dir, 1000, pairs);
  SqlScript(dir, 10000, BenchPairs(5));
  return 0;
}
