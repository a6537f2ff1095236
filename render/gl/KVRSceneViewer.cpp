/*
 * A widget that shows a scene buffer's frames in a native OpenGL window embedded in it. The
 * window's callbacks drive the work: a new surface makes the rendering context, a departing one
 * frees it, and a paint renders a frame. Changes in the buffer ask for a repaint, while structural
 * ones rebuild the native window, put off until the end of a frame in progress. The widget also
 * keeps itself aligned within its parent by watching the parent's resizes.
 */
#include "render/gl/KVRSceneViewer.h"

#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/platform/KVRDebug.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"

namespace kvr {

TKVRSceneViewer::TKVRSceneViewer(QWidget* parent) : QWidget(parent) {
  UseQtContextsUnlessRegistered();
  FGLLibrariesLoaded = LoadGLLibraries();
  resize(100, 100);
  if (FGLLibrariesLoaded) setAttribute(Qt::WA_OpaquePaintEvent);
  // Made before the surface, whose format is worked out from the buffer's settings.
  FBuffer = std::make_unique<TKVRSceneBuffer>(this);
  FBuffer->OnChange = [this](TObject*) { BufferChanged(); };
  FBuffer->OnStructuralChange = [this](TObject*) { BufferStructureChanged(); };

  FSurface = new TKVRViewerSurface();
  FSurface->setFormat(BufferSurfaceFormat());
  FSurface->OnSurfaceCreated = [this] { MakeContext(); };
  FSurface->OnSurfaceGoing = [this] {
    // The context goes before the surface it draws into.
    if (FBuffer) FBuffer->FreeRenderingContext();
  };
  FSurface->OnResized = [this](int W, int H) {
    FBuffer->Resize(W, H);
    Invalidate();
  };
  FSurface->OnPaint = [this] { Paint(); };
  FSurface->OnInput = [this](QEvent* E) { return HandleInput(E); };
  // The container takes ownership of the window, so FSurface is a bare pointer and is not deleted
  // by this class.
  FContainer = QWidget::createWindowContainer(FSurface, this);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FContainer);
}

TKVRSceneViewer::~TKVRSceneViewer() {
  // The callbacks capture this and the window outlives this destructor's body, so they are cleared
  // before the buffer goes; otherwise the window's last events would reach a viewer half
  // destroyed.
  FBuffer->OnChange = nullptr;
  FBuffer->OnStructuralChange = nullptr;
  FBuffer->FreeRenderingContext();
  FSurface->OnSurfaceCreated = nullptr;
  FSurface->OnSurfaceGoing = nullptr;
  FSurface->OnResized = nullptr;
  FSurface->OnPaint = nullptr;
  FSurface->OnInput = nullptr;
  FBuffer.reset();
  // The container and its window go with the widget.
}

float TKVRSceneViewer::FieldOfView() const {
  const TKVRCamera* C = Camera();
  // The angle is measured over the shorter side: 600 for a widget of 800 by 600. Without a camera
  // the result is 0.
  return C ? C->GetFieldOfView(static_cast<float>(std::min(width(), height()))) : 0.0f;
}

void TKVRSceneViewer::SetFieldOfView(float Degrees) {
  if (TKVRCamera* C = Camera()) C->SetFieldOfView(Degrees, static_cast<float>(std::min(width(), height())));
}

QSurfaceFormat TKVRSceneViewer::BufferSurfaceFormat() const {
  // Only carries the buffer's wishes to SurfaceFormatOfWishes; it never gets a platform context.
  TKVRQtContext Probe;
  FBuffer->ApplyContextSettings(Probe);
  // Set first, because the format takes its swap interval from the process-wide mode.
  ApplyVSync(FVSync);
  return SurfaceFormatOfWishes(Probe);
}

void TKVRSceneViewer::MakeContext() {
  if (!FGLLibrariesLoaded || FSuspended || FRecreating || !FSurface->handle()) return;
  try {
    FBuffer->Resize(FSurface->PixelWidth(), FSurface->PixelHeight());
    ApplyVSync(FVSync);
    FBuffer->CreateRenderingContext(FSurface, false, 1);
  } catch (const std::exception& E) {
    // Reached from the window system's events: report and carry on without a context.
    DebugLogError(std::string("Scene viewer: ") + E.what());
  }
}

// The mode is shared by all viewers, so each sets its own again before drawing.
void TKVRSceneViewer::BufferFrameStarting() { ApplyVSync(FVSync); }

void TKVRSceneViewer::BufferChanged() {
  // A change made by the frame itself asks for no repaint, or a scene that alters itself while
  // drawing would repaint endlessly.
  if (!FBuffer->Rendering()) Invalidate();
}

void TKVRSceneViewer::BufferStructureChanged() {
  // The context in use by a frame is not freed under it.
  if (FBuffer->Rendering()) {
    FRecreatePending = true;
    return;
  }
  RecreateWindow();
}

