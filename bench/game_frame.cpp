// The game render tree's frame at 1024 x 768 on the headless context, post-processing off: 2,000
// cubes under the tree's game-object container, drawn through the tree's frame (view regions, shadow
// set-up, its children, the overlays and the GUI root), against the same 2,000 cubes in a plain scene
// sorted and culled as the game's scene is. Both frames run in the same iterations, each finished on
// the driver before the clock is read; the counter "ratio" is the tree's frame time over the plain
// scene's (the tree's own work should stay within a tenth of the frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/HeadlessScene.h"
#include "render/game/XRender.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

using namespace kvr;

namespace {

constexpr int W = 1024, H = 768;
constexpr int kColumns = 50, kRows = 40;  // 2,000 cubes

// The cubes on a grid in the ground plane around the origin, and a light over them.
void AddCubes(TKVRBaseSceneObject& parent) {
  for (int i = 0; i < kColumns * kRows; ++i) {
    auto* cube = parent.AddNewChild<TKVRCube>();
    cube->Position()->SetPoint(float(i % kColumns - kColumns / 2) * 1.5f, 0, float(i / kColumns - kRows / 2) * 1.5f);
  }
  parent.AddNewChild<TKVRLightSource>()->Position()->SetPoint(30, 40, 50);
}

// Renders a frame and waits until the driver has drawn it.
void Frame(TKVRSceneBuffer& buffer) {
  buffer.Render();
  TKVRContext* context = buffer.RenderingContext();
  context->Activate();
  GL->glFinish();
  context->Deactivate();
}

// The buffer's last frame, RGBA.
std::vector<uint8_t> Pixels(TKVRSceneBuffer& buffer) {
  std::vector<uint8_t> out(size_t(W) * H * 4);
  TKVRContext* context = buffer.RenderingContext();
  context->Activate();
  GL->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  context->Deactivate();
  return out;
}

void BM_GameFrame(benchmark::State& state) {
  // The game's scene and its tree; the camera is the tree's strategy camera over the grid.
  TXRender render;
  TXRenderTree& tree = *render.RenderTree();
  tree.SetHDRType(htNone);
  AddCubes(*tree.SceneObjectCollection());
  std::unique_ptr<TKVRSceneBuffer> gameBuffer = bench::MakeHeadlessBuffer(W, H);
  if (!gameBuffer->HasRenderingContext()) {
    state.SkipWithError("no headless GL context");
    return;
  }
  TKVRCamera* gameCamera = tree.CameraList()->Camera();
  gameCamera->Position()->SetPoint(0, 45, 55);
  gameBuffer->SetCamera(gameCamera);

  // The same cubes and camera in a plain scene.
  bench::THeadlessScene plain(W, H);
  plain.Scene->SetObjectsSorting(osRenderBlendedLast);
  plain.Scene->SetVisibilityCulling(vcObjectBased);
  AddCubes(*plain.Scene->Objects());
  auto* target = plain.Scene->Objects()->AddNewChild<TKVRDummyCube>();
  plain.Camera->Position()->SetPoint(0, 45, 55);
  plain.Camera->SetTargetObject(target);

  // Display lists compiled once; both frames show the same picture, so both draw the same cubes.
  Frame(*gameBuffer);
  Frame(*plain.Buffer);
  const std::vector<uint8_t> a = Pixels(*gameBuffer), b = Pixels(*plain.Buffer);
  size_t differing = 0, drawn = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    differing += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    drawn += a[i] || a[i + 1] || a[i + 2];
  }
  if (differing > a.size() / 4 / 100 || drawn < a.size() / 4 / 10) {
    state.SkipWithError("the tree's frame and the plain scene's frame do not show the same cubes");
    return;
  }
  using TClock = std::chrono::steady_clock;
  double treeTime = 0, plainTime = 0;
  for (auto _ : state) {
    const auto t0 = TClock::now();
    Frame(*gameBuffer);
    const auto t1 = TClock::now();
    Frame(*plain.Buffer);
    const auto t2 = TClock::now();
    treeTime += std::chrono::duration<double, std::milli>(t1 - t0).count();
    plainTime += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["tree_ms"] = treeTime / n;
  state.counters["plain_ms"] = plainTime / n;
  state.counters["ratio"] = plainTime > 0 ? treeTime / plainTime : 0;
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
