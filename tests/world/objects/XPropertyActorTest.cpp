// The actor, mesh-material and material kinds.
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

using test::TBytes;
using test::TSectionText;

TEST(XActorProperty, UseableMeshArray) {
  TXActorProperty p(nullptr);
  // Writing past the end grows the array to the index plus one: index 4 on an empty array gives
  // five flags, and the skipped ones are false.
  p.SetMeshUseable(4, true);
  ASSERT_EQ(p.GetMeshCount(), 5);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(p.GetMeshUseable(i));
  EXPECT_TRUE(p.GetMeshUseable(4));
  // Reading outside the array answers false and does not grow it; a write to a negative index is
  // ignored.
  EXPECT_FALSE(p.GetMeshUseable(-1));
  EXPECT_FALSE(p.GetMeshUseable(5));
  p.SetMeshUseable(-1, true);
  EXPECT_EQ(p.GetMeshCount(), 5);
  // Deleting the first flag moves the others down, so the one set at index 4 is found at 3
  // afterwards. Index 7 is out of range and changes nothing.
  p.DeleteMesh(0);
  p.DeleteMesh(7);
  EXPECT_EQ(p.GetMeshCount(), 4);
  EXPECT_TRUE(p.GetMeshUseable(3));
  p.SetCountUseableMeshes(2);
  EXPECT_EQ(p.CountUseableMeshes(), 2);
}

