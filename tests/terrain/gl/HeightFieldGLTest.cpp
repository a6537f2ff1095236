// The height field drawn on a headless GL context, 128 x 128 pixels looking straight down on a
// 32 x 32 map (4 x 4 pixels a cell): tile atlases written as Targa files, bound through the tile
// block library, the blend mask, the season offset, the render modes, culling, colour mode, the
// reflection pass with the baked texture, the grid overlay, sector rebuilds and partial sectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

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
#include "terrain/XShadowMap.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"
#include "tests/terrain/gl/TerrainGLFixtures.h"

using namespace kvr;

namespace {

constexpr int cSize = 128;

using test::TRGBA;
using test::WriteTGA;

// Tile blocks 0 Red, 1 Blue, 2 Blend (blue over a mask whose alpha grows with the atlas's u) and
// 3 Half (an atlas red on its left half, blue on its right).
class HeightFieldGL : public ::testing::Test {
protected:
  void SetUp() override {
    Context = test::OpenHeadlessContext(cSize);
    ASSERT_NE(Context, nullptr);
    const test::TempDir& dir = Folder.Dir;
    WriteTGA(dir, "red.tga", 16, 16, [](int, int) { return TRGBA{255, 0, 0, 255}; });
    WriteTGA(dir, "blue.tga", 16, 16, [](int, int) { return TRGBA{0, 0, 255, 255}; });
    WriteTGA(dir, "half.tga", 16, 16, [](int x, int) { return x < 8 ? TRGBA{255, 0, 0, 255} : TRGBA{0, 0, 255, 255}; });
    WriteTGA(dir, "mask.tga", 64, 32,
             [](int x, int) { return TRGBA{255, 255, 255, uint8_t(std::lround((x + 0.5) / 64 * 255))}; });
    TXMaterialLibraryContainer& c = Blocks.MaterialLibContainer();
    for (const auto& [name, image] : {std::pair{"Red", "red.tga"}, {"Blue", "blue.tga"}, {"Mask", "mask.tga"}, {"Half", "half.tga"}})
      ASSERT_NE(c.AddMaterial(name, image), nullptr) << name;
    TKVRLibMaterial* blend = c.AddMaterial("Blend", "blue.tga");
    ASSERT_NE(blend, nullptr);
    blend->SetTexture2Name("Mask");
    blend->Material().SetBlendingMode(bmTransparency);
    for (const char* name : {"Red", "Blue", "Blend", "Half"})
      c.MaterialLibrary().LibMaterialByName(name)->Material().GetTexture()->SetTextureMode(tmReplace);

    test::LoadTileBlocks(Blocks, {"Red", "Blue", "Blend", "Half"}, 8);
    ASSERT_EQ(Blocks.GetBlock(2)->Scheme(), tsDouble);
    Set.NULLTileBlock = Blocks.NULLTileBlock();
    for (int32_t i = 0; i < Blocks.Count(); ++i) Set.AddEntry(Blocks.GetBlock(i), nullptr);

    Resize(32);
    Field.SetTerrainData(&Data);
    Field.SetTerrainSet(&Set);
    ASSERT_EQ(Field.MaterialLibrary(), &c.MaterialLibrary());

    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = cSize;
  }
  void TearDown() override {
    Blocks.MaterialLibContainer().MaterialLibrary().DestroyHandles();
    Field.BakedMaterial().DestroyHandles();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
  // A map of n x n cells all red, seen whole.
  void Resize(int32_t n) {
    Data.Resize(n, n);
    for (int32_t c = 0; c < n; ++c)
      for (int32_t r = 0; r < n; ++r) Paint(c, r, {0, 0, 0, 0}, 0);
    const float h = float(n) / 2;
    Field.ViewQuad = {{{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}}};
    Half = View = h;
  }
  void Paint(int32_t column, int32_t row, std::array<uint8_t, 4> codes, uint8_t variant) {
    TXTileRecord r = Data.GetTile(column, row);
    std::copy(codes.begin(), codes.end(), r.TileCodes);
    r.TileVariant = variant;
    Data.SetTile(column, row, r);
  }
  void Frame() { test::DrawFieldFromAbove(Field, Rci, States, cSize, View, 50); }
  TRGBA Pixel(int x, int y) {
    TRGBA p{};
    GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
  // The pixel at the centre of cell (column, row): world X = column - half + 0.5, Z likewise.
  TRGBA CellPixel(int32_t column, int32_t row, float dx = 0.5f, float dz = 0.5f) {
    const float scale = cSize / (2 * View);
    const float x = float(column) - Half + dx, z = float(row) - Half + dz;
    return Pixel(int((x + View) * scale), int((View - z) * scale));
  }

  test::TWorkFolder Folder;
  std::unique_ptr<TKVRContext> Context;
  TXTileBlockLibrary Blocks;
  TXTerrainSet Set;
  TXTerrainData Data;
  TXHeightField Field;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  float Half = 16;  // half the map's side
  float View = 16;  // half the side of the square the view shows around the map's centre
};

MATCHER_P3(NearRGB, r, g, b, "") {
  return std::abs(arg[0] - r) <= 6 && std::abs(arg[1] - g) <= 6 && std::abs(arg[2] - b) <= 6;
}

TEST_F(HeightFieldGL, TilesBlendAndSeasonOffset) {
  for (int32_t r = 0; r < 32; ++r) Paint(20, r, {1, 1, 1, 1}, 1);
  // Corners 0 and 1 red, corners 2 and 3 the blend: mask 5, alpha cell 10 of the 8 x 4 atlas of
  // 8-texel cells, whose u runs 16 .. 24 of 64 texels: alpha 20 / 64 at the cell's diagonal.
  Paint(5, 9, {0, 0, 2, 2}, 0);
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 0));
  EXPECT_THAT(CellPixel(20, 30), NearRGB(0, 0, 255));
  const float a = 20.0f / 64;
  EXPECT_THAT(CellPixel(5, 9), NearRGB(std::lround(255 * (1 - a)), 0, std::lround(255 * a)));
  EXPECT_EQ(Field.TriangleCount(), 2 * (32 * 32 + 1));
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));

  // The half atlas: tile 0 (even variant) lies on the red half; a season offset of half the atlas
  // moves it onto the blue one.
  Paint(8, 8, {3, 3, 3, 3}, 0);
  TXSeasonSet season;
  Field.SetSeasonSet(&season);
  Frame();
  EXPECT_THAT(CellPixel(8, 8), NearRGB(255, 0, 0));
  season.TextureOffset = {0.5f, 0, 0, 0};
  season.UpdateTextureMatrix();
  Frame();
  EXPECT_THAT(CellPixel(8, 8), NearRGB(0, 0, 255));
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 0)) << "a solid atlas shows the same anywhere";
}

