// The simple mesh scene object (one list of interleaved vertices drawn with one primitive),
// strip conversion (a triangle strip, plain or indexed, as a triangle list whose odd triangles
// are turned so that every triangle keeps the strip's winding) and the connectivities that give
// a base mesh's silhouette edges.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/KVRVectorLists.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRSilhouette.h"

namespace kvr {

class TMeshObject;
class TKVRBaseMesh;

// Appends (i, i+1, i+2) for even and (i+2, i+1, i) for odd starts i; nothing below 3 entries.
void ConvertStripToList(const TAffineVectorList& Strip, TAffineVectorList& List);
void ConvertStripToList(const TIntegerList& Strip, TIntegerList& List);
// The same over an index list; an index outside the vertices appends the zero vector.
void ConvertIndexedStripToList(const TAffineVectorList& Vertices, const TIntegerList& Indices, TAffineVectorList& List);

// Half-extents per axis, kept until invalidated: the larger absolute value of the bounds.
class TDimensionsCache {
 public:
  void Invalidate() { FValues[0] = -1; }
  void Assign(const TDimensionsCache& Source) { std::copy(Source.FValues, Source.FValues + 3, FValues); }
  // CalcBounds (min, max) runs only when the cache is invalid.
  template <class TCalcBounds>
  void Get(TVector4f& Out, TCalcBounds CalcBounds) {
    if (FValues[0] < 0) {
      TAffineVector lo, hi;
      CalcBounds(lo, hi);
      for (int a = 0; a < 3; ++a) FValues[a] = std::max(std::fabs(lo[a]), std::fabs(hi[a]));
    }
    Out = {FValues[0], FValues[1], FValues[2], 0};
  }

 private:
  float FValues[3] = {-1, -1, -1};
};

// ---- Vertex list -----------------------------------------------------------------------------

// One interleaved entry: texture coordinate, colour, normal, position (48 bytes).
struct TVertexData {
  TTexPoint TexCoord;
  TVector4f Color;
  TAffineVector Normal;
  TAffineVector Coord;
};
static_assert(sizeof(TVertexData) == 48);

// A growable array of interleaved vertices whose changes notify the owner. Video-memory
// locking needs a vertex-array-range extension, which no driver here offers, so SetLocked
// leaves the list in ordinary memory and the lock sections do nothing.
class TVertexList : public TKVRUpdateAbleObject {
 public:
  explicit TVertexList(TPersistent* Owner = nullptr) : TKVRUpdateAbleObject(Owner) {}

  void Add(const TAffineVector& Position, const TAffineVector& Normal, const TVector4f& Color,
           const TTexPoint& TexCoord);
  // Count and capacity 0.
  void Clear();
  // +infinity / -infinity on every axis without entries.
  void CalcBounds(TAffineVector& Min, TAffineVector& Max) const;
  // From another vertex list every entry, without a change notice.
  void Assign(const TPersistent* Source) override;

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowthDelta() const { return FGrowthDelta; }
  const TVertexData& operator[](int32_t Index) const { return FEntries[static_cast<size_t>(Index)]; }
  bool Locked() const { return false; }
  void SetLocked(bool) {}
  void EnterLockSection() {}
  void LeaveLockSection() {}

  const TVertexData* FirstEntry() const { return FEntries.data(); }
  const float* FirstColor() const { return &FEntries.data()->Color.X; }
  const float* FirstNormal() const { return &FEntries.data()->Normal.X; }
  const float* FirstVertex() const { return &FEntries.data()->Coord.X; }

 private:
  std::vector<TVertexData> FEntries;
  int32_t FCapacity = 0;
  int32_t FGrowthDelta = 256;
};

// ---- Simple mesh -----------------------------------------------------------------------------

enum TMeshMode : uint8_t { mmTriangleStrip, mmTriangleFan, mmTriangles, mmQuadStrip, mmQuads, mmPolygon };
enum TVertexMode : uint8_t { vmV, vmVN, vmVNC, vmVNCT, vmVNT, vmVT };

class TKVRMesh : public TKVRSceneObject {
 public:
  // Three vertices (1, 0, 0), (0, 1, 0), (0, 0, 1) facing +Z, drawn as one strip.
  explicit TKVRMesh(TComponent* Owner = nullptr);
  ~TKVRMesh() override;

