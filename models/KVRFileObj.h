// Models in the Wavefront OBJ text format with their materials in MTL files: the reader, the
// writer of a base mesh's first mesh object, the face group kind that keeps OBJ polygons and
// strips, and the MTL reader. Registered for the extensions "obj" and "objf".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"

namespace kvr {

class TModelLoadUndo;

// A parse error of an OBJ file, with the number of the line (from 1) it was raised at.
class EGLOBJFileError : public Exception {
 public:
  EGLOBJFileError(const std::string& Message, int32_t Line) : Exception(Message), FLine(Line) {}
  int32_t Line() const { return FLine; }

 private:
  int32_t FLine;
};

enum TOBJGroupMode : uint8_t { objmPolygons = 0, objmStrip = 1 };

// The polygons (or one triangle strip) of an OBJ group. Indices, NormalIndexList and
// TexCoordIndexList run in step, one entry per corner; -1 in the normal or texture coordinate list
// means the corner has none.
class TOBJFGVertexNormalTexIndexList : public TFGVertexNormalTexIndexList {
  KVR_PERSISTENT_CLASS(TOBJFGVertexNormalTexIndexList)

 public:
  explicit TOBJFGVertexNormalTexIndexList(TFaceGroups* Owner = nullptr) : TFGVertexNormalTexIndexList(Owner) {}

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  // Each polygon as one GL polygon, or all corners as one triangle strip.
  void DrawGroup(TRenderContextInfo& rci) override;
  // Per polygon its fan (first, previous, current corner); a strip's triangles. A corner without
  // a texture coordinate or normal, or a mesh object without them, gives zero vectors.
  void CollectTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                        TAffineVectorList* Normals) const override;
  int TriangleCount() const override;
  // Vertex indexes must address positions; normal and texture coordinate indexes a normal and a
  // texture coordinate or -1; the polygon corner counts must add up to the corners.
  void CheckIndices(const TMeshObject& Mesh) const override;

  // Appends a corner to the polygon being read.
  void Add(int32_t VertexIdx, int32_t NormalIdx, int32_t TexCoordIdx);
  // Ends the polygon being read (polygon mode keeps its corner count).
  void PolygonComplete();
  int32_t PolygonCount() const { return PolygonVertices.Count(); }

  uint8_t Mode = objmStrip;
  std::string Name;
  // Polygon mode: the corner count of each polygon.
  TIntegerList PolygonVertices;
  int32_t CurrentVertexCount = 0;
};

class TKVROBJVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVROBJVectorFile)

 public:
  explicit TKVROBJVectorFile(TPersistent* Owner = nullptr) : TVectorFile(Owner) {}
  static uint32_t FileCapabilities() { return dfcRead | dfcWrite; }

  // Reads the OBJ stream into one new mesh object of the owner; a parse error raises
  // EGLOBJFileError and leaves the owner's mesh objects and materials as they were.
  void LoadFromStream(TStream* Stream) override;
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
  // Writes the owner's first mesh object.
  void SaveToStream(TStream* Stream) override;

  // The material name a face group gets: with a material library on the owner, the name, the
  // library material made from the MTL file's entry on first use; otherwise empty.
  std::string MaterialFromMTL(const std::string& MTLFileName, const std::string& MaterialName);

 private:
  // The undo of the load in progress, which also takes back the library materials made for it.
  TModelLoadUndo* FUndo = nullptr;
};

// The lines of an MTL file, prepared for lookups: trimmed, upper case, comments and empty lines
// dropped, tabs as blanks.
class TKVRMTLFile {
 public:
  void SetText(const std::string& Text);
  // The rest of the first line after "<Key> " within the entry "NEWMTL <Material>"; empty when
  // the entry or the key is missing. Key and material are compared in upper case.
  std::string MaterialStringProperty(const std::string& Material, const std::string& Key) const;
  // Up to four numbers split at commas and blanks (a part that is no number is 0) over (0, 0, 0,
  // 0); Default when the value has no parts.
  TVector4f MaterialVectorProperty(const std::string& Material, const std::string& Key,
                                   const TVector4f& Default) const;

  std::vector<std::string> Lines;
};

}  // namespace kvr