TEST_F(HeightFieldGL, RenderModesAndCulling) {
  // Four cells across the view, 32 pixels a cell.
  View = 2;
  States.SetPolygonMode(GL_FRONT, GL_FILL);
  Field.RenderMode = 1;
  Frame();
  int lit = 0;
  for (int y = 0; y < cSize; ++y)
    for (int x = 0; x < cSize; ++x) lit += Pixel(x, y)[0] > 128;
  EXPECT_GT(lit, cSize * 4);
  EXPECT_LT(lit, cSize * cSize / 4) << "lines only";
  EXPECT_THAT(CellPixel(15, 15, 0.25f, 0.25f), NearRGB(0, 0, 0)) << "inside a triangle";
  EXPECT_THAT(CellPixel(15, 15, 0.03f, 0.5f), NearRGB(255, 0, 0)) << "on the cell's edge";
  EXPECT_EQ(States.PolygonModeFront(), GLenum(GL_FILL));
  View = 16;

  Field.RenderMode = 2;
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(0, 0, 0));
  EXPECT_EQ(Field.ListCalls(), 0);

  Field.RenderMode = 0;
  Field.Options |= HeightFieldOptionBit(hfoTwoSided);
  States.Enable(capCullFace);
  States.SetPolygonMode(GL_BACK, GL_LINE);
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 0));
  EXPECT_TRUE(States.IsEnabled(capCullFace));
  EXPECT_TRUE(GL->glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(States.PolygonModeBack(), GLenum(GL_LINE));
}

TEST_F(HeightFieldGL, ColorModeTintsByCellColours) {
  for (int32_t c = 0; c < 32; ++c)
    for (int32_t r = 0; r < 32; ++r) Data.SetTileColor(c, r, {0.5f, 1, 1, 1});
  Blocks.MaterialLibContainer().MaterialLibrary().LibMaterialByName("Red")->Material().GetTexture()->SetTextureMode(tmModulate);
  Frame();
  EXPECT_GT(CellPixel(3, 3)[0], 150) << "untinted";
  Field.SetColorMode(hfcmAmbientAndDiffuse);
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(128, 0, 0));
}

TEST_F(HeightFieldGL, ReflectionPassDrawsTheBakedCoarseMesh) {
  ASSERT_TRUE(KVRGLExtensions.EXT_framebuffer_object);
  Field.UpdateBakeMaterial();
  // The baked material follows the default tile block's material (Red: replacing), lit white.
  TKVRTexture& baked = *Field.BakedMaterial().GetTexture();
  EXPECT_EQ(baked.TextureMode(), tmReplace);
  EXPECT_EQ(baked.TextureFormat(), tfRGB);
  EXPECT_EQ(baked.MinFilter(), miLinearMipmapLinear);
  EXPECT_FLOAT_EQ(Field.BakedMaterial().FrontProperties().Diffuse().Color()[1], 1);
  States.PassMode = 1;
  Frame();
  EXPECT_EQ(Field.TriangleCount(), 4 * 128) << "8 x 8 two-cell quads a sector";
  ASSERT_NE(Field.BakeFrameBuffer()->Handle(), 0u) << "the first use allocated and attached the bake texture";
  // The bake: green into the texture through its frame buffer.
  Field.BakeFrameBuffer()->Bind();
  GL->glViewport(0, 0, TXHeightField::cBakeSize, TXHeightField::cBakeSize);
  GL->glClearColor(0, 1, 0, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT);
  Field.BakeFrameBuffer()->Unbind();
  GL->glBindTexture(GL_TEXTURE_2D, Field.BakedMaterial().GetTexture()->GetHandle());
  GL->glGenerateMipmapEXT(GL_TEXTURE_2D);
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(0, 255, 0));
  EXPECT_THAT(CellPixel(31, 0), NearRGB(0, 255, 0));
  States.PassMode = 0;
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 0));
}

