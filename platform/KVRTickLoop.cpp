/*
 * Feeds a stepping clock from Qt's event loop, sending posted ticks and timer messages to one
 * receiver through a hidden QObject. Both kinds end in the receiver's TickMessage. Attach has to
 * come first, since PostTick and StartTimer do nothing without the hidden object. Idle calls run
 * apart from this, on a timer of their own.
 */
#include "platform/KVRTickLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <memory>
#include <stdexcept>

namespace kvr {
namespace {

// The registered event type of the tick message.
int TickEventType() {
  // Registered once, on first use, so that posting, receiving and removing ticks all work with the
  // same number.
  static const int type = QEvent::registerEventType();
  return type;
}

class TTickEvent : public QEvent {
public:
  explicit TTickEvent(uint32_t postedAt) : QEvent(static_cast<QEvent::Type>(TickEventType())), FPostedAt(postedAt) {}
  uint32_t FPostedAt;
};

class TQtTickObject : public QObject {
public:
  explicit TQtTickObject(TKVRTickReceiver* receiver) : FReceiver(receiver) {
    FTimer.setSingleShot(true);
    // A timer message carries no posting time: the flag is true and the count is 0.
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { FReceiver->TickMessage(true, 0); });
  }
  void customEvent(QEvent* event) override {
    if (event->type() == TickEventType()) FReceiver->TickMessage(false, static_cast<TTickEvent*>(event)->FPostedAt);
  }
  // Not owned, so the receiver must be detached before it is destroyed.
  TKVRTickReceiver* FReceiver;
  QTimer FTimer;
};

class TQtTickSource : public TKVRTickSource {
public:
  TQtTickSource() { FClock.start(); }
  void Attach(TKVRTickReceiver* receiver) override {
    if (FObject) {
      // Posted ticks die with their receiver; deleteLater keeps a handler that detaches from inside
      // its own message safe.
      FObject->FTimer.stop();
      QCoreApplication::removePostedEvents(FObject.get(), TickEventType());
      FObject.release()->deleteLater();
    }
    // The old object was released above, so a null receiver leaves FObject empty and later posts
    // are ignored.
    if (receiver) FObject = std::make_unique<TQtTickObject>(receiver);
  }
  void PostTick() override {
    // Qt owns a posted event and deletes it after delivery or removal. The count is taken now,
    // which lets the receiver work out how long the tick waited.
    if (FObject) QCoreApplication::postEvent(FObject.get(), new TTickEvent(TickCount()));
  }
  void StartTimer(int milliseconds) override {
    if (FObject) FObject->FTimer.start(milliseconds);
  }
  void KillTimer() override {
    if (FObject) FObject->FTimer.stop();
  }
  // The cast drops the high bits, so the count restarts at 0 after 4294967296 ms, about 49.7 days.
  // Unsigned subtraction of two counts still gives the right distance across that point.
  uint32_t TickCount() override { return static_cast<uint32_t>(FClock.elapsed()); }
  void ProcessPendingEvents() override {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
  bool Terminating() override {
    // Having no application counts as terminating too.
    return !QCoreApplication::instance() || QCoreApplication::closingDown();
  }
  void SetIdleHandler(std::function<void()> handler) override {
    FIdleHandler = std::move(handler);
    if (!FIdleHandler) {
      FIdleTimer.reset();
      return;
    }
    if (!FIdleTimer) {
      // A zero-interval timer fires whenever the loop has no other events to handle.
      FIdleTimer = std::make_unique<QTimer>();
      FIdleTimer->setInterval(0);
      QObject::connect(FIdleTimer.get(), &QTimer::timeout, [this] {
        // The call goes through a copy, so a handler that installs another one while running does
        // not destroy itself midway.
        auto handler = FIdleHandler;
        if (handler) handler();
      });
      FIdleTimer->start();
    }
  }
  void HandleException(std::exception_ptr error) override {
    try {
      // Rethrowing is the way to get at the type and text of the stored exception. It is logged
      // and goes no further, so the event loop carries on.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      qWarning("Cadencer step failed: %s", e.what());
    } catch (...) {
      qWarning("Cadencer step failed");
    }
  }

private:
  QElapsedTimer FClock;
  std::unique_ptr<TQtTickObject> FObject;
  std::unique_ptr<QTimer> FIdleTimer;
  std::function<void()> FIdleHandler;
};

}  // namespace

TKVRTickSource& QtTickSource() {
  // Never freed: its Qt objects must not outlive the application at process exit.
  static TQtTickSource* source = new TQtTickSource;
  return *source;
}

}  // namespace kvr
