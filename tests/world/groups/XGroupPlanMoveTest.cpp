// The group move planner on a world grid with a wall crossed by a gap, and its edge cases.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/groups/PlanFixture.h"
#include "world/graphs/XTrackNode.h"

namespace kvr::test {
namespace {

// A wall of one unit at x from 0 to 1 across the world, with a gap of 3 units at z from -1.5 to 1.5.
struct TGapWorld : TPlanWorld {
  TGapWorld() {
    Block(0, 1, -30, -1.5f);
    Block(0, 1, 1.5f, 30);
  }
};

TEST(GroupPlanMove, TwelveMembersCrossTheGapInColumns) {
  TGapWorld t;
  // A block before the wall bends the path in open ground, where the corridor is wide.
  t.Block(-9, -7, -16, -4);
  // 4 columns of 1.5 (half width 2.25, wider than the gap) and 3 rows of 1.
  TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1);
  g->SmoothPointsEnd = false;
  g->SmoothPointsStart = false;
  g->NearestPoint = false;
  g->ExtPointsBuild = false;
  g->PlanMove({12, 0, 0});
  EXPECT_TRUE(g->FindPath);
  EXPECT_FALSE(g->DirectPath);
  EXPECT_EQ(g->GetCollectingIndex(), 1);
  EXPECT_EQ(g->GetAlignIndex(), 1);

  const TXGameObjectsGrid& grid = g->GameObjectsGrid();
  std::map<int32_t, std::vector<TPathPoint>> columnPoints;
  size_t plainCount = 0;
  int32_t maxMarker = 0;
  for (TXGameObject* m : g->Members()) {
    const std::vector<TPathPoint> path = PathOf(m);
    ASSERT_GE(path.size(), 2u);
    // One plain point per cross-section, the same for every member of a column.
    std::vector<TPathPoint> plain;
    std::map<int32_t, int32_t> perMarker;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      if (path[i].Marker == 0) plain.push_back(path[i]);
      else ++perMarker[path[i].Marker];
      maxMarker = std::max(maxMarker, path[i].Marker);
      // Nothing stands on the wall, and in the wall only the gap is walked.
      EXPECT_TRUE(t.Free(*g, path[i].X, path[i].Z)) << path[i].X << ", " << path[i].Z;
      if (path[i].X > -0.25f && path[i].X < 1.25f) {
        EXPECT_LE(std::fabs(path[i].Z), 1.5f);
      }
      // Collecting formations only where the corridor is wide: not at the wall.
      if (path[i].Marker > 0) {
        EXPECT_TRUE(path[i].X < -1 || path[i].X > 2) << path[i].X;
      }
    }
    if (plainCount == 0) plainCount = plain.size();
    EXPECT_EQ(plain.size(), plainCount);
    const int32_t column = GridSlotColumn(grid.GetGameObjectPosition(m));
    if (columnPoints.count(column)) EXPECT_EQ(plain, columnPoints[column]);
    else columnPoints[column] = plain;
    // Markers count up from 1, one point per member in each formation.
    for (const auto& [marker, count] : perMarker) EXPECT_EQ(count, 1) << marker;
  }
  EXPECT_GE(plainCount, 3u);
  EXPECT_GE(maxMarker, 1);
  EXPECT_NE(columnPoints[0], columnPoints[3]);

