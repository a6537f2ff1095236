// Camera tracks: the binary block against hand-written bytes, ".cam" round trips, refusal of damaged
// blocks, and smooth and point-by-point playback driven by a manual cadencer on an external clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/game/XCameraTrack.h"
#include "render/scene/KVRCadencer.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRObjects.h"
#include "tests/render/KVRFreedProbe.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

// Little-endian byte builder for fixtures.
struct TBytes {
  std::string B;
  TBytes& U8(uint8_t v) { B.push_back(static_cast<char>(v)); return *this; }
  // The value's bytes are appended as they lie in memory, so the fixture is little-endian because
  // the host is; I32(1) gives 01 00 00 00.
  TBytes& I32(int32_t v) { B.append(reinterpret_cast<const char*>(&v), 4); return *this; }
  TBytes& F32(float v) { B.append(reinterpret_cast<const char*>(&v), 4); return *this; }
  // A string is a 4-byte length followed by its characters without a terminator, so "ab" takes 6
  // bytes.
  TBytes& Str(const std::string& s) { I32(static_cast<int32_t>(s.size())); B += s; return *this; }
};

std::string Saved(const TXCameraTrackList& list) {
  TMemoryStream s;
  list.SaveToStream(&s);
  return std::string(s.View());
}

bool LoadBytes(TXCameraTrackList& list, const std::string& bytes) {
  TStringStream s(bytes);
  return list.LoadFromStream(&s);
}

// One track "ab" of one point with every field distinct from its default.
std::string OneTrackFixture() {
  // The layout is a 5-byte list header, the name at offset 5, the point count at 11, the 45-byte
  // point at 15 and 46 bytes of track settings at 60. The damaged-block test patches by these
  // offsets, so a change here has to be carried over there.
  TBytes b;
  b.U8(0).I32(1);  // Enable off, one track
  b.Str("ab").I32(1);
  // In each pair of mode bytes the target's comes before the camera's, and the two differ, so a
  // loader that swapped them would fail the checks on lmSpline and amSqrt.
  b.U8(rmAfterMove).U8(lmLerp).U8(lmSpline).U8(amSin).U8(amSqrt);
  b.F32(1).F32(2).F32(3).F32(-4).F32(5.5f).F32(6);
  b.I32(250).F32(2).I32(50).F32(0.5f);
  // The start and end points -1 and 7 lie outside a track of one point: the stored fields keep
  // them, while the index getters clamp both to 0.
  b.U8(0).I32(200).F32(3).I32(400).F32(4).F32(0.25f).I32(-1).I32(7);  // point by point
  // The distance 12 survives loading only because the flag that starts the line above is 0; a
  // smooth track would come back with its distance cleared.
  b.F32(12).F32(13).U8(mmDoTrackListLoop).F32(1.5f).F32(2.5f);
  return b.B;
}

TEST(CameraTrack, BinaryBlockMatchesHandWrittenBytes) {
  const std::string fixture = OneTrackFixture();
  ASSERT_EQ(fixture.size(), 5u + (4 + 2) + 4 + 45 + 46);
  TXCameraTrackList list;
  ASSERT_TRUE(LoadBytes(list, fixture));
  EXPECT_FALSE(list.Enable());
  ASSERT_EQ(list.GetCount(), 1);
  TXCameraTrack* t = list.GetTrack(0);
  EXPECT_EQ(t->Name, "ab");
  EXPECT_FALSE(t->Smooth);
  EXPECT_EQ(t->SmoothMoveStepInterval, 200);
  EXPECT_EQ(t->SmoothLocalMoveStep, 4.0f);
  EXPECT_EQ(t->AccelerationFactor, 0.25f);
  EXPECT_EQ(t->SmoothStartPoint, -1);
  EXPECT_EQ(t->GetSmoothStartIndex(), 0);
  EXPECT_EQ(t->SmoothEndPoint, 7);
  EXPECT_EQ(t->GetSmoothEndIndex(), 0) << "clamped to the last point";
  EXPECT_EQ(t->MovementMode, mmDoTrackListLoop);
  EXPECT_EQ(t->TargetTravelled(), 12.0f) << "a point-by-point track keeps its distances";
  EXPECT_EQ(t->CameraRunTime(), 2.5f);
  TXCameraTrackPoint* p = t->GetPoint(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->RotationMode, rmAfterMove);
  EXPECT_EQ(p->LerpModeCameraMove, lmSpline);
  EXPECT_EQ(p->AccelerationModeCameraMove, amSqrt);
  EXPECT_EQ(p->CameraCoord.Y(), 5.5f);
  EXPECT_EQ(p->TargetMoveStepInterval, 250);
  EXPECT_EQ(p->CameraMoveStep, 0.5f);
  // And back to the same bytes.
  EXPECT_EQ(Saved(list), fixture);
}

