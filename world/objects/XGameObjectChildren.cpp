// The game object's children (made from the class's auto-children property, on request or by the
// record reader; attached, found and re-parented), and the decal, sound, particle, behaviour and
// selection settings of its class taking effect on it.
#include <cmath>
#include <string>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "world/XWorldServices.h"
#include "world/behaviours/XBehaviours.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyEffects.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"
#include "world/objects/XTrackPoint.h"
#include "world/partition/XGameObjectCast.h"
#include "world/players/XPlayers.h"

namespace kvr {

namespace {

// The object class of the object's own project's races.
TXObjectItem* FindObjectItem(const TXGameObject& AObject, const std::string& ARaceName, const std::string& ABaseName) {
  // A missing project, a project without races and an unknown class all end in null, so callers
  // have one test to make before they create anything.
  TXProjectService* project = AObject.GetProject();
  TXRaces* races = project ? project->GetRaces() : nullptr;
  return races ? races->FindObjectItem(ARaceName, ABaseName) : nullptr;
}

// The comparison is exact, with no tolerance: a matrix calculated back to nearly identity, say
// 0.9999999 on the diagonal, counts as moved.
bool IsIdentity(const TMatrix4f& AMatrix) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (AMatrix[r][c] != IdentityMatrix[r][c]) return false;
  return true;
}

// The behaviours or effects a PFX property names: the single class with its settings, then each
// node of the list that carries "ClassName".
void CreateNamedItems(TKVRCollection& AList, const std::string& AClassName, TKVRParserStruct& ASettings,
                      TKVRParserStruct* AListNodes) {
  // A blank class name skips the single class, which lets ApplyPFXProperty pass an empty name to
  // have just the list nodes handled.
  const std::string single = Trim(AClassName);
  if (!single.empty()) GetOrCreateBehaviourByClassName(AList, single, &ASettings);
  if (!AListNodes) return;
  for (TKVRParserStruct* node : AListNodes->Children())
    GetOrCreateBehaviourByClassName(AList, node->ReadString("ClassName"), node);
}

}  // namespace

// ---- Attaching -------------------------------------------------------------------------------------

void TXGameObject::BecomeChildOf(TXPlayer* APlayer) {
  // A former top-level object leaves its player's list: child objects are never registered.
  if (FTopLevel && Player) Player->UnregisterGameObject(this);
  // Cleared after the test above, which still needs the old value to know whether there is a
  // registration to undo.
  FTopLevel = false;
  SetPlayer(APlayer);
}

void TXGameObject::AddChild(TKVRBaseSceneObject* AChild) {
  // Adding a child to the parent it already has changes nothing: its matrix is not reset and its
  // animation is not restarted.
  if (!AChild || AChild->Parent() == this) return;
  // A child leaves its old parent first: two parents would both free it.
  if (AChild->Parent()) AChild->Parent()->Remove(AChild, false);
  AChild->IncludeObjectStyle(osParentMatrix);
  TKVRBaseSceneObject::AddChild(AChild);
  if (auto* child = GameObjectOf(AChild)) {
    // The child gives up whatever place it had and sits exactly on its parent.
    // ParentToChildAbsolute is the way to attach an object that must stay where it stands.
    child->SetMatrix(IdentityMatrix);
    // An object without a player or a property set is not set up yet, so it has no animation to
    // carry over. CreateChildObject and CreateAutoChildren give a new child its player themselves
    // after attaching it.
    if (child->Player && child->FProperties) {
      child->SetFrameAnimation(child->GetFrameAnimationName(), false, true);
      child->BecomeChildOf(Player);
    }
  }
}

void TXGameObject::Insert(int AIndex, TKVRBaseSceneObject* AChild) {
  if (!AChild) return;
  AChild->IncludeObjectStyle(osParentMatrix);
  TKVRBaseSceneObject::Insert(AIndex, AChild);
  if (auto* child = GameObjectOf(AChild)) {
    child->SetMatrix(IdentityMatrix);
    if (child->Player && child->FProperties) {
      child->SetFrameAnimation(child->GetFrameAnimationName(), false, true);
      child->BecomeChildOf(Player);
    }
  }
}

