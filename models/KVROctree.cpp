/*
 * Sorts the triangles of a mesh into an octree and answers ray casts and sphere sweeps against
 * them. Build copies the vertices, splits the world box down to a fixed depth and stores each
 * triangle's first vertex index in the leaves it touches. A query walks the tree with a coarse box
 * test, gathers the accepted leaves in one result list per thread and then tests their triangles
 * exactly. Each walk empties that list first, so its content must be used before the same thread
 * starts another walk, on this tree or a different one.
 */
#include "models/KVROctree.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"

namespace kvr {

namespace {
float F(double v) { return static_cast<float>(v); }
}  // namespace

std::vector<TOctreeNode*>& OctreeResultList() {
  // One list per thread, so walks on different threads do not disturb each other. Room for 512
  // leaves is reserved on first use to spare the early walks from growing it. The pointers do not
  // own the nodes.
  thread_local std::vector<TOctreeNode*> list = [] {
    std::vector<TOctreeNode*> l;
    l.reserve(512);
    return l;
  }();
  return list;
}

namespace {

// Child boxes: per child the codes (x, y, z) of its low and high corner; 0 the parent's low value,
// 1 the midpoint, 2 the parent's high value.
constexpr int8_t kChildLow[8][3] = {{0, 1, 1}, {1, 1, 1}, {0, 1, 0}, {1, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 0}};
// Each code is the low code plus 1, so a child spans half the parent on each axis. For a parent
// with x from 0 to 8, child 1 has x codes 1 and 2 and so covers 4 to 8.
constexpr int8_t kChildHigh[8][3] = {{1, 2, 2}, {2, 2, 2}, {1, 2, 1}, {2, 2, 1},
                                     {1, 1, 2}, {2, 1, 2}, {1, 1, 1}, {2, 1, 1}};

float Coded(const TOctreeNode& parent, int axis, int code) {
  switch (code) {
    case 0: return parent.LowCorner[axis];
    // Each corner is halved before adding, because the sum of two very large floats could
    // overflow.
    case 1: return parent.LowCorner[axis] / 2 + parent.HighCorner[axis] / 2;
    default: return parent.HighCorner[axis];
  }
}

// Frees a subtree without recursion.
void FreeNodes(TOctreeNode* root) {
  std::vector<TOctreeNode*> stack;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    TOctreeNode* node = stack.back();
    stack.pop_back();
    // The children must be pushed before the node that holds their pointers is deleted.
    for (TOctreeNode* child : node->Children)
      if (child != nullptr) stack.push_back(child);
    delete node;
  }
}

// Subdivide gives a node all eight children or none, so looking at the first is enough. Visit
// relies on the same rule when it enters the children without a null check.
bool IsLeaf(const TOctreeNode* node) { return node->Children[0] == nullptr; }

// Enters every node the test accepts and collects the entered leaves.
template <class TTest>
void WalkLeaves(TOctreeNode* root, TTest test) {
  std::vector<TOctreeNode*>& result = OctreeResultList();
  result.clear();
  if (root == nullptr) return;
  struct TLevel {
    static void Visit(TOctreeNode* node, TTest& test, std::vector<TOctreeNode*>& result) {
      // A rejected node cuts off its whole subtree, so a test must accept a box whenever it would
      // accept a part of it.
      if (!test(*node)) return;
      if (IsLeaf(node)) {
        result.push_back(node);
        return;
      }
      for (TOctreeNode* child : node->Children) Visit(child, test, result);
    }
  };
  TLevel::Visit(root, test, result);
}

void Sub(const TAffineVector& a, const TAffineVector& b, double* r) {
  r[0] = double(a.X) - b.X;
  r[1] = double(a.Y) - b.Y;
  r[2] = double(a.Z) - b.Z;
}
void Cross(const double* a, const double* b, double* r) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}
double Dot(const double* a, const TAffineVector& b) { return a[0] * b.X + a[1] * b.Y + a[2] * b.Z; }

// Compared with distances that are still multiplied by the length of n, as n is not normalised.
// For a right triangle with legs of 10 that length is 100, so the margin is 1e-8 in units of
// space.
constexpr double kTriEpsilon = 1e-6;

