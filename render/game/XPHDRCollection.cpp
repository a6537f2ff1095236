/*
 * Keeps the post-processing presets and copies their values into the bound pipeline. One key table
 * drives reading, writing and blending, so the text form of a preset and its interpolation walk
 * the same fields. Selecting a preset sends its stored values through WriteValues; Update sends a
 * mixture instead, computed in local copies so that blending leaves the stored numbers alone. A
 * pipeline has to be bound before values can reach it: selecting earlier only records the index,
 * and binding applies that preset.
 */
#include "render/game/XPHDRCollection.h"

#include <variant>

#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/game/XPHDR.h"
#include "render/game/XRenderParts.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

namespace {

// A key of the presets file and the value it stores; the colour-curve name (std::monostate) goes
// through its setter.
using TItemField = std::variant<std::monostate, std::string TXPHDRItem::*, bool TXPHDRItem::*, float TXPHDRItem::*,
                                int32_t TXPHDRItem::*, TVector4f TXPHDRItem::*, TAffineVector TXPHDRItem::*>;
// Member pointers let one table serve any preset object, and the alternative held by Field selects
// which read, write or blend applies to the row.
struct TItemKey {
  const char* Key;
  TItemField Field;
};

using I = TXPHDRItem;
// The keys in the order they are read and written.
const TItemKey cItemKeys[] = {
    {"Name", &I::Name},
    {"Enabled", &I::Enabled},
    {"BlurOffset", &I::BlurOffset},
    {"BlurNumPasses", &I::BlurNumPasses},
    {"HDRNumPasses", &I::HDRNumPasses},
    {"ContrastBright", &I::ContrastBright},
    {"ContrastSaturate", &I::ContrastSaturate},
    {"ContrastContrast", &I::ContrastContrast},
    {"ContrastAvgLumR", &I::ContrastAvgLumR},
    {"ContrastAvgLumG", &I::ContrastAvgLumG},
    {"ContrastAvgLumB", &I::ContrastAvgLumB},
    {"ContrastAfterBlur", &I::ContrastAfterBlur},
    {"ContrastVignetteInner", &I::ContrastVignetteInner},
    {"ContrastVignetteOuter", &I::ContrastVignetteOuter},
    {"ContrastVignetteAdjust", &I::ContrastVignetteAdjust},
    {"TMBlurOpacity", &I::TMBlurOpacity},
    {"TMHDRIntencity", &I::TMHDRIntencity},
    {"TMMulColor", &I::TMMulColor},
    {"TMBrightMax", &I::TMBrightMax},
    {"DOFEnable", &I::DOFEnable},
    {"FocalLength", &I::FocalLength},
    {"FocalDNear", &I::FocalDNear},
    {"FocalDFar", &I::FocalDFar},
    {"HDRFilterColor", &I::HDRFilterColor},
    {"HDRFilterStart", &I::HDRFilterStart},
    {"HDRFilterEnd", &I::HDRFilterEnd},
    {"HDRSmoothStart", &I::HDRSmoothStart},
    {"HDRSmoothEnd", &I::HDRSmoothEnd},
    {"ContrastEnabled", &I::ContrastEnabled},
    {"TwoSideHDREnabled", &I::TwoSideHDREnabled},
    {"SecondHDRIndex", &I::SecondHDRIndex},
    {"GammaEnabled", &I::GammaEnabled},
    {"GammaFade", &I::GammaFade},
    {"GammaTexName", std::monostate{}},
    {"SSAOEnable", &I::SSAOEnable},
    {"SSAODepthMul", &I::SSAODepthMul},
    {"SSAODepthTolerance", &I::SSAODepthTolerance},
    {"SSAOCap", &I::SSAOCap},
    {"SSAOMultiplier", &I::SSAOMultiplier},
    {"SSAORange", &I::SSAORange},
    {"SSAOToneHDRIntMul", &I::SSAOToneHDRIntMul},
    {"SSAOColor", &I::SSAOColor},
    {"FXAAEnable", &I::FXAAEnable},
};
// A row added to the table has to be counted here, or the build stops. A preset member without a
// row is neither read, written nor blended.
static_assert(std::size(cItemKeys) == 43);

// Merges several lambdas into one visitor. Overload resolution picks the lambda whose parameter is
// the row's exact member-pointer type; a generic lambda gets only the rows that no exact one
// takes.
template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// The values a key missing from a file reads: those of a new preset, but for the name and the focal
// values.
const TXPHDRItem& FileDefaults() {
  // Built on the first call and handed out by reference afterwards, so it must stay unmodified.
  static const TXPHDRItem defaults = [] {
    TXPHDRItem d;
    d.Name = "HDRDefName";
    // A preset fresh from Add holds 0 here, while one read from a node without this key gets 128.
    d.FocalLength = 128;
    d.FocalDNear = 256;
    d.FocalDFar = 256;
    return d;
  }();
  return defaults;
}

// out := the values from `from` (t = 0) to `to` (t = 1): every float and vector, and the two pass
// counts rounded. Switches, names and the second index are left as they are in out.
void LerpValues(TXPHDRItem& out, const TXPHDRItem& from, const TXPHDRItem& to, float t) {
  // Each row's type chooses the interpolation. A TMBlurOpacity of 0.4 in from and 0.8 in to gives
  // 0.5 at t = 0.25.
  for (const TItemKey& k : cItemKeys)
    std::visit(TOverloaded{
                   [&](float I::*m) { out.*m = Lerp(from.*m, to.*m, t); },
                   [&](TVector4f I::*m) { out.*m = VectorLerp(from.*m, to.*m, t); },
                   [&](TAffineVector I::*m) { out.*m = AffineVectorLerp(from.*m, to.*m, t); },
                   [&](int32_t I::*m) {
                     // SecondHDRIndex is an integer like the pass counts, but it names a preset,
                     // and a number between two indices would point at an unrelated one. Pass
                     // counts of 5 and 8 at t = 0.5 give 6.5, which rounds to the even 6.
                     if (m != &I::SecondHDRIndex) out.*m = RoundToInt(Lerp(float(from.*m), float(to.*m), t));
                   },
                   [](auto) {},
               },
               k.Field);
}

// A switch blended as 0 or 1; on when the blend rounds (ties to even) to 1.
bool LerpSwitch(bool from, bool to, float b) { return RoundToInt(Lerp(from ? 1.0f : 0.0f, to ? 1.0f : 0.0f, b)) == 1; }

// The values copied into the pipeline, with the switches, the fade and the colour curve given apart.
void WriteValues(const TXPHDRItem& v, TXPHDR& pipeline, bool applyFocal, bool enabled, bool cont, bool gamma,
                 float fade, TKVRLibMaterial* curve) {
  TXPHDRToneMapShader& tone = pipeline.ToneMapShader();
  pipeline.Enabled = enabled;
  tone.BlurOpacity = v.TMBlurOpacity;
  tone.HDRIntencity = v.TMHDRIntencity;
  tone.MulColor = v.TMMulColor;
  tone.BrightMax = v.TMBrightMax;
  // When applyFocal is false the shader keeps the focal and ambient-occlusion values it already
  // has. The preset's depth-of-field, ambient-occlusion and edge-smoothing switches are not
  // written in either case.
  if (applyFocal) {
    tone.FocalLength = v.FocalLength;
    tone.FocalDNear = v.FocalDNear;
    tone.FocalDFar = v.FocalDFar;
    tone.SSAODepthMul = v.SSAODepthMul;
    tone.SSAODepthTolerance = v.SSAODepthTolerance;
    tone.SSAOCap = v.SSAOCap;
    tone.SSAOMultiplier = v.SSAOMultiplier;
    tone.SSAORange = v.SSAORange;
    tone.SSAOToneHDRIntMul = v.SSAOToneHDRIntMul;
    tone.SSAOColor = v.SSAOColor;
  }
  tone.Bright = v.ContrastBright;
  tone.Saturate = v.ContrastSaturate;
  tone.Contrast = v.ContrastContrast;
  tone.AvgLumR = v.ContrastAvgLumR;
  tone.AvgLumG = v.ContrastAvgLumG;
  tone.AvgLumB = v.ContrastAvgLumB;
  tone.AfterBlur = v.ContrastAfterBlur;
  tone.VignetteInner = v.ContrastVignetteInner;
  tone.VignetteOuter = v.ContrastVignetteOuter;
  tone.VignetteAdjust = v.ContrastVignetteAdjust;
  pipeline.SetCont(cont);
  pipeline.GaussShader().Offset = v.BlurOffset;
  pipeline.BlurNumPasses = v.BlurNumPasses;
  pipeline.HDRNumPasses = v.HDRNumPasses;
  TXPHDRFilterShader& filter = pipeline.FilterShader();
  filter.FilterColor = v.HDRFilterColor;
  filter.FilterStart = v.HDRFilterStart;
  filter.FilterEnd = v.HDRFilterEnd;
  filter.SmoothStart = v.HDRSmoothStart;
  filter.SmoothEnd = v.HDRSmoothEnd;
  pipeline.SetGamma(gamma);
  tone.Fade = fade;
  // Null when the preset names no curve or its name found nothing. The material belongs to the
  // pipeline's library, so this pointer is valid only until that library is reloaded.
  tone.ColorCurveMaterial = curve;
}

}  // namespace

