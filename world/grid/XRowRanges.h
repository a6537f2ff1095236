#pragma once
// Work run beside the caller's own on helper threads: one job (TBesideJob), or a run of rows cut
// into ranges (InRowRanges), for the passes over a large grid whose rows depend on themselves
// alone (the world grid's cells and records, the terrain's hand-over to it).
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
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
// a multiple of `step`: range k (rows from .. to - 1) runs as work(from, to, k) on a helper thread
// for k above 0 and on the caller's for range 0; all are done (and what one threw thrown) when
// this returns. Ranges that come out empty are not run.
template <class TWork>
void InRowRanges(int32_t rows, int32_t ranges, int32_t step, const TWork& work) {
  ranges = std::max(ranges, 1);
  auto bound = [&](int32_t k) {
    if (k >= ranges) return rows;
    return int32_t(int64_t(rows) * k / ranges / step * step);
  };
  std::vector<std::unique_ptr<TBesideJob>> helpers;
  for (int32_t k = 1; k < ranges; ++k) {
    const int32_t from = bound(k), to = bound(k + 1);
    if (from < to) helpers.push_back(std::make_unique<TBesideJob>(true, [&work, from, to, k] { work(from, to, k); }));
  }
  if (bound(1) > 0) work(0, bound(1), 0);
  for (const std::unique_ptr<TBesideJob>& helper : helpers) helper->Join();
}

}  // namespace kvr
