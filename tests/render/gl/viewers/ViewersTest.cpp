// The viewers on the X display: the scene viewer's window, context life cycle and repaints, the
// memory viewer's off-screen context, the full-screen viewer's mode choice and its fallback to a
// borderless window over the current mode, and the game viewer's change of mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLFramebufferObject>
#include <QPlatformSurfaceEvent>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/KVRDisplayModes.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRFullScreenViewer.h"
#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRQtContext.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "support/KVRQtTestApp.h"
#include "support/KVRScriptedDisplay.h"

namespace kvr {
namespace {

// Asks the test support for a QApplication, the application class Qt needs before a QWidget may be
// made. The Viewers fixture calls it ahead of each of its tests.
bool HaveApp() { return test::HaveQtApp<QApplication>(); }

// Runs the event loop until the condition holds (at most a few seconds).
bool WaitFor(const std::function<bool()>& Condition) {
  // Each round handles events for up to about 10 ms and sleeps 5 ms, so a condition that stays
  // false costs at least 400 * 5 ms = 2 s. Events run before the first check, so a condition that
  // already holds still lets one pass of events through.
  for (int I = 0; I < 400; ++I) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (Condition()) return true;
    QThread::msleep(5);
  }
  // One last look after the final sleep. The result must be tested by the caller, since running
  // out of time raises no failure here.
  return Condition();
}

// A box of one colour around the origin, drawn on both sides: a camera inside it sees the colour
// in every direction.
class TTestBox : public TKVRBaseSceneObject {
public:
  using TKVRBaseSceneObject::TKVRBaseSceneObject;
  // Full red reads back as 255, 0, 0, the value most tests wait for.
  float Colour[3] = {1, 0, 0};
  void SetColour(float R, float G, float B) {
    Colour[0] = R;
    Colour[1] = G;
    Colour[2] = B;
    // Reported after all three components are stored, so a listener that reacts at once sees the
    // new colour. The repaint test depends on this call to get its green frame.
    StructureChanged();
  }
  void BuildList(TRenderContextInfo&) override {
    // Between the camera's default near (about 12) and far planes.
    const float S = 50;
    // Set once before glBegin: the current colour applies to all 24 vertices, six faces of four
    // corners.
    GL->glColor3f(Colour[0], Colour[1], Colour[2]);
    GL->glBegin(GL_QUADS);
    for (int Axis = 0; Axis < 3; ++Axis)
      for (float Side : {-S, S}) {
        // Turns two coordinates within a face into a point, going round the axes cyclically. With
        // Axis 1, Side -50, A -50 and B 50 it sets P[1] = -50, P[2] = -50 and P[0] = 50, the
        // corner (50, -50, -50).
        auto V = [&](float A, float B) {
          float P[3];
          P[Axis] = Side;
          P[(Axis + 1) % 3] = A;
          P[(Axis + 2) % 3] = B;
          GL->glVertex3f(P[0], P[1], P[2]);
        };
        // The corners go round the edge, as GL_QUADS needs; swapping two would cross the quad over
        // itself. Both faces of an axis get the same winding, so one of them shows its back to a
        // camera inside, which is why TProbe turns face culling off.
        V(-S, -S);
        V(S, -S);
        V(S, S);
        V(-S, S);
      }
    GL->glEnd();
  }
};

// Scene must stay the first member: the initialisers of Camera and Box call into it, and members
// are initialised in the order of declaration. The tests declare the rig ahead of their viewers,
// so the camera is still there while a viewer goes.
struct TRig {
  TKVRScene Scene;
  TKVRCamera* Camera = Scene.Cameras()->AddNewChild<TKVRCamera>();
  TTestBox* Box = Scene.Objects()->AddNewChild<TTestBox>();
};

// Makes the buffer draw the box unlit on a blue background and records the centre pixel of every
// frame (read before the buffers are swapped).
struct TProbe {
  uint8_t Pixel[4] = {0, 0, 0, 0};
  int Frames = 0;
  void Attach(TKVRSceneBuffer& B) {
    // Without lighting the box's glColor3f value reaches the pixel unshaded, which lets Is compare
    // exact bytes.
    B.SetLighting(false);
    B.SetFaceCulling(false);
    B.SetBackgroundColor(0x00FF0000u);  // blue (0x00BBGGRR)
    // The callback holds the addresses of the probe and the buffer, so neither may be moved or
    // destroyed while frames are still drawn. A 64 by 48 viewport is read at (32, 24). The count
    // goes up after the read, so a higher Frames means that Pixel belongs to that frame.
    B.PostRender = [this, &B](TObject*) {
      GL->glReadPixels(B.GetViewportWidth() / 2, B.GetViewportHeight() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Pixel);
      ++Frames;
    };
  }
  // Alpha is left out of the comparison, as it depends on the pixel format of the surface.
  bool Is(int R, int G, int Bl) const { return Pixel[0] == R && Pixel[1] == G && Pixel[2] == Bl; }
};

// Letters and digits keep their ASCII codes, Return and Enter both become 13, and a key without a
// code, such as Key_Eacute, gives 0. Minus gives 189 and not its ASCII code 45, so punctuation
// cannot simply be passed through.
TEST(ViewerInput, QtKeysBecomeVirtualKeyCodes) {
  const struct {
    int Qt;
    uint16_t Key;
  } Keys[] = {{Qt::Key_A, 65},      {Qt::Key_Z, 90},       {Qt::Key_0, 48},     {Qt::Key_Escape, 27},
              {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},   {Qt::Key_Space, 32}, {Qt::Key_Left, 37},
              {Qt::Key_Down, 40},   {Qt::Key_F1, 112},     {Qt::Key_F12, 123},  {Qt::Key_Delete, 46},
              {Qt::Key_Shift, 16},  {Qt::Key_PageUp, 33},  {Qt::Key_Minus, 189}, {Qt::Key_Eacute, 0}};
  for (const auto& K : Keys) EXPECT_EQ(VirtualKeyOfQtKey(K.Qt), K.Key) << K.Qt;
}

class Viewers : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests can create widgets without
    // asking for a display themselves.
    if (!HaveApp()) GTEST_SKIP() << "no X display";
  }
};

