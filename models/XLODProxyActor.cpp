/*
 * Lets several scene objects show one shared TXLODActor, each with its own place, frame range,
 * blend, material and speed. For a draw or a time step, PushState writes the proxy's values into
 * the actor and marks it through TagObject, the actor advances or renders, and PullState reads the
 * progress back and clears the mark. While the mark stands, as in frame handlers, the animation
 * methods also write to the actor; otherwise most changes stay in the proxy until the next
 * PushState. A negative CurrentFrameBlend means no blend is running, and a negative QueuedFrame
 * means no animation is waiting. Ray tests need no push: they convert the ray between the two
 * objects' spaces.
 */
#include "models/XLODProxyActor.h"

#include <algorithm>
#include <limits>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlMath.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

TXLODProxyActor::TXLODProxyActor(TComponent* Owner) : TKVRBaseSceneObject(Owner) {
  // Drawing a proxy also picks the level and advances the animation, so DoRender has to run for
  // real each time instead of being replayed or skipped.
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
}

TXLODProxyActor::~TXLODProxyActor() {
  // An actor still marked with this proxy must not keep the mark of a freed object.
  if (TXLODActor* actor = LODActor(); actor != nullptr && actor->TagObject == this) actor->TagObject = nullptr;
}

// True only while the actor carries this proxy's mark, which PushState sets and PullState clears.
// Methods that change frames or blends ask this to decide whether the actor must be updated along
// with the proxy.
bool TXLODProxyActor::IsMaster() const {
  const TXLODActor* actor = LODActor();
  return actor != nullptr && actor->TagObject == this;
}

std::string TXLODProxyActor::GetDescription() const {
  return "TXLODProxyActor - " + TKVRBaseSceneObject::GetDescription();
}

// Copies the proxy's own fields only from another TXLODProxyActor; any source is still passed on
// to the base class. The two time fields come along too, so the copy carries on from the same
// moment instead of catching up from its own past.
void TXLODProxyActor::Assign(const TPersistent* Source) {
  if (const auto* p = dynamic_cast<const TXLODProxyActor*>(Source); p != nullptr && p != this) {
    SetLODActor(p->LODActor());
    ActorIndex = p->ActorIndex;
    LODIndex = p->LODIndex;
    StartFrame = p->StartFrame;
    EndFrame = p->EndFrame;
    CurrentFrame = p->CurrentFrame;
    CurrentFrameDelta = p->CurrentFrameDelta;
    CurrentFrameBlend = p->CurrentFrameBlend;
    StartFrameBlend = p->StartFrameBlend;
    EndFrameBlend = p->EndFrameBlend;
    BlendFrames = p->BlendFrames;
    MinBlendFrames = p->MinBlendFrames;
    AnimationMode = p->AnimationMode;
    OnFrameChanged = p->OnFrameChanged;
    OnEndFrameReached = p->OnEndFrameReached;
    OnStartFrameReached = p->OnStartFrameReached;
    AnimationIndex = p->AnimationIndex;
    MaterialIndex = p->MaterialIndex;
    SpeedFactor = p->SpeedFactor;
    LastProgress = p->LastProgress;
    LastAnimatedTime = p->LastAnimatedTime;
    BlendOnSwitch = p->BlendOnSwitch;
    QueuedFrame = p->QueuedFrame;
    QueuedStartFrame = p->QueuedStartFrame;
    QueuedEndFrame = p->QueuedEndFrame;
  }
  TKVRBaseSceneObject::Assign(Source);
}

// ---- State exchange with the shared actor ----------------------------------------------------------

