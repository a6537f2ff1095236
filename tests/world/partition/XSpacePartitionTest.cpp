// The space partition: grid geometry and clamping, children kept parallel to their space children,
// sector registration with the AI-region notice, unique ids, the destroy list and the progress
// step by mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/KVRDebug.h"
#include "render/game/XRenderParts.h"
#include "world/partition/XGameObjectCast.h"
#include "tests/world/partition/PartitionFixtures.h"

namespace kvr {
namespace {

using test::PartitionTest;
using test::TCountingObject;

TEST(SpacePartitionGrid, GeometryAndClamping) {
  struct TCase {
    float Width, Depth, Sector;
    int32_t Columns, Rows;
  };
  const TCase cases[] = {{101, 101, 2, 50, 50}, {1, 8, 2, 0, 0}, {8, 1, 2, 0, 0}, {10, 6, 2, 5, 3}, {7.9f, 4, 2, 3, 2}};
  for (const TCase& c : cases) {
    TXSpacePartition p;
    p.SetSize(c.Width, c.Depth, c.Sector, c.Sector);
    EXPECT_EQ(p.Columns(), c.Columns) << c.Width;
    EXPECT_EQ(p.Rows(), c.Rows) << c.Depth;
    if (c.Columns == 0) {
      EXPECT_EQ(p.GetSectorAt(0, 0), nullptr);
      continue;
    }
    // Points outside the grid map to the border sectors.
    EXPECT_EQ(p.ColumnAt(-c.Width / 2 - 100), 0);
    EXPECT_EQ(p.ColumnAt(c.Width * 10), c.Columns - 1);
    EXPECT_EQ(p.RowAt(1e30f), c.Rows - 1);
    EXPECT_NE(p.GetSectorAt(-1e6f, 1e6f), nullptr);
    EXPECT_EQ(p.GetSector(c.Columns, 0), nullptr);
    EXPECT_EQ(p.GetSector(0, -1), nullptr);
  }
  TXSpacePartition p;
  p.SetSize(10, 6, 2, 2);
  EXPECT_FLOAT_EQ(p.SectorCentreX(0), -4);
  EXPECT_FLOAT_EQ(p.SectorCentreZ(2), 2);
  EXPECT_EQ(p.ColumnAt(-4.9f), 0);
  EXPECT_EQ(p.ColumnAt(-3.1f), 0);
  EXPECT_EQ(p.ColumnAt(-2.9f), 1);
  // The bounds run from the first sector's centre to the centre one past the last.
  const TXGroundRect b = p.GetWorldBounds();
  EXPECT_FLOAT_EQ(b.MinX, -4);
  EXPECT_FLOAT_EQ(b.MinZ, -2);
  EXPECT_FLOAT_EQ(b.MaxX, 6);
  EXPECT_FLOAT_EQ(b.MaxZ, 4);
  TXSpaceSector* s = p.GetSector(1, 2);
  EXPECT_FLOAT_EQ(s->GetRect().MinX, -3);
  EXPECT_FLOAT_EQ(s->GetRect().MaxZ, 3);
  s->SetAIRegionCount(2);
  s->SetAIRegionCount(-1);
  EXPECT_EQ(s->AIRegionCount(), 2);
}

// The partition knows whether any sector lies in an AI region, through every change of the
// sectors' counts and of the grid.
TEST(SpacePartitionGrid, KnowsWhetherAnySectorLiesInAnAIRegion) {
  TXSpacePartition p;
  p.SetSize(10, 6, 2, 2);
  EXPECT_FALSE(p.AnySectorInAIRegion());
  TXSpaceSector* a = p.GetSector(1, 2);
  TXSpaceSector* b = p.GetSector(4, 0);
  a->SetAIRegionCount(2);
  EXPECT_TRUE(p.AnySectorInAIRegion());
  b->SetAIRegionCount(1);
  a->SetAIRegionCount(0);
  EXPECT_TRUE(p.AnySectorInAIRegion()) << "one sector still lies in a region";
  b->SetAIRegionCount(-3);
  EXPECT_TRUE(p.AnySectorInAIRegion()) << "a negative count is ignored";
  b->SetAIRegionCount(0);
  EXPECT_FALSE(p.AnySectorInAIRegion());
  // A new grid of the same size takes the former sectors back, set back to no region.
  a->SetAIRegionCount(1);
  p.SetSize(10, 6, 2, 2);
  EXPECT_FALSE(p.AnySectorInAIRegion());
  EXPECT_EQ(p.GetSector(1, 2)->AIRegionCount(), 0);
  p.GetSector(0, 0)->SetAIRegionCount(1);
  p.SetSize(20, 6, 2, 2);
  EXPECT_FALSE(p.AnySectorInAIRegion()) << "a grid of another size";
  p.GetSector(9, 2)->SetAIRegionCount(4);
  EXPECT_TRUE(p.AnySectorInAIRegion());
  p.GetSector(9, 2)->SetAIRegionCount(3);
  EXPECT_TRUE(p.AnySectorInAIRegion());
}

TEST(SpacePartitionGrid, TheRenderTreeMakesItByName) {
  std::unique_ptr<TXSpacePartitionPart> part = CreateRenderPart<TXSpacePartitionPart>("TXSpacePartition");
  EXPECT_NE(dynamic_cast<TXSpacePartition*>(part.get()), nullptr);
  EXPECT_NE(dynamic_cast<TXGameObjectSpace*>(part.get()), nullptr);
}

TEST_F(PartitionTest, ChildrenRegisterInTheSectorsOfTheirBoxAndFollowMoves) {
  // A 1 x 1 box wholly in sector (0, 0): the child starts in no sector and is filed there.
  auto* o = new TCountingObject();
  o->Position()->SetPoint(-31, 0, -31);
  Partition.AddChild(o);
  TXSpaceChild* c = ChildOf(o);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->Sectors().size(), 1u);
  EXPECT_EQ(c->Sectors()[0], Partition.GetSector(0, 0));
  EXPECT_EQ(Partition.GetSector(0, 0)->Children().size(), 1u);
  // Across a sector edge it covers two; moving on leaves the old ones.
  o->Position()->SetPoint(-30, 0, -31);
  EXPECT_EQ(c->Sectors().size(), 2u);
  EXPECT_EQ((c->SectorRange() == TXSectorRange{0, 0, 1, 0}), true);
  o->Position()->SetPoint(0, 0, 0);
  EXPECT_TRUE(Partition.GetSector(0, 0)->Children().empty());
  EXPECT_EQ((c->SectorRange() == TXSectorRange{15, 15, 16, 16}), true);
  EXPECT_EQ(c->Sectors().size(), 4u);
  // A new grid files every child again; a custom box in the sector flag moves it at once.
  Partition.SetSize(16, 16, 4, 4);
  EXPECT_EQ((c->SectorRange() == TXSectorRange{1, 1, 2, 2}), true);
  c->SetCustomBoundingAABB({0.1f, 0, 0.1f}, {0.2f, 0, 0.2f});
  c->SetUseCustAABBinSP(true);
  EXPECT_EQ((c->SectorRange() == TXSectorRange{2, 2, 2, 2}), true);
  EXPECT_EQ(c->Sectors().size(), 1u);
}

// Adding children leaves the matrices the others have worked out as they are; moving the
// partition itself still reaches every child.
TEST_F(PartitionTest, AddingAChildKeepsTheOthersMatricesAndAMoveOfThePartitionReachesThem) {
  auto* a = new TCountingObject();
  a->Position()->SetPoint(3, 1, -2);
  Partition.AddChild(a);
  EXPECT_FLOAT_EQ(a->GetAbsoluteMatrix().V[3].X, 3);
  for (int i = 0; i < 3; ++i) Partition.AddChild(new TCountingObject());
  EXPECT_FALSE(a->HasChange(cfAbsoluteMatrixStale)) << "an add does not move the others";
  EXPECT_FLOAT_EQ(a->GetAbsoluteMatrix().V[3].Z, -2);
  Partition.Position()->SetPoint(10, 0, 0);
  EXPECT_TRUE(a->HasChange(cfAbsoluteMatrixStale));
  EXPECT_FLOAT_EQ(a->GetAbsoluteMatrix().V[3].X, 13);
  auto* b = new TCountingObject();
  b->Position()->SetPoint(1, 0, 0);
  Partition.AddChild(b);
  EXPECT_FLOAT_EQ(b->GetAbsoluteMatrix().V[3].X, 11) << "a new child stands in the moved partition";
  EXPECT_FLOAT_EQ(a->GetAbsoluteMatrix().V[3].X, 13);
}

TEST_F(PartitionTest, AIRegionSectorsRaiseTheNoticeWithTheFormerRange) {
  std::vector<TXSectorRange> notices;
  Partition.OnChildSectorsChanged = [&](TXSpaceChild*, const TXSectorRange& AOld) { notices.push_back(AOld); };
  Partition.GetSector(2, 0)->SetAIRegionCount(1);
  auto* o = new TCountingObject();
  o->Position()->SetPoint(-31, 0, -31);
  Partition.AddChild(o);
  // Between sectors without regions nothing is raised.
  o->Position()->SetPoint(-29, 0, -31);
  EXPECT_TRUE(notices.empty());
  o->Position()->SetPoint(-27, 0, -31);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ((notices[0] == TXSectorRange{1, 0, 1, 0}), true);
  // Leaving it raises again; freeing the child while it is in it too.
  o->Position()->SetPoint(-25, 0, -31);
  EXPECT_EQ(notices.size(), 2u);
  o->Position()->SetPoint(-27, 0, -31);
  EXPECT_EQ(notices.size(), 3u);
  delete o;
  EXPECT_EQ(notices.size(), 4u);
}

TEST_F(PartitionTest, SpaceChildrenStayParallelToTheChildren) {
  auto* a = new TCountingObject();
  auto* b = new TCountingObject();
  auto* c = new TCountingObject();
  Partition.AddChild(a);
  Partition.AddChild(b);
  Partition.Insert(1, c);
  ASSERT_EQ(Partition.SpaceChildren().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Partition.SpaceChildren()[size_t(i)]->SceneObject(), Partition.GetChild(i));
  EXPECT_EQ(Partition.ChildCounter(), 2);  // Insert does not count
  delete c;
  EXPECT_EQ(Partition.SpaceChildren()[1]->SceneObject(), b);
  b->MoveTo(nullptr);
  EXPECT_EQ(Partition.SpaceChildren().size(), 1u);
  delete b;
  Partition.DeleteChildren();
  EXPECT_EQ(Partition.GetCount(), 0);
  EXPECT_TRUE(Partition.SpaceChildren().empty());
  EXPECT_EQ(Partition.ChildCounter(), 0);
}

TEST_F(PartitionTest, EveryChildFindsItsOwnSpaceChildThroughAddsInsertsMovesAndRemovals) {
  auto make = [] { return new TCountingObject(); };
  std::vector<TKVRBaseSceneObject*> seen;
  // Freed objects are forgotten.
  auto free = [&](TKVRBaseSceneObject* AObject) {
    seen.erase(std::remove(seen.begin(), seen.end(), AObject), seen.end());
    delete AObject;
  };
  TXSpacePartition other;
  other.SetSize(8, 8, 2, 2);
  auto* grandchild = new TCountingObject();
  TCountingObject* holder = nullptr;
  struct TStep {
    const char* Name;
    std::function<void()> Do;
  };
  const TStep steps[] = {
      {"adds", [&] { for (int i = 0; i < 6; ++i) Partition.AddChild(make()); }},
      {"an insert at the front", [&] { Partition.Insert(0, make()); }},
      {"an insert in the middle", [&] { Partition.Insert(3, make()); }},
      {"a removal in the middle", [&] { free(Partition.GetChild(2)); }},
      {"a move to the back", [&] { Partition.GetChild(1)->SetIndex(Partition.GetCount() - 1); }},
      {"a move to the front", [&] { Partition.GetChild(4)->SetIndex(0); }},
      {"a move to another parent", [&] { Partition.GetChild(3)->MoveTo(&other); }},
      {"the first removed", [&] { Partition.Remove(Partition.GetChild(0), false); }},
      {"the last freed", [&] { free(Partition.GetChild(Partition.GetCount() - 1)); }},
      {"a removal keeping the children",
       [&] {
         holder = make();
         holder->AddChild(grandchild);
         Partition.Insert(2, holder);
         Partition.Remove(holder, true);
       }},
      {"a new grid", [&] { Partition.SetSize(32, 32, 4, 4); }},
  };
  for (const TStep& step : steps) {
    step.Do();
    ASSERT_EQ(Partition.SpaceChildren().size(), size_t(Partition.GetCount())) << step.Name;
    for (int i = 0; i < Partition.GetCount(); ++i) {
      TKVRBaseSceneObject* child = Partition.GetChild(i);
      TXSpaceChild* space = Partition.SpaceChildOf(child);
      ASSERT_NE(space, nullptr) << step.Name << ", child " << i;
      EXPECT_EQ(space, Partition.SpaceChildren()[size_t(i)]) << step.Name << ", child " << i;
      EXPECT_EQ(space->SceneObject(), child) << step.Name << ", child " << i;
      if (std::find(seen.begin(), seen.end(), child) == seen.end()) seen.push_back(child);
    }
    // Whatever was a child once and is none now has no space child here.
    for (TKVRBaseSceneObject* o : seen)
      if (o->Parent() != &Partition) {
        EXPECT_EQ(Partition.SpaceChildOf(o), nullptr) << step.Name;
      }
  }
  EXPECT_EQ(grandchild->Parent(), &Partition) << "the removed holder's child came to the partition";
  EXPECT_NE(Partition.SpaceChildOf(grandchild), nullptr);
  EXPECT_EQ(other.GetCount(), 1);
  EXPECT_NE(other.SpaceChildOf(other.GetChild(0)), nullptr);
  EXPECT_EQ(Partition.SpaceChildOf(other.GetChild(0)), nullptr) << "another partition's child";
  EXPECT_EQ(Partition.SpaceChildOf(nullptr), nullptr);
  for (TKVRBaseSceneObject* o : seen)
    if (!o->Parent()) delete o;
  delete holder;
}

class TDerivedGameObject : public TXGameObject {};

// Children of mixed classes in several orders: plain objects of one class in a run, game objects,
// game objects of a class made from TXGameObject.
struct TClassMix {
  const char* Name;
  std::vector<char> Kinds;  // p: a plain object, g: a game object, d: one of a class made from it
};
const TClassMix cClassMixes[] = {
    {"plain ones first", {'p', 'p', 'p', 'g', 'd', 'd'}},
    {"made ones in a run", {'d', 'd', 'p', 'd', 'g', 'p', 'd'}},
    {"alternating", {'g', 'p', 'g', 'p', 'd', 'p', 'd'}},
};

// The mix's children, added to the partition in order.
std::vector<TKVRBaseSceneObject*> AddClassMix(TXSpacePartition& APartition, const TClassMix& AMix) {
  std::vector<TKVRBaseSceneObject*> made;
  for (char kind : AMix.Kinds) {
    TKVRBaseSceneObject* o = kind == 'p'   ? static_cast<TKVRBaseSceneObject*>(new TCountingObject())
                             : kind == 'g' ? new TXGameObject()
                                           : new TDerivedGameObject();
    APartition.AddChild(o);
    made.push_back(o);
  }
  return made;
}

// A game object learns its space child whatever classes were filed before it.
TEST_F(PartitionTest, GameObjectsOfEveryClassKnowTheirSpaceChildAmongOtherChildren) {
  class TOtherLink final : public TXSpaceChildLink {
  public:
    void SetGameObject(TXGameObject*) override {}
    void MarkForReinsertion() override {}
    bool GetDetection() const override { return false; }
    void SetDetection(bool) override {}
    void RemoveFromLists() override {}
  } otherLink;
  for (const TClassMix& c : cClassMixes) {
    const std::vector<TKVRBaseSceneObject*> made = AddClassMix(Partition, c);
    for (size_t i = 0; i < made.size(); ++i) {
      TXSpaceChild* space = Partition.SpaceChildOf(made[i]);
      ASSERT_NE(space, nullptr) << c.Name << ", child " << i;
      if (auto* object = dynamic_cast<TXGameObject*>(made[i])) {
        EXPECT_EQ(object->SpaceChild(), space) << c.Name << ", child " << i;
        // The object as its player sees it, and its entry as the object holds it, lead back to
        // the same object and entry whichever class the object is of.
        EXPECT_EQ(GameObjectOfRole(static_cast<TXGameObjectRole*>(object)), object) << c.Name << ", child " << i;
        EXPECT_EQ(SpaceEntryOf(object->SpaceChild()), space) << c.Name << ", child " << i;
        EXPECT_EQ(SpaceEntryOf(static_cast<const TXSpaceChildLink*>(object->SpaceChild())), space);
      }
      // Asked in the same order again (the class remembered from the last child carried over), and
      // of nothing.
      EXPECT_EQ(GameObjectOf(made[i]), dynamic_cast<TXGameObject*>(made[i])) << c.Name << ", child " << i;
      EXPECT_EQ(GameObjectOf(nullptr), nullptr);
      EXPECT_EQ(GameObjectOfRole(nullptr), nullptr);
      EXPECT_EQ(SpaceEntryOf(static_cast<TXSpaceChildLink*>(nullptr)), nullptr);
      EXPECT_EQ(SpaceEntryOf(&otherLink), nullptr) << "a link of another class";
    }
    for (TKVRBaseSceneObject* o : made) {
      Partition.Remove(o, false);
      delete o;
    }
  }
}

// A game object of any class that leaves the partition gives back its unique id and forgets its
// freed space child, whatever classes left before it; the plain objects around it just leave.
TEST_F(PartitionTest, GameObjectsOfEveryClassLetGoOfTheirIdAndSpaceChildWhenTheyLeave) {
  for (const TClassMix& c : cClassMixes) {
    const std::vector<TKVRBaseSceneObject*> made = AddClassMix(Partition, c);
    std::vector<int32_t> ids;
    for (TKVRBaseSceneObject* o : made) {
      auto* object = dynamic_cast<TXGameObject*>(o);
      ids.push_back(object ? Partition.MakeUniqId(object) : 0);
      if (object) {
        ASSERT_GT(ids.back(), 0) << c.Name;
      }
    }
    // Every second one from the end first, then the rest from the front: the classes change from
    // one leaving child to the next.
    std::vector<size_t> order;
    for (size_t i = made.size(); i-- > 0;)
      if (i % 2 == 1) order.push_back(i);
    for (size_t i = 0; i < made.size(); i += 2) order.push_back(i);
    for (size_t i : order) {
      Partition.Remove(made[i], false);
      EXPECT_EQ(made[i]->Parent(), nullptr) << c.Name << ", child " << i;
      EXPECT_EQ(Partition.SpaceChildOf(made[i]), nullptr) << c.Name << ", child " << i;
      if (auto* object = dynamic_cast<TXGameObject*>(made[i])) {
        EXPECT_EQ(object->SpaceChild(), nullptr) << c.Name << ", child " << i;
        EXPECT_EQ(object->UniqueId, 0) << c.Name << ", child " << i;
        EXPECT_EQ(Partition.GetObjectByUniqId(ids[i]), nullptr) << c.Name << ", child " << i;
      }
    }
    EXPECT_EQ(Partition.GetCount(), 0) << c.Name;
    EXPECT_TRUE(Partition.SpaceChildren().empty()) << c.Name;
    for (TKVRBaseSceneObject* o : made) delete o;
  }
}

// The partition counts the space children that report to a game object, through every way a
// child takes up or lets go of its object and every way it leaves.
TEST_F(PartitionTest, TheCountOfChildrenReportingToGameObjectsFollowsEveryWayInAndOut) {
  std::vector<TXGameObject*> objects;
  for (int i = 0; i < 5; ++i) {
    objects.push_back(new TXGameObject());
    Partition.AddChild(objects.back());
  }
  auto* plain = new TCountingObject();
  Partition.AddChild(plain);
  auto space = [&](TKVRBaseSceneObject* o) { return Partition.SpaceChildOf(o); };
  EXPECT_EQ(Partition.GameObjectChildCount(), 0) << "filed, none taken up yet";
  for (TXGameObject* o : objects) space(o)->SetGameObject(o);
  space(objects[0])->SetGameObject(objects[0]);  // taken up again: counted once
  EXPECT_EQ(Partition.GameObjectChildCount(), 5);
  space(objects[1])->SetGameObject(nullptr);  // let go of
  space(objects[1])->SetGameObject(nullptr);
  EXPECT_EQ(Partition.GameObjectChildCount(), 4);
  Partition.Remove(objects[2], false);  // leaves one by one
  delete objects[2];
  EXPECT_EQ(Partition.GameObjectChildCount(), 3);
  Partition.RemoveChildren({objects[1], plain});  // one let go of already, one never a game object
  delete objects[1];
  delete plain;
  EXPECT_EQ(Partition.GameObjectChildCount(), 3);
  delete objects[3];  // freed while filed
  EXPECT_EQ(Partition.GameObjectChildCount(), 2);
  Partition.Reset();
  EXPECT_EQ(Partition.GameObjectChildCount(), 0);
}

// Every child leaving at once (as the terrain's proxies leave after the players' objects went)
// ends as removing them one by one ends: the same handlers in the same order, no child left in a
// list, a sector or the table, the sectors' detecting counts, and a grid that files new children.
TEST_F(PartitionTest, AllChildrenLeavingTogetherEndAsTheyDoOneByOne) {
  struct TCase {
    const char* Name;
    bool Handler, Colliding, Region, GameObject;
  };
  const TCase cases[] = {
      {"plain children only", false, false, false, false},
      {"a child with a destroy handler", true, false, false, false},
      {"two children colliding", false, true, false, false},
      {"a sector in an AI region", false, false, true, false},
      {"a game object among them", false, false, false, true},
  };
  // The orders the objects are given in (places among the children; -1 a nil, 7 an object that is
  // no child): the terrain's last made first and others that take other ways to the same end.
  struct TOrder {
    const char* Name;
    std::vector<int> Places;
    const char* Stays;  // the child not given, for an order that leaves one
  };
  const TOrder orders[] = {
      {"scattered, one twice", {3, 0, 6, 2, 5, 1, 4, 0}, nullptr},
      {"last first", {6, 5, 4, 3, 2, 1, 0}, nullptr},
      {"first to last", {0, 1, 2, 3, 4, 5, 6}, nullptr},
      {"last first but one in the middle swapped", {6, 5, 3, 4, 2, 1, 0}, nullptr},
      {"last first with a nil among them", {6, 5, 4, -1, 3, 2, 1, 0}, nullptr},
      {"first to last with a nil in place of one", {0, 1, 2, -1, 4, 5, 6}, "still in: 3"},
      {"last first but the first child", {6, 5, 4, 3, 2, 1}, "still in: 0"},
      {"last first and one that is no child", {6, 5, 4, 3, 2, 1, 0, 7}, nullptr},
  };
  // The outcome of one partition: the handlers' log, then what is left in it.
  auto run = [](const TCase& ACase, const TOrder& AOrder, bool ATogether) {
    TXSpacePartition partition;
    partition.SetSize(64, 64, 2, 2);
    std::vector<std::string> log;
    partition.OnChildSectorsChanged = [&](TXSpaceChild* AChild, const TXSectorRange&) {
      log.push_back("sectors " + std::to_string(AChild->SceneObject()->Tag()));
    };
    if (ACase.Region) partition.GetSector(15, 15)->SetAIRegionCount(1);
    const TAffineVector at[] = {{-31, 0, -31}, {-30, 0, -31}, {0, 0, 0}, {0, 0, 0}, {-29, 0, -30}, {20, 0, 20}, {0.5f, 0, 0}};
    std::vector<TKVRBaseSceneObject*> objects;
    for (size_t i = 0; i < std::size(at); ++i) {
      TKVRBaseSceneObject* o = ACase.GameObject && i == 4 ? static_cast<TKVRBaseSceneObject*>(new TXGameObject())
                                                          : new TCountingObject();
      o->SetTag(int32_t(i));
      o->Position()->SetPoint(at[i].X, at[i].Y, at[i].Z);
      partition.AddChild(o);
      objects.push_back(o);
    }
    // Detecting children in shared sectors (apart unless the case makes a pair), one never culled.
    partition.SpaceChildOf(objects[1])->SetDetection(true);
    partition.SpaceChildOf(objects[2])->SetDetection(true);
    if (ACase.Colliding) partition.SpaceChildOf(objects[3])->SetDetection(true);
    partition.SpaceChildOf(objects[5])->SetUseNoSPCull(true);
    if (ACase.Handler)
      partition.SpaceChildOf(objects[2])->OnDestroy = [&](TXSpaceChild* AChild) {
        log.push_back("destroy " + std::to_string(AChild->SceneObject()->Tag()) + " found " +
                      std::to_string(partition.SpaceChildOf(objects[0]) != nullptr) + " its sector holds " +
                      std::to_string(AChild->Sectors()[0]->Children().size()));
      };
    EXPECT_EQ(partition.SpaceChildOf(objects[2])->CollidedCount(), ACase.Colliding ? 1 : 0) << ACase.Name;
    TCountingObject stranger;
    std::vector<TKVRBaseSceneObject*> order;
    for (int place : AOrder.Places)
      order.push_back(place < 0 ? nullptr : place == 7 ? &stranger : objects[size_t(place)]);
    if (ATogether) {
      partition.RemoveChildren(order);
    } else {
      for (TKVRBaseSceneObject* o : order) partition.Remove(o, false);
    }
    std::vector<std::string> left = log;
    left.push_back("children " + std::to_string(partition.GetCount()) + " space " +
                   std::to_string(partition.SpaceChildren().size()) + " never culled " +
                   std::to_string(partition.NeverCulled().size()) + " reporting " +
                   std::to_string(partition.GameObjectChildCount()));
    for (TKVRBaseSceneObject* o : objects)
      if (o->Parent() || partition.SpaceChildOf(o)) left.push_back("still in: " + std::to_string(o->Tag()));
    for (int32_t c = 0; c < partition.Columns(); ++c)
      for (int32_t r = 0; r < partition.Rows(); ++r) {
        const TXSpaceSector* sector = partition.GetSector(c, r);
        if (!sector->Children().empty() || sector->DetectableCount != 0)
          left.push_back("sector " + std::to_string(c) + "," + std::to_string(r) + ": " +
                         std::to_string(sector->Children().size()) + " children, " +
                         std::to_string(sector->DetectableCount) + " detecting");
      }
    // The emptied grid files a new child where the old ones stood.
    auto* next = new TCountingObject();
    next->Position()->SetPoint(0, 0, 0);
    partition.AddChild(next);
    const TXSpaceChild* child = partition.SpaceChildOf(next);
    left.push_back("new child in " + std::to_string(child ? child->Sectors().size() : 0) + " sectors, first holds " +
                   std::to_string(child && !child->Sectors().empty() ? child->Sectors()[0]->Children().size() : 0));
    for (TKVRBaseSceneObject* o : objects) delete o;
    return left;
  };
  for (const TCase& c : cases)
    for (const TOrder& o : orders) {
      // A destroy handler finds none of the children leaving with it in the table, while one by one
      // it finds those given after it: its case keeps the first order, where the two agree.
      if (c.Handler && &o != &orders[0]) continue;
      const std::vector<std::string> together = run(c, o, true), oneByOne = run(c, o, false);
      EXPECT_EQ(together, oneByOne) << c.Name << ", " << o.Name;
      if (o.Stays) {
        EXPECT_NE(std::find(oneByOne.begin(), oneByOne.end(), o.Stays), oneByOne.end()) << c.Name << ", " << o.Name;
        continue;
      }
      // The reference itself empties everything (the lines of the log come first).
      EXPECT_EQ(oneByOne[oneByOne.size() - 2], "children 0 space 0 never culled 0 reporting 0") << c.Name << ", " << o.Name;
      EXPECT_EQ(oneByOne.back(), "new child in 4 sectors, first holds 1") << c.Name << ", " << o.Name;
    }
}

TEST_F(PartitionTest, ThousandsOfChildrenFindTheirSpaceChildrenWhileTheyLeaveInAScatteredOrder) {
  std::vector<TKVRBaseSceneObject*> alive;
  for (int i = 0; i < 1500; ++i) {
    alive.push_back(new TCountingObject());
    Partition.AddChild(alive.back());
  }
  // Every seventh of what is left goes, from the back and the front by turns, until none is left.
  bool fromBack = false;
  while (!alive.empty()) {
    for (size_t k = 0; k < alive.size();) {
      const size_t at = fromBack ? alive.size() - 1 - k : k;
      delete alive[at];
      alive.erase(alive.begin() + std::ptrdiff_t(at));
      k += 6;
    }
    fromBack = !fromBack;
    ASSERT_EQ(Partition.GetCount(), int(alive.size()));
    for (int i = 0; i < Partition.GetCount(); ++i) {
      TKVRBaseSceneObject* child = Partition.GetChild(i);
      ASSERT_EQ(Partition.SpaceChildOf(child), Partition.SpaceChildren()[size_t(i)]) << alive.size() << " left, " << i;
    }
  }
}

TEST_F(PartitionTest, ASpaceChildBeingFreedIsNoLongerTheAnswerForItsObject) {
  auto* a = new TCountingObject();
  auto* b = new TCountingObject();
  auto* c = new TCountingObject();
  for (TCountingObject* o : {a, b, c}) Partition.AddChild(o);
  // The handler runs while the object is still a child: it must not be handed its neighbour's.
  TXSpaceChild* seen = ChildOf(b);
  ChildOf(b)->OnDestroy = [&](TXSpaceChild*) { seen = Partition.SpaceChildOf(b); };
  delete b;
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(ChildOf(c)->SceneObject(), c);
  EXPECT_EQ(ChildOf(a)->SceneObject(), a);
}

TEST_F(PartitionTest, DeletePlayerObjectsKeepsObjectsWithoutAPlayer) {
  test::TTestClass& knight = NewClass();
  Make(knight, {0, 0, 0});
  Make(knight, {1, 0, 0}, 1);
  auto* prop = new TCountingObject();
  Partition.AddChild(prop);
  Partition.DeletePlayerObjects();
  ASSERT_EQ(Partition.GetCount(), 1);
  EXPECT_EQ(Partition.GetChild(0), prop);
  EXPECT_EQ(Player(0)->GameObjectCount(), 0);
  EXPECT_EQ(Partition.SpaceChildren().size(), 1u);
}

TEST_F(PartitionTest, UniqueIds) {
  test::TTestClass& knight = NewClass();
  TXGameObject* a = Make(knight, {0, 0, 0});
  TXGameObject* b = Make(knight, {1, 0, 0});
  // Ids start at 1; a valid one is kept.
  EXPECT_EQ(Partition.MakeUniqId(a), 1);
  EXPECT_EQ(Partition.MakeUniqId(b), 2);
  EXPECT_EQ(Partition.MakeUniqId(a), 1);
  EXPECT_EQ(Partition.GetObjectByUniqId(2), b);
  EXPECT_EQ(Partition.GetObjectByUniqId(0), nullptr);
  EXPECT_EQ(Partition.GetUniqIdOfGameObject(b), 2);
  // A stale id (another object took the slot) gives a fresh one.
  Partition.ChangeUniqId(b, 1);
  EXPECT_EQ(a->UniqueId, 1);
  EXPECT_EQ(Partition.GetObjectByUniqId(1), b);
  EXPECT_EQ(Partition.MakeUniqId(a), 3);
  // Growing to 40000, and refusing ids beyond the table's limit.
  Partition.ChangeUniqId(a, 40000);
  EXPECT_EQ(Partition.UniqIdCapacity(), 40256);
  EXPECT_EQ(Partition.UniqIdCount(), 40001);
  EXPECT_EQ(Partition.GetGameObjectByID(40000), a);
  DebugClearLog();
  Partition.ChangeUniqId(a, TXSpacePartition::cMaxUniqId + 1);
  EXPECT_EQ(a->UniqueId, 40000);
  EXPECT_EQ(Partition.UniqIdCount(), 40001);
  // The remembered free slot is reused; a freed object leaves its slot.
  Partition.FreeUniqSlot = 2;
  TXGameObject* c = Make(knight, {2, 0, 0});
  EXPECT_EQ(Partition.MakeUniqId(c), 2);
  EXPECT_EQ(Partition.FreeUniqSlot, 0);
  delete c;
  EXPECT_EQ(Partition.GetObjectByUniqId(2), nullptr);
  b->MoveTo(nullptr);
  EXPECT_EQ(b->UniqueId, 0);
  EXPECT_EQ(Partition.IndexOfUniqObject(b), -1);
  delete b;
  // Not a top-level object of the partition: no id.
  TXGameObject stray;
  EXPECT_EQ(Partition.MakeUniqId(&stray), 0);
  Partition.ClearUniqIds();
  EXPECT_EQ(a->UniqueId, 0);
  EXPECT_EQ(Partition.UniqIdCount(), 1);
}

TEST_F(PartitionTest, TheDestroyListFreesOnceAndSkipsObjectsFreedMeanwhile) {
  auto* a = new TCountingObject();
  auto* b = new TCountingObject();
  auto* keep = new TCountingObject();
  Partition.AddChild(a);
  Partition.AddChild(b);
  Partition.AddChild(keep);
  Partition.AddToDestroyList(a);
  Partition.AddToDestroyList(a);
  Partition.AddToDestroyList(b);
  EXPECT_EQ(Partition.DestroyListCount(), 2);
  delete b;  // freed by other means while listed
  Partition.ProgressMode = 1;
  Partition.DoProgress({0.1, 0.1});
  ASSERT_EQ(Partition.GetCount(), 1);
  EXPECT_EQ(Partition.GetChild(0), keep);
  EXPECT_EQ(Partition.DestroyListCount(), 0);
  EXPECT_FALSE(Partition.InProgress);
  Partition.AddToDestroyList(keep);
  Partition.ClearDestroyList();
  Partition.DoProgress({0.1, 0.2});
  EXPECT_EQ(Partition.GetCount(), 1);
}

TEST_F(PartitionTest, ProgressModeTwoAdvancesChildrenOfSectorsInViewOnce) {
  auto* inView = new TCountingObject();
  auto* outside = new TCountingObject();
  auto* neverCulled = new TCountingObject();
  inView->Position()->SetPoint(0, 0, 0);  // covers four sectors
  outside->Position()->SetPoint(20, 0, 20);
  neverCulled->Position()->SetPoint(-20, 0, -20);
  Partition.AddChild(inView);
  Partition.AddChild(outside);
  Partition.AddChild(neverCulled);
  ChildOf(neverCulled)->SetUseNoSPCull(true);
  Partition.ViewSectorRange = {14, 14, 17, 17};
  for (int32_t c = 14; c <= 17; ++c)
    for (int32_t r = 14; r <= 17; ++r) Partition.GetSector(c, r)->InView = true;
  Partition.DoProgress({0.1, 0.1});
  EXPECT_EQ(inView->Steps, 1);
  EXPECT_EQ(outside->Steps, 0);
  EXPECT_EQ(neverCulled->Steps, 1);
  // Mode 1 (or culling other than by sectors) advances everything.
  Partition.SetCullingMode(0);
  Partition.DoProgress({0.1, 0.2});
  EXPECT_EQ(outside->Steps, 1);
  // An empty grid advances nothing.
  Partition.SetSize(1, 1, 2, 2);
  Partition.DoProgress({0.1, 0.3});
  EXPECT_EQ(inView->Steps, 2);
}

TEST_F(PartitionTest, ResetDeletesTheChildrenAndRestoresTheDefaults) {
  Partition.AddChild(new TCountingObject());
  Partition.ProgressMode = 1;
  Partition.SetCullingMode(2);
  Partition.Reset();
  EXPECT_EQ(Partition.GetCount(), 0);
  EXPECT_EQ(Partition.Columns(), 1);
  EXPECT_EQ(Partition.ProgressMode, 2);
  EXPECT_EQ(Partition.CullingMode, 1);
}

// What a sector shows of itself and its children, for comparing a grid with a freshly made one.
std::string SectorText(TXSpacePartition& AGrid, int32_t AColumn, int32_t ARow) {
  TXSpaceSector* s = AGrid.GetSector(AColumn, ARow);
  const TXGroundRect r = s->GetRect();
  std::string text = std::to_string(s->Column()) + "," + std::to_string(s->Row()) + " " +
                     std::to_string(s->GetCentreX()) + " " + std::to_string(s->GetCentreZ()) + " " +
                     std::to_string(r.MinX) + " " + std::to_string(r.MaxZ) + " d" + std::to_string(s->DetectableCount) +
                     " a" + std::to_string(s->AIRegionCount()) + " r" + std::to_string(s->RenderStamp) +
                     (s->InView ? " in" : "") + (s->FullyInView ? " fully" : "") + " n" +
                     std::to_string(s->Children().size());
  return text;
}

// Every child's sector list and every sector's child list agree, and all lie in the current grid.
void ExpectConsistentFiling(TXSpacePartition& AGrid) {
  size_t listed = 0;
  for (int32_t c = 0; c < AGrid.Columns(); ++c)
    for (int32_t r = 0; r < AGrid.Rows(); ++r)
      for (const TXSpaceChild* child : AGrid.GetSector(c, r)->Children()) {
        ++listed;
        const auto& own = child->Sectors();
        EXPECT_NE(std::find(own.begin(), own.end(), AGrid.GetSector(c, r)), own.end()) << c << "," << r;
      }
  size_t filed = 0;
  for (int i = 0; i < AGrid.GetCount(); ++i)
    for (const TXSpaceSector* sector : AGrid.SpaceChildOf(AGrid.GetChild(i))->Sectors()) {
      ++filed;
      ASSERT_EQ(AGrid.GetSector(sector->Column(), sector->Row()), sector);
    }
  EXPECT_EQ(listed, filed);
}

TEST_F(PartitionTest, AGridBuiltAgainAtTheSameSizeComesOutAsIfMadeNew) {
  // Sectors with children, detecting children, AI regions, view flags, stamps and cached centres.
  test::TTestClass& detecting = NewClass("Eye");
  test::MakeDetecting(detecting.Set, 1.5f);
  const std::vector<TAffineVector> places = {{-31, 0, -31}, {0.5f, 0, 0.5f}, {10, 0, -7}, {30, 0, 30}, {-5, 0, 12}};
  for (const TAffineVector& at : places) {
    Make(detecting, at);
    auto* plain = new TCountingObject();
    plain->Position()->SetPoint(at.X + 1, 0, at.Z);
    Partition.AddChild(plain);
  }
  for (int32_t c = 0; c < Partition.Columns(); c += 3) {
    TXSpaceSector* s = Partition.GetSector(c, c % Partition.Rows());
    s->SetAIRegionCount(2);
    s->InView = s->FullyInView = true;
    s->RenderStamp = 7;
    s->GetRect();
  }
  ASSERT_GT(Partition.GetSector(0, 0)->DetectableCount, 0);
  const int32_t columns = Partition.Columns(), rows = Partition.Rows();
  Partition.Reset();
  EXPECT_EQ(Partition.SpareSectorCount(), size_t(columns) * size_t(rows));

  // The same columns and rows with sectors twice as large: the spare is taken and reads like a
  // grid made new at that size, before and after the same children are filed into both.
  Partition.SetSize(128, 128, 4, 4);
  EXPECT_EQ(Partition.SpareSectorCount(), 0u);
  TXSpacePartition fresh;
  fresh.SetSize(128, 128, 4, 4);
  ASSERT_EQ(Partition.Columns(), columns);
  auto compare = [&](const char* AStage) {
    for (int32_t c = 0; c < columns; ++c)
      for (int32_t r = 0; r < rows; ++r) ASSERT_EQ(SectorText(Partition, c, r), SectorText(fresh, c, r)) << AStage;
  };
  compare("empty");
  for (const TAffineVector& at : places)
    for (TXSpacePartition* grid : {&Partition, &fresh}) {
      auto* plain = new TCountingObject();
      plain->Position()->SetPoint(at.X * 2, 0, at.Z * 2);
      grid->AddChild(plain);
    }
  compare("filed");
  ExpectConsistentFiling(Partition);

  // A grid made again while children stand in it files them into the new sectors, and back at
  // the first size into the recycled ones.
  struct TStep {
    float Size, Sector;
    size_t Spare;
    const char* Why;
  };
  const TStep steps[] = {
      {64, 2, 0, "the same columns and rows take the grid just taken down"},
      {8, 2, 1024, "a smaller grid leaves the spare"},
      {64, 2, 0, "the small grid is freed, the spare taken"},
      {128, 2, 0, "a grid at least as large as the spare frees it"},
      {64, 2, 4096, "the larger former grid stays spare"},
      {128, 2, 0, "and is taken back at its size"},
  };
  for (const TStep& step : steps) {
    Partition.SetSize(step.Size, step.Size, step.Sector, step.Sector);
    EXPECT_EQ(Partition.SpareSectorCount(), step.Spare) << step.Why;
    ExpectConsistentFiling(Partition);
  }
  for (int i = 0; i < Partition.GetCount(); ++i) {
    TKVRBaseSceneObject* child = Partition.GetChild(i);
    TXSpaceSector* home = Partition.GetSectorAt(child->Position()->X(), child->Position()->Z());
    const auto& list = home->Children();
    EXPECT_NE(std::find(list.begin(), list.end(), Partition.SpaceChildOf(child)), list.end()) << i;
  }
}

TEST_F(PartitionTest, PrepareSpaceChildrenFindsTheTallestObjectInsideTheMap) {
  auto* tall = new TCountingObject();
  tall->Scale()->SetVector(1, 6, 1);
  auto* far = new TCountingObject();
  far->Scale()->SetVector(1, 20, 1);
  far->Position()->SetPoint(100, 0, 0);
  Partition.AddChild(tall);
  Partition.AddChild(far);
  Partition.PrepareSpaceChildren();
  EXPECT_FLOAT_EQ(Partition.MaxObjectHeight(), 3);
}

// A straightforward record of the filing: a child keeps, in their order, the sectors of its former
// range that the new one still covers and appends the new ones row by row; a sector appends the
// children that come and closes the gap of one that leaves. After every step of moves (within the
// range, partly out of it, across the origin), grows (past the four sectors a child's list holds in
// place and further), reinsertions and removals, each sector's list and each child's list must
// equal the record entry by entry.
TEST_F(PartitionTest, SectorListsFollowEveryMoveInTheOrderOfAStraightforwardFiling) {
  using TCell = std::pair<int32_t, int32_t>;
  struct TRecord {
    bool Filed = false;
    TXSectorRange Range;
    std::vector<TCell> Sectors;
  };
  constexpr int kObjects = 4;
  std::vector<TCountingObject*> objects;
  std::vector<TRecord> records(kObjects);
  std::vector<std::vector<int>> cells(size_t(Partition.Columns()) * size_t(Partition.Rows()));
  auto cellList = [&](int32_t AColumn, int32_t ARow) -> std::vector<int>& {
    return cells[size_t(AColumn) * size_t(Partition.Rows()) + size_t(ARow)];
  };
  auto leave = [&](int AObject, const TCell& ACell) {
    std::vector<int>& list = cellList(ACell.first, ACell.second);
    list.erase(std::find(list.begin(), list.end(), AObject));
  };
  // The 64 x 64 grid of 2 x 2 sectors, centred on the origin; the box reaches half the scale.
  auto rangeOf = [](float AX, float AZ, float AScale) {
    auto cell = [](float AValue) { return std::clamp(int32_t(std::floor((AValue + 32) / 2)), 0, 31); };
    return TXSectorRange{cell(AX - AScale / 2), cell(AZ - AScale / 2), cell(AX + AScale / 2), cell(AZ + AScale / 2)};
  };
  auto file = [&](int AObject, const TXSectorRange& ARange) {
    TRecord& record = records[size_t(AObject)];
    if (record.Filed && ARange == record.Range) return;
    const TXSectorRange old = record.Filed ? record.Range : TXSectorRange{};
    std::vector<TCell> kept;
    for (const TCell& cell : record.Sectors)
      if (ARange.Contains(cell.first, cell.second))
        kept.push_back(cell);
      else
        leave(AObject, cell);
    for (int32_t r = ARange.FirstRow; r <= ARange.LastRow; ++r)
      for (int32_t c = ARange.FirstColumn; c <= ARange.LastColumn; ++c)
        if (!old.Contains(c, r)) {
          kept.push_back({c, r});
          cellList(c, r).push_back(AObject);
        }
    record = {true, ARange, kept};
  };
  auto unfile = [&](int AObject) {
    TRecord& record = records[size_t(AObject)];
    for (const TCell& cell : record.Sectors) leave(AObject, cell);
    record = {};
  };

  struct TStep {
    const char* What;
    int Object;
    float X, Z, Scale;
    enum { cMove, cReinsert, cRemove } Kind = cMove;
  };
  const TStep steps[] = {
      {"0 over the origin", 0, 0.0f, 0.0f, 1},
      {"1 over the origin", 1, 0.3f, -0.2f, 1},
      {"2 over the origin", 2, -0.4f, 0.4f, 1},
      {"3 in one sector", 3, 5.0f, 5.0f, 1},
      {"0 moves within its range", 0, 0.2f, 0.1f, 1},
      {"1 moves within its range", 1, -0.3f, 0.3f, 1},
      {"0 keeps two sectors, gains two", 0, 1.0f, 0.0f, 3},
      {"2 keeps one sector, gains one", 2, -0.6f, 1.1f, 1},
      {"3 grows over the origin", 3, 0.0f, 0.0f, 5},
      {"1 leaves the origin", 1, 9.0f, 9.0f, 1},
      {"1 comes back", 1, 0.1f, 0.1f, 1},
      {"0 is filed anew where it stands", 0, 1.0f, 0.0f, 3, TStep::cReinsert},
      {"2 is filed anew elsewhere", 2, -1.0f, -1.0f, 1, TStep::cReinsert},
      {"2 grows past four sectors, keeping its one", 2, -1.0f, -1.0f, 5},
      {"2 grows further, keeping its nine", 2, -1.0f, -1.0f, 9},
      {"2 shrinks back to one", 2, -1.0f, -1.0f, 1},
      {"3 shrinks within its corner", 3, 1.5f, 1.5f, 1},
      {"1 is removed from lists it shares", 1, 0, 0, 0, TStep::cRemove},
      {"0 moves to the grid's border", 0, 40.0f, -40.0f, 1},
  };
  for (int i = 0; i < kObjects; ++i) objects.push_back(new TCountingObject());
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    TCountingObject* object = objects[size_t(step.Object)];
    if (step.Kind == TStep::cRemove) {
      Partition.Remove(object, false);
      delete object;
      objects[size_t(step.Object)] = nullptr;
      unfile(step.Object);
    } else {
      if (step.Kind == TStep::cReinsert) {
        ChildOf(object)->MarkForReinsertion();
        unfile(step.Object);
      }
      // The new scale files the child where it stands before the move files it again.
      const bool added = object->Parent() != nullptr;
      object->Scale()->SetPoint(step.Scale, step.Scale, step.Scale);
      if (added) file(step.Object, rangeOf(object->Position()->X(), object->Position()->Z(), step.Scale));
      object->Position()->SetPoint(step.X, 0, step.Z);
      if (!added) Partition.AddChild(object);
      if (step.Kind == TStep::cReinsert) ChildOf(object)->UpdateSectors();
      file(step.Object, rangeOf(step.X, step.Z, step.Scale));
    }
    for (int i = 0; i < kObjects; ++i) {
      if (!objects[size_t(i)] || !objects[size_t(i)]->Parent()) continue;
      TXSpaceChild* child = ChildOf(objects[size_t(i)]);
      ASSERT_NE(child, nullptr);
      std::vector<TCell> sectors;
      for (const TXSpaceSector* sector : child->Sectors()) sectors.push_back({sector->Column(), sector->Row()});
      EXPECT_EQ(sectors, records[size_t(i)].Sectors) << "object " << i;
      EXPECT_EQ(child->SectorRange(), records[size_t(i)].Range) << "object " << i;
    }
    for (int32_t c = 0; c < Partition.Columns(); ++c)
      for (int32_t r = 0; r < Partition.Rows(); ++r) {
        std::vector<int> filed;
        for (const TXSpaceChild* child : Partition.GetSector(c, r)->Children())
          filed.push_back(int(std::find(objects.begin(), objects.end(), child->SceneObject()) - objects.begin()));
        EXPECT_EQ(filed, cellList(c, r)) << "sector " << c << ", " << r;
      }
  }
  for (TCountingObject* object : objects)
    if (object && !object->Parent()) delete object;
}

