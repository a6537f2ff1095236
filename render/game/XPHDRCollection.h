#pragma once
// Post-processing presets: a TXPHDRItem is a named set of every parameter of the post-processing
// pipeline (blur, bright pass, tone map, contrast and vignette, colour curve, depth of field, ambient
// occlusion). The presets of a map live in a TXPHDRCollection, which knows the current preset and
// pushes its values into the bound pipeline. A two-sided preset names a second preset, and the
// values shown lie between the two by the environment's day-light factor; while the light patterns
// blend towards another pattern, the current preset blends towards that pattern's preset.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TKVRLibMaterial;
class TKVRParserStruct;
class TStream;
class TXPHDR;
class TXPresetBlendSource;

class TXPHDRItem {
public:
  // The values of a new preset.
  TXPHDRItem() = default;

  std::string Name = "PHDRDefName";
  bool Enabled = true;
  float BlurOffset = 0.00390625f;
  int32_t BlurNumPasses = 5;
  int32_t HDRNumPasses = 5;
  float ContrastBright = 1, ContrastSaturate = 1, ContrastContrast = 1;
  float ContrastAvgLumR = 0.5f, ContrastAvgLumG = 0.5f, ContrastAvgLumB = 0.5f;
  float ContrastAfterBlur = 0;
  float ContrastVignetteInner = 2, ContrastVignetteOuter = 2, ContrastVignetteAdjust = 1;
  float TMBlurOpacity = 0.4f;
  float TMHDRIntencity = 0.7f;
  TVector4f TMMulColor{1, 1, 1, 1};
  float TMBrightMax = 0.7f;
  // Stored only: the render tree's switch decides.
  bool DOFEnable = false;
  float FocalLength = 0, FocalDNear = 0, FocalDFar = 0;
  TVector4f HDRFilterColor{0.125f, 0, 1, 1};
  float HDRFilterStart = 0, HDRFilterEnd = 1, HDRSmoothStart = 0.5f, HDRSmoothEnd = 1;
  bool ContrastEnabled = false;
  bool TwoSideHDREnabled = false;
  int32_t SecondHDRIndex = -1;
  bool GammaEnabled = false;
  float GammaFade = 1;
  const std::string& GammaTexName() const { return FGammaTexName; }
  // Stores the name and forgets the colour-curve material found for the old one.
  void SetGammaTexName(const std::string& name);
  // Stored only: the render tree's switch decides.
  bool SSAOEnable = false;
  float SSAODepthMul = 0.25f;
  float SSAODepthTolerance = 0, SSAOCap = 1, SSAOMultiplier = 500, SSAORange = 20;
  float SSAOToneHDRIntMul = 1.2f;
  TAffineVector SSAOColor{0, 0.1f, 0.2f};
  // Stored only: the render tree's switch decides.
  bool FXAAEnable = false;

  // The colour-curve material named by GammaTexName, once found in the pipeline's library; not owned.
  TKVRLibMaterial* ColorCurveMaterial() const { return FColorCurveMaterial; }
  // Finds the colour-curve material in the pipeline's library when it is not found yet; a name that
  // finds nothing is cleared.
  TKVRLibMaterial* ResolveColorCurve(TXPHDR& pipeline);
  void ForgetColorCurve() { FColorCurveMaterial = nullptr; }

  // Every key, in the table order of the presets file; nothing for nil. Keys missing from the node
  // read their file defaults (which differ from the new values in Name and the three focal values).
  void ReadFrom(const TKVRParserStruct* node);
  void WriteTo(TKVRParserStruct* node) const;

private:
  std::string FGammaTexName;
  TKVRLibMaterial* FColorCurveMaterial = nullptr;
};

class TXPHDRCollection {
public:
  TXPHDRCollection();
  ~TXPHDRCollection();
  TXPHDRCollection(const TXPHDRCollection&) = delete;
  TXPHDRCollection& operator=(const TXPHDRCollection&) = delete;

  int32_t CurrentHDRIndex() const { return FCurrentHDRIndex; }
  TXPHDR* PHDR() const { return FPHDR; }
  // Binds the pipeline and applies the current preset to it.
  void SetPHDR(TXPHDR* pipeline);
  // The resource set's light patterns; not owned.
  TXPresetBlendSource* LightPatterns = nullptr;

  // A new preset with the values of a new preset, appended.
  TXPHDRItem* Add();
  void Clear();
  int32_t Count() const { return int32_t(FItems.size()); }
  // Nothing for an index without a preset. Deleting the current preset switches post-processing off;
  // deleting one before it keeps the same preset current.
  void Delete(int32_t index);
  // Nil outside 0 .. Count - 1.
  TXPHDRItem* GetItem(int32_t index) const;
  // Applies the preset at the index to the bound pipeline and makes it current; an index without a
  // preset switches post-processing off and makes none current.
  void SetCurrentHDRIndex(int32_t index);
  void ReapplyCurrent() { SetCurrentHDRIndex(FCurrentHDRIndex); }
  // The per-frame blending: applyFocal is whether the focal and ambient-occlusion values are written,
  // factor the environment's day-light factor.
  void Update(bool applyFocal, float factor);
  // The pipeline's focal values, also stored into the current preset, its second preset and the
  // preset of the light pattern being blended to.
  void SetFocal(float length, float nearDistance, float farDistance);
  // Every preset forgets its colour-curve material (the pipeline's library was reloaded).
  void ForgetColorCurves();

  // Copies the preset into the pipeline.
  static void ApplyPreset(TXPHDRItem& preset, TXPHDR& pipeline, bool applyFocal);
  // The values a preset shows at the factor: between its second preset's (t = 0) and its own (t = 1)
  // when it is two-sided with a valid second preset, else its own. The switches and the colour curve
  // stay the preset's own.
  TXPHDRItem EffectiveValues(const TXPHDRItem& preset, float t) const;
  // The current preset C blended towards T by b, each taken at the factor t.
  void BlendPresets(TXPHDRItem& c, TXPHDRItem& t, bool applyFocal, float b, float factor);

  // The presets file: loading appends the file's presets and then selects the stored current index;
  // a file that cannot be read is logged and changes nothing. Saving answers whether the save began
  // (a failed write raises, the old file intact).
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;
  // The map's copy of the current index: four bytes, little-endian. A short stream raises the read
  // error and keeps the index.
  void WriteToStream(TStream* stream) const;
  void ReadFromStream(TStream& stream);

private:
  std::vector<std::unique_ptr<TXPHDRItem>> FItems;
  int32_t FCurrentHDRIndex = -1;
  TXPHDR* FPHDR = nullptr;
};

}  // namespace kvr
