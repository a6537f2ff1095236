// Child objects (attaching, the auto children of a class, lookups, re-parenting with the absolute
// matrix kept) and the decal, sound, particle, behaviour and selection settings as the service
// doubles see them.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "models/XLODProxyActor.h"
#include "tests/world/behaviours/TestBehaviours.h"
#include "tests/world/objects/ChildrenFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertySelection.h"
#include "world/objects/XTrackPoint.h"

namespace kvr::test {
namespace {

using ChildrenTest = ObjectWorldTest;

// One child entry of the class's auto children for mesh AMesh.
TXChildProperty* AddAutoChild(TXProperties& AClass, const std::string& ARace, const std::string& ABase,
                              TXChildOption AOption = achildRequered, int32_t AMesh = 0) {
  // Grows the mesh list until index AMesh exists, then appends one entry to that mesh. On an empty
  // property, AMesh 1 adds meshes 0 and 1, while a second call for the same mesh adds just another
  // entry. The entry is returned so that a caller can set further fields, such as StartStateName,
  // before an object is made.
  TXAutoChildrenProperty* auto_ = AClass.AutoChildrenProperty();
  auto_->Enabled = true;
  while (auto_->GetMeshCount() <= AMesh) auto_->AddMesh();
  TXChildProperty* c = auto_->GetMesh(AMesh)->AddChild();
  c->RaceName = ARace;
  c->BaseName = ABase;
  c->Option = AOption;
  return c;
}

// Compares all sixteen elements within 1e-5 rather than exactly, because the two matrices may be
// reached by different float arithmetic. A failure prints the row and column that differ.
void ExpectMatrixNear(const TMatrix4f& A, const TMatrix4f& B) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(A[r][c], B[r][c], 1e-5) << r << "," << c;
}

TEST_F(ChildrenTest, AttachedChildrenTakeTheParentsPlayerAndAreCountedFromOne) {
  AddType("Humans", "Cart");
  AddType("Humans", "Rider");
  TXGameObject* cart = Make("Humans", "Cart");
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->GetCountChild(), 0);
  EXPECT_EQ(cart->GetChildObject(0), nullptr);

  // A top-level object of another player moved under the cart.
  TXGameObject* loose = Make("Humans", "Rider", {3, 0, 4}, 1);
  // The position has to be non-zero here, or the X of 0 expected after AddChild would not show
  // that attaching reset it.
  loose->Position()->SetPoint(3, 0, 4);
  cart->AddChild(loose);
  EXPECT_EQ(loose->Player, cart->Player);
  EXPECT_FALSE(loose->TopLevel());
  EXPECT_TRUE(loose->UsesParentMatrix());
  EXPECT_EQ(loose->Position()->X(), 0);

  // The race is written in lower case on purpose: type names are matched without regard to case.
  TXGameObject* made = cart->CreateChildObject("Rider", "humans");
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->TopLevel());
  EXPECT_EQ(made->Player, cart->Player);
  EXPECT_EQ(cart->GetCountChild(), 2);
  // Indexes run from 0 to GetCountChild() - 1. With two children the newer one is at 1, and both 2
  // and -1 give nullptr instead of reading outside the list.
  EXPECT_EQ(cart->GetChildObject(1), made);
  EXPECT_EQ(cart->GetChildObject(2), nullptr);
  EXPECT_EQ(cart->GetChildObject(-1), nullptr);
  // An unknown race and an unknown base under a known race both give nullptr.
  EXPECT_EQ(cart->CreateChildObject("Rider", "Orcs"), nullptr);
  EXPECT_EQ(cart->CreateChildObject("Dragon", "Humans"), nullptr);
  // Without a player nothing is made by CreateChildObject; AddNewChildObject does not ask.
  auto* bare = Partition.AddNewChild<TXGameObject>();
  EXPECT_EQ(bare->CreateChildObject("Rider", "Humans"), nullptr);
  EXPECT_NE(bare->AddNewChildObject("Rider", "Humans"), nullptr);
}

