/*
 * Keeps one minimap marker in step with a scene object. DoProgress gathers game time and calls
 * Update once an interval has passed; Update finds the marker, or creates one, and writes the
 * owner's place and heading into it. The minimap owns the marker, so only slot, kind and minimap
 * reference are held here, and GetPrimitive checks at each look that the slot still follows this
 * owner. Kinds are stored as an index but set and saved by name, so the minimap's definitions must
 * be loaded before a name is set or read.
 */
#include "gui/hud/XMiniMapPrimitiveBehaviour.h"

#include <cmath>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/hud/XMiniMap.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRScene.h"
#include "script/logic/XDateTimeManager.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"

namespace kvr {

// The minimap already marked on wins, because the slot number means nothing on another one. Once
// that minimap is freed the reference reads nil and the search starts again from the project. The
// result is nil when the service found is not a TXMiniMap.
TXMiniMap* TXMiniMapPrimitiveBehaviour::MiniMap() const {
  if (TXMiniMap* marked = FMarkedOn.Get()) return marked;
  const auto* object = OwnerIsGameObject ? dynamic_cast<const TXGameObject*>(FMadeOn.Get()) : nullptr;
  const TXProjectService* project = object ? object->GetProject() : nullptr;
  TXMiniMapService* own = project ? project->GetMiniMapService() : nullptr;
  return dynamic_cast<TXMiniMap*>(own ? own : MiniMapService());
}

TXMiniMapPrimitiveBehaviour::TXMiniMapPrimitiveBehaviour(TKVRCollection* ACollection) : TXBehaviour(ACollection) {
  // Kept because the owner can no longer be asked for once its list is being freed; MiniMap and
  // the destructor both rely on it.
  FMadeOn = GetOwnerSceneObject();
  OwnerIsGameObject = dynamic_cast<TXGameObject*>(FMadeOn.Get()) != nullptr;
}

// A list freed with its scene object no longer names its owner, while the marker still follows
// that object until the object itself is gone: the marker is this behaviour's when it follows the
// object the behaviour was made on.
TXMiniMapPrimitiveBehaviour::~TXMiniMapPrimitiveBehaviour() {
  // Release would not do here: GetPrimitive takes a nil owner as having no marker, and the slot
  // would stay occupied.
  TXMiniMap* map = MiniMap();
  TXPrimitive* marker = map && PrimitiveIndex >= 0 ? map->GetPrimitive(PrimitiveIndex) : nullptr;
  TKVRBaseSceneObject* owner = GetOwnerSceneObject();
  if (!owner) owner = FMadeOn.Get();
  // The test for a nil owner matters, since a marker tied to no object would otherwise compare
  // equal and be freed.
  if (marker && owner && marker->Owner.Get() == owner) map->FreePrimitiveSlot(PrimitiveIndex);
}

TXPrimitive* TXMiniMapPrimitiveBehaviour::GetPrimitive() {
  if (PrimitiveIndex < 0) return nullptr;
  TXMiniMap* map = MiniMap();
  TXPrimitive* marker = map ? map->GetPrimitive(PrimitiveIndex) : nullptr;
  TKVRBaseSceneObject* owner = GetOwnerSceneObject();
  // A failed check also drops the index, so a slot later given to another object is never moved or
  // freed from here.
  if (!marker || !owner || marker->Owner.Get() != owner) {
    PrimitiveIndex = -1;
    return nullptr;
  }
  return marker;
}

void TXMiniMapPrimitiveBehaviour::AttachToSlot(int32_t AIndex) {
  // Must run before the index is overwritten, or the old marker would stay on the map with nothing
  // updating it. An index of -1 therefore simply releases.
  Release();
  TXMiniMap* map = MiniMap();
  if (!map || AIndex < 0 || AIndex >= map->GetPrimitiveCount()) return;
  PrimitiveIndex = AIndex;
  FMarkedOn = map;
  TXPrimitive* marker = map->GetPrimitive(AIndex);
  // With an empty slot the index stays set until the next GetPrimitive, which finds no marker and
  // puts it back to -1.
  if (!marker) return;
  // This is the claim GetPrimitive checks. A behaviour on another object that held the slot loses
  // it at its next look.
  marker->Owner = GetOwnerSceneObject();
  if (map->MMPrimitives().GetItem(ItemIndex))
    marker->Definition = ItemIndex;
  else
    ItemIndex = marker->Definition;
  Enabled = true;
}

void TXMiniMapPrimitiveBehaviour::SetItemName(const std::string& AName) {
  TXMiniMap* map = MiniMap();
  const int32_t definition = map ? map->MMPrimitives().IndexOfName(AName) : -1;
  // An unknown name, or no minimap, keeps the current kind; the name is not remembered for a later
  // try.
  if (definition < 0) return;
  ItemIndex = definition;
  if (TXPrimitive* marker = GetPrimitive()) marker->Definition = definition;
}

std::string TXMiniMapPrimitiveBehaviour::GetItemName() const {
  TXMiniMap* map = MiniMap();
  const TXMMPrimitiveItem* item = map ? map->MMPrimitives().GetItem(ItemIndex) : nullptr;
  return item ? item->Name : std::string();
}

TXPrimitive* TXMiniMapPrimitiveBehaviour::GetOrCreatePrimitive(const std::string& AName) {
  if (TXPrimitive* attached = GetPrimitive()) {
    SetItemName(AName);
    return attached;
  }
  TXMiniMap* map = MiniMap();
  TXPrimitive* marker = map ? map->CreatePrimitive(AName) : nullptr;
  if (!marker) return nullptr;
  ItemIndex = marker->Definition;
  PrimitiveIndex = marker->Slot;
  FMarkedOn = map;
  marker->Owner = GetOwnerSceneObject();
  Enabled = true;
  // The new marker is placed now instead of an interval later. Passing false keeps Update from
  // calling back into this method.
  Update(false);
  return marker;
}

void TXMiniMapPrimitiveBehaviour::Release() {
  // A marker found here implies a minimap, so the result of MiniMap needs no test. A slot that now
  // follows another object is left alone.
  if (GetPrimitive()) MiniMap()->FreePrimitiveSlot(PrimitiveIndex);
  PrimitiveIndex = -1;
}

void TXMiniMapPrimitiveBehaviour::Update(bool AAllowCreate) {
  TXPrimitive* marker = GetPrimitive();
  if (!marker && AAllowCreate) marker = GetOrCreatePrimitive(GetItemName());
  TKVRBaseSceneObject* owner = GetOwnerSceneObject();
  if (!marker || !owner) return;
  marker->SetPosition(owner->Position()->X(), owner->Position()->Z());
  // Only X and Z of the heading are used: (0.6, 0.5, 0.6) gives (0.6, 0.6), not rescaled here.
  // With both flags off the marker keeps the direction it has.
  if (UpdateDirection) {
    auto* object = OwnerIsGameObject ? dynamic_cast<TXGameObject*>(owner) : nullptr;
    const TAffineVector direction =
        object ? object->GetTransformedVirtualDirection() : owner->Direction()->GetAsAffineVector();
    marker->SetDirection(direction.X, direction.Z);
  } else if (UseCustomDir) {
    marker->SetDirection(CustomDir.X, CustomDir.Z);
  }
}

void TXMiniMapPrimitiveBehaviour::DoProgress(const TKVRProgressTimes& AProgressTime) {
  // A step whose time was already counted is skipped, and an Interval below 1 stops updates before
  // it can divide by zero.
  if (AProgressTime.newTime <= LastTime || Interval < 1 || !Enabled) return;
  // The step is in seconds, hence the 1000. With Interval 250 and factor 1, steps of 0.1 add 0.4
  // each: the third reaches 1.2, updates and leaves 0.2.
  DeltaTime = float(DeltaTime + TXDateTimeManager::GlobalIntervalFactor() * (AProgressTime.deltaTime * 1000) /
                                    Interval);
  if (DeltaTime > 1) {
    // Only the fraction is carried over, so a long step gives one update: 2.4 intervals place the
    // marker once and keep 0.4.
    const float fraction = DeltaTime - std::trunc(DeltaTime);
    Update(true);
    DeltaTime = fraction;
  }
  LastTime = AProgressTime.newTime;
}

void TXMiniMapPrimitiveBehaviour::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TXMiniMapPrimitiveBehaviour*>(ASource)) {
    // Comes before the copies because creating a marker turns Enabled on, and the source's value
    // has to replace that.
    GetOrCreatePrimitive(source->GetItemName());
    Interval = source->Interval;
    AutoDestroy = source->AutoDestroy;
    Enabled = source->Enabled;
    UpdateDirection = source->UpdateDirection;
    UseCustomDir = source->UseCustomDir;
    CustomDir = source->CustomDir;
  }
  TXBehaviour::Assign(ASource);
}

