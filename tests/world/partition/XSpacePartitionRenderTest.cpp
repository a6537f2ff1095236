// The partition's routing and pool drawing without GL: pool events that only record what they are
// given, children counted once whatever the sectors they cover, the culling modes, the drawing
// order of sort keys, the frame statistics, the water entry's reflection sectors and stamp, and the
// game object's pool registration after a material change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "tests/world/partition/PartitionFixtures.h"
#include "world/XWorldServices.h"

namespace kvr {
namespace {

using test::PartitionTest;
using test::TCountingObject;

// What the recording events saw: per call the item's sort key and its member count.
struct TDrawn {
  int32_t Key;
  size_t Members;
};
std::vector<TDrawn>& Drawn() {
  static std::vector<TDrawn> drawn;
  return drawn;
}
void RecordItem(void*, TRenderContextInfo&, TXRenderPoolItem& AItem) {
  Drawn().push_back({AItem.SortID, AItem.Objects.size()});
}

class PartitionRenderTest : public PartitionTest {
protected:
  void SetUp() override {
    PartitionTest::SetUp();
    Drawn().clear();
    TXSpacePartition::Statistics() = {};
    Rci.Clear();
    Rci.CameraPosition = {0, 50, 0, 1};
    // The whole map under the view.
    Partition.ViewQuad = {TAffineVector{-32, 0, -32}, TAffineVector{32, 0, -32}, TAffineVector{32, 0, 32},
                          TAffineVector{-32, 0, 32}};
  }
  // A plain child at the point routed into a recording mesh-pool item of the key.
  TCountingObject* Plain(const TAffineVector& AAt, int32_t AKey, float AScale = 1) {
    auto* o = Partition.AddNewChild<TCountingObject>();
    o->Position()->SetPoint(AAt.X, AAt.Y, AAt.Z);
    o->Scale()->SetPoint(AScale, AScale, AScale);
    TXSpaceChild* child = ChildOf(o);
    child->UpdateSectors();
    child->MeshPoolItem = Item(AKey);
    return o;
  }
  TXRenderPoolItem* Item(int32_t AKey) {
    TXRenderPoolItem* item =
        Partition.MeshPool.GetOrAddItem(reinterpret_cast<const void*>(intptr_t(AKey + 1)), nullptr, &RecordItem,
                                        nullptr, 0, 1000);
    item->SortID = AKey;
    return item;
  }
  void Render() { Partition.DoRender(Rci, true, true); }

  TRenderContextInfo Rci{};
};

TEST_F(PartitionRenderTest, AChildCoveringFourSectorsIsRoutedOnce) {
  TCountingObject* o = Plain({0, 0, 0}, 0);
  ASSERT_EQ(ChildOf(o)->Sectors().size(), 4u);
  Render();
  ASSERT_EQ(Drawn().size(), 1u);
  EXPECT_EQ(Drawn()[0].Members, 1u);
  // The item's members went with the drawing; the next frame routes the child anew.
  EXPECT_TRUE(ChildOf(o)->MeshPoolItem->Objects.empty());
  Render();
  EXPECT_EQ(Drawn().size(), 2u);
}

TEST_F(PartitionRenderTest, OnlySectorsUnderTheFootprintRouteTheirChildren) {
  Plain({-5, 0, -5}, 0);
  TCountingObject* outside = Plain({20, 0, 20}, 0);
  Partition.ViewQuad = {TAffineVector{-8, 0, -8}, TAffineVector{0, 0, -8}, TAffineVector{0, 0, 0},
                        TAffineVector{-8, 0, 0}};
  struct TCase {
    uint8_t Mode;
    size_t Members;
    bool FullyInView;
  };
  for (const TCase& c : {TCase{1, 1, true}, TCase{0, 1, true}, TCase{2, 1, false}}) {
    Drawn().clear();
    Partition.CullingMode = c.Mode;
    Render();
    ASSERT_EQ(Drawn().size(), 1u) << int(c.Mode);
    EXPECT_EQ(Drawn()[0].Members, c.Members) << int(c.Mode);
    TXSpaceSector* sector = ChildOf(outside)->Sectors().front();
    // The sector of the outside child lies beyond the view range in every mode.
    EXPECT_NE(sector->RenderStamp, Partition.RenderStamp);
    TXSpaceSector* inner = Partition.GetSectorAt(-5, -5);
    EXPECT_TRUE(inner->InView);
    EXPECT_EQ(inner->FullyInView, c.FullyInView) << int(c.Mode);
  }
  // A sector that the footprint covers only in part is in view but not wholly.
  Plain({-1.5f, 0, -1.5f}, 0);
  Partition.CullingMode = 1;
  Partition.ViewQuad = {TAffineVector{-7, 0, -7}, TAffineVector{-1, 0, -7}, TAffineVector{-1, 0, -1},
                        TAffineVector{-7, 0, -1}};
  Render();
  EXPECT_TRUE(Partition.GetSectorAt(-5, -5)->FullyInView);
  EXPECT_FALSE(Partition.GetSectorAt(-1.5f, -1.5f)->FullyInView);
}

TEST_F(PartitionRenderTest, KeysBelow100DrawFromTheHighestAndOthersNotAtAll) {
  Plain({1, 0, 1}, 5);
  Plain({3, 0, 1}, 7);
  Plain({5, 0, 1}, 0);
  Plain({7, 0, 1}, 150);
  TCountingObject* late = Plain({9, 0, 1}, 200);
  Render();
  std::vector<int32_t> keys;
  for (const TDrawn& d : Drawn()) keys.push_back(d.Key);
  // Key 0 at once, then 7 and 5; 150 never; 200 as the late entry after the others.
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 7, 5, 200}));
  // No member is left behind to pile up over frames.
  for (int i = 0; i < Partition.MeshPool.GetCount(); ++i)
    EXPECT_TRUE(Partition.MeshPool.GetItem(i)->Objects.empty()) << i;
  (void)late;
}

