// The bundled demo world, played headless: the project file of data/ opens its resource set and
// start map in a project without a view, the world runs 60 game seconds on a manual cadencer, and
// a saved copy of the map loads back to the same world. No line of the engine log may be an error.
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRStreamFields.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "gui/XBaseControl.h"
#include "gui/XGuiLayer.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "gui/hud/XMiniMap.h"
#include "gui/hud/XMiniMapPrimitiveBehaviour.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "project/XProjectRoles.h"
#include "script/logic/XStateMachine.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "render/game/XRender.h"
#include "render/gl/KVRGraphics.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/materials/TGA.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRSceneBuffer.h"
#include "project/ProjectFixture.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTerrainSet.h"
#include "world/data/XCollisionTags.h"
#include "world/data/XRaces.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/grid/XPath.h"
#include "world/grid/XWorld.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"
#include "world/regions/XAIRegions.h"

namespace kvr {
namespace {

constexpr const char* cProjectFile = ".\\data\\projects\\project.main.prj";

std::string ErrorLines(const kvrtest::TLogCapture& log) {
  std::string out;
  for (size_t i = 0; i < log.Lines().size(); ++i)
    if (log.Styles()[i] == TMsgStyleKind::Error || log.Styles()[i] == TMsgStyleKind::Err) out += log.Lines()[i] + "\n";
  return out;
}

// The terrain's stream: heights, tiles and corners of every cell.
std::string TerrainBytes(TXProject& project) {
  auto* terrain = dynamic_cast<TXTerrain*>(project.RenderTree()->Terrain());
  if (!terrain || !terrain->GetTerrainData()) return {};
  TMemoryStream s;
  terrain->GetTerrainData()->WriteToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Every player's name and race, its objects (kind and place to a tenth of a cell) and its groups
// (name and the indexes of their members), one line each.
std::string WorldObjects(TXProject& project) {
  std::string out;
  char place[64];
  TXPlayers& players = project.Players();
  for (int32_t p = 0; p < players.Count(); ++p) {
    TXPlayer* player = players.GetPlayer(p);
    out += "player " + player->Name + " " + (player->Race() ? player->Race()->Name : "-") + "\n";
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      if (!o) continue;
      const TAffineVector at = o->GetWorldPosition();
      std::snprintf(place, sizeof place, " %.1f %.1f %.1f", at.X, at.Y, at.Z);
      out += o->GetBaseName() + place + "\n";
    }
    for (int32_t g = 0; g < player->Groups().Count(); ++g) {
      auto* group = dynamic_cast<TXGroup*>(player->Groups().GetGroup(g));
      if (!group) continue;
      out += "group " + group->Name;
      for (TXGameObject* member : group->Members()) out += " " + std::to_string(player->IndexOfGameObject(member));
      out += "\n";
    }
  }
  return out;
}

// The number of objects of a kind the player holds.
int CountOf(TXPlayer& player, const std::string& kind) {
  int n = 0;
  for (int32_t i = 0; i < player.GameObjectCount(); ++i)
    if (auto* o = dynamic_cast<TXGameObject*>(player.GetGameObject(i)); o && o->GetBaseName() == kind) ++n;
  return n;
}

// The units standing where they must not: on a cell their own test of the world grid does not pass
// (a cliff, water, a tree's or a building's cells), or inside the footprint of a building or a tree
// measured from its place (its collision mask, whose cells are half a unit wide). One line each.
std::string UnitsOnBlockedCells(TXProject& project) {
  TXWorld* world = project.GetWorld();
  if (!world) return "no world grid";
  struct TFootprint {
    float X, Z, Half;
  };
  std::vector<TFootprint> footprints;
  std::vector<std::pair<TXPlayer*, TXGameObject*>> units;
  for (int32_t p = 0; p < project.Players().Count(); ++p) {
    TXPlayer* player = project.Players().GetPlayer(p);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      if (!o) continue;
      const TXCollisionMaskProperty* mask = o->Properties()->CollisionMaskProperty();
      if (o->Properties()->MainProperty()->PlayableObject) {
        units.emplace_back(player, o);
      } else if (mask->Enabled) {
        const TAffineVector at = o->GetWorldPosition();
        footprints.push_back({at.X, at.Z, float(mask->Mask().Width()) / 4});
      }
    }
  }
  std::string out;
  for (const auto& [player, o] : units) {
    const TAffineVector at = o->GetWorldPosition();
    const TXCellPoint c = world->WorldToCell(at);
    bool held = !o->CollisionInterface()->TestMaskAtCell(c.X, c.Y);
    for (const TFootprint& f : footprints) held = held || (std::fabs(at.X - f.X) < f.Half && std::fabs(at.Z - f.Z) < f.Half);
    if (held) out += player->Name + " " + o->GetBaseName() + " at " + std::to_string(at.X) + " " + std::to_string(at.Z) + "\n";
  }
  return out;
}

// Every unit of both sides with its place, in player and object order.
struct TUnitPlace {
  TXGameObject* Object;
  std::string Kind;
  TAffineVector At;
  float Travelled = 0;  // along its way so far, as sampled by Run
};
std::vector<TUnitPlace> UnitPlaces(TXProject& project) {
  std::vector<TUnitPlace> out;
  for (const char* name : {"Red", "Blue"})
    if (TXPlayer* player = project.Players().FindPlayer(name))
      for (int32_t i = 0; i < player->GameObjectCount(); ++i)
        if (auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
            o && o->Properties()->MainProperty()->PlayableObject)
          out.push_back({o, o->GetBaseName(), o->GetWorldPosition()});
  return out;
}

class DemoWorld : public ::testing::Test {
protected:
  void SetUp() override {
    test::EnsureApplication();
    // The bundled data folder seen from a work folder of the test's own: its folders are links to
    // the bundled ones, except the maps folder, which takes the test's saved maps beside a link to
    // each bundled map.
    namespace fs = std::filesystem;
    const fs::path data = fs::path(KVR_SOURCE_DIR) / "data";
    fs::create_directories(Work.Path() / "data" / "maps");
    for (const fs::directory_entry& e : fs::directory_iterator(data))
      if (e.path().filename() != "maps" && e.path().filename() != "ai")
        fs::create_symlink(e.path(), Work.Path() / "data" / e.path().filename());
    // The state machines are copies a test may change before the project reads them.
    fs::create_directories(Work.Path() / "data" / "ai");
    for (const fs::directory_entry& e : fs::directory_iterator(data / "ai"))
      fs::copy_file(e.path(), Work.Path() / "data" / "ai" / e.path().filename());
    ChangeData();
    for (const fs::directory_entry& e : fs::directory_iterator(data / "maps"))
      fs::create_symlink(e.path(), Work.Path() / "data" / "maps" / e.path().filename());
    // An installed game's settings file (the configuration program writes it).
    Work.Write("kelvaros.ini", "section.begin\nsection.end\n");
    fs::current_path(Work.Path());
    setenv("XDG_DOCUMENTS_DIR", User.Path().c_str(), 1);
    SetConfinedUserFolder(User.Path().string() + "/");
    Project = std::make_unique<TXProject>();
    Project->LoadFromFileProject(cProjectFile);
  }
  void TearDown() override {
    Project.reset();
    SetConfinedUserFolder({});
    FreeDMScript();
    std::filesystem::current_path(Old);
  }
  // Runs before the project reads the data folder.
  virtual void ChangeData() {}
  TXTerrain* Terrain() const { return dynamic_cast<TXTerrain*>(Project->RenderTree()->Terrain()); }
  // Steps the world by whole game time on the manual cadencer, in frames of 50 ms.
  void Run(double seconds) {
    TKVRCadencer& c = Project->Cadencer();
    c.SetMode(cmManual);
    c.SetTimeReference(cmExternal);
    // The external clock starts at 0 (else the origin of the clock used so far stays).
    if (Clock == 0) {
      c.SetCurrentTime(0);
      c.Reset();
    }
    for (int i = 0; i < int(seconds * 20); ++i) {
      Clock += 0.05;
      c.SetCurrentTime(Clock);
      c.Progress();
      // The game's frames take real time, in which the path worker keeps up with its requests;
      // here the frames follow each other at once, so each waits for the worker (found ways reach
      // their objects at the next frame's beginning).
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (Project->GetWorld()->PathThread().Searching() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (const std::string wrong = UnitsOnBlockedCells(*Project); !wrong.empty() && Blocked.size() < 10)
        Blocked.push_back(std::to_string(Clock) + " s: " + wrong);
      // The way each unit has gone, sampled every second.
      if (i % 20 == 19) {
        std::vector<TUnitPlace> now = UnitPlaces(*Project);
        for (TUnitPlace& u : now)
          for (const TUnitPlace& was : Walked)
            if (was.Object == u.Object)
              u.Travelled = was.Travelled + std::hypot(u.At.X - was.At.X, u.At.Z - was.At.Z);
        Walked = std::move(now);
      }
    }
  }
  // The units' places at the last sample, with the way gone since the first run began.
  float Travelled(const TXGameObject* AObject) const {
    for (const TUnitPlace& u : Walked)
      if (u.Object == AObject) return u.Travelled;
    return 0;
  }
  std::vector<TUnitPlace> Walked;
  // The first few steps after which a unit stood where it must not.
  std::vector<std::string> Blocked;

  std::filesystem::path Old = std::filesystem::current_path();
  kvrtest::TLogCapture Log;
  kvr::test::TempDir User;
  kvr::test::TempDir Work;
  std::unique_ptr<TXProject> Project;
  double Clock = 0;
};

TEST_F(DemoWorld, TheProjectOpensItsStartMapWithEveryGround) {
  ASSERT_EQ(Project->FileNameProject, cProjectFile);
  ASSERT_EQ(Project->StartMapFile, ".\\data\\maps\\demo.map");
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  EXPECT_EQ(Project->MapWidth(), 256);
  EXPECT_EQ(Project->MapHeight(), 256);
  EXPECT_EQ(Project->MapName, "Demo");
  // The loading screen was shown and has gone again (the world's reset on loading drops its
  // controls, which must not leave it standing).
  EXPECT_FALSE(Project->RenderTree()->ProgressBar()->Visible());
  EXPECT_FALSE(Project->RenderTree()->ProgressBar()->Running());
  TXTerrain* terrain = Terrain();
  ASSERT_NE(terrain, nullptr);
  ASSERT_NE(terrain->TerrainSet(), nullptr);
  EXPECT_EQ(terrain->TerrainSet()->SetName, "Demo");
  // Every ground kind is laid somewhere, each naming a tile block that has its material.
  TXTerrainData& d = *terrain->GetTerrainData();
  std::set<int> grounds;
  int water = 0;
  for (int32_t a = 0; a < d.Width(); ++a)
    for (int32_t b = 0; b < d.Height(); ++b) {
      grounds.insert(d.GetTile(a, b).TileCodes[0]);
      water += d.GetCorners(a, b).WaterKind >= 0;
    }
  EXPECT_EQ(grounds, (std::set<int>{0, 1, 2, 3, 4}));
  for (int g : grounds) {
    const TXTileBlockBase* block = terrain->TerrainSet()->GetTileBlock(uint8_t(g));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(block->LibMatIndex(), 0) << block->TileBlockName();
  }
  // The lake and the river hold water; the water proxies stand over it.
  EXPECT_GT(water, 1500);
  EXPECT_LT(water, 256 * 256 / 6);
  // Hills and the mountain rise above the water's level, the lake's bed lies below it.
  EXPECT_GT(d.GetMaxHeight(), 7.0f);
  EXPECT_LT(d.GetMinHeight(), -1.5f);
  // The map's camera setups.
  auto* cameras = dynamic_cast<TXCameraList*>(Project->RenderTree()->CameraList());
  ASSERT_NE(cameras, nullptr);
  EXPECT_GE(cameras->IndexOf("Start"), 0);
  EXPECT_GE(cameras->IndexOf("Lake"), 0);
  EXPECT_EQ(ErrorLines(Log), "");
}

TEST_F(DemoWorld, CliffsStandOnTheirCellsAndPathsClimbThePlateauByItsRamp) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  TXTerrain* terrain = Terrain();
  ASSERT_NE(terrain, nullptr);
  TXTerrainData& d = *terrain->GetTerrainData();
  // Every cell whose corners lie on different levels carries a cliff block with its mesh; the
  // ramps' cells are drawn by the ground and their sides by the two-cell ramp pieces.
  int cliffs = 0, rampPieces = 0, rampCells = 0, topLevel = 0;
  for (int32_t x = 0; x < d.Width(); ++x)
    for (int32_t z = 0; z < d.Height(); ++z) {
      const TXCornerRecord r = d.GetCorners(x, z);
      topLevel = std::max(topLevel, MaxCornerLevel(r));
      const bool ramp = CountRampMatches(r, 0) == 0;
      rampCells += ramp;
      TKVRProxyObject* proxy = d.GetCliffProxy(x, z);
      SCOPED_TRACE(::testing::Message() << "cell " << x << "," << z);
      if ((MinCornerLevel(r) == MaxCornerLevel(r) || ramp) && !proxy) continue;
      ASSERT_NE(proxy, nullptr);
      auto* block = dynamic_cast<TXCliffBlock*>(proxy->MasterObject());
      ASSERT_NE(block, nullptr);
      ASSERT_NE(block->Mesh(), nullptr);
      EXPECT_GT(block->Mesh()->MeshObjects().TriangleTotal(), 0) << block->IDString;
      EXPECT_FALSE(block->LibMatName().empty());
      // The mesh, drawn through the proxy, covers its cell between the cell's lowest and highest
      // ground (the ground here is level: its height is the first corner's; a ramp piece reaches
      // half a level over its corners, where the ramp's slope runs past).
      const float x0 = float(x - d.Width() / 2), z0 = float(z - d.Height() / 2);
      const float base = d.GetHeight(x, d.Height() - z);
      const float top = base + float(MaxCornerLevel(r)) + (IsSeamPattern(block->IDString) ? 0.5f : 0.0f);
      const TMatrix4f& mesh = block->Mesh()->GetLocalMatrixRef();
      const TMatrix4f& master = block->GetLocalMatrixRef();
      const TMatrix4f& place = proxy->GetAbsoluteMatrix();
      const TAffineVectorList& points = block->Mesh()->MeshObjects().ItemAt(0)->Positions;
      for (int32_t i = 0; i < points.Count(); ++i) {
        const TAffineVector p = points.GetItem(i);
        const TVector4f w =
            TransformVector4(TransformVector4(TransformVector4(TVector4f{p.X, p.Y, p.Z, 1}, mesh), master), place);
        ASSERT_TRUE(w.X > x0 - 0.01f && w.X < x0 + 1.01f && w.Z > z0 - 0.01f && w.Z < z0 + 1.01f &&
                    w.Y > base + float(MinCornerLevel(r)) - 0.1f && w.Y < top + 0.1f)
            << block->IDString << " point " << i << " at " << w.X << "," << w.Y << "," << w.Z;
      }
      ++cliffs;
      rampPieces += IsSeamPattern(block->IDString);
    }
  EXPECT_GT(cliffs, 100);
  EXPECT_EQ(topLevel, 2) << "a plateau with a mesa on it";
  EXPECT_GE(rampPieces, 8) << "two ramps with a piece of two cells on each side";
  EXPECT_GE(rampCells, 10);

