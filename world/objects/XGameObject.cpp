// The game object: creation from its class's properties, the application of each property kind,
// the player, copying and destruction, and the process-wide shared objects.
#include "world/objects/XGameObject.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>
#include <typeinfo>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExactCast.h"
#include "models/XDynamicUniforms.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "script/logic/XStateMachine.h"
#include "world/players/XPlayers.h"
#include "world/XWorldServices.h"
#include "world/grid/XCollisionInertia.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XCollisionMaskThread.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XCmd.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"
#include "world/objects/XTrackPoint.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"
#include "world/regions/XAIRegions.h"

namespace kvr {

// ---- Process-wide objects --------------------------------------------------------------------

namespace {

// Made on first use in member order, freed in the reverse order at the end of the process.
struct TSharedObjects {
  // Made first, so that the default object's class set outlives it.
  TXProperties* Defaults = DefaultProperties();
  std::unique_ptr<TXCollisionInterface> Interface = std::make_unique<TXCollisionInterface>();
  std::unique_ptr<TXTrackPoint> TrackPoint;
  std::unique_ptr<TXActorProperty> ActorProperty = std::make_unique<TXActorProperty>(nullptr);
  std::unique_ptr<TXMaterialProperty> MaterialProperty = std::make_unique<TXMaterialProperty>(nullptr);
  std::unique_ptr<TXGameObject> Object;
  // The default object is made once the others exist: it reaches them while it is set up.
  bool Ready = false;
  ~TSharedObjects() {
    Object.reset();
    if (TrackPoint) TrackPoint->SetOwner(nullptr);
  }
};

TSharedObjects& Shared() {
  static TSharedObjects shared;
  if (!shared.Ready) {
    shared.Ready = true;
    shared.TrackPoint = std::make_unique<TXTrackPoint>(nullptr);
    shared.Object = std::make_unique<TXGameObject>();
    shared.TrackPoint->SetOwner(shared.Object.get());
    shared.Object->SetProperties(shared.Defaults);
  }
  return shared;
}

TXProjectMode ProjectMode(const TXGameObject& AObject) {
  TXProjectService* p = AObject.GetProject();
  return p ? p->GetMode() : pmNone;
}

double ProjectNewTime(const TXGameObject& AObject) {
  TXProjectService* p = AObject.GetProject();
  return p ? p->GetNewTime() : 0;
}

TXAnimationsLibrary* AnimationsLibrary(const TXGameObject& AObject) {
  TXProjectService* p = AObject.GetProject();
  return p ? p->GetAnimationsLibrary() : nullptr;
}

}  // namespace

TXCollisionInterface* DefaultCollisionInterface() { return Shared().Interface.get(); }
TXTrackPoint* DefaultTrackPoint() { return Shared().TrackPoint.get(); }
TXBaseProperty* ScratchActorProperty() { return Shared().ActorProperty.get(); }
TXBaseProperty* ScratchMaterialProperty() { return Shared().MaterialProperty.get(); }
TXGameObject* DefaultGameObject() { return Shared().Object.get(); }

// ---- Creation ----------------------------------------------------------------------------------

TXGameObject::TXGameObject(TComponent* AOwner) : TKVRBaseSceneObject(AOwner) {
  PrefetchesMoves = true;
  SetObjectsSorting(osNone);
  SetVisibilityCulling(vcNone);
  FProxyActor = AddNewChild<TXLODProxyActor>();
  FAnimationController = std::make_unique<TXAnimationController>();
  FAnimationController->SetOwner(this);
  BindProxyEvents();
}

void TXGameObject::BindProxyEvents() {
  FProxyActor->OnFrameChanged = [this](TObject*) { FrameEvent(OnStateFrameChanged, FrameChangedHandler); };
  // The end of an animation also steps the animation controller, after the state and the handler.
  FProxyActor->OnEndFrameReached = [this](TObject*) {
    TFreeWatch watch = WatchFree();
    FrameEvent(OnStateEndFrameReached, EndFrameReachedHandler);
    if (watch.OwnerAlive() && FAnimationController) FAnimationController->AnimationEnded();
  };
  FProxyActor->OnStartFrameReached = [this](TObject*) {
    FrameEvent(OnStateStartFrameReached, StartFrameReachedHandler);
  };
  // The proxy changed to another actor of the actor's group: nothing of the object depends on
  // which member shows the animation.
  FProxyActor->OnActorChanged = nullptr;
}

void TXGameObject::FrameEvent(const std::string& AState, const TXGameObjectHandler& AHandler) {
  // The state's code may free the object; the handler then does not run.
  TFreeWatch watch = WatchFree();
  if (!AState.empty()) ExecuteState(AState);
  if (!watch.OwnerAlive()) return;
  if (AHandler) AHandler(this);
}

TXTrackPoint* TXGameObject::TrackPoint() const {
  return FOwnTrackPoint ? FOwnTrackPoint.get() : DefaultTrackPoint();
}

TXCollisionInterface* TXGameObject::CollisionInterface() const {
  return FOwnCollisionInterface ? FOwnCollisionInterface.get() : DefaultCollisionInterface();
}

TXTrackPoint* TXGameObject::EnsureOwnTrackPoint() {
  if (!FOwnTrackPoint) FOwnTrackPoint = std::make_unique<TXTrackPoint>(this);
  return FOwnTrackPoint.get();
}

TXCollisionInterface* TXGameObject::EnsureOwnCollisionInterface() {
  if (!FOwnCollisionInterface) FOwnCollisionInterface = std::make_unique<TXCollisionInterface>();
  return FOwnCollisionInterface.get();
}

void TXGameObject::ReleaseTrackPoint() { FOwnTrackPoint.reset(); }

void TXGameObject::ReleaseCollisionInterface() {
  if (FOwnCollisionInterface && FOwnCollisionInterface->World())
    FOwnCollisionInterface->World()->PathThread().Forget(FOwnCollisionInterface.get());
  FOwnCollisionInterface.reset();
}

TXGameObject* TXGameObject::SetLODActor(TXLODActor* AActor) {
  FProxyActor->SetLODActor(AActor);
  if (AActor && AActor->HasStyle(osIgnoreDepthBuffer))
    IncludeObjectStyle(osIgnoreDepthBuffer);
  else
    ExcludeObjectStyle(osIgnoreDepthBuffer);
  return this;
}

TXGameObject* TXGameObject::ParentObject() const {
  TKVRBaseSceneObject* parent = Parent();
  // Most objects stand in the partition itself, which a failing cast would search through first.
  if (!parent || typeid(*parent) == typeid(TXSpacePartition)) return nullptr;
  return dynamic_cast<TXGameObject*>(parent);
}

void TXGameObject::InitFromProperties(TXProperties* AProperties, const TAffineVector& APosition,
                                      TXBaseProperty* AActor, TXBaseProperty* AMaterial, TXBaseProperty* AScale,
                                      TXBaseProperty* ADirectionUp, TXBaseProperty* ADispersion,
                                      TXBaseProperty* AAutoChildren, TXBaseProperty* ADecal) {
  if (!Player) return;
  LastProgressTime = ProjectNewTime(*this);
  if (ParentObject()) {
    FTopLevel = false;
  } else {
    FTopLevel = true;
    if (FSpaceChild) FSpaceChild->SetGameObject(this);
    IncludeObjectStyle(osIdentityChild);
  }
  Position()->DirectSetAsAffineVector(APosition);
  if (AProperties != FProperties.get()) SetProperties(AProperties);
  if (!FProperties) return;

  TXProperties& p = *FProperties;
  TFreeWatch watch = WatchFree();
  // An object that holds no pool entries yet would take them with the actor and give them back and
  // take them again with each material chosen (the first material, the default one, a random one),
  // making pool items and impostor requests for materials it does not keep. The actor shown here
  // takes the pools only for an object that holds some (made again from a class); otherwise the
  // material choices find nothing held, and the acquisition at the end takes what the object shows.
  {
    FPoolsAwaitInit = true;
    struct TClear {
      bool& Flag;
      ~TClear() { Flag = false; }
    } clear{FPoolsAwaitInit};
    ApplyGivenOrOwn(pslActorProperty, AActor);
    ApplyGivenOrOwn(pslMaterialProperty, AMaterial);
  }
  ApplyGivenOrOwn(pslScaleProperty, AScale);
  ApplyGivenOrOwn(pslDirectionUpProperty, ADirectionUp);
  ApplyGivenOrOwn(pslDispersitionProperty, ADispersion);
  ApplyGivenOrOwn(pslAutoChildrenProperty, AAutoChildren);
  ApplyGivenOrOwn(pslDecalProperty, ADecal);

  if (p.FrameAnimationProperty()->Enabled) {
    ApplyFrameAnimationProperty();
    if (!watch.OwnerAlive()) return;
  }
  if (!FAnimationController->GetCyclesList())
    if (TXAnimationsLibrary* library = AnimationsLibrary(*this)) FAnimationController->SetCyclesList(library->DefaultList());

  TXStateMachineProperty* sm = p.StateMachineProperty();
  if (sm->Enabled && sm->Active) {
    sm->StateMachine()->CompileStates();
    // The init state's code may free the object.
    if (ProjectMode(*this) == pmEdit && !sm->DesignInitStateName.empty())
      ExecuteState(sm->DesignInitStateName);
    else if (!sm->InitStateName.empty())
      ExecuteState(sm->InitStateName);
    if (!watch.OwnerAlive()) return;
  }
  if (FTopLevel && FSpaceChild) FSpaceChild->MarkForReinsertion();
  VirtualAxesChanged = true;
  if (FTopLevel) CoordinateChanged(Position());
  AcquireRenderPools();
  FProxyActor->CurrentFrameBlend = -1;
  FProxyActor->StartFrameBlend = -1;
  FProxyActor->EndFrameBlend = -1;
  FProxyActor->QueuedFrame = -1;
}

void TXGameObject::SetProperties(TXProperties* AProperties) {
  // The own interface shows the mask of the set about to go; a mask property applied below gives
  // it the new one.
  if (FOwnCollisionInterface) FOwnCollisionInterface->SetMask(nullptr);
  if (!AProperties) {
    FProperties.reset();
    return;
  }
  // An object's set shares or copies the slots of its class's set. Given another object's set,
  // the new set becomes its sibling (same class), never a dependant of a set that may go first.
  TXProperties* owner = AProperties->Owner() ? AProperties->Owner() : AProperties;
  if (FProperties)
    FProperties->SetOwner(owner);
  else
    FProperties = std::make_unique<TXProperties>(owner);
  // The kinds in this order, each slot's object as the set holds it before the first is applied.
  // The set's own objects hold their values already: they are applied by their slot, without
  // finding out their kind or copying them onto themselves.
  static constexpr TXPropertySlot cOrder[] = {
      pslMainProperty,         pslDebugProperty,   pslDesignProperty,         pslStringProperty,
      pslStateMachineProperty, pslMoveProperty,    pslRotateProperty,         pslCollisionMaskProperty,
      pslSoundProperty,        pslPFXProperty,     pslFrameAnimationProperty, pslOffsetProperty,
      pslSelectionProperty,    pslCmdsProperty,    pslCollisionMeshProperty};
  TXBaseProperty* held[std::size(cOrder)];
  for (size_t i = 0; i < std::size(cOrder); ++i) held[i] = FProperties->GetProperty(cOrder[i]);
  for (size_t i = 0; i < std::size(cOrder); ++i) {
    if (!held[i] || !FProperties) continue;
    if (held[i] == FProperties->GetProperty(cOrder[i]))
      ApplyOwnProperty(cOrder[i]);
    else
      ApplyProperty(held[i]);
  }
}

void TXGameObject::ApplyGivenOrOwn(int32_t ASlot, TXBaseProperty* AGiven) {
  if (AGiven)
    ApplyProperty(AGiven);
  else
    ApplyOwnProperty(ASlot);
}

namespace {
// AName becomes "<base><player>.<counter>", written into its own buffer without the temporaries
// of a concatenation: every object a map makes gets one.
void SetNumberedName(std::string& AName, const std::string& ABase, int32_t APlayer, int32_t ACounter) {
  char digits[2 * 11 + 1];
  char* end = std::to_chars(digits, digits + 11, APlayer).ptr;
  *end++ = '.';
  end = std::to_chars(end, end + 11, ACounter).ptr;
  AName.assign(ABase).append(digits, size_t(end - digits));
}

// The own property of the slot's kind in an object's set when that kind is applied now (enabled,
// and on a top-level object for the placement and decal kinds); nil for the kinds applied
// otherwise (identity) or never (design).
TXBaseProperty* OwnPropertyToApply(const TXProperties& ASet, bool ATopLevel, int32_t ASlot) {
  TXBaseProperty* own = ASet.GetProperty(ASlot);
  if (!own || !own->Enabled) return nullptr;
  switch (ASlot) {
  case pslScaleProperty:
  case pslDirectionUpProperty:
  case pslDispersitionProperty:
  case pslDecalProperty:
    return ATopLevel ? own : nullptr;
  case pslMainProperty:
  case pslDesignProperty:
    return nullptr;
  default:
    return own;
  }
}
}  // namespace

void TXGameObject::ApplyProperty(TXBaseProperty* AProperty) {
  if (!AProperty || !FProperties) return;
  // The property's slot names its kind.
  const int32_t kind = AProperty->Slot();
  if (kind == pslMainProperty) {
    ApplyMainProperty(static_cast<TXMainProperty*>(AProperty));
    return;
  }
  TXBaseProperty* own = OwnPropertyToApply(*FProperties, FTopLevel, kind);
  if (!own) return;
  // The own property itself has its values already (TryAssign copies nothing from itself).
  if (own != AProperty) own->TryAssign(AProperty);
  ApplyOwnPropertyTo(kind, own);
}

void TXGameObject::ApplyOwnProperty(int32_t ASlot) {
  if (!FProperties) return;
  if (ASlot == pslMainProperty) {
    ApplyMainProperty(FProperties->MainProperty());
    return;
  }
  if (TXBaseProperty* own = OwnPropertyToApply(*FProperties, FTopLevel, ASlot)) ApplyOwnPropertyTo(ASlot, own);
}

void TXGameObject::ApplyMainProperty(TXMainProperty* AGiven) {
  TXMainProperty* own = FProperties->MainProperty();
  if (own->Static) return;
  if (AGiven == own) {
    if (!Player) return;
    int32_t counter = 0;
    for (TKVRBaseSceneObject* o = Parent(); o; o = o->Parent()) {
      // The partition's exact class first: most objects stand in it directly.
      auto* partition = ExactFirstCast<TXSpacePartitionLink, TXSpacePartition>(o);
      if (partition) {
        counter = partition->ChildCounter();
        break;
      }
    }
    // The player's index is found by a search of the players' list: once.
    const int32_t index = Player->GetIndex();
    SetNumberedName(own->CustomName, own->BaseName, index, counter);
    own->PlayerID = index;
    own->PlayerName = Player->Name;
    return;
  }
  own->TryAssign(AGiven);
  TXPlayers* players = Player ? Player->Players() : nullptr;
  if (TXPlayer* player = players ? players->FindPlayer(AGiven->PlayerName) : nullptr) {
    own->RaceName = AGiven->RaceName;
    own->PlayerID = AGiven->PlayerID;
    own->PlayerName = AGiven->PlayerName;
    SetPlayer(player);
  }
}

void TXGameObject::ApplyOwnPropertyTo(int32_t ASlot, TXBaseProperty* AOwn) {
  switch (ASlot) {
  case pslDebugProperty:
    SetShowAxes(static_cast<TXDebugProperty*>(AOwn)->DebugShowAxes);
    break;
  case pslCollisionMaskProperty:
    SetupCollisionInterface(AOwn);
    break;
  case pslActorProperty:
    ApplyActorProperty();
    break;
  case pslMaterialProperty:
    ChooseMaterial();
    break;
  case pslStateMachineProperty:
    static_cast<TXStateMachineProperty*>(AOwn)->StateMachine()->SetOwner(this);
    if (FTopLevel && Player && ProgressSection) {
      Player->UnregisterGameObject(this);
      Player->RegisterGameObject(this);
    }
    break;
  case pslMoveProperty: {
    const auto& own = *static_cast<TXMoveProperty*>(AOwn);
    if (FTopLevel) {
      TXTrackPoint* tp = EnsureOwnTrackPoint();
      tp->MoveStepInterval = own.MoveStepInterval;
      tp->SetMoveStep(own.MoveStep);
      tp->EpsilonDistance = own.EpsilonDistance;
      VirtualDirection = own.VirtualDirection;
      VirtualAxesChanged = true;
    } else {
      ReleaseTrackPoint();
    }
    break;
  }
  case pslRotateProperty: {
    const auto& own = *static_cast<TXRotateProperty*>(AOwn);
    if (FTopLevel) {
      TXTrackPoint* tp = EnsureOwnTrackPoint();
      tp->TurnStep = own.TurnStep;
      tp->TurnStepInterval = own.TurnStepInterval;
      tp->EpsilonAngle = own.EpsilonAngle;
      VirtualUp = own.VirtualUp;
      VirtualAxesChanged = true;
    } else {
      ReleaseTrackPoint();
    }
    break;
  }
  case pslFrameAnimationProperty:
    ApplyFrameAnimationProperty();
    break;
  case pslOffsetProperty: {
    const auto& own = *static_cast<TXOffsetProperty*>(AOwn);
    if (!own.AutoOffset) {
      GroundHeight = gsNone;
    } else if (FTopLevel) {
      GroundHeight = own.OffsetCollideOption == ocoNone ? gsNone : TXGroundSampler(own.OffsetCollideOption);
    }
    if (!FTopLevel) {
      GroundHeight = gsNone;
      const TAffineVector o = own.Offset;
      const TAffineVector at = Position()->GetAsAffineVector();
      Position()->SetPoint(at.X + o.X, at.Y + o.Y, at.Z + o.Z);
      if (o.X != 0 || o.Y != 0 || o.Z != 0) {
        TKVRBaseSceneObject* root = this;
        while (auto* up = dynamic_cast<TXGameObject*>(root->Parent())) root = up;
        root->ExcludeObjectStyle(osIdentityChild);
        ExcludeObjectStyle(osParentMatrix);
      }
    }
    break;
  }
  case pslScaleProperty:
    ApplyScaleProperty(AOwn);
    break;
  case pslDirectionUpProperty:
    ApplyDirectionUpProperty(AOwn);
    break;
  case pslDispersitionProperty:
    ApplyDispersitionProperty(AOwn);
    break;
  case pslDecalProperty:
    ApplyDecalProperty();
    break;
  case pslSoundProperty:
    ApplySoundProperty();
    break;
  case pslPFXProperty:
    ApplyPFXProperty();
    break;
  case pslAutoChildrenProperty:
    CreateAutoChildren(AOwn);
    break;
  case pslSelectionProperty:
    ApplySelectionProperty();
    break;
  case pslCollisionMeshProperty:
    ApplyCollisionMeshProperty();
    break;
  default:
    // The string and command kinds only take the values.
    break;
  }
}

void TXGameObject::SetupCollisionInterface(TXBaseProperty* AProperty) {
  if (!FTopLevel) {
    ReleaseCollisionInterface();
    return;
  }
  const auto& mask = static_cast<const TXCollisionMaskProperty&>(*AProperty);
  const bool existed = FOwnCollisionInterface != nullptr;
  TXCollisionInterface* intf = EnsureOwnCollisionInterface();
  if (existed) intf->Reset();
  TXProjectService* project = GetProject();
  intf->SetWorld(project ? project->GetWorld() : nullptr);
  intf->GameObject = this;
  intf->SetMask(&mask.Mask());
  intf->SetPriority(mask.Priority);
  intf->NullPriority = mask.NullPriority;
  intf->Rotate = mask.Rotate;
  intf->ScaleFactor = mask.ScaleFactor;
  intf->TransformMaskOptions = mask.TransformMaskOptions;
  intf->LayerOptions = mask.LayerOptions;
  intf->Options = mask.Options;
  intf->TestTypeOption = mask.TestTypeOption;
  intf->TestPriorityOption = mask.TestPriorityOption;
  intf->TestUnitOption = mask.TestClassificationUnitOption;
}

void TXGameObject::SetPlayer(TXPlayer* APlayer) {
  if (APlayer == Player) return;
  if (Player) Player->UnregisterGameObject(this);
  Player = APlayer;
  CollidedMySTOCount = -1;
  CollidedFrontFriendsCount = -1;
  if (!Player || !FProperties) return;
  if (TXMainProperty* main = FProperties->MainProperty(); !main->Static) {
    main->PlayerName = Player->Name;
    main->PlayerID = Player->GetIndex();
  }
  if (FTopLevel) {
    Player->UnregisterGameObject(this);
    Player->RegisterGameObject(this);
  }
}

TXCmds* TXGameObject::GetCmds() const {
  if (!FProperties) return nullptr;
  TXCmdsProperty* cmds = FProperties->CmdsProperty();
  return cmds && cmds->Enabled ? &cmds->Cmds() : nullptr;
}

void TXGameObject::DeleteChildren() {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (i >= GetCount()) continue;  // a child's destruction took others with it
    TKVRBaseSceneObject* child = GetChild(i);
    if (child == FProxyActor) continue;
    if (auto* object = dynamic_cast<TXGameObject*>(child); object && object->FDestroying) continue;
    delete child;
  }
}