TEST_F(PartitionRenderTest, ARenderDuringProgressOrOfAnEmptyGridRoutesNothing) {
  TCountingObject* o = Plain({1, 0, 1}, 0);
  Partition.InProgress = true;
  const int32_t stamp = Partition.RenderStamp;
  Render();
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Partition.RenderStamp, stamp);
  Partition.InProgress = false;
  // A child beyond its item's maximum distance is not drawn; one inside is.
  o->Position()->SetPoint(1, 2000, 1);
  Render();
  EXPECT_TRUE(Drawn().empty());
  o->Position()->SetPoint(1, 0, 1);
  Render();
  EXPECT_EQ(Drawn().size(), 1u);
}

TEST_F(PartitionRenderTest, TheShadowPassUsesTheShadowBandAndDropsTheLateEntries) {
  TCountingObject* o = Plain({1, 0, 1}, 0);
  TXRenderPoolItem* item = ChildOf(o)->MeshPoolItem;
  item->MinDistIM2 = 0;
  item->MaxDistIM2 = 100;  // the camera is 50 away: 2500 squared
  Plain({3, 0, 1}, 200);
  Item(200)->MaxDistIM2 = 10000;
  // The shadow pass keeps the view range of the last normal render.
  Render();
  Drawn().clear();
  Rci.ShadowPass = true;
  Render();
  EXPECT_TRUE(Drawn().empty());
  item->MaxDistIM2 = 10000;
  Render();
  ASSERT_EQ(Drawn().size(), 1u);
  EXPECT_EQ(Drawn()[0].Key, 0);
  EXPECT_TRUE(Item(200)->Objects.empty());
}

TEST_F(PartitionRenderTest, FrameStatisticsAndTheirText) {
  Plain({1, 0, 1}, 0);
  Plain({3, 0, 1}, 0);
  Item(9);  // present, without members
  Render();
  const TXSpacePartition::TXRenderStatistics& s = TXSpacePartition::Statistics();
  EXPECT_EQ(s.MeshItemsPresent, 2);
  EXPECT_EQ(s.MeshItemsDrawn, 1);
  EXPECT_EQ(TXSpacePartition::StatisticsText(), " UI:0 I:0 MPT:2 MP:1 TPT:0 TP:0 TPR:0");
  Partition.ResetStatistics();
  EXPECT_EQ(TXSpacePartition::StatisticsText(), " UI:0 I:0 MPT:0 MP:0 TPT:0 TP:0 TPR:0");
}

// A water field that counts its drawing (the water manager's triangle list would take it).
class TWaterField : public TKVRBaseSceneObject {
public:
  void DoRender(TRenderContextInfo&, bool, bool) override { ++Drawn; }
  int Drawn = 0;
};

