// The silhouette connectivities of mesh objects and base meshes.
#include <vector>

#include "models/KVRBaseMesh.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"

namespace kvr {

// ---- TFaceGroupConnectivity ------------------------------------------------------------------

TFaceGroupConnectivity::TFaceGroupConnectivity(TMeshObject* MeshObject, bool PrecomputeFaceNormals)
    : TConnectivity(PrecomputeFaceNormals) {
  RebuildFromMeshObject(MeshObject);
}

void TFaceGroupConnectivity::Clear() {
  TConnectivity::Clear();
  // Faces refer to vertices by index, so the positions are copied in again at once and AddTriangle
  // can be used straight after a Clear.
  if (FMeshObject != nullptr) Vertices().Assign(&FMeshObject->Positions);
}

void TFaceGroupConnectivity::RebuildFromMeshObject(TMeshObject* MeshObject) {
  // Set to null before Clear, which would otherwise read the positions of the previous mesh
  // object, and that one may no longer exist.
  FMeshObject = nullptr;
  Clear();
  FMeshObject = MeshObject;
  if (MeshObject != nullptr) Vertices().Assign(&MeshObject->Positions);
  RebuildFaces();
}

void TFaceGroupConnectivity::RebuildFaces() {
  Clear();
  if (FMeshObject == nullptr) return;
  const int32_t count = Vertices().Count();
  std::vector<int32_t> entries;
  for (int g = 0; g < FMeshObject->Groups.Count(); ++g) {
    const auto* group = dynamic_cast<const TFGVertexIndexList*>(FMeshObject->Groups.GetItem(g));
    // Quads and unknown primitives give no faces.
    if (group == nullptr || group->Primitive == fpQuads || group->Primitive > fpQuads) continue;
    entries.clear();
    PrimitiveCornerEntries(group->Primitive, group->Indices.Count(), entries);
    // Each run of three entries is one triangle, and an entry is a place in the group's Indices,
    // not a vertex number. An incomplete run at the end is ignored.
    for (size_t e = 0; e + 2 < entries.size(); e += 3) {
      int32_t v[3];
      bool inside = true;
      for (int k = 0; k < 3; ++k) {
        v[k] = group->Indices[entries[e + static_cast<size_t>(k)]];
        // One index outside the vertex list drops the whole triangle: with 4 vertices, 0, 1, 4 is
        // skipped because 4 is not below count.
        inside = inside && v[k] >= 0 && v[k] < count;
      }
      if (inside) AddTriangle(v[0], v[1], v[2]);
    }
  }
}

// ---- TKVRBaseMeshConnectivity ----------------------------------------------------------------

TKVRBaseMeshConnectivity::TKVRBaseMeshConnectivity(TKVRBaseMesh* BaseMesh) : TBaseConnectivity(true) {
  RebuildFromBaseMesh(BaseMesh);
}

TKVRBaseMeshConnectivity::~TKVRBaseMeshConnectivity() = default;

void TKVRBaseMeshConnectivity::RebuildFromBaseMesh(TKVRBaseMesh* BaseMesh) {
  // The old connectivities go first, so a null base mesh leaves this one empty.
  FConnectivities.clear();
  FBaseMesh = BaseMesh;
  FPrecomputeFaceNormals = true;
  if (BaseMesh == nullptr) return;
  TMeshObjectList& list = BaseMesh->MeshObjects();
  for (int i = 0; i < list.Count(); ++i)
    FConnectivities.push_back(std::make_unique<TFaceGroupConnectivity>(list.ItemAt(i), true));
}

// With Keep the connectivity objects stay and are cleared one by one; without it they are
// destroyed, and RebuildFromBaseMesh must create them anew.
void TKVRBaseMeshConnectivity::ClearConnectivities(bool Keep) {
  if (Keep) {
    for (auto& c : FConnectivities) c->Clear();
  } else {
    FConnectivities.clear();
  }
}

void TKVRBaseMeshConnectivity::CreateSilhouette(const TSilhouetteRequest& Request,
                                                std::unique_ptr<TKVRSilhouette>& Silhouette) {
  GenerateSilhouette(Request, Silhouette, false);
}

void TKVRBaseMeshConnectivity::GenerateSilhouette(const TSilhouetteRequest& Request,
                                                  std::unique_ptr<TKVRSilhouette>& Silhouette, bool Add) {
  // A missing silhouette is created, whatever Add says. An existing one is emptied unless Add is
  // set.
  if (!Silhouette) {
    Silhouette = std::make_unique<TKVRSilhouette>();
  } else if (!Add) {
    Silhouette->Flush();
  }
  // Passes true for Add, so that the parts gather in one silhouette instead of each replacing the
  // one before.
  for (auto& c : FConnectivities) c->GenerateSilhouette(Request, Silhouette, true);
}

int32_t TKVRBaseMeshConnectivity::EdgeCount() const {
  int32_t n = 0;
  for (const auto& c : FConnectivities) n += c->EdgeCount();
  return n;
}

int32_t TKVRBaseMeshConnectivity::FaceCount() const {
  int32_t n = 0;
  for (const auto& c : FConnectivities) n += c->FaceCount();
  return n;
}

}  // namespace kvr
