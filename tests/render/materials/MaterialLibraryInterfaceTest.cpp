// The material library interface: its file (the material library file with a lower-case name key),
// remembered image files, links between interfaces, and the collection file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// Flattening to a std::vector lets EXPECT_EQ compare all four components at once and print them on
// failure. The comparison is exact, so the test values are binary fractions such as 0.5 and 0.25.
std::vector<float> V(const TVector4f& v) { return {v.X, v.Y, v.Z, v.W}; }

// Gives the bytes of a real 2 by 2 bitmap file, written by the graphic class itself. They are
// copied into a string because the stream ends with the function.
std::string BmpFile() {
  TKVRBMPGraphic g;
  g.SetSize(2, 2);
  TMemoryStream s;
  g.SaveToStream(s);
  return std::string(s.View());
}

// Lists the names in index order, so one comparison checks count, order and spelling together.
std::vector<std::string> Names(const TXMaterialLibraryInterface& i) {
  std::vector<std::string> names;
  for (int k = 0; k < i.GetCountMaterials(); ++k) names.push_back(i.GetMaterialName(k));
  return names;
}

// Reads a hand-written file with three kinds of section: one that names a second texture, one
// without a name, and one that uses a library texture and atlas coordinates. It then checks
// lookup, re-reading and deletion on the same interface.
TEST(MaterialLibraryInterface, ReadsTheDescriptionFile) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  const std::string rock = "rock.bmp";
  dir.Write(rock, BmpFile());
  // The image is named without a folder, so it has to be found from the work folder. The second
  // section has a tag but no name and therefore adds no material.
  const std::string text = "section.begin\n"
                           " Material.name = Rock\n"
                           " Material.Tag = 4\n"
                           " Material.Texture2Name = Detail\n"
                           " Material.TextureOffset.X = 0.5\n"
                           " Material.BlendingMode = bmTransparency\n"
                           " Material.Texture.Image = " + rock + "\n"
                           "section.end\n"
                           "section.begin\n Material.Tag = 1\nsection.end\n"
                           "section.begin\n"
                           " Material.Name = Atlas\n"
                           " Material.LibTextureName = Shared\n"
                           " Material.Texture.Image = " + rock + "\n"
                           " Material.TextureCoord.ImageW = 512\n"
                           " Material.TextureCoord.ImageH = 256\n"
                           " Material.TextureCoord.CoordX = 128\n"
                           " Material.TextureCoord.CoordY = 64\n"
                           " Material.TextureCoord.CoordW = 256\n"
                           " Material.TextureCoord.CoordH = 128\n"
                           "section.end\n";
  const std::string file = dir.Write("lib.mli", text).string();
  TXMaterialLibraryInterface mli;
  mli.SetFileNameMaterialLibrary(file);
  EXPECT_EQ(mli.GetFileNameMaterialLibrary(), file);
  // Detail stands between Rock and Atlas because it is created while Rock's section is being read,
  // before the reader reaches Atlas.
  EXPECT_EQ(Names(mli), (std::vector<std::string>{"Rock", "Detail", "Atlas"})) << "the second texture is created empty";
  // The two lists run parallel to the materials, with one entry for each: the image file name, or
  // an empty string, and a flag that is 1 where an image file was taken.
  EXPECT_EQ(mli.ImageFiles(), (std::vector<std::string>{rock, "", ""}));
  EXPECT_EQ(mli.ImageFlags(), (std::vector<uint8_t>{1, 0, 0})) << "a library texture takes no image file";
  TKVRLibMaterial* r = mli.GetMaterial(0);
  // This has to come before any lookup by name, since such a lookup marks the material as
  // requested. Access by index, as here, does not.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(mli.GetMaterial(k)->Requested()) << k;
  EXPECT_EQ(r->Tag, 4);
  EXPECT_EQ(r->Texture2Name(), "Detail");
  EXPECT_EQ(V(r->TextureOffset().AsVector()), (std::vector<float>{0.5f, 0, 0, 0}));
  EXPECT_EQ(V(r->TextureScale().AsVector()), (std::vector<float>{1, 1, 1, 1})) << "the interface's default scale";
  EXPECT_EQ(r->Material().BlendingMode(), bmTransparency);
  // The file sets neither the mode nor the compression, so these are the values a texture has when
  // its section is silent about them.
  EXPECT_EQ(r->Material().GetTexture()->TextureMode(), tmModulate);
  EXPECT_EQ(r->Material().GetTexture()->Compression(), TKVRTextureCompression::tcHighSpeed);
  // The pixel rectangle becomes fractions of the image: X offset 128 / 512 = 0.25, scale 256 / 512
  // = 0.5 and 128 / 256 = 0.5. The Y offset comes out as 0.75, not as the plain 64 / 256 = 0.25.
  TKVRLibMaterial* a = mli.GetMaterial(2);
  EXPECT_EQ(V(a->TextureOffset().AsVector()), (std::vector<float>{0.25f, 0.75f, 0, 0}));
  EXPECT_EQ(V(a->TextureScale().AsVector()), (std::vector<float>{0.5f, 0.5f, 1, 1}));
  EXPECT_EQ(a->Material().LibTextureName(), "Shared");

  // Material names are compared with their letter case, so the lower-case spelling finds nothing.
  EXPECT_EQ(mli.IndexOfMaterial("atlas"), -1);
  EXPECT_EQ(mli.GetMaterialByName("Atlas"), a);
  EXPECT_TRUE(a->Requested());
  // An index outside the list gives a null material or an empty name instead of an error, at
  // either end of the range.
  EXPECT_EQ(mli.GetMaterial(3), nullptr);
  EXPECT_EQ(mli.GetMaterialName(-1), "");

  // Read again through the property: the same content, and the name remembered.
  mli.SetFileNameMaterialLibrary(file);
  // Still 3 and not 6: a second read replaces the materials instead of adding to them.
  ASSERT_EQ(mli.GetCountMaterials(), 3);
  EXPECT_EQ(mli.GetMaterial(0)->Material().GetTexture()->Image()->GetImageFileName(), rock);
  EXPECT_EQ(mli.GetFileNameMaterialLibrary(), file);

  // A missing file leaves everything as it was.
  mli.SetFileNameMaterialLibrary((dir.Path() / "missing.mli").string());
  EXPECT_EQ(mli.GetFileNameMaterialLibrary(), file);
  EXPECT_EQ(mli.GetCountMaterials(), 3);

  // Deleting by index must drop the matching entries of the file list too. Index 1 is Detail, so
  // rock stays with Rock and the empty name with Atlas.
  mli.DeleteMaterial(1);
  EXPECT_EQ(Names(mli), (std::vector<std::string>{"Rock", "Atlas"}));
  EXPECT_EQ(mli.ImageFiles(), (std::vector<std::string>{rock, ""}));
  // An index past the end is ignored.
  mli.DeleteMaterial(5);
  EXPECT_EQ(mli.GetCountMaterials(), 2);
}

