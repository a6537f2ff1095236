// Movement with a preset: phases tied to the owner's animations. At each end of an animation run
// the animation controller asks OnAnimationEnd, which decides the next phase and its animation;
// between two ends ProgressPreset advances the owner within the running phase (accelerated runs,
// strafing, turning in place). Group members match their speed with the flagman.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

// ProgressPreset leaves its loop once no more than this much time is left, so a rounding residue
// causes no further motion pass.
constexpr float cTimeEpsilon = 1e-5f;

// Drops the height, so that distances and angles towards the target are measured on the ground
// plane.
TAffineVector Flat(const TAffineVector& v) { return {v.X, 0, v.Z}; }

bool NearlyNull(const TAffineVector& v) {
  return std::fabs(v.X) <= 1e-5f && std::fabs(v.Y) <= 1e-5f && std::fabs(v.Z) <= 1e-5f;
}

// The frames of the owner's running animation and the actor's milliseconds per frame.
struct TFrames {
  // Interval serves to tell how much time the running animation has left, Original to compute
  // speed factors.
  double Start = 0, End = 0, Current = 0, Interval = 0, Original = 0;
  bool Valid = false;
};

// Without a proxy Valid stays false. With a proxy but no actor it is true and both intervals are
// 0, so durations computed from them are 0 as well.
TFrames RunningFrames(const TXTrackPointOwner* owner) {
  TFrames f;
  const TXLODProxyActor* proxy = owner ? owner->GetProxyActor() : nullptr;
  if (!proxy) return f;
  f.Start = proxy->StartFrame;
  f.End = proxy->EndFrame;
  f.Current = proxy->CurrentFrame;
  if (const TXLODActor* actor = proxy->LODActor()) {
    f.Interval = actor->Interval;
    f.Original = actor->OrignInterval;
  }
  f.Valid = true;
  return f;
}

// A quotient with a zero duration can be infinite or NaN. Such a factor is dropped and the
// previous one stays in force.
void SetAnimationSpeed(const TXTrackPointOwner* owner, double factor) {
  if (!std::isfinite(factor)) return;
  if (TXLODProxyActor* proxy = owner ? owner->GetProxyActor() : nullptr) proxy->SpeedFactor = float(factor);
}

}  // namespace

// ---- Hook and start --------------------------------------------------------------------------

void TXTrackPoint::UpdateAnimationHook() {
  TXAnimationController* controller = Controller();
  const bool wanted = controller && CurrentPreset && FMovementMode != mmNone;
  if (FHookedController && (FHookedController.Get() != controller || !wanted)) {
    // Another track point may have hooked the same controller in the meantime, and its hook must
    // survive.
    if (FHookedController->GetHookOwner() == this) FHookedController->SetHook(nullptr);
    FHookedController = nullptr;
  }
  if (wanted) {
    controller->SetHook([this](TXAnimationController& c, bool& handled) { OnAnimationEnd(c, handled); }, this);
    FHookedController = controller;
  } else if (controller && controller->GetHookOwner() == this) {
    controller->SetHook(nullptr);
  }
}

// Takes the same decision as at an animation end, but at once. OnAnimationEnd does not use the
// controller it is given, so a temporary one serves when the owner has none.
void TXTrackPoint::ForcePresetStep() {
  if (!CurrentPreset) return;
  bool handled = false;
  if (TXAnimationController* controller = Controller())
    OnAnimationEnd(*controller, handled);
  else {
    TXAnimationController none;
    OnAnimationEnd(none, handled);
  }
}

// Starts or resumes the movement, depending on what the animation is doing. Outside a run
// everything is reset and a phase is chosen at once. During a run that is not stopping, just the
// speed step is selected again, so the run goes on without a new start animation.
void TXTrackPoint::StartPresetMovement() {
  const TXTrackPointPreset* preset = CurrentPreset.Get();
  if (FMovementMode == mmNone || !preset || FollowTheFlagman >= 0) return;
  UpdateDistances();
  CorrectInterval = true;
  const auto reset = [&] {
    GroupSlowed = false;
    SelectMoveInfo(preset->ZeroStart && preset->HasItems() ? preset->GetItem(0)->MoveStep : MoveStep);
    AnimPhase = MovePhase = AnimPhaseState = 0;
  };
  if (AnimPhase != 5) {
    reset();
    ForcePresetStep();
  } else if (AnimPhaseState == 2) {
    reset();
  } else {
    SelectMoveInfo(MoveStep);
  }
}

