/*
 * Runs a form as a borderless full-screen window with a GL child window over it, and gives both
 * the form and the display back afterwards. StartFullScreen picks a display mode, saves the form's
 * state, binds the handlers, switches the display and makes the surface; StopFullScreen undoes
 * this. Paint, resize and input reach the viewer through callbacks on the surface, and Render
 * draws once a context exists. FActive guards most of these paths, and FUpdateCount holds back
 * ApplyVideoMode while several settings change together.
 */
#include "render/gl/KVRFullScreenViewer.h"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <exception>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "platform/KVRDisplayModes.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

int ScreenDepthBits(TKVRScreenDepth D) {
  switch (D) {
    case sd8bits: return 8;
    case sd16bits: return 16;
    case sd24bits: return 24;
    default: return 32;
  }
}

TKVRScreenDepth ScreenDepthOfBits(int Bits) {
  switch (Bits) {
    case 8: return sd8bits;
    case 16: return sd16bits;
    case 24: return sd24bits;
    default: return sd32bits;
  }
}

TKVRFullScreenViewer::TKVRFullScreenViewer(TComponent* owner) : TKVRNonVisualViewer(owner) {
  FGLLibrariesLoaded = LoadGLLibraries();
  SetWidth(800);
  SetHeight(600);
}

// NoRender goes up first so that a paint arriving during the teardown draws nothing. Exceptions
// are swallowed because one leaving a destructor ends the program. SetForm(nullptr) then gives the
// form its background attributes back.
TKVRFullScreenViewer::~TKVRFullScreenViewer() {
  NoRender = true;
  try {
    StopFullScreen();
  } catch (...) {
  }
  SetForm(nullptr);
}

quintptr TKVRFullScreenViewer::GetHandle() const { return FForm ? static_cast<quintptr>(FForm->winId()) : 0; }

void TKVRFullScreenViewer::SetFullScreen(bool Value) {
  if (Value == FActive) return;
  if (Value) StartFullScreen();
  else StopFullScreen();
}

void TKVRFullScreenViewer::SetScreenDepth(TKVRScreenDepth Value) {
  if (Value == FScreenDepth) return;
  FScreenDepth = Value;
  ApplyVideoMode();
}

void TKVRFullScreenViewer::SetStayOnTop(bool Value) {
  if (Value == FStayOnTop) return;
  FStayOnTop = Value;
  if (FActive && FForm) SetFormFlags(true);
  ApplyVideoMode();
}

void TKVRFullScreenViewer::SetCursor(Qt::CursorShape Value) {
  // Every picture cursor reports the shape Qt::BitmapCursor, so an equal shape does not prove an
  // equal cursor in that case.
  if (Value == FCursor.shape() && Value != Qt::BitmapCursor) return;
  SetCursor(QCursor(Value));
}

void TKVRFullScreenViewer::SetCursor(const QCursor& Value) {
  FCursor = Value;
  // The GL window covers the form and is a native window with its own cursor, so both are set.
  if (FForm) FForm->setCursor(Value);
  if (FSurface) FSurface->setCursor(Value);
}

void TKVRFullScreenViewer::SetPopupMenu(QMenu* Value) { FPopupMenu = Value; }

void TKVRFullScreenViewer::SetForm(QWidget* Form) {
  if (Form == FForm.data()) return;
  // Full screen has to stop while FForm still names the old form, because StopFullScreen writes
  // the saved flags, geometry and visibility back to it.
  if (FActive) StopFullScreen();
  UnbindFormEvents();
  if (FForm) {
    FForm->setAttribute(Qt::WA_OpaquePaintEvent, FSavedOpaque);
    FForm->setAttribute(Qt::WA_NoSystemBackground, FSavedNoBackground);
  }
  FForm = Form;
  if (!FForm) return;
  // The GL window covers the form: the form itself paints no background.
  FSavedOpaque = FForm->testAttribute(Qt::WA_OpaquePaintEvent);
  FSavedNoBackground = FForm->testAttribute(Qt::WA_NoSystemBackground);
  FForm->setAttribute(Qt::WA_OpaquePaintEvent);
  FForm->setAttribute(Qt::WA_NoSystemBackground);
}

