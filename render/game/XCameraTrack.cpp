/*
 * Plays, edits and stores camera flights. A list passes each cadencer step to its current track,
 * which moves the camera and its target object either along measured splines (smooth) or leg by
 * leg to the current point. Both ways draw on the same two path records, which RebuildSplines and
 * then RebuildTiming refresh; the timing measures the splines, so that order matters. Editing
 * points or settings does not refresh them by itself. Loading walks the whole block once to check
 * it and only then replaces the tracks, so the checker, the readers and the writers must agree on
 * one byte layout.
 */
#include "render/game/XCameraTrack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRStreamFields.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "render/scene/KVRCamera.h"

namespace kvr {

namespace {

// One hook serves every list in the program; while it is null, TimeRate gives 1.
TXTimeRateFunction gTimeRateHook = nullptr;

// Bytes of a track record after its point records: Smooth, seven 4-byte settings, two travelled
// distances, MovementMode and two run times.
constexpr int64_t cTrackTailSize = 1 + 7 * 4 + 2 * 4 + 1 + 2 * 4;
// The smallest track record: an empty name, no points and the tail.
constexpr int64_t cMinTrackSize = 4 + 4 + cTrackTailSize;

// Copies the raw bytes of the value, so the width of T is the width in the file. Changing the type
// of a stored field changes the format.
template <typename T>
T ReadField(TStream* stream) {
  T value{};
  stream->ReadBuffer(&value, sizeof(T));
  return value;
}

template <typename T>
void WriteField(TStream* stream, const T& value) {
  stream->WriteBuffer(&value, sizeof(T));
}

uint8_t ReadByteField(TStream* stream) { return ReadField<uint8_t>(stream); }

// Walks one list block from the stream's position without keeping anything: every count and length
// must fit in what remains and every enumeration byte must name a value. The stream does not move.
bool CheckListBlock(TStream* stream, std::string& fault) {
  // The checks run on this reader, so LoadFromStream can afterwards read the same block from its
  // first byte.
  TKVRBoundedReader r(*stream);
  auto fail = [&](const char* text) {
    fault = text;
    return false;
  };
  const auto left = [&r] { return static_cast<int64_t>(r.Remaining()); };
  // The header is the one-byte enable flag and the four-byte track count.
  if (left() < 5) return fail("the block is shorter than its header");
  r.Skip(1);
  const int32_t trackCount = r.I32();
  if (!r.Need(trackCount, cMinTrackSize)) return fail("the track count does not fit in the block");
  for (int32_t t = 0; t < trackCount; ++t) {
    if (left() < cMinTrackSize) return fail("a track record is truncated");
    const int32_t nameLength = r.I32();
    // The four length bytes are already read, so the name must leave room for the point count and
    // the tail: 54 - 4 = 50 bytes. With 60 bytes left, a name may take at most 10.
    if (nameLength < 0 || nameLength > left() - (cMinTrackSize - 4)) return fail("a track name does not fit in the block");
    r.Skip(static_cast<uint64_t>(nameLength));
    const int32_t pointCount = r.I32();
    // The product is formed in 64 bits because a damaged count times 45 can exceed 32 bits and
    // wrap to a small number that would pass.
    if (pointCount < 0 || static_cast<int64_t>(pointCount) * TXCameraTrackPoint::RecordSize > left() - cTrackTailSize)
      return fail("a point count does not fit in the block");
    for (int32_t p = 0; p < pointCount; ++p) {
      const std::string_view modes = r.Bytes(5);
      if (modes.size() < 5) return fail("a track record is truncated");
      const auto mode = [&modes](int i) { return static_cast<uint8_t>(modes[static_cast<size_t>(i)]); };
      // The loaders cast these bytes straight to enumerations, so this is where values outside
      // them are stopped. The order is the one SaveToStream writes: rotation, target path, camera
      // path, then the two accelerations.
      if (mode(0) > rmSameTimeMove || mode(1) > lmSpline || mode(2) > lmSpline || mode(3) > amSqrt || mode(4) > amSqrt)
        return fail("a point holds an unknown mode");
      r.Skip(TXCameraTrackPoint::RecordSize - 5);
    }
    // Skips Smooth, the seven settings and the two travelled distances to reach the movement mode,
    // the one tail byte with a limited set of values.
    r.Skip(1 + 7 * 4 + 2 * 4);
    if (r.U8() > mmDoTrackPosition) return fail("a track holds an unknown movement mode");
    r.Skip(2 * 4);
  }
  if (r.Failed()) return fail("a track record is truncated");
  return true;
}

}  // namespace

void SetXCameraTrackTimeRateHook(TXTimeRateFunction hook) { gTimeRateHook = hook; }

// Each curve maps 0 to 0 and 1 to 1, so easing changes the pace within a leg but not where it
// starts or ends. At t = 0.25, amSqr gives 0.0625, amSqrt gives 0.5 and amSin about 0.146.
float XAccelerate(TXAccelerationMode mode, float t) {
  switch (mode) {
    case amSin: return static_cast<float>(-std::cos(std::numbers::pi * t) / 2 + 0.5);
    case amSqr: return t * t;
    case amSqrt: return std::sqrt(t);
    default: return t;
  }
}

// ---- TXCameraTrackPoint ------------------------------------------------------------------------

TXCameraTrackPoint::TXCameraTrackPoint(TXCameraTrack* track)
    : TargetCoord(nullptr, TVector4f{0, 0, 0, 1}, csPoint),
      CameraCoord(nullptr, TVector4f{0, 0, 0, 1}, csPoint),
      FTrack(track) {}

// Reads 5 mode bytes, 6 floats and 4 four-byte step fields, 5 + 24 + 16 = 45 bytes, which must
// stay equal to RecordSize. The modes are not checked here; CheckListBlock does that before a list
// is loaded.
void TXCameraTrackPoint::LoadFromStream(TStream* stream) {
  if (!stream) return;
  RotationMode = static_cast<TXRotationMode>(ReadByteField(stream));
  LerpModeMove = static_cast<TXLerpMode>(ReadByteField(stream));
  LerpModeCameraMove = static_cast<TXLerpMode>(ReadByteField(stream));
  AccelerationModeMove = static_cast<TXAccelerationMode>(ReadByteField(stream));
  AccelerationModeCameraMove = static_cast<TXAccelerationMode>(ReadByteField(stream));
  // Only the first three components are stored; the fourth keeps the 1 given by the constructor.
  for (int i = 0; i < 3; ++i) TargetCoord.SetComponent(i, ReadField<float>(stream));
  for (int i = 0; i < 3; ++i) CameraCoord.SetComponent(i, ReadField<float>(stream));
  TargetMoveStepInterval = ReadField<int32_t>(stream);
  TargetMoveStep = ReadField<float>(stream);
  CameraMoveStepInterval = ReadField<int32_t>(stream);
  CameraMoveStep = ReadField<float>(stream);
}

void TXCameraTrackPoint::SaveToStream(TStream* stream) const {
  if (!stream) return;
  const uint8_t modes[5] = {RotationMode, LerpModeMove, LerpModeCameraMove, AccelerationModeMove,
                            AccelerationModeCameraMove};
  stream->WriteBuffer(modes, 5);
  const float coords[6] = {TargetCoord.X(), TargetCoord.Y(), TargetCoord.Z(),
                           CameraCoord.X(), CameraCoord.Y(), CameraCoord.Z()};
  stream->WriteBuffer(coords, sizeof(coords));
  WriteField(stream, TargetMoveStepInterval);
  WriteField(stream, TargetMoveStep);
  WriteField(stream, CameraMoveStepInterval);
  WriteField(stream, CameraMoveStep);
}

// ---- TXCameraTrack -----------------------------------------------------------------------------

TXCameraTrack::TXCameraTrack(TXCameraTrackList* list) : FList(list) {
  // With no points yet the clamp turns 0 into -1, so a new track has no current point.
  SetCurrentPointIndex(0);
  SetNoLeadIn(true);
}

TXCameraTrack::~TXCameraTrack() { ClearPoints(); }

// The returned pointer stays valid while further points are added, because the vector holds owners
// and not the points themselves. The splines and timing do not know the new point until they are
// rebuilt.
TXCameraTrackPoint* TXCameraTrack::AddPoint() {
  FPoints.push_back(std::make_unique<TXCameraTrackPoint>(this));
  return FPoints.back().get();
}

TXCameraTrackPoint* TXCameraTrack::InsertPoint(int32_t index) {
  // An index equal to the count is refused too; appending is the job of AddPoint.
  if (index < 0 || index >= GetPointCount()) return nullptr;
  auto it = FPoints.insert(FPoints.begin() + index, std::make_unique<TXCameraTrackPoint>(this));
  return it->get();
}

void TXCameraTrack::DeletePoint(int32_t index) {
  if (index < 0 || index >= GetPointCount()) return;
  FPoints.erase(FPoints.begin() + index);
  // The current index never points past the end.
  SetCurrentPointIndex(FCurrentPointIndex);
}

void TXCameraTrack::ClearPoints() {
  FPoints.clear();
  FCurrentPointIndex = -1;
}

TXCameraTrackPoint* TXCameraTrack::GetPoint(int32_t index) const {
  if (index < 0 || index >= GetPointCount()) return nullptr;
  return FPoints[static_cast<size_t>(index)].get();
}

// Changes the index alone. In point-by-point play the leg still leads to the old point until
// RebuildTiming takes the new one as its end.
void TXCameraTrack::SetCurrentPointIndex(int32_t index) {
  FCurrentPointIndex = std::clamp(index, -1, GetPointCount() - 1);
}

// Picks the point to fly to after the current one, by movement mode. With three points, looping
// goes from 2 to 0, bouncing forward from 2 to 1 and bouncing backward from 0 to 1. The final max
// and min matter for a single point, where turning round would give -1 or 1 and they bring it back
// to 0.
int32_t TXCameraTrack::GetNextPointIndex() const {
  const int32_t c = FCurrentPointIndex, count = GetPointCount();
  const int32_t first = GetFirstPointIndex(), last = GetLastPointIndex();
  // Without a current point play begins at point 0, which is how a freshly loaded track gets its
  // first leg.
  if (c < 0 || c >= count) return 0;
  switch (MovementMode) {
    case mmNone:
    case mmDoTrackOnce: return c + 1 >= count ? last : c + 1;
    case mmDoTrackListLoop: return c + 1 > last ? first : c + 1;
    case mmDoTrackListBounceForward: {
      int32_t n = c + 1;
      if (n > last) n = last - 1;
      return std::max(n, first);
    }
    case mmDoTrackListBounceBackward: {
      int32_t n = c - 1;
      if (n < first) n = first + 1;
      return std::min(n, last);
    }
    default: return 0;
  }
}

// Also restarts the motion: a smooth run goes back to zero distance and time, and a leg begins
// again from where the camera and target are now.
void TXCameraTrack::SetPlayMode(TXMovementMode mode) {
  MovementMode = mode;
  RebuildSplines();
  RebuildTiming();
}

void TXCameraTrack::SetNoLeadIn(bool smooth) {
  Smooth = smooth;
  RebuildSplines();
  RebuildTiming();
}

// An end beyond the last point is cut to the last point, so a range may be set before all its
// points exist.
int32_t TXCameraTrack::GetSmoothEndIndex() const {
  if (FPoints.empty()) return 0;
  return SmoothEndPoint < GetPointCount() ? SmoothEndPoint : GetPointCount() - 1;
}

void TXCameraTrack::RebuildSplines() {
  // Splines of fewer than two points would describe no path; stale ones would describe a wrong one.
  FTarget.Spline.reset();
  FCamera.Spline.reset();
  const int32_t n = GetPointCount();
  if (n < 2) return;
  std::vector<float> tx(n), ty(n), tz(n), cx(n), cy(n), cz(n);
  for (int32_t i = 0; i < n; ++i) {
    const TXCameraTrackPoint& p = *FPoints[static_cast<size_t>(i)];
    tx[i] = p.TargetCoord.X(), ty[i] = p.TargetCoord.Y(), tz[i] = p.TargetCoord.Z();
    cx[i] = p.CameraCoord.X(), cy[i] = p.CameraCoord.Y(), cz[i] = p.CameraCoord.Z();
  }
  // Point i lies at spline parameter i, so parameter 1.5 is within the segment from point 1 to
  // point 2. The leg and smooth steps both rely on this numbering.
  FTarget.Spline = std::make_unique<TCubicSpline>(tx.data(), ty.data(), tz.data(), nullptr, n);
  FCamera.Spline = std::make_unique<TCubicSpline>(cx.data(), cy.data(), cz.data(), nullptr, n);
}

float TXCameraTrack::Rate() const { return FList ? FList->TimeRate() : 1.0f; }

// Converts a step per interval in milliseconds to distance per second: a step of 1 every 100 ms
// gives 1 / 0.1 = 10. Both the run length and the distance covered per step depend on it.
float TXCameraTrack::SmoothSpeed(bool target) const {
  return target ? SmoothMoveStep / (SmoothMoveStepInterval / 1000.0f)
                : SmoothLocalMoveStep / (SmoothLocalMoveStepInterval / 1000.0f);
}

// Measures one path and resets its run. Equal steps of the spline parameter do not cover equal
// distances, so segment lengths are kept to let AtFraction turn a share of the distance back into
// a parameter.
void TXCameraTrack::TimePath(TPath& path, bool target) {
  const int32_t segments = std::max(GetPointCount() - 1, 0);
  path.SegmentLengths.assign(static_cast<size_t>(segments), 0.0f);
  path.SegmentShares.assign(static_cast<size_t>(segments), 0.0f);
  if (path.Spline) {
    for (int32_t i = 0; i < segments; ++i) {
      float length = 0;
      TAffineVector a, b;
      path.Spline->SplineAffineVector(a, static_cast<float>(i));
      // Sixteen straight chords stand in for the length of the curve within a segment.
      for (int j = 0; j < 16; ++j) {
        path.Spline->SplineAffineVector(b, i + (j + 1) / 16.0f);
        length += static_cast<float>(AffineVectorDistance(a, b));
        a = b;
      }
      path.SegmentLengths[static_cast<size_t>(i)] = length;
    }
  }
  // Only segments inside the smooth range count. Segment i joins points i and i + 1, so a range
  // from point 1 to point 3 uses segments 1 and 2.
  const int32_t s = GetSmoothStartIndex(), e = std::min(GetSmoothEndIndex(), segments);
  path.PathLength = 0;
  for (int32_t i = s; i < e; ++i) path.PathLength += path.SegmentLengths[static_cast<size_t>(i)];
  // Shares are parts of the range's length and sum to about 1: lengths 6 and 2 give 0.75 and 0.25.
  // Segments outside the range keep 0, as do all of them when the length is 0.
  for (int32_t i = s; i < e; ++i)
    path.SegmentShares[static_cast<size_t>(i)] =
        path.PathLength > 0 ? path.SegmentLengths[static_cast<size_t>(i)] / path.PathLength : 0.0f;
  // Each ramp lasts 2 * AccelerationFactor * length / speed at half the speed on average. For
  // length 100, speed 10 and factor 0.3, the ramps take 6 s each and cover 30 each, and the middle
  // covers 40 in 4 s: 16 s in all, which is 1.6 * 100 / 10.
  path.Duration = (2 * AccelerationFactor + 1) * path.PathLength / SmoothSpeed(target);
  path.Travelled = 0;
  path.RunTime = 0;
}

// Smooth tracks time their whole range here. Point-by-point tracks time one leg, from the present
// position of the camera and target to the current point, so this runs again each time the current
// point changes.
void TXCameraTrack::RebuildTiming() {
  if (!Smooth) {
    for (TPath* path : {&FTarget, &FCamera}) {
      // A zero duration counts as done at once, so a track without a current point passes straight
      // on to choosing one.
      path->LegDuration = path->LegElapsed = 0;
      path->LegStart = path->LegEnd = TAffineVector{0, 0, 0};
    }
    TKVRCamera* camera = FList ? FList->Camera() : nullptr;
    if (camera) {
      if (camera->TargetObject()) FTarget.LegStart = camera->TargetObject()->Position()->GetAsAffineVector();
      FCamera.LegStart = camera->Position()->GetAsAffineVector();
    }
    if (const TXCameraTrackPoint* p = GetCurrentPoint()) {
      FTarget.LegEnd = p->TargetCoord.GetAsAffineVector();
      FCamera.LegEnd = p->CameraCoord.GetAsAffineVector();
      // Distance times seconds per step over step size: 20 units at 1 unit per 100 ms take 20 *
      // 0.1 / 1 = 2 s.
      FTarget.LegDuration = AffineVectorDistance(FTarget.LegStart, FTarget.LegEnd) *
                            (p->TargetMoveStepInterval / 1000.0) / p->TargetMoveStep;
      // Moving together means arriving together, so the camera takes over the target's time. If
      // the target has no way to go, that time would be 0 and the camera would jump; it then uses
      // its own step.
      if (p->RotationMode == rmSameTimeMove && FTarget.LegDuration > 0)
        FCamera.LegDuration = FTarget.LegDuration;
      else
        FCamera.LegDuration = AffineVectorDistance(FCamera.LegStart, FCamera.LegEnd) *
                              (p->CameraMoveStepInterval / 1000.0) / p->CameraMoveStep;
    }
    return;
  }
  TimePath(FTarget, true);
  TimePath(FCamera, false);
}

// Finds the segment that holds the given share of the length, then the place within it. With
// shares 0.75 and 0.25, a fraction of 0.875 passes segment 0 and gives parameter 1 + (0.875 -
// 0.75) / 0.25 = 1.5.
void TXCameraTrack::AtFraction(const TPath& path, bool target, TAffineVector& point, float fraction) const {
  // With nothing to travel the answer is the first point, and without points the caller's value
  // stays as it was.
  if (path.PathLength == 0 || !path.Spline) {
    if (!FPoints.empty())
      point = target ? FPoints[0]->TargetCoord.GetAsAffineVector() : FPoints[0]->CameraCoord.GetAsAffineVector();
    return;
  }
  const int32_t s = GetSmoothStartIndex();
  const int32_t e = std::min(GetSmoothEndIndex(), static_cast<int32_t>(path.SegmentShares.size()));
  float c = 0;
  for (int32_t i = s; i < e; ++i) {
    const float d = c + path.SegmentShares[static_cast<size_t>(i)];
    // The strict comparison skips segments of zero length, which would otherwise lead to a
    // division by zero below.
    if (d > fraction) {
      path.Spline->SplineAffineVector(point, i + (fraction - c) / (d - c));
      return;
    }
    c = d;
  }
  // Reached at fraction 1, or just below it when rounding leaves the sum of shares short of 1; the
  // answer is the end of the range.
  path.Spline->SplineAffineVector(point, static_cast<float>(e));
}

void TXCameraTrack::TargetAtFraction(TAffineVector& point, float fraction) const {
  AtFraction(FTarget, true, point, fraction);
}

void TXCameraTrack::CameraAtFraction(TAffineVector& point, float fraction) const {
  AtFraction(FCamera, false, point, fraction);
}

// Does nothing without a list, a camera or a target object, so tracks can be edited and timed with
// no camera attached.
void TXCameraTrack::PlaceTarget(const TAffineVector& v) const {
  TKVRCamera* camera = FList ? FList->Camera() : nullptr;
  if (camera && camera->TargetObject()) camera->TargetObject()->Position()->SetAsAffineVector(v);
}

void TXCameraTrack::PlaceCamera(const TAffineVector& v) const {
  TKVRCamera* camera = FList ? FList->Camera() : nullptr;
  if (camera) camera->Position()->SetAsAffineVector(v);
}

// Moves one path along its current leg: elapsed time gives a fraction, the point's easing bends
// it, and the spline or a straight line turns it into a position.
void TXCameraTrack::StepLeg(TPath& path, bool target, double dt) {
  const TXCameraTrackPoint* p = GetCurrentPoint();
  TKVRCamera* camera = FList ? FList->Camera() : nullptr;
  // The time advances before the position is taken, so that the step that completes a leg puts
  // it on the leg's end rather than one step short of it.
  path.LegElapsed += dt * Rate();
  // Only the placing depends on the camera; the time above has already advanced, so legs still
  // finish when there is nothing to move.
  if (p && camera && (!target || camera->TargetObject())) {
    // The cap at 1 keeps a long time step from overshooting the point, and a leg of no duration
    // goes directly to its end.
    float t = path.LegDuration > 0 ? static_cast<float>(std::min(path.LegElapsed / path.LegDuration, 1.0)) : 1.0f;
    t = XAccelerate(target ? p->AccelerationModeMove : p->AccelerationModeCameraMove, t);
    const TXLerpMode lerp = target ? p->LerpModeMove : p->LerpModeCameraMove;
    const bool backward = MovementMode == mmDoTrackListBounceBackward;
    const int32_t c = FCurrentPointIndex;
    TAffineVector v;
    // A leg to point c runs over the spline segment before it, or after it when bouncing backward.
    // At t = 0.25 and c = 2, forward gives parameter 1.25 and backward 2.75. Point 0 has no
    // segment before it, so a forward leg to it, as when a loop closes, is a straight line;
    // backward it is reached from parameter 1.
    if (lerp == lmSpline && path.Spline && c > 0)
      path.Spline->SplineAffineVector(v, backward ? c + (1 - t) : c - 1 + t);
    else if (lerp == lmSpline && path.Spline && c == 0 && backward)
      path.Spline->SplineAffineVector(v, 1 - t);
    else
      v = AffineVectorLerp(path.LegStart, path.LegEnd, t);
    if (target)
      PlaceTarget(v);
    else
      PlaceCamera(v);
  }
}

void TXCameraTrack::UpdateTarget(double dt) {
  if (Smooth)
    StepSmooth(FTarget, true, dt);
  else
    StepLeg(FTarget, true, dt);
}

void TXCameraTrack::UpdateCamera(double dt) {
  if (Smooth)
    StepSmooth(FCamera, false, dt);
  else
    StepLeg(FCamera, false, dt);
}

void TXCameraTrack::StepSmooth(TPath& path, bool target, double dt) {
  const float L = path.PathLength;
  if (L <= 0) return;
  const float v = SmoothSpeed(target);
  const float D = path.Duration;
  // Length in seconds of each ramp, at the start and at the end of the run.
  const float r = 2 * AccelerationFactor * L / v;
  path.RunTime += static_cast<float>(dt);
  const float run = path.RunTime;
  // The speed factor rises from 0 to 1 over the first ramp and falls back to 0 over the last.
  // After the planned duration neither case holds and it is 1 again, which carries the distance
  // past the path's end so that SmoothDone can see it.
  float k = 1;
  if (run >= D - r && run <= D)
    k = r > 0 ? 1 - (run - (D - r)) / r : 1;
  else if (run <= r)
    k = r > 0 ? run / r : 1;
  const float rate = Rate();
  path.Travelled += static_cast<float>(dt) * v * k * rate * rate;
  const float x = path.Travelled / L;
  if (x < 0 || x > 1) return;
  TAffineVector point{0, 0, 0};
  switch (MovementMode) {
    case mmDoTrackOnce:
    case mmDoTrackListLoop:
    case mmDoTrackListBounceForward: AtFraction(path, target, point, x); break;
    // Backward runs count distance from 0 as well and mirror the share: 0.25 travelled shows the
    // point at 0.75.
    case mmDoTrackListBounceBackward: AtFraction(path, target, point, 1 - x); break;
    default: return;
  }
  if (target)
    PlaceTarget(point);
  else
    PlaceCamera(point);
}

// A path without length counts as done; otherwise a camera that stands still would keep the track
// from ever finishing.
bool TXCameraTrack::SmoothDone(const TPath& path) const {
  if (path.PathLength <= 0) return true;
  const float x = path.Travelled / path.PathLength;
  return x < 0 || x > 1;
}

void TXCameraTrack::Progress(double dt) {
  if (MovementMode == mmNone) return;
  // Placing the camera or its target raises their transformation handlers, which may free the track
  // (or its list): nothing of the track is touched after that.
  const TFreeWatch watch(FFreeWatchers, {});
  if (Smooth) {
    UpdateTarget(dt);
    if (!watch.OwnerAlive()) return;
    UpdateCamera(dt);
    // The watch must come first in this test, since the paths belong to the track and cannot be
    // read once it is freed. The run ends only when both paths are done, so the shorter one waits
    // for the longer.
    if (!watch.OwnerAlive() || !SmoothDone(FTarget) || !SmoothDone(FCamera)) return;
    if (MovementMode == mmDoTrackOnce)
      MovementMode = mmNone;
    else if (MovementMode == mmDoTrackListBounceForward)
      MovementMode = mmDoTrackListBounceBackward;
    else if (MovementMode == mmDoTrackListBounceBackward)
      MovementMode = mmDoTrackListBounceForward;
    // Sets distance and run time back to zero, which starts the next lap or the way back.
    RebuildTiming();
    return;
  }
  if (FPoints.empty()) return;
  // Rebuilt at each step, so points moved during play shape the curve at once; the ends of a
  // straight leg stay as RebuildTiming took them.
  RebuildSplines();
  const TXCameraTrackPoint* p = GetCurrentPoint();
  const TXRotationMode rotation = p ? p->RotationMode : rmSameTimeMove;
  // Puts the target on the point itself, and keeps it there while the camera is still flying.
  auto placeTargetExactly = [&] {
    if (p) PlaceTarget(p->TargetCoord.GetAsAffineVector());
  };
  switch (rotation) {
    case rmNone:
      if (!LegDone(FTarget)) UpdateTarget(dt);
      break;
    // Here the camera flies first and the target moves only after it has arrived; rmAfterMove is
    // the other way round.
    case rmBeforeMove:
      if (!LegDone(FCamera))
        UpdateCamera(dt);
      else if (!LegDone(FTarget))
        UpdateTarget(dt);
      break;
    case rmAfterMove:
      if (!LegDone(FTarget)) {
        UpdateTarget(dt);
      } else {
        placeTargetExactly();
        if (!watch.OwnerAlive()) return;
        if (!LegDone(FCamera)) UpdateCamera(dt);
      }
      break;
    case rmSameTimeMove:
      if (!LegDone(FTarget))
        UpdateTarget(dt);
      else
        placeTargetExactly();
      if (!watch.OwnerAlive()) return;
      if (!LegDone(FCamera)) UpdateCamera(dt);
      break;
  }
  if (!watch.OwnerAlive()) return;
  // With rmNone the camera is not moved, so its leg would never complete and must not be waited
  // for.
  const bool done = LegDone(FTarget) && (rotation == rmNone || LegDone(FCamera));
  if (!done) return;
  const int32_t c = FCurrentPointIndex;
  // The mode turns before the next index is chosen. With three points, bouncing forward at point 2
  // becomes backward and goes on to 1 and then 0; without the change of mode it would return from
  // 1 to 2. A single pass ends with mmNone, which keeps the last point current.
  if (MovementMode == mmDoTrackOnce && c == GetLastPointIndex())
    SetPlayMode(mmNone);
  else if (MovementMode == mmDoTrackListBounceForward && c == GetLastPointIndex())
    MovementMode = mmDoTrackListBounceBackward;
  else if (MovementMode == mmDoTrackListBounceBackward && c == GetFirstPointIndex())
    MovementMode = mmDoTrackListBounceForward;
  FCurrentPointIndex = GetNextPointIndex();
  // The new leg starts from the positions just reached, so it must be timed after the index has
  // changed.
  RebuildTiming();
}

void TXCameraTrack::GoToPoint(int32_t index) {
  const TXCameraTrackPoint* p = GetPoint(index);
  if (!p || !FList || !FList->Camera()) return;
  // Both positions are copied first, because the point goes away with the track if a handler frees
  // it.
  const TAffineVector target = p->TargetCoord.GetAsAffineVector(), camera = p->CameraCoord.GetAsAffineVector();
  // The target's transformation handler may free the track.
  const TFreeWatch watch(FFreeWatchers, {});
  PlaceTarget(target);
  if (watch.OwnerAlive()) PlaceCamera(camera);
}

// The run of a smooth path lasts (2 AccelerationFactor + 1) L / speed seconds. Both directions
// rebuild first, which restarts a running smooth run; a point-by-point track measures its paths too.
TXCameraTrack::TPath& TXCameraTrack::MeasuredPath(bool target) {
  RebuildSplines();
  RebuildTiming();
  TPath& path = target ? FTarget : FCamera;
  if (!Smooth) TimePath(path, target);
  return path;
}

// Solves the run time formula for the step. For length 100, factor 0.3 and an interval of 100 ms,
// 8 s needs 100 * 1.6 * 0.1 / 8 = 2 units per step, or 20 per second. A path without length or a
// time of 0 or less changes nothing.
void TXCameraTrack::SetPathDuration(bool target, float seconds) {
  if (FPoints.empty()) return;
  const TPath& path = MeasuredPath(target);
  if (path.PathLength <= 0 || seconds <= 0) return;
  const float step = path.PathLength * (2 * AccelerationFactor + 1) *
                     ((target ? SmoothMoveStepInterval : SmoothLocalMoveStepInterval) / 1000.0f) / seconds;
  (target ? SmoothMoveStep : SmoothLocalMoveStep) = step;
}

float TXCameraTrack::GetPathDuration(bool target) {
  if (FPoints.empty()) return 0;
  return (2 * AccelerationFactor + 1) * MeasuredPath(target).PathLength / SmoothSpeed(target);
}

void TXCameraTrack::SetPositionDuration(float seconds) { SetPathDuration(true, seconds); }
float TXCameraTrack::GetPositionDuration() { return GetPathDuration(true); }
void TXCameraTrack::SetTargetDuration(float seconds) { SetPathDuration(false, seconds); }
float TXCameraTrack::GetTargetDuration() { return GetPathDuration(false); }

void TXCameraTrack::LoadFromStream(TStream* stream) {
  if (!stream) return;
  ReadStreamString(stream, Name);
  // Also drops the current point, which the record does not hold.
  ClearPoints();
  const int32_t count = ReadField<int32_t>(stream);
  for (int32_t i = 0; i < count; ++i) AddPoint()->LoadFromStream(stream);
  Smooth = ReadByteField(stream) != 0;
  SmoothMoveStepInterval = ReadField<int32_t>(stream);
  SmoothMoveStep = ReadField<float>(stream);
  SmoothLocalMoveStepInterval = ReadField<int32_t>(stream);
  SmoothLocalMoveStep = ReadField<float>(stream);
  AccelerationFactor = ReadField<float>(stream);
  SmoothStartPoint = ReadField<int32_t>(stream);
  SmoothEndPoint = ReadField<int32_t>(stream);
  FTarget.Travelled = ReadField<float>(stream);
  FCamera.Travelled = ReadField<float>(stream);
  // Builds the splines and timing, so the points and the smooth settings must already have been
  // read.
  SetPlayMode(static_cast<TXMovementMode>(ReadByteField(stream)));
  FTarget.RunTime = ReadField<float>(stream);
  FCamera.RunTime = ReadField<float>(stream);
}

// The order and widths here are repeated in LoadFromStream and CheckListBlock. A new field must be
// added to all three and to cTrackTailSize, and existing files would then no longer match.
void TXCameraTrack::SaveToStream(TStream* stream) const {
  if (!stream) return;
  WriteStreamString(stream, Name);
  WriteStreamInteger(stream, GetPointCount());
  for (const auto& p : FPoints) p->SaveToStream(stream);
  WriteField<uint8_t>(stream, Smooth ? 1 : 0);
  WriteField(stream, SmoothMoveStepInterval);
  WriteField(stream, SmoothMoveStep);
  WriteField(stream, SmoothLocalMoveStepInterval);
  WriteField(stream, SmoothLocalMoveStep);
  WriteField(stream, AccelerationFactor);
  WriteField(stream, SmoothStartPoint);
  WriteField(stream, SmoothEndPoint);
  WriteField(stream, FTarget.Travelled);
  WriteField(stream, FCamera.Travelled);
  WriteField<uint8_t>(stream, MovementMode);
  WriteField(stream, FTarget.RunTime);
  WriteField(stream, FCamera.RunTime);
}

// ---- TXCameraTrackList -------------------------------------------------------------------------

TXCameraTrackList::TXCameraTrackList() : TKVRUpdateAbleComponent(nullptr) {}

TXCameraTrackList::~TXCameraTrackList() {
  // Leaves the cadencer and the camera before the tracks go, so neither keeps a link to a list
  // that is being destroyed.
  SetCadencer(nullptr);
  SetCamera(nullptr);
  FTracks.clear();
}

// Does not select the new track; until one is selected, DoProgress has nothing to play.
TXCameraTrack* TXCameraTrackList::AddTrack() {
  FTracks.push_back(std::make_unique<TXCameraTrack>(this));
  return FTracks.back().get();
}

void TXCameraTrackList::DeleteTrack(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  // Destroys the track, possibly during its own step, which is what the track's free watch is for.
  // With track 3 current, deleting track 1 makes the current index 2.
  FTracks.erase(FTracks.begin() + index);
  // The current index keeps naming the same track, or none when that one went.
  if (FCurrentTrackIndex == index)
    FCurrentTrackIndex = -1;
  else if (FCurrentTrackIndex > index)
    --FCurrentTrackIndex;
}

TXCameraTrack* TXCameraTrackList::GetTrack(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FTracks[static_cast<size_t>(index)].get();
}

TXCameraTrack* TXCameraTrackList::GetTrackByName(const std::string& name) const {
  // An unknown name gives index -1, which GetTrack answers with null.
  return GetTrack(IndexOfTrackName(name));
}

int32_t TXCameraTrackList::IndexOfTrackName(const std::string& name) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameText(FTracks[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

int32_t TXCameraTrackList::IndexOfTrack(const TXCameraTrack* track) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FTracks[static_cast<size_t>(i)].get() == track) return i;
  return -1;
}

void TXCameraTrackList::Clear() {
  FTracks.clear();
  FCurrentTrackIndex = -1;
}

void TXCameraTrackList::SetCurrentTrackIndex(int32_t index) {
  if (index >= 0 && index < GetCount()) FCurrentTrackIndex = index;
}

std::string TXCameraTrackList::CurrentTrackName() const {
  const TXCameraTrack* track = GetTrack(FCurrentTrackIndex);
  return track ? track->Name : std::string();
}

void TXCameraTrackList::SetCurrentTrackName(const std::string& name) { SetCurrentTrackIndex(IndexOfTrackName(name)); }

void TXCameraTrackList::SetCamera(TKVRCamera* camera) {
  if (camera == FCamera) return;
  if (FCamera) RemoveFreeNotification(FCamera);
  FCamera = camera;
  // Asks to be told when the camera is freed, so that Notification can clear the pointer before a
  // track uses it again.
  if (FCamera) FCamera->FreeNotification(this);
}

void TXCameraTrackList::SetCadencer(TKVRCadencer* cadencer) {
  // Setting the same cadencer again must not subscribe the list twice, which could step the track
  // twice per tick.
  if (cadencer == FCadencer) return;
  if (FCadencer) FCadencer->UnSubscribe(this);
  FCadencer = cadencer;
  if (FCadencer) FCadencer->Subscribe(this);
}

void TXCameraTrackList::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    // Cleared directly and not through the setters, which would call back into the component being
    // removed.
    if (component == FCadencer) FCadencer = nullptr;
    if (component == FCamera) FCamera = nullptr;
  }
  TKVRUpdateAbleComponent::Notification(component, operation);
}

