/*
 * Puts one interface over three viewers, a window, a full-screen form and an off-screen memory
 * viewer, of which FMode selects the one in use. SetViewerMode moves the camera, the handlers and
 * the frame settings from the old viewer to the new one; most other calls go to the active viewer
 * or are stored for the next. PrepareViewer suspends a viewer ahead of a switch and
 * InitializeRendering resumes the active one. A registry of numbered cursors, shared by the whole
 * process, serves SetCursorIndex.
 */
#include "render/gl/KVRGameViewer.h"

#include <QCursor>
#include <QWidget>

#include <cstdio>
#include <map>
#include <optional>

#include "render/gl/KVRFullScreenViewer.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/materials/KVRColor.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {

namespace {

// The frame settings a change of mode carries from one buffer to the next.
struct TCarriedSettings {
  // Colours are held as plain vectors, not as pointers to the old buffer's colour objects, so the
  // settings stay valid whatever happens to that buffer during the switch.
  TVector4f FogColor;
  float FogStart, FogEnd;
  TFogDistance FogDistance;
  uint32_t BackgroundColor;
  TVector4f AmbientColor;
  bool FogEnable;
  TKVRShadeModel ShadeModel;
  TContextOptions ContextOptions;
};

TCarriedSettings SettingsOf(const TKVRSceneBuffer& B) {
  TCarriedSettings S;
  S.FogColor = B.FogEnvironment()->FogColor()->Color();
  S.FogStart = B.FogEnvironment()->FogStart();
  S.FogEnd = B.FogEnvironment()->FogEnd();
  S.FogDistance = B.FogEnvironment()->FogDistance();
  S.BackgroundColor = B.BackgroundColor();
  S.AmbientColor = B.AmbientColor()->Color();
  S.FogEnable = B.FogEnable();
  S.ShadeModel = B.ShadeModel();
  S.ContextOptions = B.ContextOptions();
  return S;
}

void WriteSettings(TKVRSceneBuffer& B, const TCarriedSettings& S) {
  // The colour setters take a pointer to a TKVRColor, so the plain vector is wrapped in a
  // temporary one that lives until the function returns.
  TKVRColor Fog(nullptr, S.FogColor, nullptr);
  B.FogEnvironment()->SetFogColor(&Fog);
  B.FogEnvironment()->SetFogStart(S.FogStart);
  B.FogEnvironment()->SetFogEnd(S.FogEnd);
  B.FogEnvironment()->SetFogDistance(S.FogDistance);
  B.SetBackgroundColor(S.BackgroundColor);
  TKVRColor Ambient(nullptr, S.AmbientColor, nullptr);
  B.SetAmbientColor(&Ambient);
  B.SetFogEnable(S.FogEnable);
  B.SetShadeModel(S.ShadeModel);
  B.SetContextOptions(S.ContextOptions);
}

}  // namespace

TXViewer::TXViewer(TComponent* owner) : TComponent(owner) {
  // The full-screen viewer has to exist first, because MakeWindowViewer reads the render events
  // from its buffer.
  FFullScreen = new TKVRFullScreenViewer(this);
  MakeWindowViewer();
  FMemory = new TKVRMemoryViewer(this);
  FMemory->SetWidth(FWidth);
  FMemory->SetHeight(FHeight);
  FFullScreen->SetWidth(FWidth);
  FFullScreen->SetHeight(FHeight);
}

// Makes the window without a parent and hidden; SetViewerMode or SetHandle gives it the parent and
// shows it. It is also used to replace a lost window, which is why size, vsync, key form and
// render events are all taken from state kept outside the window.
void TXViewer::MakeWindowViewer() {
  FWindow = new TKVRSceneViewer(nullptr);
  FWindow->setVisible(false);
  FWindow->resize(FWidth, FHeight);
  FWindow->SetVSync(FVSyncMode);
  FWindow->SetKeyForm(FForm);
  // The render events are set on both the window and the full-screen buffer.
  const TKVRSceneBuffer* Events = FFullScreen->Buffer();
  FWindow->Buffer()->BeforeRender = Events->BeforeRender;
  FWindow->Buffer()->PostRender = Events->PostRender;
  FWindow->Buffer()->AfterRender = Events->AfterRender;
}

