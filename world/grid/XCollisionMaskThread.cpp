#include "world/grid/XCollisionMaskThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/platform/KVRDebug.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"

namespace kvr {

namespace {
constexpr int32_t kSliceExpansions = 256;
}

TPathDataThread::TPathDataThread(TXWorld& world) : FWorld(world) {
  std::unique_lock<std::mutex> lock(FMutex);
  FThread = std::thread([this] { Run(); });
  FChanged.wait(lock, [this] { return FThreadId != 0; });
}

TPathDataThread::~TPathDataThread() { Stop(); }

// ---- Queue (main thread) -------------------------------------------------------------------------

int32_t TPathDataThread::IndexOfLocked(const TXCollisionInterface* intf) const {
  for (int32_t i = int32_t(FQueue.size()) - 1; i >= 0; --i)
    if (FQueue[size_t(i)]->Interface == intf) return i;
  return -1;
}

int32_t TPathDataThread::IndexOf(const TXCollisionInterface* intf) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return IndexOfLocked(intf);
}

int32_t TPathDataThread::GetCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return int32_t(FQueue.size());
}

bool TPathDataThread::Searching() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return !FQueue.empty() || FCurrent != nullptr;
}

bool TPathDataThread::Stopped() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTerminated;
}

void TPathDataThread::Enqueue(TXCollisionInterface* intf, const TAffineVector& start,
                              const TAffineVector& end, bool useClear, int32_t currentIndex,
                              int32_t pathTag, int32_t waveDepth, const std::string& onThreadState,
                              bool calcAsap) {
  if (!intf) return;
  TXPathClient* client = intf->GameObject;
  // The copy is made here, on the main thread, which owns the interface and its mask.
  std::unique_ptr<TXCollisionInterface> search = intf->MakeWorkerCopy();
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FTerminated) return;
    int32_t index = (client && client->GetPathStatus() == 100) ? IndexOfLocked(intf) : -1;
    if (index < 0) {
      FQueue.push_back(std::make_unique<TPathData>());
      index = int32_t(FQueue.size()) - 1;
    }
    TPathData& data = *FQueue[size_t(index)];
    data.Interface = intf;
    data.StartPoint = start;
    data.EndPoint = end;
    data.UseClear = useClear;
    data.CurrentIndex = currentIndex;
    data.PathTag = pathTag;
    data.WaveDepth = waveDepth;
    data.OnThreadState = onThreadState;
    data.Search = std::move(search);
    data.Cancelled = false;
    if (calcAsap && index != 0) std::swap(FQueue[0], FQueue[size_t(index)]);
    CountRequestsLocked();
    UpdatePriorityLocked();
  }
  if (client) client->SetPathStatus(100);
  FWake.notify_all();
}

void TPathDataThread::Cancel(TXCollisionInterface* intf) {
  if (!intf) return;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FQueue.empty() || !intf->GameObject || intf->GameObject->GetPathStatus() != 100) return;
  std::erase_if(FQueue, [intf](const std::unique_ptr<TPathData>& d) { return d->Interface == intf; });
  CountRequestsLocked();
}

