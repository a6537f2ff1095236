// Space-child collisions: the pair tests with their margins, the setters' clear-and-recheck rules,
// the report order, the 46-byte block, and collision handlers whose state code frees or moves
// objects during a check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "tests/world/partition/PartitionFixtures.h"

namespace kvr {
namespace {

using test::MakeDetecting;
using test::Notes;
using test::PartitionTest;

// A scene child with a box of half-size 0.5 (scaled), detecting by the settings given.
struct TPlain {
  TKVRBaseSceneObject* Object;
  TXSpaceChild* Child;
};

class SpaceChildTest : public PartitionTest {
protected:
  // Detecting plain children: collisions are counted, no handlers run.
  TPlain Plain(const TAffineVector& AAt, TXCollisionBoundingMode AMode, float ARadius, float ADelta,
               TXCollisionBoundingSpace ASpace = cbsProj) {
    auto* o = new TKVRBaseSceneObject();
    o->Position()->SetAsAffineVector(AAt);
    Partition.AddChild(o);
    TXSpaceChild* c = ChildOf(o);
    c->SetBoundingData(cbdCustom);
    c->SetBoundingMode(AMode);
    c->SetBoundingSpace(ASpace);
    c->SetCustomBoundingSphere(ARadius);
    c->UncollideDelta = ADelta;
    c->SetDetection(true);
    return {o, c};
  }
  static bool Paired(const TXSpaceChild* A, const TXSpaceChild* B) {
    for (int32_t i = 0; i < A->CollidedCount(); ++i)
      if (A->Collided(i) == B) return true;
    return false;
  }
};

TEST_F(SpaceChildTest, SpheresCollideOnContactAndSeparateBeyondTheMargin) {
  TPlain a = Plain({0, 0, 0}, cbmSphere, 1, 0.5f);
  TPlain b = Plain({2.5f, 0, 0}, cbmSphere, 1, 0.5f);
  EXPECT_FALSE(Paired(a.Child, b.Child));
  const struct {
    float X;
    bool Collided;
  } steps[] = {{2.0f, true}, {2.9f, true}, {3.0f, true}, {3.01f, false}, {2.5f, false}, {1.99f, true}};
  for (const auto& s : steps) {
    b.Object->Position()->SetPoint(s.X, 0, 0);
    EXPECT_EQ(Paired(a.Child, b.Child), s.Collided) << s.X;
    EXPECT_EQ(Paired(b.Child, a.Child), s.Collided) << s.X;
  }
}

TEST_F(SpaceChildTest, PairTests) {
  // The mover (self) is the second child; the first stays at the origin.
  struct TCase {
    const char* Name;
    TXCollisionBoundingMode Still, Mover;
    TXCollisionBoundingSpace StillSpace, MoverSpace;
    TAffineVector At;
    bool Collided;
  };
  const TCase cases[] = {
      {"boxes sharing a face", cbmAABB, cbmAABB, cbsProj, cbsProj, {1, 0, 0}, true},
      {"boxes apart", cbmAABB, cbmAABB, cbsProj, cbsProj, {1.01f, 0, 0}, false},
      {"boxes on the ground ignore height", cbmAABB, cbmAABB, cbsProj, cbsProj, {0, 5, 0}, true},
      {"boxes in space apart in height", cbmAABB, cbmAABB, cbsProj, cbsAbs, {0, 5, 0}, false},
      {"sphere touching a box in space", cbmAABB, cbmSphere, cbsAbs, cbsAbs, {1.5f, 0, 0}, false},
      {"sphere into a box in space", cbmAABB, cbmSphere, cbsAbs, cbsAbs, {1.49f, 0, 0}, true},
      {"sphere near a box corner on the ground", cbmAABB, cbmSphere, cbsProj, cbsProj, {1.2f, 0, 1.2f}, true},
      {"sphere off a box corner on the ground", cbmAABB, cbmSphere, cbsProj, cbsProj, {1.3f, 0, 1.3f}, false},
      {"one in space makes the test in space", cbmSphere, cbmSphere, cbsAbs, cbsProj, {0, 2.5f, 0}, false},
      {"both on the ground", cbmSphere, cbmSphere, cbsProj, cbsProj, {0, 2.5f, 0}, true},
  };
  for (const TCase& c : cases) {
    Partition.DeleteChildren();
    TPlain still = Plain({0, 0, 0}, c.Still, 1, 0, c.StillSpace);
    // The still box spans -0.5 .. 0.5; the mover's sphere has radius 1, its box 0.5 each way.
    TPlain mover = Plain({9, 0, 9}, c.Mover, c.Mover == cbmSphere ? 1.0f : 0.5f, 0, c.MoverSpace);
    if (c.Mover == cbmSphere && c.Still == cbmAABB) mover.Child->SetCustomBoundingSphere(1);
    mover.Object->Position()->SetAsAffineVector(c.At);
    EXPECT_EQ(Paired(still.Child, mover.Child), c.Collided) << c.Name;
  }
}

TEST_F(SpaceChildTest, BoxesIgnoreTheMarginAndSettersClearAndRecheck) {
  TPlain a = Plain({0, 0, 0}, cbmAABB, 1, 0.5f);
  TPlain b = Plain({0.9f, 0, 0}, cbmAABB, 1, 0.5f);
  ASSERT_TRUE(Paired(a.Child, b.Child));
  b.Object->Position()->SetPoint(1.05f, 0, 0);
  EXPECT_FALSE(Paired(a.Child, b.Child));
  b.Object->Position()->SetPoint(0.9f, 0, 0);
  // A setter that changes nothing keeps the collision (its stamp shows no new check ran).
  const int32_t stamp = Partition.CollisionStamp;
  b.Child->SetCustomBoundingSphere(1);
  b.Child->SetBoundingMode(cbmAABB);
  EXPECT_EQ(Partition.CollisionStamp, stamp);
  EXPECT_TRUE(Paired(a.Child, b.Child));
  // Switching to a small sphere ends the collision and finds none.
  b.Child->SetCustomBoundingSphere(0.1f);
  b.Child->SetBoundingMode(cbmSphere);
  EXPECT_FALSE(Paired(a.Child, b.Child));
  // Detection off leaves the sectors' detectable counts; a lone detecting child searches nothing.
  TXSpaceSector* sector = b.Child->Sectors()[0];
  const int32_t count = sector->DetectableCount;
  b.Child->SetDetection(false);
  EXPECT_EQ(sector->DetectableCount, count - 1);
  b.Child->SetDetectionQuiet(true);
  EXPECT_EQ(sector->DetectableCount, count);
}

TEST_F(SpaceChildTest, TheBlockIs46BytesAndReadsBack) {
  TPlain a = Plain({0, 0, 0}, cbmSphere, 2.5f, 0.25f, cbsAbs);
  a.Child->Priority = -7;
  a.Child->SetCustomBoundingAABB({-1, -2, -3}, {4, 5, 6});
  a.Child->SetUseCameraCollision(true);
  a.Child->SetUseNoSPCull(true);
  TMemoryStream stream;
  a.Child->WriteToStream(stream);
  ASSERT_EQ(stream.Size(), 46);
  uint8_t bytes[46];
  stream.SetPosition(0);
  stream.ReadBuffer(bytes, 46);
  auto f32 = [&](int AAt) {
    float v;
    std::memcpy(&v, bytes + AAt, 4);
    return v;
  };
  int32_t priority;
  std::memcpy(&priority, bytes + 38, 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], cbmSphere);
  EXPECT_EQ(bytes[2], cbdCustom);
  EXPECT_EQ(bytes[3], cbsAbs);
  EXPECT_EQ(f32(4), -1);
  EXPECT_EQ(f32(24), 6);
  EXPECT_EQ(f32(28), 2.5f);
  EXPECT_EQ(bytes[32], 0);
  EXPECT_EQ(bytes[33], 1);
  EXPECT_EQ(f32(34), 0.25f);
  EXPECT_EQ(priority, -7);
  EXPECT_EQ(bytes[42], 1);
  EXPECT_EQ(bytes[43], 0);
  EXPECT_EQ(bytes[44] | bytes[45], 0);

