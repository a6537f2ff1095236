/*
 * Keeps a library of named materials and applies each one to the GL state together with its
 * shader, texture matrix and an optional second texture taken from another material of the same
 * list. Materials refer to each other by name; a reference is looked up at first need, then kept
 * as a pointer and registered as a user on the target. Change notices run the other way, from a
 * material to its users, and a material that goes clears the references to it. Each apply must be
 * paired with its unapply, which relies on what the apply recorded.
 */
#include "render/materials/KVRMaterialLibrary.h"

#include <algorithm>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStrings.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRTextureLibrary.h"
#include "render/scene/KVRPublished.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

// Starts from the length and doubles at each character, wrapping at 32 bits. "AB" gives 2, then 65
// + 4 = 69, then 66 + 138 = 204; "B@" also ends at 204, so equal hashes never prove equal names
// and the lookup compares the text too.
uint32_t LibMaterialNameHash(const std::string& name) {
  uint32_t hash = static_cast<uint32_t>(name.size());
  for (unsigned char c : name) hash = c + 2 * hash;
  return hash;
}

// ---- Library material ---------------------------------------------------------------------------------

TKVRLibMaterial::TKVRLibMaterial(TCollection* collection)
    : TCollectionItem(collection),
      FMaterial(std::make_unique<TKVRMaterial>(this)),
      FTextureOffset(std::make_unique<TKVRCoordinates>(this, TVector4f{0, 0, 0, 0}, csFree)),
      FTextureScale(std::make_unique<TKVRCoordinates>(this, TVector4f{1, 1, 1, 0}, csFree)),
      FShaderTexEx(std::make_unique<TKVRShaderTexEx>(this)) {
  // Any edit of the coordinates, also one made directly through the offset or scale object,
  // refreshes the matrix and tells the users.
  FTextureOffset->OnNotifyChange = [this](TObject*) { RecomputeTextureMatrix(); };
  FTextureScale->OnNotifyChange = [this](TObject*) { RecomputeTextureMatrix(); };
  TKVRLibMaterials* list = LibMaterials();
  FName = list != nullptr ? list->UniqueMaterialName("LibMaterial") : "LibMaterial";
  FNameHash = LibMaterialNameHash(FName);
}

// The shader and the second material are released first, so neither keeps a pointer to this
// material in its user list.
TKVRLibMaterial::~TKVRLibMaterial() {
  SetShader(nullptr);
  DropLibMaterial2();
  FTexture2Name.clear();
  // Users and bound materials let go of this one; DropLibrary detaches each from the lists.
  const std::vector<TObject*> users = FUsers;
  // The member is emptied before the walk over the copy: detach calls coming back from the users
  // then find nothing to erase and cannot disturb the loop.
  FUsers.clear();
  for (TObject* user : users) {
    if (auto* material = dynamic_cast<TKVRMaterial*>(user)) {
      material->DropLibrary();
    } else if (auto* lib = dynamic_cast<TKVRLibMaterial*>(user)) {
      // Cleared directly rather than through SetLibMaterial2, which would call DetachUser on the
      // material being destroyed and broadcast a change.
      lib->FLibMaterial2 = nullptr;
      lib->FTexture2Name.clear();
    }
  }
  // Copied only now, after the users had their turn, so a material that unbound itself above is
  // not visited a second time.
  const std::vector<TKVRMaterial*> bound = FBoundMaterials;
  FBoundMaterials.clear();
  for (TKVRMaterial* material : bound) material->DropLibrary();
  // Freed in the body, while this object is still a complete TKVRLibMaterial, because both were
  // constructed with it as their owner.
  FShaderTexEx.reset();
  FMaterial.reset();
}

// Null when the item has no collection or sits in one of another type; callers have to allow for
// that.
TKVRLibMaterials* TKVRLibMaterial::LibMaterials() const { return dynamic_cast<TKVRLibMaterials*>(Collection()); }

TKVRMaterialLibrary* TKVRLibMaterial::MaterialLibrary() const {
  TKVRLibMaterials* list = LibMaterials();
  return list != nullptr ? list->Library() : nullptr;
}

