// The demo world's costs.
//
// Loading: the benchmark's 512 x 512 map (made at the start of the run by the demo generator, never
// committed) loaded by a headless project with the demo's resource set, against zlib's own inflate
// of the same compressed bytes in the same run, alternated load by load (counter "inflate_ratio").
// The load's target is within 3 times the inflate.
//
// Frame: the demo map's start view drawn into a 1024 x 768 memory viewer on the software renderer,
// whole and with the terrain, the partition's objects (units, buildings, trees and the cliff and
// water proxies), the GUI and the shadows switched off one at a time.
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "bench/PairedTiming.h"
#include "bench/ProcessMemory.h"
#include "bench/RawInflate.h"
#include "core/files/KVRApplicationFileIO.h"
#include "gui/XBaseControl.h"
#include "gui/camera/XCamera.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? fs::path(std::string(buffer, size_t(n))).parent_path() : fs::current_path();
}

uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t U16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }

// A folder whose data folder links the bundled one's libraries, with the stress map made into its
// own maps folder; the project reads from there.
class TWorld {
public:
  TWorld() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_demo_world";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    Folder = fs::temp_directory_path() / ("bench_demo_world_" + std::to_string(getpid()));
    fs::create_directories(Folder / "data" / "maps");
    const fs::path data = ProgramFolder() / "data";
    for (const fs::directory_entry& e : fs::directory_iterator(data))
      if (e.path().filename() != "maps") fs::create_symlink(e.path(), Folder / "data" / e.path().filename());
    fs::create_symlink(data / "maps" / "demo.map", Folder / "data" / "maps" / "demo.map");
    std::ofstream(Folder / "kelvaros.ini") << "section.begin\nsection.end\n";
    const std::string command = (ProgramFolder() / "demogen").string() + " --stress --out " + Folder.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("demogen --stress failed");
    fs::current_path(Folder);
    SetConfinedUserFolder((Folder / "user").string() + "/");
    setenv("XDG_DOCUMENTS_DIR", (Folder / "user").c_str(), 1);
    ReadEntry((Folder / "data" / "maps" / "stress.map").string());
  }
  ~TWorld() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(Folder, ec);
  }

  // The stored map's compressed bytes and their inflated size, found through the zip's central
  // directory.
  void ReadEntry(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("the stress map is not a zip file");
    const size_t central = U32(zip, end + 16);
    const uint32_t packed = U32(zip, central + 20);
    RawSize = U32(zip, central + 24);
    const size_t local = U32(zip, central + 42);
    const size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    Compressed = zip.substr(data, packed);
  }

  fs::path Folder;
  std::string Compressed;
  size_t RawSize = 0;
};

TWorld& World() {
  static TWorld world;
  return world;
}

void BM_InflateStressMap(benchmark::State& state) {
  TWorld& w = World();
  std::string out(w.RawSize, '\0');
  for (auto _ : state) {
    if (!kvr::bench::InflateRawInto(w.Compressed, out)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MB"] = double(w.RawSize) / 1e6;
}
BENCHMARK(BM_InflateStressMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadStressMap(benchmark::State& state) {
  World();
  TXProject project;
  project.Resource().LoadFromFile(".\\data\\resources\\demo.res");
  // The first load into the fresh project is timed apart (counter first_ms): it also pays the page
  // faults of the unpack buffer and object storage and the libraries' first hand-outs. The loop then
  // measures loads over the map in warm memory, as the inflate's loop writes into a buffer made
  // before it.
  // Counter first_faults: the page faults of that first load.
  const long faults = kvr::bench::MinorFaults();
  const auto start = std::chrono::steady_clock::now();
  if (!project.LoadMapFromFile(".\\data\\maps\\stress.map")) return state.SkipWithError("the stress map did not load");
  state.counters["first_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["first_faults"] = double(kvr::bench::MinorFaults() - faults);
  // Each load is followed by an inflate of the map's bytes with the benchmark's clock paused, so
  // both sides of the ratio see the same spells of load on the machine (its speed for work of many
  // independent instructions moves by up to 2x within a second).
  TWorld& w = World();
  std::string out(w.RawSize, '\0');
  bool loaded = true;
  const kvr::bench::TPairedTimes times = kvr::bench::RunPaired(
      state, [&] { loaded = project.LoadMapFromFile(".\\data\\maps\\stress.map") && loaded; },
      [&] {
        if (!kvr::bench::InflateRawInto(w.Compressed, out)) loaded = false;
        benchmark::DoNotOptimize(out.data());
      });
  if (!loaded) return state.SkipWithError("the stress map did not load");
  state.counters["inflate_ratio"] = times.Plain > 0 ? times.Measured / times.Plain : 0;
  state.counters["inflate_ms"] = times.PlainMsPerIteration(state);
  state.counters["cells"] = double(project.MapWidth()) * project.MapHeight();
}
BENCHMARK(BM_LoadStressMap)->Unit(benchmark::kMillisecond)->UseManualTime();

// What a frame leaves out: 0 nothing, 1 the terrain, 2 the partition's objects, 3 the GUI, 4 the
// shadows (the shadow map's depth pass and lookups; the light stays).
void BM_DemoFrame(benchmark::State& state) {
  World();
  AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
  TXProject project(nullptr, nullptr, nullptr, vmMemory, ".\\data\\projects\\project.main.prj");
  TXViewer& viewer = project.Viewer();
  viewer.SetWidth(1024);
  viewer.SetHeight(768);
  viewer.InitializeRendering();
  if (!project.LoadMapFromFile(project.StartMapFile)) return state.SkipWithError("the demo map did not load");
  project.SetMode(pmRun);
  if (auto* camera = dynamic_cast<TXCamera*>(project.Camera())) {
    camera->SetAllowElasticMode(false);
    camera->SetBounded(false);
    camera->ResetMovement();
    camera->ViewMapSouthWest(256, 256);
  }
  TXRenderTree* tree = project.RenderTree();
  TKVRBaseSceneObject* off[] = {nullptr, tree->Terrain(), tree->SpacePartition(), tree->GuiBaseControl(), nullptr};
  TKVRBaseSceneObject* part = off[state.range(0)];
  if (part) part->SetVisible(false);
  tree->SetShadowEnable(state.range(0) != 4);
  viewer.Render();
  for (auto _ : state) {
    viewer.Render();
    GL->glFinish();
  }
  if (part) part->SetVisible(true);
  tree->SetShadowEnable(true);
  static const char* const labels[] = {"whole frame", "no terrain", "no objects", "no GUI", "no shadows"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_DemoFrame)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kvr
