// LOD actors: one frame of 2,000 proxies of 4 models (level choice, push, advance, pull) without
// drawing (target under 1 ms); AddToMeshPool of 1,000 instances of a 500-triangle model against a
// plain loop of the same transforms (target at least 0.7 of its rate); and a pooled frame of 1,000
// instances against 1,000 display-list draws on the headless context (the pool at least 3 times
// faster).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HeadlessScene.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCustomObjects.h"

using namespace kvr;

namespace {

// A morph model of a grid of Columns x Rows quads (two triangles each) with Targets frames, as
// kvm bytes.
std::string GridModel(int Columns, int Rows, int Targets) {
  TKVRBaseMesh mesh;
  auto* m = new TMorphableMeshObject(&mesh.MeshObjects());
  m->Layout = mlFaceGroups;
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  const int w = Columns + 1;
  for (int r = 0; r < Rows; ++r)
    for (int c = 0; c < Columns; ++c) {
      const int a = r * w + c;
      for (int k : {a, a + 1, a + w + 1, a, a + w + 1, a + w})
        g->AddIndexTexCoord(k, float(k % w) / Columns, float(k / w) / Rows);
    }
  for (int t = 0; t < Targets; ++t) {
    auto* target = new TMeshMorphTarget(&m->MorphTargets);
    for (int r = 0; r <= Rows; ++r)
      for (int c = 0; c <= Columns; ++c) {
        target->Positions.Add(0.01f * c + 0.001f * t, 0.01f * r, 0);
        target->Normals.Add(0, 0, 1);
      }
  }
  m->MorphTo(0);
  TMemoryStream bytes;
  mesh.SaveToStream("grid.kvm", &bytes);
  return std::string(bytes.View());
}

// An actor of one set with levels at 0, 20 and 50 on the model, playing a loop over its frames.
std::unique_ptr<TXLODActor> GridActor(TXMeshObjectsLibrary& Library, const std::string& Name, const std::string& Bytes,
                                      int Targets, bool Pooled) {
  auto actor = std::make_unique<TXLODActor>();
  actor->MeshObjectsLibrary = &Library;
  actor->Reference = aarMorph;
  actor->MeshPooled = Pooled;
  actor->SetDistanceMax(1000);
  TXLODActorCollection* set = actor->AddCollection();
  for (float d : {0.0f, 20.0f, 50.0f}) {
    TXLODActorItem* level = set->AddLevel();
    level->SetDistanceMin(d);
    TStringStream stream(Bytes);
    level->LoadLODMesh(Name, &stream);
  }
  actor->SetActorIndex(0);
  actor->SetLODIndex(0);
  actor->SetDirectEndFrame(Targets - 1);
  return actor;
}

struct TPoolModel {
  TXMeshObjectsLibrary Library;
  std::unique_ptr<TXLODActor> Actor = GridActor(Library, "grid.kvm", GridModel(25, 10, 1), 1, true);
  std::vector<TMatrix4f> Instances;
  TPoolModel() {
    for (int i = 0; i < 1000; ++i) {
      TMatrix4f m = IdentityMatrix;
      m.V[3] = {-4 + 0.25f * (i % 32), -4 + 0.25f * (i / 32), 0, 1};
      Instances.push_back(m);
    }
  }
};

struct TFrameHook {
  std::function<void(TRenderContextInfo&)> Call;
  void Run(TObject*, TRenderContextInfo& rci) {
    if (Call) Call(rci);
  }
};

struct TDrawScene {
  bench::THeadlessScene Frame;
  TFrameHook Hook;
  TKVRMaterialLibrary Materials;
  TPoolModel Pooled;
  TXMeshObjectsLibrary ListLibrary;
  std::unique_ptr<TXLODActor> Listed = GridActor(ListLibrary, "grid.kvm", GridModel(25, 10, 1), 1, false);
  TDrawScene() {
    Frame.Scene->Objects()->AddNewChild<TKVRRenderPoint>()->RegisterCallback(
        KVRRenderMethod<TFrameHook, &TFrameHook::Run>(&Hook), TKVRNotifyMethod{});
    Materials.Materials().Add()->SetName("m");
    Listed->Material()->SetMaterialLibrary(&Materials);
    Listed->SetMaterialIndex(0);
    Listed->SetOptions(1u << aoRenderOptimize);
    Listed->SetRenderOptimizeOptions(1u << baroCompileFrameOnRequest);
  }
};

TDrawScene& DrawScene() {
  static TDrawScene scene;
  return scene;
}

void BM_ProxyFrame(benchmark::State& state) {
  // The headless context class goes first: a mesh-objects library makes its off-screen viewer,
  // which would otherwise register the window system's contexts.
  DrawScene();
  TXMeshObjectsLibrary library;
  std::vector<std::unique_ptr<TXLODActor>> actors;
  for (int m = 0; m < 4; ++m)
    actors.push_back(GridActor(library, "m" + std::to_string(m) + ".kvm", GridModel(4, 4, 20), 20, false));
  std::vector<std::unique_ptr<TXLODProxyActor>> proxies;
  std::vector<float> distances;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(0, 80);
  for (int i = 0; i < 2000; ++i) {
    auto p = std::make_unique<TXLODProxyActor>();
    p->SetLODActor(actors[size_t(i % 4)].get());
    p->EndFrame = 19;
    p->AnimationMode = aamLoop;
    proxies.push_back(std::move(p));
    const float x = d(rng);
    distances.push_back(x * x);
  }
  double time = 0;
  for (auto _ : state) {
    time += 0.016;
    for (size_t i = 0; i < proxies.size(); ++i) {
      TXLODProxyActor& p = *proxies[i];
      TXLODActor& a = *p.LODActor();
      p.LODIndex = TXLODActor::FindLODByDistance(a.GetCollection(p.ActorIndex), distances[i]);
      p.AdvanceTo({0.016, time});
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(proxies.size()));
}
BENCHMARK(BM_ProxyFrame)->Unit(benchmark::kMicrosecond);

// The pool flushes every 43 instances here; the draw itself is left out of this measure (the
// frame benchmarks below draw), so the pool's own work meets the plain loop's.
struct TNoDraws {
  static inline decltype(TKVRGLDispatch::glDrawArrays) Saved = nullptr;
  TNoDraws() {
    Saved = GL->glDrawArrays;
    GL->glDrawArrays = [](GLenum, GLint, GLsizei) {};
  }
  ~TNoDraws() { GL->glDrawArrays = Saved; }
};

void BM_AddToMeshPool(benchmark::State& state) {
  TDrawScene& s = DrawScene();
  TPoolModel model;
  TRenderContextInfo rci;
  rci.Clear();
  s.Frame.Buffer->RenderingContext()->Activate();
  TNoDraws noDraws;
  model.Actor->BeginMeshPool(rci, 1000);  // the arrays are allocated once, before the measure
  for (auto _ : state) {
    model.Actor->BeginMeshPool(rci, 1000);
    for (const TMatrix4f& m : model.Instances) model.Actor->AddToMeshPool(rci, m);
    benchmark::DoNotOptimize(CurrentMeshPool()->PoolCount);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  s.Frame.Buffer->RenderingContext()->Deactivate();
}
BENCHMARK(BM_AddToMeshPool)->Unit(benchmark::kMillisecond);

// The same corners moved by the same matrices in a plain loop: the rate the pool is measured by.
void BM_PlainTransformLoop(benchmark::State& state) {
  TPoolModel model;
  TMeshObjectList& list = model.Actor->GetLevel(0, 0)->LevelMeshObjects();
  auto* mesh = static_cast<TMorphableMeshObject*>(list.ItemAt(0));
  const auto* group = static_cast<const TFGIndexTexCoordList*>(mesh->Groups.GetItem(0));
  std::vector<TAffineVector> out(size_t(group->Indices.Count()) * 1000), normals(out.size()), tex(out.size());
  for (auto _ : state) {
    size_t at = 0;
    for (const TMatrix4f& m : model.Instances)
      for (int k = 0; k < group->Indices.Count(); ++k, ++at) {
        const int32_t v = group->Indices[k];
        out[at] = PointTransform(mesh->Positions[v], m);
        normals[at] = AffineVectorRotate(mesh->Normals[v], m);
        tex[at] = group->GroupTexCoords[k];
      }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainTransformLoop)->Unit(benchmark::kMillisecond);

void BM_PooledFrame(benchmark::State& state) {
  TDrawScene& s = DrawScene();
  s.Hook.Call = [&s](TRenderContextInfo& rci) {
    rci.GLStates->Disable(capLighting);
    s.Pooled.Actor->BeginMeshPool(rci, 1000);
    for (const TMatrix4f& m : s.Pooled.Instances) s.Pooled.Actor->AddToMeshPool(rci, m);
    s.Pooled.Actor->RenderMeshPool(rci);
  };
  s.Frame.Buffer->Render();  // allocates the pool's arrays
  for (auto _ : state) s.Frame.Buffer->Render();
}
BENCHMARK(BM_PooledFrame)->Unit(benchmark::kMillisecond);

void BM_DisplayListFrame(benchmark::State& state) {
  TDrawScene& s = DrawScene();
  s.Hook.Call = [&s](TRenderContextInfo& rci) {
    rci.GLStates->Disable(capLighting);
    for (const TMatrix4f& m : s.Pooled.Instances) {
      GL->glPushMatrix();
      GL->glMultMatrixf(&m.V[0].X);
      s.Listed->RenderLOD(rci);
      GL->glPopMatrix();
    }
  };
  s.Frame.Buffer->Render();  // compiles the display list
  for (auto _ : state) s.Frame.Buffer->Render();
}
BENCHMARK(BM_DisplayListFrame)->Unit(benchmark::kMillisecond);

}  // namespace