// ---- Animation ends --------------------------------------------------------------------------

int32_t TXTrackPoint::PresetAnimation(const std::string& name) const { return ResolvePresetAnimation(FOwner, name); }

// A negative index plays nothing and leaves the running animation alone.
void TXTrackPoint::PlayPresetAnimation(int32_t index) {
  if (index < 0 || !FOwner) return;
  const TXLODProxyActor* proxy = FOwner->GetProxyActor();
  // Playing the same index again would be a restart, so an animation that is already current is
  // left as it is.
  if (proxy && proxy->AnimationIndex == index) return;
  PlayFrameAnimationIndex(index, ScheduledProgress);
}

// Returns the unsigned angle in radians between facing and target on the ground; the sign of sideY
// tells the side. Facing (1, 0, 0) with the target at offset (0, 0, 1) gives sideY 1 and an angle
// of pi / 2. A target at the owner's own place counts as straight ahead: angle 0, sideY 0.
float TXTrackPoint::AngleToTarget(float& sideY) const {
  const TAffineVector f = GroundFacing();
  TAffineVector v = Flat(AffineVectorSubtract(Target, OwnerPosition()));
  if (NearlyNull(v)) v = f;
  sideY = float(double(v.Z) * f.X - double(v.X) * f.Z);
  // Rounding can push the cosine of nearly parallel vectors slightly above 1, where acos would
  // return NaN.
  return float(std::acos(std::clamp(double(VectorAngleCosine(v, f)), -1.0, 1.0)));
}

// Decides in a fixed order: a waiting preset replaces the current one first, then a requested
// single animation is played, and without one the phases advance. The preset is thus exchanged
// between two animations and not in the middle of one.
void TXTrackPoint::OnAnimationEnd(TXAnimationController& controller, bool& handled) {
  (void)controller;
  const TFreeWatch watch(FFreeWatchers, {});
  if (NewPreset) {
    PresetFBAnimation.clear();
    // The state can free the owner, hence the watch. After a false result no member may be
    // touched.
    if (!OnStatePresetSwitchReached.empty() && !RunState(OnStatePresetSwitchReached, watch)) return;
    SetCurrentPreset(NewPreset.Get());
  }
  if (PresetFBAnimation.empty()) {
    StepAnimationPhase(handled);
    return;
  }
  handled = true;
  // The name is copied and the member cleared before playing, so the animation runs once and the
  // next end goes back to the phases.
  const std::string animation = PresetFBAnimation;
  PresetFBAnimation.clear();
  PlayFrameAnimation(animation, ScheduledProgress);
}