TEST(CameraTrack, CamFileRoundTripsEveryField) {
  TXCameraTrackList list;
  TXCameraTrack* a = list.AddTrack();
  a->Name = "Intro";
  for (int i = 0; i < 3; ++i) {
    TXCameraTrackPoint* p = a->AddPoint();
    p->TargetCoord.SetPoint(10.0f * i, 0, 1);
    p->CameraCoord.SetPoint(0, 5, 7.0f * i);
    // Casting the loop index gives each point another mode: rotation modes 0 to 2 and acceleration
    // modes 1 to 3, so point 1 holds amSqr, which is checked after loading.
    p->RotationMode = static_cast<TXRotationMode>(i);
    p->AccelerationModeMove = static_cast<TXAccelerationMode>(i + 1);
    p->TargetMoveStep = 2.0f + i;
  }
  a->SmoothEndPoint = 2;
  a->SetPlayMode(mmDoTrackOnce);
  a->Progress(0.5);  // a smooth run in progress: distances and run times are not zero
  ASSERT_GT(a->TargetTravelled(), 0.0f);
  TXCameraTrack* b = list.AddTrack();
  b->Name = "second";
  // This switches the track to point-by-point playback, which shows up as Smooth being false once
  // the file is loaded.
  b->SetNoLeadIn(false);
  b->AddPoint()->CameraCoord.SetPoint(1, 2, 3);
  list.SetEnable(false);

  test::TempDir dir;
  const std::string name = (dir.Path() / "tracks.cam").string();
  ASSERT_TRUE(list.SaveToFile(name));
  const std::string saved = test::ReadFileBytes(name);
  // A save that cannot begin (below a file) answers false; one that cannot replace its target (a
  // folder) raises; the saved file stays either way.
  EXPECT_FALSE(TXCameraTrackList().SaveToFile(name + "/below.cam"));
  EXPECT_THROW(TXCameraTrackList().SaveToFile(dir.Path().string()), Exception);
  EXPECT_EQ(test::ReadFileBytes(name), saved);
  TXCameraTrackList back;
  // The track "old" must be gone afterwards: loading replaces the contents of the list and does
  // not append, so two tracks are left, not three.
  back.AddTrack()->Name = "old";
  ASSERT_TRUE(back.LoadFromFile(name));
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_FALSE(back.Enable());
  TXCameraTrack* a2 = back.GetTrack(0);
  EXPECT_EQ(a2->Name, "Intro");
  EXPECT_EQ(a2->GetPointCount(), 3);
  EXPECT_EQ(a2->GetPoint(2)->CameraCoord.Z(), 14.0f);
  EXPECT_EQ(a2->GetPoint(1)->AccelerationModeMove, amSqr);
  EXPECT_EQ(a2->GetPoint(2)->TargetMoveStep, 4.0f);
  EXPECT_EQ(a2->MovementMode, mmDoTrackOnce);
  EXPECT_EQ(a2->TargetTravelled(), 0.0f) << "a smooth track restarts its run on loading";
  EXPECT_EQ(a2->TargetRunTime(), a->TargetRunTime()) << "run times are kept";
  EXPECT_FALSE(back.GetTrack(1)->Smooth);
  // The loaded list saves the saved bytes again, apart from the cleared distances.
  TXCameraTrackList again;
  again.LoadFromStream(nullptr);
  TMemoryStream s;
  back.SaveToStream(&s);
  // Saving leaves the position at the end of the written bytes, and loading reads from the current
  // position, so the stream is rewound first.
  s.SetPosition(0);
  ASSERT_TRUE(again.LoadFromStream(&s));
  EXPECT_EQ(Saved(again), Saved(back));
  // A missing file leaves the list as it was.
  EXPECT_FALSE(back.LoadFromFile((dir.Path() / "missing.cam").string()));
  EXPECT_EQ(back.GetCount(), 2);
}

