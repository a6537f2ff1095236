/*
 * Sorts objects into shader bands by squared camera distance, with separate bands for the colour
 * pass and the shadow pass, and puts them into the render pool of the band. A shader LOD list is
 * loaded from a parser structure with its distances scaled by the LOD factor, and UpdateRange then
 * joins its bands into one overall range that the lookups test first. Bind ties a list to pool
 * records and picks the member functions that suit its size and shadow flags, so that choice is
 * not repeated per object. After bands are added or their distances change, UpdateRange must run;
 * a changed count or NoRenderInIMMode needs a new Bind.
 */
#include "models/XShaderLOD.h"

#include <array>
#include <string_view>

#include "core/text/KVRParser.h"
#include "models/XRenderPool.h"

namespace kvr {

namespace {
// Applied while loading, so a new factor leaves distances that are already loaded as they are.
float LODFactor = 1.0f;
// In the order of TXPoolOption, because saving indexes this array with the enum value.
constexpr std::array<std::string_view, 3> kPoolOptionNames = {"poNone", "poLibMat", "poFull"};
}  // namespace

float GetConstLODFactor() { return LODFactor; }
void SetConstLODFactor(float value) { LODFactor = value; }

// ---------------------------------------------------------------------------------------------
// TXShaderLOD
// ---------------------------------------------------------------------------------------------
void TXShaderLOD::Assign(const TXShaderLOD& source) { *this = source; }

// The setters store the square along with the scaled distance: a MinDist of 10 with a factor of 2
// is kept as 20 and 400.
void TXShaderLOD::LoadFromParserStruct(const TKVRParserStruct* node) {
  const float f = GetConstLODFactor();
  ShaderID = node->ReadInteger("ShaderID", -1);
  ShaderIDNoBones = node->ReadInteger("ShaderIDNoBones", -1);
  ShaderIDIM = node->ReadInteger("ShaderIDIM", -2);
  MatDisableInIMMode = node->ReadBoolean("MatDisableInIMMode", false);
  NoRenderInIMMode = node->ReadBoolean("NoRenderInIMMode", false);
  SetMinDist(node->ReadSingle("MinDist", 0) * f);
  SetMaxDist(node->ReadSingle("MaxDist", 0) * f);
  SetMinDistIM(node->ReadSingle("MinDistIM", 0) * f);
  SetMaxDistIM(node->ReadSingle("MaxDistIM", 0) * f);
}

void TXShaderLOD::SaveToParserStruct(TKVRParserStruct* node) const {
  node->WriteInteger("ShaderID", ShaderID);
  node->WriteInteger("ShaderIDNoBones", ShaderIDNoBones);
  node->WriteInteger("ShaderIDIM", ShaderIDIM);
  node->WriteBoolean("MatDisableInIMMode", MatDisableInIMMode);
  node->WriteBoolean("NoRenderInIMMode", NoRenderInIMMode);
  node->WriteSingle("MinDist", MinDist());
  node->WriteSingle("MaxDist", MaxDist());
  node->WriteSingle("MinDistIM", MinDistIM());
  node->WriteSingle("MaxDistIM", MaxDistIM());
}

// ---------------------------------------------------------------------------------------------
// TXShaderLODList
// ---------------------------------------------------------------------------------------------
TXShaderLODList::TXShaderLODList() = default;
TXShaderLODList::~TXShaderLODList() = default;

// The list owns the new band. Its address stays valid while the vector grows, until Clear or
// Assign frees it. The overall range does not include the band before the next UpdateRange.
TXShaderLOD* TXShaderLODList::Add() {
  FItems.push_back(std::make_unique<TXShaderLOD>());
  return FItems.back().get();
}

void TXShaderLODList::Clear() { FItems.clear(); }

// Makes its own copies of the bands, so pointers to the earlier ones are dead afterwards. The self
// test comes first because Clear would otherwise empty the source too.
void TXShaderLODList::Assign(const TXShaderLODList& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) Add()->Assign(*item);
  FMinDist = source.FMinDist;
  FMaxDist = source.FMaxDist;
  FMinDistIM = source.FMinDistIM;
  FMaxDistIM = source.FMaxDistIM;
  Enabled = source.Enabled;
  ChildPooled = source.ChildPooled;
  FChildPoolMax = source.FChildPoolMax;
}

