/*
 * Puts textures on further texture units for a material, lets shaders refer by name to the
 * textures of library materials, and runs the set-up and tear-down of shaders on a GL context. An
 * extra unit derives a texture matrix from its offset and scale, and passes its changes up to the
 * material that owns the collection. A shader reference looks its name up through the owning link
 * when first needed and keeps the result. Both note during Apply whether they took effect, and
 * UnApply trusts that note, so the two calls must pair up. A shader builds its resources at the
 * first enabled Apply and drops them when it changes, after telling its attached users.
 */
#include "render/materials/KVRMaterialExtra.h"

#include <algorithm>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlFormat.h"
#include "core/text/KVRParser.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

// ---- Extra texture units -----------------------------------------------------------------------------

TKVRTextureExItem::TKVRTextureExItem(TCollection* collection)
    : TCollectionItem(collection),
      FTexture(std::make_unique<TKVRTexture>(this)),
      FTextureIndex(ID()),
      FTextureOffset(std::make_unique<TKVRCoordinates>(this, TVector4f{0, 0, 0, 0}, csFree)),
      FTextureScale(std::make_unique<TKVRCoordinates>(this, TVector4f{1, 1, 1, 0}, csFree)) {
  FTextureOffset->OnNotifyChange = [this](TObject*) { RecomputeTextureMatrix(); };
  FTextureScale->OnNotifyChange = [this](TObject*) { RecomputeTextureMatrix(); };
}

TKVRTextureExItem::~TKVRTextureExItem() = default;

// The material is whatever owns the collection, so an item without a collection has none and its
// notices go nowhere.
TPersistent* TKVRTextureExItem::Material() const { return Collection() ? Collection()->GetOwner() : nullptr; }

void TKVRTextureExItem::NotifyChange() {
  if (auto* material = dynamic_cast<TKVRUpdateAbleObject*>(Material())) material->NotifyChange(this);
}

void TKVRTextureExItem::NotifyMappingChange() {
  if (auto* material = dynamic_cast<TKVRTextureOwner*>(Material())) material->NotifyTexMapChange(this);
}

void TKVRTextureExItem::SetTexture(const TKVRTexture& texture) {
  FTexture->Assign(&texture);
  NotifyChange();
}

// Negative values become 0, so -3 selects unit 0. There is no upper limit here.
void TKVRTextureExItem::SetTextureIndex(int32_t value) {
  FTextureIndex = std::max(0, value);
  NotifyChange();
}

void TKVRTextureExItem::SetTextureOffset(const TKVRCoordinates& value) {
  FTextureOffset->Assign(&value);
  // Recomputing here keeps the matrix right whether or not Assign itself fires the coordinates'
  // change callback.
  RecomputeTextureMatrix();
}

void TKVRTextureExItem::SetTextureScale(const TKVRCoordinates& value) {
  FTextureScale->Assign(&value);
  RecomputeTextureMatrix();
}

// Must run after each change of offset or scale, since Apply uses the stored result. It ends with
// a change notice, so callers need not send their own.
void TKVRTextureExItem::RecomputeTextureMatrix() {
  const TVector4f& o = FTextureOffset->AsVector();
  const TVector4f& s = FTextureScale->AsVector();
  // The default offset (0,0,0,0) and scale (1,1,1,0) count as identity, while a scale of (2,2,1,0)
  // builds a matrix. In the identity case FTextureMatrix keeps its old content, so test the flag
  // before reading it.
  FTextureMatrixIsIdentity =
      o.X == 0 && o.Y == 0 && o.Z == 0 && o.W == 0 && s.X == 1 && s.Y == 1 && s.Z == 1 && s.W == 0;
  if (!FTextureMatrixIsIdentity) FTextureMatrix = CreateScaleAndTranslationMatrix(s, o);
  NotifyChange();
}

void TKVRTextureExItem::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TKVRTextureExItem*>(source)) {
    if (other == this) return;
    FTexture->Assign(other->FTexture.get());
    FTextureIndex = other->FTextureIndex;
    FTextureOffset->Assign(other->FTextureOffset.get());
    FTextureScale->Assign(other->FTextureScale.get());
    // Also sends the one explicit notice that covers the texture and the index, which were copied
    // without their setters.
    RecomputeTextureMatrix();
    return;
  }
  TCollectionItem::Assign(source);
}

