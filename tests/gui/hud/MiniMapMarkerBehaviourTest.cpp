// The behaviour that keeps a minimap marker on its owner, against the real minimap: making and
// placing the marker, the update cadence, the heading modes, a slot the minimap takes back, and
// both stored forms.
#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/hud/XMiniMap.h"
#include "tests/world/groups/GroupsFixture.h"
#include "gui/hud/XMiniMapPrimitiveBehaviour.h"

namespace {

using namespace kvr;
using namespace kvr::test;

using TMarker = TXMiniMapPrimitiveBehaviour;

class MarkerBehaviour : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(MiniMapService(), &Map);
    Map.MapWidth = Map.MapHeight = 128;
    for (const char* name : {"unit", "flag"}) Map.MMPrimitives().AddItem()->Name = name;
    World.Clock.MakeGlobal();
  }
  TXGameObject* Unit(const TAffineVector& at) { return World.Object(World.P(), World.Plain.Set, ++Id, at); }
  static TMarker* MarkerOf(TKVRBaseSceneObject* owner) {
    return static_cast<TMarker*>(owner->Behaviours()->AddItem(KVRItemClassOf<TMarker>()));
  }
  TXPrimitive* Slot(int32_t index) const { return Map.GetPrimitive(index); }
  // The definition name of the marker in the slot.
  std::string KindOf(int32_t index) const { return Map.MMPrimitives().GetItem(Slot(index)->Definition)->Name; }
  static void Step(TMarker* marker, double delta, double now) { marker->DoProgress({delta, now}); }
  // The slot of a marker made for the behaviour, -1 when none was made.
  static int32_t Make(TMarker* marker, const std::string& kind) {
    TXPrimitive* p = marker->GetOrCreatePrimitive(kind);
    return p ? p->Slot : -1;
  }

  TXMiniMap Map;
  TGroupsWorld World;
  int32_t Id = 0;
};

TEST_F(MarkerBehaviour, AMarkerMadeForAGameObjectIsPlacedAtOnceAndFollowsAtTheInterval) {
  TXGameObject* unit = Unit({10, 0, 20});
  TMarker* marker = MarkerOf(unit);
  EXPECT_TRUE(marker->OwnerIsGameObject);
  EXPECT_FALSE(marker->Enabled);

  const int32_t slot = Make(marker, "UNIT");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(marker->PrimitiveIndex, slot);
  EXPECT_EQ(marker->GetItemName(), "unit");
  EXPECT_TRUE(marker->Enabled);
  EXPECT_EQ(Slot(slot)->Owner.Get(), unit);
  EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{10, 20}));
  const TAffineVector heading = unit->GetTransformedVirtualDirection();
  EXPECT_EQ(Slot(slot)->Direction, (TXMapPoint{heading.X, heading.Z}));

  // 250 ms between updates at normal speed: 100 ms and 100 ms more are not enough, 100 ms more are.
  unit->Position()->SetAsAffineVector({30, 0, 40});
  Step(marker, 0.1, 1.0);
  Step(marker, 0.1, 1.1);
  EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{10, 20}));
  Step(marker, 0.1, 1.2);
  EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{30, 40}));
  EXPECT_NEAR(marker->DeltaTime, 0.2f, 1e-5f);
  EXPECT_EQ(marker->LastTime, 1.2);

  // A step whose time is not later than the last one counts nothing.
  Step(marker, 1.0, 1.2);
  EXPECT_NEAR(marker->DeltaTime, 0.2f, 1e-5f);

  // At twice the normal speed 100 ms of real time are 200 ms of game time: a step of several
  // intervals updates once and keeps only the fraction.
  World.Clock.SetSpeedFactor(200);
  unit->Position()->SetAsAffineVector({50, 0, 60});
  Step(marker, 0.5, 1.7);
  EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{50, 60}));
  EXPECT_NEAR(marker->DeltaTime, 0.2f, 1e-5f);
}