// Rebuilds the native window, since its pixel format is fixed once it exists. While FRecreating is
// set, MakeContext refuses to run; it is cleared before create(), so that the surface callback can
// make the new context. With no native surface yet, only the format is updated.
void TKVRSceneViewer::RecreateWindow() {
  FRecreatePending = false;
  FRecreating = true;
  FBuffer->FreeRenderingContext();
  const bool HadSurface = FSurface->handle() != nullptr;
  // Read before destroy(), which hides the window.
  const bool WasVisible = FSurface->isVisible();
  if (HadSurface) FSurface->destroy();
  FSurface->setFormat(BufferSurfaceFormat());
  FRecreating = false;
  if (HadSurface) {
    FSurface->create();
    if (WasVisible) FSurface->setVisible(true);
  }
  Invalidate();
}

// Only blocks the making of new contexts here; one that exists is not freed, and ResumeRendering
// makes one only if there is none.
void TKVRSceneViewer::SuspendRendering() { FSuspended = true; }

void TKVRSceneViewer::ResumeRendering() {
  FSuspended = false;
  if (FGLLibrariesLoaded && !FBuffer->HasRenderingContext()) MakeContext();
  Invalidate();
}

void TKVRSceneViewer::Invalidate() {
  // Requests are merged by Qt, so several changes before the next paint cost one frame.
  if (FSurface->handle()) FSurface->requestUpdate();
}

// Exceptions from the buffer reach the caller, but a rebuild put off during the frame is carried
// out first on that path too.
void TKVRSceneViewer::RenderFrame(TKVRBaseSceneObject* BaseObject) {
  if (!HasUsableContext() || FSurface->PixelWidth() <= 0 || FSurface->PixelHeight() <= 0) return;
  BufferFrameStarting();
  try {
    FBuffer->Render(BaseObject);
  } catch (...) {
    if (FRecreatePending) {
      FRecreatePending = false;
      RecreateWindow();
    }
    throw;
  }
  if (FRecreatePending) {
    FRecreatePending = false;
    RecreateWindow();
  }
}

void TKVRSceneViewer::Paint() {
  // After a move the viewport is set again.
  const QPoint Origin = mapToGlobal(QPoint(0, 0));
  if (Origin != FLastOrigin) {
    if (FBuffer->HasRenderingContext()) FBuffer->Resize(FSurface->PixelWidth(), FSurface->PixelHeight());
    FLastOrigin = Origin;
  }
  try {
    RenderFrame(nullptr);
  } catch (const std::exception& E) {
    DebugLogError(std::string("Scene viewer: ") + E.what());
  }
}

bool TKVRSceneViewer::HandleInput(QEvent* E) {
  switch (E->type()) {
    case QEvent::Enter: FPointerInside = true; break;
    case QEvent::Leave: FPointerInside = false; break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Keys and the wheel bypass the dispatcher and go to FKeyForm, or to this widget when none is
    // set. Enter and Leave are noted above and still dispatched.
    case QEvent::Wheel: return ForwardToForm(FKeyForm ? FKeyForm.data() : this, E);
    default: break;
  }
  return FDispatcher.Dispatch(E, Events, this, FSurface->size());
}

void TKVRSceneViewer::SetAlign(TAlign Align) {
  FAlign = Align;
  ApplyAlign();
}

void TKVRSceneViewer::ApplyAlign() {
  QWidget* P = parentWidget();
  // The resize filter follows the widget to a new parent, even with alNone.
  if (FAlignParent != P) {
    if (FAlignParent) FAlignParent->removeEventFilter(this);
    FAlignParent = P;
    if (P) P->installEventFilter(this);
  }
  if (!P || FAlign == alNone) return;
  const QRect Area = P->contentsRect();
  QRect G = geometry();
  switch (FAlign) {
    case alTop: G = QRect(Area.left(), Area.top(), Area.width(), G.height()); break;
    // QRect's bottom() is the last row inside, hence the + 1: for rows 0 to 599 and a height of
    // 50, the top is 599 + 1 - 50 = 550.
    case alBottom: G = QRect(Area.left(), Area.bottom() + 1 - G.height(), Area.width(), G.height()); break;
    case alLeft: G = QRect(Area.left(), Area.top(), G.width(), Area.height()); break;
    case alRight: G = QRect(Area.right() + 1 - G.width(), Area.top(), G.width(), Area.height()); break;
    case alClient: G = Area; break;
    case alNone: break;
  }
  setGeometry(G);
}

bool TKVRSceneViewer::event(QEvent* E) {
  if (E->type() == QEvent::ParentChange) ApplyAlign();
  return QWidget::event(E);
}

bool TKVRSceneViewer::eventFilter(QObject* Watched, QEvent* E) {
  // The parent already has its new size when this event arrives, and the event still goes on to
  // it.
  if (Watched == FAlignParent && E->type() == QEvent::Resize) ApplyAlign();
  return QWidget::eventFilter(Watched, E);
}

int TKVRSceneViewer::FramesRendered() const { return FBuffer->FrameCount(); }
float TKVRSceneViewer::LastFrameSeconds() const { return FBuffer->FrameTime(); }
float TKVRSceneViewer::FrameRate() const { return FBuffer->FramesPerSecond(); }
void TKVRSceneViewer::RestartFrameStatistics() { FBuffer->ResetPerformanceMonitor(); }
void TKVRSceneViewer::CountExtraFrames(int Count) { FBuffer->AddFramesRendered(Count); }

}  // namespace kvr
