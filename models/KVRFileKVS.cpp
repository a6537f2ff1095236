/*
 * Reads one skinned mesh from a kvs stream in a single forward pass: counts, positions, vertex
 * indices, texture coordinates and their indices, weight pairs, then bone tracks. The counts are
 * checked first and then size the arrays, and the reads must keep the order of the file. A
 * unique_ptr holds the mesh object until the last block has been checked, so an exception on the
 * way frees it and the owner's list stays as it was.
 */
#include "models/KVRFileKVS.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/files/KVRBoundedReader.h"
#include "models/KVRFileMD2.h"
#include "models/KVRSkinnedMesh.h"

namespace kvr {

namespace {

[[noreturn]] void Refuse(const std::string& What) { RaiseInvalidMorphFile("KVS", What); }

// Refuses at the first index outside 0..Count - 1 and names its corner. An empty list passes even
// when Count is 0.
void CheckIndices(const TIntegerList& Indices, int32_t Count, const char* What) {
  for (int32_t i = 0; i < Indices.Count(); ++i)
    if (Indices[i] < 0 || Indices[i] >= Count)
      Refuse(std::string(What) + " " + std::to_string(Indices[i]) + " at corner " + std::to_string(i) + " outside 0.." +
             std::to_string(Count - 1));
}

}  // namespace

void TKVRKVSVectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  TKVRBoundedReader r(*Stream);
  const int32_t frames = r.I32();
  r.I32();  // read and not used
  const int32_t bones = r.I32();
  const int32_t vertices = r.I32();
  const int32_t triangles = r.I32();
  const int32_t texCoords = r.I32();
  r.Check("KVS header");
  const std::pair<const char*, int32_t> counts[] = {
      {"frame count", frames}, {"bone count", bones}, {"vertex count", vertices},
      {"triangle count", triangles}, {"texture coordinate count", texCoords}};
  for (const auto& [field, value] : counts)
    if (value < 0) Refuse(std::string(field) + " " + std::to_string(value) + " negative");
  // Tracks without frames, and frames without tracks, would take no bytes of the stream.
  if (bones > MaxBoneNumber + 1) Refuse("bone count " + std::to_string(bones) + " above " + std::to_string(MaxBoneNumber + 1));
  if (bones == 0 && frames > 0) Refuse("frame count " + std::to_string(frames) + " without bone tracks");
  // Every block at its smallest (no weight pairs) must fit what remains.
  const uint64_t least = 12ull * static_cast<uint64_t>(vertices) + 24ull * static_cast<uint64_t>(triangles) +
                         8ull * static_cast<uint64_t>(texCoords) + 4ull * static_cast<uint64_t>(vertices) +
                         28ull * static_cast<uint64_t>(bones) * static_cast<uint64_t>(frames);
  // For 3 vertices, 1 triangle, 3 texture coordinates, 2 bones and 10 frames the least size is 36
  // + 24 + 24 + 12 + 560 = 656 bytes.
  if (least > r.Remaining()) r.Fail();
  r.Check("KVS blocks");

  auto mesh = std::make_unique<TSkinnedMeshObject>();
  mesh->Layout = mlFaceGroups;
  auto* group = new TFGVertexNormalTexIndexList(&mesh->Groups);
  mesh->Positions.SetCount(vertices);
  mesh->TextureCoords.SetCount(texCoords);
  mesh->Normals.SetCount(0);
  group->Indices.SetCount(3 * triangles);
  group->TexCoordIndexList.SetCount(3 * triangles);
  group->NormalIndexList.SetCount(0);
  r.Bytes(mesh->Positions.List(), sizeof(TAffineVector) * static_cast<size_t>(vertices));
  r.Bytes(group->Indices.List(), 12 * static_cast<size_t>(triangles));
  for (int32_t i = 0; i < texCoords; ++i) {
    const float s = r.Single();
    const float t = r.Single();
    // The sign of t is turned around, as BuildMorphMeshObject does for the morph formats.
    mesh->TextureCoords[i] = {s, -t, 0};
  }
  r.Bytes(group->TexCoordIndexList.List(), 12 * static_cast<size_t>(triangles));
  r.Check("KVS geometry");
  // Runs after the check for a short read, so that a truncated file is reported as such and not as
  // a bad index.
  CheckIndices(group->Indices, vertices, "vertex index");
  CheckIndices(group->TexCoordIndexList, texCoords, "texture coordinate index");
  // The file stores no normals. They are computed only now because the computation works from the
  // indices just checked.
  mesh->ComputeNormals(group->Indices, 0);