void TXLODProxyActor::PushState() {
  TXLODActor* a = LODActor();
  if (a == nullptr) return;
  // While an animation waits for a running blend to finish, the frame is stepped back near the end
  // of the range, so that the old range does not run out first. With EndFrame 20 and
  // MinBlendFrames 5, frame 16 becomes 15 (20 < 21), while frame 15 stays.
  if (QueuedFrame >= 0 && CurrentFrameBlend >= 0 && EndFrame < CurrentFrame + MinBlendFrames) --CurrentFrame;
  a->TagObject = this;
  a->SetActorIndex(ActorIndex);
  a->SetLODIndex(LODIndex);
  // The object's material is the proxy's: an actor of a library has none of its own, and the actor
  // draws nothing without one. An index outside the library leaves the actor's as it is.
  if (MaterialIndex >= 0 && MaterialIndex < a->GetMaterialCount()) a->SetMaterialIndex(MaterialIndex);
  a->SetDirectStartFrame(StartFrame);
  a->SetDirectEndFrame(EndFrame);
  // A frame outside the range is replaced by StartFrame in the actor only; the proxy takes over
  // the corrected value when PullState reads the frame back.
  a->SetDirectCurrentFrame(CurrentFrame < StartFrame || CurrentFrame > EndFrame ? StartFrame : CurrentFrame);
  a->CurrentFrameDelta = CurrentFrameDelta;
  a->AnimationMode = AnimationMode;
  a->CurrentFrameBlend = CurrentFrameBlend;
  a->StartFrameBlend = StartFrameBlend;
  a->EndFrameBlend = EndFrameBlend;
  a->OnFrameChanged = OnFrameChanged;
  a->OnEndFrameReached = OnEndFrameReached;
  a->OnStartFrameReached = OnStartFrameReached;
  // The interval is always derived from OrignInterval, so repeated pushes do not compound the
  // factor. An original interval of 100 becomes 50 at speed 2 and 200 at speed 0.5. A zero or
  // negative speed gives 0 and avoids the division.
  a->Interval = SpeedFactor > 1e-40f ? static_cast<int32_t>(Round(static_cast<double>(a->OrignInterval) / SpeedFactor)) : 0;
}

// Undoes PushState: reads back what the actor may have changed, then returns the actor to a
// neutral state for the next proxy. The mark is cleared first, so IsMaster is false for the rest
// of the method and StartBlend and AdjustBlendEnd below work on the proxy's fields alone.
void TXLODProxyActor::PullState() {
  TXLODActor* a = LODActor();
  if (a == nullptr) return;
  a->TagObject = nullptr;
  ActorIndex = a->ActorIndex();
  LODIndex = a->LODIndex();
  CurrentFrame = a->CurrentFrame();
  CurrentFrameDelta = a->CurrentFrameDelta;
  CurrentFrameBlend = a->CurrentFrameBlend;
  // Of all the modes only aamNone is carried back to the proxy.
  if (a->AnimationMode == aamNone) {
    // A play-once range ended: a waiting animation takes over at its end frame.
    CurrentFrameBlend = -1;
    if (QueuedFrame >= 0) {
      CurrentFrame = QueuedEndFrame;
      StartFrame = QueuedStartFrame;
      EndFrame = QueuedEndFrame;
      QueuedFrame = QueuedStartFrame = QueuedEndFrame = -1;
    }
    AnimationMode = aamNone;
  }
  // Handlers and interval belong to this proxy's turn. Left in place, the handlers would be called
  // for frames that another user of the actor plays.
  a->OnFrameChanged = a->OnEndFrameReached = a->OnStartFrameReached = nullptr;
  a->Interval = a->OrignInterval;
  // The blend has ended, so the waiting animation may start. If it has the same range as the one
  // playing and the frame lies inside it, playback simply goes on and the queue is dropped.
  if (QueuedFrame >= 0 && CurrentFrameBlend < 0) {
    if (QueuedStartFrame != StartFrame || QueuedEndFrame != EndFrame || CurrentFrame < StartFrame ||
        CurrentFrame > EndFrame) {
      // StartBlend measures the blend on the old range and frame, so it must run before they are
      // overwritten; AdjustBlendEnd then fits the blend to the new range and must run after.
      StartBlend();
      CurrentFrame = QueuedFrame;
      StartFrame = QueuedStartFrame;
      EndFrame = QueuedEndFrame;
      AdjustBlendEnd();
    }
    QueuedFrame = QueuedStartFrame = QueuedEndFrame = -1;
  }
}

// ---- Time and drawing ----------------------------------------------------------------------------

void TXLODProxyActor::DoProgress(const TKVRProgressTimes& Times) { LastProgress = Times; }

