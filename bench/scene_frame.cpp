// Whole frames through a scene buffer on the headless context (128 x 128):
// - the frame time of 10,000 small objects on a grid of which the view sees a few hundred, under each
//   culling mode (none, per object, hierarchical);
// - the GL calls of one frame of 1,000 objects that each state their GL state, once through the
//   buffer's state cache and once with direct GL calls, counted by a dispatch table that forwards
//   every call to the driver.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/CountingGL.h"
#include "bench/HeadlessScene.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

using namespace kvr;

namespace {

using bench::MakeCountingDispatch;

// ---- Objects --------------------------------------------------------------------------------------------

// A small square facing +Z.
class TTile : public TKVRBaseSceneObject {
public:
  void BuildList(TRenderContextInfo&) override {
    GL->glBegin(GL_QUADS);
    GL->glNormal3f(0, 0, 1);
    GL->glVertex3f(-0.4f, -0.4f, 0);
    GL->glVertex3f(0.4f, -0.4f, 0);
    GL->glVertex3f(0.4f, 0.4f, 0);
    GL->glVertex3f(-0.4f, 0.4f, 0);
    GL->glEnd();
  }
};

// A square that states lighting, blending, depth function, culling, line width and its front
// material before it draws, either through the state cache or straight to GL.
class TStateful : public TTile {
public:
  bool UseCache = true;
  TStateful() { IncludeObjectStyle(osDirectDraw); }
  void BuildList(TRenderContextInfo& rci) override {
    static const TVector4f emission{0, 0, 0, 1}, ambient{0.2f, 0.2f, 0.2f, 1}, diffuse{0.8f, 0.8f, 0.8f, 1},
        specular{0, 0, 0, 1};
    if (UseCache) {
      TKVRStateCache& s = *rci.GLStates;
      s.Enable(capLighting);
      s.Disable(capBlend);
      s.Enable(capCullFace);
      s.SetDepthFunc(testLessEqual);
      s.SetLineWidth(1);
      s.SetMaterialColors(GL_FRONT, emission, ambient, diffuse, specular, 16);
    } else {
      GL->glEnable(GL_LIGHTING);
      GL->glDisable(GL_BLEND);
      GL->glEnable(GL_CULL_FACE);
      GL->glDepthFunc(GL_LEQUAL);
      GL->glLineWidth(1);
      GL->glMaterialfv(GL_FRONT, GL_EMISSION, &emission.X);
      GL->glMaterialfv(GL_FRONT, GL_AMBIENT, &ambient.X);
      GL->glMaterialfv(GL_FRONT, GL_DIFFUSE, &diffuse.X);
      GL->glMaterialfv(GL_FRONT, GL_SPECULAR, &specular.X);
      GL->glMateriali(GL_FRONT, GL_SHININESS, 16);
    }
    TTile::BuildList(rci);
  }
};

using TBench = kvr::bench::THeadlessScene;

// 10,000 tiles 2 apart on a 100 x 100 grid in the X-Y plane, 10 in front of the camera: the view
// (about 3.4 wide there) sees four of them.
void BM_FrameOf10000CulledObjects(benchmark::State& state) {
  TBench bench;
  const auto mode = static_cast<TKVRVisibilityCulling>(state.range(0));
  bench.Scene->SetVisibilityCulling(mode);
  // Ten groups of 1,000 so that hierarchical culling has subtrees to reject at once.
  for (int g = 0; g < 10; ++g) {
    auto* group = bench.Scene->Objects()->AddNewChild<TKVRBaseSceneObject>();
    for (int i = 0; i < 1000; ++i) {
      const int n = g * 1000 + i;
      auto* tile = group->AddNewChild<TTile>();
      tile->Position()->SetPoint(float(n % 100 - 50) * 2, float(n / 100 - 50) * 2, 0);
    }
  }
  bench.Buffer->Render();  // display lists compiled once
  for (auto _ : state) bench.Buffer->Render();
  state.SetLabel(mode == vcNone ? "no culling" : mode == vcObjectBased ? "per object" : "hierarchical");
}
BENCHMARK(BM_FrameOf10000CulledObjects)
    ->Arg(vcNone)
    ->Arg(vcObjectBased)
    ->Arg(vcHierarchical)
    ->Unit(benchmark::kMillisecond);

// GL calls of one frame of 1,000 state-setting objects, with the state cache (arg 1) and without (0).
void BM_GLCallsPerFrame(benchmark::State& state) {
  TBench bench;
  const bool useCache = state.range(0) != 0;
  for (int i = 0; i < 1000; ++i) {
    auto* tile = bench.Scene->Objects()->AddNewChild<TStateful>();
    tile->UseCache = useCache;
    tile->Position()->SetPoint(float(i % 40 - 20) * 0.1f, float(i / 40 - 12) * 0.1f, 0);
  }
  TKVRGLDispatch counting = MakeCountingDispatch(KVRDriverGLDispatch());
  SetGLDispatch(&counting);
  bench.Buffer->Render();
  long long calls = 0;
  int frames = 0;
  for (auto _ : state) {
    bench::gGLCalls = 0;
    bench.Buffer->Render();
    calls += bench::gGLCalls;
    ++frames;
  }
  SetGLDispatch(nullptr);
  state.counters["gl_calls_per_frame"] = frames ? double(calls) / frames : 0;
  state.SetLabel(useCache ? "through the state cache" : "direct GL calls");
}
BENCHMARK(BM_GLCallsPerFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
