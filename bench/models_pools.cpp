// Render pools: one frame of 5,000 objects sorted into 3 distance bands and 4 materials (after the
// first frame the refill allocates nothing; the counter "allocs" tells whether a list grew); and
// 5,000 impostors of one kind drawn through one batch against 5,000 single draws on the headless
// context (the batch should be at least 10 times faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "HeadlessScene.h"
#include "models/KVRImposter.h"
#include "models/XRenderPool.h"
#include "models/XShaderLOD.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRObjects.h"

using namespace kvr;

namespace {

// Times two separate things: sorting objects into shader pools, which draws nothing, and drawing
// impostors inside a rendered frame. The pool benchmark owns its lists and repeats one identical
// frame. The impostor benchmarks share one static scene; each stores its drawing in the scene's
// hook, which a render point calls back during Render, so the last one stored is what a frame
// draws.
constexpr int kObjects = 5000;
constexpr int kMaterials = 4;

void BM_PoolFrame(benchmark::State& state) {
  TXShaderLODList list;
  // Neighbouring bands share an edge: 0 to 40, 40 to 120 and 120 to 400. The distances drawn below
  // stop at 390, so each object falls inside a band.
  const float bands[4] = {0, 40, 120, 400};
  for (int b = 0; b < 3; ++b) {
    TXShaderLOD* lod = list.Add();
    lod->ShaderID = b;
    lod->ShaderIDIM = 10 + b;
    lod->SetMinDist(bands[b]);
    lod->SetMaxDist(bands[b + 1]);
    lod->SetMinDistIM(bands[b]);
    lod->SetMaxDistIM(bands[b + 1]);
    lod->MatDisableInIMMode = b == 2;
  }
  list.UpdateRange();
  TXRenderShaderLODPoolCollection pools;
  std::vector<TXRenderShaderLODList*> bound;
  // The material addresses are made-up numbers 16 apart that serve only to tell the materials
  // apart. No object lives there, so nothing reached from here may read through them; the same
  // holds for the objects in the frame below.
  for (int m = 0; m < kMaterials; ++m)
    bound.push_back(pools.GetOrAddList(&list, reinterpret_cast<TKVRLibMaterial*>(uintptr_t(0x1000 + 16 * m)), m,
                                       nullptr, nullptr, nullptr, nullptr));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0, 390);
  std::vector<float> d2(kObjects);
  for (float& d : d2) {
    const float v = dist(rng);
    // The pools are given squared distances. A distance of 50 becomes 2500, between 1600 and
    // 14400, the squared limits of the middle band.
    d = v * v;
  }
  // Empties both pools, then adds each object to the colour and the shadow pool of its material,
  // 1,250 objects per material. The distances don't change, so each frame asks for the same list
  // sizes.
  auto frame = [&] {
    pools.ColorShaderPools.ResetObjects();
    pools.ShadowShaderPools.ResetObjects();
    for (int i = 0; i < kObjects; ++i) {
      TObject* object = reinterpret_cast<TObject*>(uintptr_t(0x100000 + 16 * i));
      TXRenderShaderLODList* l = bound[i % kMaterials];
      benchmark::DoNotOptimize(l->AddToColorPool(object, d2[i]));
      benchmark::DoNotOptimize(l->AddToShadowPool(object, d2[i]));
    }
  };
  // Adds up the capacity of every object list in both pools. A list that had to grow after the
  // first frame makes the sum differ from the one kept in grown.
  auto capacities = [&] {
    size_t sum = 0;
    for (TXShaderPoolCollection* c : {&pools.ColorShaderPools, &pools.ShadowShaderPools})
      for (int s = 0; s < c->GetCount(); ++s)
        for (int r = 0; r < c->GetItem(s)->RenderPools.GetCount(); ++r)
          sum += c->GetItem(s)->RenderPools.GetItem(r)->Objects.capacity();
    return sum;
  };
  // Runs once untimed, so the lists reach their size before the measure.
  frame();
  const size_t grown = capacities();
  for (auto _ : state) frame();
  state.counters["allocs"] = capacities() == grown ? 0 : 1;
}
BENCHMARK(BM_PoolFrame);