TEST_F(Viewers, SceneViewerShowsTheSceneAndRepaintsOnAChange) {
  TRig R;
  auto Viewer = std::make_unique<TKVRSceneViewer>();
  TProbe P;
  P.Attach(*Viewer->Buffer());
  Viewer->SetCamera(R.Camera);
  Viewer->resize(64, 48);
  Viewer->show();
  // Waits for the colour as well as for a frame. The frame count in the message tells a viewer
  // that never painted from one that painted something else.
  ASSERT_TRUE(WaitFor([&] { return P.Frames > 0 && P.Is(255, 0, 0); })) << "frames " << P.Frames;
  EXPECT_TRUE(Viewer->HasUsableContext());
  EXPECT_EQ(Viewer->Buffer()->GetViewportWidth(), 64);
  EXPECT_EQ(Viewer->Buffer()->GetViewportHeight(), 48);
  // The change reaches the viewer through the scene and the buffer; nobody asks for a repaint.
  const int Before = P.Frames;
  R.Box->SetColour(0, 1, 0);
  // Before was read ahead of the colour change, so a frame drawn earlier cannot satisfy the wait.
  EXPECT_TRUE(WaitFor([&] { return P.Frames > Before && P.Is(0, 255, 0); }));
  // A change made while the buffer renders asks for no further frame.
  Viewer->Buffer()->BeforeRender = [&](TObject*) { Viewer->Buffer()->NotifyChange(nullptr); };
  Viewer->Invalidate();
  // The green frame already took the count past Before, so the bound is one higher. With Before at
  // 3, green is frame 4 and the frame asked for by Invalidate is at least number 5.
  ASSERT_TRUE(WaitFor([&] { return P.Frames > Before + 1; }));
  const int Settled = P.Frames;
  for (int I = 0; I < 20; ++I) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // A buffer that answered its own notification would go on adding frames during the twenty rounds
  // of events. One more is tolerated, for a repaint that was already on its way.
  EXPECT_LE(P.Frames, Settled + 1);
}

TEST_F(Viewers, StructuralChangeMakesANewSurfaceAndContext) {
  TRig R;
  TKVRSceneViewer Viewer;
  TProbe P;
  P.Attach(*Viewer.Buffer());
  Viewer.SetCamera(R.Camera);
  Viewer.resize(32, 32);
  Viewer.show();
  ASSERT_TRUE(WaitFor([&] { return P.Frames > 0 && P.Is(255, 0, 0); }));
  // Kept for comparing addresses and not to be dereferenced later, because the context is replaced
  // below.
  const TKVRContext* First = Viewer.Buffer()->RenderingContext();
  // In a QSurfaceFormat, -1 means that no stencil size was requested.
  EXPECT_EQ(Viewer.Surface()->requestedFormat().stencilBufferSize(), -1);
  // The new bit is added to the present options, so the stencil request is the one difference
  // between the two contexts.
  Viewer.Buffer()->SetContextOptions(Viewer.Buffer()->ContextOptions() | ContextOptionBit(roStencilBuffer));
  // No events are processed since the change of options, so the new surface and context must be
  // made within that call.
  ASSERT_TRUE(Viewer.HasUsableContext());
  EXPECT_NE(Viewer.Buffer()->RenderingContext(), First);
  EXPECT_EQ(Viewer.Surface()->requestedFormat().stencilBufferSize(), 8);
  // The new context paints the scene.
  const int Before = P.Frames;
  EXPECT_TRUE(WaitFor([&] { return P.Frames > Before && P.Is(255, 0, 0); }));
  // A structural change made during a frame re-creates the window once the frame is done.
  const TKVRContext* Second = Viewer.Buffer()->RenderingContext();
  // These options leave the stencil bit out, so the requested size has to fall from 8 back to -1.
  // The call comes while the frame still uses the old context, which therefore cannot be replaced
  // on the spot.
  Viewer.Buffer()->BeforeRender = [&](TObject*) { Viewer.Buffer()->SetContextOptions(ContextOptionBit(roDoubleBuffer)); };
  const int During = P.Frames;
  Viewer.Invalidate();
  ASSERT_TRUE(WaitFor([&] { return P.Frames > During; }));
  // Detached once its frame is counted, so the suspend and resume steps below run without a change
  // of options in their frames.
  Viewer.Buffer()->BeforeRender = nullptr;
  EXPECT_TRUE(Viewer.HasUsableContext());
  EXPECT_NE(Viewer.Buffer()->RenderingContext(), Second);
  EXPECT_EQ(Viewer.Surface()->requestedFormat().stencilBufferSize(), -1);
  // Suspended, a new surface gets no context until rendering resumes.
  Viewer.SuspendRendering();
  Viewer.RecreateWindow();
  EXPECT_FALSE(Viewer.Buffer()->HasRenderingContext());
  // Resuming makes the context within the call; the check that follows runs no event loop.
  Viewer.ResumeRendering();
  EXPECT_TRUE(Viewer.HasUsableContext());
}

