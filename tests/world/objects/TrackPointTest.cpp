#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/files/KVRUnpackedBytes.h"
#include "core/rtl/RtlComponent.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "world/XWorldServices.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {
namespace {

// A game object as the track point sees it; it records what is asked of it.
class TOwner : public TComponent, public TXTrackPointOwner {
 public:
  explicit TOwner(std::vector<std::string>* log = nullptr) : FLog(log ? log : &OwnLog) {
    Track = std::make_unique<TXTrackPoint>(this);
  }
  std::string GetDescription() const override { return "Knight:knight1"; }
  TXTrackPoint* GetTrackPoint() const override { return Track.get(); }
  TXGroupLink* GetGroupLink() const override { return Group; }
  TAffineVector GetWorldPosition() const override { return Position; }
  TAffineVector LocalToWorld(const TAffineVector& p) const override {
    return {p.X + Position.X, p.Y + Position.Y, p.Z + Position.Z};
  }
  TAffineVector GetTransformedVirtualDirection() override { return Facing; }
  TXRelativeQuarter RelativeQuarterToPoint(const TAffineVector&, float fov) override {
    Log("quarter " + std::to_string(int(fov)));
    return rqLeft;
  }
  double GetLastProgressTime() const override { return LastProgressTime; }
  TXStateMachine* GetStateMachine() const override { return nullptr; }
  bool ExecuteState(const std::string& name) override {
    Log("state " + name);
    if (OnState) OnState(name);
    return true;
  }
  void ExecuteStateByIndex(int32_t index) override { Log("state #" + std::to_string(index)); }
  TXLODProxyActor* GetProxyActor() const override { return Proxy; }
  void SetFrameAnimation(const std::string& name, bool randomOffset, bool stopBlendFirst) override {
    Log("anim " + name + (randomOffset ? " random" : "") + (stopBlendFirst ? " stop" : ""));
  }
  void SetFrameAnimationIndex(int32_t index, bool randomOffset, bool stopBlendFirst) override {
    Log("anim #" + std::to_string(index) + (randomOffset ? " random" : "") + (stopBlendFirst ? " stop" : ""));
  }
  void RecordTrackProgress() override { Log("record"); }

  void Log(const std::string& line) { FLog->push_back(line); }

  std::unique_ptr<TXTrackPoint> Track;
  TXGroupLink* Group = nullptr;
  TAffineVector Position{0, 0, 0};
  TAffineVector Facing{1, 0, 0};
  double LastProgressTime = 0;
  TXLODProxyActor* Proxy = nullptr;
  std::function<void(const std::string&)> OnState;
  std::vector<std::string> OwnLog;

 private:
  std::vector<std::string>* FLog;
};

// A group that records its members' notices.
class TGroup : public TXGroupLink {
 public:
  explicit TGroup(std::vector<std::string>& log) : FLog(log) {}
  void MemberMovementChanged(TXTrackPointOwner* member, bool moving) override {
    // The member's mode is still the old one when the group hears of the change.
    const TXTrackPoint* track = member->GetTrackPoint();
    FLog.push_back(std::string("group ") + (moving ? "moving" : "stopped") +
                   (track ? " from " + std::to_string(int(track->GetMovementMode())) : ""));
  }
  void CollectingPointReached(TXTrackPointOwner*, int32_t marker) override {
    FLog.push_back("collecting " + std::to_string(marker));
  }
  void AlignPointReached(TXTrackPointOwner*, int32_t marker) override {
    FLog.push_back("align " + std::to_string(marker));
  }
  TXTrackPointOwner* GetFlagman() const override { return Flagman; }
  int32_t GetCollectingIndex() const override { return CollectingIndex; }
  int32_t GetAlignIndex() const override { return AlignIndex; }
  float GetOffsetX() const override { return OffsetX; }
  float GetOffsetY() const override { return OffsetY; }
  bool GetRandomOffset() const override { return RandomOffset; }
  float GetMinY() const override { return 0; }
  bool GetEnabledAlignToFlagman() const override { return false; }
  TXTrackPointOwner* GetUnitMinAlign() const override { return nullptr; }
  void SetUnitMinAlign(TXTrackPointOwner*) override {}
  TXTrackPointOwner* GetUnitMaxAlign() const override { return nullptr; }
  void SetUnitMaxAlign(TXTrackPointOwner*) override {}
  void MemberRayCastContactChanged(int32_t) override {}

  TXTrackPointOwner* Flagman = nullptr;
  int32_t CollectingIndex = 0, AlignIndex = 0;
  float OffsetX = 0, OffsetY = 0;
  bool RandomOffset = false;

 private:
  std::vector<std::string>& FLog;
};

// Wall cells as a wall keeps them: a position and an occupant each; releasing clears the
// occupant and the cell's links in the occupant's track point.
class TWallCells : public TXWallCellService {
 public:
  TWallCells() { SetWallCellService(this); }
  ~TWallCells() override { SetWallCellService(nullptr); }
  TXCastleWallCell* Add(const TAffineVector& position) {
    FCells.push_back(std::make_unique<TCell>(TCell{position, nullptr}));
    return reinterpret_cast<TXCastleWallCell*>(FCells.back().get());
  }
  TXTrackPointOwner* Occupant(TXCastleWallCell* cell) const { return Cell(cell).Occupant; }
  TAffineVector GetWallCellPosition(const TXCastleWallCell* cell) const override { return Cell(cell).Position; }
  void SetWallCellOccupant(TXCastleWallCell* cell, TXTrackPointOwner* occupant) override {
    Cell(cell).Occupant = occupant;
  }
  void ReleaseWallCell(TXCastleWallCell* cell) override {
    TCell& c = Cell(cell);
    if (c.Occupant)
      if (TXTrackPoint* track = c.Occupant->GetTrackPoint())
        for (TXCastleWallCell** link : {&track->ActiveWallCell, &track->WantWallCell, &track->OtherWallCell})
          if (*link == cell) *link = nullptr;
    c.Occupant = nullptr;
    ++Releases;
  }
  int Releases = 0;