void TXGameObject::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXGameObject*>(ASource);
  if (!source || source == this) return;
  FTopLevel = source->FTopLevel;
  SetPlayer(source->Player);
  InitFromProperties(source->FProperties.get(), source->Position()->GetAsAffineVector());

  FProxyActor->Assign(source->FProxyActor);
  BindProxyEvents();

  FStateTargetHandle = source->FStateTargetHandle;
  FCollisionTarget = source->FCollisionTarget.Get();
  FStateTargetPosition = source->FStateTargetPosition;
  FStateTargetArrowAngle = source->FStateTargetArrowAngle;

  if (!source->FOwnTrackPoint)
    ReleaseTrackPoint();
  else
    EnsureOwnTrackPoint()->Assign(source->FOwnTrackPoint.get());
  if (!source->FOwnCollisionInterface) {
    ReleaseCollisionInterface();
  } else {
    TXCollisionInterface* intf = EnsureOwnCollisionInterface();
    intf->Assign(source->FOwnCollisionInterface.get());
    intf->GameObject = this;
  }

  FAnimationController->Assign(source->FAnimationController.get());
  FAnimationController->SetOwner(this);
  FAnimationController->SetCyclesList(GetAnimationCyclesList());

  VirtualUp = source->VirtualUp;
  VirtualDirection = source->VirtualDirection;
  FTransformedVirtualDirection = source->FTransformedVirtualDirection;
  VirtualAxesChanged = source->VirtualAxesChanged;
  FrameChangedHandler = EndFrameReachedHandler = StartFrameReachedHandler = nullptr;
  OnStateFrameChanged = source->OnStateFrameChanged;
  OnStateEndFrameReached = source->OnStateEndFrameReached;
  OnStateStartFrameReached = source->OnStateStartFrameReached;
  StepAccumulator = source->StepAccumulator;
  LastProgressTime = source->LastProgressTime;
  Picked = source->Picked;
  RayCastCollidedCount = source->RayCastCollidedCount;
  BVCollidedCount = source->BVCollidedCount;
  BVRayCastIntersected = source->BVRayCastIntersected;

  Up()->Assign(source->Up());
  Direction()->Assign(source->Direction());
  Scale()->Assign(source->Scale());
  CollidedStateIndex = source->CollidedStateIndex;
  UncollidedStateIndex = source->UncollidedStateIndex;
  CollidedTag = source->CollidedTag;

  if (DynamicUniforms && source->DynamicUniforms) DynamicUniforms->Assign(*source->DynamicUniforms);
  SetCollisionInertia(source->CollisionInertiaOn);
  if (CollisionInertia) CollisionInertia->Assign(source->CollisionInertia.get());
  GroundHeight = source->GroundHeight;
}

