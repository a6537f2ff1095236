// A game object moved by its track point in its progress steps (the basic and the preset mover, a
// flight landing on the terrain), its animation controller playing the class's cycles at the ends
// of its animations, and the terrain height under the object.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "models/KVRSkeleton.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {
namespace {

using test::Notes;
using test::TTestClass;

// A height field of (2 n + 1) x (2 n + 1) vertices centred on the map's middle.
class THeightGrid : public TXWorldTerrainSource {
public:
  THeightGrid(int32_t AHalf, std::function<float(int32_t, int32_t)> AHeight) : FHalf(AHalf), FHeight(std::move(AHeight)) {}
  float GetHeight(int32_t x, int32_t y) const override { return FHeight(x, y); }
  int32_t GetHeightFieldWidth() const override { return 2 * FHalf + 1; }
  int32_t GetHeightFieldHeight() const override { return 2 * FHalf + 1; }
  int32_t GetTerrainRows() const override { return 2 * FHalf; }
  int32_t GetTerrainColumns() const override { return 2 * FHalf; }
  void GetTileBlockNames(int32_t, int32_t, std::string[4]) const override {}
  int32_t GetAngleTag(float) const override { return 0; }
  bool IsAngleTag(int32_t) const override { return false; }
  int32_t GetTileTag(const std::string&) const override { return 0; }

private:
  int32_t FHalf;
  std::function<float(int32_t, int32_t)> FHeight;
};

// Objects of a walker class (own track point, animated actor of 16 frames in four animations of
// four frames, 100 ms a frame) stepped by their player's partition in ticks of 50 ms.
class GameObjectMoveTest : public testing::Test {
protected:
  void SetUp() override {
    Notes().clear();
    Project.Library = &Library;
    Project.Animations = &Animations;
    Players.SetProject(&Project);
    Players.AddPlayer();
    TXLODActorLibItem* item = Library.Add();
    item->SetLibActorName("Walker");
    TXLODActor* actor = item->LODActor();
    actor->AddCollection()->Name = "Body";
    actor->Reference = aarTransform;
    TSkeletonFrame& frames = actor->TransformationFrameList();
    for (int i = 0; i < 16; ++i) {
      frames.Translations.Add(0, 0, 0);
      frames.Orientations.Add(TQuaternion{0, 0, 0, 1});
    }
    frames.FlushMatrices();
    int32_t first = 0;
    for (const char* name : {"start", "cycle", "stop", "idle"}) {
      TXAnimation* a = actor->OwnAnimations().Add();
      a->SetName(name);
      a->SetEndFrame(first + 3);
      a->SetStartFrame(first);
      first += 4;
    }
    Walker(Class.Set);
  }
  static void Walker(TXProperties& c) {
    c.ActorProperty()->Enabled = true;
    c.ActorProperty()->LODActorName = "Walker";
    TXFrameAnimationProperty* fa = c.FrameAnimationProperty();
    fa->Enabled = true;
    fa->DefaultFrameAnimationName = "idle";
    fa->DefaultFrameAnimationMode = aamLoop;
    TXMoveProperty* move = c.MoveProperty();
    move->Enabled = true;
    move->MoveStep = 1;
    move->MoveStepInterval = 100;
    move->EpsilonDistance = 0.05f;
    TXRotateProperty* rotate = c.RotateProperty();
    rotate->Enabled = true;
    rotate->TurnStep = 30;
    rotate->TurnStepInterval = 100;
    rotate->EpsilonAngle = 0.988f;
  }
  // Made as a player makes them, the actor first. Facing +X: the objects stand with Direction up
  // and turn about it.
  TXGameObject* Make(TXProperties& AClass) {
    auto* o = Space.AddNewChild<TXGameObject>();
    o->SetLODActor(Library.GetItem(0)->LODActor());
    o->SetPlayer(Players.GetPlayer(0));
    o->InitFromProperties(&AClass, {0, 0, 0});
    Players.GetPlayer(0)->RegisterGameObject(o);
    o->Direction()->SetVector(0, 1, 0);
    return o;
  }
  // Partition steps until the predicate holds (at most the ticks given); false when it never did.
  bool StepUntil(TXGameObject* AObject, const std::function<bool()>& ADone, int AMaxTicks = 400) {
    for (int i = 0; i < AMaxTicks && !ADone(); ++i) {
      Time += 0.05;
      AObject->PartitionProgress({0.05, Time});
    }
    return ADone();
  }