void TPathDataThread::Forget(TXCollisionInterface* intf) {
  // Requests come only from the main thread, which calls this: none counted, none of its own.
  if (FRequests.load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::mutex> lock(FMutex);
  auto mine = [intf](const std::unique_ptr<TPathData>& d) { return d->Interface == intf; };
  std::erase_if(FQueue, mine);
  std::erase_if(FFinished, mine);
  CountRequestsLocked();
  if (!FCurrent || FCurrent->Interface != intf) return;
  FCurrent->Cancelled = true;
  // The worker drops the search at its next expansion; wait for that unless this thread holds
  // the grid lock, which the worker would need to get there.
  if (FWorld.MainLockDepth() > 0) return;
  const TPathData* current = FCurrent.get();
  const uint64_t slices = FSlices;
  FChanged.wait(lock, [&] { return FCurrent.get() != current || FSlices != slices || FExited; });
}

void TPathDataThread::SafeClean() {
  std::lock_guard<std::mutex> lock(FMutex);
  FQueue.clear();
  CountRequestsLocked();
}

void TPathDataThread::CountRequestsLocked() {
  FRequests.store(FQueue.size() + FFinished.size() + (FCurrent ? 1 : 0), std::memory_order_release);
}

void TPathDataThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FTerminated && !FThread.joinable()) return;
    FTerminated = true;
    FDropSearch = true;
  }
  FWake.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TPathDataThread::Suspend() {
  std::unique_lock<std::mutex> lock(FMutex);
  ++FPauseCount;
  FDropSearch = true;
  FWake.notify_all();
  // A worker holding no search is outside the world, and it looks at the pause count (under the
  // mutex held here) before it takes the next one: so only a search in progress is waited for. An
  // idle worker parks when it next runs; waiting for that would cost the caller the scheduling
  // delay of a lowered-priority thread on a busy machine, some milliseconds a map load.
  FChanged.wait(lock, [this] { return !FCurrent || FParked || FExited; });
}

void TPathDataThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FPauseCount > 0) --FPauseCount;
    FDropSearch = FPauseCount > 0 || FTerminated;
  }
  FWake.notify_all();
}

int32_t TPathDataThread::SuspendCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPauseCount;
}

bool TPathDataThread::PendingFor(const TXCollisionInterface* intf) const {
  return IndexOfLocked(intf) >= 0 || (FCurrent && FCurrent->Interface == intf);
}

int32_t TPathDataThread::DeliverResults() {
  int32_t delivered = 0;
  for (;;) {
    std::unique_ptr<TPathData> data;
    bool pending;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FFinished.empty()) break;
      data = std::move(FFinished.front());
      FFinished.pop_front();
      CountRequestsLocked();
      pending = PendingFor(data->Interface);
    }
    TXPathClient* client = data->Interface->GameObject;
    if (!client) continue;
    ++delivered;
    client->ApplyPathResult(data->Result);
    // A newer request of the same object is still on its way: the object keeps waiting for it.
    if (!pending) client->SetPathStatus(data->Result.Status);
    if (!data->OnThreadState.empty()) client->SwitchToStateAndRun(data->OnThreadState);
  }
  return delivered;
}

// ---- Settings and priority ---------------------------------------------------------------------

#define KVR_PATH_SETTING(Type, Name)                         \
  void TPathDataThread::Set##Name(Type v) {                  \
    std::lock_guard<std::mutex> lock(FMutex);                \
    F##Name = v;                                             \
  }                                                          \
  Type TPathDataThread::Name() const {                       \
    std::lock_guard<std::mutex> lock(FMutex);                \
    return F##Name;                                          \
  }
KVR_PATH_SETTING(int32_t, DeltaPriority)
KVR_PATH_SETTING(bool, DynamicPriority)
KVR_PATH_SETTING(int32_t, StaticPriority)
KVR_PATH_SETTING(int32_t, MinPriority)
KVR_PATH_SETTING(int32_t, MaxPriority)
KVR_PATH_SETTING(int32_t, SleepLength)
KVR_PATH_SETTING(int32_t, SleepStep)
#undef KVR_PATH_SETTING

int32_t TPathDataThread::GetPriority() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FPriority;
}

int32_t TPathDataThread::NiceOfPriority(int32_t priority) {
  static constexpr int32_t kNice[7] = {19, 10, 5, 0, -5, -10, -15};
  return kNice[std::clamp(priority, 0, 6)];
}

void TPathDataThread::UpdatePriority() {
  std::lock_guard<std::mutex> lock(FMutex);
  UpdatePriorityLocked();
}

void TPathDataThread::UpdatePriorityLocked() {
  int32_t wanted = FStaticPriority;
  if (FDynamicPriority) {
    // A divisor below 1 counts as 1.
    wanted = int32_t(FQueue.size()) / std::max(FDeltaPriority, 1);
    wanted = std::max(std::min(wanted, FMaxPriority), FMinPriority);
  }
  wanted = std::clamp(wanted, 0, 6);
  if (wanted == FPriority) return;
  FPriority = wanted;
  ApplyPriority(wanted);
}