// The choice to load rests on the file name the interface remembers for the material, not on what
// the image holds now. The steps below make the two differ in order to show it.
TEST(MaterialLibraryInterface, GetOrAddReloadsOnlyAChangedImage) {
  kvr::test::TempDir dir;
  const std::string a = dir.Write("a.bmp", BmpFile()).string();
  const std::string b = dir.Write("b.bmp", BmpFile()).string();
  TXMaterialLibraryInterface mli;
  TKVRLibMaterial* m = mli.GetOrAddMaterial("Wall", a);
  EXPECT_EQ(m->Material().GetTexture()->Image()->GetImageFileName(), a);
  // An existing name gives back the same material, so no second Wall appears.
  EXPECT_EQ(mli.GetOrAddMaterial("Wall", a), m);
  EXPECT_EQ(mli.GetCountMaterials(), 1);
  m->Material().GetTexture()->Image()->LoadFromFile(b);  // changed behind the interface's back
  mli.GetOrAddMaterial("Wall", a);
  EXPECT_EQ(m->Material().GetTexture()->Image()->GetImageFileName(), b) << "same file name: not loaded again";
  // The remembered name is still a, so asking for b counts as a change and b becomes the
  // remembered name.
  mli.GetOrAddMaterial("Wall", b);
  EXPECT_EQ(mli.ImageFiles(), (std::vector<std::string>{b}));
  mli.GetOrAddMaterial("Wall", (dir.Path() / "none.bmp").string());
  EXPECT_EQ(mli.ImageFiles(), (std::vector<std::string>{b})) << "a missing file changes nothing";
  // The material is added with its texture enabled even though the image file does not exist. Its
  // flag stays 0 because nothing was loaded.
  TKVRLibMaterial* plain = mli.AddMaterialWithTexture("Plain", (dir.Path() / "none.bmp").string());
  EXPECT_TRUE(plain->Material().GetTexture()->Enabled());
  EXPECT_EQ(mli.ImageFlags(), (std::vector<uint8_t>{1, 0}));
}

