// The mesh-object library's shared, counted entries and the material library container with its
// atlas rectangles, second textures and damaged or hostile container files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/KVRLogCapture.h"
#include "core/rtl/RtlStream.h"
#include "models/KVRMeshObjects.h"
#include "models/XMaterialLibraryContainer.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRBehaviours.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

// AddFile hands out an entry with a count of zero, so whoever keeps it must take its own
// reference. The count runs 0, 1, 2 as two levels take the file, then back to 1 and 0.
TEST(MeshObjectsLibraryTest, LevelsNamingOneFileShareAnEntryFreedByTheLastRelease) {
  TXMeshObjectsLibrary library;
  TXMeshObjectsData* entry = library.AddFile(nullptr, "Models/Knight.kvm");
  EXPECT_EQ(entry->UseCount, 0);
  TXMeshObjectsData::AddRef(entry);  // the first level
  // The second level names the file in other letters and finds the same entry.
  TXMeshObjectsData* found = library.FindFile("models/KNIGHT.KVM");
  ASSERT_EQ(found, entry);
  TXMeshObjectsData::AddRef(found);
  EXPECT_EQ(library.IndexOfFile("models/other.kvm"), -1);
  // The count goes from 2 to 1, so the entry may still be read in the checks below. After the
  // second release neither pointer may be used, since both name the one freed entry.
  TXMeshObjectsData::Release(entry);
  ASSERT_EQ(library.Entries().size(), 1u);
  EXPECT_EQ(entry->UseCount, 1);
  TXMeshObjectsData::Release(found);
  EXPECT_TRUE(library.Entries().empty());  // freed, and taken out of the library
}

TEST(MeshObjectsLibraryTest, ClearLeavesUsedEntriesWithoutALibraryAndTheEmptyEntryIsNeverFreed) {
  // Declared outside the block so that it can be looked at after the library is destroyed.
  TXMeshObjectsData* survivor;
  {
    TXMeshObjectsLibrary library;
    survivor = library.AddFile(nullptr, "a.kvm");
    // Two references are taken because the end of the block gives one back. The count goes from 2
    // to 1 and the entry outlives the library; with a single reference it would be freed like the
    // other file.
    TXMeshObjectsData::AddRef(survivor);
    TXMeshObjectsData::AddRef(survivor);
    library.AddFile(nullptr, "b.kvm");  // unused: counted once and freed by the clear
    TXMeshObjectsData::AddRef(library.Entries().back());
  }
  // The link has to be null by now, or the last release would reach into a library that is already
  // destroyed.
  EXPECT_EQ(survivor->Library, nullptr);
  EXPECT_EQ(survivor->UseCount, 1);
  TXMeshObjectsData::Release(survivor);

  TXMeshObjectsData* empty = TXMeshObjectsData::GetEmpty();
  EXPECT_EQ(empty, TXMeshObjectsData::GetEmpty());
  TXMeshObjectsData::AddRef(empty);
  // One AddRef is followed by two releases, so a plain count would end at -1. The shared empty
  // entry must read 0 and still be there for the checks below.
  TXMeshObjectsData::Release(empty);
  TXMeshObjectsData::Release(empty);
  EXPECT_EQ(empty->UseCount, 0);
  EXPECT_EQ(empty->Library, nullptr);
  // Both calls accept null, so a holder without an entry needs no test of its own.
  TXMeshObjectsData::AddRef(nullptr);
  TXMeshObjectsData::Release(nullptr);
}

TEST(MeshObjectsLibraryTest, OneEffectPerClass) {
  TXMeshObjectsLibrary library;
  TKVRObjectPostEffect post1(nullptr), post2(nullptr);
  TKVRObjectPrePostEffect prePost(nullptr);
  // The result tells whether the effect was taken. The second post effect has the class of the
  // first and is turned down, while the pre-post effect is of another class, so two of the three
  // are listed.
  EXPECT_TRUE(library.AddEffect(&post1));
  EXPECT_FALSE(library.AddEffect(&post2));
  EXPECT_TRUE(library.AddEffect(&prePost));
  EXPECT_EQ(library.Effects().size(), 2u);
  // The effects are locals declared after the library and are destroyed before it, so the list is
  // emptied while they still exist.
  library.ClearEffects();
  EXPECT_TRUE(library.Effects().empty());
  EXPECT_NE(library.MemoryViewer(), nullptr);
}