// Draws the shared actor with this proxy's state. The order is fixed: choose the level, push,
// advance, render, pull.
void TXLODProxyActor::RenderAt(TRenderContextInfo& rci, float Distance2) {
  TXLODActor* a = LODActor();
  if (a == nullptr) return;
  a->SqrDistanceToCamera = Distance2;
  LODIndex = TXLODActor::FindLODByDistance(a->IsValidCollection(ActorIndex) ? a->GetCollection(ActorIndex) : nullptr,
                                           Distance2);
  // A negative result, which can also follow from an invalid ActorIndex, falls back to the first
  // level.
  if (LODIndex < 0) LODIndex = 0;
  PushState();
  // A second draw at the same time, such as for another view, must not advance the animation
  // again.
  if (LastProgress.newTime > LastAnimatedTime) {
    // Frame handlers may free the proxy or the actor: neither is touched once gone.
    TComponentRef<TXLODProxyActor> self(this);
    TComponentRef<TXLODActor> actor(a);
    a->AdvanceTime(LastProgress);
    // With the proxy gone its members can't be read, and PullState can't run. The mark and the
    // handlers are therefore taken off the actor here, through the local references.
    if (!self) {
      if (actor) {
        actor->TagObject = nullptr;
        actor->OnFrameChanged = actor->OnEndFrameReached = actor->OnStartFrameReached = nullptr;
      }
      return;
    }
    if (!actor) return;
    LastAnimatedTime = LastProgress.newTime;
  }
  a->RenderLOD(rci);
  PullState();
}

// Measures the distance from the camera to the proxy's own position, not the actor's, so proxies
// of one actor can show different levels in the same frame.
void TXLODProxyActor::DoRender(TRenderContextInfo& rci, bool RenderSelf, bool RenderChildren) {
  if (RenderSelf && LODActor() != nullptr) {
    TVector4f p;
    GetAbsolutePosition(p);
    RenderAt(rci, static_cast<float>(VectorDistance2(rci.CameraPosition, p)));
  }
  if (RenderChildren && GetCount() > 0) TKVRBaseSceneObject::RenderChildren(0, GetCount() - 1, rci);
}

void TXLODProxyActor::RenderAtDistance(TRenderContextInfo& rci, float Distance2) { RenderAt(rci, Distance2); }

// Advances the animation without drawing. The step covers all the time since the last advance:
// from 2.0 to 2.5 the actor gets a delta of 0.5. Times that are not later than the last one are
// ignored.
void TXLODProxyActor::AdvanceTo(const TKVRProgressTimes& Times) {
  TXLODActor* a = LODActor();
  if (a == nullptr || !(Times.newTime > LastAnimatedTime)) return;
  PushState();
  TComponentRef<TXLODProxyActor> self(this);
  TComponentRef<TXLODActor> actor(a);
  a->AdvanceTime(TKVRProgressTimes{Times.newTime - LastAnimatedTime, Times.newTime});
  if (!self) {
    if (actor) {
      actor->TagObject = nullptr;
      actor->OnFrameChanged = actor->OnEndFrameReached = actor->OnStartFrameReached = nullptr;
    }
    return;
  }
  LastAnimatedTime = Times.newTime;
  PullState();
}

// ---- Animations ----------------------------------------------------------------------------------

void TXLODProxyActor::SwitchToSibling(TXLODActor* Sibling, bool CopyFrames) {
  TXLODActor* old = LODActor();
  // Must be read before the actor changes, since IsMaster looks at the current one. The mark moves
  // to the sibling only if this proxy held it; otherwise the sibling keeps its mark, which may be
  // another proxy's.
  const bool master = IsMaster();
  if (old != nullptr && master) old->TagObject = nullptr;
  Sibling->TagObject = master ? this : Sibling->TagObject;
  SetLODActor(Sibling);
  CurrentFrameBlend = -1;
  if (TXLODActorLibItem* item = Sibling->LibItemOwner; item != nullptr && !item->LODActorLoaded())
    item->SetLODActorLoaded(true);
  if (IsMaster()) {
    if (CopyFrames) {
      Sibling->SetDirectStartFrame(StartFrame);
      Sibling->SetDirectEndFrame(EndFrame);
      Sibling->SetDirectCurrentFrame(CurrentFrame);
      Sibling->CurrentFrameDelta = CurrentFrameDelta;
    }
    Sibling->AnimationMode = AnimationMode;
    Sibling->CurrentFrameBlend = CurrentFrameBlend;
  }
  // The sibling may have fewer sets than the old actor, so an index past its end returns to the
  // first set.
  if (ActorIndex >= Sibling->ActorCount()) ActorIndex = 0;
  // Called last, when the switch is complete. The handler may free the proxy, so callers that go
  // on using members must check for that, as SetAnimation does.
  if (OnActorChanged) OnActorChanged(this, old);
}

