#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "render/scene/KVRScene.h"

namespace {

using kvr::TKVRBaseSceneObject;
using kvr::TMatrix4f;
using kvr::TVector4f;

// A scene that counts what its objects tell it.
class TCountingScene : public kvr::TKVRSceneBase {
public:
  int Notices = 0, LightsAdded = 0, LightsRemoved = 0, Updates = 0;
  void NotifyChange(kvr::TObject*) override {
    if (Updates == 0) ++Notices;
  }
  void AddLights(TKVRBaseSceneObject*) override { ++LightsAdded; }
  void RemoveLights(TKVRBaseSceneObject*) override { ++LightsRemoved; }
  void BeginUpdate() override { ++Updates; }
  void EndUpdate() override {
    if (--Updates == 0) ++Notices;
  }
  void AdoptStreamedObject(TKVRBaseSceneObject*) override {}
};

// The scene's object root: its own matrix is left out of its children's.
class TRoot : public TKVRBaseSceneObject {
public:
  bool IsRoot() const override { return true; }
};

void ExpectMatrix(const TMatrix4f& m, const std::vector<std::vector<float>>& rows, float tol = 1e-6f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[r][c], rows[r][c], tol) << "row " << r << " col " << c;
}

void ExpectVector(const TVector4f& v, float x, float y, float z, float tol = 1e-6f) {
  EXPECT_NEAR(v.X, x, tol);
  EXPECT_NEAR(v.Y, y, tol);
  EXPECT_NEAR(v.Z, z, tol);
}

const std::vector<std::vector<float>> kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

TEST(SceneObject, FreshObjectIsTheIdentityBelowARoot) {
  TRoot root;
  root.Position()->SetPoint(5, 5, 5);  // a root's own matrix does not reach its children
  auto* o = root.AddNewChild<TKVRBaseSceneObject>();
  ExpectMatrix(o->GetLocalMatrix(), kIdentity);
  ExpectMatrix(o->GetAbsoluteMatrix(), kIdentity);
  ExpectMatrix(o->GetInverseAbsoluteMatrix(), kIdentity);
  EXPECT_EQ(o->Parent(), &root);
  EXPECT_EQ(o->GetIndex(), 0);
}

// Every child answers its place after any mix of adding, inserting, moving, reordering and freeing
// children of two parents (each check asks every child, so the next step finds places remembered).
TEST(SceneObject, ChildrenKnowTheirPlaceThroughEveryChange) {
  TRoot left, right;
  TKVRBaseSceneObject* parents[] = {&left, &right};
  std::mt19937 random(31);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  auto check = [&](int step) {
    for (TKVRBaseSceneObject* parent : parents)
      for (int i = 0; i < parent->GetCount(); ++i)
        ASSERT_EQ(parent->GetChild(i)->GetIndex(), i) << "step " << step;
  };
  for (int step = 0; step < 600; ++step) {
    TKVRBaseSceneObject* parent = parents[pick(2)];
    TKVRBaseSceneObject* other = parent == &left ? &right : &left;
    const int count = parent->GetCount();
    TKVRBaseSceneObject* child = count ? parent->GetChild(pick(count)) : nullptr;
    switch (count < 12 ? 0 : pick(5)) {
      case 0: parent->AddNewChild<TKVRBaseSceneObject>(); break;
      case 1: other->Insert(pick(other->GetCount() + 1), child); break;
      case 2: child->SetIndex(pick(count)); break;
      case 3: child->MoveTo(other); break;
      case 4: delete child; break;
    }
    check(step);
    if (HasFatalFailure()) return;
  }
  // Freeing and moving away start at 12 children: both lists stay long enough to shift places.
  EXPECT_GE(left.GetCount(), 11);
  EXPECT_GE(right.GetCount(), 11);
}

