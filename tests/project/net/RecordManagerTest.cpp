// The record manager: recording into packages with their exact bytes, playback at the recorded
// times with a tag pass per package, the state gate, destroy requests, the replay data stream and
// the executors' failures.
#include <gtest/gtest.h>

#include <cstring>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/project/net/LanTestSupport.h"
#include "tests/project/net/RecordTestSupport.h"

namespace kvr {
namespace {

using kvrtest::Note;
using kvrtest::RecordNotes;
using kvrtest::TTestGroup;

// The transport's sockets need the Qt core application before the manager is made.
struct TQtCore {
  TQtCore() { kvrtest::EnsureQtCore(); }
};

// Two players with one group on the first. The tests drive the manager directly: they set mode and
// clock, give orders through the world's doubles, call Tick, then look at the stored bytes or at
// RecordNotes, where the doubles log what took effect.
class RecordManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    RecordNotes().clear();
    World.Bind(Manager);
    P0 = World.Players->AddPlayer();
    P1 = World.Players->AddPlayer();
    P0->Name = "north";
    P1->Name = "south";
    Group = World.AddGroup(P0);
  }
  // Mode 2 alone records nothing; RecordEnabled must be set as well. Mode 0 is off and mode 1 is
  // playback.
  void StartRecording() {
    Manager.SetMode(2);
    Manager.EnableRecording();
  }
  // Needs at least one stored record, since it indexes with the count minus one.
  std::vector<uint8_t> LastRecord() { return kvrtest::PayloadOf(*Manager.GetRecord(Manager.GetRecordCount() - 1)); }

  // The order of these members matters: they are built from top to bottom, so Qt exists before the
  // manager, and destroyed in reverse, so the manager goes before the world it points to.
  TQtCore Qt;
  kvrtest::TTestRecordWorld World;
  TXRecordManager Manager{nullptr, &World};
  TXPlayer* P0 = nullptr;
  TXPlayer* P1 = nullptr;
  TTestGroup* Group = nullptr;
};

// Takes ints so that action codes and numbers mix in one list without narrowing errors; each value
// keeps its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

TEST_F(RecordManagerTest, RecordModeStoresOnlyTicksWithActionsAndTheGroupMoveBytesAreExact) {
  StartRecording();
  Manager.Tick();
  Manager.Tick();
  EXPECT_EQ(Manager.GetRecordCount(), 0);

  // 12345 is 0x3039 and is written in three bytes as 39 30 00.
  P0->Seed = 12345;
  Group->FormationChanged = true;
  Group->Formation = {true, 1.0f, 2.0f, 0.5f, 0.25f};
  TXGroupMoveFields& m = Group->Move;
  m.MoveVector1 = {1, 0, 0};
  m.MoveVector2 = {0, 0, 1};
  m.Center = {10, 0, 20};
  m.Direction = {0, 0, 1};
  m.Angle = 0.5f;
  // The 13 flags are packed in the order they are set here, from bit zero. The first eight have
  // bits 1, 2, 4 and 7 set, 2 + 4 + 16 + 128 = 0x96; the other five have bits 1 and 3, which is
  // 0x0A.
  m.DesignTime = false, m.MakeCollectingPoints = true, m.SmoothPointsStart = true, m.SmoothPointsEnd = false;
  m.UseArrowAngle = true, m.Circular = false, m.CircularOption = false, m.PermitWidthReflection = true;
  m.PermitHeightReflection = false, m.NearestPoint = true, m.AdditingMode = false, m.CCDirToPos = true;
  m.ExtPointsBuild = false;
  // With FormationChanged set, the formation is written ahead of the move and the flag is cleared,
  // so playback has the new formation before it plans the move.
  World.Planner.PlanMove(Group, {30, 0, 40});
  EXPECT_FALSE(Group->FormationChanged);
  // This seed must not show up in the bytes: a group move carries the seed of its player.
  World.Seed = 4242;
  Manager.Tick();
  ASSERT_EQ(Manager.GetRecordCount(), 1);
  const std::vector<uint8_t> golden = Bytes({
      1, 0, 0, 1, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E,  // formation
      2, 0, 0, 0x39, 0x30, 0,                                                        // group, seed
      0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0,                                      // move vector 1
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,                                      // move vector 2
      0, 0, 0x20, 0x41, 0, 0, 0, 0, 0, 0, 0xA0, 0x41,                                // centre
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,                                      // direction
      0, 0, 0, 0x3F,                                                                 // angle
      0x96, 0x0A,                                                                    // 13 bits
      0, 0, 0xF0, 0x41, 0, 0, 0, 0, 0, 0, 0x20, 0x42,                                // target
  });
  EXPECT_EQ(LastRecord(), golden);
  EXPECT_EQ(Manager.GetRecord(0)->GetCommand(), cLanActions);
  // The extended point floats follow the bits when ExtPointsBuild is set.
  m.ExtPointsBuild = true;
  World.Planner.PlanMove(Group, {30, 0, 40});
  Manager.Tick();
  // The formation has not changed since, so its 20 bytes are missing, and the extended floats add
  // 12: 92 - 20 + 12 = 84.
  EXPECT_EQ(LastRecord().size(), golden.size() - 20 + 12);
  EXPECT_EQ(LastRecord()[0], acGroupMove);
}