// Starts the animation at Index, or queues it. An index outside the actor's list changes nothing.
// If the animation belongs to another group, the proxy first moves to that group's actor, and the
// same Index is then looked up in the sibling's list, hence the second range check.
void TXLODProxyActor::SetAnimation(int32_t Index, bool Blend) {
  TXLODActor* a = LODActor();
  if (a == nullptr || Index < 0 || Index >= a->OwnAnimations().Count()) return;
  const int32_t group = a->OwnAnimations().GetItem(Index)->AAGroup;
  if (a->AAGroup >= 0 && group != a->AAGroup && group >= 0 && group < static_cast<int32_t>(a->AAGroups.size()) &&
      a->AAGroups[static_cast<size_t>(group)] != nullptr) {
    TComponentRef<TXLODProxyActor> self(this);
    SwitchToSibling(a->AAGroups[static_cast<size_t>(group)], false);
    if (!self || LODActor() == nullptr) return;
    a = LODActor();
    // StartFrame and CurrentFrame still describe the previous actor's animation here, so there is
    // nothing suitable to blend from.
    Blend = false;
  }
  if (Index >= a->OwnAnimations().Count()) return;
  const TXAnimation* animation = a->OwnAnimations().GetItem(Index);
  const int32_t s = animation->StartFrame(), e = animation->EndFrame();
  // With BlendOnSwitch a running blend is not cut off. The new range waits in the queue until
  // PullState finds the blend finished or ApplyQueuedAnimation forces it in.
  if (BlendOnSwitch && CurrentFrameBlend >= 0) {
    QueuedStartFrame = s;
    QueuedEndFrame = e;
    QueuedFrame = s;
  } else {
    if (Blend) StartBlend();
    StartFrame = s;
    EndFrame = e;
    CurrentFrame = s;
    AdjustBlendEnd();
  }
  if (IsMaster()) {
    a->SetDirectCurrentFrame(CurrentFrame);
    a->SetDirectStartFrame(StartFrame);
    a->SetDirectEndFrame(EndFrame);
  }
  // Set at once even for a queued animation, so GetAnimationName already gives the new name while
  // the old range is still playing.
  AnimationIndex = Index;
}

// SetAnimation rejects indices out of range, so a lookup that yields -1 leaves the animation as it
// is.
void TXLODProxyActor::SetAnimationByName(const std::string& Name, bool Blend) {
  if (TXLODActor* a = LODActor()) SetAnimation(a->OwnAnimations().IndexOfName(Name), Blend);
}

std::string TXLODProxyActor::GetAnimationName() const {
  const TXLODActor* a = LODActor();
  // The index is checked on each call because SelectGroupActor can change the actor while
  // AnimationIndex stays the same.
  if (a == nullptr || AnimationIndex < 0 || AnimationIndex >= const_cast<TXLODActor*>(a)->OwnAnimations().Count())
    return std::string();
  return const_cast<TXLODActor*>(a)->OwnAnimations().GetItem(AnimationIndex)->Name();
}

// Switches to the actor of another group while keeping the frame range. Returns false, with
// nothing changed, if the actor is in no group, is already in the requested one, or has no actor
// in that slot.
bool TXLODProxyActor::SelectGroupActor(int32_t Group) {
  TXLODActor* a = LODActor();
  if (a == nullptr || a->AAGroup < 0 || Group == a->AAGroup || Group < 0 ||
      Group >= static_cast<int32_t>(a->AAGroups.size()) || a->AAGroups[static_cast<size_t>(Group)] == nullptr)
    return false;
  SwitchToSibling(a->AAGroups[static_cast<size_t>(Group)], true);
  return true;
}

