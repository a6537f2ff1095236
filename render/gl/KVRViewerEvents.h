#pragma once
// The input and form events of the viewers in the framework's terms: virtual key codes, shift
// states, mouse buttons, close actions and alignments, and the handler sets of a window or form.
#include <cstdint>
#include <functional>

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

// The exchangeable event handlers of a form. Sender is what the handlers receive as sender.
struct TKVRFormEvents : TKVRInputEvents {
  TObject* Sender = nullptr;
  TKVRCloseQueryEvent OnCloseQuery;
  TKVRCloseEvent OnClose;
  TKVRViewerNotifyEvent OnActivate, OnDeactivate, OnDestroy;
};

}  // namespace kvr