  // Bone weights: every vertex's pairs, checked, then sorted by weight and normalised.
  std::vector<TVertexBoneWeight> pairs;
  // Vertex v owns the pairs from firstPair[v] up to, but not including, firstPair[v + 1]; weight
  // counts of 2, 0 and 3 give 0, 2, 2, 5.
  std::vector<int32_t> firstPair(static_cast<size_t>(vertices) + 1, 0);
  int32_t widest = 0;
  for (int32_t v = 0; v < vertices; ++v) {
    const int32_t n = r.I32();
    r.Check("KVS bone weights");
    if (n < 0 || n > MaxWeightsPerVertex)
      Refuse("vertex " + std::to_string(v) + " weight count " + std::to_string(n) + " outside 0.." +
             std::to_string(MaxWeightsPerVertex));
    if (!r.Need(n, 8)) r.Check("KVS bone weights");
    for (int32_t j = 0; j < n; ++j) {
      const int32_t bone = r.I32();
      const float weight = r.Single();
      if (bone < 0 || bone >= bones)
        Refuse("vertex " + std::to_string(v) + " bone " + std::to_string(bone) + " has no track");
      if (!std::isfinite(weight)) Refuse("vertex " + std::to_string(v) + " weight is not a number");
      pairs.push_back({bone, weight});
    }
    firstPair[static_cast<size_t>(v) + 1] = static_cast<int32_t>(pairs.size());
    widest = std::max(widest, n);
  }
  r.Check("KVS bone weights");
  // The mesh object has one row width for all vertices, that of the vertex with the most pairs. It
  // is known only after the whole weight block was read, which is why the pairs are collected
  // first.
  mesh->SetWeightsPerVertex(widest);
  mesh->SetWeightCount(vertices);
  for (int32_t v = 0; v < vertices; ++v) {
    TVertexBoneWeight* row = pairs.data() + firstPair[static_cast<size_t>(v)];
    const int32_t n = firstPair[static_cast<size_t>(v) + 1] - firstPair[static_cast<size_t>(v)];
    // An exchange sort, heaviest first: 0.1, 0.6, 0.3 become 0.6, 0.3, 0.1. A row has at most
    // MaxWeightsPerVertex entries, which bounds the quadratic cost.
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = j + 1; k < n; ++k)
        if (row[j].Weight < row[k].Weight) std::swap(row[j], row[k]);
    float sum = 0;
    for (int32_t j = 0; j < n; ++j) sum += row[j].Weight;
    // Weights that add up to nothing (or to a sum whose inverse is no number) stay as read.
    const float inverse = 1.0f / sum;
    // Weights 3 and 1 have the sum 4 and become 0.75 and 0.25. A vertex without pairs has the sum
    // 0 and skips the scaling.
    if (sum != 0 && std::isfinite(inverse))
      for (int32_t j = 0; j < n; ++j) row[j].Weight *= inverse;
    for (int32_t m = 0; m < widest; ++m)
      if (m < n) {
        mesh->SetWeight(v, m, row[m].BoneID, row[m].Weight);
      } else {
        // Fills the rest of a short row with bone -1, which no pair of the file can carry since
        // negative bones were refused above.
        mesh->SetWeight(v, m, -1, 0);
      }
  }

  const int32_t step = std::max(FrameStep, 1);
  // Rounds down, unlike the morph formats: 10 frames at a step of 4 keep 2, namely 0 and 4, and
  // fewer frames than the step keep none.
  const int32_t kept = frames / step;
  mesh->TrackFrameCount = kept;
  mesh->BoneTracks.SetCapacity(bones);
  for (int32_t b = 0; b < bones; ++b) {
    auto* track = new TSkeletonFrame(&mesh->BoneTracks);
    track->RotationKind = rkQuaternion;
    track->Translations.SetCount(kept);
    track->Orientations.SetCount(kept);
    for (int32_t j = 0; j < frames; ++j) {
      float f[7];
      for (float& x : f) x = r.Single();
      // Dropped frames are left only after their seven floats were read, which keeps the cursor at
      // the next frame. The second test drops frame 8 of the example above, since 8 / 4 is not
      // below 2.
      if (j % step != 0 || j / step >= kept) continue;
      track->Translations[j / step] = {f[0], f[1], f[2]};
      // The stream's rotation is conjugated.
      track->Orientations[j / step] = {-f[3], -f[4], -f[5], f[6]};
    }
  }
  r.Check("KVS bone tracks");
  r.SeekStreamToCursor();
  TMeshObjectList& list = owner->MeshObjects();
  AppendMeshObject(list, std::move(mesh));
  list.MorphCountCache = kept;
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
// Registers the format as a side effect of initialising this constant, before any load can ask for
// it by extension.
const bool KVSFormatRegistered = [] {
  RegisterVectorFileFormat<TKVRKVSVectorFile>("kvs", "KVS files");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFileKVSRegistered = KVSFormatRegistered;

}  // namespace kvr
