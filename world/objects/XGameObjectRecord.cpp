// The game object record: the binary form of one game object and the tree of game objects below
// it inside map files, saved games and replays (little-endian; strings as a 32-bit length and the
// bytes). The reader fills an object that already exists and restores its state over the state
// its creation gave it. The record carries no lengths: reading goes through bounded readers, and
// a damaged record raises EReadError rather than reading past what the stream holds.
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "script/logic/XStateMachine.h"
#include "world/XWorldServices.h"
#include "world/behaviours/XBehaviours.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/grid/XCollisionMask.h"
#include "world/groups/XGroups.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XTrackPoint.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

constexpr const char* cRecordContext = "game object record";
constexpr int32_t cRecordVersion = 4;
// Records of children deeper than this are refused: the nesting comes from the file.
constexpr int32_t cMaxRecordDepth = 32;

// How a record names its state target, by the tag before the target's fields; the numbers are
// the kinds the players resolve once the whole map is read.
constexpr int32_t cTargetNone = -1;
constexpr int32_t cTargetByNames = 0;        // "TXGameObject": player name, two skipped, custom name
constexpr int32_t cTargetByGroupName = 1;    // "TXGroup"
constexpr int32_t cTargetByPlayerName = 2;   // "TXPlayer"
constexpr int32_t cTargetByObjectIndex = 3;  // "i": player index, object index
constexpr int32_t cTargetByUniqueId = 4;     // "u"
constexpr int32_t cTargetByGroupHandle = 5;  // "g"
constexpr int32_t cTargetByPlayerIndex = 6;  // "p"

// The kind of a target tag, letters in either case; any other tag (most records have none) names
// no target and is followed by no fields. Every object of a map reads one: the tags differ in
// length or in their one letter, so one comparison at most decides.
int32_t TargetKindOfTag(std::string_view ATag) {
  switch (ATag.size()) {
  case 1: {
    const char letter = ATag[0] >= 'A' && ATag[0] <= 'Z' ? char(ATag[0] + ('a' - 'A')) : ATag[0];
    switch (letter) {
    case 'u':
      return cTargetByUniqueId;
    case 'i':
      return cTargetByObjectIndex;
    case 'g':
      return cTargetByGroupHandle;
    case 'p':
      return cTargetByPlayerIndex;
    default:
      return cTargetNone;
    }
  }
  case 7:
    return SameText(ATag, "TXGroup") ? cTargetByGroupName : cTargetNone;
  case 8:
    return SameText(ATag, "TXPlayer") ? cTargetByPlayerName : cTargetNone;
  case 12:
    return SameText(ATag, "TXGameObject") ? cTargetByNames : cTargetNone;
  default:
    return cTargetNone;
  }
}

TXCollisionMeshProperty* EnabledMeshProperty(TXProperties* AProperties) {
  TXCollisionMeshProperty* m = AProperties ? AProperties->CollisionMeshProperty() : nullptr;
  return m && m->Enabled ? m : nullptr;
}

TXPFXProperty* EnabledPFXProperty(TXProperties* AProperties) {
  TXPFXProperty* p = AProperties ? AProperties->PFXProperty() : nullptr;
  return p && p->Enabled ? p : nullptr;
}

TXSpacePartition* PartitionOf(TKVRBaseSceneObject* AObject) {
  for (TKVRBaseSceneObject* o = AObject ? AObject->Parent() : nullptr; o; o = o->Parent())
    if (auto* partition = dynamic_cast<TXSpacePartition*>(o)) return partition;
  return nullptr;
}

double SceneTime(const TXGameObject& AObject) {
  TXProjectService* project = AObject.GetProject();
  return project ? project->GetNewTime() : 0;
}

bool IsStaticChild(const TXGameObject& AChild) {
  return AChild.Properties() && AChild.Properties()->MainProperty()->StaticObject;
}

// The bytes of the collided execution block: 4 for each single, 1 for each switch and enumeration.
size_t CollidedExecutionBytes() {
  static const size_t bytes = [] {
    size_t n = 0;
    TXCollidedExecution exec;
    exec.RecordFields([&](auto& AValue) { n += std::is_same_v<std::decay_t<decltype(AValue)>, float> ? 4 : 1; });
    return n;
  }();
  return bytes;
}

