// The game object: a soldier, a building, a tree or any other prop that stands on the map. It is a
// scene object carrying its own copy of its object class's properties, shows a library LOD actor
// through a proxy actor (always its first child), belongs to a player, moves through a movement
// controller (a track point), stands in the world grid through a collision interface and runs a
// state machine whose states hold script code.
//
// A top-level object is a child of the space partition and is stepped by its player's progress
// partition; a child object hangs below another game object, has no entry in the partition and is
// not registered with its player. Objects that need no track point or collision interface of their
// own share process-wide defaults, which nobody frees.
//
// The operations are spread over aspect files: XGameObject.cpp (creation from properties, copying,
// destruction), XGameObjectStep.cpp (stepping, states and paths), XGameObjectAppearance.cpp
// (actor, mesh, material and frame animation), XGameObjectMove.cpp (what the movers ask),
// XGameObjectPlacement.cpp (ground placement, orientation, relative quarters, collision events
// and collision inertia), XGameObjectChildren.cpp (child objects, decal, sound and effects),
// XGameObjectRecord.cpp (the binary record of maps, saved games and replays), XGameObjectOps.cpp
// (the further operations the script natives call).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlComponent.h"
#include "models/XOverAlignedNew.h"
#include "render/scene/KVRScene.h"
#include "script/runtime/XDScriptRoles.h"
#include "world/grid/XPath.h"
#include "world/objects/XObjectLinks.h"
#include "world/players/XPlayerRoles.h"

