// The partition's spatial queries on a 64 x 64 map of 2 x 2 sectors: ray casts with their near-miss
// filter, the area queries with their filters and ground rectangles, groups by sector, and
// children for the camera's collision.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/partition/PartitionFixtures.h"
#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"

using namespace kvr;
using namespace kvr::test;

namespace {

using TList = TXSpacePartition::TXObjectList;

// A decal among the partition's children.
class TTestDecal : public TKVRBaseSceneObject, public TXDecalRole {
public:
  std::string GetSeasonMaterialName() const override { return Material; }
  std::string Material;
};

class QueryTest : public PartitionTest {
protected:
  // A game object whose registration box is given by hand (relative to its position).
  TXGameObject* Boxed(TTestClass& AClass, const TAffineVector& AAt, const TAffineVector& ALo, const TAffineVector& AHi,
                      int32_t APlayer = 0) {
    TXGameObject* o = Make(AClass, AAt, APlayer);
    ChildOf(o)->SetCustomBoundingAABB(ALo, AHi);
    ChildOf(o)->SetUseCustAABBinSP(true);
    return o;
  }
  // A cube of half size 0.5 round the position.
  TXGameObject* Small(TTestClass& AClass, const TAffineVector& AAt, int32_t APlayer = 0) {
    return Boxed(AClass, AAt, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, APlayer);
  }
  // Scaled so that its bounding sphere has the radius.
  static void SetSphereRadius(TXGameObject* AObject, float ARadius) {
    AObject->Scale()->SetVector(1, 1, 1);
    const float unit = AObject->BoundingSphereRadius();
    ASSERT_GT(unit, 0);
    const float f = ARadius / unit;
    AObject->Scale()->SetVector(f, f, f);
    ASSERT_NEAR(AObject->BoundingSphereRadius(), ARadius, 1e-4);
  }
  TXGroup* NewGroup(int32_t APlayer = 0) { return static_cast<TXGroups&>(Player(APlayer)->Groups()).Add(); }
  TTestDecal* Decal(const TAffineVector& AAt, const std::string& AMaterial) {
    auto* d = Partition.AddNewChild<TTestDecal>();
    d->Material = AMaterial;
    d->Position()->SetPoint(AAt.X, AAt.Y, AAt.Z);
    return d;
  }
};

// ---- Area queries -----------------------------------------------------------------------------

TEST_F(QueryTest, GroundRectanglesSpanTheHeightAlongZAndEdgesCount) {
  TTestClass& c = NewClass();
  // Sectors of 16, so that the query at Z = 8 searches the sector the object is filed in.
  Partition.SetSize(64, 64, 16, 16);
  // Ten high and one deep, standing at Z = 0: its ground rectangle reaches Z = 10.
  TXGameObject* tall = Boxed(c, {5, 0, 0}, {-0.5f, 0, -0.5f}, {0.5f, 10, 0.5f});
  EXPECT_EQ(TXSpacePartition::GroundRectOf(*ChildOf(tall)).MaxZ, 10);
  TList found;
  Partition.GetObjectsInRadius(&found, 5, 8, 0.5f);
  EXPECT_EQ(found, TList{tall});
  found.clear();
  Partition.GetObjectsInRadius(&found, 5, -3, 1);
  EXPECT_TRUE(found.empty()) << "its depth does not reach below";

  TXGameObject* cube = Small(c, {-5, 0, -5});
  struct TCase {
    float X, Z;
    bool Found;
  };
  for (const TCase k : {TCase{-5.5f, -5, true}, TCase{-4.5f, -4.5f, true}, TCase{-5, -5, true},
                        TCase{-4.4f, -5, false}})
    EXPECT_EQ(([&] {
                TList at;
                Partition.GetObjectsAtPoint(&at, k.X, k.Z);
                return at == TList{cube};
              })(),
              k.Found)
        << k.X << "," << k.Z;

  // Rectangles touching the ground rectangle count; the corners may come in any order.
  found.clear();
  Partition.GetObjectsInRect(&found, -4.5f, -3, -3, -4.5f);
  EXPECT_EQ(found, TList{cube});
  found.clear();
  Partition.GetObjectsInRect(&found, -4.4f, -3, -3, -4.4f);
  EXPECT_TRUE(found.empty());

  // Invisible objects are not found.
  cube->SetVisible(false);
  found.clear();
  Partition.GetObjectsInRect(&found, -6, -6, -4, -4);
  Partition.GetObjectsInRadius(&found, -5, -5, 1);
  Partition.GetObjectsAtPoint(&found, -5, -5);
  EXPECT_TRUE(found.empty());
}

TEST_F(QueryTest, AnObjectOverFourSectorsIsListedOnceAndCallersEntriesStay) {
  TTestClass& c = NewClass();
  TXGroup* group = NewGroup();
  // At a corner of four sectors.
  TXGameObject* o = Small(c, {0, 0, 0});
  group->AddGameObject(o);
  ASSERT_EQ(ChildOf(o)->Sectors().size(), 4u);
  TXGroundQuad diamond{TAffineVector{0, 0, -3}, TAffineVector{3, 0, 0}, TAffineVector{0, 0, 3},
                       TAffineVector{-3, 0, 0}};
  const std::vector<std::pair<const char*, std::function<void(TList*)>>> queries = {
      {"rect", [&](TList* l) { Partition.GetObjectsInRect(l, -3, -3, 3, 3); }},
      {"radius", [&](TList* l) { Partition.GetObjectsInRadius(l, 0, 0, 3); }},
      {"game objects", [&](TList* l) {
         Partition.GetGameObjectsInRadius(l, false, 0, 0, 3, false, nullptr, -1, nullptr, false, false, false,
                                          false, false, false);
       }},
      {"of player", [&](TList* l) { Partition.GetGameObjectsOfPlayerInRadius(l, false, 0, 0, 3, true, nullptr); }},
      {"quad", [&](TList* l) { Partition.GetObjectsInQuad(diamond, l, nullptr); }},
      {"ray", [&](TList* l) { Partition.RayCastObjects(l, {-3, 0, -0.2f}, {3, 0, 0.2f}); }},
  };
  TCountingObject stranger;
  for (const auto& [name, query] : queries) {
    TList list{&stranger};
    query(&list);
    query(&list);
    EXPECT_EQ(list, (TList{&stranger, o})) << name;
    query(nullptr);
  }
  TXSpacePartition::TXGroupList groups;
  Partition.GetGroupsInRect(&groups, -3, -3, 3, 3, nullptr);
  Partition.GetGroupsInQuad(diamond, &groups, nullptr);
  EXPECT_EQ(groups, TXSpacePartition::TXGroupList{group});
}

TEST_F(QueryTest, GameObjectsInRadiusPassEveryFilterGiven) {
  TXRaces races(nullptr, nullptr);
  TXRace* elves = races.Add();
  elves->Name = "Elves";
  elves->Tag = 7;
  Project.Races = &races;
  Players.AddPlayer();
  TXPlayer* me = Player(0);
  me->AddEnemy(Player(1));
  me->AddFriend(Player(2));
  TTestClass& elf = NewClass("Elf");
  elf.Set.MainProperty()->RaceName = "elves";
  TTestClass& man = NewClass("Man");
  MakeDetecting(man.Set, 0.5f);
  // Mine, an enemy's, a friend's, and a hidden one of mine (detecting).
  TXGameObject* mine = Small(elf, {0, 0, 0}, 0);
  TXGameObject* enemy = Small(elf, {1, 0, 0}, 1);
  TXGameObject* ally = Small(man, {0, 0, 1}, 2);
  TXGameObject* hidden = Small(man, {-1, 0, 0}, 0);
  hidden->SetVisible(false);
  Small(elf, {20, 0, 20}, 1);  // out of reach
  TCountingObject* prop = Partition.AddNewChild<TCountingObject>();

  struct TCase {
    const char* Name;
    bool Collision, Visible;
    TXPlayer* Owner;
    int32_t Race;
    TXPlayer* Source;
    bool Enemy, Friend, Neutral, NotEnemy, NotFriend, NotNeutral;
    std::vector<TXGameObject*> Expected;  // any order
  };
  const TCase cases[] = {
      {"all", false, false, nullptr, -1, nullptr, false, false, false, false, false, false,
       {mine, enemy, ally, hidden}},
      {"visible", false, true, nullptr, -1, nullptr, false, false, false, false, false, false, {mine, enemy, ally}},
      {"collision", true, false, nullptr, -1, nullptr, false, false, false, false, false, false, {ally, hidden}},
      {"player", false, false, me, -1, nullptr, false, false, false, false, false, false, {mine, hidden}},
      {"race", false, false, nullptr, 7, nullptr, false, false, false, false, false, false, {mine, enemy}},
      {"no source", false, false, nullptr, -1, nullptr, true, true, true, false, false, false,
       {mine, enemy, ally, hidden}},
      {"enemy", false, false, nullptr, -1, me, true, false, false, false, false, false, {enemy}},
      {"friend", false, false, nullptr, -1, me, false, true, false, false, false, false, {ally}},
      {"neutral", false, false, nullptr, -1, me, false, false, true, false, false, false, {mine, hidden}},
      {"not enemy", false, true, nullptr, -1, me, false, false, false, true, false, false, {mine, ally}},
      {"not neutral", false, false, nullptr, -1, me, false, false, false, false, false, true, {enemy, ally}},
      {"not friend, visible", false, true, nullptr, -1, me, false, false, false, false, true, false,
       {mine, enemy}},
  };
  for (const TCase& k : cases) {
    TList found;
    Partition.GetGameObjectsInRadius(&found, k.Collision, 0, 0, 2, k.Visible, k.Owner, k.Race, k.Source, k.Enemy,
                                     k.Friend, k.Neutral, k.NotEnemy, k.NotFriend, k.NotNeutral);
    EXPECT_EQ(found.size(), k.Expected.size()) << k.Name;
    for (TXGameObject* e : k.Expected) EXPECT_NE(std::find(found.begin(), found.end(), e), found.end()) << k.Name;
  }

  // The player query: collision, class and player only (the hidden one counts, the prop too).
  TList found;
  Partition.GetGameObjectsOfPlayerInRadius(&found, false, 0, 0, 2, false, nullptr);
  EXPECT_EQ(found.size(), 5u);
  EXPECT_NE(std::find(found.begin(), found.end(), prop), found.end());
  found.clear();
  Partition.GetGameObjectsOfPlayerInRadius(&found, false, 0, 0, 2, true, me);
  EXPECT_EQ(found.size(), 2u);
  found.clear();
  Partition.GetGameObjectsOfPlayerInRadius(&found, true, 0, 0, 2, true, nullptr);
  EXPECT_EQ(found.size(), 2u);
  Project.Races = nullptr;
}

TEST_F(QueryTest, GroupsCountBySectorInRectanglesAndByObjectAtQuadEdges) {
  TTestClass& c = NewClass();
  TXGroup *near = NewGroup(), *far = NewGroup(), *theirs = NewGroup(1), *outside = NewGroup();
  // Sector (16, 16) spans X and Z 0 .. 2. Both of the near group stand in it, right of x = 1.
  near->AddGameObject(Small(c, {1.6f, 0, 0.6f}));
  near->AddGameObject(Small(c, {1.6f, 0, 1.4f}));
  theirs->AddGameObject(Small(c, {1.6f, 0, 1}, 1));
  far->AddGameObject(Small(c, {5, 0, 1}));
  outside->AddGameObject(Small(c, {-20, 0, -20}));
  TXSpacePartition::TXGroupList groups;
  Partition.GetGroupsInRect(&groups, 0.2f, 0.2f, 0.4f, 0.4f, nullptr);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_NE(std::find(groups.begin(), groups.end(), near), groups.end()) << "lies outside but in the sector";
  EXPECT_NE(std::find(groups.begin(), groups.end(), theirs), groups.end());
  groups.clear();
  Partition.GetGroupsInRect(&groups, 0.2f, 0.2f, 0.4f, 0.4f, Player(1));
  EXPECT_EQ(groups, TXSpacePartition::TXGroupList{theirs});

  // A quad over the sector's left half: the sector is not wholly inside, so the objects decide.
  const TXGroundQuad leftHalf{TAffineVector{0, 0, 0}, TAffineVector{0.9f, 0, 0}, TAffineVector{0.9f, 0, 2},
                              TAffineVector{0, 0, 2}};
  groups.clear();
  Partition.GetGroupsInQuad(leftHalf, &groups, nullptr);
  EXPECT_TRUE(groups.empty());
  TList objects;
  Partition.GetObjectsInQuad(leftHalf, &objects, nullptr);
  EXPECT_TRUE(objects.empty());
  // Covering the sector wholly, every group of it; the far one only when its object meets the quad.
  const TXGroundQuad big{TAffineVector{-0.5f, 0, -0.5f}, TAffineVector{4.4f, 0, -0.5f}, TAffineVector{4.4f, 0, 2.5f},
                         TAffineVector{-0.5f, 0, 2.5f}};
  groups.clear();
  Partition.GetGroupsInQuad(big, &groups, nullptr);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(std::find(groups.begin(), groups.end(), far), groups.end());
  groups.clear();
  Partition.GetGroupsInQuad(big, &groups, Player(0));
  EXPECT_EQ(groups, TXSpacePartition::TXGroupList{near});
  Partition.GetObjectsInQuad(big, &objects, Player(1));
  EXPECT_EQ(objects.size(), 1u);
}

TEST_F(QueryTest, ChildrenAtPointKeepInvisibleOnesAndGrowByTheMargin) {
  TTestClass& c = NewClass();
  TXGameObject* here = Small(c, {1, 0, 1});
  TXGameObject* beside = Small(c, {1.9f, 0, 1});
  TXGameObject* hidden = Small(c, {0.1f, 0, 0.1f});
  hidden->SetVisible(false);
  // Far away, but the caller put it in.
  TXSpaceChild* elsewhere = ChildOf(Small(c, {20, 0, 20}));
  TXSpacePartition::TXSpaceChildList list{elsewhere};
  Partition.FilterChildrenAtPoint(&list, 1, 1, 0);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_NE(std::find(list.begin(), list.end(), ChildOf(here)), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), ChildOf(hidden)), list.end());
  list.clear();
  Partition.FilterChildrenAtPoint(&list, 1, 1, 0.5f);
  EXPECT_NE(std::find(list.begin(), list.end(), ChildOf(beside)), list.end());
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(QueryTest, CircleTestsForObjectsAndDecals) {
  TTestClass& knight = NewClass("Knight");
  TTestClass& archer = NewClass("Archer");
  Small(knight, {0, 0, 0}, 1);
  TXGameObject* hidden = Small(archer, {10, 0, 0}, 0);
  hidden->SetVisible(false);
  struct TCase {
    TXPlayer* Owner;
    std::string Base;
    float X, Radius;
    bool In;
  };
  for (const TCase& k : {TCase{nullptr, "", 1, 0.6f, true}, TCase{nullptr, "", 1, 0.4f, false},
                         TCase{nullptr, "KNIGHT", 0, 1, true}, TCase{nullptr, "Archer", 0, 1, false},
                         TCase{Player(0), "", 0, 1, false}, TCase{Player(1), "knight", 0, 1, true},
                         TCase{nullptr, "", 10, 1, false}})
    EXPECT_EQ(Partition.IsChildInCircle(k.Owner, k.Base, k.X, 0, k.Radius), k.In) << k.Base << " " << k.X;

  Decal({-10, 0, 0}, "Road");
  Decal({-14, 0, 0}, "Mud")->SetVisible(false);
  EXPECT_TRUE(Partition.IsDecalInCircle("", -9, 0, 1));
  EXPECT_TRUE(Partition.IsDecalInCircle("road", -10, 0, 1));
  EXPECT_FALSE(Partition.IsDecalInCircle("Mud", -14, 0, 1));
  EXPECT_FALSE(Partition.IsDecalInCircle("", 0, 0, 2)) << "game objects are no decals";
}

