// The base mesh scene object, which owns a model's mesh objects and skeleton and draws them
// with the materials of a material library, and the process-wide registry of model formats by
// file extension through which it loads and saves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/files/KVRApplicationFileIO.h"
#include "core/game/XBaseActorTypes.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVRMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/KVRSkeleton.h"
#include "render/scene/KVRCustomObjects.h"

namespace kvr {

class TKVRBaseMesh;
class TKVRMaterialLibrary;
class TStream;

// Raised when no format is registered for an extension, and when a format load leaves damaged
// mesh data (an index outside its list, a count that does not fit its data).
class EInvalidVectorFile : public Exception {
 public:
  using Exception::Exception;
};

// A model format: reads a stream into the mesh objects of its owning base mesh.
class TVectorFile : public TDataFile {
 public:
  explicit TVectorFile(TPersistent* Owner = nullptr) : TDataFile(Owner) {}

  // The owning base mesh, nil when the owner is something else.
  TKVRBaseMesh* Owner() const;
  virtual void SetNormalsOrientation(TMeshNormalsOrientation Value) { NormalsOrientation = Value; }

  TMeshNormalsOrientation NormalsOrientation = mnoDefault;
  // Readers keep only the animation frames whose index is a multiple of it.
  int32_t FrameStep = 1;
};

// A class reference of a TVectorFile descendant: its name, its type and its constructor.
struct TVectorFileClass {
  std::string ClassName;
  const std::type_info* Type;
  std::function<TVectorFile*(TPersistent* Owner)> Create;
};

class TVectorFileFormat : public TObject {
 public:
  std::string Extension;  // lower case
  TVectorFileClass VectorFileClass;
  std::string Description;
  int32_t DescResID = 0;
};

// The registry's entries, owned.
class TVectorFileFormatsList : public TPersistentObjectList {
 public:
  ~TVectorFileFormatsList() override;
  void Add(const std::string& Extension, const std::string& Description, const TVectorFileClass& Class);
  // The class of the last entry with that extension (case ignored), nil when none.
  const TVectorFileClass* FindExt(const std::string& Extension) const;
  // By the extension of the file name; EInvalidVectorFile when none is registered.
  const TVectorFileClass& FindFromFileName(const std::string& FileName) const;
  TVectorFileFormat* FormatAt(int Index) const { return static_cast<TVectorFileFormat*>(GetItem(Index)); }
};

// The process's registry, created when first asked for.
TVectorFileFormatsList& GetVectorFileFormats();
void RegisterVectorFileFormat(const std::string& Extension, const std::string& Description,
                              const TVectorFileClass& Class);
// Also registers the class with the run-time class registry, so it can be found by name.
template <class T>
void RegisterVectorFileFormat(const std::string& Extension, const std::string& Description) {
  RegisterClass<T>();
  RegisterVectorFileFormat(Extension, Description,
                           TVectorFileClass{std::string(ClassNameOf<T>()), &typeid(T),
                                            [](TPersistent* Owner) -> TVectorFile* { return new T(Owner); }});
}

class TKVRBaseMesh : public TKVRCustomSceneObject {
 public:
  explicit TKVRBaseMesh(TComponent* Owner = nullptr);
  ~TKVRBaseMesh() override;

  // The list drawn and filled now: the own one unless a class hands out another (GetMeshObjects).
  TMeshObjectList& MeshObjects() { return *GetMeshObjects(); }
  TSkeleton& Skeleton() { return *FSkeleton; }
  TKVRCoordinates& LoadScale() { return *FLoadScale; }

  TMeshNormalsOrientation NormalsOrientation() const { return FNormalsOrientation; }
  void SetNormalsOrientation(TMeshNormalsOrientation Value);
  TKVRMaterialLibrary* MaterialLibrary() const { return FMaterialLibrary; }
  void SetMaterialLibrary(TKVRMaterialLibrary* Value);
  TKVRMaterialLibrary* LightmapLibrary() const { return FLightmapLibrary; }
  void SetLightmapLibrary(TKVRMaterialLibrary* Value);
  bool UseMeshMaterials() const { return FUseMeshMaterials; }
  void SetUseMeshMaterials(bool Value);
  TMeshAutoCenterings AutoCentering = 0;
  // Readers of formats that name texture files go on without the ones they cannot find.
  bool IgnoreMissingTextures = false;

