// Materials, library materials and the material library without a GL context: naming and lookup,
// bindings, the texture matrix, the material library file and the archive form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureLibrary.h"
#include "render/materials/PropertyStream.h"
#include "render/scene/KVRPublished.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// Turns a vector into a list that EXPECT_EQ can compare whole and print. Nothing is rounded, so
// the expected numbers must be exactly what the code stores.
std::vector<float> V(const TVector4f& v) { return {v.X, v.Y, v.Z, v.W}; }

// Makes the bytes of a bitmap file in the given size. A size of unequal sides, such as 4 by 2,
// lets a test tell width from height after reading. The string is a copy, since the stream ends
// here.
std::string BmpFile(int w = 2, int h = 2) {
  TKVRBMPGraphic g;
  g.SetSize(w, h);
  TMemoryStream s;
  g.SaveToStream(s);
  return std::string(s.View());
}

// A listener that counts the change notices it gets.
class TListener : public TKVRUpdateAbleObject {
public:
  TListener() : TKVRUpdateAbleObject(nullptr) {}
  // The sender is ignored and the base handler is not called, so Changes counts notices whoever
  // sent them.
  void NotifyChange(TObject*) override { ++Changes; }
  int Changes = 0;
};

// Covers the name hash, the numbering of names already in use and the mark a lookup leaves. The
// mark is cleared between steps so that each check sees the effect of one lookup.
TEST(LibMaterials, NamesHashAndExactLookup) {
  EXPECT_EQ(LibMaterialNameHash(""), 0u);
  // The hash starts with the length and then takes each character plus twice the value so far: 2,
  // then 97 + 4 = 101, then 98 + 202 = 300.
  EXPECT_EQ(LibMaterialNameHash("ab"), 98u + 2 * (97u + 2 * 2));
  // Wraps at 32 bits instead of overflowing.
  EXPECT_EQ(LibMaterialNameHash(std::string(40, '\xFF')), [] {
    // The same rule worked out by hand. The byte \xFF must count as 255 and not as -1, and the
    // unsigned arithmetic drops whatever passes 32 bits.
    uint32_t h = 40;
    for (int i = 0; i < 40; ++i) h = 255 + 2 * h;
    return h;
  }());

  TKVRMaterialLibrary lib;
  TKVRLibMaterial* a = lib.Materials().Add();
  TKVRLibMaterial* b = lib.Materials().Add();
  TKVRLibMaterial* c = lib.Materials().Add();
  // The first default name carries no number; the following ones count from 1.
  EXPECT_EQ(a->Name(), "LibMaterial");
  EXPECT_EQ(b->Name(), "LibMaterial1");
  EXPECT_EQ(c->Name(), "LibMaterial2");
  // Probing for free names marked the probed materials requested.
  EXPECT_TRUE(a->Requested());
  // Cleared here so that a mark found later must come from the lookup being tested.
  for (TKVRLibMaterial* m : {a, b, c}) m->SetRequested(false);

  a->SetName("Rock");
  b->SetName("Rock");
  EXPECT_EQ(b->Name(), "Rock1") << "a taken name gets the smallest free number";
  // The stored hash must follow the name actually given, Rock1, and not the name that was asked
  // for. Otherwise a lookup that goes by the hash would miss the material.
  EXPECT_EQ(b->NameHash(), LibMaterialNameHash("Rock1"));
  // Checking whether Rock was free for b can mark a as requested, so the mark is cleared once more
  // before the lookups.
  a->SetRequested(false);

  EXPECT_EQ(lib.LibMaterialByName("rock"), nullptr) << "letter case counts";
  // A lookup that fails leaves no mark on a material whose name differs merely in letter case.
  EXPECT_FALSE(a->Requested());
  EXPECT_EQ(lib.LibMaterialByName("Rock"), a);
  EXPECT_TRUE(a->Requested()) << "every lookup by name is a use";
  // Starts with a value that neither result can have, so the checks show that index is written
  // both on success, as 1, and on failure, as -1.
  int index = 7;
  EXPECT_EQ(lib.Materials().GetLibMaterialByNameAndIndex("Rock1", index), b);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(lib.Materials().GetLibMaterialByNameAndIndex("Sand", index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(lib.Materials().IndexOfName("LibMaterial2"), 2);

  // A material made from another takes a unique name from the source's.
  TKVRLibMaterial* d = lib.Materials().Add();
  d->Tag = 1;
  a->Tag = 5;
  // Rock and Rock1 are both in use, so the copy becomes Rock2.
  d->Assign(a);
  EXPECT_EQ(d->Name(), "Rock2");
}

// The first part follows the texture matrix through changes of scale and offset. The second covers
// how the path text is split and how an image name is searched for in those folders.
TEST(LibMaterials, TextureMatrixAndTexturePaths) {
  TKVRMaterialLibrary lib;
  TKVRLibMaterial* m = lib.Materials().Add();
  TListener listener;
  m->AttachUser(&listener);
  EXPECT_TRUE(m->TextureMatrixIsIdentity());
  m->TextureScale().SetAsVector(TVector4f{0.5f, 0.5f, 1, 0});
  EXPECT_FALSE(m->TextureMatrixIsIdentity());
  // t is a reference, so the check after the offset change reads the updated matrix without a new
  // call. The scale stands on the diagonal; its W of 0 does not reach the matrix, whose last
  // element stays 1.
  const TMatrix4f& t = m->TextureMatrix();
  EXPECT_EQ((std::vector<float>{t[0].X, t[1].Y, t[2].Z, t[3].W}), (std::vector<float>{0.5f, 0.5f, 1, 1}));
  m->TextureOffset().SetAsVector(TVector4f{0.25f, 0.75f, 0, 0});
  EXPECT_EQ((std::vector<float>{t[3].X, t[3].Y}), (std::vector<float>{0.25f, 0.75f})) << "offset in the fourth row";
  // At least one notice for each of the two vectors changed. The exact number is left open.
  EXPECT_GE(listener.Changes, 2);
  // With W at 0 this scale counts as identity, and the later SetW(1) alone is enough to end that.
  m->TextureScale().SetAsVector(TVector4f{1, 1, 1, 0});
  m->TextureOffset().SetAsVector(TVector4f{0, 0, 0, 0});
  EXPECT_TRUE(m->TextureMatrixIsIdentity());
  m->TextureScale().SetW(1);
  EXPECT_FALSE(m->TextureMatrixIsIdentity()) << "all four components are compared";
  // The listener is declared after lib and so ends first. Detaching it takes it off the material's
  // user list before that happens.
  m->DetachUser(&listener);

  lib.SetTexturePaths("textures;  ;maps\\");
  // The text is split at semicolons, blank parts are dropped, and a closing backslash is added
  // where there is none: textures gains one, maps keeps the one it has.
  EXPECT_EQ(lib.TexturePathList(), (std::vector<std::string>{"textures\\", "maps\\"}));
  lib.SetTexturePaths("");
  EXPECT_TRUE(lib.TexturePathList().empty());

  // The search: the library's event first, then the folders in order; drive or root names are kept.
  kvr::test::TempDir dir;
  dir.Write("second/rock.bmp", BmpFile());
  // The folder first is never created, so the search has to pass over it and go on to the second
  // one.
  lib.SetTexturePaths((dir.Path() / "first").string() + ";" + (dir.Path() / "second").string());
  std::vector<std::string> asked;
  // The handler receives the name by reference and could replace it. This one records it and
  // leaves it unchanged, so the folder search still decides the result.
  lib.OnTextureNeeded = [&](TObject* sender, std::string& name) {
    EXPECT_EQ(sender, &lib);
    asked.push_back(name);
  };
  // Four outcomes: found in a folder and given its full path, found nowhere and left alone, and
  // two names with a drive or a root that are not searched for.
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"rock.bmp", (dir.Path() / "second").string() + "\\rock.bmp"},
           {"sand.bmp", "sand.bmp"},
           {"C:rock.bmp", "C:rock.bmp"},
           {"\\rock.bmp", "\\rock.bmp"}}) {
    std::string fileName = name;
    m->TextureNeeded(fileName);
    EXPECT_EQ(fileName, expected) << name;
  }
  // The event is raised for every name, including the two that the folder search leaves alone.
  EXPECT_EQ(asked.size(), 4u);
}