void TXGameObject::SpaceChildRemoved(TXSpaceChildLink* AChild) {
  if (!AChild || AChild != FSpaceChild) return;
  if (FProperties) FProperties->CollisionMeshProperty()->CollidedStateName.clear();
  CollidedStateIndex = -1;
  // Detection goes off while the entry still knows the object, so that the partners' end-of-
  // collision handlers run with it and their collided counters come down.
  if (AChild->GetDetection()) AChild->SetDetection(false);
  AChild->SetGameObject(nullptr);
  AChild->RemoveFromLists();
  AChild->MarkForReinsertion();
  FSpaceChild = nullptr;
}

TXGameObject::~TXGameObject() {
  FDestroying = true;
  // The layout by which the players' deletion loops fetch the next objects' blocks ahead: the
  // object and the head its allocation keeps just before it, which its free reads.
  TXGameObjectRole::NoteBlock(reinterpret_cast<const char*>(static_cast<const TXGameObjectRole*>(this)) -
                                  reinterpret_cast<const char*>(this) + cOverAlignedHeadBytes,
                              sizeof(TXGameObject) + cOverAlignedHeadBytes);
  if (FOwnCollisionInterface && FOwnCollisionInterface->World())
    FOwnCollisionInterface->World()->PathThread().Forget(FOwnCollisionInterface.get());
  DeleteChildren();
  ReleaseRenderPools();
  if (FProperties) {
    TXStateMachineProperty* sm = FProperties->StateMachineProperty();
    if (sm->Enabled && sm->Active && !sm->DestroyStateName.empty()) ExecuteState(sm->DestroyStateName);
    TXCollisionMeshProperty* mesh = FProperties->CollisionMeshProperty();
    mesh->CollidedStateName.clear();
    mesh->UncollidedStateName.clear();
  }
  SetCollisionInertia(false);
  if (Decal) {
    TXProjectService* project = GetProject();
    if (TXDecalManagerService* decals = project ? project->GetDecalManager() : nullptr)
      decals->RemoveDecal(Decal);
    else
      delete Decal;
    Decal = nullptr;
  }
  if (FSpaceChild) SpaceChildRemoved(FSpaceChild);
  if (FTopLevel && Player)
    Player->UnregisterGameObject(this);
  else if (Player)
    Player->CancelDelayedObjectState(this);  // a child's pending delay must not outlive it
  Player = nullptr;
  // Whatever the regions' modes, none may keep the object listed.
  TXAIRegionManager::ForgetObjectEverywhere(this);
  ReleaseTrackPoint();
  ReleaseCollisionInterface();
  FProperties.reset();
  FAnimationController.reset();
  DynamicUniforms.reset();
  CollisionInertia.reset();
  CollisionInertiaOn = false;
}