TEST_F(MarkerBehaviour, NoUpdatesWhileDisabledOrWithoutAPositiveInterval) {
  TXGameObject* unit = Unit({10, 0, 20});
  TMarker* marker = MarkerOf(unit);
  const int32_t slot = Make(marker, "unit");
  ASSERT_GE(slot, 0);
  unit->Position()->SetAsAffineVector({30, 0, 40});
  for (auto [enabled, interval] : {std::pair{false, 250}, std::pair{true, 0}, std::pair{true, -5}}) {
    marker->Enabled = enabled;
    marker->Interval = interval;
    Step(marker, 5.0, 5.0);
    EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{10, 20})) << enabled << " " << interval;
    EXPECT_EQ(marker->LastTime, 0) << enabled << " " << interval;
  }
}

TEST_F(MarkerBehaviour, TheHeadingFollowsTheOwnerTakesTheFixedOneOrStays) {
  struct TCase {
    bool UpdateDirection, UseCustomDir;
    TXMapPoint Expected;
  };
  // A plain scene object turned to +Z; the fixed heading points to -X.
  const TCase cases[] = {{true, true, {0, 1}}, {false, true, {-1, 0}}, {false, false, {0.6f, 0.8f}}};
  for (const TCase& c : cases) {
    TKVRBaseSceneObject owner;
    owner.Direction()->SetAsAffineVector({0, 0, 1});
    TMarker* marker = MarkerOf(&owner);
    EXPECT_FALSE(marker->OwnerIsGameObject);
    marker->UpdateDirection = c.UpdateDirection;
    marker->UseCustomDir = c.UseCustomDir;
    marker->SetAffineVectorProperty("CustomDir", -1, 0, 0);
    const int32_t slot = Make(marker, "flag");
    ASSERT_GE(slot, 0);
    Slot(slot)->SetDirection(0.6f, 0.8f);
    marker->Update(false);
    EXPECT_EQ(Slot(slot)->Direction, c.Expected) << c.UpdateDirection << c.UseCustomDir;
  }
}

TEST_F(MarkerBehaviour, ASlotTheMinimapGivesToAnotherObjectIsForgottenAndMadeAnew) {
  TXGameObject* first = Unit({10, 0, 20});
  TXGameObject* second = Unit({70, 0, 80});
  TMarker* mine = MarkerOf(first);
  const int32_t slot = Make(mine, "unit");
  ASSERT_GE(slot, 0);
  Map.FreePrimitiveSlot(slot);
  TMarker* theirs = MarkerOf(second);
  ASSERT_EQ(Make(theirs, "flag"), slot);

  // Without leave to make one, the update only forgets the slot; with it, a new marker of the
  // behaviour's own kind comes in a new slot and the other object keeps its marker.
  mine->Update(false);
  EXPECT_EQ(mine->PrimitiveIndex, -1);
  mine->Update(true);
  const int32_t renewed = mine->PrimitiveIndex;
  ASSERT_GE(renewed, 0);
  EXPECT_NE(renewed, slot);
  EXPECT_EQ(Slot(renewed)->Owner.Get(), first);
  EXPECT_EQ(KindOf(renewed), "unit");
  EXPECT_EQ(Slot(slot)->Owner.Get(), second);
  EXPECT_EQ(Slot(slot)->Position, (TXMapPoint{70, 80}));

  // Freeing the behaviour frees its marker only.
  delete mine;
  EXPECT_EQ(Slot(renewed), nullptr);
  EXPECT_NE(Slot(slot), nullptr);
}

TEST_F(MarkerBehaviour, AGameObjectFreedTakesItsMarkerWithIt) {
  TXGameObject* unit = Unit({10, 0, 20});
  TXGameObject* other = Unit({70, 0, 80});
  const int32_t slot = Make(MarkerOf(unit), "unit");
  const int32_t kept = Make(MarkerOf(other), "flag");
  ASSERT_GE(slot, 0);
  ASSERT_GE(kept, 0);
  delete unit;
  EXPECT_EQ(Slot(slot), nullptr);
  ASSERT_NE(Slot(kept), nullptr);
  EXPECT_EQ(Slot(kept)->Owner.Get(), other);
}

