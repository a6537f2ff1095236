// GUI elements drawn in whole frames on a headless context: nested elements at their laid-out screen
// rectangles with the blend passed down the tree, clipping through the scissor clip stack, and the
// passes in which the GUI draws nothing.
#include <gtest/gtest.h>

#include <memory>

#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gui/KVRGui.h"
#include "render/gui/KVRGuiImage.h"
#include "render/gui/KVRInstancePool.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace {

using namespace kvr;

// Width and height of the square frame, also used to turn GUI rows, counted from the top, into GL
// rows, counted from the bottom.
constexpr int kSize = 128;

// Fills its logical box with its colour, the alpha being its effective blend.
class TBox : public TKVRBaseGuiControl {
public:
  TVector4f Color{1, 0, 0, 1};
  // Draws in local coordinates with Y pointing up, so the box extends to -LogicHeight. Color.W is
  // not used: the alpha comes from EffectiveBlend alone, which lets a pixel reveal the blend
  // passed down.
  void DrawSelf(TRenderContextInfo& rci) override {
    rci.GLStates->Disable(capLighting);
    // The corners run clockwise with Y up, which GL treats as a back face by default, so culling
    // would remove the quad.
    rci.GLStates->Disable(capCullFace);
    rci.GLStates->Disable(capTexture2D);
    rci.GLStates->Enable(capBlend);
    rci.GLStates->SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    GL->glColor4f(Color.X, Color.Y, Color.Z, EffectiveBlend());
    GL->glBegin(GL_QUADS);
    GL->glVertex2f(0, 0);
    GL->glVertex2f(float(LogicWidth()), 0);
    GL->glVertex2f(float(LogicWidth()), float(-LogicHeight()));
    GL->glVertex2f(0, float(-LogicHeight()));
    GL->glEnd();
  }
};

// Clips its children to its own screen rectangle.
class TClipBox : public TBox {
public:
  // The clip needs the screen rectangle before the base DoRender runs, hence the call to
  // InvalidateParentPositions first. The begin and end calls must enclose both the box and its
  // children, and saved has to reach the matching end call to bring back the outer clip.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override {
    InvalidateParentPositions();
    TKVRGuiRect saved;
    BeginKVRGuiClip(ScreenRect(), Scene(), saved);
    TKVRBox(rci, renderSelf, renderChildren);
    EndKVRGuiClip(saved, Scene());
  }

private:
  // The qualified call matters: an unqualified DoRender would be dispatched to TClipBox again and
  // recurse without end.
  void TKVRBox(TRenderContextInfo& rci, bool s, bool c) { TBox::DoRender(rci, s, c); }
};

struct TPixel {
  int R, G, B;
};

class GuiFrame : public ::testing::Test {
protected:
  // The context class has to be registered before SetUp asks the buffer for a rendering context.
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }
  void SetUp() override {
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    Buffer->Resize(kSize, kSize);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    // A fatal failure here makes the framework skip the test body, which could not run without a
    // context.
    ASSERT_TRUE(Buffer->HasRenderingContext());
    Scene = std::make_unique<TKVRScene>();
    // The camera lives in the scene's tree while the buffer is merely told about it, which fixes
    // the order in TearDown.
    Buffer->SetCamera(Scene->Objects()->AddNewChild<TKVRCamera>());
    Buffer->SetBackgroundColor(0x00000000u);
  }
  // The buffer goes first because it was given a camera from the scene. Member destruction alone
  // would run the other way round, since Scene is declared after Buffer.
  void TearDown() override {
    Buffer.reset();
    Scene.reset();
  }
  template <class T = TBox>
  T* Add(TKVRBaseSceneObject* parent, int x, int y, int w, int h, const TVector4f& color) {
    // The new element becomes a child of the given parent, and the size goes into the logical box
    // that TBox draws. Drawing order follows the order of these calls among siblings.
    T* c = parent->AddNewChild<T>();
    c->PositionX = x, c->PositionY = y;
    c->SetLogicWidth(w), c->SetLogicHeight(h);
    c->Color = color;
    return c;
  }
  // The pixel at GUI coordinates (origin top-left).
  TPixel At(int x, int y) {
    uint8_t px[4] = {};
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    // GUI row 0 is GL row 127, so y = 44 is read from row 83. The context must be current for the
    // read, hence the activation around it.
    GL->glReadPixels(x, kSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    c->Deactivate();
    return {px[0], px[1], px[2]};
  }
  // The tolerance of 2 absorbs rounding in the blending, where 255 * 0.5 = 127.5 may be stored as
  // 127 or 128.
  void Expect(int x, int y, int r, int g, int b) {
    const TPixel p = At(x, y);
    EXPECT_NEAR(p.R, r, 2) << x << "," << y;
    EXPECT_NEAR(p.G, g, 2) << x << "," << y;
    EXPECT_NEAR(p.B, b, 2) << x << "," << y;
  }

  std::unique_ptr<TKVRSceneBuffer> Buffer;
  std::unique_ptr<TKVRScene> Scene;
};