TEST_F(RecordManagerTest, ObjectStatesPatchTheirCountAndTheTagPassSeedsBySlot) {
  StartRecording();
  World.Seed = 500;
  TXGameObject* a = World.AddObject(P0, 11);
  // The slots are now a in 0, an empty one in 1, b in 2 and quiet in 3.
  World.Slots.push_back(nullptr);
  TXGameObject* b = World.AddObject(P1, 22);
  TXGameObject* quiet = World.AddObject(P1, 33);
  World.WantsHint = true;
  World.UseSlotArray = true;
  a->SetStatesTag(7);
  b->SetStateTargetObject(a);
  b->SetStateTargetPosition2D(3, 4);
  b->SetStateTargetArrowAngle(0.5f);
  Manager.Tick();
  ASSERT_EQ(Manager.GetRecordCount(), 1);
  // The objects are written from the last slot down, so b comes before a, and quiet is left out
  // because nothing on it changed. The count is known after the walk, hence the patch.
  const std::vector<uint8_t> golden = Bytes({
      9, 0xF4, 0x01, 0, 2, 0, 0, 0,               // seed 500, count 2 (patched)
      22, 0, 0, 0, 0x1F, 0, 0, 0, 0,              // b: flags 1 | 2 | 4 | 8 | 0x10, tag 0
      11, 0, 0, 0,                                // its target object
      0, 0, 0x40, 0x40, 0, 0, 0x80, 0x40,         // target x 3, z 4
      0, 0, 0, 0x3F,                              // arrow angle
      11, 0, 0, 0, 0x18, 7, 0, 0, 0,              // a: flags 8 | 0x10, tag 7
  });
  EXPECT_EQ(LastRecord(), golden);
  // The tag pass ran the tag state of a, whose tag changed, seeded with seed + slot, and cleared
  // its flags; b's target changes are sent but run nothing here. The empty slot became the
  // free-slot hint.
  EXPECT_EQ(RecordNotes(), (std::vector<std::string>{"tag 11 seed 500"}));
  // The record shows 0x18 for a, but after its tag pass the object itself holds no flags.
  EXPECT_EQ(a->StatesTagFlags, 0);
  // The object keeps its three target flags 1 | 2 | 4, although 0x1F was written for it.
  EXPECT_EQ(b->StatesTagFlags, 7);
  EXPECT_EQ(a->PrevStatesTag, 7);
  EXPECT_EQ(quiet->StatesTagFlags, 0);
  EXPECT_EQ(World.Hint, 1);
  // Nothing changed: no record.
  Manager.Tick();
  // b still has its target flags at this point, and yet they do not cause a second record.
  EXPECT_EQ(Manager.GetRecordCount(), 1);
}

