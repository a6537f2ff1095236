/*
 * Reads kvm streams into one packed block of triangles and float positions, turns that block into
 * a morphable mesh object or into further morph targets, and writes a mesh object back in the same
 * layout. A load parses and checks the whole stream before the owner's mesh objects are touched,
 * so a refused stream adds nothing. A save checks its limits first, assembles the file in memory
 * and hands it to the stream in one write. The reader is either local to a call or one
 * process-wide object without a lock, so loads that share it must not overlap.
 */
#include "models/KVRFileKVM.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/files/KVRBoundedReader.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStream.h"
#include "models/KVRMeshObjects.h"

namespace kvr {

namespace {

// The reader skips these 16 bytes of each frame and a save fills them with its frame literal,
// which must therefore stay 16 characters long.
constexpr int32_t KVMFrameHeader = 16;
// Three floats and one 32-bit value; the reader ignores the last four bytes, where a save puts the
// vertex number.
constexpr int32_t KVMVertexSize = 16;

bool GSharedEnabled = false;
// Turning the switch off does not free this reader; it only stops AcquireReader from handing it
// out.
std::unique_ptr<TFileKVM> GShared;

// The shared reader while the switch is on; otherwise a new one that Own frees.
TFileKVM& AcquireReader(std::unique_ptr<TFileKVM>& Own) {
  if (GSharedEnabled) {
    if (!GShared) GShared = std::make_unique<TFileKVM>();
    return *GShared;
  }
  Own = std::make_unique<TFileKVM>();
  return *Own;
}

// Shifting makes the output little-endian on every host: 0x12345678 is appended as 78 56 34 12.
void Put32(std::string& Out, uint32_t V) {
  const char b[4] = {static_cast<char>(V), static_cast<char>(V >> 8), static_cast<char>(V >> 16),
                     static_cast<char>(V >> 24)};
  Out.append(b, 4);
}
// Counts and offsets of a save survive the narrowing because the end offset was checked against
// the int32 maximum before.
void PutI32(std::string& Out, int64_t V) { Put32(Out, static_cast<uint32_t>(static_cast<int32_t>(V))); }
void PutSingle(std::string& Out, float V) {
  uint32_t u;
  std::memcpy(&u, &V, 4);
  Put32(Out, u);
}

}  // namespace

bool GetResourceExtKVMFileEnable() { return GSharedEnabled; }
void SetResourceExtKVMFileEnable(bool Value) { GSharedEnabled = Value; }
void FreeSharedKVMReader() { GShared.reset(); }
// The pointer is borrowed and dangles once FreeSharedKVMReader has run.
TFileKVM* SharedKVMReader() { return GShared.get(); }

// ---- Reader ------------------------------------------------------------------------------------

const TMorphFileLimits TFileKVM::Limits{"KVM", 81920, 1310720, KVMFrameHeader, KVMVertexSize, 8, 24};

// New colours need no zeroing: the load fills them straight after SetCount and empties the list if
// that read fails.
TFileKVM::TFileKVM() { Colors.SetZeroNewItems(false); }

void TFileKVM::Clear() {
  TMorphFileBlock::Clear();
  Colors.Clear();
}

void TFileKVM::LoadFromStream(TStream& Stream) {
  // Only the colours are emptied here; the block of an earlier load stays, so that Layout can
  // reuse its memory.
  Colors.Clear();
  TKVRBoundedReader r(Stream);
  try {
    const TMD2Header h = ReadMorphFileHeader(r, Limits);
    std::vector<float> texCoords(static_cast<size_t>(h.NumTexCoords) * 2);
    for (float& v : texCoords) v = r.Single();
    // Must run before ReadTriangles and Frame, which write into the block it sizes.
    Layout(h.NumFrames, h.NumVertices, h.NumTriangles, true);
    ReadTriangles(r, h, texCoords, Limits.Format, true);
    const size_t n = static_cast<size_t>(h.NumVertices);
    for (int32_t f = 0; f < h.NumFrames; ++f) {
      // A record of its own per frame lets FrameSize exceed the vertices: padding at its end is
      // passed over and r stands at the next frame.
      TKVRBoundedReader record = r.Sub(static_cast<uint64_t>(h.FrameSize));
      record.Skip(KVMFrameHeader);
      const std::string_view vertices = record.Bytes(n * KVMVertexSize);
      // Raises on a short record before the loop below reads through the view.
      record.Check("KVM frame");
      float* out = Frame(f);
      // Packs the positions by taking 12 of every 16 bytes: vertex 2 starts at byte 32 and lands
      // at float 6.
      for (size_t i = 0; i < n; ++i) std::memcpy(out + i * 3, vertices.data() + i * KVMVertexSize, 12);
    }
    r.Check("KVM file");
    // No header field announces colours. Bytes left after the frames are taken as one colour per
    // vertex, and too few of them are refused.
    if (!r.AtEnd()) {
      Colors.SetCount(h.NumVertices);
      r.Bytes(Colors.List(), n * sizeof(TVector4f));
      r.Check("KVM colours");
    }
    r.SeekStreamToCursor();
  } catch (...) {
    // The block may be half filled, and a shared reader outlives this call, so its contents are
    // dropped before the exception goes on.
    Clear();
    throw;
  }
}

// ---- Vector file -------------------------------------------------------------------------------

void TKVRKVMVectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  std::unique_ptr<TFileKVM> own;
  TFileKVM& file = AcquireReader(own);
  file.LoadFromStream(*Stream);
  // The frames are copied into morph targets, so the next load may overwrite the block.
  std::unique_ptr<TMorphableMeshObject> mesh = BuildMorphMeshObject(file, FrameStep);
  mesh->SetColors(file.Colors);
  AppendMeshObject(owner->MeshObjects(), std::move(mesh));
}