  TPlain b = Plain({5, 0, 5}, cbmAABB, 1, 0);
  b.Child->SetDetection(false);
  stream.SetPosition(0);
  b.Child->ReadFromStream(stream);
  EXPECT_EQ(stream.Position(), 46);
  EXPECT_TRUE(b.Child->GetDetection());
  EXPECT_EQ(b.Child->BoundingMode(), cbmSphere);
  EXPECT_EQ(b.Child->BoundingSpace(), cbsAbs);
  EXPECT_EQ(b.Child->CustomBoundingSphere(), 2.5f);
  EXPECT_EQ(b.Child->Priority, -7);
  EXPECT_TRUE(b.Child->UseNoSPCull());
  EXPECT_EQ(Partition.NeverCulled().size(), 2u);
  TMemoryStream again;
  b.Child->WriteToStream(again);
  EXPECT_EQ(std::memcmp(again.Memory(), bytes, 46), 0);

  // Short or damaged blocks raise and change nothing.
  TMemoryStream shortBlock;
  shortBlock.WriteBuffer(bytes, 45);
  shortBlock.SetPosition(0);
  EXPECT_THROW(b.Child->ReadFromStream(shortBlock), EReadError);
  bytes[1] = 2;
  TMemoryStream damaged;
  damaged.WriteBuffer(bytes, 46);
  damaged.SetPosition(0);
  EXPECT_THROW(b.Child->ReadFromStream(damaged), EReadError);
  EXPECT_EQ(b.Child->BoundingMode(), cbmSphere);
}

// ---- Handlers on game objects -----------------------------------------------------------------------

TXGameObject* GObjectToFree = nullptr;
TXGameObject* GObjectToMove = nullptr;
TAffineVector GMoveTo{0, 0, 0};

namespace natives {
void FreeTarget() {
  if (TXGameObject* o = test::RunningObject()) FreeGameObject(o->CollisionTarget());
}
void FreeMarked() {
  FreeGameObject(GObjectToFree);
  GObjectToFree = nullptr;
}
void MoveMarked() {
  if (GObjectToMove) GObjectToMove->Position()->SetAsAffineVector(GMoveTo);
}
}  // namespace natives

void RegisterNatives() {
  test::RegisterGameObjectTestNatives();
  TXDMScript* m = GetDMScript();
  if (m->FindFunction("PartitionTestFreeTarget")) return;
  m->Register<&natives::FreeTarget>("procedure PartitionTestFreeTarget");
  m->Register<&natives::FreeMarked>("procedure PartitionTestFreeMarked");
  m->Register<&natives::MoveMarked>("procedure PartitionTestMoveMarked");
}

class CollisionEventTest : public PartitionTest {
protected:
  // A detecting class of radius 1 whose collided and uncollided states note the object's name.
  test::TTestClass& Detecting(const std::string& AName, const std::string& AHitCode = {}) {
    RegisterNatives();
    test::TTestClass& c = NewClass(AName);
    MakeDetecting(c.Set, 1);
    test::AddNotingState(c.Set, "Hit", AHitCode);
    test::AddNotingState(c.Set, "Gone");
    c.Set.CollisionMeshProperty()->CollidedStateName = "Hit";
    c.Set.CollisionMeshProperty()->UncollidedStateName = "Gone";
    return c;
  }
  static int Count(const std::string& ANote) { return int(std::count(Notes().begin(), Notes().end(), ANote)); }
};

TEST_F(CollisionEventTest, TheMoverIsReportedFirstOnEqualPriority) {
  test::TTestClass& a = Detecting("A");
  test::TTestClass& b = Detecting("B");
  TXGameObject* still = Make(a, {0, 0, 0});
  TXGameObject* mover = Make(b, {5, 0, 0});
  Notes().clear();
  mover->Position()->SetPoint(1.5f, 0, 0);
  EXPECT_EQ(Notes(), std::vector<std::string>{"Hit"});
  EXPECT_EQ(mover->CollisionTarget(), still);
  EXPECT_EQ(still->CollisionTarget(), nullptr);
  EXPECT_EQ(mover->GetCountCollidedObjects(), 1);
  EXPECT_EQ(still->GetCollidedObject(0), mover);
  mover->Position()->SetPoint(5, 0, 0);
  EXPECT_EQ(mover->GetCountCollidedObjects(), 0);
  // A higher priority goes first whoever moves.
  still->SetCollisionPriority(3);
  mover->Position()->SetPoint(1.5f, 0, 0);
  EXPECT_EQ(still->CollisionTarget(), mover);
}

TEST_F(CollisionEventTest, AFrontRuleRunsOnlyWithinHalfTheFieldOfViewAhead) {
  test::TTestClass& watcher = Detecting("Watcher");
  TXCollisionMeshProperty* m = watcher.Set.CollisionMeshProperty();
  m->CollidedExecRQFr = cerqFront;
  m->CollidedExecRQFOVFr = 60;
  test::TTestClass& other = Detecting("Other");
  other.Set.CollisionMeshProperty()->CollidedStateName.clear();
  // The watcher faces +X; it moves in, so it is reported first.
  for (const auto& [degrees, runs] : std::vector<std::pair<float, bool>>{{0, true}, {25, true}, {35, false}, {90, false}}) {
    Partition.DeleteChildren();
    Notes().clear();
    const double a = degrees * 3.14159265358979 / 180;
    Make(other, {float(1.5 * std::cos(a)), 0, float(1.5 * std::sin(a))});
    TXGameObject* w = Make(watcher, {20, 0, 0});
    w->Position()->SetPoint(0, 0, 0);
    EXPECT_EQ(w->GetCountCollidedObjects(), 1) << degrees;
    EXPECT_EQ(Count("Hit"), runs ? 1 : 0) << degrees;
  }
}

TEST_F(CollisionEventTest, AnEmptyCollidedNameStopsRunsButNotCounting) {
  test::TTestClass& walker = Detecting("Walker");
  test::TTestClass& floor = Detecting("Floor");
  floor.Set.CollisionMeshProperty()->RayCastIntersect = true;
  Make(floor, {0, 0, 0});
  TXGameObject* w = Make(walker, {9, 0, 0});
  w->SetCollidedStateName("");
  Notes().clear();
  w->Position()->SetPoint(1, 0, 0);
  EXPECT_TRUE(Notes().empty());
  EXPECT_EQ(w->RayCastCollidedCount, 1);
  w->Position()->SetPoint(9, 0, 0);
  EXPECT_EQ(w->RayCastCollidedCount, 0);
  EXPECT_EQ(Notes(), std::vector<std::string>{"Gone"});
}

TEST_F(CollisionEventTest, AStateFreeingItsPartnerLeavesNoDanglingPair) {
  test::TTestClass& killer = Detecting("Killer", "PartitionTestFreeTarget;");
  test::TTestClass& victim = Detecting("Victim");
  victim.Set.CollisionMeshProperty()->CollidedStateName.clear();
  Make(victim, {1.5f, 0, 1.0f});
  Make(victim, {1.5f, 0, 0});
  TXGameObject* k = Make(killer, {9, 0, 0});
  Notes().clear();
  k->Position()->SetPoint(0, 0, 0);
  // Each partner was found once, freed by the state, and its collision ended with it.
  EXPECT_EQ(Count("Hit"), 2);
  EXPECT_EQ(Partition.GetCount(), 1);
  EXPECT_EQ(k->GetCountCollidedObjects(), 0);
}

TEST_F(CollisionEventTest, AStateFreeingAnotherPartnerMidCheckIsSafe) {
  test::TTestClass& killer = Detecting("Killer", "PartitionTestFreeMarked;");
  test::TTestClass& victim = Detecting("Victim");
  victim.Set.CollisionMeshProperty()->CollidedStateName.clear();
  // The marked one was added first, so the check reaches it last: it is freed while it waits in
  // the check's snapshot.
  GObjectToFree = Make(victim, {0, 0, 1.5f});
  Make(victim, {1.5f, 0, 0});
  TXGameObject* k = Make(killer, {9, 0, 0});
  k->Position()->SetPoint(0, 0, 0);
  EXPECT_EQ(Count("Hit"), 1);
  EXPECT_EQ(Partition.GetCount(), 2);
  EXPECT_EQ(k->GetCountCollidedObjects(), 1);
  ASSERT_NE(k->GetCollidedObject(0), nullptr);
}

TEST_F(CollisionEventTest, AStateMovingAnotherDetectingObjectReportsEachPairOnce) {
  // The mover's handler moves a third object into contact with the mover: the nested check pairs
  // them, and the outer check must not take the new partner for a new collision again.
  test::TTestClass& mover = Detecting("Mover", "PartitionTestMoveMarked;");
  test::TTestClass& other = Detecting("Other");
  Make(other, {1.5f, 0, 0});
  GObjectToMove = Make(other, {20, 0, 20});
  GMoveTo = {0, 0, 1.5f};
  TXGameObject* m = Make(mover, {9, 0, 0});
  Notes().clear();
  m->Position()->SetPoint(0, 0, 0);
  GObjectToMove = nullptr;
  EXPECT_EQ(m->GetCountCollidedObjects(), 2);
  // The first pair's state ran on the mover, the second's on the third object (it moved in).
  EXPECT_EQ(Count("Hit"), 2);
  TXSpaceChild* self = ChildOf(m);
  for (int32_t i = 0; i < self->CollidedCount(); ++i)
    for (int32_t j = i + 1; j < self->CollidedCount(); ++j) EXPECT_NE(self->Collided(i), self->Collided(j));
}

// A block cut anywhere or holding a bounding mode, data or space out of range is refused with the
// block's message before anything changes: the stream stays where the block starts.
TEST_F(SpaceChildTest, ACutOrDamagedBlockIsRefusedWhereItStarts) {
  TPlain a = Plain({0, 0, 0}, cbmSphere, 2.5f, 0.25f, cbsAbs);
  a.Child->Priority = 9;
  TMemoryStream written;
  a.Child->WriteToStream(written);
  const std::string block(written.View());
  TPlain b = Plain({5, 0, 5}, cbmAABB, 1, 0);
  TMemoryStream before;
  b.Child->WriteToStream(before);
  std::vector<std::string> inputs;
  for (size_t n = 0; n < block.size(); ++n) inputs.push_back("ab" + block.substr(0, n));
  for (const auto& [at, value] : {std::pair{1, 2}, std::pair{2, 3}, std::pair{3, 2}, std::pair{1, 255}}) {
    std::string damaged = block;
    damaged[size_t(at)] = char(value);
    inputs.push_back("ab" + damaged);
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.size());
    TStringStream s(input);
    s.SetPosition(2);
    std::string error;
    try {
      b.Child->ReadFromStream(s);
    } catch (const EReadError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Stream read error (TXSpaceChild)");
    EXPECT_EQ(s.Position(), 2);
    TMemoryStream after;
    b.Child->WriteToStream(after);
    EXPECT_EQ(after.View(), before.View());
  }
  TStringStream whole("ab" + block + "cd");
  whole.SetPosition(2);
  b.Child->ReadFromStream(whole);
  EXPECT_EQ(whole.Position(), 2 + 46);
  EXPECT_EQ(b.Child->Priority, 9);
}

}  // namespace
}  // namespace kvr
