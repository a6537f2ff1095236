// The space partition's drawing: the sectors under the camera's ground footprint route their
// children, by squared camera distance, into the render pools (pooled meshes, impostors, shader
// levels of detail), and the pools are drawn in a fixed order with three late entries (water and the
// keys 200 and 300) and the sorted list of late-drawn objects. The shadow-map depth pass, the water
// reflection pass and the horizon pass go through the same routing with their own rules.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneBuffer.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/partition/XSpacePartition.h"
#include "world/partition/XViewFrustum.h"

namespace kvr {

namespace {

// Sort keys with a meaning of their own.
constexpr int32_t cKeyWater = 100, cKeyLate = 200, cKeyShader = 300;
// The light shader's fixed program for pooled geometry.
constexpr int32_t cShaderIDNon = -7;

// Returns the square of the distance, so it must be compared with squared limits: offsets of 3, 0
// and 4 give 25, not 5. The differences are taken in double to lose less precision at large
// coordinates.
float Distance2(const TVector4f& ACamera, const TVector4f& APoint) {
  const double dx = double(ACamera.X) - APoint.X, dy = double(ACamera.Y) - APoint.Y, dz = double(ACamera.Z) - APoint.Z;
  return float(dx * dx + dy * dy + dz * dz);
}

// The X extent of the quadrilateral's part within the slab AZ0 <= z <= AZ1 (the quadrilateral is
// convex, so its part in the slab is one polygon); false when it does not reach the slab. Rectangles
// of the slab outside that extent cannot overlap the quadrilateral.
bool SlabExtent(const TXGroundQuad& AQuad, float AZ0, float AZ1, float& AMinX, float& AMaxX) {
  // The extent starts inverted, so the first X taken sets both bounds. If nothing is taken it
  // stays inverted, and the final comparison returns false.
  AMinX = 3.4e38f;
  AMaxX = -3.4e38f;
  auto take = [&](float AX) {
    AMinX = std::min(AMinX, AX);
    AMaxX = std::max(AMaxX, AX);
  };
  for (size_t i = 0; i < 4; ++i) {
    const TAffineVector& a = AQuad[i];
    const TAffineVector& b = AQuad[(i + 1) % 4];
    if (a.Z >= AZ0 && a.Z <= AZ1) take(a.X);
    const float dz = b.Z - a.Z;
    if (dz == 0) continue;
    for (float z : {AZ0, AZ1}) {
      // Finds where the edge crosses a border of the slab. An edge from Z 0 to 10 and X 0 to 20
      // meets Z 5 at t = 0.5, so X 10 is taken. End points are left out here because the corner
      // test above covers them, and an edge of constant Z was skipped to avoid dividing by zero.
      const float t = (z - a.Z) / dz;
      if (t > 0 && t < 1) take(a.X + t * (b.X - a.X));
    }
  }
  return AMinX <= AMaxX;
}

// The light shader switched to a program for a while, when it is usable.
class TLightShaderSwitch {
public:
  // FShadowMap is set when a switch was really made and stays nil otherwise, so the destructor
  // knows whether there is anything to put back. The context is kept by reference and must outlive
  // this object.
  TLightShaderSwitch(TXShadowMapPart* AShadowMap, TRenderContextInfo& ARci, int32_t AShaderId, bool AWanted = true)
      : FRci(ARci) {
    if (AWanted && AShadowMap && AShadowMap->LightShaderUsable()) {
      FShadowMap = AShadowMap;
      FHeld = AShadowMap->SwitchLightShader(ARci, AShaderId);
    }
  }
  // Restores the program at the end of the scope, on every way out of it. Nested switches are
  // undone in reverse order, each putting back the state it had found.
  ~TLightShaderSwitch() {
    if (FShadowMap) FShadowMap->RestoreLightShader(FRci, FHeld);
  }
  // A copy would restore the same held state a second time, so copying is ruled out.
  TLightShaderSwitch(const TLightShaderSwitch&) = delete;
  TLightShaderSwitch& operator=(const TLightShaderSwitch&) = delete;

private:
  TRenderContextInfo& FRci;
  TXShadowMapPart* FShadowMap = nullptr;
  TXShaderPassState FHeld;
};

}  // namespace

// One set of counters shared by all partitions, created at the first call. The passes add to it
// across a frame, and WaterDrawn also steers whether the water reflection is refreshed.
TXSpacePartition::TXRenderStatistics& TXSpacePartition::Statistics() {
  static TXRenderStatistics statistics;
  return statistics;
}

std::string TXSpacePartition::StatisticsText() {
  const TXRenderStatistics& s = Statistics();
  return " UI:" + std::to_string(s.ImposterItems) + " I:" + std::to_string(s.Imposters) +
         " MPT:" + std::to_string(s.MeshItemsPresent) + " MP:" + std::to_string(s.MeshItemsDrawn) +
         " TPT:" + std::to_string(s.ShaderEntriesPresent) + " TP:" + std::to_string(s.ShaderEntriesDrawn) +
         " TPR:" + std::to_string(s.ShaderObjects);
}

void TXSpacePartition::ResetStatistics() { Statistics() = TXRenderStatistics{}; }

// An explicitly assigned shadow map wins; otherwise the parent is used if it is one. The result
// may be nil, which the callers allow for.
TXShadowMapPart* TXSpacePartition::GetShadowMap() const {
  return ShadowMap ? ShadowMap : dynamic_cast<TXShadowMapPart*>(Parent());
}

TXGroundRect TXSpacePartition::BorderRect(TXSpaceSector& ASector) const {
  // A border sector reaches out beyond the map's edge as far as the horizon footprint does, since
  // objects outside the map are filed in the border sectors.
  TXGroundRect rect = ASector.GetRect();
  TAffineVector min, max;
  TXViewFrustum::BoundsOf4Points(FarQuad, min, max);
  // Taking the min and max means that a sector can grow but not shrink. If column 0 starts at X
  // -500 and the far footprint reaches -800, the rectangle starts at -800; if the footprint ends
  // at -300, it stays at -500. A corner sector grows on both of its outer sides.
  if (ASector.Column() == 0) rect.MinX = std::min(rect.MinX, min.X);
  if (ASector.Column() == FColumns - 1) rect.MaxX = std::max(rect.MaxX, max.X);
  if (ASector.Row() == 0) rect.MinZ = std::min(rect.MinZ, min.Z);
  if (ASector.Row() == FRows - 1) rect.MaxZ = std::max(rect.MaxZ, max.Z);
  return rect;
}

TXSectorRange TXSpacePartition::RangeOfQuad(const TXGroundQuad& AQuad) const {
  TAffineVector min, max;
  TXViewFrustum::BoundsOf4Points(AQuad, min, max);
  return {ColumnAt(min.X), RowAt(min.Z), ColumnAt(max.X), RowAt(max.Z)};
}

// The special entries point at items owned by the pools and are meant for one pass. They are
// cleared at its start and its end, so that no pass draws an entry another one had set aside.
void TXSpacePartition::ForgetSpecialEntries() {
  FWaterEntry = FEntry200 = FEntry300 = nullptr;
  FEntry300Item = nullptr;
}

// Calls must be paired with EndPass, which takes the state returned here. Without a shadow map the
// state is an empty one.
TXShaderPassState TXSpacePartition::BeginPass(TRenderContextInfo& ARci) {
  TXShadowMapPart* shadow = GetShadowMap();
  return shadow ? shadow->BeginShaderPass(ARci) : TXShaderPassState{};
}

void TXSpacePartition::EndPass(TRenderContextInfo& ARci, TXShaderPassState& AHeld) {
  if (TXShadowMapPart* shadow = GetShadowMap()) shadow->EndShaderPass(ARci, AHeld);
  AHeld = TXShaderPassState{};
}

// ---- Routing --------------------------------------------------------------------------------------

void TXSpacePartition::Route(TXSpaceChild& AChild, TXRouting ARouting, TRenderContextInfo& ARci) {
  TKVRBaseSceneObject* object = AChild.SceneObject();
  if (!object || AChild.Dead() || !object->Visible()) return;
  // The stamp keeps a child that is filed in several sectors from being queued twice in a pass.
  // Border routing asks for greater or equal, since it may itself have set a child's stamp one
  // ahead; a test for equality would queue that child again from the next border sector.
  if (ARouting == rtBorder ? AChild.RenderStamp >= RenderStamp : AChild.RenderStamp == RenderStamp) return;
  AChild.RenderStamp = RenderStamp;
  const TVector4f& at = object->AbsolutePositionRef();
  // Plain routing takes the distance as 0, so an object is placed as if it stood at the camera,
  // whatever its real distance is.
  const float d = ARouting == rtPlain ? 0.0f : Distance2(ARci.CameraPosition, at);
  AChild.CameraDistance2 = d;
  if (ARouting == rtShadow) {
    // Shadows use limits of their own on the mesh item and no impostors. A mesh beyond its shadow
    // maximum is left out altogether; one nearer than the minimum goes to the shader levels of
    // detail, if there are any.
    if (TXRenderPoolItem* mesh = AChild.MeshPoolItem; mesh && d >= mesh->MinDistIM2) {
      if (d < mesh->MaxDistIM2) mesh->Objects.push_back(object);
    } else if (AChild.ShaderLODList) {
      AChild.ShaderLODList->AddToShadowPool(object, d);
    }
    return;
  }
  // The choice goes from the farthest form to the nearest. With an impostor from 10000 and a mesh
  // from 400 to 10000, a squared distance of 40000 gives the impostor, 2500 the mesh and 100 the
  // shader levels. A mesh past its maximum, with no impostor taking over, is not drawn.
  if (TXRenderPoolItem* imposter = AChild.ImposterPoolItem; imposter && d >= imposter->MinDist2()) {
    imposter->Objects.push_back(object);
  } else if (TXRenderPoolItem* mesh = AChild.MeshPoolItem; mesh && d >= mesh->MinDist2()) {
    if (d < mesh->MaxDist2()) mesh->Objects.push_back(object);
  } else if (AChild.ShaderLODList) {
    AChild.ShaderLODList->AddToColorPool(object, d);
  }
  // An object beyond the map's edge drawn by the horizon pass is not drawn again by the main render
  // that follows (which raises the stamp by one).
  if (ARouting == rtBorder && (std::fabs(at.X) > FWidth / 2 || std::fabs(at.Z) > FDepth / 2))
    AChild.RenderStamp = RenderStamp + 1;
}

void TXSpacePartition::RouteSector(TXSpaceSector& ASector, TXRouting ARouting, bool AHidden,
                                   TRenderContextInfo& ARci) {
  for (TXSpaceChild* child : ASector.Children()) {
    if (AHidden) {
      // With the partition hidden, game objects are passed over while the other children are still
      // routed, at distance 0.
      if (!dynamic_cast<TXGameObject*>(child->SceneObject())) Route(*child, rtPlain, ARci);
    } else {
      Route(*child, ARouting, ARci);
    }
  }
}

// These children are routed whatever the footprint says. If a sector has already brought one in
// during this pass, its stamp keeps it from being queued again.
void TXSpacePartition::RouteNeverCulled(TXRouting ARouting, TRenderContextInfo& ARci) {
  for (TXSpaceChild* child : FNeverCulled) Route(*child, ARouting, ARci);
}

void TXSpacePartition::RouteReflection(TXSpaceChild& AChild) {
  TKVRBaseSceneObject* object = AChild.SceneObject();
  if (!object || AChild.Dead() || !object->Visible() || !dynamic_cast<TXGameObject*>(object)) return;
  if (AChild.RenderStamp == RenderStamp) return;
  AChild.RenderStamp = RenderStamp;
  // Reflections ignore the real distance and take the coarsest form the child has: impostor, then
  // mesh, then the last shader level. The distance is replaced by that form's lower limit; the
  // value set here stays if the child has none of them.
  AChild.CameraDistance2 = 65536;
  if (TXRenderPoolItem* imposter = AChild.ImposterPoolItem) {
    AChild.CameraDistance2 = imposter->MinDist2();
    imposter->Objects.push_back(object);
  } else if (TXRenderPoolItem* mesh = AChild.MeshPoolItem) {
    AChild.CameraDistance2 = mesh->MinDist2();
    mesh->Objects.push_back(object);
  } else if (AChild.ShaderLODList) {
    AChild.CameraDistance2 = AChild.ShaderLODList->LastMinDist2();
    AChild.ShaderLODList->AddToLastColorPool(object);
  }
}

// ---- Pool drawing ---------------------------------------------------------------------------------

void TXSpacePartition::DrawItem(TXRenderPoolItem& AItem, TRenderContextInfo& ARci) {
  // The members are dropped even if the item has no render callback. The pools are refilled in
  // each pass, so anything left behind would be drawn again in the next one.
  if (AItem.Render) AItem.Render(AItem.RenderData, ARci, AItem);
  AItem.Objects.clear();
}

void TXSpacePartition::DrawMeshPool(TXRenderPoolCollection& APool, bool AKeyed, TRenderContextInfo& ARci) {
  TXRenderStatistics& stats = Statistics();
  // The main pool starts the count and any other pool adds to it, so MeshPool has to be drawn
  // before the child pool for the total to be right.
  if (&APool == &MeshPool)
    stats.MeshItemsPresent = APool.GetCount();
  else
    stats.MeshItemsPresent += APool.GetCount();
  TLightShaderSwitch shader(GetShadowMap(), ARci, cShaderIDNon);
  FKeyed.clear();
  for (int i = APool.GetCount() - 1; i >= 0; --i) {
    TXRenderPoolItem& item = *APool.GetItem(i);
    if (item.Objects.empty()) continue;
    // Items with a key wait until the unkeyed ones are drawn. Without AKeyed the keys are ignored
    // and the items are drawn as they come.
    if (AKeyed && item.SortID != 0) {
      FKeyed.emplace_back(item.SortID, &item);
      continue;
    }
    ++stats.MeshItemsDrawn;
    DrawItem(item, ARci);
  }
  if (FKeyed.empty()) return;
  // Sorted ascending and then walked from the end, so higher keys are drawn first: of 5, 20 and
  // 100, the 100 is set aside, then 20 and then 5 are drawn. The stable sort, together with two
  // backward walks, leaves items of equal key in pool order.
  std::stable_sort(FKeyed.begin(), FKeyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = FKeyed.size(); k-- > 0;) {
    auto [key, item] = FKeyed[k];
    if (key < cKeyWater) {
      ++stats.MeshItemsDrawn;
      DrawItem(*item, ARci);
    } else if (key == cKeyWater) {
      // Only remembered here: the item keeps its members, and the pass draws or empties it later.
      // The same goes for the key 200 below.
      FWaterEntry = item;
    } else if (key == cKeyLate) {
      FEntry200 = item;
    } else {
      // Keys the partition does not draw: their members go, so that they do not pile up.
      item->Objects.clear();
    }
  }
  FKeyed.clear();
}

void TXSpacePartition::DrawShaderLODPool(TXRenderShaderLODPoolCollection& APool, bool ASwitchShaders,
                                         TRenderContextInfo& ARci) {
  TXRenderStatistics& stats = Statistics();
  TXShadowMapPart* shadow = GetShadowMap();
  // The shadow pass has a set of pools of its own, which Route fills through AddToShadowPool; the
  // colour passes read those filled through AddToColorPool.
  TXShaderPoolCollection& items = ARci.ShadowPass ? APool.ShadowShaderPools : APool.ColorShaderPools;
  TLightShaderSwitch fixed(shadow, ARci, cShaderIDNon, ARci.ShadowPass);
  for (int i = 0; i < items.GetCount(); ++i) {
    TXShaderPoolItem& shaderItem = *items.GetItem(i);
    TXRenderPoolCollection& entries = shaderItem.RenderPools;
    stats.ShaderEntriesPresent += entries.GetCount();
    // The program is switched when the first entry with members is drawn, so a shader with nothing
    // to draw causes no switch. It is restored at the end of this round, before the next shader's
    // turn.
    std::optional<TLightShaderSwitch> switched;
    auto draw = [&](TXRenderPoolItem& AEntry) {
      // The shadow pass draws every shader-LOD item with the fixed program pushed around the pool.
      if (!switched && ASwitchShaders && !ARci.ShadowPass) switched.emplace(shadow, ARci, shaderItem.ShaderID);
      ++stats.ShaderEntriesDrawn;
      // Counted before the draw, because DrawItem empties the list.
      stats.ShaderObjects += int32_t(AEntry.Objects.size());
      DrawItem(AEntry, ARci);
    };
    FKeyed.clear();
    for (int e = entries.GetCount() - 1; e >= 0; --e) {
      TXRenderPoolItem& entry = *entries.GetItem(e);
      if (entry.Objects.empty()) continue;
      if (entry.SortID != 0)
        FKeyed.emplace_back(entry.SortID, &entry);
      else
        draw(entry);
    }
    std::stable_sort(FKeyed.begin(), FKeyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = FKeyed.size(); k-- > 0;) {
      auto [key, entry] = FKeyed[k];
      if (key < cKeyWater) {
        draw(*entry);
      } else if (key == cKeyShader) {
        FEntry300 = entry;
        // The shader item is kept along with the entry, since DrawEntry300 needs its ShaderID long
        // after this loop has moved on.
        FEntry300Item = &shaderItem;
      } else {
        entry->Objects.clear();
      }
    }
    FKeyed.clear();
  }
}

void TXSpacePartition::DrawImposters(TRenderContextInfo& ARci) {
  TXRenderStatistics& stats = Statistics();
  TKVRStateCache* states = ARci.GLStates;
  // The alpha test's switch, function and reference are saved because the impostor callbacks may
  // change them; they are put back after the loop.
  const bool alphaTest = states && states->IsEnabled(capAlphaTest);
  const TKVRTestFunction alphaFunc = states ? states->AlphaFunc() : testAlways;
  const float alphaRef = states ? states->AlphaRef() : 0;
  {
    // The inner block ends this switch, and so restores the light shader, before the alpha state
    // is put back.
    TLightShaderSwitch shader(GetShadowMap(), ARci, cShaderIDNon);
    for (int i = ImposterPool.GetCount() - 1; i >= 0; --i) {
      TXRenderPoolItem& item = *ImposterPool.GetItem(i);
      if (item.Objects.empty()) continue;
      ++stats.ImposterItems;
      stats.Imposters += int32_t(item.Objects.size());
      // An impostor counts as two triangles, so 50 of them add 100. Like the other counters, this
      // has to be read before DrawItem empties the list.
      stats.Triangles += 2 * int32_t(item.Objects.size());
      DrawItem(item, ARci);
    }
  }
  if (states) {
    states->SetGLState(capAlphaTest, alphaTest);
    states->SetAlphaFunc(alphaFunc, alphaRef);
  }
}

void TXSpacePartition::DrawWaterEntry(TRenderContextInfo& ARci) {
  if (!FWaterEntry) return;
  // The stamp is put back after the callback, so that the rest of the pass still recognises the
  // sectors and children it has marked, whatever the water drawing did to it.
  const int32_t stamp = RenderStamp;
  DrawItem(*FWaterEntry, ARci);
  RenderStamp = stamp;
}

void TXSpacePartition::DrawEntry300(bool ASwitchShaders, TRenderContextInfo& ARci) {
  if (!FEntry300) return;
  TLightShaderSwitch shader(GetShadowMap(), ARci, FEntry300Item ? FEntry300Item->ShaderID : cShaderIDNon,
                            ASwitchShaders);
  TXRenderStatistics& stats = Statistics();
  ++stats.ShaderEntriesDrawn;
  stats.ShaderObjects += int32_t(FEntry300->Objects.size());
  DrawItem(*FEntry300, ARci);
}

// The project's own water service has priority over the global one; the result can be nil, and the
// callers test for that.
TXWaterService* TXSpacePartition::Water() const {
  TXWaterService* own = Project ? Project->GetWaterService() : nullptr;
  return own ? own : WaterService();
}

void TXSpacePartition::RefreshWaterReflection(TRenderContextInfo& ARci) {
  TXWaterService* water = Water();
  if (!water || !water->IsShaderUsable() || !water->IsReflecting() || !ARci.Buffer) return;
  // The buffer's frame count goes along so that the water service can tell which frame the
  // reflection is for.
  water->DrawReflectionForFrame(ARci.Buffer->FrameCount(), ARci);
}

void TXSpacePartition::DrawDeferred(TRenderContextInfo& ARci) {
  // The two lists run in parallel, a distance and an object at the same index. The shorter one
  // sets the count, so an entry without its counterpart is ignored.
  const int32_t count = std::min<int32_t>(DeferredDistances.Count(), DeferredObjects.Count());
  if (count <= 0) return;
  // Distances sort as the signed integers of their bit patterns, which orders the non-negative
  // ones ascending; the objects go from the last (farthest) to the first.
  FDeferredOrder.clear();
  // For non-negative floats a larger value has a larger bit pattern: 1.0 reads as 1065353216 and
  // 2.0 as 1073741824. The index travels with the key, so that the object can be found after the
  // sort.
  for (int32_t i = 0; i < count; ++i)
    FDeferredOrder.emplace_back(std::bit_cast<int32_t>(DeferredDistances[i]), i);
  std::stable_sort(FDeferredOrder.begin(), FDeferredOrder.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The objects are taken out of the list before the first one is drawn. Each reference is asked
  // again just before its draw, so one that has become empty, or was no scene object to begin
  // with, is passed over.
  std::vector<TComponentRef<TKVRBaseSceneObject>> objects;
  objects.reserve(size_t(count));
  for (const auto& [key, index] : FDeferredOrder)
    objects.emplace_back(dynamic_cast<TKVRBaseSceneObject*>(DeferredObjects.GetItem(index)));
  // The old value is put back afterwards rather than false, so that a call from within another
  // deferred drawing leaves the outer one's flag intact.
  const bool deferred = ARci.RenderingDeferred;
  ARci.RenderingDeferred = true;
  for (size_t k = objects.size(); k-- > 0;)
    if (TKVRBaseSceneObject* object = objects[k].Get()) object->RenderVirtual(ARci);
  ARci.RenderingDeferred = deferred;
}

// ---- The passes -----------------------------------------------------------------------------------

void TXSpacePartition::DoRender(TRenderContextInfo& ARci, bool ARenderSelf, bool ARenderChildren) {
  (void)ARenderSelf, (void)ARenderChildren;
  if (FSectors.empty()) return;
  // Pass mode 1 is the water's reflection, which has routing rules of its own and takes over the
  // whole call.
  if (ARci.GLStates && ARci.GLStates->PassMode == 1 && !InProgress) {
    RenderReflection(ARci);
    return;
  }
  if (InProgress) return;
  // Drawing runs code of other objects, which may free this partition. The watch is a local
  // object, so it can still be asked after the partition has gone.
  const TFreeWatch watch = WatchFree();
  TKVRSceneBuffer* buffer = ARci.Buffer;
  if (buffer) {
    // For the length of the pass the buffer points at this partition's lists, where objects can be
    // put for late drawing. The pointers are taken back at the end.
    buffer->DeferredObjList = &DeferredObjects;
    buffer->DeferredDistList = &DeferredDistances;
  }
  ForgetSpecialEntries();
  // The shadow pass does not compute a range of its own but uses the one left by the last colour
  // or horizon pass, so it covers the sectors the camera sees.
  if (!ARci.ShadowPass) ViewSectorRange = RangeOfQuad(ViewQuad);
  const TKVRVisibilityCulling culling = ARci.VisibilityCulling;
  const TKVRObjectsSorting sorting = ARci.ObjectsSorting;
  ARci.VisibilityCulling = CullingMode != 0 ? vcObjectBased : vcNone;
  ARci.ObjectsSorting = osNone;
  // Raising the stamp makes all sectors and children count as not yet handled, without a loop to
  // reset them. It has to come before the routing.
  ++RenderStamp;

  const TXRouting routing = ARci.ShadowPass ? rtShadow : ARci.DrawState == dsPrinting ? rtPlain : rtNormal;
  const bool hidden = !Visible();
  // Sectors beyond the footprint's extent in their row are out of view without the full test.
  constexpr float cMargin = 0.01f;
  for (int32_t r = ViewSectorRange.FirstRow; r <= ViewSectorRange.LastRow; ++r) {
    float rowMinX = -3.4e38f, rowMaxX = 3.4e38f;
    if (CullingMode == 1) {
      // The slab is the row of sectors made slightly wider, so that rounding does not cut off a
      // sector at the footprint's edge. If the footprint misses the row, the extent is inverted
      // and no sector of the row passes the comparison below.
      const float z0 = SectorCentreZ(r) - FSectorSizeZ / 2 - cMargin, z1 = SectorCentreZ(r) + FSectorSizeZ / 2 + cMargin;
      if (!SlabExtent(ViewQuad, z0, z1, rowMinX, rowMaxX)) rowMinX = 3.4e38f, rowMaxX = -3.4e38f;
      rowMinX -= cMargin;
      rowMaxX += cMargin;
    }
    for (int32_t c = ViewSectorRange.FirstColumn; c <= ViewSectorRange.LastColumn; ++c) {
      TXSpaceSector* sector = GetSector(c, r);
      if (!sector || sector->Children().empty() || sector->RenderStamp == RenderStamp) continue;
      sector->Touch();
      sector->RenderStamp = RenderStamp;
      if (CullingMode == 1) {
        const TXGroundRect rect = sector->GetRect();
        bool fully = false;
        // The two comparisons with the row's extent come first and spare most sectors outside the
        // footprint the full overlap test. In the other culling modes all sectors of the range are
        // taken, and mode 0 also marks them as fully in view.
        sector->InView = rect.MaxX >= rowMinX && rect.MinX <= rowMaxX &&
                         TXViewFrustum::QuadRectOverlap(ViewQuad, fully, rect.MinX, rect.MaxX, rect.MinZ, rect.MaxZ);
        if (!sector->InView) continue;
        sector->FullyInView = fully;
      } else {
        sector->InView = true;
        sector->FullyInView = CullingMode == 0;
      }
      RouteSector(*sector, routing, hidden, ARci);
    }
  }
  if (!hidden) RouteNeverCulled(routing, ARci);

  TXShaderPassState held;
  if (ARci.ShadowPass) {
    held = BeginPass(ARci);
    DrawShaderLODPool(ShaderLODPool, true, ARci);
    DrawMeshPool(MeshPool, true, ARci);
    DrawShaderLODPool(ChildShaderLODPool, true, ARci);
    DrawMeshPool(ChildMeshPool, false, ARci);
    // Shadows are not drawn from impostors, and the special entries are not drawn in this pass
    // either. Both are emptied, so that their members do not turn up in the next colour pass.
    ImposterPool.ResetObjects();
    for (TXRenderPoolItem* entry : {FWaterEntry, FEntry200, FEntry300})
      if (entry) entry->Objects.clear();
  } else {
    DrawShaderLODPool(ShaderLODPool, true, ARci);
    // In colour, the shader pass is open round the plain mesh pools and closed before a shader
    // level pool is drawn, since that one picks its programs item by item. The order of these
    // draws is fixed: shader levels, meshes, child pools, impostors and then the late entries.
    held = BeginPass(ARci);
    DrawMeshPool(MeshPool, true, ARci);
    EndPass(ARci, held);
    DrawShaderLODPool(ChildShaderLODPool, true, ARci);
    held = BeginPass(ARci);
    DrawMeshPool(ChildMeshPool, false, ARci);
    DrawImposters(ARci);
    DrawWaterEntry(ARci);
    if (FEntry300) {
      // Entry 300 is drawn with its own shader program, so the shader pass is closed for it and
      // opened again for what follows.
      EndPass(ARci, held);
      DrawEntry300(true, ARci);
      held = BeginPass(ARci);
    }
    if (FEntry200) DrawItem(*FEntry200, ARci);
    // RenderWaterEntry raises this counter for each water object it draws, so the reflection is
    // refreshed when water has been seen since the counters were last reset.
    if (Statistics().WaterDrawn > 0) RefreshWaterReflection(ARci);
  }
  // If the partition was freed while drawing, its members must not be touched any more. This check
  // therefore stands before the first use of them after the pools are drawn.
  if (!watch.OwnerAlive()) return;
  EndPass(ARci, held);
  DrawDeferred(ARci);
  DeferredObjects.Clear();
  DeferredDistances.Flush();
  if (buffer) {
    buffer->DeferredObjList = nullptr;
    buffer->DeferredDistList = nullptr;
  }
  ForgetSpecialEntries();
  if (OnAfterRender) OnAfterRender(this, ARci);
  ARci.ObjectsSorting = sorting;
  ARci.VisibilityCulling = culling;
}

void TXSpacePartition::RenderReflection(TRenderContextInfo& ARci) {
  TXWaterService* water = Water();
  if (!water || water->GetReflection() <= 1 || ARci.ShadowPass || ARci.DrawState == dsPrinting ||
      !water->IsReflecting())
    return;
  const TKVRVisibilityCulling culling = ARci.VisibilityCulling;
  const TKVRObjectsSorting sorting = ARci.ObjectsSorting;
  ARci.VisibilityCulling = vcObjectBased;
  ARci.ObjectsSorting = osNone;
  ++RenderStamp;
  ForgetSpecialEntries();
  // RenderWaterEntry fills this list during a colour pass, so the reflection covers the sectors
  // noted when the water was last drawn.
  for (TXSpaceSector* sector : ReflectionSectors) {
    if (sector->Children().size() <= 1 || sector->RenderStamp == RenderStamp) continue;
    sector->Touch();
    sector->RenderStamp = RenderStamp;
    for (TXSpaceChild* child : sector->Children()) RouteReflection(*child);
  }
  TXShaderPassState held = BeginPass(ARci);
  DrawShaderLODPool(ShaderLODPool, true, ARci);
  // Plain meshes are reflected from level 3 upwards. At level 2 they have been routed all the
  // same, so their pool is emptied instead; otherwise they would be drawn by the next pass.
  if (water->GetReflection() >= 3)
    DrawMeshPool(MeshPool, true, ARci);
  else
    MeshPool.ResetObjects();
  DrawShaderLODPool(ChildShaderLODPool, true, ARci);
  ChildMeshPool.ResetObjects();
  DrawImposters(ARci);
  for (TXRenderPoolItem* entry : {FWaterEntry, FEntry200, FEntry300})
    if (entry) entry->Objects.clear();
  ForgetSpecialEntries();
  EndPass(ARci, held);
  DrawDeferred(ARci);
  DeferredObjects.Clear();
  DeferredDistances.Flush();
  ARci.ObjectsSorting = sorting;
  ARci.VisibilityCulling = culling;
}

void TXSpacePartition::RenderHorizon(TRenderContextInfo& ARci) {
  if (FSectors.empty() || ARci.ShadowPass || InProgress) return;
  ForgetSpecialEntries();
  ViewSectorRange = RangeOfQuad(ViewQuad);
  const TKVRVisibilityCulling culling = ARci.VisibilityCulling;
  const TKVRObjectsSorting sorting = ARci.ObjectsSorting;
  // The draw state is set to printing for this pass and put back at the end. RenderWaterEntry
  // looks at it and does not collect reflection sectors while it is set.
  const TDrawState drawState = ARci.DrawState;
  ARci.VisibilityCulling = CullingMode != 0 ? vcObjectBased : vcNone;
  ARci.ObjectsSorting = osNone;
  ++RenderStamp;
  ARci.DrawState = dsPrinting;
  TKVRSceneBuffer* buffer = ARci.Buffer;
  if (buffer) {
    buffer->DeferredObjList = &DeferredObjects;
    buffer->DeferredDistList = &DeferredDistances;
  }

  HorizonSectorRange = RangeOfQuad(FarQuad);
  const float s = std::max(FSectorSizeX, FSectorSizeZ);
  // Half the diagonal of a square with the larger sector side, the farthest a sector's corner can
  // be from its centre. For a side of 40 it is about 28.3.
  const float h = std::sqrt(s * s / 2);
  const TVector4f& far = ARci.rcci.Frustum.FarClipPlane;
  // The context's planes are not normalised: distances to the far plane are taken in scene units.
  const float farLength = std::sqrt(far.X * far.X + far.Y * far.Y + far.Z * far.Z);
  // A plane without a direction would divide by zero below, so the scale falls back to 1.
  const float farScale = farLength > 0 ? farLength : 1;
  const bool hidden = !Visible();
  // The side of the footprint's far edge (third to fourth corner) its second corner lies on.
  const TXGroundQuad& v = ViewQuad;
  // The Y component of the cross product, which ignores height. Its sign tells on which side of a
  // line on the ground a point lies.
  auto crossY = [](const TAffineVector& a, const TAffineVector& b) { return a.Z * b.X - a.X * b.Z; };
  auto sub = [](const TAffineVector& a, const TAffineVector& b) { return TAffineVector{a.X - b.X, a.Y - b.Y, a.Z - b.Z}; };
  const float reference = crossY(sub(v[2], v[1]), sub(v[3], v[1]));
  for (int32_t r = HorizonSectorRange.FirstRow; r <= HorizonSectorRange.LastRow; ++r) {
    for (int32_t c = HorizonSectorRange.FirstColumn; c <= HorizonSectorRange.LastColumn; ++c) {
      TXSpaceSector* sector = GetSector(c, r);
      if (!sector || sector->Children().empty() || sector->RenderStamp == RenderStamp) continue;
      sector->Touch();
      sector->InView = false;
      sector->RenderStamp = RenderStamp;
      const bool border = c == 0 || r == 0 || c == FColumns - 1 || r == FRows - 1;
      if (border) {
        const TXGroundRect rect = BorderRect(*sector);
        bool fully = false;
        // Border sectors are judged by their enlarged rectangle, because objects far outside the
        // map are filed in them; the sector's own rectangle could miss the far footprint while
        // such an object is inside it.
        if (!TXViewFrustum::QuadRectOverlap(FarQuad, fully, rect.MinX, rect.MaxX, rect.MinZ, rect.MaxZ)) continue;
        sector->InView = sector->FullyInView = true;
        // Border routing stamps objects outside the map one ahead. If this pass has stamp 41, such
        // a child gets 42, and the main render, which then takes 42, passes it over.
        RouteSector(*sector, rtBorder, hidden, ARci);
        continue;
      }
      const float cx = sector->GetCentreX(), cz = sector->GetCentreZ();
      const float farDistance = float(PlaneEvaluatePoint(far, TAffineVector{cx, 0, cz})) / farScale;
      // A sector of the view range whose centre is at least h inside the far plane lies wholly in
      // front of it, so the main render draws it and the horizon need not.
      if (ViewSectorRange.Contains(c, r) && farDistance >= h) continue;
      const TXGroundRect rect = sector->GetRect();
      const TAffineVector p{rect.MinX, 0, rect.MinZ};
      const float side = crossY(sub(v[2], p), sub(v[3], p));
      if ((side < 0) != (reference < 0)) continue;
      if (!TXViewFrustum::PointInQuad(FarQuad, cx, cz)) continue;
      sector->InView = true;
      RouteSector(*sector, rtNormal, hidden, ARci);
    }
  }
  if (!hidden) RouteNeverCulled(rtNormal, ARci);

  // Both shader pools are drawn without switching to their programs, and no shader pass is open
  // during the horizon's drawing. Entry 300 below is treated the same way.
  DrawShaderLODPool(ShaderLODPool, false, ARci);
  DrawShaderLODPool(ChildShaderLODPool, false, ARci);
  DrawMeshPool(MeshPool, true, ARci);
  DrawMeshPool(ChildMeshPool, false, ARci);
  DrawImposters(ARci);
  DrawWaterEntry(ARci);
  DrawEntry300(false, ARci);
  if (FEntry200) DrawItem(*FEntry200, ARci);
  if (Statistics().WaterDrawn > 0) {
    // The shader pass is opened just for the refresh here, whereas in DoRender it is already open
    // at this point.
    TXShaderPassState held = BeginPass(ARci);
    RefreshWaterReflection(ARci);
    EndPass(ARci, held);
  }
  ForgetSpecialEntries();
  DrawDeferred(ARci);
  DeferredObjects.Clear();
  DeferredDistances.Flush();
  if (buffer) {
    buffer->DeferredObjList = nullptr;
    buffer->DeferredDistList = nullptr;
  }
  ARci.DrawState = drawState;
  ARci.ObjectsSorting = sorting;
  ARci.VisibilityCulling = culling;
}

// ---- Entries other subsystems register --------------------------------------------------------------

void TXSpacePartition::RenderWaterEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  // The registered data pointer must be the partition itself, as the cast cannot check it. Members
  // reach the partition through it because the callback is static.
  auto* partition = static_cast<TXSpacePartition*>(AData);
  TXWaterService* water = partition ? partition->Water() : nullptr;
  // With the partition hidden, water is still drawn at reflection level 0. On an early return the
  // members are not lost track of: DrawItem empties the item afterwards.
  if (!partition || ARci.ShadowPass || !water || (!partition->Visible() && water->GetReflection() != 0)) return;
  if (ARci.ModelViewMatrix) GL->glLoadMatrixf(&(*ARci.ModelViewMatrix)[0][0]);
  water->BeginWater(ARci);
  if (!water->IsReflecting()) GL->glColor4f(1, 1, 1, 1);
  if (water->GetReflection() > 1 && ARci.DrawState != dsPrinting && water->IsReflecting()) {
    // Each sector once. The sectors are not stamped for this: a stamp raised here would be the one
    // the next pass (the reflection pass or the next frame) takes, which would then skip them.
    std::vector<TXSpaceSector*>& sectors = partition->ReflectionSectors;
    sectors.clear();
    const TXSectorRange& view = partition->ViewSectorRange;
    const size_t span = size_t(std::max(0, view.LastColumn - view.FirstColumn)) *
                        size_t(std::max(0, view.LastRow - view.FirstRow));
    for (TObject* member : AItem.Objects) {
      TXSpaceChild* child = partition->SpaceChildOf(dynamic_cast<TKVRBaseSceneObject*>(member));
      if (!child) continue;
      // A water object in few sectors lists its own; one spread over many lists the sectors of the
      // current view instead, which keeps the list from growing with the size of the water.
      if (child->Sectors().size() < span) {
        for (TXSpaceSector* sector : child->Sectors())
          if (sector->Children().size() > 1) sectors.push_back(sector);
      } else {
        for (int32_t r = view.FirstRow; r <= view.LastRow; ++r)
          for (int32_t c = view.FirstColumn; c <= view.LastColumn; ++c)
            if (TXSpaceSector* sector = partition->GetSector(c, r); sector && !sector->Children().empty())
              sectors.push_back(sector);
      }
    }
    // Sorting by address has no meaning as an order; it brings repeats together, since unique
    // removes just neighbouring ones. Several water objects in one sector thus list it once.
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  }
  for (TObject* member : AItem.Objects)
    if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(member)) {
      object->DoRender(ARci, true, true);
      // Counted per object drawn; DoRender and RenderHorizon read it to decide on refreshing the
      // reflection.
      ++Statistics().WaterDrawn;
    }
  water->EndWater(ARci);
}