// Over a row of children longer than the span the measuring loop fetches ahead, the tallest one
// inside the map is found wherever it stands (at either end, beside the stages' distances, in the
// middle), and a taller one outside the map, wherever it stands, is left out; so is a child moved
// out of the map after it was added.
TEST_F(PartitionTest, PrepareSpaceChildrenFindsTheTallestWhereverItStandsInALongRow) {
  struct TCase {
    int Tallest, Outside;
  };
  constexpr int kChildren = 30;
  const TCase cases[] = {{0, 29}, {29, 0}, {1, 2}, {3, 4}, {4, 3}, {7, 8}, {8, 12}, {11, 13}, {12, 11}, {13, 1}, {16, 17}, {28, 27}};
  for (const TCase& c : cases) {
    std::vector<TCountingObject*> row;
    for (int i = 0; i < kChildren; ++i) {
      auto* child = new TCountingObject();
      child->Scale()->SetVector(1, 1 + float(i % 5) * 0.5f, 1);
      if (i == c.Tallest) child->Scale()->SetVector(1, 9, 1);
      Partition.AddChild(child);
      row.push_back(child);
    }
    row[size_t(c.Outside)]->Scale()->SetVector(1, 40, 1);
    row[size_t(c.Outside)]->Position()->SetPoint(100, 0, 0);
    Partition.PrepareSpaceChildren();
    EXPECT_FLOAT_EQ(Partition.MaxObjectHeight(), 4.5f) << c.Tallest << " " << c.Outside;
    for (TCountingObject* child : row) delete child;
  }
}

}  // namespace
}  // namespace kvr