 private:
  struct TCell {
    TAffineVector Position;
    TXTrackPointOwner* Occupant;
  };
  TCell& Cell(const TXCastleWallCell* cell) const {
    return *reinterpret_cast<TCell*>(const_cast<TXCastleWallCell*>(cell));
  }
  std::vector<std::unique_ptr<TCell>> FCells;
};

void AddPoints(TXTrackPoint& t, int n) {
  for (int i = 0; i < n; ++i) t.AddPoint({float(i * 10), 0, float(i)});
}

// ---- Points and their pool --------------------------------------------------------------------

TEST(TrackPointPool, RecordsComeBackClearedAndLastFreedFirst) {
  TOwner o;
  TXTrackPoint& t = *o.Track;
  AddPoints(t, 3);
  TXTrackPointPointInfo* a = t.GetPoint(0);
  TXTrackPointPointInfo* b = t.GetPoint(1);
  TXTrackPointPointInfo* c = t.GetPoint(2);
  b->CollectingIndex = 5;
  b->Tag = 3;
  t.DeletePoint(1);
  t.DeletePoint(7);  // outside: nothing
  ASSERT_EQ(t.GetPointCount(), 2);
  TXTrackPointPointInfo* again = t.InsertPoint(0, {1, 2, 3});
  EXPECT_EQ(again, b);
  EXPECT_EQ(again->CollectingIndex, 0);
  EXPECT_EQ(again->Tag, 0);
  EXPECT_EQ(t.GetPoint(0), b);
  EXPECT_FLOAT_EQ(t.GetPoint(0)->Position.Y, 2);

  // Clearing returns the last record first, so the first record is taken first again.
  t.ClearPoints();
  EXPECT_EQ(t.GetPointCount(), 0);
  EXPECT_EQ(t.AddPoint({}), b);
  EXPECT_EQ(t.AddPoint({}), a);
  EXPECT_EQ(t.AddPoint({}), c);
}

TEST(TrackPointPoints, FindCollectingPointAndDirections) {
  TOwner o;
  TXTrackPoint& t = *o.Track;
  t.AddPoint({0, 5, 0});
  t.AddPoint({0, 0, 4});
  t.AddPoint({3, 0, 4});
  t.GetPoint(1)->CollectingIndex = 2;
  t.GetPoint(2)->CollectingIndex = 2;
  EXPECT_EQ(t.FindCollectingPoint(2), 1);
  EXPECT_EQ(t.FindCollectingPoint(0), -1);
  EXPECT_EQ(t.FindCollectingPoint(1), -1);

  struct TCase {
    TXMovementMode Mode;
    int32_t Index;
    TAffineVector Direction;
  };
  const TCase cases[] = {
      {mmDoTrackOnce, 0, {0, 0, 1}},           // ground direction, height ignored
      {mmDoTrackOnce, 2, {1, 0, 0}},           // the last leg at the end of a once-only path
      {mmDoTrackListLoop, 2, {-0.6f, 0, -0.8f}},  // wraps to the first point
      {mmDoTrackListBounceBackward, 1, {0, 0, -1}},
      {mmDoTrackPosition, 1, {1, 0, 0}},       // the point itself: no direction
      {mmDoTrackOnce, 3, {1, 0, 0}},           // outside the path
      {mmDoTrackOnce, -1, {1, 0, 0}},
  };
  for (const TCase& k : cases) {
    t.SetMovementMode(k.Mode);
    const TAffineVector d = t.GetPointDirection(k.Index);
    EXPECT_NEAR(d.X, k.Direction.X, 1e-6) << int(k.Mode) << " " << k.Index;
    EXPECT_NEAR(d.Y, k.Direction.Y, 1e-6) << int(k.Mode) << " " << k.Index;
    EXPECT_NEAR(d.Z, k.Direction.Z, 1e-6) << int(k.Mode) << " " << k.Index;
  }
  t.SetCurrentPointIndex(2);
  EXPECT_NEAR(t.GetCurrentPointDirection().X, 1, 1e-6);
  t.SetCurrentPointIndex(0);
  EXPECT_NEAR(t.GetCurrentPointDirection().X, 1, 1e-6);
  EXPECT_NEAR(t.GetCurrentPointDirection().Z, 0, 1e-6);
}

// ---- Index and target -------------------------------------------------------------------------

TEST(TrackPointIndex, SetCurrentPointIndexClampsAfterComparingAndRunsStates) {
  struct TCase {
    int Points;
    int32_t Start;
    int32_t Argument;
    int32_t Result;
    std::vector<std::string> States;
  };
  const TCase cases[] = {
      {0, 0, 1, -1, {"state changed"}},  // empty path: -1, the state still runs
      {0, 0, 0, 0, {}},                  // equal before clamping: nothing
      {3, 1, 1, 1, {}},                  // already current: no state
      {3, 1, 9, 2, {"state changed"}},
      {3, 2, -4, 0, {"state changed", "state start"}},
  };
  for (const TCase& k : cases) {
    TOwner o;
    TXTrackPoint& t = *o.Track;
    AddPoints(t, k.Points);
    if (k.Start != 0) t.SetCurrentPointIndex(k.Start);
    t.OnStatePointChanged = "changed";
    t.OnStateStartPointReached = "start";
    t.SkipPoints = true;
    t.SkipFactor = 0.25f;
    o.OwnLog.clear();
    t.SetCurrentPointIndex(k.Argument);
    EXPECT_EQ(t.GetCurrentPointIndex(), k.Result) << k.Points << " " << k.Argument;
    EXPECT_EQ(o.OwnLog, k.States) << k.Points << " " << k.Argument;
    if (!k.States.empty()) {
      EXPECT_FLOAT_EQ(t.SkipFactor, 1.0f);
      if (k.Result >= 0) {
        EXPECT_FLOAT_EQ(t.Target.X, float(k.Result * 10));
      }
    }
  }
}

TEST(TrackPointIndex, NextPointIndexByModeAndTheMoversSequences) {
  struct TCase {
    TXMovementMode Mode;
    int32_t Current;
    int32_t Next;
  };
  const TCase cases[] = {
      {mmNone, 1, 2},          {mmDoTrackOnce, 2, 2},   {mmDoTrackListLoop, 2, 0},
      {mmDoTrackListLoop, 0, 1}, {mmDoTrackListBounceForward, 2, 0}, {mmDoTrackListBounceBackward, 0, 2},
      {mmDoTrackListBounceBackward, 2, 1}, {mmDoTrackPosition, 1, 1},
  };
  TOwner o;
  TXTrackPoint& t = *o.Track;
  AddPoints(t, 3);
  for (const TCase& k : cases) {
    t.SetMovementMode(k.Mode);
    t.SetCurrentPointIndex(k.Current);
    EXPECT_EQ(t.NextPointIndex(), k.Next) << int(k.Mode) << " " << k.Current;
  }
  // With the index outside the path the active mode is none: the index moves on as in a
  // once-only path.
  t.SetMovementMode(mmDoTrackListLoop);
  EXPECT_EQ(t.GetActiveMovementMode(), mmDoTrackListLoop);
  t.DeletePoint(2);
  t.DeletePoint(1);
  EXPECT_EQ(t.GetActiveMovementMode(), mmNone);
  EXPECT_EQ(t.NextPointIndex(), 0);
  t.SetExtPointEnabled(true);
  EXPECT_EQ(t.GetActiveMovementMode(), mmDoTrackListLoop);

  // The point-to-point sequences as the path mover walks them, flipping a bounce at its ends.
  auto walk = [](TXMovementMode mode) {
    TOwner owner;
    TXTrackPoint& track = *owner.Track;
    AddPoints(track, 3);
    track.SetMovementMode(mode);
    std::vector<int32_t> seen{track.GetCurrentPointIndex()};
    for (int step = 0; step < 5; ++step) {
      const int32_t i = track.GetCurrentPointIndex();
      if (track.GetMovementMode() == mmDoTrackListBounceForward && i == track.GetEndPointIndex())
        track.SetMovementMode(mmDoTrackListBounceBackward);
      else if (track.GetMovementMode() == mmDoTrackListBounceBackward && i == 0)
        track.SetMovementMode(mmDoTrackListBounceForward);
      track.SetCurrentPointIndex(track.NextPointIndex());
      seen.push_back(track.GetCurrentPointIndex());
    }
    return seen;
  };
  EXPECT_EQ(walk(mmDoTrackListLoop), (std::vector<int32_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(walk(mmDoTrackListBounceForward), (std::vector<int32_t>{0, 1, 2, 1, 0, 1}));
}

TEST(TrackPointIndex, ByModeMovesOnFromTheGivenIndex) {
  TOwner o;
  TXTrackPoint& t = *o.Track;
  AddPoints(t, 3);
  t.OnStatePointChanged = "changed";
  t.OnStateStartPointReached = "start";
  t.SetMovementMode(mmDoTrackListLoop);
  o.OwnLog.clear();
  t.SetCurrentPointIndexByMode(2);  // the point after 2 is 0, the index held before: nothing runs
  EXPECT_EQ(t.GetCurrentPointIndex(), 0);
  EXPECT_TRUE(o.OwnLog.empty());
  t.SetCurrentPointIndexByMode(0);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
  EXPECT_EQ(o.OwnLog, (std::vector<std::string>{"state changed"}));
  EXPECT_FLOAT_EQ(t.Target.X, 10);
  o.OwnLog.clear();
  t.SetCurrentPointIndexByMode(7);  // clamped to 2, then on to 0
  EXPECT_EQ(t.GetCurrentPointIndex(), 0);
  EXPECT_EQ(o.OwnLog, (std::vector<std::string>{"state changed", "state start"}));
}

TEST(TrackPointIndex, AStateMayFreeTheTrackPoint) {
  TOwner o;
  AddPoints(*o.Track, 3);
  o.Track->OnStatePointChanged = "changed";
  o.Track->OnStateStartPointReached = "start";
  o.Track->SetCurrentPointIndex(2);
  o.OnState = [&o](const std::string&) { o.Track.reset(); };
  o.Track->SetCurrentPointIndex(0);  // the first state frees it: the second must not run
  EXPECT_EQ(o.Track, nullptr);
  EXPECT_EQ(o.OwnLog.back(), "state changed");
}

TEST(TrackPointTarget, ExternalPointFlagmanAndTargetPosition) {
  std::vector<std::string> log;
  TGroup group(log);
  TOwner flagman, member;
  flagman.Position = {100, 0, 50};
  flagman.Track->AddFollowPoint({1, 0, -2});
  group.Flagman = &flagman;
  member.Group = &group;
  member.Position = {7, 0, 7};
  TXTrackPoint& t = *member.Track;
  AddPoints(t, 2);

  t.FollowTheFlagman = 0;
  t.UpdateTarget();
  EXPECT_FLOAT_EQ(t.Target.X, 101);
  EXPECT_FLOAT_EQ(t.Target.Z, 48);
  t.FollowTheFlagman = 5;  // no such follow point: the flagman's origin
  t.UpdateTarget();
  EXPECT_FLOAT_EQ(t.Target.X, 100);
  group.Flagman = &member;  // the flagman itself keeps to its own position
  t.UpdateTarget();
  EXPECT_FLOAT_EQ(t.Target.X, 7);

  t.FollowTheFlagman = -1;
  t.SetExtPoint({-3, 0, -3});
  EXPECT_FLOAT_EQ(t.Target.X, 0);  // not steered to yet: the current point
  t.SetExtPointEnabled(true);
  EXPECT_FLOAT_EQ(t.Target.X, -3);
  t.SetTargetPosition({4, 0, 4});
  EXPECT_FLOAT_EQ(t.GetExtPoint().X, 4);
  EXPECT_FLOAT_EQ(t.GetPoint(0)->Position.X, 0);
  t.SetExtPointEnabled(false);
  EXPECT_FLOAT_EQ(t.Target.X, 0);
  t.SetTargetPosition({4, 0, 4});
  EXPECT_FLOAT_EQ(t.GetPoint(0)->Position.X, 4);
  // With the index past the path (its point was deleted) the last point takes the position.
  t.SetCurrentPointIndex(1);
  t.DeletePoint(1);
  t.SetTargetPosition({9, 9, 9});
  EXPECT_FLOAT_EQ(t.GetPoint(0)->Position.X, 9);
}

TEST(TrackPointTarget, ArrivalTestsAndDistances) {
  std::vector<std::string> log;
  TGroup group(log);
  TOwner o;
  o.Group = &group;
  TXTrackPoint& t = *o.Track;
  t.AddPoint({0, 0, 0});
  t.AddPoint({0, 0, 10});
  t.AddPoint({0, 0, 20});
  t.AddPoint({0, 0, 30});
  t.GetPoint(1)->CollectingIndex = 1;
  t.GetPoint(2)->CollectingIndex = 2;

  o.Position = {0, 9, 0.5f};
  EXPECT_TRUE(t.IsStartPointIndex());
  EXPECT_FALSE(t.IsEndPointIndex());
  t.SetCurrentPointIndex(2);
  o.Position = {0, 0, 10.5f};
  EXPECT_TRUE(t.IsGreenPointIndex());
  o.Position = {0, 0, 11.5f};
  EXPECT_FALSE(t.IsGreenPointIndex());
  t.SetCurrentPointIndex(3);
  o.Position = {2.5f, 0, 30};
  EXPECT_FALSE(t.IsEndPointIndex());
  group.RandomOffset = true;
  group.OffsetX = 1.2f;
  group.OffsetY = 1.6f;  // widens the tolerance by 2
  EXPECT_TRUE(t.IsEndPointIndex());
  t.DeletePoint(3);  // the index is past the path now
  EXPECT_TRUE(t.IsEndPointIndex());

  t.AddPoint({0, 0, 30});
  EXPECT_EQ(t.GetMoveRelativeQuarter(), rqLeft);
  EXPECT_EQ(o.OwnLog.back(), "quarter 90");

  // From point 0 the walk stops before the point marked with the group's collecting index; the
  // alignment sum stops at the point marked with its alignment index.
  t.SetCurrentPointIndex(0);
  o.Position = {0, 0, -5};
  group.CollectingIndex = 2;
  group.AlignIndex = 1;
  t.UpdateDistances();
  EXPECT_FLOAT_EQ(t.DistanceToEnd, 25);    // 5 to the target, then the legs 0-1 and 1-2
  EXPECT_FLOAT_EQ(t.DistanceToAlign, 15);  // 5, then the leg 0-1
  group.CollectingIndex = 1;  // the walk stops at point 1
  t.UpdateDistances();
  EXPECT_FLOAT_EQ(t.DistanceToEnd, 15);
  group.CollectingIndex = 0;  // a marker beyond the group's collecting index: the path sum is dropped
  t.UpdateDistances();
  EXPECT_FLOAT_EQ(t.DistanceToEnd, 5);
  group.CollectingIndex = 5;
  group.AlignIndex = 5;
  t.SetExtPoint({0, 0, -8});
  t.SetExtPointEnabled(true);
  t.UpdateDistances();
  EXPECT_FLOAT_EQ(t.DistanceToEnd, 3 + 8 + 30);  // to the external point, on to the current point
  t.ClearPoints();
  t.UpdateDistances();
  EXPECT_FLOAT_EQ(t.DistanceToAlign, 3);
}

// ---- Movement modes ---------------------------------------------------------------------------

TEST(TrackPointModes, StartingAndStoppingSequences) {
  std::vector<std::string> log;
  TGroup group(log);
  TOwner o(&log);
  o.Group = &group;
  TXLODProxyActor proxy;
  proxy.SpeedFactor = 3;
  proxy.AnimationIndex = 4;
  o.Proxy = &proxy;
  o.LastProgressTime = 2.5;
  TXTrackPoint& t = *o.Track;
  AddPoints(t, 2);
  t.AnimationNameMove = "walk";
  t.AnimationNameStand = "idle";
  t.SetTargetRotatingMode(trmToTargetDirectionVector);
  t.CurrentSpeed = 4;
  t.AnimPhase = 5;
  t.GroupSlowed = true;
  log.clear();

  t.SetMovementMode(mmDoTrackOnce);
  // The rotation ends while the object moves already: no stand animation.
  EXPECT_EQ(log, (std::vector<std::string>{"group moving from 0", "record", "anim walk stop"}));
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackOnce);
  EXPECT_EQ(t.GetTargetRotatingMode(), trmNone);
  EXPECT_TRUE(t.CorrectInterval);
  EXPECT_FLOAT_EQ(proxy.SpeedFactor, 1);
  EXPECT_FLOAT_EQ(t.CurrentSpeed, 0);
  EXPECT_EQ(t.AnimPhase, 0);
  EXPECT_FALSE(t.GroupSlowed);
  // No project runs: the time since the owner's last step is minus its last progress time.
  EXPECT_FLOAT_EQ(t.TimeRemainder, 2.5f);

  log.clear();
  t.SetMovementMode(mmDoTrackOnce);
  EXPECT_TRUE(log.empty());

  t.FollowTheFlagman = 0;
  t.FollowAnimStand = "rest";
  t.SetMovementMode(mmNone);
  EXPECT_EQ(log, (std::vector<std::string>{"group stopped from 1", "record", "anim rest stop"}));
  EXPECT_EQ(t.AnimationNameStand, "rest");

  // A rotation stops the movement and plays the move animation; its end plays the stand one.
  log.clear();
  t.FollowTheFlagman = -1;
  t.SetMovementMode(mmDoTrackListLoop);
  o.Facing = {1, 0, 0};
  t.RotatingTargetVector = {0, 5, 1};
  log.clear();
  t.SetTargetRotatingMode(trmToTargetDirectionVector);
  EXPECT_EQ(t.GetMovementMode(), mmNone);
  EXPECT_NEAR(t.TurnAngle, 90, 1e-4);
  EXPECT_FALSE(t.CorrectInterval);
  EXPECT_EQ(log, (std::vector<std::string>{"group stopped from 2", "record", "anim walk stop"}));

  // A rotation that ends at rest restarts the animation the proxy shows, then the stand one; not
  // while a preset switch is pending.
  log.clear();
  t.SetTargetRotatingMode(trmNone);
  EXPECT_EQ(log, (std::vector<std::string>{"anim #4 stop", "anim rest stop"}));
  t.SetTargetRotatingMode(trmToTargetCoordinates);
  t.OnStatePresetSwitchReached = "switch";
  log.clear();
  t.SetTargetRotatingMode(trmNone);
  EXPECT_EQ(log, (std::vector<std::string>{"anim rest stop"}));
  EXPECT_EQ(t.TurnCycles, 1);
}

TEST(TrackPointModes, WallCellsAreTakenWithinTwoTenthsWhenStopping) {
  struct TCase {
    float Distance;
    bool Occupied;
  };
  for (const TCase& k : {TCase{0.15f, true}, TCase{0.3f, false}}) {
    TWallCells walls;
    TOwner o;
    TXTrackPoint& t = *o.Track;
    TXCastleWallCell* cell = walls.Add({5, 3, 5});
    o.Position = {5 + k.Distance, 0, 5};
    t.SetWantWallCell(cell);
    t.SetMovementMode(mmDoTrackOnce);
    t.SetMovementMode(mmNone);
    EXPECT_EQ(t.ActiveWallCell != nullptr, k.Occupied) << k.Distance;
    EXPECT_EQ(walls.Occupant(cell) == &o, k.Occupied) << k.Distance;
    EXPECT_EQ(t.WantWallCell, cell);
  }

  // Starting again, or wanting another cell, releases the occupied one.
  TWallCells walls;
  TOwner o;
  TXTrackPoint& t = *o.Track;
  TXCastleWallCell* first = walls.Add({0, 0, 0});
  TXCastleWallCell* second = walls.Add({9, 0, 9});
  t.SetWantWallCell(first);
  t.SetMovementMode(mmDoTrackOnce);
  t.SetMovementMode(mmNone);
  ASSERT_EQ(walls.Occupant(first), &o);
  t.SetWantWallCell(nullptr);  // no new cell: the active one stays
  EXPECT_EQ(t.ActiveWallCell, first);
  t.SetWantWallCell(second);
  EXPECT_EQ(walls.Occupant(first), nullptr);
  EXPECT_EQ(t.ActiveWallCell, nullptr);
  EXPECT_EQ(t.WantWallCell, second);
  o.Position = {9, 0, 9};
  t.SetMovementMode(mmDoTrackOnce);
  t.SetMovementMode(mmNone);
  ASSERT_EQ(walls.Occupant(second), &o);
  t.SetMovementMode(mmDoTrackOnce);
  EXPECT_EQ(walls.Occupant(second), nullptr);
  EXPECT_EQ(t.ActiveWallCell, nullptr);
  EXPECT_EQ(t.WantWallCell, nullptr);  // released by the wall
}

TEST(TrackPointLife, DestroyingAMovingMemberTellsTheGroupAndFreesItsCell) {
  std::vector<std::string> log;
  TGroup group(log);
  TWallCells walls;
  TOwner o(&log);
  o.Group = &group;
  TXCastleWallCell* cell = walls.Add({0, 0, 0});
  o.Track->SetWantWallCell(cell);
  o.Track->SetMovementMode(mmDoTrackOnce);
  o.Track->SetMovementMode(mmNone);
  o.Track->SetMovementMode(mmDoTrackOnce);
  o.Track->ActiveWallCell = cell;
  walls.SetWallCellOccupant(cell, &o);
  log.clear();
  o.Track.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"group stopped"}));
  EXPECT_EQ(walls.Occupant(cell), nullptr);
}

