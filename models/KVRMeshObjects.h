// The mesh model that model readers fill and actors draw: mesh objects with their per-vertex
// lists, the face groups that index into them, morph targets and the list of a model's mesh
// objects. Every class archives as its parent's form, then its own version and fields; lists
// archive their items with class names, so every item class is registered by name.
//
// Archives and loads are checked: after reading, every index of every face group must address
// an entry of the list it indexes, and every count must fit its data, else EReadError is raised
// and the object keeps nothing of the read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorLists.h"
#include "models/KVROwnedLists.h"

namespace kvr {

class TKVRLibMaterial;
class TKVRLibMaterials;
class TKVRTexture;
struct TRenderContextInfo;
class TFaceGroups;
class TMeshObjectList;
class TMeshMorphTargetList;

// Texture units that extra coordinate sets can be sent on.
constexpr int MaxExtraCoordSets = 8;

enum TMeshObjectLayout : uint8_t { mlTriangles = 0, mlStrip = 1, mlFaceGroups = 2 };
enum TFacePrimitive : uint8_t { fpTriangles = 0, fpStrip = 1, fpFlatTriangles = 2, fpFan = 3, fpQuads = 4 };

// Positions and normals; the base of mesh objects and morph targets.
class TBaseMeshObject : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TBaseMeshObject)

 public:
  TBaseMeshObject() = default;
  ~TBaseMeshObject() override = default;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  virtual void BuildTangentFrame() {}
  virtual void ResetTangentFrame() {}
  virtual void ClearData();
  // +infinity / -infinity on every axis without positions.
  virtual void CalcBounds(TAffineVector& Min, TAffineVector& Max) const;
  virtual void RefreshCachedBounds();
  virtual void AddToCentroid(TAffineVector& Sum, int& Count) const;
  virtual void MoveBy(const TAffineVector& Delta);
  // A new list the caller owns.
  virtual TAffineVectorList* CollectTriangles(TAffineVectorList* TexCoords, TAffineVectorList* Normals) const;
  virtual void FlattenIndices() {}
  // Normals of the positions from Indices (layout 0 triangles, 1 strip); with NormalIndices,
  // new normals per corner are appended.
  void ComputeNormals(const TIntegerList& Indices, int Layout, TIntegerList* NormalIndices = nullptr);

  std::string MeshName;
  TAffineVectorList Positions;
  TAffineVectorList Normals;
  bool Visible = true;
  TAffineVector CachedMin{0, 0, 0};
  TAffineVector CachedMax{0, 0, 0};
};

// ---- Face groups -----------------------------------------------------------------------------

class TMeshObject;

class TFaceGroup : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TFaceGroup)

 public:
  // Appends itself to the owner when given.
  explicit TFaceGroup(TFaceGroups* Owner = nullptr);
  ~TFaceGroup() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  virtual void DrawGroup(TRenderContextInfo&) {}
  virtual void CollectTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                                TAffineVectorList* Normals) const;
  virtual int TriangleCount() const { return 0; }
  virtual void ReverseOrder() {}
  virtual void GroupNotify() {}
  virtual void FlattenIndices() {}
  // Corners of local triangle T; outputs stay untouched when the triangle or an entry is missing.
  virtual void TrianglePositions(int, TAffineVector&, TAffineVector&, TAffineVector&) const {}
  virtual void TriangleTexCoords(int, TAffineVector&, TAffineVector&, TAffineVector&) const {}
  virtual void TriangleNormals(int, TAffineVector&, TAffineVector&, TAffineVector&) const {}
  virtual void SetTrianglePositions(int, const TAffineVector&, const TAffineVector&, const TAffineVector&) {}
  virtual void SetTriangleTexCoords(int, const TAffineVector&, const TAffineVector&, const TAffineVector&) {}
  virtual void SetTriangleNormals(int, const TAffineVector&, const TAffineVector&, const TAffineVector&) {}
  // Raises EReadError when an index does not address the list it indexes.
  virtual void CheckIndices(const TMeshObject& Mesh) const;

  void PrepareMaterial(TKVRLibMaterials* Library);
  void DropMaterial() { MaterialEntry = nullptr; }
  // Binds the lightmap of LightmapSlot on unit 1 when it is not the one bound last.
  void ApplyLightmap(TRenderContextInfo& rci);
  void BindLightmapTexture(TKVRTexture* Texture, TRenderContextInfo& rci);

  TFaceGroups* Owner() const { return FOwner; }
  void SetOwner(TFaceGroups* Owner) { FOwner = Owner; }
  // The mesh object of the owner list, or nil.
  TMeshObject* MeshObject() const;

  std::string GroupMaterialName;
  TKVRLibMaterial* MaterialEntry = nullptr;
  int32_t LightmapSlot = -1;
  int32_t DrawStamp = 0;

 private:
  TFaceGroups* FOwner = nullptr;
};

