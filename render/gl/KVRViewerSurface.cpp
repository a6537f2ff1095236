/*
 * Turns Qt events into calls on handler sets and tells the owner of a GL window when to paint,
 * resize and give up its surface. TKVRViewerSurface offers events to OnInput, from which
 * TKVRInputDispatcher can fire a viewer's handlers and ForwardToForm can resend keys and the wheel
 * to the top-level widget. There the event filter TFormHub runs the form's own handlers, read
 * afresh for each event. The dispatcher remembers a pending left press between events, so each
 * window needs its own instance.
 */
#include "render/gl/KVRViewerSurface.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QExposeEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QWheelEvent>
#include <QWidget>

#include <memory>

namespace kvr {

// Letters and digits pass through because Qt numbers them by their upper-case characters, and F
// keys are counted from 112: F5 gives 112 + 4 = 116. A result of 0 makes the dispatcher skip
// key-down and key-up, but a printable key can still make a key press.
uint16_t VirtualKeyOfQtKey(int K) {
  if ((K >= Qt::Key_A && K <= Qt::Key_Z) || (K >= Qt::Key_0 && K <= Qt::Key_9)) return static_cast<uint16_t>(K);
  if (K >= Qt::Key_F1 && K <= Qt::Key_F24) return static_cast<uint16_t>(112 + (K - Qt::Key_F1));
  switch (K) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return 190;
    default: return 0;
  }
}

namespace {

TKVRShiftState ShiftOf(Qt::KeyboardModifiers M, Qt::MouseButtons B) {
  TKVRShiftState S = 0;
  if (M & Qt::ShiftModifier) S |= ssShift;
  if (M & Qt::AltModifier) S |= ssAlt;
  if (M & Qt::ControlModifier) S |= ssCtrl;
  if (B & Qt::LeftButton) S |= ssLeft;
  if (B & Qt::RightButton) S |= ssRight;
  if (B & Qt::MiddleButton) S |= ssMiddle;
  return S;
}

bool ButtonOf(Qt::MouseButton B, TKVRMouseButton& Out) {
  switch (B) {
    case Qt::LeftButton: Out = mbLeft; return true;
    case Qt::RightButton: Out = mbRight; return true;
    case Qt::MiddleButton: Out = mbMiddle; return true;
    default: return false;
  }
}

}  // namespace

