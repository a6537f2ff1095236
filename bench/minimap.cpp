// The minimap on the headless context. The overlay of a frame (2,000 markers and a 256 x 256 fog
// of war with many runs per row) against the same quads drawn from one vertex array prepared once;
// the target is at most twice the prepared draw. The picture's render time (the map from above
// into the texture through the frame buffer) is reported too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "gui/hud/XMiniMap.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneGraph.h"

using namespace kvr;

namespace {

// Times the minimap's overlay, the same quads from prepared arrays, and the picture's render, all
// on one TSetup that is built on first use and kept until exit. Setup fills the fog, places the
// markers and leaves the context active, so the benchmarks call GL directly. The prepared
// benchmark takes its fog quads from FogVertices after one overlay draw and works out the marker
// corners itself, then repeats only the draw calls. Since the context is shared, matrices and
// viewport changed in a loop are put back before the iteration ends.
constexpr int cGrid = 256, cMarkers = 2000, cView = 512;

// A fog of war whose rows hold runs of 1 to 8 cells, alternately seen and unseen.
class TFog : public TXFogOfWarPart {
public:
  // Fills Seen and RunEnd together. Each cell of a run stores the index of the run's last cell, so
  // a reader can jump ahead from wherever it stands. A run of 5 from column 10 of row 2 covers
  // cells 522 to 526, and all five hold 526.
  TFog() {
    SetVisible(true);
    Seen.resize(size_t(cGrid) * cGrid);
    RunEnd.resize(Seen.size());
    uint32_t seed = 12345;
    // A linear congruential step that wraps at 32 bits. The fixed seed gives the same fog on every
    // run, and callers take the high bits because the low bits of such a generator repeat after
    // short periods.
    const auto next = [&seed] { return seed = seed * 134775813u + 1; };
    for (int r = 0; r < cGrid; ++r) {
      int c = 0, seen = int(next() >> 31);
      while (c < cGrid) {
        // The run is cut at the row's end, so RunEnd never points into the next row.
        const int length = std::min(cGrid - c, 1 + int((next() >> 16) % 8));
        for (int k = 0; k < length; ++k) {
          Seen[size_t(r * cGrid + c + k)] = seen;
          RunEnd[size_t(r * cGrid + c + k)] = r * cGrid + c + length - 1;
        }
        c += length;
        seen = 1 - seen;
      }
    }
  }
  bool FogEnabled() const override { return true; }
  TVector4f FogColor() const override { return {0, 0, 0, 0.6f}; }
  int32_t LOSColumns() const override { return cGrid; }
  int32_t LOSRows() const override { return cGrid; }
  int32_t LOSVisibility(int32_t index) const override { return Seen[size_t(index)]; }
  int32_t LOSRunEnd(int32_t index) const override { return RunEnd[size_t(index)]; }
  std::vector<int32_t> Seen, RunEnd;
};

// Ground of the map's size in two colours.
class TGround : public TKVRBaseSceneObject {
public:
  TGround() { IncludeObjectStyle(osDirectDraw); }
  void BuildList(TRenderContextInfo& rci) override {
    // With lighting on, glColor3f would normally not decide the colour of the quad.
    if (rci.GLStates) rci.GLStates->Disable(capLighting);
    // Half the grid, 128, so the quad spans -128 to 128 on X and Z, as the size passed to
    // SetMapSize does.
    const float h = cGrid / 2.0f;
    GL->glBegin(GL_QUADS);
    GL->glColor3f(0.2f, 0.6f, 0.2f);
    GL->glVertex3f(-h, 0, -h), GL->glVertex3f(-h, 0, h), GL->glVertex3f(h, 0, h), GL->glVertex3f(h, 0, -h);
    GL->glEnd();
  }
};

// Rci points to States and the map points to Fog, so both are declared before the map and outlive
// it.
struct TSetup {
  std::unique_ptr<TKVRContext> Context;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TKVRScene Scene;
  TFog Fog;
  std::unique_ptr<TXMiniMap> Map;

