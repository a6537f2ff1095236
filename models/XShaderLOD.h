// Shader levels of detail: by squared camera distance a shader LOD list chooses the GLSL shader
// that draws an object in the colour pass and in the shadow pass ("IM"), and whether the shadow
// pass draws it at all. A TXRenderShaderLODList binds a list to the render pools of one material
// and sorts objects into them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TObject;
class TKVRLibMaterial;
class TKVRParserStruct;
class TXRenderPoolItem;
class TXShaderPoolItem;

// Factor applied to every distance the shader LOD and LOD actor readers read ("ConstLODFactor" of
// the editor's settings, default 1). Only the editor's main window sets it; the game leaves it at 1.
float GetConstLODFactor();
void SetConstLODFactor(float value);

enum TXPoolOption { poNone, poLibMat, poFull };

// A distance with its square, stored together only when the value changes.
struct TXSquaredDistance {
  float Value = 0;
  float Square = 0;
  void Set(float value) {
    if (value == Value) return;
    Value = value;
    Square = value * value;
  }
};

// A colour-pass band: its distances with their squares.
class TXDistanceBand {
 public:
  float MinDist() const { return FMinDist.Value; }
  float MinDist2() const { return FMinDist.Square; }
  float MaxDist() const { return FMaxDist.Value; }
  float MaxDist2() const { return FMaxDist.Square; }
  void SetMinDist(float v) { FMinDist.Set(v); }
  void SetMaxDist(float v) { FMaxDist.Set(v); }

 protected:
  TXSquaredDistance FMinDist, FMaxDist;
};

// A colour-pass band and a shadow-pass band.
class TXDistanceBands : public TXDistanceBand {
 public:
  float MinDistIM() const { return FMinDistIM.Value; }
  float MinDistIM2() const { return FMinDistIM.Square; }
  float MaxDistIM() const { return FMaxDistIM.Value; }
  float MaxDistIM2() const { return FMaxDistIM.Square; }
  void SetMinDistIM(float v) { FMinDistIM.Set(v); }
  void SetMaxDistIM(float v) { FMaxDistIM.Set(v); }

 protected:
  TXSquaredDistance FMinDistIM, FMaxDistIM;
};

class TXShaderLOD : public TXDistanceBands {
 public:
  int32_t ShaderID = -1;
  int32_t ShaderIDNoBones = -1;  // used when the model's bones exceed the skinning shader
  int32_t ShaderIDIM = -2;       // shadow pass
  bool MatDisableInIMMode = false;
  bool NoRenderInIMMode = false;

  void Assign(const TXShaderLOD& source);
  // The four distances are scaled by the LOD factor when read.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;
};

// The overall range (MinDist .. MaxDist and the IM values) is the union of the bands.
class TXShaderLODList : public TXDistanceBands {
 public:
  TXShaderLODList();
  ~TXShaderLODList();
  TXShaderLODList(const TXShaderLODList&) = delete;
  TXShaderLODList& operator=(const TXShaderLODList&) = delete;

  TXShaderLOD* Add();
  void Clear();
  TXShaderLOD* GetItem(int index) const { return FItems[index].get(); }
  int GetCount() const { return static_cast<int>(FItems.size()); }
  void Assign(const TXShaderLODList& source);
  // The overall range: least MinDist and MinDistIM, greatest MaxDist and MaxDistIM; all 0 when
  // the list is empty.
  void UpdateRange();
  // The last shader LOD with that colour shader; -1 when none.
  int IndexOfShaderID(int32_t shaderID) const;
  // By squared distance: none outside [MinDist2, MaxDist2), else the last shader LOD whose
  // MinDist2 the distance reaches.
  TXShaderLOD* FindShaderLOD(float distance2) const;
  TXShaderLOD* FindShadowShaderLOD(float distance2) const;
  void SetChildPoolMax(float value) { FChildPoolMax.Set(value); }
  float ChildPoolMax() const { return FChildPoolMax.Value; }
  float ChildPoolMax2() const { return FChildPoolMax.Square; }

