// The LOD actor: the model of one kind of game object, shared by every proxy that shows it. It
// holds named LOD sets, each a list of levels of detail with their own model file and distance
// range; the mesh objects and display lists of a level come from the mesh-objects library, so every
// actor naming the same file shares them. A proxy stores the squared camera distance, picks the
// level and calls RenderLOD. Beside drawing one instance at a time the actor batches instances of a
// distance band into a mesh pool, precompiles its display lists, hands far sets to impostors and
// answers ray casts against its triangles (XLODActorPool.cpp). The actor is kept in its own
// structured text file (XLODActorFile.cpp).
//
// Distances compared every frame are stored with their squares; "IM" in names and file keys means
// the shadow-map pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models/XBaseActor.h"
#include "models/XShaderLOD.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TOctree;
struct TOctreeTriangleInfo;
class TKVRStaticImposterBuilder;
class TImposter;
class TKVRLibMaterial;
class TKVRParserEx;
class TKVRParserStruct;
class TXDynamicUniforms;
class TXMeshObjectsData;
class TXMeshObjectsLibrary;
class TXLODActor;
class TXLODActorCollection;
class TXLODActorLibItem;

// What the actor asks of the light shaders when it fits its shader LODs to its models' bones: the
// light shader selector installs it; without one there is no GLSL.
class TXSkinningShaderQuery {
 public:
  virtual ~TXSkinningShaderQuery() = default;
  virtual bool GLSLSupport() const = 0;
  // The bone capacity of the custom shader of the ID in the SM2.0 set (Set 0) or the SM3.0 set
  // (Set 1); false when the set has no such shader or it is no skinning shader.
  virtual bool SkinningShaderCapacity(int Set, int32_t ShaderID, int32_t& BoneCapacity) const = 0;
};
TXSkinningShaderQuery* GetSkinningShaderQuery();
void SetSkinningShaderQuery(TXSkinningShaderQuery* Query);

// ---- A level of detail -------------------------------------------------------------------------

class TXLODActorItem {
 public:
  explicit TXLODActorItem(TXLODActorCollection* Collection);
  // Releases the library entry.
  ~TXLODActorItem();
  TXLODActorItem(const TXLODActorItem&) = delete;
  TXLODActorItem& operator=(const TXLODActorItem&) = delete;

  // Every field; the library entry is shared (one more use).
  void Assign(const TXLODActorItem& Source);

  TXLODActorCollection* Collection() const { return FCollection; }
  TXLODActor* Actor() const;
  int32_t Index = 0;

  float DistanceMin() const { return FDistanceMin.Value; }
  float DistanceMin2() const { return FDistanceMin.Square; }
  float DistanceMax() const { return FDistanceMax.Value; }
  float DistanceMax2() const { return FDistanceMax.Square; }
  void SetDistanceMin(float V) { FDistanceMin.Set(V); }
  void SetDistanceMax(float V) { FDistanceMax.Set(V); }

  TXMeshObjectsData* MeshObjectsData() const { return FMeshObjectsData; }
  bool OwnsMeshObjectsData() const { return FOwnsMeshObjectsData; }
  // The level's mesh object list (the shared empty entry's when the level has no model).
  TMeshObjectList& LevelMeshObjects() const;

  // Only when the file exists.
  void LoadLODMeshFromFile(const std::string& Name);
  // Loads (or shares) the library entry of the name; Stream is read only for a new entry.
  void LoadLODMesh(const std::string& Name, TStream* Stream);
  // Frees the shared display lists when the level owns its entry.
  void ReleaseLODHandles();
  void InvalidateCaches() { FBoxValid = FDimensionsValid = FBarycenterValid = false; }