TEST(TrackPointLife, TargetObjectIsForgottenWhenFreed) {
  TOwner o;
  auto target = std::make_unique<TOwner>();
  o.Track->SetTargetObject(target.get());
  EXPECT_EQ(o.Track->GetTargetObject(), target.get());
  TXTrackPoint copy(&o);
  copy.Assign(o.Track.get());
  EXPECT_EQ(copy.GetTargetObject(), target.get());
  target.reset();
  EXPECT_EQ(o.Track->GetTargetObject(), nullptr);
  EXPECT_EQ(copy.GetTargetObject(), nullptr);
  // A rotation toward the freed object ends facing where it faces.
  o.Track->SetTargetRotatingMode(trmToTargetObject);
  EXPECT_NEAR(o.Track->TurnAngle, 0, 1e-4);
}

// ---- Copies -----------------------------------------------------------------------------------

TEST(TrackPointAssign, TheCopyKeepsItsPathWhenTheSourceIsCleared) {
  TOwner a, b;
  AddPoints(*a.Track, 3);
  a.Track->GetPoint(1)->CollectingIndex = 4;
  a.Track->GetPoint(2)->Tag = 9;
  a.Track->SetCurrentPointIndex(1);
  a.Track->SetOnStateEndPointReached("end");
  a.Track->SkipPoints = true;
  a.Track->ArrowAutoChangeDir = false;
  a.Track->FollowAnimMove = "follow";
  a.Track->MoveStep = 3;
  AddPoints(*b.Track, 1);

  b.Track->Assign(a.Track.get());
  a.Track->ClearPoints();
  AddPoints(*a.Track, 5);  // takes the freed records again
  for (int i = 0; i < 5; ++i) a.Track->GetPoint(i)->Position = {-1, -1, -1};

  TXTrackPoint& t = *b.Track;
  ASSERT_EQ(t.GetPointCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t.GetPoint(i)->Position.X, float(i * 10)) << i;
  EXPECT_EQ(t.GetPoint(1)->CollectingIndex, 4);
  EXPECT_EQ(t.GetPoint(2)->Tag, 9);
  EXPECT_EQ(t.GetCurrentPointIndex(), 1);
  EXPECT_EQ(t.GetOnStateEndPointReached(), "end");
  EXPECT_FLOAT_EQ(t.MoveStep, 3);
  // Smoothing, the follow settings and ArrowAutoChangeDir are not copied.
  EXPECT_FALSE(t.SkipPoints);
  EXPECT_TRUE(t.ArrowAutoChangeDir);
  EXPECT_EQ(t.FollowAnimMove, "");
  b.Track->ClearPoints();
  EXPECT_FLOAT_EQ(a.Track->GetPoint(0)->Position.X, -1);
  b.Track->Assign(b.Track.get());
  b.Track->Assign(nullptr);
}

