/*
 * Produces silhouette outlines in two ways: directly as a circle for a sphere, or by classifying
 * the faces of a triangle mesh against an eye point. For a mesh, triangles and quads are added
 * first, which records each edge with the faces that share it. Generation then marks the faces as
 * turned towards or away, and in a second pass over the edges uses those marks to choose and
 * orient the outline. Vertices are copied into the result on first use, through an index map that
 * is restarted for each generation.
 */
#include "render/scene/KVRSilhouette.h"

#include <cmath>
#include <utility>

#include "core/maths/KVRGeometry.h"

namespace kvr {

void TKVRSilhouette::Flush() {
  Vertices.Flush();
  EdgeIndices.Flush();
  CapIndices.Flush();
}

std::unique_ptr<TKVRSilhouette> SphereOutlineSilhouette(const TAffineVector& eye, float radius, int n, bool withCaps,
                                                        bool startOnSecondAxis) {
  TAffineVector s = AffineVectorCrossProduct(eye, TAffineVector{1, 0, 0});
  // An eye on the X axis makes the first product vanish: (5,0,0) x X is zero, so Y is used and
  // gives (0,0,5).
  if (AffineVectorLength(s) < 0.001) s = AffineVectorCrossProduct(eye, TAffineVector{0, 1, 0});
  TAffineVector t = AffineVectorCrossProduct(eye, s);
  s = AffineVectorNormalize(s);
  t = AffineVectorNormalize(t);
  if (startOnSecondAxis) std::swap(s, t);
  auto silhouette = std::make_unique<TKVRSilhouette>();
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) * static_cast<float>(2 * M_PI) / static_cast<float>(n);
    const TAffineVector v = AffineVectorAdd(AffineVectorScale(s, std::cos(a) * radius),
                                            AffineVectorScale(t, std::sin(a) * radius));
    silhouette->Vertices.Add(TVector4f{v.X, v.Y, v.Z, 1});
    silhouette->EdgeIndices.Add(i);
    // The modulo closes the loop: with n = 21 the last edge runs from 20 back to 0.
    silhouette->EdgeIndices.Add((i + 1) % n);
    if (withCaps) {
      // Index n is the centre vertex, which exists once the loop has added the n rim vertices.
      silhouette->CapIndices.Add(n);
      silhouette->CapIndices.Add(i);
      silhouette->CapIndices.Add((i + 1) % n);
    }
  }
  if (withCaps) silhouette->Vertices.Add(TVector4f{0, 0, 0, 1});
  return silhouette;
}

TConnectivity::TConnectivity(bool precomputeFaceNormals) : TBaseConnectivity(precomputeFaceNormals) {}

TConnectivity::~TConnectivity() { Clear(); }

void TConnectivity::Clear() {
  FEdgeVertexIndices.Clear();
  FEdgeFaceIndices.Clear();
  FFaceVisibility.Clear();
  FFaceVertexIndices.Clear();
  FFaceNormals.Clear();
  FVertexMap.Clear();
  FVertices.Clear();
}

int32_t TConnectivity::AddTriangle(int32_t a, int32_t b, int32_t c) {
  FFaceVertexIndices.Add3(a, b, c);
  // Taken from the positions at this moment, so the three vertices must already be in the list,
  // and moving them later leaves this normal unchanged.
  if (FPrecomputeFaceNormals) FFaceNormals.Add(CalcPlaneNormal(FVertices[a], FVertices[b], FVertices[c]));
  const int32_t face = FFaceVisibility.Add(0);
  AddEdge(a, b, face);
  AddEdge(b, c, face);
  AddEdge(c, a, face);
  return face;
}

int32_t TConnectivity::AddQuad(const TAffineVector& p0, const TAffineVector& p1, const TAffineVector& p2,
                               const TAffineVector& p3) {
  const int32_t a = FVertices.FindOrAdd(p0);
  const int32_t b = FVertices.FindOrAdd(p1);
  const int32_t c = FVertices.FindOrAdd(p2);
  const int32_t d = FVertices.FindOrAdd(p3);
  const int32_t first = AddTriangle(a, b, c);
  // The diagonal is shared: the first triangle stored it as (c, a), and this one's (a, c) finds
  // that edge and becomes its second face.
  AddTriangle(c, d, a);
  return first;
}

