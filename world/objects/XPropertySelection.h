// The property kinds that mark the objects of a class on the ground: the marker drawn under a
// selected object (shape, size, offset, line width, colour and material) and the decal placed
// under the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/game/XTypes.h"
#include "world/objects/XProperty.h"

namespace kvr {

class TKVRColor;
class TKVRMaterial;

class TXSelectionProperty : public TXBaseProperty {
public:
  explicit TXSelectionProperty(TXProperties* AOwner);
  ~TXSelectionProperty() override;
  // A missing "SelectionColor" (or a missing component of it) reads as 0; a missing material or
  // library name reads as empty.
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "SelectionProperty"; }
  static constexpr int32_t cSlot = pslSelectionProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  TXSelectionOption SelectionOption = stoCircle;
  float SelectionSize = 0;
  float SelectionOffsetY = 0;
  bool SelectionAutoScale = false;
  bool SelectionTerrainCollide = false;
  float SelectionWidth = 0;
  TKVRColor& SelectionColor() const { return *FSelectionColor; }
  // Copies the given colour.
  void SetSelectionColor(const TKVRColor* AValue);
  std::string MaterialName;
  std::string MaterialLibraryName;
  // Not stored in the file or the binary form.
  TKVRMaterial& Material() const { return *FMaterial; }

private:
  void ExchangeKeys(TKVRParserStruct& ASection, bool AWriting);
  void CopyFrom(const TXSelectionProperty& ASource);

  std::unique_ptr<TKVRColor> FSelectionColor;
  std::unique_ptr<TKVRMaterial> FMaterial;
};

class TXDecalProperty : public TXBaseProperty {
public:
  explicit TXDecalProperty(TXProperties* AOwner);
  ~TXDecalProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "DecalProperty"; }
  static constexpr int32_t cSlot = pslDecalProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  bool RandomDecal = false;
  std::string DefaultDecalName;
  bool AutoDestroyDecal = false;
  TStringList& DecalLibraryNames() const { return *FDecalLibraryNames; }
  // Copies the given list.
  void SetDecalLibraryNames(const TStrings* AValue);

private:
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXDecalProperty& ASource);

  std::unique_ptr<TStringList> FDecalLibraryNames;
};

}  // namespace kvr
