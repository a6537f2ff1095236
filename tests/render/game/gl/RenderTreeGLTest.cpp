// The game render tree's frame on the headless driver, 128 x 96: a flat-coloured object as drawn in the
// first frame and tone-mapped from the second, the GUI root's image unprocessed over it and the
// screen-mode selection brush over the GUI, the GL state left as found, a frame after a child threw,
// and the pipeline's resources freed once when post-processing is switched off; each through a context
// drawing into frame buffer 0 and through one drawing into a frame buffer of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "render/game/FlatToneMap.h"
#include "render/game/XPHDR.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XRender.h"
#include "render/game/XSelectionBrush.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneBuffer.h"

namespace {

using namespace kvr;

// The scene buffer and the storage of TOwnFrameBufferContext both take this size, and H - 1 - row
// turns a window row counted from the top into a GL row.
constexpr int W = 128, H = 96;
// Each component is a whole byte when scaled by 255 (102, 153, 51), so the undrawn-on expectation
// carries no rounding of its own.
constexpr std::array<double, 3> kFlat = {0.4, 0.6, 0.2};

// Fills the whole view with one colour, unlit and untextured, whatever the matrices.
class TFlatScreen : public TKVRBaseSceneObject {
public:
  // When set, DoRender throws before it touches any state or matrix, so whatever is left to undo
  // belongs to the code that called it.
  bool Throw = false;
  void DoRender(TRenderContextInfo& rci, bool, bool) override {
    if (Throw) throw std::runtime_error("draw failed");
    rci.GLStates->Disable(capLighting);
    rci.GLStates->Disable(capTexture2D);
    // With projection and modelview both identity, the corners at -1 and 1 are clip coordinates
    // and the quad covers the viewport wherever the camera stands. Both stacks are popped again
    // afterwards.
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glPushMatrix();
    GL->glLoadIdentity();
    GL->glColor4f(float(kFlat[0]), float(kFlat[1]), float(kFlat[2]), 1);
    GL->glBegin(GL_QUADS);
    GL->glVertex3f(-1, -1, 0);
    GL->glVertex3f(1, -1, 0);
    GL->glVertex3f(1, 1, 0);
    GL->glVertex3f(-1, 1, 0);
    GL->glEnd();
    GL->glPopMatrix();
    GL->glMatrixMode(GL_PROJECTION);
    GL->glPopMatrix();
    GL->glMatrixMode(GL_MODELVIEW);
  }
};

using kvrtest::ToneMappedFlat;

struct TRGB {
  int R, G, B;
};

// An off-screen context that draws into a frame buffer object of its own, bound whenever it is made
// current, as an off-screen Qt context does: its picture is not in frame buffer 0.
class TOwnFrameBufferContext : public TKVRHeadlessGLContext {
public:
  GLuint FrameBuffer = 0;
  void PlatformMakeCurrent() override {
    // The base class has to make the context current first, because the GL calls below work on the
    // current context.
    TKVRHeadlessGLContext::PlatformMakeCurrent();
    // The frame buffer is made once, on the first activation; later activations find the name set
    // and go straight to the bind at the end.
    if (!FrameBuffer) {
      GLuint storage[2] = {};
      GL->glGenFramebuffersEXT(1, &FrameBuffer);
      GL->glGenRenderbuffersEXT(2, storage);
      GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, FrameBuffer);
      // Colour and depth storage share one size, since EXT_framebuffer_object counts a frame
      // buffer with attachments of different sizes as incomplete.
      for (auto [name, format, point] : {std::tuple{storage[0], GLenum(GL_RGBA8), GLenum(GL_COLOR_ATTACHMENT0_EXT)},
                                         std::tuple{storage[1], GLenum(GL_DEPTH_COMPONENT24), GLenum(GL_DEPTH_ATTACHMENT_EXT)}}) {
        GL->glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
        GL->glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, format, W, H);
        GL->glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, point, GL_RENDERBUFFER_EXT, name);
      }
      GL->glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    }
    GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, FrameBuffer);
  }
};

