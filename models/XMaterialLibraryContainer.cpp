/*
 * Fills a material library from a structured text document and keeps beside it the image name each
 * material was made from. The two lists are paired by index: AddMaterial appends to both, and
 * SetMaterialImage compares with the stored name to decide on a reload. LoadFromStream turns each
 * usable section into a material through AddMaterial, then lays the section's properties over it.
 * AddMaterial and SetMaterialImage open the name that ExistingImage resolved but store the name as
 * it was given.
 */
#include "models/XMaterialLibraryContainer.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

namespace {

// The image name confined to the data folder, the archives or the user folder, when that file
// exists; empty otherwise (a refused name is logged once by the confining routine).
std::string ExistingImage(const std::string& imageFile) {
  if (imageFile.empty()) return {};
  std::string resolved;
  if (!ConfineFileName(imageFile, resolved) || !FileStreamExists(resolved)) return {};
  return resolved;
}

}  // namespace

TXMaterialLibraryContainer::TXMaterialLibraryContainer() : FMaterialLibrary(std::make_unique<TKVRMaterialLibrary>()) {}

// Defined here because the header only forward-declares TKVRMaterialLibrary, and the unique_ptr
// needs the complete type to delete it.
TXMaterialLibraryContainer::~TXMaterialLibraryContainer() = default;

void TXMaterialLibraryContainer::Assign(const TXMaterialLibraryContainer& source) {
  if (&source == this) return;
  FMaterialLibrary->SetMaterials(source.FMaterialLibrary->Materials());
  FImageNames = source.FImageNames;
}

void TXMaterialLibraryContainer::Clear() {
  FImageNames.clear();
  FMaterialLibrary->Materials().Clear();
}

int TXMaterialLibraryContainer::IndexOfMaterial(const std::string& name) {
  TKVRLibMaterials& materials = FMaterialLibrary->Materials();
  for (int i = 0; i < materials.Count(); ++i)
    if (SameText(materials.GetItems(i)->Name(), name)) return i;
  return -1;
}

TKVRLibMaterial* TXMaterialLibraryContainer::AddMaterial(const std::string& name, const std::string& imageFile) {
  if (TKVRLibMaterial* known = FMaterialLibrary->LibMaterialByName(name)) return known;
  const std::string resolved = ExistingImage(imageFile);
  // Returning before the library is touched means a failed image adds to neither list, so their
  // indexes stay paired.
  if (resolved.empty()) return nullptr;
  TKVRLibMaterial* lib = FMaterialLibrary->AddTextureMaterial(name, resolved);
  lib->Material().GetTexture()->SetTextureMode(tmModulate);
  lib->Material().GetTexture()->SetEnabled(true);
  // The name as given, not the resolved one, since SetMaterialImage compares it with what its
  // caller passes.
  FImageNames.push_back(imageFile);
  return lib;
}

TKVRLibMaterial* TXMaterialLibraryContainer::SetMaterialImage(const std::string& name, const std::string& imageFile) {
  const int index = IndexOfMaterial(name);
  if (index < 0) return AddMaterial(name, imageFile);
  TKVRLibMaterial* lib = FMaterialLibrary->Materials().GetItems(index);
  const std::string resolved = ExistingImage(imageFile);
  // A library filled elsewhere may hold materials beyond the names; those get a name now.
  if (FImageNames.size() <= static_cast<size_t>(index)) FImageNames.resize(index + 1);
  // With index 4 and two stored names the list has just grown to five, the new ones empty, so an
  // existing file counts as changed and is loaded. When the file does not resolve, image and
  // stored name both stay as they were.
  if (!resolved.empty() && imageFile != FImageNames[index]) {
    lib->Material().GetTexture()->Image()->LoadFromFile(resolved);
    FImageNames[index] = imageFile;
  }
  return lib;
}

void TXMaterialLibraryContainer::LoadFromStream(TStream* stream) {
  // Done before the checks, so a null or unreadable stream leaves the library without materials.
  FMaterialLibrary->Materials().Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  if (stream == nullptr || !doc.LoadFromStream(stream)) return;
  for (TKVRParserStruct* section : doc.Sections()) {
    const TKVRParserStruct* m = section->FindChild("Material");
    if (m == nullptr || !m->PathExists("name")) continue;
    const std::string imageFile = m->ReadString("Texture.Image", {});
    // A repeated name returns the material made earlier, and this section's settings are then
    // applied to that one.
    TKVRLibMaterial* lib = AddMaterial(m->ReadString("name", {}), imageFile);
    if (lib == nullptr) continue;
    if (m->PathExists("Tag")) lib->Tag = m->ReadInteger("Tag", 0);
    // The material's reader opens the image it names: it gets the confined name.
    TKVRParserEx copy;
    // The section read is const, so the confined image name is written into a separate copy of it.
    TKVRParserStruct* own = copy.AddSection(nullptr);
    own->AssignStruct(m, true);
    const std::string resolved = ExistingImage(imageFile);
    if (!resolved.empty()) own->WriteString("Texture.Image", resolved);
    lib->Material().LoadFromParserStruct(own);
    // Offset, scale and the atlas rectangle (skipped when the atlas has no size).
    LoadLibMaterialPlacement(*lib, m);
    const std::string texture2 = m->ReadString("Texture2Name", "[nil]");
    if (!IsNoTexture2Name(texture2)) {
      SetMaterialImage(texture2, {});
      lib->SetTexture2Name(texture2);
    }
  }
}

void TXMaterialLibraryContainer::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  LoadFromStream(stream.get());
}

}  // namespace kvr
