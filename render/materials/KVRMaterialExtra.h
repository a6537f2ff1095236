#pragma once
// What extends a material beyond its one texture: further textures on texture units of their own,
// each with an offset and scale (TKVRTextureEx); references by name to other library materials whose
// textures a GLSL program samples on given units (TKVRShaderTexEx); and the base of the shaders a
// library material applies before, after or instead of its material (TKVRShader), which also takes
// part in the state cache's shader stack.
#include <memory>
#include <string>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlCollection.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRParserStruct;
class TKVRShader;
class TKVRVirtualHandle;
struct TRenderContextInfo;

// What the extra units and shaders need of a library material; the material library's materials
// implement it.
class TKVRLibMaterialLink {
public:
  virtual ~TKVRLibMaterialLink() = default;
  // The library material of that name in this one's library (exact compare), marked requested;
  // null when there is none.
  virtual TKVRLibMaterialLink* LinkedLibMaterialByName(const std::string& name) = 0;
  // The texture of the library material's material.
  virtual TKVRTexture* LinkedTexture() = 0;
  // The library material's texture matrix; null when it is the identity.
  virtual const TMatrix4f* LinkedTextureMatrix() const = 0;
  // Its mark of being used by something of the scene.
  virtual void SetRequested(bool value) = 0;
  virtual void PrepareForBuild() = 0;
  // A shader it uses changed: everything showing the material is told.
  virtual void BroadcastChange() = 0;
  // A shader it uses goes: the material drops it (its SetShader with none).
  virtual void ShaderDestroyed(TKVRShader* shader) = 0;
};

// ---- Extra texture units -----------------------------------------------------------------------------

class TKVRTextureExItem : public TCollectionItem, public TKVRTextureOwner {
public:
  explicit TKVRTextureExItem(TCollection* collection);
  ~TKVRTextureExItem() override;

  TKVRTexture& Texture() { return *FTexture; }
  void SetTexture(const TKVRTexture& texture);
  // The texture unit: 0 is unit 0; never below 0. At creation the item's collection ID.
  int32_t TextureIndex() const { return FTextureIndex; }
  void SetTextureIndex(int32_t value);
  TKVRCoordinates& TextureOffset() { return *FTextureOffset; }
  TKVRCoordinates& TextureScale() { return *FTextureScale; }
  void SetTextureOffset(const TKVRCoordinates& value);
  void SetTextureScale(const TKVRCoordinates& value);
  // The texture matrix of the offset and scale; the identity when they are (0, 0, 0, 0) and
  // (1, 1, 1, 0). Recomputed at every change of either.
  void RecomputeTextureMatrix();
  const TMatrix4f& TextureMatrix() const { return FTextureMatrix; }
  bool TextureMatrixIsIdentity() const { return FTextureMatrixIsIdentity; }
  bool Applied() const { return FApplied; }

  void Assign(const TPersistent* source) override;
  std::string DisplayName() const override;
  // Component streams: TextureIndex, the offset and scale (the matrix follows them), the texture.
  void DefineProperties(TFiler& filer) override;
  // The material's change and texture-mapping notices.
  void NotifyChange();
  void NotifyMappingChange();

  // Binds the texture on its unit with the item's matrix pushed on that unit's texture matrix; a
  // disabled texture is skipped.
  void Apply(TRenderContextInfo& rci);
  void UnApply(TRenderContextInfo& rci);

  // TKVRTextureOwner: the texture's notices reach the material.
  void NotifyTexMapChange(TObject*) override { NotifyMappingChange(); }
  bool IsTextureUnitItem() const override { return true; }
  void NotifyMaterialChange(TObject*) override { NotifyChange(); }

private:
  TPersistent* Material() const;
  std::unique_ptr<TKVRTexture> FTexture;
  int32_t FTextureIndex = 0;
  std::unique_ptr<TKVRCoordinates> FTextureOffset;
  std::unique_ptr<TKVRCoordinates> FTextureScale;
  TMatrix4f FTextureMatrix = IdentityMatrix;
  bool FTextureMatrixIsIdentity = false;
  bool FApplied = false;
};

class TKVRTextureEx : public TOwnedCollection {
public:
  // material: the owner, told of changes (a TKVRUpdateAbleObject) and of mapping changes (a
  // TKVRTextureOwner).
  explicit TKVRTextureEx(TPersistent* material);
  TKVRTextureExItem* GetItems(int index) const { return static_cast<TKVRTextureExItem*>(Items(index)); }
  TKVRTextureExItem* Add() { return static_cast<TKVRTextureExItem*>(TCollection::Add()); }
  // Some item on that unit has an enabled texture.
  bool UnitTextureEnabled(int index) const;
  void PrepareTextureEx();
  // Only with multitexturing. Units above 0 whose textures take the geometry's coordinates join the
  // units that receive them.
  void Apply(TRenderContextInfo& rci);
  void UnApply(TRenderContextInfo& rci);
};

// ---- Shader texture references -----------------------------------------------------------------------

class TKVRShaderTexEx;

class TKVRShaderTexExItem {
public:
  using TApplyEvent = std::function<void(TKVRShaderTexExItem* sender, TRenderContextInfo& rci)>;

  explicit TKVRShaderTexExItem(TKVRShaderTexEx* owner) : FOwner(owner) {}
  virtual ~TKVRShaderTexExItem() = default;

