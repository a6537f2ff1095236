#pragma once
// What the viewers need of the window system: the input events of a window in the framework's
// terms (virtual key codes, shift states, mouse buttons), the GL window a viewer draws into, and the
// event hub of a form (a top-level widget) through which its key, wheel, close, paint and activation
// events reach handlers that can be exchanged at any time.
#include <QWindow>

#include <cstdint>
#include <functional>

class QWidget;

namespace kvr {

class TObject;

enum TKVRMouseButton { mbLeft, mbRight, mbMiddle };
// A set of modifier keys and pressed buttons.
using TKVRShiftState = uint32_t;
inline constexpr TKVRShiftState ssShift = 1u << 0, ssAlt = 1u << 1, ssCtrl = 1u << 2, ssLeft = 1u << 3,
                                ssRight = 1u << 4, ssMiddle = 1u << 5, ssDouble = 1u << 6;
enum TCloseAction { caNone, caHide, caFree, caMinimize };
// How a control sits in its parent: free, along one side (keeping its other extent) or filling it.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TKVRViewerNotifyEvent = std::function<void(TObject* sender)>;
using TKVRMouseEvent = std::function<void(TObject* sender, TKVRMouseButton button, TKVRShiftState shift, int x, int y)>;
using TKVRMouseMoveEvent = std::function<void(TObject* sender, TKVRShiftState shift, int x, int y)>;
// wheelDelta in 1/8 degree steps (120 per notch); set handled when the wheel was used.
using TKVRMouseWheelEvent =
    std::function<void(TObject* sender, TKVRShiftState shift, int wheelDelta, int x, int y, bool& handled)>;
using TKVRMouseWheelUpDownEvent = std::function<void(TObject* sender, TKVRShiftState shift, int x, int y, bool& handled)>;
// key: the virtual key code; a handler may set it to 0 to swallow the key.
using TKVRKeyEvent = std::function<void(TObject* sender, uint16_t& key, TKVRShiftState shift)>;
using TKVRKeyPressEvent = std::function<void(TObject* sender, char& key)>;
using TKVRCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TKVRCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

// The virtual key code of a Qt key (letters and digits are their upper-case characters, VK_ESCAPE
// 27, VK_LEFT 37, VK_F1 112, ...); 0 for keys without one.
uint16_t VirtualKeyOfQtKey(int qtKey);

// The mouse and key handlers of a window or form.
struct TKVRInputEvents {
  TKVRMouseEvent OnMouseDown, OnMouseUp;
  TKVRMouseMoveEvent OnMouseMove;
  TKVRMouseWheelEvent OnMouseWheel;
  TKVRMouseWheelUpDownEvent OnMouseWheelDown, OnMouseWheelUp;
  TKVRViewerNotifyEvent OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
  TKVRKeyEvent OnKeyDown, OnKeyUp;
  TKVRKeyPressEvent OnKeyPress;
};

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

// The exchangeable event handlers of a form. The hub is made on first use and lives as long as
// the form; it filters the form's own events and fires the handlers. Sender is what the handlers
// receive as sender.
struct TKVRFormEvents : TKVRInputEvents {
  TObject* Sender = nullptr;
  TKVRCloseQueryEvent OnCloseQuery;
  TKVRCloseEvent OnClose;
  TKVRViewerNotifyEvent OnActivate, OnDeactivate, OnDestroy;
};
TKVRFormEvents& FormEventsOf(QWidget* form);
// The form's hub when it has one, else null.
TKVRFormEvents* FindFormEvents(QWidget* form);

// Hands a key or wheel event of a viewer window to the top-level widget that holds it, where the
// form's handlers take keys and the wheel.
bool ForwardToForm(QWidget* holder, QEvent* event);

}  // namespace kvr