// Saves two materials, reads them into a second interface and compares, then gives the same text
// to the plain library reader.
TEST(MaterialLibraryInterface, SaveAndReload) {
  kvr::test::TempDir dir;
  const std::string picture = dir.Write("p.bmp", BmpFile()).string();
  TXMaterialLibraryInterface mli;
  TKVRLibMaterial* m = mli.AddMaterialWithTexture("Grass", picture);
  m->Tag = 12;
  m->TextureScale().SetAsVector(TVector4f{0.5f, 0.25f, 1, 0});
  // Dirt does not exist yet at this point. The name is held as text and does not have to belong to
  // a material when it is set.
  m->SetTexture2Name("Dirt");
  m->ShaderTexEx().Add()->SetLibName("Dirt");
  m->Material().SetFaceCulling(fcCull);
  m->Material().SetMaterialOptions(MaterialOptionBit(moIgnoreFog));
  mli.AddMaterial("Dirt")->Material().SetBlendingMode(bmModulate);
  TStringStream out;
  mli.SaveToStream(out);
  const std::string text = out.DataString();
  EXPECT_NE(text.find("name = Grass"), std::string::npos) << "the key name is written in lower case";
  // A material without a shader still gets a Shader line, holding the [nil] mark.
  EXPECT_NE(text.find("Shader = [nil]"), std::string::npos);

  TXMaterialLibraryInterface again;
  TStringStream in(text);
  again.LoadFromStream(in);
  // Grass names Dirt before Dirt's own section comes. That section must fill the material already
  // made instead of adding a third.
  EXPECT_EQ(Names(again), (std::vector<std::string>{"Grass", "Dirt"}));
  EXPECT_EQ(again.ImageFiles(), (std::vector<std::string>{picture, ""}));
  TKVRLibMaterial& g = *again.GetMaterial(0);
  EXPECT_EQ(g.Tag, 12);
  // W was saved from a scale with W 0 and reads back as 1, the same default that a scale absent
  // from the file has.
  EXPECT_EQ(V(g.TextureScale().AsVector()), (std::vector<float>{0.5f, 0.25f, 1, 1}));
  EXPECT_EQ(g.Texture2Name(), "Dirt");
  ASSERT_EQ(g.ShaderTexEx().GetCount(), 1);
  EXPECT_EQ(g.ShaderTexEx().GetItems(0)->LibName(), "Dirt");
  EXPECT_EQ(g.Material().FaceCulling(), fcCull);
  EXPECT_EQ(g.Material().MaterialOptions(), MaterialOptionBit(moIgnoreFog));
  EXPECT_EQ(again.GetMaterial(1)->Material().BlendingMode(), bmModulate);

  // The library's own reader takes the same file.
  const std::string file = (dir.Path() / "out.mli").string();
  mli.SaveToFile(file);
  TKVRMaterialLibrary lib;
  lib.LoadFromFile(file);
  // The library reader finds the names under the lower-case key as well.
  ASSERT_EQ(lib.Materials().Count(), 2);
  EXPECT_EQ(lib.Materials().GetItems(0)->Name(), "Grass");
}

