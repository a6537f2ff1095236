// The whole property document: a hand-written file with every kind, the keys a default set writes,
// and a saved set reading back equal.
#include <gtest/gtest.h>

#include <map>

#include "core/rtl/RtlStringList.h"
#include "render/materials/KVRColor.h"
#include "script/logic/XStateMachine.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/objects/XCmd.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"

namespace kvr {
namespace {

std::string FixtureFile() { return (test::TestSourceDir() / "fixtures" / "every-kind.prop").string(); }

// The library is filled and handed to the set before the file is read, because loading links the
// state machine property to a machine of that library.
struct TFixtureSet {
  TFixtureSet() {
    TXStateMachine* m = Library.GetMachine("data/machines/Knight.sm");
    // The order fixes the state indices that the tests expect: Init is 0, InLoad 1 and AfterLoad
    // 2.
    for (const char* n : {"Init", "InLoad", "AfterLoad"}) m->NewState()->Name = n;
    Set.SetStateMachineLibrary(&Library);
    Set.LoadFromFile(FixtureFile());
  }
  // Declared before Set so that it is destroyed after it: members go in reverse order, and the set
  // holds a pointer to the library.
  TXStateMachineLibrary Library;
  TXProperties Set;
};

// The expectations mix values given in the file with the rules for missing keys and unknown names.
// Those rules differ between fields, so a change to shared reading code can break one kind while
// it suits another.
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
  // A text of several lines is held with CR LF after each line, the last one included.
  EXPECT_EQ(str.Description, "A tall oak.\r\nIt burns.\r\n");
  EXPECT_EQ(str.Classification().CommaText(), "Tree,Obstacle");
  EXPECT_EQ(str.StringTag, 0);

  const TXCollisionMaskProperty& mask = *s.CollisionMaskProperty();  // "ClassName" in lower case
  EXPECT_TRUE(mask.Enabled);
  EXPECT_EQ(mask.Priority, 3);
  EXPECT_EQ(mask.Rotate, 90);
  EXPECT_FALSE(mask.Reflect());
  // The size is asserted before cells are read. GetItem takes the row first: (2, 3) is the last
  // cell of a mask 3 high and 4 wide, and would lie outside it with the arguments swapped.
  ASSERT_EQ(mask.Mask().Height(), 3);
  ASSERT_EQ(mask.Mask().Width(), 4);
  EXPECT_EQ(mask.Mask().GetItem(1, 0), 1);
  EXPECT_EQ(mask.Mask().GetItem(1, 1), 0);
  EXPECT_EQ(mask.Mask().GetItem(2, 3), 1);
  // The mask's options are sets of bits joined with |, so the two flags must both arrive;
  // ChildrenOptions below reads as the empty set, 0.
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
  // Two rules for unknown names meet in this one kind: BoundingData falls back to its first value,
  // while the Exec options further down keep what they had.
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
  // The flags are held by mesh index: meshes 0 and 2 may be used, mesh 1 may not.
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
  // Entries made while loading belong to the set being loaded, not to the material property that
  // lists them.
  EXPECT_EQ(material.GetMesh(1)->Owner(), &s);