void TKVRTextureExItem::DefineProperties(TFiler& filer) {
  TCollectionItem::DefineProperties(filer);
  DefinePublishedInteger(filer, "TextureIndex", FTextureIndex, true, [this](int32_t v) { SetTextureIndex(v); });
  {
    TPrefixedFiler offset(filer, "TextureOffset", [this] { RecomputeTextureMatrix(); });
    FTextureOffset->DefineProperties(offset);
  }
  {
    TPrefixedFiler scale(filer, "TextureScale", [this] { RecomputeTextureMatrix(); });
    FTextureScale->DefineProperties(scale);
  }
  TPrefixedFiler texture(filer, "Texture");
  FTexture->DefineProperties(texture);
}

std::string TKVRTextureExItem::DisplayName() const { return Format("Tex [%d]", FTextureIndex); }

// Loads the texture matrix on the item's unit, then hands the texture to the call that fits the
// index. Index 0 uses Apply, index 1 the second-unit call, and index 2 calls ApplyOnUnit with 3,
// because that call counts units from one. The matrix argument is null as the matrix is already
// loaded here.
void TKVRTextureExItem::Apply(TRenderContextInfo& rci) {
  FApplied = false;
  // Leaving before the push keeps FApplied false, so UnApply does not pop a matrix that was never
  // pushed.
  if (FTexture->Disabled()) return;
  GL->glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(FTextureIndex));
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPushMatrix();
  if (FTextureMatrixIsIdentity) {
    GL->glLoadIdentity();
  } else {
    GL->glLoadMatrixf(&FTextureMatrix[0].X);
  }
  GL->glMatrixMode(GL_MODELVIEW);
  // Unit 0 is made active again before the texture is applied, and UnApply likewise ends on unit
  // 0.
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  if (FTextureIndex == 0) {
    FTexture->Apply(rci);
  } else if (FTextureIndex == 1) {
    FTexture->ApplyOnSecondUnit(rci, nullptr);
  } else {
    FTexture->ApplyOnUnit(FTextureIndex + 1, rci, nullptr);
  }
  FApplied = true;
}

void TKVRTextureExItem::UnApply(TRenderContextInfo& rci) {
  if (!FApplied) return;
  if (FTextureIndex == 0) {
    FTexture->UnApply(rci);
  } else if (FTextureIndex == 1) {
    FTexture->UnApplyOnSecondUnit(rci);
  } else {
    FTexture->UnApplyOnUnit(FTextureIndex + 1, rci);
  }
  // GL keeps a separate texture matrix stack for each unit, so the pop must select the unit that
  // Apply pushed on. FTextureIndex must therefore not change between the two calls.
  GL->glActiveTextureARB(GL_TEXTURE0_ARB + static_cast<GLenum>(FTextureIndex));
  GL->glMatrixMode(GL_TEXTURE);
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glActiveTextureARB(GL_TEXTURE0_ARB);
  FApplied = false;
}

TKVRTextureEx::TKVRTextureEx(TPersistent* material)
    : TOwnedCollection(material, TCollection::ItemClassOf<TKVRTextureExItem>()) {}

bool TKVRTextureEx::UnitTextureEnabled(int index) const {
  for (int i = 0; i < Count(); ++i) {
    TKVRTextureExItem* item = GetItems(i);
    if (item->TextureIndex() == index && item->Texture().Enabled()) return true;
  }
  return false;
}

void TKVRTextureEx::PrepareTextureEx() {
  // Each item sends its own change notice to the material, so three items mean three notices.
  for (int i = 0; i < Count(); ++i) GetItems(i)->RecomputeTextureMatrix();
}

void TKVRTextureEx::Apply(TRenderContextInfo& rci) {
  if (!KVRGLExtensions.ARB_multitexture) return;
  uint32_t units = 0;
  for (int i = 0; i < Count(); ++i) {
    TKVRTextureExItem* item = GetItems(i);
    item->Apply(rci);
    // Collects the units whose texture coordinates the user supplies: items applied on units 1 and
    // 3 give binary 1010, which is 10. Unit 0 is left out, and the limit of 32 keeps the shift
    // within the mask's width.
    if (item->Applied() && item->TextureIndex() > 0 && item->Texture().MappingMode() == tmmUser &&
        item->TextureIndex() < 32) {
      units |= 1u << item->TextureIndex();
    }
  }
  if (units != 0) AddTexUnitMask(units);
}

void TKVRTextureEx::UnApply(TRenderContextInfo& rci) {
  if (!KVRGLExtensions.ARB_multitexture) return;
  for (int i = 0; i < Count(); ++i) GetItems(i)->UnApply(rci);
}

// ---- Shader texture references -----------------------------------------------------------------------

