#pragma once
// TKVRSceneViewer: a widget that owns a scene buffer and renders it into its own GL window (the
// editor's viewports and the game's windowed mode). The GL window is a child window embedded in
// the widget; the viewer has a rendering context exactly while that window has a native surface
// and rendering is not suspended: the context is made when the surface is made (or on
// ResumeRendering) and freed before the surface goes. A structural change of the buffer (context
// options, anti-aliasing, depth or colour precision) re-creates the surface and the context, so
// that the new pixel format is used. A change of the scene repaints the window, except while the
// buffer renders.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "core/rtl/RtlComponent.h"
#include "render/gl/KVRBufferViewer.h"
#include "render/gl/KVRQtContext.h"
#include "render/gl/KVRViewerSurface.h"

namespace kvr {

class TKVRBaseSceneObject;

class TKVRSceneViewer : public QWidget, public TComponent, public TKVRBufferViewer {
public:
  explicit TKVRSceneViewer(QWidget* parent = nullptr);
  ~TKVRSceneViewer() override;

  TVSyncMode VSync() const { return FVSync; }
  void SetVSync(TVSyncMode mode) { FVSync = mode; }
  // In degrees, for a viewport whose size is the smaller of width and height; 0 without a camera.
  float FieldOfView() const;
  void SetFieldOfView(float degrees);

  // Mouse, click, enter and leave events of the viewer's window. Keys and the wheel go to the key
  // form, or without one to the top-level widget that holds the viewer.
  TKVRInputEvents Events;
  QWidget* KeyForm() const { return FKeyForm; }
  void SetKeyForm(QWidget* form) { FKeyForm = form; }

  bool GLLibrariesLoaded() const { return FGLLibrariesLoaded; }
  bool PointerInside() const { return FPointerInside; }
  bool RenderingSuspended() const { return FSuspended; }

  // The buffer's notices: the start of a frame (applies VSync), a change (repaints unless the buffer
  // renders) and a structural change (re-creates the window; after the frame when one is drawn).
  void BufferFrameStarting();
  void BufferChanged();
  void BufferStructureChanged();
  // Frees the context, destroys the window's native surface and makes a new one with the pixel
  // format of the buffer's settings; the context follows with the surface.
  void RecreateWindow();
  // While suspended, new surfaces get no context.
  void SuspendRendering();
  // Makes the context on the window now (when it has a surface).
  void ResumeRendering();

  // Asks for a repaint.
  void Invalidate();
  // Renders one frame now when the context is usable and the window has a size.
  void RenderFrame(TKVRBaseSceneObject* baseObject = nullptr);

  int FramesRendered() const;
  float LastFrameSeconds() const;
  float FrameRate() const;
  void RestartFrameStatistics();
  void CountExtraFrames(int count);

  TKVRViewerSurface* Surface() const { return FSurface; }
  TAlign Align() const { return FAlign; }
  // The viewer follows its parent's size from now on (also after a change of parent).
  void SetAlign(TAlign align);
  // The surface format the buffer's settings ask for.
  QSurfaceFormat BufferSurfaceFormat() const;

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void ApplyAlign();
  void MakeContext();
  void Paint();
  bool HandleInput(QEvent* event);

  TKVRViewerSurface* FSurface = nullptr;
  QWidget* FContainer = nullptr;
  QPointer<QWidget> FKeyForm;
  QPointer<QWidget> FAlignParent;
  TAlign FAlign = alNone;
  TKVRInputDispatcher FDispatcher;
  TVSyncMode FVSync = vsmNoSync;
  bool FGLLibrariesLoaded = false;
  bool FPointerInside = false;
  bool FSuspended = false;
  bool FRecreating = false;
  // A structural change arrived during a frame; the window is re-created after it.
  bool FRecreatePending = false;
  QPoint FLastOrigin{-100000, -100000};
};

}  // namespace kvr