void TKVRLibMaterial::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TKVRLibMaterial*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  if (other == this) return;
  TKVRLibMaterials* list = LibMaterials();
  // The name is made unique instead of copied: assigning from "Stone" within the same list gives
  // "Stone1" if that is free.
  FName = list != nullptr ? list->UniqueMaterialName(other->FName) : other->FName;
  FNameHash = LibMaterialNameHash(FName);
  FMaterial->Assign(other->FMaterial.get());
  FTextureOffset->Assign(other->FTextureOffset.get());
  FTextureScale->Assign(other->FTextureScale.get());
  FTexture2Name = other->FTexture2Name;
  FShaderTexEx->Assign(*other->FShaderTexEx);
  RecomputeTextureMatrix();
}

void TKVRLibMaterial::DefineProperties(TFiler& filer) {
  TCollectionItem::DefineProperties(filer);
  DefineStringProperty(filer, "Name", FName, [this](const std::string& v) { SetName(v); });
  {
    TPrefixedFiler material(filer, "Material");
    FMaterial->DefineProperties(material);
  }
  DefinePublishedInteger(filer, "Tag", Tag, Tag != 0, [this](int32_t v) { Tag = v; });
  {
    TPrefixedFiler offset(filer, "TextureOffset", [this] { RecomputeTextureMatrix(); });
    FTextureOffset->DefineProperties(offset);
  }
  {
    TPrefixedFiler scale(filer, "TextureScale", [this] { RecomputeTextureMatrix(); });
    FTextureScale->DefineProperties(scale);
  }
  // Reading only stores the name. The lookup waits for GetLibMaterial2, so a material may name one
  // that comes later in the stream.
  DefineStringProperty(filer, "Texture2Name", FTexture2Name, [this](const std::string& v) { SetTexture2Name(v); });
}

// While the library is loading, the name is taken as it stands, since other materials refer to it
// by that text. Otherwise a name already used in the list gets a number: "Wood" becomes "Wood1".
void TKVRLibMaterial::SetName(const std::string& value) {
  if (value == FName) return;
  TKVRMaterialLibrary* library = MaterialLibrary();
  TKVRLibMaterials* list = LibMaterials();
  if ((library != nullptr && (library->ComponentState() & csLoading) != 0) || list == nullptr) {
    FName = value;
  } else {
    FName = list->UniqueMaterialName(value);
  }
  // Must follow every change of FName: the lookup rejects on the hash before it looks at the text,
  // so an outdated hash would make the material impossible to find.
  FNameHash = LibMaterialNameHash(FName);
}

void TKVRLibMaterial::SetTextureOffset(const TKVRCoordinates& value) {
  FTextureOffset->SetAsVector(value.AsVector());
}

void TKVRLibMaterial::SetTextureScale(const TKVRCoordinates& value) {
  FTextureScale->SetAsVector(value.AsVector());
}

// The identity is offset (0, 0, 0, 0) with scale (1, 1, 1, 0). In that case FTextureMatrix keeps
// its former content, so readers must test the flag before using the matrix. Users are told even
// when the values come out the same.
void TKVRLibMaterial::RecomputeTextureMatrix() {
  const TVector4f& o = FTextureOffset->AsVector();
  const TVector4f& s = FTextureScale->AsVector();
  FTextureMatrixIsIdentity =
      o.X == 0 && o.Y == 0 && o.Z == 0 && o.W == 0 && s.X == 1 && s.Y == 1 && s.Z == 1 && s.W == 0;
  if (!FTextureMatrixIsIdentity) FTextureMatrix = CreateScaleAndTranslationMatrix(s, o);
  BroadcastChange();
}

// Leaves FTexture2Name alone; with the name still set, the next GetLibMaterial2 would look the
// material up again. Callers therefore set or clear the name themselves.
void TKVRLibMaterial::DropLibMaterial2() {
  if (FLibMaterial2 != nullptr) FLibMaterial2->DetachUser(this);
  FLibMaterial2 = nullptr;
}