// Meant to run before SetViewerMode with the same mode, and to be closed by InitializeRendering
// afterwards: that one resumes the viewer of the current mode, not of a mode passed in.
void TXViewer::PrepareViewer(TXViewerMode Mode) {
  if (Mode == vmWindow && !FWindow) {
    MakeWindowViewer();
    // When the window was lost while in use, no change of mode follows to attach the camera and
    // the handlers, so it is done here.
    if (FMode == vmWindow) {
      FWindow->SetCamera(FCamera.Get());
      BindEvents();
    }
  }
  SuspendRenderingOf(Mode);
}

TXViewer::~TXViewer() { FreeViewers(); }

void TXViewer::FreeViewers() {
  try {
    // Leaving the current mode detaches the camera, stops full screen and releases the context
    // while the viewers still exist. Exceptions are swallowed because the destructor runs this.
    SetViewerMode(vmNone);
  } catch (...) {
  }
  // The form keeps no handlers that name this viewer as their sender.
  if (TKVRFormEvents* F = FForm ? FindFormEvents(FForm) : nullptr)
    if (F->Sender == this) *F = TKVRFormEvents();
  if (FFullScreen) {
    try {
      FFullScreen->StopFullScreen();
    } catch (...) {
    }
    delete FFullScreen;
    FFullScreen = nullptr;
  }
  // FWindow is a guarded pointer: if a parent widget has already destroyed the window it reads
  // null, and the delete does nothing.
  delete FWindow.data();
  FWindow = nullptr;
  delete FMemory;
  FMemory = nullptr;
}

// The full-screen viewer is not told here; it takes FForm the next time SetViewerMode enters
// vmFullScreen.
void TXViewer::SetForm(QWidget* Form) {
  FForm = Form;
  if (FWindow) FWindow->SetKeyForm(Form);
  BindEvents();
}

QWidget* TXViewer::Handle() const { return FMode == vmFullScreen ? FFullScreen->Form() : FHandle.data(); }

void TXViewer::SetHandle(QWidget* H) {
  FHandle = H;
  // In the other modes the parent is only remembered, and SetViewerMode applies it when the window
  // comes into use. Qt hides a widget whose parent changes, hence the show below.
  if (FMode == vmWindow && FWindow) {
    FWindow->setParent(H);
    FWindow->RecreateWindow();
    FWindow->show();
    BindEvents();
  }
}

// Null in vmNone, and in vmWindow when the window has been destroyed, so callers have to test the
// result.
TKVRSceneBuffer* TXViewer::Buffer() const {
  switch (FMode) {
    case vmWindow: return FWindow ? FWindow->Buffer() : nullptr;
    case vmFullScreen: return FFullScreen->Buffer();
    case vmMemory: return FMemory->Buffer();
    default: return nullptr;
  }
}

