/*
 * Keeps textures that materials share by name, and reads and writes them as a parser file with one
 * section per texture. Each library texture counts its users: AddUser and RemoveUser must be
 * paired, because the count reaching zero is what destroys the texture's handles. Materials given
 * as users are also listed, so that the destructor can tell them the texture is going.
 */
#include "render/materials/KVRTextureLibrary.h"

#include <algorithm>

#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRMaterial.h"

namespace kvr {

TKVRLibTexture::TKVRLibTexture(TCollection* collection)
    : TCollectionItem(collection), FTexture(std::make_unique<TKVRTexture>(this)) {}

TKVRLibTexture::~TKVRLibTexture() {
  // Materials that use the texture keep its name and forget the texture.
  const std::vector<TKVRMaterial*> materials = std::move(FMaterials);
  // The list is emptied before the calls, so a RemoveUser made from within LibTextureDestroyed
  // finds nothing to erase and cannot disturb the loop.
  FMaterials.clear();
  for (TKVRMaterial* m : materials) m->LibTextureDestroyed(this);
}

void TKVRLibTexture::AddUser(TKVRMaterial* material) {
  ++FUserCount;
  if (material != nullptr) FMaterials.push_back(material);
}

void TKVRLibTexture::RemoveUser(TKVRMaterial* material) {
  if (material != nullptr) {
    if (auto it = std::find(FMaterials.begin(), FMaterials.end(), material); it != FMaterials.end()) FMaterials.erase(it);
  }
  // A surplus call stops here, so the count never goes below 0. From 2 users, the first call
  // leaves 1 and the handles; the second reaches 0 and destroys them.
  if (FUserCount <= 0) return;
  if (--FUserCount == 0) FTexture->DestroyHandles();
}

bool TKVRLibTexture::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return false;
  Name = node->ReadString("LibTextureName", {});
  return FTexture->LoadFromParserStruct(node);
}

bool TKVRLibTexture::SaveToParserStruct(TKVRParserStruct* node) {
  if (node == nullptr) return false;
  node->WriteString("LibTextureName", Name);
  return FTexture->SaveToParserStruct(node);
}

TKVRTextureLibrary::TKVRTextureLibrary(TPersistent* owner)
    : TOwnedCollection(owner, TCollection::ItemClassOf<TKVRLibTexture>()) {}

TKVRLibTexture* TKVRTextureLibrary::Add() {
  auto* item = static_cast<TKVRLibTexture*>(TCollection::Add());
  item->Name = Format("libtexture%d", Count());
  return item;
}

int TKVRTextureLibrary::IndexOfName(const std::string& name) const {
  for (int i = Count() - 1; i >= 0; --i) {
    if (SameText(GetItems(i)->Name, name)) return i;
  }
  return -1;
}

TKVRLibTexture* TKVRTextureLibrary::GetLibTextureByName(const std::string& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? nullptr : GetItems(i);
}

bool TKVRTextureLibrary::LoadFromFile(const std::string& fileName) {
  Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  const bool loaded = doc.LoadFromFile(fileName);
  if (loaded) {
    // Add has already given a libtextureN name, but the load overwrites it, with an empty one when
    // the section has no LibTextureName.
    for (TKVRParserStruct* section : doc.Sections()) Add()->LoadFromParserStruct(section);
  }
  FFileName = fileName;
  return loaded;
}

bool TKVRTextureLibrary::SaveToFile(const std::string& fileName) {
  TKVRParserEx doc;
  doc.SetWriting(true);
  for (int i = 0; i < Count(); ++i) GetItems(i)->SaveToParserStruct(doc.AddSection(nullptr));
  const bool saved = doc.SaveToFile(fileName);
  FFileName = fileName;
  return saved;
}

void TKVRTextureLibrary::DestroyHandles() {
  for (int i = Count() - 1; i >= 0; --i) GetItems(i)->Texture().DestroyHandles();
}

}  // namespace kvr