bool TKVRInputDispatcher::Dispatch(QEvent* E, const TKVRInputEvents& H, TObject* Sender, QSize Area) {
  switch (E->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
      auto* M = static_cast<QMouseEvent*>(E);
      TKVRMouseButton Button;
      if (!ButtonOf(M->button(), Button)) return true;
      const QPoint P = M->position().toPoint();
      // The shift state of a press holds the pressed button, that of a release no longer does.
      TKVRShiftState S = ShiftOf(M->modifiers(), M->buttons());
      if (E->type() == QEvent::MouseButtonRelease) {
        if (H.OnMouseUp) H.OnMouseUp(Sender, Button, S, P.x(), P.y());
        // A click needs the pending left press and a release inside Area: with a width of 100, x =
        // 99 clicks and x = 100 does not.
        const bool Click = Button == mbLeft && FLeftDown && P.x() >= 0 && P.y() >= 0 && P.x() < Area.width() &&
                           P.y() < Area.height();
        // Cleared before OnClick runs, so a click handler that runs its own event loop meets no
        // stale press.
        if (Button == mbLeft) FLeftDown = false;
        if (Click && H.OnClick) H.OnClick(Sender);
        return true;
      }
      if (E->type() == QEvent::MouseButtonDblClick) {
        S |= ssDouble;
        // Dropping the pending press keeps the release that ends a double click from firing a
        // second OnClick. OnMouseDown still follows below, with ssDouble set.
        if (Button == mbLeft) FLeftDown = false;
        if (Button == mbLeft && H.OnDblClick) H.OnDblClick(Sender);
      } else if (Button == mbLeft) {
        FLeftDown = true;
      }
      if (H.OnMouseDown) H.OnMouseDown(Sender, Button, S, P.x(), P.y());
      return true;
    }
    case QEvent::MouseMove: {
      auto* M = static_cast<QMouseEvent*>(E);
      const QPoint P = M->position().toPoint();
      if (H.OnMouseMove) H.OnMouseMove(Sender, ShiftOf(M->modifiers(), M->buttons()), P.x(), P.y());
      return true;
    }
    case QEvent::Wheel: {
      auto* W = static_cast<QWheelEvent*>(E);
      const QPoint P = W->position().toPoint();
      const int Delta = W->angleDelta().y();
      const TKVRShiftState S = ShiftOf(W->modifiers(), W->buttons());
      bool Handled = false;
      if (H.OnMouseWheel) H.OnMouseWheel(Sender, S, Delta, P.x(), P.y(), Handled);
      // The direction handlers are a fallback for when OnMouseWheel leaves Handled false. A Delta
      // of 120 goes to OnMouseWheelUp, -120 to OnMouseWheelDown, and 0, as from purely horizontal
      // scrolling, to neither.
      if (!Handled && Delta < 0 && H.OnMouseWheelDown) H.OnMouseWheelDown(Sender, S, P.x(), P.y(), Handled);
      if (!Handled && Delta > 0 && H.OnMouseWheelUp) H.OnMouseWheelUp(Sender, S, P.x(), P.y(), Handled);
      return true;
    }
    case QEvent::Enter:
      if (H.OnMouseEnter) H.OnMouseEnter(Sender);
      return true;
    case QEvent::Leave:
      if (H.OnMouseLeave) H.OnMouseLeave(Sender);
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* K = static_cast<QKeyEvent*>(E);
      uint16_t Key = VirtualKeyOfQtKey(K->key());
      const uint16_t Original = Key;
      const TKVRShiftState S = ShiftOf(K->modifiers(), Qt::NoButton);
      if (E->type() == QEvent::KeyRelease) {
        if (Key && H.OnKeyUp) H.OnKeyUp(Sender, Key, S);
        return true;
      }
      if (Key && H.OnKeyDown) H.OnKeyDown(Sender, Key, S);
      // A key swallowed by its key-down handler makes no key press.
      if (Original != 0 && Key == 0) return true;
      const QString Text = K->text();
      // Just a single ASCII character other than NUL makes a key press; character 233 or an empty
      // text fires nothing. C is a local copy, so a change by the handler goes no further.
      if (H.OnKeyPress && Text.size() == 1 && Text.at(0).unicode() > 0 && Text.at(0).unicode() < 128) {
        char C = static_cast<char>(Text.at(0).unicode());
        H.OnKeyPress(Sender, C);
      }
      return true;
    }
    default: return false;
  }
}

TKVRViewerSurface::TKVRViewerSurface(QWindow* parent) : QWindow(parent) { setSurfaceType(QSurface::OpenGLSurface); }

// OnSurfaceGoing must run here, since ~QWindow destroys the surface when the override of event()
// is already out of reach. A null handle() means there is no native surface and nothing to
// announce.
TKVRViewerSurface::~TKVRViewerSurface() {
  // The native surface goes with the window: let the owner free its context first.
  if (handle() && OnSurfaceGoing) OnSurfaceGoing();
}

// Qt sizes are in logical pixels: a width of 333 at a ratio of 1.5 is 499.5 and rounds to 500.
int TKVRViewerSurface::PixelWidth() const { return qRound(width() * devicePixelRatio()); }
int TKVRViewerSurface::PixelHeight() const { return qRound(height() * devicePixelRatio()); }

bool TKVRViewerSurface::event(QEvent* E) {
  switch (E->type()) {
    case QEvent::UpdateRequest:
      if (isExposed() && OnPaint) OnPaint();
      return true;
    case QEvent::PlatformSurface: {
      const auto Kind = static_cast<QPlatformSurfaceEvent*>(E)->surfaceEventType();
      if (Kind == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed && OnSurfaceGoing) OnSurfaceGoing();
      if (Kind == QPlatformSurfaceEvent::SurfaceCreated && OnSurfaceCreated) OnSurfaceCreated();
      break;
    }
    default:
      // Events not named above come here, expose and resize included. If OnInput answers true,
      // QWindow::event never sees the event, and for those two exposeEvent or resizeEvent would
      // not run.
      if (OnInput && OnInput(E)) return true;
      break;
  }
  return QWindow::event(E);
}

void TKVRViewerSurface::exposeEvent(QExposeEvent*) {
  if (isExposed() && OnPaint) OnPaint();
}

void TKVRViewerSurface::resizeEvent(QResizeEvent*) {
  if (OnResized) OnResized(PixelWidth(), PixelHeight());
}

