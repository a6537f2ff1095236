/*
 * Lets track point and animation code run without a real game world. TMover passes itself to the
 * track point it owns, so movement code calls back into the mover, which keeps the results in
 * public fields and a text log for tests to read. TProject makes itself the global project service
 * for as long as it lives, so it has to exist before code that looks up a world or library runs.
 * TGroup ties followers to a flagman once a test points a mover's Group at it.
 */
#pragma once
// Doubles for the movement tests: a game object as track points and animation controllers see it
// (a position, Direction and Up whose cross product is its facing, a list of animation names, an
// animation controller and a log of what is asked of it), a project service that hands out a
// track point library, and a group.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlComponent.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "world/XWorldServices.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr::movetest {

class TMover : public TComponent, public TXTrackPointOwner {
 public:
  // Members are built in declaration order, so the track point receives an owner whose controller,
  // position and log do not exist yet; its constructor must not use them.
  TMover() : Proxy(std::make_unique<TXLODProxyActor>()), Track(std::make_unique<TXTrackPoint>(this)) {
    Controller.SetOwner(this);
    Proxy->AnimationIndex = -1;
  }
  // Left to the default order, Track would be destroyed after the members declared below it.
  // Resetting it here keeps the log, controller and callbacks alive for anything it asks of its
  // owner while going away.
  ~TMover() override { Track.reset(); }

  std::string GetDescription() const override { return "Mover"; }
  TXTrackPoint* GetTrackPoint() const override { return Track.get(); }
  TXGroupLink* GetGroupLink() const override { return Group; }
  TAffineVector GetWorldPosition() const override { return Position; }
  // Only shifts by the position and ignores the facing: (-1, 0, 0) seen from a mover at (5, 0, 0)
  // is (4, 0, 0) whichever way it looks.
  TAffineVector LocalToWorld(const TAffineVector& p) const override {
    return {p.X + Position.X, p.Y + Position.Y, p.Z + Position.Z};
  }
  // The class's forward axis (1, 0, 0) turned by Direction and Up: Up x Direction.
  TAffineVector GetTransformedVirtualDirection() override {
    return AffineVectorNormalize(AffineVectorCrossProduct(Up, Direction));
  }
  // Splits the ground into four 90-degree sectors; exactly 45 degrees counts as a side, as both
  // comparisons are strict. Facing (1, 0, 0), a point towards (0, 0, -1) gives 0 * 0 - 1 * -1 = 1,
  // so right. The second argument is ignored.
  TXRelativeQuarter RelativeQuarterToPoint(const TAffineVector& p, float) override {
    const TAffineVector f = GetTransformedVirtualDirection();
    const TAffineVector d = AffineVectorNormalize(TAffineVector{p.X - Position.X, 0, p.Z - Position.Z});
    const double dot = double(f.X) * d.X + double(f.Z) * d.Z;
    if (dot > std::cos(M_PI / 4)) return rqFront;
    if (dot < -std::cos(M_PI / 4)) return rqBack;
    return double(f.Z) * d.X - double(f.X) * d.Z >= 0 ? rqRight : rqLeft;
  }
  double GetLastProgressTime() const override { return 0; }
  TXStateMachine* GetStateMachine() const override { return nullptr; }
  // Logs before calling OnState, which runs inside the caller's step and so sees the track point
  // as it stands at that moment. The state is reported as run whatever its name.
  bool ExecuteState(const std::string& name) override {
    Log.push_back("state " + name);
    if (OnState) OnState(name);
    return true;
  }
  // Does not call OnState; the "#" tells a run by index from a run by name, as in "state #-1".
  void ExecuteStateByIndex(int32_t index) override { Log.push_back("state #" + std::to_string(index)); }
  TXLODProxyActor* GetProxyActor() const override { return Proxy.get(); }
  void SetFrameAnimation(const std::string& name, bool, bool) override {
    Playing = IndexOfAnimation(name);
    Proxy->AnimationIndex = Playing;
    Log.push_back("play " + name);
  }
  // An index outside Animations is still stored, and logged by number: with one animation "walk",
  // index 0 gives "play walk" and index 3 gives "play #3".
  void SetFrameAnimationIndex(int32_t index, bool randomOffset, bool) override {
    Playing = index;
    Proxy->AnimationIndex = index;
    Log.push_back("play " + (index >= 0 && index < int32_t(Animations.size()) ? Animations[size_t(index)]
                                                                              : "#" + std::to_string(index)) +
                  (randomOffset ? " random" : ""));
  }
  void RecordTrackProgress() override {}
  // False: the record manager holds the mover's progress back (a network client's member).
  bool TrackProgressAllowed() override { return ProgressAllowed; }

