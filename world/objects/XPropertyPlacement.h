// The property kinds that place the objects of a class when they are made: the default scale with
// a random scale factor range, the default direction and up vectors with random pitch, roll and
// turn, a random dispersion, and an offset with the automatic fitting to terrain or water.
#pragma once

#include <cstdint>
#include <string>

#include "core/game/XGameObjectTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "world/objects/XProperty.h"

namespace kvr {

class TXScaleProperty : public TXBaseProperty {
public:
  explicit TXScaleProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "ScaleProperty"; }
  static constexpr int32_t cSlot = pslScaleProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  TAffineVector DefaultScale{1, 1, 1};
  bool RandomScale = false;
  float MinScaleFactor = 0;
  float MaxScaleFactor = 0;
  float DefaultScaleFactor = 0;

private:
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXScaleProperty& ASource);
};

class TXDirectionUpProperty : public TXBaseProperty {
public:
  explicit TXDirectionUpProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXDirectionUpProperty(AOwner) and Assign(&ASource) make.
  TXDirectionUpProperty(TXProperties* AOwner, const TXDirectionUpProperty& ASource) : TXBaseProperty(AOwner, ASource) {
    CopyFrom(ASource);
  }
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "DirectionUpProperty"; }
  static constexpr int32_t cSlot = pslDirectionUpProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  // The file holds X, Y and Z; W keeps its value there (the binary form holds all four).
  TVector4f DefaultDirection{0, 0, 1, 0};
  TVector4f DefaultUp{0, 1, 0, 0};
  bool RandomPitchAngle = false;
  float DefaultPitchAngle = 0;
  float DeltaPitchAngle = 0;
  bool RandomRollAngle = false;
  float DefaultRollAngle = 0;
  float DeltaRollAngle = 0;
  bool RandomTurnAngle = false;
  float DefaultTurnAngle = 0;
  float DeltaTurnAngle = 0;

private:
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXDirectionUpProperty& ASource);
};

class TXDispersitionProperty : public TXBaseProperty {
public:
  explicit TXDispersitionProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "DispersitionProperty"; }
  static constexpr int32_t cSlot = pslDispersitionProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool RandomDispersition = false;
  float DefaultDispersition = 0;
  float MaxDispersition = 0;

private:
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXDispersitionProperty& ASource);
};

class TXOffsetProperty : public TXBaseProperty {
public:
  explicit TXOffsetProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  // What TXOffsetProperty(AOwner) and Assign(&ASource) make.
  TXOffsetProperty(TXProperties* AOwner, const TXOffsetProperty& ASource) : TXBaseProperty(AOwner, ASource) {
    CopyFrom(ASource);
  }
  // A missing or unknown "OffsetCollideOption" reads as ocoTerrain; a missing "AutoExt" is
  // derived from the three terrain-fitting flags.
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "OffsetProperty"; }
  static constexpr int32_t cSlot = pslOffsetProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  TAffineVector Offset{0, 0, 0};
  bool AutoOffset = false;
  TXOffsetOption OffsetCollideOption = ocoNone;
  bool AutoExt = false;
  bool AutoPlateauTerrain = false;
  float AutoPlateauTerrainRadius = 1.0f;
  bool AutoNormalizeTerrain = false;
  bool AutoDirectToCenter = false;

private:
  void CopyFrom(const TXOffsetProperty& ASource);
};

}  // namespace kvr