TEST(CameraTrack, DamagedBlocksAreRefusedAndLeaveTheList) {
  const std::string good = OneTrackFixture();
  // Overwrites as many bytes as the replacement has, so the block keeps its 106 bytes and the
  // offsets behind the patch stay right. Each case therefore differs from a valid block in one
  // value only.
  auto patched = [&](size_t at, const TBytes& with) {
    std::string s = good;
    s.replace(at, with.B.size(), with.B);
    return s;
  };
  const size_t nameAt = 5, pointCountAt = 5 + 4 + 2, pointAt = pointCountAt + 4;
  // From the point at 15, 45 bytes of point, 1 smooth flag, 28 bytes for seven 4-byte settings and
  // 8 for two distances lead to the movement mode at 97.
  const size_t modeAt = pointAt + 45 + 1 + 7 * 4 + 8;
  struct TCase {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"huge track count", patched(1, TBytes().I32(0x7FFFFFFF))},
      {"negative track count", patched(1, TBytes().I32(-1))},
      {"two tracks announced, one present", patched(1, TBytes().I32(2))},
      {"name longer than the block", patched(nameAt, TBytes().I32(1000))},
      {"negative name length", patched(nameAt, TBytes().I32(-2))},
      {"point count beyond the block", patched(pointCountAt, TBytes().I32(2))},
      {"negative point count", patched(pointCountAt, TBytes().I32(-1))},
      {"unknown rotation mode", patched(pointAt, TBytes().U8(4))},
      {"unknown acceleration mode", patched(pointAt + 4, TBytes().U8(9))},
      {"unknown movement mode", patched(modeAt, TBytes().U8(6))},
  };
  // Starts from a list with one named track and Enable on. The fixture's first byte turns Enable
  // off, so a loader that assigned fields before it had read the whole block would be caught by
  // the last check.
  auto refused = [](const std::string& bytes, const std::string& what) {
    TXCameraTrackList list;
    list.AddTrack()->Name = "kept";
    EXPECT_FALSE(LoadBytes(list, bytes)) << what;
    // ASSERT leaves only this lambda, so the remaining cases still run; it keeps GetTrack(0) from
    // being used on a list that lost its track.
    ASSERT_EQ(list.GetCount(), 1) << what;
    EXPECT_EQ(list.GetTrack(0)->Name, "kept") << what;
    EXPECT_TRUE(list.Enable()) << what;
  };
  for (const TCase& c : cases) refused(c.bytes, c.what);
  for (size_t n = 0; n < good.size(); ++n) refused(good.substr(0, n), "truncated to " + std::to_string(n));
  // A block followed by other data reads just itself.
  TStringStream s(good + "tail");
  TXCameraTrackList list;
  ASSERT_TRUE(list.LoadFromStream(&s));
  // The position has to stop at 106, directly before "tail", or data stored behind the list could
  // not be read.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(good.size()));
}

