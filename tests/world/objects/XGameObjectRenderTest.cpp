// Game object pool registration and uniforms without GL: the per-actor acquire and release over a
// subtree, child objects keeping their own entries, a keyed child shader-LOD entry drawn by the
// partition, and the own uniform list following the actor's layout and handed to the children.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "models/KVRImposter.h"
#include "models/XDynamicUniforms.h"
#include "core/rtl/RtlRandom.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "models/XRenderPool.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {
namespace {

using test::TTestClass;

class GameObjectRenderTest : public testing::Test {
protected:
  void SetUp() override {
    Players.SetProject(&Project);
    Players.AddPlayer();
    Partition.SetSize(64, 64, 2, 2);
  }
  TXGameObject* Make(TKVRBaseSceneObject& AParent, TXLODActor* AActor, const TAffineVector& AAt = {1, 0, 1}) {
    TXGameObject* o = test::MakeObject(AParent, Players.GetPlayer(0), Class.Set, AAt);
    o->SetLODActor(AActor);
    o->AcquireRenderPools();
    return o;
  }
  static TXLODActor& Pooled(TXLODActor& AActor) {
    AActor.MeshPooled = true;
    AActor.MeshPoolMaxDist.Set(100);
    return AActor;
  }

  test::TTestProject Project;
  TXPlayers Players;
  TTestClass Class;
  TXSpacePartition Partition;
};

TEST_F(GameObjectRenderTest, PoolsAreTakenPerActorOverTheSubtreeAndChildrenKeepTheirOwn) {
  TXLODActor house, door;
  Pooled(house);
  Pooled(door);
  TXGameObject* top = Make(Partition, &house);
  TXGameObject* child = Make(*top, &door);
  TXGameObject* grandChild = Make(*child, &house);
  ASSERT_FALSE(child->TopLevel());
  TXSpaceChild* space = Partition.SpaceChildOf(top);
  ASSERT_NE(space->MeshPoolItem, nullptr);
  EXPECT_EQ(space->MeshPoolItem->Key, &house);
  // Child objects use the child pools and keep the entry on themselves.
  ASSERT_NE(child->RenderPoolItem, nullptr);
  EXPECT_EQ(child->RenderPoolItem->Key, &door);
  EXPECT_EQ(Partition.ChildMeshPool.GetCount(), 2);
  EXPECT_EQ(Partition.MeshPool.GetCount(), 1);

  top->ReleaseRenderPoolsForActor(&house);
  EXPECT_EQ(space->MeshPoolItem, nullptr);
  EXPECT_NE(child->RenderPoolItem, nullptr);
  EXPECT_EQ(grandChild->RenderPoolItem, nullptr);
  top->AcquireRenderPoolsForActor(&house);
  EXPECT_NE(space->MeshPoolItem, nullptr);
  EXPECT_NE(grandChild->RenderPoolItem, nullptr);

  top->ReleaseRenderPoolsRecursive();
  EXPECT_EQ(space->MeshPoolItem, nullptr);
  EXPECT_EQ(child->RenderPoolItem, nullptr);
  EXPECT_EQ(grandChild->RenderPoolItem, nullptr);
  top->AcquireRenderPoolsRecursive();
  EXPECT_NE(child->RenderPoolItem, nullptr);
  EXPECT_NE(grandChild->RenderPoolItem, nullptr);
  // An actor without pooling clears the slot.
  door.MeshPooled = false;
  child->AcquireRenderPools();
  EXPECT_EQ(child->RenderPoolItem, nullptr);
  Partition.DeleteChildren();
}

TEST_F(GameObjectRenderTest, ObjectsOfAnImpostoredSetShareOneImpostorItemAndGiveItBackOnRelease) {
  TXLODActor tree;
  tree.AddCollection();
  tree.SetImpostored(0, true);
  TKVRStaticImposterBuilder* builder = tree.GetCollection(0)->ImposterBuilder();
  ASSERT_NE(builder, nullptr);
  builder->SetMinDistance(40);
  TXGameObject* a = Make(Partition, &tree);
  TXGameObject* b = Make(Partition, &tree, {5, 0, 5});
  TXRenderPoolItem* item = Partition.SpaceChildOf(a)->ImposterPoolItem;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Partition.SpaceChildOf(b)->ImposterPoolItem, item);
  EXPECT_EQ(item->MinDist2(), 1600);
  ASSERT_EQ(builder->ImposterRegister().size(), 1u);
  EXPECT_EQ(builder->ImposterRegister()[0]->RequestCount, 2);
  a->ReleaseRenderPools();
  EXPECT_EQ(Partition.SpaceChildOf(a)->ImposterPoolItem, nullptr);
  EXPECT_EQ(builder->ImposterRegister()[0]->RequestCount, 1);
  // Acquiring again while holding the item takes no second request.
  b->AcquireRenderPools();
  EXPECT_EQ(builder->ImposterRegister()[0]->RequestCount, 1);
  b->ReleaseRenderPools();
  EXPECT_TRUE(builder->ImposterRegister().empty());
  // Objects that leave the partition or are freed give their requests back.
  a->AcquireRenderPools();
  b->AcquireRenderPools();
  ASSERT_EQ(builder->ImposterRegister()[0]->RequestCount, 2);
  FreeGameObject(a);
  EXPECT_EQ(builder->ImposterRegister()[0]->RequestCount, 1);
  Partition.DeleteChildren();
  EXPECT_TRUE(builder->ImposterRegister().empty());
}