TEST_F(MarkerBehaviour, ScriptsAttachSlotsRenameKindsAndRelease) {
  TXGameObject* unit = Unit({10, 0, 20});
  TMarker* marker = MarkerOf(unit);
  const int32_t flag = Map.CreatePrimitiveSlot("flag");
  ASSERT_GE(flag, 0);

  // A behaviour without a kind takes the marker's own.
  marker->SetIntProperty("PrimitiveIndex", flag);
  EXPECT_EQ(marker->GetIntProperty("PrimitiveIndex"), flag);
  EXPECT_EQ(marker->GetStringProperty("Name"), "flag");
  EXPECT_TRUE(marker->Enabled);
  EXPECT_EQ(Slot(flag)->Owner.Get(), unit);

  // An unknown kind changes nothing; a known one changes the attached marker too.
  marker->SetStringProperty("MMPrimitiveItemName", "tower");
  EXPECT_EQ(marker->GetItemName(), "flag");
  marker->SetStringProperty("MMPrimitiveItemName", "Unit");
  EXPECT_EQ(KindOf(flag), "unit");
  marker->SetStringProperty("GetOrCreate", "tower");
  EXPECT_EQ(marker->PrimitiveIndex, flag);

  // Attaching elsewhere releases the slot held; a slot outside the minimap leaves none.
  marker->AttachToSlot(Map.GetPrimitiveCount());
  EXPECT_EQ(marker->PrimitiveIndex, -1);
  EXPECT_EQ(Slot(flag), nullptr);

  marker->SetStringProperty("GetOrCreatePrimitive", "");
  const int32_t made = marker->PrimitiveIndex;
  ASSERT_GE(made, 0);
  EXPECT_EQ(KindOf(made), "unit");
  marker->SetStringProperty("Release", "");
  EXPECT_EQ(marker->PrimitiveIndex, -1);
  EXPECT_EQ(Slot(made), nullptr);
  EXPECT_EQ(Make(marker, "tower"), -1);
}

TEST_F(MarkerBehaviour, BothStoredFormsKeepTheSettingsAndAttachAMarkerOnReading) {
  TXGameObject* unit = Unit({10, 0, 20});
  TMarker* marker = MarkerOf(unit);
  marker->SetItemName("flag");
  marker->Interval = 400;
  marker->AutoDestroy = false;
  marker->UpdateDirection = false;
  marker->UseCustomDir = true;
  marker->CustomDir = {0, 0, -1};
  auto expectCopy = [&](TKVRBaseSceneObject* owner, const char* form) {
    auto* copy = dynamic_cast<TMarker*>(owner->Behaviours()->GetItems(0));
    ASSERT_NE(copy, nullptr) << form;
    EXPECT_EQ(copy->GetItemName(), "flag") << form;
    EXPECT_EQ(copy->Interval, 400) << form;
    EXPECT_FALSE(copy->AutoDestroy) << form;
    EXPECT_FALSE(copy->UpdateDirection) << form;
    EXPECT_TRUE(copy->UseCustomDir) << form;
    EXPECT_EQ(copy->CustomDir, (TAffineVector{0, 0, -1})) << form;
    ASSERT_GE(copy->PrimitiveIndex, 0) << form;
    EXPECT_TRUE(copy->Enabled) << form;
    TXPrimitive* p = Slot(copy->PrimitiveIndex);
    EXPECT_EQ(p->Owner.Get(), owner) << form;
    EXPECT_EQ(p->Direction, (TXMapPoint{0, -1})) << form;
  };

  TKVRParserStruct node;
  ASSERT_TRUE(marker->PropertiesToParser(&node));
  EXPECT_EQ(node.ReadString("MMPrimitiveItemName"), "flag");
  TXGameObject* fromText = Unit({1, 0, 2});
  ASSERT_TRUE(MarkerOf(fromText)->PropertiesFromParser(&node));
  expectCopy(fromText, "text");

  TMemoryStream stream;
  WriteBehavioursBlock(*unit->Behaviours(), stream);
  stream.SetPosition(0);
  TXGameObject* fromBinary = Unit({3, 0, 4});
  std::string unknown;
  ASSERT_TRUE(ReadBehavioursBlock(*fromBinary->Behaviours(), stream, unknown));
  expectCopy(fromBinary, "binary");
}

}  // namespace