// ---- Preset ------------------------------------------------------------------------------------------

void TXPHDRItem::SetGammaTexName(const std::string& name) {
  FGammaTexName = name;
  // ResolveColorCurve searches only while this pointer is null, so keeping it would go on
  // returning the material of the old name.
  FColorCurveMaterial = nullptr;
}

TKVRLibMaterial* TXPHDRItem::ResolveColorCurve(TXPHDR& pipeline) {
  if (!FGammaTexName.empty() && !FColorCurveMaterial) {
    FColorCurveMaterial = pipeline.MaterialLibrary().LibMaterialByName(FGammaTexName);
    // Clearing the name stops a missing material from being searched for on every apply, and
    // WriteTo then writes the empty name. The library therefore has to be loaded before the preset
    // is first resolved.
    if (!FColorCurveMaterial) FGammaTexName.clear();
  }
  return FColorCurveMaterial;
}

void TXPHDRItem::ReadFrom(const TKVRParserStruct* node) {
  if (!node) return;
  // Missing keys take these defaults and not the members' present values, so reading into a used
  // preset keeps none of its old settings.
  const TXPHDRItem& d = FileDefaults();
  std::string gammaTexName;
  for (const TItemKey& k : cItemKeys)
    std::visit(TOverloaded{
                   [&](std::monostate) { gammaTexName = node->ReadString(k.Key, d.FGammaTexName); },
                   [&](std::string I::*m) { this->*m = node->ReadString(k.Key, d.*m); },
                   [&](bool I::*m) { this->*m = node->ReadBoolean(k.Key, d.*m); },
                   [&](float I::*m) { this->*m = node->ReadSingle(k.Key, d.*m); },
                   [&](int32_t I::*m) { this->*m = node->ReadInteger(k.Key, d.*m); },
                   [&](TVector4f I::*m) { this->*m = node->ReadVector(k.Key, d.*m, 4); },
                   [&](TAffineVector I::*m) { this->*m = node->ReadAffineVector(k.Key, d.*m, 3); },
               },
               k.Field);
  // The name is collected during the walk and goes through the setter, which also drops a material
  // found under the previous name.
  SetGammaTexName(gammaTexName);
}

