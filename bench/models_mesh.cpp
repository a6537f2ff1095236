// Direct drawing of one mesh object of 50,000 triangles in 20 face groups over 5 library
// materials (as objects that draw every frame do), with group by material on and off, against
// the same arrays drawn by plain glDrawElements with the same material applies. Both draw 8
// times inside one frame of a 128 x 128 headless buffer, so the frame's own work weighs little;
// the frame ends with glFinish, so the driver's work is inside the iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/HeadlessScene.h"
#include "models/KVRMeshObjects.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

using namespace kvr;

namespace {

constexpr int kColumns = 250, kRows = 100;  // 25,000 quads
constexpr int kGroups = 20, kMaterials = 5, kDrawsPerFrame = 8;

struct TBench : kvr::bench::THeadlessScene {
  TKVRMaterialLibrary Library;
  TMeshObjectList Meshes;
  TMeshObject* Mesh = nullptr;
  TKVRDirectOpenGL* Draw = nullptr;

  TBench() {
    for (int m = 0; m < kMaterials; ++m) {
      TKVRLibMaterial* lib = Library.Materials().Add();
      lib->SetName("m" + std::to_string(m));
      lib->Material().FrontProperties().Diffuse().SetColor({0.2f * m, 1 - 0.2f * m, 0.5f, 1});
    }
    // A grid over the view, its quads split into groups whose materials take turns.
    Mesh = new TMeshObject(&Meshes);
    Mesh->Layout = mlFaceGroups;
    for (int y = 0; y <= kRows; ++y)
      for (int x = 0; x <= kColumns; ++x) {
        Mesh->Positions.Add(-4 + 8.0f * x / kColumns, -4 + 8.0f * y / kRows, 0);
        Mesh->Normals.Add(0, 0, 1);
        Mesh->TextureCoords.Add(float(x) / kColumns, float(y) / kRows, 0);
      }
    std::vector<TFGVertexIndexList*> groups;
    for (int g = 0; g < kGroups; ++g) {
      groups.push_back(new TFGVertexIndexList(&Mesh->Groups));
      groups.back()->GroupMaterialName = "m" + std::to_string(g % kMaterials);
    }
    const int quadsPerGroup = kColumns * kRows / kGroups;
    for (int q = 0; q < kColumns * kRows; ++q) {
      const int x = q % kColumns, y = q / kColumns;
      const int a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 2, d = a + kColumns + 1;
      TIntegerList& idx = groups[static_cast<size_t>(q / quadsPerGroup)]->Indices;
      idx.Add3(a, b, c);
      idx.Add3(a, c, d);
    }
    Mesh->PrepareMaterials(&Library.Materials());
    Draw = Scene->Objects()->AddNewChild<TKVRDirectOpenGL>();
    Draw->SetUseBuildList(false);
  }

  void Frame() {
    Buffer->Render();
    Buffer->RenderingContext()->Activate();
    GL->glFinish();
    Buffer->RenderingContext()->Deactivate();
  }

  // The reference: the same arrays and material applies, one glDrawElements per group.
  void DrawPlain(TRenderContextInfo& rci, bool grouped) {
    GL->glVertexPointer(3, GL_FLOAT, 0, Mesh->Positions.List());
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glNormalPointer(GL_FLOAT, 0, Mesh->Normals.List());
    GL->glEnableClientState(GL_NORMAL_ARRAY);
    GL->glTexCoordPointer(2, GL_FLOAT, sizeof(TAffineVector), Mesh->TextureCoords.List());
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    auto drawGroup = [&](int g) {
      const TIntegerList& idx = static_cast<TFGVertexIndexList*>(Mesh->Groups.GetItem(g))->Indices;
      GL->glDrawElements(GL_TRIANGLES, idx.Count(), GL_UNSIGNED_INT, idx.List());
    };
    if (grouped) {
      for (int m = 0; m < kMaterials; ++m) {
        TKVRLibMaterial* lib = Library.Materials().GetItems(m);
        lib->Apply(rci);
        for (int g = m; g < kGroups; g += kMaterials) drawGroup(g);
        lib->UnApply(rci);
      }
    } else {
      for (int g = 0; g < kGroups; ++g) {
        TKVRLibMaterial* lib = Mesh->Groups.GetItem(g)->MaterialEntry;
        lib->Apply(rci);
        drawGroup(g);
        lib->UnApply(rci);
      }
    }
    GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

void BM_MeshObjectDraw(benchmark::State& state) {
  TBench& b = Bench();
  b.Mesh->DrawOptions = state.range(0) != 0 ? 1 : 0;
  b.Draw->OnRender = [&b](TObject*, TRenderContextInfo& rci) {
    rci.MaterialLibrary = &b.Library;
    for (int k = 0; k < kDrawsPerFrame; ++k) b.Mesh->DrawMesh(rci);
    rci.MaterialLibrary = nullptr;
  };
  for (auto _ : state) b.Frame();
  state.counters["triangles"] = b.Mesh->TriangleTotal();
  state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
}
BENCHMARK(BM_MeshObjectDraw)->ArgName("grouped")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PlainDrawElements(benchmark::State& state) {
  TBench& b = Bench();
  const bool grouped = state.range(0) != 0;
  b.Draw->OnRender = [&b, grouped](TObject*, TRenderContextInfo& rci) {
    for (int k = 0; k < kDrawsPerFrame; ++k) b.DrawPlain(rci, grouped);
  };
  for (auto _ : state) b.Frame();
  state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
}
BENCHMARK(BM_PlainDrawElements)->ArgName("grouped")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
