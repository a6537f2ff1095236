#pragma once
// Work run beside the caller's own on helper threads: one job (TBesideJob), or a run of rows cut
// into ranges (InRowRanges), for the passes over a large grid whose rows depend on themselves
// alone (the world grid's cells and records, the terrain's hand-over to it).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kvr {

// A job run on a helper thread beside the caller's own work (at once, in the caller, when it is
// small or no thread is to be had). Join waits for it and throws what it threw; a job still running
// when the holder goes (the caller's work threw) is waited for without a word.
class TBesideJob {
 public:
  template <class TJob>
  TBesideJob(bool beside, TJob job) {
    if (beside) {
      try {
        FThread = std::thread([this, job] {
          try {
            job();
          } catch (...) {
            FFailure = std::current_exception();
          }
        });
        return;
      } catch (const std::system_error&) {
      }
    }
    job();
  }
  TBesideJob(const TBesideJob&) = delete;
  TBesideJob& operator=(const TBesideJob&) = delete;
  ~TBesideJob() {
    if (FThread.joinable()) FThread.join();
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
    if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
  }

 private:
  std::thread FThread;
  std::exception_ptr FFailure;
};

// Work over rows 0 .. rows - 1 cut into `ranges` ranges of about one size, each bound but the last
// a multiple of `step`: range k (rows from .. to - 1) runs once as work(from, to, k), on the caller's
// thread or on a helper's; all are done (and what one threw thrown) when this returns. Ranges that
// come out empty are not run.
// The caller and the helpers take the ranges in turn, and the caller takes every range no helper
// has begun: on a busy machine, where a helper may wait long for a core, the caller waits only for
// the ranges helpers are working on, never for a helper to start. A helper that starts once all
// are taken leaves at once without touching the work.
template <class TWork>
void InRowRanges(int32_t rows, int32_t ranges, int32_t step, const TWork& work) {
  ranges = std::max(ranges, 1);
  auto bound = [rows, ranges, step](int32_t k) {
    if (k >= ranges) return rows;
    return int32_t(int64_t(rows) * k / ranges / step * step);
  };
  auto run = [&](int32_t k) {
    if (bound(k) < bound(k + 1)) work(bound(k), bound(k + 1), k);
  };
  if (ranges == 1) return run(0);
  // Held by the caller and by each helper, so that a helper starting late finds it still there.
  // Ranges are taken under the lock, so that the count of ranges helpers are working on is exact.
  struct TTaking {
    std::mutex Lock;
    std::condition_variable Finished;
    int32_t Next = 0;  // the first range not yet taken
    int32_t Busy = 0;  // ranges helpers have taken and not yet finished
    std::exception_ptr Failure;
  };
  auto taking = std::make_shared<TTaking>();
  // The helpers reach the work through this, which stays while any range a helper took is unfinished.
  const std::function<void(int32_t)> runRange = run;
  const std::function<void(int32_t)>* shared = &runRange;
  for (int32_t k = 1; k < ranges; ++k) {
    try {
      std::thread([taking, shared, ranges] {
        std::unique_lock<std::mutex> hold(taking->Lock);
        for (;;) {
          const int32_t k = taking->Next++;
          if (k >= ranges) return;
          ++taking->Busy;
          hold.unlock();
          std::exception_ptr failure;
          try {
            (*shared)(k);
          } catch (...) {
            failure = std::current_exception();
          }
          hold.lock();
          if (failure && !taking->Failure) taking->Failure = failure;
          if (--taking->Busy == 0) taking->Finished.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
      break;  // no thread to be had: the caller takes the rest
    }
  }
  std::exception_ptr failure;
  std::unique_lock<std::mutex> hold(taking->Lock);
  for (;;) {
    const int32_t k = taking->Next++;
    if (k >= ranges) break;
    hold.unlock();
    try {
      run(k);
    } catch (...) {
      // No range is begun after this one; those helpers took are waited for all the same.
      failure = std::current_exception();
      hold.lock();
      taking->Next = ranges;
      break;
    }
    hold.lock();
  }
  taking->Finished.wait(hold, [&] { return taking->Busy == 0; });
  if (!failure) failure = taking->Failure;
  hold.unlock();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kvr
