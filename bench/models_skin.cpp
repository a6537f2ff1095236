// Processor skinning of a 20,000-vertex mesh with four weights per vertex (positions and normals,
// through the pooled path with an empty face group, so nothing is emitted) against a plain loop
// of the same weighted transforms; a kvm load of a model of about 30 MB against reading the same
// bytes into memory; and the time advance of 10,000 actors. Compare each pair's rates in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRFileKVM.h"
#include "models/KVRSkinnedMesh.h"
#include "models/XBaseActor.h"
#include "render/scene/KVRRenderContextInfo.h"

using namespace kvr;

namespace {

// The four weights of 0.25 given to each vertex sum to 1, so the blended result needs no division
// by their total.
constexpr int kVertices = 20000, kBones = 16, kWeights = 4;

// Both skinning benchmarks build their own copy of this fixture, so they work on equal vertices,
// weights and bone matrices. The mesh feeds the pooled path, and Matrices holds the same bone
// transforms for the plain loop.
struct TSkinBench {
  TSkinnedMeshObject Mesh;
  std::vector<TMatrix4f> Matrices;
  TSkinBench() {
    Mesh.Layout = mlFaceGroups;
    new TFGVertexNormalTexIndexList(&Mesh.Groups);
    Mesh.SetWeightsPerVertex(kWeights);
    Mesh.SetWeightCount(kVertices);
    for (int v = 0; v < kVertices; ++v) {
      Mesh.Positions.Add(v * 0.001f, (v % 100) * 0.01f, 0.5f);
      Mesh.Normals.Add(0, 0, 1);
      // The offsets 0, 5, 10 and 15 differ modulo 16, so a vertex never names the same bone twice:
      // vertex 14 gets bones 14, 3, 8 and 13.
      for (int j = 0; j < kWeights; ++j) Mesh.SetWeight(v, j, (v + j * 5) % kBones, 0.25f);
    }
    for (int b = 0; b < kBones; ++b) {
      auto* track = new TSkeletonFrame(&Mesh.BoneTracks);
      track->RotationKind = rkQuaternion;
      track->Translations.Add(0.1f * b, 0, 0);
      track->Orientations.Add(TQuaternion{0, 0, 0.1f * b, 1});
      // Pushed in bone order, so a BoneID indexes Matrices directly. Each track has one
      // translation and one orientation, hence matrix 0.
      Matrices.push_back(track->LocalMatrices()[0]);
    }
    Mesh.TrackFrameCount = 1;
  }
};

void BM_SkinProcessor(benchmark::State& state) {
  TSkinBench b;
  TRenderContextInfo rci;
  rci.Clear();
  TAffineVectorList p, n, t;
  for (auto _ : state) {
    int32_t counter = 0;
    b.Mesh.PoolLerp(0, 0, 0.5f, rci, IdentityMatrix, p, n, t, counter);
    benchmark::DoNotOptimize(b.Mesh.SkinnedPositions.List());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_SkinProcessor)->Unit(benchmark::kMicrosecond);

void BM_SkinPlainLoop(benchmark::State& state) {
  TSkinBench b;
  std::vector<TAffineVector> pos(kVertices), nor(kVertices);
  std::vector<int32_t> bones(kVertices * kWeights);
  std::vector<float> weights(kVertices * kWeights);
  // Weights are copied into flat arrays before timing starts, so the timed loop makes no accessor
  // calls. Influence j of vertex v sits at v * 4 + j; influence 2 of vertex 3 is entry 14.
  for (int v = 0; v < kVertices; ++v)
    for (int j = 0; j < kWeights; ++j) {
      bones[v * kWeights + j] = b.Mesh.Weight(v, j).BoneID;
      weights[v * kWeights + j] = b.Mesh.Weight(v, j).Weight;
    }
  // Sums the vertex as transformed by each of its bones, scaled by the weight. Vectors are rows:
  // V[0] to V[2] hold the axes and V[3] the translation, which normals must skip because they are
  // directions. Blended normals are not scaled back to unit length.
  auto skin = [&](const TAffineVector* src, TAffineVector* dst, bool translate) {
    for (int v = 0; v < kVertices; ++v) {
      float x = 0, y = 0, z = 0;
      for (int j = 0; j < kWeights; ++j) {
        const float w = weights[v * kWeights + j];
        const TMatrix4f& m = b.Matrices[static_cast<size_t>(bones[v * kWeights + j])];
        const TAffineVector& s = src[v];
        float a = s.X * m.V[0].X + s.Y * m.V[1].X + s.Z * m.V[2].X;
        float c = s.X * m.V[0].Y + s.Y * m.V[1].Y + s.Z * m.V[2].Y;
        float d = s.X * m.V[0].Z + s.Y * m.V[1].Z + s.Z * m.V[2].Z;
        if (translate) {
          a += m.V[3].X;
          c += m.V[3].Y;
          d += m.V[3].Z;
        }
        x += w * a;
        y += w * c;
        z += w * d;
      }
      dst[v] = {x, y, z};
    }
  };
  for (auto _ : state) {
    skin(b.Mesh.Positions.List(), pos.data(), true);
    skin(b.Mesh.Normals.List(), nor.data(), false);
    benchmark::DoNotOptimize(pos.data());
    benchmark::DoNotOptimize(nor.data());
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_SkinPlainLoop)->Unit(benchmark::kMicrosecond);

// A kvm stream of 20,000 vertices in 94 frames (about 30 MB).
const std::string& KVMBytes() {
  // Built on the first call and kept. Both kvm benchmarks call this before their timed loop, so
  // the cost of building and saving the mesh stays out of the rates.
  static const std::string bytes = [] {
    TKVRBaseMesh mesh;
    auto* m = new TMorphableMeshObject(&mesh.MeshObjects());
    m->Layout = mlFaceGroups;
    auto* g = new TFGIndexTexCoordList(&m->Groups);
    constexpr int columns = 200;
    // Each pass adds one grid cell as two triangles; q = 0 gives 0, 1, 200 and 1, 201, 200.
    // Because q and the row length are even, q + 1 stays in the same row and no triangle wraps
    // round to the next. The bound keeps the far corner q + 201 below the vertex count.
    for (int q = 0; q + columns + 1 < kVertices; q += 2) {
      for (int c : {q, q + 1, q + columns}) g->AddIndexTexCoord(c, 0.5f, 0.5f);
      for (int c : {q + 1, q + columns + 1, q + columns}) g->AddIndexTexCoord(c, 0.5f, 0.5f);
      if (g->GroupTexCoords.Count() > 80000) break;
    }
    // Each frame repeats the flat grid, raised by 0.01 per frame: vertex 401 lies at (1, 2), with
    // a height of 0.93 in frame 93.
    for (int f = 0; f < 94; ++f) {
      auto* target = new TMeshMorphTarget(&m->MorphTargets);
      for (int v = 0; v < kVertices; ++v)
        target->Positions.Add(static_cast<float>(v % columns), static_cast<float>(v / columns), 0.01f * f);
    }
    TStringStream out;
    mesh.SaveToStream("bench.kvm", &out);
    return out.DataString();
  }();
  return bytes;
}

void BM_KVMLoad(benchmark::State& state) {
  const std::string& bytes = KVMBytes();
  for (auto _ : state) {
    // A new mesh and a new stream in each pass make every load start empty and at the first byte;
    // building and destroying them is part of the measured time.
    TKVRBaseMesh mesh;
    TStringStream in(bytes);
    mesh.LoadFromStream("bench.kvm", &in);
    benchmark::DoNotOptimize(mesh.MeshObjects().Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_KVMLoad)->Unit(benchmark::kMillisecond);

void BM_KVMBytesIntoMemory(benchmark::State& state) {
  const std::string& bytes = KVMBytes();
  for (auto _ : state) {
    TStringStream in(bytes);
    TMemoryStream memory;
    memory.LoadFromStream(in);
    benchmark::DoNotOptimize(memory.Memory());
  }
  // Counts the same bytes as BM_KVMLoad, which makes the two rates directly comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_KVMBytesIntoMemory)->Unit(benchmark::kMillisecond);

void BM_AdvanceTime10000Actors(benchmark::State& state) {
  TKVRBaseMesh model;
  std::vector<std::unique_ptr<TXBaseActor>> actors;
  for (int i = 0; i < 10000; ++i) {
    auto actor = std::make_unique<TXBaseActor>();
    auto* m = new TMorphableMeshObject(&actor->MeshObjects());
    for (int t = 0; t < 8; ++t) new TMeshMorphTarget(&m->MorphTargets);
    actor->Reference = aarMorph;
    actor->FinishLoading();
    actor->AnimationMode = aamLoop;
    // Intervals run from 40 to 89, so the actors do not all share one animation pace; actor 73
    // gets 63.
    actor->Interval = 40 + i % 50;
    actors.push_back(std::move(actor));
  }
  const TKVRProgressTimes step{1.0 / 60, 0};
  // Actors are not reset between passes, so each pass goes on from the state the last one left.
  for (auto _ : state)
    for (auto& actor : actors) actor->AdvanceTime(step);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AdvanceTime10000Actors)->Unit(benchmark::kMicrosecond);

}  // namespace