void TKVRLibMaterial::SetTexture2Name(const std::string& value) {
  if (value == FTexture2Name) return;
  DropLibMaterial2();
  FTexture2Name = value;
  BroadcastChange();
}

// Resolves the name once and keeps the result. Without multitexturing no lookup is made and the
// name survives. With it, a name that finds nothing is cleared, so the search is not repeated at
// each apply.
TKVRLibMaterial* TKVRLibMaterial::GetLibMaterial2() {
  if (FTexture2Name.empty() || !KVRGLExtensions.ARB_multitexture || FLibMaterial2 != nullptr) return FLibMaterial2;
  TKVRLibMaterials* list = LibMaterials();
  TKVRLibMaterial* found = list != nullptr ? list->GetLibMaterialByName(FTexture2Name) : nullptr;
  if (found != nullptr) {
    FLibMaterial2 = found;
    // Being a user brings the second material's change notices here, and lets its destructor clear
    // the pointer and name held by this one.
    found->AttachUser(this);
  } else {
    FTexture2Name.clear();
  }
  return FLibMaterial2;
}

void TKVRLibMaterial::SetLibMaterial2(TKVRLibMaterial* value) {
  if (value == FLibMaterial2) return;
  DropLibMaterial2();
  if (value != nullptr) {
    // Name and pointer are set together, so the reference is already resolved and still streams by
    // name.
    FTexture2Name = value->Name();
    FLibMaterial2 = value;
    value->AttachUser(this);
  } else {
    FTexture2Name.clear();
  }
  BroadcastChange();
}

void TKVRLibMaterial::SetShader(TKVRShader* value) {
  if (value == FShader) return;
  if (FShader != nullptr) FShader->DetachUser(this);
  FShader = value;
  if (value != nullptr) value->AttachUser(this);
  BroadcastChange();
}

// Ignores a shader other than the current one. SetShader calls DetachUser on the shader that is
// going, so this has to be called while its user list still exists.
void TKVRLibMaterial::ShaderDestroyed(TKVRShader* shader) {
  if (shader == FShader) SetShader(nullptr);
}

void TKVRLibMaterial::SetRequested(bool value) {
  if (value == FRequested) return;
  // Set before it is passed on: materials referring to each other through their shader textures
  // come back here with an equal value and stop at the test above.
  FRequested = value;
  FShaderTexEx->SetRequested(value);
}

// Each user is listed once, so a repeated attach brings no double notices and a single detach is
// enough.
void TKVRLibMaterial::AttachUser(TObject* user) {
  if (user != nullptr && std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end()) FUsers.push_back(user);
}

void TKVRLibMaterial::DetachUser(TObject* user) { std::erase(FUsers, user); }

void TKVRLibMaterial::BindMaterial(TKVRMaterial* material) {
  if (std::find(FBoundMaterials.begin(), FBoundMaterials.end(), material) == FBoundMaterials.end()) {
    FBoundMaterials.push_back(material);
  }
}

void TKVRLibMaterial::UnbindMaterial(TKVRMaterial* material) { std::erase(FBoundMaterials, material); }

void TKVRLibMaterial::BroadcastChange() {
  // Stops cycles. When A and B name each other as second texture, A tells B, B tells A, and A
  // returns here. The mapping broadcast shares the flag, so neither kind of notice starts on this
  // material while the other is running.
  if (FNotifying) return;
  FNotifying = true;
  // Goes by index and reads the size at each turn, because a notified user may attach or detach
  // and so invalidate iterators.
  for (size_t i = 0; i < FUsers.size(); ++i) {
    TObject* user = FUsers[i];
    if (auto* object = dynamic_cast<TKVRUpdateAbleObject*>(user)) {
      object->NotifyChange(this);
    } else if (auto* component = dynamic_cast<TKVRUpdateAbleComponent*>(user)) {
      component->NotifyChange(this);
    } else if (auto* lib = dynamic_cast<TKVRLibMaterial*>(user)) {
      lib->BroadcastChange();
    }
  }
  FNotifying = false;
}