// ActorIndex and LODIndex as the current LOD actor can show them: outside its range they become 0.
void ClampActorAndLOD(TXLODProxyActor& AProxy, int32_t AActorIndex, int32_t ALODIndex) {
  TXLODActor* actor = AProxy.LODActor();
  const int32_t actors = actor ? actor->ActorCount() : 0;
  if (AActorIndex < 0 || AActorIndex > actors - 1) AActorIndex = 0;
  AProxy.SetActorIndex(AActorIndex);
  const int32_t levels = actor && actor->IsValidCollection(AActorIndex) ? actor->GetCollection(AActorIndex)->GetCount() : 0;
  if (ALODIndex < 0 || ALODIndex > levels - 1) ALODIndex = 0;
  AProxy.LODIndex = ALODIndex;
}

}  // namespace

// ---- Writing -------------------------------------------------------------------------------------

void TXGameObject::SaveRecord(TStream* AStream) {
  if (AStream) SaveRecordTo(*AStream);
}

void TXGameObject::SaveRecordTo(TStream& AStream) {
  TXPropertyWriter w(AStream);
  TXMainProperty* main = FProperties ? FProperties->MainProperty() : nullptr;
  const bool mainOn = main && main->Enabled;
  // 1-5.
  w.String(mainOn ? main->CustomName : std::string());
  w.String(main ? main->BaseName : std::string());
  w.String(main ? main->RaceName : std::string());
  w.String(GetPlayerName());
  const bool playable = mainOn && main->PlayableObject;
  w.Bool(playable);
  // 6-7.
  TXStateMachine* machine = HasStateMachine() ? GetStateMachine() : nullptr;
  if (machine) machine->SaveToStream(&AStream);
  w.Double(SceneTime(*this) - LastProgressTime);
  // 8-9: the state target, by the first tag that fits it.
  TXScriptObject* target = StateTargetObject();
  if (auto* object = dynamic_cast<TXGameObject*>(target)) {
    if (object->UniqueId > 0) {
      w.String("u");
      w.Int(object->UniqueId);
    } else if (object->Player) {
      w.String("i");
      w.Int(object->Player->GetIndex());
      w.Int(object->Player->IndexOfGameObject(object));
    } else {
      w.String("TXGameObject");
      w.String(object->GetPlayerName());
      w.String(object->GetBaseName());
      w.String(object->GetRaceName());
      w.String(object->GetCustomName());
    }
  } else if (auto* group = dynamic_cast<TXGroup*>(target)) {
    w.String("g");
    w.Int(TXGroup::GetHandle(group));
  } else if (auto* player = dynamic_cast<TXPlayer*>(target)) {
    w.String("p");
    w.Int(player->GetIndex());
  } else {
    w.String(std::string());
  }
  // 10-32.
  w.Vector(FStateTargetPosition);
  w.Single(StepAccumulator);
  w.Bool(Picked);
  TXLODProxyActor& proxy = *FProxyActor;
  TXLODActor* actor = GetLODActor();
  w.String(GetActorName());
  w.Int(proxy.ActorIndex);
  w.Int(proxy.LODIndex);
  w.Bool(playable);
  w.Bool(playable);
  w.Int(proxy.StartFrame);
  w.Int(proxy.EndFrame);
  w.Byte(actor ? uint8_t(actor->Reference) : uint8_t(aarNone));
  w.Int(proxy.CurrentFrame);
  w.Single(proxy.CurrentFrameDelta);
  w.Byte(actor ? uint8_t(actor->FrameInterpolation) : uint8_t(afpNone));
  w.Int(actor ? actor->Interval : 0);
  w.Byte(uint8_t(proxy.AnimationMode));
  w.String(GetFrameAnimationName());
  w.Int(proxy.AnimationIndex);
  w.String(GetLibMaterial() ? proxy.MaterialName() : std::string());
  w.Int(proxy.MaterialIndex);
  TXStateMachineProperty* sm = FProperties ? FProperties->StateMachineProperty() : nullptr;
  w.Byte(!sm ? 0 : sm->Active ? 1 : 2);
  w.Int(sm ? sm->Interval : 0);
  for (int i = 0; i < 3; ++i) w.Int(0);
  w.String(GetLODActorName());
  // 33-43.
  w.Vector(Direction()->GetAsAffineVector());
  if (Group && UniqueId == 0)
    if (TXSpacePartition* partition = PartitionOf(this)) partition->MakeUniqId(this);
  w.Int(UniqueId);
  w.Vector(Position()->GetAsAffineVector());
  w.Single(DelayTime);
  w.Vector(Scale()->GetAsAffineVector());
  w.Bool(ShowAxes());
  w.Int(DelayStateIndex);
  w.Vector(Up()->GetAsAffineVector());
  w.Bool(Visible());
  w.Vector(VirtualUp);
  w.Vector(VirtualDirection);
  // 44-52.
  FAnimationController->SaveToStream(&AStream);
  const std::string decalName = Decal ? Decal->GetDecalName() : std::string();
  w.String(decalName);
  if (!decalName.empty()) Decal->WriteToStream(AStream);
  CollisionInterface()->SaveToStream(&AStream);
  TrackPoint()->SaveToStream(&AStream);
  TXCollisionMeshProperty* mesh = EnabledMeshProperty(FProperties.get());
  TXCollidedExecution exec;
  if (mesh) exec = *mesh;
  exec.RecordFields([&](auto& AValue) {
    using T = std::decay_t<decltype(AValue)>;
    if constexpr (std::is_same_v<T, float>)
      w.Single(mesh ? AValue : 0.0f);
    else
      w.Byte(mesh ? uint8_t(AValue) : uint8_t(0));
  });
  w.String(mesh ? mesh->CollidedStateName : std::string());
  w.String(mesh ? mesh->UncollidedStateName : std::string());
  if (auto* child = SpaceEntryOf(FSpaceChild)) child->WriteToStream(AStream);
  // 53-63.
  w.Int(StatesTag);
  w.Int(PrevStatesTag);
  w.Byte(StatesTagFlags);
  w.Int(CollidedTag);
  w.Int(DynamicUniforms ? 1 : 0);
  if (DynamicUniforms) DynamicUniforms->SaveToStream(AStream);
  w.Int(cRecordVersion);
  w.Bool(CustomChildren);
  w.Bool(UsesParentMatrix());
  w.Bool(IsIdentityChild());
  w.Single(FStateTargetArrowAngle);
  // 64-65: the children that are not static, each named by race, type and custom name.
  std::vector<TXGameObject*> children;
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i)); child && !IsStaticChild(*child))
      children.push_back(child);
  w.Count(children.size());
  for (TXGameObject* child : children) {
    w.String(child->GetRaceName());
    w.String(child->GetBaseName());
    w.String(child->GetCustomName());
    child->SaveRecordTo(AStream);
  }
  // 66-69.
  if (TXPFXProperty* pfx = EnabledPFXProperty(FProperties.get())) {
    if (pfx->BehavioursStored) {
      const int32_t count = HasBehaviours() ? Behaviours()->Count() : 0;
      w.Int(count);
      if (count > 0) WriteBehavioursBlock(*Behaviours(), AStream);
    }
    if (pfx->EffectsStored) {
      const int32_t count = HasEffects() ? Effects()->Count() : 0;
      w.Int(count);
      if (count > 0) WriteBehavioursBlock(*Effects(), AStream);
    }
  }
}