  TSetup() {
    AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
    LoadGLLibraries();
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, cView, cView, 1);
    // The context stays active until the destructor; the benchmarks rely on this and don't
    // activate it themselves.
    Context->Activate();
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = cView;
    GL->glViewport(0, 0, cView, cView);
    States.Disable(capDepthTest);
    States.Disable(capLighting);
    Map = std::make_unique<TXMiniMap>();
    Map->Width = Map->Height = 256;
    Map->HAlign = halLeft;
    Map->VAlign = valTop;
    Map->FogOfWar = &Fog;
    Map->FrustumVisible = true;
    Map->ViewQuad = {TAffineVector{-30, 0, -20}, TAffineVector{30, 0, -20}, TAffineVector{40, 0, 20},
                     TAffineVector{-40, 0, 20}};
    Map->MMPrimitives().Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
    TXMMPrimitiveItem* item = Map->MMPrimitives().AddItem();
    // CreatePrimitive below asks for this name, and BM_PreparedQuads reads the size back through
    // GetItem(0), so this has to stay the first item.
    item->Name = "unit";
    item->Width = item->Height = 3;
    item->RightBottom = {1, 1};
    Map->SetCamera(Scene.Objects()->AddNewChild<TKVRCamera>());
    Map->SetTargetObject(Scene.Objects()->AddNewChild<TGround>());
    Map->SetMapSize(cGrid, cGrid);
    uint32_t seed = 777;
    const auto unit = [&seed] {
      seed = seed * 134775813u + 1;
      // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1. A float
      // holds 24 bits exactly, so nothing rounds up to 1; 0x800000 gives 0.5.
      return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < cMarkers; ++i) {
      TXPrimitive* m = Map->CreatePrimitive("unit");
      // Shifting by a half before scaling puts each coordinate in -128 to 128, on the map.
      m->SetPosition((unit() - 0.5f) * cGrid, (unit() - 0.5f) * cGrid);
      const float a = unit() * 6.2831853f;
      m->SetDirection(std::cos(a), std::sin(a));
    }
  }
  // The map goes first, while the context is still active. Left to member destruction, it would go
  // after this body, when the platform context has been released.
  ~TSetup() {
    Map.reset();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
};

TSetup& Setup() {
  static TSetup setup;
  return setup;
}

void BM_MiniMapOverlay(benchmark::State& state) {
  TSetup& s = Setup();
  for (auto _ : state) {
    s.Map->RenderOverlay(s.Rci, cView, cView);
    // Waits for the queued GL work, so its cost falls inside the iteration.
    GL->glFinish();
  }
  state.counters["fog quads"] = double(s.Map->FogVertices().size() / 4);
  state.counters["markers"] = cMarkers;
}
BENCHMARK(BM_MiniMapOverlay)->Unit(benchmark::kMillisecond);

// The overlay's quads (fog and markers, with the markers' texture coordinates) from one array.
void BM_PreparedQuads(benchmark::State& state) {
  TSetup& s = Setup();
  // One overlay is drawn before the loop so that FogVertices is filled even when this benchmark
  // runs alone.
  s.Map->RenderOverlay(s.Rci, cView, cView);
  std::vector<float> fog;
  for (const TXMapPoint& p : s.Map->FogVertices()) fog.insert(fog.end(), {p.X, p.Z});
  std::vector<float> markers;
  const TXMMPrimitiveItem* d = s.Map->MMPrimitives().GetItem(0);
  for (int i = 0; i < s.Map->GetPrimitiveCount(); ++i) {
    const TXPrimitive* m = s.Map->GetPrimitive(i);
    const TXMapPoint c = s.Map->MapToOverlay(m->Position.X, m->Position.Z);
    const float hw = d->Width * 0.5f, hh = d->Height * 0.5f, dx = m->Direction.X, dz = m->Direction.Z;
    // Each row is a corner offset followed by its texture coordinates. The offset is turned by the
    // marker's direction: with half sizes of 1.5, direction (0, 1) leaves (1.5, 1.5) as it is and
    // direction (1, 0) makes it (-1.5, 1.5). The insert puts the texture pair first, giving four
    // floats per vertex.
    const std::array<std::array<float, 4>, 4> corners{{{hw, hh, 0, 0}, {-hw, hh, 1, 0}, {-hw, -hh, 1, 1}, {hw, -hh, 0, 1}}};
    for (const auto& k : corners)
      markers.insert(markers.end(), {k[2], k[3], c.X + dz * k[0] - dx * k[1], c.Z + dx * k[0] + dz * k[1]});
  }
  for (auto _ : state) {
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    // With an identity projection this maps -128..128 to -1..1, so one overlay unit is one pixel
    // of the 256-pixel map.
    GL->glScalef(2.0f / 256, 2.0f / 256, 1);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    // GL counts rows from the bottom, so the top left map starts at y = 512 - 256 = 256.
    GL->glViewport(0, cView - 256, 256, 256);
    // The same colour as TFog::FogColor. The marker material is applied only after the fog is
    // drawn.
    GL->glColor4f(0, 0, 0, 0.6f);
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glVertexPointer(2, GL_FLOAT, 0, fog.data());
    GL->glDrawArrays(GL_QUADS, 0, GLsizei(fog.size() / 2));
    s.Map->MMPrimitives().Material().Apply(s.Rci);
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), markers.data());
    // Positions start two floats into each vertex, after the texture pair, hence the offset and
    // the shared stride of four floats.
    GL->glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), markers.data() + 2);
    GL->glDrawArrays(GL_QUADS, 0, GLsizei(markers.size() / 4));
    s.Map->MMPrimitives().Material().UnApply(s.Rci);
    GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    // The projection stack is still selected here, so it is popped before switching back to
    // modelview.
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPopMatrix();
    GL->glViewport(0, 0, cView, cView);
    GL->glFinish();
  }
  // Two floats per vertex and four vertices per quad make 8 floats.
  state.counters["fog quads"] = double(fog.size() / 8);
}
BENCHMARK(BM_PreparedQuads)->Unit(benchmark::kMillisecond);

void BM_MiniMapPicture(benchmark::State& state) {
  TSetup& s = Setup();
  // Without frame buffer support the benchmark reports an error and returns before the loop, so no
  // time is given for a picture that was not drawn.
  if (!s.Map->FBOEnable()) {
    state.SkipWithError("no frame buffer objects");
    return;
  }
  for (auto _ : state) s.Map->UpdateMiniMap();
  state.counters["pixels"] = double(s.Map->TextureWidth()) * s.Map->TextureHeight();
}
BENCHMARK(BM_MiniMapPicture)->Unit(benchmark::kMillisecond);

}  // namespace
