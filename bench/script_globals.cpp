// Script globals in maps: the serialized variables of a framework whose one serialized global is an
// array of 100,000 records (an integer, a float and a string), written and read back through the
// script manager (the stream size, then the value walked by its type in guest memory), next to a
// hand-written C++ writer and reader of the same bytes over a vector of the same records. Maps
// with large script state load at the manager's rate; it should be at least 0.3 of the
// hand-written one (compare the bytes/s of each pair).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "script/compiler/DSTypes.h"
#include "script/cpu/KVRGuestMemory.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/runtime/XDMScript.h"

namespace {

constexpr int32_t kCount = 100000;

constexpr const char* kGlobals = R"(Constants : section.begin
section.end
Variables : section.begin
   TItem : struct.begin
      N = integer
      F = float
      S = string
   struct.end
   Items = TItem[100000]
section.end
Framework : section.begin
   serialized : struct.begin
      [*] = Items
   struct.end
section.end
)";

struct TItem {
  int32_t N = 0;
  float F = 0;
  std::string S;
};

// Two states of the records whose every string differs, so that a load always changes them.
std::string ItemText(int32_t AIndex, int AState) {
  return (AState ? "entry " : "record ") + std::to_string(AIndex) + (AState ? " of the other state" : "");
}

// The framework loaded once, its array in guest memory, the same records on the host, and the
// manager's bytes of both states.
struct TSetup {
  kvr::TXDMScript* M = nullptr;
  kvr::TDSVariable* Items = nullptr;
  std::vector<TItem> Host[2];
  std::string Saved[2];
  std::string Error;

  TSetup() {
    M = kvr::GetDMScript();
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvr_bench_script_globals.txt";
    std::ofstream(file, std::ios::binary) << kGlobals;
    M->LoadGlobal(file.string(), true);
    std::filesystem::remove(file);
    Items = M->GlobalVariable("Items");
    if (M->HasErrors || !Items) {
      Error = "the globals did not load";
      return;
    }
    M->SerializedToSerialTypes(true);
    for (int state = 0; state < 2; ++state) {
      Host[state].resize(kCount);
      for (int32_t i = 0; i < kCount; ++i) Host[state][size_t(i)] = {i * 7 + state, float(i) * 0.5f, ItemText(i, state)};
      Fill(Host[state]);
      kvr::TMemoryStream out;
      M->WriteSerializedVariables(out);
      Saved[state] = std::string(out.View());
    }
  }
  void Fill(const std::vector<TItem>& AItems) {
    kvr::TKVRGuestMemory& mem = kvr::TKVRGuestMemory::Instance();
    auto* array = static_cast<kvr::TDSTypeArray*>(Items->DataType);
    auto* record = static_cast<kvr::TDSTypeClass*>(array->ElementType);
    const uint32_t size = record->GetSize();
    const uint32_t n = uint32_t(record->FindVariable("N")->Address), f = uint32_t(record->FindVariable("F")->Address),
                   s = uint32_t(record->FindVariable("S")->Address);
    for (int32_t i = 0; i < kCount; ++i) {
      const kvr::TGuestAddr at = kvr::TGuestAddr(Items->Address) + uint32_t(i) * size;
      mem.Write<int32_t>(at + n, AItems[size_t(i)].N);
      mem.Write<float>(at + f, AItems[size_t(i)].F);
      kvr::TKVRStringVar(mem, at + s).Set(AItems[size_t(i)].S);
    }
  }
};

TSetup& Setup() {
  static TSetup setup;
  return setup;
}

