#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "terrain/XTerrainSet.h"

using namespace kvr;

namespace {

// Tile blocks, cliff block sets and their libraries as the terrain sets see them.
class TTestTileBlock : public TXTileBlockBase {
public:
  TTestTileBlock(std::string name, uint8_t kind = 0, int32_t main = 0, int32_t alpha = 0)
      : Name(std::move(name)), Kind(kind), Main(main), Alpha(alpha) {}
  const std::string& TileBlockName() const override { return Name; }
  // The packing tests use 0 for a block with a main material alone and 1 for one that also has a
  // secondary, at AlphaLibMatIndex.
  uint8_t TileScheme() const override { return Kind; }
  int32_t LibMatIndex() const override { return Main; }
  void SetLibMatIndex(int32_t index) override { Main = index; }
  int32_t AlphaLibMatIndex() const override { return Alpha; }
  void SetAlphaLibMatIndex(int32_t index) override { Alpha = index; }
  std::string Name;
  uint8_t Kind;
  int32_t Main, Alpha;
};

class TTestTileLibrary : public TXTileBlockLibraryBase {
public:
  // Held by value, so its address is the mark of a missing block that the tests compare with.
  TTestTileBlock Null{"NULL", 255};
  // Blocks are held by pointer so that what Add returned stays valid when the vector grows.
  std::vector<std::unique_ptr<TTestTileBlock>> Blocks;
  TTestTileBlock* Add(const std::string& name, uint8_t kind = 0, int32_t main = 0, int32_t alpha = 0) {
    Blocks.push_back(std::make_unique<TTestTileBlock>(name, kind, main, alpha));
    return Blocks.back().get();
  }
  TXTileBlockBase* NULLTileBlock() const override { return const_cast<TTestTileBlock*>(&Null); }
  // Ignores case and answers the NULL block for an unknown name, whereas the cliff library's
  // FindSet compares exactly and answers nullptr. The sets have to cope with both kinds of miss.
  TXTileBlockBase* FindByName(const std::string& name) const override {
    for (const auto& b : Blocks)
      if (SameText(b->Name, name)) return b.get();
    return NULLTileBlock();
  }
  int32_t BlockCount() const override { return int32_t(Blocks.size()); }
  // The index is not checked; callers stay within 0 to BlockCount() - 1.
  TXTileBlockBase* Block(int32_t index) const override { return Blocks[size_t(index)].get(); }
};

class TTestCliffSet : public TXCliffBlockSetBase {
public:
  explicit TTestCliffSet(std::string name) : Name(std::move(name)) {}
  const std::string& CliffBlockSetName() const override { return Name; }
  // Derived from the count, so a set reads as loaded after its first LoadBlocks, while a needless
  // second load still shows up as 2.
  bool Loaded() const override { return Loads > 0; }
  void LoadBlocks() override { ++Loads; }
  void SetMaterialLibrary(TKVRMaterialLibrary* library) override { Library = library; }
  std::string Name;
  int Loads = 0;
  TKVRMaterialLibrary* Library = nullptr;
};

class TTestCliffLibrary : public TXCliffBlockSetLibraryBase {
public:
  TTestCliffSet Null{"NULL"};
  std::vector<std::unique_ptr<TTestCliffSet>> Sets;
  TTestCliffSet* Add(const std::string& name) {
    Sets.push_back(std::make_unique<TTestCliffSet>(name));
    return Sets.back().get();
  }
  TXCliffBlockSetBase* NULLCliffBlockSet() const override { return const_cast<TTestCliffSet*>(&Null); }
  TXCliffBlockSetBase* FindSet(const std::string& name) const override {
    for (const auto& s : Sets)
      if (s->Name == name) return s.get();
    return nullptr;
  }
};

// Green covers the ways an entry can miss its tile block or cliff set, NoName lacks the SetName
// key, Again repeats the name Green with a single entry, and Dry has a default index past its
// three entries. Two sets come of it: Green at 0 and Dry at 1.
const char* const kSetFile =
    "Green : section.begin\n"
    "  SetName = Green\n"
    "  DefaultIndex = 1\n"
    "  blocks : struct.begin\n"
    "    e0 : struct.begin\n"
    "      TileBlock = GRASS\n"
    "      CliffBlockSet = Rocks\n"
    "    struct.end\n"
    "    e1 : struct.begin\n"
    "      TileBlock = sand\n"
    "      CliffBlockSet = rocks\n"
    "    struct.end\n"
    "    e2 : struct.begin\n"
    "    struct.end\n"
    "    e3 : struct.begin\n"
    "      TileBlock = lava\n"
    "    struct.end\n"
    "    e4 : struct.begin\n"
    "      TileBlock = ice\n"
    "      CliffBlockSet = Snow\n"
    "    struct.end\n"
    "  struct.end\n"
    "section.end\n"
    "NoName : section.begin\n"
    "  DefaultIndex = 0\n"
    "section.end\n"
    "Again : section.begin\n"
    "  SetName = Green\n"
    "  blocks : struct.begin\n"
    "    e0 : struct.begin\n"
    "      TileBlock = sand\n"
    "    struct.end\n"
    "  struct.end\n"
    "section.end\n"
    "Dry : section.begin\n"
    "  SetName = Dry\n"
    "  DefaultIndex = 5\n"
    "  blocks : struct.begin\n"
    "    e0 : struct.begin\n"
    "      TileBlock = sand\n"
    "    struct.end\n"
    "    e1 : struct.begin\n"
    "      TileBlock = grass\n"
    "    struct.end\n"
    "    e2 : struct.begin\n"
    "      TileBlock = sand\n"
    "    struct.end\n"
    "  struct.end\n"
    "section.end\n";

class TerrainSets : public ::testing::Test {
protected:
  void SetUp() override {
    Grass = Tiles.Add("grass");
    Sand = Tiles.Add("Sand");
    Rocks = Cliffs.Add("Rocks");
    Snow = Cliffs.Add("Snow");
    // The cliff library goes in first so that the state with one library connected can be seen;
    // the tile library then completes the pair and the NULL set appears.
    Library.SetCliffBlockSetLibrary(&Cliffs);
    EXPECT_EQ(Library.NULLTerrainSet(), nullptr) << "the NULL set waits for both libraries";
    Library.SetTileBlockLibrary(&Tiles);
  }
  void Load(const std::string& text) {
    TStringStream s(text);
    Library.LoadFromStream(&s);
  }
  TTestTileLibrary Tiles;
  TTestCliffLibrary Cliffs;
  TTestTileBlock *Grass = nullptr, *Sand = nullptr;
  TTestCliffSet *Rocks = nullptr, *Snow = nullptr;
  // Declared after both block libraries and so destroyed before them, since its sets point at
  // their blocks.
  TXTerrainSetLibrary Library;
};

TEST_F(TerrainSets, TheFileGivesOneSetPerNameWithNullEntriesForMissingBlocks) {
  ASSERT_NE(Library.NULLTerrainSet(), nullptr);
  EXPECT_EQ(Library.NULLTerrainSet()->NULLTileBlock, &Tiles.Null);
  EXPECT_EQ(Library.NULLTerrainSet()->NULLCliffBlockSet, &Cliffs.Null);
  Load(kSetFile);
  ASSERT_EQ(Library.Count(), 2);
  // This is the library's own default set, separate from the DefaultIndex key inside a section,
  // which picks an entry of that set.
  EXPECT_EQ(Library.DefaultIndex(), 0);
  EXPECT_EQ(Library.IndexOfName("Dry"), 1);
  EXPECT_EQ(Library.FindSet("dry"), Library.NULLTerrainSet()) << "set names compare exactly";

  TXTerrainSet* green = Library.FindSet("Green");
  ASSERT_EQ(green->Count(), 5) << "the first section of a name wins";
  EXPECT_EQ(green->DefaultIndex, 1);
  const struct {
    TXTileBlockBase* Tile;
    TXCliffBlockSetBase* Cliffs;
  } entries[] = {
      {Grass, Rocks},                  // tile names without regard to case
      {Sand, &Cliffs.Null},            // cliff set names exactly: "rocks" is none
      {&Tiles.Null, &Cliffs.Null},     // neither key
      {&Tiles.Null, &Cliffs.Null},     // a missing tile block
      {&Tiles.Null, Snow},             // another missing one: the entries stay apart
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(green->GetTileBlock(i), entries[i].Tile) << i;
    EXPECT_EQ(green->GetCliffBlockSet(i), entries[i].Cliffs) << i;
  }
  // The file spells this block "sand", but the entry answers to the name the block itself carries,
  // and that comparison heeds case.
  EXPECT_EQ(green->IndexOfBlockName("Sand"), 1);
  EXPECT_EQ(green->IndexOfBlockName("sand"), -1);
  EXPECT_EQ(green->IndexOfCliffSetName("Snow"), 4);
  EXPECT_EQ(Tiles.Null.Name, "NULL") << "loading never changes the NULL block";

  TXTerrainSet* dry = Library.FindSet("Dry");
  EXPECT_EQ(dry->DefaultIndex, -1) << "5 of 3 entries";
  EXPECT_EQ(dry->GetDefaultTileBlock(), &Tiles.Null);
  EXPECT_EQ(dry->GetTileBlock(-1), &Tiles.Null);
  EXPECT_EQ(dry->GetTileBlock(3), &Tiles.Null);
  EXPECT_TRUE(dry->SetDefaultIndex(2));
  EXPECT_EQ(dry->GetDefaultTileBlock(), Sand);
  // A refused index does not keep the earlier choice: the default goes from 2 to -1.
  EXPECT_FALSE(dry->SetDefaultIndex(3));
  EXPECT_EQ(dry->DefaultIndex, -1);

  // Loading again starts from nothing; no stream leaves the library empty.
  Load(kSetFile);
  EXPECT_EQ(Library.Count(), 2);
  Library.LoadFromStream(nullptr);
  EXPECT_EQ(Library.Count(), 0);
  EXPECT_EQ(Library.DefaultSet(), Library.NULLTerrainSet());
  // With no sets even 0 is out of range, so the default stays at none.
  Library.SetDefaultIndex(0);
  EXPECT_EQ(Library.DefaultIndex(), -1);
}

TEST_F(TerrainSets, CliffBlockSetsLoadOnTheirFirstUse) {
  Load(kSetFile);
  TXTerrainSet* green = Library.GetSet(0);
  EXPECT_EQ(Rocks->Loads, 0) << "reading the file loads no cliff block set";
  // Count() is one past the last entry, the nearest index that is out of range.
  EXPECT_EQ(green->GetCliffBlockSet(green->Count()), &Cliffs.Null);
  EXPECT_EQ(Cliffs.Null.Loads, 0) << "out of range: the NULL set, not loaded";
  green->GetCliffBlockSet(0);
  green->GetCliffBlockSet(0);
  EXPECT_EQ(Rocks->Loads, 1);
  // Entry 2 has neither key. Unlike an index out of range, it is a real entry, so the set it
  // answers goes through the same load on use.
  green->GetCliffBlockSet(2);
  EXPECT_EQ(Cliffs.Null.Loads, 1) << "an entry without a set answers the NULL set, loaded";
  TKVRMaterialLibrary materials;
  // Snow has not been asked for up to here, so its one load below comes from handing over the
  // material library.
  green->SetMaterialLibrary(&materials);
  EXPECT_EQ(green->MaterialLibrary(), &materials);
  EXPECT_EQ(Snow->Library, &materials);
  EXPECT_EQ(Snow->Loads, 1);
}

TEST_F(TerrainSets, AddingSetsAndEntries) {
  auto set = std::make_unique<TXTerrainSet>();
  set->SetName = "One";
  EXPECT_EQ(set->AddEntry(nullptr, Rocks), -1);
  // Index 0 shows that the refused entry before it left nothing behind. A tile block is required,
  // a cliff set is not.
  EXPECT_EQ(set->AddEntry(Grass, nullptr), 0);
  set->SetTileBlock(0, nullptr);
  EXPECT_EQ(set->GetTileBlock(0), Grass) << "no block given: nothing stored";
  set->SetCliffBlockSet(0, Snow);
  // The set has one entry, so index 1 is out of range: nothing is stored and no entry is added.
  set->SetCliffBlockSet(1, Rocks);
  EXPECT_EQ(set->IndexOfCliffSetName("Rocks"), -1);
  // Taken before AddSet, which empties the unique_ptr when it accepts the set.
  TXTerrainSet* kept = set.get();
  EXPECT_EQ(Library.AddSet(set), 0);
  EXPECT_EQ(set, nullptr);
  auto twin = std::make_unique<TXTerrainSet>();
  twin->SetName = "One";
  // The answer is the index of the set already there, so the return value alone does not tell
  // whether the set was taken; the pointer does.
  EXPECT_EQ(Library.AddSet(twin), 0);
  EXPECT_NE(twin, nullptr) << "a set whose name is present is not taken";
  EXPECT_EQ(Library.Count(), 1);
  EXPECT_EQ(Library.GetSet(0), kept);
  EXPECT_EQ(Library.GetSet(1), Library.NULLTerrainSet());
}

// A library of named materials whose texture offset (copied with the material) tells where each
// came from: 100 + its first index.
void FillMaterials(TKVRMaterialLibrary& lib, int count) {
  for (int i = 0; i < count; ++i) {
    TKVRLibMaterial* m = lib.Materials().Add();
    m->SetName("m" + std::to_string(i));
    m->TextureOffset().SetX(float(100 + i));
  }
}

std::vector<int> Tags(TKVRMaterialLibrary& lib) {
  std::vector<int> t;
  // Lists the tags in library order, so {101, 103} means that old materials 1 and 3 now stand at 0
  // and 1.
  for (int i = 0; i < lib.Materials().Count(); ++i) t.push_back(int(lib.Materials().GetItems(i)->TextureOffset().X()));
  return t;
}

TEST(TerrainSetMaterials, PackingPutsTheSetsMaterialsFirstAndSharesSecondaries) {
  TTestTileLibrary tiles;
  TTestTileBlock* a = tiles.Add("a", 1, 3, 1);
  TTestTileBlock* other = tiles.Add("other", 0, 0);
  TTestTileBlock* b = tiles.Add("b", 1, 4, 1);
  TTestTileBlock* c = tiles.Add("c", 0, 2);
  TTestTileBlock* bad = tiles.Add("bad", 0, 9);
  TTestTileBlock* badAlpha = tiles.Add("badAlpha", 1, 0, -1);
  // Neither badAlpha, with its secondary at -1, nor odd, with scheme 2, is in the set. Both have a
  // valid main index 0, which must stay as it is all the same.
  TTestTileBlock* odd = tiles.Add("odd", 2, 0, 0);
  TXTerrainSet set;
  // This set belongs to no library that would fill in the NULL block, so the test does it.
  set.NULLTileBlock = &tiles.Null;
  // Block a is entered twice because its main index goes from 3 to 1: renumbering it again would
  // take the new 1 for an old index and lead to the wrong material.
  for (TTestTileBlock* t : {a, b, c, bad, a}) set.AddEntry(t, nullptr);
  TKVRMaterialLibrary lib;
  FillMaterials(lib, 5);
  PackTerrainSetMaterials(lib, set, tiles);

  // Order of use: a's secondary 1 and main 3, b's main 4 (secondary shared), c's main 2, then the
  // library's other block: its main 0.
  EXPECT_EQ(Tags(lib), (std::vector<int>{101, 103, 104, 102, 100}));
  // Names move along with the materials, so a lookup by name still finds the same one at its new
  // place.
  EXPECT_EQ(lib.Materials().GetItems(0)->Name(), "m1");
  EXPECT_EQ(lib.Materials().GetItems(4)->Name(), "m0");
  EXPECT_EQ(lib.Materials().GetItems(1)->Name(), "m3");
  EXPECT_EQ(a->Alpha, 0);
  // Blocks a and b both named secondary 1, and one copy at place 0 serves both. Main materials are
  // not shared this way, as the next test shows.
  EXPECT_EQ(b->Alpha, 0);
  EXPECT_EQ(a->Main, 1) << "a block in two entries is renumbered once";
  EXPECT_EQ(b->Main, 2);
  EXPECT_EQ(c->Main, 3);
  EXPECT_EQ(other->Main, 4);
  EXPECT_EQ(bad->Main, 9) << "an index outside the library is left as it is";
  EXPECT_EQ(badAlpha->Main, 0);
  EXPECT_EQ(badAlpha->Alpha, -1);
  EXPECT_EQ(odd->Main, 0);
}

TEST(TerrainSetMaterials, SharedMainMaterialsAreCopiedPerBlock) {
  // Two blocks with one main material: each gets a copy; with a library of one material the second
  // copy needs a place of its own.
  const struct {
    // Materials is the library's size before packing, Main the index both blocks start with, and
    // Packed the tags expected afterwards. In the first case the copies of material 1 fill both
    // places and the unused material 0 is gone; in the second the library grows from one material
    // to two.
    int Materials, Main;
    std::vector<int> Packed;
  } cases[] = {{2, 1, {101, 101}}, {1, 0, {100, 100}}};
  for (const auto& c : cases) {
    // Built anew for each case, as packing rewrites the indices in the blocks.
    TTestTileLibrary tiles;
    TTestTileBlock* a = tiles.Add("a", 0, c.Main);
    TTestTileBlock* b = tiles.Add("b", 0, c.Main);
    TXTerrainSet set;
    set.AddEntry(a, nullptr);
    set.AddEntry(b, nullptr);
    TKVRMaterialLibrary lib;
    FillMaterials(lib, c.Materials);
    PackTerrainSetMaterials(lib, set, tiles);
    EXPECT_EQ(a->Main, 0);
    EXPECT_EQ(b->Main, 1);
    EXPECT_EQ(Tags(lib), c.Packed);
  }
}

}  // namespace