void TKVRShaderTexExItem::SetLibName(const std::string& value) {
  // Setting the same name keeps the material already found; a new name drops it, and the lookup
  // waits until the material is needed.
  if (value == FLibName) return;
  FLibMaterial = nullptr;
  FLibName = value;
}

TKVRLibMaterialLink* TKVRShaderTexExItem::GetLibMaterial() {
  if (FLibName.empty() || !KVRGLExtensions.ARB_multitexture || FLibMaterial != nullptr) return FLibMaterial;
  TKVRLibMaterialLink* owner = FOwner ? FOwner->Owner() : nullptr;
  FLibMaterial = owner ? owner->LinkedLibMaterialByName(FLibName) : nullptr;
  // Clearing a name that finds nothing stops the lookup from being repeated at each draw. Without
  // multitexture the method returns earlier, so the name survives.
  if (FLibMaterial == nullptr) FLibName.clear();
  return FLibMaterial;
}

void TKVRShaderTexExItem::SetRequested(bool value) {
  // A mark is no use of the reference: a name that finds nothing yet (its material may come later
  // in the file being read) is kept instead of cleared.
  if (FLibMaterial == nullptr && !FLibName.empty() && KVRGLExtensions.ARB_multitexture) {
    TKVRLibMaterialLink* owner = FOwner ? FOwner->Owner() : nullptr;
    FLibMaterial = owner ? owner->LinkedLibMaterialByName(FLibName) : nullptr;
  }
  if (FLibMaterial != nullptr) FLibMaterial->SetRequested(value);
}

// The owner and the applied flag are not copied, so the item stays with its own collection.
void TKVRShaderTexExItem::Assign(const TKVRShaderTexExItem& source) {
  FLibName = source.FLibName;
  FLibMaterial = source.FLibMaterial;
  TexIndex = source.TexIndex;
  Tag = source.Tag;
  OnApply = source.OnApply;
}

void TKVRShaderTexExItem::Apply(TRenderContextInfo& rci) {
  FApplied = false;
  // A handler replaces the built-in step entirely: no material is looked up and no texture is
  // applied here.
  if (OnApply) {
    OnApply(this, rci);
    return;
  }
  TKVRLibMaterialLink* m = GetLibMaterial();
  TKVRTexture* texture = m ? m->LinkedTexture() : nullptr;
  if (texture == nullptr || !texture->Enabled()) return;
  texture->ApplyOnUnit(TexIndex + 1, rci, m->LinkedTextureMatrix());
  FApplied = true;
}

void TKVRShaderTexExItem::UnApply(TRenderContextInfo& rci) {
  if (!FApplied) return;
  // Uses the material kept from Apply instead of searching again. TexIndex must be unchanged since
  // then, because it selects the unit to undo.
  if (TKVRTexture* texture = FLibMaterial ? FLibMaterial->LinkedTexture() : nullptr) {
    texture->UnApplyOnUnit(TexIndex + 1, rci);
  }
  FApplied = false;
}

bool TKVRShaderTexExItem::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return false;
  SetLibName(node->ReadString("LibName", {}));
  TexIndex = node->ReadInteger("TexIndex", 0);
  Tag = node->ReadInteger("Tag", 0);
  return true;
}

bool TKVRShaderTexExItem::SaveToParserStruct(TKVRParserStruct* node) const {
  if (node == nullptr) return false;
  node->WriteString("LibName", FLibName);
  node->WriteInteger("TexIndex", TexIndex);
  node->WriteInteger("Tag", Tag);
  return true;
}

void TKVRShaderTexExItem::PrepareForBuild() {
  // This counts as a use of the reference, so a name that finds nothing is cleared here.
  if (TKVRLibMaterialLink* m = GetLibMaterial()) m->PrepareForBuild();
}

void TKVRShaderTexEx::Assign(const TKVRShaderTexEx& source) {
  // Without this test, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) Add()->Assign(*item);
}

// The collection owns the item. The returned pointer survives further additions but not Clear.
TKVRShaderTexExItem* TKVRShaderTexEx::Add() {
  FItems.push_back(std::make_unique<TKVRShaderTexExItem>(this));
  return FItems.back().get();
}

void TKVRShaderTexEx::SetRequested(bool value) {
  for (const auto& item : FItems) item->SetRequested(value);
}

void TKVRShaderTexEx::Apply(TRenderContextInfo& rci) {
  if (!KVRGLExtensions.ARB_multitexture) return;
  const uint8_t units = rci.GLStates ? rci.GLStates->ShaderIndices() : 0;
  for (const auto& item : FItems) {
    // Bit n of the mask lets through the items with TexIndex n: a mask of 5 applies those on 0 and
    // 2. Without a state cache the mask is 0 and nothing is applied.
    if (item->TexIndex >= 0 && item->TexIndex <= 7 && (units & (1u << item->TexIndex)) != 0) item->Apply(rci);
  }
}

