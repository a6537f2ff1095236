#pragma once
// A material library file as the game parts hold it: the interface owns a material library, loads
// and saves it as a material library file, remembers the texture image file each library material
// was made from, and can share its library with other interfaces instead of loading the same file
// twice. The collection is the resource set's list of such interfaces, each with a name and a file
// name, stored as a small structured text file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlComponent.h"

namespace kvr {

class TKVRLibMaterial;
class TKVRMaterialLibrary;
class TStream;

class TXMaterialLibraryInterface : public TComponent {
public:
  explicit TXMaterialLibraryInterface(TComponent* owner = nullptr);
  ~TXMaterialLibraryInterface() override;

  // The library in use: the own one, or the linked interface's.
  TKVRMaterialLibrary* MaterialLibrary() const;
  // Per library material, in the library's order: the image file it was made from (or empty) and
  // whether it has one.
  const std::vector<std::string>& ImageFiles() const;
  const std::vector<uint8_t>& ImageFlags() const;

  // Unlinks, then empties the library and both lists.
  void Clear();
  // A missing file leaves the interface as it was.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  const std::string& GetFileNameMaterialLibrary() const { return FFileNameMaterialLibrary; }
  // Loads an existing file and remembers its name; a missing file changes nothing.
  void SetFileNameMaterialLibrary(const std::string& fileName);

  TKVRLibMaterial* AddMaterial(const std::string& name);
  // Without the image file (through the file layer): a material without image.
  TKVRLibMaterial* AddMaterialWithTexture(const std::string& name, const std::string& imageFile);
  // The material of that exact name (marked requested); a different existing image file is loaded
  // into it. None: a new material.
  TKVRLibMaterial* GetOrAddMaterial(const std::string& name, const std::string& imageFile);
  void DeleteMaterial(int index);
  TKVRLibMaterial* GetMaterialByName(const std::string& name);
  TKVRLibMaterial* GetMaterial(int index) const;
  int IndexOfMaterial(const std::string& name);
  std::string GetMaterialName(int index) const;
  bool IsValidIndex(int index) const;
  int GetCountMaterials() const;

  TXMaterialLibraryInterface* LinkToMaterialLibraryInterface() const { return FLinkTarget; }
  // Shares the target's library, lists and file name; none gives the interface an empty library of
  // its own again.
  void SetLinkToMaterialLibraryInterface(TXMaterialLibraryInterface* target);
  bool GetLinked() const { return FLinkTarget != nullptr; }
  // Links to what the other links to (none when the other is not linked).
  void AssignLink(const TXMaterialLibraryInterface* other);
  // Joins the target's list of linked interfaces and re-links the interfaces linked to this one.
  void UpdateLinks();
  const std::vector<TXMaterialLibraryInterface*>& LinkedInterfaces() const { return FLinked; }

  // Texture names: all, only those of requested materials, none; and the requested marks.
  void AllocateHandles();
  void AllocateRequestedHandles();
  void DestroyHandles();
  void ClearRequested();

private:
  struct TContent;
  void UpdateLinksWhenDestroying();
  void Leave(TXMaterialLibraryInterface* target);

  std::unique_ptr<TContent> FOwn;
  TContent* FContent;
  std::string FFileNameMaterialLibrary;
  TXMaterialLibraryInterface* FLinkTarget = nullptr;
  std::vector<TXMaterialLibraryInterface*> FLinked;
};

class TXMaterialLibraryInterfaceItem : public TCollectionItem {
public:
  explicit TXMaterialLibraryInterfaceItem(TCollection* collection);
  ~TXMaterialLibraryInterfaceItem() override;

  void Assign(const TPersistent* source) override;
  std::string MaterialLibraryInterfaceName;
  const std::string& MaterialLibraryInterfaceFileName() const { return FFileName; }
  // A different name (without regard to case) is stored and, while loaded, loaded again.
  void SetMaterialLibraryInterfaceFileName(const std::string& value);
  TXMaterialLibraryInterface& MaterialLibraryInterface() { return *FInterface; }
  // The item's interface links to the given one's target.
  void SetMaterialLibraryInterface(const TXMaterialLibraryInterface* value);
  bool GetMaterialLibraryInterfaceLoaded() const { return FLoaded; }
  void SetMaterialLibraryInterfaceLoaded(bool value);
  // False (not loaded) when the file does not exist.
  bool Load();
  void Unload();
  void DestroyHandles();

private:
  std::string FFileName;
  std::unique_ptr<TXMaterialLibraryInterface> FInterface;
  bool FLoaded = false;
};

class TXMaterialLibraryInterfaceCollection : public TCollection {
public:
  TXMaterialLibraryInterfaceCollection();
  TXMaterialLibraryInterfaceItem* Add() { return static_cast<TXMaterialLibraryInterfaceItem*>(TCollection::Add()); }
  // Null outside the range.
  TXMaterialLibraryInterfaceItem* GetItems(int index) const;
  // Without regard to case.
  TXMaterialLibraryInterfaceItem* FindByName(const std::string& name) const;
  TKVRLibMaterial* GetMaterialByName(const std::string& interfaceName, const std::string& materialName);
  // Appends one item (not loaded) per section; the items already there stay.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  void UnloadAll();
  void DestroyHandles();
};

}  // namespace kvr