TEST(MaterialLibraryInterface, Links) {
  // Held by pointer so that the test can destroy the target while a and b are still alive.
  auto target = std::make_unique<TXMaterialLibraryInterface>();
  TXMaterialLibraryInterface a, b;
  a.SetLinkToMaterialLibraryInterface(target.get());
  b.SetLinkToMaterialLibraryInterface(target.get());
  EXPECT_TRUE(a.GetLinked());
  EXPECT_EQ(target->LinkedInterfaces(), (std::vector<TXMaterialLibraryInterface*>{&a, &b}));
  target->AddMaterial("Shared");
  // The pointers are equal: a linked interface uses the target's library itself and holds no copy,
  // so Shared, added after linking, shows up in both.
  EXPECT_EQ(a.MaterialLibrary(), target->MaterialLibrary());
  EXPECT_EQ(Names(a), (std::vector<std::string>{"Shared"}));
  EXPECT_EQ(Names(b), (std::vector<std::string>{"Shared"}));

  // A reload of the target re-links its interfaces to the new content.
  TStringStream text("section.begin\n Material.name = Fresh\nsection.end\n");
  target->LoadFromStream(text);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"Fresh"}));
  EXPECT_EQ(a.MaterialLibrary(), target->MaterialLibrary());

  // A link back to itself is refused.
  target->SetLinkToMaterialLibraryInterface(&a);
  // a already links to target, so accepting this link would close a circle between the two.
  EXPECT_FALSE(target->GetLinked());

  // Unlinking leaves an empty library of its own.
  a.SetLinkToMaterialLibraryInterface(nullptr);
  // The shared materials are not copied on unlinking: a starts empty with a library of its own,
  // and target's list keeps just b.
  EXPECT_FALSE(a.GetLinked());
  EXPECT_EQ(a.GetCountMaterials(), 0);
  EXPECT_NE(a.MaterialLibrary(), target->MaterialLibrary());
  EXPECT_EQ(target->LinkedInterfaces(), (std::vector<TXMaterialLibraryInterface*>{&b}));

  // AssignLink links to the other's target.
  a.AssignLink(&b);
  EXPECT_EQ(a.LinkToMaterialLibraryInterface(), target.get());
  target.reset();
  EXPECT_FALSE(a.GetLinked()) << "the target going unlinks its interfaces";
  EXPECT_FALSE(b.GetLinked());
  EXPECT_EQ(b.GetCountMaterials(), 0);
  // After the target has gone, a and b no longer share a library: what b adds does not appear in
  // a.
  b.AddMaterial("Own");
  EXPECT_EQ(a.GetCountMaterials(), 0);
}

