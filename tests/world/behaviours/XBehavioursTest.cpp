// The behaviour contract: registration by class name, the creators, the property operations by
// name, the structured-text and binary forms, stepping from the last to the first.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRScene.h"
#include "tests/world/behaviours/TestBehaviours.h"

namespace kvr::test {
namespace {

// Checks behaviours as their users meet them: found by class name, created in a list, changed by
// property name, stored and stepped. Each test gets a new scene object, and its behaviour and
// effect lists start empty. The class registry, the spin log and the script preparer slot outlive
// a test, so SetUp clears the log and tests that change the other two put them back at their end.
class BehavioursTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterTestBehaviours();
    TTestSpinBehaviour::Log().clear();
  }
  TKVRBaseSceneObject Owner;
  // The list belongs to Owner, so pointers taken from it are good only while the fixture lives and
  // the item stays in the list.
  TKVRBehaviours& List() { return *Owner.Behaviours(); }
};

TEST_F(BehavioursTest, ClassesAreFoundWithoutRegardToCaseAndRegisteredOnce) {
  const TKVRCollectionItemClass* wheel = KVRItemClassOf<TTestWheelBehaviour>();
  EXPECT_EQ(FindBehaviourClass("ttestwheelbehaviour"), wheel);
  EXPECT_EQ(FindBehaviourClass("TTESTGLOWEFFECT"), KVRItemClassOf<TTestGlowEffect>());
  EXPECT_EQ(FindBehaviourClass("TNoSuchBehaviour"), nullptr);
  {
    // A second registration changes nothing; its end unregisters the class.
    TXBehaviourClassesRegistration again{wheel};
    EXPECT_EQ(FindBehaviourClass("TTestWheelBehaviour"), wheel);
  }
  // Registrations are not counted: the inner object's end removes the class although the
  // program-wide registration still exists. The class is then registered by hand, or the tests
  // that follow would not find it.
  EXPECT_EQ(FindBehaviourClass("TTestWheelBehaviour"), nullptr);
  RegisterKVRCollectionItemClass(wheel);
  EXPECT_EQ(FindBehaviourClass("TTestWheelBehaviour"), wheel);
  // A new behaviour is named by its class's caption.
  EXPECT_EQ(List().AddItem(wheel)->Name(), "Test wheel");
}

TEST_F(BehavioursTest, CanAddFollowsUniqueClassesAndTheirDescendants) {
  List().AddItem(KVRItemClassOf<TTestWheelBehaviour>());
  List().AddItem(KVRItemClassOf<TTestSpinBehaviour>());
  struct TCase {
    const TKVRCollectionItemClass* Class;
    bool Expected;
  } cases[] = {
      {KVRItemClassOf<TTestWheelBehaviour>(), false},  // unique and present
      {KVRItemClassOf<TTestRimBehaviour>(), false},    // derives from a unique class present
      {KVRItemClassOf<TTestSpinBehaviour>(), true},    // any number
      {KVRItemClassOf<TTestGlowEffect>(), false},      // effects never join behaviours
  };
  // CanAddClass only asks and adds nothing, so each case sees the same list of one wheel and one
  // spinner.
  for (const TCase& c : cases) EXPECT_EQ(List().CanAddClass(c.Class), c.Expected) << c.Class->Name;
}