// MovePhase is what the motion wants, AnimPhase what the animation shows: 0 none, 1 to 4 strafing
// left, right, forward and backward, 5 running, 6 and 7 turning in place. AnimPhaseState is 1
// while the motion may advance, 2 while a run is stopping, and 0 otherwise. The mover ends a phase
// by setting MovePhase to 0; the mismatch is noticed here at the next animation end.
void TXTrackPoint::StepAnimationPhase(bool& handled) {
  handled = false;
  const TFreeWatch watch(FFreeWatchers, {});
  // Each pass either settles a phase or moves to the choice; a choice leads to a settling pass.
  for (int pass = 0; pass < 6; ++pass) {
    // Fetched anew on each pass, because the states run by ChoosePhase can replace the preset.
    TXTrackPointPreset* preset = CurrentPreset.Get();
    if (!preset) return;
    if (AnimPhase == 5) {
      if (MovePhase == 5) {
        TXTrackPointMoveInfo* info = CurrentMoveInfo.Get();
        // The speed climbs or falls one step per animation end, and the target speed lags behind
        // the selected step. With steps 1, 2 and 3, upper bounds 1.5, 2.5 and 3.5 and a wanted
        // speed of 3, the ends give target 1 with step 2, target 2 with step 3, and finally target
        // 3.
        if (TargetSpeed != MoveStep) {
          if (!info) {
            // Below the preset's minimum speed the step is left unchanged until the owner has
            // accelerated enough.
            SelectMoveInfo(MoveStep);
          } else if (CurrentSpeed >= preset->MinMoveStep) {
            if (info->MoveStep > MoveStep) {
              TXTrackPointMoveInfo* below = info->GetPrev();
              // A neighbour equal to the step itself marks the end of the list; the wanted speed
              // is then taken over directly.
              TargetSpeed = below == info ? MoveStep : info->MoveStep;
              CurrentMoveInfo = below;
            } else if (info->UpperBound > MoveStep) {
              TargetSpeed = MoveStep;
            } else {
              TXTrackPointMoveInfo* above = info->GetNext();
              TargetSpeed = above == info ? MoveStep : info->MoveStep;
              CurrentMoveInfo = above;
            }
          }
        }
        handled = true;
        AnimPhaseState = 1;
        info = CurrentMoveInfo.Get();
        int32_t a = -1;
        // The end of the way is reached. State 2 and MovePhase 0 halt the mover while the stop
        // animation plays, and the following end then goes on to the choice of a phase.
        if (DistanceToEnd < 1e-5f) {
          a = info ? PresetAnimation(info->AnimStop) : -1;
          AnimPhaseState = 2;
          MovePhase = 0;
        } else if (info && info->MaxTurnAngle > 1e-5f) {
          float side = 0;
          // MaxTurnAngle is in degrees, AngleToTarget returns radians.
          if (AngleToTarget(side) > info->MaxTurnAngle * std::numbers::pi / 180)
            a = PresetAnimation(side >= 0 ? info->AnimTRight : info->AnimTLeft);
        }
        // Neither a stop nor a turn was found. The cycle is played when the step is unchanged, or
        // when the last played step belongs to another preset; between two steps of one preset it
        // is the transition animation of the step being left.
        if (a == -1 && info) {
          const TXTrackPointMoveInfo* played = PlayedMoveInfo.Get();
          if (info == played || !played || played->Preset != info->Preset)
            a = PresetAnimation(info->AnimCycle);
          else if (played->MoveStep > info->MoveStep)
            a = PresetAnimation(played->AnimDec);
          else
            a = PresetAnimation(played->AnimInc);
        }
        // Remembered so that the next end can tell whether the step has changed and in which
        // direction.
        PlayedMoveInfo = CurrentMoveInfo;
        PlayPresetAnimation(a);
        return;
      }
      // The animation still runs but the motion has ended.
      CorrectInterval = true;
      const TXTrackPointMoveInfo* info = CurrentMoveInfo.Get();
      const int32_t stop = info ? PresetAnimation(info->AnimStop) : -1;
      const TXLODProxyActor* proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
      // The stop animation is inserted once. State 2, or a stop animation that is already current,
      // lets the code pass on to the choice, so the owner does not stop twice.
      if (AnimPhaseState == 1 && !(proxy && proxy->AnimationIndex == stop)) {
        handled = true;
        AnimPhaseState = 2;
        MovePhase = 0;
        PlayedMoveInfo = CurrentMoveInfo;
        PlayPresetAnimation(stop);
        return;
      }
      AnimPhaseState = 0;
      AnimPhase = 0;
    } else if (AnimPhase == 6 || AnimPhase == 7) {
      // As long as TurnInPlace has not finished, each end plays the turn again, and AnimPhase
      // follows if the motion has changed to the other side.
      if (MovePhase == 6 || MovePhase == 7) {
        handled = true;
        AnimPhaseState = 1;
        AnimPhase = MovePhase;
        PlayedMoveInfo = CurrentMoveInfo;
        PlayPresetAnimation(PresetAnimation(MovePhase == 6 ? preset->AnimIdleTurnLeft : preset->AnimIdleTurnRight));
        return;
      }
      AnimPhaseState = 0;
      AnimPhase = 0;
    } else if (AnimPhase >= 1 && AnimPhase <= 4) {
      handled = true;
      if (MovePhase >= 1 && MovePhase <= 4) {
        if (TargetSpeed != MoveStep) SelectMoveInfo(MoveStep);
        AnimPhase = MovePhase;
        AnimPhaseState = 1;
        // The order must match phases 1 to 4, since MovePhase - 1 is the index.
        const std::string* strafe[] = {&preset->AnimLeft, &preset->AnimRight, &preset->AnimForward, &preset->AnimBackward};
        // Within EpsilonDistance of the end the idle animation is shown instead of a strafing one.
        const int32_t a = PresetAnimation(DistanceToEnd > EpsilonDistance ? *strafe[MovePhase - 1] : preset->AnimIdle);
        PlayPresetAnimation(a);
        PlayedMoveInfo = CurrentMoveInfo;
        return;
      }
      AnimPhaseState = 0;
      AnimPhase = 0;
    }
    // Choosing the next phase.
    CorrectInterval = true;
    if (MovePhase == 5) {
      handled = true;
      // State 0 keeps the mover still while the start animation plays. The next end finds both
      // phases at 5 and sets state 1, and the acceleration begins.
      AnimPhaseState = 0;
      AnimPhase = 5;
      GroupSlowed = false;
      SelectMoveInfo(preset->ZeroStart && preset->HasItems() ? preset->GetItem(0)->MoveStep : MoveStep);
      const TXTrackPointMoveInfo* info = CurrentMoveInfo.Get();
      PlayedMoveInfo = CurrentMoveInfo;
      PlayPresetAnimation(info ? PresetAnimation(info->AnimStart) : -1);
      return;
    }
    // Strafes and turns have no start animation, so the next pass plays them at once.
    if (MovePhase != 0) {
      AnimPhaseState = 0;
      AnimPhase = MovePhase;
      continue;
    }
    ChoosePhase();
    // The states run on arrival can free the owner. MovePhase 0 means that nothing was chosen, for
    // instance because the member is held back.
    if (!watch.OwnerAlive() || MovePhase == 0) return;
  }
}