TEST_F(RecordManagerTest, PlaybackPlaysEveryDuePackageInOrderEachWithItsTagPass) {
  TXGameObject* o = World.AddObject(P0, 5);
  // Builds an object states action for object 5: code 9, the seed in three bytes, a count of 1,
  // the object id, flags 0x18 and the tag. Seed 300 becomes 2C 01 00.
  const auto states = [](int32_t seed, int32_t tag) {
    return Bytes({9, seed & 0xFF, seed >> 8, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0x18, tag, 0, 0, 0});
  };
  TXPackage* first = kvrtest::ActionPackage(states(300, 1));
  TXPackage* second = kvrtest::ActionPackage(states(301, 2));
  TXPackage* late = kvrtest::ActionPackage(states(302, 3));
  Manager.SetMode(2);
  // A package is stamped with the clock at the moment it is stored, so the clock is set before
  // each call, and storing is done in record mode.
  for (auto [p, t] : {std::pair{first, 1.0}, {second, 1.5}, {late, 3.0}}) {
    Manager.SetClock(t);
    ASSERT_TRUE(Manager.StorePackage(p));
  }
  Manager.SetMode(1);
  Manager.SetClock(0.9);
  Manager.Tick();
  EXPECT_TRUE(RecordNotes().empty());
  World.DeltaTime = 0.7;
  // 0.9 + 0.7 = 1.6, which makes the packages at 1.0 and 1.5 due together and leaves the one at
  // 3.0 waiting.
  Manager.AdvanceClock();
  EXPECT_NEAR(Manager.GetClock(), 1.6, 1e-12);
  Manager.Tick();
  // Two notes, not one: the tag pass runs after each package with that package's seed. A single
  // pass at the end would lose tag 1.
  EXPECT_EQ(RecordNotes(), (std::vector<std::string>{"tag 5 seed 300", "tag 5 seed 301"}));
  EXPECT_EQ(o->StatesTag, 2);
  EXPECT_EQ(Manager.GetPlaybackIndex(), 2);
  // A paused cadencer stops the clock and so the playback.
  World.Paused = true;
  // Without the pause the clock would reach 6.6 and the third package would play.
  World.DeltaTime = 5;
  Manager.AdvanceClock();
  Manager.Tick();
  EXPECT_EQ(Manager.GetPlaybackIndex(), 2);
}

TEST_F(RecordManagerTest, StateGateByMode) {
  TXStateMachine& m = P0->GlobalStateMachine();
  m.SetOwner(P0);
  const int32_t plain = kvrtest::AddNoteState(m, "plain", 0);
  const int32_t server = kvrtest::AddNoteState(m, "server", TXStateFlags::LanServerRecord);
  const int32_t execute = kvrtest::AddNoteState(m, "execute", TXStateFlags::LanClientExecute);
  // Tries the three states in turn and returns the names of those that really ran.
  const auto runs = [&] {
    RecordNotes().clear();
    for (int32_t i : {plain, server, execute}) m.ExecuteStateByIndex(i);
    std::string s;
    for (const std::string& n : RecordNotes()) s += n + " ";
    return s;
  };
  EXPECT_EQ(runs(), "plain server execute ");  // off
  Manager.SetMode(1);
  EXPECT_EQ(runs(), "plain server execute ");  // playback, RecordEnabled 0
  Manager.EnableRecording();
  // In playback with recording enabled, a state outside a package runs when it is flagged
  // LanClientExecute; the others have to come from the record.
  EXPECT_EQ(runs(), "execute ");
  EXPECT_EQ(Manager.CurrentPackage().GetSize(), 0u);
  // Record: everything runs; the server state's run is recorded as a synch record.
  Manager.SetMode(2);
  EXPECT_EQ(runs(), "plain server execute ");
  // One record for three runs: the synch code, the player's kind and index, then a state entry
  // with index 1 as a word, and the end mark. The plain and execute states leave no bytes.
  EXPECT_EQ(kvrtest::PayloadOf(Manager.CurrentPackage()), Bytes({8, rokPlayer, 0, seState, 1, 0, seEnd}));
  EXPECT_TRUE(Manager.CanRunPlayers());
  Manager.SetMode(1);
  EXPECT_FALSE(Manager.CanRunPlayers());
  EXPECT_FALSE(Manager.GetProgressAllowed());
}

