/*
 * Gives access to a material library that several interfaces can share, and manages named
 * interfaces in a collection that loads and unloads them from files. An interface either owns its
 * content or, when linked, points at the content of its link target. Replacing the content ends in
 * UpdateLinks, which hands the new pointer down to the interfaces linked to this one. Loading
 * starts with Clear, which drops the link, so a load fills the interface's own library. A
 * collection item wraps one interface and passes its file name to it on Load.
 */
#include "render/materials/XMaterialLibraryInterface.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

// What linked interfaces share: the library and the two lists that run beside its materials.
struct TXMaterialLibraryInterface::TContent {
  std::unique_ptr<TKVRMaterialLibrary> Library = std::make_unique<TKVRMaterialLibrary>();
  // Both lists are looked up by material index: the path of the image loaded and a flag of 1, or
  // an empty path and 0. They can be shorter than the material list, since the library can be
  // filled directly.
  std::vector<std::string> ImageFiles;
  std::vector<uint8_t> ImageFlags;
};

// FOwn is set exactly while there is no link target, and FContent points at a content either way,
// so the other methods use FContent without a check.
TXMaterialLibraryInterface::TXMaterialLibraryInterface(TComponent* owner)
    : TComponent(owner), FOwn(std::make_unique<TContent>()), FContent(FOwn.get()) {}

TXMaterialLibraryInterface::~TXMaterialLibraryInterface() { UpdateLinksWhenDestroying(); }

TKVRMaterialLibrary* TXMaterialLibraryInterface::MaterialLibrary() const { return FContent->Library.get(); }
const std::vector<std::string>& TXMaterialLibraryInterface::ImageFiles() const { return FContent->ImageFiles; }
const std::vector<uint8_t>& TXMaterialLibraryInterface::ImageFlags() const { return FContent->ImageFlags; }

void TXMaterialLibraryInterface::Clear() {
  // Unlinking comes first: FContent is then this interface's own, and the target's shared library
  // is not emptied. Interfaces linked to this one do share the emptied content.
  SetLinkToMaterialLibraryInterface(nullptr);
  FContent->Library->Materials().Clear();
  FContent->ImageFiles.clear();
  FContent->ImageFlags.clear();
}

// ---- Materials -------------------------------------------------------------------------------------

namespace {

void SetInterfaceTextureDefaults(TKVRLibMaterial& m) {
  TKVRTexture* texture = m.Material().GetTexture();
  texture->SetTextureMode(tmModulate);
  texture->SetDisabled(false);
  texture->SetCompression(TKVRTextureCompression::tcHighSpeed);
}

}  // namespace

TKVRLibMaterial* TXMaterialLibraryInterface::AddMaterial(const std::string& name) {
  TKVRMaterialLibrary& lib = *FContent->Library;
  TKVRLibMaterial* m = lib.Materials().Add();
  m->Material().SetTextureLibrary(lib.TextureLibrary());
  SetInterfaceTextureDefaults(*m);
  m->SetName(name);
  FContent->ImageFiles.emplace_back();
  FContent->ImageFlags.push_back(0);
  return m;
}

TKVRLibMaterial* TXMaterialLibraryInterface::AddMaterialWithTexture(const std::string& name,
                                                                    const std::string& imageFile) {
  if (!FileStreamExists(imageFile)) return AddMaterial(name);
  TKVRLibMaterial* m = FContent->Library->AddTextureMaterial(name, imageFile, false);
  SetInterfaceTextureDefaults(*m);
  FContent->ImageFiles.push_back(imageFile);
  FContent->ImageFlags.push_back(1);
  return m;
}

// An existing material is reused, and its image is loaded only when the path differs from the
// recorded one. A file that does not exist leaves the current image and entries alone.
TKVRLibMaterial* TXMaterialLibraryInterface::GetOrAddMaterial(const std::string& name, const std::string& imageFile) {
  TKVRLibMaterial* m = FContent->Library->LibMaterialByName(name);
  if (m == nullptr) return AddMaterialWithTexture(name, imageFile);
  if (FileStreamExists(imageFile)) {
    const size_t index = static_cast<size_t>(m->Index());
    // Materials added to the library behind the interface's back get empty entries.
    if (index >= FContent->ImageFiles.size()) {
      // With 3 entries and a material at index 5 the lists grow to 6; the empty path at 5 then
      // differs from imageFile and the image is loaded.
      FContent->ImageFiles.resize(index + 1);
      FContent->ImageFlags.resize(index + 1, 0);
    }
    if (FContent->ImageFiles[index] != imageFile) {
      m->Material().GetTexture()->Image()->LoadFromFile(imageFile);
      FContent->ImageFiles[index] = imageFile;
      FContent->ImageFlags[index] = 1;
    }
  }
  return m;
}

