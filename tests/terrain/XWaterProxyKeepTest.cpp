// Water proxies kept from one map to the next: a proxy the terrain frees under the space partition
// is kept when nothing but the terrain's own use marked it, and a kept proxy placed again is what a
// new one is. The tests compare a kept and renewed proxy with a new one in every setting that can
// be read, and a partition whose terrain placed its water over an earlier map's with one that
// never held any.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/scene/KVRBehaviours.h"
#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneGraph.h"
#include "terrain/XCliffBlocks.h"
#include "terrain/XTerrain.h"
#include "terrain/XTerrainData.h"
#include "terrain/water/XWater.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {
namespace {

std::string Vector(const TVector4f& v) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "(%g %g %g %g)", v.X, v.Y, v.Z, v.W);
  return buffer;
}

std::string Matrix(const TMatrix4f& m) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += Vector(m[i]);
  return out;
}

// Every setting of a proxy that can be read without changing it, then its matrices (which builds
// them, so both proxies compared are described alike).
std::string Describe(TXWaterProxy& p) {
  std::string out = "owner " + std::string(p.Owner() ? p.Owner()->ClassName() : "none") + " at " +
                    std::to_string(p.ComponentIndex()) + " state " + std::to_string(p.ComponentState()) +
                    " owns " + std::to_string(p.ComponentCount()) + (p.IsWeaklyReferenced() ? " referenced" : "") +
                    " name '" + p.Name() + "' tag " + std::to_string(p.Tag());
  out += " parent " + std::string(p.Parent() ? p.Parent()->ClassName() : "none") + " children " +
         std::to_string(p.GetCount()) + (p.Scene() ? " scene" : "");
  out += " position " + Vector(p.Position()->AsVector()) + " direction " + Vector(p.Direction()->AsVector()) + " up " +
         Vector(p.Up()->AsVector()) + " scale " + Vector(p.Scale()->AsVector()) + " rotation " +
         Vector(p.Rotation()->AsVector());
  out += " changes " + std::to_string(p.ChangeFlags()) + " style " + std::to_string(p.ObjectStyle()) +
         (p.Visible() ? " visible" : "") + (p.ShowAxes() ? " axes" : "") + " sorting " +
         std::to_string(int(p.ObjectsSorting())) + " culling " + std::to_string(int(p.VisibilityCulling())) +
         (p.HasBehaviours() ? " behaviours" : "") + (p.HasEffects() ? " effects" : "") +
         (p.ListHandle() ? " list" : "") + (p.IsUpdating() ? " updating" : "");
  out += std::string(p.TagObject ? " tag object" : "") + " tag float " + std::to_string(p.TagFloat) +
         (p.Terrain ? " terrain" : "") + (p.RayCastIntersected ? " sampled" : "") + " heights " +
         Vector({p.CornerTerrainHeights()[0], p.CornerTerrainHeights()[1], p.CornerTerrainHeights()[2],
                 p.CornerTerrainHeights()[3]});
  out += " local " + Matrix(p.GetLocalMatrix()) + " absolute " + Matrix(p.GetAbsoluteMatrix()) + " inverse " +
         Matrix(p.GetInverseAbsoluteMatrix());
  return out;
}

// A proxy of the partition as the terrain makes one, placed under it as a child.
TXWaterProxy* PlacedProxy(TXSpacePartition& partition) {
  auto* proxy = new TXWaterProxy(&partition);
  proxy->SetOwnerOnlyRemoval(true);
  proxy->Position()->SetPoint(1, 0, 2);
  partition.AddChild(proxy);
  return proxy;
}

struct TChange {
  const char* Name;
  std::function<void(TXWaterProxy&, TComponent& other)> Apply;
  // Made once the proxy left the partition (whose space child takes the two transformation
  // handlers while it is a child, and drops them as it leaves).
  bool Outside = false;
};