// A material can be given its library and its material name in either order, and is bound once
// both are known and match. The test then takes the library's materials away, and later a whole
// library, to see that no binding outlives them.
TEST(Material, LibraryBindingByNameAndRelease) {
  auto lib = std::make_unique<TKVRMaterialLibrary>();
  TKVRLibMaterial* rock = lib->AddTextureMaterial("Rock", "rock.bmp");
  // Cleared so that the later check shows that binding by name marks the material as requested.
  rock->SetRequested(false);
  rock->Material().SetBlendingMode(bmAdditive);

  TListener owner;
  TKVRMaterial registered(&owner), plain(nullptr);
  // Set before the binding is made, because it decides whether the material enters itself in the
  // user list of its library material. plain leaves it off and binds without being listed.
  registered.RegUserEnabled = true;
  registered.SetLibMaterialName("Rock");
  EXPECT_EQ(registered.LibMaterial(), nullptr) << "no library yet; the name waits";
  EXPECT_EQ(registered.LibMaterialName(), "Rock");
  registered.SetMaterialLibrary(lib.get());
  EXPECT_EQ(registered.LibMaterial(), rock);
  EXPECT_TRUE(rock->Requested());
  // The library material keeps the bound material as its user, not that material's owner. The
  // notice travels from rock to registered and from there to owner.
  EXPECT_EQ(rock->Users(), (std::vector<TObject*>{&registered}));
  EXPECT_TRUE(registered.Blended()) << "through the library material";
  // The library material's changes reach the registered material's owner.
  const int before = owner.Changes;
  // A change inside the library material's own Material travels the whole way and arrives exactly
  // once.
  rock->Material().SetFaceCulling(fcCull);
  EXPECT_EQ(owner.Changes, before + 1);
  rock->SetTexture2Name("Other");
  EXPECT_EQ(owner.Changes, before + 2);
  EXPECT_FALSE(plain.Blended());

  plain.SetMaterialLibrary(lib.get());
  // A name that does not match leaves the material unbound but does no harm: the correct name
  // binds it in the next step.
  plain.SetLibMaterialName("ROCK");
  EXPECT_EQ(plain.LibMaterial(), nullptr) << "exact names only";
  plain.SetLibMaterialName("Rock");
  EXPECT_EQ(plain.LibMaterial(), rock);
  EXPECT_EQ(rock->Users().size(), 1u) << "only registered materials receive notices";

  // Library materials that go release every material bound to them, registered or not.
  lib->LoadFromFile("no such file.material");
  // The library is emptied even though the file does not exist, so a failed load still removes all
  // of its materials.
  EXPECT_EQ(lib->Materials().Count(), 0);
  for (TKVRMaterial* m : {&registered, &plain}) {
    // The release clears the name and the library as well as the pointer. These materials do not
    // wait for a new Rock, unlike one whose name was set before its library.
    EXPECT_EQ(m->LibMaterial(), nullptr);
    EXPECT_EQ(m->MaterialLibrary(), nullptr);
    EXPECT_EQ(m->LibMaterialName(), "");
  }

  // A library freed while a name waits for it reads as none.
  auto gone = std::make_unique<TKVRMaterialLibrary>();
  plain.SetMaterialLibrary(gone.get());
  // The library is empty, so the name finds nothing and plain waits with a pointer to gone. That
  // pointer has to be dropped when gone is freed.
  plain.SetLibMaterialName("Later");
  gone.reset();
  EXPECT_EQ(plain.MaterialLibrary(), nullptr);
  // Setting the name again would search the library. With the library freed, this must end with no
  // binding instead of reaching into the old object.
  plain.SetLibMaterialName("Later");
  EXPECT_EQ(plain.LibMaterial(), nullptr);

  // Blended of each mode.
  for (auto [mode, blended] : std::vector<std::pair<TBlendingMode, bool>>{{bmOpaque, false},
                                                                         {bmTransparency, true},
                                                                         {bmAdditive, true},
                                                                         {bmAlphaTest50, false},
                                                                         {bmAlphaTest100, false},
                                                                         {bmModulate, true}}) {
    // plain is bound to nothing at this point, so Blended answers from its own mode. The two alpha
    // test modes count as not blended, like opaque.
    plain.SetBlendingMode(mode);
    EXPECT_EQ(plain.Blended(), blended) << mode;
  }
}

