// The camera list of a project reads the project's real world: the terrain's water proxies, the
// objects it may stand on, the groups of its player and the player's friends, its marks by custom
// name and the game clock's rate.
#include "script/runtime/XDMScript.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MapResourceFixture.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XMeshObjectsLibrary.h"
#include "project/XMap.h"
#include "project/XProjectCamera.h"
#include "render/scene/KVRObjects.h"
#include "script/logic/XDateTimeManager.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"
#include "support/KVRTerrainTile.h"
#include "tests/models/ModelFiles.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"

namespace kvr::test {
namespace {

// An actor file of one level showing the mesh file.
std::string Lod(const std::string& mesh) {
  return "section.begin\n Direction.Z = 1\n Up.Y = 1\n ActorList.Items.[0] : struct.begin\n  Name = S\n"
         "  LODList.Items.[0] : struct.begin\n   DistanceMin = 0\n   DistanceMax = 99\n"
         "   MeshObjects.LoadFromFile = " + mesh + "\n  struct.end\n struct.end\nsection.end\n";
}

// A project on the map rig with the real terrain, sized 64 x 64.
class ProjectCameraTest : public ::testing::Test {
protected:
  ProjectCameraTest() {
    Project->Map().NewMap(64, 64, 0);
    Project->NewTime = 1;
    Class.MainProperty()->Enabled = true;
    Class.MainProperty()->BaseName = "Knight";
  }

  TXCameraList& List() { return dynamic_cast<TXCameraList&>(*Project->RenderTree()->CameraList()); }
  TXCamera& Camera() { return *List().GetCamera(); }
  TXTerrain& Terrain() { return dynamic_cast<TXTerrain&>(*Project->RenderTree()->Terrain()); }
  TXSpacePartition& Partition() { return dynamic_cast<TXSpacePartition&>(*Project->RenderTree()->SpacePartition()); }
  TXPlayer* AddPlayer(const std::string& name) {
    TXPlayer* p = Project->Players().AddPlayer();
    p->Name = name;
    return p;
  }
  // A top-level object of the player (or a child of the parent given), made as a player makes it.
  TXGameObject* Object(TXPlayer* player, const TAffineVector& at, TXProperties* properties = nullptr,
                       TKVRBaseSceneObject* parent = nullptr) {
    auto* o = (parent ? parent : &Partition())->AddNewChild<TXGameObject>();
    o->SetPlayer(player);
    o->InitFromProperties(properties ? properties : &Class, at);
    if (o->TopLevel()) player->RegisterGameObject(o);
    return o;
  }
  // A group of one member standing at the point, in a 1 x 1 formation.
  TXGroup* Group(TXPlayer* player, const TAffineVector& at) {
    TXGroup* g = static_cast<TXGroups&>(player->Groups()).Add();
    TXGameObject* member = Object(player, at);
    g->AddGameObject(member);
    g->GameObjectsGrid().Initialize(1, 1);
    g->GameObjectsGrid().GridMapDirect()[0][0] = member;
    return g;
  }

  TMapResourceRig R;
  const bool RealTerrain = [this] {
    R.Rig.Register("TXTerrain", [] { return static_cast<TObject*>(new TXTerrain()); });
    return true;
  }();
  // The class outlives the project: its objects share the class's property objects up to their end.
  TXProperties Class;
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();
};

TEST_F(ProjectCameraTest, TheListReadsTheProjectsWorldAndKeepsItAcrossAMapLoad) {
  const TXCameraLinks& links = List().Links;
  EXPECT_EQ(links.Terrain, Project->RenderTree()->Terrain());
  for (const void* link : {static_cast<const void*>(links.Water), static_cast<const void*>(links.Obstacles),
                           static_cast<const void*>(links.Forces), static_cast<const void*>(links.Objects),
                           static_cast<const void*>(links.ShadowFrustum)})
    EXPECT_NE(link, nullptr);
  EXPECT_EQ(List().MapWidth, 64);
  EXPECT_EQ(List().MapHeight, 64);
  // A saved 24 x 16 map, loaded after the links were lost: the list has them back and its size.
  Project->Map().NewMap(24, 16, 0);
  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  Project->Map().NewMap(64, 64, 0);
  List().Links = TXCameraLinks{};
  saved.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&saved));
  EXPECT_EQ(List().Links.Terrain, Project->RenderTree()->Terrain());
  EXPECT_NE(List().Links.Forces, nullptr);
  EXPECT_NE(List().Links.Water, nullptr);
  EXPECT_EQ(List().MapWidth, 24);
  EXPECT_EQ(List().MapHeight, 16);
}