// The settings are read before the old viewer is let go and written once the new one is set up.
// They pass only between two modes that have a buffer: going from vmWindow to vmNone and then to
// vmMemory carries nothing over.
void TXViewer::SetViewerMode(TXViewerMode Mode) {
  if (Mode == FMode) return;
  std::optional<TCarriedSettings> Carried;
  if (TKVRSceneBuffer* Old = Buffer()) Carried = SettingsOf(*Old);
  switch (FMode) {
    case vmWindow:
      if (FWindow) {
        FWindow->SetCamera(nullptr);
        FWindow->hide();
        FWindow->Buffer()->FreeRenderingContext();
      }
      break;
    case vmFullScreen:
      FFullScreen->SetCamera(nullptr);
      FFullScreen->StopFullScreen();
      // StopFullScreen returns at once when full screen is not active, so a display mode that is
      // still switched then is restored here.
      if (FFullScreen->SwitchedResolution()) FFullScreen->RestoreResolution();
      break;
    case vmMemory:
      FMemory->SetCamera(nullptr);
      FMemory->Buffer()->FreeRenderingContext();
      break;
    case vmNone: break;
  }
  // BindEvents chooses its targets by FMode, so the mode has to change before the call.
  FMode = Mode;
  BindEvents();
  switch (FMode) {
    case vmWindow:
      if (FWindow) {
        // Antialiasing and vsync are set ahead of RecreateWindow, so the new window is made with
        // them.
        if (FWindow->Buffer()->AntiAliasing() != FAntiAliasing) FWindow->Buffer()->SetDirectAntiAliasing(FAntiAliasing);
        FWindow->SetVSync(FVSyncMode);
        if (FWindow->parentWidget() != FHandle.data()) FWindow->setParent(FHandle);
        FWindow->RecreateWindow();
        FWindow->show();
        FWindow->SetCamera(FCamera.Get());
      }
      break;
    case vmFullScreen:
      if (FFullScreen->Buffer()->AntiAliasing() != FAntiAliasing)
        FFullScreen->Buffer()->SetDirectAntiAliasing(FAntiAliasing);
      FFullScreen->VSync = FVSyncMode;
      FFullScreen->SetForm(FForm);
      FFullScreen->SetCamera(FCamera.Get());
      // Taking the desktop's size and depth before the start means that SwitchToMode finds the
      // desktop already matching and leaves the display alone. Width and Height then report the
      // desktop's size, while FWidth and FHeight keep the requested one.
      FFullScreen->AdoptDesktopMode();
      FFullScreen->SetFullScreen(true);
      break;
    case vmMemory: FMemory->SetCamera(FCamera.Get()); break;
    case vmNone: break;
  }
  if (Carried)
    if (TKVRSceneBuffer* New = Buffer()) WriteSettings(*New, *Carried);
}

// Clears the handlers on every target first and then copies Events to those of the current mode.
// These are copies, so this must run again after a change to Events, the mode, the form or the
// window.
void TXViewer::BindEvents() {
  // Nothing stays bound on a target the current mode does not use.
  TKVRFormEvents& FS = FFullScreen->Events;
  FS = TKVRFormEvents();
  if (FWindow) {
    TKVRInputEvents& W = FWindow->Events;
    W.OnMouseLeave = W.OnMouseEnter = W.OnClick = W.OnDblClick = nullptr;
    W.OnMouseDown = nullptr;
    W.OnMouseMove = nullptr;
    W.OnMouseUp = nullptr;
  }
  TKVRFormEvents* F = FForm ? &FormEventsOf(FForm) : nullptr;
  // In window mode the wheel, key and close handlers sit on the form, while the mouse and click
  // handlers sit on the GL window.
  if (F) {
    F->OnMouseWheel = nullptr;
    F->OnCloseQuery = nullptr;
    F->OnClose = nullptr;
    F->OnKeyUp = F->OnKeyDown = nullptr;
    F->OnKeyPress = nullptr;
  }
  switch (FMode) {
    case vmFullScreen:
      FS.OnMouseDown = Events.OnMouseDown;
      FS.OnMouseUp = Events.OnMouseUp;
      FS.OnMouseMove = Events.OnMouseMove;
      FS.OnMouseWheel = Events.OnMouseWheel;
      FS.OnClick = Events.OnClick;
      FS.OnDblClick = Events.OnDblClick;
      FS.OnCloseQuery = Events.OnCloseQuery;
      FS.OnClose = Events.OnClose;
      FS.OnKeyUp = Events.OnKeyUp;
      FS.OnKeyDown = Events.OnKeyDown;
      FS.OnKeyPress = Events.OnKeyPress;
      break;
    case vmWindow:
      if (FWindow) {
        TKVRInputEvents& W = FWindow->Events;
        W.OnMouseLeave = Events.OnMouseLeave;
        W.OnMouseEnter = Events.OnMouseEnter;
        W.OnClick = Events.OnClick;
        W.OnDblClick = Events.OnDblClick;
        W.OnMouseDown = Events.OnMouseDown;
        W.OnMouseMove = Events.OnMouseMove;
        W.OnMouseUp = Events.OnMouseUp;
      }
      if (F) {
        // FreeViewers compares this mark before it clears the form, so handlers set by another
        // sender survive.
        F->Sender = this;
        F->OnMouseWheel = Events.OnMouseWheel;
        F->OnCloseQuery = Events.OnCloseQuery;
        F->OnClose = Events.OnClose;
        F->OnKeyUp = Events.OnKeyUp;
        F->OnKeyDown = Events.OnKeyDown;
        F->OnKeyPress = Events.OnKeyPress;
      }
      break;
    default: break;
  }
  // Needed last: while full screen is active this copies the new set to the form, whose handlers
  // may just have been cleared above. Before the start it does nothing, and StartFullScreen binds
  // them itself.
  FFullScreen->EventsChanged();
}