// First follows the user count of a shared texture as materials bind, copy and let go. Then it
// copies a material with its own settings, and finally frees the textures under materials that
// name them.
TEST(Material, AssignAndTextureLibrary) {
  TKVRTextureLibrary textures;
  TKVRLibTexture* shared = textures.Add();
  EXPECT_EQ(shared->Name, "libtexture1");
  shared->Name = "Grass";
  TKVRMaterialLibrary lib;
  lib.SetTextureLibrary(&textures);
  TKVRLibMaterial* a = lib.Materials().Add();
  // The material was given no texture library itself; it uses the one of the material library that
  // holds it.
  EXPECT_EQ(a->Material().GetTextureLibrary(), &textures) << "the material library's";
  // Asking for the texture creates it, which gives the material an own texture for the next step
  // to replace.
  a->Material().GetTexture()->SetTextureMode(tmBlend);
  EXPECT_TRUE(a->Material().HasOwnTexture());
  a->Material().SetLibTextureName("grass");
  EXPECT_EQ(a->Material().LibTexture(), shared) << "texture names compare without case";
  EXPECT_FALSE(a->Material().HasOwnTexture()) << "the own texture goes";
  // From here on GetTexture hands out the shared texture, so a change made through this material
  // would reach every other user of it.
  EXPECT_EQ(a->Material().GetTexture(), &shared->Texture());
  EXPECT_EQ(shared->UserCount(), 1);

  TKVRMaterial own(nullptr), copy(nullptr);
  own.SetTextureLibrary(&textures);
  own.SetLibTextureName("Grass");
  EXPECT_EQ(shared->UserCount(), 2);
  // Assign copies the binding and counts copy as one more user, taking the count from 2 to 3. Each
  // binding later gives back its own count, down to the 1 held by a.
  copy.Assign(&own);
  EXPECT_EQ(shared->UserCount(), 3);
  own.SetLibTextureName("");
  EXPECT_EQ(copy.LibTexture(), shared);
  EXPECT_EQ(shared->UserCount(), 2);
  copy.SetLibTextureName("");
  EXPECT_EQ(shared->UserCount(), 1);

  // One setting is changed in each area that Assign has to copy: blending, options, culling, back
  // face, own texture and extra units.
  TKVRMaterial source(nullptr);
  source.SetBlendingMode(bmModulate);
  source.SetMaterialOptions(MaterialOptionBit(moIgnoreFog));
  source.SetFaceCulling(fcCull);
  source.BackProperties().SetShininess(9);
  source.GetTexture()->SetTextureMode(tmReplace);
  source.GetTextureEx().Add()->SetTextureIndex(2);
  // copy held a library texture before and lets go of it above, so this assignment starts from a
  // material without a texture binding.
  copy.Assign(&source);
  EXPECT_EQ(copy.BlendingMode(), bmModulate);
  EXPECT_EQ(copy.MaterialOptions(), MaterialOptionBit(moIgnoreFog));
  EXPECT_EQ(copy.FaceCulling(), fcCull);
  EXPECT_EQ(copy.BackProperties().Shininess(), 9);
  EXPECT_EQ(copy.GetTexture()->TextureMode(), tmReplace);
  ASSERT_EQ(copy.GetTextureEx().Count(), 1);
  EXPECT_EQ(copy.GetTextureEx().GetItems(0)->TextureIndex(), 2);
  EXPECT_EQ(copy.MaterialLibrary(), nullptr);

  // Reloading the texture library frees its textures; their materials keep the names only.
  own.SetLibTextureName("Grass");
  // shared and every other pointer to these textures are invalid from here on. The materials must
  // already have dropped theirs, which the null results confirm.
  textures.Clear();
  EXPECT_EQ(own.LibTexture(), nullptr);
  EXPECT_EQ(own.LibTextureName(), "Grass");
  EXPECT_EQ(a->Material().LibTexture(), nullptr);
  own.SetLibTextureName("");
}

// Reads a texture file, saves it and reads it again, then checks that the user count stops at 0
// and that a failed load empties the library.
TEST(TextureLibrary, FileSectionsAndUsers) {
  kvr::test::TempDir dir;
  const std::string file = dir.Write("textures.txt",
                                     "section.begin\n LibTextureName = Grass\n TextureMode = tmReplace\nsection.end\n"
                                     "section.begin\n Disabled = True\nsection.end\n")
                               .string();
  TKVRTextureLibrary lib;
  // The second section has no name key. Its texture ends up with an empty name instead of keeping
  // the libtexture name that Add generates.
  ASSERT_TRUE(lib.LoadFromFile(file));
  ASSERT_EQ(lib.Count(), 2);
  EXPECT_EQ(lib.GetItems(0)->Name, "Grass");
  EXPECT_EQ(lib.GetItems(0)->Texture().TextureMode(), tmReplace);
  EXPECT_EQ(lib.GetItems(1)->Name, "") << "the generated name is replaced in any case";
  EXPECT_EQ(lib.IndexOfName("GRASS"), 0);

  const std::string saved = (dir.Path() / "saved.txt").string();
  ASSERT_TRUE(lib.SaveToFile(saved));
  TKVRTextureLibrary again;
  ASSERT_TRUE(again.LoadFromFile(saved));
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.GetItems(0)->Name, "Grass");
  EXPECT_EQ(again.GetItems(0)->Texture().TextureMode(), tmReplace);
  // The library remembers the name of the file it was read from.
  EXPECT_EQ(again.FileName(), saved);

  TKVRLibTexture* t = lib.GetItems(0);
  t->AddUser();
  t->AddUser();
  t->RemoveUser();
  EXPECT_EQ(t->UserCount(), 1);
  t->RemoveUser();
  t->RemoveUser();
  EXPECT_EQ(t->UserCount(), 0) << "never below 0";
  // A failed load returns false but has already cleared the library. The pointer t is no longer
  // valid after this line.
  EXPECT_FALSE(lib.LoadFromFile((dir.Path() / "missing.txt").string()));
  EXPECT_EQ(lib.Count(), 0);
}

using kvr::test::ReadProperties;
using kvr::test::WriteProperties;

