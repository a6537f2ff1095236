// Shared part of the model reader targets: a base mesh with a material library reads the input
// through the registered format of a file name's extension, then what it read is walked.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "models/KVRBaseMesh.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvrfuzz {

// Texture and material files the model names open as empty files.
inline void LoadModel(const std::string& AName, const uint8_t* AData, size_t ASize,
                      void (*AAfter)(kvr::TKVRBaseMesh&) = nullptr) {
  TServedFile served("fuzz.none", nullptr, 0);
  kvr::TKVRMaterialLibrary library;
  kvr::TKVRBaseMesh mesh;
  mesh.SetMaterialLibrary(&library);
  mesh.IgnoreMissingTextures = true;
  std::unique_ptr<kvr::TMemoryStream> stream = InputStream(AData, ASize);
  try {
    mesh.LoadFromStream(AName, stream.get());
  } catch (const std::exception&) {
    // A refused file leaves nothing behind.
    if (mesh.MeshObjects().Count() != 0) __builtin_trap();
    return;
  }
  kvr::TAffineVectorList tex, normals;
  std::unique_ptr<kvr::TAffineVectorList> corners(mesh.MeshObjects().CollectAllTriangles(&tex, &normals));
  (void)mesh.MeshObjects().TriangleTotal();
  if (AAfter != nullptr) AAfter(mesh);
  mesh.SetMaterialLibrary(nullptr);
}

}  // namespace kvrfuzz
