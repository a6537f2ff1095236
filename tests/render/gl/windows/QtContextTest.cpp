// Rendering contexts over Qt on the X display: wishes to surface formats, window and off-screen
// contexts, sharing and handles moving to the sharing context.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QWindow>

#include <cstdlib>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRQtContext.h"
#include "support/KVRQtTestApp.h"

namespace kvr {
namespace {

// Checks how wished-for buffer bits become a Qt surface format, then takes window and off-screen
// contexts through activation, drawing, sharing and release. The format test runs without a
// display, while the tests that make contexts skip when there is none. The window test uses the
// process's shared application; the last test builds applications of its own, one after the other,
// and so skips where one exists.
bool HaveApp() { return test::HaveQtApp<QGuiApplication>(); }

TEST(QtSurfaceFormat, WishesBecomeTheFormat) {
  struct Case {
    // The wishes come first and the expected format below them; -1 there is the value Qt reports
    // for a setting nobody made.
    int Color, Alpha, Depth, Stencil;
    TKVRAntiAliasing AA;
    TKVRBufferLayout Layout;
    int Red, Green, AlphaSize, DepthSize, StencilSize, Samples;
    QSurfaceFormat::SwapBehavior Swap;
    bool Stereo;
  };
  const TKVRBufferLayout DB = BufferLayoutBit(bufDoubleBuffered), ST = BufferLayoutBit(bufStereo);
  // Color counts the bits of a whole pixel: 16 splits into 5 red and 6 green, 64 into 16 for each
  // channel. A wish of 0 bits leaves the setting at -1, and aaDefault does the same to the
  // samples, whereas aaNone asks for 0.
  const Case Cases[] = {
      {32, 8, 24, 8, aaNone, DB, 8, 8, 8, 24, 8, 0, QSurfaceFormat::DoubleBuffer, false},
      {16, 0, 16, 0, aaDefault, 0, 5, 6, -1, 16, -1, -1, QSurfaceFormat::SingleBuffer, false},
      {24, 0, 32, 0, aa2xHQ, DB | ST, 8, 8, -1, 32, -1, 2, QSurfaceFormat::DoubleBuffer, true},
      {64, 16, 24, 0, aa4x, DB, 16, 16, 16, 24, -1, 4, QSurfaceFormat::DoubleBuffer, false},
      {128, 0, 0, 0, aa4xHQ, DB, 32, 32, -1, -1, -1, 4, QSurfaceFormat::DoubleBuffer, false},
  };
  for (const Case& C : Cases) {
    TKVRQtContext Ctx;
    Ctx.SetWantedColorBits(C.Color);
    Ctx.SetWantedAlphaBits(C.Alpha);
    Ctx.SetWantedDepthBits(C.Depth);
    Ctx.SetWantedStencilBits(C.Stencil);
    Ctx.SetWantedAntiAliasing(C.AA);
    Ctx.SetBufferLayout(C.Layout);
    const QSurfaceFormat F = SurfaceFormatOfWishes(Ctx);
    SCOPED_TRACE(C.Color);
    EXPECT_EQ(F.redBufferSize(), C.Red);
    EXPECT_EQ(F.greenBufferSize(), C.Green);
    EXPECT_EQ(F.alphaBufferSize(), C.AlphaSize);
    EXPECT_EQ(F.depthBufferSize(), C.DepthSize);
    EXPECT_EQ(F.stencilBufferSize(), C.StencilSize);
    EXPECT_EQ(F.samples(), C.Samples);
    EXPECT_EQ(F.swapBehavior(), C.Swap);
    EXPECT_EQ(F.stereo(), C.Stereo);
    EXPECT_EQ(F.profile(), QSurfaceFormat::CompatibilityProfile);
  }
}

TEST(QtContext, WindowContextRendersSharesAndIsFreedBeforeItsWindow) {
  if (!HaveApp()) GTEST_SKIP() << "no X display";
  // Held by a raw pointer because the test deletes the window while A is still alive.
  auto* Win = new QWindow();
  Win->setSurfaceType(QSurface::OpenGLSurface);
  Win->resize(32, 32);
  Win->show();
  TKVRQtContext A;
  A.SetWantedDepthBits(24);
  A.SetBufferLayout(BufferLayoutBit(bufDoubleBuffered));
  A.CreateOnDevice(Win);
  ASSERT_TRUE(A.HasPlatformContext());
  EXPECT_EQ(A.OutputDevice(), Win);
  A.Activate();
  GLint Depth = 0;
  GL->glGetIntegerv(GL_DEPTH_BITS, &Depth);
  // A surface format is a request, and the driver may grant more depth than asked for.
  EXPECT_GE(Depth, 24);
  GL->glViewport(0, 0, 32, 32);
  GL->glClearColor(1, 0, 0, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT);
  GLubyte Px[4] = {};
  // Read before PresentFrame, since the back buffer's content is undefined after a swap.
  GL->glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Px);
  EXPECT_EQ(Px[0], 255);
  EXPECT_EQ(Px[1], 0);
  auto Tex = TKVRContextHandle::MakeAllocated<TKVRTextureHandle>(true);
  // A generated name becomes a texture object at its first bind; without this, glIsTexture would
  // answer false below.
  GL->glBindTexture(GL_TEXTURE_2D, Tex->Handle());
  A.PresentFrame();
  A.Deactivate();