  // Final slots at exact spacing: rows behind Position (against Direction), columns to the right; the
  // front row's centre within a probe step of Position.
  const TAffineVector d = g->Direction, right = VectorRotateAroundY(d, -1.5707964f);
  TAffineVector front{0, 0, 0};
  for (TXGameObject* m : g->Members()) {
    const int32_t slot = grid.GetGameObjectPosition(m);
    const float r = float(GridSlotRow(slot)), c = float(GridSlotColumn(slot));
    const TPathPoint last = PathOf(m).back();
    const TPathPoint corner = PathOf(grid.GetGameObject(0, 0)).back();
    EXPECT_NEAR(last.X, corner.X - d.X * r + right.X * c * 1.5f, 1e-4f);
    EXPECT_NEAR(last.Z, corner.Z - d.Z * r + right.Z * c * 1.5f, 1e-4f);
    EXPECT_EQ(last.Marker, 0);
    if (r == 0) front = AffineVectorAdd(front, TAffineVector{last.X / 4, 0, last.Z / 4});
  }
  EXPECT_LE(PlanarDistance(front, g->Position), 0.5f);
  EXPECT_NEAR(g->Position.X, 12, 0.5f);
  EXPECT_NEAR(g->Position.Z, 0, 0.5f);
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

int32_t MaxMarker(const TXGroup& g) {
  int32_t marker = 0;
  for (TXGameObject* m : g.Members())
    for (const TPathPoint& p : PathOf(m)) marker = std::max(marker, p.Marker);
  return marker;
}

// The grid slot "row,column" of the first member.
std::string FirstSlot(TXGroup& g) { return Slots(g).front(); }
// The first member's slot after the grid of a 3 x 4 formation was mirrored across and along.
std::string MirroredFirstSlot(TXGroup& g) {
  const int32_t slot = g.GameObjectsGrid().GetGameObjectPosition(g.Members()[0]);
  return std::to_string(2 - GridSlotRow(slot)) + "," + std::to_string(3 - GridSlotColumn(slot));
}

TEST(GroupPlanMove, EdgeCases) {
  struct TCase {
    const char* Name;
    // Makes the group and plans; the group is returned for the checks.
    std::function<TXGroup*(TGapWorld&)> Plan;
    std::function<void(TGapWorld&, TXGroup&)> Check;
  };
  const TAffineVector east{1, 0, 0};
  const TCase cases[] = {
      {"a target beyond the map's edge is clamped onto it",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(2, 2, {10, 0, 10}, east);
         g->PlanMove({100, 0, 100});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.FindPath);
         // The edge cell is the last inside the grid: its centre is 23.75.
         EXPECT_NEAR(g.Position.X, 23.75f, 0.3f);
         EXPECT_NEAR(g.Position.Z, 23.75f, 0.3f);
       }},
      {"a target in a blocked cell moves to the nearest free cell",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(2, 2, {-10, 0, -10}, east);
         g->PlanMove({0.2f, 0, 10});
         return g;
       },
       [](TGapWorld& t, TXGroup& g) {
         EXPECT_TRUE(g.FindPath);
         EXPECT_TRUE(t.Free(g, g.Position.X, g.Position.Z));
         EXPECT_NEAR(g.Position.Z, 10.25f, 0.3f);
         EXPECT_TRUE(g.Position.X < 0 || g.Position.X > 1);
       }},
      {"the target is where the group stands: laid out there",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(2, 2, {-10, 0, -10}, east);
         g->PlanMove(g->CentralPosition);
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.FindPath);
         EXPECT_TRUE(g.DirectPath);
         for (TXGameObject* m : g.Members()) EXPECT_EQ(PathOf(m).size(), 1u);
       }},
      {"a clear line with collecting points cancelled",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 4, {-20, 0, -10}, east, 1.5f);
         g->DirectPathColPointCancel = true;
         g->PlanMove({-4, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.DirectPath);
         EXPECT_FALSE(g.MakeCollectingPoints);
         EXPECT_EQ(MaxMarker(g), 0);
       }},
      {"one column walks the corridor's middle and stands on the centre line",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 1, {-14, 0, -10}, east);
         g->SmoothPointsEnd = g->SmoothPointsStart = false;
         g->PlanMove({12, 0, 0});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         ASSERT_TRUE(g.FindPath);
         std::vector<TPathPoint> plain;
         for (TXGameObject* m : g.Members()) {
           std::vector<TPathPoint> path = PathOf(m);
           const TPathPoint last = path.back();
           path.pop_back();
           std::erase_if(path, [](const TPathPoint& p) { return p.Marker > 0; });
           if (plain.empty()) plain = path;
           EXPECT_EQ(path, plain);
           // Rows exactly MinY apart along Direction, within a probe step (0.1) of the centre line.
           const int32_t r = GridSlotRow(g.GameObjectsGrid().GetGameObjectPosition(m));
           const TAffineVector off = AffineVectorSubtract({last.X, 0, last.Z}, g.Position);
           EXPECT_NEAR(float(AffineVectorDotProduct(off, g.Direction)), -float(r), 1e-4f);
           EXPECT_LE(std::fabs(float(AffineVectorDotProduct(off, VectorRotateAroundY(g.Direction, 1.5707964f)))), 0.1f);
         }
       }},
      {"a corridor narrower than the stretch factor allows: no collecting formation",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, east, 1.5f);
         g->StretchFactor = 20;
         g->SmoothPointsEnd = false;
         g->PlanMove({12, 0, 0});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.FindPath);
         EXPECT_EQ(MaxMarker(g), 0);
         for (TXGameObject* m : g.Members()) EXPECT_EQ(PathOf(m).size(), PathOf(g.Members()[0]).size());
       }},
      {"a target behind the group mirrors the formation",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 4, {-6, 0, -10}, east);
         g->UseArrowAngle = false;
         g->TagString = MirroredFirstSlot(*g);
         g->PlanMove({-16, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.BaseReflect);
         EXPECT_FALSE(g.FinalReflect);
         EXPECT_EQ(FirstSlot(g), g.TagString);
       }},
      {"an arrow against the last leg mirrors it again after the corridor",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 4, {-16, 0, -10}, east);
         g->SetAngle(90);
         g->TagString = MirroredFirstSlot(*g);
         g->PlanMove({-6, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_FALSE(g.BaseReflect);
         EXPECT_TRUE(g.FinalReflect);
         EXPECT_NEAR(g.Direction.X, -1, 1e-6f);
         EXPECT_EQ(FirstSlot(g), g.TagString);
       }},
      {"no room behind the target for the rows: they move forward",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(3, 2, {-14, 0, 10}, east);
         g->SetAngle(90);  // facing -X: the wall is behind
         g->PlanMove({-1, 0, 10});
         return g;
       },
       [](TGapWorld& t, TXGroup& g) {
         EXPECT_TRUE(g.PosCorrected);
         for (TXGameObject* m : g.Members()) {
           const TPathPoint last = PathOf(m).back();
           EXPECT_TRUE(t.Free(g, last.X, last.Z)) << last.X;
         }
       }},
      {"Circular with two members stands in a line",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(1, 2, {-16, 0, -10}, east);
         g->Circular = true;
         g->PlanMove({-6, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_FALSE(g.CircularBuilded);
         const TPathPoint a = PathOf(g.Members()[0]).back(), b = PathOf(g.Members()[1]).back();
         EXPECT_NEAR(std::hypot(a.X - b.X, a.Z - b.Z), 1, 1e-4f);
       }},
      {"Circular with four members stands on the ring",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(2, 2, {-16, 0, -10}, east, 0.5f, 0.5f);
         g->Circular = true;
         g->PlanMove({-6, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.CircularBuilded);
         for (TXGameObject* m : g.Members()) {
           const TPathPoint last = PathOf(m).back();
           EXPECT_NEAR(std::hypot(last.X - g.Position.X, last.Z - g.Position.Z), 0.5f, 1e-4f);
         }
       }},
      {"Circular with a spacing of 0 stands in a line",
       [&](TGapWorld& t) {
         TXGroup* g = t.Formation(2, 2, {-16, 0, -10}, east);
         g->Circular = true;
         g->SetMinY(0);
         g->PlanMove({-6, 0, -10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_TRUE(g.FindPath);
         EXPECT_FALSE(g.CircularBuilded);
       }},
      {"no path: the height probe passes over members without points",
       [&](TGapWorld& t) {
         t.Block(-14, -6, 6, 7);
         t.Block(-14, -6, 13, 14);
         t.Block(-14, -13, 6, 14);
         t.Block(-7, -6, 6, 14);
         TXGroup* g = t.Formation(2, 2, {-20, 0, -10}, east);
         g->BVRayCastIntersected = 1;
         g->PlanMove({-10, 0, 10});
         return g;
       },
       [](TGapWorld&, TXGroup& g) {
         EXPECT_FALSE(g.FindPath);
         EXPECT_FALSE(g.DirectPath);
         for (TXGameObject* m : g.Members()) EXPECT_TRUE(PathOf(m).empty());
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGapWorld t;
    TXGroup* g = c.Plan(t);
    c.Check(t, *g);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// What a member's controller holds after a plan, compared bit for bit.
struct TMemberPlan {
  std::vector<TPathPoint> Path;
  int32_t Index = 0;
  bool Ext = false;
  TAffineVector ExtPoint{0, 0, 0};
  bool operator==(const TMemberPlan&) const = default;
};
std::vector<TMemberPlan> PlanOf(const TXGroup& g) {
  std::vector<TMemberPlan> out;
  for (TXGameObject* m : g.Members()) {
    const TXTrackPoint* tp = m->TrackPoint();
    out.push_back({PathOf(m), tp->GetCurrentPointIndex(), tp->GetExtPointEnabled(), tp->GetExtPoint()});
  }
  return out;
}

// The fields a recorded plan carries, with the player's seed.
struct TRecordedPlan {
  int32_t Seed;
  TAffineVector Position, Direction, Central, CentralDirection;
  float Angle;
  bool DesignTime, UseArrowAngle, Circular, CircularBuilded, MakeCollectingPoints, SmoothStart, SmoothEnd;
  bool WidthReflection, HeightReflection, NearestPoint, Additing, CCDirToPos, ExtPointsBuild;
  float ExtAngle, ExtMin, ExtMax;
  explicit TRecordedPlan(const TXGroup& g)
      : Seed(g.GetPlayer()->Seed), Position(g.Position), Direction(g.Direction), Central(g.CentralPosition),
        CentralDirection(g.CentralDirection), Angle(g.Angle), DesignTime(g.DesignTime), UseArrowAngle(g.UseArrowAngle),
        Circular(g.Circular), CircularBuilded(g.CircularBuilded), MakeCollectingPoints(g.MakeCollectingPoints),
        SmoothStart(g.SmoothPointsStart), SmoothEnd(g.SmoothPointsEnd), WidthReflection(g.PermitWidthReflection),
        HeightReflection(g.PermitHeightReflection), NearestPoint(g.NearestPoint), Additing(g.AdditingMode),
        CCDirToPos(g.CCDirToPos), ExtPointsBuild(g.ExtPointsBuild), ExtAngle(g.ExtPointsAngle),
        ExtMin(g.ExtPointsMinDist), ExtMax(g.ExtPointsMaxDist) {}
  void Restore(TXGroup& g) const {
    g.GetPlayer()->Seed = Seed;
    g.Position = Position;
    g.Direction = Direction;
    g.SetCentralPositionAndDirection(Central, CentralDirection);
    g.Angle = Angle;
    g.DesignTime = DesignTime;
    g.UseArrowAngle = UseArrowAngle;
    g.Circular = Circular;
    g.CircularBuilded = CircularBuilded;
    g.MakeCollectingPoints = MakeCollectingPoints;
    g.SmoothPointsStart = SmoothStart;
    g.SmoothPointsEnd = SmoothEnd;
    g.PermitWidthReflection = WidthReflection;
    g.PermitHeightReflection = HeightReflection;
    g.NearestPoint = NearestPoint;
    g.AdditingMode = Additing;
    g.CCDirToPos = CCDirToPos;
    g.ExtPointsBuild = ExtPointsBuild;
    g.ExtPointsAngle = ExtAngle;
    g.ExtPointsMinDist = ExtMin;
    g.ExtPointsMaxDist = ExtMax;
  }
};

TEST(GroupPlanMove, ARestoredPlanDrawsTheSameNumbersAndGivesTheSamePoints) {
  TGapWorld t;
  t.Block(-9, -7, -16, -4);
  TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1);
  g->SetRandomOffset(true);
  g->ExtPointsMaxDist = 0.5f;
  g->ExtPointsAngle = 0.1f;
  g->GetPlayer()->Seed = 4711;
  const TRecordedPlan recorded(*g);
  g->PlanMove({12, 0, 0});
  ASSERT_GE(MaxMarker(*g), 1);
  const std::vector<TMemberPlan> first = PlanOf(*g);
  const int32_t seedAfter = g->GetPlayer()->Seed;
  EXPECT_NE(seedAfter, 4711);

  // Another seed gives other offsets.
  recorded.Restore(*g);
  g->GetPlayer()->Seed = 815;
  g->PlanMove({12, 0, 0});
  EXPECT_NE(PlanOf(*g), first);

  // The replay: the recorded fields and seed, the same target.
  g->Position = {3, 0, 3};
  g->MakeCollectingPoints = false;
  recorded.Restore(*g);
  g->PlanMove({12, 0, 0});
  EXPECT_EQ(PlanOf(*g), first);
  EXPECT_EQ(g->GetPlayer()->Seed, seedAfter);
}

TEST(GroupPlanMove, TheHeightProbeRoutesAMemberStuckInAWallOverTheTrackNodes) {
  TGapWorld t;
  TXGroup* g = t.Formation(1, 3, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1);
  TXGameObject* stuck = g->Members()[0];
  const TAffineVector from = stuck->GetWorldPosition();
  // The member stands in the middle of a wall of 3 x 3 cells: it cannot walk out straight.
  t.Block(from.X - 0.75f, from.X + 0.75f, from.Z - 0.75f, from.Z + 0.75f);
  const TRecordedPlan recorded(*g);
  g->PlanMove({12, 0, -10});
  ASSERT_TRUE(g->FindPath);
  const std::vector<TMemberPlan> plain = PlanOf(*g);
  const int32_t current = stuck->TrackPoint()->GetCurrentPointIndex();
  ASSERT_GE(current, 0);
  const TAffineVector q = stuck->TrackPoint()->GetPoint(current)->Position;

  // A road of two linked nodes on layer 0 (neither the member nor its point is picked or raised),
  // one beside the member and one beside its point, off the line between them.
  const TAffineVector side = AffineVectorScale(AffineVectorNormalize({q.Z - from.Z, 0, from.X - q.X}), 3);
  TXTrackNodeList& nodes = *t.World.TrackNodeSet().AddList();
  TXTrackNode* a = nodes.AddTrackNode("", 0, false, AffineVectorAdd({from.X, 0, from.Z}, side));
  TXTrackNode* b = nodes.AddTrackNode("", 0, false, AffineVectorAdd({q.X, 0, q.Z}, side));
  nodes.Connect(a, b);
  recorded.Restore(*g);
  g->BVRayCastIntersected = 1;
  g->PlanMove({12, 0, -10});

  // The stuck member goes by the road to its point and then on as planned; the others keep theirs.
  std::vector<TPathPoint> expected = {{a->Position.X, a->Position.Z, 0}, {b->Position.X, b->Position.Z, 0}, {q.X, q.Z, 0}};
  for (size_t k = size_t(current); k < plain[0].Path.size(); ++k) expected.push_back(plain[0].Path[k]);
  EXPECT_EQ(PathOf(stuck), expected);
  EXPECT_EQ(stuck->TrackPoint()->GetCurrentPointIndex(), 0);
  const std::vector<TMemberPlan> probed = PlanOf(*g);
  for (size_t i = 1; i < probed.size(); ++i) EXPECT_EQ(probed[i], plain[i]) << "member " << i;
}

TEST(GroupPlanMove, ADeclinedPlanKeepsOnlyThePreparation) {
  TGapWorld t;
  TXGroup* g = t.Formation(2, 2, {-14, 0, -10}, {1, 0, 0});
  g->PlanMove({-4, 0, -10});
  const std::vector<TMemberPlan> before = PlanOf(*g);
  const TAffineVector position = g->Position, direction = g->Direction;
  const int32_t seed = g->GetPlayer()->Seed;
  g->SetCollectingIndex(3);
  g->SetAlignIndex(3);
  for (TXGameObject* m : g->Members()) m->SetPositionDirect(AffineVectorAdd(m->GetWorldPosition(), TAffineVector{2, 0, 0}));
  t.W.Project.NewTime += 1;
  t.W.Records.Playing = true;
  g->PlanMove({12, 0, 5});
  // The preparation: results reset, indices 1, the centre measured where the members now stand.
  EXPECT_FALSE(g->FindPath);
  EXPECT_FALSE(g->DirectPath);
  EXPECT_EQ(g->GetCollectingIndex(), 1);
  EXPECT_EQ(g->GetAlignIndex(), 1);
  EXPECT_NEAR(g->CentralPosition.X, -12, 1e-4f);
  // Nothing after the question.
  EXPECT_EQ(g->Position, position);
  EXPECT_EQ(g->Direction, direction);
  EXPECT_EQ(g->GetPlayer()->Seed, seed);
  EXPECT_EQ(PlanOf(*g), before);
  EXPECT_EQ(t.W.Records.Asked.back(), "PlanMove");
}

// State code of a member that frees the member's group.
void FreeMembersGroup() {
  TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  auto* o = m ? dynamic_cast<TXGameObject*>(m->Owner()) : nullptr;
  if (o && o->Group) delete static_cast<TXGroup*>(o->Group);
}

TEST(GroupPlanMove, StateCodeThatFreesTheGroupEndsThePlan) {
  TXDMScript* script = GetDMScript();
  RegisterGroupTestNatives();
  if (!script->FindFunction("GroupTestFreeMembersGroup"))
    script->Register<&FreeMembersGroup>("procedure GroupTestFreeMembersGroup");
  TGroupClass cls;
  TXStateMachineProperty* sm = cls.Set.StateMachineProperty();
  sm->Enabled = true;
  sm->Active = true;
  sm->ProgressOption = smpoAlways;
  AddState(*sm->StateMachine(), "FreeGroup", "GroupTestFreeMembersGroup;");
  // Freed while the paths are reset (a member was at point 2), or when the start smoothing moves
  // a member's index on.
  for (const bool walking : {true, false}) {
    SCOPED_TRACE(walking ? "reset" : "start smoothing");
    TGapWorld t;
    TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1, &cls.Set);
    TXTrackPoint* tp = g->Members()[5]->EnsureOwnTrackPoint();
    if (walking) {
      for (int i = 0; i < 3; ++i) tp->AddPoint({-14, 0, float(i)});
      tp->SetCurrentPointIndex(2);
    }
    tp->OnStatePointChanged = "FreeGroup";
    g->PlanMove({12, 0, 0});
    EXPECT_EQ(t.W.Groups().Count(), 0);
  }
}

}  // namespace
}  // namespace kvr::test

namespace kvr::test {
namespace {

// A member reaching a collecting point stops and waits; the group's collecting state sends all on.
void WaitHere() {
  TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  auto* o = m ? dynamic_cast<TXGameObject*>(m->Owner()) : nullptr;
  if (!o) return;
  o->TrackPoint()->SetMovementMode(mmNone);
  GroupNotes().push_back("wait " + std::to_string(o->UniqueId));
}
void GoOn() {
  TXGroup* g = RunningGroup();
  if (!g) return;
  for (TXGameObject* m : g->Members()) m->TrackPoint()->SetMovementMode(mmDoTrackOnce);
  GroupNotes().push_back("go");
}

TEST(GroupPlanMove, MembersWalkThePlanAndWaitAtTheFirstCollectingPoint) {
  TXDMScript* script = GetDMScript();
  RegisterGroupTestNatives();
  if (!script->FindFunction("GroupTestWaitHere")) {
    script->Register<&WaitHere>("procedure GroupTestWaitHere");
    script->Register<&GoOn>("procedure GroupTestGoOn");
  }
  TGroupClass cls;
  TXStateMachineProperty* sm = cls.Set.StateMachineProperty();
  sm->Enabled = true;
  sm->Active = true;
  sm->ProgressOption = smpoAlways;
  AddState(*sm->StateMachine(), "Wait", "GroupTestWaitHere;");
  TGapWorld t;
  t.Block(-9, -7, -16, -4);
  AddState(t.W.Machine, "Go", "GroupTestGoOn;");
  TXGroup* g = t.Formation(3, 4, {-14, 0, -10}, {1, 0, 0}, 1.5f, 1, &cls.Set);
  g->StateCollectingPointReached = "Go";
  g->PlanMove({12, 0, 0});
  ASSERT_TRUE(g->FindPath);
  ASSERT_GE(MaxMarker(*g), 1);
  for (TXGameObject* m : g->Members()) {
    TXTrackPoint* tp = m->TrackPoint();
    tp->EpsilonDistance = 0.05f;
    tp->TurnStep = 360;
    tp->SetOnStateCollectingPointReached("Wait");
    tp->SetMovementMode(mmDoTrackOnce);
  }
  GroupNotes().clear();
  // Members walk at 10 units a second, each one a little slower than the one before.
  for (size_t i = 0; i < g->Members().size(); ++i) g->Members()[i]->TrackPoint()->SetMoveStep(1 - 0.03f * float(i));
  for (int32_t step = 0; step < 2000; ++step)
    for (TXGameObject* m : g->Members()) m->TrackPoint()->Progress(0.02);

  // All twelve waited before any went on at marker 1.
  const auto go = std::find(GroupNotes().begin(), GroupNotes().end(), "go");
  ASSERT_NE(go, GroupNotes().end());
  EXPECT_EQ(go - GroupNotes().begin(), 12);
  EXPECT_GE(g->GetCollectingIndex(), 2);
  // Everyone stands at its final slot.
  for (TXGameObject* m : g->Members()) {
    const TPathPoint last = PathOf(m).back();
    EXPECT_NEAR(m->GetWorldPosition().X, last.X, 0.06f);
    EXPECT_NEAR(m->GetWorldPosition().Z, last.Z, 0.06f);
    EXPECT_EQ(m->TrackPoint()->GetMovementMode(), mmNone);
  }
}

}  // namespace
}  // namespace kvr::test
