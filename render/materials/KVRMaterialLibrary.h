#pragma once
// The material library: a component owning named library materials. A library material adds to its
// material a texture offset and scale (loaded as the texture matrix, for texture atlases), a second
// texture taken from another library material of the library, a shader applied before, after or
// instead of the material, and texture references for GLSL programs. The library resolves texture
// files through its search folders and reads and writes the material library file (text) and its
// binary archive form.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlCollection.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TBinaryWriter;
class TKVRBoundedReader;
class TKVRGraphic;
class TKVRLibMaterials;
class TKVRMaterialLibrary;
class TStream;

// The hash library materials are found by: the name's length, then hash := byte + 2 * hash for
// every byte in order, wrapping at 32 bits.
uint32_t LibMaterialNameHash(const std::string& name);

class TKVRLibMaterial : public TCollectionItem, public TKVRLibMaterialLink {
public:
  explicit TKVRLibMaterial(TCollection* collection);
  ~TKVRLibMaterial() override;

  void Assign(const TPersistent* source) override;
  std::string DisplayName() const override { return FName; }
  // Component streams: Name, the material, Tag, the offset and scale, Texture2Name.
  void DefineProperties(TFiler& filer) override;

  const std::string& Name() const { return FName; }
  // A name another library material has becomes unique by a number appended (except while the
  // library is being loaded by component streaming).
  void SetName(const std::string& value);
  uint32_t NameHash() const { return FNameHash; }
  TKVRMaterial& Material() { return *FMaterial; }
  void SetMaterial(const TKVRMaterial& value) { FMaterial->Assign(&value); }
  int32_t Tag = 0;
  TKVRCoordinates& TextureOffset() { return *FTextureOffset; }
  TKVRCoordinates& TextureScale() { return *FTextureScale; }
  // All four components, then the texture matrix is recomputed.
  void SetTextureOffset(const TKVRCoordinates& value);
  void SetTextureScale(const TKVRCoordinates& value);
  // Identity when the offset is (0, 0, 0, 0) and the scale (1, 1, 1, 0); then a change notice.
  void RecomputeTextureMatrix();
  bool TextureMatrixIsIdentity() const { return FTextureMatrixIsIdentity; }
  const TMatrix4f& TextureMatrix() const { return FTextureMatrix; }

  // The library material whose texture is the second texture.
  const std::string& Texture2Name() const { return FTexture2Name; }
  void SetTexture2Name(const std::string& value);
  // Resolved on first need (with multitexturing) and kept; a name that finds nothing is cleared.
  TKVRLibMaterial* GetLibMaterial2();
  void SetLibMaterial2(TKVRLibMaterial* value);

  TKVRShader* Shader() const { return FShader; }
  void SetShader(TKVRShader* value);
  TKVRShaderTexEx& ShaderTexEx() { return *FShaderTexEx; }
  bool Requested() const { return FRequested; }
  // Also sets the mark on the library materials the shader texture references name.
  void SetRequested(bool value) override;

  // The objects told of changes: materials, library materials, update-able objects and components.
  void AttachUser(TObject* user);
  void DetachUser(TObject* user);
  const std::vector<TObject*>& Users() const { return FUsers; }
  void BroadcastChange() override;
  void BroadcastMappingChange();

  void Apply(TRenderContextInfo& rci);
  bool UnApply(TRenderContextInfo& rci);
  // With the given texture matrix in place of the own one, whatever the identity flag says.
  void ApplyWithTextureMatrix(TRenderContextInfo& rci, const TMatrix4f& matrix);
  bool UnApplyWithTextureMatrix(TRenderContextInfo& rci);
  void ApplyNoTexture(TRenderContextInfo& rci) { FMaterial->ApplyNoTexture(rci); }
  bool UnApplyNoTexture(TRenderContextInfo& rci) { return FMaterial->UnApplyNoTexture(rci); }

  void DestroyHandles();
  void PrepareForBuild() override;
  // The material's texture gets its GL name now when it is enabled.
  void PrepareTexture();

  TKVRLibMaterials* LibMaterials() const;
  TKVRMaterialLibrary* MaterialLibrary() const;

  // TKVRLibMaterialLink.
  TKVRLibMaterialLink* LinkedLibMaterialByName(const std::string& name) override;
  TKVRTexture* LinkedTexture() override { return FMaterial->GetTexture(); }
  const TMatrix4f* LinkedTextureMatrix() const override {
    return FTextureMatrixIsIdentity ? nullptr : &FTextureMatrix;
  }
  void ShaderDestroyed(TKVRShader* shader) override;

  // The texture of the material asks for its file: the library's event, then the search folders.
  void TextureNeeded(std::string& fileName);
  // Scene materials bound to this one whether or not they registered as users; each is released
  // when this library material goes, so that none keeps a pointer to it.
  void BindMaterial(TKVRMaterial* material);
  void UnbindMaterial(TKVRMaterial* material);

private:
  void DoApply(TRenderContextInfo& rci, const TMatrix4f* forcedMatrix);
  bool DoUnApply(TRenderContextInfo& rci);
  void DropLibMaterial2();