TEST_F(GameObjectRenderTest, AnObjectTakenUnderAnotherKeepsItsPlaceInTheChildPools) {
  TXLODActor hull, crate;
  Pooled(hull);
  crate.AddCollection();
  crate.SetImpostored(0, true);
  TKVRStaticImposterBuilder* builder = crate.GetCollection(0)->ImposterBuilder();
  ASSERT_NE(builder, nullptr);
  TXShaderLOD* band = crate.ShaderLODList().Add();
  band->SetMaxDist(50);
  crate.ShaderLODList().UpdateRange();
  crate.ShaderLODList().Enabled = true;
  TXGameObject* ship = Make(Partition, &hull);
  TXGameObject* box = Make(Partition, &crate, {3, 0, 2});
  ASSERT_NE(Partition.SpaceChildOf(box)->ShaderLODList, nullptr);
  ASSERT_EQ(builder->ImposterRegister().size(), 1u);

  box->ParentToChildAbsolute(ship);
  ASSERT_EQ(box->Parent(), ship);
  // The impostor request went with the top-level entries; the list is now one of the child pool's.
  EXPECT_TRUE(builder->ImposterRegister().empty());
  ASSERT_NE(box->RenderShaderLODList, nullptr);
  EXPECT_EQ(Partition.ChildShaderLODPool.GetCount(), 1);
  EXPECT_EQ(Partition.ChildShaderLODPool.GetList(0), box->RenderShaderLODList);
  Partition.DeleteChildren();
}