  // The registered format of the name's extension reads the stream; then the load scale, the
  // auto centering and FinishLoading. A load whose mesh data are damaged raises
  // EInvalidVectorFile and leaves no mesh object and no skeleton.
  virtual void LoadFromFile(const std::string& FileName);
  virtual void LoadFromStream(const std::string& FileName, TStream* Stream);
  virtual void SaveToFile(const std::string& FileName);
  virtual void SaveToStream(const std::string& FileName, TStream* Stream);
  // As loading, without clearing, scaling or centering.
  virtual void AddDataFromFile(const std::string& FileName);
  virtual void AddDataFromStream(const std::string& FileName, TStream* Stream);

  virtual void PrepareVectorFile(TVectorFile& File);
  virtual void FinishLoading() { StructureChanged(); }
  virtual void PrepareBuildList(TRenderContextInfo& rci);
  virtual TMeshObjectList* GetMeshObjects() { return FMeshObjects.get(); }
  virtual void AssignMeshObjects(const TMeshObjectList& List);
  virtual void PerformAutoCentering();
  virtual void PerformLoadScale();
  void PrepareMaterials();
  void DropMaterials();
  bool MaterialsPrepared() const { return FMaterialsPrepared; }
  // A connectivity kept for silhouettes (owned), or nil.
  TKVRBaseMeshConnectivity* Connectivity() const { return FConnectivity.get(); }
  void SetConnectivity(std::unique_ptr<TKVRBaseMeshConnectivity> Value) { FConnectivity = std::move(Value); }

  void Assign(const TPersistent* Source) override;
  void DestroyHandle() override;
  void AxisAlignedDimensionsUnscaled(TVector4f& Out) override;
  // The nearest hit of the ray on any collected triangle.
  bool RayCastIntersect(const TVector4f& RayStart, const TVector4f& RayVector, TVector4f* IntersectPoint,
                        TVector4f* IntersectNormal) override;
  std::unique_ptr<TKVRSilhouette> GenerateSilhouette(const TSilhouetteRequest& Request) override;
  void BuildList(TRenderContextInfo& rci) override;
  void DoRender(TRenderContextInfo& rci, bool DrawItself, bool DrawChildren) override;
  void StructureChanged() override;

 protected:
  void Notification(TComponent* Component, TOperation Operation) override;
  TKVRBaseSceneObject* CreateSameClass() const override;
  // The nearest hit of a ray given in scene space on triangles of the object's space (three
  // corners each); the point and the normal (negated with mnoInvert) go back to scene space.
  bool RayCastCorners(const TAffineVectorList& Corners, const TVector4f& RayStart, const TVector4f& RayVector,
                      TVector4f* IntersectPoint, TVector4f* IntersectNormal);

 private:
  // Loads through the format; Clear empties the model first, and any failure leaves it empty.
  void LoadThroughFormat(const std::string& FileName, TStream* Stream, bool Clear);
  void ClearModel();

  TMeshNormalsOrientation FNormalsOrientation = mnoDefault;
  TKVRMaterialLibrary* FMaterialLibrary = nullptr;
  TKVRMaterialLibrary* FLightmapLibrary = nullptr;
  TDimensionsCache FDimensions;
  bool FUseMeshMaterials = true;
  std::unique_ptr<TKVRCoordinates> FLoadScale;
  bool FMaterialsPrepared = false;
  std::unique_ptr<TKVRBaseMeshConnectivity> FConnectivity;
  std::unique_ptr<TMeshObjectList> FMeshObjects;
  std::unique_ptr<TSkeleton> FSkeleton;
};

}  // namespace kvr