namespace kvr {

class TXAnimationCyclesList;
class TXBaseProperty;
class TXCmds;
class TXCollisionInertia;
class TXCollisionInterface;
class TXDecalLink;
class TXDynamicUniforms;
class TXGameObject;
class TXGroupLink;
class TXLODActor;
class TXLODProxyActor;
class TXMainProperty;
class TXPlayer;
class TXProgressSection;
class TXRenderPoolItem;
class TXRenderShaderLODList;
class TXProperties;
class TXRace;
class TXScriptStateMachineLibrary;
class TXSoundLibrary;
class TXStateMachine;
class TXStateMachineProperty;
class TXTrackPoint;
class TXWorld;
class TKVRLibMaterial;
class TKVRMaterialLibrary;
class TStream;

// The game object's entry in the space partition (TXSpaceChild), as the object's creation and
// destruction use it; the entry sets itself with TXGameObject::SetSpaceChild.
class TXSpaceChildLink {
public:
  virtual ~TXSpaceChildLink() = default;
  // The object the entry reports collisions to. Nil clears it, and the object leaves the
  // partition's unique-id table.
  virtual void SetGameObject(TXGameObject* AObject) = 0;
  // The entry is filed in the partition's sectors again at the next update.
  virtual void MarkForReinsertion() = 0;
  virtual bool GetDetection() const = 0;
  virtual void SetDetection(bool AValue) = 0;
  // Takes the entry out of the partition's lists (sectors, collisions, never culled).
  virtual void RemoveFromLists() = 0;
  // Starts the loads of one stage (1 to cPrefetchStages) of what filing the entry again and its
  // collision check will read; each stage reads only what the one before fetched. Nothing by
  // default.
  virtual void PrefetchMove(int32_t AStage) const { (void)AStage; }
  // Starts the loads of one stage (0 or 1) of what leaving the partition reads, for a loop freeing
  // many entries. Changes nothing but the caches.
  virtual void PrefetchLeave(int32_t AStage) const { (void)AStage; }
  static constexpr int32_t cPrefetchStages = 5;
};

// The space partition (TXSpacePartition) as game objects read it: the count of children ever
// added, which makes the running number of a new object's custom name.
class TXSpacePartitionLink {
public:
  virtual ~TXSpacePartitionLink() = default;
  virtual int32_t ChildCounter() const = 0;
};

// The terrain height sampler an object with an automatic offset is put on the ground with: the
// ground, the water surface, or the ground raised to any water above it.
enum TXGroundSampler : int8_t { gsNone = -1, gsTerrain = 0, gsWater = 1, gsTerrainWater = 2 };

using TXGameObjectHandler = std::function<void(TXGameObject* AObject)>;

class TXGameObject : public TKVRBaseSceneObject,
                     public TXGameObjectRole,
                     public TXTrackPointOwner,
                     public TXPathClient {
public:
  // Defaults: no sorting, no culling, the shared track point and collision interface, a proxy
  // actor as child 0 whose frame events reach the object.
  explicit TXGameObject(TComponent* AOwner = nullptr);
  // See Destroy in XGameObject.cpp: the destroy state runs after the children are freed and
  // before the player lets the object go; a destruction under way ignores further requests.
  ~TXGameObject() override;
  const char* ClassName() const override { return "TXGameObject"; }
  // A map load makes and frees thousands at a time.
  KVR_OVER_ALIGNED_NEW

  // ---- Creation from properties (XGameObject.cpp) ----
  // First set-up of a new or reloaded object; nothing without a player. The optional property
  // objects replace the class's property of their kind for this call.
  void InitFromProperties(TXProperties* AProperties, const TAffineVector& APosition,
                          TXBaseProperty* AActor = nullptr, TXBaseProperty* AMaterial = nullptr,
                          TXBaseProperty* AScale = nullptr, TXBaseProperty* ADirectionUp = nullptr,
                          TXBaseProperty* ADispersion = nullptr, TXBaseProperty* AAutoChildren = nullptr,
                          TXBaseProperty* ADecal = nullptr);
  // Copies the class's properties into the object (nil frees them) and applies them.
  void SetProperties(TXProperties* AProperties);
  // Takes one property object's values into the own property of its kind and applies them.
  void ApplyProperty(TXBaseProperty* AProperty);
  void SetPlayer(TXPlayer* APlayer);
  // The proxy shows the actor; the object ignores the depth buffer exactly when the actor does.
  TXGameObject* SetLODActor(TXLODActor* AActor);
  bool IsReady() const override { return Player != nullptr && FProperties != nullptr; }
  // The command list of an enabled CmdsProperty; nil otherwise.
  TXCmds* GetCmds() const;
  // Frees every child from the last to the first, except the proxy actor.
  void DeleteChildren() override;
  // Only from another game object.
  void Assign(const TPersistent* ASource) override;
  // The object's destruction has begun (its destroy state is running or has run).
  bool Destroying() const { return FDestroying; }
  // The removal handler of the object's space child (only for its own).
  void SpaceChildRemoved(TXSpaceChildLink* AChild);
  // Whether freeing the object and the game objects below it runs no code of anyone else's that
  // could look at the world meanwhile: no destroy state, no collision partner to tell and no
  // handler of its space child's removal. Then the number of their own collision interfaces that
  // stand in the grid (which the freeing takes out of it); else -1.
  int32_t QuietLeaving(const TXWorld* AWorld) const;
  // Set by the partition when it files the object.
  void SetSpaceChild(TXSpaceChildLink* AChild) { FSpaceChild = AChild; }
  TXSpaceChildLink* SpaceChild() const { return FSpaceChild; }

  // ---- Lookups ----
  TXProperties* Properties() const { return FProperties.get(); }
  TXLODProxyActor* ProxyActor() const { return FProxyActor; }
  bool TopLevel() const { return FTopLevel; }
  // The track point and collision interface in use: the own ones, else the shared defaults.
  TXTrackPoint* TrackPoint() const;
  TXTrackPoint* GetTrackPoint() const override { return TrackPoint(); }
  TXCollisionInterface* CollisionInterface() const;
  bool HasOwnTrackPoint() const { return FOwnTrackPoint != nullptr; }
  bool HasOwnCollisionInterface() const { return FOwnCollisionInterface != nullptr; }
  // The own track point, made (Owner = this object) when the shared one is in use.
  TXTrackPoint* EnsureOwnTrackPoint();
  std::string GetCustomName() const override;
  std::string GetBaseName() const;
  TXPlayerGroup* GetGroup() const override { return Group; }
  // The group as the movers see it.
  TXGroupLink* GetGroupLink() const override;
  TXLODProxyActor* GetProxyActor() const override { return FProxyActor; }
  TAffineVector GetWorldPosition() const override;
  TAffineVector LocalToWorld(const TAffineVector& APoint) const override;
  double GetLastProgressTime() const override { return LastProgressTime; }
  // The project whose world the object is in: its player's, else the installed project service.
  // Each of two projects alive at once reaches its own libraries, world and services this way.
  TXProjectService* GetProject() const override;
  // Tells the record manager where the object is on its path (while it records the object's side).
  void RecordTrackProgress() override;
  bool TrackProgressAllowed() override;
  // The MainProperty's PlayableObject; False without properties.
  bool GetPlayableObject() const;
  // A child object is visible only while its parent is.
  bool GetVisible() const override;
  // BaseName ":" CustomName.
  std::string GetDescription() const override;
  bool Blended() const override;
  void AxisAlignedDimensionsUnscaled(TVector4f& AOut) override;
  // The proxy's box grown by each child object's box in that child's frame; the scaled variant also
  // turns and scales it by the object's own frame, leaving it relative to the object's position.
  void AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& AOut) override;
  void AxisAlignedBoundingBox(TAxisAlignedBox& AOut) override;
  bool RayCastIntersect(const TVector4f& ARayStart, const TVector4f& ARayVector, TVector4f* AIntersectPoint,
                        TVector4f* AIntersectNormal) override;
  // Direction and Up changes make the transformed virtual axes stale.
  void CoordinateChanged(TKVRCoordinates* ASender) override;

