// The HUD sprite on a headless context: its quad is centred on its position in viewport pixels
// (origin top-left) and scaled with the dots per inch.
#include "gui/XCursors.h"
#include "gui/gl/FontGLFixture.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"

namespace {

using namespace kvr;

class HudSpriteOnDriver : public kvrtest::FontOnDriver {
protected:
  void SetUp() override {
    FontOnDriver::SetUp();
    Sprite.Material()->SetMaterialOptions(MaterialOptionBit(moNoLighting));
    Sprite.Material()->FrontProperties().Diffuse().SetColor({1, 0, 0, 1});
    Sprite.SetWidth(4);
    Sprite.SetHeight(4);
    Rci.ViewPortSizeX = Rci.ViewPortSizeY = kSize;
  }
  // Lit at the pixel (x, y), y counted from the top.
  bool Lit(int x, int y) { return At(x, kSize - 1 - y).R > 128; }
  void ExpectSquare(int left, int top, int side) {
    for (int y = top - 1; y <= top + side; ++y)
      for (int x = left - 1; x <= left + side; ++x) {
        const bool inside = x >= left && x < left + side && y >= top && y < top + side;
        EXPECT_EQ(Lit(x, y), inside) << x << "," << y;
      }
  }
  TKVRHUDSprite Sprite;
};

}  // namespace

TEST_F(HudSpriteOnDriver, TheQuadIsCentredOnTheMousePixelAt96And192Dpi) {
  Sprite.Position()->SetPoint(20, 30, 0);
  Rci.RenderDPI = 96;
  Sprite.DoRender(Rci, true, true);
  ExpectSquare(18, 28, 4);

  Reset();
  // At twice the dots per inch the position and the size count twice as many pixels.
  Sprite.Position()->SetPoint(10, 12, 0);
  Rci.RenderDPI = 192;
  Sprite.DoRender(Rci, true, true);
  ExpectSquare(16, 20, 8);

  // Passes without colour draw nothing.
  Reset();
  Rci.NoColorPass = true;
  Sprite.DoRender(Rci, true, true);
  EXPECT_EQ(CountWhere([](const kvrtest::TRGBA& p) { return p.R > 0; }), 0);
}
