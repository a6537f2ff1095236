// Collision inertia on real game objects: pushing out, mutual separation by mass, wedging against
// immovable objects, the contact limit per frame, going around after being stuck, and the space
// child's check driving the contacts.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/world/partition/PartitionFixtures.h"
#include "world/grid/XCollisionInertia.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {
namespace {

using test::PartitionTest;

class CollisionInertiaTest : public PartitionTest {
protected:
  // A top-level object with inertia on (radius 0.08, delta step 0.01 by default) and no detection,
  // so that only the contacts the test makes happen.
  TXGameObject* Body(float AX, float AZ, float AMass = 1, bool AMovable = true) {
    TXGameObject* o = Make(Plain, {AX, 0, AZ});
    o->SetCollisionInertia(true);
    o->CollisionInertia->CIMass = AMass;
    o->CollisionInertia->CIMovable = AMovable;
    return o;
  }
  static double Gap(TXGameObject* A, TXGameObject* B) {
    const TAffineVector a = A->Position()->GetAsAffineVector(), b = B->Position()->GetAsAffineVector();
    return std::hypot(double(a.X) - b.X, double(a.Z) - b.Z);
  }
  static float X(TXGameObject* A) { return A->Position()->GetAsAffineVector().X; }
  test::TTestClass& Plain = NewClass("Body");
};

TEST_F(CollisionInertiaTest, EqualObjectsPushTheOneReportedSecondOutFully) {
  TXGameObject* a = Body(0, 0);
  TXGameObject* b = Body(0.156f, 0);  // overlap 0.004, below the delta step
  a->CollisionInertia->Contact(b);
  EXPECT_FLOAT_EQ(X(a), 0);
  EXPECT_NEAR(Gap(a, b), 0.16 + 1e-5, 1e-6);
  EXPECT_TRUE(b->HasPushMark());
  EXPECT_FALSE(a->HasPushMark());
  EXPECT_EQ(b->CollisionInertia->Pusher(), a);
  // The movers forget the pusher after their step, and with it the mark.
  b->ClearPusher();
  EXPECT_FALSE(b->HasPushMark());
  EXPECT_EQ(b->CollisionInertia->Pusher(), nullptr);
  // A deeper overlap is pushed out by one delta step only.
  b->Position()->DirectSetAsAffineVector({0.1f, 0, 0});
  a->CollisionInertia->Resolve();
  a->CollisionInertia->Contact(b);
  EXPECT_NEAR(X(b), 0.11, 1e-6);
}

TEST_F(CollisionInertiaTest, AHeavierObjectMovesTheLighterByTheLargerShare) {
  TXGameObject* light = Body(0, 0, 1);
  TXGameObject* heavy = Body(0.152f, 0, 3);  // overlap 0.008
  light->CollisionInertia->Contact(heavy);
  EXPECT_NEAR(X(light), -0.006, 1e-6);
  EXPECT_NEAR(X(heavy), 0.152 + 0.002, 1e-6);
  EXPECT_EQ(heavy->CollisionInertia->Pusher(), light);
  // Beyond the delta step the separation is damped to a tenth.
  TXGameObject* a = Body(5, 0, 1);
  TXGameObject* b = Body(5.06f, 0, 2);  // overlap 0.1
  a->CollisionInertia->Contact(b);
  EXPECT_NEAR(Gap(a, b), 0.06 + 0.01 + 0.09 * 0.1, 1e-5);
}

TEST_F(CollisionInertiaTest, AnImmovableObjectWedgesAndTheWedgedOnePushesOthers) {
  TXGameObject* wall = Body(0, 0, 1, false);
  TXGameObject* a = Body(0.11f, 0);  // overlap 0.05: more than a delta step
  a->CollisionInertia->Contact(wall);
  EXPECT_NEAR(Gap(a, wall), 0.16 + 1e-5, 1e-6);
  EXPECT_FLOAT_EQ(X(wall), 0);
  EXPECT_TRUE(a->CollisionInertia->Wedged());
  // Another object touching the wedged one is pushed instead of it.
  const float at = X(a);
  TXGameObject* c = Body(at + 0.155f, 0);
  c->CollisionInertia->Contact(a);
  EXPECT_FLOAT_EQ(X(a), at);
  EXPECT_NEAR(Gap(a, c), 0.16 + 1e-5, 1e-6);
  // Wedging lasts while the owner keeps touching immovable objects.
  a->CollisionInertia->Resolve();
  EXPECT_TRUE(a->CollisionInertia->Wedged());
  a->CollisionInertia->Contact(c);
  a->CollisionInertia->Resolve();
  EXPECT_FALSE(a->CollisionInertia->Wedged());
}

TEST_F(CollisionInertiaTest, AFifthContactInOneFrameIsIgnored) {
  TXGameObject* a = Body(0, 0);
  TXGameObject* others[5];
  for (int i = 0; i < 5; ++i) {
    const double angle = i * 1.2566;
    others[i] = Body(float(0.15 * std::cos(angle)), float(0.15 * std::sin(angle)));
  }
  for (TXGameObject* o : others) a->CollisionInertia->Contact(o);
  EXPECT_EQ(a->CollisionInertia->ProcessedCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(others[i]->HasPushMark()) << i;
  EXPECT_FALSE(others[4]->HasPushMark());
  EXPECT_NEAR(Gap(a, others[4]), 0.15, 1e-6);
}

TEST_F(CollisionInertiaTest, AnObjectStuckForFiveFramesGoesAroundAndTurnsItsPointWhileItBarelyMoves) {
  TXGameObject* a = Body(0, 0);
  TXGameObject* left = Body(0.15f, -0.05f, 1, false);
  TXGameObject* right = Body(0.15f, 0.05f, 1, false);
  // The three are in collision, so that the side point is kept from frame to frame.
  for (TXGameObject* o : {a, left, right}) {
    TXSpaceChild* c = ChildOf(o);
    c->SetBoundingData(cbdCustom);
    c->SetBoundingMode(cbmSphere);
    c->SetCustomBoundingSphere(0.2f);
    c->SetDetection(true);
  }
  ASSERT_EQ(a->GetCountCollidedObjects(), 2);
  // a heads for a point far beyond the two blockers.
  TXTrackPoint* tp = a->EnsureOwnTrackPoint();
  tp->AddPoint({0, 0, 0});
  tp->AddPoint({10, 0, 0});
  tp->SetMovementMode(mmDoTrackOnce);
  ASSERT_NE(tp->GetActiveMovementMode(), mmNone);
  TXCollisionInertia& ci = *a->CollisionInertia;
  auto frame = [&] {
    // The mover presses a back into the same spot every frame.
    a->Position()->DirectSetAsAffineVector({0, 0, 0});
    ci.Contact(right);
    ci.Contact(left);
    ci.Resolve();
  };
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(ci.StuckCount(), 4);
  EXPECT_FALSE(tp->GetExtPointEnabled());
  frame();
  // Five stuck frames: a side point around the obstacle, and the count starts again.
  EXPECT_EQ(ci.StuckCount(), 0);
  EXPECT_TRUE(tp->GetExtPointEnabled());
  EXPECT_NE(ci.Obstacle(), nullptr);
  EXPECT_EQ(ci.AvoidedObject(), ci.Obstacle());
  EXPECT_FLOAT_EQ(ci.GoAroundAngle(), 0);
  const TAffineVector first = tp->GetExtPoint();
  // Stuck again and again: the obstacles trade places until a go-around point comes out where the
  // last one lay; from then on each round turns it by the rotation speed more.
  int rounds = 0;
  while (ci.GoAroundAngle() == 0 && rounds < 6) {
    for (int i = 0; i < 5; ++i) frame();
    ++rounds;
  }
  ASSERT_FLOAT_EQ(ci.GoAroundAngle(), 5);
  const TAffineVector turned = tp->GetExtPoint();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FLOAT_EQ(ci.GoAroundAngle(), 10);
  const TAffineVector again = tp->GetExtPoint();
  EXPECT_GT(std::hypot(double(again.X) - turned.X, double(again.Z) - turned.Z), 1e-3);
  (void)first;
}

TEST_F(CollisionInertiaTest, TheSpaceChildsCheckDrivesTheContacts) {
  test::TTestClass& mover = NewClass("Mover");
  test::MakeDetecting(mover.Set, 0.2f);
  TXCollisionMeshProperty* m = mover.Set.CollisionMeshProperty();
  m->CIEnabled = true;
  m->CIIntersectRadius = 0.2f;
  m->CIDeltaStep = 1;
  TXGameObject* a = Make(mover, {0, 0, 0});
  TXGameObject* b = Make(mover, {5, 0, 0});
  ASSERT_TRUE(a->GetCollisionInertiaOn());
  EXPECT_FLOAT_EQ(a->GetCollisionIntersectRadius(), 0.2f);
  b->Position()->SetPoint(0.3f, 0, 0);
  // b moved in and was reported first: it pushed a out to the radius sum.
  EXPECT_NEAR(Gap(a, b), 0.4 + 1e-5, 1e-5);
  EXPECT_TRUE(a->HasPushMark());
  EXPECT_FALSE(b->CollisionInertia->FrameStarted());
  // Switching inertia off frees it and the space child lets go.
  b->SetCollisionInertia(false);
  EXPECT_EQ(b->CollisionInertia, nullptr);
  EXPECT_EQ(ChildOf(b)->CollisionInertia, nullptr);
  b->Position()->SetPoint(0.35f, 0, 0);
}

}  // namespace
}  // namespace kvr
