#pragma once
// The project service the world benchmarks run under: run mode, a fixed clock step, a square map
// of the given side, and whatever world grid, partition, races or game clock the benchmark points
// it at. It is the process's project service while it lives.
#include <cstdint>

#include "world/XWorldServices.h"

namespace kvr::bench {

class TBenchProject : public TXProjectService {
 public:
  explicit TBenchProject(int32_t AMapSize = 0, double ADeltaTime = 0.02, double ANewTime = 0)
      : MapSize(AMapSize), DeltaTime(ADeltaTime), NewTime(ANewTime) {
    SetProjectService(this);
  }
  ~TBenchProject() override { SetProjectService(nullptr); }
  TBenchProject(const TBenchProject&) = delete;
  TBenchProject& operator=(const TBenchProject&) = delete;

  TXProjectMode GetMode() const override { return pmRun; }
  double GetDeltaTime() const override { return DeltaTime; }
  double GetNewTime() const override { return NewTime; }
  int32_t GetSeason() const override { return Season; }
  TKVRCadencer* GetCadencer() const override { return nullptr; }
  int32_t GetMapWidth() const override { return MapSize; }
  int32_t GetMapHeight() const override { return MapSize; }
  TXWorld* GetWorld() const override { return World; }
  TXGameObjectSpace* GetSpacePartition() const override { return Space; }
  TXRaces* GetRaces() const override { return Races; }
  TXDateTimeManager* GetDateTimeManager() const override { return Clock; }

  int32_t MapSize;
  double DeltaTime;
  double NewTime;
  int32_t Season = -1;
  TXWorld* World = nullptr;
  TXGameObjectSpace* Space = nullptr;
  TXRaces* Races = nullptr;
  TXDateTimeManager* Clock = nullptr;
};

}  // namespace kvr::bench