// The hand-written form of the same bytes: the count, the variable's name, type name, serial
// index, size and stream size, then per record the integer, the float and the string.
void WriteText(kvr::TStream& AStream, const std::string& AText) {
  const int32_t length = int32_t(AText.size());
  AStream.WriteBuffer(&length, 4);
  AStream.WriteBuffer(AText.data(), length);
}
void HandWrite(kvr::TStream& AStream, const std::vector<TItem>& AItems, const TSetup& ASetup) {
  const int32_t one = 1, index = ASetup.M->SerialTypes()->Types().IndexOf(ASetup.Items->DataType),
                size = int32_t(ASetup.Items->DataType->GetSize());
  int32_t streamSize = 0;
  for (const TItem& item : AItems) streamSize += 12 + int32_t(item.S.size());
  AStream.WriteBuffer(&one, 4);
  WriteText(AStream, ASetup.Items->Name());
  WriteText(AStream, ASetup.Items->DataType->Name());
  AStream.WriteBuffer(&index, 4);
  AStream.WriteBuffer(&size, 4);
  AStream.WriteBuffer(&streamSize, 4);
  for (const TItem& item : AItems) {
    AStream.WriteBuffer(&item.N, 4);
    AStream.WriteBuffer(&item.F, 4);
    WriteText(AStream, item.S);
  }
}
bool HandRead(kvr::TStream& AStream, std::vector<TItem>& AItems) {
  auto readInt = [&] {
    int32_t v = 0;
    AStream.ReadBuffer(&v, 4);
    return v;
  };
  auto readText = [&](std::string& AText) {
    const int32_t length = readInt();
    if (length < 0 || length > AStream.Size() - AStream.Position()) return false;
    AText.resize(size_t(length));
    AStream.ReadBuffer(AText.data(), length);
    return true;
  };
  std::string name, type;
  if (readInt() != 1 || !readText(name) || !readText(type)) return false;
  readInt();
  readInt();
  readInt();
  for (TItem& item : AItems) {
    AStream.ReadBuffer(&item.N, 4);
    AStream.ReadBuffer(&item.F, 4);
    if (!readText(item.S)) return false;
  }
  return true;
}

bool Ready(benchmark::State& AState) {
  TSetup& s = Setup();
  if (!s.Error.empty()) {
    AState.SkipWithError(s.Error.c_str());
    return false;
  }
  for (int state = 0; state < 2; ++state) {
    kvr::TMemoryStream hand;
    HandWrite(hand, s.Host[state], s);
    if (hand.View() != s.Saved[state]) {
      AState.SkipWithError("the hand-written writer does not write the manager's bytes");
      return false;
    }
  }
  return true;
}

template <class TWrite> void Saves(benchmark::State& AState, TWrite AWrite) {
  if (!Ready(AState)) return;
  for (auto _ : AState) {
    kvr::TMemoryStream out;
    AWrite(out);
    benchmark::DoNotOptimize(out.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * int64_t(Setup().Saved[1].size()));
}

void BM_ManagerSave(benchmark::State& state) {
  Saves(state, [](kvr::TStream& AOut) { Setup().M->WriteSerializedVariables(AOut); });
}
BENCHMARK(BM_ManagerSave)->Unit(benchmark::kMillisecond);

void BM_HandWrittenSave(benchmark::State& state) {
  Saves(state, [](kvr::TStream& AOut) { HandWrite(AOut, Setup().Host[1], Setup()); });
}
BENCHMARK(BM_HandWrittenSave)->Unit(benchmark::kMillisecond);

// Loads alternate between the two states. With the argument 0 each load goes into cleared
// records (a map loaded into a framework just compiled: every string empty), with 1 over the
// other state (a saved game loaded over a running one: every string replaced).
template <class TClear, class TRead> void Loads(benchmark::State& AState, TClear AClear, TRead ARead) {
  if (!Ready(AState)) return;
  TSetup& s = Setup();
  kvr::TStringStream first(s.Saved[0]), second(s.Saved[1]);
  kvr::TStringStream* in[2] = {&first, &second};
  int next = 0;
  for (auto _ : AState) {
    if (AState.range(0) == 0) {
      AState.PauseTiming();
      AClear();
      AState.ResumeTiming();
    }
    in[next]->SetPosition(0);
    if (!ARead(*in[next])) {
      AState.SkipWithError("the bytes were refused");
      return;
    }
    next ^= 1;
  }
  AState.SetBytesProcessed(AState.iterations() * int64_t(s.Saved[0].size() + s.Saved[1].size()) / 2);
}

void BM_ManagerLoad(benchmark::State& state) {
  const std::vector<TItem> cleared(kCount);
  Loads(
      state, [&] { Setup().Fill(cleared); },
      [](kvr::TStream& AIn) {
        Setup().M->ReadSerializedVariables(AIn);
        return AIn.Position() == AIn.Size();
      });
}
BENCHMARK(BM_ManagerLoad)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HandWrittenLoad(benchmark::State& state) {
  std::vector<TItem> items = Setup().Host[1];
  Loads(
      state, [&] { items.assign(kCount, TItem{}); },
      [&](kvr::TStream& AIn) {
        const bool read = HandRead(AIn, items);
        benchmark::DoNotOptimize(items.data());
        return read;
      });
}
BENCHMARK(BM_HandWrittenLoad)->ArgName("over")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