TEST_F(HeightFieldGL, GridLinesFloatAboveTheGround) {
  Field.GridFlags = 1 | 16;
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 0));
  // The line along x = -12 (cell column 4's left edge) falls on pixel column 15 or 16 of every row.
  int white = 0;
  for (int y = 0; y < cSize; ++y) {
    bool found = false;
    for (int x = 15; x <= 16; ++x) {
      const TRGBA p = Pixel(x, y);
      found |= p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    white += found;
  }
  EXPECT_GT(white, cSize * 3 / 4);
}

TEST_F(HeightFieldGL, ChangesRebuildOnlyTheirSectors) {
  Resize(64);
  Frame();
  ASSERT_EQ(Field.ColumnCount(), 4);
  const int32_t built = Field.SectorBuilds();
  EXPECT_EQ(built, 16);
  for (int32_t c = 0; c < 4; ++c)
    for (int32_t r = 0; r < 4; ++r) EXPECT_FALSE(Field.SectorDirty(c, r));
  // The vertex at the map centre is a corner of four sectors.
  Data.SetHeight(32, 32, 3);
  int dirty = 0;
  for (int32_t c = 0; c < 4; ++c)
    for (int32_t r = 0; r < 4; ++r) dirty += Field.SectorDirty(c, r);
  EXPECT_EQ(dirty, 4);
  EXPECT_TRUE(Field.SectorDirty(1, 1) && Field.SectorDirty(2, 2) && Field.SectorDirty(1, 2) && Field.SectorDirty(2, 1));
  Frame();
  EXPECT_EQ(Field.SectorBuilds(), built + 4);
  // Vertex (16, 16) lies at world (-16, +16): the cells around it are rows 47 and 48 of sector rows
  // 2 and 3, which must be rebuilt for the change to show.
  Data.SetHeight(16, 16, 3);
  EXPECT_TRUE(Field.SectorDirty(0, 2) && Field.SectorDirty(1, 2) && Field.SectorDirty(0, 3) && Field.SectorDirty(1, 3));
}

TEST_F(HeightFieldGL, PartialSectorsStayBackground) {
  Resize(40);
  Frame();
  ASSERT_EQ(Field.ColumnCount(), 2);
  EXPECT_THAT(CellPixel(10, 10), NearRGB(255, 0, 0));
  EXPECT_THAT(CellPixel(35, 10), NearRGB(0, 0, 0));
  EXPECT_THAT(CellPixel(10, 35), NearRGB(0, 0, 0));
}

TEST_F(HeightFieldGL, ShadowPassOnlyWithSelfShadowing) {
  Rci.ShadowPass = true;
  GL->glColor4f(1, 1, 1, 1);
  Frame();
  EXPECT_EQ(Field.ListCalls(), 0);
  EXPECT_THAT(CellPixel(3, 3), NearRGB(0, 0, 0));
  Field.SelfShadowing = true;
  Frame();
  EXPECT_EQ(Field.ListCalls(), 4) << "the coarse lists, without a material";
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 255, 255));
}

TEST_F(HeightFieldGL, HorizonPassLeavesTheViewToTheNormalPass) {
  Resize(64);
  Field.ViewQuad = {{{-15, 0, -15}, {15, 0, -15}, {15, 0, 15}, {-15, 0, 15}}};  // sectors 1 .. 2 both ways
  Field.FarQuad = {{{-32, 0, -32}, {32, 0, -32}, {32, 0, 32}, {-32, 0, 32}}};
  Rci.CameraPosition = {-8, 30, -8, 1};  // over the centre of sector (1, 1)
  Field.RenderSectorsBeyond(Rci);
  EXPECT_EQ(Field.ListCalls(), 12 + 1) << "the far sectors and the view's sector under the camera";
  EXPECT_EQ(Field.SectorBuilds(), 13);
}

TEST_F(HeightFieldGL, ReflectionPassDrawsThroughTheLightShader) {
  TXShadowMap map;
  map.SetGLCapabilities(&KVRGLExtensions);
  TXCustomShader& plain = *map.GetLightShader()->FixedShader(stSM20, stNon);
  plain.SetVertexProgram("void main() { gl_Position = ftransform(); }");
  plain.SetFragmentProgram("void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }");
  map.GetLightShader()->SetShaderLevel(stSM20);
  map.GetLightShader()->SetShaderTarget(stHF);
  Field.ShadowMap = &map;
  States.PassMode = 1;
  Frame();
  EXPECT_THAT(CellPixel(3, 3), NearRGB(255, 0, 255));
  EXPECT_EQ(map.GetLightShader()->ShaderTarget(), stNon);
  EXPECT_EQ(States.ShaderDepth(), 0);
  Field.ShadowMap = nullptr;
  UseNoGLSLProgram();
}

}  // namespace