void TXMiniMapPrimitiveBehaviour::SetBoolProperty(const std::string& AName, bool AValue) {
  // Turning this off stops the timed updates but leaves the marker on the map where it was last
  // placed.
  if (SameText(AName, "Enabled")) Enabled = AValue;
  else if (SameText(AName, "AutoDestroy")) AutoDestroy = AValue;
  else if (SameText(AName, "UpdateDirection")) UpdateDirection = AValue;
  else if (SameText(AName, "UseCustomDir")) UseCustomDir = AValue;
}

bool TXMiniMapPrimitiveBehaviour::GetBoolProperty(const std::string& AName) {
  if (SameText(AName, "Enabled")) return Enabled;
  if (SameText(AName, "AutoDestroy")) return AutoDestroy;
  if (SameText(AName, "UpdateDirection")) return UpdateDirection;
  if (SameText(AName, "UseCustomDir")) return UseCustomDir;
  return TXBehaviour::GetBoolProperty(AName);
}

void TXMiniMapPrimitiveBehaviour::SetIntProperty(const std::string& AName, int32_t AValue) {
  if (SameText(AName, "Interval")) Interval = AValue;
  else if (SameText(AName, "PrimitiveIndex")) AttachToSlot(AValue);
}

int32_t TXMiniMapPrimitiveBehaviour::GetIntProperty(const std::string& AName) {
  if (SameText(AName, "Interval")) return Interval;
  // The stored index is returned without the ownership check, so it may name a lost slot until the
  // next GetPrimitive.
  if (SameText(AName, "PrimitiveIndex")) return PrimitiveIndex;
  return TXBehaviour::GetIntProperty(AName);
}