// Sets up a blend out of the current range, so callers run it before they write the new one. If
// the proxy holds the mark, the actor's frame and blend are newer and are read first. A blend
// already running, or a range of one frame, is left alone.
void TXLODProxyActor::StartBlend() {
  TXLODActor* a = LODActor();
  const bool master = IsMaster();
  if (master) {
    CurrentFrameBlend = a->CurrentFrameBlend;
    CurrentFrame = a->CurrentFrame();
  }
  if (CurrentFrameBlend >= 0 || StartFrame == EndFrame) return;
  if (BlendFrames > 0) {
    // d is the wanted length, capped by the range, and m is the shortest length accepted; a
    // negative or too large MinBlendFrames makes m equal to d. For range 0 to 30, BlendFrames 8
    // and MinBlendFrames 4, frame 10 gives a blend from 10 to 18.
    const int32_t d = std::min(BlendFrames, EndFrame - StartFrame);
    int32_t m = MinBlendFrames;
    if (d < m || m < 0) m = d;
    // The inner max keeps the upper bound at or above the lower one, which std::clamp requires,
    // even when CurrentFrame lies past EndFrame.
    EndFrameBlend = std::clamp(CurrentFrame + d, CurrentFrame, std::max(CurrentFrame, EndFrame));
    if (EndFrameBlend - CurrentFrame < m) {
      // Too few frames left in the old range: the blend runs over its last m frames, or from the
      // start of the range when hardly any are left.
      CurrentFrameBlend = !BlendOnSwitch && m / 2 >= EndFrameBlend - CurrentFrame ? StartFrame : EndFrameBlend - m;
      StartFrameBlend = CurrentFrameBlend;
      EndFrameBlend = CurrentFrameBlend + m;
    } else {
      CurrentFrameBlend = StartFrameBlend = CurrentFrame;
    }
  } else {
    // With no blend length given, the blend uses everything from the current frame to the end of
    // the old range.
    CurrentFrameBlend = StartFrameBlend = CurrentFrame;
    EndFrameBlend = EndFrame;
  }
  if (master) {
    a->CurrentFrameBlend = CurrentFrameBlend;
    a->StartFrameBlend = StartFrameBlend;
    a->EndFrameBlend = EndFrameBlend;
  }
}

// Does nothing on the last frame, where no frames are left to blend over.
void TXLODProxyActor::StartBlendBeforeEnd() {
  if (CurrentFrame < EndFrame) StartBlend();
}

// Fits a blend made by StartBlend to the new range, so CurrentFrame and EndFrame must already hold
// the new values.
void TXLODProxyActor::AdjustBlendEnd() {
  if (CurrentFrameBlend < 0) return;
  TXLODActor* a = LODActor();
  // Blending a frame with itself would show nothing, so the blend is cancelled.
  if (CurrentFrameBlend == CurrentFrame) {
    CurrentFrameBlend = -1;
    if (IsMaster()) a->CurrentFrameBlend = -1;
    return;
  }
  const int32_t r = EndFrame - CurrentFrame;
  // The blend may not outlast the new range. A blend from 10 to 18 with only 5 frames left in the
  // new range is cut to end at 15.
  if (r > 0 && r < EndFrameBlend - CurrentFrameBlend) {
    EndFrameBlend = std::clamp(CurrentFrameBlend + r, CurrentFrameBlend, EndFrameBlend);
    if (IsMaster()) a->EndFrameBlend = EndFrameBlend;
  }
}

// Ends the blend now and puts the waiting animation in place without waiting for PullState. A
// proxy in mode aamNone does not play, so it goes straight to the end frame of the new range.
void TXLODProxyActor::ApplyQueuedAnimation() {
  TXLODActor* a = LODActor();
  const bool master = IsMaster();
  CurrentFrameBlend = -1;
  if (QueuedFrame >= 0) {
    CurrentFrame = AnimationMode != aamNone ? QueuedFrame : QueuedEndFrame;
    StartFrame = QueuedStartFrame;
    EndFrame = QueuedEndFrame;
    QueuedFrame = QueuedStartFrame = QueuedEndFrame = -1;
    if (master) {
      a->SetDirectStartFrame(StartFrame);
      a->SetDirectEndFrame(EndFrame);
      a->SetDirectCurrentFrame(CurrentFrame);
    }
  }
  if (master) a->CurrentFrameBlend = -1;
}

