/*
 * Collects raw ticks for named sections and turns them into seconds and shares when Update is
 * called. BeginMeasure and EndMeasure add elapsed ticks to an item, Update derives the times from
 * those sums, and the report grid shows the derived values, so an Update has to come before the
 * report for recent measurements to reach its time columns. The items read the clock of the
 * manager that owns them.
 */
#include "render/game/KVRProfiler.h"

#include <QHeaderView>
#include <QPalette>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "core/platform/KVRCrossPlatform.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "platform/KVRDebugForm.h"

namespace kvr {

void TProfilerItem::BeginMeasure() {
  // Only the outermost begin reads the clock, so a section that calls itself is timed once: begin,
  // begin, end, end adds one call, not two.
  if (FNesting++ == 0) FStartCount = FManager->Now();
}

void TProfilerItem::EndMeasure() {
  if (FNesting == 0) return;  // an end without its begin measures nothing
  if (--FNesting != 0) return;
  // The field turns from start tick into elapsed ticks here; the next outermost begin overwrites
  // it.
  FStartCount = FManager->Now() - FStartCount;
  const int64_t D = FStartCount;
  const bool First = FCount == 0;
  ++FCount;
  FTotal += D;
  if (D >= FLongest) FLongest = D;
  // FShortest starts at 0, so the first measurement has to set it: a first D of 50 would fail 50
  // <= 0 and leave the minimum at 0.
  if (D <= FShortest || First) FShortest = D;
}

void TProfilerItem::Reset() {
  // Nesting and start tick stay, so a section open during the reset is still counted whole at its
  // end.
  FCount = 0;
  FTotal = FLongest = FShortest = 0;
  FTotalTime = FLongestTime = FShortestTime = FAverageTime = FUsage = 0;
}

namespace {
int64_t SystemFrequency() {
  // 0 means no usable counter; Update then skips the conversion to seconds.
  int64_t F = 0;
  return QueryPerformanceFrequencyValue(F) ? F : 0;
}
}  // namespace

TProfilerManager::TProfilerManager() : TProfilerManager(ReadPerformanceCounter, SystemFrequency()) {}

TProfilerManager::TProfilerManager(std::function<int64_t()> Counter, int64_t Frequency)
    : FCounter(std::move(Counter)), FFrequency(Frequency) {
  // Between updates FInterval holds the tick at which the current interval began, not a length.
  FInterval = FCounter();
}

TProfilerManager::~TProfilerManager() {
  while (!FItems.empty()) FItems.pop_back();
  // The grid is a child of the form, so Qt deletes it too.
  delete FForm;
}

TProfilerItem* TProfilerManager::AddItem(const std::string& Name) {
  // Duplicate names are accepted. The item has its own heap allocation, so the returned pointer
  // survives growth of the vector.
  FItems.push_back(std::make_unique<TProfilerItem>(this, Name));
  return FItems.back().get();
}

TProfilerItem* TProfilerManager::FindItem(const std::string& Name) const {
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It)
    if (SameText((*It)->Name(), Name)) return It->get();
  return nullptr;
}

void TProfilerManager::Reset() {
  for (auto& I : FItems) I->Reset();
  FInterval = FCounter();
}

void TProfilerManager::Update() {
  const int64_t Now = FCounter();
  FInterval = Now - FInterval;
  // Without a counter (frequency 0) or with an empty interval the times are left at 0 rather than
  // divided by zero.
  const double F = static_cast<double>(FFrequency), L = static_cast<double>(FInterval);
  // With 1000 ticks per second, runs of 20 and 40 ticks and an interval of 600, the total is 0.06
  // s, the average 0.03 s and the usage 0.1, shown as 10%.
  for (auto& I : FItems) {
    if (FFrequency > 0) {
      I->FTotalTime = I->FTotal / F;
      I->FLongestTime = I->FLongest / F;
      I->FShortestTime = I->FShortest / F;
      I->FAverageTime = I->FCount == 0 ? 0 : I->FTotal / static_cast<double>(I->FCount) / F;
    }
    I->FUsage = FInterval > 0 ? I->FTotal / L : 0;
  }
  FInterval = Now;
}

QTableWidget* TProfilerManager::FillForm() {
  if (!FForm) {
    FForm = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    auto* L = new QVBoxLayout(FForm);
    L->setContentsMargins(0, 0, 0, 0);
    FGrid = new QTableWidget(FForm);
    FGrid->setObjectName("StringGrid");
    FGrid->setColumnCount(8);
    FGrid->setHorizontalHeaderLabels({"", "name", "MinTime", "MaxTime", "AvgTime", "TotalTime", "Count", "% Usage"});
    FGrid->verticalHeader()->hide();
    FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    FGrid->horizontalHeader()->setMinimumSectionSize(1);
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->setBackgroundRole(QPalette::Base);
    FGrid->verticalHeader()->setDefaultSectionSize(16);
    for (int C = 0; C < 8; ++C) FGrid->setColumnWidth(C, C == 0 ? 23 : 100);
    L->addWidget(FGrid);
    FForm->resize(750, 300);
  }
  std::vector<const TProfilerItem*> Shown;
  for (const auto& I : FItems)
    if (I->Count() != 0) Shown.push_back(I.get());
  // One empty row remains when no profiler has a finished call.
  FGrid->setRowCount(std::max<int>(1, static_cast<int>(Shown.size())));
  FGrid->clearContents();
  auto Set = [this](int R, int C, const std::string& T) {
    FGrid->setItem(R, C, new QTableWidgetItem(QString::fromStdString(T)));
  };
  for (int R = 0; R < static_cast<int>(Shown.size()); ++R) {
    const TProfilerItem* I = Shown[static_cast<size_t>(R)];
    Set(R, 0, IntToStr(R));
    Set(R, 1, I->Name());
    Set(R, 2, Format("%0.5f", I->ShortestTime()));
    Set(R, 3, Format("%0.5f", I->LongestTime()));
    Set(R, 4, Format("%0.5f", I->AverageTime()));
    Set(R, 5, Format("%0.5f", I->TotalTime()));
    Set(R, 6, IntToStr(static_cast<int64_t>(I->Count())));
    Set(R, 7, Format("%0.5f%%", I->Usage() * 100));
  }
  return FGrid;
}

void TProfilerManager::ShowForm() {
  // Has to come first, since it creates FForm.
  FillForm();
  FForm->show();
}

TProfilerManager& GetProfilerManager() {
  // Kept for the process: its report window must not outlive the application at exit.
  static TProfilerManager* M = new TProfilerManager();
  return *M;
}

void InstallProfilerDebugHook() {
  // The manager is looked up when the hook runs, so installing the hook does not create it.
  DebugWindowHooks().ShowProfiler = [] { GetProfilerManager().ShowForm(); };
}

}  // namespace kvr
