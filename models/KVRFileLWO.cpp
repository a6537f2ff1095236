/*
 * Turns a parsed LightWave object into library materials and mesh objects. TLWObjectFile does the
 * parsing; the code here walks its chunks twice, first for the surfaces, which become materials,
 * then for the layers, whose face groups refer to those materials by surface name. Both kinds of
 * result go into the owner while they are being built, so an undo object spans the whole load and
 * is told to keep them only at the end.
 */
#include "models/KVRFileLWO.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "models/FileLWO.h"
#include "models/KVRModelFileSupport.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

namespace {

const TLWID ID_FACE = LWID("FACE"), ID_SURF = LWID("SURF"), ID_TXUV = LWID("TXUV"), ID_PNTS = LWID("PNTS"),
            ID_POLS = LWID("POLS"), ID_DIFF = LWID("DIFF"), ID_LUMI = LWID("LUMI"), ID_SPEC = LWID("SPEC"),
            ID_TRAN = LWID("TRAN"), ID_GLOS = LWID("GLOS"), ID_SIDE = LWID("SIDE"), ID_REFL = LWID("REFL"),
            ID_RFOP = LWID("RFOP");

// A name the library already holds is left alone, so existing materials win over those of the
// file. The reflection image in the second half is optional: each early return there keeps the
// material without it.
void BuildSurfaceMaterial(TLWObjectFile& File, TKVRBaseMesh& Owner, TModelLoadUndo& Undo, const TLWSurf& Surf) {
  TKVRMaterialLibrary* library = Owner.MaterialLibrary();
  if (library == nullptr || library->LibMaterialByName(Surf.Name) != nullptr) return;
  TKVRLibMaterial* lib = library->Materials().Add();
  // Recorded before the material is filled in, so that an exception further on can still take it
  // out of the library.
  Undo.AddedMaterial(lib);
  lib->SetName(Surf.Name);
  TKVRMaterial& material = lib->Material();
  const float tran = Surf.FloatParam(ID_TRAN);
  if (tran != 0) material.SetBlendingMode(bmTransparency);
  const TAffineVector colr = Surf.ColorParam();
  // Diffuse, emission and specular are the one surface colour scaled by their own strength: colour
  // (1, 0.5, 0) at a strength of 0.8 gives (0.8, 0.4, 0).
  auto scaled = [&](float k, float alpha) { return TVector4f{colr.X * k, colr.Y * k, colr.Z * k, alpha}; };
  TKVRFaceProperties& front = material.FrontProperties();
  front.Ambient().SetColorVector({0, 0, 0, 1});
  front.Diffuse().SetColorVector(scaled(Surf.FloatParam(ID_DIFF), tran));
  front.Emission().SetColorVector(scaled(Surf.FloatParam(ID_LUMI), 1));
  front.Specular().SetColorVector(scaled(Surf.FloatParam(ID_SPEC), 1));
  // Glossiness 0 gives 1, 0.5 gives 2 to the power 3.5, rounded to 11, and 1 gives 128, the top of
  // the range below. A result that is infinite or not a number becomes 0.
  const double shininess = std::nearbyint(std::pow(2.0, 7.0 * double(Surf.FloatParam(ID_GLOS))));
  front.SetShininess(static_cast<TShininess>(std::clamp(std::isfinite(shininess) ? shininess : 0.0, 0.0, 128.0)));
  // Copies the finished front face, so it has to follow all the front settings.
  if ((Surf.WordParam(ID_SIDE) & 2) != 0) material.SetBackProperties(front);
  const float refl = Surf.FloatParam(ID_REFL);
  // The negated comparison also leaves when the value is not a number.
  if (!(refl > 0) || Surf.WordParam(ID_RFOP) <= 1) return;
  const int32_t image = Surf.ImageParam();
  const TLWClip* clip = image >= 0 ? File.ClipByIndex(static_cast<uint32_t>(image)) : nullptr;
  if (clip == nullptr) return;
  std::string name = clip->StillName();
  std::replace(name.begin(), name.end(), '/', '\\');
  const std::string resolved = TLWContentDir::Current().FindContent(name);
  if (resolved.empty()) return;
  const std::string bare = ExtractFileName(resolved);
  TKVRMaterial* target = &material;
  if (material.Texture().Enabled()) {
    TKVRLibMaterial* extra = library->Materials().Add();
    Undo.AddedMaterial(extra);
    extra->SetName("REFL_" + bare);
    target = &extra->Material();
  }
  if (!LoadModelTexture(Owner, *target, resolved, refl >= 100 ? tmDecal : tmBlend)) return;
  target->Texture().SetMappingMode(tmmCubeMapReflection);
  lib->SetTexture2Name("REFL_" + bare);
}

// Builds one mesh object with a position and a texture coordinate per point but a normal per
// emitted corner. The point number therefore serves as index into the first two lists, while
// normals have indices of their own.
void BuildLayer(TLWObjectFile& File, TKVRBaseMesh& Owner, const TLWLayr& Layer) {
  const auto* pnts = dynamic_cast<const TLWPnts*>(Layer.Items().FindChunk(ID_PNTS));
  // A layer without points has nothing to show.
  if (pnts == nullptr) return;
  auto* mesh = new TMeshObject(&Owner.MeshObjects());
  mesh->MeshName = Layer.Name;
  mesh->Layout = mlFaceGroups;
  const int32_t count = static_cast<int32_t>(pnts->Points.size());
  mesh->Positions.AdjustCapacityToAtLeast(count);
  mesh->TextureCoords.AdjustCapacityToAtLeast(count);
  for (const TAffineVector& p : pnts->Points) {
    mesh->Positions.Add(p);
    // Keeps this list as long as Positions; points that no map names stay at zero.
    mesh->TextureCoords.Add(0, 0, 0);
  }
  for (int i = 0; i < pnts->Items().Count(); ++i) {
    const auto* vmap = dynamic_cast<const TLWVMap*>(pnts->Items().Item(i));
    // Requiring two dimensions is what makes Values[0] and Values[1] valid below. Where several
    // maps name the same point, the last one wins.
    if (vmap == nullptr || vmap->ID != LWID("VMAP") || vmap->MapType != ID_TXUV || vmap->Dimensions < 2) continue;
    for (const TLWVMap::TEntry& e : vmap->Entries)
      if (e.Vert < count) mesh->TextureCoords[e.Vert] = {e.Values[0], e.Values[1], 0};
  }
  for (int i = 0; i < Layer.Items().Count(); ++i) {
    const auto* pols = dynamic_cast<const TLWPols*>(Layer.Items().Item(i));
    if (pols == nullptr || pols->ID != ID_POLS || pols->PolyType != ID_FACE) continue;
    for (int t = 0; t < pols->Items().Count(); ++t) {
      const auto* ptag = dynamic_cast<const TLWPTag*>(pols->Items().Item(t));
      if (ptag == nullptr || ptag->TagType != ID_SURF) continue;
      // The polygons of each tag value, the values in order of first appearance.
      std::vector<uint16_t> tags;
      std::unordered_map<uint16_t, std::vector<uint16_t>> polygons;
      for (const TLWPTag::TPair& p : ptag->Pairs) {
        auto [it, added] = polygons.try_emplace(p.Tag);
        if (added) tags.push_back(p.Tag);
        it->second.push_back(p.Polygon);
      }
      for (uint16_t tag : tags) {
        // A tag naming no surface is not drawn.
        const TLWSurf* surf = File.SurfaceOfTag(tag);
        if (surf == nullptr) continue;
        // Created at the first polygon that can be drawn, so a surface without one leaves no empty
        // face group.
        TFGVertexNormalTexIndexList* group = nullptr;
        for (uint16_t polygon : polygons[tag]) {
          if (polygon >= pols->PolygonCount()) continue;
          // Row n lists the triangle corners for a polygon of n corners: a quad is split between
          // corners 0 and 2, and a line becomes the flat triangle 0, 1, 0.
          static const int kCorners[5][6] = {{}, {}, {0, 1, 0}, {0, 1, 2}, {0, 1, 2, 0, 2, 3}};
          const int n = pols->CornerCount(polygon);
          // Polygons of fewer than 2 or more than 4 corners yield nothing, which also keeps n
          // inside the table.
          const int corners = n == 2 || n == 3 ? 3 : n == 4 ? 6 : 0;
          if (corners == 0) continue;
          if (group == nullptr) {
            group = new TFGVertexNormalTexIndexList(&mesh->Groups);
            group->Primitive = fpTriangles;
            group->GroupMaterialName = surf->Name;
          }
          // Offset of the polygon in the flat corner arrays: a quad starting at 10 emits corners
          // 10, 11, 12, 10, 12, 13.
          const int32_t first = pols->First[polygon];
          for (int k = 0; k < corners; ++k) {
            const int32_t corner = first + kCorners[n][k];
            const int32_t point = pols->Corners[size_t(corner)];
            group->Indices.Add(point);
            group->TexCoordIndexList.Add(point);
            // Each emitted corner adds its own normal, so a quad stores six, those of corners 0
            // and 2 twice.
            group->NormalIndexList.Add(mesh->Normals.Add(pols->CornerNormals[size_t(corner)]));
          }
        }
      }
    }
  }
}

}  // namespace

void TKVRLWOVectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  // Has to exist before the first material or mesh object is added.
  TModelLoadUndo undo(owner);
  TLWObjectFile file;
  file.LoadFromStream(*Stream);
  TLWChunkList& chunks = file.Chunks();
  for (int i = 0; i < chunks.Count(); ++i)
    if (auto* surf = dynamic_cast<TLWSurf*>(chunks.Item(i))) BuildSurfaceMaterial(file, *owner, undo, *surf);
  for (int i = 0; i < chunks.Count(); ++i)
    if (auto* layer = dynamic_cast<TLWLayr*>(chunks.Item(i))) BuildLayer(file, *owner, *layer);
  // Reached only when nothing raised; an exception skips it, and what was added so far is taken
  // back.
  undo.Keep();
}

namespace {
// Initialising this constant registers the format at program start.
const bool FormatLWORegistered = [] {
  RegisterVectorFileFormat<TKVRLWOVectorFile>("lwo", "Lightwave3D object file (6.0 or above)");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFileLWORegistered = FormatLWORegistered;

}  // namespace kvr
