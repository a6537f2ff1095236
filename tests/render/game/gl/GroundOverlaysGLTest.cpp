// The selection brush, the highlight renderer and the arrow brush drawn in whole frames on the
// headless driver, under a camera looking straight down at the ground, checked at the pixels the
// buffer's projection gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/game/XArrowBrush.h"
#include "render/game/XHighlightRender.h"
#include "render/game/XSelectionBrush.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureImages.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/scene/SceneFrameTest.h"

namespace {

using namespace kvr;
using kvrtest::TPixel;

constexpr int kSize = 64;
constexpr TPixel kYellow{255, 255, 0};
constexpr TPixel kOccluder{0, 0, 255};

// A horizontal square of half size Half at its position, lit by its emission only: the ground or
// something nearer the camera.
class TGroundSquare : public TKVRBaseSceneObject {
public:
  TGroundSquare() { IncludeObjectStyle(osDirectDraw); }
  float Half = 100;
  TVector4f Emission{0, 0, 1, 1};
  void BuildList(TRenderContextInfo& rci) override {
    rci.GLStates->SetFrontAndBackMaterialColors(Emission, TVector4f{0, 0, 0, 1}, TVector4f{0, 0, 0, 1},
                                                TVector4f{0, 0, 0, 1}, 1);
    rci.GLStates->Disable(capBlend);
    rci.GLStates->Disable(capTexture2D);
    GL->glBegin(GL_QUADS);
    GL->glNormal3f(0, 1, 0);
    GL->glVertex3f(-Half, 0, -Half);
    GL->glVertex3f(-Half, 0, Half);
    GL->glVertex3f(Half, 0, Half);
    GL->glVertex3f(Half, 0, -Half);
    GL->glEnd();
  }
};

// A frame of kSize x kSize with a wide-angle camera 10 above the origin looking down, screen up
// towards -Z.
class GroundFrame : public kvrtest::SceneFrameTest {
protected:
  GroundFrame() : SceneFrameTest(10) {}
  void SetUp() override {
    SceneFrameTest::SetUp();
    if (HasFatalFailure()) return;
    // The lower left kSize x kSize of the shared fixture's surface.
    Buffer->Resize(kSize, kSize);
    Camera->Position()->SetPoint(0, 10, 0);
    Camera->Direction()->SetVector(0, -1, 0);
    Camera->Up()->SetVector(0, 0, -1);
    // About 8.5 units across at the ground.
    Camera->SetFocalLength(10);
    // Squares and ribbons wind clockwise seen from above; the game's buffer draws both faces.
    Buffer->SetFaceCulling(false);
  }
  // Something between the camera and the ground that fills the depth buffer over the whole view.
  TGroundSquare* AddOccluder(float height = 5) {
    auto* square = Scene->Objects()->AddNewChild<TGroundSquare>();
    square->Position()->SetY(height);
    return square;
  }
  // The pixel of an object's local point.
  TPixel PixelOfLocal(TKVRBaseSceneObject& object, const TAffineVector& local) {
    TAffineVector world;
    object.LocalToAbsolute(local, world);
    return PixelOf(world);
  }
  static bool Same(const TPixel& p, const TPixel& q, int tolerance = 2) {
    return std::abs(p.R - q.R) <= tolerance && std::abs(p.G - q.G) <= tolerance && std::abs(p.B - q.B) <= tolerance;
  }
};

// A library material whose texture shows the texels (w x h, row 0 at the bottom) unfiltered.
TKVRLibMaterial* AddPictureMaterial(TKVRMaterialLibrary& lib, const std::string& name, int w, int h,
                                    const std::vector<TPixel>& texels, TKVRTextureMode mode = tmReplace) {
  TKVRLibMaterial* m = lib.Materials().Add();
  m->SetName(name);
  auto picture = std::make_unique<TKVRBMPGraphic>();
  picture->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TPixel& c = texels.size() == 1 ? texels[0] : texels[size_t(y * w + x)];
      uint8_t* p = picture->Pixel(x, y);
      p[0] = uint8_t(c.R), p[1] = uint8_t(c.G), p[2] = uint8_t(c.B), p[3] = 255;
    }
  TKVRTexture& t = *m->Material().GetTexture();
  t.SetImageClassName("TKVRPersistentImage");
  static_cast<TKVRPersistentImage*>(t.Image())->SetPicture(std::move(picture));
  t.SetMinFilter(miNearest);
  t.SetMagFilter(maNearest);
  t.SetTextureMode(mode);
  t.SetDisabled(false);
  m->Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
  return m;
}

// ---- Selection brush ----------------------------------------------------------------------------------

