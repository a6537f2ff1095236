// The property set: slots, sharing with an owner set, slot setters, the property document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/text/KVRParser.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

using test::LoadSetText;
using test::SaveSetText;

TEST(XProperties, NewSetHoldsDefaultObjectsOwnedByItself) {
  TXProperties set;
  EXPECT_EQ(set.Owner(), nullptr);
  for (int32_t i = 0; i < cPropertySlotCount; ++i) {
    TXBaseProperty* p = set.GetProperty(i);
    if (!cPropertySlotKinds[i].Create) continue;
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->Owner(), &set);
    EXPECT_FALSE(p->Enabled);
    EXPECT_FALSE(p->Static);
  }
  EXPECT_EQ(set.GetProperty(-1), nullptr);
  EXPECT_EQ(set.GetProperty(cPropertySlotCount), nullptr);
  EXPECT_EQ(set.MainProperty(), set.GetProperty(pslMainProperty));
  EXPECT_EQ(set.GetProperty(pslMainProperty)->GetName(), "MainProperty");
}

// Which slot objects a derived set copies and which it shares.
// The slot number is how a game object and the copies tell a property's kind.
TEST(XProperties, EveryKindAnswersItsOwnSlot) {
  TXProperties set;
  for (int32_t i = 0; i < cPropertySlotCount; ++i) {
    if (TXBaseProperty* p = set.GetProperty(i)) {
      EXPECT_EQ(p->Slot(), i) << p->GetName();
    }
  }
  const TXBaseProperty* debug = set.DebugProperty();
  EXPECT_EQ(AsPropertyKind<TXDebugProperty>(debug), set.DebugProperty());
  EXPECT_EQ(AsPropertyKind<TXMainProperty>(debug), nullptr);
  EXPECT_EQ(AsPropertyKind<TXMainProperty>(static_cast<TXBaseProperty*>(nullptr)), nullptr);
  // A kind that fills no slot is told by its class.
  TXMeshMaterialProperty mesh(&set);
  EXPECT_EQ(mesh.Slot(), -1);
  EXPECT_EQ(AsPropertyKind<TXMeshMaterialProperty>(static_cast<TXBaseProperty*>(&mesh)), &mesh);
  EXPECT_EQ(AsPropertyKind<TXMeshMaterialProperty>(static_cast<TXBaseProperty*>(set.MaterialProperty())), nullptr);
}

TEST(XProperties, DerivedSetCopiesEnabledNonStaticAndSharesTheRest) {
  TXProperties cls;
  cls.MainProperty()->Enabled = true;  // copied
  cls.MainProperty()->BaseName = "Knight";
  cls.DebugProperty()->Enabled = true;  // static: shared
  cls.DebugProperty()->Static = true;
  cls.DesignProperty()->DesignPriority = 7;  // disabled: shared
  auto obj = std::make_unique<TXProperties>(&cls);
  EXPECT_EQ(obj->Owner(), &cls);
  ASSERT_NE(obj->MainProperty(), cls.MainProperty());
  EXPECT_EQ(obj->MainProperty()->Owner(), obj.get());
  EXPECT_TRUE(obj->MainProperty()->Enabled);
  EXPECT_EQ(obj->MainProperty()->BaseName, "Knight");
  EXPECT_EQ(obj->DebugProperty(), cls.DebugProperty());
  EXPECT_TRUE(obj->IsPropertyStatic(obj->DebugProperty()));
  EXPECT_EQ(obj->DesignProperty(), cls.DesignProperty());
  EXPECT_FALSE(obj->IsPropertyEnabled(obj->DesignProperty()));

  obj->MainProperty()->BaseName = "Archer";
  EXPECT_EQ(cls.MainProperty()->BaseName, "Knight");
  obj.reset();  // frees its own copy only; the shared objects stay usable
  EXPECT_EQ(cls.DebugProperty()->Owner(), &cls);
  EXPECT_EQ(cls.DesignProperty()->DesignPriority, 7);
}

