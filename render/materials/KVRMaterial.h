#pragma once
// TKVRMaterial: what a scene object (or a library material, or any drawer) sets up the GL state with
// before drawing and restores afterwards. It holds its own settings (front and back faces, blending,
// face culling, options, a texture and extra texture units) or names a library material of a material
// library, whose settings are then applied instead. Its texture may also come by name from a texture
// library. All state changes go through the render context's state cache.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "render/materials/KVRColor.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRLibMaterial;
class TKVRLibTexture;
class TKVRMaterialLibrary;
class TKVRParserStruct;
class TKVRTextureEx;
class TKVRTextureLibrary;
struct TRenderContextInfo;

enum TBlendingMode { bmOpaque, bmTransparency, bmAdditive, bmAlphaTest50, bmAlphaTest100, bmModulate };
// fcBufferDefault follows the render buffer's face culling.
enum TFaceCulling { fcBufferDefault, fcCull, fcNoCull };
enum TMaterialOption : uint8_t { moIgnoreFog, moNoLighting };
// A set of TMaterialOption: bit 0 moIgnoreFog, bit 1 moNoLighting.
using TMaterialOptions = uint8_t;
constexpr TMaterialOptions MaterialOptionBit(TMaterialOption o) { return static_cast<TMaterialOptions>(1u << o); }

// The value names as the structured text stores them, in value order.
extern const std::string_view KVRBlendingModeNames[6];
extern const std::string_view KVRFaceCullingNames[3];
extern const std::string_view KVRMaterialOptionNames[2];

// A collection property of a component stream: each item a list of the item's own properties,
// stored while current holds items. Reading clears the collection (made by collection() when first
// needed) and adds one item per stored item.
void DefineItemCollection(TFiler& filer, const char* name, const TCollection* current,
                          std::function<TCollection&()> collection);
// A string property of a component stream, stored while it is not empty.
void DefineStringProperty(TFiler& filer, const char* name, const std::string& value,
                          std::function<void(const std::string&)> set);

class TKVRMaterial : public TKVRUpdateAbleObject, public TKVRTextureOwner {
public:
  explicit TKVRMaterial(TPersistent* owner);
  ~TKVRMaterial() override;
  TKVRMaterial(const TKVRMaterial&) = delete;
  TKVRMaterial& operator=(const TKVRMaterial&) = delete;

  // Another material: every setting, the library bindings re-resolved by name; then a change notice.
  void Assign(const TPersistent* source) override;
  // To the owner: a scene object's NotifyChange, a library material's BroadcastChange, else the base.
  void NotifyChange(TObject* sender) override;
  // The texture mapping changed: a scene object owner rebuilds its structure, a library material
  // owner tells its users.
  void NotifyMappingChange();

  // ---- Faces ----
  TKVRFaceProperties& FrontProperties() { return *FFrontProperties; }
  // Made on first access.
  TKVRFaceProperties& BackProperties();
  bool HasBackProperties() const { return FBackProperties != nullptr; }
  void SetFrontProperties(const TKVRFaceProperties& value);
  void SetBackProperties(const TKVRFaceProperties& value);

  TBlendingMode BlendingMode() const { return FBlendingMode; }
  void SetBlendingMode(TBlendingMode value);
  TMaterialOptions MaterialOptions() const { return FMaterialOptions; }
  void SetMaterialOptions(TMaterialOptions value);
  bool HasOption(TMaterialOption o) const { return (FMaterialOptions & MaterialOptionBit(o)) != 0; }
  TFaceCulling FaceCulling() const { return FFaceCulling; }
  void SetFaceCulling(TFaceCulling value);

  // ---- Textures ----
  // The library texture's texture when one is set, else the own texture (made on first access).
  TKVRTexture* GetTexture();
  TKVRTexture& Texture() { return *GetTexture(); }
  // Whether the material has an own texture (without making one).
  bool HasOwnTexture() const { return FTexture != nullptr; }
  TKVRTexture* OwnTexture() const { return FTexture.get(); }
  // Ignored while a library texture is set; null frees the own texture, else the own texture is
  // assigned from the given one.
  void SetTexture(const TKVRTexture* value);
  // The extra texture units, made on first access.
  TKVRTextureEx& GetTextureEx();
  TKVRTextureEx* TextureExIfAny() const { return FTextureEx.get(); }
  void SetTextureEx(const TKVRTextureEx& value);
  // Every extra unit recomputes its texture matrix.
  void PrepareTextureEx();

