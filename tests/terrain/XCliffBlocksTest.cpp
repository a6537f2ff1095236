// Cliff blocks without a driver: the pattern names and slots, choosing blocks by variant and corner
// heights, deforming a mesh to corner heights, the cliff block set file, the season change, and
// the water proxy's quad with its sampled depths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTileBlocks.h"
#include "terrain/water/XWater.h"
#include "terrain/water/XWaterShader.h"
#include "tests/terrain/TerrainWorld.h"

using namespace kvr;

namespace {

TEST(CliffPatterns, NamesAndSlots) {
  struct TRow {
    const char* Name;
    int Slot;
  };
  for (const TRow& row : {TRow{"aabb", 4}, TRow{"AAAA", 0}, TRow{"AAAB", 1}, TRow{"CCCC", 80}, TRow{"HLAA0", 81},
                          TRow{"HLAA1", 82}, TRow{"ALBH1", 112}, TRow{"AAA", -1}, TRow{"AAXB", -1}, TRow{"HHAA0", -1},
                          TRow{"HLAA2", -1}, TRow{"AAAAAA", -1}, TRow{"", -1}})
    EXPECT_EQ(PatternIndex(row.Name), row.Slot) << row.Name;
  EXPECT_EQ(SeamIndex("ALBH1"), 31);
  EXPECT_EQ(SeamIndex("HLAA2"), -1);
  EXPECT_EQ(SeamIndex("HLAA"), -1);
  EXPECT_TRUE(IsSeamPattern("AALH"));
  EXPECT_FALSE(IsSeamPattern("AABC"));
  for (int s = 0; s < cCliffPatternCount; ++s) EXPECT_EQ(PatternIndex(PatternSlotName(s)), s) << s;
  EXPECT_EQ(BuiltInVariantCount(0), 0);
  EXPECT_EQ(BuiltInVariantCount(4), 3);
  EXPECT_EQ(BuiltInVariantCount(100), 1);
}

TEST(CliffPatterns, TheNameReadsTheLevelsInTheirOrderAfterNormalising) {
  TXCornerRecord r{};
  const int8_t levels[][4] = {{0, 1, 0, 2}, {1, 2, 1, 3}};
  for (const auto& l : levels) {
    for (int i = 0; i < 4; ++i) r.Levels[i] = l[i];
    EXPECT_EQ(PatternName(r), "AABC");
  }
  // A level of 3 or more adds no letter.
  const int8_t tall[4] = {0, 3, 0, 1};
  for (int i = 0; i < 4; ++i) r.Levels[i] = tall[i];
  EXPECT_EQ(PatternName(r), "AAB");
  EXPECT_EQ(PatternIndex(PatternName(r)), -1);
}

// A set whose blocks have loaded (empty) meshes, the first base block of AAAB holding a unit square.
class CliffSet : public ::testing::Test {
protected:
  void SetUp() override {
    Set.LoadBlocks();
    Square(*Set.BaseBlock(1, 0)->Mesh());
  }
  // The unit square of the deformation's plane space (x 0, y and z over 0 .. 1) as two triangles.
  static void Square(TKVRBaseMesh& mesh) {
    auto* m = new TMeshObject(&mesh.MeshObjects());
    for (auto [y, z] : {std::pair{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.25f, 0.5f}, {0.75f, 0.5f}})
      m->Positions.Add(0, y, z);
    auto* g = new TFGVertexIndexList(&m->Groups);
    for (int i : {0, 1, 2, 2, 1, 3}) g->AddIndex(i);
  }
  TXDummyCollection Scene;
  TXCliffBlockSet Set{&Scene};
};

TEST_F(CliffSet, FlatCellsShareTheBaseBlockAndNearHeightsShareOneCopy) {
  EXPECT_EQ(Set.FindBlock("AAAB", 5, {0, 0, 0, 0}), Set.BaseBlock(1, 1)) << "variant 5 of two is variant 1";
  EXPECT_EQ(Set.FindBlock("aaab", 0, {0.0005f, 0, 0, 0}), Set.BaseBlock(1, 0));
  EXPECT_EQ(Set.FindBlock("AAAA", 0, {0, 0, 0, 0}), nullptr) << "a slot without variants";
  EXPECT_EQ(Set.FindBlock("XXXX", 0, {0, 0, 0, 0}), nullptr);
  EXPECT_EQ(Set.FindBlock("AAAB", 0, {0, 1, 0, 1}), nullptr) << "no copy made yet";
  EXPECT_EQ(Set.CreateDeformed("AAAB", 0, {0, 0, 0, 0}), nullptr);

  TXCliffBlock* near = Set.CreateDeformed("AAAB", 0, {0.0005f, 0, 0, 0});
  ASSERT_NE(near, nullptr) << "only exactly flat heights refuse a copy";
  EXPECT_NE(near, Set.BaseBlock(1, 0));

  TXCliffBlock* a = Set.GetOrCreateBlock("AAAB", 2, {0, 1, 0, 1});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->IDString, "AAAB");
  EXPECT_EQ(a->CountOfClients, 1);
  EXPECT_EQ(Set.GetOrCreateBlock("AAAB", 0, {0.0009f, 1.0005f, 0, 1}), a);
  EXPECT_EQ(a->CountOfClients, 2);
  EXPECT_EQ(Set.DeformedCount(1, 0), 2);
  EXPECT_EQ(Set.GetOrCreateBlock("AAAB", 0, {0, 0, 0, 0}), Set.BaseBlock(1, 0));
  EXPECT_EQ(Set.BaseBlock(1, 0)->CountOfClients, 0) << "a flat block counts no clients";
  EXPECT_EQ(a->Mesh()->MeshObjects().TriangleTotal(), 2) << "the copy has the base mesh";
  EXPECT_NE(Set.GetOrCreateBlock("AAAB", 0, {0, 1, 0, 1.01f}), a);
  TXCliffBlockSet unloaded(&Scene);
  EXPECT_EQ(unloaded.GetOrCreateBlock("AAAB", 0, {0, 1, 0, 1}), nullptr) << "a base block without mesh";
}