int32_t TXGameObject::QuietLeaving(const TXWorld* AWorld) const {
  // What the destructor runs of others' code: the destroy state, the partners' end-of-collision
  // handlers (when detection goes off) and the space child's OnDestroy.
  if (FProperties) {
    const TXStateMachineProperty* sm = FProperties->StateMachineProperty();
    if (sm->Enabled && sm->Active && !sm->DestroyStateName.empty()) return -1;
  }
  if (const TXSpaceChild* child = SpaceEntryOf(FSpaceChild); child && (child->OnDestroy || child->CollidedCount() > 0))
    return -1;
  int32_t standing = FOwnCollisionInterface && FOwnCollisionInterface->World() == AWorld &&
                     FOwnCollisionInterface->Standing();
  for (int i = GetCount() - 1; i >= 0; --i) {
    const TKVRBaseSceneObject* child = GetChild(i);
    if (child == FProxyActor) continue;
    const auto* object = dynamic_cast<const TXGameObject*>(child);
    if (!object) continue;
    const int32_t below = object->QuietLeaving(AWorld);
    if (below < 0) return -1;
    standing += below;
  }
  return standing;
}

void TXGameObject::PrefetchDelete(int32_t AStage) const {
  if (AStage == 1) {
    PrefetchOverAligned(FProxyActor, sizeof(TXLODProxyActor));
    PrefetchOverAligned(FProperties.get(), sizeof(TXProperties));
    PrefetchOverAligned(FAnimationController.get(), sizeof(TXAnimationController));
    PrefetchOverAligned(FOwnCollisionInterface.get(), sizeof(TXCollisionInterface));
    if (FSpaceChild) {
      __builtin_prefetch(FSpaceChild);
      __builtin_prefetch(reinterpret_cast<const char*>(FSpaceChild) + 64);
    }
  } else if (AStage >= 3) {
    // Stage 2 starts nothing: fetching the property set's block of own objects (kilobytes an
    // object), the interface's cell list and the space child's lists three objects ahead cost the
    // deleting loop more than it saved. Stages 3 and 4 read those lists and the material property
    // themselves, two and one objects ahead, and fetch the grid cells and sectors that the
    // interface and the space child leave first, and the material property's meshes.
    if (FOwnCollisionInterface) FOwnCollisionInterface->PrefetchReleaseCells(AStage - 3);
    if (FSpaceChild) FSpaceChild->PrefetchLeave(AStage - 3);
    if (!FProperties) return;
    if (const TXMaterialProperty* material = FProperties->MaterialProperty()) material->PrefetchMeshes(AStage - 3);
  }
}

