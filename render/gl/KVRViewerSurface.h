#pragma once
// What the viewers need of the window system: the translation of a window's input events into the
// framework's terms, the GL window a viewer draws into, and the event hub of a form (a top-level
// widget) through which its key, wheel, close and activation events reach handlers that can be
// exchanged at any time.
#include <QWindow>

#include "render/gl/KVRViewerEvents.h"

class QWidget;

namespace kvr {

// The virtual key code of a Qt key (letters and digits are their upper-case characters, VK_ESCAPE
// 27, VK_LEFT 37, VK_F1 112, ...); 0 for keys without one.
uint16_t VirtualKeyOfQtKey(int qtKey);

// Fires the handler of an input event (mouse buttons, moves, wheel, enter, leave, keys); answers
// whether the event was an input event. A left press followed by a left release inside the window
// is a click; a double press is a double click.
class TKVRInputDispatcher {
public:
  bool Dispatch(QEvent* event, const TKVRInputEvents& handlers, TObject* sender, QSize area);

private:
  bool FLeftDown = false;
};

// The GL window of a viewer (surface type OpenGL). It reports paints (exposure and update
// requests), size changes and the coming and going of its native surface, and hands input events
// to its input handler.
class TKVRViewerSurface : public QWindow {
public:
  explicit TKVRViewerSurface(QWindow* parent = nullptr);
  ~TKVRViewerSurface() override;

  std::function<void()> OnPaint;
  // Width and height in device pixels.
  std::function<void(int, int)> OnResized;
  std::function<void()> OnSurfaceCreated;
  // Runs before the native surface goes, while it still exists.
  std::function<void()> OnSurfaceGoing;
  // Answers whether the event was taken.
  std::function<bool(QEvent*)> OnInput;

  int PixelWidth() const;
  int PixelHeight() const;

protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// The event hub of a form is made on first use and lives as long as the form; it filters the form's
// own events and fires its handlers.
TKVRFormEvents& FormEventsOf(QWidget* form);
// The form's hub when it has one, else null.
TKVRFormEvents* FindFormEvents(QWidget* form);

// Hands a key or wheel event of a viewer window to the top-level widget that holds it, where the
// form's handlers take keys and the wheel.
bool ForwardToForm(QWidget* holder, QEvent* event);

}  // namespace kvr