TEST_F(CliffSet, CornerHeightsDeformTheMeshByTwoPlanes) {
  struct TCase {
    TVector4f Heights;
    // The x offset each of the six vertices gets.
    float Expected[6];
  };
  // Vertices (y, z): (0, 0), (0, 1), (1, 0), (1, 1), (0.25, 0.5), (0.75, 0.5); the first plane
  // holds where y + z <= 1.
  const TCase cases[] = {
      {{0, 1, 0, 1}, {0, -1, 0, -1, -0.5f, -0.5f}},
      {{0, 1, 0, 0}, {0, -1, 0, 0, -0.5f, -0.25f}},
      {{2, 2, 2, 2}, {-2, -2, -2, -2, -2, -2}},
  };
  for (const TCase& c : cases) {
    TXCliffBlock* b = Set.CreateDeformed("AAAB", 0, c.Heights);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(VectorEquals(b->CornerHeights(), c.Heights));
    const TAffineVectorList& p = b->Mesh()->MeshObjects().ItemAt(0)->Positions;
    for (int v = 0; v < 6; ++v) EXPECT_NEAR(p.GetItem(v).X, c.Expected[v], 1e-6) << v;
  }
  // The changes add up: back to flat gives the undeformed mesh; the same heights change nothing.
  TXCliffBlock* b = Set.CreateDeformed("AAAB", 0, {0, 1, 0, 1});
  b->SetCornerHeights({0, 1, 0, 1});
  EXPECT_NEAR(b->Mesh()->MeshObjects().ItemAt(0)->Positions.GetItem(1).X, -1, 1e-6);
  b->SetCornerHeights({0, 0, 0, 0});
  EXPECT_TRUE(VectorEquals(b->CornerDelta(), TVector4f{0, -1, 0, -1}));
  for (int v = 0; v < 6; ++v) EXPECT_NEAR(b->Mesh()->MeshObjects().ItemAt(0)->Positions.GetItem(v).X, 0, 1e-6);
}