// What a proxy's life may do to it that a renewal sets back: each such proxy is kept, and placed
// again it stands as a new one.
TEST(WaterProxyKeep, AProxyChangedOnlyInWaysARenewalSetsBackComesBackAsANewOne) {
  const std::vector<TChange> changes = {
      {"nothing", [](TXWaterProxy&, TComponent&) {}},
      {"moved", [](TXWaterProxy& p, TComponent&) { p.Position()->SetPoint(5, 3, -7); }},
      {"turned", [](TXWaterProxy& p, TComponent&) { p.TurnBy(30); }},
      {"pitched and rolled", [](TXWaterProxy& p, TComponent&) {
         p.PitchBy(10);
         p.RollBy(-20);
       }},
      {"scaled", [](TXWaterProxy& p, TComponent&) { p.Scale()->SetVector(2, 3, 4); }},
      {"rotations reset", [](TXWaterProxy& p, TComponent&) { p.ResetRotations(); }},
      {"local matrix set", [](TXWaterProxy& p, TComponent&) {
         TMatrix4f m = IdentityMatrix;
         m[3] = {4, 5, 6, 1};
         p.SetLocalMatrix(m);
       }},
      {"matrices built", [](TXWaterProxy& p, TComponent&) { p.GetInverseAbsoluteMatrix(); }},
      {"parent's matrix used", [](TXWaterProxy& p, TComponent&) { p.SetParentMatrixMode(true); }},
      {"styles changed", [](TXWaterProxy& p, TComponent&) {
         p.ExcludeObjectStyle(osDirectDraw);
         p.IncludeObjectStyle(osIgnoreDepthBuffer);
       }},
      {"structure drawn", [](TXWaterProxy& p, TComponent&) { p.ClearStructureChanged(); }},
      {"tagged", [](TXWaterProxy& p, TComponent& other) {
         p.TagObject = &other;
         p.TagFloat = 2.5f;
       }},
      {"sampled", [](TXWaterProxy& p, TComponent&) { p.RayCastIntersected = true; }},
  };
  for (const TChange& change : changes) {
    // Each partition in a scene of its own, which frees it.
    TKVRScene keptScene, freshScene;
    auto* kept = new TXSpacePartition();
    auto* fresh = new TXSpacePartition();
    keptScene.Objects()->AddChild(kept);
    freshScene.Objects()->AddChild(fresh);
    TComponent other;
    // A sibling after each proxy: the one placed again is last in its owner's list, as a new one is.
    TXWaterProxy* proxy = PlacedProxy(*kept);
    new TKVRDummyCube(kept);
    change.Apply(*proxy, other);
    kept->RemoveChildren({proxy});
    ASSERT_TRUE(proxy->CanRetire()) << change.Name;
    proxy->Retire();
    EXPECT_EQ(proxy->Owner(), nullptr) << change.Name;
    EXPECT_EQ(kept->ComponentCount(), 1) << change.Name;
    EXPECT_EQ(proxy->Scene(), nullptr) << change.Name << ": it leaves its scene as freeing it would";
    proxy->Renew(kept);
    proxy->SetOwnerOnlyRemoval(true);
    new TKVRDummyCube(fresh);
    auto* made = new TXWaterProxy(fresh);
    made->SetOwnerOnlyRemoval(true);
    ASSERT_EQ(proxy->ComponentIndex(), 1) << change.Name;
    EXPECT_EQ(Describe(*proxy), Describe(*made)) << change.Name;
    // Placed again, both are filed alike.
    proxy->Position()->SetPoint(-2, 1, 3);
    made->Position()->SetPoint(-2, 1, 3);
    kept->AddChild(proxy);
    fresh->AddChild(made);
    ASSERT_NE(proxy->Scene(), nullptr);
    EXPECT_EQ(Describe(*proxy), Describe(*made)) << change.Name;
    EXPECT_TRUE(kept->SpaceChildOf(proxy)->SectorRange() == fresh->SpaceChildOf(made)->SectorRange()) << change.Name;
  }
}

// What freeing a proxy must tell or undo beyond the terrain's own use: such a proxy is not kept.
TEST(WaterProxyKeep, AProxyMarkedByAnythingElseIsNotKept) {
  std::vector<std::unique_ptr<TComponentRef<TXWaterProxy>>> references;
  const std::vector<TChange> changes = {
      {"named", [](TXWaterProxy& p, TComponent&) { p.SetName("lake"); }},
      {"tag", [](TXWaterProxy& p, TComponent&) { p.SetTag(3); }},
      {"weakly referenced",
       [&](TXWaterProxy& p, TComponent&) { references.push_back(std::make_unique<TComponentRef<TXWaterProxy>>(&p)); }},
      {"linked for its freeing", [](TXWaterProxy& p, TComponent& other) { p.FreeNotification(&other); }},
      {"owner of a component", [](TXWaterProxy& p, TComponent&) { new TComponent(&p); }},
      {"parent of a child", [](TXWaterProxy& p, TComponent&) { p.AddNewChild<TKVRDummyCube>(); }},
      {"with behaviours", [](TXWaterProxy& p, TComponent&) { p.Behaviours(); }},
      {"hidden", [](TXWaterProxy& p, TComponent&) { p.SetVisible(false); }},
      {"showing axes", [](TXWaterProxy& p, TComponent&) { p.SetShowAxes(true); }},
      {"sorting", [](TXWaterProxy& p, TComponent&) { p.SetObjectsSorting(osRenderFarthestFirst); }},
      {"culling", [](TXWaterProxy& p, TComponent&) { p.SetVisibilityCulling(vcObjectBased); }},
      {"progress handler", [](TXWaterProxy& p, TComponent&) { p.OnProgress = [](TObject*, double, double) {}; }},
      {"structure handler", [](TXWaterProxy& p, TComponent&) { p.OnStructureChanged = [](TObject*) {}; }, true},
      {"transformation handler", [](TXWaterProxy& p, TComponent&) { p.OnTransformationChanged = [](TObject*) {}; },
       true},
      {"coordinates handler", [](TXWaterProxy& p, TComponent&) { p.Up()->OnNotifyChange = [](TObject*) {}; }},
      {"coordinates updating", [](TXWaterProxy& p, TComponent&) { p.Scale()->BeginUpdate(); }},
      {"coordinates restyled", [](TXWaterProxy& p, TComponent&) { p.Direction()->SetStyle(csFree); }},
      {"updating", [](TXWaterProxy& p, TComponent&) { p.BeginUpdate(); }},
      {"loading", [](TXWaterProxy& p, TComponent&) { p.SetLoading(true); }},
  };
  for (const TChange& change : changes) {
    TXSpacePartition partition;
    TComponent other;
    TXWaterProxy* proxy = PlacedProxy(partition);
    if (!change.Outside) change.Apply(*proxy, other);
    partition.RemoveChildren({proxy});
    if (change.Outside) change.Apply(*proxy, other);
    EXPECT_FALSE(proxy->CanRetire()) << change.Name;
    delete proxy;
  }
  for (const auto& reference : references) EXPECT_EQ(reference->Get(), nullptr) << "freed, not kept";
  // Still a child of its parent.
  TXSpacePartition partition;
  TXWaterProxy* proxy = PlacedProxy(partition);
  EXPECT_FALSE(proxy->CanRetire()) << "still a child";
}

