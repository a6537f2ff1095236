// Script programs compiled by the script compiler and run on the execution layer, translated and
// on the interpreter alone, timed against the same algorithms in C++, in Lua 5.4 (loaded at run
// time from the system library) and in Free Pascal (compiled with `fpc -O2` at run time); the Lua
// and Free Pascal cases are skipped with a message when the library or the compiler is missing.
// After the run a table gives translated / Free Pascal and interpreter / Lua 5.4 for each program,
// from the fastest of several runs of each side.
// Also the compile throughput on a generated source.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/dsManager.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRJit.h"
#include "script/cpu/KVRScriptBinding.h"

namespace {

using namespace kvr;

// Processor time of this thread and of the waited-for child processes, in seconds: the ratio table
// compares these, which other work on the machine disturbs less than the wall time.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  auto tv = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) * 1e-6; };
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9 + tv(r.ru_utime) + tv(r.ru_stime);
}

// Runs of each case timed for the ratio table. One run of a case moves by up to 2.5x with other
// work on the machine; the fastest of several is the run least disturbed, so the table compares
// minimums. Each case runs as kRuns repetitions, which the run shuffles among all cases so that
// both sides of a ratio see the same spells of load. The Free Pascal programs are short and start
// a process each, which makes each run noisier, so they get more runs (they cost the least); the
// translated programs, the other side of their ratio, get as many. The fastest of more runs is the
// faster the more the machine's speed swings (this one's, for work of many independent
// instructions, moves by up to 2x from one spell to the next), so both sides of a ratio take the
// fastest of the same count.
constexpr int kRuns = 5;
constexpr int kPascalRuns = 25;

// Fewest processor seconds of one run of each timed case, by case name, for the ratio table.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

// Runs ABody once per iteration and records the least processor time of one run under AKey (also
// across repetitions of the case).
template <class F> void Timed(benchmark::State& state, const std::string& AKey, F&& ABody) {
  double best = -1;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    if (!ABody()) return;
    const double t = CpuSeconds() - t0;
    if (best < 0 || t < best) best = t;
  }
  if (best < 0) return;
  const auto [it, fresh] = Seconds().emplace(AKey, best);
  if (!fresh && best < it->second) it->second = best;
}

// --- the algorithms in the script language ------------------------------------------------------

const char* kFibScript = R"(
function fib(n: integer): integer;
begin
  if n < 2 then result := n else result := fib(n - 1) + fib(n - 2);
end;
global fibResult: integer;
fibResult := fib(35);
)";

const char* kSieveScript = R"(
global sieve: array [0..10000000] of boolean;
global primes: integer;
var i, j: integer;
primes := 0;
for i := 2 to 10000000 do sieve[i] := true;
for i := 2 to 10000000 do
  if sieve[i] then begin
    primes := primes + 1;
    j := i + i;
    while j <= 10000000 do begin sieve[j] := false; j := j + i; end;
  end;
)";

const char* kMandelScript = R"(
global inside: integer;
var x, y, k: integer;
var cr, ci, zr, zi, t: float;
inside := 0;
for y := 0 to 599 do
  for x := 0 to 799 do begin
    cr := x * 3.0 / 800 - 2.0;
    ci := y * 2.0 / 600 - 1.0;
    zr := 0; zi := 0;
    k := 0;
    while (k < 100) and (zr * zr + zi * zi <= 4.0) do begin
      t := zr * zr - zi * zi + cr;
      zi := 2.0 * zr * zi + ci;
      zr := t;
      k := k + 1;
    end;
    if k = 100 then inside := inside + 1;
  end;
)";

// `s := s + 'x'` appends to s in place (the compiler's form of an append that nothing else in
// the expression can observe), so each append costs amortised constant time.
constexpr int kScriptAppends = 2000000;
const std::string kAppendScript = "var s: string; var i: integer; for i := 1 to " + std::to_string(kScriptAppends) +
                                  " do s := s + 'x';";

const char* kCallsScript = R"(
function inc(v: integer): integer;
begin
  result := v + 1;
end;
global total: integer;
var i: integer;
total := 0;
for i := 1 to 20000000 do total := inc(total);
)";

// Runs the script translated, or on the interpreter alone when AInterpreter.
void RunScript(benchmark::State& state, const char* AKey, const std::string& source, bool AInterpreter = false) {
  TDSManager manager;
  std::unique_ptr<TDSProgram> program(manager.Compile(source, 0x80));
  if (!program || manager.HasErrors) {
    state.SkipWithError(manager.Errors.empty() ? "compile failed" : manager.Errors[0].c_str());
    return;
  }
  const bool saved = KVRTranslationEnabled();
  KVRSetTranslation(!AInterpreter);
  Timed(state, std::string(AInterpreter ? "Interp" : "Script") + AKey, [&] {
    RunProgram(*program);
    return true;
  });
  KVRSetTranslation(saved);
}