// ---- Reading -------------------------------------------------------------------------------------

bool TXGameObject::LoadRecord(TStream* AStream) { return AStream ? LoadRecordAt(*AStream, 0) : true; }

bool TXGameObject::LoadRecordAt(TStream& AStream, int32_t ADepth) {
  if (ADepth > cMaxRecordDepth) throw EReadError("Stream read error (game object records nested too deep)");
  // State code run while reading (the in-load state, collision handlers) may free the object.
  TFreeWatch watch = WatchFree();
  TXPropertyReader r(AStream);
  TXProperties* properties = FProperties.get();

  // 1.
  CollidedStateIndex = -1;
  UncollidedStateIndex = -1;
  const std::string customName = r.String();
  r.SkipString();
  r.SkipString();
  r.SkipString();
  const bool playable = r.Bool();
  // 2-3.
  if (TXStateMachine* machine = HasStateMachine() ? GetStateMachine() : nullptr)
    machine->LoadFromStream(&r.Embedded(cRecordContext));
  if (FOwnCollisionInterface) {
    TXCollisionMaskProperty* mask = properties ? properties->CollisionMaskProperty() : nullptr;
    FOwnCollisionInterface->SetMask(mask && mask->Enabled ? &mask->Mask() : nullptr);
  }
  // 4: times, the target, frame state and placement into locals.
  LastProgressTime = SceneTime(*this) + r.Double();
  const int32_t kind = TargetKindOfTag(r.View());
  SetStateTargetObject(nullptr);
  FCollisionTarget = nullptr;
  int32_t value1 = 0, value2 = 0;
  std::string text1, text2;
  switch (kind) {
  case cTargetByUniqueId:
  case cTargetByGroupHandle:
  case cTargetByPlayerIndex:
    value1 = r.Int();
    break;
  case cTargetByObjectIndex:
    value1 = r.Int(), value2 = r.Int();
    break;
  case cTargetByNames:
    text1 = r.String();
    r.SkipString();
    r.SkipString();
    text2 = r.String();
    break;
  case cTargetByGroupName:
  case cTargetByPlayerName:
    text1 = r.String();
    break;
  }
  if (kind != cTargetNone && Player && Player->Players())
    Player->Players()->AddTargetInfo(this, uint8_t(kind), value1, value2, text1, text2);
  r.Fields(17, [&](auto& AFields) {
    FStateTargetPosition = AFields.Vector();
    StepAccumulator = AFields.Single();
    AFields.Bool();
  });
  Picked = false;
  r.SkipString();
  int32_t actorIndex, lodIndex, startFrame, endFrame, currentFrame;
  float frameDelta;
  r.Fields(32, [&](auto& AFields) {
    actorIndex = AFields.Int();
    lodIndex = AFields.Int();
    AFields.Skip(2);
    startFrame = AFields.Int();
    endFrame = AFields.Int();
    AFields.Byte();
    currentFrame = AFields.Int();
    frameDelta = AFields.Single();
    AFields.Byte();
    AFields.Int();
  });
  const auto animationMode = TActorAnimationMode(r.Ordinal(std::size(cActorAnimationModeNames)));
  const std::string frameAnimation = r.String();
  r.Int();
  const std::string materialName = r.String();
  uint8_t machineState;
  int32_t machineInterval;
  r.Fields(21, [&](auto& AFields) {
    AFields.Int();
    machineState = AFields.Byte();
    machineInterval = AFields.Int();
    AFields.Skip(12);
  });
  const std::string lodActorName = r.String();
  // The placement run; reading it has no effect, so the identity changes after it.
  TAffineVector direction, position, scale, up, virtualUp, virtualDirection;
  int32_t uniqueId, delayStateIndex;
  float delayTime;
  bool showAxes, visible;
  r.Fields(86, [&](auto& AFields) {
    direction = AFields.Vector();
    uniqueId = AFields.Int();
    position = AFields.Vector();
    delayTime = AFields.Single();
    scale = AFields.Vector();
    showAxes = AFields.Bool();
    delayStateIndex = AFields.Int();
    up = AFields.Vector();
    visible = AFields.Bool();
    virtualUp = AFields.Vector();
    virtualDirection = AFields.Vector();
  });
  if (uniqueId != UniqueId) {
    if (TXSpacePartition* partition = PartitionOf(this))
      partition->ChangeUniqId(this, uniqueId);
    else
      UniqueId = uniqueId;
  }

  // 5: the embedded blocks. A stored decal goes into the object's decal, a new one when it has
  // none, or into a scratch decal that is dropped when none can be placed.
  FAnimationController->LoadFromStream(&r.Embedded(cRecordContext));
  const std::string_view storedDecal = r.View();
  if (!storedDecal.empty() && storedDecal != "null") {
    // Kept beyond the view, which the decal's embedded block below ends.
    const std::string decalName(storedDecal);
    TXProjectService* project = GetProject();
    TXDecalManagerService* decals = project ? project->GetDecalManager() : nullptr;
    std::string name = decalName;
    if (!Decal && decals)
      if (TXGameObjectSpace* space = project->GetSpacePartition()) {
        Decal = decals->CreateDecal(space, decalName);
        if (Decal) {
          Decal->SetDecalTag(this);
          name = Decal->GetDecalName();
        }
      }
    if (Decal) {
      Decal->ReadFromStream(r.Embedded(cRecordContext));
      Decal->SetDecalName(name);
    } else {
      if (!decals) throw EReadError("Stream read error (game object record: a decal without a decal manager)");
      std::unique_ptr<TXDecalLink> scratch = decals->NewScratchDecal();
      if (!scratch) throw EReadError("Stream read error (game object record: no decal to read into)");
      scratch->ReadFromStream(r.Embedded(cRecordContext));
    }
  }
  // The shared interface and track point are never overwritten by a record: an object using
  // them passes over their blocks, checking them as a load would.
  if (FOwnCollisionInterface) {
    FOwnCollisionInterface->LoadFromStream(&r.Embedded(cRecordContext));
  } else {
    TXCollisionInterface::SkipRecord(r.Embedded(cRecordContext));
  }
  if (FOwnTrackPoint)
    FOwnTrackPoint->LoadFromStream(&r.Embedded(cRecordContext));
  else
    TXTrackPoint::SkipRecord(r.Embedded(cRecordContext));
  TXCollidedExecution exec;
  r.Fields(CollidedExecutionBytes(), [&](auto& AFields) {
    exec.RecordFields([&](auto& AValue) {
      using T = std::decay_t<decltype(AValue)>;
      if constexpr (std::is_same_v<T, float>)
        AValue = AFields.Single();
      else if constexpr (std::is_same_v<T, bool>)
        AValue = AFields.Bool();
      else
        AValue = TXCollidedExecRQ(AFields.Ordinal(cerqFull + 1));
    });
  });
  const std::string_view collidedName = r.View();
  const std::string_view uncollidedName = r.View();
  if (EnabledMeshProperty(properties)) {
    SetCollidedStateName(std::string(collidedName));
    SetUncollidedStateName(std::string(uncollidedName));
  }

  // 6: the space child block; the class's settings win over the stored ones for objects that
  // push others away.
  if (auto* child = SpaceEntryOf(FSpaceChild)) {
    child->ReadFromStream(r.Embedded(cRecordContext));
    TXCollisionMeshProperty* m = EnabledMeshProperty(properties);
    if (m && m->Detection && m->CIEnabled && !m->CIMovable && CollisionInertiaOn) {
      child->SetBoundingMode(m->BoundingMode);
      child->SetBoundingData(m->BoundingData);
      child->SetBoundingSpace(m->BoundingSpace);
      child->SetCustomBoundingAABB({m->CustomBoundingAABBMinX, m->CustomBoundingAABBMinY, m->CustomBoundingAABBMinZ},
                                   {m->CustomBoundingAABBMaxX, m->CustomBoundingAABBMaxY, m->CustomBoundingAABBMaxZ});
      child->SetCustomBoundingSphere(m->CustomBoundingSphere);
      child->UncollideDelta = m->UncollideDelta;
      child->SetUseCustAABBinSP(m->UseCustAABBinSP);
      child->SetUseCameraCollision(m->UseCameraCollision);
      child->SetUseNoSPCull(m->UseNoSPCull);
      child->SetUseCustTransformed(m->UseCustTransformed);
      child->SetDetection(m->Detection);
      if (!watch.OwnerAlive()) return false;
    }
  }
  int32_t hasUniforms;
  r.Fields(17, [&](auto& AFields) {
    StatesTag = AFields.Int();
    PrevStatesTag = AFields.Int();
    StatesTagFlags = AFields.Byte();
    CollidedTag = AFields.Int();
    // 7.
    hasUniforms = AFields.Int();
  });
  std::unique_ptr<TXDynamicUniforms> uniforms;
  if (hasUniforms == 1) {
    uniforms = std::make_unique<TXDynamicUniforms>();
    uniforms->LoadFromStream(r.Embedded(cRecordContext));
  }
  const int32_t version = r.Int();
  bool customChildren = CustomChildren;
  if (version >= 1) customChildren = r.Bool();
  bool parentMatrix = UsesParentMatrix(), identityChild = IsIdentityChild();
  if (version >= 2) {
    parentMatrix = r.Bool();
    identityChild = r.Bool();
  }
  if (version >= 4) FStateTargetArrowAngle = r.Single();
  // Everything up to here is checked before it takes effect.
  r.Finish(cRecordContext);
  if (version >= 1) {
    CustomChildren = customChildren;
    if (CustomChildren) DeleteChildren();
  }
  if (version >= 2) {
    SetParentMatrixMode(parentMatrix);
    SetIdentityChild(identityChild);
  }

  // 8-10.
  SetCustomName(customName);
  SetPlayableObject(playable);
  if (!lodActorName.empty()) {
    // The shown actor's name is compared where it is held, not copied.
    const TXLODActor* shown = GetLODActor();
    if (!SameText(lodActorName, shown ? std::string_view(shown->LibActorName) : std::string_view()))
      SetLODActorName(lodActorName);
  }
  ClampActorAndLOD(*FProxyActor, actorIndex, lodIndex);
  FProxyActor->CurrentFrameDelta = frameDelta;
  SetAnimationMode(animationMode);
  FProxyActor->CurrentFrameBlend = -1;
  FProxyActor->StartFrameBlend = -1;
  FProxyActor->EndFrameBlend = -1;

  // 11: the in-load state runs once at once, then the machine returns to its state.
  if (TXStateMachine* machine = FTopLevel && HasStateMachine() ? GetStateMachine() : nullptr) {
    const std::string& inLoad = FProperties->StateMachineProperty()->InLoadStateName;
    const int32_t index = inLoad.empty() ? -1 : machine->IndexOfState(inLoad);
    if (index >= 0) {
      const int32_t current = machine->CurrentStateIndex();
      machine->SetCurrentStateIndex(index);
      machine->ExecuteCurrentState();
      if (!watch.OwnerAlive()) return false;
      machine->SetCurrentStateIndex(current);
    }
  }

  // 12: the children. Without custom children a record goes into the first existing child of
  // its race and type; otherwise a child is made for it. A child record that cannot be placed
  // leaves the stream inside that record: the reading ends there.
  const int32_t childCount = r.Count(12);
  r.Finish(cRecordContext);
  bool result = true;
  for (int32_t i = 0; i < childCount; ++i) {
    const std::string raceName = r.String();
    const std::string baseName = r.String();
    r.SkipString();
    TStream& stream = r.Embedded(cRecordContext);
    TXGameObject* target = nullptr;
    if (!CustomChildren)
      for (int j = 1; j < GetCount() && !target; ++j)
        if (auto* child = dynamic_cast<TXGameObject*>(GetChild(j));
            child && SameText(child->GetRaceName(), raceName) && SameText(child->GetBaseName(), baseName))
          target = child;
    if (!target) {
      TXProjectService* project = GetProject();
      TXRaces* races = project ? project->GetRaces() : nullptr;
      TXObjectItem* item = races ? races->FindObjectItem(raceName, baseName) : nullptr;
      if (!item) return false;
      target = AddNewChild<TXGameObject>();
      TFreeWatch childWatch = target->WatchFree();
      target->SetLODActor(item->LODActor());
      target->SetPlayer(Player);
      target->InitFromProperties(item->Properties(), {0, 0, 0});
      if (!watch.OwnerAlive() || !childWatch.OwnerAlive()) return false;
    }
    result = target->LoadRecordAt(stream, ADepth + 1);
    if (!watch.OwnerAlive() || !result) return false;
  }

  // 13: behaviours and effects. A class that is not registered leaves the rest unreadable.
  if (TXPFXProperty* pfx = version >= 2 ? EnabledPFXProperty(properties) : nullptr) {
    auto readBlock = [&](TKVRCollection& AList) {
      const int32_t count = r.Count(1);
      TStream& stream = r.Embedded(cRecordContext);
      if (count <= 0) return true;
      std::string unknown;
      if (ReadBehavioursBlock(AList, stream, unknown)) return true;
      DebugLogError("TXGameObject.LoadRecord: unknown behaviour class " + unknown);
      return false;
    };
    if (pfx->BehavioursStored && !readBlock(*Behaviours())) return false;
    if (pfx->EffectsStored && !readBlock(*Effects())) return false;
  }
  r.Finish(cRecordContext);

  // 14-15.
  if (delayTime > 0 && delayStateIndex > 0 && Player) Player->AddDelayedObjectState(this, delayStateIndex - 1, delayTime);
  if (TXFrameAnimationProperty* fa = properties ? properties->FrameAnimationProperty() : nullptr) {
    SetFrameAnimation(frameAnimation, fa->Enabled && fa->RandomOffsetFrameAnimation == acsaRandom, false);
    if (!watch.OwnerAlive()) return false;
  }
  ClampActorAndLOD(*FProxyActor, actorIndex, lodIndex);

  // 16: the stored frame, rescaled into the current animation's range.
  TXLODProxyActor& proxy = *FProxyActor;
  // In doubles: stored frames come from the file and may be anything.
  auto span = [](int32_t AFrom, int32_t ATo) { return double(ATo) - double(AFrom); };
  if (endFrame > startFrame)
    proxy.CurrentFrame = TruncInt(double(proxy.StartFrame) + span(proxy.StartFrame, proxy.EndFrame) *
                                                                 span(startFrame, currentFrame) / span(startFrame, endFrame));
  else
    proxy.CurrentFrame = currentFrame;
  if (FTopLevel && proxy.EndFrame > proxy.StartFrame && proxy.AnimationMode == aamNone)
    for (int i = 1; i < GetCount(); ++i) {
      auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
      TXProperties* cp = child ? child->Properties() : nullptr;
      if (!cp || !cp->MainProperty()->StaticObject) continue;
      TXFrameAnimationProperty* cfa = cp->FrameAnimationProperty();
      TXLODProxyActor& cproxy = *child->FProxyActor;
      if (!cfa->Enabled || cfa->FrameAnimationSynchronizeOption != fasoAnimation || cproxy.EndFrame <= cproxy.StartFrame)
        continue;
      cproxy.CurrentFrame = TruncInt(double(cproxy.StartFrame) + std::trunc(span(cproxy.StartFrame, cproxy.EndFrame) *
                                                                          span(proxy.StartFrame, proxy.CurrentFrame) /
                                                                          span(proxy.StartFrame, proxy.EndFrame)));
    }

  // 17-19.
  if (TKVRMaterialLibrary* library = proxy.GetMaterialLibrary()) {
    const int index = library->Materials().IndexOfName(materialName);
    if (index >= 0 && index < library->Materials().Count()) proxy.MaterialIndex = index;
  }
  SetShowAxes(showAxes);
  SetVisible(visible);
  const bool placed = WriteRecordPlacement(direction, up, position, scale);
  // The position notice below stands and files the object where the record puts it (a record is
  // read into an object just made, never inside its own notices). Until then nothing reads its
  // matrices or its sectors (the state machine's filing with the player and the season material
  // read neither, and change nothing the answer depends on), so when nothing the two notices do
  // could tell, the change is left to the position notice, as is the direction notice's.
  const bool waits = placed && TransformationWaitsForPositionNotice();
  if (placed && !waits) TKVRBaseSceneObject::TransformationChanged();
  VirtualDirection = virtualDirection;
  VirtualUp = virtualUp;
  VirtualAxesChanged = true;

  // 20-24.
  if (machineState > 0) {
    SetStateMachineInterval(machineInterval);
    SetStateMachineActive(machineState == 1);
  }
  if (FTopLevel) RefreshSeasonMaterial();
  if (placed) {
    // The position notice below stands the object in its cell and files it; the direction
    // notice leaves both to it when nothing between them could tell.
    FTransformationDeferred = waits;
    CoordinateChanged(Direction());
    // Re-deriving the up vector from the direction may turn a stored 0 into -0: the record's own
    // (already orthogonal) up vector stays, so a read record writes back the same bytes.
    if (!watch.OwnerAlive()) return false;
    FTransformationDeferred = false;
    Up()->DirectSetAsAffineVector(up);
    CoordinateChanged(Position());
  } else {
    UpdateGridCell();
  }
  if (!watch.OwnerAlive()) return false;
  // Registering makes the object's own uniform list when its actor has uniforms; the stored values
  // then go into it, and a top-level object hands them down to its children.
  AcquireRenderPools();
  if (DynamicUniforms && uniforms) DynamicUniforms->Assign(*uniforms);
  if (FTopLevel) PropagateDynamicUniforms();
  if (TXCollisionMeshProperty* m = EnabledMeshProperty(properties); m && !m->Static) static_cast<TXCollidedExecution&>(*m) = exec;
  return result;
}

}  // namespace kvr
