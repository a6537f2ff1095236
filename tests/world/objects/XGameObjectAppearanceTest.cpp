// What a game object shows: the library actor, the mesh and material picked from its class (at
// random where asked, and by the season), the animation modes, children following their parent's
// frames, and the proxy's frame events running their states.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XPropertyEffects.h"

namespace kvr {
namespace {

using test::MakeObject;
using test::Notes;
using test::TTestClass;

// A library with one actor of three meshes, two animations and a material library.
class GameObjectAppearanceTest : public testing::Test {
protected:
  void SetUp() override {
    Notes().clear();
    Project.Library = &Library;
    Players.SetProject(&Project);
    Players.AddPlayer();
    TXLODActorLibItem* item = Library.Add();
    item->SetLibActorName("Walker");
    TXLODActor* actor = item->LODActor();
    for (const char* name : {"Body", "Cart", "Flag"}) actor->AddCollection()->Name = name;
    for (auto [name, from, to] : {std::tuple{"walk", 0, 10}, std::tuple{"die", 20, 30}}) {
      TXAnimation* a = actor->OwnAnimations().Add();
      a->SetName(name);
      a->SetEndFrame(to);
      a->SetStartFrame(from);
    }
    for (const char* name : {"plain", "s0", "s1", "s2", "w0", "w1", "w2", "odd"})
      Materials.Materials().Add()->SetName(name);
    actor->Material()->SetMaterialLibrary(&Materials);
    TXActorProperty* a = Class.Set.ActorProperty();
    a->Enabled = true;
    a->LODActorName = "walker";
    a->DefaultMeshName = "Cart";
  }
  TTestClass& NewClass(const std::string& ABaseName) { return Classes.emplace_back(ABaseName); }
  TXGameObject* Make(TXProperties& AClass) { return MakeObject(Space, Players.GetPlayer(0), AClass); }
  TXMeshMaterialProperty* MeshMaterials(int32_t AMesh) {
    TXMaterialProperty* m = Class.Set.MaterialProperty();
    m->Enabled = true;
    m->SetMeshCount(3);
    return m->GetMesh(AMesh);
  }