void TXViewer::SetCamera(TKVRCamera* Camera) {
  FCamera = Camera;
  // The window and full-screen viewers let go of the camera before the active one receives it, so
  // these two do not hold it together.
  if (FWindow) FWindow->SetCamera(nullptr);
  FFullScreen->SetCamera(nullptr);
  switch (FMode) {
    case vmWindow:
      if (FWindow) FWindow->SetCamera(Camera);
      break;
    case vmFullScreen: FFullScreen->SetCamera(Camera); break;
    case vmMemory: FMemory->SetCamera(Camera); break;
    default: break;
  }
}

void TXViewer::SetVSyncMode(TVSyncMode Mode) {
  FVSyncMode = Mode;
  if (FWindow) FWindow->SetVSync(Mode);
  FFullScreen->VSync = Mode;
}

int TXViewer::RefreshRate() const { return FFullScreen->RefreshRate; }
// Kept only on the full-screen viewer, which passes it along when it switches the display mode.
void TXViewer::SetRefreshRate(int Rate) { FFullScreen->RefreshRate = Rate; }

Qt::CursorShape TXViewer::Cursor() const {
  if (FMode == vmFullScreen) return FFullScreen->Cursor();
  if (FMode == vmWindow && FWindow) return FWindow->cursor().shape();
  return Qt::ArrowCursor;
}

void TXViewer::SetCursor(Qt::CursorShape C) {
  FFullScreen->SetCursor(C);
  if (FWindow) {
    FWindow->setCursor(QCursor(C));
    // The GL surface is a window of its own inside the widget, so the widget's cursor alone would
    // not show over the picture.
    if (FWindow->Surface()) FWindow->Surface()->setCursor(QCursor(C));
  }
}

namespace {

// Owner serves only as an identity: it is compared in UnregisterSystemCursor and not dereferenced.
struct TRegisteredCursor {
  QCursor Cursor;
  const void* Owner;
};

std::map<int32_t, TRegisteredCursor>& SystemCursors() {
  // Created at the first call, so a registration made during static initialisation in another
  // source file finds a ready map.
  static std::map<int32_t, TRegisteredCursor> cursors;
  return cursors;
}

}  // namespace

// The last registration of an index wins and takes over the ownership. If A and then B register
// index 5, a later unregister by A leaves B's cursor in place.
void RegisterSystemCursor(int32_t index, const QCursor& cursor, const void* owner) {
  SystemCursors().insert_or_assign(index, TRegisteredCursor{cursor, owner});
}

void UnregisterSystemCursor(int32_t index, const void* owner) {
  auto it = SystemCursors().find(index);
  if (it != SystemCursors().end() && it->second.Owner == owner) SystemCursors().erase(it);
}

// The pointer stays valid until the entry is erased, as map entries do not move; registering the
// index again changes the cursor behind it.
const QCursor* FindSystemCursor(int32_t index) {
  auto it = SystemCursors().find(index);
  return it == SystemCursors().end() ? nullptr : &it->second.Cursor;
}

void TXViewer::SetCursorIndex(int32_t index) {
  FCursorIndex = index;
  const QCursor* registered = FindSystemCursor(index);
  // Index -1 is the blank cursor even if something is registered under it, and an unknown index
  // falls back to the arrow. The cursor is copied, so a later registration shows only after
  // another call.
  const QCursor cursor = index == -1 ? QCursor(Qt::BlankCursor) : registered ? *registered : QCursor(Qt::ArrowCursor);
  FFullScreen->SetCursor(cursor);
  if (FWindow) {
    FWindow->setCursor(cursor);
    if (FWindow->Surface()) FWindow->Surface()->setCursor(cursor);
  }
}

