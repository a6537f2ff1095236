// AI regions on an 8 x 8-sector partition: sector counts, the partition's movement hook, group
// counting with include and declude delivery, bounds changes, the corner test against scans,
// polling, the filters and the scan player, script functions as handlers, handlers that free
// regions and objects, and objects and groups freed while listed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/world/regions/RegionsFixture.h"

namespace kvr {
namespace {

using test::AddState;
using test::RegionsTest;
using test::Seen;
using Notes = std::vector<std::string>;

// The column follows world x and the row world z, which is the axis a region's Y bounds run along.
int32_t CountAt(const TXSpacePartition& APartition, int32_t AColumn, int32_t ARow) {
  return APartition.GetSector(AColumn, ARow)->AIRegionCount();
}

// A coordinate's sector is (value + 8) / 2 rounded down: 0.5 gives 4.25, so 4, and 3.5 gives 5.75,
// so 5. The region thus covers 2 x 2 sectors.
TEST_F(RegionsTest, RegionsCountTheSectorsTheyCover) {
  TXAIRegion* a = Region(0.5f, 0.5f, 3.5f, 3.5f);
  EXPECT_EQ((std::vector<int32_t>{a->MinXIndex(), a->MinYIndex(), a->MaxXIndex(), a->MaxYIndex()}),
            (std::vector<int32_t>{4, 4, 5, 5}));
  // Bounds of no extent still cover the one sector they lie in, here (5, 5), where both regions
  // are now counted.
  TXAIRegion* b = Region(2.5f, 2.5f, 2.5f, 2.5f);
  EXPECT_EQ(CountAt(Partition, 4, 4), 1);
  EXPECT_EQ(CountAt(Partition, 5, 5), 2);
  EXPECT_EQ(CountAt(Partition, 3, 4), 0);
  // 5.0 lies in column 6, so the region is added to that column while its rows stay 4 and 5.
  a->SetMaxX(5.0f);
  EXPECT_EQ(CountAt(Partition, 6, 4), 1);
  a->SetMinX(-100.0f);  // clamped to the grid
  EXPECT_EQ(a->MinXIndex(), 0);
  EXPECT_EQ(CountAt(Partition, 0, 5), 1);
  // Deleting a region directly takes it out of the sector counts as well, without a call to the
  // manager.
  delete b;
  EXPECT_EQ(CountAt(Partition, 5, 5), 1);
  Manager.Clear();
  for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(CountAt(Partition, c, 4), 0) << c;
}

TEST_F(RegionsTest, AManagerWithoutPartitionRegistersOnceBound) {
  TXAIRegionManager later;
  TXAIRegion* r = later.AIRegions().AddRegion();
  r->SetBounds(-1.5f, -1.5f, -0.5f, -0.5f);
  // Without a partition the index range is empty, the minimum above the maximum, so no sector
  // counts as covered.
  EXPECT_GT(r->MinXIndex(), r->MaxXIndex());
  EXPECT_EQ(r->Name, "AIRegion0");
  later.SetSpacePartition(&Partition);
  EXPECT_EQ(r->MinXIndex(), 3);
  EXPECT_EQ(CountAt(Partition, 3, 3), 1);
  // Unbinding has to undo both sides: the counts in the sectors and the hook, which would
  // otherwise go on calling a manager that is no longer bound.
  later.SetSpacePartition(nullptr);
  EXPECT_EQ(CountAt(Partition, 3, 3), 0);
  EXPECT_FALSE(Partition.OnChildSectorsChanged);
}

// The partition calls its hook only when the sectors an object leaves or enters hold a region. The
// test counts those calls, while the notes show what the manager made of them.
TEST_F(RegionsTest, MovementInUncoveredSectorsNeverReachesTheManager) {
  Region(0.5f, 0.5f, 1.5f, 1.5f);
  int32_t calls = 0;
  // The manager's own handler is kept and called from the counting one, so delivery goes on as
  // usual.
  const TXChildSectorsChangedEvent manager = Partition.OnChildSectorsChanged;
  Partition.OnChildSectorsChanged = [&](TXSpaceChild* AChild, const TXSectorRange& AOld) {
    ++calls;
    manager(AChild, AOld);
  };
  TXGameObject* o = UnitAt(-7, -7);
  calls = 0;  // made at the origin, then placed
  const struct {
    float X, Z;
    // Calls made since the object was placed, added up over the steps; the notes are those of the
    // single step.
    int32_t Calls;
    Notes Seen;
  } steps[] = {
      {-5, -7, 0, {}},  {-3, -3, 0, {}}, {1, 1, 1, {"in h=" + std::to_string(o->ScriptHandle()) + " n=AIRegion0 +AIRegion0"}},
      {1.2f, 1, 1, {}}, {3, 3, 2, {"out h=" + std::to_string(o->ScriptHandle()) + " n=AIRegion0 -AIRegion0"}},
      {5, 5, 2, {}},
  };
  // The region covers sector (4, 4) alone. Moving to (1, 1) enters it, 1.2 stays in the same
  // sector and makes no call, and 3 lies in sector 5, so leaving is the second call. The last step
  // goes from one uncovered sector to another.
  for (const auto& s : steps) {
    Move(o, s.X, s.Z);
    EXPECT_EQ(calls, s.Calls) << s.X;
    EXPECT_EQ(TakeNotes(), s.Seen) << s.X;
  }
  // The current region is set only while a handler runs.
  EXPECT_EQ(Manager.CurrentAIRegion(), nullptr);
}

// In group mode the region counts the listed members of each group. Include is told when the count
// rises from 0 to 1, declude when it falls back to 0, and the changes between are silent.
TEST_F(RegionsTest, AGroupEntersWithItsFirstMemberAndLeavesWithItsLast) {
  TXAIRegion* r = Region(0.5f, 0.5f, 3.5f, 3.5f, airsmGroups);
  r->OnNotify = "Told";
  TXStateMachine groupMachine;
  // OnNotify names a state of the group's machine, not of the region's. That machine has no
  // "Handle" or "Name" values, so they are empty in its notes.
  AddState(groupMachine, "Told", "RegionTestNote('told');");
  TXGroup* g = static_cast<TXGroup*>(P(0)->Groups().Add());
  g->SetStateMachine(&groupMachine);
  TXGameObject* a = UnitAt(-5, -5);
  TXGameObject* b = UnitAt(-5, -6);
  // Both join while outside the region, so it is the moves that make the group enter.
  g->AddGameObject(a);
  g->AddGameObject(b);
  const std::string h = std::to_string(TXGroup::GetHandle(g));
  Move(a, 1, 1);
  // The region's own state runs first, then the group's, and both still see the region as current.
  EXPECT_EQ(TakeNotes(), (Notes{"in h=" + h + " n=AIRegion0 +AIRegion0", "told h= n= +AIRegion0"}));
  EXPECT_EQ(Seen().IntRegister0, TXGroup::GetHandle(g));
  EXPECT_EQ(Seen().StringRegister0, "AIRegion0");
  // The second member raises the count from 1 to 2, which is no event.
  Move(b, 2, 3);
  EXPECT_EQ(TakeNotes(), Notes{});
  EXPECT_EQ(r->ObjectCount(), 2);
  EXPECT_EQ(r->GroupCount(), 1);
  EXPECT_EQ(r->GroupObjectCount(g), 2);
  EXPECT_EQ(r->IndexOfPlayerGroup("red"), 0);
  EXPECT_TRUE(r->PlayerGroupExistsByName("Red", g->Name));
  EXPECT_FALSE(r->PlayerGroupExists("Blue"));
  // One member is still inside: the count falls to 1 and the group has not left.
  Move(a, -3, 1);
  EXPECT_EQ(TakeNotes(), Notes{});
  Move(b, 5, 3);
  EXPECT_EQ(TakeNotes(), (Notes{"out h=" + h + " n=AIRegion0 -AIRegion0", "told h= n= -AIRegion0"}));
  EXPECT_EQ(r->GroupCount(), 0);
  EXPECT_EQ(Manager.CurrentAIRegion(), nullptr);
}

TEST_F(RegionsTest, AMemberLeavingItsGroupInsideLowersTheGroupsCount) {
  TXAIRegion* r = Region(0.5f, 0.5f, 3.5f, 3.5f, airsmGroups);
  TXGroup* g = static_cast<TXGroup*>(P(0)->Groups().Add());
  TXGameObject* a = UnitAt(1, 1);
  TXGameObject* b = UnitAt(2, 2);
  TXGameObject* outside = UnitAt(-5, -5);
  g->AddGameObject(a);
  g->AddGameObject(b);
  g->AddGameObject(outside);
  const std::string h = std::to_string(TXGroup::GetHandle(g));
  // Units made inside are not listed until a scan or a move. The first argument asks for the lists
  // to be rebuilt, the second for the handlers to be told.
  r->Scan(false, true);
  EXPECT_EQ(TakeNotes(), Notes{"in h=" + h + " n=AIRegion0 +AIRegion0"});
  g->RemoveGameObject(outside);  // not listed here: the count stays
  // Lowers the count from 2 to 1. The object itself does not move, so this change reaches the
  // region through the group and not through the partition's hook.
  g->RemoveGameObject(a);
  EXPECT_EQ(TakeNotes(), Notes{});
  EXPECT_EQ(r->GroupObjectCount(g), 1);
  // The last counted member goes, so the group leaves although both objects still stand in the
  // region.
  g->RemoveGameObject(b);
  EXPECT_EQ(TakeNotes(), Notes{"out h=" + h + " n=AIRegion0 -AIRegion0"});
  EXPECT_EQ(r->GroupCount(), 0);
  EXPECT_EQ(r->ObjectCount(), 2);  // the objects stay listed without a group
  // Joining another group inside does not count for it; leaving the region then tells nothing.
  TXGroup* other = static_cast<TXGroup*>(P(0)->Groups().Add());
  other->AddGameObject(a);
  Move(a, -5, 1);
  EXPECT_EQ(TakeNotes(), Notes{});
  EXPECT_EQ(r->ObjectCount(), 1);
}

TEST_F(RegionsTest, ChangingMaxXIncludesAndDecludesAtOnce) {
  // The units stand in columns 4, 5 and 6, one for each step of the widening bounds.
  TXGameObject* units[] = {UnitAt(1, 1), UnitAt(3, 1), UnitAt(5, 1)};
  auto h = [&](int i) { return " h=" + std::to_string(units[i]->ScriptHandle()) + " n=AIRegion0"; };
  TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
  EXPECT_EQ(r->ObjectCount(), 0);  // set before it was enabled
  Manager.ScanAll();
  EXPECT_EQ(TakeNotes(), Notes{"in" + h(0) + " +AIRegion0"});
  // The upper bound moves from column 4 to column 6. The change scans and tells at once, with no
  // call to a scan.
  r->SetMaxX(5.5f);
  EXPECT_EQ(TakeNotes(), (Notes{"in" + h(1) + " +AIRegion0", "in" + h(2) + " +AIRegion0"}));
  r->SetMaxX(1.5f);
  // The decludes come in the reverse order of the includes.
  EXPECT_EQ(TakeNotes(), (Notes{"out" + h(2) + " -AIRegion0", "out" + h(1) + " -AIRegion0"}));
  EXPECT_EQ(r->GetObject(0), units[0]);
  // Inverted bounds stop the scans until they are put in order.
  r->SetMinX(6.5f);
  r->Scan(true, true);
  EXPECT_EQ(r->ObjectCount(), 1);
  r->NormalizeBounds();
  EXPECT_EQ((std::vector<float>{r->MinX(), r->MaxX()}), (std::vector<float>{1.5f, 6.5f}));
  // Unit 0 gets no declude although its box ends at 1.1, before the new minimum of 1.5: membership
  // goes by sectors, and both lie in column 4.
  EXPECT_EQ(TakeNotes(), (Notes{"in" + h(1) + " +AIRegion0", "in" + h(2) + " +AIRegion0"}));
}

// Movement is tested by the corners of the object's sector range. A box larger than the region can
// have every corner outside it and still cover it, so the hook misses it and only a scan lists it.
TEST_F(RegionsTest, AnObjectAroundTheRegionIsFoundByScansOnly) {
  TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
  TXGameObject* big = UnitAt(-5, -5, 0, 3.0f);
  Move(big, 1, 1);  // sectors 3 .. 5 each way: no corner in sector (4, 4)
  EXPECT_EQ(r->ObjectCount(), 0);
  EXPECT_FALSE(r->Meets(Partition.SpaceChildOf(big)->SectorRange()));
  r->Scan(false, true);
  EXPECT_EQ(r->GetObject(0), big);
  EXPECT_EQ(TakeNotes().size(), 1u);
}

// A polling region ignores movement. Once its interval has passed, it rebuilds its lists and runs
// its progress state, without telling include or declude.
TEST_F(RegionsTest, APollingRegionRebuildsItsListsForItsStateAndTellsNothing) {
  TXAIRegion* r = Region(0.5f, 0.5f, 3.5f, 3.5f);
  r->ScanObjects = true;
  r->Interval = 100;
  AddState(*r->StateMachine(), "Poll", "RegionTestInt(1);");
  r->SetOnProgress("Poll");
  TXGameObject* o = UnitAt(-5, -5);
  Move(o, 1, 1);
  EXPECT_EQ(r->ObjectCount(), 0);
  // 0.05 seconds is 50 ms, half of the interval of 100.
  const TKVRProgressTimes step{0.05, 0};
  Manager.DoProgress(step);
  Manager.DoProgress(step);  // 1.0 is not above the interval
  EXPECT_TRUE(Seen().Ints.empty());
  // The third step brings the time to 1.5 intervals. The region polls once and starts again from
  // 0; the rest is not carried over.
  Manager.DoProgress(step);
  EXPECT_EQ(Seen().Ints, std::vector<int32_t>{1});
  EXPECT_EQ(r->ObjectCount(), 1);
  EXPECT_EQ(r->DeltaTime, 0.0f);
  Move(o, -5, -5);
  Clock.SetSpeedFactor(200);  // twice the game time
  // 60 ms at double speed are 120 ms of game time, so this single step is enough to poll again.
  Manager.DoProgress({0.06, 0});
  EXPECT_EQ(r->ObjectCount(), 0);
  Manager.SetEnabled(false);
  // The five steps make 500 ms of game time, enough for several polls if the manager were enabled.
  for (int i = 0; i < 5; ++i) Manager.DoProgress(step);
  EXPECT_EQ(Seen().Ints.size(), 2u);
  EXPECT_EQ(TakeNotes(), Notes{});
}

TEST_F(RegionsTest, TheFiltersRejectWhatTheyName) {
  // This class never gets the PlayableObject flag that the fixture sets on Unit.
  test::TTestClass unplayable{"Wall"};
  struct TCase {
    const char* Name;
    std::function<TXGameObject*(TXAIRegion&)> Make;
    bool Listed;
  };
  const TCase cases[] = {
      {"every filter passes", [&](TXAIRegion&) { return UnitAt(1, 1); }, true},
      {"no player", [&](TXAIRegion&) { return test::MakeObject(Partition, nullptr, Unit.Set, {1, 0, 1}); }, false},
      {"no player, filters off", [&](TXAIRegion& r) {  // an object without player has no properties
         r.UseInitialized = false, r.UsePlayableObj = false, r.UseCollision = false;
         return test::MakeObject(Partition, nullptr, Unit.Set, {1, 0, 1});
       }, true},
      {"not playable", [&](TXAIRegion&) { return test::MakeObject(Partition, P(0), unplayable.Set, {1, 0, 1}); }, false},
      {"hidden", [&](TXAIRegion&) {
         TXGameObject* o = UnitAt(1, 1);
         o->SetVisible(false);
         return o;
       }, false},
      {"hidden, filter off", [&](TXAIRegion& r) {
         r.UseVisible = false;
         TXGameObject* o = UnitAt(1, 1);
         o->SetVisible(false);
         return o;
       }, true},
      {"no detection", [&](TXAIRegion&) {
         TXGameObject* o = UnitAt(1, 1);
         Partition.SpaceChildOf(o)->SetDetection(false);
         return o;
       }, false},
      {"another player's", [&](TXAIRegion& r) {
         r.SetScanPlayer(P(1));
         return UnitAt(1, 1);
       }, false},
      {"another player's, filter off", [&](TXAIRegion& r) {
         r.SetScanPlayer(P(1));
         r.UseScanPlayer = false;
         return UnitAt(1, 1);
       }, true},
  };
  for (const TCase& c : cases) {
    TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
    // A disabled region is not updated by the movement that placing the object causes, but
    // UpdateObject still fills its lists, so what is listed comes from that one call.
    r->Enabled = false;
    TXGameObject* o = c.Make(*r);
    Manager.UpdateObject(o, false);
    EXPECT_EQ(r->IndexOfObject(o) >= 0, c.Listed) << c.Name;
    // Region and object are freed after each case, so no filter setting or listed object reaches
    // the next.
    delete r;
    FreeGameObject(o);
  }
}

TEST_F(RegionsTest, TheScanPlayerIsLookedUpByNameAndHeldWeakly) {
  TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
  TXGameObject* red = UnitAt(1, 1, 0);
  TXGameObject* blue = UnitAt(1.2f, 1, 1);
  r->SetScanPlayerName("Nobody");
  // The name matches no player, so the region ends up with an empty name and no player filter, and
  // both units are listed.
  r->Scan(true, false);
  EXPECT_EQ(r->ScanPlayerName(), "");
  EXPECT_EQ(r->ObjectCount(), 2);
  r->SetScanPlayerName("BLUE");
  EXPECT_EQ(r->ScanPlayer(), P(1));
  // The rebuild is needed: the list still holds the red unit from the scan before.
  r->Scan(true, false);
  EXPECT_EQ(r->GetObject(0), blue);
  EXPECT_EQ(r->ObjectCount(), 1);
  EXPECT_EQ(r->IndexOfPlayerObjectByBaseName("blue", "knight"), 0);
  EXPECT_EQ(r->IndexOfPlayerObject("Red"), -1);
  r->SetScanPlayer(P(0));
  EXPECT_EQ(r->ScanPlayerName(), "Red");
  r->Scan(true, false);
  EXPECT_EQ(r->GetObject(0), red);
  // The region must not keep the freed player. The reference turns null, the name becomes empty,
  // and the player's unit leaves the list.
  Players.DeletePlayer(0);  // frees its objects too
  EXPECT_EQ(r->ObjectCount(), 0);
  EXPECT_EQ(r->ScanPlayer(), nullptr);
  EXPECT_EQ(r->ScanPlayerName(), "");
}

// Reports its arguments in the order they arrive: the region's handle, then the object's.
constexpr const char* cFramework =
    "procedure OnEnter(region: Integer; obj: Integer); begin RegionTestInt(region); RegionTestInt(obj); end;";

TEST_F(RegionsTest, ExecuteAsFuncCallsTheScriptFunctionWithBothHandles) {
  TXDMScript* m = GetDMScript();
  m->SetFrameworkCode(cFramework);
  // The functions must be compiled before the region looks its handler names up.
  m->CompileFramework(true, true, false, false);
  // The message is built only when the assertion fails, so Errors is not indexed after a compile
  // without errors.
  ASSERT_FALSE(m->HasErrors) << m->Errors[0];
  TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
  r->ExecuteAsFunc = true;
  r->SetOnInclude("OnEnter");
  r->SetOnDeclude("NoSuchFunction");
  EXPECT_EQ(r->IncludeFunction(), m->FindFunction("OnEnter"));
  EXPECT_EQ(r->DecludeFunction(), nullptr);
  TXGameObject* o = UnitAt(-5, -5);
  Move(o, 1, 1);
  EXPECT_EQ(Seen().Ints, (std::vector<int32_t>{r->ScriptHandle(), o->ScriptHandle()}));
  Move(o, -5, -5);  // an unknown function: nothing runs
  EXPECT_EQ(Seen().Ints.size(), 2u);
  Manager.ClearCachedScriptFunctions();
  // Reading the function does not look it up again; the next delivery does.
  EXPECT_EQ(r->IncludeFunction(), nullptr);
  Move(o, 1, 1);  // resolved again on use
  EXPECT_EQ(Seen().Ints.size(), 4u);
  // The fixture's "Enter" and "Leave" states would have left notes, so only the functions ran.
  EXPECT_EQ(TakeNotes(), Notes{});
}

// Neither region follows movement, one because it polls and the other because it is disabled, so
// the removal of freed objects and groups cannot depend on the movement hook.
TEST_F(RegionsTest, FreedObjectsAndGroupsLeaveEveryRegion) {
  TXAIRegion* polling = Region(0.5f, 0.5f, 3.5f, 3.5f, airsmGroups);
  polling->ScanObjects = true;
  TXAIRegion* disabled = Region(0.5f, 0.5f, 3.5f, 3.5f, airsmGroups);
  disabled->Enabled = false;
  TXGroup* g = static_cast<TXGroup*>(P(0)->Groups().Add());
  TXGameObject* a = UnitAt(1, 1);
  TXGameObject* b = UnitAt(2, 2);
  g->AddGameObject(a);
  g->AddGameObject(b);
  polling->Scan(true, false);
  Manager.UpdateObject(a, false);
  // These two calls fill the disabled region, which the scan above did not touch.
  Manager.UpdateObject(b, false);
  for (TXAIRegion* r : {polling, disabled}) ASSERT_EQ(r->ObjectCount(), 2);
  FreeGameObject(a);
  for (TXAIRegion* r : {polling, disabled}) {
    EXPECT_EQ(r->ObjectCount(), 1);
    EXPECT_EQ(r->GetObject(0), b);
    // The freed member was counted for its group too, so the count falls from 2 to 1.
    EXPECT_EQ(r->GroupObjectCount(g), 1);
  }
  // Freeing the group drops only its entry; its member is still alive and stays listed.
  delete g;
  for (TXAIRegion* r : {polling, disabled}) {
    EXPECT_EQ(r->GroupCount(), 0);
    EXPECT_EQ(r->ObjectCount(), 1);
  }
  FreeGameObject(b);
  for (TXAIRegion* r : {polling, disabled}) EXPECT_EQ(r->GetObject(0), nullptr);
  EXPECT_EQ(TakeNotes(), Notes{});
}

TEST_F(RegionsTest, HandlersMayFreeTheirRegionOrTheObject) {
  // Two regions over the same sector whose include frees what it was told of: the movement hook
  // and the notifying scans go on with what is left.
  struct TCase {
    const char* Name;
    const char* Code;
    bool ByMovement;
    int32_t RegionsLeft;
    Notes Seen;
    int32_t Listed;  // by each region left
  };
  // A freed object leaves its sectors: the region that listed it tells its declude on the way.
  const TCase cases[] = {
      {"the region, moving in", "RegionTestNote('in'); RegionTestFreeRegion;", true, 0, {"in", "in"}, 0},
      {"the region, scanning", "RegionTestNote('in'); RegionTestFreeRegion;", false, 0, {"in", "in"}, 0},
      {"the object, scanning", "RegionTestNote('in'); RegionTestFreeHandleObject;", false, 2, {"in", "out", "in", "out"}, 0},
      {"the object found next, scanning", "RegionTestNote('in'); RegionTestFreeVictim;", false, 2, {"in", "in"}, 1}};
  for (const TCase& c : cases) {
    for (int i = 0; i < 2; ++i) {
      TXAIRegion* r = Region(0.5f, 0.5f, 1.5f, 1.5f);
      // No state of this name is defined here, so the notification adds no note of its own.
      r->OnNotify = "Missing";
      AddState(*r->StateMachine(), "Free", c.Code);
      // Only the include handler is replaced. The declude stays "Leave", which writes the "out"
      // notes.
      r->SetOnInclude("Free");
    }
    // The handlers may free these objects, so they are held by reference and asked for again with
    // Get() after the delivery.
    TComponentRef<TXGameObject> a = UnitAt(c.ByMovement ? -5.0f : 1.0f, 1);
    TComponentRef<TXGameObject> b = UnitAt(1.2f, 1.2f);  // made inside: not yet listed
    // Only the last case frees the victim. The first region's handler, told of the first unit,
    // takes the pointer and frees the second unit before the scan reaches it; the second region's
    // handler then finds null.
    Seen().Victim = b.Get();
    if (c.ByMovement)
      Move(a.Get(), 1, 1);
    else
      Manager.ScanAll();
    EXPECT_EQ(Manager.AIRegions().Count(), c.RegionsLeft) << c.Name;
    Notes seen = TakeNotes();
    // Keeps the word before the first space, since the handles differ from run to run.
    for (std::string& n : seen) n = n.substr(0, n.find(' '));
    EXPECT_EQ(seen, c.Seen) << c.Name;
    // The current region must be cleared even when the handler has freed that very region.
    EXPECT_EQ(Manager.CurrentAIRegion(), nullptr) << c.Name;
    for (int32_t i = 0; i < Manager.AIRegions().Count(); ++i)
      EXPECT_EQ(Manager.AIRegions().GetRegion(i)->ObjectCount(), c.Listed) << c.Name;
    // The regions go before the objects: freeing a listed object first would write an "out" note
    // into the next case.
    Manager.Clear();
    FreeGameObject(a.Get());
    FreeGameObject(b.Get());
    Seen().Victim = nullptr;
  }
}

}  // namespace
}  // namespace kvr