constexpr int kImposters = 5000;

// Calls the drawing of the current benchmark from inside the frame.
struct TFrameHook {
  std::function<void(TRenderContextInfo&)> Call;
  void Run(TObject*, TRenderContextInfo& rci) {
    // The scene's constructor renders a frame before a benchmark has set Call, and calling an
    // empty std::function throws.
    if (Call) Call(rci);
  }
};

// The render point keeps the address of Hook, so the scene must not move; the function-local
// static below sees to that.
struct TImposterScene {
  bench::THeadlessScene Frame;
  TKVRStaticImposterBuilder Builder;
  TFrameHook Hook;
  TImposter* Imposter = nullptr;
  std::vector<TVector4f> Positions;

  TImposterScene() {
    Builder.SetSampleSize(32);
    Builder.SetLighting(siblNoLighting);
    auto* object = Frame.Scene->Objects()->AddNewChild<TKVRDummyCube>();
    Builder.SetRenderPoint(Frame.Scene->Objects()->AddNewChild<TKVRRenderPoint>());
    Frame.Scene->Objects()->AddNewChild<TKVRRenderPoint>()->RegisterCallback(
        KVRRenderMethod<TFrameHook, &TFrameHook::Run>(&Hook), TKVRNotifyMethod{});
    Imposter = Builder.RequestImposterFor(object);
    Imposter->RadiusCallback = [](TImposter*) { return 1.0f; };
    Imposter->RenderCallback = [](TRenderContextInfo& rci, TImposter*) {
      // Texturing would otherwise mix into the plain red of the square.
      rci.GLStates->Disable(capTexture2D);
      GL->glBegin(GL_QUADS);
      GL->glColor3f(1, 0, 0);
      GL->glVertex3f(-0.5f, -0.5f, 0);
      GL->glVertex3f(0.5f, -0.5f, 0);
      GL->glVertex3f(0.5f, 0.5f, 0);
      GL->glVertex3f(-0.5f, 0.5f, 0);
      GL->glEnd();
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-4, 4);
    for (int i = 0; i < kImposters; ++i) Positions.push_back({pos(rng), pos(rng), pos(rng), 1});
    Frame.Buffer->Render();  // builds the impostor
  }
  // Vector from the position to the camera, not normalised, with W 0. A camera at (0, 0, 10) and a
  // position of (1, 2, 3) give (-1, -2, 7).
  static TVector4f CameraVector(const TRenderContextInfo& rci, const TVector4f& p) {
    return {rci.CameraPosition.X - p.X, rci.CameraPosition.Y - p.Y, rci.CameraPosition.Z - p.Z, 0};
  }
};

TImposterScene& Imposters() {
  static TImposterScene scene;
  return scene;
}

void BM_ImpostersBatch(benchmark::State& state) {
  TImposterScene& s = Imposters();
  s.Hook.Call = [&s](TRenderContextInfo& rci) {
    // The quads are added between BeginBatch and DrawBatch, with i running over the same count
    // that both calls receive.
    s.Imposter->BeginBatch(rci, kImposters);
    for (int i = 0; i < kImposters; ++i)
      s.Imposter->AddQuad(s.Positions[i], TImposterScene::CameraVector(rci, s.Positions[i]), i, 0.05f);
    s.Imposter->DrawBatch(rci, kImposters);
  };
  for (auto _ : state) s.Frame.Buffer->Render();
}
BENCHMARK(BM_ImpostersBatch)->Unit(benchmark::kMillisecond);

void BM_ImpostersRenderOnce(benchmark::State& state) {
  TImposterScene& s = Imposters();
  // Uses the same positions, camera vectors and last argument as the batch, so the two differ in
  // how the quads are submitted. Storing this closure replaces the batch's.
  s.Hook.Call = [&s](TRenderContextInfo& rci) {
    for (const TVector4f& p : s.Positions) s.Imposter->RenderOnce(rci, p, TImposterScene::CameraVector(rci, p), 0.05f);
  };
  for (auto _ : state) s.Frame.Buffer->Render();
}
BENCHMARK(BM_ImpostersRenderOnce)->Unit(benchmark::kMillisecond);

}  // namespace