void TXPHDRItem::WriteTo(TKVRParserStruct* node) const {
  if (!node) return;
  // Walking the same table as ReadFrom guarantees that each key written is one that reading looks
  // for.
  for (const TItemKey& k : cItemKeys)
    std::visit(TOverloaded{
                   [&](std::monostate) { node->WriteString(k.Key, FGammaTexName); },
                   [&](std::string I::*m) { node->WriteString(k.Key, this->*m); },
                   [&](bool I::*m) { node->WriteBoolean(k.Key, this->*m); },
                   [&](float I::*m) { node->WriteSingle(k.Key, this->*m); },
                   [&](int32_t I::*m) { node->WriteInteger(k.Key, this->*m); },
                   [&](TVector4f I::*m) { node->WriteVector(k.Key, this->*m, 4); },
                   [&](TAffineVector I::*m) { node->WriteAffineVector(k.Key, this->*m, 3); },
               },
               k.Field);
}

// ---- Collection --------------------------------------------------------------------------------------

TXPHDRCollection::TXPHDRCollection() = default;
TXPHDRCollection::~TXPHDRCollection() = default;

void TXPHDRCollection::SetPHDR(TXPHDR* pipeline) {
  FPHDR = pipeline;
  // With no current preset the new pipeline is left untouched; it is not switched off here, as
  // SetCurrentHDRIndex would do.
  if (FPHDR)
    if (TXPHDRItem* current = GetItem(FCurrentHDRIndex)) ApplyPreset(*current, *FPHDR, true);
}

