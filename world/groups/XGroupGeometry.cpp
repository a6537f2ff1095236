// TXGroup: where a group stands and which way it faces, its footprint on the ground, its headings,
// the distance between two groups and whether two placed groups overlap. Everything lies in the
// ground plane: the measured centre and direction have y = 0.
#include <algorithm>
#include <cmath>

#include "core/game/XMath.h"
#include "core/maths/KVRGeometry.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {

namespace {

constexpr float cHalfPi = 1.5707964f;
const TAffineVector cZero{0, 0, 0};

TAffineVector Ground(const TAffineVector& v) { return {v.X, 0, v.Z}; }
TAffineVector Add(const TAffineVector& a, const TAffineVector& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TAffineVector Sub(const TAffineVector& a, const TAffineVector& b) { return AffineVectorSubtract(a, b); }
TAffineVector Scale(const TAffineVector& a, float f) { return AffineVectorScale(a, f); }

// The direction sum normalised; the fallback when it (nearly) cancels out.
TAffineVector SummedDirection(const TAffineVector& sum, const TAffineVector& fallback) {
  if (AffineVectorsNearlyEqual(sum, cZero)) return fallback;
  return AffineVectorNormalize(sum);
}

// The heading of v in degrees from (0, 0, -1): the angle, or 360 minus it when v points to +X.
float HeadingFromMinusZ(const TAffineVector& v) {
  const double angle = std::acos(std::clamp(VectorAngleCosine({0, 0, -1}, v), -1.0, 1.0));
  const double crossY = -double(v.X);  // y of (0, 0, -1) x v
  return float((crossY >= 0 ? angle : 2 * M_PI - angle) * 180 / M_PI);
}

// The four corners (top left, top right, bottom right, bottom left) around a centre facing D.
void Footprint(const TAffineVector& centre, const TAffineVector& d, float halfRows, float halfCols, float minX,
               float minY, TQuadCorners& q) {
  const TAffineVector f = Scale(d, halfRows * minY);
  const TAffineVector left = Scale(AffineVectorNormalize(VectorRotateAroundY(d, cHalfPi)), halfCols * minX);
  const TAffineVector right = Scale(AffineVectorNormalize(VectorRotateAroundY(d, -cHalfPi)), halfCols * minX);
  q[0] = Add(Add(centre, f), left);
  q[1] = Add(Add(centre, f), right);
  q[2] = Add(Sub(centre, f), right);
  q[3] = Add(Sub(centre, f), left);
}

}  // namespace

// The member's direction of travel: its current path segment (from the previous point, or from
// where it stands, to the current point) while it moves along a path of more than one point and that
// segment is at least 0.1 long; otherwise its facing.
TAffineVector TXGroup::MemberMoveDirection(TXGameObject* member) {
  const TXTrackPoint* track = member->TrackPoint();
  if (track && track->GetPointCount() > 1 && track->GetMovementMode() != mmNone) {
    const int32_t c = track->GetCurrentPointIndex();
    if (c >= 0 && c < track->GetPointCount()) {
      const TAffineVector from = c > 0 ? track->GetPoint(c - 1)->Position : member->GetWorldPosition();
      const TAffineVector d = Ground(Sub(track->GetPoint(c)->Position, from));
      if (AffineVectorLength(d) >= 0.1) return AffineVectorNormalize(d);
    }
  }
  return member->GetTransformedVirtualDirection();
}

// ---- Measuring -----------------------------------------------------------------------------------

void TXGroup::CalcCentralDirection() {
  if (FMembers.empty()) return;
  TAffineVector sum = cZero;
  for (TXGameObject* m : FMembers) sum = Add(sum, Ground(MemberMoveDirection(m)));
  CentralDirection = SummedDirection(sum, Direction);
}

void TXGroup::CalcCentralPositionAndDirection() {
  if (FMembers.empty()) return;
  ComputeMeanCenter();
  CalcCentralDirection();
  CentralPositionTime = NewTime();
}

void TXGroup::UpdatePosition() {
  const TXGameObjectsGrid& grid = *FGrid;
  const double now = NewTime();
  if (grid.BuildedGameObjectsCount() < 1 || now == CentralPositionTime) return;
  CentralPosition = cZero;
  const int32_t rows = grid.GridRows(), cols = grid.GridCols();
  const int32_t first = rows >= 3 ? 1 : 0, last = rows >= 3 ? rows - 2 : rows - 1;
  struct TCorner {
    int32_t Row, Column;
    TXGameObject* Member;
  };
  // The first occupied slot from (row, column) stepping along the row; past its end the scan goes
  // on at the other end of the next row; leaving the grid finds nothing.
  const auto scan = [&](int32_t row, int32_t column, int32_t columnStep, int32_t rowStep, TCorner& out) {
    while (row >= 0 && row < rows) {
      if (TXGameObject* m = grid.GetGameObject(row, column)) {
        out = {row, column, m};
        return true;
      }
      column += columnStep;
      if (column >= cols || column < 0) {
        column = columnStep > 0 ? 0 : cols - 1;
        row += rowStep;
      }
    }
    return false;
  };
  TCorner corners[4];
  int32_t n = 0;
  const int32_t starts[4][4] = {{first, 0, 1, 1}, {last, 0, 1, -1}, {first, cols - 1, -1, 1}, {last, cols - 1, -1, -1}};
  for (const auto& s : starts) {
    TCorner c{};
    if (!scan(s[0], s[1], s[2], s[3], c)) continue;
    bool repeated = false;
    for (int32_t i = 0; i < n; ++i) repeated = repeated || (corners[i].Row == c.Row && corners[i].Column == c.Column);
    if (!repeated) corners[n++] = c;
  }
  if (n == 0) {
    CalcCentralPositionAndDirection();
    return;
  }
  TAffineVector points[4];
  for (int32_t i = 0; i < n; ++i) points[i] = Ground(corners[i].Member->GetWorldPosition());
  if (n == 3) {
    // The midpoint of the longest side: with three corners the fourth is missing, and that side
    // spans the formation.
    int32_t best = 0;
    float bestLength = PlanarDistance(points[0], points[1]);
    for (int32_t i = 1; i < 3; ++i) {
      const float length = PlanarDistance(points[i], points[(i + 1) % 3]);
      if (length > bestLength) {
        bestLength = length;
        best = i;
      }
    }
    CentralPosition = AffineVectorLerp(points[best], points[(best + 1) % 3], 0.5f);
  } else {
    double x = 0, z = 0;
    for (int32_t i = 0; i < n; ++i) x += points[i].X, z += points[i].Z;
    CentralPosition = {float(x / n), 0, float(z / n)};
  }
  TAffineVector sum = cZero;
  for (int32_t i = 0; i < n; ++i) sum = Add(sum, Ground(MemberMoveDirection(corners[i].Member)));
  CentralDirection = SummedDirection(sum, Direction);
  CentralPositionTime = now;
}

void TXGroup::SetCenterAndDirection(const TAffineVector& position, const TAffineVector& direction) {
  Position = position;
  Direction = direction;
}

void TXGroup::SetCentralPositionAndDirection(const TAffineVector& position, const TAffineVector& direction) {
  CentralPosition = position;
  CentralDirection = direction;
  CentralPositionTime = NewTime();
}

// ---- Footprint -------------------------------------------------------------------------------------

namespace {
float HalfRows(const TXGameObjectsGrid& g) { return float(g.UsedTopRowIndex() + g.UsedBottomRowIndex()) / 2; }
float HalfCols(const TXGameObjectsGrid& g) { return float(g.UsedLeftColIndex() + g.UsedRightColIndex()) / 2; }

void MeasuredFootprint(const TXGroup& g, TQuadCorners& q) {
  const TAffineVector d =
      AffineVectorNormalize(g.GetMovementGameObjects() > 0 ? g.CentralDirection : g.Direction);
  Footprint(g.CentralPosition, d, HalfRows(g.GameObjectsGrid()), HalfCols(g.GameObjectsGrid()), g.GetMinX(),
            g.GetMinY(), q);
}

void FormationFootprint(const TXGroup& g, TQuadCorners& q) {
  Footprint(g.Position, AffineVectorNormalize(g.Direction), HalfRows(g.GameObjectsGrid()),
            HalfCols(g.GameObjectsGrid()), g.GetMinX(), g.GetMinY(), q);
}
}  // namespace

TAffineVector TXGroup::GetFrontCenter() const {
  return Add(CentralPosition, Scale(AffineVectorNormalize(CentralDirection), HalfRows(*FGrid) * FMinY));
}

TAffineVector TXGroup::GetBackCenter() const {
  return Sub(CentralPosition, Scale(AffineVectorNormalize(CentralDirection), HalfRows(*FGrid) * FMinY));
}

TAffineVector TXGroup::GetFirstColCenter() const {
  const TAffineVector n = AffineVectorNormalize(CentralDirection);
  return Add(CentralPosition, Scale(AffineVectorNormalize(VectorRotateAroundY(n, -cHalfPi)), HalfCols(*FGrid) * FMinX));
}

TAffineVector TXGroup::GetLastColCenter() const {
  const TAffineVector n = AffineVectorNormalize(CentralDirection);
  return Add(CentralPosition, Scale(AffineVectorNormalize(VectorRotateAroundY(n, cHalfPi)), HalfCols(*FGrid) * FMinX));
}

TAffineVector TXGroup::GetTopLeft() const {
  TQuadCorners q;
  MeasuredFootprint(*this, q);
  return q[0];
}
TAffineVector TXGroup::GetTopRight() const {
  TQuadCorners q;
  MeasuredFootprint(*this, q);
  return q[1];
}
TAffineVector TXGroup::GetBottomRight() const {
  TQuadCorners q;
  MeasuredFootprint(*this, q);
  return q[2];
}
TAffineVector TXGroup::GetBottomLeft() const {
  TQuadCorners q;
  MeasuredFootprint(*this, q);
  return q[3];
}
TAffineVector TXGroup::GetFormationTopLeft() const {
  TQuadCorners q;
  FormationFootprint(*this, q);
  return q[0];
}
TAffineVector TXGroup::GetFormationTopRight() const {
  TQuadCorners q;
  FormationFootprint(*this, q);
  return q[1];
}
TAffineVector TXGroup::GetFormationBottomRight() const {
  TQuadCorners q;
  FormationFootprint(*this, q);
  return q[2];
}
TAffineVector TXGroup::GetFormationBottomLeft() const {
  TQuadCorners q;
  FormationFootprint(*this, q);
  return q[3];
}

float TXGroup::GetAbsoluteHeight() const {
  return float(FGrid->UsedBottomRowIndex() - FGrid->UsedTopRowIndex() + 1) * FMinY;
}

float TXGroup::GetAbsoluteWidth() const {
  return float(FGrid->UsedRightColIndex() - FGrid->UsedLeftColIndex() + 1) * FMinX;
}

float TXGroup::GetRadius() const {
  TQuadCorners q;
  MeasuredFootprint(*this, q);
  const double across = AffineVectorDistance(q[0], q[1]) / 2, along = AffineVectorDistance(q[0], q[3]) / 2;
  return float(std::sqrt(across * across + along * along));
}

float TXGroup::GetCircleRadius() const {
  const int32_t n = GetCountGameObjects();
  const int32_t wanted = n >= 2 ? n - 2 : n - 1;
  double k = 1;
  // Spacings that are not positive (or not numbers) give rings that hold nothing: the layout stays
  // at one ring instead of growing rings for ever.
  if (FMinY > 0 && FMinX > 0 && std::isfinite(FMinY) && std::isfinite(FMinX)) {
    const auto slots = [this](double ring) { return std::trunc(2 * M_PI * double(FMinY) * ring / double(FMinX)); };
    double held = 0;
    while (held < wanted) {
      ++k;
      // Rings too small for one slot add nothing: go straight to the first ring that holds one.
      if (slots(k) < 1) {
        k = std::max(k, std::ceil(double(FMinX) / (2 * M_PI * double(FMinY))));
        while (slots(k) < 1) ++k;
      }
      held += slots(k);
    }
  }
  return float(k * FMinY);
}

// ---- Angles and distances -------------------------------------------------------------------------

float TXGroup::GetAngleViaDirection() const { return HeadingFromMinusZ(Direction); }
float TXGroup::GetInvertAngleViaDirection() const { return HeadingFromMinusZ(AffineVectorNegate(Direction)); }
float TXGroup::GetAngleViaCentralDirection() const { return HeadingFromMinusZ(CentralDirection); }

float TXGroup::GetAngleToGroup(TXGroup* other) {
  UpdatePosition();
  other->UpdatePosition();
  return HeadingFromMinusZ(AffineDirectionTo(CentralPosition, other->CentralPosition));
}

float TXGroup::GetFastDistance(TXGroup* other) {
  UpdatePosition();
  other->UpdatePosition();
  return PlanarDistance(CentralPosition, other->CentralPosition);
}

float TXGroup::GetDistance(TXGroup* other) {
  UpdatePosition();
  other->UpdatePosition();
  TQuadCorners a, b;
  MeasuredFootprint(*this, a);
  MeasuredFootprint(*other, b);
  return QuadsDistance(a, b);
}

float TXGroup::GetFormationDistance(const TXGroup* other) const {
  TQuadCorners a, b;
  FormationFootprint(*this, a);
  FormationFootprint(*other, b);
  return QuadsDistance(a, b);
}

// ---- Overlap ------------------------------------------------------------------------------------

namespace {
// The rectangle of a group placed with the middle of its front edge at P facing D, every corner
// moved towards the middle by the shrink factor.
void PlacedRectangle(const TXGroup& g, const TAffineVector& p, const TAffineVector& d, TQuadCorners& q) {
  TAffineVector side = d;
  RotateAffineVector(side, {0, 1, 0}, cHalfPi);
  const float w = float(g.GameObjectsGrid().GridCols()) * g.GetMinX();
  const float h = float(g.GameObjectsGrid().GridRows()) * g.GetMinY();
  q[0] = Add(p, Scale(side, w / 2));
  q[1] = Sub(q[0], Scale(d, h));
  q[2] = Sub(q[1], Scale(side, w));
  q[3] = Add(q[2], Scale(d, h));
  const TAffineVector middle = AffineVectorLerp(q[0], q[2], 0.5f);
  for (TAffineVector& c : q) c = Add(middle, Scale(Sub(c, middle), g.IntersectionKoef));
}

bool CircleMeetsRectangle(const TAffineVector& centre, float radius, const TQuadCorners& q) {
  if (PointInQuadXZ(q[0], q[1], q[2], q[3], centre.X, centre.Z) == 1) return true;
  for (int32_t i = 0; i < 4; ++i)
    if (PointSegmentDistance(centre, q[i], q[(i + 1) % 4]) < radius) return true;
  return false;
}
}  // namespace

bool TXGroup::Intersects(const TAffineVector& posA, const TAffineVector& dirA, const TXGroup* other,
                         const TAffineVector& posB, const TAffineVector& dirB) const {
  if (!other) return false;
  const bool circularA = CircularBuilded, circularB = other->CircularBuilded;
  if (circularA && circularB)
    return PlanarDistance(posA, posB) < GetCircleRadius() * IntersectionKoef + other->GetCircleRadius() * other->IntersectionKoef;
  TQuadCorners a, b;
  if (circularA != circularB) {
    const TXGroup& ring = circularA ? *this : *other;
    const TXGroup& rect = circularA ? *other : *this;
    PlacedRectangle(rect, circularA ? posB : posA, circularA ? dirB : dirA, a);
    return CircleMeetsRectangle(circularA ? posA : posB, ring.GetCircleRadius() * ring.IntersectionKoef, a);
  }
  PlacedRectangle(*this, posA, dirA, a);
  PlacedRectangle(*other, posB, dirB, b);
  return QuadsDistance(a, b) < 1e-5f;
}

}  // namespace kvr