TEST_F(GuiFrame, NestedElementsDrawAtTheirScreenRectanglesWithTheBlendPassedDown) {
  // Centred 60 x 40: X = 64 - 30 = 34, Y = 64 - 20 = 44.
  auto* panel = Add(Scene->Objects(), 0, 0, 60, 40, {1, 0, 0, 1});
  panel->HAlign = halMiddle, panel->VAlign = valMiddle;
  // 10, 5 inside the panel, half transparent; its own child halves again.
  auto* child = Add(panel, 10, 5, 20, 10, {0, 0, 1, 1});
  child->HAlign = halParentLeft, child->VAlign = valParentTop;
  child->SetUserBlend(0.5f);
  auto* grandchild = Add(child, 4, 2, 4, 4, {0, 1, 0, 1});
  grandchild->HAlign = halParentLeft, grandchild->VAlign = valParentTop;
  // Blends multiply down the tree: 0.5 of the child times 0.5 here gives 0.25.
  grandchild->SetUserBlend(0.5f);
  // Scaled twice, from the right edge of the panel back by its own scaled width.
  auto* scaled = Add(panel, 0, 30, 5, 5, {1, 1, 1, 1});
  scaled->HAlign = halParentRightWidth, scaled->VAlign = valParentTop;
  scaled->Scale()->SetX(2);
  scaled->Scale()->SetY(2);
  Buffer->Render();

  // Rectangles are left, top, right, bottom, with right and bottom just outside. The child starts
  // at 34 + 10 = 44 and 44 + 5 = 49, the grandchild at 44 + 4 = 48 and 49 + 2 = 51.
  EXPECT_EQ(panel->ScreenRect(), (TKVRGuiRect{34, 44, 94, 84}));
  EXPECT_EQ(child->ScreenRect(), (TKVRGuiRect{44, 49, 64, 59}));
  EXPECT_EQ(grandchild->ScreenRect(), (TKVRGuiRect{48, 51, 52, 55}));
  // The scaled width is 5 * 2 = 10, so the left edge is 94 - 10 = 84; the top is 44 + 30 = 74.
  EXPECT_EQ(scaled->ScreenRect(), (TKVRGuiRect{84, 74, 94, 84}));
  Expect(34, 44, 255, 0, 0);
  // White rather than red, because the scaled box covers the panel's lower right corner. The four
  // probes after this lie one pixel outside each edge of the panel.
  Expect(93, 83, 255, 255, 255);
  Expect(33, 44, 0, 0, 0);
  Expect(34, 43, 0, 0, 0);
  Expect(94, 60, 0, 0, 0);
  Expect(60, 84, 0, 0, 0);
  Expect(44, 49, 128, 0, 127);   // blue at 0.5 over red
  Expect(63, 58, 128, 0, 127);
  Expect(64, 58, 255, 0, 0);
  // Green at 0.25 over the half-blue pixel.
  Expect(49, 52, 96, 64, 95);
  Expect(84, 74, 255, 255, 255);
  Expect(83, 74, 255, 0, 0);

  // The GUI leaves the depth and fog states as the frame had them: depth on, no fog.
  EXPECT_TRUE(Buffer->GLStates().IsEnabled(capDepthTest));
  EXPECT_TRUE(Buffer->GLStates().DepthMask());
  EXPECT_FALSE(Buffer->GLStates().IsEnabled(capFog));
  // A second frame with fog on shows that the GUI puts back the frame's own setting and does not
  // simply switch fog off.
  Buffer->SetFogEnable(true);
  Buffer->Render();
  EXPECT_TRUE(Buffer->GLStates().IsEnabled(capFog));
}