// A water manager that only counts.
class TCountingWater : public TXWaterService {
public:
  TCountingWater() { SetWaterService(this); }
  ~TCountingWater() override { SetWaterService(nullptr); }
  int32_t GetReflection() const override { return Reflection; }
  bool IsShaderUsable() const override { return true; }
  bool IsReflecting() const override { return true; }
  void BeginWater(TRenderContextInfo&) override { ++Begun; }
  void EndWater(TRenderContextInfo&) override { ++Ended; }
  void DrawReflectionForFrame(int32_t, TRenderContextInfo&) override { ++Reflections; }
  int32_t Reflection = 2;
  int Begun = 0, Ended = 0, Reflections = 0;
};

TEST_F(PartitionRenderTest, TheWaterEntryGathersReflectionSectorsWithTheStampKept) {
  TCountingWater water;
  // Two children in the sector of (1, 1), one in the sector of (5, 1): only crowded sectors reflect.
  Plain({1, 0, 1}, 0);
  Plain({1.5f, 0, 1.5f}, 0);
  Plain({5, 0, 1}, 0);
  auto* field = Partition.AddNewChild<TWaterField>();
  field->Position()->SetPoint(1, 0, 1);
  ChildOf(field)->UpdateSectors();
  TXRenderPoolItem* entry = Partition.MeshPool.GetOrAddItem(&water, nullptr, &TXSpacePartition::RenderWaterEntry,
                                                            &Partition, 0, 1000);
  entry->SortID = 100;
  ChildOf(field)->MeshPoolItem = entry;
  Render();
  EXPECT_EQ(water.Begun, 1);
  EXPECT_EQ(water.Ended, 1);
  ASSERT_EQ(Partition.ReflectionSectors.size(), 1u);
  EXPECT_EQ(Partition.ReflectionSectors[0], Partition.GetSectorAt(1, 1));
  // The water entry raised the stamp while gathering; the render put it back.
  const int32_t stamp = Partition.RenderStamp;
  Render();
  EXPECT_EQ(Partition.RenderStamp, stamp + 1);
  EXPECT_EQ(TXSpacePartition::Statistics().WaterDrawn, 2);
  EXPECT_EQ(field->Drawn, 2);
  // Without a water manager the entry draws nothing.
  SetWaterService(nullptr);
  Render();
  EXPECT_EQ(water.Begun, 2);
}

TEST_F(PartitionRenderTest, TheReflectionPassRoutesTheGameObjectsOfTheReflectionSectorsBySetting) {
  TCountingWater water;
  test::TTestClass& klass = NewClass();
  // Two game objects and a plain child in one sector, a lone game object in another.
  TXGameObject* a = Make(klass, {1, 0, 1});
  TXGameObject* b = Make(klass, {1.5f, 0, 1.5f});
  Plain({0.5f, 0, 0.5f}, 0);
  TXGameObject* lone = Make(klass, {5, 0, 1});
  for (TXGameObject* o : {a, b, lone}) ChildOf(o)->MeshPoolItem = Item(3);
  Item(3)->SetMinDist(2);
  Partition.ReflectionSectors = {Partition.GetSectorAt(1, 1), Partition.GetSectorAt(5, 1)};
  TKVRStateCache states;
  states.PassMode = 1;
  Rci.GLStates = &states;
  struct TCase {
    int32_t Setting;
    size_t Members;
  };
  // Setting 3 draws the mesh pool, 2 drops its members, 1 has no reflection pass.
  for (const TCase& c : {TCase{3, 2}, TCase{2, 0}, TCase{1, 0}}) {
    Drawn().clear();
    water.Reflection = c.Setting;
    Render();
    size_t members = 0;
    for (const TDrawn& d : Drawn()) members += d.Members;
    EXPECT_EQ(members, c.Members) << c.Setting;
    EXPECT_TRUE(Item(3)->Objects.empty()) << c.Setting;
  }
  // The reflection distance is the item's minimum.
  EXPECT_EQ(ChildOf(a)->CameraDistance2, 4);
  EXPECT_EQ(ChildOf(lone)->RenderStamp, 0);
}

// A shadow map whose light shader and shader pass only note what is asked of them.
class TNotingShadowMap : public TXShadowMapPart {
public:
  bool LightShaderUsable() const override { return true; }
  TXShaderPassState SwitchLightShader(TRenderContextInfo&, int32_t AId) override {
    Log.push_back("switch " + std::to_string(AId));
    return {};
  }
  void RestoreLightShader(TRenderContextInfo&, const TXShaderPassState&) override { Log.push_back("restore"); }
  TXShaderPassState BeginShaderPass(TRenderContextInfo&) override {
    Log.push_back("begin");
    return {};
  }
  void EndShaderPass(TRenderContextInfo&, const TXShaderPassState&) override { Log.push_back("end"); }
  static std::vector<std::string> Log;
};
std::vector<std::string> TNotingShadowMap::Log;

