// The whole property document: a hand-written file with every kind, the keys a default set writes,
// and a saved set reading back equal.
#include <gtest/gtest.h>

#include <map>

#include "core/rtl/RtlStringList.h"
#include "script/logic/XStateMachine.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

std::string FixtureFile() { return (test::TestSourceDir() / "fixtures" / "every-kind.prop").string(); }

struct TFixtureSet {
  TFixtureSet() {
    TXStateMachine* m = Library.GetMachine("data/machines/Knight.sm");
    for (const char* n : {"Init", "InLoad", "AfterLoad"}) m->NewState()->Name = n;
    Set.SetStateMachineLibrary(&Library);
    Set.LoadFromFile(FixtureFile());
  }
  test::TTestMachineLibrary Library;
  TXProperties Set;
};

TEST(XPropertyFile, EveryKindLoadsFromTheHandWrittenFile) {
  TFixtureSet f;
  const TXProperties& s = f.Set;

  const TXMainProperty& main = *s.MainProperty();
  EXPECT_TRUE(main.Enabled);
  EXPECT_EQ(main.CustomName, "Oak");
  EXPECT_EQ(main.RaceName, "Nature");
  EXPECT_EQ(main.PlayerName, "Gaia");
  EXPECT_EQ(main.PlayerID, 0);
  EXPECT_EQ(main.Priority, 5);
  EXPECT_TRUE(main.TargetObject);

  EXPECT_TRUE(s.DebugProperty()->DebugShowAxes);
  EXPECT_FALSE(s.DesignProperty()->Enabled);
  EXPECT_TRUE(s.DesignProperty()->VisibleAtDesignTime);

  const TXStringProperty& str = *s.StringProperty();
  EXPECT_EQ(str.CategorieName, "Trees");
  EXPECT_EQ(str.Description, "A tall oak.\r\nIt burns.\r\n");
  EXPECT_EQ(str.Classification().CommaText(), "Tree,Obstacle");
  EXPECT_EQ(str.StringTag, 0);

  const TXCollisionMaskProperty& mask = *s.CollisionMaskProperty();  // "ClassName" in lower case
  EXPECT_TRUE(mask.Enabled);
  EXPECT_EQ(mask.Priority, 3);
  EXPECT_EQ(mask.Rotate, 90);
  EXPECT_FALSE(mask.Reflect());
  ASSERT_EQ(mask.Mask().Height(), 3);
  ASSERT_EQ(mask.Mask().Width(), 4);
  EXPECT_EQ(mask.Mask().GetItem(1, 0), 1);
  EXPECT_EQ(mask.Mask().GetItem(1, 1), 0);
  EXPECT_EQ(mask.Mask().GetItem(2, 3), 1);
  EXPECT_EQ(mask.TransformMaskOptions, tmoRotate | tmoIntervalRotate);
  EXPECT_EQ(mask.LayerOptions, cloWater);
  EXPECT_EQ(mask.Options, coTest | coWrite);
  EXPECT_EQ(mask.ChildrenOptions, 0);
  EXPECT_EQ(mask.TestTypeOption, cttoPriority);
  EXPECT_EQ(mask.TestPriorityOption, ctpoLequal);
  EXPECT_EQ(mask.TestClassificationUnitOption, ctuoAlways);  // unknown name: kept
  EXPECT_EQ(mask.TestBaseNameUnitOption, ctuoNeverWithList);
  EXPECT_EQ(mask.TestBaseNameUnitList().CommaText(), "Wall,Gate");

  const TXCollisionMeshProperty& mesh = *s.CollisionMeshProperty();
  EXPECT_TRUE(mesh.Detection);
  EXPECT_EQ(mesh.Priority, 2);
  EXPECT_EQ(mesh.BoundingMode, cbmSphere);
  EXPECT_EQ(mesh.BoundingData, cbdGeometry);  // unknown name: the first value
  EXPECT_EQ(mesh.CustomBoundingSphere, 1.25f);
  EXPECT_EQ(mesh.CustomBoundingAABBMaxY, 0.5f);
  EXPECT_EQ(mesh.CollidedStateName, "OnHit");
  EXPECT_TRUE(mesh.CIEnabled);
  EXPECT_EQ(mesh.CIMaxCollideCounter, 6);
  EXPECT_EQ(mesh.CIMass, 1.0f);
  EXPECT_EQ(mesh.CollidedExecRQFr, cerqLeft);
  EXPECT_EQ(mesh.UnCollidedExecRQNl, cerqNone);  // unknown name: kept

  const TXActorProperty& actor = *s.ActorProperty();
  EXPECT_EQ(actor.LODActorName, "OakLOD");
  EXPECT_TRUE(actor.RandomMeshName);
  EXPECT_EQ(actor.DefaultMeshName, "Oak1");
  EXPECT_TRUE(actor.UseParentTLFToPosition);
  EXPECT_EQ(actor.UseableMeshes, (std::vector<bool>{true, false, true}));

  const TXMaterialProperty& material = *s.MaterialProperty();
  ASSERT_EQ(material.GetMeshCount(), 2);  // the top-level entry section is not one of them
  EXPECT_TRUE(material.GetMesh(0)->Enabled);
  EXPECT_EQ(material.GetMesh(0)->DefaultMaterialName, "Bark");
  EXPECT_TRUE(material.GetMesh(0)->RandomMaterialName);
  EXPECT_EQ(material.GetMesh(0)->UseableMaterials().CommaText(), "Bark,DarkBark");
  EXPECT_TRUE(material.GetMesh(0)->UseSeasonMaterial);
  EXPECT_EQ(material.GetMesh(0)->UseableWinterMaterials().CommaText(), "SnowBark");
  EXPECT_EQ(material.GetMesh(1)->DefaultMaterialName, "Leaves");
  EXPECT_EQ(material.GetMesh(1)->Owner(), &s);

  TXStateMachineProperty& sm = *s.StateMachineProperty();
  EXPECT_TRUE(sm.Static);
  EXPECT_TRUE(sm.Active);
  EXPECT_EQ(sm.StateMachine()->LibraryMachine(), f.Library.Items[0].get());
  EXPECT_EQ(sm.InitStateName, "Init");  // the older key
  EXPECT_EQ(sm.DestroyStateName, "Die");
  EXPECT_EQ(sm.DesignInitStateName, "DesignInit");
  EXPECT_EQ(sm.TagChangedStateName(), "TagChanged");
  EXPECT_EQ(sm.ProgressOption, smpoActive);
  EXPECT_EQ(sm.ProgressChildOption, smpcoAnyPriority);
  EXPECT_EQ(sm.Interval, 500);
  EXPECT_EQ(sm.GetInLoadStateIndex(), 1);
  EXPECT_EQ(sm.GetAfterLoadStateIndex(), 2);

  const TXMoveProperty& move = *s.MoveProperty();
  EXPECT_EQ(move.MoveStep, 0.125f);
  EXPECT_EQ(move.MoveStepInterval, 40);
  EXPECT_EQ(move.VirtualDirection.X, 1.0f);
  const TXRotateProperty& rotate = *s.RotateProperty();
  EXPECT_EQ(rotate.TurnStep, 1.5f);
  EXPECT_EQ(rotate.TurnStepInterval, 20);
  EXPECT_EQ(rotate.VirtualUp.Y, 1.0f);  // missing components keep theirs
  EXPECT_EQ(rotate.VirtualUp.Z, 1.0f);
}

