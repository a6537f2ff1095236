#pragma once
// The project service the world benchmarks run under: run mode, a fixed clock step, a square map
// of the given side, and whatever world grid, partition, races or game clock the benchmark points
// it at (the test suite's project double with the benchmarks' defaults). It is the process's
// project service while it lives.
#include <cstdint>

#include "tests/support/KVRProjectDouble.h"

namespace kvr::bench {

class TBenchProject : public test::TProjectDouble {
 public:
  explicit TBenchProject(int32_t AMapSize = 0, double ADeltaTime = 0.02, double ANewTime = 0)
      : TProjectDouble(true) {
    MapWidth = AMapSize;
    MapHeight = AMapSize;
    DeltaTime = ADeltaTime;
    NewTime = ANewTime;
    Season = -1;
  }
};

}  // namespace kvr::bench
