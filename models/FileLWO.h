// The chunk objects of LightWave object files (version 2, an IFF "FORM" of type "LWO2", all
// numbers big-endian): layers, points, polygons with their plane and corner normals, vertex maps,
// tags, polygon tags, surfaces and clips, arranged in lists as the file's layers hold them.
// Chunk and sub-chunk sizes are bounded by the file; a damaged file raises EReadError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TStream;
class TKVRBoundedReader;

// Identifiers are kept as their four bytes in file order, big-endian.
using TLWID = uint32_t;
constexpr TLWID LWID(const char (&Id)[5]) {
  return (TLWID(uint8_t(Id[0])) << 24) | (TLWID(uint8_t(Id[1])) << 16) | (TLWID(uint8_t(Id[2])) << 8) | uint8_t(Id[3]);
}

class TLWChunkList;

// A chunk of a kind the reader does not model: its identifier and raw bytes.
class TLWChunk {
 public:
  virtual ~TLWChunk() = default;
  // Reads the chunk's data (exactly the chunk's bytes).
  virtual void LoadData(TKVRBoundedReader& Reader);
  // The step after the whole file is read.
  virtual void Loaded() {}

  TLWID ID = 0;
  uint32_t Size = 0;
  std::string Data;
};

// A chunk inside a SURF or CLIP, with a 2-byte size.
class TLWSubChunk : public TLWChunk {};

class TLWChunkList {
 public:
  void Add(std::unique_ptr<TLWChunk> Chunk) { FItems.push_back(std::move(Chunk)); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TLWChunk* Item(int Index) const { return FItems[size_t(Index)].get(); }
  // The first chunk with that identifier, or nil.
  TLWChunk* FindChunk(TLWID ID) const;

 private:
  std::vector<std::unique_ptr<TLWChunk>> FItems;
};

// A chunk with a list of child chunks.
class TLWParentChunk : public TLWChunk {
 public:
  TLWChunkList& Items() { return FItems; }
  const TLWChunkList& Items() const { return FItems; }

 private:
  TLWChunkList FItems;
};

class TLWLayr : public TLWParentChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  uint16_t Number = 0, Flags = 0;
  TAffineVector Pivot{0, 0, 0};
  std::string Name;
  int32_t Parent = -1;
};

class TLWPnts : public TLWParentChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  std::vector<TAffineVector> Points;
  // Per point, the polygons (of the POLS read after it) that use it.
  std::vector<std::vector<int32_t>> PointPolygons;
};

class TLWSurf;
class TLWObjectFile;

class TLWPols : public TLWParentChunk {
 public:
  explicit TLWPols(TLWObjectFile& File, TLWPnts* Points) : FFile(File), FPoints(Points) {}
  // Reads the polygons and computes their plane normals.
  void LoadData(TKVRBoundedReader& Reader) override;
  // The corner normals, once the polygon tags are in.
  void Loaded() override;

  TLWID PolyType = 0;
  // The corners of polygon i are Corners[First[i]] .. Corners[First[i + 1] - 1].
  std::vector<int32_t> First;
  std::vector<uint16_t> Corners;
  std::vector<TAffineVector> PlaneNormals;
  std::vector<TAffineVector> CornerNormals;
  int PolygonCount() const { return First.empty() ? 0 : static_cast<int>(First.size()) - 1; }
  int CornerCount(int Polygon) const { return First[size_t(Polygon) + 1] - First[size_t(Polygon)]; }

 private:
  TLWObjectFile& FFile;
  TLWPnts* FPoints;
};

class TLWVMap : public TLWChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  TLWID MapType = 0;
  uint16_t Dimensions = 0;
  std::string Name;
  struct TEntry {
    uint16_t Vert;
    std::vector<float> Values;
  };
  std::vector<TEntry> Entries;
};

class TLWTags : public TLWChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  std::vector<std::string> Tags;
};

class TLWPTag : public TLWChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  TLWID TagType = 0;
  struct TPair {
    uint16_t Polygon, Tag;
  };
  std::vector<TPair> Pairs;
};

// A surface: its name, its source surface and its parameter sub-chunks.
class TLWSurf : public TLWParentChunk {
 public:
  explicit TLWSurf(TLWObjectFile& File) : FFile(File) {}
  void LoadData(TKVRBoundedReader& Reader) override;
  // The data of the first sub-chunk with that identifier, asked of the source surfaces in turn
  // (at most 16 links); false when no surface of the chain has it.
  bool ParamData(TLWID ID, std::string& Data) const;
  float FloatParam(TLWID ID) const;
  uint16_t WordParam(TLWID ID) const;
  // COLR; (0, 1, 2) without it.
  TAffineVector ColorParam() const;
  // RIMG as a clip index; -1 without it or in the 4-byte index form.
  int32_t ImageParam() const;

  std::string Name, Source;

 private:
  TLWObjectFile& FFile;
};

class TLWClip : public TLWParentChunk {
 public:
  void LoadData(TKVRBoundedReader& Reader) override;
  uint32_t Index = 0;
  // The file name of the STIL sub-chunk, empty without one.
  std::string StillName() const;
};

// Resolves the file names that objects give for their images: the name itself when the file
// layer finds it, else its bare file name, else nothing. Names go through the confining routine.
class TLWContentDir {
 public:
  // Empty when nothing is found.
  std::string FindContent(const std::string& FileName) const;
  static TLWContentDir& Current();
};

class TLWObjectFile {
 public:
  // Reads the whole stream; a bad header raises Exception, a damaged file EReadError.
  void LoadFromStream(TStream& Stream);

  TLWChunkList& Chunks() { return FChunks; }
  TLWSurf* SurfaceByName(const std::string& Name) const;
  TLWSurf* SurfaceOfTag(int32_t Tag) const;
  TLWClip* ClipByIndex(uint32_t Index) const;
  const std::vector<std::string>& Tags() const { return FTags; }

 private:
  TLWChunkList FChunks;
  std::vector<std::string> FTags;
  std::unordered_map<std::string, TLWSurf*> FSurfaces;
};

// The 4-character text of an identifier.
std::string LWIDName(TLWID ID);

}  // namespace kvr