// Writes materials to the property stream and reads them back: alone, nested under a prefix, and
// bound to a library that exists either before or after the reading.
TEST(MaterialStream, PropertiesRoundTrip) {
  TKVRMaterial plain(nullptr);
  // Writing must not create what it looks for: a texture made here just to be written would turn
  // up in the stream.
  EXPECT_EQ(WriteProperties(plain).find("Texture."), std::string::npos) << "no texture made, none written";

  TComponent root(nullptr);
  // The library is made with root as its owner and given a name, because a material read later
  // looks for it by that name among the components of its holder's owner.
  auto* lib = new TKVRMaterialLibrary(&root);
  lib->SetName("Library");
  lib->AddTextureMaterial("Rock", "");
  TComponent holder(&root), otherHolder(&root);
  TKVRMaterial m(&holder);
  m.SetBlendingMode(bmAlphaTest50);
  m.SetFaceCulling(fcNoCull);
  m.SetMaterialOptions(MaterialOptionBit(moNoLighting));
  m.FrontProperties().Diffuse().SetColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
  m.FrontProperties().SetShininess(40);
  m.BackProperties().SetPolygonMode(pmPoints);
  m.GetTexture()->SetTextureMode(tmBlend);
  m.GetTexture()->SetDisabled(false);
  // No texture library is set, so this name matches nothing. It has to survive the round trip as
  // text all the same.
  m.SetLibTextureName("Somewhere");
  TKVRTextureExItem* unit = m.GetTextureEx().Add();
  unit->SetTextureIndex(2);
  unit->TextureScale().SetAsVector(TVector4f{0.5f, 0.5f, 1, 0});
  unit->Texture().SetTextureMode(tmReplace);
  // A second unit with nothing but its index set shows that units are stored one by one and keep
  // their order.
  m.GetTextureEx().Add()->SetTextureIndex(3);
  const std::string own = WriteProperties(m);
  TKVRMaterial back(&otherHolder);
  ReadProperties(own, back);
  EXPECT_EQ(back.BlendingMode(), bmAlphaTest50);
  EXPECT_EQ(back.FaceCulling(), fcNoCull);
  EXPECT_EQ(back.MaterialOptions(), MaterialOptionBit(moNoLighting));
  EXPECT_EQ(V(back.FrontProperties().Diffuse().Color()), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(back.FrontProperties().Shininess(), 40);
  // Checked before BackProperties is called, as asking for the back face could create it and hide
  // that nothing was read.
  ASSERT_TRUE(back.HasBackProperties());
  EXPECT_EQ(back.BackProperties().PolygonMode(), pmPoints);
  EXPECT_EQ(back.GetTexture()->TextureMode(), tmBlend);
  EXPECT_TRUE(back.GetTexture()->Enabled());
  EXPECT_EQ(back.LibTextureName(), "Somewhere");
  ASSERT_NE(back.TextureExIfAny(), nullptr);
  ASSERT_EQ(back.TextureExIfAny()->Count(), 2);
  TKVRTextureExItem& u = *back.TextureExIfAny()->GetItems(0);
  EXPECT_EQ(u.TextureIndex(), 2);
  // The stream keeps all four components, so W stays 0. The material library file, by contrast,
  // reads the W of a scale as 1.
  EXPECT_EQ(V(u.TextureScale().AsVector()), (std::vector<float>{0.5f, 0.5f, 1, 0}));
  EXPECT_FALSE(u.TextureMatrixIsIdentity()) << "the matrix follows the values read";
  EXPECT_EQ(u.Texture().TextureMode(), tmReplace);
  EXPECT_EQ(back.TextureExIfAny()->GetItems(1)->TextureIndex(), 3);
  // Writing the copy must give the same bytes. This catches a stored property that none of the
  // single checks above looks at.
  EXPECT_EQ(WriteProperties(back), own);

  // Inside an object's properties, under a prefix: a material without an own texture writes none,
  // and makes its texture when a stream holds texture properties.
  struct THolder : TPersistent {
    explicit THolder(TPersistent* owner) : Material(owner) {}
    void DefineProperties(TFiler& filer) override {
      // The prefix puts Material. in front of each name the nested object writes, so one object
      // can hold several such parts without their names meeting.
      TPrefixedFiler nested(filer, "Material");
      Material.DefineProperties(nested);
    }
    TKVRMaterial Material;
  };
  THolder empty(nullptr), withTexture(nullptr), read(nullptr);
  EXPECT_EQ(WriteProperties(empty).find("Texture."), std::string::npos);
  EXPECT_FALSE(empty.Material.HasOwnTexture());
  withTexture.Material.GetTexture()->SetTextureMode(tmDecal);
  withTexture.Material.GetTexture()->SetMinFilter(miNearest);
  // Enabled is not the state of a new texture here, so finding it after the read shows that the
  // value came from the stream.
  withTexture.Material.GetTexture()->SetDisabled(false);
  const std::string nestedBytes = WriteProperties(withTexture);
  EXPECT_NE(nestedBytes.find("Material.Texture.MinFilter"), std::string::npos);
  ReadProperties(nestedBytes, read);
  // read had no texture before. The first texture property in the stream must create one, or the
  // settings would have nowhere to go.
  ASSERT_TRUE(read.Material.HasOwnTexture());
  EXPECT_EQ(read.Material.GetTexture()->MinFilter(), miNearest);
  EXPECT_TRUE(read.Material.GetTexture()->Enabled());

  // Bound to a library material: the own settings are not stored, the binding is.
  m.SetMaterialLibrary(lib);
  m.SetLibMaterialName("Rock");
  // Blending and face colours come from the library material while the binding lasts, so the
  // stream leaves them out and stores the names that restore the binding.
  const std::string bound = WriteProperties(m);
  EXPECT_EQ(bound.find("BlendingMode"), std::string::npos);
  EXPECT_EQ(bound.find("FrontProperties"), std::string::npos);
  // otherHolder has the same owner as the library, which is what makes the search for Library
  // succeed.
  TKVRMaterial rebound(&otherHolder);
  ReadProperties(bound, rebound);
  EXPECT_EQ(rebound.MaterialLibrary(), lib) << "found among the components of the holder's owner";
  EXPECT_EQ(rebound.LibMaterial(), lib->Materials().GetItems(0));

  // A library that comes later in the stream is bound when the loaded object prepares its material.
  TComponent lateRoot(nullptr);
  TComponent lateHolder(&lateRoot);
  TKVRMaterial late(&lateHolder);
  ReadProperties(bound, late);
  // lateRoot has no component named Library yet. The names read must be kept so that they can be
  // tried again later.
  EXPECT_EQ(late.MaterialLibrary(), nullptr);
  auto* lateLib = new TKVRMaterialLibrary(&lateRoot);
  lateLib->SetName("Library");
  lateLib->AddTextureMaterial("Rock", "");
  // Preparing the extra textures is also the moment when a waiting library name is resolved. By
  // now the library and its Rock both exist.
  late.PrepareTextureEx();
  EXPECT_EQ(late.MaterialLibrary(), lateLib);
  EXPECT_NE(late.LibMaterial(), nullptr);
}

// Writes a whole library as properties, reads it into one that already has a material, and
// compares both the values and the bytes.
TEST(MaterialLibraryStream, MaterialsAndPathsRoundTrip) {
  TKVRMaterialLibrary lib;
  EXPECT_EQ(WriteProperties(lib), std::string(1, '\0')) << "an empty library stores nothing";
  lib.SetTexturePaths("textures;maps");
  TKVRLibMaterial* a = lib.Materials().Add();
  a->SetName("Stone");
  a->Tag = 6;
  a->TextureOffset().SetAsVector(TVector4f{0.5f, 0, 0, 0});
  // Moss is added after this line. The second texture is stored by name, so the order of the two
  // materials does not matter.
  a->SetTexture2Name("Moss");
  a->Material().SetBlendingMode(bmModulate);
  a->Material().GetTexture()->SetTextureMode(tmReplace);
  lib.Materials().Add()->SetName("Moss");
  const std::string bytes = WriteProperties(lib);
  TKVRMaterialLibrary back;
  // This material has to be gone after the read; otherwise the count below would be 3.
  back.Materials().Add();
  ReadProperties(bytes, back);
  // The path list is built again from the text that was read, with the closing backslash added to
  // each folder.
  EXPECT_EQ(back.TexturePathList(), (std::vector<std::string>{"textures\\", "maps\\"}));
  ASSERT_EQ(back.Materials().Count(), 2) << "the materials read replace the ones there";
  TKVRLibMaterial& s = *back.Materials().GetItems(0);
  EXPECT_EQ(s.Name(), "Stone");
  EXPECT_EQ(s.Tag, 6);
  EXPECT_EQ(V(s.TextureOffset().AsVector()), (std::vector<float>{0.5f, 0, 0, 0}));
  EXPECT_FALSE(s.TextureMatrixIsIdentity());
  EXPECT_EQ(s.Texture2Name(), "Moss");
  EXPECT_EQ(s.Material().BlendingMode(), bmModulate);
  EXPECT_EQ(s.Material().GetTexture()->TextureMode(), tmReplace);
  EXPECT_EQ(back.Materials().GetItems(1)->Name(), "Moss");
  // Equal bytes on a second write show that reading lost nothing that is stored.
  EXPECT_EQ(WriteProperties(back), bytes);
}

// ---- Material library file -----------------------------------------------------------------------

TEST(MaterialLibraryFile, HandWrittenText) {
  // The image names in the file carry no folder, so they have to resolve from the work folder.
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  const std::string atlas = "atlas.bmp", detail = "detail.bmp";
  dir.Write(atlas, BmpFile());
  dir.Write(detail, BmpFile());
  // The sections cover, in order: a material with nearly every kind of key, two sections without a
  // name, a section for a material that was already named as a second texture, one whose second
  // texture never gets a section, and one that differs from the first in letter case.
  const std::string file = dir.Write("lib.material",
                                     "section.begin\n"
                                     " Material.Name = Atlas\n"
                                     " Material.Tag = 7\n"
                                     " Material.Shader = SomeShader\n"
                                     " Material.Texture2Name = Detail\n"
                                     " Material.TextureOffset.X = 0.1\n"
                                     " Material.TextureScale.Z = 2\n"
                                     " Material.TextureCoord.ImageW = 512\n"
                                     " Material.TextureCoord.ImageH = 256\n"
                                     " Material.TextureCoord.CoordX = 128\n"
                                     " Material.TextureCoord.CoordY = 64\n"
                                     " Material.TextureCoord.CoordW = 256\n"
                                     " Material.TextureCoord.CoordH = 128\n"
                                     " Material.BlendingMode = BMADDITIVE\n"
                                     " Material.FaceCulling = fcSometimes\n"
                                     " Material.MaterialOptions.moNoLighting = True\n"
                                     " Material.MaterialOptions.moIgnoreFog = False\n"
                                     " Material.Texture.Disabled = False\n"
                                     " Material.Texture.Image = " + atlas + "\n"
                                     " Material.Texture.TextureMode = tmReplace\n"
                                     " Material.FrontProperties.Shininess = 300\n"
                                     " Material.FrontProperties.Diffuse.Red = 0.5\n"
                                     " Material.BackProperties.Shininess = 0\n"
                                     " Material.ShaderTexEx.List[*].LibName = Detail\n"
                                     "section.end\n"
                                     "section.begin\n Material.Tag = 3\nsection.end\n"
                                     "section.begin\n Other = 1\nsection.end\n"
                                     "section.begin\n"
                                     " Material.Name = Detail\n"
                                     " Material.Tag = 9\n"
                                     " Material.Texture.Disabled = False\n"
                                     " Material.Texture.Image = " + detail + "\n"
                                     "section.end\n"
                                     "section.begin\n"
                                     " Material.Name = Lonely\n"
                                     " Material.Texture2Name = Nowhere\n"
                                     " Material.TextureCoord.ImageW = 0\n"
                                     " Material.TextureCoord.CoordX = 5\n"
                                     "section.end\n"
                                     "section.begin\n Material.Name = atlas\n Material.Texture2Name = NULL\nsection.end\n")
                               .string();
  TKVRMaterialLibrary lib;
  // Old must disappear, since loading a file replaces the materials held before.
  lib.AddTextureMaterial("Old", "");
  lib.LoadFromFile(file);
  TKVRLibMaterials& ms = lib.Materials();
  std::vector<std::string> names;
  for (int i = 0; i < ms.Count(); ++i) {
    names.push_back(ms.GetItems(i)->Name());
    // Finding second textures by name during the load could leave marks, so the reader has to end
    // with all of them cleared.
    EXPECT_FALSE(ms.GetItems(i)->Requested()) << ms.GetItems(i)->Name();
  }
  // A second texture is created right after the material that names it, which puts Detail before
  // Lonely and Nowhere before atlas. The nameless sections add nothing, and Atlas and atlas are
  // two materials.
  EXPECT_EQ(names, (std::vector<std::string>{"Atlas", "Detail", "Lonely", "Nowhere", "atlas"}));

  TKVRLibMaterial& a = *ms.GetItems(0);
  EXPECT_EQ(a.Tag, 7);
  EXPECT_EQ(a.Shader(), nullptr) << "the shader key is not read";
  EXPECT_EQ(a.Texture2Name(), "Detail");
  // The atlas rectangle overrides the offset of 0.1 given in the file: X becomes 128 / 512 = 0.25.
  // It sets the X and Y of the scale to 0.5 but leaves the Z of 2 from the file.
  EXPECT_EQ(V(a.TextureOffset().AsVector()), (std::vector<float>{0.25f, 0.75f, 0, 0}));
  EXPECT_EQ(V(a.TextureScale().AsVector()), (std::vector<float>{0.5f, 0.5f, 2, 1}));
  EXPECT_FALSE(a.TextureMatrixIsIdentity());
  TKVRMaterial& am = a.Material();
  // The file has BMADDITIVE: names of enum values are read without regard to letter case.
  EXPECT_EQ(am.BlendingMode(), bmAdditive);
  EXPECT_EQ(am.FaceCulling(), fcBufferDefault) << "an unknown name keeps the value";
  // A key with True sets its bit and a key with False does not, so of the two options in the file
  // one remains.
  EXPECT_EQ(am.MaterialOptions(), MaterialOptionBit(moNoLighting));
  EXPECT_EQ(am.GetTexture()->TextureMode(), tmReplace);
  EXPECT_TRUE(am.GetTexture()->Enabled());
  EXPECT_EQ(am.GetTexture()->Image()->GetImageFileName(), atlas);
  // Shininess is held in one byte, so 300 becomes 300 - 256 = 44. The 0 given for the back face is
  // raised to the lowest value, 1.
  EXPECT_EQ(am.FrontProperties().Shininess(), 44);
  EXPECT_EQ(am.BackProperties().Shininess(), 1);
  // The file gives red alone. Green and blue keep the default of 0.8 and alpha stays 1, so colour
  // components are read one by one.
  EXPECT_EQ(V(am.FrontProperties().Diffuse().Color()), (std::vector<float>{0.5f, 0.8f, 0.8f, 1}));
  // The index [*] stands for a new entry, so the one line with it makes a list of one.
  ASSERT_EQ(a.ShaderTexEx().GetCount(), 1);
  EXPECT_EQ(a.ShaderTexEx().GetItems(0)->LibName(), "Detail");

  // Named by Atlas before its own section: made empty then, filled by the section.
  TKVRLibMaterial& d = *ms.GetItems(1);
  EXPECT_EQ(d.Tag, 9);
  EXPECT_EQ(d.Material().GetTexture()->Image()->GetImageFileName(), detail);
  EXPECT_TRUE(d.Material().GetTexture()->Enabled());

  TKVRLibMaterial& lonely = *ms.GetItems(2);
  EXPECT_EQ(lonely.Texture2Name(), "Nowhere");
  // The image width is 0 here and could not be divided by, so the whole rectangle is dropped,
  // including CoordX = 5.
  EXPECT_EQ(V(lonely.TextureOffset().AsVector()), (std::vector<float>{0, 0, 0, 0}))
      << "an atlas without a size is skipped";
  EXPECT_EQ(ms.GetItems(3)->Material().GetTexture()->Image()->GetImageFileName(), "") << "an empty placeholder";
  // The word NULL reads as no second texture. No material of that name appears in the list either.
  EXPECT_EQ(ms.GetItems(4)->Texture2Name(), "");
  EXPECT_FALSE(ms.GetItems(4)->Material().GetTexture()->Enabled()) << "no Texture node disables the texture";
}

// A name that comes twice leads back to the same material. The second section changes what it
// mentions, here the tag and the image, and leaves the blending mode set by the first.
TEST(MaterialLibraryFile, RepeatedSectionReloadsTheImageAndOverridesKeys) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  const std::string first = "a.bmp", second = "b.bmp";
  dir.Write(first, BmpFile());
  dir.Write(second, BmpFile());
  const std::string file = dir.Write("lib.material",
                                     "section.begin\n Material.Name = M\n Material.Tag = 1\n"
                                     " Material.BlendingMode = bmModulate\n Material.Texture.Image = " + first + "\n"
                                     "section.end\n"
                                     "section.begin\n Material.Name = M\n Material.Tag = 2\n"
                                     " Material.Texture.Image = " + second + "\nsection.end\n")
                               .string();
  TKVRMaterialLibrary lib;
  lib.LoadFromFile(file);
  ASSERT_EQ(lib.Materials().Count(), 1);
  TKVRLibMaterial& m = *lib.Materials().GetItems(0);
  EXPECT_EQ(m.Tag, 2);
  EXPECT_EQ(m.Material().BlendingMode(), bmModulate) << "a missing key keeps the value";
  EXPECT_EQ(m.Material().GetTexture()->Image()->GetImageFileName(), second);
}