TEST(CliffBlockHeight, TheMeshExtentAlongTheBlocksHeightAxisScaledPlusTheOffset) {
  TXCliffBlock bare;
  EXPECT_EQ(bare.GetHeight(), 1.0f);
  TXCliffBlock b;
  b.Load();
  auto* m = new TMeshObject(&b.Mesh()->MeshObjects());
  m->Positions.Add(0, 0, 0);
  m->Positions.Add(2, 1, 1);
  // Turned to face along z, the block's matrix leaves the mesh's z extent (1) as it is; scale Y 3,
  // offset Z 0.5.
  b.Direction()->SetVector(0, 0, 1);
  b.SetBlockScale({1, 3, 1, 0});
  b.SetBlockOffset({0, 0, 0.5f, 0});
  EXPECT_FLOAT_EQ(b.GetHeight(), 3.5f);
  b.Direction()->SetVector(0, 1, 0);
  b.Up()->SetVector(0, 0, 1);
  // Facing up, the mesh's y extent (1) lies along the matrix's z.
  EXPECT_FLOAT_EQ(b.GetHeight(), 3.5f);
  b.Up()->SetVector(0, 0, -1);
  b.SetBlockOffset({0, 0, -9, 0});
  EXPECT_EQ(b.GetHeight(), 1.0f);
  b.SetBlockScale({0, 2, 2, 0});
  EXPECT_EQ(b.BlockScale().Y, 3.0f) << "a scale with a zero axis is ignored";
}

TEST(CliffBlock, TheMeshFileLoadsInsideTheDataFoldersAndTheMarginsWidenIt) {
  test::TWorkFolder work;
  work.Dir.Write("cliffs/m.obj", "v 0 0 0\nv 1 2 4\nv 0 2 0\nf 1 2 3\n");
  TXCliffBlock b;
  b.SetPath("cliffs\\m.obj");
  b.MarginX = 10, b.MarginZ = 50;
  b.Load();
  ASSERT_TRUE(b.IsLoaded());
  ASSERT_NE(b.Mesh(), nullptr);
  EXPECT_FALSE(b.Mesh()->UseMeshMaterials());
  EXPECT_FLOAT_EQ(std::fabs(b.Mesh()->RollAngle()), 90);
  TAffineVector lo, hi;
  b.Mesh()->MeshObjects().CalcBounds(lo, hi);
  // Extent (1, 2, 4): x grows by 2 MarginZ % and moves by MarginZ % of it, y likewise by MarginX %.
  EXPECT_FLOAT_EQ(lo.X, 0.5f);
  EXPECT_FLOAT_EQ(hi.X, 2.5f);
  EXPECT_FLOAT_EQ(lo.Y, -0.2f);
  EXPECT_FLOAT_EQ(hi.Y, 2.2f);
  EXPECT_FLOAT_EQ(hi.Z, 4);
  b.Unload();
  EXPECT_FALSE(b.IsLoaded());
  EXPECT_EQ(b.Mesh()->MeshObjects().Count(), 0) << "the geometry goes, the mesh stays";

  kvrtest::TLogCapture log;
  TXCliffBlock outside;
  outside.SetPath("../../etc/m.obj");
  outside.Load();
  EXPECT_EQ(outside.Mesh()->MeshObjects().Count(), 0);
  EXPECT_TRUE(log.Contains("ConfineFileName: refused"));

  TXDummyCollection scene;
  TXCliffBlockSet set(&scene);
  set.SetMarginX(-5);
  EXPECT_EQ(set.MarginXValue(), 0.0f);
  set.SetMarginX(5);
  set.SetMarginX(-1);
  EXPECT_EQ(set.MarginXValue(), 5.0f);
}

// ---- Library and file ---------------------------------------------------------------------------

using test::TNamedTile;

const char* const cSetFile = R"(section.begin
   SetName = Rock
   AAAACount = 3
   AAABCount = 3
   AABBCount = 0
   MarginX = -5
   MarginZ = 12
   BScale = 0.5
   SummerLibMatName = rock summer
   WinterLibMatName = rock winter
   aaab : struct.begin
      1 : struct.begin
         Path = cliffs\rock1.obj
         Scale : struct.begin
            X = 2
            Y = 2
            Z = 2
         struct.end
         Offset : struct.begin
            Z = 0.25
         struct.end
         up : struct.begin
            Y = -1
         struct.end
      struct.end
      2 : struct.begin
         Scale : struct.begin
            X = 0
            Y = 4
            Z = 4
         struct.end
      struct.end
      7 : struct.begin
         Path = ignored
      struct.end
      x : struct.begin
         Path = ignored
      struct.end
   struct.end
   AAAA : struct.begin
      0 : struct.begin
         Path = ignored
      struct.end
   struct.end
section.end

section.begin
   SetName = Rock
   MarginX = 9
section.end

section.begin
   SetName = Sand
section.end
)";