// ---- Ray casts ---------------------------------------------------------------------------------

TEST_F(QueryTest, NearMissesCountLessCloseToTheStart) {
  TTestClass& unit = NewClass();
  unit.Set.MainProperty()->PlayableObject = true;
  MakeDetecting(unit.Set, 1);
  // Both half a unit beside the ray: four units from the start (effective radius 0.4) and fifty.
  TXGameObject* close = Make(unit, {0.5f, 0, -21});
  TXGameObject* far = Make(unit, {0.5f, 0, 25});
  SetSphereRadius(close, 1);
  SetSphereRadius(far, 1);
  TCountingObject callers;
  callers.Position()->SetPoint(5, 0, 0);
  TList list{&callers};
  Partition.RayCastPlayable(&list, {0, 0, -25}, {0, 0, 31});
  EXPECT_EQ(list, TList{far}) << "the caller's entry lies far from the ray";

  // Hidden or unplayable objects are not hit.
  far->SetVisible(false);
  TTestClass& prop = NewClass("Prop");
  MakeDetecting(prop.Set, 1);
  SetSphereRadius(Make(prop, {0, 0, 20}), 1);
  list.clear();
  Partition.RayCastPlayable(&list, {0, 0, -25}, {0, 0, 31});
  EXPECT_TRUE(list.empty());
}