void TKVRShaderTexEx::UnApply(TRenderContextInfo& rci) {
  if (!KVRGLExtensions.ARB_multitexture) return;
  for (const auto& item : FItems) item->UnApply(rci);
}

bool TKVRShaderTexEx::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node == nullptr) return false;
  // A null node leaves the present items alone, while a node without a List empties the collection
  // and still succeeds.
  Clear();
  if (const TKVRParserStruct* list = node->FindChild("List")) {
    for (const TKVRParserStruct* child : list->Children()) Add()->LoadFromParserStruct(child);
  }
  return true;
}

bool TKVRShaderTexEx::SaveToParserStruct(TKVRParserStruct* node) const {
  if (node == nullptr) return false;
  TKVRParserStruct* list = node->ForceChild("List");
  for (const auto& item : FItems) item->SaveToParserStruct(list->ForceChild("*"));
  return true;
}

void TKVRShaderTexEx::PrepareForBuild() {
  for (const auto& item : FItems) item->PrepareForBuild();
}

// ---- Shaders --------------------------------------------------------------------------------------------

TKVRShader::TKVRShader(TComponent* owner)
    : TKVRUpdateAbleComponent(owner), FHandle(std::make_unique<TKVRVirtualHandle>()) {}

TKVRShader::~TKVRShader() {
  FinalizeResources();
  FHandle->DestroyHandle();
  // Users may detach themselves while being told, which shortens the list. Walking backwards and
  // testing the index again keeps the access in range.
  for (size_t i = FUsers.size(); i-- > 0;) {
    if (i < FUsers.size()) FUsers[i]->ShaderDestroyed(this);
  }
}

void TKVRShader::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  NotifyChange(this);
}

void TKVRShader::AttachUser(TKVRLibMaterialLink* user) {
  // A user is listed once at most, so it gets one notice per change.
  if (user != nullptr && std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end()) FUsers.push_back(user);
}

void TKVRShader::DetachUser(TKVRLibMaterialLink* user) { std::erase(FUsers, user); }

void TKVRShader::NotifyChange(TObject*) {
  if (UpdateCount != 0) return;
  for (size_t i = FUsers.size(); i-- > 0;) {
    if (i < FUsers.size()) FUsers[i]->BroadcastChange();
  }
  // Dropping the resources makes the next enabled Apply build them again with the changed
  // settings.
  FinalizeResources();
}

void TKVRShader::InitializeResources() {
  if (FHandle->Handle() != 0) return;
  // No GL object is created for this handle. The 1 just marks the shader as set up, since 0 means
  // no handle, and the callbacks must be in place before AllocateHandle.
  FHandle->OnNewName = [](TKVRVirtualHandle*, GLuint& name) { name = 1; };
  FHandle->OnDeleteName = [this](TKVRVirtualHandle*, GLuint& name) {
    FinalizeResources();
    name = 0;
  };
  FHandle->AllocateHandle();
  DoInitialize();
  FInitialized = true;
}

void TKVRShader::FinalizeResources() {
  if (FHandle->Handle() == 0 || !FInitialized) return;
  TKVRContext* context = FHandle->OwnerContext();
  const bool activate = context != nullptr && CurrentKVRContext() != context;
  if (activate) context->Activate();
  // Cleared before the handle is destroyed, because the delete callback calls this method again
  // and must then return at the top.
  FInitialized = false;
  DoFinalize();
  FHandle->DestroyHandle();
  if (activate) context->Deactivate();
}

void TKVRShader::Apply(TRenderContextInfo& rci, void* sender) {
  if (FEnabled) {
    if (FHandle->Handle() == 0) InitializeResources();
    DoApply(rci, sender);
  }
  // Set for a disabled shader too; UnApply resets it.
  FActive = true;
}

bool TKVRShader::UnApply(TRenderContextInfo& rci) {
  if (!FEnabled) {
    FActive = false;
    return false;
  }
  const bool again = DoUnApply(rci);
  // While another pass is wanted the shader stays active, and the caller draws and calls UnApply
  // again without a new Apply.
  if (!again) FActive = false;
  return again;
}

void TKVRShader::EnableState(TKVRCapability state) { GL->glEnable(CapabilityToGL(state)); }

void TKVRShader::DisableState(TKVRCapability state) { GL->glDisable(CapabilityToGL(state)); }

}  // namespace kvr
