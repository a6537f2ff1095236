// The partition drawn on a headless context, seen from straight above: a 3 x 3-sector map whose
// game objects show LOD actors that are flat coloured squares, drawn through the mesh pool or the
// shader-LOD entries. The pixels are compared with what the footprint, the sort keys, the distance
// bands and the depth options say must be seen.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/KVRBaseMesh.h"
#include "models/KVRImposter.h"
#include "models/KVRMeshObjects.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/SceneFrameTest.h"
#include "tests/models/ModelFiles.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {
namespace {

using kvrtest::TPixel;

// Calls a function from inside the frame, where the render context is at hand.
struct TFrameHook {
  std::function<void(TRenderContextInfo&)> Call;
  void Run(TObject*, TRenderContextInfo& rci) {
    if (Call) Call(rci);
  }
};

// A plain scene object that notes when it is drawn late.
class TLateObject : public TKVRBaseSceneObject {
public:
  void RenderVirtual(TRenderContextInfo& ARci) override {
    Order().push_back(this);
    TKVRBaseSceneObject::RenderVirtual(ARci);
  }
  static std::vector<TLateObject*>& Order() {
    static std::vector<TLateObject*> order;
    return order;
  }
};

// A square of edge 1.2 on the ground (facing up) in one colour.
void SaveSquare(const std::string& AName, const TVector4f& AColour) {
  TKVRBaseMesh mesh;
  auto* m = new TMorphableMeshObject(&mesh.MeshObjects());
  m->Layout = mlFaceGroups;
  auto* g = new TFGIndexTexCoordList(&m->Groups);
  for (int k : {0, 1, 2, 0, 2, 3}) g->AddIndexTexCoord(k, 0, 0);
  auto* target = new TMeshMorphTarget(&m->MorphTargets);
  const float xz[4][2] = {{-0.6f, -0.6f}, {0.6f, -0.6f}, {0.6f, 0.6f}, {-0.6f, 0.6f}};
  for (const auto& p : xz) {
    target->Positions.Add(p[0], 0, p[1]);
    target->Normals.Add(0, 1, 0);
  }
  m->MorphTo(0);
  for (int i = 0; i < 4; ++i) m->VertexColors.Add(AColour);
  mesh.SaveToFile(AName);
}

const TVector4f cRed{1, 0, 0, 1}, cGreen{0, 1, 0, 1}, cBlue{0, 0, 1, 1}, cWhite{1, 1, 1, 1};

class PartitionFrame : public kvrtest::SceneFrameTest {
protected:
  PartitionFrame() : SceneFrameTest(20) {}