// The flags are built from FSavedFlags and not from the current ones, so repeated calls do not
// pile up hints, and passing false gives exactly the flags saved by StartFullScreen. FForm must
// not be null.
void TKVRFullScreenViewer::SetFormFlags(bool FullScreen) {
  Qt::WindowFlags F = FSavedFlags;
  if (FullScreen) {
    F |= Qt::Window | Qt::FramelessWindowHint;
    F.setFlag(Qt::WindowStaysOnTopHint, FStayOnTop);
  }
  if (FForm->windowFlags() == F) return;
  if (FForm->windowHandle() && FForm->isVisible() && FullScreen) {
    // A shown form changes its frame in place, without a new native window.
    FForm->windowHandle()->setFlags(F);
    FForm->overrideWindowFlags(F);
  } else {
    // Qt hides a widget when setWindowFlags changes it, which is why StartFullScreen calls show
    // afterwards and StopFullScreen sets the visibility last.
    FForm->setWindowFlags(F);
  }
}

void TKVRFullScreenViewer::EventsChanged() {
  if (FActive) BindFormEvents();
}

void TKVRFullScreenViewer::BindFormEvents() {
  if (!FForm) return;
  TKVRFormEvents& E = FormEventsOf(FForm);
  // Only the input part is assigned here, as a copy: a handler changed later in Events reaches the
  // form through EventsChanged. The close query differs, since its wrapper reads Events at the
  // moment of the call and lets that handler refuse the close before full screen stops.
  static_cast<TKVRInputEvents&>(E) = static_cast<const TKVRInputEvents&>(Events);
  E.Sender = this;
  E.OnClose = Events.OnClose;
  E.OnCloseQuery = [this](TObject* Sender, bool& CanClose) {
    if (Events.OnCloseQuery) Events.OnCloseQuery(Sender, CanClose);
    if (CanClose) StopFullScreen();
  };
  // The topmost hint is held only while the form is active, so that other windows can come in
  // front once the user switches away. The native window's flags are changed directly, which
  // leaves the widget shown.
  E.OnActivate = [this](TObject*) {
    if (FStayOnTop && FForm && FForm->windowHandle())
      FForm->windowHandle()->setFlags(FForm->windowHandle()->flags() | Qt::WindowStaysOnTopHint);
  };
  E.OnDeactivate = [this](TObject*) {
    if (FStayOnTop && FForm && FForm->windowHandle())
      FForm->windowHandle()->setFlags(FForm->windowHandle()->flags() & ~Qt::WindowStaysOnTopHint);
  };
  E.OnDestroy = [this](TObject*) {
    // The form's children (the GL window among them) are gone; what remains is the display mode.
    FContainer = nullptr;
    FSurface = nullptr;
    Buffer()->FreeRenderingContext();
    if (FSwitchedResolution) RestoreResolution();
    FActive = false;
  };
}

void TKVRFullScreenViewer::UnbindFormEvents() {
  if (!FForm) return;
  TKVRFormEvents* E = FindFormEvents(FForm);
  // Handlers that another sender has put on the form since then are left alone.
  if (!E || E->Sender != this) return;
  *E = TKVRFormEvents();
}

// A positive result is an index to switch to, and 0 means the current mode stays. With a single
// listed mode of 1920 x 1080 and no match, a viewer of 800 x 600 gets 0, while one of 2560 x 1440
// raises the exception.
int TKVRFullScreenViewer::ChooseVideoMode() {
  const int Bits = ScreenDepthBits(FScreenDepth);
  const int Index = FindVideoMode(Width(), Height(), Bits, 0);
  if (Index > 0) return Index;
  // A screen that lists no modes of its own keeps its current one, when the viewer fits on it.
  const auto& L = DisplayModeList();
  if (L.size() == 1 && Width() <= L[0].PixelsWide && Height() <= L[0].PixelsHigh) return 0;
  throw Exception("Unsupported video mode");
}

void TKVRFullScreenViewer::SwitchToMode(int Index) {
  // Set in advance and cleared only by a successful switch, so it is also true when the desktop
  // already has the wanted mode and nothing needs switching.
  FOverCurrentMode = true;
  if (Index <= 0) return;
  const TVideoMode Desktop = DisplaySystem().DesktopMode();
  const TVideoMode& M = DisplayModeList()[static_cast<size_t>(Index)];
  if (Desktop.PixelsWide == M.PixelsWide && Desktop.PixelsHigh == M.PixelsHigh &&
      Desktop.BitsPerPixel == M.BitsPerPixel)
    return;
  if (SwitchVideoMode(Index, RefreshRate)) {
    FSwitchedResolution = true;
    FOverCurrentMode = false;
  } else {
    DebugLogInfo(Format("Full screen: the display cannot switch to %s; a window of %d x %d is used",
                        M.Caption.c_str(), Width(), Height()));
  }
}