TEST_F(RecordManagerTest, RecordingGatesOfTheGroupOrders) {
  // Recorded and Effect are separate results. A closed recording gate still lets the order act,
  // whereas playback outside a package neither records nor acts.
  struct TCase {
    const char* Name;
    uint8_t Mode;
    bool Enabled, GroupEnabled;
    bool Recorded, Effect;
  } cases[] = {
      {"off", 0, true, true, false, true},
      {"record disabled", 2, false, true, false, true},
      {"group recording disabled", 2, true, false, false, true},
      {"playback, not executing", 1, true, true, false, false},
      {"record", 2, true, true, true, true},
  };
  for (const TCase& c : cases) {
    // Empties the current package, so that the size check below sees the orders of this case
    // alone.
    Manager.Reset();
    Manager.SetMode(c.Mode);
    Manager.RecordEnabled = c.Enabled;
    Manager.RecordGroupEnabled = c.GroupEnabled;
    RecordNotes().clear();
    World.Groups.AddWaypoint(Group);
    World.Groups.ApplyFormation(Group);
    EXPECT_EQ(Manager.CurrentPackage().GetSize() > 0, c.Recorded) << c.Name;
    // Two orders were given, and each one that acts leaves one note.
    EXPECT_EQ(RecordNotes().size(), c.Effect ? 2u : 0u) << c.Name;
  }
  // An object without a group moves without a record.
  Manager.Reset();
  StartRecording();
  TXGameObject* loner = World.AddObject(P0, 9);
  // True tells the caller to go on with the move; it does not mean that something was recorded.
  EXPECT_TRUE(Manager.RecordObjectMovement(loner));
  EXPECT_EQ(Manager.CurrentPackage().GetSize(), 0u);
  loner->Group = Group;
  // A direction along x gives the angle pi / 2 that is read back below.
  loner->Direction()->SetVector4NoNotify(1, 0, 0, 0);
  loner->Position()->SetVector4NoNotify(5, 0, 6, 1);
  EXPECT_TRUE(Manager.RecordObjectMovement(loner));
  TXPackage& p = Manager.CurrentPackage();
  ASSERT_EQ(p.GetSize(), 18u);
  EXPECT_EQ(p.ReadByte(), acObjectMovement);
  EXPECT_EQ(p.ReadInteger(), 9);
  EXPECT_NEAR(p.ReadFloat(), 1.5707964f, 1e-6);
  loner->Group = nullptr;
}