  test::TTestProject Project;
  TXPlayers Players;
  TXLODActorLibrary Library;
  TXAnimationsLibrary Animations;
  TTestClass Class{"Walker"};
  std::deque<TTestClass> Classes;
  test::TTestSpace Space;
  double Time = 0;
};

TEST_F(GameObjectMoveTest, WalksItsPathToTheEndBasicOrByPreset) {
  TXTrackPointPreset preset;
  preset.MaxMoveStep = 2;
  TXTrackPointMoveInfo* step = preset.AddItem();
  step->MoveStep = 2;
  step->AccelStart = step->AccelStop = 1;
  step->AnimStart = "start";
  step->AnimCycle = "cycle";
  step->AnimStop = "stop";
  preset.AnimIdle = "idle";
  preset.SortItems();
  test::AddNotingState(Class.Set, "Arrived");
  for (TXTrackPointPreset* used : {static_cast<TXTrackPointPreset*>(nullptr), &preset}) {
    SCOPED_TRACE(used ? "preset" : "basic");
    Notes().clear();
    TXGameObject* o = Make(Class.Set);
    TXTrackPoint* t = o->TrackPoint();
    ASSERT_TRUE(o->HasOwnTrackPoint());
    EXPECT_EQ(t->MoveStepInterval, 100);
    if (used) t->SetCurrentPreset(used);
    t->AddPoint({3, 0, 0});
    t->AddPoint({3, 0, 3});
    t->SetOnStateEndPointReached("Arrived");
    t->SetMovementMode(mmDoTrackOnce);
    // Half-way along the first leg the position has moved, the matrices follow it and the
    // facing is still +X.
    ASSERT_TRUE(StepUntil(o, [&] { return o->GetWorldPosition().X > 1.5f; }));
    EXPECT_FLOAT_EQ(o->GetWorldPosition().X, o->Position()->X());
    EXPECT_NEAR(o->GetTransformedVirtualDirection().X, 1, 1e-4f);
    ASSERT_TRUE(StepUntil(o, [&] { return !Notes().empty(); }));
    EXPECT_EQ(Notes(), std::vector<std::string>{"Arrived"});
    EXPECT_EQ(t->GetMovementMode(), mmNone);
    EXPECT_NEAR(o->GetWorldPosition().X, 3, 0.1f);
    EXPECT_NEAR(o->GetWorldPosition().Z, 3, 0.1f);
    // The object turned onto the second leg, toward +Z.
    const TAffineVector f = o->GetTransformedVirtualDirection();
    EXPECT_NEAR(f.Z, 1, 0.05f);
    EXPECT_NEAR(f.Y, 0, 1e-4f);
    // Resting, it moves no more.
    const TAffineVector at = o->GetWorldPosition();
    StepUntil(o, [] { return false; }, 10);
    EXPECT_EQ(o->GetWorldPosition().X, at.X);
    delete o;
  }
}

TEST_F(GameObjectMoveTest, TerrainHeightUnderTheObject) {
  TXGameObject* o = Make(Class.Set);
  EXPECT_EQ(o->GetTerrainHeight(1, 1), 0);  // no terrain
  // A plane in the vertex indexes: scene X is the column, scene Z the negated row.
  THeightGrid plane(8, [](int32_t x, int32_t y) { return float(x + 2 * y); });
  // A flat field with one raised vertex at scene (1, 1): the cell beside it is split along the
  // diagonal through that vertex.
  THeightGrid bump(8, [](int32_t x, int32_t y) { return x == 1 && y == -1 ? 4.0f : 0.0f; });
  const struct {
    const THeightGrid& Grid;
    float X, Z, Height;
  } cases[] = {{plane, 1.5f, -2.25f, 1.5f + 4.5f}, {plane, -3, 2, -7}, {bump, 0.5f, 0.5f, 2},
               {bump, 0.25f, 0.75f, 1},         {bump, 0.75f, 0.25f, 1}, {bump, 1, 1, 4},
               {bump, 20, 0, 0}};
  for (const auto& c : cases) {
    Project.Terrain = &c.Grid;
    EXPECT_NEAR(o->GetTerrainHeight(c.X, c.Z), c.Height, 1e-5f) << c.X << " " << c.Z;
  }
  // A projectile lands on the terrain under its target.
  Project.Terrain = &plane;
  TXTrackPoint* t = o->TrackPoint();
  t->ArrowStart = {0, 0, 0};
  t->ArrowTarget = {4, 10, -1};
  t->ArrowDirection = AffineVectorNormalize(TAffineVector{4, 0, -1});
  t->ArrowAngle = 45;
  t->ArrowSpeed = 10;
  t->ArrowSpeedFactor = 1;
  t->Fly = true;
  ASSERT_TRUE(StepUntil(o, [&] { return !t->Fly; }));
  EXPECT_FLOAT_EQ(o->Position()->X(), 4);
  EXPECT_FLOAT_EQ(o->Position()->Y(), 4 + 2);
}

TEST_F(GameObjectMoveTest, AnimationCyclesOfTheClassPlayAtTheAnimationEnds) {
  TXAnimationCyclesList* list = Animations.Add("Marching");
  TXAnimationCycles* marching = list->ForceCycles("", "march");
  TXAnimationCycleItem* first = marching->AddItem();
  first->SetAnimationName("start");
  first->SetNumberCycle(2);
  marching->AddItem()->SetAnimationName("cycle");
  TXFrameAnimationProperty* fa = Class.Set.FrameAnimationProperty();
  fa->FrameAnimationCyclesLibName = "marching";
  fa->DefaultFrameAnimationCycles = "march";
  TXGameObject* o = Make(Class.Set);
  TXAnimationController* c = o->GetAnimationController();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetPlayedObject(), o);
  EXPECT_EQ(o->GetAnimationCyclesList(), list);
  EXPECT_TRUE(c->GetEnabled());
  EXPECT_EQ(c->GetCyclesName(), "march");
  EXPECT_EQ(o->GetFrameAnimationName(), "start");