  TXAnimationController* GetAnimationController() const override {
    return const_cast<TXAnimationController*>(&Controller);
  }
  // Exact, case-sensitive match; the first of duplicate names wins.
  int32_t IndexOfAnimation(const std::string& name) const override {
    for (size_t i = 0; i < Animations.size(); ++i)
      if (Animations[i] == name) return int32_t(i);
    return -1;
  }
  void SetFrameInterpolation(float position) override { Log.push_back("interpolation " + std::to_string(position)); }
  TAffineVector GetDirectionVector() const override { return Direction; }
  TAffineVector GetUpVector() const override { return Up; }
  // The quiet setters only store their value. Notices are counted apart, so a test can check that
  // a tick of several steps reports once.
  void SetPositionQuiet(const TAffineVector& p) override { Position = p; }
  void SetDirectionQuiet(const TAffineVector& d) override { Direction = d; }
  void SetUpQuiet(const TAffineVector& u) override { Up = u; }
  void SetRollAngleQuiet(float degrees) override { Roll = degrees; }
  void CoordinatesChanged() override { ++Notices; }
  void PositionChanged() override { ++PositionChanges; }
  float GetTerrainHeight(float x, float z) const override { return Height ? Height(x, z) : 0; }

  // Faces the ground direction (x, z).
  void Face(float x, float z) {
    const TAffineVector f = AffineVectorNormalize(TAffineVector{x, 0, z});
    Direction = {0, 1, 0};
    Up = {f.Z, 0, -f.X};  // Up x (0, 1, 0) = f
  }
  // Unsigned angle in degrees on the ground, 0 to 180. The clamp keeps acos from returning NaN
  // when rounding pushes the dot product just past 1.
  float FacingAngleTo(const TAffineVector& p) {
    const TAffineVector f = GetTransformedVirtualDirection();
    const TAffineVector d = AffineVectorNormalize(TAffineVector{p.X - Position.X, 0, p.Z - Position.Z});
    return float(std::acos(std::clamp(double(f.X) * d.X + double(f.Z) * d.Z, -1.0, 1.0)) * 180 / M_PI);
  }

  std::unique_ptr<TXLODProxyActor> Proxy;
  std::unique_ptr<TXTrackPoint> Track;
  TXAnimationController Controller;
  // Not owned; null means the mover belongs to no group.
  TXGroupLink* Group = nullptr;
  TAffineVector Position{0, 0, 0};
  TAffineVector Direction{0, 1, 0};
  TAffineVector Up{0, 0, -1};  // facing (1, 0, 0)
  float Roll = 0;
  int Notices = 0, PositionChanges = 0;
  std::vector<std::string> Animations;
  int32_t Playing = -1;
  bool ProgressAllowed = true;
  std::function<float(float, float)> Height;
  std::function<void(const std::string&)> OnState;
  std::vector<std::string> Log;
};

// The running project as far as the track point record asks: the track point library.
class TProject : public TXProjectService {
 public:
  // Keep one alive at a time: the destructor clears the service and does not restore an earlier
  // one.
  TProject() { SetProjectService(this); }
  ~TProject() override { SetProjectService(nullptr); }
  TXProjectMode GetMode() const override { return pmRun; }
  double GetDeltaTime() const override { return 0; }
  double GetNewTime() const override { return 0; }
  int32_t GetSeason() const override { return 0; }
  TKVRCadencer* GetCadencer() const override { return nullptr; }
  int32_t GetMapWidth() const override { return 0; }
  int32_t GetMapHeight() const override { return 0; }
  TXTrackPointLibrary* GetTrackPointLibrary() const override { return Library; }
  TXWorld* GetWorld() const override { return World; }
  TXTrackPointLibrary* Library = nullptr;
  TXWorld* World = nullptr;
};

// The align extremes are stored as given, without comparing units, so the caller decides which is
// lowest or highest.
class TGroup : public TXGroupLink {
 public:
  void MemberMovementChanged(TXTrackPointOwner*, bool) override {}
  void CollectingPointReached(TXTrackPointOwner*, int32_t marker) override {
    Log.push_back("collecting " + std::to_string(marker));
  }
  void AlignPointReached(TXTrackPointOwner*, int32_t marker) override { Log.push_back("align " + std::to_string(marker)); }
  TXTrackPointOwner* GetFlagman() const override { return Flagman; }
  int32_t GetCollectingIndex() const override { return CollectingIndex; }
  int32_t GetAlignIndex() const override { return AlignIndex; }
  float GetOffsetX() const override { return 0; }
  float GetOffsetY() const override { return 0; }
  bool GetRandomOffset() const override { return false; }
  float GetMinY() const override { return MinY; }
  bool GetEnabledAlignToFlagman() const override { return EnabledAlign; }
  TXTrackPointOwner* GetUnitMinAlign() const override { return MinAlign; }
  void SetUnitMinAlign(TXTrackPointOwner* m) override { MinAlign = m; }
  TXTrackPointOwner* GetUnitMaxAlign() const override { return MaxAlign; }
  void SetUnitMaxAlign(TXTrackPointOwner* m) override { MaxAlign = m; }
  void MemberRayCastContactChanged(int32_t) override {}

  TXTrackPointOwner* Flagman = nullptr;
  TXTrackPointOwner *MinAlign = nullptr, *MaxAlign = nullptr;
  int32_t CollectingIndex = 0, AlignIndex = 0;
  float MinY = 0;
  bool EnabledAlign = false;
  std::vector<std::string> Log;
};

}  // namespace kvr::movetest