  // The "ShaderLODList" structure; none leaves the list empty. The range is updated after.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

  bool Enabled = false;  // objects of the model are drawn through shader pools
  TXPoolOption ChildPooled = poNone;

 private:
  std::vector<std::unique_ptr<TXShaderLOD>> FItems;
  TXSquaredDistance FChildPoolMax;
};

// The pools of one shader LOD of a bound list; the shadow items are none with NoRenderInIMMode.
struct TXRenderShaderLOD {
  TXShaderPoolItem* ColorShaderPool = nullptr;
  TXShaderPoolItem* ShadowShaderPool = nullptr;
  TXRenderPoolItem* ColorRenderPool = nullptr;
  TXRenderPoolItem* ShadowRenderPool = nullptr;
};

using TXPoolObjects = std::vector<TObject*>;

class TXRenderShaderLODList {
 public:
  // Frees the old pool records, makes one per shader LOD and chooses the four operations by the
  // number of shader LODs and whether any has NoRenderInIMMode.
  void Bind(TXShaderLODList* list);
  TXShaderLODList* ShaderLODList() const { return FList; }

  // The index of the shader LOD that received the object (squared distance x); -1 outside the
  // list's range. The shadow pass returns the index of a NoRenderInIMMode band but adds nothing.
  int AddToColorPool(TObject* object, float x) { return (this->*FAddToColorPool)(object, x); }
  int AddToShadowPool(TObject* object, float x) { return (this->*FAddToShadowPool)(object, x); }
  // The object list of the band of x; none outside the range or below every band.
  TXPoolObjects* ColorPoolObjectsAt(float x) { return (this->*FColorPoolObjectsAt)(x); }
  TXPoolObjects* ShadowPoolObjectsAt(float x) { return (this->*FShadowPoolObjectsAt)(x); }

  TXShaderLOD* FindShaderLOD(float x) const { return FList != nullptr ? FList->FindShaderLOD(x) : nullptr; }
  TXShaderLOD* FindShadowShaderLOD(float x) const { return FList != nullptr ? FList->FindShadowShaderLOD(x) : nullptr; }
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TXRenderShaderLOD& GetItem(int index) { return FItems[index]; }
  // The material of the first colour pool; none when the list is empty.
  TKVRLibMaterial* GetMaterial() const;
  float LastMinDist2() const;
  int AddToLastColorPool(TObject* object);

 private:
  int AddColorSingle(TObject* object, float x);
  int AddColorMulti(TObject* object, float x);
  int AddShadowSingle(TObject* object, float x);
  int AddShadowMulti(TObject* object, float x);
  int AddShadowSingleNoRender(TObject* object, float x);
  int AddShadowMultiNoRender(TObject* object, float x);
  TXPoolObjects* ColorObjectsSingle(float x);
  TXPoolObjects* ColorObjectsMulti(float x);
  TXPoolObjects* ShadowObjectsSingle(float x);
  TXPoolObjects* ShadowObjectsMulti(float x);
  TXPoolObjects* ShadowObjectsMultiNoRender(float x);
  // The last band whose (colour or shadow) minimum x reaches; -1 when none.
  int BandOf(float x, bool shadow) const;
  static int Added(TXRenderPoolItem* item, TObject* object, int index);

  TXShaderLODList* FList = nullptr;
  std::vector<TXRenderShaderLOD> FItems;
  int (TXRenderShaderLODList::*FAddToColorPool)(TObject*, float) = &TXRenderShaderLODList::AddColorMulti;
  int (TXRenderShaderLODList::*FAddToShadowPool)(TObject*, float) = &TXRenderShaderLODList::AddShadowMulti;
  TXPoolObjects* (TXRenderShaderLODList::*FColorPoolObjectsAt)(float) = &TXRenderShaderLODList::ColorObjectsMulti;
  TXPoolObjects* (TXRenderShaderLODList::*FShadowPoolObjectsAt)(float) = &TXRenderShaderLODList::ShadowObjectsMulti;
};

}  // namespace kvr
