// Script programs compiled by the script compiler and run on the execution layer, timed against
// the same algorithms in C++ and in Lua 5.4 (loaded at run time from the system library; those
// cases are skipped when it is missing). Also the compile throughput on a generated source.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/dsManager.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptBinding.h"

namespace {

using namespace kvr;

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

void RunScript(benchmark::State& state, const std::string& source) {
  TDSManager manager;
  std::unique_ptr<TDSProgram> program(manager.Compile(source, 0x80));
  if (!program || manager.HasErrors) {
    state.SkipWithError(manager.Errors.empty() ? "compile failed" : manager.Errors[0].c_str());
    return;
  }
  for (auto _ : state) RunProgram(*program);
}

void BM_ScriptFib35(benchmark::State& s) { RunScript(s, kFibScript); }
void BM_ScriptSieve10M(benchmark::State& s) { RunScript(s, kSieveScript); }
void BM_ScriptMandelbrot800x600(benchmark::State& s) { RunScript(s, kMandelScript); }
void BM_ScriptAppendChars(benchmark::State& s) {
  RunScript(s, kAppendScript);
  s.counters["chars"] = kScriptAppends;
}
void BM_ScriptCalls20M(benchmark::State& s) { RunScript(s, kCallsScript); }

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

void RunLua(benchmark::State& state, const char* source) {
  TLua& lua = TLua::Get();
  if (!lua.Ok()) {
    state.SkipWithError("Lua 5.4 library not found");
    return;
  }
  void* L = lua.NewState();
  lua.OpenLibs(L);
  for (auto _ : state) {
    if (lua.LoadString(L, source) != 0 || lua.PCall(L, 0, 0, 0, 0, nullptr) != 0) {
      state.SkipWithError("Lua error");
      break;
    }
  }
  lua.Close(L);
}

void BM_LuaFib35(benchmark::State& s) {
  RunLua(s, "local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end local r = fib(35)");
}
void BM_LuaSieve10M(benchmark::State& s) {
  RunLua(s, "local n = 10000000 local sieve = {} for i = 2, n do sieve[i] = true end local primes = 0 "
            "for i = 2, n do if sieve[i] then primes = primes + 1 local j = i + i "
            "while j <= n do sieve[j] = false j = j + i end end end");
}
void BM_LuaMandelbrot800x600(benchmark::State& s) {
  RunLua(s, "local inside = 0 for y = 0, 599 do for x = 0, 799 do local cr = x * 3.0 / 800 - 2.0 "
            "local ci = y * 2.0 / 600 - 1.0 local zr, zi, k = 0.0, 0.0, 0 "
            "while k < 100 and zr * zr + zi * zi <= 4.0 do local t = zr * zr - zi * zi + cr "
            "zi = 2.0 * zr * zi + ci zr = t k = k + 1 end if k == 100 then inside = inside + 1 end end end");
}
void BM_LuaAppendChars(benchmark::State& s) {
  RunLua(s, "local t = {} for i = 1, 2000000 do t[#t + 1] = 'x' end local s = table.concat(t)");
  s.counters["chars"] = 2000000;
}
void BM_LuaCalls20M(benchmark::State& s) {
  RunLua(s, "local function inc(v) return v + 1 end local total = 0 for i = 1, 20000000 do total = inc(total) end");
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
BENCHMARK(BM_ScriptFib35)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CppFib35)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFib35)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScriptSieve10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CppSieve10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaSieve10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScriptMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CppMandelbrot800x600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaMandelbrot800x600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScriptAppendChars)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CppAppendChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaAppendChars)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScriptCalls20M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CppCalls20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCalls20M)->Unit(benchmark::kMillisecond)->Iterations(1);
