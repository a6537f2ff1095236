// The children kinds: auto children, mesh entries and child entries, three deep.
#include <gtest/gtest.h>

#include <memory>

#include "core/rtl/RtlStringList.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "tests/world/objects/PropertyReadBack.h"
#include "world/objects/XPropertyChildren.h"

namespace kvr {
namespace {

using test::LoadPropertyBytes;
using test::PropertyBytes;
using test::TBytes;
using test::TSavedSection;
using test::TSectionText;

TEST(XChildProperty, MissingKeysKeepOrClearAsTheirKindSays) {
  // Every field gets a value other than its default, so that a kept one and a cleared one can be
  // told apart after a load that names hardly any key.
  TXChildProperty c(nullptr);
  c.BaseName = "keptBase";
  c.RaceName = "keptRace";
  c.DefaultMeshName = "cleared";
  c.RandomMeshName = true;
  c.Mesh().Add("m");
  c.DefaultMaterialName = "cleared";
  c.RandomMaterialName = true;
  c.Materials().Add("x");
  c.Option = achildAdditional;
  c.StartStateName = "keptState";
  c.Useable = true;
  TSectionText text("Option = achildNever");  // unknown: kept
  c.LoadFromParserStruct(text.Section());
  EXPECT_EQ(c.BaseName, "keptBase");
  EXPECT_EQ(c.RaceName, "keptRace");
  // The missing keys split into two groups. Mesh and material names, their random flags and both
  // lists go back to empty or false; base name, race name, start state and Useable keep what they
  // had. A new key has to be put in one of the groups on purpose.
  EXPECT_EQ(c.DefaultMeshName, "");
  EXPECT_FALSE(c.RandomMeshName);
  EXPECT_EQ(c.Mesh().Count(), 0);
  EXPECT_EQ(c.DefaultMaterialName, "");
  EXPECT_FALSE(c.RandomMaterialName);
  EXPECT_EQ(c.Materials().Count(), 0);
  EXPECT_EQ(c.Option, achildAdditional);
  EXPECT_EQ(c.StartStateName, "keptState");
  EXPECT_TRUE(c.Useable);
  // Option names are matched without regard to case, and repeated [*] lines add up to one list.
  // The text has no ClassName, and the child entry loads nevertheless.
  TSectionText option("Option = ACHILDDISABLED\nMesh[*] = a\nMesh[*] = b");
  c.LoadFromParserStruct(option.Section());
  EXPECT_EQ(c.Option, achildDisabled);
  EXPECT_EQ(c.Mesh().Count(), 2);
}

TEST(XAutoChildrenProperty, LoadsEntriesThreeDeep) {
  TXProperties set;
  TXAutoChildrenProperty& p = *set.AutoChildrenProperty();
  p.AddMesh()->AddChild();  // freed by the load
  // Dotted keys with the same first part gather in one child: "0.BaseName" and "0.Option" describe
  // the same sword. The part before the dot need not be a number, so x becomes the second child,
  // and a foreign ClassName does not keep the first mesh entry out.
  TSectionText text(
      "ClassName = AutoChildrenProperty\nEnabled = True\nCustom = True\n"
      "Mesh : struct.begin\n"
      "  first : struct.begin\n    ClassName = SomethingElse\n  struct.end\n"
      "  1 : struct.begin\n"
      "    Enabled = True\n"
      "    Children : struct.begin\n"
      "      0.BaseName = Sword\n"
      "      0.Option = achildAdditional\n"
      "      x.BaseName = Shield\n"
      "      2.BaseName = Helmet\n"
      "      2.Materials[*] = iron\n"
      "    struct.end\n"
      "  struct.end\n"
      "struct.end");
  ASSERT_TRUE(p.LoadFromParserStruct(text.Section()));
  EXPECT_TRUE(p.Custom);
  ASSERT_EQ(p.GetMeshCount(), 2);
  // An entry without a Children section still counts as a mesh, only with no children.
  EXPECT_EQ(p.GetMesh(0)->GetChildCount(), 0);
  TXMeshChildrenProperty* m = p.GetMesh(1);
  EXPECT_TRUE(m->Enabled);
  ASSERT_EQ(m->GetChildCount(), 3);
  EXPECT_EQ(m->GetChild(0)->BaseName, "Sword");
  EXPECT_EQ(m->GetChild(0)->Option, achildAdditional);
  EXPECT_EQ(m->GetChild(1)->BaseName, "Shield");
  EXPECT_EQ(m->GetChild(2)->Materials()[0], "iron");
  // Entries are made with the holder's owner.
  EXPECT_EQ(m->Owner(), &set);
  EXPECT_EQ(m->GetChild(2)->Owner(), &set);

  // Saved: entries named by index, full sections, every key; read back the same.
  TSavedSection saved(p);
  const TKVRParserStruct* s = saved.Section();
  // The names from the text are not kept: "first" is saved as mesh 0 and x as child 1. Each level
  // gets its own ClassName when saved.
  EXPECT_EQ(s->ReadString("Mesh.1.Children.2.ClassName"), "ChildProperty");
  EXPECT_EQ(s->ReadString("Mesh.0.ClassName"), "MeshChildrenProperty");
  EXPECT_EQ(s->ReadString("Mesh.1.Children.0.Option"), "achildAdditional");
  TXAutoChildrenProperty q(nullptr);
  // The object that reads the text back lives only to the end of this statement, so the property
  // must have copied all it needs by then.
  q.LoadFromParserStruct(test::TReadBack(saved).Section());
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
}

TEST(XAutoChildrenProperty, EntryOperations) {
  TXAutoChildrenProperty p(nullptr);
  EXPECT_EQ(p.GetMesh(-1), nullptr);
  // Index 0 is out of range as well while the list is empty, and the getter answers null in that
  // case.
  EXPECT_EQ(p.GetMesh(0), nullptr);
  TXMeshChildrenProperty* a = p.AddMesh();
  TXMeshChildrenProperty* b = p.AddMesh();
  // Index 2 equals the count and is thus just past the end; it is ignored like -1.
  p.DeleteMesh(2);
  p.DeleteMesh(-1);
  EXPECT_EQ(p.GetMeshCount(), 2);
  p.DeleteMesh(0);
  // The second entry moves to index 0 but stays the same object, so pointers to the entries that
  // remain are still good. The pointer to the deleted entry is not, and must not be used again.
  EXPECT_EQ(p.GetMesh(0), b);
  (void)a;
  b->AddChild()->BaseName = "one";
  b->AddChild()->BaseName = "two";
  EXPECT_EQ(b->GetChild(2), nullptr);
  b->DeleteChild(5);
  b->DeleteChild(0);
  ASSERT_EQ(b->GetChildCount(), 1);
  EXPECT_EQ(b->GetChild(0)->BaseName, "two");
  b->ClearChildren();
  EXPECT_EQ(b->GetChildCount(), 0);
  p.ClearMeshes();
  EXPECT_EQ(p.GetMeshCount(), 0);

  // Copying a list skips nil entries.
  std::vector<std::unique_ptr<TXChildProperty>> list;
  list.push_back(std::make_unique<TXChildProperty>(nullptr));
  list.push_back(nullptr);
  list.push_back(std::make_unique<TXChildProperty>(nullptr));
  list[2]->BaseName = "third";
  TXMeshChildrenProperty m(nullptr);
  // Three items with a null in the middle give two children, so positions may shift: the one at
  // index 2 in the list ends up at index 1.
  m.AssignChildren(list);
  ASSERT_EQ(m.GetChildCount(), 2);
  EXPECT_EQ(m.GetChild(1)->BaseName, "third");
  // The argument is the very list being replaced. Clearing it first would destroy the source
  // before it could be copied, so this call has to leave it alone.
  m.AssignChildren(m.Children());  // its own list: nothing changes
  EXPECT_EQ(m.GetChildCount(), 2);
}

TEST(XAutoChildrenProperty, CopiesAreDeep) {
  TXProperties owner;
  // Held by a pointer so that the source can be freed before the copy is read for the last time.
  auto src = std::make_unique<TXAutoChildrenProperty>(nullptr);
  src->Enabled = true;
  src->Custom = true;
  TXChildProperty* c = src->AddMesh()->AddChild();
  c->BaseName = "Sword";
  c->Mesh().Add("blade");
  c->Enabled = true;
  TXAutoChildrenProperty& dst = *owner.AutoChildrenProperty();
  // Two entries are waiting in the target; the source's single one must replace them, not join
  // them.
  dst.AddMesh();
  dst.AddMesh();
  dst.Assign(src.get());
  EXPECT_TRUE(dst.Enabled);
  EXPECT_TRUE(dst.Custom);
  ASSERT_EQ(dst.GetMeshCount(), 1);
  TXChildProperty* copy = dst.GetMesh(0)->GetChild(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, c);
  // The copies take the target's owner at every depth. The source has none, so a copied owner
  // would show as null here.
  EXPECT_EQ(copy->Owner(), &owner);
  EXPECT_TRUE(copy->Enabled);
  EXPECT_EQ(PropertyBytes(dst), PropertyBytes(*src));
  // With the source gone, only a copy with its own strings and lists can still answer correctly.
  src.reset();
  EXPECT_EQ(copy->BaseName, "Sword");
  EXPECT_EQ(copy->Mesh()[0], "blade");

  TXAutoChildrenProperty other(nullptr);
  ASSERT_TRUE(other.TryAssign(&dst));
  // As with the other kinds, TryAssign takes the entries but not the property's own Enabled flag.
  EXPECT_FALSE(other.Enabled);
  EXPECT_EQ(other.GetMeshCount(), 1);
  // A static property refuses TryAssign: it returns false and keeps its entry, even though the
  // source is an empty list that would otherwise have cleared it.
  other.Static = true;
  TXAutoChildrenProperty empty(nullptr);
  EXPECT_FALSE(other.TryAssign(&empty));
  EXPECT_EQ(other.GetMeshCount(), 1);
}

TEST(XAutoChildrenProperty, BinaryFormsNestEntriesWithTheirBaseBytes) {
  TXAutoChildrenProperty p(nullptr);
  p.Enabled = true;
  p.Custom = true;
  TXMeshChildrenProperty* m = p.AddMesh();
  m->Static = true;
  TXChildProperty* c = m->AddChild();
  c->Enabled = true;
  c->BaseName = "b";
  c->RaceName = "r";
  c->DefaultMeshName = "d";
  c->RandomMeshName = true;
  c->Mesh().Add("m1");
  c->DefaultMaterialName = "dm";
  c->Materials().Add("x");
  c->Materials().Add("y");
  c->Option = achildDisabled;
  c->StartStateName = "s";
  c->Useable = true;
  p.AddMesh();
  // The child's bytes start with its own Enabled and Static flags, then follow the fields in a
  // fixed order; the option is one byte, 2 for achildDisabled. The expected string is built once
  // and reused inside the two levels above it.
  const std::string child =
      TBytes().B(1).B(0).S("b").S("r").S("d").B(1).I(1).S("m1").S("dm").B(0).I(2).S("x").S("y").B(2).S("s").B(1).Str();
  EXPECT_EQ(PropertyBytes(*c), child);
  EXPECT_EQ(PropertyBytes(*m), TBytes().B(0).B(1).I(1).Str() + child);
  // Custom comes last, behind all the entries, so it can be found only after every mesh has been
  // read to its exact length. The second mesh, with no children, takes just its two flags and a
  // zero count.
  EXPECT_EQ(PropertyBytes(p), TBytes().B(1).B(0).I(2).B(0).B(1).I(1).Str() + child + TBytes().B(0).B(0).I(0).B(1).Str());

  TXAutoChildrenProperty q(nullptr);
  // All three levels are tried alone as well, since each has a reader of its own that must notice
  // a short stream.
  EXPECT_TRUE(test::EveryCutFails(p, q));
  EXPECT_EQ(PropertyBytes(q), PropertyBytes(p));
  TXMeshChildrenProperty mq(nullptr);
  EXPECT_TRUE(test::EveryCutFails(*m, mq));
  TXChildProperty cq(nullptr);
  EXPECT_TRUE(test::EveryCutFails(*c, cq));
  EXPECT_EQ(PropertyBytes(cq), child);

  // Counts far beyond the bytes left raise and change nothing.
  const std::string huge[] = {TBytes().B(0).B(0).I(INT32_MIN).B(0).Str(),
                              TBytes().B(0).B(0).I(0x7FFFFFFF).Str() + std::string(64, '\0'),
                              TBytes().B(0).B(0).I(1).B(0).B(0).I(0x40000000).Str() + std::string(64, '\0')};
  for (const std::string& h : huge) {
    EXPECT_THROW(LoadPropertyBytes(q, h), EReadError);
    // The two meshes come from the good load above and must survive each failed attempt.
    EXPECT_EQ(q.GetMeshCount(), 2);
  }
}

}  // namespace
}  // namespace kvr
