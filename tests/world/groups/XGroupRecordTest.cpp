// The group record: a full round trip byte for byte, members by id and by name, the older versions'
// rules, the groups part of a player record, and damaged records.
#include <cstring>

#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "script/logic/XStateMachineStack.h"
#include "tests/world/groups/GroupsFixture.h"

namespace kvr::test {
namespace {

// Bytes of a version-7 record after its version field when it has no waypoints and no actions.
constexpr size_t cTailV7 = 108;
// Of those, what versions 0 to 6 carry.
constexpr size_t cTailOf[7] = {0, 54, 91, 93, 101, 102, 107};

// A group with every field away from its default; three members of a class with commands.
TXGroup* FullGroup(TGroupsWorld& w, TGroupClass& cls, bool withLists) {
  TXGroup* g = w.GroupOf(3, &cls.Set);
  g->Name = "Riders";
  g->priority = 4;
  g->Interval = 333;
  g->DeltaTime = 0.25;
  g->Enabled = false;
  g->TagControl = 6;
  g->SetMinX(1.5f);
  g->SetMinY(1.75f);
  g->Reserved1 = 0xDEADBEEF;
  g->Reserved2 = 7;
  g->Angle = 33;
  g->SetOffsetX(0.2f);
  g->SetOffsetY(0.3f);
  g->MovementMode = mmDoTrackListLoop;
  g->GameObjectsGrid().SetFormat(gfChess);
  g->GameObjectsGrid().SetColumns(2);
  g->GameObjectsGrid().Update();
  g->SetStateTargetPosition({1, 2, 3});
  g->CentralPosition = {4, 0, 5};
  g->NearestPoint = true;
  g->DesignTime = false;
  g->Position = {6, 0, 7};
  g->Direction = {0, 0, 1};
  g->ObjectsDirection = {0, 0, -1};
  g->SetRandomOffset(false);
  g->FindPath = true;
  g->PermitWidthReflection = false;
  g->PermitHeightReflection = false;
  g->SetPicked(true);
  g->SmoothPointsStart = false;
  g->SmoothPointsEnd = false;
  g->MakeCollectingPoints = false;
  g->UseArrowAngle = false;
  g->StretchFactor = 0.6f;
  g->Tag = 77;
  g->TagFloat = 1.25f;
  g->TagString = "tagged";
  g->Circular = true;
  g->StateTargetArrowAngle = 12;
  g->CentralDirection = {0, 0, 1};
  g->PositionChanged = false;
  g->PosCorrected = true;
  g->StateCollectingPointReached = "Gather";
  g->CircularBuilded = true;
  g->BaseReflect = true;
  g->FinalReflect = true;
  g->StretchCols = 5;
  g->StretchTargetPosition = {8, 0, 9};
  g->StretchTargetAngle = 270;
  g->StretchTargetDirection = {-1, 0, 0};
  g->StretchAdditive = true;
  g->ExtPointsBuild = false;
  g->ExtPointsMinDist = 0.5f;
  g->ExtPointsMaxDist = 2;
  g->ExtPointsAngle = 1;
  g->CollectingPointsMinAngle = 15;
  g->SetVisible(false);
  g->SetCollectingIndex(4);
  g->SetAlignIndex(3);
  g->EnabledAlignToFlagman = true;
  if (withLists) {
    g->StretchCols = 3;
    g->AddWaypoint();
    g->StretchCols = 5;
    g->AddWaypoint();
    g->AddAction()->SetValue("Speed", "fast");
    g->AddAction()->SetValue("Count", "3");
  }
  g->SetFlagman(g->GetGameObject(2));
  g->SetUnitMinAlignObject(g->GetGameObject(0));
  g->SetUnitMaxAlignObject(g->GetGameObject(1));
  g->DirectPath = true;
  g->DirectPathColPointCancel = true;
  g->DelayExecuteState("B", 3.5f);
  g->GameObjectsGrid().Static = true;
  g->BVRayCastIntersected = 9;
  g->StretchWallMode = true;
  g->NoRebuildCmds = true;
  g->GetStateMachine()->SwitchTo("Gather");
  return g;
}

std::string Save(TXGroup& g, bool byId) {
  TMemoryStream s;
  g.SaveToStream(&s, byId);
  return Bytes(s);
}

void Load(TXGroup& g, const std::string& bytes, bool byId) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  g.LoadFromStream(&s, byId);
}

class GroupRecord : public ::testing::TestWithParam<bool> {};

TEST_P(GroupRecord, EveryFieldSurvivesARoundTrip) {
  const bool byId = GetParam();
  TGroupsWorld w;
  TGroupClass cls(0, {"Move*", "Stop"});
  TXGroup* g = FullGroup(w, cls, true);
  const std::vector<TXGameObject*> members = g->Members();
  const std::string first = Save(*g, byId);
  delete g;
  TXGroup* back = w.NewGroup();
  Load(*back, first, byId);
  EXPECT_EQ(Save(*back, byId), first);
  EXPECT_EQ(back->Members(), members);
  EXPECT_EQ(back->Name, "Riders");
  EXPECT_EQ(back->Flagman(), members[2]);
  EXPECT_EQ(back->UnitMaxAlign(), members[1]);
  EXPECT_EQ(back->GameObjectsGrid().GetGameObject(0, 0), members[0]);
  EXPECT_EQ(back->GetStateMachine()->GetCurrentStateName(), "Gather");
  EXPECT_EQ(back->GetStateMachine()->Owner(), back);
  EXPECT_EQ(back->GetActionsCount(), 2);
  EXPECT_EQ(back->GetAction(0)->GetValue("Speed"), "fast");
  EXPECT_EQ(back->GetWaypointCount(), 2);
  EXPECT_TRUE(back->FormationChanged);
  // Hidden comes back hidden, for the members too; the picked flag is read without touching them.
  EXPECT_FALSE(back->GetVisible());
  EXPECT_FALSE(members[0]->Visible());
  EXPECT_TRUE(back->GetPicked());
  // The pending state is registered with the player again.
  EXPECT_EQ(back->DirectDelayExecuteTime, 3.5f);
  EXPECT_EQ(w.P()->DelayedGroupCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(MemberReferences, GroupRecord, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "ById" : "ByName"; });

TEST(GroupRecordVersions, OlderVersionsFollowTheirRules) {
  TGroupsWorld w;
  TGroupClass cls;
  TXGroup* g = FullGroup(w, cls, false);
  g->CancelDelayExecuteState();  // delay time -1 is written
  const std::string v7 = Save(*g, true);
  ASSERT_GT(v7.size(), cTailV7 + 4);
  const size_t versionAt = v7.size() - cTailV7 - 4;
  int32_t stored;
  std::memcpy(&stored, v7.data() + versionAt, 4);
  ASSERT_EQ(stored, cGroupRecordVersion);
  auto version = [&](int32_t v) {
    std::string r = v7.substr(0, versionAt);
    r.append(reinterpret_cast<const char*>(&v), 4);
    r += v7.substr(versionAt + 4, cTailOf[v]);
    if (v == 1) r.insert(r.size(), std::string(cGroupRecordV1Gap, char(0xAB)));
    return r;
  };
  for (int32_t v = 0; v <= 6; ++v) {
    SCOPED_TRACE(v);
    TXGroup* r = w.NewGroup();
    Load(*r, version(v), true);
    EXPECT_EQ(r->GetCountGameObjects(), 3);
    EXPECT_EQ(r->StretchCols, v >= 1 ? 5 : 0);
    EXPECT_EQ(r->GetVisible(), v < 1);
    // Version 1 gathers and aligns at 1; from version 2 the stored counters count.
    EXPECT_EQ(r->GetCollectingCount(), v == 1 ? 1 : 3);
    EXPECT_EQ(r->GetAlignIndex(), v == 0 ? 0 : v == 1 ? 1 : 3);
    EXPECT_EQ(r->Flagman(), v >= 2 ? r->GetGameObject(2) : nullptr);
    EXPECT_EQ(r->DirectPath, v >= 3);
    EXPECT_EQ(r->DirectDelayExecuteTime, -1);
    EXPECT_EQ(r->GameObjectsGrid().Static, v >= 5);
    EXPECT_EQ(r->BVRayCastIntersected, v >= 6 ? 9 : 0);
    EXPECT_FALSE(r->NoRebuildCmds);
    EXPECT_TRUE(r->FormationChanged);
    delete r;
  }
  EXPECT_EQ(w.P()->DelayedGroupCount(), 0);
  // Version 4 and later: a positive delay time registers the state.
  std::string delayed = version(4);
  const float time = 2.5f;
  const int32_t state = 1;
  std::memcpy(delayed.data() + versionAt + 4 + 93, &time, 4);
  std::memcpy(delayed.data() + versionAt + 4 + 97, &state, 4);
  TXGroup* r = w.NewGroup();
  Load(*r, delayed, true);
  EXPECT_EQ(r->DirectDelayExecuteTime, 2.5f);
  EXPECT_EQ(r->DirectDelayExecuteState, 1);
  EXPECT_EQ(w.P()->DelayedGroupCount(), 1);
}

TEST(GroupRecordVersions, UnresolvedMembersArePassedOver) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(3);
  const std::string byId = Save(*g, true), byName = Save(*g, false);
  w.Space.Ids.erase(2);
  g->GetGameObject(0)->Properties()->MainProperty()->CustomName = "renamed";
  TXGroup* a = w.NewGroup();
  Load(*a, byId, true);
  EXPECT_EQ(a->GetCountGameObjects(), 2);
  TXGroup* b = w.NewGroup();
  Load(*b, byName, false);
  EXPECT_EQ(b->GetCountGameObjects(), 2);
  EXPECT_EQ(a->GetCountGameObjects(), 1);  // one member moved on to b
}

TEST(GroupRecordDamage, DamagedRecordsRaise) {
  TGroupsWorld w;
  TGroupClass cls(0, {"Move*"});
  TXGroup* g = FullGroup(w, cls, false);
  g->CancelDelayExecuteState();
  const std::string good = Save(*g, true);
  TXGroup* target = w.NewGroup();
  // Every cut raises (the one after field 30 among them).
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(Load(*target, good.substr(0, n), true), EReadError);
  }
  Load(*target, good, true);
  EXPECT_EQ(target->GetCountGameObjects(), 3);
  TMemoryStream grid;
  target->GameObjectsGrid().SaveToStream(&grid);
  const size_t gridAt = good.find(Bytes(grid));
  auto patched = [&](size_t at, int32_t value) {
    std::string r = good;
    std::memcpy(r.data() + at, &value, 4);
    return r;
  };
  const size_t versionAt = good.size() - cTailV7 - 4;
  // A waypoint count of 2^31 - 1, and a negative member count.
  EXPECT_THROW(Load(*target, patched(versionAt + 4 + 71, 0x7FFFFFFF), true), EReadError);
  EXPECT_THROW(Load(*target, patched(4 + g->Name.size(), -1), true), EReadError);
  // The grid record inside: a 65536 x 65536 map raises; a slot naming member 99 of 3 stays empty.
  ASSERT_NE(gridAt, std::string::npos);
  std::string huge = patched(gridAt, 65536);
  std::memcpy(huge.data() + gridAt + 4, &huge[gridAt], 4);
  EXPECT_THROW(Load(*target, huge, true), EReadError);
  Load(*target, patched(gridAt + 29, 99), true);
  EXPECT_EQ(target->GameObjectsGrid().GetGameObject(0, 0), nullptr);
  EXPECT_EQ(target->GetCountGameObjects(), 3);
}