void FreeGameObject(TXGameObject* AObject) {
  if (AObject && !AObject->Destroying()) delete AObject;
}

// ---- Lookups -------------------------------------------------------------------------------------

std::string TXGameObject::GetCustomName() const {
  return FProperties ? FProperties->MainProperty()->CustomName : std::string();
}

std::string TXGameObject::GetBaseName() const {
  return FProperties ? FProperties->MainProperty()->BaseName : std::string();
}

bool TXGameObject::GetPlayableObject() const {
  return FProperties && FProperties->MainProperty()->PlayableObject;
}

bool TXGameObject::GetVisible() const {
  if (!TKVRBaseSceneObject::GetVisible()) return false;
  const TXGameObject* parent = ParentObject();
  return !parent || parent->GetVisible();
}

TXGroupLink* TXGameObject::GetGroupLink() const { return dynamic_cast<TXGroupLink*>(Group); }

TAffineVector TXGameObject::GetWorldPosition() const {
  const TVector4f& p = const_cast<TXGameObject*>(this)->AbsolutePositionRef();
  return {p.X, p.Y, p.Z};
}

TAffineVector TXGameObject::LocalToWorld(const TAffineVector& APoint) const {
  TAffineVector out;
  const_cast<TXGameObject*>(this)->TKVRBaseSceneObject::LocalToAbsolute(APoint, out);
  return out;
}

