// An object's own properties made from its class's: each is the copy that the kind's defaults
// followed by Assign make, and lives apart from the class and from the other objects of the class
// through changes, saving and loading, and changes of the class.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/game/XGameObjectTypes.h"
#include "core/rtl/RtlStringList.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyPlacement.h"

namespace kvr {
namespace {

using test::LoadPropertyBytes;
using test::PropertyBytes;
using test::TSavedSection;

// A list's lines and separators, which the forms leave out.
std::string ListPicture(const TStringList& AList) {
  return AList.Text() + "|" + AList.Delimiter() + AList.QuoteChar() + AList.NameValueSeparator() +
         (AList.StrictDelimiter() ? "s" : "-") + ";";
}

// Everything a reader can see of a property: its binary and text forms, and what they leave out
// (the lists' separators, the mask's change handler, the material entries' set).
std::string Picture(TXBaseProperty& AProperty) {
  std::string s = PropertyBytes(AProperty) + "\n" + TSavedSection(AProperty).Doc.SaveToText() + "\n";
  switch (AProperty.Slot()) {
  case pslStringProperty:
    s += ListPicture(static_cast<TXStringProperty&>(AProperty).Classification());
    break;
  case pslCollisionMaskProperty: {
    auto& p = static_cast<TXCollisionMaskProperty&>(AProperty);
    s += p.Mask().OnChange() ? "handler;" : "no handler;";
    s += p.Mask().Reflect ? "reflect;" : "no reflect;";
    s += ListPicture(p.TestClassificationUnitList()) + ListPicture(p.TestBaseNameUnitList());
    break;
  }
  case pslMaterialProperty: {
    auto& p = static_cast<TXMaterialProperty&>(AProperty);
    for (int32_t i = 0; i < p.GetMeshCount(); ++i) {
      const TXMeshMaterialProperty& e = *p.GetMesh(i);
      s += e.Owner() == p.Owner() ? "the property's set;" : "another set;";
      s += ListPicture(e.UseableMaterials()) + ListPicture(e.UseableSummerMaterials()) +
           ListPicture(e.UseableAutumnMaterials()) + ListPicture(e.UseableWinterMaterials()) +
           ListPicture(e.UseableSpringMaterials());
    }
    break;
  }
  default:
    break;
  }
  return s;
}

// Odd separators on an empty list: only a copy of the list itself passes them on.
void OddSeparators(TStringList& AList) {
  AList.SetDelimiter(';');
  AList.SetQuoteChar('\'');
  AList.SetNameValueSeparator(':');
  AList.SetStrictDelimiter(true);
}

// Per kind: values off the defaults in every field (those that Assign does not copy too), and a
// later change of some of them.
struct TKindCase {
  int32_t Slot;
  void (*Fill)(TXBaseProperty&);
  void (*Change)(TXBaseProperty&);
};

const TKindCase cKindCases[] = {
    {pslMainProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXMainProperty&>(AP);
       p.CustomName = "A custom name longer than a short string holds";
       p.RaceName = "Elves";
       p.BaseName = "Knight";
       p.PlayerID = 3;
       p.PlayerName = "Blue";
       p.Priority = 9;
       p.PlayableObject = p.StaticObject = p.TargetObject = true;
     },
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXMainProperty&>(AP);
       p.BaseName = "Archer";
       p.PlayerID = 5;
     }},
    {pslStringProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXStringProperty&>(AP);
       p.CategorieName = "Units";
       p.Description = "line one\r\nline two\r\n";
       p.StringTag = 7;
       p.Classification().Add("Tree");
       p.Classification().Add("Obstacle");
       p.Classification().SetDelimiter(';');
     },
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXStringProperty&>(AP);
       p.CategorieName = "Rocks";
       p.Classification().Add("Rock");
     }},
    {pslCollisionMaskProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXCollisionMaskProperty&>(AP);
       p.Priority = 4;
       p.NullPriority = 2;
       p.Rotate = 90;
       p.ScaleFactor = 1.5f;
       p.SetReflect(false);
       p.Mask().SetSize(2, 3);
       p.Mask().SetItem(0, 1, 1);
       p.Mask().SetItem(1, 2, 1);
       // The class's mask as a collision interface showing it holds it.
       p.Mask().SetOnChange([](TXCollisionMask*) {});
       p.TransformMaskOptions = tmoScale;
       p.TransformChildrenMaskOptions = tmoRotate;
       p.LayerOptions = cloTerrain | cloWater;
       p.Options = coTest | coWrite;
       p.ChildrenOptions = coTest;
       p.TestTypeOption = cttoClassificationUnit;
       p.TestPriorityOption = ctpoGreater;
       p.TestClassificationUnitOption = ctuoNever;
       p.TestClassificationUnitList().Add("Tree");
       p.TestBaseNameUnitOption = ctuoNever;
       OddSeparators(p.TestBaseNameUnitList());
     },
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXCollisionMaskProperty&>(AP);
       p.Mask().SetItem(0, 0, 1);
       p.TestBaseNameUnitList().Add("Pine");
       p.Priority = 5;
     }},
    {pslActorProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXActorProperty&>(AP);
       p.LODActorName = "An actor whose name is longer than a short string";
       p.RandomMeshName = true;
       p.DefaultMeshName = "Trunk";
       p.UseableMeshes = {true, false, true};
       p.UseParentTLFToPosition = true;
     },
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXActorProperty&>(AP);
       p.SetMeshUseable(1, true);
       p.LODActorName = "Oak";
     }},
    {pslMaterialProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXMaterialProperty&>(AP);
       TXMeshMaterialProperty* a = p.AddMesh();
       a->Enabled = true;
       a->DefaultMaterialName = "Bark";
       a->RandomMaterialName = true;
       a->UseableMaterials().Add("Bark");
       a->UseableMaterials().Add("Moss");
       a->UseSeasonMaterial = true;
       a->UseableSummerMaterials().Add("Green");
       OddSeparators(a->UseableAutumnMaterials());
       a->UseableWinterMaterials().Add("Snow");
       a->UseableSpringMaterials().Add("Bud");
       TXMeshMaterialProperty* b = p.AddMesh();
       b->Static = true;
       b->DefaultMaterialName = "Leaves";
       OddSeparators(b->UseableSpringMaterials());
     },
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXMaterialProperty&>(AP);
       p.GetMesh(0)->UseableMaterials().Add("Lichen");
       p.GetMesh(1)->DefaultMaterialName = "Needles";
       p.AddMesh()->DefaultMaterialName = "Cone";
     }},
    {pslMoveProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXMoveProperty&>(AP);
       p.MoveStep = 2.5f;
       p.MoveStepInterval = 40;
       p.EpsilonDistance = 0.125f;
       p.VirtualDirection = {0, 0, 1};
     },
     [](TXBaseProperty& AP) { static_cast<TXMoveProperty&>(AP).MoveStep = 4; }},
    {pslRotateProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXRotateProperty&>(AP);
       p.TurnStepInterval = 30;
       p.TurnStep = 5;
       p.EpsilonAngle = 1;
       p.VirtualUp = {0, 0, 1};
     },
     [](TXBaseProperty& AP) { static_cast<TXRotateProperty&>(AP).TurnStep = 9; }},
    {pslDirectionUpProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXDirectionUpProperty&>(AP);
       p.DefaultDirection = {1, 0, 0, 0.5f};
       p.DefaultUp = {0, 0, 1, 0.25f};
       p.RandomPitchAngle = p.RandomRollAngle = p.RandomTurnAngle = true;
       p.DefaultPitchAngle = 10;
       p.DeltaPitchAngle = 2;
       p.DefaultRollAngle = 20;
       p.DeltaRollAngle = 3;
       p.DefaultTurnAngle = 30;
       p.DeltaTurnAngle = 4;
     },
     [](TXBaseProperty& AP) { static_cast<TXDirectionUpProperty&>(AP).DefaultTurnAngle = 45; }},
    {pslOffsetProperty,
     [](TXBaseProperty& AP) {
       auto& p = static_cast<TXOffsetProperty&>(AP);
       p.Offset = {0, 1, 0.5f};
       p.AutoOffset = true;
       p.OffsetCollideOption = ocoTerrainWater;
       p.AutoExt = p.AutoPlateauTerrain = p.AutoNormalizeTerrain = p.AutoDirectToCenter = true;
       p.AutoPlateauTerrainRadius = 2;
     },
     [](TXBaseProperty& AP) { static_cast<TXOffsetProperty&>(AP).Offset = {0, 2, 0}; }},
};