void TXShaderLODList::UpdateRange() {
  if (FItems.empty()) {
    // With both ends at 0 the half-open range holds nothing, so even distance 0 finds no band in
    // an empty list.
    FMinDist = FMaxDist = FMinDistIM = FMaxDistIM = TXSquaredDistance{};
    return;
  }
  // Starts from a real band: starting from 0 would hold the minimum at 0 even when the nearest
  // band begins at 50. Bands 50..100 and 150..300 give 50..300, and the gap between them is not
  // kept.
  const TXShaderLOD& first = *FItems.front();
  FMinDist.Set(first.MinDist());
  FMaxDist.Set(first.MaxDist());
  FMinDistIM.Set(first.MinDistIM());
  FMaxDistIM.Set(first.MaxDistIM());
  for (int i = GetCount() - 1; i >= 0; --i) {
    const TXShaderLOD& lod = *FItems[i];
    if (lod.MinDist() < FMinDist.Value) FMinDist.Set(lod.MinDist());
    if (lod.MaxDist() > FMaxDist.Value) FMaxDist.Set(lod.MaxDist());
    if (lod.MinDistIM() < FMinDistIM.Value) FMinDistIM.Set(lod.MinDistIM());
    if (lod.MaxDistIM() > FMaxDistIM.Value) FMaxDistIM.Set(lod.MaxDistIM());
  }
}

// Compares the colour shader alone, not ShaderIDNoBones or ShaderIDIM. Searching for -1 can match
// a band that still has its default ID.
int TXShaderLODList::IndexOfShaderID(int32_t shaderID) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FItems[i]->ShaderID == shaderID) return i;
  return -1;
}

TXShaderLOD* TXShaderLODList::FindShaderLOD(float x) const {
  if (x < MinDist2() || x >= MaxDist2()) return nullptr;
  // Going backwards gives the farthest band when the bands are in order of rising MinDist. With
  // minimums 0 and 50 and an overall maximum of 200, distance 60 comes in as 3600, reaches 2500
  // and gets the second band. A band's own MaxDist is not tested, so a gap after a band still
  // belongs to it.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (x >= FItems[i]->MinDist2()) return FItems[i].get();
  return nullptr;
}

TXShaderLOD* TXShaderLODList::FindShadowShaderLOD(float x) const {
  if (x < MinDistIM2() || x >= MaxDistIM2()) return nullptr;
  for (int i = GetCount() - 1; i >= 0; --i)
    if (x >= FItems[i]->MinDistIM2()) return FItems[i].get();
  return nullptr;
}

// Resets everything before reading, so a null node gives a disabled, empty list and nothing of the
// earlier content remains.
void TXShaderLODList::LoadFromParserStruct(const TKVRParserStruct* node) {
  Clear();
  Enabled = false;
  ChildPooled = poNone;
  FChildPoolMax = TXSquaredDistance{};
  if (node != nullptr) {
    Enabled = node->ReadBoolean("Enabled", false);
    ChildPooled = static_cast<TXPoolOption>(
        StringArrayIndexOf(kPoolOptionNames, 2, node->ReadString("ChildPooled", "poNone"), poNone));
    SetChildPoolMax(node->ReadSingle("ChildPoolMax", 0) * GetConstLODFactor());
    if (const TKVRParserStruct* list = node->FindChild("List"))
      for (const TKVRParserStruct* child : list->Children()) Add()->LoadFromParserStruct(child);
  }
  // Must follow the children, since Add does not widen the range, and also runs for a null node to
  // zero the old one.
  UpdateRange();
}