TEST(XPropertyFile, SavedSetReadsBackEqual) {
  TFixtureSet f;
  const std::string text = test::SaveSetText(f.Set);
  TXProperties back;
  back.SetStateMachineLibrary(&f.Library);
  test::LoadSetText(back, text);
  EXPECT_EQ(test::SaveSetText(back), text);
  EXPECT_EQ(back.StateMachineProperty()->StateMachine()->LibraryMachine(), f.Library.Items[0].get());
  // A derived set saves its shared and its own objects alike, as a complete class description (the
  // actor kind is made static here: an own copy would not take UseParentTLFToPosition).
  f.Set.ActorProperty()->Static = true;
  TXProperties derived(&f.Set);
  EXPECT_EQ(test::SaveSetText(derived), test::SaveSetText(f.Set));
}

// The keys each kind writes, in order, after "Enabled", "Static" and "ClassName".
const std::map<std::string, std::vector<std::string>>& KindKeys() {
  static const std::map<std::string, std::vector<std::string>> keys = {
      {"MainProperty",
       {"CustomName", "RaceName", "BaseName", "PlayerName", "PlayerID", "Priority", "PlayableObject", "StaticObject",
        "TargetObject"}},
      {"DebugProperty", {"DebugShowAxes", "DebugShowBoundingBox"}},
      {"DesignProperty", {"VisibleAtDesignTime", "DesignPriority"}},
      {"StringProperty", {"CategorieName", "StringTag", "Description", "Classification"}},
      {"CollisionMaskProperty",
       {"Priority", "NullPriority", "Rotate", "ScaleFactor", "Reflect", "Mask", "TransformMaskOptions",
        "TransformChildrenMaskOptions", "LayerOptions", "Options", "ChildrenOptions", "TestTypeOption",
        "TestPriorityOption", "TestClassificationUnitOption", "TestClassificationUnitList", "TestBaseNameUnitOption",
        "TestBaseNameUnitList"}},
      {"CollisionMeshProperty",
       {"Detection", "RayCastIntersect", "Priority", "BoundingMode", "BoundingData", "BoundingSpace",
        "CustomBoundingAABBMin", "CustomBoundingAABBMax", "CustomBoundingSphere", "CollidedStateName",
        "UncollidedStateName", "UseCustAABBinSP", "UseCameraCollision", "UseNoSPCull", "UseCustTransformed",
        "UncollideDelta", "RayCastUsingTLF", "RayCastNotifyState", "CIEnabled", "CIMovable", "CIMass",
        "CIIntersectRadius", "CIMaxDistKoef", "CIDeltaStep", "CIRotationSpeed", "CIStuckAngle", "CIEpsilonAngle",
        "CIEpsilonShift", "CIEpsilonMove", "CIDistExtPointEpsilon", "CIAvoidPointMaxAngle", "CIMaxCollideCounter",
        "CIMaxProcessObject", "BVTestEnabled", "BVTestShpereRadius", "BVRayCastIntersect", "BVUseTrackNode",
        "CollidedExecRQFr", "CollidedExecRQFOVFr", "CollidedExecMMNoneFr", "CollidedExecRQEn",
        "CollidedExecRQFOVEn", "CollidedExecMMNoneEn", "CollidedExecRQNl", "CollidedExecRQFOVNl",
        "CollidedExecMMNoneNl", "UnCollidedExecRQFr", "UnCollidedExecRQFOVFr", "UnCollidedExecRQTestAllFrontFr",
        "UnCollidedExecMMNoneFr", "UnCollidedExecRQEn", "UnCollidedExecRQFOVEn", "UnCollidedExecMMNoneEn",
        "UnCollidedExecRQNl", "UnCollidedExecRQFOVNl", "UnCollidedExecMMNoneNl"}},
      {"ActorProperty", {"LODActorName", "RandomMeshName", "DefaultMeshName", "UseParentTLFToPosition", "UseableMeshes"}},
      {"MaterialProperty", {"Mesh"}},
      {"StateMachineProperty",
       {"Active", "StateMachine", "InitStateName", "DestroyStateName", "DesignInitStateName", "AfterLoadStateName",
        "BeforeSaveStateName", "InLoadStateName", "TagChangedStateName", "ProgressOption", "ProgressChildOption",
        "Interval"}},
      {"MoveProperty", {"MoveStep", "MoveStepInterval", "EpsilonDistance", "VirtualDirection"}},
      {"RotateProperty", {"TurnStep", "TurnStepInterval", "EpsilonAngle", "VirtualUp"}},
  };
  return keys;
}

TEST(XPropertyFile, DefaultSetWritesEveryKeyInOrder) {
  TXProperties set;
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(test::SaveSetText(set)));
  int32_t sections = 0;
  for (int32_t i = 0; i < cPropertySlotCount; ++i) sections += set.GetProperty(i) != nullptr;
  ASSERT_EQ(doc.GetCount(), sections);
  int32_t slot = 0;
  for (const TKVRParserStruct* section : doc.Sections()) {
    while (!set.GetProperty(slot)) ++slot;
    const std::string name = set.GetProperty(slot++)->GetName();
    EXPECT_TRUE(section->Name().empty());
    std::vector<std::string> written;
    for (const TKVRParserStruct* key : section->Children()) written.push_back(key->Name());
    std::vector<std::string> expected = {"Enabled", "Static", "ClassName"};
    const auto keys = KindKeys().find(name);
    if (keys == KindKeys().end()) continue;  // a kind of its own unit checks its keys there
    expected.insert(expected.end(), keys->second.begin(), keys->second.end());
    EXPECT_EQ(written, expected) << name;
    EXPECT_EQ(section->ReadString("ClassName"), name);
  }
}

}  // namespace
}  // namespace kvr