// A class set whose property of the case's kind holds the case's values, enabled.
std::unique_ptr<TXProperties> FilledClass(const TKindCase& ACase) {
  auto cls = std::make_unique<TXProperties>();
  TXBaseProperty& p = *cls->GetProperty(ACase.Slot);
  ACase.Fill(p);
  p.Enabled = true;
  return cls;
}

// The property as the kind's defaults followed by Assign of the class's make it, in a set of its own.
std::string AssignedPicture(TXBaseProperty& AClassProperty) {
  TXProperties reference;
  TXBaseProperty& p = *reference.GetProperty(AClassProperty.Slot());
  p.Assign(&AClassProperty);
  return Picture(p);
}

TEST(XPropertyCopy, AnObjectsCopyReadsAsTheDefaultsAssignedFromTheClass) {
  for (const TKindCase& c : cKindCases) {
    SCOPED_TRACE(c.Slot);
    ASSERT_NE(cPropertySlotKinds[c.Slot].PlaceCopy, nullptr);
    std::unique_ptr<TXProperties> cls = FilledClass(c);
    TXBaseProperty& classProperty = *cls->GetProperty(c.Slot);
    TXProperties object(cls.get());
    TXBaseProperty* own = object.GetProperty(c.Slot);
    ASSERT_NE(own, &classProperty);
    EXPECT_EQ(own->Owner(), &object);
    EXPECT_EQ(Picture(*own), AssignedPicture(classProperty));
    // The case's values reach the copy: it reads unlike a property with the defaults.
    TXProperties defaults;
    EXPECT_NE(Picture(*own), Picture(*defaults.GetProperty(c.Slot)));
  }
}