void TXMaterialLibraryInterface::DeleteMaterial(int index) {
  if (!IsValidIndex(index)) return;
  FContent->Library->Materials().Delete(index);
  // Later entries must move down with their materials: deleting index 1 of 3 brings both the
  // material and the entry of index 2 to 1.
  if (static_cast<size_t>(index) < FContent->ImageFiles.size()) {
    FContent->ImageFiles.erase(FContent->ImageFiles.begin() + index);
    FContent->ImageFlags.erase(FContent->ImageFlags.begin() + index);
  }
}

TKVRLibMaterial* TXMaterialLibraryInterface::GetMaterialByName(const std::string& name) {
  return FContent->Library->LibMaterialByName(name);
}

TKVRLibMaterial* TXMaterialLibraryInterface::GetMaterial(int index) const {
  return IsValidIndex(index) ? FContent->Library->Materials().GetItems(index) : nullptr;
}

int TXMaterialLibraryInterface::IndexOfMaterial(const std::string& name) {
  return FContent->Library->Materials().IndexOfName(name);
}

std::string TXMaterialLibraryInterface::GetMaterialName(int index) const {
  TKVRLibMaterial* m = GetMaterial(index);
  return m != nullptr ? m->Name() : std::string();
}

bool TXMaterialLibraryInterface::IsValidIndex(int index) const { return index >= 0 && index < GetCountMaterials(); }

int TXMaterialLibraryInterface::GetCountMaterials() const { return FContent->Library->Materials().Count(); }

// ---- Files -------------------------------------------------------------------------------------------

void TXMaterialLibraryInterface::LoadFromFile(const std::string& fileName) {
  // A missing file returns before LoadFromStream's Clear, so the present materials and link
  // survive.
  if (!FileStreamExists(fileName)) return;
  if (std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmFileLoad)) LoadFromStream(*stream);
}

