// The LOD actor library: one LOD actor per model, named and tied to its file, loaded on request and
// shared by every proxy that shows it, with the mesh-objects library all its actors share. Its
// actors are children of a dummy collection, so they belong to the scene without being drawn or
// advanced by it. Animation groups spread a model's animations over sibling actors whose names
// differ only by the group's name part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rtl/RtlComponent.h"
#include "render/game/XRenderParts.h"

namespace kvr {

class TKVRParserEx;
class TStream;
class TXLODActor;
class TXLODActorLibrary;
class TXMeshObjectsLibrary;
class TXMaterialLibraryInterface;
class TXMaterialLibraryInterfaceItem;
class TXMaterialLibraryInterfaceCollection;
struct TRenderContextInfo;

// A scene object that does nothing when advanced or drawn: the parent of the library's actors.
class TXDummyCollection : public TXScenePart {
 public:
  TXDummyCollection() = default;
  void DoProgress(const TKVRProgressTimes&) override {}
  void BuildList(TRenderContextInfo&) override {}
  void DoRender(TRenderContextInfo&, bool, bool) override {}
  void RenderChildren(int, int, TRenderContextInfo&) override {}
};

class TXLODActorLibItem {
 public:
  // A new actor named "LibActor<n>" (n the library's item count with this item), a child of the
  // library's dummy collection when there is one.
  explicit TXLODActorLibItem(TXLODActorLibrary* Library);
  // Frees the actor (unless the scene freed it first).
  ~TXLODActorLibItem();
  TXLODActorLibItem(const TXLODActorLibItem&) = delete;
  TXLODActorLibItem& operator=(const TXLODActorLibItem&) = delete;

  // Names, interface, the actor's Assign and the state.
  void Assign(const TXLODActorLibItem& Source);
  TXLODActorLibrary* Library() const { return FLibrary; }

  TXLODActor* LODActor() const { return FLODActor.Get(); }
  // The own actor takes over the given one's content.
  void SetLODActor(const TXLODActor* Value);
  std::string LibActorName() const;
  void SetLibActorName(const std::string& Value);
  const std::string& LODActorFileName() const { return FLODActorFileName; }
  // Nothing when equal without regard to case; otherwise stored, and loaded again when loaded.
  void SetLODActorFileName(const std::string& Value);
  bool LODActorLoaded() const { return (FState & 1) != 0; }
  bool LODActorRequested() const { return (FState & 2) != 0; }
  void SetLODActorLoaded(bool Value);
  uint8_t State() const { return FState; }
  const std::string& MaterialLibraryInterfaceName() const { return FMaterialLibraryInterfaceName; }
  void SetMaterialLibraryInterfaceName(const std::string& Value);
  TXMaterialLibraryInterfaceCollection* MaterialLibraryInterfaceCollection() const;
  TXMaterialLibraryInterface* MaterialLibraryInterface() const;
  TXDummyCollection* DummyCollection() const;
  bool HoldRequested = false;

  // False (state 2: requested, not loaded) when the file is missing or its name is refused. The
  // file is read each time; when its bytes are those of the item's last load, the document read
  // then is applied again instead of reading the text anew (a map change unloads every actor and
  // the next map loads most of them again from unchanged files).
  bool LoadLODActor();
  void UnloadLODActor();
  // Marks the actor requested unless HoldRequested.
  void MarkRequested();
  // The interface entry of the name, looked up again.
  void ResolveInterface();

 private:
  TXLODActorLibrary* FLibrary;
  TComponentRef<TXLODActor> FLODActor;
  std::string FLODActorFileName;
  std::string FMaterialLibraryInterfaceName;
  TXMaterialLibraryInterfaceItem* FInterfaceItem = nullptr;
  uint8_t FState = 0;
  // The bytes of the actor file last loaded and the document read from them; none when that read
  // failed or the text may refer to other files (whose content the document then holds).
  std::string FReadBytes;
  std::unique_ptr<TKVRParserEx> FReadDocument;
  void ReadActorFile(TXLODActor& Actor, const std::string& Resolved);
};

class TXLODActorLibrary {
 public:
  TXLODActorLibrary();
  ~TXLODActorLibrary();
  TXLODActorLibrary(const TXLODActorLibrary&) = delete;
  TXLODActorLibrary& operator=(const TXLODActorLibrary&) = delete;

  // Items one by one, then the dummy and interface collections.
  void Assign(const TXLODActorLibrary& Source);
  TXLODActorLibItem* Add();
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Nil outside the list.
  TXLODActorLibItem* GetItem(int Index) const;
  // Without regard to case; the lowest index among equal names; -1 when none.
  int IndexOfName(const std::string& Name);
  TXLODActorLibItem* FindByName(const std::string& Name);

  TXDummyCollection* DummyCollection() const { return FDummyCollection.Get(); }
  void SetDummyCollection(TXDummyCollection* Value);
  TXMaterialLibraryInterfaceCollection* MaterialLibraryInterfaceCollection() const { return FInterfaces; }
  void SetMaterialLibraryInterfaceCollection(TXMaterialLibraryInterfaceCollection* Value);
  TXMeshObjectsLibrary& MeshObjectsLibrary() { return *FMeshObjectsLibrary; }

  // The library file: one section per item. Loading appends items and loads no actor.
  bool SaveToFile(const std::string& FileName);
  void SaveToStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void LoadFromStream(TStream& Stream);
  void UnloadAll();
  void ReleaseImposters();
  // After a map was read: actors held requested are loaded and every loaded actor prepares its sets.
  void LoadHeldAndPrepare(TRenderContextInfo& rci);

  // ---- Animation groups ----
  void LoadAAGroupsFromFile(const std::string& FileName);
  void LoadAAGroupsFromStream(TStream& Stream);
  const std::vector<std::string>& AAGroupNames() const { return FAAGroupNames; }
  void BuildAAGroups();
  // The actor of the item's name with the group's name part replaced by that of group Group.
  TXLODActor* FindGroupSibling(TXLODActorLibItem* Item, int Group);

  // The index must be rebuilt (items were added or assigned).
  void MarkIndexDirty() { FIndexDirty = true; }

 private:
  std::vector<std::unique_ptr<TXLODActorLibItem>> FItems;
  std::unique_ptr<TXMeshObjectsLibrary> FMeshObjectsLibrary;
  TComponentRef<TXDummyCollection> FDummyCollection;
  TXMaterialLibraryInterfaceCollection* FInterfaces = nullptr;
  std::unordered_map<std::string, int> FNameIndex;
  bool FIndexDirty = true;
  // The index's latest answers, by the names exactly as they were asked (-1: none): a map's
  // objects of one class ask for its actor by the same name one after another, and each lookup in
  // the index reads lines of the heap that the object made before it has pushed out. Emptied
  // (Index -2) when the index is built again.
  struct TAnswer {
    std::string Name;
    int Index = -2;
  };
  std::array<TAnswer, 4> FAnswers;
  size_t FNextAnswer = 0;
  std::vector<std::string> FAAGroupNames;
};

}  // namespace kvr