// The plane normal n of triangle a and the signed distances of b's vertices to it, those within
// the epsilon set to 0; false when all three are non-zero and of one sign.
bool PlaneDistances(const TAffineVector& a0, const TAffineVector& a1, const TAffineVector& a2, const TAffineVector& b0,
                    const TAffineVector& b1, const TAffineVector& b2, double* n, double* dist) {
  double e1[3], e2[3];
  Sub(a1, a0, e1);
  Sub(a2, a0, e2);
  Cross(e1, e2, n);
  const double d = -Dot(n, a0);
  const TAffineVector* b[3] = {&b0, &b1, &b2};
  for (int i = 0; i < 3; ++i) {
    dist[i] = Dot(n, *b[i]) + d;
    if (std::fabs(dist[i]) < kTriEpsilon) dist[i] = 0;
  }
  // Both products are positive just when the three signs agree: 2, 3, 1 gives false. A vertex on
  // the plane makes a product 0, so 2, 0, 1 passes and touching goes on to the finer test.
  return !(dist[0] * dist[1] > 0 && dist[0] * dist[2] > 0);
}

// Does the edge v0-v1 (2-D coordinates i0, i1) cross one of the three edges of u?
bool EdgeAgainstTriangleEdges(const TAffineVector& v0, const TAffineVector& v1, const TAffineVector& u0,
                              const TAffineVector& u1, const TAffineVector& u2, int i0, int i1) {
  const double ax = double(v1[i0]) - v0[i0], ay = double(v1[i1]) - v0[i1];
  auto edgeEdge = [&](const TAffineVector& a, const TAffineVector& b) {
    const double bx = double(a[i0]) - b[i0], by = double(a[i1]) - b[i1];
    const double cx = double(v0[i0]) - a[i0], cy = double(v0[i1]) - a[i1];
    // d / f and e / f are the places of the crossing along v0-v1 and a-b. Comparing d and e with 0
    // and f checks that both lie in 0 to 1 without a division. For (0,0)-(2,0) against
    // (1,-1)-(1,1), f = 4, d = 2 and e = 2: they cross halfway. Parallel edges have f = 0 and give
    // false.
    const double f = ay * bx - ax * by;
    const double d = by * cx - bx * cy;
    if ((f > 0 && d >= 0 && d <= f) || (f < 0 && d <= 0 && d >= f)) {
      const double e = ax * cy - ay * cx;
      if (f > 0) return e >= 0 && e <= f;
      return e <= 0 && e >= f;
    }
    return false;
  };
  return edgeEdge(u0, u1) || edgeEdge(u1, u2) || edgeEdge(u2, u0);
}

// Is p inside the triangle u (the three edge functions share a sign)?
bool PointInTriangle2D(const TAffineVector& p, const TAffineVector& u0, const TAffineVector& u1,
                       const TAffineVector& u2, int i0, int i1) {
  auto edge = [&](const TAffineVector& a, const TAffineVector& b) {
    const double ea = double(b[i1]) - a[i1];
    const double eb = -(double(b[i0]) - a[i0]);
    const double ec = -ea * a[i0] - eb * a[i1];
    return ea * p[i0] + eb * p[i1] + ec;
  };
  const double d0 = edge(u0, u1), d1 = edge(u1, u2), d2 = edge(u2, u0);
  // A point on an edge makes one value 0 and gives false; CoplanarTriangles looks for edge contact
  // before it asks this.
  return d0 * d1 > 0 && d0 * d2 > 0;
}