void TXShaderLODList::SaveToParserStruct(TKVRParserStruct* node) const {
  node->WriteBoolean("Enabled", Enabled);
  node->WriteString("ChildPooled", kPoolOptionNames[ChildPooled]);
  node->WriteSingle("ChildPoolMax", ChildPoolMax());
  TKVRParserStruct* list = node->ForceChild("List");
  for (const auto& item : FItems) item->SaveToParserStruct(list->ForceChild("*"));
}

// ---------------------------------------------------------------------------------------------
// TXRenderShaderLODList
// ---------------------------------------------------------------------------------------------
void TXRenderShaderLODList::Bind(TXShaderLODList* list) {
  FList = list;
  // The new records hold null pools, which have to be filled in after Bind before objects can be
  // collected.
  FItems.assign(list != nullptr ? list->GetCount() : 0, TXRenderShaderLOD{});
  bool noRender = false;
  for (int i = 0; i < (list != nullptr ? list->GetCount() : 0); ++i) noRender |= list->GetItem(i)->NoRenderInIMMode;
  // An empty or null list counts as not single and so gets the multi versions, which test for it;
  // the single versions use band 0 unchecked.
  const bool single = GetCount() == 1;
  FAddToColorPool = single ? &TXRenderShaderLODList::AddColorSingle : &TXRenderShaderLODList::AddColorMulti;
  FColorPoolObjectsAt = single ? &TXRenderShaderLODList::ColorObjectsSingle : &TXRenderShaderLODList::ColorObjectsMulti;
  // One flagged band is enough. A null or empty list never gets here, which is why the NoRender
  // versions do without a null test.
  if (noRender) {
    FAddToShadowPool = single ? &TXRenderShaderLODList::AddShadowSingleNoRender
                              : &TXRenderShaderLODList::AddShadowMultiNoRender;
    FShadowPoolObjectsAt =
        single ? &TXRenderShaderLODList::ShadowObjectsSingle : &TXRenderShaderLODList::ShadowObjectsMultiNoRender;
  } else {
    FAddToShadowPool = single ? &TXRenderShaderLODList::AddShadowSingle : &TXRenderShaderLODList::AddShadowMulti;
    FShadowPoolObjectsAt = single ? &TXRenderShaderLODList::ShadowObjectsSingle : &TXRenderShaderLODList::ShadowObjectsMulti;
  }
}

// Loops over the bound records but reads the distances from the list, so the list must not have
// become shorter since Bind.
int TXRenderShaderLODList::BandOf(float x, bool shadow) const {
  for (int i = GetCount() - 1; i >= 0; --i)
    if (x >= (shadow ? FList->GetItem(i)->MinDistIM2() : FList->GetItem(i)->MinDist2())) return i;
  return -1;
}

// A band without a pool (a shadow band of NoRenderInIMMode) takes nothing.
int TXRenderShaderLODList::Added(TXRenderPoolItem* item, TObject* object, int index) {
  if (item != nullptr) item->Objects.push_back(object);
  return index;
}

// With one band the range test is the whole choice; x equal to MaxDist2 is already outside.
int TXRenderShaderLODList::AddColorSingle(TObject* object, float x) {
  if (x < FList->MinDist2() || x >= FList->MaxDist2()) return -1;
  return Added(FItems[0].ColorRenderPool, object, 0);
}

int TXRenderShaderLODList::AddColorMulti(TObject* object, float x) {
  if (FList == nullptr || FItems.empty() || x < FList->MinDist2() || x >= FList->MaxDist2()) return -1;
  int band = BandOf(x, false);
  // When the range is up to date, its minimum is the least band minimum and a number inside it
  // reaches some band. Band 0 is the fallback for when the two are out of step.
  if (band < 0) band = 0;
  return Added(FItems[band].ColorRenderPool, object, band);
}