// ---- The record -------------------------------------------------------------------------------

// The record laid out field by field, with its three optional parts as given.
std::string WriteRecord(const TXTrackPoint& t, int32_t extMarker, int32_t presetMarker, int32_t version) {
  TStringStream s;
  TXPropertyWriter w(s);
  w.Int(t.GetPointCount());
  for (int i = 0; i < t.GetPointCount(); ++i) w.Vector(t.GetPoint(i)->Position);
  w.Int(t.MoveStepInterval);
  w.Single(t.MoveStep);
  w.Int(t.TurnStepInterval);
  w.Single(t.TurnStep);
  w.String(t.AnimationNameMove);
  w.String(t.AnimationNameStand);
  w.Int(t.GetCurrentPointIndex());
  w.Byte(t.GetMovementMode());
  w.Single(t.EpsilonDistance);
  w.Single(t.EpsilonAngle);
  w.Byte(t.Options);
  w.String(t.OnStatePointChanged);
  w.String(t.GetOnStateEndPointReached());
  w.String(t.OnStateStartPointReached);
  w.String(t.GetOnStateCollectingPointReached());
  w.String(t.OnStateDistanceToPoint);
  w.Int(extMarker);
  if (extMarker != 0) {
    w.String(t.OnStateExtPointReached);
    w.Bool(t.GetExtPointEnabled());
    w.Vector(t.GetExtPoint());
  }
  w.Single(t.DistanceToPoint);
  w.Bool(t.Visible);
  w.Byte(t.GetTargetRotatingMode());
  w.Vector(t.RotatingTargetVector);
  w.Vector(t.RotatingTargetCoords);
  w.String(t.OnStateDirectionReached);
  w.Bool(t.Fly);
  w.Vector(t.ArrowStart);
  w.Vector(t.ArrowTarget);
  w.Vector(t.ArrowDirection);
  for (float f : {t.ArrowAngle, t.ArrowSpeed, t.ArrowSpeedFactor, t.ArrowReserved, t.ArrowTime,
                  t.ArrowTargetEpsilonDistance})
    w.Single(f);
  w.String(t.OnStateArrowTargetReached);
  w.Int(presetMarker);
  if (presetMarker == 1) {
    for (int i = 0; i < t.GetPointCount(); ++i) w.Int(t.GetPoint(i)->CollectingIndex);
    w.String("");
    w.Int(-1);
    w.Int(-1);
    w.String("");
    w.Single(t.CurrentSpeed);
    w.Single(t.DistanceToEnd);
    w.Single(t.DistanceToAlign);
    w.Byte(t.AnimPhase);
    w.Byte(t.AnimPhaseState);
    w.Byte(t.MovePhase);
    w.Bool(t.ScheduledProgress);
    w.Bool(t.CorrectInterval);
    w.Single(t.TargetSpeed);
    w.Single(t.NormalMoveStep);
    w.Bool(t.AlignmentToFlagman);
    w.Bool(t.GroupSlowed);
    w.String(t.OnStatePresetSwitchReached);
    w.String(t.PresetFBAnimation);
    w.Single(t.TurnAngle);
    w.Int(t.TurnCycles);
  }
  w.Single(t.TimeRemainder);
  w.Int(t.PathTag);
  w.Int(version);
  if (version > 0) {
    w.Bool(t.SkipPoints);
    w.Single(t.SkipFactor);
    w.Single(t.SkipEpsilon);
    w.Int(t.SkipQuadTree);
    w.Int(0);
  }
  if (version > 1)
    for (int i = 0; i < t.GetPointCount(); ++i) w.Byte(t.GetPoint(i)->Tag);
  return s.DataString();
}