TXProjectService* TXGameObject::GetProject() const {
  if (TXPlayers* players = Player ? Player->Players() : nullptr)
    if (TXProjectService* project = players->Project()) return project;
  return ProjectService();
}

void TXGameObject::RecordTrackProgress() {
  TXProjectService* project = GetProject();
  if (TXRecordManagerService* records = project ? project->GetRecordManager() : nullptr)
    records->RecordTrackProgress(this);
}

bool TXGameObject::TrackProgressAllowed() {
  TXProjectService* project = GetProject();
  TXRecordManagerService* records = project ? project->GetRecordManager() : nullptr;
  return !records || records->AllowTrackProgress(this);
}

std::string TXGameObject::GetDescription() const { return GetBaseName() + ":" + GetCustomName(); }

bool TXGameObject::Blended() const { return FProxyActor->Blended(); }

void TXGameObject::AxisAlignedDimensionsUnscaled(TVector4f& AOut) { FProxyActor->AxisAlignedDimensionsUnscaled(AOut); }

bool TXGameObject::RayCastIntersect(const TVector4f& ARayStart, const TVector4f& ARayVector,
                                    TVector4f* AIntersectPoint, TVector4f* AIntersectNormal) {
  return FProxyActor->RayCastIntersect(ARayStart, ARayVector, AIntersectPoint, AIntersectNormal);
}