float TXCameraTrackList::TimeRate() const {
  // Both the clock and the hook are needed; with either one absent, tracks play at normal speed.
  return FDateTimeManager && gTimeRateHook ? gTimeRateHook(FDateTimeManager) : 1.0f;
}

void TXCameraTrackList::DoProgress(const TKVRProgressTimes& progressTimes) {
  // The camera's handlers may free this list during the step.
  const TComponentRef<TXCameraTrackList> self(this);
  // Disabling the list pauses the track where it is, as its elapsed times advance only here.
  if (FEnable)
    if (TXCameraTrack* track = GetTrack(FCurrentTrackIndex)) track->Progress(progressTimes.deltaTime);
  if (self) TKVRUpdateAbleComponent::DoProgress(progressTimes);
}

bool TXCameraTrackList::LoadFromStream(TStream* stream) {
  if (!stream) return false;
  std::string fault;
  // The whole block is checked before Clear, because once the old tracks are gone a fault found
  // halfway could not be undone.
  if (!CheckListBlock(stream, fault)) {
    DebugLogError("Camera tracks: damaged block refused: " + fault);
    return false;
  }
  // Leaves no track selected, so the caller has to choose one after loading before anything plays.
  Clear();
  FEnable = ReadByteField(stream) != 0;
  const int32_t count = ReadField<int32_t>(stream);
  for (int32_t i = 0; i < count; ++i) AddTrack()->LoadFromStream(stream);
  return true;
}

// Writes the enable flag and the count, the five header bytes CheckListBlock expects, then the
// tracks in index order. The selected track is not stored.
void TXCameraTrackList::SaveToStream(TStream* stream) const {
  if (!stream) return;
  WriteField<uint8_t>(stream, FEnable ? 1 : 0);
  WriteStreamInteger(stream, GetCount());
  for (const auto& track : FTracks) track->SaveToStream(stream);
}

bool TXCameraTrackList::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, 0x0020, false);
  if (!stream) return false;
  return LoadFromStream(stream.get());
}

bool TXCameraTrackList::SaveToFile(const std::string& fileName) const {
  return SaveFile(fileName, [this](TStream& stream) { SaveToStream(&stream); });
}

}  // namespace kvr