// The own objects of a set stand side by side in one block: each at its kind's alignment, none
// overlapping another, whichever slots the class leaves to be shared (all own, every other one,
// only the last).
TEST(XProperties, OwnObjectsStandAlignedAndApart) {
  const std::vector<std::vector<bool>> patterns = {
      std::vector<bool>(cPropertySlotCount, true),
      [] {
        std::vector<bool> v(cPropertySlotCount);
        for (int32_t i = 0; i < cPropertySlotCount; ++i) v[size_t(i)] = i % 2 == 1;
        return v;
      }(),
      [] {
        std::vector<bool> v(cPropertySlotCount);
        v.back() = true;
        return v;
      }(),
  };
  for (const std::vector<bool>& own : patterns) {
    TXProperties cls;
    for (int32_t i = 0; i < cPropertySlotCount; ++i) cls.GetProperty(i)->Enabled = own[size_t(i)];
    TXProperties obj(&cls);
    std::vector<std::pair<uintptr_t, size_t>> spans;
    for (int32_t i = 0; i < cPropertySlotCount; ++i) {
      TXBaseProperty* p = obj.GetProperty(i);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Owner() == &obj, own[size_t(i)]) << i;
      EXPECT_EQ(p->Slot(), i);
      if (!own[size_t(i)]) continue;
      const uintptr_t at = reinterpret_cast<uintptr_t>(p);
      EXPECT_EQ(at % cPropertySlotKinds[i].Align, 0u) << i;
      spans.emplace_back(at, cPropertySlotKinds[i].Size);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first);
  }
}

TEST(XProperties, SetOwnerAgainFreesOnlyOwnObjects) {
  TXProperties a, b;
  a.MainProperty()->Enabled = true;
  b.MainProperty()->Enabled = true;
  b.MainProperty()->BaseName = "FromB";
  TXProperties obj(&a);
  TXBaseProperty* sharedDebug = obj.DebugProperty();
  obj.SetOwner(&b);
  EXPECT_EQ(obj.MainProperty()->BaseName, "FromB");
  EXPECT_EQ(obj.DebugProperty(), b.DebugProperty());
  EXPECT_EQ(sharedDebug->Owner(), &a);  // a's object is still alive
  obj.SetOwner(nullptr);
  EXPECT_NE(obj.DebugProperty(), b.DebugProperty());
  EXPECT_EQ(obj.DebugProperty()->Owner(), &obj);
}

// A set made over one class after another (a reloaded object's set, whose own objects stand in
// storage kept from the last time) holds exactly what a new set over the same class holds: nothing
// of the former class, its defaults where it shares, and an object a slot setter made in between
// is freed with the rest.
TEST(XProperties, ASetMadeAgainOverAnotherClassCarriesNothingOver) {
  struct TClass {
    const char* Base;
    bool MainEnabled, MaterialEnabled, StringEnabled, StringStatic;
    const char* Material;
  };
  const TClass classes[] = {
      {"Hut", true, true, true, false, "Straw"},
      {"Cart", true, false, true, true, ""},
      {"Tree", false, true, false, false, "Bark"},
      {"Wall", true, true, true, false, "Stone"},
      {"None", false, false, false, false, ""},
  };
  std::vector<std::unique_ptr<TXProperties>> owners;
  for (const TClass& c : classes) {
    auto& o = *owners.emplace_back(std::make_unique<TXProperties>());
    o.MainProperty()->Enabled = c.MainEnabled;
    o.MainProperty()->BaseName = c.Base;
    o.MaterialProperty()->Enabled = c.MaterialEnabled;
    o.MaterialProperty()->AddMesh()->DefaultMaterialName = c.Material;
    o.MaterialProperty()->GetMesh(0)->UseableMaterials().Add(c.Material);
    o.StringProperty()->Enabled = c.StringEnabled;
    o.StringProperty()->Static = c.StringStatic;
    o.StringProperty()->Classification().Add(c.Base);
  }
  TXProperties reused;
  TXDebugProperty debug(nullptr);
  debug.Enabled = true;
  debug.DebugShowAxes = true;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < owners.size(); ++i) {
      SCOPED_TRACE(classes[i].Base);
      // Marks left on the own objects of the former class must not show through.
      if (reused.MainProperty()->Owner() == &reused) reused.MainProperty()->CustomName = "left over";
      reused.SetDebugProperty(&debug);
      reused.SetOwner(owners[i].get());
      const TXProperties fresh(owners[i].get());
      for (int32_t slot = 0; slot < cPropertySlotCount; ++slot) {
        const TXBaseProperty* got = reused.GetProperty(slot);
        const TXBaseProperty* want = fresh.GetProperty(slot);
        ASSERT_NE(got, nullptr) << slot;
        // Shared exactly where the new set shares; each own object belongs to its set.
        EXPECT_EQ(got == owners[i]->GetProperty(slot), want == owners[i]->GetProperty(slot)) << slot;
        EXPECT_EQ(got->Owner(), got == owners[i]->GetProperty(slot) ? owners[i].get() : &reused) << slot;
        EXPECT_EQ(got->Enabled, want->Enabled) << slot;
        EXPECT_EQ(got->Static, want->Static) << slot;
      }
      EXPECT_EQ(reused.MainProperty()->BaseName, fresh.MainProperty()->BaseName);
      EXPECT_EQ(reused.MainProperty()->CustomName, fresh.MainProperty()->CustomName);
      EXPECT_FALSE(reused.DebugProperty()->DebugShowAxes);
      ASSERT_EQ(reused.MaterialProperty()->GetMeshCount(), fresh.MaterialProperty()->GetMeshCount());
      for (int32_t m = 0; m < fresh.MaterialProperty()->GetMeshCount(); ++m) {
        EXPECT_EQ(reused.MaterialProperty()->GetMesh(m)->DefaultMaterialName,
                  fresh.MaterialProperty()->GetMesh(m)->DefaultMaterialName);
        EXPECT_EQ(reused.MaterialProperty()->GetMesh(m)->UseableMaterials().Text(),
                  fresh.MaterialProperty()->GetMesh(m)->UseableMaterials().Text());
      }
      EXPECT_EQ(reused.StringProperty()->Classification().Text(), fresh.StringProperty()->Classification().Text());
    }
}