void TKVRLibMaterial::BroadcastMappingChange() {
  if (FNotifying) return;
  FNotifying = true;
  for (size_t i = 0; i < FUsers.size(); ++i) {
    TObject* user = FUsers[i];
    // The specific types are tested before the general ones, so a material gets the mapping notice
    // even if it is an updatable object as well. Users with no mapping notice of their own get the
    // plain change notice below.
    if (auto* material = dynamic_cast<TKVRMaterial*>(user)) {
      material->NotifyMappingChange();
    } else if (auto* lib = dynamic_cast<TKVRLibMaterial*>(user)) {
      lib->BroadcastMappingChange();
    } else if (auto* object = dynamic_cast<TKVRUpdateAbleObject*>(user)) {
      object->NotifyChange(this);
    } else if (auto* component = dynamic_cast<TKVRUpdateAbleComponent*>(user)) {
      component->NotifyChange(this);
    }
  }
  FNotifying = false;
}

void TKVRLibMaterial::Apply(TRenderContextInfo& rci) { DoApply(rci, nullptr); }

bool TKVRLibMaterial::UnApply(TRenderContextInfo& rci) { return DoUnApply(rci); }

// The given matrix takes the place of the material's own for this apply, even when the own one is
// the identity; the two are not multiplied.
void TKVRLibMaterial::ApplyWithTextureMatrix(TRenderContextInfo& rci, const TMatrix4f& matrix) {
  DoApply(rci, &matrix);
}

bool TKVRLibMaterial::UnApplyWithTextureMatrix(TRenderContextInfo& rci) { return DoUnApply(rci); }

void TKVRLibMaterial::DoApply(TRenderContextInfo& rci, const TMatrix4f* forcedMatrix) {
  TKVRStateCache& states = *rci.GLStates;
  FMatrixLoaded = false;
  // The calls below may choose texture units several times; the choice takes effect in
  // ApplyDeferredTexCoordMode. Every way out of this method has to reach that call, the early
  // return for a replacing shader included.
  DeferTexCoordModes();
  if (FShader != nullptr) {
    if (FShader->ShaderStyle == ssBeforeMaterial) {
      FShader->Apply(rci, this);
    } else if (FShader->ShaderStyle == ssReplaceMaterial) {
      FShader->Apply(rci, this);
      ApplyDeferredTexCoordMode();
      return;
    }
  }
  TKVRLibMaterial* second = nullptr;
  // The second texture counts only when it is named, multitexturing exists, the second unit is not
  // blocked, and the material found has an enabled texture. Otherwise the plain single-texture
  // path is taken.
  if (!FTexture2Name.empty() && KVRGLExtensions.ARB_multitexture && !SecondTexUnitBlocked()) {
    TKVRLibMaterial* m = GetLibMaterial2();
    if (m != nullptr && m->Material().GetTexture()->Enabled()) second = m;
  }
  TKVRTexture* own = FMaterial->GetTexture();
  // A forced matrix wins, then the own one; null means there is nothing to load and later nothing
  // to reset.
  const TMatrix4f* matrix = forcedMatrix != nullptr ? forcedMatrix : FTextureMatrixIsIdentity ? nullptr : &FTextureMatrix;
  if (second != nullptr) {
    if (matrix != nullptr) {
      states.SetTextureMatrix(*matrix);
      FMatrixLoaded = true;
    }
    FMaterial->Apply(rci);
    TKVRTexture* texture2 = second->Material().GetTexture();
    texture2->ApplyOnSecondUnit(rci, second->LinkedTextureMatrix());
    // Picks the units that receive the geometry's coordinates, which matter only to textures
    // mapped with tmmUser. Both textures so mapped: both units. Own texture disabled or with
    // generated coordinates and the second tmmUser: the second unit alone. Second texture not
    // tmmUser: the main unit.
    const bool ownUser = own->Enabled() && own->MappingMode() == tmmUser;
    const bool secondUser = texture2->MappingMode() == tmmUser;
    if (ownUser && secondUser) {
      UseBothTexUnits();
    } else if (!ownUser && secondUser) {
      UseSecondTexUnit();
    } else {
      UseMainTexUnit();
    }
  } else {
    // With a single texture the matrix is of use only if that texture is enabled, so a disabled
    // one leaves the state untouched.
    if (own->Enabled() && matrix != nullptr) {
      states.SetTextureMatrix(*matrix);
      FMatrixLoaded = true;
    }
    FMaterial->Apply(rci);
  }
  if (FShader != nullptr && FShader->ShaderStyle == ssAfterMaterial) FShader->Apply(rci, this);
  ApplyDeferredTexCoordMode();
}

