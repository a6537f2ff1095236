// The MD2 morph-mesh format (read only) and what it shares with its float variant kvm
// (KVRFileKVM.h): the 68-byte header, the reader's one memory block of triangles, frame offsets
// and frame vertices, and building a morphable mesh object from that block.
//
// Both readers check what the file says before they use it: every count against the format's
// limits and against the bytes that remain, every vertex and texture-coordinate index against
// its array. A refused stream raises EInvalidVectorFile naming the format and the field, a
// stream that ends early the bounded reader's EReadError; the block is then empty and the owner
// gets no mesh object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/KVRBaseMesh.h"

namespace kvr {

class TKVRBoundedReader;
class TMorphableMeshObject;
class TStream;

// The header both formats start with: seventeen int32 fields.
struct TMD2Header {
  int32_t Ident, Version, SkinWidth, SkinHeight, FrameSize, NumSkins, NumVertices, NumTexCoords, NumTriangles,
      NumGLCommands, NumFrames, OffsetSkins, OffsetTexCoords, OffsetTriangles, OffsetFrames, OffsetGLCommands,
      OffsetEnd;
};
static_assert(sizeof(TMD2Header) == 68);

// A stored triangle: three vertex indexes, then one texture coordinate pair per corner.
struct TMorphFileTriangle {
  int32_t Vertex[3];
  float TexCoord[3][2];
};
static_assert(sizeof(TMorphFileTriangle) == 36);

// The counts of the last stream read and one block holding, in order, the triangles, a table of
// frame offsets (bytes from the start of the block) and every frame's vertices (three floats
// each).
class TMorphFileBlock {
 public:
  int32_t FrameCount() const { return FFrameCount; }
  int32_t VertexCount() const { return FVertexCount; }
  int32_t TriangleCount() const { return FTriangleCount; }
  size_t BlockSize() const { return FBlockSize; }
  const TMorphFileTriangle* Triangles() const { return reinterpret_cast<const TMorphFileTriangle*>(FBlock.get()); }
  TMorphFileTriangle* Triangles() { return reinterpret_cast<TMorphFileTriangle*>(FBlock.get()); }
  // Frame F's VertexCount x 3 floats.
  const float* Frame(int32_t F) const;
  float* Frame(int32_t F) { return const_cast<float*>(static_cast<const TMorphFileBlock*>(this)->Frame(F)); }
  // Frees the block; the counts become 0.
  void Clear();

 protected:
  // Takes the counts and lays the block out for them. With KeepLarger a block at least as large
  // is used as it is (only growing reallocates); otherwise it is allocated anew.
  void Layout(int32_t Frames, int32_t Vertices, int32_t Triangles, bool KeepLarger);
  // Reads the header's triangles (three vertex indexes, then three texture coordinate indexes,
  // 16- or 32-bit) into the block with their corners reversed, each with its pair of TexCoords;
  // an index outside its array raises EInvalidVectorFile.
  void ReadTriangles(TKVRBoundedReader& Reader, const TMD2Header& Header, const std::vector<float>& TexCoords,
                     const char* Format, bool WideIndexes);

 private:
  std::unique_ptr<uint8_t[]> FBlock;
  size_t FBlockSize = 0;
  int32_t FFrameCount = 0, FVertexCount = 0, FTriangleCount = 0;
};

// The limits a reader holds its file to.
struct TMorphFileLimits {
  const char* Format;
  int32_t MaxTexCoords;
  int32_t MaxFrameSize;
  int32_t FrameHeaderSize;
  int32_t VertexSize;
  int32_t TexCoordSize;
  int32_t TriangleSize;
};

// Reads the header and checks its counts against the limits and the bytes that remain; then the
// skins are skipped. Raises EInvalidVectorFile "<format> file: <field> <value> ..." or EReadError.
TMD2Header ReadMorphFileHeader(TKVRBoundedReader& Reader, const TMorphFileLimits& Limits);
// Raises EInvalidVectorFile "<format> file: <field> ...".
[[noreturn]] void RaiseInvalidMorphFile(const char* Format, const std::string& What);

// The byte reader of MD2 streams.
class TFileMD2 : public TMorphFileBlock {
 public:
  static const TMorphFileLimits Limits;
  // Reads one MD2 stream from its position; a refused stream leaves the block empty.
  void LoadFromStream(TStream& Stream);
};

// Builds one morphable mesh object from a reader's block: one face group with a texture
// coordinate per corner (t negated), one morph target per kept frame named by its index in the
// file, the mesh object morphed to target 0. Frames whose index is not a multiple of FrameStep
// are left out. The caller appends it to the owner.
std::unique_ptr<TMorphableMeshObject> BuildMorphMeshObject(const TMorphFileBlock& Block, int32_t FrameStep);
// Appends a mesh object that a reader has built whole and links it to the list.
void AppendMeshObject(TMeshObjectList& List, std::unique_ptr<TMeshObject> Mesh);

class TKVRMD2VectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVRMD2VectorFile)

 public:
  using TVectorFile::TVectorFile;
  static uint32_t FileCapabilities() { return dfcRead; }
  void LoadFromStream(TStream* Stream) override;
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
};

}  // namespace kvr