// An owner chain leading back to the set would make it share objects it frees itself.
TEST(XProperties, SetOwnerRefusesACycle) {
  TXProperties a;
  TXProperties b(&a);
  TXBaseProperty* own = a.MainProperty();
  a.SetOwner(&b);
  a.SetOwner(&a);
  EXPECT_EQ(a.Owner(), nullptr);
  EXPECT_EQ(a.MainProperty(), own);
}

TEST(XProperties, LibraryComesFromTheOwner) {
  TXStateMachineLibrary lib, other;
  TXProperties cls;
  cls.SetStateMachineLibrary(&lib);
  TXProperties obj(&cls);
  EXPECT_EQ(obj.GetStateMachineLibrary(), &lib);
  obj.SetStateMachineLibrary(&other);
  EXPECT_EQ(obj.GetStateMachineLibrary(), &lib);
  obj.SetOwner(nullptr);
  EXPECT_EQ(obj.GetStateMachineLibrary(), nullptr);
}

TEST(XProperties, AssignMakesASibling) {
  TXProperties cls;
  cls.MainProperty()->Enabled = true;
  cls.MainProperty()->BaseName = "Knight";
  TXProperties source(&cls), target;
  source.MainProperty()->BaseName = "Own";
  target.Assign(&source);
  EXPECT_EQ(target.Owner(), &cls);
  EXPECT_EQ(target.MainProperty()->BaseName, "Knight");

  TXProperties classA, classB;
  classA.MainProperty()->BaseName = "A";
  classA.Assign(&classB);
  EXPECT_EQ(classA.Owner(), nullptr);
  EXPECT_EQ(classA.MainProperty()->BaseName, "");
  classA.Assign(nullptr);
  EXPECT_EQ(classA.Owner(), nullptr);
}

TEST(XProperties, SlotSetters) {
  TXProperties cls;
  cls.MainProperty()->Enabled = true;
  TXProperties obj(&cls);
  TXMainProperty value(nullptr);
  value.BaseName = "Given";
  value.Enabled = true;

  // An own slot object stays and takes the values.
  TXMainProperty* own = obj.MainProperty();
  obj.SetMainProperty(&value);
  EXPECT_EQ(obj.MainProperty(), own);
  EXPECT_EQ(own->BaseName, "Given");
  // Nil and the slot's own object change nothing.
  obj.SetMainProperty(nullptr);
  obj.SetMainProperty(own);
  EXPECT_EQ(obj.MainProperty(), own);
  EXPECT_EQ(own->BaseName, "Given");
  // A shared slot gets what InheritProperty makes of the value: a copy of an enabled one ...
  ASSERT_EQ(obj.DebugProperty(), cls.DebugProperty());
  TXDebugProperty debug(nullptr);
  debug.Enabled = true;
  debug.DebugShowAxes = true;
  obj.SetDebugProperty(&debug);
  ASSERT_NE(obj.DebugProperty(), &debug);
  EXPECT_EQ(obj.DebugProperty()->Owner(), &obj);
  EXPECT_TRUE(obj.DebugProperty()->DebugShowAxes);
  EXPECT_FALSE(cls.DebugProperty()->DebugShowAxes);
  // ... and the value itself for a disabled one.
  TXDesignProperty design(nullptr);
  obj.SetDesignProperty(&design);
  EXPECT_EQ(obj.DesignProperty(), &design);
}

