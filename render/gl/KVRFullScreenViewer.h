#pragma once
// TKVRFullScreenViewer: turns a form (a top-level widget) into a borderless window at (0, 0) of the
// viewer's size, switches the display to the listed mode that fits when the desktop's differs, and
// renders its scene buffer into a GL window that covers the form. Many desktops cannot switch the
// display mode: the switch is then refused and full screen is a borderless window of the requested
// size over the current mode. A mode switched by the viewer is restored when full screen stops.
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVRQtContext.h"
#include "render/gl/KVRViewerSurface.h"


namespace kvr {

enum TKVRScreenDepth { sd8bits, sd16bits, sd24bits, sd32bits };
int ScreenDepthBits(TKVRScreenDepth depth);
// 8, 16 and 24 bits give their depth, anything else sd32bits.
TKVRScreenDepth ScreenDepthOfBits(int bits);

class TKVRFullScreenViewer : public TKVRNonVisualViewer {
public:
  explicit TKVRFullScreenViewer(TComponent* owner = nullptr);
  ~TKVRFullScreenViewer() override;

  // The form's paint does not render.
  bool ManualRendering = false;
  // While set, Render does nothing; the game clears it at its first paint.
  bool NoRender = true;
  // Applied before every frame.
  TVSyncMode VSync = vsmSync;
  // The wanted refresh rate; 0 or less takes the mode's own.
  int RefreshRate = 0;
  // Fired by the form's paint before rendering.
  TKVRViewerNotifyEvent OnPaint;
  // Kept by the viewer and set on the form while full screen (EventsChanged sets them at once):
  // mouse, click, key, wheel, close and close-query handlers.
  TKVRFormEvents Events;
  void EventsChanged();

  TKVRScreenDepth ScreenDepth() const { return FScreenDepth; }
  void SetScreenDepth(TKVRScreenDepth value);
  bool StayOnTop() const { return FStayOnTop; }
  void SetStayOnTop(bool value);
  Qt::CursorShape Cursor() const { return FCursor.shape(); }
  void SetCursor(Qt::CursorShape value);
  // Any cursor, a picture cursor too.
  void SetCursor(const QCursor& value);
  QMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(QMenu* value);
  QWidget* Form() const { return FForm; }
  // The previous form gets its own frame back; the viewer forgets a form that is destroyed.
  void SetForm(QWidget* form);
  // The index into the display-mode list last chosen with SetScreenMode.
  int ScreenMode() const { return FScreenMode; }
  // The display mode was changed by this viewer.
  bool SwitchedResolution() const { return FSwitchedResolution; }
  bool IsFullScreen() const { return FActive; }
  // The last start or mode change could not switch the display and kept the current mode.
  bool OverCurrentMode() const { return FOverCurrentMode; }
  // The form's window handle, 0 without a form.
  quintptr GetHandle() const;

  void SetFullScreen(bool value);
  // Raises "Unsupported video mode" when no listed mode is as large as the viewer.
  void StartFullScreen();
  void StopFullScreen();
  void ApplyVideoMode();
  // Takes the desktop's size and depth.
  void AdoptDesktopMode();
  void SetScreenMode(int index);
  void BeginUpdate() { ++FUpdateCount; }
  // Closing the bracket applies the video mode while full screen.
  void EndUpdate();
  void RestoreResolution();

  void Render(TKVRBaseSceneObject* baseObject = nullptr) override;
  // Asks the form for a repaint unless the buffer renders.
  void Invalidate();
  void BufferChanged() override { Invalidate(); }
  // A new pixel format: the context and the GL window are made again; then the video mode is applied.
  void BufferStructureChanged() override;

  TKVRViewerSurface* Surface() const { return FSurface; }

protected:
  void SizeChanged() override { ApplyVideoMode(); }

private:
  void BindFormEvents();
  void UnbindFormEvents();
  void SetFormFlags(bool fullScreen);
  void MakeSurface();
  void DropSurface();
  void MakeContext();
  void FormPaint();
  // The listed mode for the viewer's size and depth; 0 with the current mode when the desktop fits
  // and the screen lists no modes of its own. Raises "Unsupported video mode" otherwise.
  int ChooseVideoMode();
  // Switches to the mode when the desktop differs from it; a refused switch keeps the current mode.
  void SwitchToMode(int index);
  bool HandleInput(QEvent* event);

  QPointer<QWidget> FForm;
  QPointer<QMenu> FPopupMenu;
  QPointer<QWidget> FContainer;
  TKVRViewerSurface* FSurface = nullptr;
  TKVRInputDispatcher FDispatcher;
  TKVRScreenDepth FScreenDepth = sd32bits;
  bool FStayOnTop = false;
  QCursor FCursor{Qt::ArrowCursor};
  int FScreenMode = 0;
  bool FSwitchedResolution = false;
  bool FActive = false;
  bool FOverCurrentMode = false;
  bool FGLLibrariesLoaded = false;
  int FUpdateCount = 0;
  // The form's frame and geometry before full screen, given back when it stops.
  Qt::WindowFlags FSavedFlags;
  QRect FSavedGeometry;
  bool FSavedVisible = false;
  // The form's background attributes before it was attached, given back when it is let go.
  bool FSavedOpaque = false, FSavedNoBackground = false;
};

}  // namespace kvr
