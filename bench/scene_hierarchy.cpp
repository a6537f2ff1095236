// Matrix upkeep in a large scene tree: 10,000 objects as 100 chains of 100 below one root. Moving one
// object marks the cached matrices of its subtree stale in one walk; reading the matrix of the chain's
// leaf then rebuilds only the stale ones on its way up.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/scene/KVRScene.h"

using namespace kvr;

namespace {

constexpr int kChains = 100;
constexpr int kDepth = 100;

struct TTree {
  TKVRBaseSceneObject Root;
  std::vector<std::vector<TKVRBaseSceneObject*>> Chains;

  TTree() {
    Chains.resize(kChains);
    for (int c = 0; c < kChains; ++c) {
      TKVRBaseSceneObject* parent = &Root;
      for (int d = 0; d < kDepth; ++d) {
        auto* child = new TKVRBaseSceneObject();
        child->Position()->SetPoint(0.5f, 0.25f, static_cast<float>(c));
        if (d % 7 == 0) child->TurnBy(10);
        parent->AddChild(child);
        Chains[c].push_back(child);
        parent = child;
      }
    }
    // Every cache filled once.
    for (auto& chain : Chains) benchmark::DoNotOptimize(chain.back()->GetAbsoluteMatrix());
  }
};

TTree& Tree() {
  static TTree tree;
  return tree;
}

// Moves an object at depth 50 back and forth, reading matrices after each move.
template <class TRead>
void MoveAndRead(benchmark::State& state, TRead read) {
  TKVRBaseSceneObject* moved = Tree().Chains[37][50];
  float step = 0.001f;
  for (auto _ : state) {
    moved->Translate(step, 0, 0);
    step = -step;
    read();
  }
}

// The leaf's absolute matrix: the 50 below the moved object are rebuilt on the way up.
void BM_MoveDeepObjectAndReadLeaf(benchmark::State& state) {
  MoveAndRead(state, [leaf = Tree().Chains[37].back()] { benchmark::DoNotOptimize(leaf->GetAbsoluteMatrix()); });
}
BENCHMARK(BM_MoveDeepObjectAndReadLeaf);

// Every leaf's inverse matrix: only the moved chain is rebuilt, the other 99 answer from their caches.
void BM_MoveDeepObjectAndReadAllInverses(benchmark::State& state) {
  MoveAndRead(state, [] {
    for (auto& chain : Tree().Chains) benchmark::DoNotOptimize(chain.back()->GetInverseAbsoluteMatrix());
  });
}
BENCHMARK(BM_MoveDeepObjectAndReadAllInverses);

// Repeated moves without a read: the stale walk stops where the flags are already set.
void BM_RepeatedMovesWithoutRead(benchmark::State& state) {
  TTree& tree = Tree();
  TKVRBaseSceneObject* moved = tree.Chains[12][1];
  float step = 0.001f;
  for (auto _ : state) {
    moved->Translate(step, 0, 0);
    step = -step;
  }
  benchmark::DoNotOptimize(tree.Chains[12].back()->GetAbsoluteMatrix());
}
BENCHMARK(BM_RepeatedMovesWithoutRead);

}  // namespace
