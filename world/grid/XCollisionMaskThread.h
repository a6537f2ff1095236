#pragma once
// The world's path worker: a background thread that computes queued path requests one at a time.
//
// The queue has its own mutex. The worker never touches a requesting object: each request carries
// a copy of the requester's collision interface (made on the main thread when it is queued), the
// worker searches with it, reading the grid as XWorld.h describes, and files the result; DeliverResults hands results to their objects on the main thread. A requester
// that goes away takes its queued and finished requests with it, and one being searched is dropped.
// Suspend and Resume nest; Suspend returns once the worker is outside the world and will not enter
// it until resumed, a search in progress being dropped and queued again first.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "world/grid/XPath.h"

namespace kvr {

class TXCollisionInterface;
class TXWorld;

struct TPathData {
  TXCollisionInterface* Interface = nullptr;  // the requester; only compared on the worker
  TAffineVector StartPoint{}, EndPoint{};
  std::string OnThreadState;
  bool UseClear = false;
  int32_t CurrentIndex = 0;
  int32_t PathTag = 0;
  int32_t WaveDepth = 0;
  std::unique_ptr<TXCollisionInterface> Search;  // the worker's copy of the requester's interface
  TXPathResult Result;
  std::atomic<bool> Cancelled{false};
};

// Thread priorities 0 idle ... 6 time critical.
class TPathDataThread {
 public:
  explicit TPathDataThread(TXWorld& world);
  ~TPathDataThread();
  TPathDataThread(const TPathDataThread&) = delete;
  TPathDataThread& operator=(const TPathDataThread&) = delete;

  void Enqueue(TXCollisionInterface* intf, const TAffineVector& start, const TAffineVector& end,
               bool useClear, int32_t currentIndex, int32_t pathTag, int32_t waveDepth,
               const std::string& onThreadState, bool calcAsap);
  // Removes the interface's queued requests while its object waits (status 100).
  void Cancel(TXCollisionInterface* intf);
  // The requester is going away: its queued and finished requests are dropped, and a search for
  // it in progress is dropped at its next expansion (waiting for that).
  void Forget(TXCollisionInterface* intf);
  int32_t IndexOf(const TXCollisionInterface* intf) const;
  int32_t GetCount() const;
  // Requests are queued or one is being searched (what is found waits for DeliverResults).
  bool Searching() const;
  void SafeClean();
  void Stop();
  bool Stopped() const;

  void Suspend();
  void Resume();
  int32_t SuspendCount() const;

  // Main thread, once per step: applies the finished requests to their objects. Returns how many
  // were delivered. An object's state code may free objects; nothing delivered is touched after.
  int32_t DeliverResults();

  // Settings (main thread; the worker reads them under the queue mutex).
  void SetDeltaPriority(int32_t v);
  void SetDynamicPriority(bool v);
  void SetStaticPriority(int32_t v);
  void SetMinPriority(int32_t v);
  void SetMaxPriority(int32_t v);
  void SetSleepLength(int32_t v);
  void SetSleepStep(int32_t v);
  int32_t DeltaPriority() const;
  bool DynamicPriority() const;
  int32_t StaticPriority() const;
  int32_t MinPriority() const;
  int32_t MaxPriority() const;
  int32_t SleepLength() const;
  int32_t SleepStep() const;
  // The priority last chosen (what scripts read back).
  int32_t GetPriority() const;
  void UpdatePriority();

  // The nice value of a priority (0 stands for the idle scheduling class).
  static int32_t NiceOfPriority(int32_t priority);

 private:
  void Run();
  bool RunSearch(TPathData& data);
  int32_t IndexOfLocked(const TXCollisionInterface* intf) const;
  void UpdatePriorityLocked();
  void ApplyPriority(int32_t priority);
  bool PendingFor(const TXCollisionInterface* intf) const;
  // Stores how many requests there are, queued, searched or finished (after each change of them).
  void CountRequestsLocked();

  TXWorld& FWorld;
  mutable std::mutex FMutex;
  std::condition_variable FWake;     // the worker waits here
  std::condition_variable FChanged;  // the main thread waits here
  std::deque<std::unique_ptr<TPathData>> FQueue;
  std::unique_ptr<TPathData> FCurrent;
  std::deque<std::unique_ptr<TPathData>> FFinished;
  // The requests of FQueue, FCurrent and FFinished, readable without the mutex: only the main
  // thread adds any, so when it reads 0 there is nothing of its interfaces to forget. A map's
  // teardown forgets some ten thousand interfaces of which hardly one has a request.
  std::atomic<size_t> FRequests{0};
  bool FTerminated = false;
  bool FExited = false;
  int32_t FPauseCount = 0;
  // Set while a pause or a stop is asked for: the search checks it at every expansion.
  std::atomic<bool> FDropSearch{false};
  bool FParked = false;
  uint64_t FSlices = 0;
  int32_t FDeltaPriority = 1;
  bool FDynamicPriority = true;
  int32_t FStaticPriority = 3;
  int32_t FMinPriority = 2;
  int32_t FMaxPriority = 3;
  int32_t FSleepLength = 300;
  int32_t FSleepStep = 5;
  int32_t FPriority = 3;
  int32_t FThreadId = 0;
  bool FPriorityWarned = false;
  std::thread FThread;
};

// Pauses the worker for a scope (map saving and loading, resizing the world).
class TPathThreadPause {
 public:
  explicit TPathThreadPause(TPathDataThread& thread) : FThread(thread) { FThread.Suspend(); }
  ~TPathThreadPause() { FThread.Resume(); }
  TPathThreadPause(const TPathThreadPause&) = delete;
  TPathThreadPause& operator=(const TPathThreadPause&) = delete;

 private:
  TPathDataThread& FThread;
};

}  // namespace kvr