TEST_F(ProjectCameraTest, AGroundPointOverAWaterCellTakesTheWaterLevelWhenItIsHigher) {
  TXDummyCollection blocks;
  TXCliffBlockSet cliffs{&blocks};
  TNamedTile tile;
  TXTerrainSet set;
  set.AddEntry(&tile, &cliffs);
  Terrain().SetTerrainSet(&set);
  // Cell (40, 30) of the 64 x 64 grid covers scene x 8..9 and z -2..-1.
  TXTerrainData& data = *Terrain().GetTerrainData();
  TXCornerRecord r = data.GetCorners(40, 30);
  r.WaterKind = 0;
  r.WaterLevel = 1;
  r.Changed = 1;
  data.SetCorners(40, 30, r);
  Terrain().ClassifyCell(40, 30);
  auto* proxy = dynamic_cast<TXWaterProxy*>(data.GetWaterProxy(40, 30));
  ASSERT_NE(proxy, nullptr);
  const float level = proxy->WaterOffset() + 1;
  EXPECT_FLOAT_EQ(Camera().GetGroundHeight(8.5f, -1.5f), level);
  EXPECT_FLOAT_EQ(Camera().GetGroundHeight(9.5f, -1.5f), 0) << "the next cell has no water";
  // Water under the ground does not count.
  proxy->Position()->SetY(-3);
  EXPECT_FLOAT_EQ(Camera().GetGroundHeight(8.5f, -1.5f), 0);
  Terrain().SetTerrainSet(nullptr);
}

// The map tells the partition's sectors of ground changes: a batch of cell and vertex notices
// reaches the same water proxies as the same notices told one by one.
TEST_F(ProjectCameraTest, ABatchOfGroundNoticesReachesTheWaterProxiesTheNoticesOneByOneReach) {
  TXTerrainData& data = *Terrain().GetTerrainData();
  const std::vector<std::pair<int32_t, int32_t>> wet = {{40, 30}, {41, 30}, {41, 31}, {10, 50}, {63, 0}, {0, 63}, {20, 20}};
  for (const auto& [x, z] : wet) {
    TXCornerRecord r = data.GetCorners(x, z);
    r.WaterKind = 0;
    r.Changed = 1;
    data.SetCorners(x, z, r);
    Terrain().ClassifyCell(x, z);
    ASSERT_NE(data.GetWaterProxy(x, z), nullptr);
  }
  // Which proxies a round of notices at the grid points (rows and columns up to the vertex
  // lines) cleared of their ray-cast mark.
  auto reached = [&](const std::vector<std::pair<int32_t, int32_t>>& points, bool batch) {
    for (const auto& [x, z] : wet) dynamic_cast<TXWaterProxy&>(*data.GetWaterProxy(x, z)).RayCastIntersected = true;
    {
      std::optional<TXTerrainData::TNoticeBatch> notices;
      if (batch) notices.emplace(data);
      for (const auto& [row, col] : points) data.SetHeight(row, col, data.GetHeight(row, col));
    }
    std::string s;
    for (const auto& [x, z] : wet)
      s += dynamic_cast<TXWaterProxy&>(*data.GetWaterProxy(x, z)).RayCastIntersected ? '-' : 'x';
    return s;
  };
  const std::vector<std::vector<std::pair<int32_t, int32_t>>> rounds = {
      {{40, 30}},           {{41, 31}, {42, 32}},        {{10, 51}, {0, 0}},  {{64, 0}, {0, 64}},
      {{64, 64}, {21, 19}}, {{30, 30}, {31, 31}, {5, 5}}, {{20, 20}, {63, 0}, {10, 50}, {40, 30}},
  };
  int told = 0;
  for (const auto& points : rounds) {
    const std::string one = reached(points, false);
    EXPECT_EQ(reached(points, true), one) << "round " << &points - rounds.data();
    told += int(std::count(one.begin(), one.end(), 'x'));
  }
  EXPECT_GT(told, 6) << "the rounds reach proxies";
}