TEST_F(QueryTest, ThreeOfAGroupFoundByTheirBoxesStay) {
  TTestClass& soldier = NewClass("Soldier");
  soldier.Set.MainProperty()->PlayableObject = true;
  // Boxes reach two units each way across the ray; their spheres (0.5) miss it by 1.5.
  auto place = [&](float AZ, TXGroup* AGroup) {
    TXGameObject* o = Boxed(soldier, {1.5f, 0, AZ}, {-2, -1, -0.3f}, {2, 1, 0.3f});
    SetSphereRadius(o, 0.5f);
    if (AGroup) AGroup->AddGameObject(o);
    return o;
  };
  TXGroup* three = NewGroup();
  TXGroup* two = NewGroup();
  std::vector<TXGameObject*> kept{place(15, three), place(17, three), place(19, three)};
  place(21, two);
  place(23, two);
  place(25, nullptr);
  TList list;
  Partition.RayCastPlayable(&list, {0, 0, -10}, {0, 0, 30});
  ASSERT_EQ(list.size(), 3u);
  for (TXGameObject* o : kept) EXPECT_NE(std::find(list.begin(), list.end(), o), list.end());
}

TEST_F(QueryTest, AVerticalRayTestsOnlyTheSectorUnderItsStart) {
  TTestClass& c = NewClass();
  // Filed only in the sector of X 2 .. 4 by its small box, while its sphere reaches X = 1.5.
  TXGameObject* wide = Boxed(c, {2.5f, 0, 0.5f}, {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f});
  SetSphereRadius(wide, 3);
  TXGameObject* under = Small(c, {1.5f, 0, 0.5f});
  TList list;
  Partition.RayCastObjects(&list, {1.5f, 10, 0.5f}, {1.5f, -1, 0.5f});
  EXPECT_EQ(list, TList{under});
  // Slanted into the next sector, the march reaches it.
  list.clear();
  Partition.RayCastObjects(&list, {1.5f, 10, 0.5f}, {3.0f, -1, 0.5f});
  EXPECT_EQ(list.size(), 2u);
  EXPECT_NE(std::find(list.begin(), list.end(), wide), list.end());
  // A ray starting beyond the map's border tests the border sector it maps to.
  TXGameObject* border = Boxed(c, {-31.5f, 0, 0.5f}, {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f});
  SetSphereRadius(border, 10);
  list.clear();
  Partition.RayCastObjects(&list, {-36, 0, 0.5f}, {-60, 0, 0.5f});
  EXPECT_EQ(list, TList{border});
  // A segment so far out that a step of 0.1 vanishes in the rounding ends too.
  list.clear();
  Partition.RayCastObjects(&list, {-1e9f, 0, 0.5f}, {-2e9f, 0, 0.5f});
  // And so does one from a point that is not a number.
  Partition.RayCastPlayable(&list, {std::nanf(""), 0, 0}, {1, 0, 1});
  EXPECT_TRUE(list.empty());
}

TEST_F(QueryTest, SortingPutsTheNearestFirstAndKeepsTies) {
  TTestClass& c = NewClass();
  TXGameObject* a = Small(c, {5, 0, 0});
  TXGameObject* b = Small(c, {0, 0, 1});
  TXGameObject* m = Small(c, {3, 0, 0});
  TXGameObject* d = Small(c, {-1, 0, 0});
  TList list{a, b, m, d};
  TXSpacePartition::SortRayCastList(&list, {0, 0, 0});
  EXPECT_EQ(list, (TList{b, d, m, a}));
  TList empty;
  TXSpacePartition::SortRayCastList(&empty, {0, 0, 0});
  EXPECT_TRUE(empty.empty());
}

}  // namespace
