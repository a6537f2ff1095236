// A crowd of detecting objects (spheres and boxes, with and without collision inertia, several
// priorities and release margins) moved about for many steps. Every step's outcome (where each
// object stands, the sectors it is filed in, its partners in pairing order, its inertia's state)
// is folded into one digest, recorded from the straightforward implementation of the collision
// step. Faster ways of filing and testing must find the same partners in the same order and push
// the objects to the same bits; a change of the digest means the behaviour changed. The crowd is
// moved once plainly and once with the loads of the moves ahead started before each move, which
// must change nothing but the caches.
#include <cstring>
#include <random>

#include "tests/world/partition/PartitionFixtures.h"
#include "world/grid/XCollisionInertia.h"

namespace kvr {
namespace {

class CrowdTest : public test::PartitionTest, public ::testing::WithParamInterface<bool> {
protected:
  // FNV-1a over the bytes of each value.
  template <class T>
  void Fold(const T& AValue) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &AValue, sizeof(T));
    for (unsigned char b : bytes) Digest = (Digest ^ b) * 1099511628211ull;
  }
  int32_t IndexOf(const TXGameObject* AObject) const {
    for (size_t i = 0; i < Objects.size(); ++i)
      if (Objects[i] == AObject) return int32_t(i);
    return -1;
  }
  void FoldState() {
    for (TXGameObject* o : Objects) {
      const TAffineVector at = o->Position()->GetAsAffineVector();
      Fold(at.X), Fold(at.Z);
      TXSpaceChild* child = ChildOf(o);
      const TXSectorRange& r = child->SectorRange();
      Fold(r.FirstColumn), Fold(r.FirstRow), Fold(r.LastColumn), Fold(r.LastRow);
      Fold(child->CollidedCount());
      for (int32_t k = 0; k < child->CollidedCount(); ++k) Fold(IndexOf(child->Collided(k)->GameObject()));
      Fold(o->GetCountCollidedObjects());
      if (TXCollisionInertia* ci = o->CollisionInertia.get()) {
        Fold(ci->MoveDirection().X), Fold(ci->MoveDirection().Z);
        Fold(ci->StuckCount()), Fold(ci->Wedged()), Fold(IndexOf(ci->Pusher()));
        Fold(o->HasPushMark());
      }
    }
  }
  uint64_t Digest = 14695981039346656037ull;
  std::vector<TXGameObject*> Objects;
};

TEST_P(CrowdTest, ManyStepsOfMovingDetectingObjectsGiveTheRecordedOutcome) {
  const bool prefetch = GetParam();
  // Four kinds: light and heavy inertia spheres, a box without inertia, an immovable post.
  struct TKind {
    TXCollisionBoundingMode Mode;
    float Radius, Margin;
    bool Inertia, Movable;
    float Mass;
    int32_t Priority;
  };
  const TKind kinds[] = {{cbmSphere, 0.3f, 0.05f, true, true, 1.0f, 0},
                         {cbmSphere, 0.45f, 0.1f, true, true, 3.0f, 2},
                         {cbmAABB, 0.4f, 0.0f, false, true, 1.0f, 1},
                         {cbmSphere, 0.35f, 0.0f, true, false, 1.0f, 0}};
  std::vector<test::TTestClass*> classes;
  for (const TKind& k : kinds) {
    test::TTestClass& c = NewClass("Crowd");
    test::MakeDetecting(c.Set, k.Radius, k.Margin, k.Mode);
    TXCollisionMeshProperty* m = c.Set.CollisionMeshProperty();
    m->Priority = k.Priority;
    m->CustomBoundingAABBMinX = m->CustomBoundingAABBMinZ = -k.Radius;
    m->CustomBoundingAABBMaxX = m->CustomBoundingAABBMaxZ = k.Radius;
    m->CIEnabled = k.Inertia;
    m->CIMovable = k.Movable;
    m->CIMass = k.Mass;
    m->CIIntersectRadius = k.Radius;
    classes.push_back(&c);
  }
  std::mt19937 rng(48);
  auto uniform = [&](float ALo, float AHi) { return ALo + (AHi - ALo) * float(rng() % 100000) / 100000.0f; };
  // 300 objects on 24 x 24 units: several objects share most sectors.
  std::vector<TAffineVector> steps;
  for (int i = 0; i < 300; ++i) {
    const TAffineVector at{uniform(-12, 12), 0, uniform(-12, 12)};
    Objects.push_back(Make(*classes[size_t(i % 4)], at, i % 2));
    steps.push_back({uniform(-0.12f, 0.12f), 0, uniform(-0.12f, 0.12f)});
  }
  FoldState();
  int32_t begun = 0;
  for (int pass = 0; pass < 60; ++pass) {
    // Half the steps go one way, the other half back, so that the crowd stays together; every
    // seventh object stands still.
    const float sign = (pass / 5) % 2 ? -1.0f : 1.0f;
    for (size_t i = 0; i < Objects.size(); ++i) {
      if (prefetch) PrefetchMovesAhead(Objects, i);
      if (i % 7 == 3) continue;
      const TAffineVector at = Objects[i]->Position()->GetAsAffineVector();
      Objects[i]->Position()->SetPoint(at.X + sign * steps[i].X, 0, at.Z + sign * steps[i].Z);
    }
    for (TXGameObject* o : Objects) begun += ChildOf(o)->CollidedCount();
    FoldState();
  }
  // The crowd is dense enough for the digest to cover many pairs.
  EXPECT_GT(begun, 3000);
  EXPECT_EQ(Digest, 11051593692413169686ull) << "digest " << Digest << ", partner entries " << begun;
}

INSTANTIATE_TEST_SUITE_P(PlainAndPrefetched, CrowdTest, ::testing::Bool());

}  // namespace
}  // namespace kvr