TEST_F(ProjectCameraTest, ABoundedCameraKeepsToTheCountedGroupsOfItsPlayerAndItsFriends) {
  TXPlayer* red = AddPlayer("Red");
  TXPlayer* blue = AddPlayer("Blue");
  TXPlayer* gold = AddPlayer("Gold");
  TXPlayer* green = AddPlayer("Green");
  red->AddFriend(blue);
  red->AddFriend(gold);
  red->AddEnemy(green);
  TXGroup* a = Group(red, {-10, 0, 0});
  Group(red, {10, 0, 20});
  Group(red, {50, 0, 50})->Enabled = false;
  Group(red, {-50, 0, -50})->TagControl = 8;
  Group(blue, {0, 0, -30});
  Group(gold, {5, 0, -25});
  Group(green, {40, 0, -40});
  // Red is the first human player: the project's local player and so the camera's.
  EXPECT_EQ(Project->CameraLinks().Player(), red);
  const std::vector<TAffineVector> expected = {{5, 0, -25}, {0, 0, -30}, {-10, 0, 0}, {10, 0, 20}};
  EXPECT_EQ(List().Links.Forces->CountedGroupPositions(), expected);
  Camera().RebuildRestrictPolygon();
  EXPECT_TRUE(Camera().InsideRestrictPolygon({0, 0, 0}));
  EXPECT_TRUE(Camera().InsideRestrictPolygon({-40, 0, 0})) << "35 units round the groups";
  EXPECT_FALSE(Camera().InsideRestrictPolygon({60, 0, 60})) << "the disabled group does not count";
  EXPECT_FALSE(Camera().InsideRestrictPolygon({-75, 0, -75})) << "nor the one tagged 8";
  // A group is measured again before it counts.
  a->GetGameObject(0)->SetPositionDirect({-12, 0, 4});
  Project->NewTime = 2;
  EXPECT_EQ(List().Links.Forces->CountedGroupPositions()[2], (TAffineVector{-12, 0, 4}));
  // Another player set for the camera; a freed one leaves none.
  Project->CameraLinks().SetPlayer(green);
  EXPECT_EQ(List().Links.Forces->CountedGroupPositions(), (std::vector<TAffineVector>{{40, 0, -40}}));
  Project->Players().RemovePlayer(green);
  EXPECT_EQ(Project->CameraLinks().Player(), red);
}

TEST_F(ProjectCameraTest, MarksAreFoundByCustomNameAndEnemiesAreNotFollowed) {
  TXPlayer* red = AddPlayer("Red");
  TXPlayer* green = AddPlayer("Green");
  red->AddEnemy(green);
  TXGameObject* scout = Object(red, {3, 0, 3});
  scout->Properties()->MainProperty()->CustomName = "Scout";
  scout->Properties()->MainProperty()->PlayableObject = true;
  scout->Direction()->SetVector(0, 0, 1);
  TXGameObject* spy = Object(green, {6, 0, 6});
  spy->Properties()->MainProperty()->CustomName = "Spy";
  spy->Properties()->MainProperty()->TargetObject = true;
  TXGameObject* rock = Object(red, {9, 0, 9});

  TXCameraInfo info;
  info.MarkPlayerName = "RED";
  info.MarkCustomName = "scout";
  Camera().LoadFromCameraInfo(&info);
  EXPECT_EQ(Camera().GetMarkObject(), scout);
  EXPECT_EQ(Camera().MarkPlayerName(), "Red");
  EXPECT_EQ(Camera().MarkCustomName(), "Scout");

  const TXCameraObjects& objects = *List().Links.Objects;
  TAffineVector direction{};
  ASSERT_TRUE(objects.VirtualDirection(scout, direction));
  EXPECT_EQ(direction, scout->GetTransformedVirtualDirection());
  TKVRDummyCube cube;
  std::string playerName, customName;
  EXPECT_FALSE(objects.VirtualDirection(&cube, direction)) << "not a game object";
  EXPECT_FALSE(objects.ObjectNames(&cube, playerName, customName));
  EXPECT_TRUE(objects.Followable(scout));
  EXPECT_TRUE(objects.Followable(spy));
  EXPECT_FALSE(objects.Followable(rock));
  EXPECT_TRUE(objects.OwnedByEnemy(spy));
  EXPECT_FALSE(objects.OwnedByEnemy(scout));
  // The bounded camera refuses to follow the enemy's object and follows its own.
  Camera().SetElasticTargetObject(spy);
  EXPECT_EQ(Camera().ElasticTargetObject.Get(), nullptr);
  Camera().SetElasticTargetObject(scout);
  EXPECT_EQ(Camera().ElasticTargetObject.Get(), scout);
}