std::string Saved(const TXTrackPoint& t) {
  TStringStream s;
  t.SaveToStream(&s);
  return s.DataString();
}

void Load(TXTrackPoint& t, const std::string& bytes) {
  TStringStream s(bytes);
  t.LoadFromStream(&s);
  EXPECT_EQ(s.Position(), int64_t(bytes.size()));
}

// Every stored field away from its default.
void FillAll(TXTrackPoint& t) {
  t.AddPoint({1, 2, 3});
  t.AddPoint({4, 5, 6});
  t.AddPoint({7, 8, 9});
  t.GetPoint(1)->CollectingIndex = 3;
  t.GetPoint(2)->Tag = 200;
  t.SetCurrentPointIndex(1);
  t.MoveStepInterval = 150;
  t.MoveStep = 2.5f;
  t.TurnStepInterval = 80;
  t.TurnStep = 45;
  t.AnimationNameMove = "run";
  t.AnimationNameStand = "stand";
  t.SetMovementMode(mmDoTrackListBounceBackward);
  t.EpsilonDistance = 0.5f;
  t.EpsilonAngle = 0.9f;
  t.Options = 7;
  t.OnStatePointChanged = "pc";
  t.SetOnStateEndPointReached("end");
  t.OnStateStartPointReached = "start";
  t.SetOnStateCollectingPointReached("collect");
  t.OnStateDistanceToPoint = "near";
  t.OnStateExtPointReached = "ext";
  t.SetExtPoint({-1, -2, -3});
  t.SetExtPointEnabled(true);
  t.DistanceToPoint = 6;
  t.Visible = true;
  t.RotatingTargetVector = {0, 0, 1};
  t.RotatingTargetCoords = {5, 0, 5};
  t.OnStateDirectionReached = "dir";
  t.Fly = true;
  t.ArrowStart = {1, 1, 1};
  t.ArrowTarget = {2, 2, 2};
  t.ArrowDirection = {0, 0.5f, 1};
  t.ArrowAngle = 45;
  t.ArrowSpeed = 10;
  t.ArrowSpeedFactor = 2;
  t.ArrowReserved = 3;
  t.ArrowTime = -1;
  t.ArrowTargetEpsilonDistance = 0.25f;
  t.OnStateArrowTargetReached = "landed";
  t.CurrentSpeed = 1.5f;
  t.DistanceToEnd = 20;
  t.DistanceToAlign = 10;
  t.AnimPhase = 5;
  t.AnimPhaseState = 2;
  t.MovePhase = 6;
  t.ScheduledProgress = true;
  t.CorrectInterval = false;
  t.TargetSpeed = 1.25f;
  t.NormalMoveStep = 2.5f;
  t.AlignmentToFlagman = true;
  t.GroupSlowed = true;
  t.OnStatePresetSwitchReached = "switched";
  t.PresetFBAnimation = "salute";
  t.TurnAngle = 30;
  t.TurnCycles = 3;
  t.TimeRemainder = 0.125f;
  t.PathTag = 77;
  t.SkipPoints = true;
  t.SkipFactor = 0.5f;
  t.SkipEpsilon = 0.01f;
  t.SkipQuadTree = 2;
}