// Follows items through naming, loading on request, sharing, the collection file, unloading and
// copying. The file name and the loaded flag are separate states.
TEST(MaterialLibraryInterfaceCollection, ItemsAndFile) {
  kvr::test::TempDir dir;
  const std::string mli = dir.Write("terrain.mli", "section.begin\n Material.name = Sand\nsection.end\n").string();
  TXMaterialLibraryInterfaceCollection c;
  TXMaterialLibraryInterfaceItem* first = c.Add();
  TXMaterialLibraryInterfaceItem* second = c.Add();
  // A new item is named after its position, counted from 1.
  EXPECT_EQ(first->MaterialLibraryInterfaceName, "MaterialLibraryInterface1");
  EXPECT_EQ(second->MaterialLibraryInterfaceName, "MaterialLibraryInterface2");
  first->MaterialLibraryInterfaceName = "Terrain";
  first->SetMaterialLibraryInterfaceFileName(mli);
  EXPECT_FALSE(first->GetMaterialLibraryInterfaceLoaded());
  EXPECT_EQ(c.GetMaterialByName("terrain", "Sand"), nullptr) << "not loaded yet";
  // Setting the flag is what reads the file; setting the file name alone did not. The interface is
  // then found by name without regard to letter case, as terrain for Terrain.
  first->SetMaterialLibraryInterfaceLoaded(true);
  EXPECT_TRUE(first->GetMaterialLibraryInterfaceLoaded());
  ASSERT_NE(c.GetMaterialByName("terrain", "Sand"), nullptr);
  EXPECT_EQ(c.GetMaterialByName("Nothing", "Sand"), nullptr);
  EXPECT_EQ(c.GetItems(2), nullptr);

  second->SetMaterialLibraryInterfaceFileName((dir.Path() / "missing.mli").string());
  second->SetMaterialLibraryInterfaceLoaded(true);
  EXPECT_FALSE(second->GetMaterialLibraryInterfaceLoaded()) << "a missing file is not loaded";

  // Two items sharing one interface see the same materials.
  TXMaterialLibraryInterface shared;
  TXMaterialLibraryInterface& root = first->MaterialLibraryInterface();
  shared.SetLinkToMaterialLibraryInterface(&root);
  // The second item reaches root through shared. Added goes into root after the link is made, so
  // finding it shows a live link and not a copy.
  second->SetMaterialLibraryInterface(&shared);
  root.AddMaterial("Added");
  EXPECT_NE(second->MaterialLibraryInterface().GetMaterialByName("Added"), nullptr);
  second->MaterialLibraryInterface().SetLinkToMaterialLibraryInterface(nullptr);

  const std::string file = (dir.Path() / "interfaces.txt").string();
  c.SaveToFile(file);
  TXMaterialLibraryInterfaceCollection read;
  // One item is there before the read, so the two from the file land at index 1 and 2.
  read.Add();
  read.LoadFromFile(file);
  ASSERT_EQ(read.Count(), 3) << "items already there stay";
  EXPECT_EQ(read.GetItems(1)->MaterialLibraryInterfaceName, "Terrain");
  EXPECT_EQ(read.GetItems(1)->MaterialLibraryInterfaceFileName(), mli);
  // The first item was loaded when it was saved, but the flag does not come back: a read
  // collection has to be loaded again on request.
  EXPECT_FALSE(read.GetItems(1)->GetMaterialLibraryInterfaceLoaded());
  // As the third item here it would have been given a name ending in 3. The 2 shows that the name
  // came from the file.
  EXPECT_EQ(read.GetItems(2)->MaterialLibraryInterfaceName, "MaterialLibraryInterface2");
  EXPECT_EQ(read.FindByName("TERRAIN"), read.GetItems(1));

  // Only present keys replace an item's defaults.
  TStringStream partial("section.begin\n MaterialLibraryInterfaceFileName = x.mli\nsection.end\n");
  read.LoadFromStream(partial);
  ASSERT_EQ(read.Count(), 4);
  EXPECT_EQ(read.GetItems(3)->MaterialLibraryInterfaceName, "MaterialLibraryInterface4");
  EXPECT_EQ(read.GetItems(3)->MaterialLibraryInterfaceFileName(), "x.mli");

  // Unloading empties the interfaces and clears their flags but keeps the items, so first remains
  // valid.
  c.UnloadAll();
  EXPECT_FALSE(first->GetMaterialLibraryInterfaceLoaded());
  EXPECT_EQ(first->MaterialLibraryInterface().GetCountMaterials(), 0);

  // Assign copies name, file name and the loaded flag without reading the file.
  TXMaterialLibraryInterfaceItem* copy = c.Add();
  first->SetMaterialLibraryInterfaceLoaded(true);
  copy->Assign(first);
  EXPECT_EQ(copy->MaterialLibraryInterfaceName, "Terrain");
  EXPECT_TRUE(copy->GetMaterialLibraryInterfaceLoaded());
  // The flag is true with no materials behind it, so after Assign the loaded flag does not prove
  // that the interface has content.
  EXPECT_EQ(copy->MaterialLibraryInterface().GetCountMaterials(), 0);
}

}  // namespace