TEST_F(GuiFrame, ClipsCutChildrenToTheirRectangleAndNestedClipsRestoreTheOuterBox) {
  auto* clip = Add<TClipBox>(Scene->Objects(), 10, 10, 30, 30, {1, 0, 0, 1});
  // Unclipped this box would cover 0 to 60 both ways; the clip leaves 10 to 40. The black probes
  // at (5, 5) and (45, 20) lie inside the first range but outside the second.
  auto* wide = Add(clip, -10, -10, 60, 60, {0, 1, 0, 1});
  wide->HAlign = halParentLeft, wide->VAlign = valParentTop;
  Buffer->Render();
  EXPECT_EQ(wide->ScreenRect(), (TKVRGuiRect{10, 10, 40, 40})) << "clipped to the open clip";
  Expect(10, 10, 0, 255, 0);
  Expect(39, 39, 0, 255, 0);
  Expect(5, 5, 0, 0, 0);
  Expect(45, 20, 0, 0, 0);
  EXPECT_EQ(GetKVRGuiClipDepth(), 0);
  EXPECT_FALSE(Buffer->GLStates().IsEnabled(capScissorTest));

  // The stack by itself.
  TKVRContext* c = Buffer->RenderingContext();
  c->Activate();
  // Outside Buffer->Render nothing sets up the frame, so the test makes the context current and
  // names the scene's buffer itself before it uses the clip calls.
  Scene->SetCurrentBuffer(Buffer.get());
  // Each open clip needs its own saved rectangle, and they are handed back innermost first.
  TKVRGuiRect outerSaved, innerSaved, r;
  BeginKVRGuiClip({10, 20, 50, 60}, Scene.get(), outerSaved);
  BeginKVRGuiClip({15, 25, 30, 40}, Scene.get(), innerSaved);
  GLint box[4];
  GL->glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 15);
  // GL measures the scissor box from the bottom, so its lower edge is 128 - 40 = 88. The size is
  // 30 - 15 by 40 - 25, which is 15 x 15.
  EXPECT_EQ(box[1], kSize - 40);
  EXPECT_EQ(box[2], 15);
  EXPECT_EQ(box[3], 15);
  EXPECT_EQ(GetKVRGuiClipDepth(), 2);
  EndKVRGuiClip(innerSaved, Scene.get());
  GL->glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 10);
  // Closing the inner clip brings back the outer box: lower edge 128 - 60 = 68, size 40 x 40, with
  // the scissor test still on.
  EXPECT_EQ(box[1], kSize - 60);
  EXPECT_EQ(box[2], 40);
  EXPECT_EQ(box[3], 40);
  GetKVRGuiClipRect(r);
  EXPECT_EQ(r, (TKVRGuiRect{10, 20, 50, 60}));
  EXPECT_TRUE(GL->glIsEnabled(GL_SCISSOR_TEST));
  EndKVRGuiClip(outerSaved, Scene.get());
  EXPECT_FALSE(GL->glIsEnabled(GL_SCISSOR_TEST));
  EndKVRGuiClip(outerSaved, Scene.get());  // nothing open: nothing happens
  EXPECT_EQ(GetKVRGuiClipDepth(), 0);
  c->Deactivate();
}