  void SetUp() override {
    SceneFrameTest::SetUp();
    Camera->Position()->SetPoint(0, 20, 0);
    Camera->Direction()->SetVector(0, -1, 0);
    Camera->Up()->SetVector(0, 0, -1);
    Buffer->SetLighting(false);
    Buffer->SetFaceCulling(false);
    Players.SetProject(&Project);
    Players.AddPlayer();
    Point = Scene->Objects()->AddNewChild<TKVRRenderPoint>();
    Point->RegisterCallback(KVRRenderMethod<TFrameHook, &TFrameHook::Run>(&Hook), TKVRNotifyMethod{});
    Partition = Scene->Objects()->AddNewChild<TXSpacePartition>();
    Partition->SetSize(6, 6, 2, 2);
    SetViewQuad(-3, -3, 3, 3);
    Partition->FarQuad = Partition->ViewQuad;
    TXSpacePartition::Statistics() = {};
    TLateObject::Order().clear();
  }
  void TearDown() override {
    Hook.Call = nullptr;
    SceneFrameTest::TearDown();
    Actors.clear();
  }
  void SetViewQuad(float AMinX, float AMinZ, float AMaxX, float AMaxZ) {
    Partition->ViewQuad = {TAffineVector{AMinX, 0, AMinZ}, TAffineVector{AMaxX, 0, AMinZ},
                           TAffineVector{AMaxX, 0, AMaxZ}, TAffineVector{AMinX, 0, AMaxZ}};
  }
  // A flat square actor of the colour; pooled (with the sort key and the band's maximum) or drawn
  // through a shader-LOD list.
  TXLODActor* Actor(const TVector4f& AColour, bool APooled, int32_t ASortID = 0, float AMaxDist = 100,
                    const std::string& AModel = {}) {
    const std::string name = "a" + std::to_string(Actors.size());
    const std::string model = AModel.empty() ? name : AModel;
    if (AModel.empty()) SaveSquare(name + ".kvm", AColour);
    Folder.Write(name + ".lod",
                 "section.begin\n Reference = aarMorph\n Direction.Z = 1\n Up.Y = 1\n"
                 " ActorList.Items.[0] : struct.begin\n  Name = S\n  LODList.Items.[0] : struct.begin\n"
                 "   DistanceMin = 0\n   DistanceMax = 1000\n   MeshObjects.LoadFromFile = " +
                     model + ".kvm\n  struct.end\n struct.end\nsection.end\n");
    auto actor = std::make_unique<TXLODActor>();
    actor->MeshObjectsLibrary = &Library;
    actor->LoadFromFile(name + ".lod");
    // A material of its own: shader-LOD entries are kept per material.
    Materials.Materials().Add()->SetName(name);
    actor->Material()->SetMaterialLibrary(&Materials);
    actor->SetMaterialIndex(int32_t(Actors.size()));
    actor->SortID = ASortID;
    if (APooled) {
      actor->MeshPooled = true;
      actor->MeshPoolMaxDist.Set(AMaxDist);
    } else {
      TXShaderLOD* band = actor->ShaderLODList().Add();
      band->SetMaxDist(AMaxDist);
      band->SetMaxDistIM(AMaxDist);
      actor->ShaderLODList().UpdateRange();
      actor->ShaderLODList().Enabled = true;
    }
    Actors.push_back(std::move(actor));
    return Actors.back().get();
  }
  TXGameObject* Object(TXLODActor* AActor, const TAffineVector& AAt) {
    TXGameObject* o = test::MakeObject(*Partition, Players.GetPlayer(0), Class.Set, AAt);
    o->SetLODActor(AActor);
    o->ProxyActor()->MaterialIndex = AActor->MaterialIndex();
    o->AcquireRenderPools();
    return o;
  }
  void RenderFrame() { Buffer->Render(); }
  TPixel At(float AX, float AZ, float AY = 0) { return PixelOf({AX, AY, AZ}); }
  static bool Is(const TPixel& APixel, const TVector4f& AColour) {
    return APixel.R == int(AColour.X * 255) && APixel.G == int(AColour.Y * 255) && APixel.B == int(AColour.Z * 255);
  }

  test::TModelFolder Folder;
  TXMeshObjectsLibrary Library;
  TKVRMaterialLibrary Materials;
  std::deque<std::unique_ptr<TXLODActor>> Actors;
  test::TTestProject Project;
  TXPlayers Players;
  test::TTestClass Class;
  TKVRRenderPoint* Point = nullptr;
  TFrameHook Hook;
  TXSpacePartition* Partition = nullptr;
};

TEST_F(PartitionFrame, OnlyTheSectorsUnderTheFootprintShowTheirObjects) {
  TXLODActor* red = Actor(cRed, true);
  for (int r = -1; r <= 1; ++r)
    for (int c = -1; c <= 1; ++c) Object(red, {2.0f * c, 0, 2.0f * r});
  // The footprint covers the sectors of the first two columns and rows.
  SetViewQuad(-3, -3, 0.5f, 0.5f);
  RenderFrame();
  for (int r = -1; r <= 1; ++r)
    for (int c = -1; c <= 1; ++c) {
      const bool shown = c <= 0 && r <= 0;
      const TPixel p = At(2.0f * c, 2.0f * r);
      EXPECT_EQ(Is(p, cRed), shown) << c << "," << r;
      if (!shown) {
        EXPECT_TRUE(p.IsBackground()) << c << "," << r;
      }
    }
  // With culling mode 0 every sector of the range is drawn.
  Partition->CullingMode = 0;
  SetViewQuad(-3, -3, 3, 3);
  RenderFrame();
  for (int r = -1; r <= 1; ++r)
    for (int c = -1; c <= 1; ++c) EXPECT_TRUE(Is(At(2.0f * c, 2.0f * r), cRed)) << c << "," << r;
  EXPECT_EQ(TXSpacePartition::Statistics().MeshItemsDrawn, 2);
}

TEST_F(PartitionFrame, MeshPoolKeysDrawSevenBeforeFiveAndNot150) {
  // Two squares at the same place and depth: the one drawn first keeps the pixels.
  Object(Actor(cRed, true, 5), {0, 0, 0});
  Object(Actor(cGreen, true, 7), {0, 0, 0});
  Object(Actor(cBlue, true, 150), {2, 0, 2});
  RenderFrame();
  EXPECT_TRUE(Is(At(0, 0), cGreen));
  EXPECT_TRUE(At(2, 2).IsBackground());
}

TEST_F(PartitionFrame, AnObjectBeyondItsPoolsMaximumDistanceIsNotDrawn) {
  // The camera is 20 above the ground: a band ending at 15 leaves the square out.
  Object(Actor(cRed, true, 0, 15), {-2, 0, 0});
  Object(Actor(cBlue, true, 0, 25), {2, 0, 0});
  RenderFrame();
  EXPECT_TRUE(At(-2, 0).IsBackground());
  EXPECT_TRUE(Is(At(2, 0), cBlue));
}

TEST_F(PartitionFrame, AnObjectIgnoringTheDepthBufferIsDrawnOverANearerOne) {
  // Red lies nearer the camera and is drawn first (key 0); blue, below it and ignoring depth, is
  // drawn next (key 7); green, below both, comes last (key 3) and must fail the depth test again.
  Object(Actor(cRed, false, 0), {0, 2, 0});
  TXGameObject* blue = Object(Actor(cBlue, false, 7), {0, 0, 0});
  blue->IncludeObjectStyle(osIgnoreDepthBuffer);
  Object(Actor(cGreen, false, 3), {0, -1, 0});
  Object(Actor(cWhite, false, 0), {2, 0, 2});
  RenderFrame();
  EXPECT_TRUE(Is(At(0, 0), cBlue));
  EXPECT_TRUE(Is(At(2, 2), cWhite));
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 4);
}