  const std::string& LibName() const { return FLibName; }
  // A new name drops the material found for the old one.
  void SetLibName(const std::string& value);
  // The library material of LibName, looked up once (and then kept); a name that finds nothing is
  // cleared. Without multitexturing only the kept one.
  TKVRLibMaterialLink* GetLibMaterial();
  // Marks the referenced material requested (or not).
  void SetRequested(bool value);
  int32_t TexIndex = 0;
  int32_t Tag = 0;
  TApplyEvent OnApply;
  bool Applied() const { return FApplied; }

  void Assign(const TKVRShaderTexExItem& source);
  // The referenced material's texture on unit TexIndex, with that material's texture matrix.
  void Apply(TRenderContextInfo& rci);
  void UnApply(TRenderContextInfo& rci);
  // The node of one reference: LibName, TexIndex, Tag.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node) const;
  void PrepareForBuild();

private:
  TKVRShaderTexEx* FOwner;
  std::string FLibName;
  TKVRLibMaterialLink* FLibMaterial = nullptr;
  bool FApplied = false;
};

class TKVRShaderTexEx {
public:
  // owner: the library material whose library the names are looked up in.
  explicit TKVRShaderTexEx(TKVRLibMaterialLink* owner) : FOwner(owner) {}
  virtual ~TKVRShaderTexEx() = default;
  TKVRLibMaterialLink* Owner() const { return FOwner; }

  void Assign(const TKVRShaderTexEx& source);
  void Clear() { FItems.clear(); }
  TKVRShaderTexExItem* GetItems(int index) const { return FItems[static_cast<size_t>(index)].get(); }
  TKVRShaderTexExItem* Add();
  int GetCount() const { return static_cast<int>(FItems.size()); }
  void SetRequested(bool value);
  // Only with multitexturing; only the references on units of the GLSL program in use (the state
  // cache's shader indices, units 0 to 7).
  void Apply(TRenderContextInfo& rci);
  void UnApply(TRenderContextInfo& rci);
  // The ShaderTexEx node: its child List holds one "*" item per reference.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node) const;
  void PrepareForBuild();

private:
  TKVRLibMaterialLink* FOwner;
  std::vector<std::unique_ptr<TKVRShaderTexExItem>> FItems;
};

// ---- Shaders --------------------------------------------------------------------------------------------

// When a library material applies its shader: before its material, after it, or instead of it.
enum TKVRShaderStyle : uint8_t { ssBeforeMaterial, ssAfterMaterial, ssReplaceMaterial };

// A derived shader that holds GL resources calls FinalizeResources in its own destructor: by the time
// this base is destroyed its DoFinalize is no longer the derived one.
class TKVRShader : public TKVRUpdateAbleComponent, public TKVRStateShader {
public:
  explicit TKVRShader(TComponent* owner = nullptr);
  ~TKVRShader() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TKVRShaderStyle ShaderStyle = ssAfterMaterial;
  // Change notices are ignored while it is not 0.
  int32_t UpdateCount = 0;
  bool Active() const { return FActive; }
  bool Initialized() const { return FInitialized; }
  TKVRVirtualHandle& Handle() const { return *FHandle; }

  // The library materials that use the shader, each once.
  void AttachUser(TKVRLibMaterialLink* user);
  void DetachUser(TKVRLibMaterialLink* user);
  const std::vector<TKVRLibMaterialLink*>& Users() const { return FUsers; }

  // Every user is told, then the GL resources go (they are made again at the next Apply).
  void NotifyChange(TObject* sender) override;
  void InitializeResources();
  void FinalizeResources();
  // Enabled: resources made when needed, then DoApply. Marks the shader active in any case.
  void Apply(TRenderContextInfo& rci, void* sender) override;
  // Disabled: false. Otherwise DoUnApply, whose true asks for another pass.
  bool UnApply(TRenderContextInfo& rci) override;
  bool Applied() const override { return FActive; }

  virtual void DoInitialize() {}
  virtual void DoApply(TRenderContextInfo& rci, void* sender) = 0;
  virtual bool DoUnApply(TRenderContextInfo& rci) = 0;
  virtual void DoFinalize() {}
  // The state cache never stacks a shader on itself.
  bool IsSame(const TKVRStateShader* other) const override { return other == this; }
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  virtual void EnableState(TKVRCapability state);
  virtual void DisableState(TKVRCapability state);
  virtual void TextureMappingModeChanged(int mode) { (void)mode; }
  int32_t GetUniformLocation(const std::string& name) override = 0;
  virtual int32_t GetAttribLocation(const std::string& name) = 0;

  // TKVRStateShader: the stack's calls go to the operations above.
  void DoSuspend() override { Suspend(); }
  void DoResume() override { Resume(); }
  void DoEnable(TKVRCapability state) override { EnableState(state); }
  void DoDisable(TKVRCapability state) override { DisableState(state); }
  void DoTextureMapping(int mode) override { TextureMappingModeChanged(mode); }

private:
  std::unique_ptr<TKVRVirtualHandle> FHandle;
  std::vector<TKVRLibMaterialLink*> FUsers;
  bool FEnabled = true;
  bool FActive = false;
  bool FInitialized = false;
};

}  // namespace kvr
