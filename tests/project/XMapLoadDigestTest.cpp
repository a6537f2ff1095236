// The world a map load leaves behind, as digests of its parts: the bundled demo map (hills, cliffs
// with ramps, a lake and a river, two players' objects) loaded into a headless project with the
// demo's resource set, once into an empty world and once over itself. The digests were taken from
// the load as it was before its notices were batched and its proxies freed together; every part
// must come out the same: the terrain grid with its corner flags and sector bounds, the cliff and
// water proxies (their blocks, places, sectors and draw lists), the partition's sectors, the world
// grid's codes and block flags, the height field's dirty sectors and caches, and the objects.
//
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "gui/hud/XMiniMap.h"
#include "project/ProjectFixture.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/gl/KVROpenGL.h"
#include "support/KVRTestSupport.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "world/grid/XWorld.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

uint64_t Fnv(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string Hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

std::string Place(const TKVRBaseSceneObject& object) {
  const TVector4f& p = const_cast<TKVRBaseSceneObject&>(object).Position()->AsVector();
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.6g %.6g %.6g", p.X, p.Y, p.Z);
  return buffer;
}

std::string Range(const TXSpaceChild* child) {
  if (!child) return "no child";
  const TXSectorRange& r = child->SectorRange();
  return std::to_string(r.FirstColumn) + ".." + std::to_string(r.LastColumn) + "," + std::to_string(r.FirstRow) +
         ".." + std::to_string(r.LastRow) + (child->MeshPoolItem ? " pool" : "") +
         (child->ShaderLODList ? " lod" : "") + (child->GetDetection() ? " detect" : "");
}

// The loaded world in parts, each a text whose digest the test compares.
std::map<std::string, std::string> WorldParts(TXProject& project) {
  std::map<std::string, std::string> parts;
  auto* terrain = dynamic_cast<TXTerrain*>(project.RenderTree()->Terrain());
  auto* partition = dynamic_cast<TXSpacePartition*>(project.RenderTree()->SpacePartition());
  if (!terrain || !terrain->GetTerrainData() || !partition) return parts;
  TXTerrainData& data = *terrain->GetTerrainData();
  TMemoryStream grid;
  data.WriteToStream(grid);
  std::string& t = parts["terrain"];
  t.assign(reinterpret_cast<const char*>(grid.Memory()), size_t(grid.Size()));
  for (int32_t x = 0; x < data.Width(); ++x)
    for (int32_t z = 0; z < data.Height(); ++z) t += char('0' + data.GetCorners(x, z).Changed);
  t += data.BoundsValid() ? " bounds" : " no bounds";
  t += data.TextureDirty() ? " texture dirty" : " texture clean";
  for (int32_t r = 0; r < data.SectorRows(); ++r)
    for (int32_t c = 0; c < data.SectorCols(); ++c) t += data.IsSectorBuilt(r, c) ? 'b' : '.';

  // Labels of the scene objects the partition holds, by what they are.
  std::map<const TKVRBaseSceneObject*, std::string> label;
  std::string& proxies = parts["proxies"];
  for (int32_t x = 0; x < data.Width(); ++x)
    for (int32_t z = 0; z < data.Height(); ++z) {
      if (TKVRProxyObject* cliff = data.GetCliffProxy(x, z)) {
        auto* block = dynamic_cast<TXCliffBlock*>(cliff->MasterObject());
        label[cliff] = "cliff " + std::to_string(x) + " " + std::to_string(z);
        proxies += label[cliff] + " " + (block ? block->IDString + " " + std::to_string(block->CountOfClients) : "-") +
                   " " + Place(*cliff) + " " + Range(partition->SpaceChildOf(cliff)) +
                   (cliff->Parent() == partition ? "" : " elsewhere") + "\n";
      }
      if (TKVRBaseSceneObject* water = data.GetWaterProxy(x, z)) {
        auto* proxy = dynamic_cast<TXWaterProxy*>(water);
        label[water] = "water " + std::to_string(x) + " " + std::to_string(z);
        proxies += label[water] + " " + Place(*water) + " " + Range(partition->SpaceChildOf(water)) +
                   (proxy && proxy->RayCastIntersected ? " hit" : "") + (water->Parent() == partition ? "" : " elsewhere") +
                   "\n";
      }
    }

  std::string& objects = parts["objects"];
  TXPlayers& players = project.Players();
  for (int32_t p = 0; p < players.Count(); ++p) {
    TXPlayer* player = players.GetPlayer(p);
    objects += "player " + player->Name + "\n";
    for (int32_t i = 0; i < player->GameObjectCount(); ++i) {
      auto* o = dynamic_cast<TXGameObject*>(player->GetGameObject(i));
      if (!o) continue;
      const TAffineVector at = o->GetWorldPosition();
      char place[96];
      std::snprintf(place, sizeof place, " %.5f %.5f %.5f", at.X, at.Y, at.Z);
      label[o] = "object " + std::to_string(p) + " " + std::to_string(i);
      objects += o->GetBaseName() + place + " " + Range(partition->SpaceChildOf(o)) + "\n";
    }
  }

  // The partition's children in their order and its sectors' lists.
  std::string& sectors = parts["partition"];
  for (int i = 0; i < partition->GetCount(); ++i) {
    const TKVRBaseSceneObject* child = partition->GetChild(i);
    const auto it = label.find(child);
    sectors += (it == label.end() ? std::string(child->ClassName()) : it->second) + "\n";
  }
  for (int32_t c = 0; c < partition->Columns(); ++c)
    for (int32_t r = 0; r < partition->Rows(); ++r) {
      sectors += "sector " + std::to_string(c) + " " + std::to_string(r) + ":";
      for (const TXSpaceChild* child : partition->GetSector(c, r)->Children()) {
        const auto it = label.find(child->SceneObject());
        sectors += " " + (it == label.end() ? std::string(child->SceneObject()->ClassName()) : it->second);
      }
      sectors += "\n";
    }

  std::string& codes = parts["codes"];
  if (TXWorld* world = project.GetWorld()) {
    for (int32_t r = 0; r < world->Height(); ++r)
      for (int32_t c = 0; c < world->Width(); ++c) codes += std::to_string(world->GetCellCode(r, c)) + ",";
    for (int32_t r = 0; r < world->Height(); r += TXWorld::BlockSize)
      for (int32_t c = 0; c < world->Width(); c += TXWorld::BlockSize) codes += world->GetBlockObstructed(r, c) ? 'o' : '.';
  }

  std::string& field = parts["height field"];
  if (TXHeightField* hf = terrain->GetHeightField()) {
    const int32_t s = TXHeightField::cSectorSize;
    for (int32_t c = 0; c <= data.Width() / s; ++c)
      for (int32_t r = 0; r <= data.Height() / s; ++r) field += hf->SectorDirty(c, r) ? 'd' : '.';
    field += hf->BakeChanged ? " bake" : "";
  }
  return parts;
}

class MapLoadDigest : public ::testing::Test {
protected:
  void SetUp() override {
    test::EnsureApplication();
    // The bundled data folder seen from a work folder of the test's own.
    const fs::path data = fs::path(KVR_SOURCE_DIR) / "data";
    fs::create_directories(Work.Path() / "data");
    for (const fs::directory_entry& e : fs::directory_iterator(data))
      fs::create_symlink(e.path(), Work.Path() / "data" / e.path().filename());
    Work.Write("kelvaros.ini", "section.begin\nsection.end\n");
    fs::current_path(Work.Path());
    setenv("XDG_DOCUMENTS_DIR", User.Path().c_str(), 1);
    SetConfinedUserFolder(User.Path().string() + "/");
    Project = std::make_unique<TXProject>();
    Project->LoadFromFileProject(".\\data\\projects\\project.main.prj");
    // The digests are of what the load itself leaves: the minimap's picture, which draws the
    // terrain (and so builds its sectors and the height field's caches), is left out.
    if (auto* miniMap = dynamic_cast<TXMiniMap*>(Project->RenderTree()->MiniMap()))
      miniMap->SetGLCapabilities(&NoOffScreenBuffers);
  }
  void TearDown() override {
    Project.reset();
    SetConfinedUserFolder({});
    FreeDMScript();
    fs::current_path(Old);
  }
  fs::path Old = fs::current_path();
  test::TempDir User;
  test::TempDir Work;
  const TKVRGLExtensionFlags NoOffScreenBuffers{};
  std::unique_ptr<TXProject> Project;
};

TEST_F(MapLoadDigest, TheDemoMapLoadsToTheSameWorldIntoAnEmptyOneAndOverItself) {
  const std::map<std::string, std::string> expected = {
      {"codes", "18f7078341f01a90"},   {"height field", "113dcf65ac1e49fa"}, {"objects", "0b0f61c92b6fdc65"},
      {"partition", "b89ba6951e618203"}, {"proxies", "c28e8b603c2ae0a8"},      {"terrain", "9eb16c15c833e5b6"},
  };
  for (const char* when : {"first load", "second load"}) {
    ASSERT_TRUE(Project->LoadMapFromFile(Project->StartMapFile)) << when;
    const std::map<std::string, std::string> parts = WorldParts(*Project);
    ASSERT_EQ(parts.size(), expected.size()) << when;
    for (const auto& [name, text] : parts) {
      EXPECT_GT(text.size(), 16u) << when << ": " << name;
      EXPECT_EQ(Hex(Fnv(text)), expected.at(name)) << when << ": " << name;
    }
  }
}

}  // namespace
}  // namespace kvr