  // The texture library set on the material, else the material library's.
  TKVRTextureLibrary* GetTextureLibrary() const;
  void SetTextureLibrary(TKVRTextureLibrary* value);
  const std::string& LibTextureName() const { return FLibTextureName; }
  void SetLibTextureName(const std::string& value);
  TKVRLibTexture* LibTexture() const { return FLibTexture; }
  void SetLibTexture(TKVRLibTexture* value);
  // The library texture in use goes: the material keeps its name and forgets it.
  void LibTextureDestroyed(TKVRLibTexture* texture);

  // ---- Library binding ----
  // Reads as none once the library is freed.
  TKVRMaterialLibrary* MaterialLibrary() const;
  void SetMaterialLibrary(TKVRMaterialLibrary* value);
  const std::string& LibMaterialName() const { return FLibMaterialName; }
  // Looked up by exact name (the found library material is marked requested); a name that finds
  // nothing stays stored and is resolved again when the library or the name is set.
  void SetLibMaterialName(const std::string& value);
  TKVRLibMaterial* LibMaterial() const { return FLibMaterial; }
  void SetLibMaterial(TKVRLibMaterial* value);
  // Register with the library material so that its change notices reach this material.
  bool RegUserEnabled = false;
  // A change of library material sends the texture-mapping notice.
  bool NotifyTexEnabled = false;
  // Forgets the material library, the library material and its name, and the library texture (the
  // library material is going away).
  void DropLibrary();

  // ---- Drawing ----
  // Apply and UnApply pair up on one render context; UnApply answers true when the caller must draw
  // again (a library material's shader wants another pass).
  void Apply(TRenderContextInfo& rci);
  bool UnApply(TRenderContextInfo& rci);
  void ApplyNoTexture(TRenderContextInfo& rci);
  bool UnApplyNoTexture(TRenderContextInfo& rci);
  // The face properties and the face culling only.
  void ApplyFaceProperties(TRenderContextInfo& rci);
  // Frees the GL name of the own texture.
  void DestroyHandles();
  // Transparent or additive or modulating (scene objects draw these after the opaque ones).
  bool Blended() const;
  // The library material's material's texture when bound, else GetTexture.
  TKVRTexture* EffectivePrimaryTexture();
  int32_t TextureWidth();
  int32_t TextureHeight();

  // Component streams: the faces, the blending mode and the own texture only without a library
  // material; the options, the face culling, the library names and the material library (a
  // reference by name, bound at the latest by PrepareTextureEx, which loaded objects call).
  void DefineProperties(TFiler& filer) override;

  // The Material node of the material library file, without the library keys.
  bool LoadFromParserStruct(const TKVRParserStruct* node);
  bool SaveToParserStruct(TKVRParserStruct* node);

  // TKVRTextureOwner.
  void NotifyTexMapChange(TObject*) override { NotifyMappingChange(); }

private:
  void ApplyStates(TRenderContextInfo& rci);
  void ApplyTextures(TRenderContextInfo& rci);
  void UnApplyStates(TRenderContextInfo& rci);
  void UnApplyTextures(TRenderContextInfo& rci);
  void ApplyCulling(TRenderContextInfo& rci);
  // The primary texture: the own one, else the library texture's.
  TKVRTexture* PrimaryTexture() const;
  bool ExtraUnitZeroEnabled() const;
  void Rebind(TKVRLibMaterial* value);
  bool ResolvePendingLibrary();
  void DefineTexturePropertiesOnDemand(TFiler& filer);
  void DefineFaceProperties(TFiler& filer, const std::string& prefix, bool back, bool stored);

  std::unique_ptr<TKVRFaceProperties> FFrontProperties;
  std::unique_ptr<TKVRFaceProperties> FBackProperties;
  std::unique_ptr<TKVRTexture> FTexture;
  std::unique_ptr<TKVRTextureEx> FTextureEx;
  TKVRTextureLibrary* FTextureLibrary = nullptr;
  std::string FLibTextureName;
  TKVRLibTexture* FLibTexture = nullptr;
  // Weak: a library freed while the material waits for a name to bind leaves no dangling pointer.
  TComponentRef<TKVRMaterialLibrary> FMaterialLibrary;
  std::string FLibMaterialName;
  TKVRLibMaterial* FLibMaterial = nullptr;
  TBlendingMode FBlendingMode = bmOpaque;
  TMaterialOptions FMaterialOptions = 0;
  TFaceCulling FFaceCulling = fcBufferDefault;
  // A material library named in a component stream before it was loaded itself.
  std::string FPendingLibraryName;
};

}  // namespace kvr