bool CoplanarTriangles(const double* n, const TAffineVector& v0, const TAffineVector& v1, const TAffineVector& v2,
                       const TAffineVector& u0, const TAffineVector& u1, const TAffineVector& u2) {
  // Dropping the largest axis of the normal keeps the flattened triangles as large as possible, so
  // they do not collapse to a line. A normal of (0, 0, 1) leaves x and y.
  const double a0 = std::fabs(n[0]), a1 = std::fabs(n[1]), a2 = std::fabs(n[2]);
  int i0, i1;  // the plane that drops the normal's largest axis
  if (a0 > a1) {
    if (a0 > a2) i0 = 1, i1 = 2;
    else i0 = 0, i1 = 1;
  } else {
    if (a2 > a1) i0 = 0, i1 = 1;
    else i0 = 0, i1 = 2;
  }
  if (EdgeAgainstTriangleEdges(v0, v1, u0, u1, u2, i0, i1) || EdgeAgainstTriangleEdges(v1, v2, u0, u1, u2, i0, i1) ||
      EdgeAgainstTriangleEdges(v2, v0, u0, u1, u2, i0, i1))
    return true;
  // With no edges crossing, one triangle is either wholly inside the other or wholly apart, so one
  // vertex of each decides.
  return PointInTriangle2D(v0, u0, u1, u2, i0, i1) || PointInTriangle2D(u0, v0, v1, v2, i0, i1);
}

// The interval of one triangle on the intersection line; false when the triangle lies in the
// other's plane (every distance 0).
bool ComputeInterval(double p0, double p1, double p2, double d0, double d1, double d2, double& lo, double& hi) {
  // The first vertex is the one whose two edges cross the other plane; each crossing is found by
  // interpolating to distance 0. With places 0, 4, 9 and distances 1, -1, -2 the interval is 2 to
  // 3. The branches below choose that vertex so that e0 differs from e1 and e2, which holds for
  // distances that PlaneDistances accepted.
  auto isect = [&](double vv0, double vv1, double vv2, double e0, double e1, double e2) {
    lo = vv0 + (vv1 - vv0) * e0 / (e0 - e1);
    hi = vv0 + (vv2 - vv0) * e0 / (e0 - e2);
  };
  if (d0 * d1 > 0) isect(p2, p0, p1, d2, d0, d1);
  else if (d0 * d2 > 0) isect(p1, p0, p2, d1, d0, d2);
  else if (d1 * d2 > 0 || d0 != 0) isect(p0, p1, p2, d0, d1, d2);
  else if (d1 != 0) isect(p1, p0, p2, d1, d0, d2);
  else if (d2 != 0) isect(p2, p0, p1, d2, d0, d1);
  else return false;
  if (lo > hi) std::swap(lo, hi);
  return true;
}

}  // namespace

bool PointInBox(const TAffineVector& p, const TAffineVector& low, const TAffineVector& high) {
  return p.X >= low.X && p.X <= high.X && p.Y >= low.Y && p.Y <= high.Y && p.Z >= low.Z && p.Z <= high.Z;
}

bool TriangleTriangleIntersect(const TAffineVector& v0, const TAffineVector& v1, const TAffineVector& v2,
                               const TAffineVector& u0, const TAffineVector& u1, const TAffineVector& u2) {
  double n1[3], n2[3], dv[3], du[3];
  // Each triangle against the plane of the other: all on one side (none within the epsilon) is
  // no intersection.
  if (!PlaneDistances(u0, u1, u2, v0, v1, v2, n2, dv)) return false;
  if (!PlaneDistances(v0, v1, v2, u0, u1, u2, n1, du)) return false;
  const double dv0 = dv[0], dv1 = dv[1], dv2 = dv[2], du0 = du[0], du1 = du[1], du2 = du[2];
  // Project both on the largest axis of the intersection line's direction.
  double d[3];
  Cross(n1, n2, d);
  // The overlap of the two intervals is the same on any axis along which the line advances, so
  // plain coordinates replace true positions on the line. The largest component gives the widest
  // spread.
  int index = 0;
  double best = std::fabs(d[0]);
  if (std::fabs(d[1]) > best) best = std::fabs(d[1]), index = 1;
  if (std::fabs(d[2]) > best) index = 2;
  double a0, a1, b0, b1;
  if (!ComputeInterval(v0[index], v1[index], v2[index], dv0, dv1, dv2, a0, a1))
    return CoplanarTriangles(n1, v0, v1, v2, u0, u1, u2);
  if (!ComputeInterval(u0[index], u1[index], u2[index], du0, du1, du2, b0, b1))
    return CoplanarTriangles(n1, v0, v1, v2, u0, u1, u2);
  // Intervals that share just an end count as a hit: 2 to 3 meets 3 to 5.
  return !(a1 < b0 || b1 < a0);
}