void TXSpacePartition::RenderPlainEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  (void)AData;
  for (size_t i = AItem.Objects.size(); i-- > 0;)
    if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(AItem.Objects[i])) object->Render(ARci);
}

void TXSpacePartition::RenderDecalEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem) {
  (void)AData;
  TKVRStateCache* states = ARci.GLStates;
  const bool depthMask = states ? states->DepthMask() : true;
  // Decals lie on other surfaces, so they are drawn without writing depth and do not hide what is
  // drawn later at nearly the same place. The old setting is put back at the end.
  if (states) states->SetDepthMask(false);
  if (AItem.Material) AItem.Material->Apply(ARci);
  // Texture parameters apply to the texture bound at the moment, so this has to follow the
  // material's Apply. Clamping keeps the opposite edge of the picture from showing at the decal's
  // border.
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  GL->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  for (size_t i = AItem.Objects.size(); i-- > 0;)
    if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(AItem.Objects[i])) object->Render(ARci);
  if (AItem.Material) AItem.Material->UnApply(ARci);
  if (states) states->SetDepthMask(depthMask);
}

// ---- Debug grid -------------------------------------------------------------------------------------

void TXSpacePartition::BuildList(TRenderContextInfo& ARci) {
  if (!ShowSectors || FSectors.empty()) return;
  const TXSectorRange range = RangeOfQuad(ViewQuad);
  TKVRStateCache* states = ARci.GLStates;
  // Lighting and texturing are saved and switched off so that the lines come out plain white; both
  // are put back after the drawing.
  const bool lighting = states && states->IsEnabled(capLighting);
  const bool texture = states && states->IsEnabled(capTexture2D);
  if (states) {
    states->Disable(capLighting);
    states->Disable(capTexture2D);
  }
  GL->glColor4f(1, 1, 1, 1);
  const float x0 = SectorCentreX(range.FirstColumn) - FSectorSizeX / 2;
  const float x1 = SectorCentreX(range.LastColumn) + FSectorSizeX / 2;
  const float z0 = SectorCentreZ(range.FirstRow) - FSectorSizeZ / 2;
  const float z1 = SectorCentreZ(range.LastRow) + FSectorSizeZ / 2;
  GL->glBegin(GL_LINES);
  // One line more than there are columns: columns 2 to 4 need lines at the left edges of 2, 3, 4
  // and 5, the last being the right edge of column 4. The rows are closed in the same way.
  for (int32_t c = range.FirstColumn; c <= range.LastColumn + 1; ++c) {
    const float x = SectorCentreX(c) - FSectorSizeX / 2;
    GL->glVertex3f(x, 0, z0);
    GL->glVertex3f(x, 0, z1);
  }
  for (int32_t r = range.FirstRow; r <= range.LastRow + 1; ++r) {
    const float z = SectorCentreZ(r) - FSectorSizeZ / 2;
    GL->glVertex3f(x0, 0, z);
    GL->glVertex3f(x1, 0, z);
  }
  GL->glEnd();
  if (states) {
    states->SetGLState(capLighting, lighting);
    states->SetGLState(capTexture2D, texture);
  }
}

}  // namespace kvr