// The image name of a library file is confined: a refused one (logged) leaves the material without
// an image, both for a new material and for one the library already held.
TEST(MaterialLibraryFile, ImageNamesOutsideTheFolderAreRefused) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  // This file exists and holds a valid bitmap, so an empty image below comes from the refusal and
  // not from a file that could not be found.
  const std::string outside = dir.Write("elsewhere/secret.bmp", BmpFile()).string();
  // Two forms of name are tried: a full path, and a relative one that climbs out of the folder.
  for (const std::string& name : {outside, std::string("../../x.png")}) {
    SCOPED_TRACE(name);
    const std::string file = dir.Write("lib.material",
                                       "section.begin\n Material.Name = New\n Material.Texture.Disabled = False\n"
                                       " Material.Texture.Image = " + name + "\nsection.end\n"
                                       "section.begin\n Material.Name = Held\n Material.Texture.Disabled = False\n"
                                       " Material.Texture.Image = " + name + "\nsection.end\n")
                                 .string();
    TKVRMaterialLibrary lib;
    lib.AddTextureMaterial("Held", "", true);
    // The capture has to start before the load, since the refusals are logged while the file is
    // read.
    kvrtest::TLogCapture log;
    // The library file is given by its bare name and found in the work folder, written there at
    // the start of each round.
    lib.LoadFromFile("lib.material");
    ASSERT_EQ(lib.Materials().Count(), 2);
    for (int i = 0; i < 2; ++i) {
      const TKVRTexture* t = lib.Materials().GetItems(i)->Material().GetTexture();
      EXPECT_EQ(t->Image()->GetImageFileName(), "") << i;
      EXPECT_EQ(t->Image()->GetWidth(), 0) << i;
      // Both sections say Disabled = False, yet the texture ends up disabled: without an image the
      // refusal outweighs the key.
      EXPECT_TRUE(t->Disabled()) << i;
    }
    EXPECT_GE(log.Count("ConfineFileName: refused"), 2);
    // In each round one of the two names is in use. Equal counts show that the log names the image
    // once for each refusal.
    EXPECT_EQ(log.Count("secret.bmp") + log.Count("x.png"), log.Count("ConfineFileName: refused"));
  }
}

