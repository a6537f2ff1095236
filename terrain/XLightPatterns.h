// Light patterns: named presets of the whole look of sky and light, applied to the environment at
// once or blended into over an interval of game time. The post-processing presets blend toward
// the preset of the pattern being blended to (TXPresetBlendSource).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "render/game/XRenderParts.h"
#include "terrain/XLightPatternTarget.h"

namespace kvr {

class TKVRParserStruct;
class TStream;

// The scene's lights as a pattern stores them, with the indices of their roles.
class TXLightSourceDataList {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TXLightSourceData* Add();
  void Clear() { FItems.clear(); }
  // The light at an index; nil outside the list.
  TXLightSourceData* GetItem(int32_t AIndex) const;
  TXLightRoles Roles;
  // The node's lights and role indices; a missing node leaves the list as it is.
  void LoadFromStruct(const TKVRParserStruct* ANode);
  void SaveToStruct(TKVRParserStruct& ANode) const;
  void CaptureFromEnvironment(const TXLightPatternTarget& ATarget);
  // Makes the manager hold as many lights as the list (all made anew when the count differs),
  // sets each and copies the role indices.
  void ApplyToEnvironment(TXLightPatternTarget& ATarget) const;

private:
  std::vector<std::unique_ptr<TXLightSourceData>> FItems;
};

// A lens flare snapshot read from its file.
class TXLensFlareData {
public:
  explicit TXLensFlareData(std::string AFileName) : FFileName(std::move(AFileName)) {}
  // When the file exists (and the file layer accepts its name): the snapshot, made on first use,
  // reads it.
  void LoadFromFile(TXLightPatternTarget& ATarget, const std::string& AFileName);
  const std::string& FileName() const { return FFileName; }
  const TXLensFlareSnapshot* Snapshot() const { return FSnapshot.get(); }

private:
  std::string FFileName;
  std::unique_ptr<TXLensFlareSnapshot> FSnapshot;
};

class TXLensFlareDataList {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  void Clear() { FItems.clear(); }
  // Keyed by file name without regard to case; nil when none.
  TXLensFlareData* Find(const std::string& AFileName) const;
  TXLensFlareData* FindOrAdd(const std::string& AFileName);

private:
  std::vector<std::unique_ptr<TXLensFlareData>> FItems;
};

class TXLightPattern : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  std::string ID;
  int32_t HDRIndex = -1;
  int32_t ColorTableIndex = -1;
  std::string SkyDome;
  std::string LensFlareFile;
  TXLightSourceDataList Lights;
  TXLightLook Look;

  // Keys missing from the node keep the defaults of the file form: the sky, band and star values
  // are then those the target shows now (the data model's defaults without a target).
  void LoadFromStruct(const TKVRParserStruct& ANode, const TXLightPatternTarget* ATarget);
  void SaveToStruct(TKVRParserStruct& ANode) const;
  void CaptureFromEnvironment(const TXLightPatternTarget& ATarget);
};

class TXLightPatterns : public TCollection, public TXPresetBlendSource {
public:
  TXLightPatterns();
  ~TXLightPatterns() override;

  // The environment the patterns drive; not owned. Nothing is applied or blended without one.
  TXLightPatternTarget* Target() const { return FTarget; }
  void SetTarget(TXLightPatternTarget* ATarget) { FTarget = ATarget; }
  std::string FileName;

  TXLightPattern* Add();
  TXLightPattern* GetPattern(int32_t AIndex) const;  // nil out of range
  // Without regard to case; nil or -1 when none.
  TXLightPattern* FindByID(const std::string& AID) const;
  int32_t IndexOfID(const std::string& AID) const;

  // The patterns file: "LightPatterns" in the first section. A missing file, or one without the
  // list, leaves the patterns as they are.
  void LoadFromFile(const std::string& AFileName);
  bool SaveToFile(const std::string& AFileName);
  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;

  void ApplyPattern(const TXLightPattern* APattern);
  void ApplyPatternByID(const std::string& AID) { ApplyPattern(FindByID(AID)); }
  void ApplyPatternByIndex(int32_t AIndex) { ApplyPattern(GetPattern(AIndex)); }

  // The blend: started by ID (ignored while one runs), advanced by the environment's progress
  // step with the game clock's rate, ended by the step that reaches the target or by FinishBlend.
  void BlendToPatternByID(const std::string& AID);
  void ProgressBlend(double ADeltaTime);
  bool IsBlending() const;
  void FinishBlend();
  int32_t BlendToPatternIndex() const { return FBlendToPatternIndex; }
  void SetBlendToPatternIndex(int32_t AIndex);  // ignored outside the list
  std::string BlendToPatternID() const;
  void SetBlendToPatternID(const std::string& AID);
  TXLightPattern* BlendToPattern() const { return GetPattern(FBlendToPatternIndex); }
  int32_t BlendToPatternInterval = 10000;  // milliseconds of game time
  TXLensFlareDataList& LensFlareDataList() { return FLensFlareDataList; }

  // ---- TXPresetBlendSource ----
  std::optional<int32_t> GetBlendToPattern() const override;
  float BlendToPatternLerp() const override { return FBlendToPatternLerp; }

private:
  void BlendLights(float AT);

  TXLightPatternTarget* FTarget = nullptr;
  int32_t FBlendToPatternIndex = -1;
  float FBlendToPatternLerp = 0;
  TXLightLook FOrigin;                     // the look when the blend began
  TXLightSourceDataList FOriginLights;     // and its lights
  TXLensFlareDataList FLensFlareDataList;
};

}  // namespace kvr