void TXGameObject::CoordinateChanged(TKVRCoordinates* ASender) {
  if (ASender == Position()) {
    if (CollisionInertiaOn && CollisionInertia) CollisionInertia->UpdateMoveDirection();
    OnPositionChanged();
  } else if (ASender == Direction() || ASender == Up()) {
    VirtualAxesChanged = true;
  }
  TKVRBaseSceneObject::CoordinateChanged(ASender);
}

// ---- Orientation queries -------------------------------------------------------------------------

namespace {

// The rotation of an object's axes: rows right (Up x Direction), up and direction, normalised.
void RotateByAxes(const TAffineVector& ADirection, const TAffineVector& AUp, const TAffineVector& AVirtual,
                  TAffineVector& AOut) {
  const TAffineVector d = AffineVectorNormalize(ADirection);
  const TAffineVector u = AffineVectorNormalize(AUp);
  const TAffineVector r = AffineVectorNormalize(AffineVectorCrossProduct(AUp, ADirection));
  AOut.X = float(TWideFloat(AVirtual.X) * r.X + TWideFloat(AVirtual.Y) * u.X + TWideFloat(AVirtual.Z) * d.X);
  AOut.Y = float(TWideFloat(AVirtual.X) * r.Y + TWideFloat(AVirtual.Y) * u.Y + TWideFloat(AVirtual.Z) * d.Y);
  AOut.Z = float(TWideFloat(AVirtual.X) * r.Z + TWideFloat(AVirtual.Y) * u.Z + TWideFloat(AVirtual.Z) * d.Z);
}

}  // namespace