TEST_F(GuiFrame, SuppressedHiddenBlinkingAndColourlessPassesDrawNothing) {
  auto* suppressed = Add(Scene->Objects(), 0, 0, 20, 20, {1, 0, 0, 1});
  suppressed->Suppressed = true;
  auto* blinking = Add(Scene->Objects(), 30, 0, 20, 20, {0, 1, 0, 1});
  blinking->Instanced = true;
  blinking->SetBlinkInterval(1);
  blinking->SetBlinkCount(-1);
  blinking->DoProgress({0.1, 0.1});  // the first step toggles into the hidden phase
  ASSERT_TRUE(blinking->BlinkPhase());
  // Drawn after the two hidden elements, so its blue pixel shows that they do not stop the rest of
  // the frame.
  auto* after = Add(Scene->Objects(), 60, 0, 20, 20, {0, 0, 1, 1});
  Buffer->Render();
  EXPECT_EQ(suppressed->ScreenRect(), KVREmptyGuiRect);
  Expect(5, 5, 0, 0, 0);
  Expect(35, 5, 0, 0, 0);
  EXPECT_FALSE(KVRGuiInstancePool().Collecting()) << "a hidden batching element still ends its collection";
  Expect(65, 5, 0, 0, 255);
  // Blinking by colour does not hide.
  blinking->SetBlinkMode(1);
  Buffer->Render();
  Expect(35, 5, 0, 255, 0);

  // A pass without colour lays the elements out but leaves nothing hit-testable.
  TRenderContextInfo rci;
  rci.Clear();
  rci.NoColorPass = true;
  // The frames above gave this element the rectangle from 60 to 80, with (65, 5) inside. The empty
  // result therefore comes from this pass clearing it, not from a fresh element.
  after->DoRender(rci, true, true);
  EXPECT_EQ(after->ScreenRect(), KVREmptyGuiRect);
  EXPECT_FALSE(after->HitTest(65, 5));
}

// Draws a quad 200 wide and 8 high below its pen, so that clipping shows.
struct TQuadFont : TKVRGuiBitmapFont {
  // Wider than the 128-pixel frame and than any caption box below, so wherever the quad ends early
  // a clip has cut it.
  void MeasureText(const std::string&, bool, int& w, int& h) override { w = 200, h = 8; }
  void RenderText(TRenderContextInfo& rci, const std::string&, const TKVRBitmapFontCharEvent&, const TVector2f& pen,
                  const TVector4f&, const TVector4f&, const TVector4f&, const TVector4f&, bool, const TVector4f& c,
                  int) override {
    rci.GLStates->Disable(capLighting);
    rci.GLStates->Disable(capCullFace);
    rci.GLStates->Disable(capTexture2D);
    GL->glColor4f(c.X, c.Y, c.Z, c.W);
    GL->glBegin(GL_QUADS);
    GL->glVertex2f(pen.X, pen.Y);
    GL->glVertex2f(pen.X + 200, pen.Y);
    GL->glVertex2f(pen.X + 200, pen.Y - 8);
    GL->glVertex2f(pen.X, pen.Y - 8);
    GL->glEnd();
  }
};

// With lighting off the diffuse colour reaches the pixel unchanged, so the tests can expect plain
// channel values.
void Unlit(TKVRMaterial& m, const TVector4f& color) {
  m.SetMaterialOptions(MaterialOptionBit(moNoLighting));
  m.FrontProperties().Diffuse().SetColor(color);
}

TEST_F(GuiFrame, ImagesDrawTheirQuadWithTheImageOffsetAndAFadePassesDown) {
  auto* image = Scene->Objects()->AddNewChild<TKVRImageGuiControl>();
  image->PositionX = 10, image->PositionY = 20;
  // With the offset the 30 x 10 quad moves from (10, 20) to cover 15 to 45 across and 22 to 32
  // down; the probes sit on both sides of those edges.
  image->Width = 30, image->Height = 10;
  image->MatOffsetX = 5, image->MatOffsetY = 2;  // positive Y moves the image down
  Unlit(image->Material(), {0, 0, 1, 1});
  // With the default alignment the position counts from the frame, not from the parent: the child
  // covers 0 to 10 by 40 to 50 although the image sits at (10, 20).
  auto* child = Add(image, 0, 40, 10, 10, {1, 1, 1, 1});
  Buffer->Render();
  Expect(15, 22, 0, 0, 255);
  Expect(44, 31, 0, 0, 255);
  Expect(14, 22, 0, 0, 0);
  Expect(15, 21, 0, 0, 0);
  Expect(45, 25, 0, 0, 0);
  Expect(5, 45, 255, 255, 255);

  // Half-way through a fade-in the image and its children draw at half strength.
  image->FadeOptions = FadeOptionBit(foIn);
  image->FadeTime = 1;
  image->SetFading(true);
  // Half of the fade time of 1 gives a factor of 0.5, so blue drops to about 128. The child has no
  // fade of its own and gets its 0.5 through the blend passed down.
  image->DoProgress({0.5, 0.5});
  Buffer->Render();
  Expect(20, 25, 0, 0, 128);
  Expect(5, 45, 128, 128, 128);
  EXPECT_FLOAT_EQ(child->EffectiveBlend(), 0.5f);
}