// One index list for every per-vertex list.
class TFGVertexIndexList : public TFaceGroup {
  KVR_PERSISTENT_CLASS(TFGVertexIndexList)

 public:
  explicit TFGVertexIndexList(TFaceGroups* Owner = nullptr) : TFaceGroup(Owner) {}

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  // One indexed draw from the mesh object's arrays; nothing when an index has no position.
  void DrawGroup(TRenderContextInfo& rci) override;
  void CollectTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                        TAffineVectorList* Normals) const override;
  int TriangleCount() const override;
  void ReverseOrder() override { Indices.Reverse(); }
  void FlattenIndices() override;
  void TrianglePositions(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const override;
  void TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const override;
  void TriangleNormals(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const override;
  void SetTrianglePositions(int T, const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) override;
  void SetTriangleTexCoords(int T, const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) override;
  void SetTriangleNormals(int T, const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) override;
  void CheckIndices(const TMeshObject& Mesh) const override;

  void AddIndex(int32_t Index) { Indices.Add(Index); }
  // The entry numbers of the corners of triangle T, false when the primitive has none.
  bool TriangleCorners(int T, int Corners[3]) const;

  TIntegerList Indices;
  uint8_t Primitive = fpTriangles;

 protected:
  virtual const TIntegerList& TexCoordIndices() const { return Indices; }
  virtual const TIntegerList& NormalIndices() const { return Indices; }
};

// Separate index lists for normals and texture coordinates; an empty one means Indices.
class TFGVertexNormalTexIndexList : public TFGVertexIndexList {
  KVR_PERSISTENT_CLASS(TFGVertexNormalTexIndexList)

 public:
  explicit TFGVertexNormalTexIndexList(TFaceGroups* Owner = nullptr) : TFGVertexIndexList(Owner) {}

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;
  // Immediate mode, each vertex's normal and texture coordinate through their own index lists.
  void DrawGroup(TRenderContextInfo& rci) override;
  void CollectTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                        TAffineVectorList* Normals) const override;
  void FlattenIndices() override;
  void CheckIndices(const TMeshObject& Mesh) const override;

  TIntegerList NormalIndexList;
  TIntegerList TexCoordIndexList;

 protected:
  const TIntegerList& TexCoordIndices() const override {
    return TexCoordIndexList.Count() > 0 ? TexCoordIndexList : Indices;
  }
  const TIntegerList& NormalIndices() const override {
    return NormalIndexList.Count() > 0 ? NormalIndexList : Indices;
  }
};

// One texture coordinate stored per index.
class TFGIndexTexCoordList : public TFGVertexIndexList {
  KVR_PERSISTENT_CLASS(TFGIndexTexCoordList)

 public:
  explicit TFGIndexTexCoordList(TFaceGroups* Owner = nullptr) : TFGVertexIndexList(Owner) {}

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;
  // Immediate mode with the group's own texture coordinates.
  void DrawGroup(TRenderContextInfo& rci) override;
  void CollectTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                        TAffineVectorList* Normals) const override;
  void FlattenIndices() override;
  void TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const override;
  void SetTriangleTexCoords(int T, const TAffineVector& A, const TAffineVector& B, const TAffineVector& C) override;
  void CheckIndices(const TMeshObject& Mesh) const override;

  void AddIndexTexCoord(int32_t Index, float S, float T);

  TAffineVectorList GroupTexCoords;
};

// The owning list of a mesh object's face groups.
class TFaceGroups : public TOwningList<TFaceGroups, TFaceGroup> {
  KVR_PERSISTENT_CLASS(TFaceGroups)

 public:
  explicit TFaceGroups(TMeshObject* Owner = nullptr) : FOwner(Owner) {}

  TFaceGroup* GetItem(int Index) const { return ItemAt(Index); }
  TMeshObject* Owner() const { return FOwner; }
  void SetOwner(TMeshObject* Owner) { FOwner = Owner; }

  void PrepareMaterials(TKVRLibMaterials* Library);
  void DropMaterials();
  void CollectAllTriangles(TAffineVectorList* Positions, TAffineVectorList* TexCoords,
                           TAffineVectorList* Normals) const;
  // Materials looked up in Library first; then unblended before blended, by name, by lightmap.
  void SortByMaterial(TKVRLibMaterials* Library);
  void FlattenAll();