bool TXViewer::StayOnTop() const { return FFullScreen->StayOnTop(); }
void TXViewer::SetStayOnTop(bool Value) { FFullScreen->SetStayOnTop(Value); }

// The slot is a pointer to a member of the buffer, which lets one function serve all three events.
// Without an active buffer the result is an empty handler.
TKVRViewerNotifyEvent TXViewer::RenderEvent(TKVRViewerNotifyEvent TKVRSceneBuffer::*Slot) const {
  const TKVRSceneBuffer* B = Buffer();
  return B ? B->*Slot : nullptr;
}

void TXViewer::SetRenderEvent(TKVRViewerNotifyEvent TKVRSceneBuffer::*Slot, TKVRViewerNotifyEvent E) {
  if (FWindow) FWindow->Buffer()->*Slot = E;
  // Moved only here, after the window's buffer has received its copy.
  FFullScreen->Buffer()->*Slot = std::move(E);
}

TKVRViewerNotifyEvent TXViewer::BeforeRender() const { return RenderEvent(&TKVRSceneBuffer::BeforeRender); }
TKVRViewerNotifyEvent TXViewer::PostRender() const { return RenderEvent(&TKVRSceneBuffer::PostRender); }
TKVRViewerNotifyEvent TXViewer::AfterRender() const { return RenderEvent(&TKVRSceneBuffer::AfterRender); }
void TXViewer::SetBeforeRender(TKVRViewerNotifyEvent E) { SetRenderEvent(&TKVRSceneBuffer::BeforeRender, std::move(E)); }
void TXViewer::SetPostRender(TKVRViewerNotifyEvent E) { SetRenderEvent(&TKVRSceneBuffer::PostRender, std::move(E)); }
void TXViewer::SetAfterRender(TKVRViewerNotifyEvent E) { SetRenderEvent(&TKVRSceneBuffer::AfterRender, std::move(E)); }

// Reports the active viewer's real width, which can differ from the last SetWidth, and 0 when no
// viewer is active.
int TXViewer::Width() const {
  switch (FMode) {
    case vmWindow: return FWindow ? FWindow->width() : 0;
    case vmFullScreen: return FFullScreen->Width();
    case vmMemory: return FMemory->Width();
    default: return 0;
  }
}

int TXViewer::Height() const {
  switch (FMode) {
    case vmWindow: return FWindow ? FWindow->height() : 0;
    case vmFullScreen: return FFullScreen->Height();
    case vmMemory: return FMemory->Height();
    default: return 0;
  }
}

// All viewers get the width, not just the active one, so a change of mode starts from the same
// size; FWidth is kept for a window that MakeWindowViewer makes later.
void TXViewer::SetWidth(int Value) {
  FWidth = Value;
  FFullScreen->SetWidth(Value);
  FMemory->SetWidth(Value);
  if (FWindow) FWindow->resize(Value, FWindow->height());
}

void TXViewer::SetHeight(int Value) {
  FHeight = Value;
  FFullScreen->SetHeight(Value);
  FMemory->SetHeight(Value);
  if (FWindow) FWindow->resize(FWindow->width(), Value);
}

int TXViewer::Left() const { return FWindow ? FWindow->x() : 0; }
int TXViewer::Top() const { return FWindow ? FWindow->y() : 0; }
void TXViewer::SetLeft(int Value) {
  if (FWindow) FWindow->move(Value, FWindow->y());
}
void TXViewer::SetTop(int Value) {
  if (FWindow) FWindow->move(FWindow->x(), Value);
}

TAlign TXViewer::Align() const { return FWindow ? FWindow->Align() : alNone; }
void TXViewer::SetAlign(TAlign Value) {
  if (FWindow) FWindow->SetAlign(Value);
}

