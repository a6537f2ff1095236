// Render pools: each frame the visible objects are sorted into pool items, one per batching key
// (a LOD actor's mesh pool, an impostor set, a shader and material), each with a distance band and
// the routine that draws it. Items are made on demand and stay; their object lists are emptied
// every frame and keep their capacity, so a refill of grown lists allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/XShaderLOD.h"

namespace kvr {

class TObject;
class TKVRLibMaterial;
struct TRenderContextInfo;
class TXRenderPoolItem;

// Draws a pool item: its data object, the render context and the item.
using TXRenderPoolProc = void (*)(void* data, TRenderContextInfo& rci, TXRenderPoolItem& item);

class TXRenderPoolItem : public TXDistanceBand {
 public:
  TXPoolObjects Objects;              // this frame's objects (not owned)
  const void* Key = nullptr;          // the batching owner: a LOD actor, an impostor, or none
  TKVRLibMaterial* Material = nullptr;
  TXRenderPoolProc Render = nullptr;
  void* RenderData = nullptr;
  int32_t SortID = 0;                 // 0 draws at once, others sorted by it
  float MinDistIM2 = 0;
  float MaxDistIM2 = 0;
};

class TXRenderPoolCollection {
 public:
  void Clear() { FItems.clear(); }
  // Every item's object count to 0, capacities kept.
  void ResetObjects();
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TXRenderPoolItem* GetItem(int index) const { return FItems[index].get(); }
  // Lookups search from the last item.
  TXRenderPoolItem* FindItem(const void* key, TKVRLibMaterial* material) const;
  TXRenderPoolItem* FindItemInBand(const void* key, TKVRLibMaterial* material, float minDist, float maxDist) const;
  TXRenderPoolItem* GetOrAddItem(const void* key, TKVRLibMaterial* material, TXRenderPoolProc render, void* renderData,
                                 float minDist, float maxDist);
  TXRenderPoolItem* GetOrAddItemIM(const void* key, TKVRLibMaterial* material, TXRenderPoolProc render,
                                   void* renderData, float minDist, float maxDist, float minDistIM2, float maxDistIM2);
  TXRenderPoolItem* GetOrAddByKey(const void* key, TKVRLibMaterial* material, TXRenderPoolProc render, void* renderData);

 private:
  TXRenderPoolItem* Append(const void* key, TKVRLibMaterial* material, TXRenderPoolProc render, void* renderData);
  std::vector<std::unique_ptr<TXRenderPoolItem>> FItems;
};

class TXShaderPoolItem {
 public:
  TXRenderPoolCollection RenderPools;
  int32_t ShaderID = -1;
};

class TXShaderPoolCollection {
 public:
  void Clear() { FItems.clear(); }
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TXShaderPoolItem* GetItem(int index) const { return FItems[index].get(); }
  TXShaderPoolItem* FindByShaderID(int32_t shaderID) const;
  TXShaderPoolItem* GetOrAdd(int32_t shaderID);
  // The object lists of every render pool of every shader pool emptied, capacities kept.
  void ResetObjects();

 private:
  std::vector<std::unique_ptr<TXShaderPoolItem>> FItems;
};

class TXRenderShaderLODPoolCollection {
 public:
  TXShaderPoolCollection ColorShaderPools;   // by ShaderID
  TXShaderPoolCollection ShadowShaderPools;  // by ShaderIDIM

  void Clear();
  int GetCount() const { return static_cast<int>(FLists.size()); }
  TXRenderShaderLODList* GetList(int index) const { return FLists[index].get(); }
  // A list already bound to the shader LOD list with that material; none when missing.
  TXRenderShaderLODList* FindList(const TXShaderLODList* list, TKVRLibMaterial* material) const;
  // Binds a new list and makes its pools: colour pools per shader and material; shadow pools per
  // shadow shader and material, or one per shadow shader shared by every material with
  // MatDisableInIMMode; none with NoRenderInIMMode.
  TXRenderShaderLODList* GetOrAddList(TXShaderLODList* list, TKVRLibMaterial* material, int32_t sortID,
                                      TXRenderPoolProc shadowRender, void* shadowData, TXRenderPoolProc colorRender,
                                      void* colorData);

 private:
  std::vector<std::unique_ptr<TXRenderShaderLODList>> FLists;
};

}  // namespace kvr