  // An off-screen context of the group sees the texture and takes it over when the window goes.
  TKVRQtContext B;
  B.CreateOffscreen(nullptr, 16, 8, 1);
  A.ShareObjectsWith(&B);
  // The group counts the context itself, so A and B make 2 on either side.
  ASSERT_EQ(A.SharedContexts().size(), 2u);
  EXPECT_EQ(B.SharedContexts().size(), 2u);
  B.Activate();
  EXPECT_EQ(GL->glIsTexture(Tex->Handle()), GL_TRUE);
  GL->glClearColor(0, 0, 1, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT);
  // The last pixel of the 16 x 8 surface, so the clear must have covered its full size.
  GL->glReadPixels(15, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Px);
  EXPECT_EQ(Px[2], 255);
  B.Deactivate();
  delete Win;  // the surface's end releases A first
  EXPECT_FALSE(A.HasPlatformContext());
  EXPECT_EQ(Tex->OwnerContext(), &B);
  B.Activate();
  EXPECT_EQ(GL->glIsTexture(Tex->Handle()), GL_TRUE);
  B.Deactivate();
  Tex.reset();
  // Sharing with a context of another class is refused.
  TKVRHeadlessGLContext Other;
  EXPECT_THROW(B.PlatformShare(&Other), Exception);
  TKVRQtContext C;
  C.CreateOffscreen(nullptr, 4, 4, 1);
  EXPECT_TRUE(B.PlatformShare(&C));
  EXPECT_FALSE(B.PlatformShare(&B));
}

// The program frame makes an application for each run, and a process (a test, the editor's
// project switches) may run it more than once: the contexts of each run share their objects.
TEST(QtContext, ContextsOfEachApplicationInTurnShareTheirObjects) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (QCoreApplication::instance()) GTEST_SKIP() << "the process already has its application";
  // Has to precede the application, whose constructor loads the platform plugin.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first application" : "second application");
    // QGuiApplication keeps a reference to argc and the argv pointers, so they are declared before
    // it and outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // Declared after the application so that the contexts are destroyed before it.
    TKVRQtContext A, B;
    A.CreateOffscreen(nullptr, 4, 4, 1);
    B.CreateOffscreen(nullptr, 4, 4, 1);
    ASSERT_TRUE(A.HasPlatformContext() && B.HasPlatformContext());
    EXPECT_TRUE(A.PlatformShare(&B));
    A.Activate();
    auto texture = TKVRContextHandle::MakeAllocated<TKVRTextureHandle>(true);
    GL->glBindTexture(GL_TEXTURE_2D, texture->Handle());
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    A.Deactivate();
    B.Activate();
    EXPECT_EQ(GL->glIsTexture(texture->Handle()), GL_TRUE) << "the other context knows the name";
    B.Deactivate();
    texture.reset();
  }
}

}  // namespace
}  // namespace kvr