TEST(TrackPointRecord, RoundTripsEveryField) {
  TOwner a;
  FillAll(*a.Track);
  const std::string bytes = Saved(*a.Track);
  EXPECT_EQ(bytes, WriteRecord(*a.Track, 1, 1, 2));

  TOwner b;
  AddPoints(*b.Track, 5);
  Load(*b.Track, bytes);
  EXPECT_EQ(Saved(*b.Track), bytes);
  TXTrackPoint& t = *b.Track;
  ASSERT_EQ(t.GetPointCount(), 3);
  EXPECT_EQ(t.GetPoint(1)->CollectingIndex, 3);
  EXPECT_EQ(t.GetPoint(2)->Tag, 200);
  EXPECT_EQ(t.GetMovementMode(), mmDoTrackListBounceBackward);
  EXPECT_EQ(t.CurrentPreset, nullptr);
  EXPECT_EQ(t.CurrentMoveInfo, nullptr);
  EXPECT_FLOAT_EQ(t.Target.X, -1);  // the read ends with UpdateTarget: the external point

  // A rotation stops the movement, so it round trips on its own.
  TOwner r, r2;
  r.Track->SetTargetRotatingMode(trmToTargetCoordinates);
  Load(*r2.Track, Saved(*r.Track));
  EXPECT_EQ(r2.Track->GetTargetRotatingMode(), trmToTargetCoordinates);

  // A fresh track point: no points, empty names, no preset (an empty name and -1 twice).
  TOwner c;
  const std::string fresh = Saved(*c.Track);
  EXPECT_EQ(fresh.size(), 274u);
  EXPECT_EQ(fresh.substr(186, 16), std::string("\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0\0\0\0", 16));
}