TEST(GroupsRecord, ThePlayersGroupsPart) {
  TGroupsWorld w;
  TXGroup* a = w.GroupOf(2);
  a->Name = "Left";
  TXGroup* b = w.GroupOf(1, nullptr, 10);
  b->Name = "Right";
  TMemoryStream s;
  w.Groups(0).SaveToStream(&s, false);
  w.Groups(0).SaveToStream(nullptr, false);
  // The other player reads them (its old groups go); members are found among its own objects.
  w.NewGroup(1);
  w.Object(w.P(1), w.Plain.Set, 30)->Properties()->MainProperty()->CustomName = "unit1";
  s.SetPosition(0);
  w.Groups(1).LoadFromStream(&s, false);
  ASSERT_EQ(w.Groups(1).Count(), 2);
  EXPECT_EQ(w.Groups(1).GetGroup(0)->Name, "Left");
  EXPECT_EQ(w.Groups(1).GetGroup(0)->GetCountGameObjects(), 1);
  EXPECT_EQ(w.Groups(1).GetGroup(1)->Name, "Right");
  EXPECT_EQ(s.Position(), s.Size());
  w.Groups(1).LoadFromStream(nullptr, false);
  EXPECT_EQ(w.Groups(1).Count(), 2);
  // A group count the bytes cannot hold raises before a group is made.
  TMemoryStream bad;
  TXPropertyWriter wr(bad);
  wr.String("P");
  wr.Int(1000000);
  bad.SetPosition(0);
  EXPECT_THROW(w.Groups(1).LoadFromStream(&bad, false), EReadError);
  EXPECT_EQ(w.Groups(1).Count(), 0);
}

}  // namespace
}  // namespace kvr::test