// Tests in order of priority: arrival, a strafe to a near last point, a turn in place, and
// otherwise a run. A later test applies just while MovePhase is still 0.
void TXTrackPoint::ChoosePhase() {
  const TFreeWatch watch(FFreeWatchers, {});
  const TXTrackPointPreset* preset = CurrentPreset.Get();
  if (!preset) return;
  UpdateDistances();
  if (DistanceToEnd <= EpsilonDistance) {
    if ((!FExtPointEnabled && MovementHeldBack()) || !ArrivePreset() || GetActiveMovementMode() == mmNone) return;
    // The arrival may have moved the target to another point and its states may have changed the
    // preset, so both are read again.
    UpdateDistances();
    preset = CurrentPreset.Get();
    if (!preset) return;
  }
  if (MovePhase == 0 && preset->StrafeMoveStep > 1e-5f && FCurrentPointIndex == GetEndPointIndex() &&
      DistanceToEnd < preset->MaxStrafeDist) {
    switch (GetMoveRelativeQuarter()) {
      case rqLeft: MovePhase = 1; break;
      case rqFront: MovePhase = 3; break;
      case rqRight: MovePhase = 2; break;
      default: MovePhase = 4; break;
    }
  }
  if (MovePhase == 0 && preset->MaxTurnAngle > 1e-5f) {
    float side = 0;
    const float angle = AngleToTarget(side);
    if (angle > preset->MaxTurnAngle * std::numbers::pi / 180) {
      // TurnAngle holds the cosine, not the angle: 60 degrees are stored as 0.5.
      TurnAngle = std::cos(angle);
      MovePhase = side > 0 ? 6 : 7;
    }
  }
  if (MovePhase == 0) MovePhase = 5;
}