  TVertexList& Vertices() { return *FVertices; }
  void SetVertices(const TVertexList& Value) { FVertices->Assign(&Value); StructureChanged(); }
  TMeshMode Mode() const { return FMode; }
  void SetMode(TMeshMode Value);
  TVertexMode VertexMode() const { return FVertexMode; }
  void SetVertexMode(TVertexMode Value);

  // From another simple mesh the vertices and both modes.
  void Assign(const TPersistent* Source) override;
  void NotifyChange(TObject* Sender) override;
  void StructureChanged() override;
  // Per axis the larger absolute value of the vertices' bounds.
  void AxisAlignedDimensionsUnscaled(TVector4f& Out) override;
  // One array draw of every vertex; the arrays it enables are disabled again afterwards.
  void BuildList(TRenderContextInfo& rci) override;

 protected:
  TKVRBaseSceneObject* CreateSameClass() const override;

 private:
  std::unique_ptr<TVertexList> FVertices;
  TMeshMode FMode = mmTriangleStrip;
  TVertexMode FVertexMode = vmVNCT;
  TDimensionsCache FDimensions;
};

// ---- Silhouette connectivity -----------------------------------------------------------------

// The edges and faces of one mesh object's face groups. The connectivity keeps a copy of the
// mesh object's positions (taken again at every rebuild and clearing), so it never reads a list
// that was freed or resized after it was built.
class TFaceGroupConnectivity : public TConnectivity {
 public:
  explicit TFaceGroupConnectivity(bool PrecomputeFaceNormals) : TConnectivity(PrecomputeFaceNormals) {}
  TFaceGroupConnectivity(TMeshObject* MeshObject, bool PrecomputeFaceNormals);

  void Clear() override;
  void RebuildFromMeshObject(TMeshObject* MeshObject);
  // One face per triangle of every triangle, strip and fan group whose corners all exist.
  void RebuildFaces();
  TMeshObject* MeshObject() const { return FMeshObject; }

 private:
  TMeshObject* FMeshObject = nullptr;
};

class TKVRBaseMeshConnectivity : public TBaseConnectivity {
 public:
  explicit TKVRBaseMeshConnectivity(bool PrecomputeFaceNormals) : TBaseConnectivity(PrecomputeFaceNormals) {}
  // With precomputed face normals.
  explicit TKVRBaseMeshConnectivity(TKVRBaseMesh* BaseMesh);
  ~TKVRBaseMeshConnectivity() override;

  void RebuildFromBaseMesh(TKVRBaseMesh* BaseMesh);
  // Keep: each face-group connectivity cleared; else all freed.
  void ClearConnectivities(bool Keep);
  // A given silhouette is emptied first, else a new one is made; every mesh object adds its edges.
  void CreateSilhouette(const TSilhouetteRequest& Request, std::unique_ptr<TKVRSilhouette>& Silhouette);
  void GenerateSilhouette(const TSilhouetteRequest& Request, std::unique_ptr<TKVRSilhouette>& Silhouette,
                          bool Add) override;
  int32_t EdgeCount() const override;
  int32_t FaceCount() const override;
  TKVRBaseMesh* BaseMesh() const { return FBaseMesh; }
  int Count() const { return static_cast<int>(FConnectivities.size()); }
  TFaceGroupConnectivity& Item(int Index) { return *FConnectivities[static_cast<size_t>(Index)]; }

 private:
  TKVRBaseMesh* FBaseMesh = nullptr;
  std::vector<std::unique_ptr<TFaceGroupConnectivity>> FConnectivities;
};

}  // namespace kvr