  void GetBoundingBox(TAffineVector& Min, TAffineVector& Max);
  TAffineVector GetDimensions();
  TAffineVector GetBarycenter();
  // The box of an actor frame (stored frame Frame div ScaleFrames).
  void GetFrameBoundingBox(int32_t Frame, TAffineVector& Min, TAffineVector& Max);
  // ScaleFrames with the values below 1 counted as 1.
  int32_t FrameScale() const { return ScaleFrames < 1 ? 1 : ScaleFrames; }

  std::string FileName;
  int32_t ScaleFrames = 1;
  bool TangentSpace = false, TangentSpaceFake = false;
  int32_t BinormalsTexCoordIndex = 1, TangentsTexCoordIndex = 2;
  int32_t WeightsTexCoordIndex = 4, MatIndicesTexCoordIndex = 5;
  std::string TangentSpaceFileName;
  bool ShaderSkinning = false;
  TActorFrameInterpolation FrameInterpolation = afpNone;

 private:
  void ReleaseEntry();
  TXLODActorCollection* FCollection;
  TXSquaredDistance FDistanceMin;
  TXSquaredDistance FDistanceMax;
  TXMeshObjectsData* FMeshObjectsData;
  bool FOwnsMeshObjectsData = false;
  bool FBoxValid = false, FDimensionsValid = false, FBarycenterValid = false;
  TAffineVector FBoxMin{}, FBoxMax{}, FDimensions{}, FBarycenter{};
};

// ---- A LOD set ---------------------------------------------------------------------------------

class TXLODActorCollection {
 public:
  explicit TXLODActorCollection(TXLODActor* Actor);
  // Frees the octree, the builder's impostors, the builder and the levels.
  ~TXLODActorCollection();
  TXLODActorCollection(const TXLODActorCollection&) = delete;
  TXLODActorCollection& operator=(const TXLODActorCollection&) = delete;

  // Name, levels (sharing their entries), collision level; an impostored source gives a new
  // builder with the source's settings.
  void Assign(const TXLODActorCollection& Source);

  TXLODActor* Actor() const { return FActor; }
  int32_t Index = 0;
  std::string Name;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  // Nil outside the list.
  TXLODActorItem* GetItem(int I) const;
  TXLODActorItem* AddLevel();
  // A valid index only; deleting level 0 frees the octree.
  void DeleteLevel(int I);
  void ClearLevels();
  void RenumberLevels();
  // The first level whose distances equal both exactly; nil when none.
  TXLODActorItem* FindLevelByRange(float DistanceMin, float DistanceMax) const;
  // Those of the first level; (0.5, 0.5, 0.5) and +-0.5 for an empty set.
  TAffineVector GetDimensions();
  void GetBoundingBox(TAffineVector& Min, TAffineVector& Max);

  TOctree* Octree() const { return FOctree.get(); }
  void SetOctree(std::unique_ptr<TOctree> Value);
  bool Precompiled = false;
  TKVRStaticImposterBuilder* ImposterBuilder() const { return FImposterBuilder.get(); }
  void SetImposterBuilder(std::unique_ptr<TKVRStaticImposterBuilder> Value);
  bool Impostored = false;
  int32_t ImposterFrame = 0;
  int32_t CollisionMeshIndex = 0;

 private:
  TXLODActor* FActor;
  std::vector<std::unique_ptr<TXLODActorItem>> FItems;
  std::unique_ptr<TOctree> FOctree;
  std::unique_ptr<TKVRStaticImposterBuilder> FImposterBuilder;
};

// ---- The actor ---------------------------------------------------------------------------------

class TXLODActor : public TXBaseActor, public TXScriptLODActor {
 public:
  explicit TXLODActor(TComponent* Owner = nullptr);
  ~TXLODActor() override;
  const char* ClassName() const override { return "TXLODActor"; }

