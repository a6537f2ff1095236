#pragma once
// Silhouettes of triangle meshes as seen from a point (a light or the eye): the edges where a face
// turned towards the point meets one turned away, and the open edges of faces turned away, optionally
// with the caps (the faces turned away). Used for shadow volumes and outlines.
#include <cstdint>
#include <memory>

#include "core/maths/KVRVectorLists.h"
#include "core/maths/KVRVectorTypes.h"

namespace kvr {

struct TSilhouetteRequest {
  TAffineVector EyePosition;
  // The view direction and whether the view is parallel belong to the scene graph's silhouette
  // settings; the connectivity here reads only the eye position and WithCaps.
  TAffineVector EyeDirection;
  bool Parallel;
  bool WithCaps;
};

// The result: vertices (W = 1), two vertex indices per silhouette edge, three per cap triangle.
class TKVRSilhouette {
public:
  TKVRSilhouette() = default;
  virtual ~TKVRSilhouette() = default;
  TVectorList Vertices;
  TIntegerList EdgeIndices;
  TIntegerList CapIndices;
  // Empties the three lists, keeping their storage.
  void Flush();
};

// The outline of a sphere of the radius around the origin seen from the eye: a circle across the
// line of sight as a loop of n edges, starting on the first cross axis and turning towards the second
// (the eye x X, or eye x Y when the eye lies on the X axis, then the eye x that); with caps, a fan of
// triangles to a centre vertex added last.
std::unique_ptr<TKVRSilhouette> SphereOutlineSilhouette(const TAffineVector& eye, float radius, int n, bool withCaps,
                                                        bool startOnSecondAxis);

class TBaseConnectivity {
public:
  explicit TBaseConnectivity(bool precomputeFaceNormals) : FPrecomputeFaceNormals(precomputeFaceNormals) {}
  virtual ~TBaseConnectivity() = default;
  TBaseConnectivity(const TBaseConnectivity&) = delete;
  TBaseConnectivity& operator=(const TBaseConnectivity&) = delete;
  virtual int32_t EdgeCount() const { return 0; }
  virtual int32_t FaceCount() const { return 0; }
  // Fills (or, without one, creates) the silhouette; add appends to its lists instead of flushing.
  virtual void GenerateSilhouette(const TSilhouetteRequest& request, std::unique_ptr<TKVRSilhouette>& silhouette,
                                  bool add) {
    (void)request;
    (void)silhouette;
    (void)add;
  }

protected:
  bool FPrecomputeFaceNormals;
};

class TConnectivity : public TBaseConnectivity {
public:
  explicit TConnectivity(bool precomputeFaceNormals);
  ~TConnectivity() override;

  int32_t EdgeCount() const override { return FEdgeVertexIndices.Count() / 2; }
  int32_t FaceCount() const override { return FFaceVisibility.Count(); }
  void GenerateSilhouette(const TSilhouetteRequest& request, std::unique_ptr<TKVRSilhouette>& silhouette,
                          bool add) override;
  // Empties every list and releases its storage.
  virtual void Clear();

  // Vertex indices into the mesh vertices; returns the face index.
  int32_t AddTriangle(int32_t a, int32_t b, int32_t c);
  // Points found (exactly) or appended among the vertices; two faces (p0 p1 p2) and (p2 p3 p0);
  // returns the first face's index.
  int32_t AddQuad(const TAffineVector& p0, const TAffineVector& p1, const TAffineVector& p2,
                  const TAffineVector& p3);
  // The first edge (ea, eb) or (eb, ea) gets face as its second face; otherwise a new edge (face, -1).
  void AddEdge(int32_t ea, int32_t eb, int32_t face);
  // The silhouette index of mesh vertex n, copying the vertex on first use.
  int32_t MapVertex(const TSilhouetteRequest& request, TKVRSilhouette& silhouette, int32_t n);

  const TAffineVectorList& Vertices() const { return FVertices; }
  TAffineVectorList& Vertices() { return FVertices; }
  const TIntegerList& FaceVertexIndices() const { return FFaceVertexIndices; }
  const TIntegerList& EdgeVertexIndices() const { return FEdgeVertexIndices; }
  const TIntegerList& EdgeFaceIndices() const { return FEdgeFaceIndices; }
  const TByteList& FaceVisibility() const { return FFaceVisibility; }

protected:
  TByteList FFaceVisibility;
  TIntegerList FFaceVertexIndices;
  TAffineVectorList FFaceNormals;
  TIntegerList FEdgeVertexIndices;
  TIntegerList FEdgeFaceIndices;
  TIntegerList FVertexMap;
  TAffineVectorList FVertices;
};

}  // namespace kvr