  // The world grid blocks the cliffs' faces and lets walkers up the ramp: a path from the first
  // base to the plateau's middle exists, keeps to free cells and climbs where the ramp lies.
  TXWorld* world = Project->GetWorld();
  ASSERT_NE(world, nullptr);
  const int32_t cliffTag = dynamic_cast<TXResource&>(Project->Resource()).AngleCollisionTagCollection().TagOfAngle(45);
  ASSERT_GT(cliffTag, 1);
  const float W2 = float(d.Width() / 2), H2 = float(d.Height() / 2);
  auto cellAt = [&](float gx, float gz) { return world->WorldToCell(TAffineVector{gx - W2, 0, gz - H2}); };
  // Across the plateau's west face (a plain cliff) and on the ramp.
  const TXCellPoint face = cellAt(76.0f - 12.0f - 0.5f, 140.5f), ramp = cellAt(77.5f, 158.5f);
  EXPECT_EQ(world->GetCellCode(face.Y, face.X), cliffTag);
  EXPECT_NE(world->GetCellCode(ramp.Y, ramp.X), cliffTag);
  TXCollisionMask mask(1, 1);
  mask.SetItem(0, 0, 1);
  TXCollisionInterface walker;
  walker.SetWorld(world);
  walker.SetMask(&mask);
  // Below the slope table's tag of a cliff face, above those of level ground and of a ramp's slope.
  walker.SetPriority(3);
  walker.Options = coTest;
  walker.TestTypeOption = cttoPriority;
  walker.TestPriorityOption = ctpoGreater;
  world->SetSearchCellsStale();
  TXPath& path = walker.Path();
  path.StartCell = cellAt(56.5f, 190.5f);  // in front of the hall, which holds its cells
  const TXCellPoint top = cellAt(70.5f, 146.5f);
  path.EndColumn = top.X;
  path.EndRow = top.Y;
  ASSERT_TRUE(path.FindPath());
  bool climbed = false;
  for (const TXCellPoint& c : path.Cells) {
    EXPECT_TRUE(walker.TestMaskAtCell(c.X, c.Y)) << c.X << "," << c.Y;
    const TAffineVector at = world->CellPointToWorld(c);
    const float gx = at.X + W2, gz = at.Z + H2;
    climbed |= gz > 157 && gz < 160 && gx > 74 && gx < 80;
  }
  std::string route;
  for (const TXCellPoint& c : path.Cells) {
    const TAffineVector at = world->CellPointToWorld(c);
    route += std::to_string(at.X + W2) + "," + std::to_string(at.Z + H2) + " ";
  }
  EXPECT_TRUE(climbed) << "the path goes up the ramp: " << route;
  EXPECT_EQ(ErrorLines(Log), "");
}

TEST_F(DemoWorld, TwoBasesWithGroupsOfUnitsAndAForest) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  TXPlayers& players = Project->Players();
  ASSERT_EQ(players.Count(), 3);
  for (const char* name : {"Red", "Blue"}) {
    SCOPED_TRACE(name);
    TXPlayer* player = players.FindPlayer(name);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(player->Race(), nullptr);
    EXPECT_EQ(player->Race()->Name, "Settlers");
    EXPECT_EQ(CountOf(*player, "Hall"), 1);
    EXPECT_EQ(CountOf(*player, "House"), 2);
    EXPECT_EQ(CountOf(*player, "Tower"), 1);
    // Each group holds units of one kind, and every unit belongs to a group.
    const std::pair<const char*, const char*> groups[] = {
        {"Guards", "Guard"}, {"Workers", "Worker"}, {"Patrol", "Soldier"}, {"Scouts", "Scout"}};
    int members = 0;
    for (const auto& [groupName, kind] : groups) {
      auto* group = dynamic_cast<TXGroup*>(player->Groups().FindGroup(groupName));
      ASSERT_NE(group, nullptr) << groupName;
      EXPECT_GE(group->GetCountGameObjects(), 2) << groupName;
      EXPECT_EQ(group->GetCountGameObjects(), CountOf(*player, kind)) << groupName;
      for (TXGameObject* member : group->Members()) EXPECT_EQ(member->GetBaseName(), kind);
      members += group->GetCountGameObjects();
    }
    EXPECT_EQ(members + 4, player->GameObjectCount());
  }
  EXPECT_TRUE(players.FindPlayer("Red")->IsEnemy(players.FindPlayer("Blue")));
  TXPlayer* nature = players.FindPlayer("Nature");
  ASSERT_NE(nature, nullptr);
  EXPECT_GT(CountOf(*nature, "Pine"), 50);
  EXPECT_GT(CountOf(*nature, "Oak"), 30);
  EXPECT_EQ(CountOf(*nature, "Pine") + CountOf(*nature, "Oak"), nature->GameObjectCount());
  // Every object shows its class's model and stands on the ground, above the water.
  TXTerrain* terrain = Terrain();
  for (int32_t p = 0; p < players.Count(); ++p)
    for (int32_t i = 0; i < players.GetPlayer(p)->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(players.GetPlayer(p)->GetGameObject(i));
      ASSERT_NE(o, nullptr);
      ASSERT_NE(o->GetLODActor(), nullptr) << o->GetBaseName();
      EXPECT_GT(o->GetLODActor()->ActorCount(), 0) << o->GetBaseName();
      const TAffineVector at = o->GetWorldPosition();
      EXPECT_NEAR(at.Y, terrain->GetInterpolatedHeight(at.X, -at.Z), 0.3f) << o->GetBaseName() << " at " << at.X << " " << at.Z;
      EXPECT_GT(at.Y, 0.3f) << o->GetBaseName();
    }
  EXPECT_EQ(ErrorLines(Log), "");
}