TEST(TrackPointRecord, OlderRecordsWithoutTheOptionalBlocksKeepThePresentValues) {
  TOwner a;
  FillAll(*a.Track);
  const std::string old = WriteRecord(*a.Track, 0, 0, 0);

  TOwner b;
  TXTrackPoint& t = *b.Track;
  t.OnStateExtPointReached = "mine";
  t.SetExtPoint({8, 8, 8});
  t.TurnCycles = 11;
  t.OnStatePresetSwitchReached = "kept";
  t.SkipFactor = 0.75f;
  t.SkipQuadTree = 4;
  Load(t, old);
  EXPECT_EQ(t.GetPointCount(), 3);
  EXPECT_EQ(t.AnimationNameMove, "run");
  EXPECT_EQ(t.OnStateArrowTargetReached, "landed");
  EXPECT_FLOAT_EQ(t.TimeRemainder, 0.125f);
  EXPECT_EQ(t.PathTag, 77);
  EXPECT_EQ(t.OnStateExtPointReached, "mine");
  EXPECT_FALSE(t.GetExtPointEnabled());
  EXPECT_FLOAT_EQ(t.GetExtPoint().X, 8);
  EXPECT_EQ(t.TurnCycles, 11);
  EXPECT_EQ(t.OnStatePresetSwitchReached, "kept");
  EXPECT_FLOAT_EQ(t.SkipFactor, 0.75f);
  EXPECT_EQ(t.SkipQuadTree, 4);
  EXPECT_EQ(t.GetPoint(1)->CollectingIndex, 0);
  EXPECT_EQ(t.GetPoint(2)->Tag, 0);

  // Version 1 has the smoothing fields but no tags.
  Load(t, WriteRecord(*a.Track, 1, 1, 1));
  EXPECT_FLOAT_EQ(t.SkipFactor, 0.5f);
  EXPECT_EQ(t.GetPoint(1)->CollectingIndex, 3);
  EXPECT_EQ(t.GetPoint(2)->Tag, 0);
}

TEST(TrackPointRecord, ADamagedRecordFailsBeforeTheTrackPointChanges) {
  TOwner a;
  FillAll(*a.Track);
  const std::string bytes = Saved(*a.Track);

  TOwner b;
  TXTrackPoint& t = *b.Track;
  AddPoints(t, 2);
  t.AnimationNameMove = "kept";
  const std::string before = Saved(t);
  auto fails = [&](const std::string& input) {
    TStringStream s(input);
    try {
      t.LoadFromStream(&s);
    } catch (const EReadError&) {
      return s.Position() == 0 && Saved(t) == before;
    }
    return false;
  };
  for (size_t n = 0; n < bytes.size(); ++n) ASSERT_TRUE(fails(bytes.substr(0, n))) << n;

  std::string counts = bytes;
  counts.replace(0, 4, std::string("\xFF\xFF\xFF\x7F", 4));  // a point count the bytes cannot hold
  EXPECT_TRUE(fails(counts));
  const size_t moveName = 4 + 3 * 12 + 16;  // after the count, three points and four settings
  std::string length = bytes;
  length.replace(moveName, 4, std::string("\0\0\0\x40", 4));  // the move animation's length
  EXPECT_TRUE(fails(length));
  std::string mode = bytes;
  mode[moveName + 4 + 3 + 4 + 5 + 4] = 6;  // no such movement mode
  EXPECT_TRUE(fails(mode));

  TXTrackPoint none(nullptr);
  none.LoadFromStream(nullptr);
  none.SaveToStream(nullptr);
}

