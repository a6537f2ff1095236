// The profiler on a scripted counter of 1000 ticks per second, and its report grid on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>

#include <cstdlib>

#include "render/game/KVRProfiler.h"

namespace kvr {
namespace {

struct Clock {
  int64_t T = 0;
};

TEST(Profiler, OutermostPairsShortestLongestAverageAndUsage) {
  Clock C;
  TProfilerManager M([&C] { return C.T; }, 1000);
  TProfilerItem* A = M.AddItem("frame");
  // Nested begins: only the outermost pair counts (2 ms).
  A->BeginMeasure();
  C.T += 1;
  A->BeginMeasure();
  C.T += 1;
  A->EndMeasure();
  EXPECT_EQ(A->Count(), 0u);
  A->EndMeasure();
  EXPECT_EQ(A->Count(), 1u);
  EXPECT_EQ(A->Total(), 2);
  C.T = 10;
  M.Update();  // interval of 10 ticks
  EXPECT_DOUBLE_EQ(A->ShortestTime(), 0.002);
  EXPECT_DOUBLE_EQ(A->LongestTime(), 0.002);
  EXPECT_DOUBLE_EQ(A->AverageTime(), 0.002);
  EXPECT_DOUBLE_EQ(A->TotalTime(), 0.002);
  EXPECT_DOUBLE_EQ(A->Usage(), 0.2);
  // Calls of 5 and 1 ticks more: shortest 1, longest 5, total 8 over 3 calls.
  for (int D : {5, 1}) {
    A->BeginMeasure();
    C.T += D;
    A->EndMeasure();
  }
  C.T = 50;  // the new interval started at 10: 40 ticks
  M.Update();
  EXPECT_EQ(A->Shortest(), 1);
  EXPECT_EQ(A->Longest(), 5);
  EXPECT_DOUBLE_EQ(A->AverageTime(), 8.0 / 3 / 1000);
  EXPECT_DOUBLE_EQ(A->Usage(), 8.0 / 40);
  // After a reset the first call is the shortest whatever it is.
  M.Reset();
  EXPECT_EQ(A->Count(), 0u);
  A->BeginMeasure();
  C.T += 7;
  A->EndMeasure();
  EXPECT_EQ(A->Shortest(), 7);
  // An end without a begin measures nothing.
  A->EndMeasure();
  EXPECT_EQ(A->Nesting(), 0);
  EXPECT_EQ(A->Count(), 1u);
}

TEST(Profiler, FindItemTakesTheLaterOfEqualNames) {
  Clock C;
  TProfilerManager M([&C] { return C.T; }, 1000);
  M.AddItem("AI");
  TProfilerItem* Second = M.AddItem("ai");
  EXPECT_EQ(M.FindItem("Ai"), Second);
  EXPECT_EQ(M.FindItem("none"), nullptr);
}

TEST(Profiler, GridListsEndedProfilers) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int Argc = 1;
  char Name[] = "test";
  char* Argv[] = {Name, nullptr};
  QApplication App(Argc, Argv);
  Clock C;
  auto M = std::make_unique<TProfilerManager>([&C] { return C.T; }, 1000);
  QTableWidget* G = M->FillForm();
  EXPECT_EQ(G->objectName(), "StringGrid");
  EXPECT_EQ(G->rowCount(), 1);  // at least one row below the header
  EXPECT_EQ(G->horizontalHeaderItem(7)->text(), "% Usage");
  EXPECT_EQ(G->columnWidth(0), 23);
  EXPECT_EQ(G->columnWidth(3), 100);
  TProfilerItem* Open = M->AddItem("open");
  TProfilerItem* Ai = M->AddItem("ai");
  TProfilerItem* Draw = M->AddItem("draw");
  Open->BeginMeasure();  // never ended: not listed
  for (TProfilerItem* I : {Ai, Draw}) {
    I->BeginMeasure();
    C.T += 2;
    I->EndMeasure();
  }
  C.T = 8;
  M->Update();
  G = M->FillForm();
  ASSERT_EQ(G->rowCount(), 2);
  const char* Row1[] = {"1", "draw", "0.00200", "0.00200", "0.00200", "0.00200", "1", "25.00000%"};
  for (int Col = 0; Col < 8; ++Col) EXPECT_EQ(G->item(1, Col)->text().toStdString(), Row1[Col]) << Col;
  EXPECT_EQ(G->item(0, 1)->text(), "ai");
  M.reset();
}

}  // namespace
}  // namespace kvr