// Sets values that differ from the defaults, looks at the written file through the parser, and
// then reads it into a second library. The parser step shows what is in the text independently of
// the library's own reader.
TEST(MaterialLibraryFile, SaveAndReload) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  const std::string picture = "wall.bmp";
  dir.Write(picture, BmpFile());
  TKVRTextureLibrary textures;
  textures.Add()->Name = "Shared";
  TKVRMaterialLibrary lib;
  lib.SetTextureLibrary(&textures);
  TKVRLibMaterial* wall = lib.AddTextureMaterial("Wall", picture);
  // A negative tag checks that the sign survives being written as text.
  wall->Tag = -4;
  wall->TextureOffset().SetAsVector(TVector4f{0.125f, 0.5f, 0.25f, 0});
  wall->TextureScale().SetAsVector(TVector4f{0.5f, 2, 3, 0});
  wall->SetTexture2Name("Glow");
  wall->ShaderTexEx().Add()->SetLibName("Glow");
  wall->ShaderTexEx().GetItems(0)->TexIndex = 2;
  wall->ShaderTexEx().GetItems(0)->Tag = 8;
  TKVRMaterial& wm = wall->Material();
  wm.SetBlendingMode(bmAlphaTest100);
  wm.SetFaceCulling(fcNoCull);
  wm.SetMaterialOptions(MaterialOptionBit(moIgnoreFog) | MaterialOptionBit(moNoLighting));
  wm.FrontProperties().Emission().SetColorRGBA(0.25f, 0.5f, 0.75f, 1);
  wm.FrontProperties().SetShininess(77);
  wm.BackProperties().SetPolygonMode(pmLines);
  wm.GetTexture()->SetTextureWrap(twVertical);
  wm.GetTexture()->SetMinFilter(miNearest);
  wm.GetTextureEx().Add();  // extra units are kept by the archive form only
  TKVRLibMaterial* glow = lib.AddTextureMaterial("Glow", "");
  // A bound library texture is stored by its name alone, so this material checks the case where no
  // Texture node may be written.
  glow->Material().SetLibTextureName("Shared");
  glow->Material().SetBlendingMode(bmTransparency);

  const std::string file = (dir.Path() / "out.material").string();
  lib.SaveToFile(file);
  TKVRParserEx doc;
  // The parser is set to reading before the file is loaded into it.
  doc.SetWriting(false);
  ASSERT_TRUE(doc.LoadFromFile(file));
  ASSERT_EQ(doc.GetCount(), 2);
  EXPECT_EQ(doc.GetSection(0)->ReadString("Material.Shader"), "[nil]");
  EXPECT_EQ(doc.GetSection(0)->ReadString("Material.Name"), "Wall");
  EXPECT_TRUE(doc.GetSection(0)->PathExists("Material.Texture"));
  EXPECT_FALSE(doc.GetSection(1)->PathExists("Material.Texture")) << "a library texture writes no texture";
  EXPECT_FALSE(doc.GetSection(0)->PathExists("Material.TextureOffset.W"));

  TKVRMaterialLibrary again;
  // The second library needs the same texture library, so that the name Shared leads to the same
  // texture object after the load.
  again.SetTextureLibrary(&textures);
  again.LoadFromFile(file);
  ASSERT_EQ(again.Materials().Count(), 2);
  TKVRLibMaterial& w = *again.Materials().GetItems(0);
  EXPECT_EQ(w.Name(), "Wall");
  EXPECT_EQ(w.Tag, -4);
  EXPECT_EQ(V(w.TextureOffset().AsVector()), (std::vector<float>{0.125f, 0.5f, 0.25f, 0}));
  EXPECT_EQ(V(w.TextureScale().AsVector()), (std::vector<float>{0.5f, 2, 3, 1})) << "W of the scale reads 1";
  EXPECT_EQ(w.Texture2Name(), "Glow");
  ASSERT_EQ(w.ShaderTexEx().GetCount(), 1);
  EXPECT_EQ(w.ShaderTexEx().GetItems(0)->LibName(), "Glow");
  EXPECT_EQ(w.ShaderTexEx().GetItems(0)->TexIndex, 2);
  EXPECT_EQ(w.ShaderTexEx().GetItems(0)->Tag, 8);
  TKVRMaterial& m = w.Material();
  EXPECT_EQ(m.BlendingMode(), bmAlphaTest100);
  EXPECT_EQ(m.FaceCulling(), fcNoCull);
  // Both option bits together: 1 for moIgnoreFog and 2 for moNoLighting.
  EXPECT_EQ(m.MaterialOptions(), 3);
  EXPECT_EQ(V(m.FrontProperties().Emission().Color()), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(m.FrontProperties().Shininess(), 77);
  EXPECT_EQ(m.BackProperties().PolygonMode(), pmLines);
  EXPECT_EQ(m.GetTexture()->TextureWrap(), twVertical);
  EXPECT_EQ(m.GetTexture()->MinFilter(), miNearest);
  EXPECT_EQ(m.GetTexture()->Image()->GetImageFileName(), picture);
  // The extra unit added to wall was not written to this file, and reading does not create an
  // empty list for it.
  EXPECT_EQ(m.TextureExIfAny(), nullptr);
  TKVRLibMaterial& g = *again.Materials().GetItems(1);
  EXPECT_EQ(g.Material().LibTexture(), textures.GetItems(0));
  EXPECT_EQ(g.Material().BlendingMode(), bmTransparency);
}