TEST_F(PartitionFrame, ARenderDuringProgressDrawsNothing) {
  Object(Actor(cRed, true), {0, 0, 0});
  Partition->InProgress = true;
  RenderFrame();
  EXPECT_TRUE(At(0, 0).IsBackground());
  Partition->InProgress = false;
  RenderFrame();
  EXPECT_TRUE(Is(At(0, 0), cRed));
}

TEST_F(PartitionFrame, DeferredObjectsAreDrawnBackToFront) {
  TXRenderPoolItem* plain =
      Partition->MeshPool.GetOrAddItem(Partition, nullptr, &TXSpacePartition::RenderPlainEntry, Partition, 0, 1000);
  std::vector<TLateObject*> objects;
  for (float y : {5.0f, 0.0f, 10.0f}) {
    auto* o = Partition->AddNewChild<TLateObject>();
    o->Position()->SetPoint(0, y, 0);
    (new TKVRObjectEffect(o->Effects()))->SetDeferred(true);
    Partition->SpaceChildOf(o)->UpdateSectors();
    Partition->SpaceChildOf(o)->MeshPoolItem = plain;
    objects.push_back(o);
  }
  RenderFrame();
  EXPECT_EQ(TLateObject::Order(), (std::vector<TLateObject*>{objects[1], objects[0], objects[2]}));
  EXPECT_EQ(Partition->DeferredObjects.Count(), 0);
  EXPECT_EQ(Buffer->DeferredObjList, nullptr);
}

TEST_F(PartitionFrame, TheHorizonPassDrawsABorderObjectOutsideTheMapOnce) {
  // Higher up, so that the frame shows the object beyond the edge.
  Camera->Position()->SetPoint(0, 40, 0);
  TXLODActor* red = Actor(cRed, true);
  Object(red, {0, 0, 0});
  Object(red, {5, 0, 0});  // beyond the map's edge at X = 3, filed in the border column
  SetViewQuad(-3, -3, 6, 3);
  Partition->FarQuad = {TAffineVector{-10, 0, -10}, TAffineVector{10, 0, -10}, TAffineVector{10, 0, 10},
                        TAffineVector{-10, 0, 10}};
  int32_t horizon = -1;
  Hook.Call = [&](TRenderContextInfo& rci) {
    const int32_t before = TXGameObject::PooledRenderCount();
    Partition->RenderHorizon(rci);
    horizon = TXGameObject::PooledRenderCount() - before;
  };
  const int32_t before = TXGameObject::PooledRenderCount();
  RenderFrame();
  EXPECT_EQ(horizon, 1);
  EXPECT_EQ(TXGameObject::PooledRenderCount() - before, 2);
  EXPECT_TRUE(Is(At(5, 0), cRed));
  EXPECT_TRUE(Is(At(0, 0), cRed));
}

