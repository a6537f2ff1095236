#pragma once
// TXViewer: the one component through which the game shows its world. It owns a window viewer, a
// full-screen viewer and a memory viewer and shows the scene through exactly one of them, chosen by
// ViewerMode. The settings and handlers that must survive a change of mode (camera, anti-aliasing,
// vertical synchronisation, size, mouse and key handlers) live here and are given to whichever
// viewer is current; a change of mode carries the frame settings of the old viewer's buffer (fog,
// background, ambient colour, shade model, context options) into the new one. Only the current
// viewer has a rendering context.
#include <QPointer>

#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRQtContext.h"
#include "render/gl/KVRViewerEvents.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRCamera.h"

class QCursor;
class QWidget;

namespace kvr {

class TKVRBaseSceneObject;
class TKVRFullScreenViewer;
class TKVRMemoryViewer;
class TKVRSceneBuffer;
class TKVRSceneViewer;

enum TXViewerMode { vmNone, vmWindow, vmFullScreen, vmMemory };

class TXViewer : public TComponent {
public:
  explicit TXViewer(TComponent* owner = nullptr);
  ~TXViewer() override;

  // The form: keys, the wheel and closing in window mode; the full-screen window in full-screen mode.
  QWidget* Form() const { return FForm; }
  void SetForm(QWidget* form);
  // The widget the window viewer is placed in (in full-screen mode the form is the window).
  QWidget* Handle() const;
  void SetHandle(QWidget* handle);

  TKVRFullScreenViewer* FullScreenViewer() const { return FFullScreen; }
  TKVRSceneViewer* WindowViewer() const { return FWindow; }
  TKVRMemoryViewer* MemoryViewer() const { return FMemory; }

  TXViewerMode ViewerMode() const { return FMode; }
  void SetViewerMode(TXViewerMode mode);
  // The current viewer's buffer, null in vmNone.
  TKVRSceneBuffer* Buffer() const;

  TKVRCamera* Camera() const { return FCamera.Get(); }
  void SetCamera(TKVRCamera* camera);
  TVSyncMode VSyncMode() const { return FVSyncMode; }
  void SetVSyncMode(TVSyncMode mode);
  int RefreshRate() const;
  void SetRefreshRate(int rate);
  Qt::CursorShape Cursor() const;
  void SetCursor(Qt::CursorShape cursor);
  // The window's cursor by number: the system cursor registered under it, -1 none (blank), any
  // other number the arrow.
  int32_t CursorIndex() const { return FCursorIndex; }
  void SetCursorIndex(int32_t index);
  bool StayOnTop() const;
  void SetStayOnTop(bool value);
  TKVRViewerNotifyEvent BeforeRender() const;
  void SetBeforeRender(TKVRViewerNotifyEvent event);
  TKVRViewerNotifyEvent PostRender() const;
  void SetPostRender(TKVRViewerNotifyEvent event);
  TKVRViewerNotifyEvent AfterRender() const;
  void SetAfterRender(TKVRViewerNotifyEvent event);

  // The stored handlers; call EventsChanged after changing them.
  TKVRFormEvents Events;
  void EventsChanged() { BindEvents(); }

  // The current viewer's size, 0 in vmNone; setting sizes all three viewers.
  int Width() const;
  int Height() const;
  void SetWidth(int value);
  void SetHeight(int value);
  int Left() const;
  int Top() const;
  void SetLeft(int value);
  void SetTop(int value);
  TAlign Align() const;
  void SetAlign(TAlign value);

  // The process-wide filtering quality of textures.
  TKVRTextureFilteringQuality TextureFilteringQuality() const { return GlobalTextureFilteringQuality; }
  void SetTextureFilteringQuality(TKVRTextureFilteringQuality value) { GlobalTextureFilteringQuality = value; }
  TKVRAntiAliasing AntiAliasing() const { return FAntiAliasing; }
  // Re-creates the current context with the new pixel format when it differs.
  void SetAntiAliasing(TKVRAntiAliasing value);
  TKVRAntiAliasing DirectAntiAliasing() const { return FAntiAliasing; }
  // Stored for the next context creation only.
  void SetDirectAntiAliasing(TKVRAntiAliasing value);

  // Asks the current viewer for a new frame.
  void Invalidate();
  // One frame of the current viewer now.
  void Render(TKVRBaseSceneObject* baseObject = nullptr);
  void SuspendRenderingOf(TXViewerMode mode);
  void SuspendRendering() { SuspendRenderingOf(FMode); }
  void InitializeRendering();
  // Readies the viewer of a mode before it gets a handle, a form and the mode: a window viewer
  // that went with the widget it was placed in is made anew, and the viewer's context creation
  // waits until InitializeRendering (the host sizes the view in between).
  void PrepareViewer(TXViewerMode mode);

  int FramesRendered() const;
  float LastFrameSeconds() const;
  float FrameRate() const;
  void RestartFrameStatistics();
  void CountExtraFrames(int count);
  // The frame rate with that many decimals.
  std::string FrameRateText(int decimals) const;
  // Where the view ray through the window pixel (y from the top) meets the plane Y = 0.
  bool PixelToGroundPoint(int x, int y, TVector4f& point) const;

private:
  // A render event of the buffers: read from the current viewer's, set on the window and full-screen
  // viewers'.
  TKVRViewerNotifyEvent RenderEvent(TKVRViewerNotifyEvent TKVRSceneBuffer::*slot) const;
  void SetRenderEvent(TKVRViewerNotifyEvent TKVRSceneBuffer::*slot, TKVRViewerNotifyEvent event);
  void BindEvents();
  void FreeViewers();
  // A new, invisible window viewer with the stored size, synchronisation, key form and render events.
  void MakeWindowViewer();

  TKVRFullScreenViewer* FFullScreen = nullptr;
  QPointer<TKVRSceneViewer> FWindow;
  TKVRMemoryViewer* FMemory = nullptr;
  QPointer<QWidget> FForm;
  QPointer<QWidget> FHandle;
  TXViewerMode FMode = vmNone;
  TComponentRef<TKVRCamera> FCamera;
  TVSyncMode FVSyncMode = vsmNoSync;
  TKVRAntiAliasing FAntiAliasing = aaDefault;
  int FWidth = 800, FHeight = 600;
  int32_t FCursorIndex = 0;
};

// The process's system cursors by number, as the game's cursor definitions register them; the
// registration of an owner is removed only by that owner.
void RegisterSystemCursor(int32_t index, const QCursor& cursor, const void* owner);
void UnregisterSystemCursor(int32_t index, const void* owner);
// Nil for a number without one.
const QCursor* FindSystemCursor(int32_t index);

}  // namespace kvr