int TXRenderShaderLODList::AddShadowSingle(TObject* object, float x) {
  if (x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return -1;
  return Added(FItems[0].ShadowRenderPool, object, 0);
}

int TXRenderShaderLODList::AddShadowMulti(TObject* object, float x) {
  if (FList == nullptr || FItems.empty() || x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return -1;
  int band = BandOf(x, true);
  if (band < 0) band = 0;
  return Added(FItems[band].ShadowRenderPool, object, band);
}

// Reads the flag at the time of the call. A return of 0 means that x lies in the band, not that
// the object was stored.
int TXRenderShaderLODList::AddShadowSingleNoRender(TObject* object, float x) {
  if (x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return -1;
  if (FList->GetItem(0)->NoRenderInIMMode) return 0;
  return Added(FItems[0].ShadowRenderPool, object, 0);
}

int TXRenderShaderLODList::AddShadowMultiNoRender(TObject* object, float x) {
  if (x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return -1;
  const int band = BandOf(x, true);
  if (band < 0) return Added(FItems[0].ShadowRenderPool, object, 0);  // the fallback ignores the flag
  // Gives the band index without storing, so a caller can tell a band that casts nothing from a
  // distance outside the range, which gives -1.
  if (FList->GetItem(band)->NoRenderInIMMode) return band;
  return Added(FItems[band].ShadowRenderPool, object, band);
}

TXPoolObjects* TXRenderShaderLODList::ColorObjectsSingle(float x) {
  if (x < FList->MinDist2() || x >= FList->MaxDist2() || FItems[0].ColorRenderPool == nullptr) return nullptr;
  return &FItems[0].ColorRenderPool->Objects;
}

// Unlike AddColorMulti there is no fallback to band 0: an x below every band gives null here.
TXPoolObjects* TXRenderShaderLODList::ColorObjectsMulti(float x) {
  if (FList == nullptr || x < FList->MinDist2() || x >= FList->MaxDist2()) return nullptr;
  const int band = BandOf(x, false);
  if (band < 0 || FItems[band].ColorRenderPool == nullptr) return nullptr;
  return &FItems[band].ColorRenderPool->Objects;
}

// Serves single lists with and without NoRenderInIMMode, as a band without a shadow pool gives
// null through the pool test.
TXPoolObjects* TXRenderShaderLODList::ShadowObjectsSingle(float x) {
  if (x < FList->MinDistIM2() || x >= FList->MaxDistIM2() || FItems[0].ShadowRenderPool == nullptr) return nullptr;
  return &FItems[0].ShadowRenderPool->Objects;
}

TXPoolObjects* TXRenderShaderLODList::ShadowObjectsMulti(float x) {
  if (FList == nullptr || x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return nullptr;
  const int band = BandOf(x, true);
  if (band < 0 || FItems[band].ShadowRenderPool == nullptr) return nullptr;
  return &FItems[band].ShadowRenderPool->Objects;
}

// Tests the flag before the pool, so a flagged band gives null even if a pool was set for it.
TXPoolObjects* TXRenderShaderLODList::ShadowObjectsMultiNoRender(float x) {
  if (x < FList->MinDistIM2() || x >= FList->MaxDistIM2()) return nullptr;
  const int band = BandOf(x, true);
  if (band < 0 || FList->GetItem(band)->NoRenderInIMMode || FItems[band].ShadowRenderPool == nullptr) return nullptr;
  return &FItems[band].ShadowRenderPool->Objects;
}

// Looks at the first band only, since the pools of a bound list are made for one material.
TKVRLibMaterial* TXRenderShaderLODList::GetMaterial() const {
  if (FItems.empty() || FItems[0].ColorRenderPool == nullptr) return nullptr;
  return FItems[0].ColorRenderPool->Material;
}

// The last band by position, which is the farthest when the bands are in rising order. The 0 for
// an unbound or empty list looks the same as a band that starts at 0.
float TXRenderShaderLODList::LastMinDist2() const {
  if (FList == nullptr || FList->GetCount() == 0) return 0;
  return FList->GetItem(FList->GetCount() - 1)->MinDist2();
}

// Skips the distance test, so the object is taken at any distance, even beyond the overall range.
int TXRenderShaderLODList::AddToLastColorPool(TObject* object) {
  if (FItems.empty()) return -1;
  const int last = GetCount() - 1;
  return Added(FItems[last].ColorRenderPool, object, last);
}

}  // namespace kvr
