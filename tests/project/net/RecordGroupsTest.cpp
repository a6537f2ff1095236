// The record manager with the game's groups: their orders ask it first, a recorded group move
// after a formation change has the bytes worked out by hand, and the replayed orders act on the
// groups again; a member's track point waits on each point for its recorded step.
#include <gtest/gtest.h>

#include "project/net/XRecordManager.h"
#include "tests/project/net/LanTestSupport.h"
#include "tests/project/net/RecordTestSupport.h"
#include "tests/support/KVRProjectDouble.h"
#include "world/groups/XGameObjectsGrid.h"
#include "world/groups/XGroups.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {


namespace {

class RecordGroupsTest : public ::testing::Test {
protected:
  RecordGroupsTest() {
    kvrtest::EnsureQtCore();
    // The players make the game's group collections.
    PlayerGroupsMaker() = nullptr;
  }
  void SetUp() override {
    World = std::make_unique<kvrtest::TTestRecordWorld>();
    PlayerGroupsMaker() = nullptr;
    World->GroupsRole = &GameRecordGroups();
    Manager = std::make_unique<TXRecordManager>(nullptr, World.get());
    Project.Records = Manager.get();
    World->Players->SetProject(&Project);
    Player = World->Players->AddPlayer();
    Group = dynamic_cast<TXGroup*>(Player->Groups().Add());
    ASSERT_NE(Group, nullptr);
  }
  void TearDown() override {
    World->Players->SetProject(nullptr);
    Manager.reset();
    World.reset();
  }
  std::vector<uint8_t> LastRecord() { return kvrtest::PayloadOf(*Manager->GetRecord(Manager->GetRecordCount() - 1)); }