  test::TTestProject Project;
  TXPlayers Players;
  TXLODActorLibrary Library;
  TKVRMaterialLibrary Materials;
  TTestClass Class{"Walker"};
  std::deque<TTestClass> Classes;  // outlive the objects
  test::TTestSpace Space;
};

TEST_F(GameObjectAppearanceTest, ActorAndDefaultMeshFromTheClass) {
  TXGameObject* o = Make(Class.Set);
  EXPECT_EQ(o->GetLODActor(), Library.GetItem(0)->LODActor());
  EXPECT_EQ(o->GetLODActorName(), "Walker");
  EXPECT_EQ(o->GetActorName(), "Cart");
  o->SetActorName("Flag");
  EXPECT_EQ(o->GetActorIndex(), 2);
  o->SetActorName("nothing");  // unknown: kept
  EXPECT_EQ(o->GetActorIndex(), 2);
}

TEST_F(GameObjectAppearanceTest, RandomMeshesAreDrawnAmongTheUsableOnes) {
  TXActorProperty* a = Class.Set.ActorProperty();
  a->RandomMeshName = true;
  a->SetMeshUseable(0, true);
  a->SetMeshUseable(1, false);
  a->SetMeshUseable(2, true);
  SetRandSeed(1234);
  std::set<int32_t> seen;
  for (int i = 0; i < 60; ++i) {
    TXGameObject* o = Make(Class.Set);
    seen.insert(o->GetActorIndex());
    delete o;
  }
  EXPECT_EQ(seen, (std::set<int32_t>{0, 2}));
  // No usable mesh: the default one stays.
  a->SetMeshUseable(0, false);
  a->SetMeshUseable(2, false);
  EXPECT_EQ(Make(Class.Set)->GetActorName(), "Cart");
}

TEST_F(GameObjectAppearanceTest, MaterialsFromTheClassAndTheSeason) {
  TXMeshMaterialProperty* cart = MeshMaterials(1);
  cart->DefaultMaterialName = "missing";
  TXGameObject* o = Make(Class.Set);
  EXPECT_EQ(o->GetMaterialIndex(), -1);
  EXPECT_EQ(o->GetLibMaterial(), nullptr);
  EXPECT_EQ(o->GetMaterialName(), "");
  delete o;

  cart->DefaultMaterialName = "s2";
  cart->UseSeasonMaterial = true;
  for (const char* n : {"s0", "s1", "s2"}) cart->UseableSummerMaterials().Add(n);
  for (const char* n : {"w0", "w1", "w2"}) cart->UseableWinterMaterials().Add(n);
  Project.Season = 0;
  o = Make(Class.Set);
  EXPECT_EQ(o->GetMaterialName(), "s2");
  ASSERT_NE(o->GetLibMaterial(), nullptr);
  EXPECT_EQ(o->GetLibMaterial()->Name(), "s2");
  Project.Season = 2;
  o->RefreshSeasonMaterial();
  EXPECT_EQ(o->GetMaterialName(), "w2");  // the same place in the winter list
  o->SetMaterialName("odd");
  o->RefreshSeasonMaterial();
  EXPECT_EQ(o->GetMaterialName(), "odd");  // in no list: kept
  o->SetUseableMaterialByIndex(1);
  EXPECT_EQ(o->GetMaterialName(), "w1");  // the season's list

  // A random pick from the season's list.
  cart->RandomMaterialName = true;
  SetRandSeed(99);
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) seen.insert(Make(Class.Set)->GetMaterialName());
  EXPECT_EQ(seen, (std::set<std::string>{"w0", "w1", "w2"}));
}

TEST_F(GameObjectAppearanceTest, StoppingAPlayOnceAnimationShowsItsEnd) {
  Class.Set.FrameAnimationProperty()->Enabled = true;
  TXGameObject* o = Make(Class.Set);
  o->SetFrameAnimationByName("die");
  TXLODProxyActor* p = o->ProxyActor();
  EXPECT_EQ(p->StartFrame, 20);
  EXPECT_EQ(p->EndFrame, 30);
  EXPECT_EQ(o->GetFrameAnimationName(), "die");
  o->SetAnimationMode(aamPlayOnce);
  p->CurrentFrame = 24;
  o->SetAnimationMode(aamNone);
  EXPECT_EQ(p->CurrentFrame, 30);
  EXPECT_EQ(o->GetAnimationMode(), aamNone);
  o->SetAnimationMode(aamLoop);
  p->CurrentFrame = 24;
  o->SetAnimationMode(aamNone);  // only a play-once range jumps to its end
  EXPECT_EQ(p->CurrentFrame, 24);
  o->SetFrameOffset(0.5f);
  EXPECT_EQ(p->CurrentFrame, 25);
}

TEST_F(GameObjectAppearanceTest, ChildrenFollowTheParentsFramesByTheirOption) {
  Class.Set.FrameAnimationProperty()->Enabled = true;
  TXGameObject* parent = Make(Class.Set);
  struct TCase {
    TXFrameAnimationSynchronizeOption Option;
    const char* Shown;
  } cases[] = {{fasoFrame, "die"}, {fasoInherited, "die"}, {fasoAnimation, "die"}, {fasoNone, "walk"}};
  for (const TCase& c : cases) {
    TTestClass& flag = NewClass("Flag");
    flag.Set.ActorProperty()->Assign(Class.Set.ActorProperty());
    flag.Set.FrameAnimationProperty()->Enabled = true;
    flag.Set.FrameAnimationProperty()->FrameAnimationSynchronizeOption = c.Option;
    TXGameObject* child = MakeObject(*parent, Players.GetPlayer(0), flag.Set);
    parent->SetFrameAnimationByName("die");
    parent->ProxyActor()->CurrentFrame = 27;
    child->SetFrameAnimationByName("walk");
    EXPECT_EQ(child->ProxyActor()->StartFrame, c.Option == fasoNone ? 0 : 20) << int(c.Option);
    if (c.Option == fasoFrame || c.Option == fasoInherited) {
      EXPECT_EQ(child->ProxyActor()->CurrentFrame, 27);
      // Drawing the child copies the parent's frame again, whatever its own mode.
      parent->ProxyActor()->CurrentFrame = 29;
      child->ProxyActor()->AnimationMode = aamLoop;
      child->FollowParentAnimation();
      EXPECT_EQ(child->ProxyActor()->CurrentFrame, 29);
    }
    delete child;
  }
}

TEST_F(GameObjectAppearanceTest, FrameEventsRunTheirStatesThenTheHandlers) {
  test::AddNotingState(Class.Set, "Stepped");
  test::AddNotingState(Class.Set, "Ended");
  TXGameObject* o = Make(Class.Set);
  o->OnStateFrameChanged = "Stepped";
  o->OnStateEndFrameReached = "Ended";
  o->FrameChangedHandler = [](TXGameObject*) { Notes().push_back("frame handler"); };
  o->StartFrameReachedHandler = [](TXGameObject*) { Notes().push_back("start handler"); };
  TXLODProxyActor* p = o->ProxyActor();
  p->OnFrameChanged(p);
  p->OnEndFrameReached(p);
  p->OnStartFrameReached(p);  // no state named: the handler alone
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Stepped", "frame handler", "Ended", "start handler"}));
}

TEST_F(GameObjectAppearanceTest, TransformationFramesPlaceTheObject) {
  TXGameObject* o = MakeObject(Space, Players.GetPlayer(0), Class.Set, {5, 0, 0});
  TXLODActor* actor = o->GetLODActor();
  ASSERT_NE(actor, nullptr);
  TMatrix4f m;
  EXPECT_FALSE(o->GetTLFMatrix(m));  // no frames
  TSkeletonFrame& frames = actor->TransformationFrameList();
  frames.Translations.Add(0, 0, 0);
  frames.Translations.Add(1, 2, 3);
  frames.Orientations.Add(TQuaternion{0, 0, 0, 1});
  frames.Orientations.Add(TQuaternion{0, 0, 0, 1});
  frames.FlushMatrices();
  o->ProxyActor()->CurrentFrame = 1;
  EXPECT_FALSE(o->GetTLFMatrix(m));  // frames, but the actor does not animate by them
  actor->Reference = aarTransform;
  ASSERT_TRUE(o->GetTLFMatrix(m));
  EXPECT_EQ(m[3].X, 1);
  EXPECT_EQ(m[3].Z, 3);
  o->GetTLFAbsoluteMatrix(m);
  EXPECT_EQ(m[3].X, 6);
  EXPECT_EQ(m[3].Y, 2);
  // Stopping shows the identity frame, which the actor adds after its own.
  o->TLFAnimationStop();
  EXPECT_EQ(o->GetAnimationMode(), aamNone);
  EXPECT_EQ(o->ProxyActor()->CurrentFrame, 2);
  EXPECT_EQ(o->ProxyActor()->StartFrame, 2);
  ASSERT_TRUE(o->GetTLFMatrix(m));
  EXPECT_EQ(m[3].X, 0);
}

// A record shows the actor it stored when the object shows another one, and leaves the shown one
// when it stored that one or none.
TEST_F(GameObjectAppearanceTest, ARecordShowsTheActorItStored) {
  TXLODActorLibItem* runner = Library.Add();
  runner->SetLibActorName("Runner");
  runner->LODActor()->AddCollection()->Name = "Legs";
  struct TCase {
    const char* Saved;  // the actor the saved object shows; nullptr for none
    const char* Read;   // the actor the reading object shows afterwards
  } cases[] = {{"Runner", "Runner"}, {"Walker", "Walker"}, {nullptr, "Walker"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Saved ? c.Saved : "none");
    TXGameObject* saved = Make(Class.Set);
    if (c.Saved)
      saved->SetLODActorName(c.Saved);
    else
      saved->SetLODActor(nullptr);
    ASSERT_EQ(saved->GetLODActorName(), c.Saved ? c.Saved : "");
    TMemoryStream stream;
    saved->SaveRecord(&stream);
    TXGameObject* read = Make(Class.Set);
    ASSERT_EQ(read->GetLODActorName(), "Walker");
    stream.SetPosition(0);
    EXPECT_TRUE(read->LoadRecord(&stream));
    EXPECT_EQ(read->GetLODActorName(), c.Read);
  }
}

}  // namespace
}  // namespace kvr
