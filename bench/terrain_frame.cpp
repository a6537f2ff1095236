// The height field on the headless context: a 512 x 512 map (1024 sectors) of four tile blocks with
// random tiles and relief, drawn whole into a 512 x 512 frame.
//  - Cached: the material pass over clean sectors (display lists), against VBO: the same
//    triangles drawn from one vertex buffer per material (target: cached at most 1.5 times VBO).
//  - View16: only the 16 sectors under a 64 x 64-cell view (target: at most 1/20 of Cached).
//  - FullRebuild / BrushRebuild: every sector built again / the sectors one changed vertex dirties.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/TGA.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "models/XMaterialLibraryContainer.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"

using namespace kvr;

namespace {

// Map cells and frame pixels per side. They are equal, so with the projection set in Begin one
// cell covers one pixel.
constexpr int cMap = 512, cFrame = 512;

// The scene all cases draw. The constructor's order matters: the GL libraries and an active
// context come before anything that makes GL objects, and the blocks, terrain set and height data
// are filled before the field is given them and draws its first frame.
struct TWorld {
  std::unique_ptr<TKVRContext> Context;
  TXTileBlockLibrary Blocks;
  TXTerrainSet Set;
  TXTerrainData Data;
  TXHeightField Field;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  // The triangles of one material. Material is the index in the material library and Count is in
  // vertices, three to a triangle.
  struct TBuffer {
    int32_t Material;
    GLuint Name;
    GLsizei Count;
  };
  std::vector<TBuffer> Buffers;

  TWorld() {
    LoadGLLibraries();
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, cFrame, cFrame, 1);
    Context->Activate();
    TKVRMaterialLibrary& lib = Blocks.MaterialLibContainer().MaterialLibrary();
    const uint8_t colors[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
    for (int i = 0; i < 4; ++i) {
      TTGAImage atlas;
      atlas.SetSize(64, 64);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          uint8_t* p = atlas.Pixel(x, y);
          // A coloured pattern that differs from pixel to pixel. x * 3 is at most 189, so the xor
          // stays within a byte: for block 0 at x = 10, 200 ^ 30 = 214.
          p[0] = uint8_t(colors[i][0] ^ (x * 3)), p[1] = colors[i][1], p[2] = uint8_t(colors[i][2] ^ (y * 3)), p[3] = 255;
        }
      const std::string name = "Block" + std::to_string(i);
      lib.AddBitmapMaterial(name, atlas);
      auto b = std::make_unique<TXTileBlock>();
      b->SetTileBlockName(name);
      b->SetTileScheme(tsSingle);
      b->TileType = ttUsual;
      // Four by four tiles of 16 pixels fill the 64 x 64 atlas exactly.
      b->Rows = b->Cols = 4;
      b->TileSize = 16;
      b->MaterialLibrary = &lib;
      Blocks.Add(b);
    }
    Blocks.BindMaterials();
    Set.NULLTileBlock = Blocks.NULLTileBlock();
    for (int i = 0; i < 4; ++i) Set.AddEntry(Blocks.GetBlock(i), nullptr);
    Data.Resize(cMap, cMap);
    // The fixed seed gives the same terrain on every run, so timings of different runs compare the
    // same work.
    std::mt19937 random(7);
    // 512 cells have 513 vertices along a side, hence the <=. Heights run from 0 to 999 / 250 =
    // 3.996.
    for (int r = 0; r <= cMap; ++r)
      for (int c = 0; c <= cMap; ++c) Data.SetHeight(r, c, float(random() % 1000) / 250.0f);
    // Codes 0 to 3, as many as the entries added to the set above.
    for (int r = 0; r <= cMap; ++r)
      for (int c = 0; c <= cMap; ++c) Data.SetTileCodeAtVertex(r, c, uint8_t(random() % 4));
    Field.SetTerrainData(&Data);
    Field.SetTerrainSet(&Set);
    WholeView();
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = cFrame;
    Frame();  // builds every sector
    BuildBuffers();
  }

  void WholeView() {
    // The map is centred on the origin, so its corners lie at -256 and 256 in x and z.
    const float h = cMap / 2.0f;
    Field.ViewQuad = {{{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}}};
  }

  void Begin() {
    GL->glViewport(0, 0, cFrame, cFrame);
    GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    States.Enable(capDepthTest);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    // One unit per pixel, with a depth range of -100 to 100 that leaves ample room for the relief.
    GL->glOrtho(-cMap / 2.0, cMap / 2.0, -cMap / 2.0, cMap / 2.0, -100, 100);
    GL->glMatrixMode(GL_MODELVIEW);
    // The field's local frame (x, y, height) seen straight down its height axis.
    GL->glLoadIdentity();
  }

  void Frame() {
    Begin();
    Field.DoRender(Rci, true, false);
    // GL may queue commands and return early; waiting here puts the drawing itself into the
    // measured time.
    GL->glFinish();
  }