  // The reset values of the LOD fields (shader LOD list and dynamic uniforms emptied).
  void ResetLODState();
  // Copies the sets (their levels sharing the library entries), the animations and every LOD field.
  void Assign(const TPersistent* Source) override;
  void DestroyHandle() override;
  std::string GetDescription() const override;
  void AxisAlignedDimensionsUnscaled(TVector4f& Out) override;
  void DoRender(TRenderContextInfo&, bool, bool) override {}
  TMeshObjectList* GetMeshObjects() override;
  std::vector<std::unique_ptr<TKVRListHandle>>& HandleList() override;
  void PerformAutoCentering() override;
  void PerformLoadScale() override;
  // The LOD actor file (structured text). Loading does nothing when the file does not exist.
  void LoadFromFile(const std::string& FileName) override;
  void LoadFromStream(const std::string& FileName, TStream* Stream) override;
  // The same load, the file read into Document, which the caller keeps; false when the stream
  // does not read as a document (the actor is then loaded as from an empty one).
  bool LoadFromStream(const std::string& FileName, TStream* Stream, TKVRParserEx& Document);
  // The load from a document that an earlier load read: the same steps and result as loading the
  // bytes it was read from.
  void LoadFromDocument(const TKVRParserEx& Document);
  // Atomic: the old file stays when the save fails (raises) or cannot begin (nothing written).
  void SaveToFile(const std::string& FileName) override;
  void SaveToStream(const std::string& FileName, TStream* Stream) override;
  // The section of the file, read from and written to a node.
  void LoadFromParserStruct(const TKVRParserStruct* Node);
  void SaveToParserStruct(TKVRParserStruct* Node);

  // ---- Sets and levels ----
  int ActorCount() const { return static_cast<int>(FCollections.size()); }
  int LODCount() const;
  TXLODActorCollection* AddCollection();
  void DeleteCollection(int I);
  void ClearCollections();
  void RenumberCollections();
  TXLODActorCollection* FindCollectionByName(const std::string& Name) const;
  bool IsValidCollection(int I) const { return I >= 0 && I < ActorCount(); }
  bool IsValidLevel(int Set, int Level) const;
  TXLODActorCollection* GetCollection(int I) const { return FCollections[static_cast<size_t>(I)].get(); }
  TXLODActorItem* GetLevel(int Set, int Level) const;
  TMeshObjectList& GetLevelMeshObjects(int Set, int Level);
  TXLODActorCollection* GetCurrentLODActorCollection() const;
  TXLODActorItem* GetCurrentLODActorItem();
  // The level to draw at the squared distance: the last whose DistanceMin2 the distance reaches;
  // the last level when none does; -1 for an empty set.
  static int FindLODByDistance(const TXLODActorCollection* Set, float Distance2);

  int32_t ActorIndex() const { return FActorIndex; }
  int32_t LODIndex() const { return FLODIndex; }
  void SetActorIndex(int32_t V);
  void SetLODIndex(int32_t V);
  void SetDirectActorIndex(int32_t V) { FActorIndex = V; }
  void SetDirectLODIndex(int32_t V) { FLODIndex = V; }
  void DropCachedLevel() { FCurrentItem = nullptr; }
  std::string ActorName() const;
  void SetActorName(const std::string& Name);

  // ---- Drawing ----
  void RenderLOD(TRenderContextInfo& rci);
  void CheckVertexColors();
  void UpdateDistanceMax();
  void SetImpostored(int Set, bool On);
  // Reads the lines of the file into the transformation frames.
  void LoadTransformationFrames(const std::string& FileName);