 private:
  TMeshObject* FOwner = nullptr;
};

// ---- Mesh objects ----------------------------------------------------------------------------

class TMeshObject : public TBaseMeshObject {
  KVR_PERSISTENT_CLASS(TMeshObject)

 public:
  explicit TMeshObject(TMeshObjectList* Owner = nullptr);
  ~TMeshObject() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  void BuildTangentFrame() override;
  void ResetTangentFrame() override;
  void ClearData() override;
  TAffineVectorList* CollectTriangles(TAffineVectorList* TexCoords, TAffineVectorList* Normals) const override;
  void FlattenIndices() override;
  virtual int TriangleTotal() const;
  // Every face group whose library material is set prepares its textures (face groups only).
  virtual void PrepareGroupTextures(TRenderContextInfo& rci);
  virtual void DrawMesh(TRenderContextInfo& rci);
  virtual void NotifyGroups();
  virtual bool ContainsPoint(const TAffineVector& P) const;
  // Raises EReadError when a face group addresses entries that do not exist.
  virtual void CheckIndices() const;

  // Set I (created empty up to I), nil outside the texture units.
  TAffineVectorList* ExtraCoordSet(int I);
  int ExtraCoordCount() const { return FExtraCount; }
  TAffineVectorList* TangentList() { return ExtraCoordSet(TangentSlot()); }
  TAffineVectorList* BinormalList() { return ExtraCoordSet(BinormalSlot()); }
  int BinormalSlot() const { return FBinormalSlot; }
  int TangentSlot() const { return FTangentSlot; }
  void SetBinormalSlot(int Slot) { if (Slot != FBinormalSlot) FBinormalSlot = Slot; }
  void SetTangentSlot(int Slot) { if (Slot != FTangentSlot) FTangentSlot = Slot; }
  void SetPositions(const TAffineVectorList& List) { Positions.Assign(&List); }
  void SetNormals(const TAffineVectorList& List) { Normals.Assign(&List); }
  void SetColors(const TVectorList& List) { VertexColors.Assign(&List); }
  void TrianglePositions(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const;
  void TriangleTexCoords(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const;
  void TriangleNormals(int T, TAffineVector& A, TAffineVector& B, TAffineVector& C) const;
  void SetTriangleValues(int T, TAffineVectorList& Target, const TAffineVector& A, const TAffineVector& B,
                         const TAffineVector& C);
  void PrepareMaterials(TKVRLibMaterials* Library) { Groups.PrepareMaterials(Library); }
  void DropMaterials() { Groups.DropMaterials(); }

  // Client arrays of every list with an entry per position; unforced, only the texture
  // coordinate pointer follows a changed coordinate mapping.
  void BindArrays(TRenderContextInfo& rci, bool Force = false);
  void UnbindArrays(TRenderContextInfo& rci);
  void EnableLightmapUnit(TRenderContextInfo& rci);
  void DisableLightmapUnit(TRenderContextInfo& rci);
  bool ArraysBound() const { return FArraysBound; }
  // The lightmap slot the last drawn face group bound; -1 after BindArrays.
  int32_t CurrentLightmapIndex() const { return FCurrentLightmapIndex; }
  void SetCurrentLightmapIndex(int32_t Index) { FCurrentLightmapIndex = Index; }

  TMeshObjectList* Owner() const { return FOwner; }
  void SetOwner(TMeshObjectList* Owner) { FOwner = Owner; }
  const TFaceGroups& FaceGroups() const { return Groups; }

  TAffineVectorList TextureCoords;
  TTexPointList LightmapCoords;
  TVectorList VertexColors;
  TFaceGroups Groups{this};
  uint8_t Layout = mlTriangles;
  uint8_t DrawOptions = 0;
  bool TangentFrameReady = false;

 private:
  // The face group holding running triangle T and its local number, nil past the last one.
  TFaceGroup* GroupOfTriangle(int T, int& Local) const;
  void ClearExtraCoords();
  void DrawPlain(TRenderContextInfo& rci);
  void DrawFaceGroups(TRenderContextInfo& rci);

  // The arrays BindArrays enabled, so that UnbindArrays disables the same.
  struct TBoundArrays {
    bool Vertices, Normals, Colors, TexCoords, Lightmap, Locked;
    uint32_t ExtraSets;
  };

  TMeshObjectList* FOwner = nullptr;
  TAffineVectorList* FExtra[MaxExtraCoordSets] = {};
  int FExtraCount = 0;
  int FBinormalSlot = 2;
  int FTangentSlot = 1;
  bool FArraysBound = false;
  bool FLightmapUnitEnabled = false;
  int32_t FCurrentLightmapIndex = -1;
  uint32_t FMappingStamp = 0;
  TBoundArrays FBound{};
};

// ---- Morph targets ---------------------------------------------------------------------------

class TMeshMorphTarget : public TBaseMeshObject {
  KVR_PERSISTENT_CLASS(TMeshMorphTarget)

 public:
  explicit TMeshMorphTarget(TMeshMorphTargetList* Owner = nullptr);
  ~TMeshMorphTarget() override;

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;

  TMeshMorphTargetList* Owner() const { return FOwner; }
  void SetOwner(TMeshMorphTargetList* Owner) { FOwner = Owner; }

 private:
  TMeshMorphTargetList* FOwner = nullptr;
};

class TMeshMorphTargetList : public TOwningList<TMeshMorphTargetList, TMeshMorphTarget> {
  KVR_PERSISTENT_CLASS(TMeshMorphTargetList)

 public:
  TMeshMorphTarget* TargetAt(int Index) const { return ItemAt(Index); }
  void MoveAll(const TAffineVector& Delta);
};

class TMorphableMeshObject : public TMeshObject {
  KVR_PERSISTENT_CLASS(TMorphableMeshObject)

 public:
  explicit TMorphableMeshObject(TMeshObjectList* Owner = nullptr) : TMeshObject(Owner) {}

  void WriteToArchive(TVirtualWriter& Writer) const override;
  void ReadFromArchive(TVirtualReader& Reader) override;
  void ClearData() override;
  void MoveBy(const TAffineVector& Delta) override;

  // Out-of-range indices do nothing.
  void MorphTo(int Index);
  // Blends over the shorter of the two lists.
  void MorphLerp(int IndexA, int IndexB, float T);

  TMeshMorphTargetList MorphTargets;
};

// ---- The list of a model's mesh objects ------------------------------------------------------

class TMeshObjectList : public TOwningList<TMeshObjectList, TMeshObject> {
  KVR_PERSISTENT_CLASS(TMeshObjectList)

 public:
  explicit TMeshObjectList(TObject* Owner = nullptr) : FOwner(Owner) {}
  ~TMeshObjectList() override;

  // Also drops the materials, forgets the morph count and frees the fast path's positions.
  void Clear() override;
  TObject* Owner() const { return FOwner; }

  void PrepareMaterials(TKVRLibMaterials* Library);
  void DropMaterials();
  virtual void PrepareGroupTexturesAll(TRenderContextInfo& rci);
  // Every visible mesh object, in order.
  virtual void DrawAll(TRenderContextInfo& rci);
  virtual void NotifyAll();
  void MorphToAll(int Index);
  void MorphLerpAll(int IndexA, int IndexB, float T);
  int MorphTargetCount();
  void BuildTangentFrameAll();
  void ResetTangentFrameAll();
  void SetBinormalSlotAll(int Slot);
  void SetTangentSlotAll(int Slot);
  // The texture units of the bone weights and bone numbers of every skinned mesh object, and the
  // sum of their bone tracks (KVRSkinnedMesh.cpp).
  void SetWeightUnitAll(int Unit);
  void SetBoneIndexUnitAll(int Unit);
  int BoneTrackTotal() const;
  // 1e30 / -1e30 on every axis for an empty list.
  void CalcBounds(TAffineVector& Min, TAffineVector& Max) const;
  void MoveAll(const TAffineVector& Delta);
  TAffineVectorList* CollectAllTriangles(TAffineVectorList* TexCoords, TAffineVectorList* Normals) const;
  int TriangleTotal() const;
  // Draws morph target Target of the first mesh object through its first face group (one with
  // its own texture coordinates) without touching the object's lists; nothing when the target
  // or the group's texture coordinates are shorter than the indices need.
  void DrawMorphTargetFast(TRenderContextInfo& rci, int Target);
  // Every mesh object's CheckIndices.
  void CheckIndices() const;

  int32_t StorageMode = 0;
  int32_t MorphCountCache = -1;
  TAffineVectorList* FlatMorphPositions = nullptr;

 private:
  TObject* FOwner;
};

// Raises EReadError "<what>" (the message of damaged mesh data).
[[noreturn]] void RaiseMeshReadError(const std::string& What);

// Appends the entry numbers of the triangle corners that a primitive makes of Count entries
// (strips with every odd triangle turned, fans, quads as two triangles each).
void PrimitiveCornerEntries(uint8_t Primitive, int32_t Count, std::vector<int32_t>& Entries);

void RegisterMeshObjectClasses();

}  // namespace kvr