// Undoes DoApply in reverse order. True means another pass is wanted.
bool TKVRLibMaterial::DoUnApply(TRenderContextInfo& rci) {
  if (FShader != nullptr) {
    // DoApply stopped after a replacing shader, so there is no material, second texture or matrix
    // to undo.
    if (FShader->ShaderStyle == ssReplaceMaterial) return FShader->UnApply(rci);
    // A shader that wants another pass leaves the material, textures and matrix in place for it;
    // they are undone once it answers false.
    if (FShader->ShaderStyle == ssAfterMaterial && FShader->UnApply(rci)) return true;
  }
  if (FLibMaterial2 != nullptr && !SecondTexUnitBlocked()) {
    FLibMaterial2->Material().GetTexture()->UnApplyOnSecondUnit(rci);
    UseMainTexUnit();
  }
  FMaterial->UnApply(rci);
  // Reset exactly when Apply loaded a matrix (also with a second texture over a disabled own one).
  if (FMatrixLoaded) {
    rci.GLStates->ResetTextureMatrix();
    FMatrixLoaded = false;
  }
  // Applied first, hence undone last; its answer decides whether another pass follows.
  if (FShader != nullptr && FShader->ShaderStyle == ssBeforeMaterial) return FShader->UnApply(rci);
  return false;
}

void TKVRLibMaterial::DestroyHandles() {
  FMaterial->DestroyHandles();
  if (FTexture2Name.empty()) return;
  // Only the second material's own texture: two materials naming each other must not recurse.
  if (TKVRLibMaterials* list = LibMaterials()) {
    // Searches by hand instead of calling GetLibMaterial2, which would mark the material
    // requested, attach to it, and clear a name it cannot find.
    for (int i = 0; i < list->Count(); ++i) {
      TKVRLibMaterial* m = list->GetItems(i);
      if (m->Name() == FTexture2Name) {
        m->Material().DestroyHandles();
        break;
      }
    }
  }
}

void TKVRLibMaterial::PrepareForBuild() {
  RecomputeTextureMatrix();
  FMaterial->PrepareTextureEx();
  FShaderTexEx->PrepareForBuild();
}

void TKVRLibMaterial::PrepareTexture() {
  TKVRTexture* texture = FMaterial->GetTexture();
  // Called for its effect on the texture; the returned handle is not needed here. Disabled
  // textures are left alone.
  if (texture->Enabled()) texture->GetHandle();
}

TKVRLibMaterialLink* TKVRLibMaterial::LinkedLibMaterialByName(const std::string& name) {
  TKVRLibMaterials* list = LibMaterials();
  return list != nullptr ? list->GetLibMaterialByName(name) : nullptr;
}

// Rewrites fileName in place. The library's event comes first and may change the name, and the
// folder search then works on the result.
void TKVRLibMaterial::TextureNeeded(std::string& fileName) {
  TKVRMaterialLibrary* library = MaterialLibrary();
  if (library == nullptr) return;
  if (library->OnTextureNeeded) library->OnTextureNeeded(library, fileName);
  // A name with a drive or scheme colon, or a leading backslash, already says where the file is,
  // so no folder is put before it.
  if (fileName.find(':') != std::string::npos || (!fileName.empty() && fileName[0] == '\\')) return;
  // Folders are tried in list order and the first hit wins: with "maps\" and "img\", "a.bmp" is
  // sought as "maps\a.bmp", then "img\a.bmp". Without a hit the name stays as it was.
  for (const std::string& folder : library->TexturePathList()) {
    const std::string candidate = folder + fileName;
    if (FileStreamExists(candidate)) {
      fileName = candidate;
      return;
    }
  }
}