TEST(XActorProperty, TextFormAndFlagByte) {
  TXActorProperty p(nullptr);
  // The text below has no key for these two fields, and they behave differently: the actor name
  // keeps its value, while the flag goes back to False. The six mesh flags set next must be
  // replaced as a whole.
  p.LODActorName = "Kept";
  p.UseParentTLFToPosition = true;
  p.SetMeshUseable(5, true);
  // The entry names 3, 0 and 9 do not count as indices: the values are taken in the order written
  // and give true, false, true. TRUE in capitals and 1 both read as true.
  TSectionText t(
      "ClassName = ActorProperty\nRandomMeshName = True\n"
      "UseableMeshes : struct.begin\n 3 = TRUE\n 0 = false\n 9 = 1\nstruct.end\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(p.LODActorName, "Kept");
  EXPECT_TRUE(p.RandomMeshName);
  EXPECT_FALSE(p.UseParentTLFToPosition);  // missing: False
  EXPECT_EQ(p.UseableMeshes, (std::vector<bool>{true, false, true}));

  test::TSavedSection saved(p);
  const TKVRParserStruct* meshes = saved.Section()->FindChild("UseableMeshes");
  ASSERT_NE(meshes, nullptr);
  // On saving, the entries are named anew by position and the values written in small letters,
  // whatever the loaded text looked like.
  ASSERT_EQ(meshes->GetCount(), 3);
  EXPECT_EQ(meshes->GetChild(1)->Name(), "1");
  EXPECT_EQ(meshes->GetChild(0)->Value(), "true");
  EXPECT_EQ(meshes->GetChild(1)->Value(), "false");

  p.UseParentTLFToPosition = true;
  // Both flags share one byte, so with RandomMeshName and UseParentTLFToPosition set it is 3. The
  // mesh flags follow the count with one byte each.
  EXPECT_EQ(test::PropertyBytes(p),
            TBytes().B(0).B(0).S("Kept").B(3).S("").I(3).B(1).B(0).B(1).Str());
  TXActorProperty back(nullptr);
  // The cuts are tried first; afterwards the second object holds the complete load, which the next
  // two lines rely on.
  EXPECT_TRUE(test::EveryCutFails(p, back));
  EXPECT_TRUE(back.UseParentTLFToPosition);
  EXPECT_EQ(back.UseableMeshes, p.UseableMeshes);
  // The count promises far more flags than there are bytes left, and it has to be refused with an
  // exception, not used as a size to allocate.
  EXPECT_THROW(test::LoadPropertyBytes(back, TBytes().B(0).B(0).S("").B(0).S("").I(0x7FFFFFFF).Str()), EReadError);
}

TEST(XActorProperty, CopiesLeaveUseParentTLFToPosition) {
  TXActorProperty source(nullptr), a(nullptr), b(nullptr);
  source.LODActorName = "Tree";
  source.DefaultMeshName = "Trunk";
  source.RandomMeshName = true;
  source.UseParentTLFToPosition = true;
  source.SetMeshUseable(1, true);
  a.Assign(&source);
  ASSERT_TRUE(b.TryAssign(&source));
  // Both ways of copying behave alike here: the flag is left at its default in the target although
  // the source has it set. The binary form does carry it, so a copy and a save with reload do not
  // give the same object.
  for (TXActorProperty* p : {&a, &b}) {
    EXPECT_EQ(p->LODActorName, "Tree");
    EXPECT_EQ(p->DefaultMeshName, "Trunk");
    EXPECT_TRUE(p->RandomMeshName);
    EXPECT_EQ(p->UseableMeshes, source.UseableMeshes);
    EXPECT_FALSE(p->UseParentTLFToPosition);
  }
}

TEST(XMaterialProperty, EntryCountAndOwner) {
  TXProperties set;
  TXMaterialProperty& p = *set.MaterialProperty();
  p.SetMeshCount(3);
  // The count only grows through this call: asking for 2 when there are 3 entries leaves all 3.
  // Entries are removed by DeleteMesh or ClearMeshes.
  p.SetMeshCount(2);
  EXPECT_EQ(p.GetMeshCount(), 3);
  // New entries get the owner of the property that holds them, here the whole set.
  EXPECT_EQ(p.GetMesh(0)->Owner(), &set);
  EXPECT_EQ(p.GetMesh(3), nullptr);
  EXPECT_EQ(p.GetMesh(-1), nullptr);
  p.DeleteMesh(5);
  p.DeleteMesh(0);
  EXPECT_EQ(p.MeshMaterialsCount(), 2);
  p.ClearMeshes();
  EXPECT_EQ(p.GetMeshCount(), 0);
}

TEST(XMaterialProperty, EntriesFromTextInChildOrder) {
  TXMaterialProperty p(nullptr);
  // An entry that exists before the load must be gone after it; loading replaces the list and does
  // not add to it.
  p.AddMesh()->DefaultMaterialName = "gone";
  // The entries are named 5 and then 2, and keep that order: 5 becomes entry 0. The name is not
  // used for sorting, and the odd ClassName inside an entry does not keep it from loading. Each
  // line with [*] adds one item to its list.
  TSectionText t(
      "ClassName = MaterialProperty\n"
      "Mesh : struct.begin\n"
      " 5 : struct.begin\n  Enabled = True\n  ClassName = Whatever\n  DefaultMaterialName = Bark\n"
      "  UseableMaterials[*] = Bark\n  UseableMaterials[*] = Moss\n  UseSeasonMaterial = True\n"
      "  UseableWinterMaterials[*] = Snow\n struct.end\n"
      " 2 : struct.begin\n  DefaultMaterialName = Leaf\n struct.end\n"
      "struct.end\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  ASSERT_EQ(p.GetMeshCount(), 2);
  const TXMeshMaterialProperty& first = *p.GetMesh(0);
  EXPECT_EQ(first.DefaultMaterialName, "Bark");
  EXPECT_TRUE(first.Enabled);
  EXPECT_EQ(first.UseableMaterials().Count(), 2);
  EXPECT_TRUE(first.UseSeasonMaterial);
  EXPECT_EQ(first.UseableWinterMaterials().Text(), "Snow\r\n");
  EXPECT_EQ(p.GetMesh(1)->DefaultMaterialName, "Leaf");

  // Text without a Mesh section empties the list instead of keeping the two entries loaded before.
  TSectionText none("ClassName = MaterialProperty\n");
  ASSERT_TRUE(p.LoadFromParserStruct(none.Section()));
  EXPECT_EQ(p.GetMeshCount(), 0);
}

TEST(XMaterialProperty, AssignTakesEntryFlagsTryAssignDoesNot) {
  TXMaterialProperty source(nullptr);
  TXMeshMaterialProperty* e = source.AddMesh();
  e->Enabled = true;
  e->DefaultMaterialName = "Stone";
  e->UseableSpringMaterials().Add("Moss");
  TXMaterialProperty a(nullptr), b(nullptr);
  // The target starts with two entries and the source has one, so a count of 1 after TryAssign
  // shows that the old entries were replaced.
  b.AddMesh();
  b.AddMesh();
  a.Assign(&source);
  ASSERT_TRUE(b.TryAssign(&source));
  ASSERT_EQ(a.GetMeshCount(), 1);
  ASSERT_EQ(b.GetMeshCount(), 1);
  EXPECT_TRUE(a.GetMesh(0)->Enabled);
  // TryAssign rebuilds the entries with their values but without the base flags, so Enabled keeps
  // the default of a new entry. Only Assign carries it over.
  EXPECT_FALSE(b.GetMesh(0)->Enabled);
  for (TXMaterialProperty* p : {&a, &b}) {
    EXPECT_EQ(p->GetMesh(0)->DefaultMaterialName, "Stone");
    EXPECT_EQ(p->GetMesh(0)->UseableSpringMaterials().Text(), "Moss\r\n");
  }
  // The mesh-material entry's TryAssign is the base's: it answers but copies nothing.
  TXMeshMaterialProperty entry(nullptr);
  // True is therefore no proof of a copy for this kind; whoever needs the values has to call
  // Assign.
  EXPECT_TRUE(entry.TryAssign(e));
  EXPECT_EQ(entry.DefaultMaterialName, "");
}

TEST(XMaterialProperty, BinaryForm) {
  TXMaterialProperty p(nullptr);
  TXMeshMaterialProperty* e = p.AddMesh();
  e->Static = true;
  e->DefaultMaterialName = "M";
  e->RandomMaterialName = true;
  e->UseableMaterials().Add("a");
  e->UseableAutumnMaterials().Add("b");
  p.AddMesh();
  // Enabled and Static come first, then the default name and its random flag, the plain material
  // list, the season flag and the four season lists. A list is a count followed by its strings, so
  // an empty one still takes up its zero count; the autumn list stands second among the four.
  const std::string entry1 = TBytes().B(0).B(1).S("M").B(1).I(1).S("a").B(0).I(0).I(1).S("b").I(0).I(0).Str();
  const std::string entry2 = TBytes().B(0).B(0).S("").B(0).I(0).B(0).I(0).I(0).I(0).I(0).Str();
  // The property writes its own two flags and the entry count, then each entry in full with its
  // own two flags in front.
  EXPECT_EQ(test::PropertyBytes(p), TBytes().B(0).B(0).I(2).Str() + entry1 + entry2);
  TXMaterialProperty back(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, back));
  // Comparing the bytes of both objects covers all that is saved, including the Static flag of the
  // first entry.
  EXPECT_EQ(test::PropertyBytes(back), test::PropertyBytes(p));
  EXPECT_THROW(test::LoadPropertyBytes(back, TBytes().B(0).B(0).I(INT32_MAX).Str()), EReadError);
}

}  // namespace
}  // namespace kvr
