#pragma once
// The texture library: a named collection of textures with a file of its own, which materials take
// their texture from by name (a material's LibTextureName). Each library texture counts the materials
// that use it and frees its GL name when the last one lets go.
#include <memory>
#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "render/materials/KVRTexture.h"

namespace kvr {

class TKVRMaterial;
class TKVRParserStruct;

class TKVRLibTexture : public TCollectionItem {
public:
  explicit TKVRLibTexture(TCollection* collection);
  ~TKVRLibTexture() override;

  std::string Name;
  TKVRTexture& Texture() { return *FTexture; }
  int32_t UserCount() const { return FUserCount; }
  // A material given counts as a user and is told when the library texture goes.
  void AddUser(TKVRMaterial* material = nullptr);
  // The last user gone frees the texture's GL name.
  void RemoveUser(TKVRMaterial* material = nullptr);
  std::string DisplayName() const override { return Name; }

  // A section of the texture library file: LibTextureName and the keys of the texture node.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node);

private:
  std::unique_ptr<TKVRTexture> FTexture;
  int32_t FUserCount = 0;
  std::vector<TKVRMaterial*> FMaterials;
};

class TKVRTextureLibrary : public TOwnedCollection {
public:
  explicit TKVRTextureLibrary(TPersistent* owner = nullptr);

  // A new texture named "libtexture" and the count after adding.
  TKVRLibTexture* Add();
  TKVRLibTexture* GetItems(int index) const { return static_cast<TKVRLibTexture*>(Items(index)); }
  // Without regard to case, searched from the last item; -1 / null when none.
  int IndexOfName(const std::string& name) const;
  TKVRLibTexture* GetLibTextureByName(const std::string& name) const;
  // The file of one unnamed section per texture. A file that cannot be read leaves the library empty.
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName);
  const std::string& FileName() const { return FFileName; }
  void DestroyHandles();

private:
  std::string FFileName;
};

}  // namespace kvr
