// Pieces the model readers share: undoing what a failed load appended, and loading a texture
// file that a model file names.
#pragma once

#include <string>
#include <vector>

#include "models/KVRBaseMesh.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

// What a model reader appended to its owning base mesh, taken out again when its load fails: the
// mesh objects after those the owner held before, and the library materials the reader added. A
// failed load so leaves the owner as it found it, whoever called the reader.
class TModelLoadUndo {
 public:
  explicit TModelLoadUndo(TKVRBaseMesh* Owner)
      : FOwner(Owner), FMeshCount(Owner != nullptr ? Owner->MeshObjects().Count() : 0) {}
  TModelLoadUndo(const TModelLoadUndo&) = delete;
  TModelLoadUndo& operator=(const TModelLoadUndo&) = delete;
  ~TModelLoadUndo() {
    if (!FDone) Undo();
  }

  // A library material the load created.
  void AddedMaterial(TKVRLibMaterial* Material) { FMaterials.push_back(Material); }
  // The load succeeded: everything stays.
  void Keep() { FDone = true; }

  void Undo() {
    FDone = true;
    if (FOwner == nullptr) return;
    TMeshObjectList& list = FOwner->MeshObjects();
    while (list.Count() > FMeshCount) delete list.ItemAt(list.Count() - 1);
    for (auto it = FMaterials.rbegin(); it != FMaterials.rend(); ++it) delete *it;
    FMaterials.clear();
  }

 private:
  TKVRBaseMesh* FOwner;
  int FMeshCount;
  std::vector<TKVRLibMaterial*> FMaterials;
  bool FDone = false;
};

// The vector scaled to length 1; a zero vector (a degenerate face) stays zero.
TAffineVector NormalizeOrZero(const TAffineVector& V);
// The normal of the plane through three points, (P2 - P1) x (P3 - P1) normalised (zero when they
// lie on a line).
TAffineVector PlaneNormalOrZero(const TAffineVector& P1, const TAffineVector& P2, const TAffineVector& P3);

// Loads the texture file a model file names into the material's texture image, enables the
// texture and sets its mode. The name goes through the file layer's confining routine first: a
// refused one loads nothing (the routine has logged it) and gives false. An ETexture failure of
// the load is swallowed when the owner's IgnoreMissingTextures is set (false) and raised otherwise.
bool LoadModelTexture(const TKVRBaseMesh& Owner, TKVRMaterial& Material, const std::string& FileName,
                      TKVRTextureMode Mode);

}  // namespace kvr
