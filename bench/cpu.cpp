// Speed of the script execution layer: guest instructions per second on an integer and an x87
// loop shaped like generated code, native call round trips, and host-to-guest calls, each on the
// interpreter alone (translated:0) and with translated code (translated:1).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRJit.h"
#include "script/cpu/KVRNatives.h"

namespace {

using namespace kvr;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Prologue of generated code: push ebp; mov ebp, esp; sub esp, imm32 8; two zeroed locals.
std::vector<uint8_t> Prologue() {
  return {0x55, 0x8B, 0xEC, 0x81, 0xEC, 8, 0, 0, 0, 0xC7, 0x45, 0xFC, 0, 0, 0, 0, 0xC7, 0x45, 0xF8, 0, 0, 0, 0};
}
// Epilogue: mov eax, [ebp-8]; mov esp, ebp; pop ebp; ret 4.
void Epilogue(std::vector<uint8_t>& b) {
  for (uint8_t x : {0x8B, 0x45, 0xF8, 0x8B, 0xE5, 0x5D, 0xC2, 0x04, 0x00}) b.push_back(x);
}
// jl back to ALoop (0F 8C rel32)
void JlBack(std::vector<uint8_t>& b, size_t ALoop) {
  b.push_back(0x0F);
  b.push_back(0x8C);
  Put32(b, uint32_t(int32_t(ALoop) - int32_t(b.size() + 4)));
}

// Integer loop, 7 instructions per iteration:
//   mov eax,[ebp-4]; add eax,1; mov [ebp-4],eax; add [ebp-8],eax; mov ecx,[ebp+8]; cmp eax,ecx; jl
TGuestAddr IntegerLoop() {
  std::vector<uint8_t> b = Prologue();
  const size_t loop = b.size();
  for (uint8_t x : {0x8B, 0x45, 0xFC, 0x81, 0xC0, 1, 0, 0, 0, 0x89, 0x45, 0xFC, 0x01, 0x45, 0xF8, 0x8B, 0x4D, 0x08,
                    0x39, 0xC8})
    b.push_back(x);
  JlBack(b, loop);
  Epilogue(b);
  return TKVRCodeMemory::Instance().Load(b);
}

// x87 loop, 8 instructions per iteration:
//   fld [ebp-4]; fadd [k]; fstp [ebp-4]; mov eax,[ebp-8]; add eax,1; mov [ebp-8],eax; cmp eax,[ebp+8]; jl
TGuestAddr FloatLoop(TGuestAddr AConstant) {
  std::vector<uint8_t> b = Prologue();
  const size_t loop = b.size();
  for (uint8_t x : {0xD9, 0x45, 0xFC, 0xD8, 0x05}) b.push_back(x);
  Put32(b, AConstant);
  for (uint8_t x : {0xD9, 0x5D, 0xFC, 0x8B, 0x45, 0xF8, 0x81, 0xC0, 1, 0, 0, 0, 0x89, 0x45, 0xF8, 0x3B, 0x45, 0x08})
    b.push_back(x);
  JlBack(b, loop);
  Epilogue(b);
  return TKVRCodeMemory::Instance().Load(b);
}

int32_t AddOne(int32_t x) { return x + 1; }

// The mode of a case: its argument; the default mode is back when the case ends.
struct TMode {
  explicit TMode(const benchmark::State& AState) : Saved(KVRTranslationEnabled()) {
    KVRSetTranslation(AState.range(0) != 0);
  }
  ~TMode() { KVRSetTranslation(Saved); }
  bool Saved;
};

// Native loop, 4 instructions per iteration: push eax; call Add1; cmp eax,[ebp+8]; jl
TGuestAddr NativeLoop(TGuestAddr AGate) {
  std::vector<uint8_t> b = {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0, 0, 0, 0, 0x33, 0xC0};
  const size_t loop = b.size();
  b.push_back(0x50);
  b.push_back(0xE8);
  Put32(b, 0);
  const size_t callEnd = b.size();
  for (uint8_t x : {0x3B, 0x45, 0x08}) b.push_back(x);
  JlBack(b, loop);
  for (uint8_t x : {0x8B, 0xE5, 0x5D, 0xC2, 0x04, 0x00}) b.push_back(x);
  const TGuestAddr at = TKVRCodeMemory::Instance().AllocCode(uint32_t(b.size()));
  const uint32_t rel = AGate - (at + uint32_t(callEnd));
  std::memcpy(&b[callEnd - 4], &rel, 4);
  TKVRGuestMemory::Instance().WriteBytes(at, b.data(), uint32_t(b.size()));
  TKVRCodeMemory::Instance().ProtectCode(at, uint32_t(b.size()), TKVRCodeMemory::ExecutableProtection);
  return at;
}

void BM_IntegerLoop(benchmark::State& state) {
  TMode mode(state);
  TKVRCpu cpu;
  const TGuestAddr f = IntegerLoop();
  const uint32_t n = 1000000;
  for (auto _ : state) benchmark::DoNotOptimize(cpu.Call(f, {n}));
  state.counters["guest_insns_per_s"] =
      benchmark::Counter(double(state.iterations()) * (7.0 * n + 13), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntegerLoop)->ArgName("translated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FloatLoop(benchmark::State& state) {
  TMode mode(state);
  TKVRCpu cpu;
  const TGuestAddr k = TKVRGuestMemory::Instance().Alloc(4);
  TKVRGuestMemory::Instance().Write<float>(k, 0.5f);
  const TGuestAddr f = FloatLoop(k);
  const uint32_t n = 1000000;
  for (auto _ : state) benchmark::DoNotOptimize(cpu.Call(f, {n}));
  state.counters["guest_insns_per_s"] =
      benchmark::Counter(double(state.iterations()) * (8.0 * n + 13), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloatLoop)->ArgName("translated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NativeRoundTrip(benchmark::State& state) {
  TMode mode(state);
  static const TGuestAddr gate = TKVRNativeTable::Instance().Register<&AddOne>("function Add1(x: Integer): Integer");
  TKVRCpu cpu;
  const TGuestAddr f = NativeLoop(gate);
  const uint32_t n = 1000000;
  for (auto _ : state) benchmark::DoNotOptimize(cpu.Call(f, {n}));
  state.counters["native_calls_per_s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
  state.counters["ns_per_round_trip"] = benchmark::Counter(double(state.iterations()) * n,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NativeRoundTrip)->ArgName("translated")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HostToGuestCall(benchmark::State& state) {
  TMode mode(state);
  TKVRCpu cpu;
  // mov eax, [esp+4]; ret 4
  const TGuestAddr f = TKVRCodeMemory::Instance().Load({0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00});
  uint32_t x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x = cpu.Call(f, {x + 1}));
  state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostToGuestCall)->ArgName("translated")->Arg(0)->Arg(1);

}  // namespace