class CliffLibrary : public ::testing::Test {
protected:
  void Load(const std::string& text) {
    TMemoryStream s;
    s.WriteBuffer(text.data(), int64_t(text.size()));
    s.SetPosition(0);
    Library.LoadFromStream(&s);
  }
  // Gives the library a season set library with one set, current, whose season the test picks.
  TXSeasonSet* UseOneSeasonSet() {
    TerrainSets.SetCliffBlockSetLibrary(&Library);
    Seasons.SetTerrainSetLibrary(&TerrainSets);
    auto season = std::make_unique<TXSeasonSet>();
    season->TerrainSetLibrary = &TerrainSets;
    TXSeasonSet* current = season.get();
    Seasons.AddSet(std::move(season));
    EXPECT_TRUE(Seasons.SetCurrentIndex(0));
    Library.SeasonSetLibrary = &Seasons;
    return current;
  }
  TXDummyCollection Scene;
  TXCliffBlockSetLibrary Library{&Scene};
  TXTerrainSetLibrary TerrainSets;
  TXSeasonSetLibrary Seasons;
};

TEST_F(CliffLibrary, TheFileReadsItsSetsWithTheirCountsMarginsAndVariants) {
  Load(cSetFile);
  ASSERT_EQ(Library.Count(), 2) << "the second Rock is not kept";
  TXCliffBlockSet& rock = *Library.FindSet("Rock");
  EXPECT_EQ(Library.IndexOfName("Sand"), 1);
  EXPECT_EQ(Library.FindSet("rock"), nullptr) << "exact names";
  EXPECT_EQ(rock.Count(0), 0) << "AAAA never holds blocks";
  EXPECT_EQ(rock.BaseBlock(0, 0), nullptr);
  EXPECT_EQ(rock.Count(1), 3);
  EXPECT_EQ(rock.Count(PatternIndex("AABB")), 3) << "a count of 0 is refused";
  EXPECT_EQ(rock.MarginXValue(), 0.0f);
  EXPECT_EQ(rock.MarginZValue(), 12.0f);
  EXPECT_EQ(rock.BScale, 0.5f);
  EXPECT_FALSE(rock.Loaded());
  EXPECT_EQ(rock.MaterialLibrary(), Library.MaterialLibrary());

  TXCliffBlock& v1 = *rock.BaseBlock(1, 1);
  EXPECT_EQ(v1.Path(), "cliffs\\rock1.obj");
  EXPECT_TRUE(VectorEquals(v1.BlockScale(), TVector4f{2, 2, 2, 0}));
  EXPECT_EQ(v1.BlockOffset().Z, 0.25f);
  EXPECT_EQ(v1.Up()->AsVector().Y, -1.0f);
  EXPECT_EQ(v1.MarginZ, 12.0f);
  EXPECT_EQ(v1.IDString, "aaab") << "the first variant handled takes the section's name";
  TXCliffBlock& v2 = *rock.BaseBlock(1, 2);
  EXPECT_EQ(v2.BlockScale().Y, 1.0f) << "a scale with a zero axis is ignored";
  EXPECT_EQ(v2.Path(), "");
  EXPECT_EQ(rock.BaseBlock(1, 0)->Path(), "") << "numbers beyond the count and other names are ignored";

  // A document that cannot be read leaves the library as it was; one without sections empties it.
  Load("section.begin\n   SetName = X\n");
  EXPECT_EQ(Library.Count(), 2);
  Load("");
  EXPECT_EQ(Library.Count(), 0);
  EXPECT_NE(Library.NULLCliffBlockSet(), nullptr);
  EXPECT_EQ(Library.NULLCliffBlockSet()->CliffBlockSetName(), "NULL");
}

TEST_F(CliffLibrary, ASeasonChangeUnloadsAndTheNextUseTakesTheNewSeasonsMaterial) {
  Load(cSetFile);
  TXSeasonSet* current = UseOneSeasonSet();

  TXCliffBlockSet& rock = *Library.FindSet("Rock");
  rock.LoadBlocks();
  ASSERT_TRUE(rock.Loaded());
  EXPECT_EQ(rock.BaseBlock(1, 0)->LibMatName(), "rock summer");
  ASSERT_NE(rock.CreateDeformed("AAAB", 0, {0, 1, 0, 1}), nullptr);
  EXPECT_EQ(rock.DeformedCount(1, 0), 1);
  const int before = Scene.GetCount();

  current->SetDefaultIndex(stWinter);
  EXPECT_FALSE(rock.Loaded());
  EXPECT_FALSE(rock.BaseBlock(1, 0)->IsLoaded());
  EXPECT_EQ(rock.DeformedCount(1, 0), 0) << "the copies are freed";
  EXPECT_EQ(Scene.GetCount(), before - 1) << "the copy left the scene collection";

  // The next use of the set, as a terrain set hands it out, loads it with the winter material.
  TXTerrainSet ts;
  TNamedTile tile;
  ts.AddEntry(&tile, &rock);
  EXPECT_EQ(ts.GetCliffBlockSet(0), &rock);
  EXPECT_TRUE(rock.Loaded());
  EXPECT_EQ(rock.BaseBlock(1, 0)->LibMatName(), "rock winter");
  EXPECT_EQ(rock.GetCurrentLibMatName(), "rock winter");
}

