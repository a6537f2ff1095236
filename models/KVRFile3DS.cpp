#include "models/KVRFile3DS.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlStrings.h"
#include "models/File3DS.h"
#include "models/KVRModelFileSupport.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

using namespace file3ds;

namespace {

int LowestBit(uint32_t Mask) {
  int k = 0;
  while ((Mask & 1u) == 0) {
    Mask >>= 1;
    ++k;
  }
  return k;
}

// The face group's material name of a 3DS material group: with a material library on the owner,
// the name, the library material made from the file's material on first use.
std::string ConvertMaterial(TFile3DS& File, TKVRBaseMesh& Owner, TModelLoadUndo& Undo, const std::string& Name) {
  TKVRMaterialLibrary* library = Owner.MaterialLibrary();
  if (library == nullptr) return {};
  const TMaterial3DS* source = File.Materials().MaterialByName(Name);
  // A group naming a material the file lacks draws with none.
  if (source == nullptr) return {};
  if (library->LibMaterialByName(Name) != nullptr) return Name;
  TKVRLibMaterial* lib = library->Materials().Add();
  Undo.AddedMaterial(lib);
  lib->SetName(Name);
  TKVRMaterial& material = lib->Material();
  TKVRFaceProperties& front = material.FrontProperties();
  const TAffineVector& a = source->Ambient;
  const TAffineVector& d = source->Diffuse;
  const TAffineVector& s = source->Specular;
  const float k = 1 - source->Shininess;
  front.Ambient().SetColorVector({a.X, a.Y, a.Z, 1});
  front.Diffuse().SetColorVector({d.X, d.Y, d.Z, 1});
  front.Specular().SetColorVector({s.X * k, s.Y * k, s.Z * k, k});
  const double shininess = std::nearbyint((1.0 - double(source->ShinStrength)) * 128.0);
  front.SetShininess(static_cast<TShininess>(std::clamp(std::isfinite(shininess) ? shininess : 0.0, 0.0, 128.0)));
  if (!Trim(source->TextureMapName).empty()) LoadModelTexture(Owner, material, source->TextureMapName, tmModulate);
  return Name;
}

void ConvertMesh(TFile3DS& File, TKVRBaseMesh& Owner, TModelLoadUndo& Undo, const TMesh3DS& Source, bool Invert) {
  auto* mesh = new TMeshObject(&Owner.MeshObjects());
  mesh->MeshName = Source.Name;
  mesh->Layout = mlFaceGroups;
  const int32_t count = static_cast<int32_t>(Source.Vertices.size());
  TAffineVectorList& positions = mesh->Positions;
  TAffineVectorList& normals = mesh->Normals;
  TAffineVectorList& texCoords = mesh->TextureCoords;
  // Every corner may get a vertex of its own: the lists never grow past this.
  const int32_t most = count + static_cast<int32_t>(Source.Faces.size()) * 3;
  positions.AdjustCapacityToAtLeast(most);
  normals.AdjustCapacityToAtLeast(most);
  if (!Source.TexVerts.empty()) texCoords.AdjustCapacityToAtLeast(most);
  for (const TAffineVector& v : Source.Vertices) positions.Add(v);
  if (!Source.TexVerts.empty())
    // A file with fewer texture vertices than vertices gives the rest (0, 0).
    for (int32_t i = 0; i < count; ++i) {
      const TTexPoint t = i < static_cast<int32_t>(Source.TexVerts.size()) ? Source.TexVerts[size_t(i)] : TTexPoint{0, 0};
      texCoords.Add(t.S, t.T, 0);
    }
  for (int32_t i = 0; i < count; ++i) normals.Add(0, 0, 0);

  // Normals by smoothing groups: corners of faces whose lowest smoothing bits agree share a
  // vertex and sum their (unnormalised) face normals; any other corner gets a vertex of its own.
  using TRow = std::array<int32_t, 32>;
  TRow empty;
  empty.fill(-1);
  std::vector<bool> used(size_t(count), false);
  std::vector<TRow> rows(size_t(count), empty);
  used.reserve(size_t(most));
  rows.reserve(size_t(most));
  std::vector<int32_t> corners(Source.Faces.size() * 3);
  auto duplicate = [&](int32_t v) {
    const TAffineVector p = positions[v];
    positions.Add(p);
    normals.Add(0, 0, 0);
    if (texCoords.Count() > 0) {
      const TAffineVector t = texCoords[v];
      texCoords.Add(t);
    }
    rows.push_back(empty);
    used.push_back(false);
    return positions.Count() - 1;
  };
  for (size_t f = 0; f < Source.Faces.size(); ++f) {
    const TFace3DS& face = Source.Faces[f];
    const TAffineVector va = positions[face.A], vb = positions[face.B], vc = positions[face.C];
    const TAffineVector n = Invert ? AffineVectorCrossProduct(AffineVectorSubtract(va, vb), AffineVectorSubtract(vc, vb))
                                   : AffineVectorCrossProduct(AffineVectorSubtract(vc, vb), AffineVectorSubtract(va, vb));
    // A file with fewer masks than faces leaves the rest in no group.
    const uint32_t g = f < Source.SmoothGroups.size() ? Source.SmoothGroups[f] : 0;
    const int k = g != 0 ? LowestBit(g) : 0;
    const int32_t vertices[3] = {face.A, face.B, face.C};
    for (int j = 0; j < 3; ++j) {
      const int32_t v = vertices[j];
      int32_t& corner = corners[f * 3 + size_t(j)];
      if (!used[size_t(v)]) {
        normals[v] = n;
        rows[size_t(v)] = empty;
        if (g != 0) rows[size_t(v)][size_t(k)] = v;
        used[size_t(v)] = true;
        corner = v;
      } else if (g == 0) {
        corner = duplicate(v);
        normals[corner] = n;
      } else if (const int32_t e = rows[size_t(v)][size_t(k)]; e >= 0) {
        normals[e] = AffineVectorAdd(normals[e], n);
        corner = e;
      } else {
        const int32_t w = duplicate(v);
        corner = w;
        normals[w] = n;
        rows[size_t(v)][size_t(k)] = w;
        rows[size_t(w)][size_t(k)] = w;
        used[size_t(w)] = true;
      }
    }
  }
  for (int32_t i = 0; i < normals.Count(); ++i) normals[i] = NormalizeOrZero(normals[i]);

  auto addFace = [&](TFGVertexIndexList& group, size_t f) {
    group.AddIndex(corners[f * 3]);
    group.AddIndex(corners[f * 3 + 1]);
    group.AddIndex(corners[f * 3 + 2]);
  };
  if (!Source.MatGroups.empty()) {
    // Faces in no material group are not drawn.
    for (const TObjMat3DS& mat : Source.MatGroups) {
      auto* group = new TFGVertexIndexList(&mesh->Groups);
      group->GroupMaterialName = ConvertMaterial(File, Owner, Undo, mat.Name);
      group->Indices.AdjustCapacityToAtLeast(static_cast<int32_t>(mat.Faces.size() * 3));
      for (uint16_t f : mat.Faces) addFace(*group, f);
    }
  } else {
    auto* group = new TFGVertexIndexList(&mesh->Groups);
    group->Indices.AdjustCapacityToAtLeast(static_cast<int32_t>(Source.Faces.size() * 3));
    for (size_t f = 0; f < Source.Faces.size(); ++f) addFace(*group, f);
  }
}

}  // namespace

void TKVR3DSVectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  TModelLoadUndo undo(owner);
  TFile3DS file;
  file.LoadFromStream(*Stream);
  const bool invert = owner->NormalsOrientation() == mnoInvert;
  const int meshes = file.Objects().MeshCount();
  for (int i = 0; i < meshes; ++i) {
    const TMesh3DS& source = *file.Objects().Mesh(i);
    if (source.Hidden || source.Vertices.size() < 3) continue;
    ConvertMesh(file, *owner, undo, source, invert);
  }
  undo.Keep();
}

namespace {
const bool Format3DSRegistered = [] {
  RegisterVectorFileFormat<TKVR3DSVectorFile>("3ds", "3D Studio files");
  RegisterVectorFileFormat<TKVR3DSVectorFile>("prj", "3D Studio project files");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFile3DSRegistered = Format3DSRegistered;

}  // namespace kvr