// The frame through a context drawing into frame buffer 0 (false) or into one of its own (true).
bool gOwnFrameBuffer = false;
// The choice is read at each call, so a single registered function serves both parameter values.
std::unique_ptr<TKVRContext> MakeContext() {
  if (gOwnFrameBuffer) return std::make_unique<TOwnFrameBufferContext>();
  return TKVRHeadlessGLContext::CreateInstance();
}

class RenderTreeFrame : public ::testing::TestWithParam<bool> {
protected:
  static void SetUpTestSuite() { AddKVRContextClass(&MakeContext); }
  void SetUp() override {
    // The flag must be set before CreateRenderingContext below, because MakeContext reads it when
    // the context is made.
    gOwnFrameBuffer = GetParam();
    Render = std::make_unique<TXRender>();
    Tree = Render->RenderTree();
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    Buffer->Resize(W, H);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
    // Activation is what builds the context's own frame buffer, so its completeness can be checked
    // only after Activate, while it is bound.
    if (GetParam()) {
      TKVRContext* c = Buffer->RenderingContext();
      c->Activate();
      ASSERT_EQ(GL->glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
      c->Deactivate();
    }
    TKVRCamera* camera = Tree->CameraList()->Camera();
    camera->Position()->SetPoint(0, 10, 10);
    Buffer->SetCamera(camera);
    Buffer->SetBackgroundColor(0x00000000u);
    // The bare pointer is kept so that a test can flip Throw between frames.
    Flat = Tree->SceneObjectCollection()->AddNewChild<TFlatScreen>();
    Presets.Add();
    Presets.SetPHDR(Tree->PHDR());
    Presets.SetCurrentHDRIndex(0);
    // The pipeline holds a pointer to a fixture member, so Presets has to outlive it; TearDown
    // sees to that by freeing Render early.
    Tree->PHDR()->Presets = &Presets;
  }
  // The buffer refers to a camera taken from the tree, so it goes before Render. Left to the
  // fixture's destructor, Presets, declared last, would be destroyed ahead of both.
  void TearDown() override {
    Buffer.reset();
    Render.reset();
    gOwnFrameBuffer = false;
  }
  // Reads one pixel with y counted from the bottom, as GL does. Activate also selects what is
  // read: a TOwnFrameBufferContext binds its own frame buffer there.
  TRGB PixelAt(int x, int y) {
    uint8_t px[4] = {};
    TKVRContext* c = Buffer->RenderingContext();
    c->Activate();
    GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    c->Deactivate();
    return {px[0], px[1], px[2]};
  }
  // Allows 2.5 steps of 255 per channel: for the red of kFlat, 0.4 * 255 = 102, bytes 100 to 104
  // pass.
  static void Expect(const TRGB& p, const std::array<double, 3>& c, const char* what) {
    EXPECT_NEAR(p.R, c[0] * 255, 2.5) << what;
    EXPECT_NEAR(p.G, c[1] * 255, 2.5) << what;
    EXPECT_NEAR(p.B, c[2] * 255, 2.5) << what;
  }
  std::unique_ptr<TXRender> Render;
  TXRenderTree* Tree = nullptr;
  std::unique_ptr<TKVRSceneBuffer> Buffer;
  TFlatScreen* Flat = nullptr;
  TXPHDRCollection Presets;
};

TEST_P(RenderTreeFrame, FirstFrameAsDrawnThenToneMappedWithTheGuiAndTheBrushOnTop) {
  if (!TXPHDR::Supported()) GTEST_SKIP() << "no post-processing on this driver";
  TXGuiRootPart& gui = *Tree->GuiBaseControl();
  gui.SetVisible(true);
  gui.PositionX = 10, gui.PositionY = 20;
  gui.Width = 30, gui.Height = 20;
  // Without lighting the blue diffuse colour is expected on the screen as it stands, so any tone
  // mapping of the GUI would show as a difference.
  gui.Material().SetMaterialOptions(MaterialOptionBit(moNoLighting));
  gui.Material().FrontProperties().Diffuse().SetColor({0, 0, 1, 1});
  TXSelectionBrush& brush = *Tree->SelectionBrush();
  // The corner (20, 25) lies inside the GUI image, so the rectangle's top side crosses that image
  // and the pixels at x = 30 show which was drawn last.
  brush.SetScreenRect(20, 25, 100, 70);

  Buffer->Render();
  ASSERT_TRUE(Tree->FirstFrameDone());
  // GL row 10 is window row 85, and x = 80 is right of the GUI image, so only the flat object is
  // expected here.
  Expect(PixelAt(80, 10), kFlat, "frame 1, the object");
  Buffer->Render();
  const std::array<double, 3> toned = ToneMappedFlat(kFlat);
  Expect(PixelAt(80, 10), toned, "frame 2, the object tone-mapped");
  Expect(PixelAt(120, 90), toned, "frame 2, another corner");
  // The GUI image, window rows from the top: x 10 .. 39, y 20 .. 39 (GL rows 56 .. 75).
  Expect(PixelAt(15, H - 1 - 30), {0, 0, 1}, "frame 2, the GUI image unprocessed");
  // The brush's top side over the GUI image, about window row 25.
  int yellow = 0;
  // Window rows 22 to 28 are GL rows 73 down to 67. Scanning a band leaves room for the exact row
  // on which the line is rasterized.
  for (int row = 22; row <= 28; ++row) {
    const TRGB p = PixelAt(30, H - 1 - row);
    if (p.R == 255 && p.G == 255 && p.B == 0) ++yellow;
  }
  EXPECT_GE(yellow, 1) << "the selection brush over the GUI";
}

TEST_P(RenderTreeFrame, StateAfterTheFrameAsBeforeAndAFrameAfterAThrowIsWhole) {
  if (!TXPHDR::Supported()) GTEST_SKIP() << "no post-processing on this driver";
  // The first frame is shown as drawn and the second is processed, so the state is compared from
  // the point where the pipeline has run once.
  Buffer->Render();
  Buffer->Render();
  TKVRContext* c = Buffer->RenderingContext();
  // Reads the state with the context current and returns it as one array; the frame buffer binding
  // stays at index 0, which the check after the throw uses alone.
  auto snapshot = [&] {
    c->Activate();
    GLint fbo = -1, viewport[4] = {}, matrixMode = 0, unit = 0, program = -1;
    GL->glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &fbo);
    GL->glGetIntegerv(GL_VIEWPORT, viewport);
    GL->glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    GL->glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
    GL->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    c->Deactivate();
    return std::array<GLint, 8>{fbo, viewport[0], viewport[1], viewport[2], viewport[3], matrixMode, unit, program};
  };
  const auto before = snapshot();
  Buffer->Render();
  EXPECT_EQ(snapshot(), before);