TEST_F(RecordManagerTest, ReplayedRecordsRepeatTheCallsInOrder) {
  StartRecording();
  TTestGroup* other = World.AddGroup(P1);
  P0->Seed = 777;
  World.Planner.PlanMove(Group, {1, 0, 2});
  World.Groups.AddWaypoint(other);
  World.Groups.DeleteWaypoint(Group, 3);
  World.Groups.ClearWaypoints(other);
  // Odd values that differ from a default grid, so the check after the replay cannot pass by
  // chance.
  Group->Grid = {4, 2, 1, 9, 3, true, false, true};
  ASSERT_TRUE(Manager.RecordGridSettings(Group));
  Manager.Tick();
  // These orders come after a Tick and therefore land in a second package.
  World.Planner.MoveAsWall(Group);
  World.Planner.MoveAsCircle(other);
  Manager.Tick();
  ASSERT_EQ(Manager.GetRecordCount(), 2);
  const std::vector<std::string> recorded = RecordNotes();

  TMemoryStream stream;
  Manager.ReplayInfo().SetName("info");
  Manager.WriteReplayData(stream);
  World.ReplayMap = true;
  TXRecordManager replay(nullptr, &World);
  // The orders ask the bound manager, so the new one must be bound before its packages play;
  // otherwise the orders would be gated by the recording one.
  World.Bind(replay);
  stream.Seek(0, soBeginning);
  replay.Reset();
  replay.ReadReplayData(stream);
  // The reader must take exactly what the writer produced, with no bytes left over.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(replay.GetClock(), 0.0);
  EXPECT_EQ(replay.ReplayInfo().Name(), "info");
  ASSERT_EQ(replay.GetRecordCount(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(kvrtest::PayloadOf(*replay.GetRecord(i)), kvrtest::PayloadOf(*Manager.GetRecord(i)));

  RecordNotes().clear();
  // Changes the state the recorded orders depend on, so that equal notes must come from the values
  // in the records.
  P0->Seed = 1;
  other->Waypoints = 0;
  Group->Grid = {};
  replay.SetMode(1);
  replay.EnableRecording();
  // Far past both stamps, so one Tick plays both packages in their stored order.
  replay.SetClock(100);
  replay.Tick();
  std::vector<std::string> expected = recorded;
  // Recording the grid settings made no note, but replaying them updates the grid. That happens
  // after the four orders of the first package and before the moves of the second.
  expected.insert(expected.begin() + 4, "grid update");
  EXPECT_EQ(RecordNotes(), expected);
  EXPECT_EQ(Group->Grid.MaxCols, 9);
  EXPECT_TRUE(Group->Grid.GridAfterDefrag);
  EXPECT_EQ(replay.GetRecordCount(), 2);  // playback records nothing
  // replay is destroyed at the end of this test while the world lives on, so the world is bound to
  // the fixture's manager again.
  World.Bind(Manager);
}

TEST_F(RecordManagerTest, ReplayDataLayoutIsExact) {
  StartRecording();
  World.Groups.AddWaypoint(Group);
  // 2.5 is exact both as the double of the saved clock and as the float stamp of the record.
  Manager.SetClock(2.5);
  Manager.Tick();
  TMemoryStream s;
  Manager.WriteReplayData(s);
  TMemoryStream info;
  Manager.ReplayInfo().SaveToBinaryStream(info);
  const auto* b = static_cast<const uint8_t*>(s.Memory());
  const size_t n = size_t(info.Size());
  // In order: the replay info, the clock (8), a block of 108 bytes, the record count (4), then for
  // the one record its stamp (4), the package header (14) and the payload (3).
  ASSERT_EQ(size_t(s.Size()), n + 8 + 108 + 4 + 4 + 14 + 3);
  EXPECT_EQ(0, std::memcmp(b, info.Memory(), n));
  double clock = 0;
  std::memcpy(&clock, b + n, 8);
  EXPECT_EQ(clock, 2.5);
  EXPECT_EQ(std::vector<uint8_t>(b + n + 8, b + n + 116), std::vector<uint8_t>(108, 0));
  // The count 1, followed by the stamp 2.5 as a float.
  EXPECT_EQ(std::vector<uint8_t>(b + n + 116, b + n + 124), Bytes({1, 0, 0, 0, 0, 0, 0x20, 0x40}));
  EXPECT_EQ(std::vector<uint8_t>(b + n + 124, b + s.Size()),
            Bytes({3, 0, 0, 0, 0xB0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, acAddWaypoint, 0, 0}));
}

TEST_F(RecordManagerTest, DamagedReplayDataRaisesAndLeavesNoRecords) {
  StartRecording();
  World.Groups.AddWaypoint(Group);
  Manager.Tick();
  World.Groups.ClearWaypoints(Group);
  Manager.Tick();
  TMemoryStream good;
  Manager.WriteReplayData(good);
  const std::string bytes(reinterpret_cast<const char*>(good.Memory()), size_t(good.Size()));
  // Both records take 4 + 14 + 3 = 21 bytes, so the count lies 42 + 4 bytes before the end. The
  // first stamp is then at countAt + 4 and the first package length at countAt + 8.
  const size_t countAt = bytes.size() - 2 * (4 + 14 + 3) - 4;
  // Overwrites bytes in place and keeps the size, so each case differs from good data in one
  // field.
  const auto patched = [&](size_t at, std::vector<uint8_t> v) {
    std::string s = bytes;
    std::memcpy(s.data() + at, v.data(), v.size());
    return s;
  };
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"truncated inside a package", bytes.substr(0, bytes.size() - 2)},
      {"truncated before the count", bytes.substr(0, countAt + 2)},
      {"huge count", patched(countAt, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"negative count", patched(countAt, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"length beyond the data", patched(countAt + 8, {0x00, 0x01, 0, 0})},
      {"empty package", patched(countAt + 8, {0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    TXRecordManager reader(nullptr, &World);
    TStringStream s(c.Data);
    EXPECT_THROW(reader.ReadReplayData(s), EReadError) << c.Name;
    // In the first case one whole package precedes the damage, and it must be dropped too: a
    // failed read does not leave half a recording.
    EXPECT_EQ(reader.GetRecordCount(), 0) << c.Name;
  }
}

TEST_F(RecordManagerTest, DestroyRequestsAreFreedOnceAfterAllPackagesAndTagPasses) {
  TXGameObject* o = World.AddObject(P0, 8);
  TXGameObject* gone = World.AddObject(P0, 9);
  Manager.RequestDestroy(o);
  // A repeated request for the same object is not added again; otherwise the object would be freed
  // twice.
  Manager.RequestDestroy(o);
  Manager.RequestDestroy(gone);
  EXPECT_EQ(Manager.GetDestroyRequestCount(), 2);
  World.FreeObject(gone);  // freed elsewhere: the request is dropped
  RecordNotes().clear();
  // Object states with seed 1 for object 8, which is also waiting to be destroyed.
  TXPackage* p = kvrtest::ActionPackage(Bytes({9, 1, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0x18, 1, 0, 0, 0}));
  Manager.SetMode(2);
  ASSERT_TRUE(Manager.StorePackage(p));
  Manager.SetMode(1);
  Manager.Tick();
  // The object is still there for the package and its tag pass, and is freed after both. Object 9
  // leaves no note, as its request went with it.
  EXPECT_EQ(RecordNotes(), (std::vector<std::string>{"tag 8 seed 1", "free 8"}));
  EXPECT_EQ(Manager.GetDestroyRequestCount(), 0);
  Manager.RequestDestroy(World.AddObject(P0, 10));
  Manager.ClearDestroyRequests();
  // This Tick would have freed object 10 had its request not been cleared.
  Manager.Tick();
  EXPECT_EQ(World.GetObjectByUniqId(10)->UniqueId, 10);
}

TEST_F(RecordManagerTest, ExecutePackageFailuresEndThePackage) {
  kvrtest::TLogCapture log;
  // Waypoints shows how far a package got. Action 10 adds a waypoint to group 0, so {10, 0, 0, 13,
  // 10, 0, 0} ends with 1: the action before the bad code keeps its effect, and the one after it
  // does not run.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Payload;
    const char* Line;
    int Waypoints;  // of group 0 afterwards
  } cases[] = {
      {"unknown code", Bytes({10, 0, 0, 13, 10, 0, 0}), "Invalid action id", 1},
      {"code 12 with a missing group", Bytes({10, 0, 0, 12, 0, 5, 0, 0, 10, 0, 0}), "Invalid action format", 1},
      {"group reference none", Bytes({11, 255}), "Invalid action format", 0},
      {"custom record with an unknown owner kind", Bytes({0, 9, 10, 0, 0}), "Invalid action format", 0},
      {"custom record of an unknown group", Bytes({0, 1, 0, 7, 0, 0, 0, 0, 0, 1}), "Invalid action format", 0},
      {"synch record without terminator", Bytes({8, 3, 0, 2, 0, 0, 5, 0, 0, 0}), "Invalid action format", 0},
      {"synch register above 7", Bytes({8, 3, 0, 5, 8, 1, 0, 0, 0, 0}), "Invalid synch action", 0},
      {"unknown synch entry", Bytes({8, 3, 0, 9, 0}), "Invalid synch action", 0},
      {"object states of an unknown object", Bytes({9, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0, 8, 0, 0, 0, 0}),
       "Invalid synch package: unknown gameobject 77", 0},
      {"object states count beyond the payload", Bytes({9, 0, 0, 0, 0xFF, 0xFF, 0, 0}), "Invalid action format", 0},
      {"truncated move", Bytes({2, 0, 0, 1, 2}), "Invalid action format", 0},
  };
  for (const TCase& c : cases) {
    // Cleared for each case, since several expect the same line and could otherwise match an
    // earlier one.
    log.Clear();
    RecordNotes().clear();
    Group->Waypoints = 0;
    // ExecutePackage takes a reference, so the test owns the package and frees it.
    std::unique_ptr<TXPackage> p(kvrtest::ActionPackage(c.Payload));
    EXPECT_FALSE(Manager.ExecutePackage(*p)) << c.Name;
    EXPECT_EQ(Group->Waypoints, c.Waypoints) << c.Name;
    EXPECT_TRUE(log.Contains(c.Line)) << c.Name << "\n" << log.Text();
  }
  // A variable entry for an index outside the stack writes nothing.
  P0->GlobalStateMachine().SetVarsCount(1);
  // Two integer entries: index 5 with value 9, then index 0 with value 4. The first is read and
  // skipped without growing the stack, and the second must still be applied.
  std::unique_ptr<TXPackage> p(kvrtest::ActionPackage(Bytes({8, 3, 0, 2, 5, 0, 9, 0, 0, 0, 2, 0, 0, 4, 0, 0, 0, 0})));
  EXPECT_TRUE(Manager.ExecutePackage(*p));
  EXPECT_EQ(P0->GlobalStateMachine().GetVarsCount(), 1);
  EXPECT_EQ(P0->GlobalStateMachine().GetIntValueInd(0), 4);
}

TEST_F(RecordManagerTest, CustomRecordsRunTheirStateWithThePackageAsReadSource) {
  StartRecording();
  TXStateMachine& m = Group->Machine;
  int32_t read = 0;
  // The state takes its argument from the package being played; -1 would show that it ran without
  // one.
  const int32_t state = kvrtest::AddNoteState(m, "custom", TXStateFlags::LanServerRecord, [&] {
    TXPackage* p = Manager.GetReadPackage();
    read = p ? p->ReadInteger() : -1;
  });
  ASSERT_TRUE(Manager.BeginCustomPackage(&m, state));
  EXPECT_FALSE(Manager.BeginSynch(&m));  // one record at a time
  // Values written between Begin and End belong to the record, and the state reads them in the
  // same order. 31337 is 0x7A69, stored as 69 7A 00 00.
  Manager.GetOpenPackage()->WriteInteger(31337);
  Manager.EndCustomPackage();
  EXPECT_FALSE(Manager.BeginCustomPackage(&m, 5));  // no such state
  // The refused call for state 5 must not add any bytes to the finished record.
  EXPECT_EQ(kvrtest::PayloadOf(Manager.CurrentPackage()),
            Bytes({0, rokGroup, 0, 0, 0, 0, 0, 0, 0, 0x69, 0x7A, 0, 0, 1}));
  Manager.Tick();
  RecordNotes().clear();
  Manager.SetMode(1);
  Manager.SetClock(10);
  Manager.Tick();
  // The state has no LanClientExecute flag, yet it runs in playback because a package is calling
  // it.
  EXPECT_EQ(RecordNotes(), std::vector<std::string>{"custom"});
  EXPECT_EQ(read, 31337);
  // The read source is valid just while the package's state runs.
  EXPECT_EQ(Manager.GetReadPackage(), nullptr);
}

TEST_F(RecordManagerTest, SynchRecordsCarryVariablesRegistersAndTheGroupsTarget) {
  StartRecording();
  TXStateMachine& m = Group->Machine;
  m.SetVarsCount(3);
  m.SetIntValueInd(0, -5);
  m.SetFloatValueInd(1, 2.5f);
  m.SetValueInd(2, "abc");
  m.Variables()->SetKind(1, 1);  // not marked as changed
  const int32_t state = kvrtest::AddNoteState(m, "synched", 0);
  TTestGroup* target = World.AddGroup(P1);
  Group->StateTarget = target;
  Group->StateTargetPosition = {1, 2, 3};
  Group->StateTargetArrow = 0.75f;
  P0->Seed = 99;
  TXRecordManager::IntRegisters[3] = 123;
  TXRecordManager::StringRegisters[7] = "reg";
  ASSERT_TRUE(Manager.BeginSynch(&m));
  // The second argument asks to send the variable if it is marked as changed. With false it is
  // sent in any case, which is why variable 1 gets in at the second attempt.
  Manager.SynchIntValue(0, true);
  Manager.SynchFloatValue(1, true);  // unchanged: nothing
  Manager.SynchFloatValue(1, false);
  Manager.SynchStringValue(2, false);
  Manager.SynchIntValue(3, false);  // outside the stack: nothing
  Manager.SynchIntRegister(3);
  Manager.SynchStringRegister(7);
  // The registers run from 0 to 7, so 8 is one past the end.
  Manager.SynchIntRegister(8);  // no such register: nothing
  Manager.SynchState(state);
  Manager.EndSynch();
  Manager.Tick();
  const std::vector<uint8_t> payload = LastRecord();
  // A group's synch record starts with more than a player's: after the group reference come the
  // player's seed 99 in three bytes and the group's target, here player 1 and group 0.
  const std::vector<uint8_t> head = Bytes({8, rokGroup, 0, 0, 99, 0, 0, rokGroup, 1, 0});
  ASSERT_GT(payload.size(), head.size());
  // The rest of the payload is not compared byte by byte; playing it back below checks the values.
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 10), head);

  // The map's machine has custom records but no synch records.
  kvrtest::AddNoteState(World.MapMachine, "map", 0);
  // Begin succeeds without opening a package, so callers need no special case for the map; the
  // calls up to EndSynch then write nothing.
  ASSERT_TRUE(Manager.BeginSynch(&World.MapMachine));
  EXPECT_EQ(Manager.GetOpenPackage(), nullptr);
  Manager.SynchState(0);
  Manager.EndSynch();
  EXPECT_EQ(Manager.CurrentPackage().GetSize(), 0u);
  ASSERT_TRUE(Manager.BeginCustomPackage(&World.MapMachine, 0));
  Manager.EndCustomPackage();
  // The map's kind byte stands alone, with no player or group index after it.
  EXPECT_EQ(kvrtest::PayloadOf(Manager.CurrentPackage()), Bytes({0, rokMap, 0, 0, 0, 0, 0, 1}));
  // Drops the map record, so the current package is empty again before the playback part.
  Manager.CurrentPackage().Init(cLanActions);

  // Everything the payload carries is reset first, so the values checked below can come from
  // nowhere else. The registers are static and would otherwise keep what was set above.
  m.SetIntValueInd(0, 0);
  m.SetFloatValueInd(1, 0);
  m.SetValueInd(2, "");
  Group->StateTarget = nullptr;
  Group->StateTargetPosition = {0, 0, 0};
  TXRecordManager::IntRegisters[3] = 0;
  TXRecordManager::StringRegisters[7].clear();
  P0->Seed = 0;
  RecordNotes().clear();
  std::unique_ptr<TXPackage> p(kvrtest::ActionPackage(payload));
  Manager.SetMode(1);
  ASSERT_TRUE(Manager.ExecutePackage(*p));
  EXPECT_EQ(m.GetIntValueInd(0), -5);
  EXPECT_EQ(m.GetFloatValueInd(1), 2.5f);
  EXPECT_EQ(m.GetValueInd(2), "abc");
  EXPECT_EQ(TXRecordManager::IntRegisters[3], 123);
  EXPECT_EQ(TXRecordManager::StringRegisters[7], "reg");
  EXPECT_EQ(Group->StateTarget, target);
  EXPECT_EQ(Group->StateTargetPosition.Z, 3);
  EXPECT_EQ(Group->StateTargetArrow, 0.75f);
  EXPECT_EQ(P0->Seed, 99);
  // Playback, not executing a package: the unflagged state does not run.
  EXPECT_TRUE(RecordNotes().empty());
}

}  // namespace
}  // namespace kvr
