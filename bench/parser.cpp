// Structured text document: load and save of a 10 MB document against merely reading the file's
// bytes, the binary form, and dotted-path lookups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"

namespace {

using namespace kvr;

// A document of about 10 MB shaped like the game's data: sections of blocks with keyed values,
// nested blocks, vectors and lists of "*" items, comments between.
const std::string& DocumentText() {
  // Built once, on first use, and shared by the benchmarks, so all of them measure the same text.
  static const std::string Text = [] {
    std::string T;
    // The size is tested only between sections, so the text ends with a closed section slightly
    // past 10 MiB. The spare 1 MiB is far more than one section, so the string never has to grow.
    T.reserve(11 << 20);
    for (int S = 0; T.size() < (10u << 20); ++S) {
      T += "// section " + std::to_string(S) + "\r\n";
      T += "Section" + std::to_string(S) + " : section.begin\r\n";
      for (int B = 0; B < 20; ++B) {
        T += "   Block" + std::to_string(B) + " : struct.begin\r\n";
        // Values are unique across the document, since B * 10 + K stays below 200: key 7 of block
        // 12 in section 3 is 3127.
        for (int K = 0; K < 10; ++K)
          T += "      Key" + std::to_string(K) + " = " + std::to_string(S * 1000 + B * 10 + K) + "\r\n";
        T += "      Position.X = 1.5\r\n      Position.Y = -2.25\r\n      Position.Z = 1000\r\n";
        T += "      Name = object name " + std::to_string(B) + "\r\n";
        T += "      Items : struct.begin\r\n";
        for (int I = 0; I < 8; ++I) T += "         [*] = ;item line " + std::to_string(I) + "\r\n";
        T += "      struct.end\r\n";
        T += "   struct.end\r\n";
      }
      T += "section.end\r\n\r\n";
    }
    return T;
  }();
  return Text;
}

// Writes the text to a temporary file once. Binary mode keeps each "\r\n" as it is, so the file
// has exactly DocumentText().size() bytes, the figure the read and load rates are computed from.
const std::string& DocumentFile() {
  static const std::string Name = [] {
    const std::string N = (std::filesystem::temp_directory_path() / "kvr_bench_parser.txt").string();
    std::ofstream(N, std::ios::binary) << DocumentText();
    return N;
  }();
  return Name;
}

// The baseline for BM_LoadFromFile: same file and same byte count, with no parsing. Allocating and
// zero-filling the buffer is included in the time.
void BM_ReadFileBytes(benchmark::State& State) {
  const std::string& Name = DocumentFile();
  for (auto _ : State) {
    std::unique_ptr<TStream> S = CreateFileStream(Name, 0x0040);
    std::string Bytes(static_cast<size_t>(S->Size()), '\0');
    S->ReadBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    benchmark::DoNotOptimize(Bytes.data());
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(DocumentText().size()));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& State) {
  const std::string& Name = DocumentFile();
  for (auto _ : State) {
    TKVRParserEx Doc;
    if (!Doc.LoadFromFile(Name)) State.SkipWithError("load failed");
    benchmark::DoNotOptimize(Doc.GetCount());
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(DocumentText().size()));
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SaveToFile(benchmark::State& State) {
  TKVRParserEx Doc;
  Doc.LoadFromText(DocumentText());
  // Saves under a name of its own, so the source file that the other benchmarks read stays
  // unchanged.
  const std::string Name = DocumentFile() + ".saved";
  int64_t Size = 0;
  for (auto _ : State) {
    Doc.SaveToFile(Name);
    // The rate uses the size of the file actually saved, which need not equal that of the source
    // text.
    Size = static_cast<int64_t>(std::filesystem::file_size(Name));
  }
  State.SetBytesProcessed(State.iterations() * Size);
  std::remove(Name.c_str());
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BinaryRoundTrip(benchmark::State& State) {
  TKVRParserEx Doc;
  Doc.LoadFromText(DocumentText());
  int64_t Size = 0;
  for (auto _ : State) {
    TMemoryStream S;
    Doc.SaveToBinaryStream(S);
    Size = S.Size();
    // Writing leaves the position at the end of the stream, so it must go back to the start before
    // the document can be read.
    S.Seek(0, soBeginning);
    TKVRParserEx Back;
    Back.LoadFromBinaryStream(S);
    benchmark::DoNotOptimize(Back.GetCount());
  }
  // The binary size is counted once per pass, although each pass both writes and reads it.
  State.SetBytesProcessed(State.iterations() * Size);
}
BENCHMARK(BM_BinaryRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 1M lookups of dotted paths three levels deep in a section of 20 blocks of 14 children each.
void BM_DottedPathLookups(benchmark::State& State) {
  TKVRParserEx Doc;
  Doc.LoadFromText(DocumentText());
  // Points into Doc, which must therefore outlive the lookups.
  const TKVRParserStruct* S = Doc.GetSection(0);
  std::string Paths[64];
  // Paths are built before timing, so only the lookup is measured. Odd entries read a position and
  // even ones a key: entry 23 is Block3.Position.Z, entry 22 is Block2.Key2.
  for (int I = 0; I < 64; ++I)
    Paths[I] = "Block" + std::to_string(I % 20) + (I % 2 ? ".Position.Z" : ".Key" + std::to_string(I % 10));
  for (auto _ : State) {
    int64_t Sum = 0;
    // The mask cycles through the 64 paths, so lookup 70 uses entry 6. Summing the values keeps
    // the lookups from being optimized away.
    for (int I = 0; I < 1000000; ++I) Sum += S->ReadInteger(Paths[I & 63], 0);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * 1000000);
}
BENCHMARK(BM_DottedPathLookups)->Unit(benchmark::kMillisecond);

}  // namespace