TEST_F(Viewers, SceneViewerTakesBufferSettingsFieldOfViewAndPointerState) {
  TRig R;
  TKVRSceneViewer Viewer;
  Viewer.resize(80, 60);
  EXPECT_EQ(Viewer.FieldOfView(), 0.0f);  // no camera
  Viewer.SetCamera(R.Camera);
  Viewer.SetFieldOfView(50);
  EXPECT_NEAR(Viewer.FieldOfView(), 50, 0.01);
  // Asks the camera itself, giving the viewer's height of 60 as the size, which shows that the
  // setter changed the camera and not just a number kept by the viewer.
  EXPECT_NEAR(R.Camera->GetFieldOfView(60), 50, 0.01);

  TKVRSceneBuffer Source(nullptr);
  Source.SetBackgroundColor(0x00332211u);
  Source.SetShadeModel(smFlat);
  Source.SetFaceCulling(false);
  // Source never gets a camera, while the viewer still has R.Camera afterwards: the settings are
  // taken over and the camera is left alone.
  Viewer.SetBuffer(&Source);
  EXPECT_EQ(Viewer.Buffer()->BackgroundColor(), 0x00332211u);
  EXPECT_EQ(Viewer.Buffer()->ShadeModel(), smFlat);
  EXPECT_FALSE(Viewer.Buffer()->FaceCulling());
  EXPECT_EQ(Viewer.Buffer()->Camera(), R.Camera);

  std::string Seen;
  Viewer.Events.OnMouseEnter = [&](TObject*) { Seen += "enter;"; };
  Viewer.Events.OnMouseLeave = [&](TObject*) { Seen += "leave;"; };
  QEvent Enter(QEvent::Enter), Leave(QEvent::Leave);
  // The events go to the surface, a window of its own, and the viewer has to pick them up from
  // there. sendEvent delivers at once and does not take ownership, so events on the stack will do.
  QCoreApplication::sendEvent(Viewer.Surface(), &Enter);
  EXPECT_TRUE(Viewer.PointerInside());
  QCoreApplication::sendEvent(Viewer.Surface(), &Leave);
  EXPECT_FALSE(Viewer.PointerInside());
  EXPECT_EQ(Seen, "enter;leave;");
}

// Records whether the viewer's context was still alive when the surface announced its end: by then
// one platform context fewer must be left than before the viewer went.
class TSurfaceEndWatch : public QObject {
public:
  // Takes the number of platform contexts expected once the viewer's own is gone.
  explicit TSurfaceEndWatch(int ContextsWithout) : FContextsWithout(ContextsWithout) {}
  bool eventFilter(QObject*, QEvent* E) override {
    // The type is tested first because the cast is valid for platform surface events alone; the
    // same event type also announces the creation of a surface.
    if (E->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(E)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
      Seen = true;
      // With two contexts alive the watch is given 1. A count of 1 at this moment means the
      // viewer's context has already gone; a count of 2 means it outlived its turn.
      HadContext = KVRContextRegistry()->PlatformContextCount() != FContextsWithout;
    }
    // Returning false passes the event on, so the watch does not disturb the surface it observes.
    return false;
  }
  // HadContext starts as true, the failing value, so an event that never arrives cannot look like
  // a success.
  bool Seen = false, HadContext = true;

private:
  int FContextsWithout;
};

TEST_F(Viewers, ClosingAViewerFreesItsContextFirstAndHandlesMoveToTheSharingContext) {
  TRig R;
  TKVRMemoryViewer Other;
  Other.SetCamera(R.Camera);
  Other.Render();
  ASSERT_TRUE(Other.Buffer()->HasRenderingContext());
  // The memory viewer lives to the end of the test, so this context is there to take over the list
  // in both rounds.
  TKVRContext* Sharing = Other.Buffer()->RenderingContext();

  for (bool ByItsForm : {false, true}) {
    SCOPED_TRACE(ByItsForm ? "the form goes" : "the viewer goes");
    auto* Form = new QWidget();
    // The viewer is a child of the form, so deleting the form deletes it too. Deleted first, it
    // leaves the form's list of children, and the later delete of the form does not reach it
    // again.
    auto* Viewer = new TKVRSceneViewer(Form);
    Viewer->resize(32, 32);
    Viewer->SetCamera(R.Camera);
    Form->show();
    ASSERT_TRUE(WaitFor([&] { return Viewer->HasUsableContext(); }));
    TKVRContext* Own = Viewer->Buffer()->RenderingContext();
    // Names the context that can take the handles over. It has to happen before the viewer goes,
    // or its list would have no other context to move to.
    Own->ShareObjectsWith(Sharing);
    TKVRListHandle List;
    // A display list can only be allocated while a context is current, and the handle then records
    // that context as its owner.
    Own->Activate();
    List.AllocateHandle();
    Own->Deactivate();
    ASSERT_NE(List.Handle(), 0u);
    ASSERT_EQ(List.OwnerContext(), Own);
    // Counted while the viewer's context is alive; one less is what must remain when the surface
    // ends.
    TSurfaceEndWatch Watch(KVRContextRegistry()->PlatformContextCount() - 1);
    if (ByItsForm) {
      delete Form;
    } else {
      // Qt calls the filter installed last first. The watch thus sees the event before earlier
      // filters on the surface, so a viewer that freed its context only in answer to this event
      // would be caught.
      Viewer->Surface()->installEventFilter(&Watch);
      delete Viewer;
      EXPECT_TRUE(Watch.Seen);
      EXPECT_FALSE(Watch.HadContext);
      delete Form;
    }
    // The list was moved, not freed: it has a new owner and still a non-zero handle.
    EXPECT_EQ(List.OwnerContext(), Sharing);
    EXPECT_NE(List.Handle(), 0u);
    // Released by hand while the sharing context still exists, before the next round makes a list
    // of its own.
    List.DestroyHandle();
  }
}

TEST_F(Viewers, MemoryViewerRendersOffScreenAtItsSize) {
  TRig R;
  TKVRMemoryViewer Viewer;
  TProbe P;
  P.Attach(*Viewer.Buffer());
  Viewer.SetCamera(R.Camera);
  Viewer.Render();
  ASSERT_TRUE(Viewer.Buffer()->HasRenderingContext());
  auto* Q = dynamic_cast<TKVRQtContext*>(Viewer.Buffer()->RenderingContext());
  ASSERT_NE(Q, nullptr);
  ASSERT_NE(Q->Framebuffer(), nullptr);
  // No size was set, so this is the viewer's own default.
  EXPECT_EQ(Q->Framebuffer()->size(), QSize(256, 256));
  // Render draws synchronously, exactly once, with no event loop involved.
  EXPECT_EQ(P.Frames, 1);
  EXPECT_TRUE(P.Is(255, 0, 0));
  // A new size drops the context; the next render makes it at that size.
  Viewer.SetWidth(40);
  EXPECT_FALSE(Viewer.Buffer()->HasRenderingContext());
  Viewer.Render();
  // Fetched again because the earlier pointer named the context that the new width dropped.
  Q = dynamic_cast<TKVRQtContext*>(Viewer.Buffer()->RenderingContext());
  ASSERT_NE(Q, nullptr);
  EXPECT_EQ(Q->Framebuffer()->size(), QSize(40, 256));
  EXPECT_EQ(Viewer.Buffer()->GetViewportWidth(), 40);
  EXPECT_TRUE(P.Is(255, 0, 0));

  // The count is held within 1 to 4: 9 comes down to 4, 0 and -2 go up to 1, and 3 stays as it is.
  const struct {
    int Set, Stored;
  } Counts[] = {{9, 4}, {0, 1}, {3, 3}, {-2, 1}};
  for (const auto& C : Counts) {
    Viewer.SetBufferCount(C.Set);
    EXPECT_EQ(Viewer.BufferCount(), C.Stored) << C.Set;
  }
  // A width has a lower limit of 1, so a framebuffer is never asked for with a negative size.
  Viewer.SetWidth(-3);
  EXPECT_EQ(Viewer.Width(), 1);
}