// Makes a child of a class from this object's own project, with the caller's overrides. The result
// is null when this object is not set up, when the class is unknown, or when the child was freed
// during its own initialisation.
TXGameObject* TXGameObject::CreateChildObject(const std::string& ABaseName, const std::string& ARaceName,
                                              const TXGameObjectOverrides& AOverrides) {
  if (!Player || !FProperties) return nullptr;
  TXObjectItem* item = FindObjectItem(*this, ARaceName, ABaseName);
  if (!item) return nullptr;
  auto* child = AddNewChild<TXGameObject>();
  // Taken before the initialisation, because the pointer alone cannot tell afterwards whether the
  // child still exists.
  TFreeWatch watch = child->WatchFree();
  child->SetLODActor(item->LODActor());
  child->SetPlayer(Player);
  child->InitFromProperties(item->Properties(), {0, 0, 0}, AOverrides.Actor, AOverrides.Material, AOverrides.Scale,
                            AOverrides.DirectionUp, AOverrides.Dispersion, AOverrides.AutoChildren, AOverrides.Decal);
  return watch.OwnerAlive() ? child : nullptr;
}

// Differs from CreateChildObject in taking no overrides and in not requiring a player or a
// property set here. A parent without a player passes on a null one.
TXGameObject* TXGameObject::AddNewChildObject(const std::string& ABaseName, const std::string& ARaceName) {
  TXObjectItem* item = FindObjectItem(*this, ARaceName, ABaseName);
  if (!item) return nullptr;
  auto* child = AddNewChild<TXGameObject>();
  TFreeWatch watch = child->WatchFree();
  child->SetLODActor(item->LODActor());
  // Writes the field directly, so nothing else that SetPlayer may do takes place for this child.
  child->Player = Player;
  child->InitFromProperties(item->Properties(), {0, 0, 0});
  return watch.OwnerAlive() ? child : nullptr;
}

// Replaces the children by those listed for the current actor index. The list comes from the given
// property, but the object's own class must also have auto-children enabled. A null property or
// one of another type yields no list, and the existing children stay.
void TXGameObject::CreateAutoChildren(TXBaseProperty* AProperty) {
  auto* given = dynamic_cast<TXAutoChildrenProperty*>(AProperty);
  const TXAutoChildrenProperty* own = FProperties ? FProperties->AutoChildrenProperty() : nullptr;
  const TXMeshChildrenProperty* list = nullptr;
  if (given && own && own->Enabled) {
    list = given->GetMesh(GetActorIndex());
    CustomChildren = given->Custom;
  }
  // This must come before DeleteChildren: an empty list means "leave the children alone", not
  // "remove them all".
  if (!list || list->GetChildCount() == 0) return;
  DeleteChildren();
  TFreeWatch watch = WatchFree();
  // The list belongs to a property the children's states could replace: walk a copy.
  TXMeshChildrenProperty entries(nullptr);
  entries.AssignChildren(list->Children());
  for (const std::unique_ptr<TXChildProperty>& entry : entries.Children()) {
    // Options 1 and 2 both take a draw, so an entry that is never made still moves the sequence.
    if (entry->Option == achildAdditional) {
      // Random(2) yields 0 or 1, and 1 makes the child, so an additional child appears about half
      // of the time.
      if (Random(2) != 1) continue;
    } else if (entry->Option == achildDisabled) {
      Random(2);
      continue;
    }
    TXObjectItem* item = FindObjectItem(*this, entry->RaceName, entry->BaseName);
    // An unknown class is passed over before the mesh and material draws, so such an entry uses up
    // no more than the option's draw.
    if (!item) continue;
    // The parent's absolute matrix counts as stale while the child is attached, so a child taking
    // its parent's matrix rebuilds it; the parent's flags are as before afterwards.
    const uint8_t changes = ChangeFlags();
    SetChangeFlags(changes | ChangeBit(cfAbsoluteMatrixStale));
    auto* child = AddNewChild<TXGameObject>();
    SetChangeFlags(changes);
    TFreeWatch childWatch = child->WatchFree();
    child->SetLODActor(item->LODActor());
    child->SetPlayer(Player);

    std::string meshName = entry->DefaultMeshName;
    // The count test keeps an empty list from being indexed; the default name then stands even
    // though a random one was asked for.
    if (entry->RandomMeshName && entry->Mesh().Count() > 0) meshName = entry->Mesh()[Random(entry->Mesh().Count())];
    TXProperties* itemProperties = item->Properties();
    // The mesh is chosen by changing a copy of the class's actor settings, which leaves the class
    // itself as it was for other objects. The random flag goes off so that the name picked here is
    // not drawn again.
    auto* actor = static_cast<TXActorProperty*>(ScratchActorProperty());
    if (itemProperties) actor->Assign(itemProperties->ActorProperty());
    actor->RandomMeshName = false;
    actor->DefaultMeshName = meshName;

    // Stays null unless the chosen mesh is found in the actor and has a material entry in the
    // class. Null means that InitFromProperties gets no material override.
    TXBaseProperty* material = nullptr;
    const bool randomMaterial = entry->RandomMaterialName && entry->Materials().Count() > 0;
    TXLODActor* lodActor = child->GetLODActor();
    if ((!meshName.empty() || randomMaterial) && lodActor && itemProperties) {
      if (TXLODActorCollection* collection = lodActor->FindCollectionByName(meshName)) {
        // The material is drawn after the mesh, and just when the mesh was found. An entry with 3
        // meshes and 2 materials, both random, calls Random(3) and then Random(2); changing this
        // order would change which children a given random sequence produces.
        const std::string materialName = randomMaterial ? entry->Materials()[Random(entry->Materials().Count())]
                                                        : entry->DefaultMaterialName;
        // The collection's index selects the material entry. With 3 entries the valid indices are
        // 0 to 2, so a collection with index 3 gets no override.
        if (collection->Index < itemProperties->MaterialProperty()->GetMeshCount()) {
          auto* scratch = static_cast<TXMaterialProperty*>(ScratchMaterialProperty());
          scratch->Assign(itemProperties->MaterialProperty());
          // Just the entry of the chosen mesh is pinned to a material; the others keep what was
          // copied from the class.
          TXMeshMaterialProperty* mesh = scratch->GetMesh(collection->Index);
          mesh->RandomMaterialName = false;
          mesh->DefaultMaterialName = materialName;
          material = scratch;
        }
      }
    }
    child->InitFromProperties(itemProperties, {0, 0, 0}, actor, material);
    // Initialising a child can end with this object freed. The loop walks a local copy, but the
    // next round would use this object's members, so it has to stop here.
    if (!watch.OwnerAlive()) return;
    // The start state runs after the initialisation and on a child that survived it. It can free
    // this object too, hence the second test below.
    if (childWatch.OwnerAlive() && !entry->StartStateName.empty()) child->ExecuteState(entry->StartStateName);
    if (!watch.OwnerAlive()) return;
  }
}