void TXMaterialLibraryInterface::SaveToFile(const std::string& fileName) {
  SaveFile(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

// Replaces the materials with those of the sections that have a Material child with a name; other
// sections are skipped. Each name is looked up first, so a repeated one loads into the material
// already made.
void TXMaterialLibraryInterface::LoadFromStream(TStream& stream) {
  Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  doc.LoadFromStream(&stream);
  for (TKVRParserStruct* section : doc.Sections()) {
    const TKVRParserStruct* m = section->FindChild("Material");
    if (m == nullptr || !m->PathExists("name")) continue;
    const std::string name = m->ReadString("name", {});
    TKVRLibMaterial* lib = m->ReadString("LibTextureName", {}).empty()
                               ? GetOrAddMaterial(name, m->ReadString("Texture.Image", {}))
                               : GetOrAddMaterial(name, {});
    lib->Material().LoadFromParserStruct(m);
    LoadLibMaterialPlacement(*lib, m);
    lib->Tag = m->ReadInteger("Tag", 0);
    const std::string texture2 = m->ReadString("Texture2Name", "[nil]");
    if (!IsNoTexture2Name(texture2)) {
      // The second texture's material may stand later in the file, so it is made here by name. If
      // A names B before B's section is read, B gets its index now and its own section later fills
      // that same material.
      GetOrAddMaterial(texture2, {});
      lib->SetTexture2Name(texture2);
    }
    LoadLibMaterialShaderTexEx(*lib, m);
  }
  // Loading leaves no material marked, so AllocateRequestedHandles passes over them until they are
  // marked.
  ClearRequested();
  UpdateLinks();
}

void TXMaterialLibraryInterface::SaveToStream(TStream& stream) {
  TKVRParserEx doc;
  doc.SetWriting(true);
  TKVRLibMaterials& materials = FContent->Library->Materials();
  for (int i = 0; i < materials.Count(); ++i) {
    TKVRParserStruct* section = doc.AddSection(nullptr);
    SaveLibMaterialToParserStruct(*materials.GetItems(i), section->ForceChild("Material"), "name");
  }
  doc.SaveToStream(&stream);
}

void TXMaterialLibraryInterface::SetFileNameMaterialLibrary(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return;
  LoadFromFile(fileName);
  // Set after the load, because the Clear within it empties the name.
  FFileNameMaterialLibrary = fileName;
}

// ---- Links ---------------------------------------------------------------------------------------------

void TXMaterialLibraryInterface::Leave(TXMaterialLibraryInterface* target) { std::erase(target->FLinked, this); }

// A target makes this interface share the target's content; null gives a linked interface an empty
// content of its own, while an unlinked one keeps what it has. Material pointers into an owned
// content are invalid once it is dropped.
void TXMaterialLibraryInterface::SetLinkToMaterialLibraryInterface(TXMaterialLibraryInterface* target) {
  if (target != nullptr) {
    // A link that leads back to this interface would share a library nobody owns.
    for (TXMaterialLibraryInterface* t = target; t != nullptr; t = t->FLinkTarget) {
      // This also refuses a link to itself. With A linked to B and B to C, linking C to A walks A,
      // B, C and returns with nothing changed.
      if (t == this) return;
    }
    if (FLinkTarget != nullptr) {
      Leave(FLinkTarget);
    } else {
      // Interfaces linked to this one still point at the freed content until UpdateLinks below
      // gives them the new one, so nothing may use them in between.
      FOwn.reset();
    }
    FLinkTarget = target;
    // The pointer is copied, not looked up through the chain: with A linked to B and B to C, all
    // three hold C's content. This is why a change must be passed on by UpdateLinks.
    FContent = target->FContent;
    FFileNameMaterialLibrary = target->FFileNameMaterialLibrary;
  } else {
    if (FLinkTarget != nullptr) {
      FOwn = std::make_unique<TContent>();
      FContent = FOwn.get();
      Leave(FLinkTarget);
    }
    FLinkTarget = nullptr;
    FFileNameMaterialLibrary.clear();
  }
  UpdateLinks();
}

// Copies the link, not the content: if other is linked to L, this one links to L as well; if other
// is unlinked, this one is unlinked too and sees nothing of other's materials.
void TXMaterialLibraryInterface::AssignLink(const TXMaterialLibraryInterface* other) {
  if (other == nullptr) return;
  SetLinkToMaterialLibraryInterface(other->FLinkTarget);
}

void TXMaterialLibraryInterface::UpdateLinks() {
  if (FLinkTarget != nullptr &&
      std::find(FLinkTarget->FLinked.begin(), FLinkTarget->FLinked.end(), this) == FLinkTarget->FLinked.end()) {
    FLinkTarget->FLinked.push_back(this);
  }
  // A copy is walked because each relinked interface takes itself off FLinked and adds itself
  // again. Relinking runs UpdateLinks there too, so a change reaches the whole chain below; it
  // ends because links that lead back are refused.
  const std::vector<TXMaterialLibraryInterface*> linked = FLinked;
  for (TXMaterialLibraryInterface* other : linked) {
    if (other->FLinkTarget == this) other->SetLinkToMaterialLibraryInterface(this);
  }
}

void TXMaterialLibraryInterface::UpdateLinksWhenDestroying() {
  if (FLinkTarget != nullptr) Leave(FLinkTarget);
  const std::vector<TXMaterialLibraryInterface*> linked = FLinked;
  for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
    // Each unlinked interface starts over with an empty library and takes itself off FLinked,
    // hence the copy.
    if ((*it)->FLinkTarget == this) (*it)->SetLinkToMaterialLibraryInterface(nullptr);
  }
  FLinked.clear();
}

// ---- Texture handles -------------------------------------------------------------------------------------

void TXMaterialLibraryInterface::AllocateHandles() {
  TKVRLibMaterials& materials = FContent->Library->Materials();
  for (int i = materials.Count() - 1; i >= 0; --i) {
    TKVRLibMaterial* m = materials.GetItems(i);
    TKVRTexture* texture = m->Material().GetTexture();
    if (!texture->IsHandleAllocated()) {
      texture->GetHandle();
      m->SetRequested(true);
    }
  }
}

void TXMaterialLibraryInterface::AllocateRequestedHandles() {
  TKVRLibMaterials& materials = FContent->Library->Materials();
  for (int i = 0; i < materials.Count(); ++i) {
    TKVRLibMaterial* m = materials.GetItems(i);
    if (m->Requested()) m->Material().GetTexture()->GetHandle();
  }
}

void TXMaterialLibraryInterface::DestroyHandles() {
  TKVRLibMaterials& materials = FContent->Library->Materials();
  for (int i = 0; i < materials.Count(); ++i) {
    TKVRLibMaterial* m = materials.GetItems(i);
    m->Material().GetTexture()->DestroyHandles();
    // Without this reset a later AllocateRequestedHandles would ask for the destroyed handles
    // again.
    m->SetRequested(false);
  }
}

void TXMaterialLibraryInterface::ClearRequested() {
  TKVRLibMaterials& materials = FContent->Library->Materials();
  for (int i = 0; i < materials.Count(); ++i) materials.GetItems(i)->SetRequested(false);
}

// ---- Collection items --------------------------------------------------------------------------------------

TXMaterialLibraryInterfaceItem::TXMaterialLibraryInterfaceItem(TCollection* collection)
    : TCollectionItem(collection), FInterface(std::make_unique<TXMaterialLibraryInterface>()) {
  MaterialLibraryInterfaceName = Format("MaterialLibraryInterface%d", collection != nullptr ? collection->Count() : 1);
}

TXMaterialLibraryInterfaceItem::~TXMaterialLibraryInterfaceItem() = default;

void TXMaterialLibraryInterfaceItem::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TXMaterialLibraryInterfaceItem*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  if (other == this) return;
  MaterialLibraryInterfaceName = other->MaterialLibraryInterfaceName;
  FFileName = other->FFileName;
  FLoaded = other->FLoaded;
  FInterface->AssignLink(other->FInterface.get());
}