// The red of the box in every texel of the texture (read with the viewer's context current).
bool TextureIsRed(TKVRContext& C, TKVRTexture& T, int W, int H) {
  C.Activate();
  // Four bytes a texel, so 16 by 16 needs 1024. W and H must match the texture's real size:
  // glGetTexImage writes the whole level and knows nothing of the vector's length.
  std::vector<uint8_t> Texels(static_cast<size_t>(W * H * 4));
  GL->glBindTexture(GL_TEXTURE_2D, T.GetHandle());
  GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, Texels.data());
  // The texels are in ordinary memory by now, so the comparison needs no context, and the early
  // return below cannot leave one active.
  C.Deactivate();
  for (size_t I = 0; I < Texels.size(); I += 4)
    if (Texels[I] != 255 || Texels[I + 1] != 0 || Texels[I + 2] != 0) return false;
  return true;
}

TEST_F(Viewers, MemoryViewerCopiesItsImageAndRendersIntoTextures) {
  TRig R;
  TKVRMemoryViewer Viewer;
  TProbe P;
  P.Attach(*Viewer.Buffer());
  Viewer.SetCamera(R.Camera);
  Viewer.SetWidth(16);
  Viewer.SetHeight(16);
  // The class name comes first, since it is what makes Image() a TKVRBlankImage and the casts
  // valid. miLinear uses no mipmap levels, so the texture is complete with level 0 alone, the one
  // TextureIsRed reads.
  auto MakeTexture = [](TKVRTexture& T) {
    T.SetImageClassName("TKVRBlankImage");
    static_cast<TKVRBlankImage*>(T.Image())->SetWidth(16);
    static_cast<TKVRBlankImage*>(T.Image())->SetHeight(16);
    T.SetMinFilter(miLinear);
  };
  TKVRTexture Copied(nullptr);
  MakeTexture(Copied);
  Viewer.Render();
  ASSERT_TRUE(Viewer.Buffer()->HasRenderingContext());
  TKVRContext& C = *Viewer.Buffer()->RenderingContext();
  // A texture with its image in place gets the frame copied over it.
  C.Activate();
  // Asking for the handle with the context current puts the blank image in place. The check after
  // it finds no red, so the red found later must come from the copy.
  Copied.GetHandle();
  C.Deactivate();
  EXPECT_FALSE(TextureIsRed(C, Copied, 16, 16));
  Viewer.CopyToTexture(&Copied);
  EXPECT_TRUE(TextureIsRed(C, Copied, 16, 16));

  TKVRTexture Target(nullptr);
  MakeTexture(Target);
  TKVRFBOHandle Fbo;
  Viewer.RenderToTexture(&Target, &Fbo);
  // One frame from Render and one from RenderToTexture; CopyToTexture takes over the existing
  // image and draws none.
  EXPECT_EQ(Viewer.Buffer()->FrameCount(), 2);
  EXPECT_TRUE(TextureIsRed(C, Target, 16, 16));
}

using TScript = test::TDisplayScript;
using test::TScriptedDisplay;
using test::VM;

TEST_F(Viewers, FullScreenSwitchesTheModeOrFallsBackToABorderlessWindow) {
  struct Case {
    const char* Name;
    std::vector<TVideoMode> Modes;
    bool Accept;
    int Width, Height;
    // Starts tells whether full screen begins at all, Switched whether the display mode changes,
    // and OverCurrent whether a borderless window covers the present mode instead.
    bool Starts, Switched, OverCurrent;
  };
  const TVideoMode Desktop = VM(1024, 768, 32, 60);
  // 640 by 480 is listed, so the display's answer decides between a switch and the fallback. 1024
  // by 768 is the desktop's size and needs no switch even from a willing display. 1600 by 1200
  // exceeds both listed modes and raises an error, yet an empty list accepts 320 by 240 over the
  // current mode.
  const Case Cases[] = {
      {"switch refused", {VM(640, 480, 32, 60), Desktop}, false, 640, 480, true, false, true},
      {"switch accepted", {VM(640, 480, 32, 60), Desktop}, true, 640, 480, true, true, false},
      {"desktop size", {VM(640, 480, 32, 60), Desktop}, true, 1024, 768, true, false, true},
      {"no modes of its own", {}, false, 320, 240, true, false, true},
      {"larger than every mode", {VM(640, 480, 32, 60), Desktop}, true, 1600, 1200, false, false, false},
  };
  TRig R;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TScript S;
    S.Desktop = Desktop;
    S.Modes = C.Modes;
    S.AcceptSwitch = C.Accept;
    // The display works on S itself, which is how S.Restores can be read below. S is declared
    // ahead of the viewer and so outlives it.
    SetDisplaySystem(std::make_unique<TScriptedDisplay>(S));
    QWidget Form;
    // 200 by 150 is the size the form must get back when full screen stops.
    Form.setGeometry(100, 100, 200, 150);
    Form.show();
    TKVRFullScreenViewer Viewer;
    Viewer.NoRender = false;
    TProbe P;
    P.Attach(*Viewer.Buffer());
    Viewer.SetCamera(R.Camera);
    Viewer.SetWidth(C.Width);
    Viewer.SetHeight(C.Height);
    Viewer.SetForm(&Form);
    if (!C.Starts) {
      // Caught by hand and not with EXPECT_THROW, so that the message can be compared too.
      try {
        Viewer.StartFullScreen();
        ADD_FAILURE() << "started";
      } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), "Unsupported video mode");
      }
      EXPECT_FALSE(Viewer.IsFullScreen());
      continue;
    }
    Viewer.StartFullScreen();
    ASSERT_TRUE(Viewer.IsFullScreen());
    EXPECT_EQ(Viewer.SwitchedResolution(), C.Switched);
    EXPECT_EQ(Viewer.OverCurrentMode(), C.OverCurrent);
    EXPECT_TRUE(Form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form.size(), QSize(C.Width, C.Height));
    ASSERT_NE(Viewer.Surface(), nullptr);
    // The form has its size straight away, but the surface is resized and painted through events,
    // hence the wait.
    EXPECT_TRUE(WaitFor([&] { return Viewer.Surface()->size() == QSize(C.Width, C.Height) && P.Frames > 0; }));
    EXPECT_TRUE(P.Is(255, 0, 0));
    Viewer.StopFullScreen();
    EXPECT_FALSE(Viewer.Buffer()->HasRenderingContext());
    EXPECT_EQ(Viewer.Surface(), nullptr);
    // A restore belongs to a switch: the cases that ran over the current mode must leave the
    // display alone.
    EXPECT_EQ(S.Restores, C.Switched ? 1 : 0);
    EXPECT_FALSE(Form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form.geometry().size(), QSize(200, 150));
  }
  SetDisplaySystem(nullptr);
}