// The presets are held by pointer, so the returned address stays valid when the vector grows,
// until that preset is deleted or the collection cleared.
TXPHDRItem* TXPHDRCollection::Add() {
  FItems.push_back(std::make_unique<TXPHDRItem>());
  return FItems.back().get();
}

void TXPHDRCollection::Clear() { FItems.clear(); }

void TXPHDRCollection::Delete(int32_t index) {
  if (!GetItem(index)) return;
  FItems.erase(FItems.begin() + index);
  if (index == FCurrentHDRIndex) {
    // The erase has moved the following preset into this slot, so reapplying the old index would
    // make that one current. With presets 0 to 3 and 2 current, deleting 2 would select the former
    // 3; -1 switches the pipeline off instead.
    FCurrentHDRIndex = -1;
    ReapplyCurrent();
  } else if (index < FCurrentHDRIndex) {
    // The current preset moved down by one: the index follows it.
    --FCurrentHDRIndex;
  }
}

TXPHDRItem* TXPHDRCollection::GetItem(int32_t index) const {
  // Current, second and light-pattern indices all pass through this check, so -1 or an index past
  // the end yields null and callers need only test the pointer.
  return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

void TXPHDRCollection::SetCurrentHDRIndex(int32_t index) {
  if (TXPHDRItem* preset = GetItem(index)) {
    if (FPHDR) ApplyPreset(*preset, *FPHDR, true);
    FCurrentHDRIndex = index;
  } else {
    // Only the switch changes; the other pipeline values stay until a preset is next applied.
    if (FPHDR) FPHDR->Enabled = false;
    FCurrentHDRIndex = -1;
  }
}

// Takes the preset as non-const because resolving the curve may store the material or clear the
// name. It writes the preset's own values even when it is two-sided; the day-light mixture comes
// with the next Update.
void TXPHDRCollection::ApplyPreset(TXPHDRItem& preset, TXPHDR& pipeline, bool applyFocal) {
  TKVRLibMaterial* curve = preset.ResolveColorCurve(pipeline);
  WriteValues(preset, pipeline, applyFocal, preset.Enabled, preset.ContrastEnabled, preset.GammaEnabled,
              preset.GammaFade, curve);
}

TXPHDRItem TXPHDRCollection::EffectiveValues(const TXPHDRItem& preset, float t) const {
  TXPHDRItem v = preset;
  const TXPHDRItem* second = preset.TwoSideHDREnabled ? GetItem(preset.SecondHDRIndex) : nullptr;
  // With 0.3 in the second preset and 0.7 in this one, t = 0.25 gives 0.4. The second preset's own
  // second is not followed, so two presets that name each other cause no recursion.
  if (second && second != &preset) LerpValues(v, *second, preset, t);
  return v;
}

void TXPHDRCollection::BlendPresets(TXPHDRItem& c, TXPHDRItem& t, bool applyFocal, float b, float factor) {
  if (!FPHDR) return;
  // Each side is first brought to the day-light factor, and only then are the two results blended
  // by b.
  const TXPHDRItem cv = EffectiveValues(c, factor), dv = EffectiveValues(t, factor);
  // Starting from a copy gives v the current preset's name, switches and second index, which
  // LerpValues does not touch.
  TXPHDRItem v = cv;
  LerpValues(v, cv, dv, b);
  // The colour curves are never mixed: the current one fades out over the first half of the blend,
  // the target's fades in over the second.
  const bool first = b < 0.5f;
  // With both fades at 1, b = 0.25 gives 0.5, b = 0.5 gives 0 and b = 0.75 gives 0.5 again, so the
  // curves are exchanged exactly where the fade is zero. This replaces the fade that LerpValues
  // mixed into v.
  const float fade = first ? cv.GammaFade * (1 - 2 * b) : dv.GammaFade * (2 * b - 1);
  // Resolved on the stored presets and not on the copies, so that a material once found is
  // remembered for the following frames.
  TKVRLibMaterial* curve = first ? c.ResolveColorCurve(*FPHDR) : t.ResolveColorCurve(*FPHDR);
  // A switch that differs between the presets is off at exactly b = 0.5 in both directions, since
  // 0.5 rounds to 0.
  WriteValues(v, *FPHDR, applyFocal, LerpSwitch(c.Enabled, t.Enabled, b),
              LerpSwitch(c.ContrastEnabled, t.ContrastEnabled, b), LerpSwitch(c.GammaEnabled, t.GammaEnabled, b),
              fade, curve);
}

void TXPHDRCollection::Update(bool applyFocal, float factor) {
  TXPHDRItem* current = GetItem(FCurrentHDRIndex);
  if (!current || !FPHDR) return;
  TXPHDRItem* target = nullptr;
  if (LightPatterns)
    if (std::optional<int32_t> index = LightPatterns->GetBlendToPattern()) target = GetItem(*index);
  // A pattern blend takes precedence and already includes the day-light factor, so going on to the
  // two-sided case would overwrite it. An absent or invalid pattern index leaves target null and
  // falls through.
  if (target) {
    BlendPresets(*current, *target, applyFocal, LightPatterns->BlendToPatternLerp(), factor);
    return;
  }
  const TXPHDRItem* second = current->TwoSideHDREnabled ? GetItem(current->SecondHDRIndex) : nullptr;
  // Without a distinct second preset there is nothing to mix, and the pipeline keeps what was last
  // written to it.
  if (!second || second == current) return;
  const TXPHDRItem v = EffectiveValues(*current, factor);
  WriteValues(v, *FPHDR, applyFocal, current->Enabled, current->ContrastEnabled, current->GammaEnabled, v.GammaFade,
              current->ResolveColorCurve(*FPHDR));
}

void TXPHDRCollection::SetFocal(float length, float nearDistance, float farDistance) {
  if (!FPHDR) return;
  TXPHDRToneMapShader& tone = FPHDR->ToneMapShader();
  tone.FocalLength = length;
  tone.FocalDNear = nearDistance;
  tone.FocalDFar = farDistance;
  TXPHDRItem* current = GetItem(FCurrentHDRIndex);
  TXPHDRItem* second = current ? GetItem(current->SecondHDRIndex) : nullptr;
  TXPHDRItem* target = nullptr;
  if (LightPatterns)
    if (std::optional<int32_t> index = LightPatterns->GetBlendToPattern()) target = GetItem(*index);
  // Update with applyFocal rewrites the shader from the stored presets, so values set only in the
  // shader would be lost on the next blended frame. The same preset may appear twice in this list,
  // which merely stores the same numbers again.
  for (TXPHDRItem* p : {current, second, target}) {
    if (!p) continue;
    p->FocalLength = length;
    p->FocalDNear = nearDistance;
    p->FocalDFar = farDistance;
  }
}

void TXPHDRCollection::ForgetColorCurves() {
  // The names are kept, so the next resolve looks them up in the reloaded library.
  for (auto& item : FItems) item->ForgetColorCurve();
}

// ---- Presets file and map stream ---------------------------------------------------------------------

bool TXPHDRCollection::LoadFromFile(const std::string& fileName) {
  TKVRParserEx document;
  if (!document.LoadFromFile(fileName) && document.ErrorLine() >= 0)
    DebugLogError("Post-processing presets not read (line " + std::to_string(document.ErrorLine()) +
                  "): " + fileName);
  if (document.GetCount() == 0) return false;
  const TKVRParserStruct* section = document.GetSection(0);
  if (const TKVRParserStruct* items = section->FindChild("Items"))
    for (const TKVRParserStruct* child : items->Children()) Add()->ReadFrom(child);
  // Selected after the presets are added, because an index without a preset would switch the
  // pipeline off. A missing key selects preset 0, and the index counts the whole collection,
  // including presets held before the load.
  SetCurrentHDRIndex(section->ReadInteger("CurrentHDRIndex", 0));
  return true;
}

bool TXPHDRCollection::SaveToFile(const std::string& fileName) const {
  TKVRParserEx document;
  TKVRParserStruct* section = document.AddSection(nullptr);
  section->WriteInteger("CurrentHDRIndex", FCurrentHDRIndex);
  TKVRParserStruct* items = section->ForceChild("Items");
  for (const auto& item : FItems) item->WriteTo(items->ForceChild("*"));
  return document.SaveToFile(fileName);
}

void TXPHDRCollection::WriteToStream(TStream* stream) const {
  // Only the index goes into the map stream; the presets themselves are saved by SaveToFile.
  if (stream) stream->WriteValue(FCurrentHDRIndex);
}

void TXPHDRCollection::ReadFromStream(TStream& stream) {
  int32_t index = -1;
  stream.ReadValue(index);
  // The presets have to be in place before this call: an index that finds none is replaced by -1.
  SetCurrentHDRIndex(index);
}

}  // namespace kvr