void NoteDrawn(void*, TRenderContextInfo&, TXRenderPoolItem& AItem) {
  TNotingShadowMap::Log.push_back("draw " + std::to_string(AItem.SortID));
}

TEST_F(PartitionRenderTest, TheLightShaderIsSwitchedPerShaderItemAndTheFixedProgramPushedAroundMeshPools) {
  TNotingShadowMap shadow;
  Partition.ShadowMap = &shadow;
  TCountingObject* pooled = Plain({1, 0, 1}, 1);
  ChildOf(pooled)->MeshPoolItem->Render = &NoteDrawn;
  TXShaderLODList list;
  TXShaderLOD* band = list.Add();
  band->ShaderID = 4;
  band->SetMaxDist(1000);
  band->SetMaxDistIM(1000);
  list.UpdateRange();
  auto* lodded = Partition.AddNewChild<TCountingObject>();
  lodded->Position()->SetPoint(3, 0, 1);
  ChildOf(lodded)->UpdateSectors();
  ChildOf(lodded)->ShaderLODList =
      Partition.ShaderLODPool.GetOrAddList(&list, nullptr, 2, &NoteDrawn, nullptr, &NoteDrawn, nullptr);
  TNotingShadowMap::Log.clear();
  Render();
  EXPECT_EQ(TNotingShadowMap::Log,
            (std::vector<std::string>{"switch 4", "draw 2", "restore",             // shader-LOD items
                                      "begin", "switch -7", "draw 1", "restore", "end",  // mesh pool
                                      "begin", "switch -7", "restore",             // child mesh pool
                                      "switch -7", "restore", "end"}));            // impostors
  // The shadow pass pushes the fixed program around the shader-LOD pool instead.
  TNotingShadowMap::Log.clear();
  Rci.ShadowPass = true;
  ChildOf(pooled)->MeshPoolItem->MaxDistIM2 = 1e6f;
  Render();
  EXPECT_EQ(TNotingShadowMap::Log,
            (std::vector<std::string>{"begin", "switch -7", "draw 2", "restore",  // shader-LOD pool
                                      "switch -7", "draw 1", "restore",           // mesh pool
                                      "switch -7", "restore",                     // child shader-LOD pool
                                      "switch -7", "restore", "end"}));           // child mesh pool
  Partition.ShadowMap = nullptr;
}

TEST_F(PartitionRenderTest, AMaterialChangeMovesAnObjectToThePoolOfTheNewMaterial) {
  TKVRMaterialLibrary materials;
  materials.Materials().Add()->SetName("m0");
  materials.Materials().Add()->SetName("m1");
  TXLODActor actor;
  actor.Material()->SetMaterialLibrary(&materials);
  actor.MeshPooled = true;
  actor.MeshPoolMaxDist.Set(100);
  actor.SortID = 7;
  test::TTestClass& klass = NewClass();
  TXGameObject* o = Make(klass, {1, 0, 1});
  o->SetLODActor(&actor);
  o->ProxyActor()->MaterialIndex = 0;
  o->AcquireRenderPools();
  TXRenderPoolItem* first = ChildOf(o)->MeshPoolItem;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Material, materials.Materials().GetItems(0));
  EXPECT_EQ(first->SortID, 7);
  EXPECT_EQ(first->MaxDist2(), 10000);
  o->ReleaseRenderPools();
  EXPECT_EQ(ChildOf(o)->MeshPoolItem, nullptr);
  o->ProxyActor()->MaterialIndex = 1;
  o->AcquireRenderPools();
  TXRenderPoolItem* second = ChildOf(o)->MeshPoolItem;
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Material, materials.Materials().GetItems(1));
  // Setting the material refreshes the registration; the same key finds the same item.
  o->SetMaterialIndex(0);
  EXPECT_EQ(ChildOf(o)->MeshPoolItem, first);
  EXPECT_EQ(Partition.MeshPool.GetCount(), 2);
  o->SetLODActor(nullptr);
}

}  // namespace
}  // namespace kvr