void TKVRKVMVectorFile::AddFramesFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  std::unique_ptr<TFileKVM> own;
  TFileKVM& file = AcquireReader(own);
  file.LoadFromStream(*Stream);
  TMeshObjectList& list = owner->MeshObjects();
  const int32_t step = std::max(FrameStep, 1);
  const int32_t n = file.VertexCount();
  for (int i = 0; i < list.Count(); ++i) {
    auto* mesh = dynamic_cast<TMorphableMeshObject*>(list.ItemAt(i));
    if (mesh == nullptr) continue;
    // Rounds up because frame 0 is kept too: 10 frames at a step of 4 keep 0, 4 and 8, and (10 +
    // 3) / 4 is 3.
    mesh->MorphTargets.SetCapacity(mesh->MorphTargets.Count() + (file.FrameCount() + step - 1) / step);
    for (int32_t f = 0; f < file.FrameCount(); f += step) {
      auto* target = new TMeshMorphTarget(&mesh->MorphTargets);
      target->MeshName = std::to_string(list.MorphTargetCount());
      target->Positions.SetCount(n);
      if (n > 0) std::memcpy(target->Positions.List(), file.Frame(f), sizeof(TAffineVector) * static_cast<size_t>(n));
      for (int g = 0; g < mesh->Groups.Count(); ++g)
        if (auto* group = dynamic_cast<TFGVertexIndexList*>(mesh->Groups.GetItem(g)))
          target->ComputeNormals(group->Indices, 0);
    }
  }
}