TEST_F(GuiFrame, AnInstancedAncestorDrawsItsImagesAfterItsSubtreeInOneRun) {
  TKVRMaterialLibrary library;
  TKVRLibMaterial* blue = library.Materials().Add();
  blue->SetName("Blue");
  Unlit(blue->Material(), {0, 0, 1, 1});
  auto* group = Scene->Objects()->AddNewChild<TKVRDummyGuiControl>();
  TKVRImageGuiControl* images[3];
  // The images start at 10, 40 and 70 and share one library material, which lets them be drawn in
  // a single run.
  for (int i = 0; i < 3; ++i) {
    images[i] = group->AddNewChild<TKVRImageGuiControl>();
    images[i]->PositionX = 10 + 30 * i, images[i]->PositionY = 10;
    images[i]->Width = 20, images[i]->Height = 20;
    images[i]->SetMaterialLibrary(&library);
    images[i]->SetLibMaterialName("Blue");
  }
  // Stretches the last image to 70 through 110, so the batch has to honour a scale that differs
  // from its neighbours'.
  images[2]->Scale()->SetX(2);
  // Drawn after the first image in the tree, over it.
  Add(group, 15, 15, 5, 5, {1, 0, 0, 1});
  Buffer->Render();
  // Without instancing the tree order holds, and the red box added last covers the first image.
  Expect(17, 17, 255, 0, 0);
  Expect(11, 11, 0, 0, 255);

  group->Instanced = true;
  Buffer->Render();
  // Now the collected images come after the whole subtree, so the same pixel turns blue. Elements
  // meant to lie over images of an instanced group would be covered in the same way.
  Expect(17, 17, 0, 0, 255);
  Expect(45, 15, 0, 0, 255);
  Expect(70 + 39, 15, 0, 0, 255);  // the batch scales by hand
  Expect(70 + 41, 15, 0, 0, 0);
  // The pool is reached through a global function, so a collection left open would carry over into
  // later frames.
  EXPECT_FALSE(KVRGuiInstancePool().Collecting());
}

TEST_F(GuiFrame, CaptionsAreClippedToTheirLogicalBoxAndTheOpenClip) {
  TQuadFont font;
  auto* free = Scene->Objects()->AddNewChild<TKVRBaseGuiTextControl>();
  free->PositionX = 0, free->PositionY = 0;
  free->SetBitmapFont(&font);
  free->SetCaption("x");
  auto* boxed = Scene->Objects()->AddNewChild<TKVRBaseGuiTextControl>();
  boxed->PositionX = 0, boxed->PositionY = 20;
  // The quad is 200 wide but the box 50, so the caption shows at 45 and is gone at 55.
  boxed->SetLogicWidth(50), boxed->SetLogicHeight(20);
  boxed->SetBitmapFont(&font);
  boxed->SetCaption("x");
  boxed->TextColor = {0, 1, 0, 1};
  // The zero alpha has no effect because TBox takes its alpha from the blend; the layer paints
  // black on black and serves only as a clip, 30 wide.
  auto* layer = Add<TClipBox>(Scene->Objects(), 0, 60, 30, 20, {0, 0, 0, 0});
  auto* inner = layer->AddNewChild<TKVRBaseGuiTextControl>();
  inner->PositionX = 0, inner->PositionY = 60;
  // Its own box would allow 50, so at 35 only the layer's narrower clip can cut the text: the
  // caption is limited to where both rectangles overlap.
  inner->SetLogicWidth(50), inner->SetLogicHeight(20);
  inner->SetBitmapFont(&font);
  inner->SetCaption("x");
  Buffer->Render();
  Expect(120, 3, 255, 255, 255);  // no logical size: no clip
  Expect(45, 23, 0, 255, 0);
  Expect(55, 23, 0, 0, 0);
  Expect(25, 63, 255, 255, 255);
  Expect(35, 63, 0, 0, 0);  // the layer's clip cuts it at 30
}

}  // namespace