// The marker a unit or building keeps on the minimap; nil when it has none.
TXPrimitive* MarkerOf(TXGameObject& o, std::string* kind = nullptr) {
  auto* b = o.HasBehaviours() ? dynamic_cast<TXMiniMapPrimitiveBehaviour*>(
                                    o.Behaviours()->GetByClass(KVRItemClassOf<TXMiniMapPrimitiveBehaviour>()))
                              : nullptr;
  if (kind) *kind = b ? b->GetItemName() : std::string();
  return b ? b->GetPrimitive() : nullptr;
}

// Every unit and building of a side that has no marker of its player's kinds, or one away from it.
std::string UnmarkedObjects(TXProject& project, float within) {
  std::string out;
  for (const char* name : {"Red", "Blue"}) {
    TXPlayer* player = project.Players().FindPlayer(name);
    if (!player) return std::string("no player ") + name;
    const std::string number = name[0] == 'R' ? "1" : "2";
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      std::string kind;
      TXPrimitive* marker = o ? MarkerOf(*o, &kind) : nullptr;
      const std::string expected = (o && o->GetPlayableObject() ? "Unit" : "Building") + number;
      const TAffineVector at = o ? o->GetWorldPosition() : TAffineVector{};
      if (!marker || kind != expected || !marker->Visible ||
          std::hypot(marker->Position.X - at.X, marker->Position.Z - at.Z) > within)
        out += std::string(name) + " " + (o ? o->GetBaseName() : "?") + " " + std::to_string(i) + ": " + kind + "\n";
    }
  }
  return out;
}