TEST_F(ProjectCameraTest, TheCameraStandsOnTheHighestMeshOfObjectsThatBlockIt) {
  // A square of four by four units at height 1 of the object's frame.
  TModelFolder folder;
  folder.Write("floor.obj", "v -2 1 -2\nv 2 1 -2\nv 2 1 2\nv -2 1 2\nf 1 3 2\nf 1 4 3\n");
  folder.Write("floor.lod", Lod("floor.obj"));
  TXMeshObjectsLibrary meshes;
  TXLODActor actor, highActor;
  actor.MeshObjectsLibrary = &meshes;
  actor.LoadFromFile("floor.lod");
  TXProperties blocking;
  blocking.MainProperty()->Enabled = true;
  blocking.MainProperty()->BaseName = "Roof";
  TXCollisionMeshProperty* mesh = blocking.CollisionMeshProperty();
  mesh->Enabled = mesh->UseCameraCollision = true;
  TXPlayer* red = AddPlayer("Red");
  // The objects go before the class and the actors they use.
  const std::unique_ptr<TXPlayer, void (*)(TXPlayer*)> freeObjects(red, [](TXPlayer* p) { p->DeleteAllGameObjects(); });
  TXGameObject* roof = Object(red, {4, 0, 4}, &blocking);
  roof->SetLODActor(&actor);
  TXGameObject* plain = Object(red, {-20, 0, -20});
  plain->SetLODActor(&actor);

  float height = 0;
  TAffineVector normal{};
  ASSERT_TRUE(Camera().CastDownOnObjects(4.5f, 4.5f, height, normal));
  EXPECT_FLOAT_EQ(height, 1);
  EXPECT_FALSE(Camera().CastDownOnObjects(-20, -20, height, normal)) << "no camera collision";
  EXPECT_FALSE(Camera().CastDownOnObjects(30, 30, height, normal));
  EXPECT_FLOAT_EQ(height, -3.4e38f);
  // A blocking child object whose mesh lies higher: its top wins.
  folder.Write("high.obj", "v -4 3 -4\nv 4 3 -4\nv 4 3 4\nv -4 3 4\nf 1 3 2\nf 1 4 3\n");
  folder.Write("high.lod", Lod("high.obj"));
  highActor.MeshObjectsLibrary = &meshes;
  highActor.LoadFromFile("high.lod");
  Object(red, {0, 0, 0}, &blocking, roof)->SetLODActor(&highActor);
  ASSERT_TRUE(Camera().CastDownOnObjects(4.5f, 4.5f, height, normal));
  EXPECT_FLOAT_EQ(height, 3);
}

TEST_F(ProjectCameraTest, TheCameraReadsTheGameClocksRateAtEveryStep) {
  std::optional<TXDateTimeManager> own;
  TXDateTimeManager* clock = DateTimeManager();
  if (!clock) {
    own.emplace();
    own->MakeGlobal();
    clock = &*own;
  }
  const float speed = clock->SpeedFactor(), normal = clock->NormalSpeedFactor();
  clock->SetSpeedFactor(400);
  clock->SetNormalSpeedFactor(200);
  Project->DoProgressBegin(0.01, 1);
  EXPECT_FLOAT_EQ(List().Links.ClockRate, 2);
  clock->SetSpeedFactor(100);
  Project->DoProgressBegin(0.01, 1.01);
  EXPECT_FLOAT_EQ(List().Links.ClockRate, 0.5f);
  clock->SetSpeedFactor(speed);
  clock->SetNormalSpeedFactor(normal);
}

}  // namespace
}  // namespace kvr::test