  // Every quad of every cell layer as two triangles, grouped by material.
  void BuildBuffers() {
    // Eight floats with no gaps. The stride and the offsets 3 and 6 in DrawBuffers rely on this
    // layout.
    struct TV {
      float X, Y, Z, NX, NY, NZ, S, T;
    };
    std::vector<std::vector<TV>> byMaterial(256);
    const int32_t h = cMap / 2;
    for (int32_t c = 0; c < cMap; ++c)
      for (int32_t r = 0; r < cMap; ++r) {
        // Columns count from the left and rows from the top: cell (0, 0) spans x from -256 to -255
        // and y from 255 to 256.
        const float x0 = float(c - h), y1 = float(h - r), x1 = x0 + 1, y0 = y1 - 1;
        uint8_t count = 0;
        Field.BuildCellTiles(count, x0, y1);
        // Corners in the order top left, top right, bottom right, bottom left; layer.Tex is read
        // with the same index.
        const float px[4] = {x0, x1, x1, x0}, py[4] = {y1, y1, y0, y0};
        float pz[4];
        for (int n = 0; n < 4; ++n) pz[n] = Field.GetCliffHeightAt(px[n], py[n]);
        for (uint8_t l = 0; l < count; ++l) {
          const TXCellTileLayer& layer = Field.Layers()[l];
          // Two triangles sharing the diagonal from corner 0 to corner 2, both counter-clockwise
          // seen from above.
          for (int n : {1, 0, 2, 2, 0, 3})
            byMaterial[size_t(layer.MaterialIndex)].push_back(
                {px[n], py[n], pz[n], 0, 0, 1, layer.Tex[size_t(n)].S, layer.Tex[size_t(n)].T});
        }
      }
    for (int32_t m = 0; m < 256; ++m) {
      if (byMaterial[size_t(m)].empty()) continue;
      TBuffer b{m, 0, GLsizei(byMaterial[size_t(m)].size())};
      GL->glGenBuffersARB(1, &b.Name);
      GL->glBindBufferARB(GL_ARRAY_BUFFER_ARB, b.Name);
      GL->glBufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(byMaterial[size_t(m)].size() * sizeof(TV)),
                          byMaterial[size_t(m)].data(), GL_STATIC_DRAW_ARB);
      Buffers.push_back(b);
    }
    // Unbound again, since with a buffer bound, later array pointers would be taken as offsets
    // into it.
    GL->glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  }

  void DrawBuffers() {
    Begin();
    // The layers of a cell share the same four corners and so the same depth; a strict less test
    // would drop whichever is drawn later.
    States.SetDepthFunc(testLessEqual);
    GL->glEnableClientState(GL_VERTEX_ARRAY);
    GL->glEnableClientState(GL_NORMAL_ARRAY);
    GL->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    TKVRLibMaterials& materials = Blocks.MaterialLibContainer().MaterialLibrary().Materials();
    const GLsizei stride = 8 * sizeof(float);
    for (const TBuffer& b : Buffers) {
      TKVRLibMaterial* lib = materials.GetItems(b.Material);
      lib->Apply(Rci);
      // The buffer has to be bound before the pointer calls, which record the bound buffer and
      // read their last argument as a byte offset into it.
      GL->glBindBufferARB(GL_ARRAY_BUFFER_ARB, b.Name);
      GL->glVertexPointer(3, GL_FLOAT, stride, nullptr);
      GL->glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
      GL->glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(6 * sizeof(float)));
      GL->glDrawArrays(GL_TRIANGLES, 0, b.Count);
      lib->UnApply(Rci);
    }
    GL->glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    GL->glDisableClientState(GL_VERTEX_ARRAY);
    GL->glDisableClientState(GL_NORMAL_ARRAY);
    GL->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL->glFinish();
  }
};

// Built on the first call and never destroyed. What one case changes, such as the view or a
// height, is still there for the next.
TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

void Cached(benchmark::State& state) {
  TWorld& w = World();
  w.WholeView();
  for (auto _ : state) w.Frame();
  state.counters["triangles"] = double(w.Field.TriangleCount());
}
BENCHMARK(Cached)->Unit(benchmark::kMillisecond)->Iterations(10);

// Draws the buffers as they were filled at construction; later height changes do not reach them.
void VBO(benchmark::State& state) {
  TWorld& w = World();
  int64_t vertices = 0;
  for (const auto& b : w.Buffers) vertices += b.Count;
  for (auto _ : state) w.DrawBuffers();
  state.counters["triangles"] = double(vertices / 3);
}
BENCHMARK(VBO)->Unit(benchmark::kMillisecond)->Iterations(10);

void View16(benchmark::State& state) {
  TWorld& w = World();
  // 1024 sectors on 512 x 512 cells are 16 cells a side, so 64 cells take four each way. The edge
  // stops at 31, short of 32 where another sector would begin.
  w.Field.ViewQuad = {{{-32, 0, -32}, {31, 0, -32}, {31, 0, 31}, {-32, 0, 31}}};
  for (auto _ : state) w.Frame();
  state.counters["triangles"] = double(w.Field.TriangleCount());
  // Puts the shared field back to the whole map for the cases that follow.
  w.WholeView();
}
BENCHMARK(View16)->Unit(benchmark::kMillisecond)->Iterations(50);

// Rebuilds through direct calls, with no frame drawn, so the time is that of building alone.
void FullRebuild(benchmark::State& state) {
  TWorld& w = World();
  for (auto _ : state) {
    w.Field.InvalidateAll();
    for (int32_t c = 0; c < w.Field.ColumnCount(); ++c)
      for (int32_t r = 0; r < w.Field.RowCount(); ++r) w.Field.RebuildSector(c, r);
    GL->glFinish();
  }
}
BENCHMARK(FullRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BrushRebuild(benchmark::State& state) {
  TWorld& w = World();
  float h = 1;
  for (auto _ : state) {
    // The height grows each time (1.25, 1.5, up to 6 after 20 iterations), so no iteration writes
    // the value already stored.
    w.Data.SetHeight(100, 100, h += 0.25f);
    int32_t rebuilt = 0;
    // The scan over all sectors for dirty ones is timed too. The counter keeps the number rebuilt
    // in the last iteration.
    for (int32_t c = 0; c < w.Field.ColumnCount(); ++c)
      for (int32_t r = 0; r < w.Field.RowCount(); ++r)
        if (w.Field.SectorDirty(c, r)) w.Field.RebuildSector(c, r), ++rebuilt;
    GL->glFinish();
    state.counters["sectors"] = rebuilt;
  }
}
BENCHMARK(BrushRebuild)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