// Objects made from a class whose library actor is pooled and impostored, with the material picked
// from the class (the default one, then at random among the usable ones): each object holds the
// entries of the material it shows, the impostors' requests are one an object, no entry is made for
// a material no object shows, and an object made again from a class follows the new choice.
TEST_F(GameObjectRenderTest, ObjectsMadeFromAClassHoldTheEntriesOfTheMaterialTheyShow) {
  TXLODActorLibrary library;
  TKVRMaterialLibrary materials;
  Project.Library = &library;
  TXLODActorLibItem* item = library.Add();
  item->SetLibActorName("Tree");
  TXLODActor& tree = Pooled(*item->LODActor());
  tree.AddCollection()->Name = "Trunk";
  tree.SetImpostored(0, true);
  TKVRStaticImposterBuilder* builder = tree.GetCollection(0)->ImposterBuilder();
  ASSERT_NE(builder, nullptr);
  for (const char* name : {"plain", "oak", "ash", "elm"}) materials.Materials().Add()->SetName(name);
  tree.Material()->SetMaterialLibrary(&materials);

  TXActorProperty* actor = Class.Set.ActorProperty();
  actor->Enabled = true;
  actor->LODActorName = "tree";
  actor->DefaultMeshName = "Trunk";
  TXMaterialProperty* material = Class.Set.MaterialProperty();
  material->Enabled = true;
  material->SetMeshCount(1);
  TXMeshMaterialProperty* entry = material->GetMesh(0);
  entry->DefaultMaterialName = "oak";

  struct TCase {
    const char* Name;
    bool Random;
    std::set<std::string> Shown;
  };
  const TCase cases[] = {{"the default material", false, {"oak"}}, {"a random usable one", true, {"ash", "elm"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    entry->RandomMaterialName = c.Random;
    entry->UseableMaterials().Clear();
    if (c.Random)
      for (const char* name : {"ash", "elm"}) entry->UseableMaterials().Add(name);
    SetRandSeed(7);
    std::vector<TXGameObject*> made;
    for (int i = 0; i < 12; ++i)
      made.push_back(test::MakeObject(Partition, Players.GetPlayer(0), Class.Set, {float(1 + i), 0, 1}));
    std::set<std::string> shown;
    std::set<TKVRLibMaterial*> held;
    for (TXGameObject* o : made) {
      TXSpaceChild* space = Partition.SpaceChildOf(o);
      ASSERT_NE(space, nullptr);
      ASSERT_NE(o->GetLibMaterial(), nullptr);
      shown.insert(o->GetMaterialName());
      held.insert(o->GetLibMaterial());
      ASSERT_NE(space->MeshPoolItem, nullptr);
      EXPECT_EQ(space->MeshPoolItem->Key, &tree);
      EXPECT_EQ(space->MeshPoolItem->Material, o->GetLibMaterial());
      ASSERT_NE(space->ImposterPoolItem, nullptr);
      ASSERT_NE(space->ImposterPoolItem->Key, nullptr);
      EXPECT_EQ(static_cast<const TImposter*>(space->ImposterPoolItem->Key)->ImpostoredMaterial, o->GetLibMaterial());
    }
    EXPECT_EQ(shown, c.Shown);
    // One impostor for each material shown, requested once by each of its objects.
    int32_t requests = 0;
    for (const TImposter* imposter : builder->ImposterRegister()) {
      EXPECT_TRUE(held.count(imposter->ImpostoredMaterial));
      requests += imposter->RequestCount;
    }
    EXPECT_EQ(builder->ImposterRegister().size(), held.size());
    EXPECT_EQ(requests, int32_t(made.size()));
    // The pools have an entry for each material shown and no other.
    std::set<TKVRLibMaterial*> pooled;
    for (int32_t i = 0; i < Partition.MeshPool.GetCount(); ++i) pooled.insert(Partition.MeshPool.GetItem(i)->Material);
    EXPECT_EQ(pooled, held);
    EXPECT_EQ(Partition.MeshPool.GetCount(), int32_t(held.size()));
    for (int32_t i = 0; i < Partition.ImposterPool.GetCount(); ++i)
      EXPECT_NE(Partition.ImposterPool.GetItem(i)->Key, nullptr);

    // Made again from the class while holding its entries: the entries follow the material shown.
    entry->RandomMaterialName = false;
    entry->DefaultMaterialName = "plain";
    TXGameObject* again = made.front();
    again->InitFromProperties(&Class.Set, {1, 0, 1});
    EXPECT_EQ(again->GetMaterialName(), "plain");
    EXPECT_EQ(Partition.SpaceChildOf(again)->MeshPoolItem->Material, again->GetLibMaterial());
    EXPECT_EQ(static_cast<const TImposter*>(Partition.SpaceChildOf(again)->ImposterPoolItem->Key)->ImpostoredMaterial,
              again->GetLibMaterial());
    requests = 0;
    for (const TImposter* imposter : builder->ImposterRegister()) requests += imposter->RequestCount;
    EXPECT_EQ(requests, int32_t(made.size()));
    entry->DefaultMaterialName = "oak";

    Partition.DeleteChildren();
    EXPECT_TRUE(builder->ImposterRegister().empty());
    Partition.MeshPool.Clear();
    Partition.ImposterPool.Clear();
  }
}

std::vector<int32_t>& DrawnKeys() {
  static std::vector<int32_t> keys;
  return keys;
}
void RecordKey(void*, TRenderContextInfo&, TXRenderPoolItem& AItem) { DrawnKeys().push_back(AItem.SortID); }

TEST_F(GameObjectRenderTest, AKeyedEntryOfTheChildShaderPoolIsDrawn) {
  DrawnKeys().clear();
  TXShaderLODList list;
  list.Add()->SetMaxDist(100);
  list.UpdateRange();
  TXRenderShaderLODList* bound =
      Partition.ChildShaderLODPool.GetOrAddList(&list, nullptr, 5, &RecordKey, nullptr, &RecordKey, nullptr);
  TXRenderShaderLODList* late =
      Partition.ChildShaderLODPool.GetOrAddList(&list, reinterpret_cast<TKVRLibMaterial*>(&list), 150, &RecordKey,
                                                nullptr, &RecordKey, nullptr);
  TXGameObject* a = Make(Partition, nullptr);
  TXGameObject* b = Make(Partition, nullptr);
  ASSERT_EQ(bound->AddToColorPool(a, 10), 0);
  ASSERT_EQ(late->AddToColorPool(b, 10), 0);
  TRenderContextInfo rci{};
  rci.Clear();
  Partition.DoRender(rci, true, true);
  EXPECT_EQ(DrawnKeys(), std::vector<int32_t>{5});
  // Nothing is left in either entry.
  EXPECT_EQ(bound->ColorPoolObjectsAt(10)->size(), 0u);
  EXPECT_EQ(late->ColorPoolObjectsAt(10)->size(), 0u);
  Partition.DeleteChildren();
}

TEST_F(GameObjectRenderTest, OwnUniformsFollowTheActorsLayoutAndPassToChildrenOfTheSameCount) {
  TXLODActor actor, other;
  actor.DynamicUniforms().AddUniform()->UniformIndex = 3;
  actor.DynamicUniforms().AddUniform()->UniformIndex = 4;
  TXGameObject* top = Make(Partition, &actor);
  // No uniforms on the actor: nothing is made.
  TXGameObject* plain = Make(*top, &other);
  plain->EnsureDynamicUniforms();
  EXPECT_EQ(plain->DynamicUniforms, nullptr);

  top->EnsureDynamicUniforms();
  ASSERT_NE(top->DynamicUniforms, nullptr);
  EXPECT_EQ(top->DynamicUniforms->Count(), 2);
  EXPECT_EQ(top->DynamicUniforms->SceneObject, top);
  // The same layout keeps the object's values.
  top->DynamicUniforms->GetUniform(0)->SetValue1f(0.5f);
  top->EnsureDynamicUniforms();
  EXPECT_EQ(top->DynamicUniforms->GetUniform(0)->GetValue1f(), 0.5f);
  // Another kind at an index replaces the values by the actor's.
  actor.DynamicUniforms().GetUniform(1)->UniformIndex = 7;
  top->EnsureDynamicUniforms();
  EXPECT_EQ(top->DynamicUniforms->GetUniform(0)->GetValue1f(), 0.0f);
  EXPECT_EQ(top->DynamicUniforms->GetUniform(1)->UniformIndex, 7);

  // Children whose list has the same count take a copy, and hand it further down.
  TXGameObject* same = Make(*top, &actor);
  TXGameObject* grand = Make(*same, &actor);
  TXGameObject* fewer = Make(*top, &actor);
  for (TXGameObject* o : {same, grand, fewer}) o->EnsureDynamicUniforms();
  fewer->DynamicUniforms->Clear();
  fewer->DynamicUniforms->AddUniform();
  top->DynamicUniforms->GetUniform(1)->SetValue1f(0.25f);
  top->PropagateDynamicUniforms();
  EXPECT_EQ(same->DynamicUniforms->GetUniform(1)->GetValue1f(), 0.25f);
  EXPECT_EQ(same->DynamicUniforms->SceneObject, same);
  EXPECT_EQ(grand->DynamicUniforms->GetUniform(1)->GetValue1f(), 0.25f);
  EXPECT_EQ(fewer->DynamicUniforms->GetUniform(0)->GetValue1f(), 0.0f);
  Partition.DeleteChildren();
}

}  // namespace
}  // namespace kvr