// ---- Finding ---------------------------------------------------------------------------------------

TXGameObject* TXGameObject::GetChildObject(int32_t AIndex) const {
  // Slot 0 is not counted as a child object, so index 0 reads slot 1 and index 2 reads slot 3. A
  // slot that holds something other than a game object gives null.
  if (AIndex < 0 || AIndex >= GetCountChild()) return nullptr;
  return dynamic_cast<TXGameObject*>(GetChild(AIndex + 1));
}

// Searches depth first: the whole subtree of one child is looked through before its next sibling.
// If the first child has a grandchild named "A" and the second child is itself named "A", the
// recursive search returns the grandchild. Scene objects that are not game objects are skipped
// together with all below them.
TXGameObject* TXGameObject::GetChildByCustomName(const std::string& AName, bool ARecursive) const {
  for (int i = 1; i < GetCount(); ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    if (!child) continue;
    if (SameText(child->GetCustomName(), AName)) return child;
    if (ARecursive)
      if (TXGameObject* found = child->GetChildByCustomName(AName, true)) return found;
  }
  return nullptr;
}

// An empty race name matches every race, while the base name must always agree. The order of the
// search is that of GetChildByCustomName, so the first match in depth wins.
TXGameObject* TXGameObject::GetChildByRaceAndBase(const std::string& ARaceName, const std::string& ABaseName,
                                                  bool ARecursive) const {
  for (int i = 1; i < GetCount(); ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    if (!child) continue;
    if ((ARaceName.empty() || SameText(child->GetRaceName(), ARaceName)) && SameText(child->GetBaseName(), ABaseName))
      return child;
    if (ARecursive)
      if (TXGameObject* found = child->GetChildByRaceAndBase(ARaceName, ABaseName, true)) return found;
  }
  return nullptr;
}

// ---- Re-parenting and transformations --------------------------------------------------------------

