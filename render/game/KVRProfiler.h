#pragma once
// Named-section timing on the high-resolution counter. Scripts make named profilers, bracket what
// they measure with BeginMeasure and EndMeasure, close a measuring interval with Update and show
// the report window, which lists per profiler the shortest, longest, average and total time, the
// number of calls and the share of the interval.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTableWidget;
class QWidget;

namespace kvr {

class TProfilerManager;

class TProfilerItem {
public:
  TProfilerItem(TProfilerManager* Manager, std::string Name) : FManager(Manager), FName(std::move(Name)) {}
  void BeginMeasure();
  void EndMeasure();
  void Reset();

  const std::string& Name() const { return FName; }
  int Nesting() const { return FNesting; }
  uint32_t Count() const { return FCount; }
  int64_t Total() const { return FTotal; }
  int64_t Longest() const { return FLongest; }
  int64_t Shortest() const { return FShortest; }
  double TotalTime() const { return FTotalTime; }
  double LongestTime() const { return FLongestTime; }
  double ShortestTime() const { return FShortestTime; }
  double AverageTime() const { return FAverageTime; }
  double Usage() const { return FUsage; }

private:
  friend class TProfilerManager;
  TProfilerManager* FManager;
  int64_t FStartCount = 0;
  int FNesting = 0;
  std::string FName;
  uint32_t FCount = 0;
  int64_t FTotal = 0, FLongest = 0, FShortest = 0;
  double FTotalTime = 0, FLongestTime = 0, FShortestTime = 0, FAverageTime = 0, FUsage = 0;
};

class TProfilerManager {
public:
  // Counter: the tick source (the high-resolution counter unless a test gives another) and its
  // ticks per second.
  TProfilerManager();
  TProfilerManager(std::function<int64_t()> Counter, int64_t Frequency);
  ~TProfilerManager();

  TProfilerItem* AddItem(const std::string& Name);
  // The last profiler of that name (without regard to case), or nullptr.
  TProfilerItem* FindItem(const std::string& Name) const;
  void Reset();
  void Update();
  // Fills and shows the report window.
  void ShowForm();
  // Fills the grid of the report window (made on first use) without showing it.
  QTableWidget* FillForm();

  int64_t Now() const { return FCounter(); }
  int64_t Frequency() const { return FFrequency; }
  int64_t Interval() const { return FInterval; }
  const std::vector<std::unique_ptr<TProfilerItem>>& Items() const { return FItems; }

private:
  std::function<int64_t()> FCounter;
  int64_t FFrequency = 0;
  int64_t FInterval = 0;
  std::vector<std::unique_ptr<TProfilerItem>> FItems;
  QWidget* FForm = nullptr;
  QTableWidget* FGrid = nullptr;
};

// The process-wide manager, made on first use.
TProfilerManager& GetProfilerManager();
// Makes the debug window's "Show Profiler ..." show the process-wide manager's report.
void InstallProfilerDebugHook();

}  // namespace kvr