  std::string FName;
  uint32_t FNameHash = 0;
  std::unique_ptr<TKVRMaterial> FMaterial;
  std::unique_ptr<TKVRCoordinates> FTextureOffset;
  std::unique_ptr<TKVRCoordinates> FTextureScale;
  TMatrix4f FTextureMatrix = IdentityMatrix;
  bool FTextureMatrixIsIdentity = true;
  std::string FTexture2Name;
  TKVRLibMaterial* FLibMaterial2 = nullptr;
  TKVRShader* FShader = nullptr;
  std::unique_ptr<TKVRShaderTexEx> FShaderTexEx;
  bool FRequested = false;
  std::vector<TObject*> FUsers;
  std::vector<TKVRMaterial*> FBoundMaterials;
  bool FNotifying = false;
  // Apply loaded the texture matrix, which UnApply resets.
  bool FMatrixLoaded = false;
};

class TKVRLibMaterials : public TOwnedCollection {
public:
  explicit TKVRLibMaterials(TKVRMaterialLibrary* library);
  TKVRMaterialLibrary* Library() const { return FLibrary; }
  TKVRLibMaterial* GetItems(int index) const { return static_cast<TKVRLibMaterial*>(Items(index)); }
  void SetItems(int index, const TKVRLibMaterial& item) { GetItems(index)->Assign(&item); }
  TKVRLibMaterial* Add() { return static_cast<TKVRLibMaterial*>(TCollection::Add()); }
  // Exact, case-sensitive compare through the name hash; the one found is marked requested.
  TKVRLibMaterial* GetLibMaterialByName(const std::string& name);
  TKVRLibMaterial* GetLibMaterialByNameAndIndex(const std::string& name, int& index);
  int IndexOfName(const std::string& name);
  // The base when no library material has that name, else the base and the smallest free number
  // from 1. Every probe is a lookup by name.
  std::string UniqueMaterialName(const std::string& base);
  void PrepareForBuild();
  void DestroyHandles();
  void PrepareTextures();

private:
  TKVRMaterialLibrary* FLibrary;
};

class TKVRMaterialLibrary : public TKVRCadenceAbleComponent {
public:
  explicit TKVRMaterialLibrary(TComponent* owner = nullptr);
  ~TKVRMaterialLibrary() override;

  TKVRLibMaterials& Materials() { return *FMaterials; }
  void SetMaterials(const TKVRLibMaterials& value) { FMaterials->Assign(&value); }
  const std::string& TexturePaths() const { return FTexturePaths; }
  // Folders separated by ";": each trimmed, empty ones dropped, each ending in one backslash.
  void SetTexturePaths(const std::string& value);
  const std::vector<std::string>& TexturePathList() const { return FTexturePathList; }
  TTextureNeededEvent OnTextureNeeded;
  TKVRTextureLibrary* TextureLibrary() const { return FTextureLibrary; }
  void SetTextureLibrary(TKVRTextureLibrary* value);
  // The archive reader keeps the materials it finds by name instead of clearing the library.
  bool KeepMaterials = false;

  // Null on a null library.
  TKVRLibMaterial* LibMaterialByName(const std::string& name);
  // A library material whose texture takes the image file (a persistent image when persistent, a
  // DDS image for a DDS file, else a picture file image).
  TKVRLibMaterial* AddTextureMaterial(const std::string& name, const std::string& fileName, bool persistent = false);
  // A library material whose texture keeps a copy of the picture (a persistent image).
  TKVRLibMaterial* AddBitmapMaterial(const std::string& name, const TKVRGraphic& bitmap);
  void DestroyHandles();
  void FreeTextureNames();
  void Loaded() override;
  // Component streams: the materials (when there are any) and TexturePaths.
  void DefineProperties(TFiler& filer) override;

  // The material library file (text).
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);
  // The binary archive form, versions 0 to 2 read, 2 written. The reader reads the whole archive
  // before it changes the library: a damaged one raises EReadError and leaves the library as it was.
  void WriteToArchive(TBinaryWriter& writer);
  void ReadFromArchive(TKVRBoundedReader& reader);
  virtual void SaveToArchiveStream(TStream& stream);
  virtual void LoadFromArchiveStream(TStream& stream);

private:
  std::unique_ptr<TKVRLibMaterials> FMaterials;
  std::string FTexturePaths;
  std::vector<std::string> FTexturePathList;
  TKVRTextureLibrary* FTextureLibrary = nullptr;
};

// Pieces of the Material node shared by the readers and writers of material library files.
// Empty, "[nil]" and "null" (any case) name no second texture.
bool IsNoTexture2Name(const std::string& value);
// The library keys under the given name key, then the material's own keys.
void SaveLibMaterialToParserStruct(TKVRLibMaterial& lib, TKVRParserStruct* node, std::string_view nameKey);
// TextureOffset and TextureScale (3 components over (0, 0, 0, 0) and (1, 1, 1, 1)), then the atlas
// rectangle of TextureCoord when present (skipped without an atlas size).
void LoadLibMaterialPlacement(TKVRLibMaterial& lib, const TKVRParserStruct* node);
// The references of the ShaderTexEx child (none without it).
void LoadLibMaterialShaderTexEx(TKVRLibMaterial& lib, const TKVRParserStruct* node);

}  // namespace kvr