  // ---- Stepping (XGameObjectStep.cpp) ----
  // The scene step: state steps at the machine's rate, movement, behaviours and effects, then the
  // proxy's own progress.
  void DoProgress(const TKVRProgressTimes& AProgress) override;
  // The player's progress partition's step.
  void PartitionProgress(const TKVRProgressTimes& AProgress) override;
  // The step of a child object by its parent's progress behaviour.
  void ChildProgress(const TKVRProgressTimes& AProgress);
  // The movement of the step: nothing while the shared track point is in use; the own one learns
  // whether the step is the partition's or the scene's own.
  void Move(const TKVRProgressTimes& AProgress, bool AFromPartition);
  // One state step: the machine's progress step (the record manager decides) while active; True
  // when the machine made it.
  bool Step();

  // ---- States ----
  TXStateMachine* GetStateMachine() const override;
  bool HasStateMachine() const;
  TXStateMachineProperty* StateMachineProperty() const override;
  bool GetStateMachineActive() const;
  void SetStateMachineActive(bool AValue);
  std::string GetStateName() const;
  int32_t GetStateMachineInterval() const;
  void SetStateMachineInterval(int32_t AValue);
  void SetStateMachineIntervalScript(int32_t AValue);
  void SwitchToState(std::string_view AName);
  // True when a state was run.
  bool ExecuteState(const std::string& AName) override;
  void ExecuteStateByIndex(int32_t AIndex) override;
  void SwitchToStateAndRun(const std::string& AName) override;
  void RunStateByIndexAtOnce(int32_t AIndex);
  void RunTagChangedState();
  void DelayExecuteState(std::string_view AName, float ASeconds);
  void DelayExecuteStateByIndex(int32_t AIndex, float ASeconds);
  void CancelDelayExecuteState();

  // ---- State target and states tag ----
  // A game object, group or player; read as nil once it is freed.
  TXScriptObject* StateTargetObject() const;
  void SetStateTargetObject(TXScriptObject* AObject);
  // The target a map names, once the players section resolved it.
  void SetTargetObject(TXScriptObject* ATarget) override { SetStateTargetObject(ATarget); }
  const TAffineVector& StateTargetPosition() const { return FStateTargetPosition; }
  void SetStateTargetPosition(const TAffineVector& AValue);
  void SetStateTargetPosition2D(float AX, float AZ);
  float StateTargetArrowAngle() const { return FStateTargetArrowAngle; }
  void SetStateTargetArrowAngle(float AValue);
  void SetStatesTag(int32_t AValue);
  // The other object of the last collision that passed the collided rules; nil once freed.
  TXGameObject* CollisionTarget() const { return FCollisionTarget.Get(); }
  void SetCollisionTarget(TXGameObject* AObject) { FCollisionTarget = AObject; }

  // ---- Paths ----
  // Computes a route into the track point: 1 found (a clear straight segment gives exactly its two
  // ends), 0 no path, -1 end blocked, -2 start blocked.
  int32_t CalcPath(const TAffineVector& AStart, const TAffineVector& AEnd, bool AClear, int32_t ACurrentIndex,
                   int32_t APathTag, int32_t AWaveDepth);
  // The same through the world's path worker: PathStatus is 100 until the result arrives; then the
  // named state (if any) runs.
  void CalcPathThreaded(const TAffineVector& AStart, const TAffineVector& AEnd, bool AClear,
                        int32_t ACurrentIndex, int32_t APathTag, int32_t AWaveDepth,
                        const std::string& AOnThreadState, bool ACalcAsap);
  int32_t GetPathStatus() const override { return FPathStatus; }
  void SetPathStatus(int32_t AStatus) override { FPathStatus = AStatus; }
  void ApplyPathResult(const TXPathResult& AResult) override;

  // ---- Orientation queries ----
  // The class's forward and up axes in world space, cached until Direction or Up change.
  TAffineVector GetTransformedVirtualDirection() override;
  TAffineVector GetTransformedVirtualUp();
  // The quarter of the point seen from the object along its virtual direction on the ground:
  // 0 behind, 1 left, 2 in front (also for the object's own position), 3 right; fov in degrees,
  // at most 90.
  TXRelativeQuarter RelativeQuarterToPoint(const TAffineVector& APoint, float AFov) override;

