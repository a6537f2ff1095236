// The property kinds that attach sound, effects and frame animation to the objects of a class:
// the sound source with its radius and volume, the particle sources, behaviours and object effects
// to create (with their settings and the flags that store them in the object's map record) and a
// piece of script code run for the object, and the default frame animation with its cycles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/game/XBaseActorTypes.h"
#include "core/game/XGameObjectTypes.h"
#include "core/game/XTypes.h"
#include "world/objects/XProperty.h"

namespace kvr {

class TDSProgram;
class TXScriptGameObject;

class TXSoundProperty : public TXBaseProperty {
public:
  explicit TXSoundProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "SoundProperty"; }
  static constexpr int32_t cSlot = pslSoundProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string SoundLibraryName;
  std::string SoundSourceName;
  float SoundRadius = 1.0f;
  float SoundVolume = 1.0f;

private:
  void ExchangeKeys(TKVRParserStruct& ASection);
  void CopyFrom(const TXSoundProperty& ASource);
};

class TXPFXProperty : public TXBaseProperty {
public:
  explicit TXPFXProperty(TXProperties* AOwner);
  ~TXPFXProperty() override;
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "PFXProperty"; }
  static constexpr int32_t cSlot = pslPFXProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  // Runs RunCode once for the game object: compiled into RunProg at the first call (a compile
  // that fails leaves RunProg nil, so the next call compiles again), then run with the object as
  // the owner of the running code. Nothing when RunCode is empty. A fault of the script reaches
  // the caller.
  void ExecuteRunCode(TXScriptGameObject* AObject);

  int32_t LibSourceID = 0;
  // Comma-separated names of the particle sources the object creates on itself.
  std::string LibSourceName;
  std::string LibManagerName;
  // Class name of a behaviour the object adds to itself, and the settings it loads.
  std::string BehaviourClass;
  TKVRParserStruct& BehaviourStruct() const { return *FBehaviourStruct; }
  // Class name of an object effect the object adds to itself, and the settings it loads.
  std::string EffectClass;
  TKVRParserStruct& EffectStruct() const { return *FEffectStruct; }
  // The object's behaviours and effects are written into its map record.
  bool BehavioursStored = false;
  bool EffectsStored = false;
  // Further effects and behaviours, one child each holding "ClassName" and the settings; nil when
  // there are none.
  TKVRParserStruct* Effects() const { return FEffects.get(); }
  TKVRParserStruct* Behaviours() const { return FBehaviours.get(); }
  // The compiled RunCode; nil until compiled, and again after every load and copy.
  TDSProgram* RunProg() const { return FRunProg.get(); }
  // Script code, its lines each ended by a line break once read from a file.
  std::string RunCode;

private:
  void CopyFrom(const TXPFXProperty& ASource);
  void FreeRunProg();
  void ReadFields(TXPropertyReader& AReader);

  std::unique_ptr<TKVRParserStruct> FBehaviourStruct;
  std::unique_ptr<TKVRParserStruct> FEffectStruct;
  std::unique_ptr<TKVRParserStruct> FEffects;
  std::unique_ptr<TKVRParserStruct> FBehaviours;
  std::shared_ptr<TDSProgram> FRunProg;  // shared with a run in progress
};

class TXFrameAnimationProperty : public TXBaseProperty {
public:
  explicit TXFrameAnimationProperty(TXProperties* AOwner) : TXBaseProperty(AOwner) {}
  bool LoadFromParserStruct(TKVRParserStruct* ASection) override;
  bool SaveToParserStruct(TKVRParserStruct* ASection) override;
  void Assign(const TXBaseProperty* ASource) override;
  bool TryAssign(const TXBaseProperty* ASource) override;
  std::string GetName() const override { return "FrameAnimationProperty"; }
  static constexpr int32_t cSlot = pslFrameAnimationProperty;
  int32_t Slot() const override { return cSlot; }
  void SaveToStream(TStream* AStream) override;
  void LoadFromStream(TStream* AStream) override;

  std::string DefaultFrameAnimationName;
  TActorAnimationMode DefaultFrameAnimationMode = aamNone;
  TXFrameAnimationSynchronizeOption FrameAnimationSynchronizeOption = fasoInherited;
  bool FrameAnimationSwitchChildren = false;
  std::string DefaultFrameAnimationCycles;
  std::string FrameAnimationCyclesLibName;
  TXAnimationControllerSwitchAnimation RandomOffsetFrameAnimationCycles = acsaDefault;
  TXAnimationControllerSwitchAnimation RandomOffsetFrameAnimation = acsaDefault;

private:
  void ExchangeKeys(TKVRParserStruct& ASection, bool AWriting);
  void CopyFrom(const TXFrameAnimationProperty& ASource);
};

}  // namespace kvr