TEST_F(Viewers, GameViewerCarriesTheListedSettingsAndTheCameraAcrossModes) {
  TRig R;
  QWidget Form;
  Form.resize(120, 90);
  auto* Panel = new QWidget(&Form);
  Panel->setGeometry(0, 0, 120, 90);
  Form.show();
  TXViewer X;
  X.SetForm(&Form);
  // The window viewer will be placed in the panel and not directly in the form, which the
  // alignment checks below rely on.
  X.SetHandle(Panel);
  X.SetWidth(64);
  X.SetHeight(48);
  X.SetCamera(R.Camera);
  // Before a mode is chosen there is no current buffer, and a ground point cannot be found either.
  EXPECT_EQ(X.Buffer(), nullptr);
  TVector4f Ground;
  EXPECT_FALSE(X.PixelToGroundPoint(1, 1, Ground));

  X.SetViewerMode(vmWindow);
  // The pointer is used through the whole test: changing the mode leaves the window viewer and its
  // buffer in existence.
  TKVRSceneBuffer* W = X.Buffer();
  ASSERT_EQ(W, X.WindowViewer()->Buffer());
  EXPECT_EQ(W->Camera(), R.Camera);
  ASSERT_TRUE(WaitFor([&] { return X.WindowViewer()->HasUsableContext(); }));

  // The components differ from one another, so a swapped channel would show up.
  TKVRColor FogColour(nullptr, TVector4f{0.25f, 0.5f, 0.75f, 1}, nullptr);
  TKVRColor Ambient(nullptr, TVector4f{0.1f, 0.2f, 0.3f, 1}, nullptr);
  W->FogEnvironment()->SetFogColor(&FogColour);
  W->FogEnvironment()->SetFogStart(3);
  W->FogEnvironment()->SetFogEnd(70);
  W->FogEnvironment()->SetFogDistance(fdEyeRadial);
  W->FogEnvironment()->SetFogMode(fmExp2);  // not carried
  W->SetBackgroundColor(0x00123456u);
  W->SetAmbientColor(&Ambient);
  W->SetFogEnable(true);
  W->SetShadeModel(smFlat);
  W->SetContextOptions(ContextOptionBit(roDoubleBuffer) | ContextOptionBit(roStencilBuffer));
  W->SetLighting(false);  // not carried
  W->SetDepthTest(false);  // not carried

  // Exact comparison is right here, as the colours are copied between buffers and not computed.
  auto Same = [](const TVector4f& A, const TVector4f& B) { return A.X == B.X && A.Y == B.Y && A.Z == B.Z && A.W == B.W; };
  // The settings that travel with a change of mode. It runs on the memory buffer first and on the
  // window buffer after the way back.
  auto Check = [&](TKVRSceneBuffer* B) {
    EXPECT_TRUE(Same(B->FogEnvironment()->FogColor()->Color(), FogColour.Color()));
    EXPECT_EQ(B->FogEnvironment()->FogStart(), 3);
    EXPECT_EQ(B->FogEnvironment()->FogEnd(), 70);
    EXPECT_EQ(B->FogEnvironment()->FogDistance(), fdEyeRadial);
    EXPECT_EQ(B->BackgroundColor(), 0x00123456u);
    EXPECT_TRUE(Same(B->AmbientColor()->Color(), Ambient.Color()));
    EXPECT_TRUE(B->FogEnable());
    EXPECT_EQ(B->ShadeModel(), smFlat);
    EXPECT_EQ(B->ContextOptions(), ContextOptionBit(roDoubleBuffer) | ContextOptionBit(roStencilBuffer));
    EXPECT_EQ(B->Camera(), R.Camera);
  };

  X.SetViewerMode(vmMemory);
  TKVRSceneBuffer* M = X.Buffer();
  ASSERT_EQ(M, X.MemoryViewer()->Buffer());
  Check(M);
  EXPECT_NE(M->FogEnvironment()->FogMode(), fmExp2);
  EXPECT_TRUE(M->Lighting());
  EXPECT_TRUE(M->DepthTest());
  // The window viewer let go of its camera and its context.
  EXPECT_FALSE(W->HasRenderingContext());
  EXPECT_EQ(W->Camera(), nullptr);
  EXPECT_FALSE(X.WindowViewer()->isVisible());
  // Width in memory mode sizes all three viewers.
  X.SetWidth(50);
  EXPECT_EQ(X.MemoryViewer()->Width(), 50);
  EXPECT_EQ(X.FullScreenViewer()->Width(), 50);
  EXPECT_EQ(X.WindowViewer()->width(), 50);
  X.SetWidth(64);
  X.Render();
  EXPECT_TRUE(M->HasRenderingContext());
  EXPECT_EQ(X.FramesRendered(), 1);

  // The memory buffer's values travel back; the window buffer's own ones are overwritten.
  W->SetShadeModel(smSmooth);
  W->SetBackgroundColor(0);
  X.SetViewerMode(vmWindow);
  EXPECT_EQ(X.Buffer(), W);
  // W was given smSmooth and a background of 0 while inactive. Finding smFlat and 0x00123456 again
  // proves that they came from the memory buffer.
  Check(W);
  EXPECT_FALSE(M->HasRenderingContext());
  EXPECT_EQ(M->Camera(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return X.WindowViewer()->HasUsableContext(); }));
  EXPECT_EQ(X.WindowViewer()->parentWidget(), Panel);
  // Aligned, the window viewer follows the size of the widget it is placed in.
  const struct {
    TAlign Align;
    QRect Expected;
  } Aligns[] = {{alClient, QRect(0, 0, 120, 90)}, {alTop, QRect(0, 0, 120, 90)}, {alNone, QRect(0, 0, 120, 90)}};
  // The order matters: alClient first fills the panel with 120 by 90, alTop then spans the width
  // and keeps the height of 90, and alNone leaves the geometry as it finds it.
  for (const auto& A : Aligns) {
    X.SetAlign(A.Align);
    EXPECT_EQ(X.WindowViewer()->geometry(), A.Expected) << A.Align;
  }
  X.SetHeight(30);
  X.SetAlign(alBottom);
  // Kept at the bottom with a height of 30, the viewer starts at 90 - 30 = 60. When the panel
  // shrinks to 100 by 80, it moves to 80 - 30 = 50 and takes the new width.
  EXPECT_EQ(X.WindowViewer()->geometry(), QRect(0, 60, 120, 30));
  Panel->resize(100, 80);
  EXPECT_EQ(X.WindowViewer()->geometry(), QRect(0, 50, 100, 30));
  X.SetAlign(alRight);
  X.SetWidth(40);
  Panel->resize(100, 70);
  // On the right the width of 40 is kept: x is 100 - 40 = 60, and the height follows the panel to
  // 70.
  EXPECT_EQ(X.WindowViewer()->geometry(), QRect(60, 0, 40, 70));
  X.SetAlign(alNone);

  // The direct form only stores the value; the context keeps running.
  const TKVRContext* Ctx = W->RenderingContext();
  X.SetDirectAntiAliasing(aa4x);
  EXPECT_EQ(X.AntiAliasing(), aa4x);
  EXPECT_EQ(W->RenderingContext(), Ctx);
  // The other form makes a new context with the new pixel format.
  X.SetAntiAliasing(aaNone);
  EXPECT_EQ(W->AntiAliasing(), aaNone);
  EXPECT_EQ(X.WindowViewer()->Surface()->requestedFormat().samples(), 0);
  EXPECT_TRUE(X.WindowViewer()->HasUsableContext());
  EXPECT_NE(W->RenderingContext(), Ctx);
  X.SetViewerMode(vmNone);
  EXPECT_FALSE(W->HasRenderingContext());
}

