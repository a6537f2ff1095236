/*
 * Sorts what is to be drawn into pools, so that objects sharing a shader and a material are
 * gathered together. A render pool is found by key and material, in some calls also by distance
 * band, and a shader pool by its shader ID, each holding render pools of its own. GetOrAddList
 * ties these together: for each level of a shader LOD list it looks up or creates the colour and
 * shadow pools once and keeps the pointers in a bound list. ResetObjects empties the pools but
 * keeps them, so those pointers stay usable.
 */
#include "models/XRenderPool.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------
// TXRenderPoolCollection
// ---------------------------------------------------------------------------------------------
void TXRenderPoolCollection::ResetObjects() {
  for (auto& item : FItems) item->Objects.clear();
}

TXRenderPoolItem* TXRenderPoolCollection::FindItem(const void* key, TKVRLibMaterial* material) const {
  // Searches from the newest item back and ignores the distance band. If one key and material have
  // item 0 for 0 to 50 and item 1 for 50 to 100, this returns item 1, while FindItemInBand asked
  // for 0 to 50 returns item 0.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems[i]->Key == key && FItems[i]->Material == material) return FItems[i].get();
  return nullptr;
}

TXRenderPoolItem* TXRenderPoolCollection::FindItemInBand(const void* key, TKVRLibMaterial* material, float minDist,
                                                         float maxDist) const {
  for (int i = GetCount() - 1; i >= 0; --i) {
    const TXRenderPoolItem& item = *FItems[i];
    // The distances are compared exactly, without tolerance: a band ending at 50 and one ending at
    // 50.5 are separate items, so callers must pass the same values each time.
    if (item.Key == key && item.Material == material && item.MinDist() == minDist && item.MaxDist() == maxDist)
      return FItems[i].get();
  }
  return nullptr;
}

TXRenderPoolItem* TXRenderPoolCollection::Append(const void* key, TKVRLibMaterial* material, TXRenderPoolProc render,
                                                 void* renderData) {
  auto item = std::make_unique<TXRenderPoolItem>();
  item->Key = key;
  item->Material = material;
  item->Render = render;
  item->RenderData = renderData;
  FItems.push_back(std::move(item));
  // Each item is its own heap object, so the pointer handed out stays good while later items are
  // appended.
  return FItems.back().get();
}

TXRenderPoolItem* TXRenderPoolCollection::GetOrAddItem(const void* key, TKVRLibMaterial* material,
                                                       TXRenderPoolProc render, void* renderData, float minDist,
                                                       float maxDist) {
  // A found item keeps the render procedure and data it was created with; the ones passed now are
  // ignored.
  if (TXRenderPoolItem* found = FindItemInBand(key, material, minDist, maxDist)) return found;
  TXRenderPoolItem* item = Append(key, material, render, renderData);
  item->SetMinDist(minDist);
  item->SetMaxDist(maxDist);
  return item;
}

TXRenderPoolItem* TXRenderPoolCollection::GetOrAddItemIM(const void* key, TKVRLibMaterial* material,
                                                         TXRenderPoolProc render, void* renderData, float minDist,
                                                         float maxDist, float minDistIM2, float maxDistIM2) {
  // Searched here as well as in GetOrAddItem, to tell a found item from a new one: only a new item
  // receives the IM2 distances, which take no part in the match.
  if (TXRenderPoolItem* found = FindItemInBand(key, material, minDist, maxDist)) return found;
  TXRenderPoolItem* item = GetOrAddItem(key, material, render, renderData, minDist, maxDist);
  item->MinDistIM2 = minDistIM2;
  item->MaxDistIM2 = maxDistIM2;
  return item;
}

TXRenderPoolItem* TXRenderPoolCollection::GetOrAddByKey(const void* key, TKVRLibMaterial* material,
                                                        TXRenderPoolProc render, void* renderData) {
  // No band is compared or set here, so an item made through this call keeps its default
  // distances.
  if (TXRenderPoolItem* found = FindItem(key, material)) return found;
  return Append(key, material, render, renderData);
}

