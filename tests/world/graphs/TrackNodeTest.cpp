/*
 * Exercises track node graphs: route searches, nearest-node lookups, graph editing, group paths
 * over a grid, and the streams that store nodes and river key points. Small graphs are built by
 * hand, and nodes get names such as TrackNode0 in the order they are added. A search leaves its
 * result in the list's TrackPoints and PathLength, so a test reads both before it searches again.
 * Links exist twice, as pointers in Neighbours and as names in NeighbourNodes; loading resolves
 * names to pointers where a node of that name exists. Stream tests compare saved bytes, which also
 * covers fields that no assertion names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "script/runtime/XDScriptHandles.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"

using namespace kvr;

namespace {

// The node lies at height 0 in an unnamed group. The factor is set after the node is added,
// because AddTrackNode takes no factor.
TXTrackNode* Add(TXTrackNodeList& list, float x, float z, float factor = 1, int32_t layer = -1) {
  TXTrackNode* node = list.AddTrackNode("", layer, false, {x, 0, z});
  node->DistFactor = factor;
  return node;
}

// A route is stored as bare points, so each one is traced back to a node by its position. This
// needs nodes at distinct positions; a point that matches no node shows up as "?".
std::vector<std::string> RouteNames(const TXTrackNodeList& list) {
  std::vector<std::string> names;
  for (int32_t k = 0; k < list.TrackPoints.Count(); ++k) {
    const TXTrackNode* node = list.FindByPosition(list.TrackPoints[k]);
    names.push_back(node ? node->Name : "?");
  }
  return names;
}

// Two sets count as equal in these tests when their saved bytes are equal.
std::string Saved(const TXTrackNodeSet& set) {
  TMemoryStream s;
  set.SaveToStream(&s);
  return std::string(s.View());
}

TEST(TrackNodeRoutes, DisabledNodesAreOnlyDestinations) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* d = Add(list, 1, 0);
  TXTrackNode* b = Add(list, 2, 0);
  list.Connect(a, d);
  list.Connect(d, b);
  d->Enabled = false;
  // The one way from a to b leads through the disabled d, so the search fails and leaves a length
  // of 0. With d as the goal, the same link may be used.
  EXPECT_FALSE(list.ShortestPathByNodes(a, b, true));
  EXPECT_EQ(list.PathLength, 0);
  EXPECT_TRUE(list.PathExists(a, b));  // reachability ignores Enabled
  ASSERT_TRUE(list.ShortestPathByNodes(a, d, true));
  EXPECT_EQ(RouteNames(list), (std::vector<std::string>{"TrackNode0", "TrackNode1"}));
  EXPECT_FLOAT_EQ(list.PathLength, 1);
}

// The factor compared is that of the node before the goal. In the first case the way through X
// costs 2 * 1 + 2.5 * 1 = 4.5 and the way through Y costs 1 * 2 + 2.5 * 1 = 4.5, the last leg
// being sqrt(4 + 2.25). In the second case both ways cost 2 + 2 = 4. These numbers are exact in
// binary, so the ties are real ones and not broken by rounding.
TEST(TrackNodeRoutes, EqualCostsGoToTheLargerFactorElseTheFirstFound) {
  struct TCase {
    float FactorX, FactorY, Xx, Xz, Yx, Yz, Bx, Bz;
    const char* Via;
  };
  // Via X (found first) and via Y cost the same.
  const TCase cases[] = {
      {1, 2, 2, 0, 0, 1, 2, 2.5f, "TrackNode2"},  // Y's larger factor wins
      {1, 1, 2, 0, 0, 2, 2, 2, "TrackNode1"},     // equal factors: the first found stays
  };
  for (const TCase& c : cases) {
    TXTrackNodeList list;
    TXTrackNode* a = Add(list, 0, 0);
    TXTrackNode* x = Add(list, c.Xx, c.Xz, c.FactorX);
    TXTrackNode* y = Add(list, c.Yx, c.Yz, c.FactorY);
    TXTrackNode* b = Add(list, c.Bx, c.Bz);
    // X is linked before Y so that the search meets it first, which the case with equal factors
    // depends on.
    list.Connect(a, x);
    list.Connect(a, y);
    list.Connect(x, b);
    list.Connect(y, b);
    ASSERT_TRUE(list.ShortestPath(0, 3, true));
    EXPECT_EQ(RouteNames(list), (std::vector<std::string>{"TrackNode0", c.Via, "TrackNode3"})) << c.Via;
  }
}

// A step costs its length times the factor of the node it enters. Through slow that is 1 * 10 + 1
// * 1 = 11, while the longer way through far costs 2 * sqrt(10), about 6.32, and wins.
TEST(TrackNodeRoutes, CostsWeighEnteredNodesAndRoutesAppendUnlessCleared) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* slow = Add(list, 1, 0, 10);
  TXTrackNode* far = Add(list, 1, 3);
  TXTrackNode* b = Add(list, 2, 0);
  list.Connect(a, slow);
  list.Connect(slow, b);
  list.Connect(a, far);
  list.Connect(far, b);
  ASSERT_TRUE(list.ShortestPath(0, 3, true));
  EXPECT_EQ(RouteNames(list), (std::vector<std::string>{"TrackNode0", "TrackNode2", "TrackNode3"}));
  EXPECT_NEAR(list.PathLength, 2 * std::sqrt(10.0), 1e-5);
  // A route from a node to itself is one point. Without clearing, it joins the three points
  // already there, while the length restarts at 0 instead of adding up.
  ASSERT_TRUE(list.ShortestPath(3, 3, false));
  EXPECT_EQ(list.TrackPoints.Count(), 4);
  EXPECT_EQ(list.PathLength, 0);
  // Index 4 is one past the last node; a bad index or a null node gives false.
  EXPECT_FALSE(list.ShortestPath(0, 4, true));
  EXPECT_FALSE(list.ShortestPathByNodes(a, nullptr, true));
  (void)slow;
}

TEST(TrackNodeRoutes, ANodeLinkedToItselfDoesNotBecomeItsOwnPredecessor) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* b = Add(list, 1, 0, 2);  // ties with itself at no distance, with a larger factor
  TXTrackNode* c = Add(list, 2, 0);
  list.Connect(a, b);
  // The self link adds no cost, so b is offered itself as a predecessor at an equal cost, and its
  // factor 2 beats the 1 of a. If the tie rule applied here, walking back from c would circle at b
  // and not reach a.
  list.OneSideConnect(b, b);
  list.Connect(b, c);
  ASSERT_TRUE(list.ShortestPathByNodes(a, c, true));
  EXPECT_EQ(RouteNames(list), (std::vector<std::string>{"TrackNode0", "TrackNode1", "TrackNode2"}));
}

TEST(TrackNodeRoutes, OneWayLinksAndReflection) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* b = Add(list, 5, 0);
  list.OneSideConnect(b, a);
  EXPECT_FALSE(list.ShortestPathByNodes(a, b, true));
  EXPECT_FALSE(list.PathExists(a, b));
  EXPECT_TRUE(list.PathExists(b, a));
  // Reflection adds the missing direction to the one-way link, in the pointers that the search
  // follows and in the stored names alike.
  list.ReflectConnections();
  EXPECT_TRUE(list.ShortestPathByNodes(a, b, true));
  EXPECT_EQ(a->NeighbourNodes, std::vector<std::string>{"TrackNode1"});
}

// The first argument is a layer, with -1 accepting any layer; then come x and z. A bounded node
// that cannot see the point is passed over even when it is the closest, and the next nearest node
// that qualifies is taken.
TEST(TrackNodeLookups, NearestNodeSeesThroughItsFieldOfView) {
  TXTrackNodeList list;
  TXTrackNode* near = Add(list, 0, 0, 1, 2);
  TXTrackNode* other = Add(list, -10, 0, 1, 3);
  near->Bounded = true;  // 180 degrees: everything but what lies exactly behind
  EXPECT_EQ(list.NearestNode(-1, 0, 1), near);
  EXPECT_EQ(list.NearestNode(-1, 5, -1), near);
  // The node near faces +x, so (-1, 0) is exactly behind it. The other node wins at distance 9
  // against 1.
  EXPECT_EQ(list.NearestNode(-1, -1, 0), other);
  // Layer 2 leaves near as the sole candidate, and it does not see the point, so there is no
  // result.
  EXPECT_EQ(list.NearestNode(2, -1, 0), nullptr);
  // The angle counts to either side of the facing direction, not as a full width: (1, 0.9) lies
  // about 42 degrees off and is seen, (1, 1.1) lies about 47.7 degrees off and is not.
  near->FOV = 45;
  EXPECT_EQ(list.NearestNode(-1, 1, 0.9f), near);
  EXPECT_EQ(list.NearestNode(-1, 1, 1.1f), other);
  // Layer 3 excludes near although the point lies right on it.
  EXPECT_EQ(list.NearestNode(3, 0, 0), other);
}

TEST(TrackNodeLookups, AddingTheSamePointTwiceKeepsOneNodeWithTheLastGroup) {
  TXTrackNodeList list;
  TXTrackNode* first = list.AddTrackNode("roads", 1, true, {1, 2, 3});
  // The second call returns the existing node and replaces its group, but the layer 4 it asks for
  // is dropped.
  TXTrackNode* again = list.AddTrackNode("rivers", 4, true, {1, 2, 3});
  EXPECT_EQ(first, again);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(first->Group, "rivers");
  EXPECT_EQ(first->Layer, 1);
  list.AddTrackNode("Rivers", 1, false, {1, 2, 3});
  EXPECT_EQ(list.CountInGroup("rivers"), 1);
  list.ClearGroup("RIVERS");  // ASCII case folded
  EXPECT_EQ(list.Count(), 0);
}

TEST(TrackNodeLookups, DeletingANodeUnlinksItAndKillsItsHandle) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* b = Add(list, 1, 0);
  TXTrackNode* c = Add(list, 2, 0);
  list.Connect(a, b);
  list.Connect(b, c);
  // The handle is a plain number taken before the deletion, so it can be looked up afterwards
  // without touching b.
  const int32_t handle = b->ScriptHandle();
  EXPECT_EQ(TXScriptHandleTable::Instance().Resolve<TXScriptTrackNode>(handle), b);
  list.DeleteNode(1);
  EXPECT_EQ(TXScriptHandleTable::Instance().Resolve<TXScriptTrackNode>(handle), nullptr);
  // Deletion has to clear both forms of the link, the pointers and the names, and moves later
  // nodes down: c goes from index 2 to 1.
  EXPECT_TRUE(a->Neighbours.empty());
  EXPECT_TRUE(c->NeighbourNodes.empty());
  EXPECT_EQ(c->Index, 1);
}

TEST(TrackNodeRoutes, PathBetweenPointsTrimsPointsBehindTheTraveller) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0);
  TXTrackNode* b = Add(list, 10, 0);
  TXTrackNode* c = Add(list, 10, 10);
  list.Connect(a, b);
  list.Connect(b, c);
  // From (5, 0) the first node lies behind: the route starts at B.
  ASSERT_TRUE(list.GetPathBetweenPoints({5, 0, 0}, {10, 0, 11}, -1, -1, true));
  // The points are b, c and the destination itself; the traveller's own position is not part of
  // the route.
  ASSERT_EQ(list.TrackPoints.Count(), 3);
  EXPECT_EQ(list.TrackPoints[0].X, 10);
  EXPECT_EQ(list.TrackPoints[2].Z, 11);
  // Both points nearest to the same node: no route.
  EXPECT_FALSE(list.GetPathBetweenPoints({0, 0, 1}, {1, 0, 0}, -1, -1, true));
}

TEST(TrackNodeEditing, MergeCloseNodesMovesLinksToTheKeptNode) {
  TXTrackNodeList list;
  TXTrackNode* keep = Add(list, 0, 0);
  Add(list, 0.5f, 0);
  TXTrackNode* x = Add(list, 5, 0);
  TXTrackNode* y = Add(list, 0, 5);
  list.Connect(list.GetNode(1), x);
  list.Connect(list.GetNode(1), y);
  // The two nodes about to merge are linked to each other as well. That link must vanish in the
  // merge, or the kept node would end up linked to itself and count three neighbours.
  list.Connect(keep, list.GetNode(1));
  list.MergeCloseNodes(1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_TRUE(keep->LinksTo(x) && x->LinksTo(keep));
  EXPECT_TRUE(keep->LinksTo(y) && y->LinksTo(keep));
  EXPECT_EQ(keep->NeighbourCount(), 2);
}

// The node m lies 0.2 from the line between a and b, within the 0.5 allowed, so the direct link
// becomes two links through m, in both directions. The node off lies 3 away and gains nothing.
TEST(TrackNodeEditing, BreakConnectionsSplitsLinksAtPassingNodes) {
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, 0, 0, 1, 1);
  TXTrackNode* m = Add(list, 5, 0.2f, 1, 1);
  TXTrackNode* b = Add(list, 10, 0, 1, 1);
  TXTrackNode* off = Add(list, 5, 3, 1, 1);  // too far from the line
  list.Connect(a, b);
  list.BreakConnections(0.5f);
  EXPECT_FALSE(a->LinksTo(b));
  EXPECT_FALSE(b->LinksTo(a));
  EXPECT_TRUE(a->LinksTo(m) && m->LinksTo(a) && m->LinksTo(b) && b->LinksTo(m));
  EXPECT_EQ(off->NeighbourCount(), 0);
}

TEST(TrackNodeRoutes, RandomShiftStaysWithinTheOffset) {
  TXTrackNodeList list;
  for (int i = 0; i < 20; ++i) Add(list, float(i), 0);
  list.Offset = 2;
  // A fixed seed makes the shifts repeat from run to run.
  SetRandSeed(7);
  list.RandomizePositions();
  // Guards against a pass by doing nothing: nodes left in place would also satisfy the distance
  // limit.
  bool moved = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TXTrackNode* n = list.GetNode(i);
    // Position keeps the original place and PathPosition holds the shifted one; the small slack in
    // the limit allows for float rounding.
    const double d = std::hypot(n->PathPosition.X - n->Position.X, n->PathPosition.Z - n->Position.Z);
    EXPECT_LE(d, 2.0 + 1e-5);
    moved = moved || d > 0.1;
  }
  EXPECT_TRUE(moved);
}

// A group on a world grid whose move test always arrives: every inner grid point goes.
class TTestGroup : public TXTrackNodeGroup {
 public:
  explicit TTestGroup(TXWorld& world) : Mask(1, 1) {
    Mask.SetItem(0, 0, 1);
    Interface.SetWorld(&world);
    Interface.SetMask(&Mask);
    Interface.SetPriority(50);
    Interface.TestTypeOption = cttoPriority;
    Interface.TestPriorityOption = ctpoGreater;
  }
  TXPath* GroupPathFinder() override { return &Interface.Path(); }
  TAffineVector GroupMoveTest(const TAffineVector& from, const TAffineVector& to) override {
    ++Tests;
    // The result is the place the group ends up at: returning the target means it arrived,
    // returning the start means it could not move.
    return BlockSmoothing ? from : to;
  }
  // Declared before Interface, which is given its address, so that the mask is built first and
  // destroyed last.
  TXCollisionMask Mask;
  TXCollisionInterface Interface;
  bool BlockSmoothing = false;
  int Tests = 0;
};

TEST(TrackNodeRoutes, GroupPathJoinsGridLegsAndTheNodeRoute) {
  TXWorld world(40, 40);
  TTestGroup group(world);
  TXTrackNodeList list;
  TXTrackNode* a = Add(list, -5, -5);
  TXTrackNode* b = Add(list, 5, 5);
  list.Connect(a, b);
  ASSERT_TRUE(list.GetGroupPath(&group, {-8, 0, -8}, {8, 0, 8}));
  // The straight first leg loses its last point (the start node comes from the route), the
  // last leg its first.
  ASSERT_EQ(list.TrackPoints.Count(), 4);
  EXPECT_EQ(list.TrackPoints[0].X, -8);
  EXPECT_EQ(list.TrackPoints[1].X, -5);
  EXPECT_EQ(list.TrackPoints[2].X, 5);
  EXPECT_EQ(list.TrackPoints[3].X, 8);
  // Connect made the link in both directions, so both are removed. With no node route the call
  // fails and also drops the points left by the earlier success.
  a->RemoveNeighbour(b);
  b->RemoveNeighbour(a);
  EXPECT_FALSE(list.GetGroupPath(&group, {-8, 0, -8}, {8, 0, 8}));
  EXPECT_EQ(list.TrackPoints.Count(), 0);
  EXPECT_FALSE(list.GetGroupPath(nullptr, {-8, 0, -8}, {8, 0, 8}));
}

TEST(TrackNodeRoutes, GroupSmoothingDropsPointsTheMoveTestReaches) {
  TXWorld world(8, 8);
  TTestGroup group(world);
  std::vector<TAffineVector> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 0}};
  // The vector is edited in place. When each move arrives, the first and last points remain; when
  // moves are blocked, nothing is dropped.
  TXTrackNodeList::SmoothForGroup(group, points);
  EXPECT_EQ(points.size(), 2u);
  points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}};
  group.BlockSmoothing = true;
  TXTrackNodeList::SmoothForGroup(group, points);
  EXPECT_EQ(points.size(), 3u);
}

// ---- Streams ------------------------------------------------------------------------------------

TXTrackNodeSet MakeSet() {
  TXTrackNodeSet set;
  TXTrackNodeList* roads = set.AddList();
  roads->Offset = 1.5f;
  TXTrackNode* a = roads->AddTrackNode("road", 1, false, {1, 2, 3});
  TXTrackNode* b = roads->AddTrackNode("", 2, false, {-4, 0, 6});
  roads->Connect(a, b);
  // Adds a name without a pointer, as a link to a node that does not exist, to see that it
  // survives saving and loading.
  a->NeighbourNodes.push_back("Missing");
  set.AddList()->AddNode();
  set.ActiveListIndex = 0;
  return set;
}

TEST(TrackNodeStreams, SetRoundTripInsideATerrainSection) {
  // The set sits inside the terrain section between the heights before it and a marker after it.
  const TXTrackNodeSet set = MakeSet();
  TMemoryStream section;
  const int32_t before = 0x12345678, after = 0x0badf00d;
  section.WriteValue(before);
  set.SaveToStream(&section);
  section.WriteValue(after);
  // Skips the four bytes of the value written first. Loading must then start in mid-stream and
  // consume exactly the set's own bytes, or the marker read next would be wrong.
  section.SetPosition(4);
  TXTrackNodeSet loaded;
  loaded.LoadFromStream(&section);
  int32_t marker = 0;
  section.ReadValue(marker);
  EXPECT_EQ(marker, after);
  EXPECT_EQ(Saved(loaded), Saved(set));
  EXPECT_EQ(loaded.ActiveListIndex, 0);
  const TXTrackNodeList* roads = loaded.GetActiveList();
  ASSERT_EQ(roads->Count(), 2);
  const TXTrackNode* a = roads->GetNode(0);
  EXPECT_EQ(a->Name, "TrackNode0");
  EXPECT_EQ(a->Group, "road");
  EXPECT_EQ(a->Layer, 1);
  EXPECT_EQ(a->PathPosition.Z, 3);
  EXPECT_FLOAT_EQ(roads->Offset, 1.5f);
  // The unknown name stays a name; the link to B resolved.
  EXPECT_EQ(a->NeighbourNodes, (std::vector<std::string>{"TrackNode1", "Missing"}));
  EXPECT_EQ(a->Neighbours, std::vector<TXTrackNode*>{roads->GetNode(1)});
}

TEST(TrackNodeStreams, DamagedStreamsRaiseAndLeaveTheSetAsItWas) {
  const std::string good = Saved(MakeSet());
  // Overwrites four bytes of a good stream, so that a single count or length is wrong and the rest
  // stays intact.
  auto patched = [&](size_t offset, int32_t value) {
    std::string bytes = good;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  const std::vector<std::string> damaged = {
      good.substr(0, good.size() - 3),  // cut short
      patched(0, 1 << 28),              // list count
      patched(8, 1 << 27),              // node count of the first list
      patched(28, 1 << 30),             // the first node's name length
      patched(28, -5),
  };
  for (const std::string& bytes : damaged) {
    TXTrackNodeSet set = MakeSet();
    TStringStream stream(bytes);
    // Huge counts must end in a read error: another exception, such as a failed allocation, would
    // not pass. The set must still save to the same bytes, so loading may not alter it before the
    // failure.
    EXPECT_THROW(set.LoadFromStream(&stream), EReadError);
    EXPECT_EQ(Saved(set), good);
  }
}

// ---- River key points -------------------------------------------------------------------------------

TEST(RiverKeyPoints, FileRoundTripKeepsTheFileKeysAndResetsTheRest) {
  TXRiverKeyPointsList list;
  TXRiverKeyPoint* spring = list.AddKeyPoint();
  TXRiverKeyPoint* mouth = list.AddKeyPoint();
  spring->Start = true;
  spring->Group = "north";
  spring->SetPosition({1.5f, 2, -3});
  // Layer, Enabled and FOV are given values other than their defaults so that the checks after
  // loading can show they are reset and not carried by the file.
  spring->DistFactor = 2.5f;
  spring->Layer = 4;
  spring->Enabled = false;
  spring->FOV = 30;
  mouth->Delta = true;
  list.OneSideConnect(spring, mouth);
  spring->NeighbourNodes.push_back("Elsewhere");
  TStringStream file;
  list.SaveToStream(&file);
  file.SetPosition(0);
  TXRiverKeyPointsList loaded;
  // A point present beforehand shows that loading replaces the contents: the count must be 2, not
  // 3.
  loaded.AddKeyPoint();
  loaded.LoadFromStream(&file);
  ASSERT_EQ(loaded.Count(), 2);
  const TXRiverKeyPoint* a = loaded.GetKeyPoint(0);
  const TXRiverKeyPoint* b = loaded.GetKeyPoint(1);
  EXPECT_EQ(a->Name, "KeyPoint0");
  EXPECT_EQ(a->Group, "north");
  EXPECT_EQ(a->PathPosition.X, 1.5f);
  EXPECT_EQ(a->DistFactor, 2.5f);
  EXPECT_TRUE(a->Start && !a->Delta && b->Delta && !b->Start);
  EXPECT_EQ(a->Layer, -1);
  EXPECT_TRUE(a->Enabled);
  EXPECT_EQ(a->FOV, 180);
  // Links come back symmetric; the unknown one stays a name.
  EXPECT_EQ(a->GetNeighbour(0), b);
  EXPECT_EQ(b->GetNeighbour(0), a);
  // Two names but one resolved neighbour, since "Elsewhere" matches no point.
  EXPECT_EQ(a->NeighbourNodes.size(), 2u);
  EXPECT_EQ(a->NeighbourCount(), 1);
  // Every key is written, defaults too.
  const std::string text = file.DataString();
  EXPECT_NE(text.find("Delta"), std::string::npos);
  EXPECT_NE(text.find("DistFactor"), std::string::npos);
}

TEST(RiverKeyPoints, MissingKeysAndNodesKeepDefaults) {
  TXRiverKeyPointsList list;
  auto document = [](bool withPoints) {
    TKVRParserEx doc;
    TKVRParserStruct* section = doc.AddSection(nullptr);
    if (withPoints) {
      // The entry holds nothing but Start, so the name KeyPoint0 checked below has to come from
      // the loader.
      auto* point = new TKVRParserStruct(section->ForceChild("RiverKeyPoints"));
      point->SetName("*");
      point->WriteBoolean("Start", true);
    } else {
      section->WriteInteger("Other", 1);
    }
    TStringStream s;
    doc.SaveToStream(&s);
    s.SetPosition(0);
    return s.DataString();
  };
  TStringStream file(document(true));
  list.LoadFromStream(&file);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetKeyPoint(0)->Name, "KeyPoint0");
  EXPECT_TRUE(list.GetKeyPoint(0)->Start);
  TStringStream none(document(false));
  // A document without the key point section is no error; it empties the list, which held one
  // point until then.
  list.LoadFromStream(&none);
  EXPECT_EQ(list.Count(), 0);
  // Names repeat once points are deleted and new ones added.
  list.AddKeyPoint();
  list.AddKeyPoint();
  list.DeleteNode(0);
  // The new name follows the current count, not the highest number used. After the deletion one
  // point is left, KeyPoint1, so the next is called KeyPoint1 too, and a name does not identify a
  // point uniquely.
  EXPECT_EQ(list.AddKeyPoint()->Name, "KeyPoint1");
}

}  // namespace
