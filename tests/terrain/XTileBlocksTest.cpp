/*
 * Checks the terrain block, season set and tile season libraries by feeding them small documents
 * built in memory and reading back the resulting objects. Two helpers turn key lists into a stream
 * and load it. Two fixtures prepare the linked state: one holds a tile block library with
 * materials, the other chains tile blocks and a counting cliff library into a terrain set library,
 * and that into the season library. Several tests therefore rely on positions set by their
 * fixture, such as material 3 or tile index 1, so reordering the fixture data changes the expected
 * numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "models/XMaterialLibraryContainer.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "support/KVRLogCapture.h"
#include "terrain/XTerrainData.h"
#include "terrain/XTileBlocks.h"

using namespace kvr;

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

// A structured text document of one section per key list, written by the document writer. A key
// with dots makes the nested nodes ("seasons.Winter").
std::string Document(const std::vector<TKeys>& sections) {
  // Each section is added without a name, so an entry is known only by its keys, such as
  // "TileBlockName" or "Name".
  TKVRParserEx doc;
  for (const TKeys& keys : sections) {
    TKVRParserStruct* s = doc.AddSection(nullptr);
    for (const auto& [k, v] : keys) s->WriteString(k, v);
  }
  TStringStream out;
  doc.SaveToStream(&out);
  return out.DataString();
}

// With update false the sections add blocks; with true they only change blocks that are already in
// the library.
void LoadBlocks(TXTileBlockLibrary& lib, const std::vector<TKeys>& sections, bool update = false) {
  TStringStream in(Document(sections));
  lib.LoadFromStream(&in, update);
}

// Stands in for a cliff library so that tests can see a season change arrive: the counter goes up
// by one per SeasonChanged call. Both lookups return null, so no cliff sets are available through
// it.
class TCountingCliffs : public TXCliffBlockSetLibraryBase {
public:
  TXCliffBlockSetBase* NULLCliffBlockSet() const override { return nullptr; }
  TXCliffBlockSetBase* FindSet(const std::string&) const override { return nullptr; }
  void SeasonChanged() override { ++Changes; }
  int Changes = 0;
};

// The scheme and type choose the defaults for Rows, Cols and XOffset, with names read in either
// case, and explicit keys override them. YOffset and the alpha atlas sides are the same in every
// case here.
TEST(TileBlocks, DefaultsFollowSchemeAndType) {
  struct TCase {
    TKeys Keys;
    uint8_t Rows, Cols;
    float XOffset;
  } cases[] = {
      {{{"TileScheme", "tsSingle"}, {"TileType", "ttUsual"}}, 4, 4, 1.0f / 512},
      {{{"TileScheme", "TSSINGLE"}, {"TileType", "ttExtended"}}, 8, 4, 1.0f / 256},
      {{{"TileScheme", "tsDouble"}, {"TileType", "ttUsual"}}, 8, 8, 1.0f / 512},
      {{}, 8, 8, 1.0f / 256},  // the reset values: tsDouble, ttExtended
      {{{"TileScheme", "checkered"}, {"TileType", "huge"}}, 4, 4, 1.0f / 512},  // unknown: tsSingle, ttUsual
      {{{"TileScheme", "tsSingle"}, {"TileType", "ttUsual"}, {"Rows", "2"}, {"Cols", "16"}, {"TileXOffset", "0.25"}},
       2, 16, 0.25f},
  };
  for (const TCase& c : cases) {
    TXTileBlockLibrary lib;
    // The case's keys go between a name, without which the block would not be kept, and a tile
    // size of 32 that makes the width and height checks easy to work out.
    TKeys keys = c.Keys;
    keys.insert(keys.begin(), {"TileBlockName", "Grass"});
    keys.emplace_back("TileSize", "32");
    LoadBlocks(lib, {keys});
    ASSERT_EQ(lib.Count(), 1);
    const TXTileBlock& b = *lib.GetBlock(0);
    EXPECT_EQ(b.Rows, c.Rows) << keys.size();
    EXPECT_EQ(b.Cols, c.Cols) << keys.size();
    EXPECT_FLOAT_EQ(b.XOffset, c.XOffset);
    EXPECT_FLOAT_EQ(b.YOffset, 1.0f / 256);
    // Width goes with Rows and height with Cols. The last case, 2 rows and 16 columns at size 32,
    // gives 64 by 512; swapping the two would show there and in the 8 by 4 case.
    EXPECT_EQ(b.TileWidth(), c.Rows * 32);
    EXPECT_EQ(b.TileHeight(), c.Cols * 32);
    EXPECT_EQ(b.AlphaRows, 8);
    EXPECT_EQ(b.AlphaCols, 4);
    EXPECT_EQ(b.MaterialLibrary, &lib.MaterialLibContainer().MaterialLibrary());
  }
}

TEST(TileBlocks, NamesAndLookups) {
  TXTileBlockLibrary lib;
  std::vector<TKeys> sections;
  for (int i = 0; i < 10; ++i) sections.push_back({{"TileBlockName", "Block" + std::to_string(i)}});
  // Matches "Block3" because names compare without case. The default scheme gives 8 rows, so a
  // Rows of 2 afterwards would mean that the repeat had overwritten the first block.
  sections.push_back({{"TileBlockName", "BLOCK3"}, {"Rows", "2"}});  // a name read before
  sections.push_back({{"TileScheme", "tsSingle"}});                   // no name
  LoadBlocks(lib, sections);
  ASSERT_EQ(lib.Count(), 10);
  EXPECT_EQ(lib.GetBlock(3)->Rows, 8) << "the repeated name changed nothing";
  // An index past the end yields the shared null block rather than a null pointer, so callers can
  // read from the result without a check. A failed name search gives the same object.
  EXPECT_EQ(lib.GetBlock(200)->TileBlockName(), "NULL");
  EXPECT_EQ(lib.GetBlock(200), lib.NULLTileBlock());
  EXPECT_EQ(lib.FindByName("block7"), lib.GetBlock(7));
  EXPECT_EQ(lib.FindByName("none"), lib.NULLTileBlock());
  EXPECT_EQ(lib.IndexOfName("none"), -1);
  std::unique_ptr<TXTileBlock> dup = std::make_unique<TXTileBlock>();
  dup->SetTileBlockName("block0");
  // Add gets the pointer itself, not a moved temporary, so on refusal it can leave ownership here.
  // The name "block0" collides with "Block0".
  EXPECT_EQ(lib.Add(dup), -1);
  EXPECT_NE(dup, nullptr) << "a refused block stays with the caller";
  // At creation the container holds the one material "NULL".
  TXTileBlockLibrary fresh;
  ASSERT_EQ(fresh.MaterialLibContainer().MaterialLibrary().Materials().Count(), 1);
  EXPECT_EQ(fresh.MaterialLibContainer().MaterialLibrary().Materials().GetItems(0)->Name(), "NULL");
}

TEST(TileBlocks, ZeroAtlasSideTakesDefaultAndLogs) {
  // Must exist before the load, since the messages counted below are written while the sections
  // are read.
  kvrtest::TLogCapture log;
  TXTileBlockLibrary lib;
  LoadBlocks(lib, {{{"TileBlockName", "Sand"}, {"TileScheme", "tsSingle"}, {"TileType", "ttUsual"}, {"Cols", "0"}},
                   {{"TileBlockName", "Mud"}, {"TileScheme", "tsTetris"}, {"Rows", "0"}, {"AlphaCols", "0"}}});
  ASSERT_EQ(lib.Count(), 2);
  EXPECT_EQ(lib.GetBlock(0)->Cols, 4);
  EXPECT_EQ(lib.GetBlock(1)->Rows, 8) << "schemes without a table value take 8";
  EXPECT_EQ(lib.GetBlock(1)->AlphaCols, 4);
  EXPECT_EQ(log.Count("TXTileBlockLibrary.LoadFromStream: bad atlas size in Sand"), 1);
  // One message is logged per zero side: Mud has both Rows and AlphaCols at zero, Sand only Cols.
  EXPECT_EQ(log.Count("TXTileBlockLibrary.LoadFromStream: bad atlas size in Mud"), 2);
}

// A library with three blocks and four materials. The container starts with "NULL" at index 0, so
// Grass is 1, GrassMask is 2 and Rock is 3; the tests use these numbers directly. Water has no
// material of its name.
class BoundTileBlocks : public ::testing::Test {
protected:
  void SetUp() override {
    TKVRLibMaterials& m = Lib.MaterialLibContainer().MaterialLibrary().Materials();
    for (const char* name : {"Grass", "GrassMask", "Rock"}) m.Add()->SetName(name);
    m.GetItems(2)->SetTexture2Name("Gone");
    LoadBlocks(Lib, {{{"TileBlockName", "grass"}, {"TileScheme", "tsSingle"}},
                     {{"TileBlockName", "Rock"}, {"TileScheme", "tsDouble"}},
                     {{"TileBlockName", "Water"}, {"TileScheme", "tsDouble"}}});
  }
  TXTileBlockLibrary Lib;
};

// BindMaterials finds each block's material by name, then the material named by its second
// texture, and sets the scheme from the result. The blocks are loaded with the opposite scheme, so
// grass must go from single to double and Rock from double to single.
TEST_F(BoundTileBlocks, BindingFollowsTheSecondTexture) {
  TKVRLibMaterials& m = Lib.MaterialLibContainer().MaterialLibrary().Materials();
  // "grass" does not match "Grass": library names compare exactly.
  m.GetItems(1)->SetName("grass");
  m.GetItems(1)->SetTexture2Name("GrassMask2");
  // Appended after the four existing materials, so it gets index 4, the alpha index expected for
  // grass.
  m.Add()->SetName("GrassMask2");
  Lib.BindMaterials();
  const TXTileBlock& grass = *Lib.GetBlock(0);
  EXPECT_EQ(grass.LibMatIndex(), 1);
  EXPECT_EQ(grass.AlphaLibMatIndex(), 4);
  EXPECT_EQ(grass.Scheme(), tsDouble);
  const TXTileBlock& rock = *Lib.GetBlock(1);
  EXPECT_EQ(rock.LibMatIndex(), 3);
  EXPECT_EQ(rock.AlphaLibMatIndex(), -1);
  EXPECT_EQ(rock.Scheme(), tsSingle) << "a missing second texture";
  const TXTileBlock& water = *Lib.GetBlock(2);
  EXPECT_EQ(water.LibMatIndex(), -1);
  EXPECT_EQ(water.Scheme(), tsDouble) << "a block without a material keeps its scheme";
}

TEST_F(BoundTileBlocks, UpdateChangesNamedBlocksOnly) {
  // The indices are set by hand, without binding, so the checks after the update show that reading
  // a block again leaves its material links alone.
  Lib.GetBlock(1)->SetLibMatIndex(3);
  Lib.GetBlock(1)->SetAlphaLibMatIndex(1);
  LoadBlocks(Lib, {{{"TileBlockName", "ROCK"}, {"TileScheme", "tsQuinque"}, {"TileSize", "128"}},
                   {{"TileBlockName", "Lava"}}},
             true);
  ASSERT_EQ(Lib.Count(), 3) << "updating adds nothing";
  const TXTileBlock& rock = *Lib.GetBlock(1);
  EXPECT_EQ(rock.TileBlockName(), "ROCK") << "the name as written in the file";
  EXPECT_EQ(rock.Scheme(), tsQuinque);
  EXPECT_EQ(rock.TileSize, 128);
  EXPECT_EQ(rock.LibMatIndex(), 3);
  EXPECT_EQ(rock.AlphaLibMatIndex(), 1);
  // The update did not name this block, so it still has the default tile size.
  EXPECT_EQ(Lib.GetBlock(0)->TileSize, 64);
}

// Assign makes separate block objects and copies the materials into the target's own container.
// The copied blocks must point at that container; a pointer kept from the source would dangle once
// the source is destroyed.
TEST_F(BoundTileBlocks, AssignCopiesBlocksAndMaterials) {
  Lib.TileBlocksLibMatFileName = "tiles.mat";
  Lib.GetBlock(2)->Rows = 3;
  TXTileBlockLibrary copy;
  copy.Assign(&Lib);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.GetBlock(2)->TileBlockName(), "Water");
  EXPECT_EQ(copy.GetBlock(2)->Rows, 3);
  EXPECT_EQ(copy.GetBlock(2)->MaterialLibrary, &copy.MaterialLibContainer().MaterialLibrary());
  EXPECT_EQ(copy.MaterialLibContainer().MaterialLibrary().Materials().Count(), 4);
  EXPECT_EQ(copy.TileBlocksLibMatFileName, "tiles.mat");
  EXPECT_NE(copy.GetBlock(0), Lib.GetBlock(0));
}

// ---- Season sets ----------------------------------------------------------------------------------

class SeasonSets : public ::testing::Test {
protected:
  void SetUp() override {
    LoadBlocks(Tiles, {{{"TileBlockName", "Grass"}}, {{"TileBlockName", "Snow"}}, {{"TileBlockName", "Leaves"}}});
    Terrain.SetTileBlockLibrary(&Tiles);
    Terrain.SetCliffBlockSetLibrary(&Cliffs);
    // Green holds Grass, Leaves and White holds Snow, Leaves. Leaves has index 1 in both, which
    // the tile translation checks depend on. The tile blocks are loaded and linked before this
    // stream is read because the sets refer to them by name.
    TStringStream sets(
        "Green : section.begin\n  SetName = Green\n  blocks : struct.begin\n"
        "    e0 : struct.begin\n      TileBlock = Grass\n    struct.end\n"
        "    e1 : struct.begin\n      TileBlock = Leaves\n    struct.end\n  struct.end\nsection.end\n"
        "White : section.begin\n  SetName = White\n  blocks : struct.begin\n"
        "    e0 : struct.begin\n      TileBlock = Snow\n    struct.end\n"
        "    e1 : struct.begin\n      TileBlock = Leaves\n    struct.end\n  struct.end\nsection.end\n");
    Terrain.LoadFromStream(&sets);
    Seasons.SetTerrainSetLibrary(&Terrain);
  }
  void LoadSeasons(const std::vector<TKeys>& sections) {
    TStringStream in(Document(sections));
    Seasons.LoadFromStream(&in);
  }
  // Members are destroyed in reverse order, so each library goes before the ones it was linked to.
  // Keep Seasons last and Tiles and Cliffs ahead of Terrain.
  TXTileBlockLibrary Tiles;
  TCountingCliffs Cliffs;
  TXTerrainSetLibrary Terrain;
  TXSeasonSetLibrary Seasons;
};

// Covers the slot rules: "NULL" leaves a slot empty, a set name that isn't found gives the null
// terrain set, and of two entries for one slot the later wins, as White replaces Green in Summer.
TEST_F(SeasonSets, FileFillsSlotsAndSeason) {
  LoadSeasons({{{"Name", "Temperate"},
                {"Default", "winter"},
                {"seasons.Summer", "Green"},
                {"seasons.Winter", "NULL"},
                {"seasons.Autumn", "Missing"},
                {"seasons.Monsoon", "White"}},
               {{"Name", "temperate"}, {"TextureScale.X", "2"}, {"TextureScale.Y", "2"}, {"CoverDisabled", "True"}},
               {{"Name", "Temperate"}, {"Default", "Spring"}},
               {{"Default", "Autumn"}}});
  ASSERT_EQ(Seasons.Count(), 2) << "names differing in case are both kept; equal ones and nameless are not";
  EXPECT_EQ(Seasons.DefaultIndex(), 0);
  TXSeasonSet* t = Seasons.GetCurrent();
  ASSERT_EQ(t->SetName, "Temperate");
  EXPECT_EQ(t->DefaultIndex(), stWinter);
  // Only the first section moves a season, from Summer to Winter. The second names no default and
  // the other two are not kept, so the count stays at one.
  EXPECT_EQ(Cliffs.Changes, 1) << "the season change reached the cliff library";
  EXPECT_EQ(t->GetTerrainSet(stSummer), Terrain.FindSet("White")) << "an unknown season name fills Summer";
  EXPECT_EQ(t->GetTerrainSet(stWinter), nullptr);
  EXPECT_EQ(t->GetTerrainSet(stAutumn), Terrain.NULLTerrainSet());
  // The default season is Winter, whose slot was emptied by "NULL".
  EXPECT_EQ(t->DefaultSeason(), nullptr);
  EXPECT_TRUE(t->Identity());
  EXPECT_FALSE(t->CoverDisabled);
  EXPECT_EQ(t->SeasonSetLibrary, &Seasons);

  TXSeasonSet* lower = Seasons.GetSet(1);
  EXPECT_FALSE(lower->Identity());
  EXPECT_FLOAT_EQ(lower->TextureMatrix()[0][0], 2);
  EXPECT_FLOAT_EQ(lower->TextureMatrix()[1][1], 2);
  EXPECT_FLOAT_EQ(lower->TextureMatrix()[2][2], 0) << "the missing Z of a vector read is 0";
  EXPECT_TRUE(lower->CoverDisabled);

  EXPECT_EQ(Seasons.GetSet(2), Seasons.NULLSet());
  EXPECT_EQ(Seasons.IndexOfName("TEMPERATE"), -1);
  // With two sets, 2 is just past the end. The call fails but doesn't keep the old choice: the
  // current index becomes -1.
  EXPECT_FALSE(Seasons.SetCurrentIndex(2));
  EXPECT_EQ(Seasons.DefaultIndex(), -1);
  EXPECT_EQ(Seasons.GetCurrent(), Seasons.NULLSet());
}

TEST_F(SeasonSets, SeasonChangeTellsLibrariesOnce) {
  TXSeasonSet set;
  set.TerrainSetLibrary = &Terrain;
  // A new set already stands at Summer, so this is no change and nothing is sent. The same holds
  // for the second Autumn below.
  set.SetDefaultIndex(stSummer);
  EXPECT_EQ(Cliffs.Changes, 0);
  set.SetDefaultIndex(stAutumn);
  set.SetDefaultIndex(stAutumn);
  EXPECT_EQ(Cliffs.Changes, 1);
  EXPECT_EQ(set.DefaultIndex(), stAutumn);
}

// AddSet accepts a repeated name, unlike loading from a file. With Same, Other, Same the two
// searches differ: FindSetByName gives index 2, IndexOfName gives 0.
TEST_F(SeasonSets, FindSetByNameTakesTheLast) {
  for (int i = 0; i < 3; ++i) {
    auto s = std::make_unique<TXSeasonSet>();
    s->SetName = i == 1 ? "Other" : "Same";
    Seasons.AddSet(std::move(s));
  }
  EXPECT_EQ(Seasons.FindSetByName("Same"), Seasons.GetSet(2));
  EXPECT_EQ(Seasons.IndexOfName("Same"), 0);
  EXPECT_EQ(Seasons.FindSetByName("same"), Seasons.NULLSet());
}

// The record has a fixed size: one length byte, 255 name bytes padded with zeros and one season
// byte, 257 in all. For "Winter" the name fills bytes 1 to 6, the padding 7 to 255, and the season
// is byte 256. Terrain set slots are not stored.
TEST_F(SeasonSets, SeasonRecord) {
  TXSeasonSet set;
  set.TerrainSetLibrary = &Terrain;
  set.SetName = "Winter";
  set.SetDefaultIndex(stSpring);
  TStringStream out;
  set.SaveToStream(out);
  const std::string& bytes = out.DataString();
  ASSERT_EQ(bytes.size(), 257u);
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(bytes.substr(1, 6), "Winter");
  EXPECT_EQ(bytes.substr(7, 249), std::string(249, '\0'));
  EXPECT_EQ(bytes[256], 3);

  TXSeasonSet read;
  read.TerrainSetLibrary = &Terrain;
  read.SetTerrainSet(stWinter, Terrain.FindSet("White"));
  // The four extra bytes show that reading stops at the end of the record, so other data may
  // follow it in the same stream.
  TStringStream in(bytes + "tail");
  read.LoadFromStream(&in);
  EXPECT_EQ(read.SetName, "Winter");
  EXPECT_EQ(read.DefaultIndex(), stSpring);
  EXPECT_EQ(read.GetTerrainSet(stWinter), nullptr) << "the slots are dropped";
  EXPECT_EQ(in.Position(), 257);

  // A season byte past the four seasons reads as the first.
  std::string seven = bytes;
  seven[256] = 7;
  TStringStream sevenIn(seven);
  read.LoadFromStream(&sevenIn);
  EXPECT_EQ(read.DefaultIndex(), stSummer);

  TStringStream shortIn(bytes.substr(0, 100));
  EXPECT_THROW(read.LoadFromStream(&shortIn), EReadError);

  TXSeasonSet orphan;  // no terrain set library: the record stays unread
  TStringStream untouched(bytes);
  orphan.LoadFromStream(&untouched);
  EXPECT_EQ(untouched.Position(), 0);
  EXPECT_EQ(orphan.SetName, "");

  // A name of 300 bytes is cut to 255 and still makes 257 bytes.
  set.SetName = std::string(300, 'n');
  TStringStream longOut;
  set.SaveToStream(longOut);
  EXPECT_EQ(longOut.DataString().size(), 257u);
  // The cast is needed because char may be signed, and a length of 255 would then compare as -1.
  EXPECT_EQ(uint8_t(longOut.DataString()[0]), 255);
}

// ---- Tile seasons -------------------------------------------------------------------------------

TEST_F(SeasonSets, TileSeasonsTranslateTiles) {
  // Translation takes a tile index in one terrain set, looks up the block's name for the season,
  // and returns that name's index in the other set. If any step finds nothing, the index comes
  // back unchanged.
  TXTileSeasonLibrary tiles;
  TStringStream in(Document({{{"TexName", "grass"}, {"Winter", "Snow"}, {"Autumn", "Leaves"}},
                             {{"TexName", "Leaves"}, {"Winter", "snow"}},
                             {{"TexName", "GRASS"}, {"Winter", "Leaves"}, {"Spring", "Grass"}}}));
  tiles.LoadFromStream(&in);
  ASSERT_EQ(tiles.Count(), 3);
  TXTileSeason* grass = tiles.FindTile("Grass");
  ASSERT_EQ(grass, tiles.GetItem(2)) << "the last match, case ignored";
  EXPECT_EQ(grass->GetTexName(stWinter), "Leaves");
  EXPECT_EQ(grass->GetTexName(stAutumn), "");
  // Seasons run from 0 to 3, so 4 is out of range and gives an empty name.
  EXPECT_EQ(grass->GetTexName(4), "");
  EXPECT_EQ(tiles.FindTile("Rock"), nullptr);

  const TXTerrainSet& green = *Terrain.FindSet("Green");  // Grass, Leaves
  const TXTerrainSet& white = *Terrain.FindSet("White");  // Snow, Leaves
  EXPECT_EQ(tiles.TranslateTileIndex(green, white, stWinter, 0), 1) << "Grass becomes Leaves";
  EXPECT_EQ(tiles.TranslateTileIndex(green, white, stSpring, 0), 0) << "no Grass in White: unchanged";
  // Entries are found without regard to case, but the replacement name must match exactly. A loose
  // match would give Snow's index, 0.
  EXPECT_EQ(tiles.TranslateTileIndex(green, white, stWinter, 1), 1) << "'snow' is not the exact name 'Snow'";
  EXPECT_EQ(tiles.TranslateTileIndex(green, white, stSummer, 1), 1) << "an empty name keeps the index";

  TXTerrainData data;
  data.Resize(2, 1);
  TXTileRecord r = data.GetTile(1, 0);
  r.TileCodes[2] = 1;
  data.SetTile(1, 0, r);
  // Removes the "GRASS" entry, so the search now falls back to the first one, "grass". Index 7
  // doesn't exist and deleting it changes nothing.
  tiles.Delete(2);
  tiles.Delete(7);
  ASSERT_EQ(tiles.Count(), 2);
  EXPECT_EQ(tiles.TranslateTileIndex(green, white, stWinter, 0), 0) << "now 'grass' gives Snow";
  tiles.TranslateTerrainTiles(data, green, white, stAutumn);  // Grass -> Leaves (index 1)
  for (int k = 0; k < 4; ++k) EXPECT_EQ(data.GetTile(0, 0).TileCodes[k], 1);
  EXPECT_EQ(data.GetTile(1, 0).TileCodes[2], 1) << "Leaves has no autumn name";
}

}  // namespace