// Runs in a fresh folder holding two images, which relative names resolve against.
class ContainerTest : public ::testing::Test {
 protected:
  // The working folder belongs to the whole process, so the old one is saved before the switch.
  // The image files hold just the letter x, so these tests need them to exist, not to decode as
  // pictures.
  void SetUp() override {
    FOld = std::filesystem::current_path();
    std::filesystem::current_path(FDir.Path());
    FDir.Write("tiles/grass.bmp", "x");
    FDir.Write("tiles/rock.bmp", "x");
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder by the
  // time FDir goes away.
  void TearDown() override { std::filesystem::current_path(FOld); }
  // Clears first, so that a test sees only the sections of its own text. The stream lives only for
  // this call.
  void Load(const std::string& text) {
    FContainer.Clear();
    TStringStream stream(text);
    FContainer.LoadFromStream(&stream);
  }
  // Gives null for a name that was not loaded, which the tests use to check for skipped sections.
  TKVRLibMaterial* Material(const std::string& name) { return FContainer.MaterialLibrary().LibMaterialByName(name); }

  test::TempDir FDir;
  std::filesystem::path FOld;
  TXMaterialLibraryContainer FContainer;
};

TEST_F(ContainerTest, AtlasRectanglesTagsAndSecondTextures) {
  Load(
      "A : section.begin\n"
      "   Material.name = Grass\n"
      "   Material.Tag = 7\n"
      "   Material.Texture.Image = tiles/grass.bmp\n"
      "   Material.TextureCoord.ImageW = 512\n"
      "   Material.TextureCoord.ImageH = 256\n"
      "   Material.TextureCoord.CoordX = 128\n"
      "   Material.TextureCoord.CoordY = 64\n"
      "   Material.TextureCoord.CoordW = 64\n"
      "   Material.TextureCoord.CoordH = 32\n"
      "   Material.Texture2Name = Rock\n"
      "section.end\n"
      "B : section.begin\n"
      "   Material.name = Rock\n"
      "   Material.Texture.Image = tiles/rock.bmp\n"
      "   Material.TextureOffset.X = 0.5\n"
      "   Material.Texture2Name = [nil]\n"
      "section.end\n"
      "C : section.begin\n"
      "   Material.name = Sand\n"
      "   Material.Texture.Image = tiles/rock.bmp\n"
      "   Material.Texture2Name = NULL\n"
      "section.end\n");
  TKVRLibMaterial* grass = Material("Grass");
  ASSERT_NE(grass, nullptr);
  EXPECT_EQ(grass->Tag, 7);
  // The rectangle is turned into fractions of the atlas size: X is 128 / 512 = 0.25, and Y is
  // counted from the other edge, 1 - 64 / 256 = 0.75. The scales are 64 / 512 and 32 / 256, both
  // 0.125.
  EXPECT_FLOAT_EQ(grass->TextureOffset().X(), 0.25f);
  EXPECT_FLOAT_EQ(grass->TextureOffset().Y(), 0.75f);
  EXPECT_FLOAT_EQ(grass->TextureScale().X(), 0.125f);
  EXPECT_FLOAT_EQ(grass->TextureScale().Y(), 0.125f);
  EXPECT_EQ(grass->Material().GetTexture()->TextureMode(), tmModulate);
  EXPECT_TRUE(grass->Material().GetTexture()->Enabled());
  // The second texture names a material of the container (here one of a later section).
  EXPECT_EQ(grass->Texture2Name(), "Rock");
  TKVRLibMaterial* rock = Material("Rock");
  ASSERT_NE(rock, nullptr);
  EXPECT_FLOAT_EQ(rock->TextureOffset().X(), 0.5f);
  // Both [nil] here and NULL in the Sand section stand for no second texture and must not be kept
  // as material names.
  EXPECT_EQ(rock->Texture2Name(), "");
  ASSERT_NE(Material("Sand"), nullptr);
  EXPECT_EQ(Material("Sand")->Texture2Name(), "");
  // One name per material in section order, with repeats kept, so the rock image appears twice.
  EXPECT_EQ(FContainer.ImageNames(),
            (std::vector<std::string>{"tiles/grass.bmp", "tiles/rock.bmp", "tiles/rock.bmp"}));
  EXPECT_EQ(FContainer.IndexOfMaterial("ROCK"), 1);

  TXMaterialLibraryContainer copy;
  copy.Assign(FContainer);
  EXPECT_EQ(copy.ImageNames(), FContainer.ImageNames());
  EXPECT_EQ(copy.MaterialLibrary().Materials().Count(), 3);
}

TEST_F(ContainerTest, DamagedAndHostileFilesLoadTheRest) {
  // Has to exist before the load, because the refusals are logged while the text is read.
  kvrtest::TLogCapture log;
  Load(
      "Missing : section.begin\n"
      "   Material.name = Gone\n"
      "   Material.Texture.Image = tiles/none.bmp\n"
      "section.end\n"
      "Outside : section.begin\n"
      "   Material.name = Escape\n"
      "   Material.Texture.Image = ../../etc/passwd\n"
      "section.end\n"
      "Absolute : section.begin\n"
      "   Material.name = Rooted\n"
      "   Material.Texture.Image = /etc/passwd\n"
      "section.end\n"
      "ZeroAtlas : section.begin\n"
      "   Material.name = Flat\n"
      "   Material.Texture.Image = tiles/grass.bmp\n"
      "   Material.TextureScale.X = 2\n"
      "   Material.TextureCoord.ImageW = 0\n"
      "   Material.TextureCoord.ImageH = 256\n"
      "   Material.TextureCoord.CoordW = 64\n"
      "section.end\n"
      "Garbage : section.begin\n"
      "   Material.name = Odd\n"
      "   Material.Tag = seven\n"
      "   Material.Texture.Image = tiles/rock.bmp\n"
      "   Material.TextureCoord.ImageW = wide\n"
      "   Material.TextureCoord.ImageH = 16\n"
      "   Material.TextureOffset.X = left\n"
      "section.end\n"
      "NoName : section.begin\n"
      "   Material.Texture.Image = tiles/rock.bmp\n"
      "section.end\n");
  // A section whose image cannot be used adds no material at all, rather than one without a
  // texture.
  EXPECT_EQ(Material("Gone"), nullptr);
  EXPECT_EQ(Material("Escape"), nullptr);
  EXPECT_EQ(Material("Rooted"), nullptr);
  int refused = 0;
  // The comparison gives 0 or 1 for each line. The missing image adds nothing to the sum, as its
  // name stays inside the folder.
  for (const std::string& line : log.Lines()) refused += line.find("ConfineFileName: refused") != std::string::npos;
  EXPECT_EQ(refused, 2);  // one line per hostile name
  TKVRLibMaterial* flat = Material("Flat");
  ASSERT_NE(flat, nullptr);
  // With a width of 0 the scale would be 64 / 0, so the rectangle is ignored and the scale of 2
  // given in the section stays.
  EXPECT_FLOAT_EQ(flat->TextureScale().X(), 2);  // no atlas rectangle without an atlas size
  TKVRLibMaterial* odd = Material("Odd");
  ASSERT_NE(odd, nullptr);
  // Words where numbers belong leave the defaults: tag 0, offset 0 and, as the atlas width is
  // unreadable, scale 1.
  EXPECT_EQ(odd->Tag, 0);
  EXPECT_FLOAT_EQ(odd->TextureOffset().X(), 0);
  EXPECT_FLOAT_EQ(odd->TextureScale().X(), 1);
  // Only Flat and Odd remain of the six sections; the one without a name is dropped although its
  // image exists.
  EXPECT_EQ(FContainer.MaterialLibrary().Materials().Count(), 2);
  EXPECT_EQ(FContainer.ImageNames().size(), 2u);
}

TEST_F(ContainerTest, AddAndSetMaterialImage) {
  TKVRLibMaterial* a = FContainer.AddMaterial("A", "tiles/grass.bmp");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FContainer.AddMaterial("A", "tiles/rock.bmp"), a);  // known names stay as they are
  EXPECT_EQ(FContainer.ImageNames(), std::vector<std::string>{"tiles/grass.bmp"});
  // The name is matched without regard to case, and the new image replaces the old one in the list
  // instead of being appended.
  EXPECT_EQ(FContainer.SetMaterialImage("a", "tiles/rock.bmp"), a);
  EXPECT_EQ(FContainer.ImageNames(), std::vector<std::string>{"tiles/rock.bmp"});
  EXPECT_EQ(FContainer.SetMaterialImage("A", "tiles/none.bmp"), a);  // a missing file changes nothing
  EXPECT_EQ(FContainer.ImageNames(), std::vector<std::string>{"tiles/rock.bmp"});
  // There is no material of this name to hand back, so a missing image gives null here.
  EXPECT_EQ(FContainer.SetMaterialImage("B", "tiles/none.bmp"), nullptr);
  FContainer.Clear();
  EXPECT_TRUE(FContainer.ImageNames().empty());
  EXPECT_EQ(FContainer.MaterialLibrary().Materials().Count(), 0);
}

}  // namespace
}  // namespace kvr