TEST_F(DemoWorld, EveryUnitAndBuildingShowsOnTheMiniMapInItsPlayersColour) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  auto* miniMap = dynamic_cast<TXMiniMap*>(Project->RenderTree()->MiniMap());
  ASSERT_NE(miniMap, nullptr);
  // The kinds' pictures: the middle of each kind's cell of the atlas is in its player's colour.
  TTGAImage atlas;
  {
    std::unique_ptr<TStream> file = CreateFileStream(".\\data\\gui\\markers.tga");
    ASSERT_NE(file, nullptr);
    atlas.LoadFromStream(*file);
  }
  for (const char* kind : {"Unit1", "Building1", "Unit2", "Building2"}) {
    SCOPED_TRACE(kind);
    const TXMMPrimitiveItem* item = miniMap->MMPrimitives().FindByName(kind);
    ASSERT_NE(item, nullptr);
    // Texture rows count down from the top, the picture's from its bottom.
    const int x = int((item->LeftTop.X + item->RightBottom.X) / 2 * float(atlas.Width()));
    const int y = atlas.Height() - 1 - int((item->LeftTop.Z + item->RightBottom.Z) / 2 * float(atlas.Height()));
    const uint8_t* p = atlas.Pixel(x, y);
    EXPECT_EQ(p[3], 255);
    if (kind[std::string(kind).size() - 1] == '1')
      EXPECT_GT(int(p[0]), int(p[2]) + 100) << "red";
    else
      EXPECT_GT(int(p[2]), int(p[0]) + 100) << "blue";
  }
  // Each marker stands on its object, also after the units walked for a while and after the map
  // was saved and read again; the forest has none.
  EXPECT_EQ(UnmarkedObjects(*Project, 0.01f), "");
  TXPlayer* nature = Project->Players().FindPlayer("Nature");
  ASSERT_NE(nature, nullptr);
  ASSERT_GT(nature->GameObjectCount(), 0);
  EXPECT_EQ(MarkerOf(*dynamic_cast<TXGameObject*>(nature->GetGameObject(0))), nullptr);
  const int32_t markers = miniMap->GetPrimitiveCount();
  EXPECT_EQ(markers, Project->Players().FindPlayer("Red")->GameObjectCount() +
                         Project->Players().FindPlayer("Blue")->GameObjectCount());
  Project->SetMode(pmRun);
  std::vector<TXMapPoint> was;
  for (int32_t i = 0; i < markers; ++i) was.push_back(miniMap->GetPrimitive(i)->Position);
  Run(5);
  // Units walk a cell in half a second; the markers follow every quarter of a second.
  EXPECT_EQ(UnmarkedObjects(*Project, 0.6f), "");
  int moved = 0;
  for (int32_t i = 0; i < markers; ++i)
    moved += std::hypot(miniMap->GetPrimitive(i)->Position.X - was[size_t(i)].X,
                        miniMap->GetPrimitive(i)->Position.Z - was[size_t(i)].Z) > 2;
  EXPECT_GT(moved, 10);
  const std::string copy = ".\\data\\maps\\demo-markers.map";
  ASSERT_TRUE(Project->SaveMapToFile(copy));
  ASSERT_TRUE(Project->LoadMapFromFile(copy)) << Log.Text();
  EXPECT_EQ(UnmarkedObjects(*Project, 0.01f), "");
  // The old objects' markers went with them (their slots stay, empty).
  int live = 0;
  for (int32_t i = 0; i < miniMap->GetPrimitiveCount(); ++i) live += miniMap->GetPrimitive(i) != nullptr;
  EXPECT_EQ(live, markers);
  EXPECT_EQ(ErrorLines(Log), "");
}