TEST_F(PartitionFrame, FarObjectsOfAnImpostoredSetAreDrawnAsImpostors) {
  TXLODActor* red = Actor(cRed, false);
  red->SetImpostored(0, true);
  TKVRStaticImposterBuilder* builder = red->GetCollection(0)->ImposterBuilder();
  ASSERT_NE(builder, nullptr);
  builder->SetLighting(siblNoLighting);
  builder->SetMinDistance(10);  // the camera is 20 away
  Object(red, {-2, 0, 0});
  Object(red, {2, 0, 0});
  RenderFrame();
  EXPECT_EQ(TXSpacePartition::Statistics().ImposterItems, 1);
  EXPECT_EQ(TXSpacePartition::Statistics().Imposters, 2);
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 0);
  // The impostor's samples were made for the frame (a flat square seen edge-on from the sample
  // rings leaves nothing to compare in pixels from above).
  ASSERT_EQ(Partition->ImposterPool.GetCount(), 1);
  const auto* imposter = static_cast<const TImposter*>(Partition->ImposterPool.GetItem(0)->Key);
  EXPECT_NE(imposter->TextureName(), 0u);
  EXPECT_TRUE(Partition->ImposterPool.GetItem(0)->Objects.empty());
  // Nearer than the impostor distance the objects are drawn through their shader-LOD list.
  builder->SetMinDistance(30);
  for (int i = 0; i < Partition->ImposterPool.GetCount(); ++i) Partition->ImposterPool.GetItem(i)->SetMinDist(30);
  TXSpacePartition::Statistics() = {};
  RenderFrame();
  EXPECT_EQ(TXSpacePartition::Statistics().Imposters, 0);
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 2);
  EXPECT_TRUE(Is(At(2, 0), cRed));
}

TEST_F(PartitionFrame, ADeferredGameObjectIsDrawnLateByItsOwnRender) {
  TXGameObject* blue = Object(Actor(cBlue, false), {0, 0, 0});
  (new TKVRObjectEffect(blue->Effects()))->SetDeferred(true);
  blue->IncludeObjectStyle(osIgnoreDepthBuffer);
  Object(Actor(cRed, false), {0, 2, 0});  // nearer, drawn before the deferred one
  RenderFrame();
  EXPECT_TRUE(Is(At(0, 0), cBlue));
  EXPECT_EQ(Partition->DeferredObjects.Count(), 0);
}

TEST_F(PartitionFrame, AnObjectsOwnRenderDrawsItThroughItsPoolOnlyWithinTheBand) {
  // The partition itself stays out of the frame; the hook draws the objects one by one.
  Partition->SetVisible(false);
  TXGameObject* inside = Object(Actor(cRed, true, 0, 25), {-2, 0, 0});
  TXGameObject* beyond = Object(Actor(cBlue, true, 0, 15), {2, 0, 0});
  const int32_t before = TXGameObject::PooledRenderCount();
  Hook.Call = [&](TRenderContextInfo& rci) {
    inside->RenderVirtual(rci);
    beyond->RenderVirtual(rci);
  };
  RenderFrame();
  EXPECT_TRUE(Is(At(-2, 0), cRed));
  EXPECT_TRUE(At(2, 0).IsBackground());
  EXPECT_EQ(TXGameObject::PooledRenderCount() - before, 1);
}

// A behaviour that counts its steps.
class TCountingBehaviour : public TKVRBehaviour {
public:
  using TKVRBehaviour::TKVRBehaviour;
  void DoProgress(const TKVRProgressTimes& AProgress) override {
    (void)AProgress;
    ++Steps;
  }
  int Steps = 0;
};