// The meshes a season change keeps are told apart from fresh reads by changing the files on disk in
// between: a block that reads its file again shows the new content.
TEST_F(CliffLibrary, ASeasonChangeKeepsTheMeshesReadFromTheirFilesUnlessThePathOrMarginsChanged) {
  test::TWorkFolder work;
  const char* const first = "v 0 0 0\nv 1 2 4\nv 0 2 0\nf 1 2 3\n";
  const char* const second = "v 0 0 0\nv 3 3 3\nv 0 3 0\nv 3 0 0\nf 1 2 3\nf 1 3 4\n";
  work.Dir.Write("cliffs/a.obj", first);
  work.Dir.Write("cliffs/b.obj", second);
  Load(R"(section.begin
   SetName = Rock
   AAABCount = 3
   MarginZ = 10
   SummerLibMatName = rock summer
   WinterLibMatName = rock winter
   AAAB : struct.begin
      0 : struct.begin
         Path = cliffs\a.obj
      struct.end
      1 : struct.begin
         Path = cliffs\a.obj
      struct.end
      2 : struct.begin
         Path = cliffs\a.obj
      struct.end
   struct.end
section.end
)");
  TXSeasonSet* current = UseOneSeasonSet();

  TXCliffBlockSet& rock = *Library.FindSet("Rock");
  rock.LoadBlocks();
  // The files are read as the blocks are first handed out.
  for (int v = 0; v < 3; ++v) {
    ASSERT_TRUE(rock.BaseBlock(1, v)->IsLoaded()) << v;
    EXPECT_TRUE(rock.BaseBlock(1, v)->ReadPending()) << v;
    EXPECT_EQ(rock.BaseBlock(1, v)->Mesh()->MeshObjects().Count(), 0) << v;
    EXPECT_FALSE(rock.BaseBlock(1, v)->HoldsItsFile()) << v;
  }
  EXPECT_EQ(rock.FindBlock("AAAB", 0, {0, 0, 0, 0}), rock.BaseBlock(1, 0));
  EXPECT_FALSE(rock.BaseBlock(1, 0)->ReadPending());
  EXPECT_TRUE(rock.BaseBlock(1, 1)->ReadPending()) << "only the block handed out";
  for (int v = 1; v < 3; ++v) rock.FindBlock("AAAB", uint8_t(v), {0, 0, 0, 0});
  auto extent = [](TXCliffBlock& b) {
    TAffineVector lo, hi;
    b.Mesh()->MeshObjects().CalcBounds(lo, hi);
    return std::to_string(b.Mesh()->MeshObjects().TriangleTotal()) + " " + std::to_string(hi.X - lo.X) + " " +
           std::to_string(hi.Y - lo.Y) + " " + std::to_string(hi.Z - lo.Z);
  };
  const std::string read = extent(*rock.BaseBlock(1, 0));
  for (int v = 0; v < 3; ++v) {
    ASSERT_TRUE(rock.BaseBlock(1, v)->HoldsItsFile()) << v;
    EXPECT_EQ(extent(*rock.BaseBlock(1, v)), read) << v;
  }
  ASSERT_NE(rock.CreateDeformed("AAAB", 0, {0, 1, 0, 1}), nullptr);

  // Block 1 is given another file and block 2 other margins after their reads; a's content changes.
  work.Dir.Write("cliffs/a.obj", second);
  rock.BaseBlock(1, 1)->SetPath("cliffs\\b.obj");
  rock.BaseBlock(1, 2)->MarginZ = 0;
  current->SetDefaultIndex(stWinter);
  EXPECT_FALSE(rock.Loaded());
  EXPECT_EQ(rock.DeformedCount(1, 0), 0) << "the copies are freed";
  EXPECT_TRUE(rock.BaseBlock(1, 0)->IsLoaded()) << "the mesh of an unchanged file is kept";
  EXPECT_EQ(extent(*rock.BaseBlock(1, 0)), read);
  EXPECT_FALSE(rock.BaseBlock(1, 1)->IsLoaded()) << "another path: read again";
  EXPECT_FALSE(rock.BaseBlock(1, 2)->IsLoaded()) << "other margins: read again";

  rock.LoadBlocks();
  for (int v = 0; v < 3; ++v) rock.FindBlock("AAAB", uint8_t(v), {0, 0, 0, 0});
  EXPECT_EQ(extent(*rock.BaseBlock(1, 0)), read);
  // What reading b (the content a has now) gives with the set's margins and without.
  TXCliffBlock widened, plain;
  widened.SetPath("cliffs\\b.obj");
  widened.MarginZ = 10;
  widened.Load();
  plain.SetPath("cliffs\\b.obj");
  plain.Load();
  ASSERT_NE(extent(widened), extent(plain));
  EXPECT_EQ(extent(*rock.BaseBlock(1, 1)), extent(widened));
  EXPECT_EQ(extent(*rock.BaseBlock(1, 2)), extent(plain)) << "a's new content without margins";
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(rock.BaseBlock(1, v)->LibMatName(), "rock winter") << v;
    EXPECT_EQ(rock.BaseBlock(1, v)->Mesh()->Material()->LibMaterialName(), "rock winter") << v;
    EXPECT_TRUE(rock.BaseBlock(1, v)->HoldsItsFile()) << v;
  }
  // A copy made after the change has the kept geometry and the new material.
  TXCliffBlock* copy = rock.CreateDeformed("AAAB", 0, {0, 0, 0, 0.5f});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Mesh()->MeshObjects().TriangleTotal(), 1);
  EXPECT_EQ(copy->LibMatName(), "rock winter");
  // A copy of a base block whose file was not read yet reads it first.
  rock.BaseBlock(1, 1)->Unload();
  rock.LoadBlocks();
  ASSERT_TRUE(rock.BaseBlock(1, 1)->ReadPending());
  TXCliffBlock* other = rock.CreateDeformed("AAAB", 1, {0, 0, 0, 0.5f});
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(rock.BaseBlock(1, 1)->ReadPending());
  EXPECT_EQ(other->Mesh()->MeshObjects().TriangleTotal(), 2);

  // A block unloaded by hand forgets its file.
  rock.BaseBlock(1, 0)->Unload();
  EXPECT_FALSE(rock.BaseBlock(1, 0)->HoldsItsFile());
}