TEST(XPropertyCopy, AChangeOfAnObjectsCopyStaysWithTheObject) {
  for (const TKindCase& c : cKindCases) {
    SCOPED_TRACE(c.Slot);
    std::unique_ptr<TXProperties> cls = FilledClass(c);
    TXProperties changed(cls.get()), sibling(cls.get());
    const std::string classBefore = Picture(*cls->GetProperty(c.Slot));
    const std::string before = Picture(*changed.GetProperty(c.Slot));
    c.Change(*changed.GetProperty(c.Slot));
    EXPECT_NE(Picture(*changed.GetProperty(c.Slot)), before);
    EXPECT_EQ(Picture(*cls->GetProperty(c.Slot)), classBefore);
    EXPECT_EQ(Picture(*sibling.GetProperty(c.Slot)), before);
  }
}

TEST(XPropertyCopy, AnObjectsCopySavedLoadsBackAndLoadingLeavesTheClass) {
  for (const TKindCase& c : cKindCases) {
    SCOPED_TRACE(c.Slot);
    std::unique_ptr<TXProperties> cls = FilledClass(c);
    TXProperties source(cls.get());
    c.Change(*source.GetProperty(c.Slot));
    const std::string saved = PropertyBytes(*source.GetProperty(c.Slot));
    // Into another object's copy of the same class: it reads as the saved one, the class as it was.
    const std::string classBefore = Picture(*cls->GetProperty(c.Slot));
    TXProperties target(cls.get());
    LoadPropertyBytes(*target.GetProperty(c.Slot), saved);
    EXPECT_EQ(PropertyBytes(*target.GetProperty(c.Slot)), saved);
    EXPECT_EQ(Picture(*cls->GetProperty(c.Slot)), classBefore);
    // An object made after the load still copies the class's values.
    TXProperties sibling(cls.get());
    EXPECT_EQ(Picture(*sibling.GetProperty(c.Slot)), AssignedPicture(*cls->GetProperty(c.Slot)));
  }
}

TEST(XPropertyCopy, AChangedClassReachesNewObjectsAndObjectsMadeAgain) {
  for (const TKindCase& c : cKindCases) {
    SCOPED_TRACE(c.Slot);
    std::unique_ptr<TXProperties> cls = FilledClass(c);
    TXProperties early(cls.get());
    const std::string earlyBefore = Picture(*early.GetProperty(c.Slot));
    c.Change(*cls->GetProperty(c.Slot));
    const std::string changedClass = AssignedPicture(*cls->GetProperty(c.Slot));
    ASSERT_NE(changedClass, earlyBefore);
    // An object made before keeps its copy until its set is made again over the class.
    EXPECT_EQ(Picture(*early.GetProperty(c.Slot)), earlyBefore);
    TXProperties late(cls.get());
    EXPECT_EQ(Picture(*late.GetProperty(c.Slot)), changedClass);
    early.SetOwner(cls.get());
    EXPECT_EQ(Picture(*early.GetProperty(c.Slot)), changedClass);
  }
}

// Copying into a list just made keeps what TStringList::Assign gives it, separators included.
TEST(XPropertyCopy, ANewListCopiedReadsAsOneAssigned) {
  struct TCase {
    const char* Lines;
    bool Odd;
  } cases[] = {{"", false}, {"", true}, {"a\r\nb\r\n", false}, {"a\r\nb\r\n", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Lines) + (c.Odd ? " odd" : ""));
    TStringList source;
    source.SetText(c.Lines);
    if (c.Odd) OddSeparators(source);
    TStringList copied, assigned;
    CopyIntoNewList(copied, source);
    assigned.Assign(source);
    EXPECT_EQ(ListPicture(copied), ListPicture(assigned));
    EXPECT_EQ(ListPicture(copied), ListPicture(source));
  }
}

}  // namespace
}  // namespace kvr
