/*
 * Keeps the look of a surface (face properties, blending, culling, options and textures), puts it
 * into the GL state cache before drawing and takes it back afterwards. A material bound to a
 * library material hands drawing over to that one; otherwise ApplyStates and ApplyTextures work
 * from its own fields. Library materials and library textures are looked up by name, and a name
 * that finds nothing is kept, so that a library set later can still bind it. Changes are reported
 * through NotifyChange or NotifyMappingChange, whose target depends on the owner. The last part
 * reads and writes the fields as component streams and as structured text.
 */
#include "render/materials/KVRMaterial.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/game/XTypes.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterialExtra.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureLibrary.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRScene.h"

namespace kvr {

// Names for the structured text form. An entry's index is the value of its enum constant, so the
// order here must follow the enum.
const std::string_view KVRBlendingModeNames[6] = {"bmOpaque",      "bmTransparency", "bmAdditive",
                                                  "bmAlphaTest50", "bmAlphaTest100", "bmModulate"};
const std::string_view KVRFaceCullingNames[3] = {"fcBufferDefault", "fcCull", "fcNoCull"};
const std::string_view KVRMaterialOptionNames[2] = {"moIgnoreFog", "moNoLighting"};

// The front face lives as long as the material and is used without a null check. The back face,
// the own texture and the extra units are made when first asked for.
TKVRMaterial::TKVRMaterial(TPersistent* owner)
    : TKVRUpdateAbleObject(owner), FFrontProperties(std::make_unique<TKVRFaceProperties>(this)) {}

TKVRMaterial::~TKVRMaterial() {
  // The library entries hold this material as a user, so it leaves them before its own parts are
  // freed.
  if (FLibMaterial != nullptr) {
    FLibMaterial->DetachUser(this);
    FLibMaterial->UnbindMaterial(this);
  }
  FLibMaterial = nullptr;
  if (FLibTexture != nullptr) FLibTexture->RemoveUser(this);
  FLibTexture = nullptr;
  FTextureEx.reset();
  FTexture.reset();
  FBackProperties.reset();
  FFrontProperties.reset();
}

// ---- Notices ----------------------------------------------------------------------------------------

void TKVRMaterial::NotifyChange(TObject* sender) {
  // A notice that arrives while an update is open is dropped here.
  if (UpdateCount() != 0) return;
  // A change in a library material's own material concerns the materials that use it, so it is
  // broadcast to them and does not go through the base class.
  if (auto* lib = dynamic_cast<TKVRLibMaterial*>(GetOwner())) {
    lib->BroadcastChange();
    if (OnNotifyChange) OnNotifyChange(this);
    return;
  }
  TKVRUpdateAbleObject::NotifyChange(sender);
}

void TKVRMaterial::NotifyMappingChange() {
  // A mapping change can alter texture coordinates, so a scene object has to treat it as a change
  // of its structure. A library material passes it to its users, and for other owners it counts as
  // a plain change. Only that last way is held back by an open update here.
  if (auto* object = dynamic_cast<TKVRBaseSceneObject*>(GetOwner())) {
    object->StructureChanged();
  } else if (auto* lib = dynamic_cast<TKVRLibMaterial*>(GetOwner())) {
    lib->BroadcastMappingChange();
  } else {
    NotifyChange(this);
  }
}

// ---- Faces and modes ---------------------------------------------------------------------------------

TKVRFaceProperties& TKVRMaterial::BackProperties() {
  // Asking is enough to create the back face, and DefineProperties stores BackProperties from then
  // on unless a library material is bound.
  if (!FBackProperties) FBackProperties = std::make_unique<TKVRFaceProperties>(this);
  return *FBackProperties;
}

void TKVRMaterial::SetFrontProperties(const TKVRFaceProperties& value) {
  FFrontProperties->Assign(&value);
  NotifyChange(this);
}

void TKVRMaterial::SetBackProperties(const TKVRFaceProperties& value) {
  BackProperties().Assign(&value);
  NotifyChange(this);
}

void TKVRMaterial::SetBlendingMode(TBlendingMode value) {
  if (value == FBlendingMode) return;
  FBlendingMode = value;
  NotifyChange(this);
}

void TKVRMaterial::SetMaterialOptions(TMaterialOptions value) {
  if (value == FMaterialOptions) return;
  FMaterialOptions = value;
  NotifyChange(this);
}

void TKVRMaterial::SetFaceCulling(TFaceCulling value) {
  if (value == FFaceCulling) return;
  FFaceCulling = value;
  NotifyChange(this);
}

// ---- Textures ------------------------------------------------------------------------------------------

TKVRTexture* TKVRMaterial::GetTexture() {
  // A bound library texture comes first; otherwise the own texture is made on demand, so the
  // caller gets a texture in either case. Use PrimaryTexture to look without creating one.
  if (FLibTexture != nullptr) return &FLibTexture->Texture();
  if (!FTexture) {
    FTexture = std::make_unique<TKVRTexture>(this);
    // A library material's textures look their files up through the library.
    if (auto* lib = dynamic_cast<TKVRLibMaterial*>(GetOwner())) {
      FTexture->OnTextureNeeded = [lib](TObject*, std::string& fileName) { lib->TextureNeeded(fileName); };
    }
  }
  return FTexture.get();
}

void TKVRMaterial::SetTexture(const TKVRTexture* value) {
  // While a library texture is bound, GetTexture would return the shared one and the Assign below
  // would change it for its other users, so the call is ignored.
  if (FLibTexture != nullptr) return;
  if (value == nullptr) {
    FTexture.reset();
    return;
  }
  GetTexture()->Assign(value);
}

TKVRTexture* TKVRMaterial::PrimaryTexture() const {
  // The order of the two tests does not matter: binding a library texture frees the own one, and
  // GetTexture makes no own one while the binding lasts. Null means that neither exists.
  if (FTexture) return FTexture.get();
  return FLibTexture != nullptr ? &FLibTexture->Texture() : nullptr;
}

TKVRTextureEx& TKVRMaterial::GetTextureEx() {
  if (!FTextureEx) FTextureEx = std::make_unique<TKVRTextureEx>(this);
  return *FTextureEx;
}

void TKVRMaterial::SetTextureEx(const TKVRTextureEx& value) {
  GetTextureEx().Assign(&value);
  NotifyChange(this);
}

bool TKVRMaterial::ResolvePendingLibrary() {
  // The library read by name: among the components of the holder's owners (the loaded root).
  auto* holder = dynamic_cast<TComponent*>(GetOwner());
  // The search starts at the holder's owner and climbs, so the nearest owner that has a library of
  // that name wins. An owner that is no component gives false at once. On failure the pending name
  // stays for a later try.
  for (TComponent* c = holder != nullptr ? holder->Owner() : nullptr; c != nullptr; c = c->Owner()) {
    if (auto* lib = dynamic_cast<TKVRMaterialLibrary*>(c->FindComponent(FPendingLibraryName))) {
      FPendingLibraryName.clear();
      // This also looks FLibMaterialName up again, so a material name read before its library was
      // known is bound here.
      SetMaterialLibrary(lib);
      return true;
    }
  }
  return false;
}

void TKVRMaterial::PrepareTextureEx() {
  // Loading is over: a library name that still names nothing leaves the material without one.
  if (!FPendingLibraryName.empty() && !ResolvePendingLibrary()) FPendingLibraryName.clear();
  if (FTextureEx) FTextureEx->PrepareTextureEx();
}

// When true, ApplyTextures and UnApplyTextures work on the extra units and leave the primary
// texture alone.
bool TKVRMaterial::ExtraUnitZeroEnabled() const { return FTextureEx && FTextureEx->UnitTextureEnabled(0); }

TKVRTextureLibrary* TKVRMaterial::GetTextureLibrary() const {
  // A library set on this material itself goes before one it follows through its material library
  // or its owner.
  if (FTextureLibrary != nullptr) return FTextureLibrary;
  // A set material library ends the search, whatever texture library it answers with.
  if (FMaterialLibrary) return FMaterialLibrary->TextureLibrary();
  // A library material's material follows the library it belongs to.
  if (auto* lib = dynamic_cast<TKVRLibMaterial*>(GetOwner()); lib != nullptr && lib->MaterialLibrary() != nullptr) {
    return lib->MaterialLibrary()->TextureLibrary();
  }
  return nullptr;
}

void TKVRMaterial::SetTextureLibrary(TKVRTextureLibrary* value) {
  // Null is let through even when nothing is set, so that the name lookup at the end runs again
  // against the library the material follows.
  if (value == FTextureLibrary && value != nullptr) return;
  // Cleared first, so that GetTextureLibrary below answers with the library the material would
  // follow without one of its own.
  FTextureLibrary = nullptr;
  // Kept only when it is not the one the material follows anyway.
  if (value != GetTextureLibrary()) FTextureLibrary = value;
  // The kept name may mean another entry, or none, in the library now in force.
  SetLibTextureName(FLibTextureName);
}

void TKVRMaterial::SetLibTextureName(const std::string& value) {
  TKVRTextureLibrary* library = GetTextureLibrary();
  TKVRLibTexture* found = library != nullptr ? library->GetLibTextureByName(value) : nullptr;
  // Stored before the early return, so a name without a match survives and can be bound once a
  // library has it.
  FLibTextureName = value;
  if (found == FLibTexture) return;
  if (FLibTexture != nullptr) FLibTexture->RemoveUser(this);
  FLibTexture = found;
  if (found != nullptr) {
    found->AddUser(this);
    // The own texture gives way to the shared one and is not brought back: after unbinding,
    // GetTexture starts with a new one.
    FTexture.reset();
  }
  NotifyChange(this);
}

void TKVRMaterial::SetLibTexture(TKVRLibTexture* value) {
  // Without a texture library in reach the call does nothing, even for null.
  if (GetTextureLibrary() == nullptr || value == FLibTexture) return;
  if (FLibTexture != nullptr) FLibTexture->RemoveUser(this);
  FLibTexture = value;
  if (value != nullptr) {
    value->AddUser(this);
    FTexture.reset();
    // The name follows the entry, since streams store the name and later lookups use it.
    FLibTextureName = value->Name;
  } else {
    FLibTextureName.clear();
  }
  NotifyChange(this);
}

void TKVRMaterial::LibTextureDestroyed(TKVRLibTexture* texture) {
  // The entry is going away, so the pointer is dropped without RemoveUser. FLibTextureName stays,
  // and a later lookup can bind a new entry of that name.
  if (texture != FLibTexture) return;
  FLibTexture = nullptr;
  NotifyChange(this);
}

// ---- Library binding -------------------------------------------------------------------------------------

void TKVRMaterial::Rebind(TKVRLibMaterial* value) {
  // The old entry is left before the new one is joined. RegUserEnabled decides only about the user
  // list; the bind and unbind calls are made either way.
  if (FLibMaterial != nullptr) {
    if (RegUserEnabled) FLibMaterial->DetachUser(this);
    FLibMaterial->UnbindMaterial(this);
  }
  if (value != nullptr) {
    if (RegUserEnabled) value->AttachUser(this);
    value->BindMaterial(this);
  }
  FLibMaterial = value;
  // Sent after FLibMaterial is set, so that listeners see the new binding. With NotifyTexEnabled
  // off, no notice goes out from here.
  if (NotifyTexEnabled) NotifyMappingChange();
}

TKVRMaterialLibrary* TKVRMaterial::MaterialLibrary() const { return FMaterialLibrary.Get(); }

void TKVRMaterial::SetMaterialLibrary(TKVRMaterialLibrary* value) {
  if (value == FMaterialLibrary) return;
  FMaterialLibrary = value;
  // Looks the kept name up in the new library. With a null library nothing is found, so the
  // material is unbound but remembers the name.
  SetLibMaterialName(FLibMaterialName);
}

void TKVRMaterial::SetLibMaterialName(const std::string& value) {
  TKVRLibMaterial* found = FMaterialLibrary ? FMaterialLibrary->LibMaterialByName(value) : nullptr;
  // Kept even when nothing was found: a stream may deliver the name before the library, and
  // SetMaterialLibrary then repeats the lookup.
  FLibMaterialName = value;
  if (found != FLibMaterial) Rebind(found);
}

void TKVRMaterial::SetLibMaterial(TKVRLibMaterial* value) {
  // A library material can be set only while a material library is set.
  if (!FMaterialLibrary || value == FLibMaterial) return;
  Rebind(value);
  // Set after Rebind, so listeners notified from there still read the former name.
  FLibMaterialName = value != nullptr ? value->Name() : std::string();
}

void TKVRMaterial::DropLibrary() {
  // Unlike SetMaterialLibrary(nullptr), this forgets the material name and sends no notice of its
  // own. FLibTextureName is kept.
  if (FLibMaterial != nullptr) {
    FLibMaterial->DetachUser(this);
    FLibMaterial->UnbindMaterial(this);
  }
  FMaterialLibrary = nullptr;
  FLibMaterialName.clear();
  FLibMaterial = nullptr;
  if (FLibTexture != nullptr) FLibTexture->RemoveUser(this);
  FLibTexture = nullptr;
}

// ---- Assign ------------------------------------------------------------------------------------------------

void TKVRMaterial::Assign(const TPersistent* source) {
  // A source of another type is left to the base class.
  const auto* other = dynamic_cast<const TKVRMaterial*>(source);
  if (other == nullptr) {
    TKVRUpdateAbleObject::Assign(source);
    return;
  }
  if (other == this) return;
  if (other->FBackProperties) {
    BackProperties().Assign(other->FBackProperties.get());
  } else {
    // A source without back properties leaves this material without them too, so no old values
    // remain.
    FBackProperties.reset();
  }
  FFrontProperties->Assign(other->FFrontProperties.get());
  FBlendingMode = other->FBlendingMode;
  FMaterialOptions = other->FMaterialOptions;
  if (other->FTexture) {
    // With a library texture bound, GetTexture would return the shared texture, and assigning to
    // it would change its other users.
    if (FLibTexture == nullptr) GetTexture()->Assign(other->FTexture.get());
  } else {
    FTexture.reset();
  }
  FFaceCulling = other->FFaceCulling;
  // The library goes first, because the name on the next line is looked up in it.
  SetMaterialLibrary(other->FMaterialLibrary.Get());
  SetLibMaterialName(other->FLibMaterialName);
  if (other->FTextureEx) {
    GetTextureEx().Assign(other->FTextureEx.get());
  } else {
    GetTextureEx().Clear();
  }
  // Copied after the rebinding above, which therefore still ran under this material's former
  // flags.
  RegUserEnabled = other->RegUserEnabled;
  NotifyTexEnabled = other->NotifyTexEnabled;
  // Comes after the material library, because SetTextureLibrary compares the value with the
  // texture library followed through it. The texture name then needs the library settled here.
  SetTextureLibrary(other->FTextureLibrary);
  SetLibTextureName(other->FLibTextureName);
  NotifyChange(this);
}

// ---- Drawing -------------------------------------------------------------------------------------------------

void TKVRMaterial::ApplyCulling(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Back properties are applied only when culling ends up off, since culled back faces are not
  // drawn. With culling already on, it is switched off for fcNoCull, or for fcBufferDefault when
  // the buffer does not cull.
  if (states.IsEnabled(capCullFace)) {
    if (FFaceCulling == fcNoCull || (FFaceCulling == fcBufferDefault && !rci.BufferFaceCulling)) {
      states.Disable(capCullFace);
      BackProperties().Apply(states, GL_BACK);
    }
    return;
  }
  // Culling is off at this point: it is either switched on, or stays off and the back faces get
  // their properties.
  switch (FFaceCulling) {
    case fcCull:
      states.Enable(capCullFace);
      break;
    case fcNoCull:
      BackProperties().Apply(states, GL_BACK);
      break;
    case fcBufferDefault:
      if (rci.BufferFaceCulling) {
        states.Enable(capCullFace);
      } else {
        BackProperties().Apply(states, GL_BACK);
      }
      break;
  }
}

void TKVRMaterial::ApplyFaceProperties(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Reads the lighting state as it is now, so ApplyStates has to switch lighting off before
  // calling this.
  if (states.IsEnabled(capLighting)) {
    FFrontProperties->Apply(states, GL_FRONT);
  } else {
    FFrontProperties->ApplyUnlit(states, GL_FRONT);
  }
  ApplyCulling(rci);
}

void TKVRMaterial::ApplyStates(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Must come before ApplyFaceProperties, which chooses between lit and unlit values by this
  // state. The counter goes up only when lighting was really switched off here, and UnApplyStates
  // uses it to switch lighting on again.
  if (HasOption(moNoLighting) && states.IsEnabled(capLighting)) {
    states.Disable(capLighting);
    ++rci.LightingDisabledCounter;
  }
  ApplyFaceProperties(rci);
  // With IgnoreBlending set, blending and alpha test stay as the caller left them.
  if (!rci.IgnoreBlending) {
    switch (FBlendingMode) {
      case bmOpaque:
        states.Disable(capBlend);
        states.Disable(capAlphaTest);
        break;
      case bmTransparency:
        states.Enable(capBlend);
        // No alpha function is set for the blended modes: they rely on the "greater than 0" that
        // UnApplyStates puts back after the alpha test modes. Under it, fragments with alpha 0 are
        // dropped.
        states.Enable(capAlphaTest);
        // Result = source * alpha + target * (1 - alpha): source 1.0 with alpha 0.25 over 0.4
        // gives 0.25 + 0.3 = 0.55.
        states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
        break;
      case bmAdditive:
        states.Enable(capBlend);
        states.Enable(capAlphaTest);
        // The target is kept in full: source 0.6 with alpha 0.5 over 0.3 gives 0.3 + 0.3 = 0.6.
        states.SetBlendFunc(blendSrcAlpha, blendOne);
        break;
      case bmAlphaTest50:
        states.Disable(capBlend);
        states.Enable(capAlphaTest);
        // The limit itself passes: alpha 0.5 is drawn and 0.49 is dropped. No blending is needed,
        // as a fragment is drawn whole or not at all.
        states.SetAlphaFunc(testGreaterEqual, 0.5f);
        break;
      case bmAlphaTest100:
        states.Disable(capBlend);
        states.Enable(capAlphaTest);
        states.SetAlphaFunc(testGreaterEqual, 1.0f);
        break;
      case bmModulate:
        states.Enable(capBlend);
        states.Enable(capAlphaTest);
        // Result = source * target: 0.5 over 0.8 gives 0.4, so white leaves the target unchanged
        // and black blackens it.
        states.SetBlendFunc(blendDstColor, blendZero);
        break;
    }
  }
  if (HasOption(moIgnoreFog) && states.IsEnabled(capFog)) {
    states.Disable(capFog);
    ++rci.FogDisabledCounter;
  }
}

void TKVRMaterial::ApplyTextures(TRenderContextInfo& rci) {
  TKVRTexture* primary = PrimaryTexture();
  // Without a primary texture the extra units are not applied either, even if unit 0 is enabled.
  // UnApplyTextures makes the same test, so the two stay paired.
  if (primary == nullptr) return;
  if (FTextureEx && ExtraUnitZeroEnabled()) {
    if (FTextureEx->Count() > 0) FTextureEx->Apply(rci);
    return;
  }
  primary->Apply(rci);
}

void TKVRMaterial::UnApplyStates(TRenderContextInfo& rci) {
  TKVRStateCache& states = *rci.GLStates;
  // Puts back the alpha function the blended modes count on. Blending, alpha test and culling are
  // left as they are; the next ApplyStates sets them for its own material.
  if (FBlendingMode == bmAlphaTest50 || FBlendingMode == bmAlphaTest100) states.SetAlphaFunc(testGreater, 0.0f);
  if (HasOption(moNoLighting) && rci.LightingDisabledCounter > 0) {
    // Lighting returns when the count reaches 0: one switch-off in ApplyStates makes it 1, and
    // this step takes it to 0 and enables lighting.
    if (--rci.LightingDisabledCounter == 0) states.Enable(capLighting);
  }
  if (HasOption(moIgnoreFog) && rci.FogDisabledCounter > 0) {
    if (--rci.FogDisabledCounter == 0) states.Enable(capFog);
  }
}

// Undoes exactly what ApplyTextures did: the extra units when they were applied in place of the
// primary texture, else the primary texture (own or library).
void TKVRMaterial::UnApplyTextures(TRenderContextInfo& rci) {
  TKVRTexture* primary = PrimaryTexture();
  if (primary == nullptr) return;
  if (FTextureEx && ExtraUnitZeroEnabled()) {
    FTextureEx->UnApply(rci);
    return;
  }
  primary->UnApply(rci);
}

void TKVRMaterial::Apply(TRenderContextInfo& rci) {
  // A bound library material replaces this one completely; none of the own states or textures are
  // used. The binding must not change before UnApply, or UnApply would undo the states of another
  // material.
  if (FLibMaterial != nullptr) {
    FLibMaterial->Apply(rci);
    return;
  }
  ApplyStates(rci);
  ApplyTextures(rci);
}

bool TKVRMaterial::UnApply(TRenderContextInfo& rci) {
  // The library material's answer is passed on; a material drawn from its own fields answers
  // false.
  if (FLibMaterial != nullptr) return FLibMaterial->UnApply(rci);
  UnApplyStates(rci);
  UnApplyTextures(rci);
  return false;
}

void TKVRMaterial::ApplyNoTexture(TRenderContextInfo& rci) {
  if (FLibMaterial != nullptr) {
    // Goes to the library entry's inner material instead of its Apply, so that its textures stay
    // out. Pair it with UnApplyNoTexture, which takes the same way.
    FLibMaterial->Material().ApplyNoTexture(rci);
    return;
  }
  ApplyStates(rci);
}

bool TKVRMaterial::UnApplyNoTexture(TRenderContextInfo& rci) {
  if (FLibMaterial != nullptr) return FLibMaterial->Material().UnApplyNoTexture(rci);
  UnApplyStates(rci);
  return false;
}

void TKVRMaterial::DestroyHandles() {
  // Only the own texture is touched; a library texture may be in use by other materials.
  if (FTexture) FTexture->DestroyHandles();
}

bool TKVRMaterial::Blended() const {
  if (FLibMaterial != nullptr) return FLibMaterial->Material().Blended();
  // The alpha test modes do not count, because ApplyStates switches blending off for them.
  return FBlendingMode == bmTransparency || FBlendingMode == bmAdditive || FBlendingMode == bmModulate;
}

TKVRTexture* TKVRMaterial::EffectivePrimaryTexture() {
  // Either way the texture is created if there was none, in the library entry's material when one
  // is bound.
  if (FLibMaterial != nullptr) return FLibMaterial->Material().GetTexture();
  return GetTexture();
}

int32_t TKVRMaterial::TextureWidth() {
  if (FLibMaterial == nullptr) return GetTexture()->UploadedWidth();
  // The library material's scale counts, rounded to the nearest whole number with halves away from
  // zero: 256 * 0.5 gives 128, and 5 * 0.5 = 2.5 gives 3. An own texture is reported unscaled.
  return static_cast<int32_t>(
      std::lround(FLibMaterial->Material().GetTexture()->UploadedWidth() * FLibMaterial->TextureScale().X()));
}

int32_t TKVRMaterial::TextureHeight() {
  if (FLibMaterial == nullptr) return GetTexture()->UploadedHeight();
  return static_cast<int32_t>(
      std::lround(FLibMaterial->Material().GetTexture()->UploadedHeight() * FLibMaterial->TextureScale().Y()));
}

// ---- Component streams ------------------------------------------------------------------------------------

namespace {

// The names again, as the C strings the published-property helpers are given. Index equals enum
// value here too, so a new constant needs an entry in both sets of tables.
constexpr const char* KBlendingModeIdents[6] = {"bmOpaque",      "bmTransparency", "bmAdditive",
                                                "bmAlphaTest50", "bmAlphaTest100", "bmModulate"};
constexpr const char* KFaceCullingIdents[3] = {"fcBufferDefault", "fcCull", "fcNoCull"};
constexpr const char* KMaterialOptionIdents[2] = {"moIgnoreFog", "moNoLighting"};
constexpr const char* KPolygonModeIdents[3] = {"pmFill", "pmLines", "pmPoints"};

// Collects the declarations an object makes, to find one by name.
class TCollectingFiler final : public TFiler {
public:
  // Nothing is read or written through this filer: a declaration is only recorded with its read
  // procedure, while its write procedure and stored flag are dropped.
  TCollectingFiler(TStream& stream, TPersistent* root) : TFiler(stream, 0) { SetRoot(root); }
  void DefineProperty(std::string_view name, const TReaderProc& readData, const TWriterProc&, bool) override {
    Properties.push_back({std::string(name), readData, {}});
  }
  void DefineBinaryProperty(std::string_view name, const TStreamProc& readData, const TStreamProc&, bool) override {
    Properties.push_back({std::string(name), {}, readData});
  }
  void FlushBuffer() override {}
  // One of the two procedures is set, depending on which Define call made the record; the other
  // stays empty and so tells the kind.
  struct TDefinition {
    std::string Name;
    TReaderProc Read;
    TStreamProc ReadStream;
  };
  // Compares without regard to case. The pointer leads into Properties and is no longer valid once
  // another declaration is added.
  const TDefinition* Find(const std::string& name) const {
    for (const TDefinition& d : Properties)
      if (SameText(d.Name, name)) return &d;
    return nullptr;
  }
  std::vector<TDefinition> Properties;
};

}  // namespace

void TKVRMaterial::DefineFaceProperties(TFiler& filer, const std::string& prefix, bool back, bool stored) {
  // Called when a value is read, not when it is declared, so the back face is made only if the
  // stream has a property for it.
  auto face = [this, back]() -> TKVRFaceProperties& { return back ? BackProperties() : *FFrontProperties; };
  // Null for a back face that does not exist. Callers pass stored as true only when the face
  // exists, which is why the stored conditions below may use the pointer.
  TKVRFaceProperties* current = back ? FBackProperties.get() : FFrontProperties.get();
  // The order must match the choice by index in the lambda below.
  const char* colors[4] = {"Ambient", "Diffuse", "Emission", "Specular"};
  for (int i = 0; i < 4; ++i) {
    auto color = [i](TKVRFaceProperties& f) -> TKVRColor& {
      return i == 0 ? f.Ambient() : i == 1 ? f.Diffuse() : i == 2 ? f.Emission() : f.Specular();
    };
    DefinePublishedVector(filer, prefix + "." + colors[i] + ".Color",
                          current != nullptr ? color(*current).Color() : TVector4f{}, stored,
                          [face, color](const TVector4f& v) { color(face()).SetColorVector(v); });
  }
  const std::string shininess = prefix + ".Shininess", polygonMode = prefix + ".PolygonMode";
  // Reading keeps the low 8 bits and does not clamp: 300 becomes 44. The default of 1 is not
  // written.
  DefinePublishedInteger(filer, shininess.c_str(), current != nullptr ? current->Shininess() : 1,
                         stored && current->Shininess() != 1,
                         [face](int32_t v) { face().SetShininess(static_cast<TShininess>(v & 0xFF)); });
  DefinePublishedEnum(filer, polygonMode.c_str(), KPolygonModeIdents, current != nullptr ? current->PolygonMode() : 0,
                      stored && current->PolygonMode() != pmFill,
                      [face](int v) { face().SetPolygonMode(static_cast<TPolygonMode>(v)); });
}

void DefineStringProperty(TFiler& filer, const char* name, const std::string& value,
                          std::function<void(const std::string&)> set) {
  // The writer holds its own copy of the value. An empty string is not stored, so reading then
  // leaves the setter uncalled.
  filer.DefineProperty(
      name, [set = std::move(set)](TReader& reader) { set(reader.ReadString()); },
      [value](TWriter& writer) { writer.WriteString(value); }, !value.empty());
}

void DefineItemCollection(TFiler& filer, const char* name, const TCollection* current,
                          std::function<TCollection&()> get) {
  // The collection is fetched through get only when the property is read, so declaring it creates
  // nothing. The writer may use current because the property is stored only when current is set
  // and has items.
  filer.DefineProperty(
      name,
      [get = std::move(get), name = std::string(name)](TReader& reader) {
        if (reader.ReadValue() != vaCollection) throw EReadError("Property " + name + ": a collection expected");
        TCollection& collection = get();
        // The items read replace those already there.
        collection.Clear();
        while (!reader.EndOfList()) {
          reader.ReadListBegin();
          reader.ReadProperties(*collection.Add());
        }
        reader.ReadListEnd();
      },
      [current](TWriter& writer) {
        writer.WriteCollection(*current, [](TWriter& w, TCollectionItem& item) { item.DefineProperties(w); });
      },
      current != nullptr && current->Count() > 0);
}

// Without an own texture nothing is written, and a stream that holds texture properties makes the
// texture when the first one is read: each read finds the property among the declarations of the
// texture as it is then.
void TKVRMaterial::DefineTexturePropertiesOnDemand(TFiler& filer) {
  // A texture without an owner, used only to learn which properties a texture declares; the
  // material still has none.
  TKVRTexture probe(nullptr);
  TStream& stream = filer.Stream();
  TPersistent* root = filer.Root();
  TCollectingFiler names(stream, root);
  probe.DefineProperties(names);
  for (const TCollectingFiler::TDefinition& d : names.Properties) {
    auto current = [this, &stream, root, name = d.Name]() {
      // Shared ownership, because def points into this filer's list. The caller holds both until
      // the read procedure has returned.
      auto found = std::make_shared<TCollectingFiler>(stream, root);
      GetTexture()->DefineProperties(*found);
      const TCollectingFiler::TDefinition* def = found->Find(name);
      if (def == nullptr) throw EReadError("Property Texture." + name + " does not exist");
      return std::make_pair(found, def);
    };
    // An empty Read marks a binary property, which has to be declared as one again.
    if (d.Read) {
      filer.DefineProperty(
          d.Name, [current](TReader& reader) {
            auto [keep, def] = current();
            def->Read(reader);
          },
          {}, false);
    } else {
      filer.DefineBinaryProperty(
          d.Name, [current](TStream& stream) {
            auto [keep, def] = current();
            def->ReadStream(stream);
          },
          {}, false);
    }
  }
}

void TKVRMaterial::DefineProperties(TFiler& filer) {
  TKVRUpdateAbleObject::DefineProperties(filer);
  // With a library material bound, the own look is not drawn, so faces, blending mode and texture
  // are not stored.
  const bool own = FLibMaterial == nullptr;
  DefineFaceProperties(filer, "BackProperties", true, own && FBackProperties != nullptr);
  DefinePublishedEnum(filer, "BlendingMode", KBlendingModeIdents, FBlendingMode, own && FBlendingMode != bmOpaque,
                      [this](int v) { SetBlendingMode(static_cast<TBlendingMode>(v)); });
  // Stored whether or not a library material is bound, as MaterialOptions is.
  DefinePublishedEnum(filer, "FaceCulling", KFaceCullingIdents, FFaceCulling, FFaceCulling != fcBufferDefault,
                      [this](int v) { SetFaceCulling(static_cast<TFaceCulling>(v)); });
  DefineFaceProperties(filer, "FrontProperties", false, own);
  // The own texture, declared before LibTextureName: a library texture found while reading frees
  // the own texture, which must not happen before its properties are in.
  if (own && FLibTexture == nullptr) {
    TPrefixedFiler texture(filer, "Texture");
    if (FTexture) {
      FTexture->DefineProperties(texture);
    } else {
      DefineTexturePropertiesOnDemand(texture);
    }
  }
  // Written before MaterialLibrary, so on reading the lookup may find nothing yet; the kept name
  // is bound when the library is set.
  DefineStringProperty(filer, "LibMaterialName", FLibMaterialName, [this](const std::string& v) { SetLibMaterialName(v); });
  DefineStringProperty(filer, "LibTextureName", FLibTextureName, [this](const std::string& v) { SetLibTextureName(v); });
  filer.DefineProperty(
      "MaterialLibrary",
      [this](TReader& reader) {
        const std::string name = reader.ReadIdent();
        FPendingLibraryName.clear();
        // "nil" means no library. Another name may belong to a component not loaded yet; it then
        // stays pending until PrepareTextureEx tries once more.
        if (SameText(name, "nil")) {
          SetMaterialLibrary(nullptr);
        } else {
          FPendingLibraryName = name;
          ResolvePendingLibrary();
        }
      },
      [this](TWriter& writer) { writer.WriteIdent(FMaterialLibrary->Name()); },
      FMaterialLibrary && !FMaterialLibrary->Name().empty());
  // The extra units as a collection of items with their own properties.
  DefineItemCollection(filer, "TextureEx", FTextureEx.get(), [this]() -> TCollection& { return GetTextureEx(); });
  // A set with one bit per option, in the order of the names; the mask 3 keeps the two bits that
  // have one.
  DefinePublishedSet(filer, "MaterialOptions", KMaterialOptionIdents, FMaterialOptions, FMaterialOptions != 0,
                     [this](unsigned v) { SetMaterialOptions(static_cast<TMaterialOptions>(v & 3)); });
}

// ---- Structured text -----------------------------------------------------------------------------------------

bool TKVRMaterial::SaveToParserStruct(TKVRParserStruct* node) {
  if (node == nullptr) return false;
  // The material library and the library material's name have no entry in this form.
  node->WriteString("BlendingMode", EnumValueToName(KVRBlendingModeNames, FBlendingMode));
  node->WriteString("FaceCulling", EnumValueToName(KVRFaceCullingNames, FFaceCulling));
  TKVRParserStruct* options = node->ForceChild("MaterialOptions");
  options->WriteBoolean(KVRMaterialOptionNames[moIgnoreFog], HasOption(moIgnoreFog));
  options->WriteBoolean(KVRMaterialOptionNames[moNoLighting], HasOption(moNoLighting));
  node->WriteString("LibTextureName", FLibTextureName);
  // A texture is written only without a library texture name. This line and the next create the
  // own texture and the back face if they are missing, so saving can change what the material
  // holds.
  if (FLibTextureName.empty()) GetTexture()->SaveToParserStruct(node->ForceChild("Texture"));
  BackProperties().SaveToParserStruct(node->ForceChild("BackProperties"));
  FFrontProperties->SaveToParserStruct(node->ForceChild("FrontProperties"));
  return true;
}

bool TKVRMaterial::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return false;
  // The present value is passed as the fallback for a name that matches no mode.
  SetBlendingMode(NameToValue(KVRBlendingModeNames, node->ReadString("BlendingMode", {}), FBlendingMode));
  SetFaceCulling(NameToValue(KVRFaceCullingNames, node->ReadString("FaceCulling", {}), FFaceCulling));
  // Starts from none, so options that are absent from the node, or a missing list, end up switched
  // off.
  TMaterialOptions options = 0;
  if (const TKVRParserStruct* list = node->FindChild("MaterialOptions")) {
    for (const TKVRParserStruct* child : list->Children()) {
      const int index = EnumNameToOrdinal(KVRMaterialOptionNames, child->Name(), -1);
      // Unknown names give -1 and are skipped. A found index is turned into its bit, so two true
      // entries add up to both options.
      if (index >= 0 && child->GetAsBoolean()) options |= MaterialOptionBit(static_cast<TMaterialOption>(index));
    }
  }
  SetMaterialOptions(options);
  // Read before the texture, since the name decides whether the Texture node is used at all.
  SetLibTextureName(node->ReadString("LibTextureName", {}));
  if (FLibTextureName.empty()) GetTexture()->LoadFromParserStruct(node->FindChild("Texture"));
  // Without this node the back face is neither created nor changed.
  if (const TKVRParserStruct* back = node->FindChild("BackProperties")) BackProperties().LoadFromParserStruct(back);
  if (const TKVRParserStruct* front = node->FindChild("FrontProperties")) FFrontProperties->LoadFromParserStruct(front);
  return true;
}

}  // namespace kvr