  // ---- What the movers and the animation controller ask (XGameObjectMove.cpp) ----
  // Plays the class's animation cycles; made with the object, its end-of-animation events reach it.
  TXAnimationController* GetAnimationController() const override { return FAnimationController.get(); }
  // In the shown actor's animations; -1 without an actor or such an animation.
  int32_t IndexOfAnimation(const std::string& AName) const override;
  void SetActorAnimationMode(TActorAnimationMode AMode) override { SetAnimationMode(AMode); }
  // The controller's cycles list while the FrameAnimationProperty is enabled, else nil.
  TXAnimationCyclesList* GetAnimationCyclesList() const;
  TAffineVector GetDirectionVector() const override;
  TAffineVector GetUpVector() const override;
  // Written without notices (the matrices become stale); the movers notify once when done.
  void SetPositionQuiet(const TAffineVector& APosition) override;
  void SetDirectionQuiet(const TAffineVector& ADirection) override;
  void SetUpQuiet(const TAffineVector& AUp) override;
  void SetRollAngleQuiet(float ADegrees) override;
  // The change notice of Position. It runs the position handler (ground placement) too, so the
  // interface's PositionChanged, always followed by it, keeps its default.
  void CoordinatesChanged() override;
  // The terrain's height under a scene point; 0 while the project has no terrain.
  float GetTerrainHeight(float AX, float AZ) const override;

  // ---- Actor and mesh (XGameObjectAppearance.cpp) ----
  void SetLODActorName(const std::string& AName);
  void SetLODActorIndex(int32_t AIndex);
  TXLODActor* GetLODActor() const;
  std::string GetLODActorName() const;
  std::string GetActorName() const;
  void SetActorName(const std::string& AName);
  int32_t GetActorIndex() const;
  void SetActorIndex(int32_t AIndex);
  int32_t GetLODIndex() const;
  void SetLODIndex(int32_t AIndex);

  // ---- Material ----
  std::string GetMaterialName() const;
  void SetMaterialName(const std::string& AName);
  int32_t GetMaterialIndex() const;
  void SetMaterialIndex(int32_t AIndex);
  // Nil without a material library, or with an index outside it.
  TKVRLibMaterial* GetLibMaterial() const;
  void SetUseableMaterialByIndex(int32_t AIndex);
  // Maps the material to the same place in the current season's list, then the children's.
  void RefreshSeasonMaterial();

  // ---- Frame animation ----
  TActorAnimationMode GetAnimationMode() const;
  void SetAnimationMode(TActorAnimationMode AMode);
  std::string GetFrameAnimationName() const;
  void SetFrameAnimationByName(const std::string& AName);
  void SetFrameAnimationByIndex(int32_t AIndex, bool AForce);
  void SetFrameAnimation(const std::string& AName, bool ARandomOffset, bool AStopBlendFirst) override;
  void SetFrameAnimationIndex(int32_t AIndex, bool ARandomOffset, bool AStopBlendFirst) override;
  void SetFrameOffset(float AFraction);
  void SetFrameInterpolation(float AValue) override;
  void ResetFrameAnimationBlend();
  // The proxy and the proxies of the direct child objects make their frame step.
  void FastFrameProgressChildren(const TKVRProgressTimes& AProgress);
  // A child object follows its parent's animation, each time it is drawn.
  void FollowParentAnimation();

  // ---- Transformation frames of the actor ----
  bool HasTransformationFrames() const;
  // Moves and turns the object by the frame of the current animation frame.
  void TLFToMatrix();
  void TLFAnimationStop();
  // The frame matrix (blended while blending); the identity and False without one.
  bool GetTLFMatrix(TMatrix4f& AOut) const;
  void GetTLFAbsoluteMatrix(TMatrix4f& AOut);

