// The mesh-object library: every model file that LOD actors load is kept once, with its mesh
// objects, its display lists and the arrays of its mesh pool, shared by reference count between
// every level and actor that names the file. One shared empty entry serves levels without a model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TObject;
class TMeshObjectList;
class TKVRListHandle;
class TAffineVectorList;
class TVectorList;
class TKVRMemoryViewer;
class TKVRObjectEffect;
struct TRenderContextInfo;
class TXMeshObjectsLibrary;

class TXMeshObjectsData {
 public:
  // An entry of the library (appended by AddFile) or, without a library, a free-standing one.
  TXMeshObjectsData(TObject* ownerMesh, const std::string& fileName, TXMeshObjectsLibrary* library);
  // Detaches the entry from its library, then frees its lists and arrays.
  ~TXMeshObjectsData();
  TXMeshObjectsData(const TXMeshObjectsData&) = delete;
  TXMeshObjectsData& operator=(const TXMeshObjectsData&) = delete;

  // Both ignore nil and the shared empty entry; Release frees the entry when its count falls from
  // 1 to 0.
  static void AddRef(TXMeshObjectsData* data);
  static void Release(TXMeshObjectsData* data);
  // The shared empty entry (made on first use, never counted or freed before the process ends).
  static TXMeshObjectsData* GetEmpty();

  std::vector<std::unique_ptr<TKVRListHandle>> HandleList;  // one display list per stored frame
  std::unique_ptr<TMeshObjectList> MeshObjects;
  std::string FileName;
  TXMeshObjectsLibrary* Library = nullptr;
  int32_t UseCount = 0;
  // The mesh pool arrays, none until first pooled; colours only for actors with vertex colours.
  std::unique_ptr<TAffineVectorList> Positions, Normals, TexCoords;
  std::unique_ptr<TVectorList> Colors;
  int32_t PoolCount = 0;
};

class TXMeshObjectsLibrary {
 public:
  TXMeshObjectsLibrary();
  ~TXMeshObjectsLibrary();
  TXMeshObjectsLibrary(const TXMeshObjectsLibrary&) = delete;
  TXMeshObjectsLibrary& operator=(const TXMeshObjectsLibrary&) = delete;

  // Every entry loses its library and is released once; entries still used survive alone.
  void Clear();
  // The first entry whose file name matches without regard to case; -1 when none.
  int IndexOfFile(const std::string& name) const;
  TXMeshObjectsData* FindFile(const std::string& name) const;
  // A new entry of the library (use count 0: the caller fills it and adds its reference).
  TXMeshObjectsData* AddFile(TObject* ownerMesh, const std::string& name);
  const std::vector<TXMeshObjectsData*>& Entries() const { return FEntries; }

  // Effects change pooled vertices while a pool draws; one per class (false when one of that
  // class is already listed).
  bool AddEffect(TKVRObjectEffect* effect);
  void ClearEffects() { FEffects.clear(); }
  const std::vector<TKVRObjectEffect*>& Effects() const { return FEffects; }
  void ApplyPreEffects(TRenderContextInfo& rci);
  void ApplyPostEffects(TRenderContextInfo& rci);

  // The off-screen buffer of the impostor builders.
  TKVRMemoryViewer* MemoryViewer() const { return FMemoryViewer.get(); }

 private:
  friend class TXMeshObjectsData;
  std::vector<TXMeshObjectsData*> FEntries;  // owned through their use counts
  std::vector<TKVRObjectEffect*> FEffects;   // not owned
  std::unique_ptr<TKVRMemoryViewer> FMemoryViewer;
};

}  // namespace kvr