TEST_F(DemoWorld, TheInterfacesScriptLaysOutAndShowsTheHudInRunMode) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  TXBaseControl* gui = Project->GuiRoot();
  ASSERT_NE(gui, nullptr);
  EXPECT_FALSE(gui->Visible());
  ASSERT_NE(gui->StateMachine(), nullptr);
  EXPECT_GT(gui->StateMachine()->GetStateCount(), 0) << "the interface's machine is read with the GUI description";
  Project->SetMode(pmRun);
  EXPECT_TRUE(gui->Visible());
  auto* bar = dynamic_cast<TXGuiLayer*>(gui->FindControlByPath("TopBar"));
  auto* frame = dynamic_cast<TXGuiLayer*>(gui->FindControlByPath("MiniMapFrame"));
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(bar->Caption(), "Red against Blue");
  EXPECT_NE(bar->BitmapFont(), nullptr) << "the font is found by its name";
  EXPECT_EQ(bar->GetLibMaterialName(), "TopBar");
  ASSERT_NE(bar->Material().LibMaterial(), nullptr) << "the interface's materials hold the bar's picture";
  EXPECT_EQ(std::make_pair(bar->Width, bar->Height), std::make_pair(640, 32));
  // The frame lies 4 pixels around the minimap's 192-pixel square, 8 pixels from the bottom-left corner.
  EXPECT_EQ(std::make_pair(frame->Width, frame->Height), std::make_pair(200, 200));
  EXPECT_EQ(std::make_pair(frame->PositionX, frame->PositionY), std::make_pair(4, -204));
  EXPECT_EQ(frame->HAlign, halLeft);
  EXPECT_EQ(frame->VAlign, valBottom);
  ASSERT_NE(frame->Material().LibMaterial(), nullptr);
  // A map loaded in run mode renews the interface: one bar, shown again.
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  EXPECT_TRUE(gui->Visible());
  int bars = 0;
  for (int i = 0; i < gui->GetCount(); ++i)
    if (auto* c = dynamic_cast<TKVRBaseGuiControl*>(gui->GetChild(i)); c && c->ElementName == "TopBar") ++bars;
  EXPECT_EQ(bars, 1);
  // Leaving the game hides it.
  Project->SetMode(pmEdit);
  EXPECT_FALSE(gui->Visible());
  EXPECT_EQ(ErrorLines(Log), "");
}

// Every building and tree holds the cells of its footprint in the world grid once the map is
// loaded, and a unit's test of the grid fails there.
TEST_F(DemoWorld, BuildingsAndTreesHoldTheirCellsOfTheGrid) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  TXWorld* world = Project->GetWorld();
  ASSERT_NE(world, nullptr);
  std::map<const TXCollisionInterface*, int> held;
  for (int32_t r = 0; r < world->Height(); ++r)
    for (int32_t c = 0; c < world->Width(); ++c)
      for (const TXCollisionInterface* i : world->CellInterfaces(*world->GetCell(r, c))) ++held[i];
  const TXCollisionInterface* unit = nullptr;
  int standing = 0;
  for (int32_t p = 0; p < Project->Players().Count(); ++p) {
    TXPlayer* player = Project->Players().GetPlayer(p);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      ASSERT_NE(o, nullptr);
      const TXCollisionInterface* intf = o->CollisionInterface();
      SCOPED_TRACE(o->GetBaseName());
      ASSERT_TRUE(o->HasOwnCollisionInterface());
      if (o->Properties()->MainProperty()->PlayableObject) {
        EXPECT_EQ(held.count(intf), 0u) << "units hold no cells";
        unit = intf;
        continue;
      }
      const TXCollisionMask& mask = o->Properties()->CollisionMaskProperty()->Mask();
      EXPECT_TRUE(intf->Standing());
      EXPECT_EQ(held[intf], mask.Width() * mask.Height());
      ++standing;
    }
  }
  EXPECT_GT(standing, 100);
  ASSERT_NE(unit, nullptr);
  for (int32_t p = 0; p < Project->Players().Count(); ++p) {
    TXPlayer* player = Project->Players().GetPlayer(p);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      if (o->Properties()->MainProperty()->PlayableObject) continue;
      const TXCellPoint c = world->WorldToCell(o->GetWorldPosition());
      EXPECT_FALSE(unit->TestMaskAtCell(c.X, c.Y)) << o->GetBaseName() << " at " << c.X << "," << c.Y;
    }
  }
}