// Works on a repeatable random sequence: each run reseeds, makes towers one after another and
// notes which of them got their flag. Comparing two runs then shows how many draws each tower
// takes.
TEST_F(ChildrenTest, OptionOneChildrenAppearInAboutHalfAndEveryOptionTakesADraw) {
  AddType("Humans", "Flag");
  TXProperties& tower = AddType("Humans", "Tower");
  AddAutoChild(tower, "Humans", "Flag", achildAdditional);
  auto countFlags = [&](int32_t AObjects, std::vector<bool>* AMade) {
    // Both runs must start from the same seed, since their results are compared object by object
    // below.
    SetRandSeed(4711);
    int32_t made = 0;
    for (int32_t i = 0; i < AObjects; ++i) {
      TXGameObject* o = Make("Humans", "Tower");
      const bool has = o->GetCountChild() == 1;
      made += has;
      if (AMade) AMade->push_back(has);
      delete o;
    }
    return made;
  };
  std::vector<bool> before, after;
  const int32_t made = countFlags(1000, &before);
  // With a chance of one half, 1000 towers give about 500 flags with a standard deviation near 16,
  // so these bounds lie more than four deviations away.
  EXPECT_GT(made, 430);
  EXPECT_LT(made, 570);
  // A disabled entry after it is never made, yet its draw moves the sequence.
  AddAutoChild(tower, "Humans", "Flag", achildDisabled);
  countFlags(100, &after);
  // Cut to the length of the second run; vectors of 1000 and 100 entries would differ whatever the
  // draws were.
  before.resize(100);
  EXPECT_NE(before, after);
  // One entry takes one draw per tower and two entries take two, so tower i of the second run
  // decides its flag with draw 2i. Towers 0, 1 and 2 there match towers 0, 2 and 4 of the first
  // run.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(before[size_t(i) * 2], after[size_t(i)]);
}

TEST_F(ChildrenTest, AMeshChangeMakesTheChildrenOfTheNewMesh) {
  AddType("Humans", "Wheel");
  AddNotingState(AddType("Humans", "Sail"), "Hoist");
  TXProperties& cart = AddType("Humans", "Cart");
  AddAutoChild(cart, "Humans", "Wheel", achildRequered, 0);
  AddAutoChild(cart, "Humans", "Wheel", achildRequered, 0);
  AddAutoChild(cart, "Humans", "Sail", achildRequered, 1)->StartStateName = "Hoist";
  TXLODActor actor;
  actor.AddCollection()->Name = "Land";
  actor.AddCollection()->Name = "Boat";
  actor.RenumberCollections();
  TXGameObject* o = Make("Humans", "Cart");
  // No actor is set yet, and the object has the two wheels listed for mesh 0.
  ASSERT_EQ(o->GetCountChild(), 2);
  o->SetLODActor(&actor);
  o->SetActorName("Boat");
  ASSERT_EQ(o->GetActorIndex(), 1);
  // The count of 1 shows that the two wheels of mesh 0 are gone and were not kept beside the sail.
  ASSERT_EQ(o->GetCountChild(), 1);
  EXPECT_EQ(o->GetChildObject(0)->GetBaseName(), "Sail");
  // The child's start state ran exactly once, although both the actor and the mesh were changed.
  EXPECT_EQ(Notes(), std::vector<std::string>{"Hoist"});
  // The actor is a local of this test and the object is not deleted here, so it must let go of the
  // actor before the body ends.
  o->SetLODActor(nullptr);
}

// The tree is hall with roomA, roomB and chestB, and chest inside roomA. A deep search visits
// roomA, chest, roomB, chestB; a shallow one skips chest.
TEST_F(ChildrenTest, LookupsSearchEachSubtreeRightAfterItsChild) {
  for (const char* base : {"Hall", "Room", "Chest"}) AddType("Humans", base);
  TXGameObject* hall = Make("Humans", "Hall");
  TXGameObject* roomA = hall->CreateChildObject("Room", "Humans");
  TXGameObject* chest = roomA->CreateChildObject("Chest", "Humans");
  TXGameObject* roomB = hall->CreateChildObject("Room", "Humans");
  TXGameObject* chestB = hall->CreateChildObject("Chest", "Humans");
  chest->SetCustomName("gold");
  roomB->SetCustomName("GOLD");
  chestB->SetCustomName("spare");
  // Two objects match when case is ignored. The deep search meets chest first, though roomB is
  // nearer to the hall; a search level by level would return roomB.
  EXPECT_EQ(hall->GetChildByCustomName("Gold", true), chest);
  EXPECT_EQ(hall->GetChildByCustomName("Gold", false), roomB);
  EXPECT_EQ(hall->GetChildByCustomName("none", true), nullptr);
  EXPECT_EQ(hall->GetChildByRaceAndBase("humans", "room", false), roomA);
  EXPECT_EQ(hall->GetChildByRaceAndBase("", "Chest", true), chest);
  EXPECT_EQ(hall->GetChildByRaceAndBase("", "Chest", false), chestB);
  EXPECT_EQ(hall->GetChildByRaceAndBase("Elves", "Chest", true), nullptr);
}

