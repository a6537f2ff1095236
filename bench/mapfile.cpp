// A 512 x 512 map with 5,000 game objects of one human player, saved in the zlib form: loading it
// with LoadMapFromFile (no render buffer) against zlib's own inflate of the same entry bytes, and
// saving it with SaveMapToFile against deflate of the same map stream, each pair measured
// alternately in the same run (zlib's inflate into a buffer kept across runs, as the load keeps its
// unpack buffer; deflate through the file layer). The counter "load_ratio" is the load time over the
// inflate time (the target is at most 2); "save_ratio" is reported alongside. "load_faults" counts
// the page faults of a timed load (the memory of the map before is reused), "huge_mb" the memory
// on 2 MiB pages.
#include "tests/support/KVRHeadlessProject.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/PairedTiming.h"
#include "bench/ProcessMemory.h"
#include "bench/RawInflate.h"
#include "core/files/KVRZipFile.h"
#include "project/XMap.h"

namespace {

using namespace kvr;

constexpr int kObjects = 5000;
const char* const kMapFile = "bench.map";

std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
T At(const std::string& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The packed bytes and the unpacked size of the one entry of a zip file, found through its central
// directory; false when the file is no such archive.
bool ZipEntry(const std::string& zip, std::string& packed, uint64_t& size) {
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return false;
  const size_t central = At<uint32_t>(zip, end + 16);
  if (At<uint32_t>(zip, central) != 0x02014b50 || At<uint16_t>(zip, central + 10) != 8) return false;
  const uint32_t packedSize = At<uint32_t>(zip, central + 20);
  size = At<uint32_t>(zip, central + 24);
  const size_t local = At<uint32_t>(zip, central + 42);
  const size_t data = local + 30 + At<uint16_t>(zip, local + 26) + At<uint16_t>(zip, local + 28);
  if (data + packedSize > zip.size()) return false;
  packed = zip.substr(data, packedSize);
  return true;
}

// Times the project's call against the zlib call in the same iterations and names the ratio and
// zlib's milliseconds after the operation.
template <class FProject, class FZlib>
void Alternate(benchmark::State& state, const char* name, FProject&& project, FZlib&& zlib) {
  const kvr::bench::TPairedTimes times = kvr::bench::RunPaired(state, project, zlib);
  state.counters[std::string(name) + "_ratio"] = times.Plain > 0 ? times.Measured / times.Plain : 0;
  state.counters[std::string(name) + "_zlib_ms"] = times.PlainMsPerIteration(state);
}

struct TBenchMap {
  headless::TProject Headless;
  TXProject& Project = *Headless.Project;
  TBenchMap() {
    Project.Map().NewMap(512, 512, 0);
    TXPlayer* player = Project.Players().AddPlayer();
    player->Name = "Red";
    for (int i = 0; i < kObjects; ++i)
      player->CreateGameObject("Humans", i % 2 ? "Cart" : "Hut",
                               {float(i % 100) * 5 - 250, 0, float(i / 100) * 5 - 250});
    Project.UseZLib = true;
  }
  int32_t Objects() const { return Project.Players().Count() ? Project.Players().GetPlayer(0)->GameObjectCount() : 0; }
};

void BM_LoadMapAgainstInflate(benchmark::State& state) {
  TBenchMap map;
  if (!map.Project.SaveMapToFile(kMapFile)) return state.SkipWithError("the map was not saved");
  const std::string zip = FileBytes(kMapFile);
  std::string packed;
  uint64_t size = 0;
  if (!ZipEntry(zip, packed, size)) return state.SkipWithError("the map is not a one-entry zip");
  std::string unpacked(size, '\0');
  long faults = 0;
  const auto load = [&] {
    const long before = kvr::bench::MinorFaults();
    if (!map.Project.LoadMapFromFile(kMapFile) || map.Objects() != kObjects)
      state.SkipWithError("the map did not load back whole");
    faults += kvr::bench::MinorFaults() - before;
  };
  const auto inflate = [&] {
    if (!kvr::bench::InflateRawInto(packed, unpacked)) state.SkipWithError("the entry did not inflate");
    benchmark::DoNotOptimize(unpacked.data());
  };
  // One untimed load first, as the inflate's buffer is made before the loop: both sides then
  // measure repeated work in warm memory (the first load into a fresh project also pays the page
  // faults of its unpack buffer and object storage).
  load();
  faults = 0;
  Alternate(state, "load", load, inflate);
  state.counters["load_faults"] = state.iterations() ? double(faults) / double(state.iterations()) : 0;
  // The heap, the world grid and the unpack buffer are on large pages when the system gives them.
  state.counters["huge_mb"] = kvr::bench::LargePageMegabytes();
  state.counters["file_bytes"] = double(zip.size());
  state.counters["map_bytes"] = double(size);
}
BENCHMARK(BM_LoadMapAgainstInflate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveMapAgainstDeflate(benchmark::State& state) {
  TBenchMap map;
  TMemoryStream plain;
  map.Project.SaveMapToStream(&plain);
  Alternate(
      state, "save",
      [&] {
        if (!map.Project.SaveMapToFile(kMapFile)) state.SkipWithError("the map was not saved");
      },
      [&] { benchmark::DoNotOptimize(ZipDeflateRaw(plain.Memory(), size_t(plain.Size())).data()); });
}
BENCHMARK(BM_SaveMapAgainstDeflate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
