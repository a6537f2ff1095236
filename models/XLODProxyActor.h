// The proxy actor: the scene object a game object carries in place of a model. It shows a shared
// LOD actor of the library and keeps its own animation state (set, level, frames, blend, speed,
// events); before the actor is advanced or drawn for it the proxy writes its state into the actor
// (it becomes the actor's master, kept in the actor's TagObject) and reads it back afterwards.
// Animations may live in sibling actors of an animation group: asked for such an animation, the
// proxy switches to the sibling that holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/game/XBaseActorTypes.h"
#include "models/XOverAlignedNew.h"
#include "render/scene/KVRScene.h"

namespace kvr {

class TXLODActor;
class TKVRMaterialLibrary;
class TXLODProxyActor;

using TXActorChangedEvent = std::function<void(TXLODProxyActor* Proxy, TXLODActor* OldActor)>;

class TXLODProxyActor : public TKVRBaseSceneObject {
 public:
  explicit TXLODProxyActor(TComponent* Owner = nullptr);
  ~TXLODProxyActor() override;
  // Every game object has one.
  KVR_OVER_ALIGNED_NEW

  // Every proxy field but OnActorChanged, then the scene object's.
  void Assign(const TPersistent* Source) override;
  void DoProgress(const TKVRProgressTimes& Times) override;
  void DoRender(TRenderContextInfo& rci, bool RenderSelf, bool RenderChildren) override;
  void RenderAtDistance(TRenderContextInfo& rci, float Distance2);
  void AdvanceTo(const TKVRProgressTimes& Times);
  std::string GetDescription() const override;

  // A proxy that was never given an actor answers without reading its weak link, which lies in a
  // block of its own (every bounding-box query of a moving object asks).
  TXLODActor* LODActor() const { return FHasLODActor ? FLODActor.Get() : nullptr; }
  // Starts the load of the actor link, which the object's box reads on every move.
  void PrefetchActorLink() const { __builtin_prefetch(&FLODActor); }
  void SetLODActor(TXLODActor* Value) {
    FLODActor = Value;
    FHasLODActor = Value != nullptr;
  }
  bool IsMaster() const;

  void PushState();
  void PullState();
  void SetAnimation(int32_t Index, bool Blend);
  void SetAnimationByName(const std::string& Name, bool Blend);
  std::string GetAnimationName() const;
  bool SelectGroupActor(int32_t Group);
  void StartBlend();
  void StartBlendBeforeEnd();
  void AdjustBlendEnd();
  void ApplyQueuedAnimation();
  void SyncFrameToActor();
  void SyncCurrentFrame();
  void GetBlend(int32_t& Current, int32_t& Start, int32_t& End) const;
  void SetBlend(int32_t Current, int32_t Start, int32_t End);
  float GetAnimationPosition() const;
  void SetAnimationPosition(float X);
  void SetAnimationPhase(float X);
  void CopyAnimationState(const TXLODProxyActor& Other);
  int32_t GetFrameCount() const;

  std::string ActorName() const;
  void SetActorName(const std::string& Name);
  void SetActorIndex(int32_t Index);
  TKVRMaterialLibrary* GetMaterialLibrary() const;
  int32_t GetMaterialCount() const;
  std::string MaterialName() const;
  void SetMaterialName(const std::string& Name);
  bool Blended() const override;

  void AxisAlignedDimensionsUnscaled(TVector4f& Out) override;
  void AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& Out) override;
  TVector4f GetLevelExtents();
  // Ray casts of scene space against the actor's triangles of the proxy's set (false without an
  // actor); the outputs are written only on a hit.
  bool RayCastIntersect(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                        TVector4f* IntersectNormal) override;
  bool RayCastIntersectTriangle(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                                TVector4f* IntersectNormal, TVector4f* Triangle);
  bool OctreeSphereSweepIntersect(const TVector4f& RayStart, const TVector4f& RayVector, float Velocity, float Radius,
                                  TVector4f* IntersectPoint, TVector4f* IntersectNormal);

  int32_t ActorIndex = 0, LODIndex = 0;
  int32_t StartFrame = 0, EndFrame = 0, CurrentFrame = 0;
  float CurrentFrameDelta = 0;
  int32_t CurrentFrameBlend = -1;
  int32_t BlendFrames = 8;
  int32_t MinBlendFrames = 6;
  int32_t StartFrameBlend = -1, EndFrameBlend = -1;
  TActorAnimationMode AnimationMode = aamNone;
  TKVRNotifyEvent OnFrameChanged, OnEndFrameReached, OnStartFrameReached;
  int32_t AnimationIndex = 0;
  int32_t MaterialIndex = -1;
  float SpeedFactor = 1;
  TKVRProgressTimes LastProgress{0, 0};
  double LastAnimatedTime = 0;
  TXActorChangedEvent OnActorChanged;
  bool BlendOnSwitch = true;
  int32_t QueuedFrame = -1, QueuedStartFrame = -1, QueuedEndFrame = -1;

 protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXLODProxyActor(); }

 private:
  // Moves to the sibling actor (the group's), keeping the master mark.
  void SwitchToSibling(TXLODActor* Sibling, bool CopyFrames);
  // The actor's own test on the proxy's set, the ray moved into the actor's space and back.
  template <class TTest>
  bool ThroughActor(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                    TVector4f* IntersectNormal, TVector4f* Triangle, TTest Test);
  void RenderAt(TRenderContextInfo& rci, float Distance2);

  TComponentRef<TXLODActor> FLODActor;
  // Set while FLODActor was last given an actor (the link reads nil once that actor is freed).
  bool FHasLODActor = false;
};

}  // namespace kvr