  // The animations that end, in order, as the partition steps the object.
  std::vector<std::string> ended;
  o->EndFrameReachedHandler = [&](TXGameObject* AObject) { ended.push_back(AObject->GetFrameAnimationName()); };
  ASSERT_TRUE(StepUntil(o, [&] { return ended.size() >= 6; }));
  EXPECT_EQ(ended, (std::vector<std::string>{"start", "start", "cycle", "start", "start", "cycle"}));

  // A copy's controller plays for the copy.
  auto* copy = Space.AddNewChild<TXGameObject>();
  copy->Assign(o);
  EXPECT_EQ(copy->GetAnimationController()->GetPlayedObject(), copy);
  EXPECT_EQ(copy->GetAnimationCyclesList(), list);
  EXPECT_EQ(copy->GetFrameAnimationName(), "start");
  for (int i = 0; i < 2; ++i) copy->ProxyActor()->OnEndFrameReached(copy->ProxyActor());
  EXPECT_EQ(copy->GetFrameAnimationName(), "cycle");
  EXPECT_EQ(o->GetFrameAnimationName(), "start");
  delete copy;

  // A class that names no list plays the library's default list; without frame animation the
  // object shows no list, though its controller holds the default one.
  TTestClass& plain = Classes.emplace_back("Walker");
  Walker(plain.Set);
  EXPECT_EQ(Make(plain.Set)->GetAnimationCyclesList(), Animations.DefaultList());
  plain.Set.FrameAnimationProperty()->Enabled = false;
  TXGameObject* still = Make(plain.Set);
  EXPECT_EQ(still->GetAnimationCyclesList(), nullptr);
  EXPECT_EQ(still->GetAnimationController()->GetCyclesList(), Animations.DefaultList());
  EXPECT_FALSE(still->GetAnimationController()->GetEnabled());
}

}  // namespace
}  // namespace kvr