void TXGameObject::ParentToChildAbsolute(TXGameObject* ANewParent) {
  if (!ANewParent || ANewParent == this || !ANewParent->FTopLevel) return;
  for (TKVRBaseSceneObject* o = ANewParent; o; o = o->Parent())
    if (o == this) return;  // never under its own subtree
  // The top-level pool entries (an impostor request among them) go while the space child is there.
  ReleaseRenderPools();
  // Read before the move, while the old parent still determines it; afterwards the place to be
  // kept would be lost.
  const TMatrix4f absolute = GetAbsoluteMatrix();

  if (Player) Player->UnregisterGameObject(this);
  TKVRBaseSceneObject::MoveTo(ANewParent);
  FTopLevel = false;
  VirtualAxesChanged = true;
  if (FSpaceChild) SpaceChildRemoved(FSpaceChild);
  // Acquired again after FTopLevel has been cleared, so the object enters the pools as a child and
  // not as a top-level object.
  AcquireRenderPools();

  // The matrix that keeps the object where it stood, as seen from the new parent; the scale
  // becomes the mean of its three axes.
  const TMatrix4f local = MatrixMultiply(absolute, ANewParent->GetInverseAbsoluteMatrix());
  auto axisLength = [&](int AAxis) { return AffineVectorLength({local[AAxis].X, local[AAxis].Y, local[AAxis].Z}); };
  // Axis lengths of 2, 2 and 5 give a scale of 3 on every axis, so an uneven scale is evened out.
  const float s = float((axisLength(0) + axisLength(1) + axisLength(2)) / 3);
  SetMatrix(local);
  Scale()->SetVector(s, s, s);
  // The object now has a local matrix of its own, unlike a child attached by AddChild, which
  // starts at identity and uses its parent's matrix.
  ExcludeObjectStyle(osParentMatrix);
  // The new local matrix is rarely identity, so the root's flag for its whole tree has to be
  // worked out again.
  ANewParent->TryRootUseNoChildrenRecTransformation();
}

// Tests everything below this object but not the object itself. Without child objects the answer
// is true, and the first moved descendant ends the search.
bool TXGameObject::ChildrenHaveIdentityMatrices() {
  for (int i = 1; i < GetCount(); ++i) {
    auto* child = dynamic_cast<TXGameObject*>(GetChild(i));
    if (!child) continue;
    if (!IsIdentity(child->GetLocalMatrixRef()) || !child->ChildrenHaveIdentityMatrices()) return false;
  }
  return true;
}

// May be called on any object of the tree: the flag is set on the root and covers the whole tree,
// not just the part below the caller.
bool TXGameObject::TryRootUseNoChildrenRecTransformation() {
  TXGameObject* root = FTopLevel ? this : GetRootGameObject();
  if (!root) return false;
  root->SetIdentityChild(root->ChildrenHaveIdentityMatrices());
  return root->IsIdentityChild();
}

// Sets the identity flag on every object of the subtree and adds to ACount the objects that need a
// matrix of their own. Take a root with child A at identity and, under A, a moved B: B gets true
// as nothing lies below it, A and the root get false, and the root's count ends at 1.
void TXGameObject::SetupIdentityRecTransformation(int32_t& ACount) {
  if (FTopLevel) {
    ACount = 0;
  } else if (!(IsIdentity(GetLocalMatrixRef()) && UsesParentMatrix())) {
    SetParentMatrixMode(false);
    ++ACount;
  }
  // Counted apart from ACount, which already holds this object and its earlier siblings; their
  // matrices must not affect this object's flag.
  int32_t below = 0;
  for (int i = 1; i < GetCount(); ++i)
    if (auto* child = dynamic_cast<TXGameObject*>(GetChild(i))) child->SetupIdentityRecTransformation(below);
  SetIdentityChild(below == 0);
  ACount += below;
}

// Makes a child follow its parent: it gets a copy of the parent's own track point, or loses its
// own when the parent has none. A top-level object is left as it is.
void TXGameObject::AssignTrackPointFromParent() {
  if (FTopLevel) return;
  TXGameObject* parent = ParentObject();
  if (parent && parent->FOwnTrackPoint)
    EnsureOwnTrackPoint()->Assign(parent->FOwnTrackPoint.get());
  else
    ReleaseTrackPoint();
}

// ---- Decal, sound, effects and selection -----------------------------------------------------------