TEST_F(BehavioursTest, ObjectCreatorResetsBeforeLoadingAndScriptCreatorAfter) {
  TKVRParserStruct node;
  node.WriteSingle("Radius", 5);
  node.WriteString("Name", "front");
  auto* made = dynamic_cast<TTestWheelBehaviour*>(GetOrCreateBehaviourByClassName(List(), "TTestWheelBehaviour", &node));
  ASSERT_NE(made, nullptr);
  // Reset sets the radius to 1 and the node then loads 5, so a radius of 5 together with one reset
  // proves the order.
  EXPECT_EQ(made->Resets, 1);
  EXPECT_EQ(made->Radius, 5);
  EXPECT_EQ(made->Name(), "front");
  // The same class again gives the behaviour already there.
  EXPECT_EQ(GetOrCreateBehaviourByClassName(List(), "ttestwheelbehaviour", nullptr), made);
  // With a null node nothing is loaded, but the behaviour already there is still reset.
  EXPECT_EQ(made->Resets, 2);
  // The script's creator loads first, then re-arms.
  EXPECT_EQ(ScriptGetOrCreateBehaviour(List(), "TTestWheelBehaviour", &node), made);
  // The node loaded 5 again, and the reset that followed put back 1.
  EXPECT_EQ(made->Radius, 1);
  EXPECT_EQ(List().Count(), 1);
  // Unknown classes and classes of the other list make nothing.
  EXPECT_EQ(GetOrCreateBehaviourByClassName(List(), "TNoSuchBehaviour", nullptr), nullptr);
  EXPECT_EQ(GetOrCreateBehaviourByClassName(List(), "TTestGlowEffect", nullptr), nullptr);
  EXPECT_EQ(List().Count(), 1);
  auto* glow = dynamic_cast<TTestGlowEffect*>(GetOrCreateBehaviourByClassName(*Owner.Effects(), "TTestGlowEffect", nullptr));
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->Resets, 1);
  EXPECT_EQ(GetOrCreateBehaviourByClassName(*Owner.Effects(), "TTestWheelBehaviour", nullptr), nullptr);
}

TEST_F(BehavioursTest, KeyedScriptCreatorNamesNewBehavioursAndAsksCanAdd) {
  int prepared = 0;
  // The lambda holds a reference to the local counter, so the slot must be emptied before the test
  // returns. Otherwise a later creator call would write to a variable that no longer exists.
  ScriptBehaviourPreparerSlot() = [&](TKVRBaseBehaviour*) { ++prepared; };
  TKVRBaseBehaviour* a = ScriptGetOrCreateBehaviourByKey(List(), "TTestSpinBehaviour", "left", nullptr);
  TKVRBaseBehaviour* b = ScriptGetOrCreateBehaviourByKey(List(), "TTestSpinBehaviour", "right", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Name(), "left");
  // The key is compared without regard to case, so this finds the first spinner instead of making
  // a third.
  EXPECT_EQ(ScriptGetOrCreateBehaviourByKey(List(), "TTestSpinBehaviour", "LEFT", nullptr), a);
  // A unique class present under another name: nothing may be added.
  ASSERT_NE(ScriptGetOrCreateBehaviourByKey(List(), "TTestWheelBehaviour", "one", nullptr), nullptr);
  EXPECT_EQ(ScriptGetOrCreateBehaviourByKey(List(), "TTestWheelBehaviour", "two", nullptr), nullptr);
  EXPECT_EQ(List().Count(), 3);
  // Five calls were made and four gave a behaviour: left, right, the repeated LEFT and the wheel
  // "one". The preparer thus runs for found behaviours as well as new ones, but not for the
  // refused "two".
  EXPECT_EQ(prepared, 4);
  ScriptBehaviourPreparerSlot() = nullptr;
}