// ---- Library materials ------------------------------------------------------------------------------------

TKVRLibMaterials::TKVRLibMaterials(TKVRMaterialLibrary* library)
    : TOwnedCollection(library, TCollection::ItemClassOf<TKVRLibMaterial>()), FLibrary(library) {}

// The first match in list order wins. A hit also marks the material requested, and this holds for
// every lookup built on this method, IndexOfName and UniqueMaterialName included. Without a match
// index is -1.
TKVRLibMaterial* TKVRLibMaterials::GetLibMaterialByNameAndIndex(const std::string& name, int& index) {
  const uint32_t hash = LibMaterialNameHash(name);
  for (int i = 0; i < Count(); ++i) {
    TKVRLibMaterial* m = GetItems(i);
    if (m->NameHash() == hash && m->Name() == name) {
      m->SetRequested(true);
      index = i;
      return m;
    }
  }
  index = -1;
  return nullptr;
}

TKVRLibMaterial* TKVRLibMaterials::GetLibMaterialByName(const std::string& name) {
  int index;
  return GetLibMaterialByNameAndIndex(name, index);
}

int TKVRLibMaterials::IndexOfName(const std::string& name) {
  int index;
  GetLibMaterialByNameAndIndex(name, index);
  return index;
}

std::string TKVRLibMaterials::UniqueMaterialName(const std::string& base) {
  if (GetLibMaterialByName(base) == nullptr) return base;
  // The number is appended to the whole base: with "Stone" and "Stone1" taken the result is
  // "Stone2", while a taken "Stone1" as base gives "Stone11".
  for (int i = 1;; ++i) {
    std::string name = base + std::to_string(i);
    if (GetLibMaterialByName(name) == nullptr) return name;
  }
}

void TKVRLibMaterials::PrepareForBuild() {
  for (int i = 0; i < Count(); ++i) GetItems(i)->PrepareForBuild();
}

void TKVRLibMaterials::DestroyHandles() {
  for (int i = 0; i < Count(); ++i) GetItems(i)->DestroyHandles();
}

void TKVRLibMaterials::PrepareTextures() {
  for (int i = 0; i < Count(); ++i) GetItems(i)->PrepareTexture();
}

// ---- Material library ----------------------------------------------------------------------------------------

TKVRMaterialLibrary::TKVRMaterialLibrary(TComponent* owner)
    : TKVRCadenceAbleComponent(owner), FMaterials(std::make_unique<TKVRLibMaterials>(this)) {}

TKVRMaterialLibrary::~TKVRMaterialLibrary() {
  // The materials go while the library they belong to is still whole.
  FMaterials->Clear();
  FMaterials.reset();
}

// Keeps the raw text for streaming and splits it at semicolons for the search. "maps; ;img\"
// yields "maps\" and "img\": parts are trimmed, empty ones dropped, and a missing backslash added,
// since TextureNeeded simply joins folder and file name.
void TKVRMaterialLibrary::SetTexturePaths(const std::string& value) {
  FTexturePathList.clear();
  FTexturePaths = value;
  if (value.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t end = value.find(';', start);
    std::string part = Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!part.empty()) {
      if (part.back() != '\\') part += '\\';
      FTexturePathList.push_back(std::move(part));
    }
    if (end == std::string::npos) break;
    // After a trailing semicolon start equals the length; substr then returns an empty part, which
    // is dropped, and the loop ends.
    start = end + 1;
  }
}

void TKVRMaterialLibrary::SetTextureLibrary(TKVRTextureLibrary* value) {
  FTextureLibrary = value;
  for (int i = FMaterials->Count() - 1; i >= 0; --i) FMaterials->GetItems(i)->Material().SetTextureLibrary(value);
}