TEST(CameraTrack, EasingPointsAndTrackSelection) {
  EXPECT_FLOAT_EQ(XAccelerate(amLinear, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(XAccelerate(amSin, 0.5f), 0.5f);
  // The sine easing equals (1 - cos(pi * x)) / 2: at 0.25 that is (1 - 0.70710678) / 2 =
  // 0.14644661, and at 0.5 it meets the linear one.
  EXPECT_FLOAT_EQ(XAccelerate(amSin, 0.25f), 0.14644661f);
  EXPECT_FLOAT_EQ(XAccelerate(amSqr, 0.5f), 0.25f);
  EXPECT_NEAR(XAccelerate(amSqrt, 0.5f), 0.70710678f, 1e-6);

  TXCameraTrackList list;
  TXCameraTrack* t = list.AddTrack();
  EXPECT_EQ(t->GetCurrentPointIndex(), -1);
  EXPECT_EQ(t->InsertPoint(0), nullptr);
  for (int i = 0; i < 4; ++i) t->AddPoint();
  EXPECT_EQ(t->InsertPoint(4), nullptr) << "inserting at the count is AddPoint's job";
  TXCameraTrackPoint* inserted = t->InsertPoint(1);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(t->GetPoint(1), inserted);
  t->DeletePoint(1);
  t->DeletePoint(9);
  EXPECT_EQ(t->GetPointCount(), 4);
  t->SetCurrentPointIndex(10);
  EXPECT_EQ(t->GetCurrentPointIndex(), 3);

  // With four points, index 3 is the last. There a single run stays, a loop goes to 0 and a
  // forward bounce turns to 2, while a backward bounce at 0 turns to 1.
  struct TNext {
    TXMovementMode mode;
    int32_t current, next;
  } next[] = {
      {mmDoTrackOnce, 1, 2},          {mmDoTrackOnce, 3, 3},
      {mmDoTrackListLoop, 3, 0},      {mmDoTrackListBounceForward, 3, 2},
      {mmDoTrackListBounceBackward, 0, 1}, {mmDoTrackListBounceBackward, 2, 1},
      {mmDoTrackPosition, 1, 0},      {mmNone, -1, 0},
  };
  for (const TNext& n : next) {
    t->MovementMode = n.mode;
    t->SetCurrentPointIndex(n.current);
    EXPECT_EQ(t->GetNextPointIndex(), n.next) << int(n.mode) << " from " << n.current;
  }

  list.AddTrack()->Name = "Fly";
  // For tracks, unlike points, an index past the end is not clamped, and no track is selected.
  list.SetCurrentTrackIndex(5);
  EXPECT_EQ(list.CurrentTrackIndex(), -1);
  EXPECT_EQ(list.CurrentTrackName(), "");
  list.SetCurrentTrackName("fLY");
  EXPECT_EQ(list.CurrentTrackIndex(), 1);
  list.SetCurrentTrackName("nothing");
  EXPECT_EQ(list.CurrentTrackName(), "Fly");
  EXPECT_EQ(list.GetTrackByName("FLY"), list.GetTrack(1));
  EXPECT_EQ(list.IndexOfTrack(t), 0);
  // "Fly" moves from index 1 to index 0 here, so a selection kept as a bare number would now point
  // past the end.
  list.DeleteTrack(0);
  EXPECT_EQ(list.CurrentTrackName(), "Fly") << "the selection follows its track";
}

// A camera looking at a dummy, a list on a manual cadencer driven by an external clock.
struct TRig {
  // Members are destroyed in reverse order, so the list goes first, while the camera and the
  // cadencer it was given still exist.
  TKVRCadencer Cadencer;
  TKVRCamera Camera;
  TKVRDummyCube Target;
  TXCameraTrackList List;
  double Time = 0;
  TRig() {
    Cadencer.SetMode(cmManual);
    Cadencer.SetTimeReference(cmExternal);
    Cadencer.Reset();  // the clock starts at 0
    Camera.SetTargetObject(&Target);
    List.SetCamera(&Camera);
    List.SetCadencer(&Cadencer);
  }
  // Plays whole steps up to t and goes on from where the last call stopped, so a time already
  // passed plays nothing. The 1e-9 makes up for rounding in the summed Time; without it, a run in
  // steps of 0.05 could end one step short.
  void RunTo(double t, double step) {
    while (Time + step <= t + 1e-9) {
      Time += step;
      Cadencer.SetCurrentTime(Time);
      Cadencer.Progress();
    }
  }
  // The target flies 100 units along X while the camera flies 50 along Z at height 10. When both
  // take the same time, the camera has covered half the target's distance at each moment.
  TXCameraTrack* StraightSmoothTrack() {
    TXCameraTrack* t = List.AddTrack();
    t->AddPoint()->CameraCoord.SetPoint(0, 10, 0);
    TXCameraTrackPoint* end = t->AddPoint();
    end->TargetCoord.SetPoint(100, 0, 0);
    end->CameraCoord.SetPoint(0, 10, 50);
    t->SmoothEndPoint = 1;
    List.SetCurrentTrackIndex(List.IndexOfTrack(t));
    return t;
  }
};

// TestRate is a plain function without captures, so the rate it returns and the clock it was last
// given pass through these globals.
float GRate = 1;
const TXDateTimeManager* GRateClock = nullptr;
float TestRate(const TXDateTimeManager* m) {
  GRateClock = m;
  return GRate;
}

TEST(CameraTrack, SmoothRunRampsCruisesAndStops) {
  TRig rig;
  TXCameraTrack* t = rig.StraightSmoothTrack();
  t->SetTargetDuration(16);  // the camera path (length 50) lasts as long as the target path
  EXPECT_NEAR(t->GetTargetDuration(), 16.0f, 1e-3);
  t->SetPlayMode(mmDoTrackOnce);
  EXPECT_NEAR(t->TargetPathLength(), 100.0f, 1e-3);
  EXPECT_NEAR(t->GetPositionDuration(), 16.0f, 1e-4) << "speed 10, ramps of 6 s";
  // Speed 10 with ramps of 6 s: 30 after the first ramp, 40 more while cruising, 30 in the last.
  // Steps of 0.05 s add at most half a step's distance (0.25) to the ramp.
  struct TAt {
    double time;
    float x, cameraZ;
  } at[] = {{3, 7.5f, 3.75f}, {6, 30, 15}, {8, 50, 25}, {13, 92.5f, 46.25f}, {16, 100, 50}};
  // The times must ascend, since the clock only runs forward. Halfway through the ramp the
  // distance is 0.5 * (10 / 6) * 3 * 3 = 7.5, and 3 s before the end the same 7.5 is still to go,
  // hence 92.5 at 13 s.
  for (const TAt& a : at) {
    rig.RunTo(a.time, 0.05);
    EXPECT_NEAR(rig.Target.Position()->X(), a.x, 0.3) << "at " << a.time;
    EXPECT_NEAR(rig.Camera.Position()->Z(), a.cameraZ, 0.2) << "at " << a.time;
    EXPECT_NEAR(rig.Camera.Position()->Y(), 10.0f, 1e-3);
  }
  rig.RunTo(16.5, 0.05);
  EXPECT_EQ(t->MovementMode, mmNone) << "a track played once ends";
  const float x = rig.Target.Position()->X();
  rig.RunTo(17, 0.05);
  EXPECT_EQ(rig.Target.Position()->X(), x);
  // Disabled, the list plays nothing.
  t->SetPlayMode(mmDoTrackListLoop);
  rig.List.SetEnable(false);
  rig.RunTo(18, 0.05);
  EXPECT_EQ(t->TargetTravelled(), 0.0f);
}

TEST(CameraTrack, SmoothBounceRunsBackAlongThePath) {
  TRig rig;
  TXCameraTrack* t = rig.StraightSmoothTrack();
  // The loop below goes one step at a time and stops at the step that turns the run round, so Time
  // marks the turn to within 0.05 s; the limit of 20 s ends it if no turn comes.
  t->SetPlayMode(mmDoTrackListBounceForward);
  while (t->MovementMode == mmDoTrackListBounceForward && rig.Time < 20) rig.RunTo(rig.Time + 0.05, 0.05);
  ASSERT_EQ(t->MovementMode, mmDoTrackListBounceBackward);
  EXPECT_NEAR(rig.Time, 16.0, 0.06);
  EXPECT_EQ(t->TargetTravelled(), 0.0f) << "the backward run starts afresh";
  const double flipped = rig.Time;
  // The backward run has the same ramp, so 3 s after the turn the target is 7.5 back from the end,
  // at 92.5, and after 8 s it is in the middle.
  rig.RunTo(flipped + 3, 0.05);
  EXPECT_NEAR(rig.Target.Position()->X(), 100 - 7.5f, 0.3);
  rig.RunTo(flipped + 8, 0.05);
  EXPECT_NEAR(rig.Target.Position()->X(), 50.0f, 0.3);
  rig.RunTo(flipped + 16.1, 0.05);
  EXPECT_EQ(t->MovementMode, mmDoTrackListBounceForward);
  EXPECT_NEAR(rig.Target.Position()->X(), 0.0f, 0.3);
}

TEST(CameraTrack, GameSpeedScalesTheDistanceTwiceButNotTheRamps) {
  float at3[2];
  int dummyClock = 0;
  SetXCameraTrackTimeRateHook(&TestRate);
  for (int i = 0; i < 2; ++i) {
    GRate = i == 0 ? 1.0f : 2.0f;
    TRig rig;
    rig.List.SetDateTimeManager(reinterpret_cast<TXDateTimeManager*>(&dummyClock));
    TXCameraTrack* t = rig.StraightSmoothTrack();
    t->SetPlayMode(mmDoTrackOnce);
    rig.RunTo(3, 0.1);
    // A rate of 2 gives four times the distance after 3 s, about 30 in place of 7.5, while the run
    // time is 3 s at both rates.
    at3[i] = t->TargetTravelled();
    EXPECT_NEAR(t->TargetRunTime(), 3.0f, 1e-4) << "run time is real time";
  }
  // The hook is global, so it is removed before the checks; otherwise later tests would run at the
  // last rate, 2.
  SetXCameraTrackTimeRateHook(nullptr);
  EXPECT_EQ(GRateClock, reinterpret_cast<TXDateTimeManager*>(&dummyClock));
  EXPECT_NEAR(at3[1], 4 * at3[0], 1e-3);
}

TEST(CameraTrack, EmptySmoothRangeNeverMovesAndEndsAtOnce) {
  TRig rig;
  TXCameraTrack* t = rig.StraightSmoothTrack();
  // Start and end are now both point 0, so the path has length 0. The run ends with its first
  // step, and the target keeps the position set below.
  t->SmoothEndPoint = 0;
  rig.Target.Position()->SetPoint(1, 2, 3);
  t->SetPlayMode(mmDoTrackOnce);
  rig.RunTo(0.1, 0.1);
  EXPECT_EQ(t->MovementMode, mmNone);
  EXPECT_EQ(rig.Target.Position()->X(), 1.0f);
  TAffineVector p{9, 9, 9};
  t->TargetAtFraction(p, 0.5f);
  EXPECT_EQ(p.X, 0.0f) << "a path of length 0 gives the first point";
}

TEST(CameraTrack, PointByPointCameraFirstThenTarget) {
  TRig rig;
  TXCameraTrack* t = rig.List.AddTrack();
  t->SetNoLeadIn(false);
  TXCameraTrackPoint* p = t->AddPoint();
  // The rotation mode sets the order of the legs: the camera flies for 2 s while the target waits,
  // then the target flies for 1 s, 3 s in all.
  p->RotationMode = rmBeforeMove;
  p->TargetCoord.SetPoint(10, 0, 0);  // 1 s at 10 units per second
  p->CameraCoord.SetPoint(0, 0, 20);  // 2 s
  rig.List.SetCurrentTrackIndex(0);
  t->SetCurrentPointIndex(0);
  t->SetPlayMode(mmDoTrackOnce);
  EXPECT_DOUBLE_EQ(t->TargetLegDuration(), 1.0);
  EXPECT_DOUBLE_EQ(t->CameraLegDuration(), 2.0);
  struct TAt {
    double time;
    float x, z;
  } at[] = {{0.5, 0, 5}, {1.5, 0, 15}, {2, 0, 20}, {2.5, 5, 20}, {3, 10, 20}};
  for (const TAt& a : at) {
    rig.RunTo(a.time, 0.5);
    EXPECT_NEAR(rig.Target.Position()->X(), a.x, 1e-4) << "at " << a.time;
    EXPECT_NEAR(rig.Camera.Position()->Z(), a.z, 1e-4) << "at " << a.time;
  }
  EXPECT_EQ(t->MovementMode, mmNone);
  EXPECT_EQ(t->GetCurrentPointIndex(), 0);
}

TEST(CameraTrack, PointByPointSameTimeOnTheSplineAndGoToPoint) {
  TRig rig;
  TXCameraTrack* t = rig.List.AddTrack();
  t->SetNoLeadIn(false);
  for (int i = 0; i < 3; ++i) {
    TXCameraTrackPoint* p = t->AddPoint();
    p->TargetCoord.SetPoint(10.0f * i, 0, 0);
    p->CameraCoord.SetPoint(10.0f * i, 5, 0);
  }
  rig.List.SetCurrentTrackIndex(0);
  t->GoToPoint(0);
  EXPECT_EQ(rig.Camera.Position()->Y(), 5.0f);
  // The current point is the one the leg flies to: with 1 set, the target goes from 0 to 10 in the
  // first second, and then the index moves on to 2.
  t->SetCurrentPointIndex(1);
  t->SetPlayMode(mmDoTrackListLoop);
  // The target leg (1 s) sets the camera leg's duration too.
  EXPECT_DOUBLE_EQ(t->CameraLegDuration(), 1.0);
  rig.RunTo(0.5, 0.5);
  TAffineVector onSpline;
  t->TargetSpline()->SplineAffineVector(onSpline, 0.5f);
  EXPECT_NEAR(rig.Target.Position()->X(), onSpline.X, 1e-4) << "the target leg follows the spline";
  EXPECT_NEAR(rig.Camera.Position()->X(), 5.0f, 1e-4) << "the camera leg is a straight line";
  rig.RunTo(1, 0.5);
  EXPECT_NEAR(rig.Target.Position()->X(), 10.0f, 1e-4);
  EXPECT_EQ(t->GetCurrentPointIndex(), 2);
  rig.RunTo(2, 0.5);
  EXPECT_EQ(t->GetCurrentPointIndex(), 0) << "the loop starts over";
}

// The transformation handler of the camera or its target frees the list, the flying track or the
// cadencer while a flight places them: the step ends without touching what was freed.
TEST(CameraTrack, AFlightStepEndsWhenAPlacementHandlerFreesTheFlight) {
  using kvr::test::TFreedBlocks;
  using kvr::test::TProbed;
  enum TVictim { vList, vTrack, vCadencer };
  struct TCase {
    const char* name;
    bool smooth, onTarget, goToPoint;
    TVictim victim;
  };
  const TCase cases[] = {
      {"smooth flight frees its list", true, false, false, vList},
      {"smooth flight frees its track", true, false, false, vTrack},
      {"smooth flight frees its cadencer", true, false, false, vCadencer},
      {"point-by-point flight frees its list", false, false, false, vList},
      {"point-by-point target frees its track", false, true, false, vTrack},
      {"going to a point frees the list", false, true, true, vList},
  };
  // Check reports what happened since the previous call, so this one, whose result is dropped,
  // starts the count afresh for the first case.
  TFreedBlocks::Instance().Check();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKVRCamera camera;
    TKVRDummyCube target;
    camera.SetTargetObject(&target);
    // The cadencer and the list are the two probed objects. Either the handler or the deletes at
    // the end free them, so each case counts 2 freed blocks whichever way it goes.
    TKVRCadencer* cadencer = new TProbed<TKVRCadencer>();
    cadencer->SetMode(cmManual);
    cadencer->SetTimeReference(cmExternal);
    cadencer->Reset();
    TXCameraTrackList* list = new TProbed<TXCameraTrackList>();
    list->SetCamera(&camera);
    list->SetCadencer(cadencer);
    TXCameraTrack* track = list->AddTrack();
    track->SetNoLeadIn(c.smooth);
    track->AddPoint()->CameraCoord.SetPoint(0, 10, 0);
    TXCameraTrackPoint* end = track->AddPoint();
    end->TargetCoord.SetPoint(100, 0, 0);
    end->CameraCoord.SetPoint(0, 10, 50);
    track->SmoothEndPoint = 1;
    list->SetCurrentTrackIndex(0);
    track->SetCurrentPointIndex(1);
    track->SetPlayMode(mmDoTrackListLoop);

    bool freed = false;
    TKVRBaseSceneObject& raiser = c.onTarget ? static_cast<TKVRBaseSceneObject&>(target) : camera;
    raiser.GetLocalMatrixRef();  // a fresh matrix, so that the next move raises the handler
    raiser.OnTransformationChanged = [&](TObject*) {
      // A flight may raise the handler more than once, and a second call must not free again.
      if (freed) return;
      // exchange sets the variable to null before the object is destroyed, so the delete at the
      // end of the case gets null and does nothing.
      if (c.victim == vList) delete std::exchange(list, nullptr);
      if (c.victim == vTrack) list->DeleteTrack(0);
      if (c.victim == vCadencer) delete std::exchange(cadencer, nullptr);
      freed = true;
    };
    if (c.goToPoint) {
      track->GoToPoint(1);
    } else {
      cadencer->SetCurrentTime(0.5);
      cadencer->Progress();
    }
    EXPECT_TRUE(freed);
    // The handler refers to freed, list and cadencer, which go out of scope before the camera and
    // target declared above them, so it is taken off while they still exist.
    raiser.OnTransformationChanged = nullptr;
    delete list;
    delete cadencer;
    const TFreedBlocks::TResult r = TFreedBlocks::Instance().Check();
    EXPECT_EQ(r.Freed, 2);
    EXPECT_EQ(r.Touched, 0) << "a freed list or cadencer was written to";
  }
}

}  // namespace
}  // namespace kvr
