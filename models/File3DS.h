// The chunk database of 3D Studio mesh, project and material library files: the chunk tree of a
// stream, the material entries and the triangle meshes decoded from it on first use. Damaged
// structure (a chunk running past its parent, a length below the header, nesting too deep, counts
// beyond their chunk, indexes beyond their arrays) raises E3DSError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlExceptions.h"

namespace kvr {

class TStream;
class TKVRBoundedReader;

class E3DSError : public Exception {
 public:
  using Exception::Exception;
};

namespace file3ds {

// Chunk identifiers the reader works with.
enum : uint16_t {
  M3DMAGIC = 0x4D4D,
  CMAGIC = 0xC23D,
  MLIBMAGIC = 0x3DAA,
  MDATA = 0x3D3D,
  NAMED_OBJECT = 0x4000,
  OBJ_HIDDEN = 0x4010,
  N_TRI_OBJECT = 0x4100,
  POINT_ARRAY = 0x4110,
  FACE_ARRAY = 0x4120,
  MSH_MAT_GROUP = 0x4130,
  TEX_VERTS = 0x4140,
  SMOOTH_GROUP = 0x4150,
  COLOR_F = 0x0010,
  COLOR_24 = 0x0011,
  LIN_COLOR_24 = 0x0012,
  INT_PERCENTAGE = 0x0030,
  FLOAT_PERCENTAGE = 0x0031,
  MAT_ENTRY = 0xAFFF,
  MAT_NAME = 0xA000,
  MAT_AMBIENT = 0xA010,
  MAT_DIFFUSE = 0xA020,
  MAT_SPECULAR = 0xA030,
  MAT_SHININESS = 0xA040,
  MAT_SHIN2PCT = 0xA041,
  MAT_TEXMAP = 0xA200,
  MAT_MAPNAME = 0xA300,
  XDATA_ENTRY = 0x8001,
  PARENT_NAME = 0x80F0,
  KFDATA = 0xB000,
  NODE_HDR = 0xB010,
  INSTANCE_NAME = 0xB011,
  NODE_ID = 0xB030,
};

extern const char* const InvalidChunkMessage;

// One chunk of the tree: its header, where it lies in the stream and its sub-chunks. Data holds
// the bytes of a chunk the reader made itself (they lie in no stream).
struct TChunk3DS {
  uint16_t Tag = 0;
  uint32_t Size = 0;
  uint32_t Position = 0;
  bool Made = false;
  std::string Data;
  std::vector<std::unique_ptr<TChunk3DS>> Children;

  // The first direct child with that identifier, or nil.
  TChunk3DS* FindChild(uint16_t ChildTag) const;
};

struct TFace3DS {
  uint16_t A = 0, B = 0, C = 0, Flags = 0;
};

// A material group of a mesh: the material's name and the faces drawn with it.
struct TObjMat3DS {
  std::string Name;
  std::vector<uint16_t> Faces;
};

struct TMesh3DS {
  std::string Name;
  bool Hidden = false;
  std::vector<TAffineVector> Vertices;
  std::vector<TTexPoint> TexVerts;
  std::vector<TFace3DS> Faces;
  std::vector<uint32_t> SmoothGroups;
  std::vector<TObjMat3DS> MatGroups;
};

struct TMaterial3DS {
  std::string Name;
  TAffineVector Ambient{0, 0, 0}, Diffuse{0, 0, 0}, Specular{0, 0, 0};
  float Shininess = 0;
  float ShinStrength = 0;
  std::string TextureMapName;
};

class TFile3DS;

class TMaterialList {
 public:
  explicit TMaterialList(TFile3DS& Owner) : FOwner(Owner) {}
  int Count();
  // Nil when the file has no materials; E3DSError "Invalid index %d." beyond the list.
  TMaterial3DS* Material(int Index);
  // Compared without regard to case; nil when none matches.
  TMaterial3DS* MaterialByName(const std::string& Name);
  void Clear() { FItems.clear(); }

 private:
  TFile3DS& FOwner;
  std::vector<std::unique_ptr<TMaterial3DS>> FItems;
};

// The triangle meshes of a file (the run-time layer already has a TObjectList template).
class TObjectList3DS {
 public:
  explicit TObjectList3DS(TFile3DS& Owner) : FOwner(Owner) {}
  // The named objects with an N_TRI_OBJECT anywhere below them.
  int MeshCount();
  TMesh3DS* Mesh(int Index);
  void Clear() {
    FItems.clear();
    FMeshChunks.clear();
    FMeshChunksBuilt = false;
  }

 private:
  // The named objects that count as meshes, found on first use.
  const std::vector<const TChunk3DS*>& MeshChunks();

  TFile3DS& FOwner;
  std::vector<std::unique_ptr<TMesh3DS>> FItems;
  std::vector<const TChunk3DS*> FMeshChunks;
  bool FMeshChunksBuilt = false;
};

class TFile3DS {
 public:
  TFile3DS();
  ~TFile3DS();
  TFile3DS(const TFile3DS&) = delete;
  TFile3DS& operator=(const TFile3DS&) = delete;

  // Drops what was read before and builds the chunk tree of the stream's remaining bytes.
  void LoadFromStream(TStream& Stream);

  // Nil when the stream's first chunk is none of the three magic identifiers.
  TChunk3DS* Root() const { return FRoot.get(); }
  bool Loaded() const { return FLoaded; }
  TMaterialList& Materials() { return FMaterials; }
  TObjectList3DS& Objects() { return FObjects; }

  // The own data of a chunk (after its header, up to its end) as a reader.
  TKVRBoundedReader ChunkReader(const TChunk3DS& Chunk) const;
  // The MAT_ENTRY and NAMED_OBJECT chunks in file order.
  const std::vector<TChunk3DS*>& MaterialEntries();
  const std::vector<TChunk3DS*>& NamedObjects();

 private:
  void ReadChildren(TChunk3DS& Chunk, int Depth);
  void ReadXDataEntry(TChunk3DS& Chunk, int Depth);
  std::unique_ptr<TChunk3DS> ReadHeader(TKVRBoundedReader& Reader, uint32_t Base, uint32_t End);
  void WalkKeyFramer();
  void Collect(TChunk3DS& Chunk, uint16_t Tag, std::vector<TChunk3DS*>& Out);

  std::string FBytes;
  std::unique_ptr<TChunk3DS> FRoot;
  bool FLoaded = false;
  bool FMaterialEntriesBuilt = false, FNamedObjectsBuilt = false;
  std::vector<TChunk3DS*> FMaterialEntries, FNamedObjects;
  TMaterialList FMaterials;
  TObjectList3DS FObjects;
};

// A name: bytes up to a NUL or the reader's end, cut at 255 characters.
std::string ReadName3DS(TKVRBoundedReader& Reader);

}  // namespace file3ds
}  // namespace kvr