// Skipping reads what loading reads: a whole record of any version ends where loading ends, and
// every cut or damaged record that loading refuses is refused too.
TEST(TrackPointRecord, SkippingEndsWhereLoadingEndsAndRefusesWhatItRefuses) {
  TOwner a;
  FillAll(*a.Track);
  const std::string full = Saved(*a.Track);
  auto ending = [](const std::string& input, bool skip) -> int64_t {
    TStringStream s(input);
    try {
      if (skip) {
        TXTrackPoint::SkipRecord(s);
      } else {
        TOwner o;
        o.Track->LoadFromStream(&s);
      }
    } catch (const EReadError&) {
      return -1;
    }
    return s.Position();
  };
  TOwner fresh;
  const std::string tail = "after";
  for (const std::string& record :
       {full, WriteRecord(*a.Track, 0, 0, 0), WriteRecord(*a.Track, 1, 1, 1), Saved(*fresh.Track)}) {
    EXPECT_EQ(ending(record + tail, true), int64_t(record.size()));
    EXPECT_EQ(ending(record + tail, false), int64_t(record.size()));
  }
  for (size_t n = 0; n < full.size(); ++n) ASSERT_EQ(ending(full.substr(0, n), true), -1) << n;
  std::string mode = full;
  mode[4 + 3 * 12 + 16 + 4 + 3 + 4 + 5 + 4] = 6;  // no such movement mode
  EXPECT_EQ(ending(mode, false), -1);
  EXPECT_EQ(ending(mode, true), -1);
  // Any one byte changed (a count, a length, an enumeration, a block marker or the version made
  // another value, or a plain field) ends both at the same place or makes both fail.
  int refused = 0;
  for (const std::string& record : {full, WriteRecord(*a.Track, 0, 0, 0)})
    for (size_t at = 0; at < record.size(); ++at)
      for (const char value : {'\x00', '\x01', '\x02', '\x06', '\x7F', '\xFF'}) {
        std::string changed = record + tail;
        changed[at] = value;
        const int64_t loaded = ending(changed, false);
        ASSERT_EQ(ending(changed, true), loaded) << "byte " << at << " set to " << int(uint8_t(value));
        refused += loaded < 0;
      }
  EXPECT_GT(refused, 0);
}

// A stream that keeps its bytes to itself and hands them out a few at a time, so readers copy them.
class TTrickleStream : public TStream {
public:
  explicit TTrickleStream(std::string AData) : FInner(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override { return FInner.Read(ABuffer, ACount > 3 ? 3 : ACount); }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return FInner.Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FInner.Seek(AOffset, AOrigin); }

private:
  TStringStream FInner;
};

// Skipping reads the bytes where the stream keeps them or copies them; either way a whole record
// ends at the same place behind what came before it, and a cut or damaged one is refused with the
// track point's message, the stream left where the record starts.
TEST(TrackPointRecord, SkippingEndsAndRefusesAlikeOnEveryKindOfStream) {
  TOwner a;
  FillAll(*a.Track);
  const std::string full = Saved(*a.Track);
  const std::string lead = "lead";
  struct TEnding {
    int64_t At;
    std::string Error;
    bool operator==(const TEnding&) const = default;
  };
  auto skip = [&](TStream& AStream) {
    AStream.Seek(int64_t(lead.size()), soBeginning);
    try {
      TXTrackPoint::SkipRecord(AStream);
    } catch (const EReadError& e) {
      return TEnding{AStream.Position(), e.Message()};
    }
    return TEnding{AStream.Position(), ""};
  };
  auto endings = [&](const std::string& ARecord) {
    const std::string bytes = lead + ARecord;
    TStringStream text(bytes);
    TKVRUnpackedStream unpacked(TKVRUnpackedBytes::CopyOf(bytes.data(), bytes.size()));
    TTrickleStream trickle(bytes);
    return std::vector<TEnding>{skip(text), skip(unpacked), skip(trickle)};
  };
  std::string mode = full;
  mode[4 + 3 * 12 + 16 + 4 + 3 + 4 + 5 + 4] = 6;  // no such movement mode
  std::string length = full;
  length.replace(4 + 3 * 12 + 16, 4, std::string("\0\0\0\x40", 4));  // the move animation's length
  std::string points = full;
  points.replace(0, 4, std::string("\xFF\xFF\xFF\xFF", 4));  // a negative point count
  // Each case's bytes and the length of the record they start with (-1: refused).
  struct TCase {
    const char* Name;
    std::string Bytes;
    int64_t Length;
  };
  const std::string old = WriteRecord(*a.Track, 0, 0, 0), fresh = Saved(*TOwner().Track);
  std::vector<TCase> cases = {{"full", full + "after", int64_t(full.size())},
                              {"version 0", old, int64_t(old.size())},
                              {"fresh", fresh, int64_t(fresh.size())},
                              {"mode", mode, -1},
                              {"length", length, -1},
                              {"points", points, -1}};
  for (size_t n = 0; n < full.size(); n += 7) cases.push_back({"cut", full.substr(0, n), -1});
  for (const TCase& c : cases) {
    const std::vector<TEnding> e = endings(c.Bytes);
    const bool whole = c.Length >= 0;
    EXPECT_EQ(e[0].At, int64_t(lead.size()) + (whole ? c.Length : 0)) << c.Name << " " << c.Bytes.size();
    EXPECT_EQ(e[0].Error, whole ? "" : "Stream read error (track point)") << c.Name << " " << c.Bytes.size();
    EXPECT_EQ(e[1], e[0]) << c.Name << " " << c.Bytes.size();
    EXPECT_EQ(e[2], e[0]) << c.Name << " " << c.Bytes.size();
  }
}

}  // namespace
}  // namespace kvr