  Flat->Throw = true;
  EXPECT_THROW(Buffer->Render(), std::runtime_error);
  // Only the binding is compared right after the throw. The full state is compared again once the
  // next frame has completed.
  EXPECT_EQ(snapshot()[0], before[0]) << "the capture frame buffer stayed bound";
  EXPECT_FALSE(Tree->PHDR()->Capturing());
  Flat->Throw = false;
  Buffer->Render();
  Expect(PixelAt(60, 40), ToneMappedFlat(kFlat), "the frame after the throw");
  EXPECT_EQ(snapshot(), before);
}

// Names given to the driver's delete calls, by kind, while a counting table is installed.
struct TDeletes {
  GLsizei Textures = 0, FrameBuffers = 0, RenderBuffers = 0;
  bool operator==(const TDeletes&) const = default;
};
// GL entry points are plain function pointers and carry no data, so the counts and the driver's
// table have to be globals.
TDeletes gDeletes;
TKVRGLDispatch gDriver;

// Adds the number of names, not of calls, then forwards to the driver: one call with n = 2 counts
// as two textures.
void CountDeleteTextures(GLsizei n, const GLuint* names) {
  gDeletes.Textures += n;
  gDriver.glDeleteTextures(n, names);
}
void CountDeleteFrameBuffers(GLsizei n, const GLuint* names) {
  gDeletes.FrameBuffers += n;
  gDriver.glDeleteFramebuffersEXT(n, names);
}
void CountDeleteRenderBuffers(GLsizei n, const GLuint* names) {
  gDeletes.RenderBuffers += n;
  gDriver.glDeleteRenderbuffersEXT(n, names);
}