// Handles a reached point and returns whether the caller may go on. False means that the owner is
// gone or that ArriveByMode refused; callers then return at once.
bool TXTrackPoint::ArrivePreset() {
  const TFreeWatch watch(FFreeWatchers, {});
  if (FExtPointEnabled) {
    // Switched off before its state runs, so that the state can set a new extra point without
    // losing it here.
    SetExtPointEnabled(false);
    if (!OnStateExtPointReached.empty()) return RunState(OnStateExtPointReached, watch);
    return true;
  }
  if (!ArriveByMode(true)) return false;
  if (FCurrentPointIndex < 0 || FCurrentPointIndex >= GetPointCount()) return true;
  // Read before the index advances, because the number belongs to the point just reached.
  const int32_t n = FPoints[size_t(FCurrentPointIndex)]->CollectingIndex;
  SetCurrentPointIndex(NextPointIndex());
  if (!watch.OwnerAlive()) return false;
  TXGroupLink* group = Group();
  if (n < 1 || !group) return true;
  if (n == group->GetAlignIndex()) group->AlignPointReached(FOwner, n);
  if (!watch.OwnerAlive()) return false;
  // Ends the speed that the approach to the alignment point had imposed; ApplyGroupSpeed sets a
  // new one where needed.
  SetSpeed(NormalMoveStep);
  UpdateDistances();
  if (n == group->GetCollectingIndex()) {
    if (!FOnStateCollectingPointReached.empty()) {
      FOwner->ExecuteStateByIndex(GetCollectingPointStateIndex());
      if (!watch.OwnerAlive()) return false;
    }
    // The state may have changed the owner's group, so the pointer from above is not used again.
    if (TXGroupLink* g = Group()) g->CollectingPointReached(FOwner, n);
    if (!watch.OwnerAlive()) return false;
  }
  FOwner->RecordTrackProgress();
  return true;
}

// ---- The per-tick mover ----------------------------------------------------------------------

void TXTrackPoint::ProgressPreset(double dt) {
  const TFreeWatch watch(FFreeWatchers, {});
  // While the flag is set the factor is still open: it starts at 1 and the motion step below may
  // replace it.
  if (CorrectInterval) SetAnimationSpeed(FOwner, 1.0);
  double time = dt + TimeRemainder;
  TimeRemainder = 0;
  bool ran = false;
  if (FMovementMode != mmNone) {
    if (MovePhase == 5 && AnimPhase == 5 && TargetSpeed != MoveStep) {
      // A speed change waits for the end of the running animation.
      const TFrames f = RunningFrames(FOwner);
      // Frames times milliseconds, in seconds: 10 frames at 40 ms leave 0.4 s, and a longer tick
      // is cut to that.
      const double left = (f.End - f.Current) * f.Interval / 1000;
      if (f.Valid && left < time) {
        TimeRemainder = float(left - time);
        time = left;
      }
    }
    while (FMovementMode != mmNone && time > cTimeEpsilon &&
           ((FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount()) || FExtPointEnabled)) {
      ran = true;
      // During start and stop animations, or when the phases differ, the owner stands still. The
      // time is cleared, but the arrival test below still runs once.
      if (AnimPhaseState == 1 && MovePhase == AnimPhase) {
        if (MovePhase >= 1 && MovePhase <= 4)
          Strafe(time);
        else if (MovePhase == 5)
          MoveAccelerated(time);
        else if (MovePhase == 6 || MovePhase == 7)
          TurnInPlace(time);
        else
          time = 0;
      } else {
        time = 0;
      }
      UpdateDistances();
      const float d = PlanarDistance(OwnerPosition(), Target);
      TXGroupLink* group = Group();
      const bool current = FCurrentPointIndex >= 0 && FCurrentPointIndex < GetPointCount();
      const bool intermediate = current && group &&
                                FPoints[size_t(FCurrentPointIndex)]->CollectingIndex != group->GetCollectingIndex() &&
                                FCurrentPointIndex != GetEndPointIndex();
      // The arrival radius is practically zero by default. An owner pushed by a collision may not
      // get to the exact spot, so its collision radius counts; intermediate points of a group are
      // passed within EpsilonDistance.
      float e = 1e-5f;
      if (FOwner && FOwner->GetCollisionInertiaOn() && FOwner->HasPushMark())
        e = FOwner->GetCollisionIntersectRadius() + 1e-5f;
      else if (intermediate)
        e = EpsilonDistance;
      // For a group member at its collecting or last point the arrival is not handled here but by
      // ChoosePhase at an animation end.
      if (d < e && (FExtPointEnabled || !group || intermediate)) {
        if (!FExtPointEnabled && MovementHeldBack()) {
          // The member stands on the reached point until the record manager moves it on.
          time = 0;
          break;
        }
        // The owner may no longer exist, so not even FinishMoves may run.
        if (!ArrivePreset()) return;
      }
    }
    if (ran) {
      TimeRemainder = float(time);
      if (const TXTrackPointPreset* preset = CurrentPreset.Get()) ApplyGroupSpeed(*preset);
    }
  }
  FinishMoves(ran);
  if (TXGroupLink* group = Group()) {
    const TXTrackPointOwner* nearest = group->GetUnitMinAlign();
    const TXTrackPoint* nearestTrack = nearest ? nearest->GetTrackPoint() : nullptr;
    // The first member to come here fills an empty place; later ones replace the stored unit when
    // their own distance is smaller, or greater for the farthest.
    if (!nearest || (nearestTrack && nearestTrack->DistanceToAlign > DistanceToAlign)) group->SetUnitMinAlign(FOwner);
    const TXTrackPointOwner* farthest = group->GetUnitMaxAlign();
    const TXTrackPoint* farthestTrack = farthest ? farthest->GetTrackPoint() : nullptr;
    if (!farthest || (farthestTrack && farthestTrack->DistanceToAlign < DistanceToAlign)) group->SetUnitMaxAlign(FOwner);
  }
}