TEST_F(BehavioursTest, PropertiesByNameIgnoreUnknownNamesAndIndexesOutOfRange) {
  auto* w = static_cast<TTestWheelBehaviour*>(List().AddItem(KVRItemClassOf<TTestWheelBehaviour>()));
  // Calls go through the base class so that the virtual methods are tested, as a caller that knows
  // only a name would use them.
  TKVRBaseBehaviour& b = *w;
  b.SetFloatProperty("radius", 2.5f);
  b.SetFloatProperty("Marks[2]", 7);
  b.SetFloatProperty("Marks[3]", 9);
  b.SetFloatProperty("Spin", 4);
  b.SetIntProperty("SPOKES", 12);
  b.SetAffineVectorProperty("Axis", 1, 2, 3);
  EXPECT_EQ(b.GetFloatProperty("Radius"), 2.5f);
  EXPECT_EQ(b.GetFloatProperty("Marks[2]"), 7);
  EXPECT_EQ(b.GetFloatProperty("Marks[3]"), 0);
  EXPECT_EQ(b.GetIntProperty("Spokes"), 12);
  EXPECT_EQ(b.GetIntProperty("Unknown"), 0);
  EXPECT_EQ(b.GetStringProperty("Unknown"), "");
  // Starting at 9 shows that the getter really writes its outputs. The wheel has no four-part
  // property, so the parent's answer for "Axis" is all zeros, although the three-part getter knows
  // that name.
  float x = 9, y = 9, z = 9, v = 9;
  b.GetVectorProperty("Axis", x, y, z, v);
  EXPECT_EQ(x + y + z + v, 0);
  b.GetAffineVectorProperty("Axis", x, y, z);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(z, 3);

  // An index that is not given comes back as -1, and a second index may stand in its own brackets
  // or after a comma.
  struct TCase {
    const char* Text;
    const char* Name;
    int32_t First, Second;
  } cases[] = {{"PathsNodesX[1][4]", "PathsNodesX", 1, 4},
               {"Marks[2]", "Marks", 2, -1},
               {"Radius", "Radius", -1, -1},
               {"Grid[3,5]", "Grid", 3, 5}};
  for (const TCase& c : cases) {
    const TXIndexedName n = SplitIndexedName(c.Text);
    EXPECT_EQ(n.Name, c.Name) << c.Text;
    EXPECT_EQ(n.First, c.First) << c.Text;
    EXPECT_EQ(n.Second, c.Second) << c.Text;
  }
}

TEST_F(BehavioursTest, TextFormWritesClassNameAndNameFirstAndRoundTrips) {
  auto* w = static_cast<TTestWheelBehaviour*>(List().AddItem(KVRItemClassOf<TTestWheelBehaviour>()));
  w->SetName("rear");
  w->Radius = 0.75f;
  w->Spokes = 3;
  w->Braked = true;
  w->Label = "axle";
  w->Axis = {0, 0, 1};
  TKVRParserStruct node;
  ASSERT_TRUE(w->PropertiesToParser(&node));
  ASSERT_GE(node.GetCount(), 2);
  EXPECT_EQ(node.GetChild(0)->Name(), "ClassName");
  EXPECT_EQ(node.ReadString("ClassName"), "TTestWheelBehaviour");
  EXPECT_EQ(node.GetChild(1)->Name(), "Name");

  // The copy lives in another object and starts with the default values, so each match below must
  // come from the node. The default axis is 0, 1, 0, which is why Y is checked as well as Z.
  TKVRBaseSceneObject other;
  auto* copy = static_cast<TTestWheelBehaviour*>(other.Behaviours()->AddItem(KVRItemClassOf<TTestWheelBehaviour>()));
  ASSERT_TRUE(copy->PropertiesFromParser(&node));
  EXPECT_EQ(copy->Name(), "rear");
  EXPECT_EQ(copy->Radius, 0.75f);
  EXPECT_EQ(copy->Spokes, 3);
  EXPECT_TRUE(copy->Braked);
  EXPECT_EQ(copy->Label, "axle");
  EXPECT_EQ(copy->Axis.Z, 1);
  EXPECT_EQ(copy->Axis.Y, 0);
  EXPECT_FALSE(copy->PropertiesFromParser(nullptr));
  EXPECT_FALSE(copy->PropertiesToParser(nullptr));
}