void BM_ScriptFib35(benchmark::State& s) { RunScript(s, "Fib35", kFibScript); }
void BM_ScriptSieve10M(benchmark::State& s) { RunScript(s, "Sieve10M", kSieveScript); }
void BM_ScriptMandelbrot800x600(benchmark::State& s) { RunScript(s, "Mandelbrot800x600", kMandelScript); }
void BM_ScriptAppendChars(benchmark::State& s) {
  RunScript(s, "AppendChars", kAppendScript);
  s.counters["chars"] = kScriptAppends;
}
void BM_ScriptCalls20M(benchmark::State& s) { RunScript(s, "Calls20M", kCallsScript); }
void BM_InterpFib35(benchmark::State& s) { RunScript(s, "Fib35", kFibScript, true); }
void BM_InterpSieve10M(benchmark::State& s) { RunScript(s, "Sieve10M", kSieveScript, true); }
void BM_InterpMandelbrot800x600(benchmark::State& s) { RunScript(s, "Mandelbrot800x600", kMandelScript, true); }
void BM_InterpAppendChars(benchmark::State& s) { RunScript(s, "AppendChars", kAppendScript, true); }
void BM_InterpCalls20M(benchmark::State& s) { RunScript(s, "Calls20M", kCallsScript, true); }

// --- the same in C++ ----------------------------------------------------------------------------

int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }
__attribute__((noinline)) int Inc(int v) { return v + 1; }

void BM_CppFib35(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Fib(35));
}
void BM_CppSieve10M(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<bool> sieve(10000001, true);
    int primes = 0;
    for (int i = 2; i <= 10000000; ++i)
      if (sieve[size_t(i)]) {
        ++primes;
        for (int j = i + i; j <= 10000000; j += i) sieve[size_t(j)] = false;
      }
    benchmark::DoNotOptimize(primes);
  }
}
void BM_CppMandelbrot800x600(benchmark::State& state) {
  for (auto _ : state) {
    int inside = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) {
        const float cr = x * 3.0f / 800 - 2.0f, ci = y * 2.0f / 600 - 1.0f;
        float zr = 0, zi = 0;
        int k = 0;
        while (k < 100 && zr * zr + zi * zi <= 4.0f) {
          const float t = zr * zr - zi * zi + cr;
          zi = 2.0f * zr * zi + ci;
          zr = t;
          ++k;
        }
        inside += k == 100;
      }
    benchmark::DoNotOptimize(inside);
  }
}
void BM_CppAppendChars(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 2000000; ++i) s += 'x';
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["chars"] = 2000000;
}
void BM_CppCalls20M(benchmark::State& state) {
  for (auto _ : state) {
    int total = 0;
    for (int i = 0; i < 20000000; ++i) total = Inc(total);
    benchmark::DoNotOptimize(total);
  }
}

// --- the same in Lua 5.4 ------------------------------------------------------------------------

struct TLua {
  void* Lib = nullptr;
  void* (*NewState)() = nullptr;
  void (*OpenLibs)(void*) = nullptr;
  int (*LoadString)(void*, const char*) = nullptr;
  int (*PCall)(void*, int, int, int, intptr_t, void*) = nullptr;
  void (*Close)(void*) = nullptr;
  static TLua& Get() {
    static TLua l = [] {
      TLua out;
      out.Lib = dlopen("liblua5.4.so.0", RTLD_NOW);
      if (!out.Lib) return out;
      out.NewState = reinterpret_cast<void* (*)()>(dlsym(out.Lib, "luaL_newstate"));
      out.OpenLibs = reinterpret_cast<void (*)(void*)>(dlsym(out.Lib, "luaL_openlibs"));
      out.LoadString = reinterpret_cast<int (*)(void*, const char*)>(dlsym(out.Lib, "luaL_loadstring"));
      out.PCall = reinterpret_cast<int (*)(void*, int, int, int, intptr_t, void*)>(dlsym(out.Lib, "lua_pcallk"));
      out.Close = reinterpret_cast<void (*)(void*)>(dlsym(out.Lib, "lua_close"));
      return out;
    }();
    return l;
  }
  bool Ok() const { return NewState && OpenLibs && LoadString && PCall && Close; }
};