TEST_F(ChildrenTest, ParentToChildAbsoluteKeepsTheAbsoluteMatrix) {
  AddType("Humans", "Ship");
  AddType("Humans", "Crate");
  TXGameObject* ship = Make("Humans", "Ship", {10, 0, -4});
  ship->TurnBy(30);
  // Both scales are uniform, so the crate's matrix relative to the turned ship has no shear and
  // can be expressed as position, rotation and scale.
  ship->Scale()->SetVector(2, 2, 2);
  TXGameObject* crate = Make("Humans", "Crate", {12, 1, -3});
  crate->PitchBy(15);
  crate->TurnBy(-40);
  crate->Scale()->SetVector(0.5f, 0.5f, 0.5f);
  // A copy taken before the move, as the call below rewrites the crate's own matrix.
  const TMatrix4f before = crate->GetAbsoluteMatrix();
  const int32_t listed = Player(0)->GameObjectCount();

  crate->ParentToChildAbsolute(ship);
  EXPECT_EQ(crate->Parent(), ship);
  EXPECT_FALSE(crate->TopLevel());
  EXPECT_FALSE(crate->UsesParentMatrix());
  EXPECT_EQ(crate->SpaceChild(), nullptr);
  // A child is no longer listed with the player's objects, so the count falls by one.
  EXPECT_EQ(Player(0)->GameObjectCount(), listed - 1);
  ExpectMatrixNear(crate->GetAbsoluteMatrix(), before);
  // The local scale makes up for the parent's: 0.5 / 2 = 0.25.
  EXPECT_NEAR(crate->Scale()->X(), 0.25f, 1e-6);
  EXPECT_FALSE(ship->IsIdentityChild());

  // Under a child nothing happens.
  TXGameObject* barrel = Make("Humans", "Crate", {1, 0, 1});
  barrel->ParentToChildAbsolute(crate);
  EXPECT_EQ(barrel->Parent(), &Partition);
  EXPECT_TRUE(barrel->TopLevel());
}