// Needed only while the proxy holds the mark; at other times the next PushState carries both
// values to the actor.
void TXLODProxyActor::SyncFrameToActor() {
  if (!IsMaster()) return;
  LODActor()->SetDirectCurrentFrame(CurrentFrame);
  LODActor()->AnimationMode = AnimationMode;
}

void TXLODProxyActor::SyncCurrentFrame() {
  if (IsMaster()) LODActor()->SetDirectCurrentFrame(CurrentFrame);
}

void TXLODProxyActor::GetBlend(int32_t& Current, int32_t& Start, int32_t& End) const {
  Current = CurrentFrameBlend;
  Start = StartFrameBlend;
  End = EndFrameBlend;
}

// Stores the three values unchecked and in the proxy only. A negative Current means no blend.
void TXLODProxyActor::SetBlend(int32_t Current, int32_t Start, int32_t End) {
  CurrentFrameBlend = Current;
  StartFrameBlend = Start;
  EndFrameBlend = End;
}

float TXLODProxyActor::GetAnimationPosition() const {
  // An empty range has no position along it: 0.
  if (EndFrame == StartFrame) return 0;
  return static_cast<float>(CurrentFrame - StartFrame) / static_cast<float>(EndFrame - StartFrame);
}

// X runs from 0 at the start of the range to 1 at its end: 0.5 on 10 to 30 gives frame 20. If an
// animation is waiting, the position is set in its range instead. The frame itself is not written
// to the actor; SyncCurrentFrame does that.
void TXLODProxyActor::SetAnimationPosition(float X) {
  if (QueuedFrame < 0) {
    CurrentFrame = StartFrame + static_cast<int32_t>(Round(static_cast<double>(X) * (EndFrame - StartFrame)));
    AdjustBlendEnd();
  } else {
    QueuedFrame =
        QueuedStartFrame + static_cast<int32_t>(Round(static_cast<double>(X) * (QueuedEndFrame - QueuedStartFrame)));
  }
}

// Like a position, but values above 1 wrap around. On 10 to 30, phase 0 gives 10, 0.5 gives 20, 1
// gives 30 and 1.25 gives 15. Subtracting 1 before the remainder and adding it back is what keeps
// phase 1 on the end frame instead of the start.
void TXLODProxyActor::SetAnimationPhase(float X) {
  const int32_t r = EndFrame - StartFrame;
  // An empty range has one frame only: the start.
  CurrentFrame = r == 0 ? StartFrame : static_cast<int32_t>(Trunc(static_cast<double>(r) * X - 1) % r) + StartFrame + 1;
  CurrentFrameDelta = 0;
}

// Takes over playback only: the actor, set, material, AnimationIndex, handlers and times stay this
// proxy's own, and the shared actor is not touched.
void TXLODProxyActor::CopyAnimationState(const TXLODProxyActor& Other) {
  StartFrame = Other.StartFrame;
  EndFrame = Other.EndFrame;
  CurrentFrame = Other.CurrentFrame;
  CurrentFrameDelta = Other.CurrentFrameDelta;
  AnimationMode = Other.AnimationMode;
  CurrentFrameBlend = Other.CurrentFrameBlend;
  StartFrameBlend = Other.StartFrameBlend;
  EndFrameBlend = Other.EndFrameBlend;
  SpeedFactor = Other.SpeedFactor;
  BlendFrames = Other.BlendFrames;
  MinBlendFrames = Other.MinBlendFrames;
  BlendOnSwitch = Other.BlendOnSwitch;
  QueuedFrame = Other.QueuedFrame;
  QueuedStartFrame = Other.QueuedStartFrame;
  QueuedEndFrame = Other.QueuedEndFrame;
}

int32_t TXLODProxyActor::GetFrameCount() const {
  TXLODActor* a = LODActor();
  if (a == nullptr) return 0;
  if (a->Reference == aarMorph) {
    TXLODActorItem* level = a->GetLevel(ActorIndex, LODIndex);
    if (level == nullptr) return 0;
    // The product is formed in 64 bits and capped, since two large counts such as 50000 and 50000
    // would overflow 32 bits.
    const int64_t n = static_cast<int64_t>(level->LevelMeshObjects().MorphTargetCount()) * level->FrameScale();
    return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
  }
  if (a->Reference == aarTransform) return a->TransformationFrameList().GetBoneCount();
  return 0;
}

