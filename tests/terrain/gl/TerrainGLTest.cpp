// The terrain's ground height against what its height field draws: a 16 x 16 map of uneven
// heights seen straight down on a headless context, the depth read back at chosen pixels and
// turned into a height, which must equal GetInterpolatedHeight at the pixel's centre.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "models/XMaterialLibraryContainer.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/TGA.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRTestSupport.h"
#include "support/KVRViewMatrices.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "tests/terrain/gl/TerrainGLFixtures.h"

using namespace kvr;

namespace {

constexpr int cSize = 128;
constexpr float cView = 8;  // half the side of the square shown: the whole 16 x 16 map
constexpr float cEye = 50;  // the camera's height; the orthographic depth runs -100 .. 100

class TerrainGL : public ::testing::Test {
protected:
  void SetUp() override {
    Context = test::OpenHeadlessContext(cSize);
    ASSERT_NE(Context, nullptr);
    test::WriteTGA(Folder.Dir, "red.tga", 8, 8, [](int, int) { return test::TRGBA{255, 0, 0, 255}; });
    ASSERT_NE(Blocks.MaterialLibContainer().AddMaterial("Red", "red.tga"), nullptr);
    test::LoadTileBlocks(Blocks, {"Red"});
    Set.NULLTileBlock = Blocks.NULLTileBlock();
    Set.AddEntry(Blocks.GetBlock(0), nullptr);
    Terrain.SetTerrainSet(&Set);
    Terrain.SetSize(16, 16);
    Terrain.FillTiles(0);
    Terrain.GetHeightField()->ViewQuad = {{{-cView, 0, -cView}, {cView, 0, -cView}, {cView, 0, cView}, {-cView, 0, cView}}};
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = cSize;
  }
  void TearDown() override {
    Blocks.MaterialLibContainer().MaterialLibrary().DestroyHandles();
    Terrain.GetHeightField()->BakedMaterial().DestroyHandles();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
  void Frame() { test::DrawFieldFromAbove(*Terrain.GetHeightField(), Rci, States, cSize, cView, cEye); }
  // The drawn height at pixel (px, py): the eye looks down from cEye, window depth d is
  // (1 + (cEye - Y) / 100) / 2.
  float DrawnHeight(int px, int py) {
    float d = 0;
    GL->glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return cEye - (2 * d - 1) * 100;
  }

  test::TWorkFolder Folder;
  std::unique_ptr<TKVRContext> Context;
  TXTileBlockLibrary Blocks;
  TXTerrainSet Set;
  TXTerrain Terrain;
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

TEST_F(TerrainGL, TheGroundHeightIsThePlaneOfTheTriangleTheHeightFieldDraws) {
  TXTerrainData& d = *Terrain.GetTerrainData();
  for (int32_t i = 0; i <= 16; ++i)
    for (int32_t j = 0; j <= 16; ++j) d.SetHeight(i, j, float((i * 5 + j * 11) % 7) * 0.4f);
  Frame();
  ASSERT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
  const float scale = cSize / (2 * cView);
  // Pixels on both triangles of many cells, away from the cells' edges and diagonals; a fixed
  // walk over the frame stands in for random points.
  uint32_t seed = 12345;
  int checked = 0;
  for (int n = 0; n < 400 && checked < 60; ++n) {
    seed = seed * 1103515245u + 12345u;
    const int px = int(seed >> 8) % cSize, py = int(seed >> 20) % cSize;
    const float x = (float(px) + 0.5f) / scale - cView, z = cView - (float(py) + 0.5f) / scale;
    const float fx = x - std::floor(x), fz = z - std::floor(z);
    if (std::fabs(fx - fz) < 0.1f || fx < 0.05f || fz < 0.05f || fx > 0.95f || fz > 0.95f) continue;
    ++checked;
    EXPECT_NEAR(DrawnHeight(px, py), Terrain.GetInterpolatedHeight(x, -z), 2e-3f) << "pixel " << px << "," << py;
  }
  EXPECT_GE(checked, 40);
}

}  // namespace