  // ---- Render pools and drawing (XGameObjectRender.cpp) ----
  // Registers with the partition's pools the actor uses: the impostor (full) pool item when
  // top-level, the mesh pool item, the shader-LOD list. A top-level object keeps them in its space
  // child, a child object in RenderPoolItem and RenderShaderLODList.
  void AcquireRenderPools();
  void ReleaseRenderPools();
  // The object and all its child objects, depth first.
  void AcquireRenderPoolsRecursive();
  void ReleaseRenderPoolsRecursive();
  // Only the objects (of this subtree) whose library actor is the given one.
  void AcquireRenderPoolsForActor(TXLODActor* AActor);
  void ReleaseRenderPoolsForActor(TXLODActor* AActor);
  // Whether the object holds any pool entry (in its space child when top-level, else on itself).
  bool HoldsRenderPools();
  // After a material or actor change: the pools held are released and acquired again.
  void RefreshRenderPools();
  // The object's full render when the partition draws it directly (also the late-draw operation).
  void RenderVirtual(TRenderContextInfo& ARci) override;
  void DoRender(TRenderContextInfo& ARci, bool ARenderSelf, bool ARenderChildren) override;
  // Hands the visible child objects to their pools.
  void RenderChildObjects(TRenderContextInfo& ARci);
  // A pooled child object drawn at its place.
  void RenderChildInPlace(TRenderContextInfo& ARci);
  // Writes the object (and the children pooled with it) into its actor's mesh pool.
  void RenderPooled(TRenderContextInfo& ARci, float ADistance);
  // The own uniform list follows the actor's layout; then the child objects take copies of it.
  void EnsureDynamicUniforms();
  void PropagateDynamicUniforms();
  // The pool events the object registers (user data: the partition).
  static void RenderMeshPoolEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderChildMeshPoolEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderShaderLODEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderChildShaderLODEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderImposterEvent(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  // Pooled renders made since the last reset (process-wide).
  static int32_t& PooledRenderCount();
  TXRenderPoolItem* RenderPoolItem = nullptr;
  TXRenderShaderLODList* RenderShaderLODList = nullptr;

  // ---- Placement, ground contact, collision events (XGameObjectPlacement.cpp) ----
  void TransformationChanged() override;
  // A top-level object standing in the world grid stands in the cell under it again.
  void UpdateGridCell();
  // Ground placement, plateau, normalise and direct-to-centre after a move (top-level only).
  void OnPositionChanged();
  // Whether OnPositionChanged would do anything.
  bool PositionChangeActs() const;
  // Writes a read record's direction, up vector, position and scale without notices. True when
  // the notices of a move must follow; false when the object held the same values already and
  // no listener of those notices would act on them again.
  bool WriteRecordPlacement(const TAffineVector& ADirection, const TAffineVector& AUp, const TAffineVector& APosition,
                            const TAffineVector& AScale);
  // Whether what a direction notice's transformation change does (the stand in the grid cell, the
  // filing in the space partition) may wait for the position notice that follows it: nothing
  // between the two reads or writes the world grid or the filing, runs a handler that might, or
  // moves the object to another cell or sector, and the mask does not turn with the direction.
  // The position notice's change then leaves everything as the two changes would.
  bool TransformationWaitsForPositionNotice() const;
  // Sets Position with notification but without ground placement.
  void SetPositionDirect(const TAffineVector& APosition);
  // Starts the loads of one stage (0 to cMovePrefetchStages - 1) of what a move of the object
  // reads: 0 its own lines, 1 those its fields point to, then the stages of its space child. A
  // loop that moves objects in order calls PrefetchMovesAhead before each move.
  void PrefetchMove(int32_t AStage) const override;
  static constexpr int32_t cMovePrefetchStages = 2 + TXSpaceChildLink::cPrefetchStages;
  // The stages of what the destructor reads: 1 the blocks the object's fields point to (actor
  // proxy, property set, animation controller, collision interface, space child), 2 nothing, 3 and
  // 4 the grid cells and sectors left first and the material property's entries.
  void PrefetchDelete(int32_t AStage) const override;
  void SetAutoOffset(bool AOn);
  bool GetAutoOffset() const;
  float GetOffsetY() const;
  float GetPlateauRadius() const;
  void DoRayCastTerrain(bool ANotify);
  void DoRayCastNormalize(int32_t AAtFrame, bool AUseAnimation);
  void PlateauTerrain(bool ANotify);
  void DirectToCenter();
  void ApplyScaleProperty(TXBaseProperty* AProperty);
  void ApplyDirectionUpProperty(TXBaseProperty* AProperty);
  void ApplyDispersitionProperty(TXBaseProperty* AProperty);
  // The space child's settings and the inertia from an enabled CollisionMeshProperty.
  void ApplyCollisionMeshProperty();
  TAffineVector GetFromGroupDirection();
  TAffineVector GetPathDirection();
  TAffineVector GetAbsoluteVirtualDirection();
  void VirtualMove(float ADistance);
  void VirtualTurn(float ADegrees) { RollBy(ADegrees); }
  void MoveAround(float APitchDelta, float ATurnDelta, const TAffineVector& ACentre);
  TXRelativeQuarter RelativeQuarter(TXGameObject* AOther);
  TXRelativeQuarter RelativeQuarterFOV(TXGameObject* AOther, float AFov);
  int32_t RelativePosition(TXGameObject* AOther);
  float RelativeAngle(TXGameObject* AOther);
  TXGameObject* GetRootGameObject();
  void OnCollided(TXGameObject* AOther);
  void OnUncollided(TXGameObject* AOther);
  int32_t GetCountCollidedObjects() const;
  TXGameObject* GetCollidedObject(int32_t AIndex) const;
  bool GetEnemyInCollisionList() const;
  int32_t GetCollidedFrontFriendsCount();
  int32_t GetCollidedMySTOCount();
  int32_t GetCollidedStateIndex();
  int32_t GetUncollidedStateIndex();
  void SetCollidedStateName(const std::string& AName);
  void SetUncollidedStateName(const std::string& AName);
  float GetCollisionRadius();
  void SetCollisionRadius(float ARadius);
  int32_t GetCollisionPriority() const;
  void SetCollisionPriority(int32_t AValue);
  void SetBVTestEnabled(bool AValue);
  void SetBVTestShpereRadius(float AValue);
  bool GetRayCastIntersectEnabled() const;
  bool GetBVRayCastIntersectEnabled() const;
  bool GetRayCastUsingTLF() const;
  bool GetBVTestEnabled() const;
  float GetBVTestShpereRadius() const;
  std::string GetRayCastNotifyState() const;
  void SetCollisionInertia(bool AOn);
  float GetDepthUnderWater();
  bool GetPositionInWater();
  // The id of the tile block under the object's X, Z; 0 when none.
  int32_t GetTileInPosition();
  bool RayCastIntersectChildren(const TVector4f& AStart, const TVector4f& ADirection, TVector4f& APoint,
                                TVector4f& ANormal);
  bool GetCollisionInertiaOn() const override { return CollisionInertiaOn; }
  bool HasPushMark() const override { return PushMarked; }
  float GetCollisionIntersectRadius() const override;
  void ClearPusher() override;

  // ---- Children, decal, sound and effects (XGameObjectChildren.cpp) ----
  // A child uses its parent's matrix; a game object child starts from the identity, re-selects
  // its animation, takes this object's player and is no longer top-level.
  void AddChild(TKVRBaseSceneObject* AChild) override;
  void Insert(int AIndex, TKVRBaseSceneObject* AChild) override;
  // A child of the race's object type made as a player makes objects; nil without a player or
  // properties, or when the race or type is unknown.
  TXGameObject* CreateChildObject(const std::string& ABaseName, const std::string& ARaceName,
                                  const TXGameObjectOverrides& AOverrides = {});
  // The same without the player-and-properties check; the child's player is set directly.
  TXGameObject* AddNewChildObject(const std::string& ABaseName, const std::string& ARaceName);
  // The children of the given auto-children property for the current mesh (the own property must
  // be enabled); the old children go first.
  void CreateAutoChildren(TXBaseProperty* AProperty);
  // Child objects count from scene child 1 (child 0 is the proxy actor).
  int32_t GetCountChild() const { return GetCount() - 1; }
  // Nil outside 0 .. GetCountChild - 1 or for a child that is not a game object.
  TXGameObject* GetChildObject(int32_t AIndex) const;
  // The first match in child order; recursive searches each child's subtree right after it.
  TXGameObject* GetChildByCustomName(const std::string& AName, bool ARecursive) const;
  // An empty race matches any race.
  TXGameObject* GetChildByRaceAndBase(const std::string& ARaceName, const std::string& ABaseName,
                                      bool ARecursive) const;
  // Moves the object under a top-level object, keeping where it stands and how it is turned and
  // scaled (the mean scale); nothing under a child.
  void ParentToChildAbsolute(TXGameObject* ANewParent);
  bool TryRootUseNoChildrenRecTransformation();
  // Adds to ACount the children (at every depth) that cannot draw with their parent's matrix.
  void SetupIdentityRecTransformation(int32_t& ACount);
  void AssignTrackPointFromParent();
  void ApplyDecalProperty();
  void ApplySoundProperty();
  void ApplyPFXProperty();
  void ApplySelectionProperty();
  // The sound library named by an enabled SoundProperty; nil otherwise.
  TXSoundLibrary* GetSoundLibrary() const;

  // ---- The record (XGameObjectRecord.cpp) ----
  // Writes the object and its non-static children; nothing for nil.
  void SaveRecord(TStream* AStream);
  // Reads a record into the object and its children: False when a child could not be placed or
  // the behaviours block names an unknown class (the rest of the record is not read). Damaged
  // data, nesting beyond 32 levels or counts the bytes left cannot hold raise EReadError. True
  // for nil.
  bool LoadRecord(TStream* AStream);

  // ---- Operations for the script natives (XGameObjectOps.cpp) ----
  void SetCustomName(const std::string& AName);
  // The state-machine library of the object's properties; nil without properties.
  TXScriptStateMachineLibrary* GetStateMachineLibrary() const;
  std::string GetRaceName() const;
  TXRace* GetRace() const;
  std::string GetPlayerName() const;
  // SetPlayer to the player of that name; nothing when there is none.
  void SetPlayerName(const std::string& AName);
  std::string GetGroupName() const;
  void SetPlayableObject(bool AValue);
  void SetVirtualDirection(const TAffineVector& AValue);
  std::string GetCollidedStateName() const;
  std::string GetUncollidedStateName() const;
  // The collided-execution values of the CollisionMeshProperty (stored whether or not it is
  // enabled): the rule, field of view and moving test of each relation.
  void SetCollidedExecRQFr(TXCollidedExecRQ AValue);
  void SetCollidedExecRQFOVFr(float AValue);
  void SetCollidedExecMMNoneFr(bool AValue);
  void SetCollidedExecRQEn(TXCollidedExecRQ AValue);
  void SetCollidedExecRQFOVEn(float AValue);
  void SetCollidedExecMMNoneEn(bool AValue);
  void SetCollidedExecRQNl(TXCollidedExecRQ AValue);
  void SetCollidedExecRQFOVNl(float AValue);
  void SetCollidedExecMMNoneNl(bool AValue);
  void SetUnCollidedExecRQFr(TXCollidedExecRQ AValue);
  void SetUnCollidedExecRQFOVFr(float AValue);
  void SetUnCollidedExecMMNoneFr(bool AValue);
  void SetUnCollidedExecRQTestAllFrontFr(bool AValue);
  void SetUnCollidedExecRQEn(TXCollidedExecRQ AValue);
  void SetUnCollidedExecRQFOVEn(float AValue);
  void SetUnCollidedExecMMNoneEn(bool AValue);
  void SetUnCollidedExecRQNl(TXCollidedExecRQ AValue);
  void SetUnCollidedExecRQFOVNl(float AValue);
  void SetUnCollidedExecMMNoneNl(bool AValue);

  // ---- Fields ----
  // What a move and a collision step read of the object, together in one cache line.
  alignas(64) std::unique_ptr<TXCollisionInertia> CollisionInertia;
  // The ground decal under a top-level object; the map's decal manager owns it.
  TXDecalLink* Decal = nullptr;
  // Set when collision inertia moved the object; the movers clear it.
  bool PushMarked = false;
  bool CollisionInertiaOn = false;
  TXGroundSampler GroundHeight = gsNone;
  // Set once the object was put on the ground in the running progress step.
  bool GroundPlaced = false;

private:
  bool FTopLevel = false;
  // Set while a notice's transformation change is left to the notice that follows it.
  bool FTransformationDeferred = false;
  // Set while the object takes its class's actor and material: one that holds no pool entries
  // then takes them once, when it is made, instead of at each choice.
  bool FPoolsAwaitInit = false;
  TXLODProxyActor* FProxyActor = nullptr;
  std::unique_ptr<TXProperties> FProperties;
  std::unique_ptr<TXTrackPoint> FOwnTrackPoint;
  std::unique_ptr<TXCollisionInterface> FOwnCollisionInterface;
  TXSpaceChildLink* FSpaceChild = nullptr;

public:
  TXPlayerGroup* Group = nullptr;  // maintained by the group
  TAffineVector VirtualUp{0, 1, 0};
  TAffineVector VirtualDirection{1, 0, 0};
  bool VirtualAxesChanged = true;
  // Run after the state of the matching frame event.
  TXGameObjectHandler FrameChangedHandler, EndFrameReachedHandler, StartFrameReachedHandler;
  std::string OnStateFrameChanged, OnStateEndFrameReached, OnStateStartFrameReached;
  float StepAccumulator = 0;
  double LastProgressTime = 0;
  bool Picked = false;
  int32_t RayCastCollidedCount = 0;
  int32_t BVCollidedCount = 0;
  // Contacts with bounding-volume casters that route through track nodes (its group sums them).
  int32_t BVRayCastIntersected = 0;
  int32_t CollidedStateIndex = -1;
  int32_t UncollidedStateIndex = -1;
  int32_t CollidedMySTOCount = -1;
  int32_t CollidedFrontFriendsCount = -1;
  int32_t CollidedTag = 0;
  int32_t UniqueId = 0;
  int32_t StatesTag = 0;
  int32_t PrevStatesTag = 0;
  uint8_t StatesTagFlags = 0;
  std::unique_ptr<TXDynamicUniforms> DynamicUniforms;
  bool CustomChildren = false;

protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return NewIfExactly<TXGameObject>(); }

private:
  void BindProxyEvents();
  void FrameEvent(const std::string& AState, const TXGameObjectHandler& AHandler);
  void SetupCollisionInterface(TXBaseProperty* AProperty);
  // Applies the own property of a slot's kind: what ApplyProperty does once the values are in it.
  void ApplyOwnProperty(int32_t ASlot);
  void ApplyOwnPropertyTo(int32_t ASlot, TXBaseProperty* AOwn);
  // The given property when there is one, else the own property of the slot's kind.
  void ApplyGivenOrOwn(int32_t ASlot, TXBaseProperty* AGiven);
  // The identity kind: a given set's player is taken over; the own one names the object.
  void ApplyMainProperty(TXMainProperty* AGiven);
  void ApplyActorProperty();
  void ChooseMaterial();
  void ApplyFrameAnimationProperty();
  void ReleaseTrackPoint();
  void ReleaseCollisionInterface();
  TXCollisionInterface* EnsureOwnCollisionInterface();
  void RefileWithPlayer(bool AScript);
  // A pending delayed state runs at once; false when it freed the object.
  bool RunPendingDelayedState();
  bool FrameAnimationEnabled() const;
  TXGameObject* ParentObject() const;
  TXLODProxyActor* ParentProxy() const;
  void ProgressState(const TKVRProgressTimes& AProgress, bool ATestOption);
  // The scene and child steps: the state step, movement and behaviours once per new time, then the
  // proxy's own progress.
  void SceneStep(const TKVRProgressTimes& AProgress, bool ATopLevelOnly, bool AFromPartition);
  // A child following its parent's animation on its own clock switches to the parent's animation.
  void SwitchToParentAnimation(const TXLODProxyActor& AParent);
  void CopyParentFrameState();
  // Placement: the height raised to the meshes of the collided ray-cast objects (their notify
  // states run), with the hit triangle; true when one was hit.
  bool StandOnObjects(float& AHeight, TAffineVector (*ATriangle)[3] = nullptr);
  // A sphere swept against the collided bounding-volume objects; true on contact.
  bool BVSweep(const TAffineVector& AStart, const TAffineVector& ATarget, float ARadius, TAffineVector& AResolved,
               TAffineVector& ANormal);
  void CollisionEvent(TXGameObject* AOther, bool ABegin);
  void ReleaseGroundOfCollided();
  // The record's reader at a nesting depth (children one deeper).
  bool LoadRecordAt(TStream& AStream, int32_t ADepth);
  void SaveRecordTo(TStream& AStream);
  // The child game objects whose tree is all identity below them.
  bool ChildrenHaveIdentityMatrices();
  // Attached below another object: no longer top-level nor listed by a player, then the player's.
  void BecomeChildOf(TXPlayer* APlayer);