TAffineVector TXGameObject::GetTransformedVirtualDirection() {
  if (VirtualAxesChanged) {
    const TAffineVector d = Direction()->GetAsAffineVector(), u = Up()->GetAsAffineVector();
    RotateByAxes(d, u, VirtualDirection, FTransformedVirtualDirection);
    RotateByAxes(d, u, VirtualUp, FTransformedVirtualUp);
    VirtualAxesChanged = false;
  }
  return FTransformedVirtualDirection;
}

TAffineVector TXGameObject::GetTransformedVirtualUp() {
  GetTransformedVirtualDirection();
  return FTransformedVirtualUp;
}

TXRelativeQuarter TXGameObject::RelativeQuarterToPoint(const TAffineVector& APoint, float AFov) {
  const TAffineVector at = Position()->GetAsAffineVector();
  const TAffineVector self{at.X, 0, at.Z}, other{APoint.X, 0, APoint.Z};
  if (AffineVectorsNearlyEqual(self, other)) return rqFront;
  const float fov = AFov > 90 ? 90 : AFov;
  const TAffineVector d = AffineDirectionTo(other, self);
  TAffineVector f = GetTransformedVirtualDirection();
  f.Y = 0;
  NormalizeAffineVector(f);
  const TWideFloat dot = AffineVectorDotProduct(f, d);
  constexpr TWideFloat toRadians = std::numbers::pi / 180;
  if (dot > std::cos(TWideFloat(fov) / 2 * toRadians)) return rqBack;
  if (dot < std::cos((180 - TWideFloat(fov) / 2) * toRadians)) return rqFront;
  return AffineVectorCrossProduct(f, d).Y >= 0 ? rqRight : rqLeft;
}

}  // namespace kvr