TEST_F(PartitionFrame, AChildDrawnThroughItsPoolAdvancesItsBehavioursAndTheParentsMaterialPoolsItsParts) {
  // A shader-LOD parent that lets its children be drawn, with a shader-LOD child beside it.
  TXLODActor* parentActor = Actor(cRed, false);
  parentActor->ShaderLODList().ChildPooled = poLibMat;
  parentActor->ShaderLODList().SetChildPoolMax(100);
  TXGameObject* parent = Object(parentActor, {-2, 0, 0});
  TXGameObject* child = test::MakeObject(*parent, Players.GetPlayer(0), Class.Set);
  child->Position()->SetPoint(2, 0, 0);  // in the parent's frame
  // An attached child takes its parent's matrix until the tree is set up for own transformations.
  int32_t own = 0;
  parent->SetupIdentityRecTransformation(own);
  ASSERT_EQ(own, 1);
  child->SetLODActor(Actor(cBlue, false));
  child->ProxyActor()->MaterialIndex = child->GetLODActor()->MaterialIndex();
  child->AcquireRenderPools();
  ASSERT_NE(child->RenderShaderLODList, nullptr);
  auto* counting = new TCountingBehaviour(child->Behaviours());
  TKVRCadencer cadencer;
  cadencer.SetMode(cmManual);
  Scene->SetCadencerField(&cadencer);
  cadencer.FixedDeltaTime = 0.1;
  cadencer.Progress();
  ASSERT_GT(cadencer.GetProgressTimes().newTime, 0);
  RenderFrame();
  EXPECT_TRUE(Is(At(-2, 0), cRed));
  EXPECT_TRUE(Is(At(0, 0), cBlue));  // the child stands 2 to the right of its parent
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 2);
  EXPECT_EQ(counting->Steps, 1);
  RenderFrame();
  EXPECT_EQ(counting->Steps, 1);  // the scene time did not move on
  cadencer.Progress();
  RenderFrame();
  EXPECT_EQ(counting->Steps, 2);

  // A pooled building whose part uses its library material is drawn in the building's batch.
  TXLODActor* building = Actor(cGreen, true);
  building->MeshChildPooled = poLibMat;
  building->MeshChildPoolMaxDist.Set(100);
  TXGameObject* house = Object(building, {2, 0, 2});
  TXLODActor* partActor = Actor(cGreen, true, 0, 100, "a" + std::to_string(Actors.size() - 1));
  TXGameObject* part = test::MakeObject(*house, Players.GetPlayer(0), Class.Set);
  part->Position()->SetPoint(-2, 0, 0);
  own = 0;
  house->SetupIdentityRecTransformation(own);
  part->SetLODActor(partActor);
  part->ProxyActor()->MaterialIndex = building->MaterialIndex();
  part->AcquireRenderPools();
  ASSERT_NE(part->RenderPoolItem, nullptr);
  TXSpacePartition::Statistics() = {};
  const int32_t before = TXGameObject::PooledRenderCount();
  RenderFrame();
  EXPECT_TRUE(Is(At(0, 2), cGreen));
  EXPECT_TRUE(Is(At(2, 2), cGreen));
  EXPECT_EQ(TXGameObject::PooledRenderCount() - before, 2);
  EXPECT_EQ(TXSpacePartition::Statistics().MeshItemsDrawn, 1);
  Scene->SetCadencerField(nullptr);
}

TEST_F(PartitionFrame, AnObjectCarryingItsMaterialForALibrarysActorIsDrawnThroughItsShaderLODEntry) {
  // A library's actor has the material library but no material of its own: each object names its
  // material in its proxy. Red is drawn through its shader-LOD entry, green through the mesh pool.
  auto place = [&](const TVector4f& AColour, bool APooled, float AX) {
    TXLODActor* actor = Actor(AColour, APooled);
    const int32_t material = actor->MaterialIndex();
    actor->Material()->SetLibMaterial(nullptr);
    actor->ResetMaterialIndex();
    TXGameObject* o = Object(actor, {AX, 0, 0});
    o->SetMaterialIndex(material);
    EXPECT_EQ(o->GetLibMaterial(), Materials.Materials().GetItems(material));
  };
  place(cRed, false, -2);
  place(cGreen, true, 2);
  RenderFrame();
  EXPECT_TRUE(Is(At(-2, 0), cRed));
  EXPECT_TRUE(Is(At(2, 0), cGreen));
  EXPECT_EQ(TXSpacePartition::Statistics().ShaderObjects, 1);
  EXPECT_EQ(TXSpacePartition::Statistics().MeshItemsDrawn, 1);
}

}  // namespace
}  // namespace kvr