  // ---- Pools, precompiling, impostors, ray casts ----
  void Precompile(TRenderContextInfo& rci);
  void PrepareSets(TRenderContextInfo& rci);
  void BeginMeshPool(TRenderContextInfo& rci, int32_t Instances);
  void AddToMeshPool(TRenderContextInfo& rci, const TMatrix4f& World);
  void RenderMeshPool(TRenderContextInfo& rci);
  // The pool level of a set: the last whose DistanceMin2 is at most MeshPoolMinDist2.
  int PoolLevelOf(const TXLODActorCollection* Set) const;
  void UpdateMeshPoolIMRanges();
  void CheckShaderLODBones();
  TImposter* AcquireImposter(int Set, TKVRLibMaterial* Material);
  void ReleaseImposter(TImposter* Imposter);
  void ReleaseImposterTextures();
  float GetImposterSize(TImposter* Imposter);
  void RenderForImposter(TRenderContextInfo& rci, TImposter* Imposter);
  void BuildOctree(int Set, int32_t Depth);
  // Ray start and direction in scene space; outputs written only on a hit.
  bool RayCastLevel(int Set, const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                    TVector4f* IntersectNormal);
  bool OctreeRayCast(int Set, const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                     TVector4f* IntersectNormal);
  bool OctreeRayCastTriangle(int Set, const TVector4f& RayStart, const TVector4f& RayVector,
                             TVector4f* IntersectPoint, TVector4f* IntersectNormal, TVector4f* Triangle);
  bool OctreeSphereSweep(int Set, const TVector4f& RayStart, const TVector4f& RayVector, float Velocity,
                         float Radius, TVector4f* IntersectPoint, TVector4f* IntersectNormal);

  // ---- Fields ----
  float SqrDistanceToCamera = 0;
  float DistanceMax() const { return FDistanceMax.Value; }
  float DistanceMax2() const { return FDistanceMax.Square; }
  void SetDistanceMax(float V) { FDistanceMax.Set(V); }
  std::string LibActorName;
  std::string FileNameTransformationFrameList;
  TXMeshObjectsLibrary* MeshObjectsLibrary = nullptr;  // the library's, not owned
  float HorizonRadiusFactor = 1;
  int32_t SortID = 0;
  bool MeshPooled = false;
  TXPoolOption MeshChildPooled = poNone;
  TXSquaredDistance MeshPoolMinDist, MeshPoolMaxDist, MeshChildPoolMaxDist;
  float MeshPoolMinDistIM2 = 0, MeshPoolMaxDistIM2 = 0;
  TXShaderLODList& ShaderLODList() { return *FShaderLODList; }
  bool BonesChecked = false;
  TXDynamicUniforms& DynamicUniforms() { return *FDynamicUniforms; }
  int32_t AAGroup = -1;
  std::vector<TXLODActor*> AAGroups;  // the sibling of each group (references)
  TXLODActorLibItem* LibItemOwner = nullptr;  // the library item that owns the actor
  bool CustomExtents = false;
  TAffineVector CustomExtentsMin{-0.5f, -0.5f, -0.5f}, CustomExtentsMax{0.5f, 0.5f, 0.5f};
  TXAnimations& OwnAnimations() { return *FAnimations; }

 protected:
  TKVRBaseSceneObject* CreateSameClass() const override { return new TXLODActor(); }

 private:
  friend class TXLODActorItem;
  // A load's two halves around the reading of the file: the sets, frames and LOD fields reset
  // first, then the read section (nil: none) applied.
  void BeginLoading();
  void ApplyLoaded(const TKVRParserStruct* Node);
  // The triangles of the level, in the actor's space.
  std::unique_ptr<TAffineVectorList> LevelTriangles(int Set, int Level) const;
  bool OctreeReady(int Set);
  void PoolWrite(TRenderContextInfo& rci, const TMatrix4f& World, TXLODActorItem& Level);

  std::vector<std::unique_ptr<TXLODActorCollection>> FCollections;
  int32_t FActorIndex = 0, FLODIndex = 0;
  TXSquaredDistance FDistanceMax;
  TXLODActorItem* FCurrentItem = nullptr;
  std::unique_ptr<TXShaderLODList> FShaderLODList;
  std::unique_ptr<TXDynamicUniforms> FDynamicUniforms;
  std::unique_ptr<TXAnimations> FAnimations;
};

// The entry the mesh pool fills now (one process-wide reference; nil when none was begun).
TXMeshObjectsData* CurrentMeshPool();

}  // namespace kvr