// The flagman sets its own pace and slows to the first step near the end. The others adapt to it
// while alignment is enabled. GroupSlowed remembers that a speed was imposed, so that it is taken
// back once the alignment ends.
void TXTrackPoint::ApplyGroupSpeed(const TXTrackPointPreset& preset) {
  TXGroupLink* group = Group();
  if (!group) return;
  TXTrackPointOwner* flagman = group->GetFlagman();
  if (flagman == FOwner) {
    if (preset.SlowSpeedDist > 1e-5f && DistanceToEnd <= preset.SlowSpeedDist && preset.HasItems())
      SetSpeed(preset.GetItem(0)->MoveStep);
    else
      SetSpeed(NormalMoveStep);
    return;
  }
  const TXTrackPoint* lead = flagman ? flagman->GetTrackPoint() : nullptr;
  if (lead && (AlignmentToFlagman || group->GetEnabledAlignToFlagman())) {
    if (lead->GetActiveMovementMode() == mmNone) {
      // The flagman is standing: members still far from the alignment point hurry at the maximum
      // speed, near ones walk normally.
      if (DistanceToAlign > preset.SlowSpeedDist) {
        GroupSlowed = true;
        SetSpeed(preset.MaxMoveStep);
      } else {
        GroupSlowed = false;
        SetSpeed(NormalMoveStep);
      }
    } else if (DistanceToAlign > group->GetMinY() && lead->DistanceToAlign > group->GetMinY() && lead->TargetSpeed > 1e-5f) {
      // Both reach the alignment point together.
      GroupSlowed = true;
      // Equal arrival times need speeds in proportion to the distances: 10 units to go against the
      // flagman's 5 at speed 2 gives 4. The MinY tests above keep tiny distances out of the
      // division.
      SetSpeed(DistanceToAlign * lead->TargetSpeed / lead->DistanceToAlign);
    }
  } else if (!lead || !(AlignmentToFlagman || group->GetEnabledAlignToFlagman())) {
    if (GroupSlowed) {
      SetSpeed(NormalMoveStep);
      GroupSlowed = false;
    }
  }
}

// ---- Motion steps of the phases --------------------------------------------------------------