TEST_F(Viewers, GameViewerFindsTheGroundPointUnderAPixel) {
  TRig R;
  // From here the view goes down at 45 degrees to the origin. The distance is about 28, well
  // inside the box's half size of 50.
  R.Camera->Position()->SetPoint(0, 20, 20);
  R.Camera->SetTargetObject(R.Box);
  TXViewer X;
  X.SetWidth(64);
  X.SetHeight(48);
  X.SetCamera(R.Camera);
  X.SetViewerMode(vmMemory);
  X.Render();
  ASSERT_EQ(X.FramesRendered(), 1);
  // The centre pixel looks at the target; a pixel nearer the top looks farther away (-Z).
  TVector4f Centre, Upper;
  // Pixel (32, 24) is the middle of the 64 by 48 image, so its ray meets the plane Y = 0 close to
  // the origin. The half unit of tolerance allows for a pixel that is not exactly on the axis.
  ASSERT_TRUE(X.PixelToGroundPoint(32, 24, Centre));
  EXPECT_NEAR(Centre.X, 0, 0.5);
  EXPECT_NEAR(Centre.Y, 0, 1e-3);
  EXPECT_NEAR(Centre.Z, 0, 0.5);
  ASSERT_TRUE(X.PixelToGroundPoint(32, 4, Upper));
  // Rows count from the top: row 4 lies 20 rows above the middle, so its ray is flatter and meets
  // the ground farther off.
  EXPECT_LT(Upper.Z, Centre.Z - 1);
  EXPECT_NEAR(Upper.X, 0, 0.5);
}