// ---- Water proxies ----------------------------------------------------------------------------

// A terrain whose height rises by 1 per unit of x and 0.25 per unit of z, 1 at (2, 3).
class TSlopedTerrain : public TXWaterTerrain {
public:
  TXWaterManager* Manager = nullptr;
  int Samples = 0;
  TXWaterManager* WaterManager() override { return Manager; }
  float HeightAt(float x, float negZ) override {
    ++Samples;
    return (x - 2) + (-negZ - 3) * 0.25f + 1;
  }
  TXTerrainData* TerrainData() override { return nullptr; }
};

class WaterProxy : public ::testing::Test {
protected:
  void SetUp() override {
    TXWaterItem& k = *Manager.Collection().Add();
    // Alpha equals the depth clamped to 0 .. 1.
    k.MinDepth = 0, k.MaxDepth = 1, k.MinAlpha = 0, k.MaxAlpha = 1;
    k.Width = 1, k.Height = 1, k.Offset = 0.5f;
    Manager.SelectWaterByIndex(0);
    Caps.ARB_shader_objects = Caps.ARB_vertex_shader = Caps.ARB_fragment_shader = true;
    Caps.EXT_framebuffer_object = Caps.ARB_multitexture = true;
    Manager.Shader().SetGLCapabilities(&Caps);
    Terrain.Manager = &Manager;
    Proxy.Position()->SetPoint(2, 1, 3);
    Rci.Clear();
  }
  // The cell drawn into an open list (which is not drawn).
  const std::vector<TXWaterTriangleList::TVertex>& Render(bool reflecting) {
    Manager.TriangleList().Open(reflecting);
    Proxy.BuildList(Rci);
    return Manager.TriangleList().Vertices();
  }
  TKVRGLExtensionFlags Caps;
  TXWaterManager Manager;
  TSlopedTerrain Terrain;
  TXWaterProxy Proxy;
  TRenderContextInfo Rci;
};