void RunLua(benchmark::State& state, const char* AKey, const char* source) {
  TLua& lua = TLua::Get();
  if (!lua.Ok()) {
    state.SkipWithError("Lua 5.4 library not found");
    return;
  }
  void* L = lua.NewState();
  lua.OpenLibs(L);
  Timed(state, std::string("Lua") + AKey, [&] {
    if (lua.LoadString(L, source) == 0 && lua.PCall(L, 0, 0, 0, 0, nullptr) == 0) return true;
    state.SkipWithError("Lua error");
    return false;
  });
  lua.Close(L);
}

void BM_LuaFib35(benchmark::State& s) {
  RunLua(s, "Fib35", "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end local r = fib(35)");
}
void BM_LuaSieve10M(benchmark::State& s) {
  RunLua(s, "Sieve10M", "local n = 10000000 local sieve = {} for i = 2, n do sieve[i] = true end local primes = 0 "
            "for i = 2, n do if sieve[i] then primes = primes + 1 local j = i + i "
            "while j <= n do sieve[j] = false j = j + i end end end");
}
void BM_LuaMandelbrot800x600(benchmark::State& s) {
  RunLua(s, "Mandelbrot800x600", "local inside = 0 for y = 0, 599 do for x = 0, 799 do local cr = x * 3.0 / 800 - 2.0 "
            "local ci = y * 2.0 / 600 - 1.0 local zr, zi, k = 0.0, 0.0, 0 "
            "while k < 100 and zr * zr + zi * zi <= 4.0 do local t = zr * zr - zi * zi + cr "
            "zi = 2.0 * zr * zi + ci zr = t k = k + 1 end if k == 100 then inside = inside + 1 end end end");
}
void BM_LuaAppendChars(benchmark::State& s) {
  RunLua(s, "AppendChars", "local t = {} for i = 1, 2000000 do t[#t + 1] = 'x' end local s = table.concat(t)");
  s.counters["chars"] = 2000000;
}
void BM_LuaCalls20M(benchmark::State& s) {
  RunLua(s, "Calls20M", "local function inc(v) return v + 1 end local total = 0 for i = 1, 20000000 do total = inc(total) end");
}

// --- the same in Free Pascal ----------------------------------------------------------------------
// Each program prints its result so that the compiler keeps the work; the output goes to /dev/null.

const char* kFibPascal = R"({$mode objfpc}
program fib;
function fib(n: longint): longint;
begin
  if n < 2 then result := n else result := fib(n - 1) + fib(n - 2);
end;
begin
  writeln(fib(35));
end.
)";

const char* kSievePascal = R"({$mode objfpc}
program sieveprog;
var flags: array [0..10000000] of boolean;
var i, j, primes: longint;
begin
  primes := 0;
  for i := 2 to 10000000 do flags[i] := true;
  for i := 2 to 10000000 do
    if flags[i] then begin
      primes := primes + 1;
      j := i + i;
      while j <= 10000000 do begin flags[j] := false; j := j + i; end;
    end;
  writeln(primes);
end.
)";

const char* kMandelPascal = R"({$mode objfpc}
program mandel;
var x, y, k, inside: longint; cr, ci, zr, zi, t: single;
begin
  inside := 0;
  for y := 0 to 599 do
    for x := 0 to 799 do begin
      cr := x * 3.0 / 800 - 2.0;
      ci := y * 2.0 / 600 - 1.0;
      zr := 0; zi := 0; k := 0;
      while (k < 100) and (zr * zr + zi * zi <= 4.0) do begin
        t := zr * zr - zi * zi + cr;
        zi := 2.0 * zr * zi + ci;
        zr := t;
        k := k + 1;
      end;
      if k = 100 then inside := inside + 1;
    end;
  writeln(inside);
end.
)";

const char* kAppendPascal = R"({$mode objfpc}{$H+}
program append;
var s: string; i: longint;
begin
  s := '';
  for i := 1 to 2000000 do s := s + 'x';
  writeln(length(s));
end.
)";

const char* kCallsPascal = R"({$mode objfpc}
program calls;
function inc1(v: longint): longint;
begin
  result := v + 1;
end;
var i, total: longint;
begin
  total := 0;
  for i := 1 to 20000000 do total := inc1(total);
  writeln(total);
end.
)";

// A private temporary folder for the compiled programs, removed at the end of the run.
const std::filesystem::path& PascalDir() {
  static const std::filesystem::path dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "kvr-bench-fpc-XXXXXX").string();
    return std::filesystem::path(mkdtemp(t.data()) ? t : std::string());
  }();
  return dir;
}

// The program compiled once; empty when fpc is missing or fails.
std::string PascalProgram(const char* AName, const char* ASource) {
  const std::filesystem::path& dir = PascalDir();
  if (dir.empty() || std::system("command -v fpc > /dev/null 2>&1") != 0) return {};
  const std::filesystem::path src = dir / (std::string(AName) + ".pas"), exe = dir / AName;
  if (!std::filesystem::exists(exe)) {
    std::ofstream(src) << ASource;
    const std::string cmd = "fpc -O2 -o" + exe.string() + " " + src.string() + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(exe)) return {};
  }
  return exe.string();
}