void TXViewer::SetAntiAliasing(TKVRAntiAliasing Value) {
  if (TKVRSceneBuffer* B = Buffer())
    if (B->AntiAliasing() != Value) B->SetAntiAliasing(Value);
  // Remembered after the active buffer has taken it, so that SetViewerMode can apply it on
  // entering window or full-screen mode.
  FAntiAliasing = Value;
}

void TXViewer::SetDirectAntiAliasing(TKVRAntiAliasing Value) {
  if (TKVRSceneBuffer* B = Buffer()) B->SetDirectAntiAliasing(Value);
  FAntiAliasing = Value;
}

void TXViewer::Invalidate() {
  if (FMode == vmWindow && FWindow) FWindow->Invalidate();
  else if (FMode == vmFullScreen) FFullScreen->Invalidate();
}

void TXViewer::Render(TKVRBaseSceneObject* BaseObject) {
  switch (FMode) {
    case vmWindow:
      if (FWindow) FWindow->RenderFrame(BaseObject);
      break;
    case vmFullScreen: FFullScreen->Render(BaseObject); break;
    case vmMemory: FMemory->Render(BaseObject); break;
    default: break;
  }
}

// Each call needs its own InitializeRendering. For full screen the bracket holds back the video
// mode, not the drawing.
void TXViewer::SuspendRenderingOf(TXViewerMode Mode) {
  switch (Mode) {
    case vmWindow:
      if (FWindow) FWindow->SuspendRendering();
      break;
    case vmFullScreen: FFullScreen->BeginUpdate(); break;
    case vmMemory: FMemory->Buffer()->BeginUpdate(); break;
    default: break;
  }
}

void TXViewer::InitializeRendering() {
  switch (FMode) {
    case vmWindow:
      if (FWindow) FWindow->ResumeRendering();
      break;
    case vmFullScreen: FFullScreen->EndUpdate(); break;
    case vmMemory:
      // The count is checked here so that a call without a preceding suspend does not unbalance
      // the buffer; the full-screen viewer makes that check in its own EndUpdate.
      if (FMemory->Buffer()->UpdateCount() > 0) FMemory->Buffer()->EndUpdate();
      break;
    default: break;
  }
}

int TXViewer::FramesRendered() const {
  const TKVRSceneBuffer* B = Buffer();
  return B ? B->FrameCount() : 0;
}

float TXViewer::LastFrameSeconds() const {
  const TKVRSceneBuffer* B = Buffer();
  return B ? B->FrameTime() : 0.0f;
}

float TXViewer::FrameRate() const {
  const TKVRSceneBuffer* B = Buffer();
  return B ? B->FramesPerSecond() : 0.0f;
}

void TXViewer::RestartFrameStatistics() {
  if (TKVRSceneBuffer* B = Buffer()) B->ResetPerformanceMonitor();
}

void TXViewer::CountExtraFrames(int Count) {
  if (TKVRSceneBuffer* B = Buffer()) B->AddFramesRendered(Count);
}

std::string TXViewer::FrameRateText(int Decimals) const {
  char Text[64];
  // A negative precision would count as missing and print six decimals, so it is raised to 0. A
  // rate of 59.94 gives "59.9" with one decimal and "60" with -1. Longer text is cut at 63
  // characters.
  std::snprintf(Text, sizeof Text, "%.*f", Decimals < 0 ? 0 : Decimals, static_cast<double>(FrameRate()));
  return Text;
}

bool TXViewer::PixelToGroundPoint(int X, int Y, TVector4f& Point) const {
  const TKVRSceneBuffer* B = Buffer();
  if (!B) return false;
  // Widget rows count down from the top while the ray's screen coordinates count up from the
  // bottom: with a height of 600, Y = 0 becomes 600 and Y = 450 becomes 150.
  const TVector4f Screen{static_cast<float>(X), static_cast<float>(Height() - Y), 0, 0};
  // The ground is the plane through the origin with its normal along +Y, that is y = 0.
  return B->ScreenRayHitPlane(Screen, TVector4f{0, 0, 0, 1}, TVector4f{0, 1, 0, 0}, Point);
}

}  // namespace kvr