void TXGameObject::ApplyDecalProperty() {
  if (!FTopLevel || !FProperties) return;
  TXProjectService* project = GetProject();
  TXDecalManagerService* decals = project ? project->GetDecalManager() : nullptr;
  if (Decal) {
    if (decals)
      decals->RemoveDecal(Decal);
    else
      delete Decal;
    Decal = nullptr;
  }
  // By now the old decal is gone, so without a manager the object simply ends up with none.
  if (!decals) return;
  const TXDecalProperty& property = *FProperties->DecalProperty();
  std::string name = property.DefaultDecalName;
  if (property.RandomDecal && property.DecalLibraryNames().Count() > 0)
    name = property.DecalLibraryNames()[Random(property.DecalLibraryNames().Count())];
  Decal = decals->CreateDecal(project->GetSpacePartition(), name);
  if (!Decal) return;
  Decal->SetDecalTag(this);
  // The position is unchanged, but the notice lets the reactions to a move run once with the new
  // decal in place.
  CoordinateChanged(Position());
}

TXSoundLibrary* TXGameObject::GetSoundLibrary() const {
  const TXSoundProperty* sound = FProperties ? FProperties->SoundProperty() : nullptr;
  if (!sound || !sound->Enabled) return nullptr;
  TXProjectService* project = GetProject();
  TXObjectSoundService* service = project ? project->GetSoundService() : nullptr;
  return service ? service->FindSoundLibrary(sound->SoundLibraryName) : nullptr;
}

void TXGameObject::ApplySoundProperty() {
  const TXSoundProperty* sound = FProperties ? FProperties->SoundProperty() : nullptr;
  if (!sound || sound->SoundLibraryName.empty() || sound->SoundSourceName.empty()) return;
  TXSoundLibrary* library = GetSoundLibrary();
  if (!library) return;
  // The project and its sound service need no test here: GetSoundLibrary returns a library only
  // when both exist. It also checks that the sound is enabled.
  GetProject()->GetSoundService()->PlayObjectSound(this, library, sound->SoundSourceName, sound->SoundRadius,
                                                   sound->SoundVolume);
}

void TXGameObject::ApplyPFXProperty() {
  TXPFXProperty* pfx = FProperties ? FProperties->PFXProperty() : nullptr;
  if (!pfx) return;
  TFreeWatch watch = WatchFree();
  const std::string sources = Trim(pfx->LibSourceName);
  // The names are separated by commas and may be quoted; empty items are dropped, so "smoke,,fire"
  // creates two effects.
  if (!sources.empty()) {
    TXProjectService* project = GetProject();
    if (TXParticleService* particles = project ? project->GetParticleService() : nullptr)
      for (const std::string& source : SplitDelimitedItems(sources, ',', '"'))
        if (!source.empty()) particles->CreateEffect(this, source);
  }
  CreateNamedItems(*Behaviours(), pfx->BehaviourClass, pfx->BehaviourStruct(), nullptr);
  CreateNamedItems(*Effects(), pfx->EffectClass, pfx->EffectStruct(), pfx->Effects());
  // The empty name leaves out the single class, which was handled two lines above, so the listed
  // behaviours come after the effects.
  CreateNamedItems(*Behaviours(), std::string(), pfx->BehaviourStruct(), pfx->Behaviours());
  // A new behaviour or effect may have freed this object, and the run code must not be given a
  // dead one.
  if (!watch.OwnerAlive()) return;
  if (!Trim(pfx->RunCode).empty()) pfx->ExecuteRunCode(this);
}

void TXGameObject::ApplySelectionProperty() {
  TXSelectionProperty* selection = FProperties ? FProperties->SelectionProperty() : nullptr;
  // A material that already has its library is finished, so later calls return here without
  // searching again.
  if (!selection || selection->Material().MaterialLibrary()) return;
  if (selection->MaterialLibraryName.empty() || selection->MaterialName.empty()) return;
  TXProjectService* project = GetProject();
  TXLODActorLibrary* library = project ? project->GetLODActorLibrary() : nullptr;
  TXMaterialLibraryInterfaceCollection* interfaces = library ? library->MaterialLibraryInterfaceCollection() : nullptr;
  if (!interfaces) return;
  for (int i = 0; i < interfaces->Count(); ++i) {
    TXMaterialLibraryInterfaceItem* item = interfaces->GetItems(i);
    if (!SameText(item->MaterialLibraryInterfaceFileName(), selection->MaterialLibraryName)) continue;
    // Loaded on first need, and before the next line reads the material library from it.
    if (!item->GetMaterialLibraryInterfaceLoaded()) item->Load();
    selection->Material().SetMaterialLibrary(item->MaterialLibraryInterface().MaterialLibrary());
    selection->Material().SetLibMaterialName(selection->MaterialName);
    return;
  }
}

}  // namespace kvr