// ---- Archive -------------------------------------------------------------------------------------------

void WriteRaw(TBinaryWriter& w, std::initializer_list<float> values) {
  // Each value goes out as its 4 raw bytes with no count or type in front, so the reader must know
  // how many to expect.
  for (float f : values) w.Write(&f, 4);
}

// Writes one face in the order the archive has it. Diffuse takes four numbers and the other
// colours three. base makes the front and back faces differ, so a test can tell whether they were
// mixed up. With base 0.1 the red of diffuse is 0.1f + 0.1f, which is exactly 0.2f, the same value
// the version 0 branch writes.
void WriteHandFace(TBinaryWriter& w, float base, uint8_t shininess, int32_t polygonMode) {
  WriteRaw(w, {base, base, base});              // ambient
  WriteRaw(w, {base + 0.1f, 0.2f, 0.3f, 0.4f});  // diffuse with alpha
  WriteRaw(w, {0.5f, 0.5f, 0.5f});              // emission
  WriteRaw(w, {0.6f, 0.6f, 0.6f});              // specular
  // Shininess takes a single byte, while the polygon mode after it is written as an integer.
  // Changing either width would shift everything that follows.
  w.Write(&shininess, 1);
  w.WriteInteger(polygonMode);
}

// One material "M" as an archive of the given version would hold it.
std::string HandArchive(int version) {
  // Builds the bytes by hand instead of calling the library's writer, so the reader is checked
  // against a fixed layout and against versions other than the one being written.
  TStringStream s;
  TBinaryWriter w(&s);
  w.WriteInteger(version);
  w.WriteInteger(1);
  w.WriteString("M");
  // False says that no picture follows. In the unit further down the flag is true and the bitmap
  // bytes come right after it.
  w.WriteBoolean(false);
  if (version == 0) {
    // Version 0 ends after the four front colours: it has no shininess, back face, blending,
    // offset or scale.
    WriteRaw(w, {0.1f, 0.1f, 0.1f});
    WriteRaw(w, {0.2f, 0.2f, 0.3f, 0.4f});
    WriteRaw(w, {0.5f, 0.5f, 0.5f});
    WriteRaw(w, {0.6f, 0.6f, 0.6f});
    return s.DataString();
  }
  // The front face comes first, then the back face; the different base, shininess and polygon mode
  // identify each after reading.
  WriteHandFace(w, 0.1f, 20, pmLines);
  WriteHandFace(w, 0.7f, 30, pmPoints);
  w.WriteInteger(bmAdditive);
  w.WriteInteger(1);
  // The options are one byte. The value 2 is the bit of moNoLighting.
  const uint8_t options = 2;
  w.Write(&options, 1);
  WriteRaw(w, {0.5f, 0.25f, 0});
  WriteRaw(w, {0.5f, 0.5f, 1});
  w.WriteString("Other");
  // Version 2 goes on with the extra units: their count, then for each a picture flag, the bitmap
  // as a string, the unit index, the offset and the scale.
  if (version >= 2) {
    w.WriteInteger(1);
    w.WriteBoolean(true);
    w.WriteString(BmpFile(4, 2));
    w.WriteInteger(3);
    WriteRaw(w, {0.1f, 0.2f, 0.3f});
    WriteRaw(w, {2, 2, 2});
  }
  return s.DataString();
}