  bool FDestroying = false;
  int32_t FStateTargetHandle = 0;
  TComponentRef<TXGameObject> FCollisionTarget;
  TAffineVector FStateTargetPosition{0, 0, 0};
  float FStateTargetArrowAngle = 0;
  TAffineVector FTransformedVirtualUp{0, 0, 0};
  TAffineVector FTransformedVirtualDirection{1, 0, 0};
  int32_t FPathStatus = 0;
  std::unique_ptr<TXAnimationController> FAnimationController;
};

// Frees the object unless its destruction has begun: the destroy state's code may ask for the
// destruction of the object it runs for. Nothing for nil.
void FreeGameObject(TXGameObject* AObject);

// Called before a loop over AObjects moves AObjects[AIndex] (all of them alive): the objects ahead
// get their move's prefetch stages one object apart, so that when a stage runs, the lines the
// stage before started for the same object have arrived, and when the loop reaches an object,
// all of its stages have run. A loop that walks the list from its end passes ABackward: the
// objects ahead are then those below AIndex. Changes nothing but the caches.
template <class T>
void PrefetchMovesAhead(const std::vector<T*>& AObjects, size_t AIndex, bool ABackward = false) {
  constexpr int32_t stages = TXGameObject::cMovePrefetchStages;
  for (int32_t s = 0; s < stages; ++s) {
    const size_t ahead = size_t(stages - s);
    if (ABackward ? AIndex >= ahead : AIndex + ahead < AObjects.size()) {
      AObjects[ABackward ? AIndex - ahead : AIndex + ahead]->PrefetchMove(s);
    }
  }
}

// The process-wide objects of the game objects, made on first use in this order and freed at the
// end of the process in the reverse order: the shared collision interface, the shared track point,
// a scratch actor property and a scratch material property, and the default game object (the
// shared track point's owner, given the default property set; no player, never in a scene).
TXCollisionInterface* DefaultCollisionInterface();
TXTrackPoint* DefaultTrackPoint();
TXBaseProperty* ScratchActorProperty();
TXBaseProperty* ScratchMaterialProperty();
TXGameObject* DefaultGameObject();

}  // namespace kvr