TEST_F(DemoWorld, RunsAMinuteAndSavesTheSameWorld) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  Project->SetMode(pmRun);
  // The grid takes the collision tags and the map's painted codes: plain ground is code 0, the
  // cliffs' faces and the water are not.
  TXWorld* world = Project->GetWorld();
  ASSERT_NE(world, nullptr);
  std::map<int32_t, int> codes;
  for (int32_t r = 0; r < world->Height(); ++r)
    for (int32_t c = 0; c < world->Width(); ++c) ++codes[world->GetCellCode(r, c)];
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_GT(codes[0], 200000);
  EXPECT_GT(codes[100], 500) << "cliffs";
  EXPECT_GT(codes[200], 4 * 1500) << "water";
  EXPECT_EQ(UnitsOnBlockedCells(*Project), "");
  const std::vector<TUnitPlace> before = UnitPlaces(*Project);
  ASSERT_EQ(before.size(), 2u * (3 + 4 + 3 + 2));
  // No scout sees its target: the straight way there crosses what its test of the grid does not
  // pass (the plateau's cliffs for one side, the river for the other).
  for (const TUnitPlace& u : before)
    if (u.Kind == "Scout") {
      TXStateMachine* m = u.Object->GetStateMachine();
      const TAffineVector target{m->GetFloatValue("TargetX"), 0, m->GetFloatValue("TargetZ")};
      TAffineVector stop;
      EXPECT_EQ(u.Object->CollisionInterface()->CheckLine(u.At, target, stop), 2) << u.At.X << "," << u.At.Z;
    }
  Run(60);
  EXPECT_EQ(ErrorLines(Log), "");
  std::string blocked;
  for (const std::string& b : Blocked) blocked += b;
  EXPECT_EQ(blocked, "") << "sampled at every step";
  // Workers and soldiers are under way or have been, scouts stand at the target the map names for
  // them, guards where they stood.
  const std::vector<TUnitPlace> after = UnitPlaces(*Project);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const TUnitPlace &a = before[i], &b = after[i];
    SCOPED_TRACE(b.Kind + " " + std::to_string(i));
    ASSERT_EQ(a.Object, b.Object);
    const float moved = std::hypot(b.At.X - a.At.X, b.At.Z - a.At.Z);
    if (b.Kind == "Guard") {
      EXPECT_LT(moved, 0.01f);
    } else if (b.Kind == "Scout") {
      TXStateMachine* m = b.Object->GetStateMachine();
      EXPECT_LT(std::hypot(b.At.X - m->GetFloatValue("TargetX"), b.At.Z - m->GetFloatValue("TargetZ")), 0.6f);
      EXPECT_GT(moved, 20.0f);
      EXPECT_EQ(m->GetCurrentStateName(), "Arrived");
    } else {
      EXPECT_GT(Travelled(b.Object), 10.0f);
    }
  }

  const std::string terrain = TerrainBytes(*Project);
  ASSERT_FALSE(terrain.empty());
  const std::string objects = WorldObjects(*Project);
  ASSERT_NE(objects.find("group Workers"), std::string::npos);
  const std::string copy = ".\\data\\maps\\demo-copy.map";
  ASSERT_TRUE(Project->SaveMapToFile(copy));
  Project->NewMap(16, 16, 0);
  ASSERT_NE(TerrainBytes(*Project), terrain);
  ASSERT_TRUE(Project->LoadMapFromFile(copy)) << Log.Text();
  EXPECT_EQ(TerrainBytes(*Project), terrain);
  EXPECT_EQ(WorldObjects(*Project), objects);
  // Loaded again over itself: the water's proxies of the first load go before the partition does.
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  EXPECT_EQ(TerrainBytes(*Project), terrain);
  EXPECT_EQ(ErrorLines(Log), "");
}

// The scouts' state machine with code that does not compile.
class DemoWorldWithABrokenMachine : public DemoWorld {
protected:
  void ChangeData() override {
    std::string text;
    // The scouts' machine keeps its states; the one that starts their walk does not compile.
    const char* states[][2] = {{"Idle", "begin end;"}, {"Start", "begin WalkSomewhere(; end;"}, {"Walk", "begin end;"},
                               {"Arrived", "begin end;"}};
    for (const auto& st : states)
      text += std::string("section.begin\n   Name = ") + st[0] + "\n   Code : struct.begin\n      [*] = ;" + st[1] +
              "\n   struct.end\nsection.end\n\n";
    Work.Write("data/ai/walkto.aix", text + "section.begin\n   CurrentState = \nsection.end\n");
  }
};

TEST_F(DemoWorldWithABrokenMachine, IsLoggedWithTheCompilersMessageAndItsUnitsStayIdle) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  Project->SetMode(pmRun);
  std::vector<TAffineVector> scouts;
  std::vector<TXGameObject*> objects;
  for (const char* name : {"Red", "Blue"}) {
    TXPlayer* player = Project->Players().FindPlayer(name);
    ASSERT_NE(player, nullptr);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i)
      if (auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i)); o && o->GetBaseName() == "Scout")
        objects.push_back(o), scouts.push_back(o->GetWorldPosition());
  }
  ASSERT_EQ(objects.size(), 4u);
  Run(10);
  // The state's name with the compiler's message and its place, then the state's name alone;
  // nothing else goes wrong.
  const std::string errors = ErrorLines(Log);
  EXPECT_NE(errors.find("Compile script error: Start: "), std::string::npos) << errors;
  EXPECT_GT(Log.CountMessage("Compile script error: Start"), 0) << errors;
  for (size_t i = 0; i < Log.Lines().size(); ++i) {
    if (Log.Styles()[i] == TMsgStyleKind::Error || Log.Styles()[i] == TMsgStyleKind::Err) {
      EXPECT_NE(Log.Lines()[i].find("Compile script error: Start"), std::string::npos) << Log.Lines()[i];
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    const TAffineVector at = objects[i]->GetWorldPosition();
    EXPECT_FLOAT_EQ(at.X, scouts[i].X);
    EXPECT_FLOAT_EQ(at.Z, scouts[i].Z);
  }
}