TEST(SceneObject, DirectionAndUpStayOrthonormal) {
  struct Case {
    const char* name;
    float dx, dy, dz;
    std::vector<std::vector<float>> local;
  };
  const Case cases[] = {
      {"direction along X", 1, 0, 0, {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
      // Parallel to Up: the side axis comes from the Z fallback and Up becomes (0, 0, -1).
      {"direction parallel to up", 0, 1, 0, {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}},
      {"unnormalised direction", 0, 0, -4, {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKVRBaseSceneObject o;
    o.Direction()->SetVector(c.dx, c.dy, c.dz);
    ExpectMatrix(o.GetLocalMatrix(), c.local);
  }
  // A null vector given to the setter is ignored.
  TKVRBaseSceneObject o, zero;
  zero.Direction()->Initialize({0, 0, 0, 0});
  o.SetDirection(zero.Direction());
  ExpectVector(o.Direction()->AsVector(), 0, 0, 1);
}

TEST(SceneObject, TreeMatricesFollowMoveToAndInsert) {
  TRoot root;
  auto* a = root.AddNewChild<TKVRBaseSceneObject>();
  auto* b = root.AddNewChild<TKVRBaseSceneObject>();
  a->Position()->SetPoint(10, 0, 0);
  a->Direction()->SetVector(1, 0, 0);  // rows (0,0,-1) (0,1,0) (1,0,0)
  b->Position()->SetPoint(0, 3, 0);
  b->Scale()->SetVector(2, 2, 2);
  auto* c = a->AddNewChild<TKVRBaseSceneObject>();
  c->Position()->SetPoint(0, 0, 5);
  ExpectVector(c->AbsolutePositionRef(), 15, 0, 0);
  ExpectMatrix(c->GetAbsoluteMatrix(), {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {15, 0, 0, 1}});

  c->MoveTo(b);
  EXPECT_EQ(c->Parent(), b);
  EXPECT_EQ(a->GetCount(), 0);
  // (0, 0, 5) scaled by 2 and moved by (0, 3, 0).
  ExpectMatrix(c->GetAbsoluteMatrix(), {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 3, 10, 1}});
  TVector4f local;
  c->AbsoluteVectorToLocal({0, 3, 10, 1}, local);
  ExpectVector(local, 0, 0, 0, 1e-5f);
  // Absolute times inverse is the identity for a scaled parent too.
  ExpectMatrix(kvr::MatrixMultiply(c->GetAbsoluteMatrix(), c->GetInverseAbsoluteMatrix()), kIdentity, 1e-5f);

  a->Insert(0, c);
  EXPECT_EQ(b->GetCount(), 0);
  EXPECT_EQ(a->GetChild(0), c);
  ExpectVector(c->AbsolutePositionRef(), 15, 0, 0);
  ExpectMatrix(kvr::MatrixMultiply(c->GetAbsoluteMatrix(), c->GetInverseAbsoluteMatrix()), kIdentity, 1e-5f);

  // Only the moved object's subtree goes stale.
  b->GetAbsoluteMatrix();
  c->GetInverseAbsoluteMatrix();
  a->Translate(1, 0, 0);
  EXPECT_TRUE(a->HasChange(kvr::cfLocalMatrixStale));
  EXPECT_TRUE(c->HasChange(kvr::cfAbsoluteMatrixStale));
  EXPECT_TRUE(c->HasChange(kvr::cfInverseMatrixStale));
  EXPECT_FALSE(c->HasChange(kvr::cfLocalMatrixStale));
  EXPECT_FALSE(b->HasChange(kvr::cfAbsoluteMatrixStale));
  ExpectVector(c->AbsolutePositionRef(), 16, 0, 0);
}

TEST(SceneObject, ChangeNoticesReachTheSceneOutsideBrackets) {
  TCountingScene scene;
  TRoot root;
  root.SetScene(&scene);
  auto* a = root.AddNewChild<TKVRBaseSceneObject>();
  EXPECT_EQ(a->Scene(), &scene);
  EXPECT_EQ(scene.LightsAdded, 1);
  scene.Notices = 0;

  a->SetVisible(false);
  a->SetVisible(false);
  EXPECT_EQ(scene.Notices, 1);
  a->BeginUpdate();
  a->SetShowAxes(true);
  a->SetObjectsSorting(kvr::osRenderFarthestFirst);
  EXPECT_EQ(scene.Notices, 1);
  a->EndUpdate();
  EXPECT_EQ(scene.Notices, 2) << "one notice when the bracket closes";

  // The first StructureChanged notifies, a second one only for direct-draw objects.
  a->ClearStructureChanged();
  a->StructureChanged();
  a->StructureChanged();
  EXPECT_EQ(scene.Notices, 3);
  a->IncludeObjectStyle(kvr::osDirectDraw);
  a->StructureChanged();
  EXPECT_EQ(scene.Notices, 4);

  // A move marks matrices stale without a notice; removing a child notifies.
  a->Translate(1, 2, 3);
  EXPECT_EQ(scene.Notices, 4);
  auto* c = a->AddNewChild<TKVRBaseSceneObject>();
  a->Remove(c, false);
  EXPECT_EQ(scene.Notices, 5);
  EXPECT_EQ(scene.LightsRemoved, 1);
  EXPECT_EQ(c->Parent(), nullptr);
  EXPECT_EQ(c->Scene(), &scene) << "a removed child keeps its scene";
  c->MoveTo(nullptr);
  EXPECT_EQ(c->Scene(), nullptr);
  delete c;

  // SetIndex opens the scene's bracket: one notice for the whole move.
  auto* b = root.AddNewChild<TKVRBaseSceneObject>();
  root.AddNewChild<TKVRBaseSceneObject>();
  scene.Notices = 0;
  a->SetIndex(99);
  EXPECT_EQ(a->GetIndex(), 2) << "beyond the end moves to the end";
  EXPECT_EQ(scene.Notices, 1);
  EXPECT_EQ(root.GetChild(0), b);
  a->SetIndex(2);
  EXPECT_EQ(scene.Notices, 1) << "same index: nothing";
}

TEST(SceneObject, TransformationEventFiresOncePerStaleCycle) {
  TKVRBaseSceneObject o;
  int changes = 0;
  o.OnTransformationChanged = [&](kvr::TObject*) { ++changes; };
  o.GetLocalMatrix();
  o.Position()->SetPoint(1, 0, 0);
  o.Position()->SetPoint(2, 0, 0);
  EXPECT_EQ(changes, 1) << "the local matrix was already stale";
  o.GetLocalMatrix();
  o.SetTurnAngle(0);  // the value it has: nothing
  EXPECT_EQ(changes, 1);
  o.SetTurnAngle(90);
  EXPECT_EQ(changes, 2);
  EXPECT_FLOAT_EQ(o.TurnAngle(), 90);
}

TEST(SceneObject, RemoveKeepingChildrenAndFindChild) {
  TRoot root;
  auto* first = root.AddNewChild<TKVRBaseSceneObject>();
  auto* mid = root.AddNewChild<TKVRBaseSceneObject>();
  auto* g1 = mid->AddNewChild<TKVRBaseSceneObject>();
  auto* g2 = mid->AddNewChild<TKVRBaseSceneObject>();
  root.Remove(mid, true);
  ASSERT_EQ(root.GetCount(), 3);
  EXPECT_EQ(root.GetChild(0), first);
  EXPECT_EQ(root.GetChild(1), g1);
  EXPECT_EQ(root.GetChild(2), g2);
  EXPECT_EQ(mid->GetCount(), 0);
  delete mid;

  // A grandchild under an earlier sibling wins over a direct child of the same name.
  auto* deep = first->AddNewChild<TKVRBaseSceneObject>();
  deep->SetName("A");
  g2->SetName("a");
  EXPECT_EQ(root.FindChild("a", false), deep);
  EXPECT_EQ(root.FindChild("A", true), g2);
  EXPECT_EQ(root.FindChild("missing", false), nullptr);
}

TEST(SceneObject, ParentMatrixAndIdentityChildStyles) {
  TRoot root;
  auto* p = root.AddNewChild<TKVRBaseSceneObject>();
  p->Position()->SetPoint(1, 2, 3);
  auto* c = p->AddNewChild<TKVRBaseSceneObject>();
  c->Position()->SetPoint(7, 7, 7);
  c->SetParentMatrixMode(true);
  EXPECT_EQ(&c->GetAbsoluteMatrix(), &p->GetAbsoluteMatrix());
  EXPECT_EQ(&c->GetInverseAbsoluteMatrix(), &p->GetInverseAbsoluteMatrix());
  c->SetParentMatrixMode(false);
  ExpectVector(c->AbsolutePositionRef(), 8, 9, 10);

  p->SetIdentityChild(true);
  c->GetAbsoluteMatrix();
  c->GetInverseAbsoluteMatrix();
  p->Translate(1, 0, 0);
  EXPECT_FALSE(c->HasChange(kvr::cfAbsoluteMatrixStale)) << "an identity child's children stay cached";
  ExpectVector(c->AbsolutePositionRef(), 8, 9, 10);
}

TEST(SceneObject, RotationsByAngle) {
  TKVRBaseSceneObject o;
  o.TurnBy(30);
  const TVector4f d = o.Direction()->AsVector(), u = o.Up()->AsVector();
  EXPECT_NEAR(d.X, -0.5f, 1e-6f);  // a turn to the left about +Y
  EXPECT_NEAR(d.Z, std::sqrt(3.0f) / 2, 1e-6f);
  // The angle is -deg(atan2(X, |(Y, Z)|)) = 30, folded for a negative X (Y not negative): -180 - 30.
  EXPECT_NEAR(o.TurnAngle(), -210, 1e-4f);
  o.TurnBy(-30);
  ExpectVector(o.Direction()->AsVector(), 0, 0, 1, 1e-6f);
  ExpectVector(o.Up()->AsVector(), u.X, u.Y, u.Z, 1e-6f);
  EXPECT_NEAR(o.TurnAngle(), 0, 1e-4f);

  TKVRBaseSceneObject p;
  p.PitchBy(90);
  ExpectVector(p.Up()->AsVector(), 0, 0, p.Up()->AsVector().Z, 1e-6f);
  EXPECT_NEAR(std::fabs(p.Direction()->AsVector().Y), 1, 1e-6f);
  EXPECT_NEAR(std::fabs(p.PitchAngle()), 90, 1e-3f);

  TKVRBaseSceneObject r;
  r.RollBy(90);
  ExpectVector(r.Direction()->AsVector(), 0, 0, 1, 1e-6f);
  EXPECT_NEAR(std::fabs(r.Up()->AsVector().X), 1, 1e-6f);

  TKVRBaseSceneObject q;
  q.ResetAndPitchTurnRoll(0, 270, 0);
  EXPECT_FLOAT_EQ(q.TurnAngle(), -90) << "angles are wrapped";
  q.ResetRotations();
  ExpectMatrix(q.GetLocalMatrix(), kIdentity);
  EXPECT_FALSE(q.HasChange(kvr::cfLocalMatrixStale));
}

TEST(SceneObject, SetMatrixAndPointTo) {
  TKVRBaseSceneObject o;
  const TMatrix4f m{{{0, 0, -3, 0}, {0, 2, 0, 0}, {4, 0, 0, 0}, {1, 2, 3, 1}}};
  o.SetMatrix(m);
  ExpectVector(o.Direction()->AsVector(), 1, 0, 0);
  ExpectVector(o.Up()->AsVector(), 0, 1, 0);
  ExpectVector(o.Scale()->AsVector(), 3, 2, 4);
  ExpectVector(o.Position()->AsVector(), 1, 2, 3);
  ExpectMatrix(o.GetLocalMatrix(), {{0, 0, -3, 0}, {0, 2, 0, 0}, {4, 0, 0, 0}, {1, 2, 3, 1}});
  TKVRBaseSceneObject s;
  s.SetScale(o.Scale());
  ExpectVector(s.Scale()->AsVector(), 3, 2, 4);

  TRoot root;
  auto* p = root.AddNewChild<TKVRBaseSceneObject>();
  p->Position()->SetPoint(0, 0, 10);
  auto* c = p->AddNewChild<TKVRBaseSceneObject>();
  c->PointTo({5, 0, 10, 1}, {0, 1, 0, 0});
  ExpectVector(c->Direction()->AsVector(), 1, 0, 0);
  ExpectVector(c->Up()->AsVector(), 0, 1, 0);
  c->SetAbsolutePosition({1, 1, 1, 1});
  ExpectVector(c->Position()->AsVector(), 1, 1, -9);
  EXPECT_EQ(c->Position()->W(), 1);
  EXPECT_NEAR(c->DistanceTo(p), std::sqrt(1.0 + 1 + 81), 1e-5);
  EXPECT_EQ(c->DistanceTo(nullptr), 0);
}

TEST(SceneObject, OrbitKeepsTheDistance) {
  TRoot root;
  auto* target = root.AddNewChild<TKVRBaseSceneObject>();
  auto* cam = root.AddNewChild<TKVRBaseSceneObject>();
  cam->Position()->SetPoint(0, 0, 10);
  cam->OrbitAroundObject(target, 0, 90);
  const TVector4f p = cam->AbsolutePositionRef();
  EXPECT_NEAR(std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z), 10, 1e-4);
  EXPECT_NEAR(p.Y, 0, 1e-4);
  EXPECT_NEAR(std::fabs(p.X), 10, 1e-4) << "a quarter turn about Up";
  cam->OrbitAroundObject(nullptr, 10, 10);
  ExpectVector(cam->AbsolutePositionRef(), p.X, p.Y, p.Z);
}

TEST(SceneObject, AssignCopiesPlacementAndChildren) {
  TRoot root;
  auto* src = root.AddNewChild<TKVRBaseSceneObject>();
  src->Position()->SetPoint(1, 2, 3);
  src->SetShowAxes(true);
  src->SetTag(7);
  src->TagFloat = 2.5f;
  src->AddNewChild<TKVRBaseSceneObject>()->Position()->SetPoint(4, 5, 6);
  TKVRBaseSceneObject copy;
  copy.Assign(src);
  ExpectVector(copy.Position()->AsVector(), 1, 2, 3);
  EXPECT_TRUE(copy.ShowAxes());
  EXPECT_EQ(copy.Tag(), 7);
  EXPECT_EQ(copy.TagFloat, 2.5f);
  ASSERT_EQ(copy.GetCount(), 1);
  ExpectVector(copy.GetChild(0)->Position()->AsVector(), 4, 5, 6);
}

}  // namespace

// A scene object with coordinates of its own, made while it is being constructed, that records
// which coordinates told it of a change.
class TAimingObject : public TKVRBaseSceneObject {
public:
  kvr::TKVRCoordinates Aim{this, {0, 0, 1, 0}, kvr::csVector};
  std::vector<kvr::TKVRCoordinates*> Senders;
  void CoordinateChanged(kvr::TKVRCoordinates* sender) override {
    Senders.push_back(sender);
    TKVRBaseSceneObject::CoordinateChanged(sender);
  }
};

// Coordinates whose owner is a scene object, however the owner reached them, report to the
// object's coordinate handler and not as a plain notice; other owners get the plain notice.
TEST(SceneObject, CoordinatesOfASceneObjectReportToItsCoordinateHandler) {
  TAimingObject o;
  int plainNotices = 0;
  o.Aim.OnNotifyChange = [&](kvr::TObject*) { ++plainNotices; };
  o.Aim.SetVector(1, 0, 0);
  o.Position()->SetPoint(1, 2, 3);
  kvr::TKVRCoordinates later(static_cast<kvr::TPersistent*>(&o), {0, 0, 0, 1}, kvr::csPoint);
  later.SetPoint(4, 5, 6);
  EXPECT_EQ(o.Senders, (std::vector<kvr::TKVRCoordinates*>{&o.Aim, o.Position(), &later}));
  EXPECT_EQ(plainNotices, 0);
  ExpectVector(o.GetLocalMatrix()[3], 1, 2, 3);

  kvr::TKVRUpdateAbleObject value(nullptr);
  kvr::TKVRCoordinates owned(&value, {0, 0, 0, 1}, kvr::csPoint);
  int valueNotices = 0;
  value.OnNotifyChange = [&](kvr::TObject*) { ++valueNotices; };
  owned.SetPoint(1, 1, 1);
  EXPECT_EQ(valueNotices, 1);
}

// Below a parent whose absolute matrix is the identity the child's absolute matrix is its local
// one, bit for bit as the general product forms it: signed zeros, rows of negative entries and
// entries that are not finite included.
TEST(SceneObject, AbsoluteMatrixBelowAnUnmovedParentIsTheProductBitForBit) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const TMatrix4f cases[] = {
      {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3.5f, -2, 7, 1}}},
      {{{-0.0f, 1, 0, 0}, {0, -0.0f, 1, 0}, {-1, -0.0f, -0.0f, -0.0f}, {-0.0f, 0, -0.0f, 1}}},
      {{{-0.0f, -1, -2, -0.0f}, {-0.0f, -0.0f, -0.0f, -0.0f}, {0.5f, -0.25f, -0.0f, 0}, {-3, -0.0f, -1e-30f, -1}}},
      {{{inf, 0, -0.0f, 0}, {0, 1, 0, 0}, {-0.0f, -0.0f, nan, -0.0f}, {1, 2, 3, 1}}},
  };
  for (const TMatrix4f& m : cases) {
    TKVRBaseSceneObject parent;
    auto* child = parent.AddNewChild<TKVRBaseSceneObject>();
    child->SetLocalMatrix(m);
    ASSERT_EQ(std::memcmp(&parent.GetAbsoluteMatrix(), &kvr::IdentityMatrix, sizeof(TMatrix4f)), 0);
    const TMatrix4f expected = kvr::MatrixMultiply(m, parent.GetAbsoluteMatrix());
    EXPECT_EQ(std::memcmp(&child->GetAbsoluteMatrix(), &expected, sizeof(TMatrix4f)), 0) << m[0][0] << " " << m[2][2];
  }
}