// Does nothing when a surface exists, so callers need not check. The probe context only collects
// the buffer's settings, from which the surface format is derived; the format must be set before
// the native window is created, as later changes do not affect it.
void TKVRFullScreenViewer::MakeSurface() {
  if (FSurface || !FForm) return;
  FSurface = new TKVRViewerSurface();
  TKVRQtContext Probe;
  Buffer()->ApplyContextSettings(Probe);
  ApplyVSync(VSync);
  FSurface->setFormat(SurfaceFormatOfWishes(Probe));
  FSurface->setCursor(FCursor);
  FSurface->OnSurfaceCreated = [this] { MakeContext(); };
  // The context is released while its native window still exists.
  FSurface->OnSurfaceGoing = [this] { Buffer()->FreeRenderingContext(); };
  FSurface->OnResized = [this](int W, int H) {
    Buffer()->Resize(W, H);
    Invalidate();
  };
  FSurface->OnPaint = [this] { FormPaint(); };
  FSurface->OnInput = [this](QEvent* E) { return HandleInput(E); };
  // The container takes ownership of the surface and is itself a child of the form, so destroying
  // either one destroys the surface too.
  FContainer = QWidget::createWindowContainer(FSurface, FForm);
  FContainer->setGeometry(0, 0, Width(), Height());
  FContainer->raise();
  FContainer->show();
}

// The context goes first, while its window is alive. The callbacks are cleared next, so that
// deleting the window cannot call back into the viewer. Deleting the container deletes the
// surface, hence FSurface is only set to null.
void TKVRFullScreenViewer::DropSurface() {
  Buffer()->FreeRenderingContext();
  if (FSurface) {
    FSurface->OnSurfaceCreated = nullptr;
    FSurface->OnSurfaceGoing = nullptr;
    FSurface->OnResized = nullptr;
    FSurface->OnPaint = nullptr;
    FSurface->OnInput = nullptr;
  }
  delete FContainer.data();
  FContainer = nullptr;
  FSurface = nullptr;
}

// Reached from StartFullScreen, from the surface's creation and from Render; whichever comes first
// with a native handle makes the context, and later calls return at once. A failure is logged and
// not passed on, so the next Render tries again.
void TKVRFullScreenViewer::MakeContext() {
  if (!FGLLibrariesLoaded || !FSurface || !FSurface->handle() || Buffer()->HasRenderingContext()) return;
  try {
    Buffer()->Resize(Width(), Height());
    ApplyVSync(VSync);
    Buffer()->CreateRenderingContext(FSurface, false, 1);
  } catch (const std::exception& E) {
    DebugLogError(std::string("Full-screen viewer: ") + E.what());
  }
}

void TKVRFullScreenViewer::StartFullScreen() {
  if (!FForm || FActive) return;
  // Chosen before anything is changed: if no mode fits, the exception leaves the form and the
  // display as they were.
  const int Index = ChooseVideoMode();
  FSavedFlags = FForm->windowFlags();
  FSavedGeometry = FForm->geometry();
  FSavedVisible = FForm->isVisible();
  SetFormFlags(true);
  FForm->setCursor(FCursor);
  FForm->setGeometry(0, 0, Width(), Height());
  FActive = true;
  BindFormEvents();
  SwitchToMode(Index);
  MakeSurface();
  FForm->show();
  // The window system may place a window itself when it is shown, so the position is set again.
  FForm->move(0, 0);
  Buffer()->Resize(Width(), Height());
  MakeContext();
}

void TKVRFullScreenViewer::StopFullScreen() {
  if (!FActive) return;
  try {
    DropSurface();
    if (FForm) FForm->unsetCursor();
  } catch (...) {
    // A failed teardown must not leave the user on a foreign display mode, so the mode is restored
    // before the exception goes on.
    if (FSwitchedResolution) RestoreResolution();
    FActive = false;
    throw;
  }
  if (FSwitchedResolution) RestoreResolution();
  FActive = false;
  FOverCurrentMode = false;
  if (FForm) {
    UnbindFormEvents();
    SetFormFlags(false);
    FForm->setGeometry(FSavedGeometry);
    FForm->setVisible(FSavedVisible);
  }
}

// Checks the size again through ChooseVideoMode, so a size or depth without a fitting mode raises
// here as well. With index 0 only the form, the container and the buffer are resized.
void TKVRFullScreenViewer::ApplyVideoMode() {
  if (!FActive || FUpdateCount > 0) return;
  const int Index = ChooseVideoMode();
  const TVideoMode Desktop = DisplaySystem().DesktopMode();
  const int Bits = ScreenDepthBits(FScreenDepth);
  if (Index > 0 && !(Desktop.PixelsWide == Width() && Desktop.PixelsHigh == Height() && Desktop.BitsPerPixel == Bits))
    SwitchToMode(Index);
  if (FForm) FForm->setGeometry(0, 0, Width(), Height());
  if (FContainer) FContainer->setGeometry(0, 0, Width(), Height());
  Buffer()->Resize(Width(), Height());
}