void RunPascal(benchmark::State& state, const char* AKey, const char* AName, const char* ASource) {
  const std::string exe = PascalProgram(AName, ASource);
  if (exe.empty()) {
    state.SkipWithError("Free Pascal (fpc) not found or the program did not compile");
    return;
  }
  const std::string cmd = exe + " > /dev/null";
  Timed(state, std::string("Pascal") + AKey, [&] {
    if (std::system(cmd.c_str()) == 0) return true;
    state.SkipWithError("Free Pascal program failed");
    return false;
  });
}

void BM_PascalFib35(benchmark::State& s) { RunPascal(s, "Fib35", "fib", kFibPascal); }
void BM_PascalSieve10M(benchmark::State& s) { RunPascal(s, "Sieve10M", "sieve", kSievePascal); }
void BM_PascalMandelbrot800x600(benchmark::State& s) { RunPascal(s, "Mandelbrot800x600", "mandel", kMandelPascal); }
void BM_PascalAppendChars(benchmark::State& s) { RunPascal(s, "AppendChars", "append", kAppendPascal); }
void BM_PascalCalls20M(benchmark::State& s) { RunPascal(s, "Calls20M", "calls", kCallsPascal); }

// The ratios of this run: translated / Free Pascal and interpreter / Lua 5.4, of the fastest run
// of each side.
void PrintRatios() {
  const auto& t = Seconds();
  auto ratio = [&](const std::string& a, const std::string& b) {
    const auto x = t.find(a), y = t.find(b);
    char buf[32];
    if (x == t.end() || y == t.end() || y->second <= 0) return std::string("-");
    std::snprintf(buf, sizeof buf, "%.2f", x->second / y->second);
    return std::string(buf);
  };
  std::printf("\nratios of the minimum processor time of shuffled runs (translated and Free Pascal: %d runs, "
              "interpreter and Lua: %d)\n", kPascalRuns, kRuns);
  std::printf("%-16s %22s %22s\n", "program", "translated / FPC -O2", "interpreter / Lua 5.4");
  for (const char* p : {"Fib35", "Sieve10M", "Mandelbrot800x600", "AppendChars", "Calls20M"}) {
    const std::string n = p;
    std::printf("%-16s %22s %22s\n", p, ratio("Script" + n, "Pascal" + n).c_str(),
                ratio("Interp" + n, "Lua" + n).c_str());
  }
}

// --- compile throughput -------------------------------------------------------------------------

std::string GeneratedSource(int lines) {
  std::string s;
  s.reserve(size_t(lines) * 40);
  int n = 0;
  for (int f = 0; n < lines; ++f) {
    s += "function f" + std::to_string(f) + "(a: integer; b: integer): integer;\n";
    s += "begin\n";
    s += "  var t: integer = a * 2 + b;\n";
    s += "  if t > 10 then t := t - 10 else t := t + 3;\n";
    s += "  while t > 0 do t := t div 2;\n";
    s += "  result := t + a;\n";
    s += "end;\n";
    s += "var v" + std::to_string(f) + ": integer = f" + std::to_string(f) + "(1, 2);\n";
    n += 8;
  }
  return s;
}

void BM_Compile20000Lines(benchmark::State& state) {
  const std::string source = GeneratedSource(20000);
  TDSManager manager;
  for (auto _ : state) {
    std::unique_ptr<TDSProgram> p(manager.Compile(source, 0x80));
    if (!p || manager.HasErrors) {
      state.SkipWithError(manager.Errors.empty() ? "compile failed" : manager.Errors[0].c_str());
      break;
    }
  }
  state.counters["lines/s"] = benchmark::Counter(20000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Compile20000Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptFib35)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_CppFib35)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFib35)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptSieve10M)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_CppSieve10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaSieve10M)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_CppMandelbrot800x600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptAppendChars)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_CppAppendChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaAppendChars)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScriptCalls20M)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_CppCalls20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCalls20M)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterpFib35)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterpSieve10M)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterpMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterpAppendChars)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterpCalls20M)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_PascalFib35)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_PascalSieve10M)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_PascalMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_PascalAppendChars)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_PascalCalls20M)->Unit(benchmark::kMillisecond)->Iterations(kPascalRuns / kRuns)->Repetitions(kRuns)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  // Shuffle the repetitions unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  argc = int(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  std::error_code ignored;
  if (!PascalDir().empty()) std::filesystem::remove_all(PascalDir(), ignored);
  return 0;
}