// Of answers what a cast answers: the proxy itself, nil for any other scene object or none.
TEST_F(WaterProxy, OfTellsAWaterProxyAsACastDoes) {
  TXCliffProxy cliff;
  TKVRBaseSceneObject plain;
  for (TKVRBaseSceneObject* object : {static_cast<TKVRBaseSceneObject*>(&Proxy), static_cast<TKVRBaseSceneObject*>(&cliff), &plain,
                                      static_cast<TKVRBaseSceneObject*>(nullptr)})
    EXPECT_EQ(TXWaterProxy::Of(object), dynamic_cast<TXWaterProxy*>(object));
  EXPECT_EQ(TXWaterProxy::Of(&Proxy), &Proxy);
  EXPECT_EQ(TXWaterProxy::Of(&cliff), nullptr);
}

TEST_F(WaterProxy, WithoutATerrainTheOffsetIsTheDefaultAndNothingIsDrawn) {
  EXPECT_EQ(Proxy.WaterManager(), nullptr);
  EXPECT_EQ(Proxy.WaterOffset(), 0.5f);
  const int64_t triangles = ActorRenderStatistics().Triangles;
  EXPECT_TRUE(Render(true).empty());
  EXPECT_EQ(ActorRenderStatistics().Triangles, triangles);
  TVector4f box;
  Proxy.AxisAlignedDimensionsUnscaled(box);
  EXPECT_EQ(box.X, 0.5f);
  EXPECT_FALSE(Proxy.Blended());
}

TEST_F(WaterProxy, WithReflectionTheColoursCarryTheClampedDepthsSampledOnce) {
  Proxy.Terrain = &Terrain;
  EXPECT_EQ(Proxy.WaterManager(), &Manager);
  const TXActorRenderStatistics before = ActorRenderStatistics();
  // The surface is at 1.5; the corners' ground lies at 1, 1.25, 2 and 2.25.
  struct TV {
    float X, Z, Depth;
  };
  const TV expected[6] = {{2, 3, 0.5f}, {2, 4, 0.25f}, {3, 3, 0}, {3, 3, 0}, {2, 4, 0.25f}, {3, 4, 0}};
  for (int frame = 0; frame < 2; ++frame) {
    const auto& v = Render(true);
    ASSERT_EQ(v.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(v[size_t(i)].X, expected[i].X) << i;
      EXPECT_EQ(v[size_t(i)].Y, 1.5f) << i;
      EXPECT_EQ(v[size_t(i)].Z, expected[i].Z) << i;
      EXPECT_FLOAT_EQ(v[size_t(i)].Depth, expected[i].Depth) << i;
    }
  }
  EXPECT_TRUE(Proxy.RayCastIntersected);
  EXPECT_EQ(Terrain.Samples, 4) << "sampled on the first render only";
  EXPECT_EQ(ActorRenderStatistics().Triangles - before.Triangles, 4);
  EXPECT_EQ(ActorRenderStatistics().Actors - before.Actors, 2);
  EXPECT_EQ(ActorRenderStatistics().WaterCells - before.WaterCells, 2);

  // A depth-only pass draws nothing.
  Rci.NoColorPass = true;
  EXPECT_TRUE(Render(true).empty());
}

TEST_F(WaterProxy, WithoutGLSLThePlainFormatSamplesNothingAndTheKindPlacesTheQuad) {
  Caps.ARB_shader_objects = false;
  Proxy.Terrain = &Terrain;
  Manager.Collection().GetItem(0)->Width = 3;
  Manager.Collection().GetItem(0)->Offset = 0.25f;
  Manager.SelectWaterByIndex(0);
  Manager.TriangleList().Open(false);
  Proxy.BuildList(Rci);
  const auto& v = Manager.TriangleList().Vertices();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].X, 3.0f) << "x0 = half the width + x - 0.5";
  EXPECT_EQ(v[0].Y, 1.25f);
  EXPECT_EQ(v[5].Z, 4.0f);
  EXPECT_EQ(Terrain.Samples, 0);
  EXPECT_FALSE(Proxy.RayCastIntersected);
}

}  // namespace