// ---------------------------------------------------------------------------------------------
// TXShaderPoolCollection
// ---------------------------------------------------------------------------------------------
TXShaderPoolItem* TXShaderPoolCollection::FindByShaderID(int32_t shaderID) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems[i]->ShaderID == shaderID) return FItems[i].get();
  return nullptr;
}

TXShaderPoolItem* TXShaderPoolCollection::GetOrAdd(int32_t shaderID) {
  // One item per shader ID, so levels and lists that use the same shader meet in the same render
  // pools.
  if (TXShaderPoolItem* found = FindByShaderID(shaderID)) return found;
  FItems.push_back(std::make_unique<TXShaderPoolItem>());
  FItems.back()->ShaderID = shaderID;
  return FItems.back().get();
}

void TXShaderPoolCollection::ResetObjects() {
  for (auto& item : FItems) item->RenderPools.ResetObjects();
}

// ---------------------------------------------------------------------------------------------
// TXRenderShaderLODPoolCollection
// ---------------------------------------------------------------------------------------------
void TXRenderShaderLODPoolCollection::Clear() {
  // The bound lists go first because their levels hold plain pointers into the two pool
  // collections cleared next. Lists obtained earlier from GetOrAddList must not be used after
  // this.
  FLists.clear();
  ColorShaderPools.Clear();
  ShadowShaderPools.Clear();
}

TXRenderShaderLODList* TXRenderShaderLODPoolCollection::FindList(const TXShaderLODList* list,
                                                                 TKVRLibMaterial* material) const {
  for (const auto& l : FLists)
    if (l->ShaderLODList() == list && l->GetMaterial() == material) return l.get();
  return nullptr;
}

TXRenderShaderLODList* TXRenderShaderLODPoolCollection::GetOrAddList(TXShaderLODList* list, TKVRLibMaterial* material,
                                                                     int32_t sortID, TXRenderPoolProc shadowRender,
                                                                     void* shadowData, TXRenderPoolProc colorRender,
                                                                     void* colorData) {
  // Lists are matched by address, not by content. For a pair already bound, the sort ID,
  // procedures and data passed now have no effect.
  if (TXRenderShaderLODList* found = FindList(list, material)) return found;
  auto bound = std::make_unique<TXRenderShaderLODList>();
  bound->Bind(list);
  for (int i = 0; i < bound->GetCount(); ++i) {
    const TXShaderLOD& lod = *list->GetItem(i);
    TXRenderShaderLOD& pools = bound->GetItem(i);
    // Levels with shader IDs 3, 3 and 7 end up with two shader pools: the first two levels share
    // one, and with it the render pool of this material.
    pools.ColorShaderPool = ColorShaderPools.GetOrAdd(lod.ShaderID);
    pools.ColorRenderPool = pools.ColorShaderPool->RenderPools.GetOrAddByKey(nullptr, material, colorRender, colorData);
    // Set on every binding, even when the pool already existed: if another list shares this shader
    // and material, the sort ID bound last holds for both.
    pools.ColorRenderPool->SortID = sortID;
    // Such a level gets its colour pools only; its shadow pool pointers are left as Bind made
    // them.
    if (lod.NoRenderInIMMode) continue;
    // Shadow pools live in a collection of their own, so a shadow shader with the same ID as a
    // colour shader does not mix with it.
    pools.ShadowShaderPool = ShadowShaderPools.GetOrAdd(lod.ShaderIDIM);
    if (lod.MatDisableInIMMode) {
      // One shadow pool without material serves every material; its sort ID is left as it is.
      pools.ShadowRenderPool = pools.ShadowShaderPool->RenderPools.GetOrAddByKey(nullptr, nullptr, shadowRender, shadowData);
    } else {
      pools.ShadowRenderPool = pools.ShadowShaderPool->RenderPools.GetOrAddByKey(nullptr, material, shadowRender, shadowData);
      pools.ShadowRenderPool->SortID = sortID;
    }
  }
  // Added only once all its levels are filled, so FindList does not return a half-bound list.
  FLists.push_back(std::move(bound));
  return FLists.back().get();
}

}  // namespace kvr