// ---- Sets and materials --------------------------------------------------------------------------

std::string TXLODProxyActor::ActorName() const {
  const TXLODActor* a = LODActor();
  return a != nullptr && a->IsValidCollection(ActorIndex) ? a->GetCollection(ActorIndex)->Name : std::string();
}

// A name that matches no set leaves the current one. The level index belongs to the old set, so it
// returns to 0 until RenderAt chooses again by distance.
void TXLODProxyActor::SetActorName(const std::string& Name) {
  const TXLODActor* a = LODActor();
  if (a == nullptr) return;
  if (const TXLODActorCollection* set = a->FindCollectionByName(Name)) {
    ActorIndex = set->Index;
    LODIndex = 0;
  }
}

void TXLODProxyActor::SetActorIndex(int32_t Index) {
  const TXLODActor* a = LODActor();
  if (a == nullptr || !a->IsValidCollection(Index)) return;
  ActorIndex = Index;
  LODIndex = 0;
}

TKVRMaterialLibrary* TXLODProxyActor::GetMaterialLibrary() const {
  TXLODActor* a = LODActor();
  return a != nullptr ? a->Material()->MaterialLibrary() : nullptr;
}

int32_t TXLODProxyActor::GetMaterialCount() const {
  const TXLODActor* a = LODActor();
  return a != nullptr ? a->GetMaterialCount() : 0;
}

std::string TXLODProxyActor::MaterialName() const {
  TKVRMaterialLibrary* library = GetMaterialLibrary();
  if (library == nullptr || MaterialIndex < 0 || MaterialIndex >= library->Materials().Count()) return std::string();
  return library->Materials().GetItems(MaterialIndex)->Name();
}

// PushState skips an index outside the library, and the actor then keeps the material it has.
void TXLODProxyActor::SetMaterialName(const std::string& Name) {
  if (TKVRMaterialLibrary* library = GetMaterialLibrary()) MaterialIndex = library->Materials().IndexOfName(Name);
}

bool TXLODProxyActor::Blended() const {
  TKVRMaterialLibrary* library = GetMaterialLibrary();
  if (library == nullptr || MaterialIndex < 0 || MaterialIndex >= library->Materials().Count()) return false;
  return library->Materials().GetItems(MaterialIndex)->Material().Blended();
}

// ---- Geometry and ray casts ----------------------------------------------------------------------

void TXLODProxyActor::AxisAlignedDimensionsUnscaled(TVector4f& Out) {
  TXLODActor* a = LODActor();
  if (a == nullptr || !a->IsValidCollection(ActorIndex)) {
    TKVRBaseSceneObject::AxisAlignedDimensionsUnscaled(Out);
    return;
  }
  const TAffineVector d = a->GetCollection(ActorIndex)->GetDimensions();
  Out = {d.X, d.Y, d.Z, 0};
}

void TXLODProxyActor::AxisAlignedBoundingBoxUnscaled(TAxisAlignedBox& Out) {
  TXLODActor* a = LODActor();
  if (a == nullptr || !a->IsValidCollection(ActorIndex)) {
    // Without a model the proxy counts as a unit cube around its origin, so it still has a box.
    Out = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    return;
  }
  a->GetCollection(ActorIndex)->GetBoundingBox(Out.MinCorner, Out.MaxCorner);
}

// Returns the upper corner of the current level's box, which equals half its size only if the
// level is centred on the origin. The fallback matches the unit cube used above.
TVector4f TXLODProxyActor::GetLevelExtents() {
  TXLODActor* a = LODActor();
  TXLODActorItem* level = a != nullptr ? a->GetLevel(ActorIndex, LODIndex) : nullptr;
  if (level == nullptr) return {0.5f, 0.5f, 0.5f, 0};
  TAffineVector lo, hi;
  level->GetBoundingBox(lo, hi);
  return {hi.X, hi.Y, hi.Z, 0};
}