void TXMiniMapPrimitiveBehaviour::SetStringProperty(const std::string& AName, const std::string& AValue) {
  // Besides the kind's name, two keys act as commands: the release ignores its value, and the
  // creation takes an empty value as the current kind.
  if (SameText(AName, "MMPrimitiveItemName") || SameText(AName, "Name"))
    SetItemName(AValue);
  else if (SameText(AName, "ReleasePrimitive") || SameText(AName, "Release"))
    Release();
  else if (SameText(AName, "GetOrCreatePrimitive") || SameText(AName, "GetOrCreate"))
    GetOrCreatePrimitive(AValue.empty() ? GetItemName() : AValue);
}

std::string TXMiniMapPrimitiveBehaviour::GetStringProperty(const std::string& AName) {
  if (SameText(AName, "MMPrimitiveItemName") || SameText(AName, "Name")) return GetItemName();
  return TXBehaviour::GetStringProperty(AName);
}

void TXMiniMapPrimitiveBehaviour::SetAffineVectorProperty(const std::string& AName, float AX, float AY, float AZ) {
  if (SameText(AName, "CustomDir")) CustomDir = {AX, AY, AZ};
}

void TXMiniMapPrimitiveBehaviour::GetAffineVectorProperty(const std::string& AName, float& AX, float& AY,
                                                          float& AZ) {
  if (!SameText(AName, "CustomDir")) return TXBehaviour::GetAffineVectorProperty(AName, AX, AY, AZ);
  AX = CustomDir.X, AY = CustomDir.Y, AZ = CustomDir.Z;
}

bool TXMiniMapPrimitiveBehaviour::PropertiesFromParser(TKVRParserStruct* ANode) {
  if (!TXBehaviour::PropertiesFromParser(ANode)) return false;
  // Each read passes the current value as its default, so a missing key changes nothing.
  SetItemName(ANode->ReadString("MMPrimitiveItemName", GetItemName()));
  Interval = ANode->ReadInteger("Interval", Interval);
  Enabled = ANode->ReadBoolean("Enabled", Enabled);
  AutoDestroy = ANode->ReadBoolean("AutoDestroy", AutoDestroy);
  UpdateDirection = ANode->ReadBoolean("UpdateDirection", UpdateDirection);
  UseCustomDir = ANode->ReadBoolean("UseCustomDir", UseCustomDir);
  CustomDir = ANode->ReadAffineVector("CustomDir", CustomDir);
  // Comes after the direction settings, because a new marker is placed at once and uses them.
  GetOrCreatePrimitive(GetItemName());
  return true;
}

bool TXMiniMapPrimitiveBehaviour::PropertiesToParser(TKVRParserStruct* ANode) {
  if (!TXBehaviour::PropertiesToParser(ANode)) return false;
  ANode->WriteString("MMPrimitiveItemName", GetItemName());
  ANode->WriteInteger("Interval", Interval);
  ANode->WriteBoolean("Enabled", Enabled);
  ANode->WriteBoolean("AutoDestroy", AutoDestroy);
  ANode->WriteBoolean("UpdateDirection", UpdateDirection);
  ANode->WriteBoolean("UseCustomDir", UseCustomDir);
  ANode->WriteAffineVector("CustomDir", CustomDir);
  return true;
}

void TXMiniMapPrimitiveBehaviour::WriteToFiler(TWriter& AWriter) {
  TXBehaviour::WriteToFiler(AWriter);
  AWriter.WriteInteger(int32_t{0});
  // The name is written and not ItemIndex, which would point at another kind if the definitions
  // were reordered.
  AWriter.WriteString(GetItemName());
  AWriter.WriteInteger(Interval);
  AWriter.WriteBoolean(Enabled);
  AWriter.WriteBoolean(AutoDestroy);
  AWriter.WriteBoolean(UpdateDirection);
  AWriter.WriteBoolean(UseCustomDir);
  AWriter.Write(&CustomDir, sizeof(CustomDir));
}

// The fields carry no tags, so the reads must match WriteToFiler in order and type; a field added
// to one must be added at the same place in the other.
void TXMiniMapPrimitiveBehaviour::ReadFromFiler(TReader& AReader) {
  TXBehaviour::ReadFromFiler(AReader);
  // Steps over the leading number; its value is not looked at.
  AReader.ReadInteger();
  SetItemName(AReader.ReadString());
  Interval = AReader.ReadInteger();
  Enabled = AReader.ReadBoolean();
  AutoDestroy = AReader.ReadBoolean();
  UpdateDirection = AReader.ReadBoolean();
  UseCustomDir = AReader.ReadBoolean();
  AReader.Read(&CustomDir, sizeof(CustomDir));
  GetOrCreatePrimitive(GetItemName());
}

}  // namespace kvr
