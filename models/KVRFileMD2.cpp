/*
 * Holds what the MD2 and kvm readers share, which is the header checks, the packed memory block
 * and the building of a morphable mesh object, and the MD2 reader itself. A load checks the
 * header, reads the texture coordinates into a temporary array, sizes the block with Layout and
 * then fills in triangles and frames; each step relies on sizes settled by the one before.
 * BuildMorphMeshObject copies the block into a mesh object, and AppendMeshObject passes that to
 * the owner's list.
 */
#include "models/KVRFileMD2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/files/KVRBoundedReader.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVRMeshObjects.h"

namespace kvr {

namespace {

constexpr int32_t MaxSkins = 32;
// Skin names are skipped unread, so this size only enters the size check and moves the cursor on
// to the texture coordinates.
constexpr int32_t SkinNameSize = 64;

}  // namespace

// ---- The block ---------------------------------------------------------------------------------

void TMorphFileBlock::Clear() {
  // The counts drop to zero together with the block, so loops over them do not reach into freed
  // memory.
  FBlock.reset();
  FBlockSize = 0;
  FFrameCount = FVertexCount = FTriangleCount = 0;
}

// The block holds the triangles, then one 32-bit offset per frame, then the positions; offsets
// count from the start of the block. F must lie in 0..frame count - 1.
const float* TMorphFileBlock::Frame(int32_t F) const {
  const auto* offsets = reinterpret_cast<const uint32_t*>(FBlock.get() + sizeof(TMorphFileTriangle) * FTriangleCount);
  return reinterpret_cast<const float*>(FBlock.get() + offsets[F]);
}

void TMorphFileBlock::Layout(int32_t Frames, int32_t Vertices, int32_t Triangles, bool KeepLarger) {
  // Every count was checked against the bytes of the stream, so the sum is a few times the
  // stream's size; it is still computed in 64 bits and must fit the 32-bit offsets.
  const uint64_t triangles = sizeof(TMorphFileTriangle) * static_cast<uint64_t>(Triangles);
  const uint64_t table = 4 * static_cast<uint64_t>(Frames);
  const uint64_t frame = 12 * static_cast<uint64_t>(Vertices);
  const uint64_t needed = triangles + table + frame * static_cast<uint64_t>(Frames);
  if (needed > std::numeric_limits<uint32_t>::max()) RaiseInvalidMorphFile("model", "frames too large for one block");
  // With KeepLarger the block may stay bigger than needed, so FBlockSize is a capacity and not the
  // size in use.
  if (!KeepLarger || FBlockSize < needed || !FBlock) {
    // The old block is freed first, so that two are not held at once. Its size is zeroed with it,
    // so a failing allocation does not leave a size without a block.
    FBlock.reset();
    FBlockSize = 0;
    FBlock.reset(new uint8_t[std::max<uint64_t>(needed, 1)]);
    FBlockSize = needed;
  }
  FFrameCount = Frames;
  FVertexCount = Vertices;
  FTriangleCount = Triangles;
  auto* offsets = reinterpret_cast<uint32_t*>(FBlock.get() + triangles);
  // With 2 frames of 3 vertices behind T bytes of triangles, the table takes 8 bytes and the
  // frames start at T + 8 and T + 44.
  for (int32_t f = 0; f < Frames; ++f) offsets[f] = static_cast<uint32_t>(triangles + table + frame * f);
}

// Needs the block already sized by Layout for this header. The coordinates themselves are stored
// with each corner instead of their indexes, so TexCoords is no longer needed afterwards.
void TMorphFileBlock::ReadTriangles(TKVRBoundedReader& Reader, const TMD2Header& Header,
                                    const std::vector<float>& TexCoords, const char* Format, bool WideIndexes) {
  TMorphFileTriangle* triangles = Triangles();
  for (int32_t t = 0; t < Header.NumTriangles; ++t) {
    int32_t v[3], tc[3];
    // The three vertex indexes come first and the three texture coordinate indexes after them; the
    // two formats differ here only in the width of an index.
    for (int32_t& x : v) x = WideIndexes ? Reader.I32() : Reader.I16();
    for (int32_t& x : tc) x = WideIndexes ? Reader.I32() : Reader.I16();
    // All three corners are checked before the first is stored, because the indexes are used to
    // look up TexCoords below.
    for (int c = 0; c < 3; ++c) {
      if (v[c] < 0 || v[c] >= Header.NumVertices)
        RaiseInvalidMorphFile(Format, "triangle " + std::to_string(t) + " vertex index " + std::to_string(v[c]) +
                                          " outside the vertices");
      if (tc[c] < 0 || tc[c] >= Header.NumTexCoords)
        RaiseInvalidMorphFile(Format, "triangle " + std::to_string(t) + " texture coordinate index " +
                                          std::to_string(tc[c]) + " outside the texture coordinates");
    }
    // Stored corner k is file corner 2 - k.
    TMorphFileTriangle& out = triangles[t];
    for (int k = 0; k < 3; ++k) {
      const int c = 2 - k;
      out.Vertex[k] = v[c];
      out.TexCoord[k][0] = TexCoords[static_cast<size_t>(tc[c]) * 2];
      out.TexCoord[k][1] = TexCoords[static_cast<size_t>(tc[c]) * 2 + 1];
    }
  }
}

// ---- Header ------------------------------------------------------------------------------------

void RaiseInvalidMorphFile(const char* Format, const std::string& What) {
  throw EInvalidVectorFile(std::string(Format) + " file: " + What);
}

// Returns only counts that keep to the limits and fit the stream, and leaves Reader at the texture
// coordinates. The callers read the blocks one after another; the offsets in the header are not
// followed.
TMD2Header ReadMorphFileHeader(TKVRBoundedReader& Reader, const TMorphFileLimits& Limits) {
  TMD2Header h{};
  // Treats the header as 17 consecutive 32-bit integers starting at Ident, so TMD2Header must keep
  // exactly these, in file order and without gaps.
  int32_t* fields = &h.Ident;
  for (int i = 0; i < 17; ++i) fields[i] = Reader.I32();
  Reader.Check(std::string(Limits.Format) + " header");
  auto refuse = [&](const char* Field, int32_t Value, const std::string& Why) {
    RaiseInvalidMorphFile(Limits.Format, std::string(Field) + " " + std::to_string(Value) + " " + Why);
  };
  auto range = [&](const char* Field, int32_t Value, int32_t Highest) {
    if (Value < 0 || Value > Highest) refuse(Field, Value, "outside 0.." + std::to_string(Highest));
  };
  range("skin count", h.NumSkins, MaxSkins);
  range("texture coordinate count", h.NumTexCoords, Limits.MaxTexCoords);
  // The largest count whose frame still fits MaxFrameSize: (262144 - 40) / 4 = 65526 for MD2.
  const int32_t maxVertices = (Limits.MaxFrameSize - Limits.FrameHeaderSize) / Limits.VertexSize;
  range("vertex count", h.NumVertices, maxVertices);
  range("frame size", h.FrameSize, Limits.MaxFrameSize);
  // Must follow the range check of the vertex count, which keeps this product inside 32 bits. A
  // larger frame size is accepted, and the excess is treated as padding.
  if (h.FrameSize < Limits.FrameHeaderSize + h.NumVertices * Limits.VertexSize)
    refuse("frame size", h.FrameSize, "too small for " + std::to_string(h.NumVertices) + " vertices");
  if (h.NumTriangles < 0) refuse("triangle count", h.NumTriangles, "negative");
  if (h.NumFrames < 0) refuse("frame count", h.NumFrames, "negative");
  // The blocks must fit what remains; a stream that ends early is a short read.
  const uint64_t needed = static_cast<uint64_t>(h.NumSkins) * SkinNameSize +
                          static_cast<uint64_t>(h.NumTexCoords) * Limits.TexCoordSize +
                          static_cast<uint64_t>(h.NumTriangles) * Limits.TriangleSize +
                          static_cast<uint64_t>(h.NumFrames) * static_cast<uint64_t>(h.FrameSize);
  // An MD2 file with 1 skin, 3 texture coordinates, 1 triangle and 2 frames of 52 bytes needs 64 +
  // 12 + 12 + 104 = 192 bytes after the header.
  if (needed > Reader.Remaining()) Reader.Fail();
  Reader.Check(std::string(Limits.Format) + " blocks");
  Reader.Skip(static_cast<uint64_t>(h.NumSkins) * SkinNameSize);
  return h;
}

// ---- MD2 ---------------------------------------------------------------------------------------

const TMorphFileLimits TFileMD2::Limits{"MD2", 16384, 262144, 40, 4, 4, 12};

void TFileMD2::LoadFromStream(TStream& Stream) {
  Clear();
  TKVRBoundedReader r(Stream);
  try {
    const TMD2Header h = ReadMorphFileHeader(r, Limits);
    // A skin of no width or height would divide by zero; such a file gets texel coordinates.
    const float width = h.SkinWidth != 0 ? static_cast<float>(h.SkinWidth) : 1.0f;
    const float height = h.SkinHeight != 0 ? static_cast<float>(h.SkinHeight) : 1.0f;
    std::vector<float> texCoords(static_cast<size_t>(h.NumTexCoords) * 2);
    // Even entries are divided by the width and odd ones by the height: texel 64 on a skin 256
    // wide becomes 0.25.
    for (size_t i = 0; i < texCoords.size(); ++i) texCoords[i] = r.I16() / (i % 2 == 0 ? width : height);
    Layout(h.NumFrames, h.NumVertices, h.NumTriangles, false);
    ReadTriangles(r, h, texCoords, Limits.Format, false);
    for (int32_t f = 0; f < h.NumFrames; ++f) {
      TKVRBoundedReader record = r.Sub(static_cast<uint64_t>(h.FrameSize));
      float scale[3], translate[3];
      for (float& s : scale) s = record.Single();
      for (float& s : translate) s = record.Single();
      record.Skip(16);  // the frame's name
      float* out = Frame(f);
      for (int32_t i = 0; i < h.NumVertices; ++i) {
        // Each coordinate is one byte, scaled and shifted by values of its own frame: byte 100
        // with scale 0.5 and translation -20 gives 30.
        for (int a = 0; a < 3; ++a) out[i * 3 + a] = record.U8() * scale[a] + translate[a];
        record.U8();  // the normal index
      }
      record.Check("MD2 frame");
    }
    r.Check("MD2 file");
    r.SeekStreamToCursor();
  } catch (...) {
    // Leaves the reader empty after a failure at any point, even when the block was partly filled.
    Clear();
    throw;
  }
}

// ---- Building the mesh object --------------------------------------------------------------------

std::unique_ptr<TMorphableMeshObject> BuildMorphMeshObject(const TMorphFileBlock& Block, int32_t FrameStep) {
  auto mesh = std::make_unique<TMorphableMeshObject>();
  mesh->Layout = mlFaceGroups;
  auto* group = new TFGIndexTexCoordList(&mesh->Groups);
  const int32_t corners = 3 * Block.TriangleCount();
  group->Indices.AdjustCapacityToAtLeast(corners);
  group->GroupTexCoords.AdjustCapacityToAtLeast(corners);
  const TMorphFileTriangle* triangles = Block.Triangles();
  // Corner i of the group gets texture coordinate i, an arrangement the kvm save relies on. The
  // second coordinate changes its sign here and changes it back on saving.
  for (int32_t t = 0; t < Block.TriangleCount(); ++t)
    for (int k = 0; k < 3; ++k)
      group->AddIndexTexCoord(triangles[t].Vertex[k], triangles[t].TexCoord[k][0], -triangles[t].TexCoord[k][1]);
  // A step below 1 counts as 1; a step of 0 would keep the frame loop from advancing.
  const int32_t step = std::max(FrameStep, 1);
  const int32_t n = Block.VertexCount();
  // Rounds up, as frame 0 is always kept when there is one: 7 frames at a step of 3 keep 0, 3 and
  // 6, and (7 + 2) / 3 is 3.
  mesh->MorphTargets.SetCapacity((Block.FrameCount() + step - 1) / step);
  for (int32_t f = 0; f < Block.FrameCount(); f += step) {
    auto* target = new TMeshMorphTarget(&mesh->MorphTargets);
    // The name is the frame's number in the file, so a step of 3 gives the names 0, 3 and 6.
    target->MeshName = std::to_string(f);
    target->Positions.SetCount(n);
    if (n > 0) std::memcpy(target->Positions.List(), Block.Frame(f), sizeof(TAffineVector) * static_cast<size_t>(n));
    target->ComputeNormals(group->Indices, 0);
  }
  // A block without frames has no target 0 to morph to.
  if (mesh->MorphTargets.Count() > 0) mesh->MorphTo(0);
  return mesh;
}

void AppendMeshObject(TMeshObjectList& List, std::unique_ptr<TMeshObject> Mesh) {
  // Add runs while the unique_ptr still owns the mesh object, so an exception from it frees the
  // object. Ownership is given up only once the list holds it.
  List.Add(Mesh.get());
  Mesh.release()->SetOwner(&List);
}

// ---- The vector file ---------------------------------------------------------------------------

void TKVRMD2VectorFile::LoadFromStream(TStream* Stream) {
  TKVRBaseMesh* owner = Owner();
  if (owner == nullptr || Stream == nullptr) return;
  TFileMD2 file;
  file.LoadFromStream(*Stream);
  // The step of 1 keeps every frame of the file as a morph target.
  AppendMeshObject(owner->MeshObjects(), BuildMorphMeshObject(file, 1));
}

// ---- Registration ----------------------------------------------------------------------------

namespace {
// Runs the registration during static initialisation; the exported constant below takes its value
// from this one.
const bool MD2FormatRegistered = [] {
  RegisterVectorFileFormat<TKVRMD2VectorFile>("md2", "MD2 files");
  return true;
}();
}  // namespace

// Referenced by the linker options of the models library, so that every program has the format.
extern "C" const bool KVRFileMD2Registered = MD2FormatRegistered;

}  // namespace kvr