// A project that never steps and has no view is the first of its process: its minimap still draws
// the map's picture while the map loads, through the minimap's own off-screen buffer.
TEST_F(DemoWorld, TheFirstProjectWithoutAViewMakesItsMiniMapPictureAtMapLoad) {
  ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
  auto* miniMap = dynamic_cast<TXMiniMap*>(Project->RenderTree()->MiniMap());
  ASSERT_NE(miniMap, nullptr);
  ASSERT_TRUE(miniMap->PictureTexture()->IsHandleAllocated());
  TKVRBitmap32 picture;
  ASSERT_TRUE(miniMap->ReadPicture(picture));
  // The ground's tiles and the water: the picture is not one colour.
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < picture.Height(); y += 8)
    for (int32_t x = 0; x < picture.Width(); x += 8) {
      const uint8_t* p = picture.ScanLine(y) + 4 * x;
      colours.insert(uint32_t(p[0] >> 4) | uint32_t(p[1] >> 4) << 4 | uint32_t(p[2] >> 4) << 8);
    }
  EXPECT_GT(colours.size(), 8u);
  EXPECT_EQ(ErrorLines(Log), "");
}

// How many of a project's objects show an actor that is none of its own library's, and the first.
std::string ForeignActors(TXProject& project, int& withActor) {
  std::set<const TXLODActor*> own;
  if (TXLODActorLibrary* library = project.GetLODActorLibrary())
    for (int i = 0; i < library->Count(); ++i) own.insert(library->GetItem(i)->LODActor());
  std::string first;
  int foreign = 0;
  withActor = 0;
  for (int32_t p = 0; p < project.Players().Count(); ++p) {
    TXPlayer* player = project.Players().GetPlayer(p);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      const TXLODActor* actor = o ? o->GetLODActor() : nullptr;
      if (!actor) continue;
      ++withActor;
      if (own.count(actor)) continue;
      if (foreign++ == 0) first = player->Name + " " + o->GetBaseName();
    }
  }
  return foreign ? std::to_string(foreign) + " objects, the first " + first : "";
}

// Two projects of the demo alive at once, each drawing on a memory viewer of its own: the second
// one's objects show its own resource set's actors, and it draws the same picture once the first
// one is gone (whose actors and materials went with it).
TEST_F(DemoWorld, ASecondProjectShowsItsOwnActorsAndDrawsOnWhenTheFirstIsGone) {
  Project.reset();
  AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance);
  auto open = [] {
    auto project = std::make_unique<TXProject>(nullptr, nullptr, nullptr, vmMemory, cProjectFile);
    TXViewer& viewer = project->Viewer();
    viewer.SetWidth(320);
    viewer.SetHeight(240);
    viewer.InitializeRendering();
    EXPECT_TRUE(project->LoadMapFromFile(project->StartMapFile));
    project->SetMode(pmRun);
    return project;
  };
  std::unique_ptr<TXProject> first = open();
  std::unique_ptr<TXProject> second = open();
  int withActor = 0;
  EXPECT_EQ(ForeignActors(*first, withActor), "");
  EXPECT_EQ(ForeignActors(*second, withActor), "");
  EXPECT_GT(withActor, 20);
  // Each minimap marks its own project's units and buildings.
  for (TXProject* project : {first.get(), second.get()}) {
    auto* miniMap = dynamic_cast<TXMiniMap*>(project->RenderTree()->MiniMap());
    ASSERT_NE(miniMap, nullptr);
    int live = 0;
    for (int32_t i = 0; i < miniMap->GetPrimitiveCount(); ++i) live += miniMap->GetPrimitive(i) != nullptr;
    EXPECT_EQ(live, project->Players().FindPlayer("Red")->GameObjectCount() +
                        project->Players().FindPlayer("Blue")->GameObjectCount());
    EXPECT_EQ(UnmarkedObjects(*project, 0.01f), "");
  }
  // The second project's view over the red base's units (the view the game starts with), and
  // through the map's "Lake" setup.
  auto view = [&second](bool lake) {
    if (lake) {
      EXPECT_TRUE(second->GetCameraService()->ApplyCameraByName("Lake"));
    } else if (auto* camera = dynamic_cast<TXCamera*>(second->Camera())) {
      camera->SetAllowElasticMode(false);
      camera->SetBounded(false);
      camera->ResetMovement();
      camera->ViewMapSouthWest(256, 256);
    }
    second->Viewer().Render();
    second->Viewer().Render();
    return second->GetSceneBuffer()->CreateSnapShot();
  };
  auto pictures = [&view] {
    std::vector<std::unique_ptr<TKVRBitmap32>> out;
    out.push_back(view(false));
    out.push_back(view(true));
    return out;
  };
  const auto before = pictures();
  first.reset();
  EXPECT_EQ(ForeignActors(*second, withActor), "");
  const auto after = pictures();
  for (size_t v = 0; v < before.size(); ++v) {
    TKVRBitmap32& b = *before[v];
    TKVRBitmap32& a = *after[v];
    ASSERT_EQ(std::make_pair(a.Width(), a.Height()), std::make_pair(b.Width(), b.Height()));
    int changed = 0;
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) {
        const uint8_t* p = b.ScanLine(y) + 4 * x;
        const uint8_t* q = a.ScanLine(y) + 4 * x;
        changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 12;
        colours.insert(uint32_t(q[0] >> 4) | uint32_t(q[1] >> 4) << 4 | uint32_t(q[2] >> 4) << 8);
      }
    EXPECT_LT(changed, b.Width() * b.Height() / 100) << v;
    if (v == 0) {
      EXPECT_GT(colours.size(), 8u) << "the base: ground, buildings, units and their shadows";
    } else {
      const uint8_t* middle = a.ScanLine(a.Height() / 2) + 4 * (a.Width() / 2);
      EXPECT_GT(int(middle[2]), int(middle[0]) + 40) << "the lake's water";
    }
  }
  EXPECT_EQ(ErrorLines(Log), "");
}


// ---- The old map's teardown ----------------------------------------------------------------------

// What a teardown leaves of the world for the next load: the grid's cells (code, standing count and
// list), its block flags, the partition's children and sectors, the players and the AI regions.
struct TTeardownView {
  std::vector<int32_t> Cells;
  std::vector<uint8_t> Blocks;
  bool BlocksExact = false;
  int32_t StandingInterfaces = 0;
  std::string Partition;
  int32_t Players = 0, Regions = 0;
  bool operator==(const TTeardownView&) const = default;
};