  TXStateMachineProperty& sm = *s.StateMachineProperty();
  EXPECT_TRUE(sm.Static);
  EXPECT_TRUE(sm.Active);
  // Comparing pointers shows that the property is linked to the library's machine itself, the one
  // the fixture made, and not to an equal one.
  EXPECT_EQ(sm.StateMachine()->LibraryMachine(), f.Library.Machine(0));
  EXPECT_EQ(sm.InitStateName, "Init");  // the older key
  // State names are kept as text whether or not the machine has such a state: the fixture gives it
  // none called Die.
  EXPECT_EQ(sm.DestroyStateName, "Die");
  EXPECT_EQ(sm.DesignInitStateName, "DesignInit");
  EXPECT_EQ(sm.TagChangedStateName(), "TagChanged");
  EXPECT_EQ(sm.ProgressOption, smpoActive);
  EXPECT_EQ(sm.ProgressChildOption, smpcoAnyPriority);
  EXPECT_EQ(sm.Interval, 500);
  // The indices come from looking the state names up in the linked machine, so they hold only for
  // the order in which the fixture adds its states.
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

// The effect, placement, children, selection, decal and command kinds of the same file.
TEST(XPropertyFile, EveryEffectPlacementAndCommandKindLoads) {
  TFixtureSet f;
  const TXProperties& s = f.Set;

  const TXSoundProperty& sound = *s.SoundProperty();
  EXPECT_TRUE(sound.Enabled);
  EXPECT_EQ(sound.SoundSourceName, "Rustle");
  EXPECT_EQ(sound.SoundRadius, 1.0f);  // missing: kept
  EXPECT_EQ(sound.SoundVolume, 0.5f);

  const TXPFXProperty& pfx = *s.PFXProperty();
  EXPECT_EQ(pfx.LibSourceName, "Leaves,Birds");
  EXPECT_EQ(pfx.EffectStruct().ReadInteger("Rate"), 4);
  // The settings nodes are returned by reference and read as empty when the file has none, whereas
  // Effects and Behaviours are pointers that may be null.
  EXPECT_EQ(pfx.BehaviourStruct().GetCount(), 0);
  EXPECT_TRUE(pfx.EffectsStored);
  // The flag EffectsStored does not promise a node: it is true here while Effects is null.
  EXPECT_EQ(pfx.Effects(), nullptr);
  ASSERT_NE(pfx.Behaviours(), nullptr);
  EXPECT_EQ(pfx.Behaviours()->ReadString("0.ClassName"), "TSway");
  EXPECT_EQ(pfx.RunCode, "Note(1);\r\nNote(2);\r\n");
  // Loading does not compile the code; the program stays null until the code is first run.
  EXPECT_EQ(pfx.RunProg(), nullptr);

  const TXFrameAnimationProperty& frames = *s.FrameAnimationProperty();
  EXPECT_EQ(frames.DefaultFrameAnimationName, "Sway");
  EXPECT_EQ(frames.DefaultFrameAnimationMode, aamLoop);
  EXPECT_EQ(frames.FrameAnimationSynchronizeOption, fasoInherited);  // unknown name: kept
  EXPECT_EQ(frames.RandomOffsetFrameAnimation, acsaRandom);
  EXPECT_EQ(frames.RandomOffsetFrameAnimationCycles, acsaDefault);

  const TXScaleProperty& scale = *s.ScaleProperty();
  EXPECT_TRUE(scale.Static);
  EXPECT_TRUE(scale.RandomScale);
  // 1.2 has no exact float, so this equality needs the reader to round the text to the same float
  // as the literal.
  EXPECT_EQ(scale.MaxScaleFactor, 1.2f);
  EXPECT_EQ(scale.DefaultScale.Z, 1.0f);
  const TXDirectionUpProperty& dir = *s.DirectionUpProperty();
  EXPECT_TRUE(dir.RandomTurnAngle);
  EXPECT_EQ(dir.DeltaTurnAngle, 180.0f);
  EXPECT_EQ(dir.DefaultUp.X, 0.5f);
  EXPECT_EQ(dir.DefaultUp.Y, 1.0f);  // missing component: kept
  EXPECT_EQ(s.DispersitionProperty()->MaxDispersition, 3.0f);
  const TXOffsetProperty& offset = *s.OffsetProperty();
  EXPECT_EQ(offset.Offset.Y, -0.25f);
  EXPECT_TRUE(offset.AutoOffset);
  EXPECT_EQ(offset.OffsetCollideOption, ocoTerrain);  // missing: ocoTerrain
  EXPECT_TRUE(offset.AutoExt);                        // missing: derived
  EXPECT_EQ(offset.AutoPlateauTerrainRadius, 1.0f);

  const TXAutoChildrenProperty& children = *s.AutoChildrenProperty();
  EXPECT_TRUE(children.Custom);
  ASSERT_EQ(children.GetMeshCount(), 2);
  // A mesh without children still has its entry. Entries are found by position, so leaving out the
  // empty one would move the children of mesh 1 to index 0.
  EXPECT_EQ(children.GetMesh(0)->GetChildCount(), 0);
  const TXMeshChildrenProperty& mesh1 = *children.GetMesh(1);
  ASSERT_EQ(mesh1.GetChildCount(), 2);
  EXPECT_EQ(mesh1.GetChild(0)->BaseName, "Acorn");
  EXPECT_EQ(mesh1.GetChild(0)->Mesh().CommaText(), "Acorn1,Acorn2");
  EXPECT_EQ(mesh1.GetChild(0)->Option, achildAdditional);
  EXPECT_TRUE(mesh1.GetChild(0)->Useable);
  EXPECT_EQ(mesh1.GetChild(1)->Option, achildRequered);  // unknown name: kept
  EXPECT_EQ(mesh1.GetChild(1)->StartStateName, "Empty");
  // The owner is passed down two levels, from the property through the mesh entry to the child,
  // and is the set itself at the bottom too.
  EXPECT_EQ(mesh1.GetChild(1)->Owner(), &s);

  const TXSelectionProperty& sel = *s.SelectionProperty();  // "ClassName" in lower case
  EXPECT_TRUE(sel.Enabled);
  EXPECT_EQ(sel.SelectionOption, stoTexture);
  EXPECT_EQ(sel.SelectionSize, 2.5f);
  EXPECT_EQ(sel.SelectionColor().Green(), 0.5f);
  // A colour and a vector treat a missing component differently: the colour's alpha becomes 0,
  // while DefaultUp.Y above keeps its 1.
  EXPECT_EQ(sel.SelectionColor().Alpha(), 0.0f);  // missing component: 0
  EXPECT_EQ(sel.MaterialName, "");
  EXPECT_EQ(sel.MaterialLibraryName, "Markers");

  const TXDecalProperty& decal = *s.DecalProperty();
  EXPECT_EQ(decal.DefaultDecalName, "Roots");
  EXPECT_TRUE(decal.AutoDestroyDecal);
  EXPECT_EQ(decal.DecalLibraryNames().CommaText(), "Ground,Forest");

  const TXCmds& cmds = s.CmdsProperty()->Cmds();
  ASSERT_EQ(cmds.Count(), 2);
  // The default command is one of the listed commands and not a copy, so the pointers are equal;
  // here it is the second.
  EXPECT_EQ(cmds.GetDefaultCmd(), cmds.GetCmd(1));
  EXPECT_EQ(cmds.GetCmd(0)->Name, "Move");
  EXPECT_TRUE(cmds.GetCmd(0)->NeedTargetTerrain);
  EXPECT_EQ(cmds.GetCmd(0)->NeedTargetBaseNameUnits().CommaText(), "Bridge");
  EXPECT_EQ(cmds.GetCmd(0)->Hint, "Walk there\r\nquickly\r\n");
  EXPECT_EQ(cmds.GetCmd(0)->StateName, "stMove");
  EXPECT_TRUE(cmds.GetCmd(1)->NeedTargetPlayableUnit);
  EXPECT_EQ(cmds.GetCmd(1)->HotKey, "F");
  // The second command's hint is empty, so the lines read for the first do not run on into it.
  EXPECT_EQ(cmds.GetCmd(1)->Hint, "");
}

// Equality is judged on the saved text, which covers what saving writes. What the text cannot
// show, such as which machine object is linked, needs a check of its own.
TEST(XPropertyFile, SavedSetReadsBackEqual) {
  TFixtureSet f;
  const std::string text = test::SaveSetText(f.Set);
  TXProperties back;
  // As in the fixture, the library goes in before the load; the machine named in the text is
  // looked up there.
  back.SetStateMachineLibrary(&f.Library);
  test::LoadSetText(back, text);
  EXPECT_EQ(test::SaveSetText(back), text);
  EXPECT_EQ(back.StateMachineProperty()->StateMachine()->LibraryMachine(), f.Library.Machine(0));
  // A derived set saves its shared and its own objects alike, as a complete class description (the
  // actor kind is made static here: an own copy would not take UseParentTLFToPosition).
  f.Set.ActorProperty()->Static = true;
  // The set is made after Static is changed, so that it shares the actor property with f.Set and
  // does not make a copy of its own.
  TXProperties derived(&f.Set);
  // The text of f.Set is saved afresh here, since the one taken above dates from before the actor
  // property became static.
  EXPECT_EQ(test::SaveSetText(derived), test::SaveSetText(f.Set));
}

// The keys each kind writes, in order, after "Enabled", "Static" and "ClassName".
const std::map<std::string, std::vector<std::string>>& KindKeys() {
  // Built once and returned by reference, so that an iterator from find and the end it is compared
  // with belong to the same map; a map returned by value would make that comparison undefined. The
  // names must match the written keys letter for letter, BVTestShpereRadius included, and in the
  // order of writing. The list for PFXProperty has no Effects, Behaviours or RunCode, because a
  // default property has nothing in them and saving then leaves those keys out.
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
      {"SoundProperty", {"SoundLibraryName", "SoundSourceName", "SoundRadius", "SoundVolume"}},
      {"PFXProperty",
       {"LibSourceID", "LibSourceName", "LibManagerName", "BehaviourClass", "BehaviourStruct", "EffectClass",
        "EffectStruct", "BehavioursStored", "EffectsStored"}},
      {"FrameAnimationProperty",
       {"DefaultFrameAnimationName", "DefaultFrameAnimationMode", "FrameAnimationSynchronizeOption",
        "FrameAnimationSwitchChildren", "DefaultFrameAnimationCycles", "FrameAnimationCyclesLibName",
        "RandomOffsetFrameAnimationCycles", "RandomOffsetFrameAnimation"}},
      {"ScaleProperty", {"DefaultScale", "RandomScale", "MinScaleFactor", "MaxScaleFactor", "DefaultScaleFactor"}},
      {"DirectionUpProperty",
       {"DefaultDirection", "DefaultUp", "RandomPitchAngle", "DefaultPitchAngle", "DeltaPitchAngle", "RandomRollAngle",
        "DefaultRollAngle", "DeltaRollAngle", "RandomTurnAngle", "DefaultTurnAngle", "DeltaTurnAngle"}},
      {"DispersitionProperty", {"RandomDispersition", "DefaultDispersition", "MaxDispersition"}},
      {"OffsetProperty",
       {"Offset", "AutoOffset", "OffsetCollideOption", "AutoExt", "AutoPlateauTerrain", "AutoPlateauTerrainRadius",
        "AutoNormalizeTerrain", "AutoDirectToCenter"}},
      {"AutoChildrenProperty", {"Mesh", "Custom"}},
      {"SelectionProperty",
       {"SelectionOption", "SelectionSize", "SelectionOffsetY", "SelectionAutoScale", "SelectionTerrainCollide",
        "SelectionWidth", "SelectionColor", "MaterialName", "MaterialLibraryName"}},
      {"DecalProperty", {"RandomDecal", "DefaultDecalName", "AutoDestroyDecal", "DecalLibraryNames"}},
      {"CmdsProperty", {"DefaultCmd", "Cmd"}},
  };
  return keys;
}

TEST(XPropertyFile, DefaultSetWritesEveryKeyInOrder) {
  TXProperties set;
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(test::SaveSetText(set)));
  int32_t sections = 0;
  // A slot may hold no property, so the filled ones are counted, a true comparison adding 1.
  for (int32_t i = 0; i < cPropertySlotCount; ++i) sections += set.GetProperty(i) != nullptr;
  // This must hold before the loop starts. The loop steps through the slots along with the
  // sections, and with more sections than filled slots the search for the next one would run past
  // the last slot.
  ASSERT_EQ(doc.GetCount(), sections);
  // Sections follow slot order without the empty slots. If slots 0 and 2 were filled and 1 were
  // empty, the second section would belong to slot 2.
  int32_t slot = 0;
  for (const TKVRParserStruct* section : doc.Sections()) {
    while (!set.GetProperty(slot)) ++slot;
    // The increment moves past the slot just used, so the next section starts its search at the
    // one after it.
    const std::string name = set.GetProperty(slot++)->GetName();
    // A section carries no name of its own; its kind is told by the ClassName key, which is
    // compared at the end.
    EXPECT_TRUE(section->Name().empty());
    std::vector<std::string> written;
    // Only the section's direct children are listed, so keys nested inside a node such as Mask do
    // not enter the comparison.
    for (const TKVRParserStruct* key : section->Children()) written.push_back(key->Name());
    std::vector<std::string> expected = {"Enabled", "Static", "ClassName"};
    const auto keys = KindKeys().find(name);
    // A kind that is missing from the map skips both checks below, so here it is covered by the
    // section count and the empty name alone. A kind added to the map must list its keys in full,
    // since the lists are compared whole.
    if (keys == KindKeys().end()) continue;  // a kind of its own unit checks its keys there
    expected.insert(expected.end(), keys->second.begin(), keys->second.end());
    EXPECT_EQ(written, expected) << name;
    EXPECT_EQ(section->ReadString("ClassName"), name);
  }
}

}  // namespace
}  // namespace kvr