TEST_F(ChildrenTest, IdentityChildFlagsFollowTheChildrensMatrices) {
  AddType("Humans", "Tower");
  AddType("Humans", "Flag");
  TXGameObject* tower = Make("Humans", "Tower");
  TXGameObject* flag = tower->CreateChildObject("Flag", "Humans");
  TXGameObject* pennant = flag->CreateChildObject("Flag", "Humans");
  EXPECT_TRUE(tower->TryRootUseNoChildrenRecTransformation());
  // Starts at 5 so that the 0 expected below proves the call sets the count itself.
  int32_t count = 5;
  tower->SetupIdentityRecTransformation(count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(tower->IsIdentityChild());

  pennant->Position()->SetPoint(0, 2, 0);
  EXPECT_FALSE(pennant->TryRootUseNoChildrenRecTransformation());
  // The call was made on the pennant, yet the tower two levels up has lost its flag as well.
  EXPECT_FALSE(tower->IsIdentityChild());
  count = 0;
  tower->SetupIdentityRecTransformation(count);
  // One object, the pennant, now needs a matrix of its own.
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(pennant->UsesParentMatrix());
  // The two flags answer different questions. The flag object has not moved and still uses its
  // parent's matrix, but it is no identity child because the pennant below it has moved.
  EXPECT_TRUE(flag->UsesParentMatrix());
  EXPECT_FALSE(flag->IsIdentityChild());
  EXPECT_FALSE(tower->IsIdentityChild());
}

TEST_F(ChildrenTest, ChildTrackPointFollowsTheParents) {
  TXProperties& horse = AddType("Humans", "Horse");
  horse.MoveProperty()->Enabled = true;
  AddType("Humans", "Rider");
  TXGameObject* h = Make("Humans", "Horse");
  ASSERT_TRUE(h->HasOwnTrackPoint());
  h->TrackPoint()->Fly = true;
  TXGameObject* rider = h->CreateChildObject("Rider", "Humans");
  rider->AssignTrackPointFromParent();
  ASSERT_TRUE(rider->HasOwnTrackPoint());
  // The rider gets a separate track point that carries over the horse's settings, here Fly.
  EXPECT_NE(rider->TrackPoint(), h->TrackPoint());
  EXPECT_TRUE(rider->TrackPoint()->Fly);
  // Made from the Rider type, whose MoveProperty was not enabled here, so this parent has no track
  // point to pass on and the rider loses its own.
  TXGameObject* tower = Make("Humans", "Rider");
  rider->MoveTo(tower);
  rider->AssignTrackPointFromParent();
  EXPECT_FALSE(rider->HasOwnTrackPoint());
}

TEST_F(ChildrenTest, DecalSoundParticlesAndEffectsReachTheServices) {
  // The behaviour and effect are named by strings in the class, so their classes must be
  // registered before the object is made.
  RegisterTestBehaviours();
  TXProperties& fire = AddType("Humans", "Campfire");
  TXDecalProperty* decal = fire.DecalProperty();
  decal->Enabled = true;
  decal->DefaultDecalName = "Ashes";
  TXSoundProperty* sound = fire.SoundProperty();
  sound->Enabled = true;
  sound->SoundLibraryName = "ambient";
  sound->SoundSourceName = "Crackle";
  sound->SoundRadius = 12;
  sound->SoundVolume = 0.5f;
  TXPFXProperty* pfx = fire.PFXProperty();
  pfx->Enabled = true;
  // The list is split at commas, outer blanks are dropped and quotes hold a name with a space
  // together, giving Smoke and Fire sparks.
  pfx->LibSourceName = " Smoke, \"Fire sparks\" ";
  pfx->BehaviourClass = "TTestWheelBehaviour";
  pfx->BehaviourStruct().WriteSingle("Radius", 6);
  pfx->EffectClass = "TTestGlowEffect";

  TXGameObject* o = Make("Humans", "Campfire", {5, 0, 7});
  ASSERT_EQ(Decals.Decals.size(), 1u);
  TTestDecal* d = Decals.Decals[0].get();
  EXPECT_EQ(o->Decal, d);
  EXPECT_EQ(d->Template, "Ashes");
  EXPECT_EQ(d->Tag, o);
  EXPECT_EQ(d->Position.X, 5);
  // Moving the object is enough: the decal follows without a further call.
  o->Position()->SetPoint(8, 0, 9);
  EXPECT_EQ(d->Position.Z, 9);

  ASSERT_EQ(Sounds.Played.size(), 1u);
  EXPECT_EQ(Sounds.Played[0].Object, o);
  EXPECT_EQ(Sounds.Played[0].Sound, "Crackle");
  EXPECT_EQ(Sounds.Played[0].Radius, 12);
  EXPECT_EQ(Sounds.Played[0].Volume, 0.5f);
  EXPECT_NE(o->GetSoundLibrary(), nullptr);

  ASSERT_EQ(Particles.Made.size(), 2u);
  EXPECT_EQ(Particles.Made[0].second, "Smoke");
  EXPECT_EQ(Particles.Made[1].second, "Fire sparks");

  auto* wheel = dynamic_cast<TTestWheelBehaviour*>(o->Behaviours()->GetByClass(KVRItemClassOf<TTestWheelBehaviour>()));
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(wheel->Radius, 6);
  EXPECT_EQ(o->Behaviours()->Count(), 1);
  ASSERT_EQ(o->Effects()->Count(), 1);
  EXPECT_NE(dynamic_cast<TTestGlowEffect*>(o->Effects()->GetItems(0)), nullptr);

  // Deleting the object also removes its decal from the service, so d must not be used after this.
  delete o;
  EXPECT_TRUE(Decals.Decals.empty());
  EXPECT_EQ(Decals.Removed, 1);
}

TEST_F(ChildrenTest, SelectionMaterialIsBoundToTheNamedLibraryFile) {
  TXProperties& knight = AddType("Humans", "Knight");
  TXSelectionProperty* selection = knight.SelectionProperty();
  selection->Enabled = true;
  selection->MaterialLibraryName = "select.mtl";
  selection->MaterialName = "Ring";
  TXLODActorLibrary library;
  TXMaterialLibraryInterfaceCollection interfaces;
  TXMaterialLibraryInterfaceItem* other = interfaces.Add();
  // A library with another file name comes first, so taking the first item would fail; the right
  // one is found by name, ignoring case.
  other->SetMaterialLibraryInterfaceFileName("other.mtl");
  TXMaterialLibraryInterfaceItem* item = interfaces.Add();
  item->SetMaterialLibraryInterfaceFileName("SELECT.MTL");
  item->MaterialLibraryInterface().AddMaterial("Ring");
  library.SetMaterialLibraryInterfaceCollection(&interfaces);
  Project.Library = &library;
  TXGameObject* o = Make("Humans", "Knight");
  TKVRMaterial& material = o->Properties()->SelectionProperty()->Material();
  EXPECT_EQ(material.MaterialLibrary(), item->MaterialLibraryInterface().MaterialLibrary());
  EXPECT_EQ(material.LibMaterialName(), "Ring");
  // The library and the interfaces are locals, so the object goes first and the project then drops
  // its pointer before they are destroyed.
  delete o;
  Project.Library = nullptr;
}

}  // namespace
}  // namespace kvr::test