// The yellow pixels of the row (or column) crossing a line near a window position, from the top left.
std::vector<int> YellowAcross(bool vertical, int at, int along, const std::function<TPixel(int, int)>& pixelAt) {
  std::vector<int> found;
  for (int d = at - 3; d <= at + 3; ++d) {
    const TPixel p = vertical ? pixelAt(d, along) : pixelAt(along, d);
    if (p.R == 255 && p.G == 255 && p.B == 0) found.push_back(d);
  }
  return found;
}

TEST_F(GroundFrame, ScreenRectangleIsDrawnInWindowPixelsOverEverything) {
  AddOccluder(3);
  auto* brush = Scene->Objects()->AddNewChild<TXSelectionBrush>();
  brush->SetScreenRect(10, 10, 40, 30);
  Buffer->Render();
  // Window pixel (x, y) from the top left. The rectangle's lines lie on the pixel edges x + 1 and
  // y + 1 from the top left; the driver lights the pixel below and left of an edge in GL's window
  // coordinates (from the bottom left): column x, row y + 1 from the top.
  auto pixelAt = [this](int x, int y) { return PixelAt(x, kSize - 1 - y); };
  struct TSide {
    const char* Name;
    bool Vertical;
    int At, Along;
  };
  for (const TSide& s : {TSide{"left", true, 10, 20}, TSide{"right", true, 40, 20}, TSide{"top", false, 11, 25},
                         TSide{"bottom", false, 31, 25}}) {
    EXPECT_EQ(YellowAcross(s.Vertical, s.At, s.Along, pixelAt), std::vector<int>{s.At}) << s.Name << ": one pixel wide";
  }
  ExpectPixel(pixelAt(25, 20), 0, 0, 255);
  ExpectPixel(pixelAt(5, 5), 0, 0, 255);
}

TEST_F(GroundFrame, WorldOutlineFollowsTheGroundUnderTheCamera) {
  auto* brush = Scene->Objects()->AddNewChild<TXSelectionBrush>();
  brush->OnGetHeight = [](float, float, float& h) { h = 0.5f; };
  brush->SetWorldRect(-2, -1, 2, 1);
  Buffer->Render();
  // A node (x, y, h) of the brush's frame, and points beside the sides.
  const TAffineVector onSides[] = {{0, -1, 0.5f}, {2, 0, 0.5f}, {0, 1, 0.5f}, {-2, 0, 0.5f}};
  for (const TAffineVector& p : onSides) {
    TAffineVector world;
    brush->LocalToAbsolute(p, world);
    EXPECT_NEAR(world.Y, 0.5f, 1e-5f) << "the third coordinate points up";
    const TAffineVector s = ScreenOf(world);
    bool yellow = false;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        yellow = yellow || Same(PixelAt(int(std::floor(s.X)) + dx, int(std::floor(s.Y)) + dy), kYellow);
    EXPECT_TRUE(yellow) << p.X << " " << p.Y;
  }
  const TPixel inside = PixelOfLocal(*brush, {0, 0, 0.5f});
  EXPECT_TRUE(inside.IsBackground());
}

// ---- Highlight render ---------------------------------------------------------------------------------

TEST_F(GroundFrame, HighlightSquaresOfEachMaterialAtTheirObjectsOverNearerGeometry) {
  TKVRMaterialLibrary lib;
  AddPictureMaterial(lib, "red", 128, 64, {{255, 0, 0}});  // 2 units wide
  AddPictureMaterial(lib, "green", 64, 64, {{0, 255, 0}});  // 1 unit wide
  AddOccluder(3);
  auto* render = Scene->Objects()->AddNewChild<TXHighlightRender>();
  render->SetMaterialLib(&lib);
  TKVRBaseSceneObject a, b, c;
  a.Position()->SetPoint(-2, 0, -1);
  b.Position()->SetPoint(2, 0, 1);
  c.Position()->SetPoint(-2, 0, 2);
  render->AddObject(&a, 0);
  render->AddObject(&b, 1);
  render->AddObject(&c, 1);
  Buffer->Render();
  struct TSquare {
    TKVRBaseSceneObject* Object;
    float Half;
    TPixel Color;
  };
  for (const TSquare& s : {TSquare{&a, 1, {255, 0, 0}}, TSquare{&b, 0.5f, {0, 255, 0}}, TSquare{&c, 0.5f, {0, 255, 0}}}) {
    const TAffineVector p = s.Object->Position()->GetAsAffineVector();
    for (float dx : {-1.f, 0.f, 1.f})
      for (float dz : {-1.f, 0.f, 1.f}) {
        const TPixel in = PixelOf({p.X + dx * (s.Half - 0.15f), 0, p.Z + dz * (s.Half - 0.15f)});
        EXPECT_TRUE(Same(in, s.Color)) << p.X << " " << p.Z << " inside " << dx << " " << dz;
      }
    for (const TAffineVector& out : {TAffineVector{p.X + s.Half + 0.15f, 0, p.Z}, TAffineVector{p.X, 0, p.Z - s.Half - 0.15f}}) {
      EXPECT_TRUE(Same(PixelOf(out), kOccluder)) << p.X << " " << p.Z << " outside";
    }
  }
  EXPECT_EQ(render->RenderCount(), 0);
  Buffer->Render();
  EXPECT_TRUE(Same(PixelOf(a.Position()->GetAsAffineVector()), kOccluder)) << "drawn for one frame only";
}