TEST(XProperties, EnabledAndStaticOfNil) {
  TXProperties set;
  EXPECT_FALSE(set.IsPropertyEnabled(nullptr));
  EXPECT_TRUE(set.IsPropertyStatic(nullptr));
}

// ---- The property document ----

TEST(XProperties, SectionsAreFoundByClassNameAlone) {
  TXProperties set;
  LoadSetText(set,
              "Whatever : section.begin\n"
              "  ClassName = designproperty\n"
              "  DesignPriority = 3\n"
              "section.end\n"
              "section.begin\n"
              "  DesignPriority = 99\n"  // no ClassName: skipped
              "section.end\n"
              "section.begin\n"
              "  ClassName = NoSuchProperty\n"
              "  BaseName = Lost\n"
              "section.end\n"
              "section.begin\n"
              "  ClassName = MeshMaterialProperty\n"  // an entry kind at the top level
              "  Enabled = True\n"
              "section.end\n"
              "section.begin\n"
              "  Enabled = True\n"
              "  ClassName = MainProperty\n"
              "  BaseName = First\n"
              "  Priority = 4\n"
              "section.end\n"
              "section.begin\n"
              "  ClassName = MAINPROPERTY\n"
              "  BaseName = Second\n"
              "section.end\n");
  EXPECT_EQ(set.DesignProperty()->DesignPriority, 3);
  EXPECT_TRUE(set.MainProperty()->Enabled);
  EXPECT_EQ(set.MainProperty()->BaseName, "Second");  // the later section wins
  EXPECT_EQ(set.MainProperty()->Priority, 4);
  for (int32_t i = 0; i < cPropertySlotCount; ++i) {
    if (TXBaseProperty* p = set.GetProperty(i); p && i != pslMainProperty) {
      EXPECT_FALSE(p->Enabled) << i;
    }
  }
}

TEST(XProperties, DamagedDocumentChangesNothing) {
  kvrtest::TLogCapture log;
  TXProperties set;
  set.MainProperty()->BaseName = "Kept";
  LoadSetText(set, "section.begin\n ClassName = MainProperty\n BaseName = X\n");
  EXPECT_EQ(set.MainProperty()->BaseName, "Kept");
}

TEST(XProperties, FileRoundTripInBothDocumentForms) {
  test::TempDir dir;
  TXProperties set;
  set.MainProperty()->Enabled = true;
  set.MainProperty()->CustomName = "Unit 1";
  set.StringProperty()->Description = "Line one\r\nLine two\r\n";
  const std::string text = (dir.Path() / "a.prop").string();
  ASSERT_TRUE(set.SaveToFile(text));

  TXProperties back;
  back.LoadFromFile(text);
  EXPECT_EQ(SaveSetText(back), SaveSetText(set));

  // The binary form of the same document.
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromFile(text));
  TStringStream bin;
  doc.SaveToBinaryStream(bin);
  bin.SetPosition(0);
  TXProperties fromBinary;
  fromBinary.LoadFromStream(&bin);
  EXPECT_EQ(SaveSetText(fromBinary), SaveSetText(set));

  // A missing file leaves the set as it was.
  back.MainProperty()->CustomName = "Mine";
  back.LoadFromFile((dir.Path() / "missing.prop").string());
  EXPECT_EQ(back.MainProperty()->CustomName, "Mine");
}

TEST(XProperties, SaveToFileKeepsTheOldFileWhenItCannotWrite) {
  kvrtest::TLogCapture log;
  test::TempDir dir;
  TXProperties set;
  const std::filesystem::path blocker = dir.Write("file", "x");
  EXPECT_FALSE(set.SaveToFile((blocker / "a.prop").string()));
  EXPECT_EQ(test::ReadFileBytes(blocker), "x");
}

TEST(XProperties, NilStreamsAreIgnored) {
  TXProperties set;
  set.LoadFromStream(nullptr);
  set.SaveToStream(nullptr);
  EXPECT_FALSE(set.MainProperty()->LoadFromParserStruct(nullptr));
  EXPECT_FALSE(set.MainProperty()->SaveToParserStruct(nullptr));
}

TEST(XProperties, DefaultPropertiesIsOneSetWithoutOwner) {
  TXProperties* d = DefaultProperties();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, DefaultProperties());
  EXPECT_EQ(d->Owner(), nullptr);
  EXPECT_NE(d->MainProperty(), nullptr);
}

}  // namespace
}  // namespace kvr
