// Water on the headless context: 10,000 water cells of one pool entry drawn per frame through the
// GLSL path (the manager's shader applied, every cell adding its two triangles to the shared list,
// one draw), against the same triangles drawn from one vertex array prepared once with the same
// program. The target is at most 1.5 times the prepared draw.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"

using namespace kvr;

namespace {

constexpr int cSide = 100;

class TFlatTerrain : public TXWaterTerrain {
public:
  TXWaterManager* Manager = nullptr;
  TXWaterManager* WaterManager() override { return Manager; }
  float HeightAt(float x, float negZ) override { return (x + negZ) * 0.001f; }
  TXTerrainData* TerrainData() override { return nullptr; }
};

struct TSetup {
  std::unique_ptr<TKVRContext> Context;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TXWaterManager Manager;
  TFlatTerrain Terrain;
  std::vector<std::unique_ptr<TXWaterProxy>> Cells;
  std::vector<TObject*> Objects;

  TSetup() {
    LoadGLLibraries();
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, 128, 128, 1);
    Context->Activate();
    Rci.Clear();
    Rci.GLStates = &States;
    GL->glViewport(0, 0, 128, 128);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glOrtho(-cSide / 2.0, cSide / 2.0, -cSide / 2.0, cSide / 2.0, -100, 100);
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadIdentity();
    GL->glRotatef(90, 1, 0, 0);
    TXWaterItem& k = *Manager.Collection().Add();
    k.MinDepth = 0, k.MaxDepth = 2, k.MinAlpha = 0.2f, k.MaxAlpha = 1;
    Manager.SelectWaterByIndex(0);
    Terrain.Manager = &Manager;
    for (int r = 0; r < cSide; ++r)
      for (int c = 0; c < cSide; ++c) {
        auto cell = std::make_unique<TXWaterProxy>();
        cell->Terrain = &Terrain;
        cell->Position()->SetPoint(float(c - cSide / 2), 0, float(r - cSide / 2));
        Objects.push_back(cell.get());
        Cells.push_back(std::move(cell));
      }
  }
  ~TSetup() {
    Cells.clear();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
};

TSetup& Setup() {
  static TSetup setup;
  return setup;
}

void BM_WaterCellsThroughThePoolEntry(benchmark::State& state) {
  TSetup& s = Setup();
  if (!s.Manager.Shader().IsShaderSupported()) {
    state.SkipWithError("no GLSL");
    return;
  }
  for (auto _ : state) {
    s.Manager.RenderWaterObjects(s.Rci, s.Objects);
    GL->glFinish();
  }
  state.counters["cells"] = double(s.Objects.size());
}
BENCHMARK(BM_WaterCellsThroughThePoolEntry)->Unit(benchmark::kMillisecond);

// The triangles of the frame above kept in one array, drawn with the manager's program.
void BM_PreparedVertexArray(benchmark::State& state) {
  TSetup& s = Setup();
  s.Manager.RenderWaterObjects(s.Rci, s.Objects);  // the program built, the depths sampled
  std::vector<float> array;
  s.Manager.TriangleList().Open(true);
  for (TObject* o : s.Objects) static_cast<TXWaterProxy*>(o)->BuildList(s.Rci);
  for (const TXWaterTriangleList::TVertex& v : s.Manager.TriangleList().Vertices())
    array.insert(array.end(), {v.X, v.Y, v.Z, v.Depth, 0, 0, 0});
  s.Manager.TriangleList().Open(true);
  s.Manager.TriangleList().Draw();
  TKVRProgramHandle* program = s.Manager.Shader().Program();
  if (!program) {
    state.SkipWithError("no program");
    return;
  }
  const GLsizei count = GLsizei(array.size() / 7);
  for (auto _ : state) {
    program->UseProgramObject();
    s.States.Enable(capBlend);
    s.States.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glEnableClientState(GL_COLOR_ARRAY);
    GL->glVertexPointer(3, GL_FLOAT, 7 * sizeof(float), array.data());
    GL->glColorPointer(4, GL_FLOAT, 7 * sizeof(float), array.data() + 3);
    GL->glDrawArrays(GL_TRIANGLES, 0, count);
    GL->glDisableClientState(GL_COLOR_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    GL->glUseProgramObjectARB(0);
    s.States.Disable(capBlend);
    GL->glFinish();
  }
  state.counters["cells"] = double(count / 6);
}
BENCHMARK(BM_PreparedVertexArray)->Unit(benchmark::kMillisecond);

}  // namespace