// Runs a ray test of the actor as if the model stood at the proxy. With the proxy at X 10 and the
// actor at X 100, both unrotated, a ray from X 10 is tested from X 100, and a hit at X 100 comes
// back as X 10. Outputs may be null, and nothing is written on a miss; Triangle must have room for
// three corners.
template <class TTest>
bool TXLODProxyActor::ThroughActor(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                                   TVector4f* IntersectNormal, TVector4f* Triangle, TTest Test) {
  TXLODActor* a = LODActor();
  if (a == nullptr) return false;
  // Into the proxy's space, then out of the actor's, so that the actor's own test of its space
  // meets the ray where the proxy shows the model.
  TAffineVector local;
  AbsoluteToLocal({RayStart.X, RayStart.Y, RayStart.Z}, local);
  TAffineVector start;
  a->LocalToAbsolute(local, start);
  TVector4f localVector, vector;
  AbsoluteVectorToLocal({RayVector.X, RayVector.Y, RayVector.Z, 0}, localVector);
  a->LocalVectorToAbsolute({localVector.X, localVector.Y, localVector.Z, 0}, vector);
  vector.W = 0;
  // Scaling in either object can change the vector's length, so it is brought back to 1 before the
  // test.
  vector = VectorNormalize(vector);
  TVector4f p, n, t[3];
  if (!Test(*a, TVector4f{start.X, start.Y, start.Z, 1}, vector, &p, &n, t)) return false;
  auto back = [&](const TVector4f& v) {
    TAffineVector l, s;
    a->AbsoluteToLocal({v.X, v.Y, v.Z}, l);
    LocalToAbsolute(l, s);
    return TVector4f{s.X, s.Y, s.Z, 1};
  };
  if (IntersectPoint != nullptr) *IntersectPoint = back(p);
  if (IntersectNormal != nullptr) {
    TVector4f l, s;
    // The normal is converted as a direction, so the positions of the two objects do not shift it.
    a->AbsoluteVectorToLocal({n.X, n.Y, n.Z, 0}, l);
    LocalVectorToAbsolute({l.X, l.Y, l.Z, 0}, s);
    s.W = 0;
    *IntersectNormal = s;
  }
  if (Triangle != nullptr)
    for (int i = 0; i < 3; ++i) Triangle[i] = back(t[i]);
  return true;
}

bool TXLODProxyActor::RayCastIntersect(const TVector4f& RayStart, const TVector4f& RayVector,
                                       TVector4f* IntersectPoint, TVector4f* IntersectNormal) {
  // The set is passed by index, so the test does not depend on which proxy's state the actor
  // holds. Triangle stays null because this test fills no corners, and the unset ones must not be
  // read.
  const int set = ActorIndex;
  return ThroughActor(RayStart, RayVector, IntersectPoint, IntersectNormal, nullptr,
                      [set](TXLODActor& a, const TVector4f& s, const TVector4f& v, TVector4f* p, TVector4f* n, TVector4f*) {
                        return a.RayCastLevel(set, s, v, p, n);
                      });
}

bool TXLODProxyActor::RayCastIntersectTriangle(const TVector4f& RayStart, const TVector4f& RayVector,
                                               TVector4f* IntersectPoint, TVector4f* IntersectNormal,
                                               TVector4f* Triangle) {
  const int set = ActorIndex;
  return ThroughActor(RayStart, RayVector, IntersectPoint, IntersectNormal, Triangle,
                      [set](TXLODActor& a, const TVector4f& s, const TVector4f& v, TVector4f* p, TVector4f* n, TVector4f* t) {
                        return a.OctreeRayCastTriangle(set, s, v, p, n, t);
                      });
}

// Velocity and Radius are captured by the lambda, which lets the sweep share the ray conversion of
// the other tests.
bool TXLODProxyActor::OctreeSphereSweepIntersect(const TVector4f& RayStart, const TVector4f& RayVector, float Velocity,
                                                 float Radius, TVector4f* IntersectPoint, TVector4f* IntersectNormal) {
  const int set = ActorIndex;
  return ThroughActor(RayStart, RayVector, IntersectPoint, IntersectNormal, nullptr,
                      [set, Velocity, Radius](TXLODActor& a, const TVector4f& s, const TVector4f& v, TVector4f* p,
                                              TVector4f* n, TVector4f*) {
                        return a.OctreeSphereSweep(set, s, v, Velocity, Radius, p, n);
                      });
}

}  // namespace kvr