void TXMaterialLibraryInterfaceItem::SetMaterialLibraryInterfaceFileName(const std::string& value) {
  // A change of letter case alone is not stored. A new name is loaded at once if the item is
  // loaded; otherwise it waits for Load.
  if (SameText(value, FFileName)) return;
  FFileName = value;
  if (FLoaded) Load();
}

void TXMaterialLibraryInterfaceItem::SetMaterialLibraryInterface(const TXMaterialLibraryInterface* value) {
  FInterface->AssignLink(value);
}

void TXMaterialLibraryInterfaceItem::SetMaterialLibraryInterfaceLoaded(bool value) {
  if (value == FLoaded) return;
  if (value) {
    // Load sets FLoaded itself, so with the file missing the item stays unloaded and setting true
    // again makes a new attempt.
    Load();
  } else {
    Unload();
  }
}

bool TXMaterialLibraryInterfaceItem::Load() {
  if (!FileStreamExists(FFileName)) {
    FLoaded = false;
    return false;
  }
  FInterface->SetFileNameMaterialLibrary(FFileName);
  FLoaded = true;
  return true;
}

// FFileName stays, so the item can be loaded again. Clear also drops a link, and the library
// linked to keeps its materials.
void TXMaterialLibraryInterfaceItem::Unload() {
  FLoaded = false;
  FInterface->Clear();
}

void TXMaterialLibraryInterfaceItem::DestroyHandles() { FInterface->DestroyHandles(); }

// ---- Collection ------------------------------------------------------------------------------------------------

TXMaterialLibraryInterfaceCollection::TXMaterialLibraryInterfaceCollection()
    : TCollection(TCollection::ItemClassOf<TXMaterialLibraryInterfaceItem>()) {}

TXMaterialLibraryInterfaceItem* TXMaterialLibraryInterfaceCollection::GetItems(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return static_cast<TXMaterialLibraryInterfaceItem*>(Items(index));
}

TXMaterialLibraryInterfaceItem* TXMaterialLibraryInterfaceCollection::FindByName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(GetItems(i)->MaterialLibraryInterfaceName, name)) return GetItems(i);
  }
  return nullptr;
}

TKVRLibMaterial* TXMaterialLibraryInterfaceCollection::GetMaterialByName(const std::string& interfaceName,
                                                                         const std::string& materialName) {
  TXMaterialLibraryInterfaceItem* item = FindByName(interfaceName);
  return item != nullptr ? item->MaterialLibraryInterface().GetMaterialByName(materialName) : nullptr;
}

void TXMaterialLibraryInterfaceCollection::LoadFromFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return;
  if (std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmFileLoad)) LoadFromStream(*stream);
}

// Adds to the items already present instead of replacing them. A section without a name leaves the
// one the item's constructor made.
void TXMaterialLibraryInterfaceCollection::LoadFromStream(TStream& stream) {
  TKVRParserEx doc;
  doc.SetWriting(false);
  doc.LoadFromStream(&stream);
  for (TKVRParserStruct* section : doc.Sections()) {
    TXMaterialLibraryInterfaceItem* item = Add();
    if (section->PathExists("MaterialLibraryInterfaceName")) {
      item->MaterialLibraryInterfaceName = section->ReadString("MaterialLibraryInterfaceName", {});
    }
    if (section->PathExists("MaterialLibraryInterfaceFileName")) {
      item->SetMaterialLibraryInterfaceFileName(section->ReadString("MaterialLibraryInterfaceFileName", {}));
    }
  }
}

void TXMaterialLibraryInterfaceCollection::SaveToFile(const std::string& fileName) {
  SaveFile(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

// Only the two names are written; the loaded state and the materials are not part of this file.
void TXMaterialLibraryInterfaceCollection::SaveToStream(TStream& stream) {
  TKVRParserEx doc;
  doc.SetWriting(true);
  for (int i = 0; i < Count(); ++i) {
    TKVRParserStruct* section = doc.AddSection(nullptr);
    section->WriteString("MaterialLibraryInterfaceName", GetItems(i)->MaterialLibraryInterfaceName);
    section->WriteString("MaterialLibraryInterfaceFileName", GetItems(i)->MaterialLibraryInterfaceFileName());
  }
  doc.SaveToStream(&stream);
}

void TXMaterialLibraryInterfaceCollection::UnloadAll() {
  for (int i = 0; i < Count(); ++i) GetItems(i)->Unload();
}

void TXMaterialLibraryInterfaceCollection::DestroyHandles() {
  for (int i = 0; i < Count(); ++i) GetItems(i)->DestroyHandles();
}

}  // namespace kvr
