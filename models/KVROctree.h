// TOctree: the triangles of a mesh sorted into a fully subdivided octree of axis-aligned boxes, so
// that ray casts and moving-sphere tests only look at the triangles near the ray or the sphere.
// Every leaf lies at the tree's depth; a triangle that touches several leaves is listed in each.
//
// Walks fill the calling thread's result list (OctreeResultList) with the leaves they enter; a
// query on another thread has its own list and cannot disturb a walk on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TAffineVectorList;

struct TOctreeNode {
  TAffineVector LowCorner{};
  TAffineVector HighCorner{};
  // The first-vertex index (a multiple of 3) of every triangle placed in this node.
  std::vector<int32_t> TriangleStarts;
  // All nil in a leaf, all set in an inner node.
  TOctreeNode* Children[8] = {};
};

// What RayCast tells about the hit triangle.
struct TOctreeTriangleInfo {
  int32_t Index = -1;  // first-vertex index of the triangle
  TAffineVector Vertex[3]{};
};

// The calling thread's list of leaves of the last walk (room for 512 entries from the start).
std::vector<TOctreeNode*>& OctreeResultList();

class TOctree {
 public:
  TOctree();
  ~TOctree();
  TOctree(const TOctree&) = delete;
  TOctree& operator=(const TOctree&) = delete;

  // Copies the box and the vertices (three per triangle), subdivides to the depth and places
  // every triangle. The caller clears before every build after the first.
  void Build(const TAffineVector& worldLow, const TAffineVector& worldHigh, int32_t depth,
             const TAffineVectorList& triangleVertices);
  // Frees every node and the vertex list.
  void Clear();

  // Nearest triangle hit by the ray (start a point, vector a direction); a tie keeps the first
  // found. The outputs asked for are written only on a hit.
  bool RayCast(const TVector4f& rayStart, const TVector4f& rayVector, TVector4f* intersectPoint = nullptr,
               TVector4f* intersectNormal = nullptr, TOctreeTriangleInfo* triangleInfo = nullptr);
  // Whether a sphere of the radius, moving from the start along the ray vector by the velocity
  // distance, touches a triangle; the point is the contact point, the normal has the radius as
  // its length.
  bool SphereSweep(const TVector4f& rayStart, const TVector4f& rayVector, float velocity, float radius,
                   TVector4f* intersectPoint = nullptr, TVector4f* intersectNormal = nullptr);

  // The walks: each clears the thread's result list and fills it with the leaves entered.
  void LeavesOfTriangle(const TAffineVector& v1, const TAffineVector& v2, const TAffineVector& v3);
  void LeavesOnRay(const TAffineVector& rayStart, const TAffineVector& rayVector);
  void LeavesNearSphere(const TAffineVector& centre, float radius);

  TAffineVector WorldLow{};
  TAffineVector WorldHigh{};
  TOctreeNode* Root = nullptr;
  int32_t Depth = 0;
  int32_t NodeCount = 0;            // nodes created below the root
  int32_t MeshTriangleCount = 0;    // vertices / 3
  int32_t PlacedTriangleCount = 0;  // triangles that fell into at least one leaf
  std::unique_ptr<TAffineVectorList> Vertices;

 private:
  void Subdivide(TOctreeNode* node, int32_t level);
};

// The geometric tests of the tree, also usable alone.
bool PointInBox(const TAffineVector& p, const TAffineVector& low, const TAffineVector& high);
// Interval-overlap test of two triangles in space, distances below 1e-6 counted as 0, with a
// test in the plane for coplanar triangles.
bool TriangleTriangleIntersect(const TAffineVector& v0, const TAffineVector& v1, const TAffineVector& v2,
                               const TAffineVector& u0, const TAffineVector& u1, const TAffineVector& u2);
// The triangle against the twelve triangles of the box's faces.
bool TriangleTouchesBox(const TAffineVector& low, const TAffineVector& high, const TAffineVector& v1,
                        const TAffineVector& v2, const TAffineVector& v3);
bool RayHitsBox(const TAffineVector& low, const TAffineVector& high, const TAffineVector& rayStart,
                const TAffineVector& rayVector);
bool SphereTouchesBox(const TAffineVector& centre, float radius, const TAffineVector& low, const TAffineVector& high);
bool PointInTriangleByAngles(const TAffineVector& p, const TAffineVector& p1, const TAffineVector& p2,
                             const TAffineVector& p3);
TAffineVector ClosestPointOnSegment(const TAffineVector& a, const TAffineVector& b, const TAffineVector& p);
TAffineVector ClosestPointOnTriangleEdges(const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3,
                                          const TAffineVector& p);
// One triangle of a sphere sweep: the squared contact distance, or -1 when the triangle is not
// touched (faces away, degenerate, no contact); the contact point and normal go to the outputs.
float SphereSweepTriangle(const TAffineVector& centre, const TAffineVector& rayVector, float radius,
                          const TAffineVector& p1, const TAffineVector& p2, const TAffineVector& p3,
                          TAffineVector& contact, TAffineVector& normal);

}  // namespace kvr