TKVRLibMaterial* TKVRMaterialLibrary::LibMaterialByName(const std::string& name) {
  return FMaterials->GetLibMaterialByName(name);
}

namespace {

TKVRLibMaterial* AddMaterialWithTextureDefaults(TKVRLibMaterials& materials, const std::string& name) {
  TKVRLibMaterial* m = materials.Add();
  // May end up numbered when the name is taken, so callers should read the name from the returned
  // material.
  m->SetName(name);
  TKVRTexture* texture = m->Material().GetTexture();
  texture->SetMinFilter(miLinearMipmapLinear);
  texture->SetMagFilter(maLinear);
  texture->SetTextureMode(tmModulate);
  texture->SetDisabled(false);
  return m;
}

}  // namespace

TKVRLibMaterial* TKVRMaterialLibrary::AddTextureMaterial(const std::string& name, const std::string& fileName,
                                                         bool persistent) {
  TKVRLibMaterial* m = AddMaterialWithTextureDefaults(*FMaterials, name);
  TKVRTexture* texture = m->Material().GetTexture();
  // Tested before the file type, so a persistent DDS file also goes through LoadFromFile here. An
  // empty file name leaves the persistent image unfilled.
  if (persistent) {
    texture->SetImageClassName(TKVRPersistentImage::ClassInfo.Name);
    if (!fileName.empty()) texture->Image()->LoadFromFile(fileName);
  } else if (IsDDSFileName(fileName)) {
    texture->SetImageClassName(TKVRDDSImage::ClassInfo.Name);
    // The cast depends on the line above having selected the matching image class; the two must be
    // changed together.
    static_cast<TKVRDDSImage*>(texture->Image())->SetDDSFileName(fileName);
  } else {
    texture->SetImageClassName(TKVRPicFileImage::ClassInfo.Name);
    static_cast<TKVRPicFileImage*>(texture->Image())->SetPictureFileName(fileName);
  }
  return m;
}

TKVRLibMaterial* TKVRMaterialLibrary::AddBitmapMaterial(const std::string& name, const TKVRGraphic& bitmap) {
  TKVRLibMaterial* m = AddMaterialWithTextureDefaults(*FMaterials, name);
  TKVRTexture* texture = m->Material().GetTexture();
  texture->SetImageClassName(TKVRPersistentImage::ClassInfo.Name);
  // The texture receives a copy of its own, so the caller keeps the bitmap passed in.
  auto copy = std::make_unique<TKVRBMPGraphic>();
  copy->CopyFrom(bitmap);
  static_cast<TKVRPersistentImage*>(texture->Image())->SetPicture(std::move(copy));
  return m;
}

void TKVRMaterialLibrary::DestroyHandles() { FMaterials->DestroyHandles(); }

void TKVRMaterialLibrary::FreeTextureNames() {
  for (int i = FMaterials->Count() - 1; i >= 0; --i) {
    TKVRMaterial& material = FMaterials->GetItems(i)->Material();
    // Touches only textures the materials own themselves and that have a handle; DestroyHandles
    // goes through the whole material and its second texture instead.
    if (TKVRTexture* own = material.OwnTexture(); own != nullptr && own->IsHandleAllocated()) own->DestroyHandles();
  }
}

void TKVRMaterialLibrary::DefineProperties(TFiler& filer) {
  TKVRCadenceAbleComponent::DefineProperties(filer);
  DefineItemCollection(filer, "Materials", FMaterials.get(), [this]() -> TCollection& { return *FMaterials; });
  DefineStringProperty(filer, "TexturePaths", FTexturePaths, [this](const std::string& v) { SetTexturePaths(v); });
}

void TKVRMaterialLibrary::Loaded() {
  // Done once the whole collection has been read, because a material may refer by name to one
  // streamed after it.
  FMaterials->PrepareForBuild();
  TKVRCadenceAbleComponent::Loaded();
}

}  // namespace kvr