// Tests the box's surface, each face as two triangles that share the diagonal c[0]-c[2]. A
// triangle lying wholly inside the box touches no face and gives false, which is why
// LeavesOfTriangle also checks the three vertices.
bool TriangleTouchesBox(const TAffineVector& low, const TAffineVector& high, const TAffineVector& v1,
                        const TAffineVector& v2, const TAffineVector& v3) {
  auto corner = [&](bool hx, bool hy, bool hz) {
    return TAffineVector{hx ? high.X : low.X, hy ? high.Y : low.Y, hz ? high.Z : low.Z};
  };
  // Faces z = high, z = low, y = high, y = low, x = low, x = high; corners by L/H of x, y, z.
  static constexpr bool kFaces[6][4][3] = {
      {{0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}},
      {{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 0, 0}},
      {{0, 1, 1}, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}}, {{1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}}};
  for (const auto& face : kFaces) {
    TAffineVector c[4];
    for (int i = 0; i < 4; ++i) c[i] = corner(face[i][0], face[i][1], face[i][2]);
    if (TriangleTriangleIntersect(v1, v2, v3, c[2], c[1], c[0])) return true;
    if (TriangleTriangleIntersect(v1, v2, v3, c[0], c[3], c[2])) return true;
  }
  return false;
}

// On each axis where the start lies outside, the nearer face is a candidate plane. The box can be
// entered only at the candidate reached last, so the largest t is taken and the other two
// coordinates are checked there. For a box from 0 to 1, a start of (-1, 0.5, 0.5) and a vector of
// (2, 0, 0), t is 0.5 and the ray hits. A start inside counts as a hit.
bool RayHitsBox(const TAffineVector& low, const TAffineVector& high, const TAffineVector& rayStart,
                const TAffineVector& rayVector) {
  bool inside = true;
  float candidate[3] = {0, 0, 0};
  bool hasCandidate[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    if (rayStart[i] < low[i]) {
      candidate[i] = low[i];
      hasCandidate[i] = true;
      inside = false;
    } else if (rayStart[i] > high[i]) {
      candidate[i] = high[i];
      hasCandidate[i] = true;
      inside = false;
    }
  }
  if (inside) return true;
  double t[3];
  for (int i = 0; i < 3; ++i)
    t[i] = (hasCandidate[i] && rayVector[i] != 0) ? (double(candidate[i]) - rayStart[i]) / rayVector[i] : -1.0;
  int plane = 0;
  for (int i = 1; i < 3; ++i)
    if (t[i] > t[plane]) plane = i;
  // Negative means that no candidate plane lies ahead: the ray points away from them or runs
  // parallel; -1 marks the axes without a usable one.
  if (t[plane] < 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (i == plane) continue;
    const double coord = rayStart[i] + t[plane] * rayVector[i];
    if (coord < low[i] || coord > high[i]) return false;
  }
  return true;
}

bool SphereTouchesBox(const TAffineVector& centre, float radius, const TAffineVector& low, const TAffineVector& high) {
  // Adds up the squared distance from the centre to the nearest point of the box; an axis on which
  // the centre is within the box adds nothing. For a box from 0 to 1 and a centre of (4, 5, 0.5)
  // the sum is 9 + 16 = 25, so a radius of 5 just touches.
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    double d = 0;
    if (centre[i] < low[i]) d = double(low[i]) - centre[i];
    else if (centre[i] > high[i]) d = double(centre[i]) - high[i];
    sum += d * d;
  }
  return sum <= double(radius) * radius;
}

// Seen from a point inside, the three corners span a full turn; from outside, or from off the
// plane, the angles add up to less. The sum may differ from two pi by 0.005 radians.
bool PointInTriangleByAngles(const TAffineVector& p, const TAffineVector& p1, const TAffineVector& p2,
                             const TAffineVector& p3) {
  const TAffineVector a = AffineVectorNormalize(AffineVectorSubtract(p1, p));
  const TAffineVector b = AffineVectorNormalize(AffineVectorSubtract(p2, p));
  const TAffineVector c = AffineVectorNormalize(AffineVectorSubtract(p3, p));
  auto arc = [](const TAffineVector& x, const TAffineVector& y) {
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would give
    // NaN.
    return std::acos(std::clamp(double(AffineVectorDotProduct(x, y)), -1.0, 1.0));
  };
  const double total = arc(a, b) + arc(b, c) + arc(c, a);
  return std::fabs(total - 2 * 3.14159265358979323846) <= 0.005;
}