TTeardownView ViewAfterTeardown(TXProject& project) {
  TTeardownView v;
  TXWorld& world = *project.GetWorld();
  for (int32_t r = 0; r < world.Height(); ++r)
    for (int32_t c = 0; c < world.Width(); ++c) {
      const TXCell& cell = *world.GetCell(r, c);
      v.Cells.insert(v.Cells.end(), {cell.Code, cell.Standing, int32_t(world.CellInterfaces(cell).size())});
    }
  for (int32_t r = 0; r < world.Height(); r += TXWorld::BlockSize)
    for (int32_t c = 0; c < world.Width(); c += TXWorld::BlockSize) v.Blocks.push_back(world.GetBlockObstructed(r, c));
  v.BlocksExact = world.BlockFlagsKnownExact();
  v.StandingInterfaces = world.StandingInterfaces();
  auto& partition = dynamic_cast<TXSpacePartition&>(*project.RenderTree()->SpacePartition());
  v.Partition = std::to_string(partition.GetCount()) + " children, " + std::to_string(partition.Columns()) + " x " +
                std::to_string(partition.Rows()) + " sectors:";
  for (int32_t c = 0; c < partition.Columns(); ++c)
    for (int32_t r = 0; r < partition.Rows(); ++r)
      for (const TXSpaceChild* child : partition.GetSector(c, r)->Children())
        v.Partition += " " + std::string(child->SceneObject()->ClassName());
  v.Players = project.Players().Count();
  v.Regions = dynamic_cast<TXAIRegionManager&>(project.Map().AIRegionManager()).AIRegions().Count();
  return v;
}

// A stream of the map signature and no map body: the load tears the old map down and finds no map
// to read.
bool TearDownByEmptyLoad(TXProject& project) {
  TMemoryStream stream;
  WriteStreamString(&stream, "KVRMap13");
  const int32_t noId = 0;
  stream.WriteValue(noId);
  WriteStreamString(&stream, "GameMapEnd");
  stream.SetPosition(0);
  return project.LoadMapFromStream(&stream);
}

// The game object of the player's list standing in the grid, and the first such.
TXGameObject* FirstStandingObject(TXProject& project) {
  for (int32_t p = 0; p < project.Players().Count(); ++p) {
    TXPlayer* player = project.Players().GetPlayer(p);
    for (int32_t i = 0; i < player->GameObjectCount(); ++i)
      if (auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i)); o && o->CollisionInterface()->Standing())
        return o;
  }
  return nullptr;
}

// The grid's cells list exactly the interfaces standing: distinct listed interfaces, each cell's
// count its list's length.
bool GridListsOnlyStandingInterfaces(const TXWorld& world) {
  std::set<const TXCollisionInterface*> listed;
  for (int32_t r = 0; r < world.Height(); ++r)
    for (int32_t c = 0; c < world.Width(); ++c) {
      const TXCell& cell = *world.GetCell(r, c);
      const auto& list = world.CellInterfaces(cell);
      if (int32_t(list.size()) != cell.Standing) return false;
      for (const TXCollisionInterface* i : list) {
        if (!i->Standing()) return false;
        listed.insert(i);
      }
    }
  return int32_t(listed.size()) == world.StandingInterfaces();
}

// The demo map goes both ways, once with one object's space child holding a removal handler (each
// object then leaves the grid as it is freed) and once without (the players' objects run no code
// of anyone else's as they go, so the grid is emptied at once): the next load finds the same
// world. The handler sees the grid listing exactly the interfaces still standing.
TEST_F(DemoWorld, ALoadOverTheMapLeavesTheSameWorldWhetherTheObjectsLeaveTheGridAtOnceOrOneByOne) {
  TXWorld& world = *Project->GetWorld();
  auto writesOfTeardown = [&](bool handler, bool& consistent) {
    EXPECT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << Log.Text();
    TXGameObject* object = FirstStandingObject(*Project);
    EXPECT_NE(object, nullptr);
    if (!object) return uint64_t(0);
    // Every object of the map leaves quietly, and theirs are all the interfaces standing.
    int32_t leaving = 0;
    for (int32_t p = 0; p < Project->Players().Count(); ++p)
      for (int32_t i = 0; i < Project->Players().GetPlayer(p)->GameObjectCount(); ++i)
        leaving += dynamic_cast<TXGameObject*>(Project->Players().GetPlayer(p)->GetGameObject(i))->QuietLeaving(&world);
    EXPECT_EQ(leaving, world.StandingInterfaces());
    EXPECT_GT(leaving, 20);
    consistent = false;
    if (handler) {
      auto* child = dynamic_cast<TXSpaceChild*>(object->SpaceChild());
      child->OnDestroy = [&](TXSpaceChild*) { consistent = !world.ReleasingAll() && GridListsOnlyStandingInterfaces(world); };
      EXPECT_EQ(object->QuietLeaving(&world), -1);
    }
    const uint64_t before = world.InterfaceListWrites();
    EXPECT_FALSE(TearDownByEmptyLoad(*Project));
    return world.InterfaceListWrites() - before;
  };
  bool consistent = false;
  const uint64_t oneByOne = writesOfTeardown(true, consistent);
  EXPECT_TRUE(consistent);
  const TTeardownView slow = ViewAfterTeardown(*Project);
  const uint64_t atOnce = writesOfTeardown(false, consistent);
  const TTeardownView fast = ViewAfterTeardown(*Project);
  // One pass over the lists against one write for each entry taken out.
  EXPECT_EQ(atOnce, 1u);
  EXPECT_GT(oneByOne, 100u);
  EXPECT_EQ(fast.StandingInterfaces, 0);
  EXPECT_EQ(fast.Players, 0);
  EXPECT_EQ(fast.Cells.size(), size_t(world.Width()) * world.Height() * 3);
  EXPECT_TRUE(fast == slow);
  EXPECT_EQ(fast.Partition, slow.Partition);
  EXPECT_EQ(ErrorLines(Log), "");
}

}  // namespace
}  // namespace kvr
