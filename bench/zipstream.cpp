// Zip streams of maps and replays against raw zlib: writing a 50 MB stream through the zip writer
// (deflate, CRC, the archive records and the file) and reading it back through the file layer's
// zip stream, next to raw deflate and inflate of the same bytes into a new buffer of their own
// (as every reader and writer needs one). The ratio should be near 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRFileStream.h"
#include "core/files/KVRZipFile.h"

namespace {

constexpr size_t kSize = 50u * 1000u * 1000u;

// Map-like bytes: runs of repeated records with small random changes, about 3:1 under deflate.
const std::string& Data() {
  static const std::string data = [] {
    std::mt19937 gen(12345);
    std::string d;
    d.reserve(kSize);
    std::string record(64, '\0');
    while (d.size() < kSize) {
      for (int i = 0; i < 8; ++i) record[gen() % 64] = static_cast<char>(gen() & 0xFF);
      d += record;
    }
    d.resize(kSize);
    return d;
  }();
  return data;
}

std::string TempName(const char* Name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + Name)).string();
}

void BM_ZipWriterStream(benchmark::State& state) {
  const std::string& data = Data();
  const std::string name = TempName("-bench.map");
  for (auto _ : state) {
    kvr::TKVRZipWriter w(name);
    w.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    w.Commit();
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_RawDeflate(benchmark::State& state) {
  const std::string& data = Data();
  for (auto _ : state) {
    std::string out = kvr::ZipDeflateRaw(data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ZipReaderStream(benchmark::State& state) {
  const std::string& data = Data();
  const std::string name = TempName("-bench-read.map");
  {
    kvr::TKVRZipWriter w(name);
    w.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    w.Commit();
  }
  std::string back(data.size(), '\0');
  for (auto _ : state) {
    std::unique_ptr<kvr::TStream> s = kvr::CreateFileZipStream(name);
    if (!s) return state.SkipWithError("the zip file was not written");
    s->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data) state.SkipWithError("the zip stream read back other bytes");
  std::remove(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_RawInflate(benchmark::State& state) {
  const std::string& data = Data();
  const std::string packed = kvr::ZipDeflateRaw(data.data(), data.size());
  for (auto _ : state) {
    std::string out(data.size(), '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_ZipWriterStream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipReaderStream)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond)->Iterations(5);