TAffineVector ClosestPointOnSegment(const TAffineVector& a, const TAffineVector& b, const TAffineVector& p) {
  const TAffineVector ab = AffineVectorSubtract(b, a);
  const float length = F(AffineVectorLength(ab));
  // A segment of no length would lead to a division by zero below; its one point is the answer.
  if (length == 0) return a;
  const TAffineVector dir = AffineVectorScale(ab, 1 / length);
  const float t = F(AffineVectorDotProduct(AffineVectorSubtract(p, a), dir));
  if (t < 0) return a;
  if (t > length) return b;
  return AffineVectorCombine(a, dir, t);
}

TAffineVector ClosestPointOnTriangleEdges(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3,
                                          const TAffineVector& p) {
  const TAffineVector candidates[3] = {ClosestPointOnSegment(p1, p2, p), ClosestPointOnSegment(p2, p3, p),
                                       ClosestPointOnSegment(p3, p1, p)};
  int best = 0;
  double bestDistance = AffineVectorDistance2(candidates[0], p);
  for (int i = 1; i < 3; ++i) {
    const double d = AffineVectorDistance2(candidates[i], p);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return candidates[best];
}

// Returns the squared distance the sphere travels before it touches the triangle, 0 when it
// already does, or -1 for no contact. contact and normal are set just when the result is not
// negative, and normal has the length of the radius, not 1.
float SphereSweepTriangle(const TAffineVector& centre, const TAffineVector& rayVector, float radius,
                          const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3,
                          TAffineVector& contact, TAffineVector& normal) {
  const TAffineVector cross = AffineVectorCrossProduct(AffineVectorSubtract(p2, p1), AffineVectorSubtract(p3, p1));
  if (AffineVectorIsNull(cross)) return -1;  // a degenerate triangle has no plane
  const TAffineVector n = AffineVectorNormalize(cross);
  if (AffineVectorDotProduct(n, rayVector) > 0) return -1;  // faces away from the move
  const TAffineVector bigN = AffineVectorScale(n, radius);
  const TVector4f planePoint = PointMakeFromAffine(p1);
  const TVector4f planeNormal = VectorMakeFromAffine(n);
  TVector4f d4;
  if (!RayCastPlaneIntersect(PointMakeFromAffine(centre), VectorMakeFromAffine(AffineVectorNegate(bigN)), planePoint,
                             planeNormal, &d4))
    return -1;
  // The foot of the centre on the triangle's plane. Closer than the radius means that the sphere
  // already cuts the plane.
  TAffineVector d{d4.X, d4.Y, d4.Z};
  const double r2 = double(radius) * radius;
  if (AffineVectorDistance2(centre, d) > r2) {
    // Not embedded: the leading point of the sphere moves along the ray.
    const TAffineVector s = AffineVectorSubtract(centre, bigN);
    const TVector4f s4 = PointMakeFromAffine(s);
    const TVector4f ray4 = VectorMakeFromAffine(rayVector);
    // d moves to where the leading point meets the plane, so that the nearest point on the
    // triangle is later sought from there.
    if (RayCastPlaneIntersect(s4, ray4, planePoint, planeNormal, &d4)) d = {d4.X, d4.Y, d4.Z};
    TVector4f h4;
    if (RayCastTriangleIntersect(s4, ray4, p1, p2, p3, &h4)) {
      contact = {h4.X, h4.Y, h4.Z};
      normal = bigN;
      return F(AffineVectorDistance2(s, contact));
    }
  }
  // The sphere reaches the plane beside the triangle or cuts it already, so the contact is d
  // itself or the nearest point on an edge.
  const TAffineVector h = PointInTriangleByAngles(d, p1, p2, p3) ? d : ClosestPointOnTriangleEdges(p1, p2, p3, d);
  float distance = 0;
  if (AffineVectorDistance2(h, centre) > r2) {
    if (AffineVectorIsNull(rayVector)) return -1;
    // Casts from the contact point back against the move to the sphere at its start. The gap
    // between the surface point found and h is the way the sphere has to go.
    const TAffineVector back = AffineVectorNormalize(AffineVectorNegate(rayVector));
    TVector4f i1, i2;
    if (RayCastSphereIntersect(PointMakeFromAffine(h), VectorMakeFromAffine(back), PointMakeFromAffine(centre), radius,
                               i1, i2) == 0)
      return -1;
    distance = F(AffineVectorDistance2(TAffineVector{i1.X, i1.Y, i1.Z}, h));
  }
  contact = h;
  normal = bigN;
  return distance;
}

// ---------------------------------------------------------------------------------------------
// TOctree
// ---------------------------------------------------------------------------------------------
TOctree::TOctree() = default;
TOctree::~TOctree() { Clear(); }

void TOctree::Clear() {
  FreeNodes(Root);
  // Reset so that a later Build or the destructor does not free the nodes twice. Leaf pointers
  // taken from an earlier walk must not be used after this.
  Root = nullptr;
  Vertices.reset();
}

// Splits every node down to Depth, whether or not triangles lie there, so memory grows eightfold
// per level: a depth of 2 makes 8 + 64 = 72 nodes. NodeCount leaves out the root, and a depth of 0
// keeps the root as the single leaf.
void TOctree::Subdivide(TOctreeNode* node, int32_t level) {
  if (level >= Depth) return;
  for (int i = 0; i < 8; ++i) {
    auto* child = new TOctreeNode;
    for (int axis = 0; axis < 3; ++axis) {
      child->LowCorner[axis] = Coded(*node, axis, kChildLow[i][axis]);
      child->HighCorner[axis] = Coded(*node, axis, kChildHigh[i][axis]);
    }
    node->Children[i] = child;
    ++NodeCount;
    Subdivide(child, level + 1);
  }
}

void TOctree::Build(const TAffineVector& worldLow, const TAffineVector& worldHigh, int32_t depth,
                    const TAffineVectorList& triangleVertices) {
  WorldLow = worldLow;
  WorldHigh = worldHigh;
  Depth = depth;
  if (!Vertices) Vertices = std::make_unique<TAffineVectorList>();
  // The tree keeps its own copy, since the leaves store indices into it and the queries read it
  // long after the caller's list may have changed.
  Vertices->Assign(&triangleVertices);
  FreeNodes(Root);
  Root = new TOctreeNode;
  Root->LowCorner = worldLow;
  Root->HighCorner = worldHigh;
  NodeCount = 0;
  Subdivide(Root, 0);
  MeshTriangleCount = Vertices->Count() / 3;
  PlacedTriangleCount = 0;
  const TAffineVector* v = Vertices->List();
  // Left-over vertices are ignored: 7 vertices give the triangles at 0 and 3.
  for (int32_t k = 0; k + 2 < Vertices->Count(); k += 3) {
    LeavesOfTriangle(v[k], v[k + 1], v[k + 2]);
    const std::vector<TOctreeNode*>& leaves = OctreeResultList();
    // A triangle outside the world box reaches no leaf. It is missing from PlacedTriangleCount,
    // and the queries cannot find it.
    if (leaves.empty()) continue;
    for (TOctreeNode* leaf : leaves) leaf->TriangleStarts.push_back(k);
    ++PlacedTriangleCount;
  }
  // Leaves no pointers to this tree's nodes behind in the thread's list.
  OctreeResultList().clear();
}

void TOctree::LeavesOfTriangle(const TAffineVector& v1, const TAffineVector& v2, const TAffineVector& v3) {
  WalkLeaves(Root, [&](const TOctreeNode& node) {
    return TriangleTouchesBox(node.LowCorner, node.HighCorner, v1, v2, v3) ||
           PointInBox(v1, node.LowCorner, node.HighCorner) || PointInBox(v2, node.LowCorner, node.HighCorner) ||
           PointInBox(v3, node.LowCorner, node.HighCorner);
  });
}

void TOctree::LeavesOnRay(const TAffineVector& rayStart, const TAffineVector& rayVector) {
  WalkLeaves(Root, [&](const TOctreeNode& node) {
    return RayHitsBox(node.LowCorner, node.HighCorner, rayStart, rayVector);
  });
}

void TOctree::LeavesNearSphere(const TAffineVector& centre, float radius) {
  WalkLeaves(Root, [&](const TOctreeNode& node) {
    return SphereTouchesBox(centre, radius, node.LowCorner, node.HighCorner);
  });
}

bool TOctree::RayCast(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint,
                      TVector4f* intersectNormal, TOctreeTriangleInfo* triangleInfo) {
  LeavesOnRay({rayStart.X, rayStart.Y, rayStart.Z}, {rayVector.X, rayVector.Y, rayVector.Z});
  const std::vector<TOctreeNode*>& leaves = OctreeResultList();
  if (leaves.empty() || !Vertices) return false;
  const TAffineVector* v = Vertices->List();
  // Leaves come in child order, not by distance, so all of them are searched for the nearest hit.
  // Distances stay squared, as just their order matters.
  double best = std::numeric_limits<double>::infinity();
  for (const TOctreeNode* leaf : leaves)
    for (int32_t k : leaf->TriangleStarts) {
      TVector4f hit, normal;
      if (!RayCastTriangleIntersect(rayStart, rayVector, v[k], v[k + 1], v[k + 2], &hit, &normal)) continue;
      const double d = VectorDistance2(rayStart, hit);
      // A triangle stored in several leaves is met again at the same distance and skipped here.
      // The outputs, each of which may be null, are written for closer hits and stay untouched on
      // a miss.
      if (d >= best) continue;
      best = d;
      if (intersectPoint != nullptr) *intersectPoint = hit;
      if (intersectNormal != nullptr) *intersectNormal = normal;
      if (triangleInfo != nullptr) {
        triangleInfo->Index = k;
        for (int i = 0; i < 3; ++i) triangleInfo->Vertex[i] = v[k + i];
      }
    }
  return best != std::numeric_limits<double>::infinity();
}

bool TOctree::SphereSweep(const TVector4f& rayStart, const TVector4f& rayVector, float velocity, float radius,
                          TVector4f* intersectPoint, TVector4f* intersectNormal) {
  const TAffineVector start{rayStart.X, rayStart.Y, rayStart.Z};
  const TAffineVector ray{rayVector.X, rayVector.Y, rayVector.Z};
  if (velocity == 0 || AffineVectorLength(ray) == 0) return false;
  // The ball around the start holds every place the sphere can reach, in any direction: a velocity
  // of 2 and a radius of 1 search within 3.05.
  LeavesNearSphere(start, velocity + radius + 0.05f);
  const std::vector<TOctreeNode*>& leaves = OctreeResultList();
  if (leaves.empty() || !Vertices) return false;
  // Squared, because SphereSweepTriangle returns squared distances: a velocity of 2 allows up to
  // 2.05 x 2.05 = 4.2025.
  const double limit = (double(velocity) + 0.05) * (double(velocity) + 0.05);
  const TAffineVector* v = Vertices->List();
  double best = std::numeric_limits<double>::infinity();
  bool result = false;
  for (const TOctreeNode* leaf : leaves)
    for (int32_t k : leaf->TriangleStarts) {
      TAffineVector contact, normal;
      const float d = SphereSweepTriangle(start, ray, radius, v[k], v[k + 1], v[k + 2], contact, normal);
      if (d < 0 || d > limit) continue;
      result = true;
      if (d < best) {
        best = d;
        if (intersectPoint != nullptr) *intersectPoint = PointMakeFromAffine(contact);
        if (intersectNormal != nullptr) *intersectNormal = VectorMakeFromAffine(normal);
      }
      // The sphere already touches this triangle and no contact can be nearer, so the search ends
      // after the outputs have been written.
      if (d == 0) return true;
    }
  return result;
}

}  // namespace kvr