  test::TProjectDouble Project;
  std::unique_ptr<kvrtest::TTestRecordWorld> World;
  std::unique_ptr<TXRecordManager> Manager;
  TXPlayer* Player = nullptr;
  TXGroup* Group = nullptr;
};

TEST_F(RecordGroupsTest, AGroupMoveAfterAFormationChangeHasItsBytes) {
  Manager->SetMode(2);
  Manager->EnableRecording();
  Manager->Tick();
  Manager->Tick();
  EXPECT_EQ(Manager->GetRecordCount(), 0);

  Group->FormationChanged = false;
  Group->SetMinX(1.0f);  // marks the formation as changed
  Group->SetMinY(2.0f);
  Group->SetOffsetX(0.5f);
  Group->SetOffsetY(0.25f);
  ASSERT_TRUE(Group->FormationChanged);
  Player->Seed = 12345;
  Group->Position = {10, 0, 20};
  Group->Direction = {0, 0, 1};
  Group->SetAngle(0.5f);
  Group->SetDesignTime(false);
  Group->SmoothPointsEnd = false;
  Group->PermitHeightReflection = false;
  Group->NearestPoint = true;
  Group->ExtPointsBuild = false;
  // The move planner asks before it plans.
  EXPECT_TRUE(Manager->RecordGroupMove(Group, {30, 0, 40}));
  EXPECT_FALSE(Group->FormationChanged);
  Manager->Tick();
  ASSERT_EQ(Manager->GetRecordCount(), 1);
  const std::vector<uint8_t> golden = {
      1, 0, 0, 1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E,  // formation
      2, 0, 0, 0x39, 0x30, 0,                                                        // group, seed
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                            // move vector 1
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                            // move vector 2
      0, 0, 0x20, 0x41, 0, 0, 0, 0, 0, 0, 0xA0, 0x41,                                // centre
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,                                      // direction
      0, 0, 0, 0x3F,                                                                 // angle
      0x96, 0x0A,                                                                    // 13 bits
      0, 0, 0xF0, 0x41, 0, 0, 0, 0, 0, 0, 0x20, 0x42,                                // target
  };
  EXPECT_EQ(LastRecord(), golden);
}

TEST_F(RecordGroupsTest, TheGroupsOrdersAreRecordedAndReplayed) {
  Manager->SetMode(2);
  Manager->EnableRecording();
  Group->StretchTargetPosition = {3, 0, 4};
  Group->StretchTargetAngle = 90;
  Group->StretchCols = 2;
  Group->AddWaypoint();
  Group->AddWaypoint();
  Group->DeleteWaypoint(0);
  Group->ApplyFormation();
  Manager->Tick();
  ASSERT_EQ(Manager->GetRecordCount(), 1);
  EXPECT_EQ(Group->GetWaypointCount(), 1);
  const int32_t columns = Group->GameObjectsGrid().GridCols();
  const std::vector<uint8_t> recorded = LastRecord();
  EXPECT_EQ(recorded[0], acAddWaypoint);

  // Playback: a script's order does nothing, the replayed ones act.
  Manager->SetClock(1);
  Group->ClearWaypoints();  // recorded, takes effect
  EXPECT_EQ(Group->GetWaypointCount(), 0);
  Manager->Tick();
  ASSERT_EQ(Manager->GetRecordCount(), 2);
  Group->StretchTargetPosition = {0, 0, 0};
  Group->StretchCols = 0;
  Manager->SetMode(1);
  Manager->SetClock(0);
  Group->AddWaypoint();
  EXPECT_EQ(Group->GetWaypointCount(), 0);
  Manager->Tick();  // plays the first package
  EXPECT_EQ(Group->GetWaypointCount(), 1);
  EXPECT_EQ(Group->StretchCols, 2);
  EXPECT_EQ(Group->StretchTargetPosition.Z, 4);
  EXPECT_EQ(Group->GameObjectsGrid().GridCols(), columns);
  Manager->SetClock(1);
  Manager->Tick();  // the second: the waypoints cleared
  EXPECT_EQ(Group->GetWaypointCount(), 0);
}

// A member of a real group walking a three-point track with the basic mover.
class TWalkingMember {
public:
  TWalkingMember(kvrtest::TTestRecordWorld& world, TXPlayer* player, TXGroup* group) {
    Object = world.AddObject(player, 7);
    Track = Object->EnsureOwnTrackPoint();
    for (float x : {0.0f, 10.0f, 20.0f}) Track->AddPoint({x, 0, 0});
    Track->EpsilonDistance = 0.05f;
    Track->TurnStep = 360;
    Track->SetMoveStep(1);
    // Objects stand with their Direction up and turn about it.
    Object->Direction()->SetVector(0, 1, 0);
    Object->VirtualAxesChanged = true;
    group->AddGameObject(Object);
  }
  void Restart() {
    Object->Position()->SetAsAffineVector({0, 0, 0});
    Track->SetCurrentPointIndex(1);
    Track->SetMovementMode(mmDoTrackOnce);
  }
  void Walk(int32_t steps) {
    for (int32_t i = 0; i < steps; ++i) Track->Progress(0.1);
  }
  float X() const { return Object->GetWorldPosition().X; }
  TXGameObject* Object;
  TXTrackPoint* Track;
};

TEST_F(RecordGroupsTest, AMemberWaitsOnEachPointUntilItsRecordedStepPlays) {
  SetProjectService(&Project);
  TWalkingMember member(*World, Player, Group);
  // Recording: the member walks on its own and each reached point is recorded.
  Manager->SetMode(2);
  Manager->EnableRecording();
  member.Restart();
  member.Walk(12);
  ASSERT_EQ(member.Track->GetCurrentPointIndex(), 2);
  Manager->Tick();  // the start and the first point, stamped 0
  Manager->SetClock(1);
  member.Walk(20);
  ASSERT_EQ(member.Track->GetMovementMode(), mmNone);
  EXPECT_NEAR(member.X(), 20, 0.06f);
  Manager->Tick();  // the stop at the end, stamped 1
  ASSERT_EQ(Manager->GetRecordCount(), 2);

  // Playback: the member stands on each point until the package that moves it on plays.
  Manager->SetMode(0);
  member.Restart();
  Manager->SetMode(1);
  Manager->SetClock(0);
  member.Walk(30);
  EXPECT_EQ(member.Track->GetCurrentPointIndex(), 1);
  EXPECT_NEAR(member.X(), 10, 0.06f);
  member.Track->SetMovementMode(mmNone);  // a script's stop is held back too
  EXPECT_EQ(member.Track->GetMovementMode(), mmDoTrackOnce);
  Manager->Tick();
  EXPECT_EQ(member.Track->GetCurrentPointIndex(), 2);
  member.Walk(30);
  EXPECT_NEAR(member.X(), 20, 0.06f);
  EXPECT_EQ(member.Track->GetMovementMode(), mmDoTrackOnce);  // waiting for the recorded stop
  Manager->SetClock(1);
  Manager->Tick();
  EXPECT_EQ(member.Track->GetMovementMode(), mmNone);
  EXPECT_NEAR(member.X(), 20, 0.06f);
  SetProjectService(nullptr);
}

}  // namespace
}  // namespace kvr