// Prepared, the viewer of a mode makes no context until the host starts its rendering; a window
// viewer that went with the widget it was placed in comes back with the camera, the stored
// synchronisation, key form and render events.
TEST_F(Viewers, GameViewerPreparesTheViewerOfAMode) {
  TRig R;
  QWidget Form;
  Form.resize(100, 80);
  auto* Panel = new QWidget(&Form);
  Panel->setGeometry(0, 0, 100, 80);
  Form.show();
  TXViewer X;
  X.SetForm(&Form);
  X.SetCamera(R.Camera);
  X.SetVSyncMode(vsmSync);
  int Frames = 0;
  X.SetPostRender([&](TObject*) { ++Frames; });
  X.SetHandle(Panel);
  X.SetViewerMode(vmWindow);
  ASSERT_TRUE(WaitFor([&] { return X.WindowViewer()->HasUsableContext(); }));
  // Qt deletes the viewer along with its parent widget, so the game viewer has to notice that and
  // drop its pointer.
  delete Panel;
  EXPECT_EQ(X.WindowViewer(), nullptr);

  // Makes a new window viewer and gives it the stored settings, although no widget to place it in
  // has been named yet.
  X.PrepareViewer(vmWindow);
  TKVRSceneViewer* W = X.WindowViewer();
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->Buffer()->Camera(), R.Camera);
  EXPECT_EQ(W->VSync(), vsmSync);
  auto* NewPanel = new QWidget(&Form);
  NewPanel->setGeometry(0, 0, 100, 80);
  NewPanel->show();
  X.SetHandle(NewPanel);
  EXPECT_EQ(W->parentWidget(), NewPanel);
  // Qt hides a widget when its parent changes, so SetHandle has to show the viewer again.
  EXPECT_TRUE(W->isVisible());
  // Shown and exposed, it still waits.
  for (int I = 0; I < 20; ++I) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(W->Buffer()->HasRenderingContext());
  X.InitializeRendering();
  // Frames counts through the callback set before the first viewer was deleted, so a count above 0
  // shows that the new viewer received it.
  ASSERT_TRUE(WaitFor([&] { return W->HasUsableContext() && Frames > 0; }));
  QKeyEvent Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  std::string Pressed;
  X.Events.OnKeyPress = [&](TObject*, char& C) { Pressed += C; };
  // Assigning a handler alone does not reach the viewers; this call passes the changed set on.
  X.EventsChanged();
  QCoreApplication::sendEvent(W->Surface(), &Key);
  EXPECT_EQ(Pressed, "a");

  // The memory viewer's buffer waits the same way.
  X.PrepareViewer(vmMemory);
  // The prepared buffer is held by one open update, which InitializeRendering closes, taking the
  // count from 1 to 0.
  EXPECT_EQ(X.MemoryViewer()->Buffer()->UpdateCount(), 1);
  X.SetViewerMode(vmMemory);
  X.InitializeRendering();
  EXPECT_EQ(X.MemoryViewer()->Buffer()->UpdateCount(), 0);
  X.SetViewerMode(vmNone);
}

TEST_F(Viewers, ViewersApplyTheirVerticalSyncAtEveryFrame) {
  TRig R;
  TKVRSceneViewer Viewer;
  TProbe P;
  P.Attach(*Viewer.Buffer());
  Viewer.SetCamera(R.Camera);
  Viewer.SetVSync(vsmSync);
  Viewer.resize(16, 16);
  Viewer.show();
  ASSERT_TRUE(WaitFor([&] { return P.Frames > 0; }));
  for (TVSyncMode Mode : {vsmNoSync, vsmSync}) {
    Viewer.SetVSync(Mode);
    // Applies the opposite setting behind the viewer's back, so finding Mode afterwards means that
    // the frame itself applied it.
    ApplyVSync(Mode == vsmSync ? vsmNoSync : vsmSync);
    const int Before = P.Frames;
    Viewer.Invalidate();
    ASSERT_TRUE(WaitFor([&] { return P.Frames > Before; }));
    EXPECT_EQ(AppliedVSync(), Mode);
  }
}

TEST_F(Viewers, FullScreenScreenModeSwitchesWhileActive) {
  TScript S;
  S.Desktop = VM(1024, 768, 32, 60);
  S.Modes = {VM(640, 480, 32, 75), VM(800, 600, 32, 85), S.Desktop};
  S.AcceptSwitch = true;
  SetDisplaySystem(std::make_unique<TScriptedDisplay>(S));
  QWidget Form;
  TKVRFullScreenViewer Viewer;
  Viewer.SetForm(&Form);
  Viewer.AdoptDesktopMode();
  EXPECT_EQ(Viewer.Width(), 1024);
  EXPECT_EQ(Viewer.ScreenDepth(), sd32bits);
  Viewer.StartFullScreen();
  EXPECT_FALSE(Viewer.SwitchedResolution());  // the viewer has the desktop's size
  EXPECT_EQ(S.Switches.size(), 0u);
  // Number 2 selects 800 by 600 at 85, the second entry of the list, so the number is not a
  // zero-based index into S.Modes.
  Viewer.SetScreenMode(2);
  EXPECT_EQ(Viewer.ScreenMode(), 2);
  EXPECT_EQ(Viewer.Width(), 800);
  EXPECT_EQ(Viewer.Height(), 600);
  EXPECT_EQ(Viewer.RefreshRate, 85);
  EXPECT_TRUE(Viewer.SwitchedResolution());
  EXPECT_EQ(Form.size(), QSize(800, 600));
  // Only three modes are listed, and a number beyond them raises an error.
  EXPECT_THROW(Viewer.SetScreenMode(9), Exception);
  // The popup menu opens on a right click of the full-screen window; the cursor is the viewer's.
  QMenu Menu;
  Menu.addAction("x");
  Viewer.SetPopupMenu(&Menu);
  Viewer.SetCursor(Qt::CrossCursor);
  EXPECT_EQ(Form.cursor().shape(), Qt::CrossCursor);
  ASSERT_NE(Viewer.Surface(), nullptr);
  // The pair makes a complete right click. On the release the set of held buttons is empty, as Qt
  // reports the state after the event.
  for (QEvent::Type T : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent E(T, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                  T == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewer.Surface(), &E);
  }
  // The menu is visible once sendEvent has returned, so it opens without blocking in an event loop
  // of its own.
  EXPECT_TRUE(Menu.isVisible());
  Menu.hide();
  Viewer.StopFullScreen();
  EXPECT_FALSE(Viewer.SwitchedResolution());
  EXPECT_EQ(S.Restores, 1);
  SetDisplaySystem(nullptr);
}