void TXTrackPoint::MoveAccelerated(double& time) {
  const TXTrackPointMoveInfo* step = CurrentMoveInfo.Get();
  if (!FOwner || !step || MoveStepInterval <= 0) {
    time = 0;
    return;
  }
  const double aS = step->AccelStart, aE = step->AccelStop;
  // Speeds are distances per MoveStepInterval milliseconds, so u is the number of such intervals
  // in a second: 50 ms at a rate of 1 gives 20. tau is the step in these intervals.
  const double u = double(TrackPointTimeRate()) * 1000 / MoveStepInterval;
  if (!(u > 0)) {
    time = 0;
    return;
  }
  double tau = u * time;
  const double vS = CurrentSpeed, vT = TargetSpeed, D = DistanceToEnd;
  // A zero acceleration changes the speed at once: no distance and no time for that part.
  const double dAccFull = aS > 0 ? (vT * vT - vS * vS) / (2 * aS) : 0;
  double dDec = aE > 0 ? vT * vT / (2 * aE) : 0;
  double total;
  // There is room to reach the target speed and brake. From 0 to 2 with accelerations 1 and 2
  // takes distances 2 and 1; over 10 units the total is 2 + 3.5 + 1 = 6.5.
  if (dAccFull + dDec < D) {
    total = (aS > 0 ? (vT - vS) / aS : 0) + (vT > 0 ? (D - dAccFull - dDec) / vT : 0) + (aE > 0 ? vT / aE : 0);
  } else {
    double vP;
    if (aS > 0 && aE > 0)
      vP = std::sqrt(std::max(0.0, (2 * D * aS * aE + aE * vS * vS) / (aS + aE)));
    else if (aS > 0)
      vP = std::sqrt(std::max(0.0, vS * vS + 2 * aS * D));
    else if (aE > 0)
      vP = std::min(vT, std::sqrt(std::max(0.0, 2 * aE * D)));
    else
      vP = vT;
    dDec = aE > 0 ? vP * vP / (2 * aE) : 0;
    total = (aS > 0 ? (vP - vS) / aS : 0) + (aE > 0 ? vP / aE : 0);
  }
  double v, s;
  // With both accelerations set and too little room for the target speed, this becomes true
  // exactly when the braking distance vS * vS / (2 * aE) reaches D. At speed 2 and deceleration 1
  // braking starts 2 units before the end.
  if (dDec >= D) {  // brake
    if (aE > 0) {
      v = vS - aE * tau;
      if (v < 0) {
        tau = vS / aE;
        v = 0;
        // The owner comes to rest within this step. Phase 0 stops the mover, and the next
        // animation end brings in the stop animation.
        MovePhase = 0;
      }
      s = vS * tau - aE * tau * tau / 2;
    } else {
      tau = 0;
      v = 0;
      s = 0;
      MovePhase = 0;
    }
  } else if (vS < vT) {  // accelerate
    if (aS > 0) {
      v = vS + aS * tau;
      if (v > vT) {
        // Just the time up to the target speed is used. From 1 to 2 at 0.5 with tau 3, it is cut
        // to 2, and the loop covers the remaining interval at constant speed.
        tau = (vT - vS) / aS;
        v = vT;
      }
      s = vS * tau + aS * tau * tau / 2;
    } else {
      v = vT;
      s = vT * tau;
    }
  } else if (vS > vT) {  // slow down to a lower speed step
    if (aS > 0) {
      v = vS - aS * tau;
      if (v < vT) {
        tau = (vS - vT) / aS;
        v = vT;
      }
      s = vS * tau - aS * tau * tau / 2;
    } else {
      v = vT;
      s = vT * tau;
    }
  } else {
    v = vT;
    s = vT * tau;
  }
  CurrentSpeed = float(v);
  const double used = tau / u;
  time -= used;

  const TAffineVector p = OwnerPosition();
  const TAffineVector f = GroundFacing();
  TAffineVector dir = Flat(AffineVectorSubtract(Target, p));
  const double l = AffineVectorLength(dir);
  if (NearlyNull(dir)) dir = f;
  const float sign = double(dir.Z) * f.X - double(dir.X) * f.Z > 0 ? 1.0f : -1.0f;
  // The turning time is stretched near the target: by 1.5 at two turn radii and towards 2 at one,
  // so that the curve can still close in. Inside the radius there is no turning.
  if (l > step->TurnRadius) TurnToTarget((step->TurnRadius / l + 1) * used, sign);
  // Tested first, which also keeps a zero distance out of the division s / l below.
  if (l <= s) {
    FOwner->SetPositionQuiet(Target);
  } else if ((FOwner->GetCollisionInertiaOn() && FOwner->HasPushMark() &&
              FOwner->GetCollisionIntersectRadius() + 1e-5f > l) ||
             ScheduledProgress || l < step->TurnRadius) {
    // Straight to the target regardless of the facing. Inside the turn radius a move along the
    // facing could circle around the point.
    FOwner->SetPositionQuiet(AffineVectorCombine(p, dir, float(s / l)));
  } else {
    // Otherwise the owner walks where it faces, and its path bends as TurnToTarget rotates it.
    FOwner->SetPositionQuiet(AffineVectorCombine(p, FOwner->GetTransformedVirtualDirection(), float(s)));
  }

  // The animation speed: stretched so that its runs end with the motion when that fits, else
  // following the speed within the step's bounds.
  const TFrames fr = RunningFrames(FOwner);
  if (!fr.Valid) return;
  const double frames = fr.End - fr.Start;
  const double interval = fr.Original;
  if (interval * 2 * frames / 1000 <= total) CorrectInterval = true;
  if (!CorrectInterval) return;
  double left = fr.End - fr.Current;
  // With half a run or less to go, one more whole run is added: of 20 frames with 8 left, 28 are
  // counted.
  if (std::floor(frames / 2) >= left) left += frames;
  const double runs = interval * left / 1000, longest = interval * 1.6 * frames / 1000;
  // At 40 ms those 28 frames last 1.12 and the limit is 1.28. A total of 1.2 lies between, so the
  // factor is about 0.93. It is then kept, as clearing CorrectInterval skips this part until the
  // total again covers two whole runs.
  if (runs <= total && total <= longest && total > 0) {
    SetAnimationSpeed(FOwner, runs / total);
    CorrectInterval = false;
  } else if (step->MoveStep > 0) {
    // The inner max matters when IntervalMax is below IntervalMin: std::clamp is undefined for
    // reversed bounds.
    SetAnimationSpeed(FOwner, std::clamp(double(CurrentSpeed) / step->MoveStep, double(step->IntervalMin),
                                         std::max(double(step->IntervalMin), double(step->IntervalMax))));
  }
}

