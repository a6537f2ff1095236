// A behaviour that keeps a marker of the game's minimap on its owner: it takes a slot of a named
// marker kind and, at a fixed interval of game time, moves the marker to the owner's place and
// turns it to the owner's heading (or to a fixed one).
//
// The marker belongs to the installed minimap; the behaviour holds only its slot. The slot counts as
// the behaviour's only while the minimap's marker there follows this owner: once the minimap frees
// the slot or gives it to another object, the next look forgets it. The minimap's unit registers
// the class, so every program with a minimap can make it by class name.
#pragma once

#include <cstdint>
#include <string>

#include "core/maths/KVRVectorTypes.h"
#include "world/behaviours/XBehaviours.h"

namespace kvr {

class TXMiniMap;
class TXPrimitive;

class TXMiniMapPrimitiveBehaviour : public TXBehaviour {
public:
  explicit TXMiniMapPrimitiveBehaviour(TKVRCollection* ACollection);
  ~TXMiniMapPrimitiveBehaviour() override;

  static std::string ClassCaption() { return "TXMiniMapPrimitiveBehaviour"; }
  static std::string ClassDescription() { return "TXMiniMapPrimitiveBehaviour Description"; }
  static bool IsUniqueItem() { return true; }

  // The attached marker, nil when none (a slot that is no longer this owner's is forgotten).
  TXPrimitive* GetPrimitive();
  // Releases the attached marker, then takes the marker in that slot for the owner (the marker
  // takes the behaviour's kind, or gives its own when the behaviour has none) and enables updates.
  // An index outside the minimap's slots leaves no marker attached.
  void AttachToSlot(int32_t AIndex);
  // The kind of that name (case ignored; nothing when the minimap has none); an attached marker
  // takes it. The name of the current kind, empty when none.
  void SetItemName(const std::string& AName);
  std::string GetItemName() const;
  // With a marker attached: it takes the kind of that name when there is one. Otherwise a new
  // marker of that kind in a free slot, placed at once. The attached marker, nil when none.
  TXPrimitive* GetOrCreatePrimitive(const std::string& AName);
  // The minimap frees the attached marker's slot.
  void Release();
  // Places the attached marker (creating one of the current kind first when allowed).
  void Update(bool AAllowCreate);

  void DoProgress(const TKVRProgressTimes& AProgressTime) override;
  void Assign(const TPersistent* ASource) override;

  void SetBoolProperty(const std::string& AName, bool AValue) override;
  bool GetBoolProperty(const std::string& AName) override;
  void SetIntProperty(const std::string& AName, int32_t AValue) override;
  int32_t GetIntProperty(const std::string& AName) override;
  void SetStringProperty(const std::string& AName, const std::string& AValue) override;
  std::string GetStringProperty(const std::string& AName) override;
  void SetAffineVectorProperty(const std::string& AName, float AX, float AY, float AZ) override;
  void GetAffineVectorProperty(const std::string& AName, float& AX, float& AY, float& AZ) override;

  // Text keys after the common ones: "MMPrimitiveItemName", "Interval", "Enabled", "AutoDestroy",
  // "UpdateDirection", "UseCustomDir", "CustomDir". Binary part: version 0, kind name, Interval,
  // Enabled, AutoDestroy, UpdateDirection, UseCustomDir, CustomDir as 12 raw bytes. Both readers
  // attach a marker of the read kind at once.
  bool PropertiesFromParser(TKVRParserStruct* ANode) override;
  bool PropertiesToParser(TKVRParserStruct* ANode) override;
  void WriteToFiler(TWriter& AWriter) override;
  void ReadFromFiler(TReader& AReader) override;

  bool Enabled = false;
  // Stored and offered to scripts; nothing here acts on it.
  bool AutoDestroy = true;
  // Milliseconds of game time between updates.
  int32_t Interval = 250;
  // The kind's index in the minimap's marker definitions.
  int32_t ItemIndex = -1;
  int32_t PrimitiveIndex = -1;
  // The share of an interval reached, and the new time of the last step that counted.
  float DeltaTime = 0;
  double LastTime = 0;
  // The marker follows the owner's heading; without that, UseCustomDir gives it CustomDir.
  bool UpdateDirection = true;
  bool UseCustomDir = false;
  TAffineVector CustomDir{1, 0, 0};
  // Whether the owner was a game object when the behaviour was made.
  bool OwnerIsGameObject = false;

private:
  // The minimap the marker was put on; before that, the minimap of the project whose world holds
  // the object the behaviour was made on (the installed minimap for other objects); nil for none.
  TXMiniMap* MiniMap() const;

  // The scene object whose list made the behaviour.
  TComponentRef<TKVRBaseSceneObject> FMadeOn;
  // The minimap the marker was made or attached on: its slot indexes that minimap's markers.
  TComponentRef<TXMiniMap> FMarkedOn;
};

}  // namespace kvr