// The stored direction stays that of the first face; generation relies on it to orient the
// outline. The search is linear, so build time grows with the square of the edge count.
void TConnectivity::AddEdge(int32_t ea, int32_t eb, int32_t face) {
  const int32_t n = EdgeCount();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = FEdgeVertexIndices[2 * i], b = FEdgeVertexIndices[2 * i + 1];
    if ((a == ea && b == eb) || (a == eb && b == ea)) {
      FEdgeFaceIndices[2 * i + 1] = face;
      return;
    }
  }
  FEdgeVertexIndices.Add2(ea, eb);
  FEdgeFaceIndices.Add2(face, -1);
}

int32_t TConnectivity::MapVertex(const TSilhouetteRequest&, TKVRSilhouette& silhouette, int32_t n) {
  if (n >= FVertexMap.Count()) {
    const int32_t old = FVertexMap.Count();
    FVertexMap.SetCount(n + 1);
    for (int32_t i = old; i <= n; ++i) FVertexMap[i] = -1;
  }
  if (FVertexMap[n] == -1) FVertexMap[n] = silhouette.Vertices.AddPoint(FVertices[n]);
  return FVertexMap[n];
}

void TConnectivity::GenerateSilhouette(const TSilhouetteRequest& request, std::unique_ptr<TKVRSilhouette>& silhouette,
                                       bool add) {
  if (!silhouette)
    silhouette = std::make_unique<TKVRSilhouette>();
  else if (!add)
    silhouette->Flush();
  TKVRSilhouette& s = *silhouette;
  // Emptying the map makes MapVertex refill it with -1, so no index from an earlier silhouette is
  // reused.
  FVertexMap.Flush();

  const int32_t faces = FaceCount();
  for (int32_t i = 0; i < faces; ++i) {
    const int32_t a = FFaceVertexIndices[3 * i], b = FFaceVertexIndices[3 * i + 1], c = FFaceVertexIndices[3 * i + 2];
    const TAffineVector normal =
        FPrecomputeFaceNormals ? FFaceNormals[i] : CalcPlaneNormal(FVertices[a], FVertices[b], FVertices[c]);
    // A face seen exactly edge-on gives 0 and counts as turned towards the eye.
    const bool visible = PointProject(request.EyePosition, FVertices[a], normal) >= 0;
    FFaceVisibility[i] = visible ? 1 : 0;
    if (!visible && request.WithCaps) {
      // Mapped in the order c, b, a; stored as a, b, c.
      const int32_t mc = MapVertex(request, s, c);
      const int32_t mb = MapVertex(request, s, b);
      const int32_t ma = MapVertex(request, s, a);
      s.CapIndices.Add3(ma, mb, mc);
    }
  }

  const int32_t edges = EdgeCount();
  for (int32_t i = 0; i < edges; ++i) {
    const int32_t ea = FEdgeVertexIndices[2 * i], eb = FEdgeVertexIndices[2 * i + 1];
    const int32_t f0 = FEdgeFaceIndices[2 * i], f1 = FEdgeFaceIndices[2 * i + 1];
    if (f1 != -1 && FFaceVisibility[f0] == FFaceVisibility[f1]) continue;
    // The outline follows the winding of the face turned away. If that is f0, the stored direction
    // serves; if it is f1, the edge is reversed, so (2, 5) goes out as 5 then 2. An open edge of a
    // visible face adds nothing.
    if (FFaceVisibility[f0] == 0) {
      const int32_t ma = MapVertex(request, s, ea);
      const int32_t mb = MapVertex(request, s, eb);
      s.EdgeIndices.Add2(ma, mb);
    } else if (f1 != -1) {
      const int32_t mb = MapVertex(request, s, eb);
      const int32_t ma = MapVertex(request, s, ea);
      s.EdgeIndices.Add2(mb, ma);
    }
  }
}

}  // namespace kvr