void TPathDataThread::ApplyPriority(int32_t priority) {
  if (FThreadId == 0) return;
  sched_param param{};
  const int policy = priority == 0 ? SCHED_IDLE : SCHED_OTHER;
  bool ok = sched_setscheduler(FThreadId, policy, &param) == 0;
  if (ok && setpriority(PRIO_PROCESS, id_t(FThreadId), priority == 0 ? 0 : NiceOfPriority(priority)) != 0) {
    ok = false;
    // Raising above normal needs the right to; the worker then stays at normal.
    setpriority(PRIO_PROCESS, id_t(FThreadId), 0);
  }
  if (!ok && !FPriorityWarned) {
    FPriorityWarned = true;
    DebugLogError("TPathDataThread: the path worker's priority cannot be changed to " +
                  std::to_string(priority) + " (" + std::to_string(errno) + ")");
  }
}

// ---- Worker --------------------------------------------------------------------------------------

bool TPathDataThread::RunSearch(TPathData& data) {
  TXCollisionInterface& search = *data.Search;
  int32_t expansions = 0;
  bool dropped = false;
  // The search reads the grid without holding its lock (see XWorld.h). Between expansions: drop
  // the search when it is cancelled or the worker is to pause; every 256 expansions tell a main
  // thread that waits for a slice to pass.
  search.Path().OnExpansion = [&]() {
    if (data.Cancelled.load(std::memory_order_relaxed) || FDropSearch.load(std::memory_order_relaxed)) {
      dropped = true;
      return false;
    }
    if (++expansions < kSliceExpansions) return true;
    expansions = 0;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FSlices;
    }
    FChanged.notify_all();
    return true;
  };
  FWorld.ApplyPendingSearchWrites();
  search.Path().ComputeRoute(data.StartPoint, data.EndPoint, data.WaveDepth, data.Result);
  search.Path().OnExpansion = nullptr;
  data.Result.UseClear = data.UseClear;
  data.Result.CurrentIndex = data.CurrentIndex;
  data.Result.PathTag = data.PathTag;
  return !dropped;
}

void TPathDataThread::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  FThreadId = int32_t(syscall(SYS_gettid));
  FChanged.notify_all();
  auto sleepFor = [&](int32_t ms, bool untilWork) {
    auto wake = [&] { return FTerminated || FPauseCount > 0 || (untilWork && !FQueue.empty()); };
    if (ms < 0)
      FWake.wait(lock, wake);
    else
      FWake.wait_for(lock, std::chrono::milliseconds(ms), wake);
  };
  while (!FTerminated) {
    if (FPauseCount > 0) {
      FParked = true;
      FChanged.notify_all();
      FWake.wait(lock, [this] { return FPauseCount == 0 || FTerminated; });
      FParked = false;
      continue;
    }
    if (FQueue.empty()) {
      // An idle worker waits for a request, at most SleepLength milliseconds.
      sleepFor(FSleepLength, true);
    } else {
      FCurrent = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      const bool completed = RunSearch(*FCurrent);
      lock.lock();
      if (!FCurrent->Cancelled) {
        if (completed)
          FFinished.push_back(std::move(FCurrent));
        else
          FQueue.push_front(std::move(FCurrent));  // paused or stopped mid-search: first again
      }
      FCurrent.reset();
      CountRequestsLocked();
      FChanged.notify_all();
      if (completed && FSleepLength >= 0 && FSleepStep > 0 && FQueue.size() % size_t(FSleepStep) == 0)
        sleepFor(FSleepLength, false);
    }
    UpdatePriorityLocked();
  }
  FQueue.clear();
  CountRequestsLocked();
  FExited = true;
  FChanged.notify_all();
}

}  // namespace kvr