// A terrain under the partition, its water placed over an earlier map's (whose proxies it kept),
// stands as one that never had any: the partition's components and children in their order, each
// proxy's setting, its sectors and its pool entry. A proxy something else held on to was freed.
TEST(WaterProxyKeep, WaterPlacedOverAnEarlierMapsStandsAsInAPartitionThatNeverHadAny) {
  TXWaterManager water;
  struct TWorld {
    TXSpacePartition Partition;
    TXTerrain Terrain;
  };
  auto make = [&](TWorld& w) {
    w.Partition.SetSize(16, 16, 2, 2);
    w.Terrain.SetParentSceneObject(&w.Partition);
    w.Terrain.SetWaterManager(&water);
    w.Terrain.SetSize(16, 16);
  };
  // Water on some cells, then the partition's own object after them.
  auto flood = [](TWorld& w, const std::vector<std::pair<int32_t, int32_t>>& cells, int8_t level) {
    TXTerrainData& d = *w.Terrain.GetTerrainData();
    for (const auto& [x, z] : cells) {
      TXCornerRecord r = d.GetCorners(x, z);
      r.WaterKind = 0;
      r.WaterLevel = level;
      r.Changed = 1;
      d.SetCorners(x, z, r);
    }
    w.Terrain.ClassifyAll();
    w.Partition.AddNewChild<TKVRDummyCube>()->Position()->SetPoint(1, 0, 1);
  };
  auto describe = [](TWorld& w) {
    TXSpacePartition& p = w.Partition;
    std::string out = "components";
    for (int i = 0; i < p.ComponentCount(); ++i) out += " " + std::string(p.Components(i)->ClassName());
    out += " | children";
    for (int i = 0; i < p.GetCount(); ++i) {
      TKVRBaseSceneObject* child = p.GetChild(i);
      out += " " + std::string(child->ClassName());
      if (TXSpaceChild* space = p.SpaceChildOf(child)) {
        const TXSectorRange& r = space->SectorRange();
        out += " " + std::to_string(r.FirstColumn) + "," + std::to_string(r.FirstRow) + ".." +
               std::to_string(r.LastColumn) + "," + std::to_string(r.LastRow) + (space->MeshPoolItem ? " pool" : "");
      }
      if (TXWaterProxy* proxy = TXWaterProxy::Of(child)) out += " [" + Describe(*proxy) + "]";
    }
    return out;
  };
  const std::vector<std::pair<int32_t, int32_t>> earlier = {{1, 1}, {2, 1}, {9, 4}, {15, 15}, {0, 8}};
  const std::vector<std::pair<int32_t, int32_t>> later = {{3, 3}, {3, 4}, {12, 2}, {7, 14}, {8, 8}, {0, 0}, {14, 9}};

  TWorld over, once;
  make(over);
  flood(over, earlier, 2);
  // One of the earlier map's proxies is held by a reference, and one was moved by hand.
  TComponentRef<TKVRBaseSceneObject> held(over.Terrain.GetTerrainData()->GetWaterProxy(9, 4));
  over.Terrain.GetTerrainData()->GetWaterProxy(2, 1)->Position()->SetPoint(40, 40, 40);
  // The next map: the partition emptied, the terrain sized again (its proxies freed or kept).
  over.Terrain.SetSize(0, 0);
  EXPECT_EQ(held.Get(), nullptr) << "a referenced proxy is freed";
  over.Partition.Reset();
  make(over);
  flood(over, later, -1);

  make(once);
  flood(once, later, -1);
  EXPECT_EQ(describe(over), describe(once));
}

}  // namespace
}  // namespace kvr