// The pipeline's GL objects that have names now.
TDeletes NamedObjects(TXPHDR& p) {
  TDeletes n;
  for (TKVRTextureHandle* t : {&p.SceneTexture(), &p.DepthTexture(), &p.PingTexture(), &p.BlurTexture(), &p.GlowTexture()})
    n.Textures += t->Handle() != 0;
  for (TKVRFBOHandle* f : {&p.SceneBuffer(), &p.PingBuffer(), &p.BlurBuffer(), &p.GlowBuffer(), &p.MultisampleBuffer()}) {
    n.FrameBuffers += f->Handle() != 0;
    // An external render buffer is left out here, so one of the two multisample buffers counted
    // below cannot be counted twice.
    n.RenderBuffers += f->RenderBuffer() && f->RenderBuffer()->Handle() != 0 && !f->RenderBufferIsExternal();
  }
  for (TKVRRBOHandle* r : {&p.MultisampleColor(), &p.MultisampleDepth()}) n.RenderBuffers += r->Handle() != 0;
  return n;
}

TEST_P(RenderTreeFrame, SwitchingPostProcessingOffFreesItsResourcesOnce) {
  if (!TXPHDR::Supported()) GTEST_SKIP() << "no post-processing on this driver";
  Buffer->Render();
  Buffer->Render();
  ASSERT_TRUE(Tree->PHDR()->SceneTexture().Handle() != 0);
  // Taken while the objects still exist, because the handles read 0 once freed. The minimum counts
  // below keep the later comparison from passing on an almost empty set.
  const TDeletes named = NamedObjects(*Tree->PHDR());
  ASSERT_GE(named.Textures, 4);
  ASSERT_GE(named.FrameBuffers, 4);
  // The driver's table must be copied before the counting one is installed, since the counting
  // functions call through gDriver.
  gDriver = KVRDriverGLDispatch();
  TKVRGLDispatch counting = gDriver;
  counting.glDeleteTextures = &CountDeleteTextures;
  counting.glDeleteFramebuffersEXT = &CountDeleteFrameBuffers;
  counting.glDeleteRenderbuffersEXT = &CountDeleteRenderBuffers;
  gDeletes = {};
  SetGLDispatch(&counting);
  // Takes the counting table out again however the test ends. Being declared after counting, it is
  // destroyed first, so the dispatch never points at a dead table.
  struct TRestore {
    ~TRestore() { SetGLDispatch(nullptr); }
  } restore;
  // Switching off only requests the release; the objects are deleted by the next Render, which the
  // two checks around it pin down.
  Tree->SetHDRType(htNone);
  EXPECT_TRUE(gDeletes == TDeletes{}) << "freed before the frame";
  Buffer->Render();
  EXPECT_TRUE(gDeletes == named) << "deleted " << gDeletes.Textures << " textures, " << gDeletes.FrameBuffers
                                 << " frame buffers, " << gDeletes.RenderBuffers << " render buffers; had "
                                 << named.Textures << ", " << named.FrameBuffers << ", " << named.RenderBuffers;
  // Asking for the same type again and drawing two more frames must leave the counts as they were.
  Tree->SetHDRType(htNone);
  Buffer->Render();
  Buffer->Render();
  EXPECT_TRUE(gDeletes == named) << "freed again";
  SetGLDispatch(nullptr);
  EXPECT_EQ(Tree->PHDR()->SceneTexture().Handle(), 0u);
  EXPECT_FALSE(Tree->ReleaseHDRPending());
  Expect(PixelAt(60, 40), kFlat, "unprocessed again");
  // No frame is shown as drawn this time: the first Render after switching on is already expected
  // to be tone-mapped, with the scene texture made anew.
  Tree->SetHDRType(htPseudoHDR);
  Buffer->Render();
  EXPECT_NE(Tree->PHDR()->SceneTexture().Handle(), 0u);
  Expect(PixelAt(60, 40), ToneMappedFlat(kFlat), "processed again");
}

INSTANTIATE_TEST_SUITE_P(Contexts, RenderTreeFrame, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return std::string(info.param ? "OwnFrameBuffer" : "FrameBufferZero");
                         });

}  // namespace