void TKVRKVMVectorFile::SaveToStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  TMeshObjectList& list = owner->MeshObjects();
  TMorphableMeshObject* mesh = nullptr;
  for (int i = 0; i < list.Count() && mesh == nullptr; ++i) {
    auto* m = dynamic_cast<TMorphableMeshObject*>(list.ItemAt(i));
    if (m != nullptr && m->MorphTargets.Count() > 0) mesh = m;
  }
  if (mesh == nullptr) return;
  TFGIndexTexCoordList* group = nullptr;
  for (int g = 0; g < mesh->Groups.Count() && group == nullptr; ++g)
    group = dynamic_cast<TFGIndexTexCoordList*>(mesh->Groups.GetItem(g));
  if (group == nullptr) return;

  const std::string name = ResourceName().empty() ? std::string("kvm stream") : ResourceName();
  auto refuse = [&](const std::string& Why) { DebugLogError("KVM save " + name + ": " + Why + "; nothing written"); };
  const int32_t targets = mesh->MorphTargets.Count();
  // Target 0 exists because the search took only a mesh object with targets; its size becomes the
  // vertex count of every frame.
  const int32_t vertices = mesh->MorphTargets.TargetAt(0)->Positions.Count();
  for (int32_t t = 1; t < targets; ++t)
    if (mesh->MorphTargets.TargetAt(t)->Positions.Count() != vertices)
      return refuse("morph target " + std::to_string(t) + " differs in size from target 0");
  // With the kvm limits this is (1310720 - 16) / 16 = 81919 vertices.
  const int32_t maxVertices = (TFileKVM::Limits.MaxFrameSize - KVMFrameHeader) / KVMVertexSize;
  if (vertices > maxVertices) return refuse(std::to_string(vertices) + " vertices, more than " + std::to_string(maxVertices));
  const int32_t texCoords = group->GroupTexCoords.Count();
  if (texCoords > MaxSavedTexCoords)
    return refuse(std::to_string(texCoords) + " texture coordinates, more than " + std::to_string(MaxSavedTexCoords));
  if (group->Primitive != fpTriangles) return refuse("the face group is not a triangle list");
  // Drops an incomplete last triangle: 8 indices count as 6 corners.
  const int32_t corners = group->Indices.Count() - group->Indices.Count() % 3;
  if (corners > texCoords) return refuse("fewer texture coordinates than corners");
  for (int32_t i = 0; i < corners; ++i)
    if (group->Indices[i] < 0 || group->Indices[i] >= vertices)
      return refuse("corner " + std::to_string(i) + " names no vertex");
  const int32_t step = std::max(FrameStep, 1);
  // Each target is written step times, so a load with the same FrameStep gets them back: 3 targets
  // at a step of 2 give six frames, of which 0, 2 and 4 are kept.
  const int64_t frames = static_cast<int64_t>(targets) * step;
  const int64_t frameSize = KVMFrameHeader + static_cast<int64_t>(KVMVertexSize) * vertices;
  const int64_t triangles = corners / 3;
  // The header is 17 fields of 4 bytes and one 64-byte skin name follows. With 3 vertices, 3
  // texture coordinates, 1 triangle and 1 frame, the offsets are 132, 156 and 180, and the end is
  // 180 + 64 = 244.
  const int64_t texOffset = 68 + 64;
  const int64_t triOffset = texOffset + 8 * static_cast<int64_t>(texCoords);
  const int64_t frameOffset = triOffset + 24 * triangles;
  const int64_t endOffset = frameOffset + frames * frameSize;
  if (endOffset > std::numeric_limits<int32_t>::max()) return refuse("the model is too large for the format");

  const bool colors = mesh->VertexColors.Count() == vertices && mesh->Positions.Count() == vertices;
  std::string out;
  out.reserve(static_cast<size_t>(endOffset) + (colors ? sizeof(TVector4f) * static_cast<size_t>(vertices) : 0));
  out.append("IDP2", 4);
  // These 16 values complete the 17 header fields and must keep the order in which
  // ReadMorphFileHeader fills them.
  for (int64_t v : {int64_t{8}, int64_t{256}, int64_t{256}, frameSize, int64_t{1}, int64_t{vertices},
                    int64_t{texCoords}, triangles, int64_t{0}, frames, int64_t{68}, texOffset, triOffset,
                    frameOffset, endOffset, endOffset})
    PutI32(out, v);
  out.append(64, ':');
  for (int32_t i = 0; i < texCoords; ++i) {
    PutSingle(out, group->GroupTexCoords[i].X);
    // Undoes the sign change that BuildMorphMeshObject makes on loading.
    PutSingle(out, -group->GroupTexCoords[i].Y);
  }
  for (int32_t e = 0; e < triangles; ++e) {
    const int32_t c = 3 * e;
    // Undoes the corner reversal of ReadTriangles: indices 5, 6, 7 of the first triangle are
    // written as 7 6 5 2 1 0 and read back as 5, 6, 7.
    for (int32_t v : {group->Indices[c + 2], group->Indices[c + 1], group->Indices[c], c + 2, c + 1, c}) PutI32(out, v);
  }
  for (int64_t f = 0; f < frames; ++f) {
    out.append("FRAME 000.......", 16);
    TMeshMorphTarget* target = mesh->MorphTargets.TargetAt(static_cast<int>(f / step));
    for (int32_t i = 0; i < vertices; ++i) {
      const TAffineVector& p = target->Positions[i];
      PutSingle(out, p.X);
      PutSingle(out, p.Y);
      PutSingle(out, p.Z);
      PutI32(out, i);
    }
  }
  // All four components, as the reader takes them.
  if (colors)
    for (int32_t i = 0; i < vertices; ++i)
      for (int a = 0; a < 4; ++a) PutSingle(out, mesh->VertexColors[i][a]);
  Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
// The constant exists for its initialiser, which registers the format during static
// initialisation.
const bool KVMFormatRegistered = [] {
  RegisterVectorFileFormat<TKVRKVMVectorFile>("kvm", "KVM files");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFileKVMRegistered = KVMFormatRegistered;

}  // namespace kvr