// ---- Arrow brush --------------------------------------------------------------------------------------

class ArrowFrame : public GroundFrame {
protected:
  void SetUp() override {
    GroundFrame::SetUp();
    if (HasFatalFailure()) return;
    Arrow = Scene->Objects()->AddNewChild<TXArrowBrush>();
    Arrow->SetMaterialLibrary(&Library);
    Arrow->SetProcedural(false);
    Arrow->Intersected = true;
    Arrow->ArrowMaterialWidth = 2;
    Arrow->StartPosition()->SetPoint(-2, 0, 0);
    Arrow->EndPosition()->SetPoint(2, 0, 0);
  }
  // The arrow's local point at (along, across) of the ribbon: along 0 .. 1 from start to end, across
  // 0 .. 1 from the -n edge to the +n edge.
  TPixel RibbonPixel(float along, float across) {
    return PixelOfLocal(*Arrow, {-2 + 4 * along, 0, -1 + 2 * across});
  }
  TXMaterialLibraryInterface Library;
  TXArrowBrush* Arrow = nullptr;
};

TEST_F(ArrowFrame, RibbonShowsTheTextureQuarters) {
  // Texel (s, t): S across the ribbon, T along it.
  const std::vector<TPixel> texels = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  AddPictureMaterial(*Library.MaterialLibrary(), "quarters", 2, 2, texels);
  Arrow->SetMaterialName("quarters");
  ASSERT_NE(Arrow->LibMaterial(), nullptr);
  Buffer->Render();
  for (int t = 0; t < 2; ++t)
    for (int s = 0; s < 2; ++s) {
      const TPixel p = RibbonPixel(0.25f + 0.5f * t, 0.25f + 0.5f * s);
      const TPixel& want = texels[size_t(t * 2 + s)];
      EXPECT_TRUE(Same(p, want)) << "texel " << s << " " << t << ": " << p.R << " " << p.G << " " << p.B;
    }
  EXPECT_TRUE(RibbonPixel(0.5f, 1.2f).IsBackground()) << "beyond the +n edge";
  EXPECT_TRUE(RibbonPixel(1.1f, 0.5f).IsBackground()) << "beyond the end";
}

TEST_F(ArrowFrame, BlendModeTakesTheDiffuseAlphaTimesBlend) {
  TKVRLibMaterial* m = AddPictureMaterial(*Library.MaterialLibrary(), "white", 2, 2, {{255, 255, 255}}, tmModulate);
  m->Material().FrontProperties().Diffuse().SetColor({1, 1, 1, 0.8f});
  Arrow->SetMaterialName("white");
  Arrow->BlendMode = true;
  Arrow->Blend = 0.5f;
  Buffer->Render();
  // Alpha 0.8 x 0.5 = 0.4 over the background.
  const TPixel p = RibbonPixel(0.5f, 0.5f);
  ExpectPixel(p, int(std::lround(255 * 0.4 + kvrtest::kBackR * 0.6)), int(std::lround(255 * 0.4 + kvrtest::kBackG * 0.6)),
              int(std::lround(255 * 0.4 + kvrtest::kBackB * 0.6)), 2);
}

TEST_F(ArrowFrame, OutlineWithoutItsMaterialIsDrawnInTheLineColour) {
  Arrow->SetMaterialName("none such");
  Arrow->ArrowThickBase = Arrow->ArrowThickMiddle = Arrow->ArrowThickTop = 0.5f;
  Buffer->Render();
  // The shaft's side at the middle, on the +n side: M + n x 0.5.
  bool yellow = false;
  const TAffineVector m{0, 0, 0.5f};
  TAffineVector world;
  Arrow->LocalToAbsolute(m, world);
  const TAffineVector s = ScreenOf(world);
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) yellow = yellow || Same(PixelAt(int(s.X) + dx, int(s.Y) + dy), kYellow);
  EXPECT_TRUE(yellow);
  EXPECT_TRUE(RibbonPixel(0.5f, 0.5f).IsBackground()) << "no ribbon";
}

}  // namespace