// Reads one hand-made archive for each of the versions 0 to 2. Every version checks what it
// contains, and the earlier ones also check that what they do not store has its default or is
// absent.
TEST(MaterialLibraryArchive, HandWrittenVersions) {
  for (int version = 0; version <= 2; ++version) {
    SCOPED_TRACE(version);
    TKVRMaterialLibrary lib;
    lib.AddTextureMaterial("Gone", "");
    TStringStream s(HandArchive(version));
    lib.LoadFromArchiveStream(s);
    ASSERT_EQ(lib.Materials().Count(), 1) << "the library was cleared first";
    TKVRLibMaterial& m = *lib.Materials().GetItems(0);
    EXPECT_EQ(m.Name(), "M");
    TKVRFaceProperties& front = m.Material().FrontProperties();
    // The archive has three numbers for this colour, so alpha is filled in as 1. Diffuse has its
    // alpha stored and gives back 0.4.
    EXPECT_EQ(V(front.Ambient().Color()), (std::vector<float>{0.1f, 0.1f, 0.1f, 1}));
    EXPECT_EQ(V(front.Diffuse().Color()), (std::vector<float>{0.2f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(V(front.Specular().Color()), (std::vector<float>{0.6f, 0.6f, 0.6f, 1}));
    if (version == 0) {
      // Version 0 stores neither shininess nor blending, so the lowest shininess and the opaque
      // mode are expected.
      EXPECT_EQ(front.Shininess(), 1);
      EXPECT_EQ(m.Material().BlendingMode(), bmOpaque);
      continue;
    }
    EXPECT_EQ(front.Shininess(), 20);
    EXPECT_EQ(front.PolygonMode(), pmLines);
    TKVRFaceProperties& back = m.Material().BackProperties();
    EXPECT_EQ(V(back.Ambient().Color()), (std::vector<float>{0.7f, 0.7f, 0.7f, 1}));
    EXPECT_EQ(back.Shininess(), 30);
    EXPECT_EQ(back.PolygonMode(), pmPoints);
    EXPECT_EQ(m.Material().BlendingMode(), bmAdditive);
    EXPECT_EQ(m.Material().MaterialOptions(), MaterialOptionBit(moNoLighting));
    EXPECT_EQ(V(m.TextureOffset().AsVector()), (std::vector<float>{0.5f, 0.25f, 0, 0}));
    // The archive holds three numbers for the scale and W reads as 0, while the material library
    // file gives 1.
    EXPECT_EQ(V(m.TextureScale().AsVector()), (std::vector<float>{0.5f, 0.5f, 1, 0}));
    EXPECT_FALSE(m.TextureMatrixIsIdentity()) << "the matrix follows the values read";
    EXPECT_EQ(m.Texture2Name(), "Other");
    TKVRTextureEx* units = m.Material().TextureExIfAny();
    if (version == 1) {
      // Having no list and having an empty list are both accepted for a version without units.
      EXPECT_TRUE(units == nullptr || units->Count() == 0);
      continue;
    }
    ASSERT_NE(units, nullptr);
    ASSERT_EQ(units->Count(), 1);
    TKVRTextureExItem& unit = *units->GetItems(0);
    EXPECT_EQ(unit.TextureIndex(), 3);
    EXPECT_TRUE(unit.Texture().Enabled());
    // A picture inside the archive needs an image class that can hold one, so the unit's image
    // must be of this class. The sides of 4 and 2 differ, which would reveal a swap of width and
    // height.
    auto* image = dynamic_cast<TKVRPersistentImage*>(unit.Texture().Image());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(image->GetHeight(), 2);
    EXPECT_EQ(V(unit.TextureOffset().AsVector()), (std::vector<float>{0.1f, 0.2f, 0.3f, 0}));
    EXPECT_EQ(V(unit.TextureScale().AsVector()), (std::vector<float>{2, 2, 2, 0}));
  }

  TKVRMaterialLibrary lib;
  // The stream has a version number and nothing else. The refusal must therefore come from the
  // number itself, with an exception other than the one for data that ends too early.
  TStringStream v3([] {
    TStringStream s;
    TBinaryWriter w(&s);
    w.WriteInteger(3);
    return s.DataString();
  }());
  EXPECT_THROW(lib.LoadFromArchiveStream(v3), EFilerException);
}

// The archive is read whole before the library changes: every cut of it is refused with EReadError
// and leaves the library as it was, whether the reader clears the library or keeps its materials.
TEST(MaterialLibraryArchive, EveryCutIsRefusedAndLeavesTheLibrary) {
  // Version 2 has the longest layout, so cutting it at each byte reaches every field the reader
  // knows, including the inside of the embedded picture.
  const std::string full = HandArchive(2);
  for (const bool keep : {false, true}) {
    // Runs from an empty stream up to one byte short of the whole. The full length is left out
    // because that archive is valid.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << (keep ? "keeping" : "clearing") << ", cut at " << cut);
      TKVRMaterialLibrary lib;
      lib.KeepMaterials = keep;
      // The material held has the same name as the one in the archive, so a reader that stored
      // values as it went would change this very material. Its colour differs from the archive's
      // to make that visible.
      lib.AddTextureMaterial("M", "")->Material().FrontProperties().Diffuse().SetColorRGBA(0.9f, 0.8f, 0.7f, 1);
      TStringStream s(full.substr(0, cut));
      EXPECT_THROW(lib.LoadFromArchiveStream(s), EReadError);
      ASSERT_EQ(lib.Materials().Count(), 1);
      TKVRLibMaterial& m = *lib.Materials().GetItems(0);
      EXPECT_EQ(V(m.Material().FrontProperties().Diffuse().Color()), (std::vector<float>{0.9f, 0.8f, 0.7f, 1}));
      // The archive says additive blending, a second texture named Other and one extra unit.
      // Finding none of them shows that not even the fields read before the cut were taken over.
      EXPECT_EQ(m.Material().BlendingMode(), bmOpaque);
      EXPECT_TRUE(m.Texture2Name().empty());
      EXPECT_TRUE(m.Material().TextureExIfAny() == nullptr || m.Material().TextureExIfAny()->Count() == 0);
    }
  }
}

// Uses the library's own writer and reader with pictures in the main texture and in an extra unit,
// followed by a material without a picture. The last one shows that the reader is still in step
// after the embedded data.
TEST(MaterialLibraryArchive, RoundTripWithPicturesAndUnits) {
  TKVRBMPGraphic picture;
  picture.SetSize(4, 4);
  // One pixel off the diagonal is marked, so a picture that comes back empty or with rows and
  // columns swapped would be noticed.
  picture.Pixel(1, 2)[0] = 200;
  TKVRMaterialLibrary lib;
  TKVRLibMaterial* a = lib.AddBitmapMaterial("Painted", picture);
  a->Material().FrontProperties().Diffuse().SetColorRGBA(0.1f, 0.2f, 0.3f, 0.5f);
  a->Material().SetMaterialOptions(MaterialOptionBit(moIgnoreFog));
  a->TextureScale().SetAsVector(TVector4f{0.5f, 0.5f, 1, 0});
  TKVRTextureExItem* unit = a->Material().GetTextureEx().Add();
  // The class must be set before the cast below, which is unchecked and relies on the image being
  // of exactly this kind.
  unit->Texture().SetImageClassName("TKVRPersistentImage");
  auto copy = std::make_unique<TKVRBMPGraphic>();
  copy->SetSize(8, 4);
  // SetPicture takes over the bitmap, so copy is empty afterwards and must not be used again.
  static_cast<TKVRPersistentImage*>(unit->Texture().Image())->SetPicture(std::move(copy));
  unit->Texture().SetDisabled(false);
  unit->SetTextureIndex(1);
  unit->TextureOffset().SetAsVector(TVector4f{0.5f, 0, 0, 0});
  TKVRLibMaterial* plain = lib.Materials().Add();
  plain->SetName("Plain");
  plain->Material().SetBlendingMode(bmModulate);

  TStringStream s;
  lib.SaveToArchiveStream(s);
  TKVRMaterialLibrary again;
  TStringStream in(s.DataString());
  again.LoadFromArchiveStream(in);
  ASSERT_EQ(again.Materials().Count(), 2);
  TKVRLibMaterial& p = *again.Materials().GetItems(0);
  EXPECT_EQ(p.Name(), "Painted");
  auto* image = dynamic_cast<TKVRPersistentImage*>(p.Material().GetTexture()->Image());
  ASSERT_NE(image, nullptr);
  // Checked with ASSERT because the next line reads a pixel through this pointer.
  ASSERT_NE(image->Picture(), nullptr);
  EXPECT_EQ(image->Picture()->Pixel(1, 2)[0], 200);
  EXPECT_TRUE(p.Material().GetTexture()->Enabled());
  EXPECT_EQ(V(p.Material().FrontProperties().Diffuse().Color()), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f}));
  EXPECT_EQ(p.Material().MaterialOptions(), MaterialOptionBit(moIgnoreFog));
  EXPECT_EQ(V(p.TextureScale().AsVector()), (std::vector<float>{0.5f, 0.5f, 1, 0}));
  ASSERT_EQ(p.Material().GetTextureEx().Count(), 1);
  TKVRTextureExItem& u = *p.Material().GetTextureEx().GetItems(0);
  EXPECT_EQ(u.TextureIndex(), 1);
  // The unit's picture is 8 wide and the main one 4, so this also shows that the two pictures were
  // not exchanged.
  EXPECT_EQ(u.Texture().Image()->GetWidth(), 8);
  EXPECT_EQ(V(u.TextureOffset().AsVector()), (std::vector<float>{0.5f, 0, 0, 0}));
  TKVRLibMaterial& q = *again.Materials().GetItems(1);
  EXPECT_EQ(q.Name(), "Plain");
  EXPECT_EQ(q.Material().BlendingMode(), bmModulate);
  auto* none = dynamic_cast<TKVRPersistentImage*>(q.Material().GetTexture()->Image());
  // Either the image is of another class or it holds no picture. Both mean that nothing was stored
  // for this material.
  EXPECT_TRUE(none == nullptr || none->Picture() == nullptr) << "no picture was stored";
}

}  // namespace