TEST_F(BehavioursTest, BinaryBlockRoundTripsParentPartFirstAndStopsAtAnUnknownClass) {
  auto* w = static_cast<TTestWheelBehaviour*>(List().AddItem(KVRItemClassOf<TTestWheelBehaviour>()));
  w->Radius = 3;
  w->Label = "hub";
  // AddItem does not ask CanAddClass, so a rim can be put beside the unique wheel here.
  auto* rim = static_cast<TTestRimBehaviour*>(List().AddItem(KVRItemClassOf<TTestRimBehaviour>()));
  rim->Radius = 4;
  rim->Width = 9;
  List().AddItem(KVRItemClassOf<TTestSpinBehaviour>())->SetName("spin");
  TMemoryStream stream;
  WriteBehavioursBlock(List(), stream);
  const int64_t end = stream.Position();
  // The extra integer after the block lets the test see that reading stops exactly at the block's
  // end and does not run on into what follows.
  stream.WriteValue(int32_t(0x5A5A5A5A));
  stream.SetPosition(0);

  TKVRBaseSceneObject other;
  // This spinner must be gone after the read: a block replaces the list's contents, giving three
  // items and not four.
  other.Behaviours()->AddItem(KVRItemClassOf<TTestSpinBehaviour>());
  std::string unknown;
  ASSERT_TRUE(ReadBehavioursBlock(*other.Behaviours(), stream, unknown));
  EXPECT_EQ(stream.Position(), end);
  ASSERT_EQ(other.Behaviours()->Count(), 3);
  auto* w2 = dynamic_cast<TTestWheelBehaviour*>(other.Behaviours()->GetItems(0));
  auto* rim2 = dynamic_cast<TTestRimBehaviour*>(other.Behaviours()->GetItems(1));
  ASSERT_NE(w2, nullptr);
  ASSERT_NE(rim2, nullptr);
  EXPECT_EQ(w2->Radius, 3);
  EXPECT_EQ(w2->Label, "hub");
  EXPECT_EQ(rim2->Radius, 4);
  EXPECT_EQ(rim2->Width, 9);
  EXPECT_EQ(other.Behaviours()->GetItems(2)->Name(), "spin");

  // The same block read while the rim's class is not registered.
  UnregisterKVRCollectionItemClass(KVRItemClassOf<TTestRimBehaviour>());
  stream.SetPosition(0);
  // The wheel comes before the rim in the block, so it is already made when the unknown class
  // stops the read. That leaves one item out of the earlier three.
  EXPECT_FALSE(ReadBehavioursBlock(*other.Behaviours(), stream, unknown));
  EXPECT_EQ(unknown, "TTestRimBehaviour");
  EXPECT_EQ(other.Behaviours()->Count(), 1);
  RegisterKVRCollectionItemClass(KVRItemClassOf<TTestRimBehaviour>());

  // A block cut short is damage, not an unknown class.
  TMemoryStream cut;
  // Dropping the last three bytes leaves the final item incomplete, and every class in the block
  // is registered again by now, so only the missing data can stop the read.
  cut.WriteBuffer(stream.Memory(), end - 3);
  cut.SetPosition(0);
  EXPECT_THROW(ReadBehavioursBlock(*other.Behaviours(), cut, unknown), EReadError);
}

TEST_F(BehavioursTest, SelfFreeingBehaviourDoesNotStopThoseBeforeIt) {
  for (const char* name : {"first", "middle", "last"})
    List().AddItem(KVRItemClassOf<TTestSpinBehaviour>())->SetName(name);
  auto* middle = static_cast<TTestSpinBehaviour*>(List().GetItems(1));
  middle->FreeAtStep = true;
  // The handle is taken before the step because the object cannot be asked for it afterwards.
  const int32_t handle = middle->ScriptHandle();
  ASSERT_NE(TXScriptHandleTable::Instance().Resolve<TXBehaviour>(handle), nullptr);
  List().DoProgress({0.1, 0.1});
  // Stepping runs from index 2 down to 0. When "middle" removes itself at index 1, only "last",
  // already stepped, moves to a new index, and "first" is still reached.
  EXPECT_EQ(TTestSpinBehaviour::Log(), (std::vector<std::string>{"last", "middle", "first"}));
  EXPECT_EQ(List().Count(), 2);
  // The freed behaviour's handle names nothing.
  EXPECT_EQ(TXScriptHandleTable::Instance().Resolve<TXBehaviour>(handle), nullptr);
}

}  // namespace
}  // namespace kvr::test