// Slides straight towards the target at constant speed without turning, and uses up the whole time
// of the tick.
void TXTrackPoint::Strafe(double& time) {
  const TXTrackPointPreset* preset = CurrentPreset.Get();
  if (!FOwner || !preset || MoveStepInterval <= 0 || preset->StrafeMoveStep <= 0) {
    time = 0;
    return;
  }
  const double total = DistanceToEnd / preset->StrafeMoveStep;
  CurrentSpeed = preset->StrafeMoveStep;
  const double s = std::min(double(CurrentSpeed) * TrackPointTimeRate() * 1000 / MoveStepInterval * time, double(DistanceToEnd));
  time = 0;
  const TAffineVector p = OwnerPosition();
  const TAffineVector v = Flat(AffineVectorSubtract(Target, p));
  const double l = AffineVectorLength(v);
  if (l > s && !NearlyNull(v)) {
    FOwner->SetPositionQuiet(AffineVectorCombine(p, v, float(s / l)));
  } else {
    MovePhase = 0;
    FOwner->SetPositionQuiet(Target);
  }
  if (!CorrectInterval) return;
  const TFrames fr = RunningFrames(FOwner);
  const double run = fr.Original * (fr.End - fr.Start) / 1000;
  if (run > 0 && total > 0) {
    // Chooses a whole number of runs to fill the strafe. A run of 0.8 and a total of 3 give
    // trunc(2.5) + 1 = 3 runs and a factor of 0.8. The cleared flag keeps this factor until a new
    // phase is chosen.
    const double n = std::trunc(total / (1.5 * run)) + 1;
    SetAnimationSpeed(FOwner, n * run / total);
  }
  CorrectInterval = false;
}

// Turns without moving. While TurnToVector reports that the turn is unfinished, the phase stays
// and the animation keeps its normal speed.
void TXTrackPoint::TurnInPlace(double& time) {
  const TAffineVector f = GroundFacing();
  TAffineVector v = Flat(AffineVectorSubtract(Target, OwnerPosition()));
  if (NearlyNull(v)) v = f;
  const float sign = double(v.Z) * f.X - double(v.X) * f.Z > 0 ? 1.0f : -1.0f;
  const bool unfinished = TurnToVector(v, time, sign);
  if (FOwner) FOwner->CoordinatesChanged();
  time = 0;
  SetAnimationSpeed(FOwner, 1.0);
  if (unfinished) {
    CorrectInterval = false;
    return;
  }
  // The next run must accelerate from rest, and phase 0 makes the next animation end leave the
  // turn.
  CurrentSpeed = 0;
  MovePhase = 0;
  CorrectInterval = true;
  // The animation goes to its last frame, so that its end comes at once and a phase is chosen.
  if (FOwner) FOwner->SetFrameInterpolation(1.0f);
}

}  // namespace kvr
