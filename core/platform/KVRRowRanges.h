#pragma once
// Work run beside the caller's own on helper threads: one job (TBesideJob), or a run of rows cut
// into ranges (TRowRanges, InRowRanges), for passes whose rows depend on themselves alone (the world
// grid's cells and records, the terrain's hand-over to it, the segments of a large zip entry).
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
// a multiple of `step`, begun on `helpers` helper threads at construction and finished by Finish:
// range k (rows from .. to - 1) runs once as work(from, to, k), on a helper's thread or on the one
// that calls Finish, which takes every range no helper has begun and waits for those helpers are
// working on. On a busy machine, where a helper may wait long for a core, the finishing thread so
// waits only for ranges under way, never for a helper to start. A helper that starts once all are
// taken leaves at once without touching the work. Ranges that come out empty are not run. The
// destructor finishes without a word; the work must stay valid until then.
class TRowRanges {
 public:
  template <class TWork>
  TRowRanges(int32_t rows, int32_t ranges, int32_t step, TWork work, int32_t helpers)
      : FRanges(std::max(ranges, 1)), FTaking(std::make_shared<TTaking>()) {
    const int32_t count = FRanges;
    FRun = [rows, count, step, work = std::move(work)](int32_t k) {
      auto bound = [&](int32_t i) { return i >= count ? rows : int32_t(int64_t(rows) * i / count / step * step); };
      if (bound(k) < bound(k + 1)) work(bound(k), bound(k + 1), k);
    };
    // The helpers reach the work through this pointer, which stays valid while any range a helper
    // took is unfinished (Finish waits for them); a late helper touches only the shared taking.
    const std::function<void(int32_t)>* run = &FRun;
    for (int32_t h = 0; h < std::min(helpers, count); ++h) {
      try {
        std::thread([taking = FTaking, run, count] {
          std::unique_lock<std::mutex> hold(taking->Lock);
          for (;;) {
            const int32_t k = taking->Next++;
            if (k >= count) return;
            ++taking->Busy;
            hold.unlock();
            std::exception_ptr failure;
            try {
              (*run)(k);
            } catch (...) {
              failure = std::current_exception();
            }
            hold.lock();
            if (failure && !taking->Failure) taking->Failure = failure;
            if (--taking->Busy == 0) taking->Finished.notify_all();
          }
        }).detach();
      } catch (const std::system_error&) {
        break;  // no thread to be had: Finish takes the rest
      }
    }
  }
  TRowRanges(const TRowRanges&) = delete;
  TRowRanges& operator=(const TRowRanges&) = delete;
  ~TRowRanges() {
    try {
      Finish();
    } catch (...) {
    }
  }

  // Runs the ranges no helper has begun, waits for the others and throws what one threw (the
  // first failure; once one of the caller's own ranges throws, no range is begun after it).
  void Finish() {
    if (FFinished) return;
    FFinished = true;
    std::exception_ptr failure;
    std::unique_lock<std::mutex> hold(FTaking->Lock);
    for (;;) {
      const int32_t k = FTaking->Next++;
      if (k >= FRanges) break;
      hold.unlock();
      try {
        FRun(k);
      } catch (...) {
        failure = std::current_exception();
        hold.lock();
        FTaking->Next = FRanges;
        break;
      }
      hold.lock();
    }
    FTaking->Finished.wait(hold, [&] { return FTaking->Busy == 0; });
    if (!failure) failure = FTaking->Failure;
    hold.unlock();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // Held by the finishing thread and by each helper, so that a helper starting late finds it still
  // there. Ranges are taken under the lock, so that the count of ranges under way is exact.
  struct TTaking {
    std::mutex Lock;
    std::condition_variable Finished;
    int32_t Next = 0;  // the first range not yet taken
    int32_t Busy = 0;  // ranges helpers have taken and not yet finished
    std::exception_ptr Failure;
  };
  int32_t FRanges;
  std::shared_ptr<TTaking> FTaking;
  std::function<void(int32_t)> FRun;
  bool FFinished = false;
};

// TRowRanges run to its end at once: the caller and ranges - 1 helpers take the ranges in turn, and
// all are done (and what one threw thrown) when this returns.
template <class TWork>
void InRowRanges(int32_t rows, int32_t ranges, int32_t step, const TWork& work) {
  if (ranges <= 1) {  // one range, on the caller's thread: no helper, nothing to share
    if (rows > 0) work(0, rows, 0);
    return;
  }
  TRowRanges run(rows, ranges, step, [&work](int32_t from, int32_t to, int32_t k) { work(from, to, k); }, ranges - 1);
  run.Finish();
}

}  // namespace kvr