void TKVRFullScreenViewer::AdoptDesktopMode() {
  // The bracket makes the setters count as one change. Going from 800 x 600 to 1920 x 1080 without
  // it could ask for a mode of 1920 x 600 halfway.
  BeginUpdate();
  const TVideoMode Desktop = DisplaySystem().DesktopMode();
  SetWidth(Desktop.PixelsWide);
  SetHeight(Desktop.PixelsHigh);
  SetScreenDepth(ScreenDepthOfBits(Desktop.BitsPerPixel));
  if (FActive && FForm) FForm->show();
  EndUpdate();
}

void TKVRFullScreenViewer::SetScreenMode(int Index) {
  EnumerateVideoModes();
  if (Index < 0 || Index >= static_cast<int>(DisplayModeList().size())) throw Exception("Unsupported video mode");
  FScreenMode = Index;
  // Outside full screen only the index is recorded; size and refresh rate stay as they are.
  if (!FActive || !FForm) return;
  BeginUpdate();
  const TVideoMode M = DisplayModeList()[static_cast<size_t>(Index)];
  SwitchToMode(Index);
  SetWidth(M.PixelsWide);
  SetHeight(M.PixelsHigh);
  RefreshRate = M.RefreshHz;
  FForm->setGeometry(0, 0, Width(), Height());
  if (FContainer) FContainer->setGeometry(0, 0, Width(), Height());
  FForm->show();
  Buffer()->Resize(Width(), Height());
  EndUpdate();
}

void TKVRFullScreenViewer::EndUpdate() {
  // The count stops at 0, so an unmatched call does not go negative but still applies the video
  // mode while full screen.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FActive) ApplyVideoMode();
}

void TKVRFullScreenViewer::RestoreResolution() {
  RestoreDesktopVideoMode();
  FSwitchedResolution = false;
}

void TKVRFullScreenViewer::Render(TKVRBaseSceneObject* BaseObject) {
  if (!FGLLibrariesLoaded || NoRender || !FForm) return;
  if (!Buffer()->HasRenderingContext()) MakeContext();
  const TKVRContext* C = Buffer()->RenderingContext();
  if (!C || !C->HasPlatformContext() || Width() <= 0 || Height() <= 0) return;
  ApplyVSync(VSync);
  Buffer()->Render(BaseObject);
  // BufferStructureChanged leaves a change that arrives during a frame to the base class; this
  // runs after the frame, when the context is no longer in use.
  FinishPendingStructureChange();
}

void TKVRFullScreenViewer::Invalidate() {
  // Requests made before the next frame are merged by Qt into one update, and a surface without a
  // native handle has nothing to repaint.
  if (!Buffer()->Rendering() && FSurface && FSurface->handle()) FSurface->requestUpdate();
}

// A native window keeps the pixel format it was created with, so a new format needs a new surface
// as well as a new context.
void TKVRFullScreenViewer::BufferStructureChanged() {
  if (Buffer()->Rendering()) {
    TKVRNonVisualViewer::BufferStructureChanged();
    return;
  }
  if (FActive) {
    DropSurface();
    MakeSurface();
    MakeContext();
  }
  ApplyVideoMode();
}

void TKVRFullScreenViewer::FormPaint() {
  try {
    // Fired even with ManualRendering set, and ahead of Render, so a handler that clears NoRender
    // gets its picture in this same paint.
    if (OnPaint) OnPaint(this);
    if (FActive && !ManualRendering) Render(nullptr);
  } catch (const std::exception& E) {
    DebugLogError(std::string("Full-screen viewer: ") + E.what());
  }
}

bool TKVRFullScreenViewer::HandleInput(QEvent* E) {
  if (!FForm) return false;
  if (E->type() == QEvent::KeyPress || E->type() == QEvent::KeyRelease || E->type() == QEvent::Wheel)
    return ForwardToForm(FForm, E);
  const bool Taken = FDispatcher.Dispatch(E, FormEventsOf(FForm), this, FSurface ? FSurface->size() : QSize());
  // The menu opens after the dispatch, so the mouse-up handler has already run, and it does not
  // alter the returned result.
  if (E->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(E)->button() == Qt::RightButton &&
      FPopupMenu)
    FPopupMenu->popup(QCursor::pos());
  return Taken;
}

}  // namespace kvr