TEST_F(Viewers, ClosingTheFullScreenFormStopsFullScreenAndRestoresTheMode) {
  TRig R;
  TScript S;
  S.Desktop = VM(1024, 768, 32, 60);
  S.Modes = {VM(640, 480, 32, 60), S.Desktop};
  S.AcceptSwitch = true;
  SetDisplaySystem(std::make_unique<TScriptedDisplay>(S));
  for (bool MayClose : {false, true}) {
    SCOPED_TRACE(MayClose);
    QWidget Form;
    TKVRFullScreenViewer Viewer;
    Viewer.NoRender = false;
    Viewer.SetCamera(R.Camera);
    Viewer.SetWidth(640);
    Viewer.SetHeight(480);
    Viewer.SetForm(&Form);
    int Queries = 0;
    // Closing the form asks this handler once. A refusal keeps full screen, context and mode;
    // consent stops full screen and restores the mode within the close itself.
    Viewer.Events.OnCloseQuery = [&](TObject*, bool& CanClose) {
      ++Queries;
      CanClose = MayClose;
    };
    Viewer.StartFullScreen();
    ASSERT_TRUE(Viewer.SwitchedResolution());
    ASSERT_TRUE(WaitFor([&] { return Viewer.Buffer()->FrameCount() > 0; }));
    Form.close();
    EXPECT_EQ(Queries, 1);
    EXPECT_EQ(Viewer.IsFullScreen(), !MayClose);
    EXPECT_EQ(Viewer.Buffer()->HasRenderingContext(), !MayClose);
    EXPECT_EQ(S.Restores, MayClose ? 1 : 0);
    // Ends the round in which closing was refused, so the mode is restored before the form goes.
    Viewer.StopFullScreen();
    // The script is shared by both rounds, and the stop above has added a restore in the refused
    // one.
    S.Restores = 0;
  }
  SetDisplaySystem(nullptr);
}

TEST_F(Viewers, GameViewerKeysReachTheStoredHandlerThroughTheCurrentTarget) {
  TRig R;
  TScript S;
  S.Desktop = VM(1024, 768, 32, 60);
  S.Modes = {S.Desktop};
  SetDisplaySystem(std::make_unique<TScriptedDisplay>(S));
  QWidget Form;
  Form.resize(100, 80);
  Form.show();
  TXViewer X;
  X.SetForm(&Form);
  X.SetCamera(R.Camera);
  std::string Pressed;
  X.Events.OnKeyPress = [&](TObject*, char& Key) { Pressed += Key; };
  X.EventsChanged();
  // Derives the key from the letter: 'b' gives Qt::Key_A + 1, which is Key_B. This works for lower
  // case letters only.
  auto Press = [](QObject* Target, char C) {
    QKeyEvent E(QEvent::KeyPress, Qt::Key_A + (C - 'a'), Qt::NoModifier, QString(QChar(C)));
    QCoreApplication::sendEvent(Target, &E);
  };

  std::string Mouse;
  X.Events.OnMouseDown = [&](TObject*, TKVRMouseButton B, TKVRShiftState Shift, int PX, int PY) {
    Mouse += "down " + std::to_string(B) + " " + std::to_string(Shift) + " " + std::to_string(PX) + "," + std::to_string(PY) + ";";
  };
  X.Events.OnClick = [&](TObject*) { Mouse += "click;"; };
  X.EventsChanged();
  // The position is given relative to the window and on the screen. A release carries no held
  // button, as Qt has already taken the released one out.
  auto Button = [](QWindow* Target, QEvent::Type T, QPoint At) {
    QMouseEvent E(T, At, Target->mapToGlobal(At), Qt::LeftButton,
                  T == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(Target, &E);
  };

  X.SetViewerMode(vmWindow);
  Press(X.WindowViewer()->Surface(), 'a');  // keys of the viewer's window go to the form
  EXPECT_EQ(Pressed, "a");
  Button(X.WindowViewer()->Surface(), QEvent::MouseButtonPress, QPoint(3, 4));
  Button(X.WindowViewer()->Surface(), QEvent::MouseButtonRelease, QPoint(3, 4));
  // The click comes after the press, once the button is released at the same point.
  EXPECT_EQ(Mouse, "down 0 9 3,4;click;");  // shift and the left button
  X.Buffer()->SetBackgroundColor(0x00010203u);
  X.Buffer()->SetShadeModel(smFlat);

  X.FullScreenViewer()->NoRender = false;
  X.SetViewerMode(vmFullScreen);
  ASSERT_TRUE(X.FullScreenViewer()->IsFullScreen());
  EXPECT_EQ(X.Width(), 1024);  // the desktop's size
  ASSERT_NE(X.FullScreenViewer()->Surface(), nullptr);
  Press(X.FullScreenViewer()->Surface(), 'b');
  EXPECT_EQ(Pressed, "ab");
  EXPECT_EQ(X.Buffer()->BackgroundColor(), 0x00010203u);
  EXPECT_EQ(X.Buffer()->ShadeModel(), smFlat);
  // The mouse reaches the handlers through the full-screen form; the window viewer has none left.
  Mouse.clear();
  // A press without a release, so no click is recorded. The second press goes to the window viewer
  // and must add nothing to the string.
  Button(X.FullScreenViewer()->Surface(), QEvent::MouseButtonPress, QPoint(5, 6));
  Button(X.WindowViewer()->Surface(), QEvent::MouseButtonPress, QPoint(1, 1));
  EXPECT_EQ(Mouse, "down 0 9 5,6;");
  EXPECT_EQ(X.Handle(), &Form);

  // Back in a window: the form has its frame again and the window viewer a context.
  X.SetViewerMode(vmWindow);
  EXPECT_FALSE(X.FullScreenViewer()->IsFullScreen());
  EXPECT_FALSE(Form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(X.Buffer()->BackgroundColor(), 0x00010203u);
  EXPECT_TRUE(WaitFor([&] { return X.WindowViewer()->HasUsableContext(); }));
  Press(X.WindowViewer()->Surface(), 'c');
  EXPECT_EQ(Pressed, "abc");

  X.SetViewerMode(vmMemory);
  // In memory mode neither the form nor the window viewer's surface passes keys on, so the string
  // stays at "abc".
  Press(&Form, 'd');
  Press(X.WindowViewer()->Surface(), 'e');
  EXPECT_EQ(Pressed, "abc");
  X.SetViewerMode(vmNone);
  SetDisplaySystem(nullptr);
}

}  // namespace
}  // namespace kvr