namespace {

// The event filter of a form that fires its exchangeable handlers.
class TFormHub : public QObject {
public:
  explicit TFormHub(QWidget* Form) : QObject(Form), FForm(Form) {
    setObjectName(QStringLiteral("KVRFormEvents"));
    Form->installEventFilter(this);
    // The hub goes with the form's children; the handlers live on until the form's last signal.
    QObject::connect(Form, &QObject::destroyed, [Shared = FEvents] {
      // destroyed is emitted by ~QObject, when the widget part of the form is already gone, so
      // this handler must not use the form as a widget.
      if (Shared->OnDestroy) Shared->OnDestroy(Shared->Sender);
    });
  }
  TKVRFormEvents& Events() { return *FEvents; }

  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (Watched != FForm) return false;
    switch (E->type()) {
      case QEvent::Close: {
        auto* C = static_cast<QCloseEvent*>(E);
        bool CanClose = true;
        if (Events().OnCloseQuery) Events().OnCloseQuery(Events().Sender, CanClose);
        if (!CanClose) {
          // A close event starts out accepted, so returning true alone would still close the form;
          // ignore() is what keeps it open.
          C->ignore();
          return true;
        }
        TCloseAction Action = caHide;
        if (Events().OnClose) Events().OnClose(Events().Sender, Action);
        if (Action == caNone) {
          C->ignore();
          return true;
        }
        if (Action == caMinimize) {
          C->ignore();
          FForm->showMinimized();
          return true;
        }
        // deleteLater waits for the event loop, so the form is still alive while Qt finishes this
        // close. Returning false lets the widget's own close handling run.
        if (Action == caFree) FForm->deleteLater();
        return false;
      }
      case QEvent::WindowActivate:
        if (Events().OnActivate) Events().OnActivate(Events().Sender);
        return false;
      case QEvent::WindowDeactivate:
        if (Events().OnDeactivate) Events().OnDeactivate(Events().Sender);
        return false;
      default: {
        // Keys and the wheel reach the form's handlers; its children's mouse clicks are their own.
        const auto T = E->type();
        // The dispatcher's answer is dropped and false returned, so the form's normal handling of
        // the event follows the handlers.
        if (T == QEvent::KeyPress || T == QEvent::KeyRelease || T == QEvent::Wheel || T == QEvent::MouseButtonPress ||
            T == QEvent::MouseButtonRelease || T == QEvent::MouseButtonDblClick || T == QEvent::MouseMove)
          FDispatcher.Dispatch(E, Events(), Events().Sender, FForm->size());
        return false;
      }
    }
  }

private:
  std::shared_ptr<TKVRFormEvents> FEvents = std::make_shared<TKVRFormEvents>();
  QWidget* FForm;
  TKVRInputDispatcher FDispatcher;
};

// TFormHub has no Q_OBJECT macro, so it can't be searched for by type: the name finds it and
// dynamic_cast confirms it. With direct children only, the hub of a nested widget isn't taken for
// this form's.
TFormHub* FindHub(QWidget* Form) {
  if (!Form) return nullptr;
  return dynamic_cast<TFormHub*>(Form->findChild<QObject*>(QStringLiteral("KVRFormEvents"), Qt::FindDirectChildrenOnly));
}

}  // namespace

// Form must not be null, because a new hub installs itself on it at once. The hub is a child of
// Form and is deleted with it, so the reference must not outlive the form.
TKVRFormEvents& FormEventsOf(QWidget* Form) {
  TFormHub* Hub = FindHub(Form);
  if (!Hub) Hub = new TFormHub(Form);
  return Hub->Events();
}

TKVRFormEvents* FindFormEvents(QWidget* Form) {
  TFormHub* Hub = FindHub(Form);
  return Hub ? &Hub->Events() : nullptr;
}

bool ForwardToForm(QWidget* Holder, QEvent* E) {
  const auto T = E->type();
  if (!Holder || (T != QEvent::KeyPress && T != QEvent::KeyRelease && T != QEvent::Wheel)) return false;
  QWidget* Form = Holder->window();
  if (!Form) return false;
  // sendEvent delivers at once and leaves E with the caller. The form's event filters, the hub
  // among them, see it first; true means sent, not used by a handler.
  QCoreApplication::sendEvent(Form, E);
  return true;
}

}  // namespace kvr
