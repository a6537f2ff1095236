#pragma once
// The message loop services a clock that steps as fast as the loop allows needs: one receiver that is
// sent tick messages posted to itself, a single-shot timer message, the loop's millisecond tick count,
// processing of pending events, the application's idle calls and its exception handler. The Qt event
// loop provides them by default; tests install their own source to drive the loop by hand.
#include <cstdint>
#include <exception>
#include <functional>

namespace kvr {

class TKVRTickReceiver {
public:
  virtual ~TKVRTickReceiver() = default;
  // One message reaching the receiver: a timer message, or a tick posted at tick count postedAt.
  virtual void TickMessage(bool timerMessage, uint32_t postedAt) = 0;
};

class TKVRTickSource {
public:
  virtual ~TKVRTickSource() = default;
  // Creates the hidden receiver (null: frees it; messages in flight for it are dropped).
  virtual void Attach(TKVRTickReceiver* receiver) = 0;
  // Posts one tick message, stamped with the tick count now, to the receiver.
  virtual void PostTick() = 0;
  // Starts a single-shot timer whose message reaches the receiver after the milliseconds given.
  virtual void StartTimer(int milliseconds) = 0;
  virtual void KillTimer() = 0;
  // Milliseconds of the loop's clock (wraps around).
  virtual uint32_t TickCount() = 0;
  // Lets the application handle the events that are due.
  virtual void ProcessPendingEvents() = 0;
  virtual bool Terminating() = 0;
  // Called again and again while the loop is idle; an empty handler stops the idle calls.
  virtual void SetIdleHandler(std::function<void()> handler) = 0;
  // The application's handler of an exception that escaped a step.
  virtual void HandleException(std::exception_ptr error) = 0;
};

// The Qt event loop's source (the process's Qt application must exist when messages are posted).
TKVRTickSource& QtTickSource();

}  // namespace kvr
