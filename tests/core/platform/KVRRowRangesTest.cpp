// The row-range runner: which ranges run, and what a range that throws leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "core/platform/KVRRowRanges.h"

using namespace kvr;

namespace {

using TRange = std::tuple<int32_t, int32_t, int32_t>;  // from, to, k

std::set<TRange> RangesRun(int32_t rows, int32_t ranges, int32_t step) {
  std::mutex lock;
  std::set<TRange> run;
  int32_t calls = 0;
  InRowRanges(rows, ranges, step, [&](int32_t from, int32_t to, int32_t k) {
    std::lock_guard<std::mutex> hold(lock);
    run.insert({from, to, k});
    ++calls;
  });
  EXPECT_EQ(size_t(calls), run.size()) << "each range once";
  return run;
}

// Each non-empty range runs once, whichever thread takes it, with bounds that are multiples of the
// step but the last; empty ranges do not run.
TEST(RowRanges, EveryRangeRunsOnceWithItsBounds) {
  struct TCase {
    int32_t Rows, Ranges, Step;
    std::set<TRange> Want;
  };
  const TCase cases[] = {
      {100, 1, 1, {{0, 100, 0}}},
      {100, 4, 1, {{0, 25, 0}, {25, 50, 1}, {50, 75, 2}, {75, 100, 3}}},
      {100, 4, 16, {{0, 16, 0}, {16, 48, 1}, {48, 64, 2}, {64, 100, 3}}},
      {3, 8, 1, {{0, 1, 2}, {1, 2, 5}, {2, 3, 7}}},  // most ranges empty
      {1, 4, 1, {{0, 1, 3}}},
      {0, 4, 1, {}},
      {10, 0, 1, {{0, 10, 0}}},  // no range count: one range
  };
  for (const TCase& c : cases)
    for (int repeat = 0; repeat < 20; ++repeat)  // helpers start at other moments each time
      EXPECT_EQ(RangesRun(c.Rows, c.Ranges, c.Step), c.Want) << c.Rows << " rows, " << c.Ranges << " ranges";
}

// What a range throws comes out of the runner, on the caller's thread or a helper's, and every
// range begun has ended by then (the work's state may be let go of).
TEST(RowRanges, AThrowingRangeIsThrownOnceEveryRangeBegunHasEnded) {
  for (int32_t thrower = 0; thrower < 4; ++thrower)
    for (int repeat = 0; repeat < 20; ++repeat) {
      std::atomic<int32_t> running{0}, ended{0};
      bool thrown = false;
      try {
        InRowRanges(400, 4, 1, [&](int32_t, int32_t, int32_t k) {
          ++running;
          volatile int32_t spin = 0;
          for (int32_t i = 0; i < 20000; ++i) spin = spin + 1;
          --running;
          if (k == thrower) throw std::runtime_error("range " + std::to_string(k));
          ++ended;
        });
      } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_EQ(std::string(e.what()), "range " + std::to_string(thrower));
      }
      EXPECT_TRUE(thrown) << "range " << thrower;
      EXPECT_EQ(running.load(), 0) << "a range still running after the runner returned";
      EXPECT_LE(ended.load(), 3);
    }
}

// Begun beside the caller: every range runs once whether helpers take it or the finishing thread
// does (with no helper, all on the finishing thread); Finish throws what a range threw; a runner let
// go of without Finish has ended every range by then.
TEST(RowRanges, RangesBegunBesideAreAllDoneByFinishOrTheEnd) {
  const std::set<TRange> want{{0, 16, 0}, {16, 48, 1}, {48, 64, 2}, {64, 100, 3}};
  for (int32_t helpers : {0, 1, 4})
    for (int repeat = 0; repeat < 20; ++repeat) {
      std::mutex lock;
      std::set<TRange> run;
      std::set<std::thread::id> threads;
      {
        TRowRanges ranges(100, 4, 16, [&](int32_t from, int32_t to, int32_t k) {
          std::lock_guard<std::mutex> hold(lock);
          EXPECT_TRUE(run.insert({from, to, k}).second) << "range " << k << " twice";
          threads.insert(std::this_thread::get_id());
        }, helpers);
        if (repeat % 2 == 0) ranges.Finish();
      }
      EXPECT_EQ(run, want) << helpers << " helpers";
      if (helpers == 0) {
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
      }
    }
  for (int repeat = 0; repeat < 20; ++repeat) {
    std::atomic<int32_t> running{0};
    TRowRanges ranges(400, 4, 1, [&](int32_t, int32_t, int32_t k) {
      ++running;
      volatile int32_t spin = 0;
      for (int32_t i = 0; i < 20000; ++i) spin = spin + 1;
      --running;
      if (k == 2) throw std::runtime_error("range 2");
    }, 4);
    EXPECT_THROW(ranges.Finish(), std::runtime_error);
    EXPECT_EQ(running.load(), 0) << "a range still running after Finish";
    EXPECT_NO_THROW(ranges.Finish()) << "finished once";
  }
}

}  // namespace
