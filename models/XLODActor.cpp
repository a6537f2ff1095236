/*
 * Keeps an actor's models as sets of levels and switches the actor between them by two indices, a
 * set and a level. GetMeshObjects and HandleList redirect to the level those indices select, so
 * inherited drawing and the file readers work on that level without knowing about sets. The
 * selected level is cached in FCurrentItem, which has to be dropped before a level or set is
 * destroyed. Each level refers to a counted mesh entry that other levels may share, and one owning
 * level fills it and frees its display lists. Boxes, dimensions and barycenters are computed on
 * demand and kept until invalidated.
 */
#include "models/XLODActor.h"

#include <algorithm>
#include <cmath>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRUtils.h"
#include "models/KVRImposter.h"
#include "models/KVROctree.h"
#include "models/KVRSkinnedMesh.h"
#include "models/XDynamicUniforms.h"
#include "models/XMeshObjectsLibrary.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {
// Held by reference only: nothing here deletes it, and it is null until a query is installed, so
// callers have to test for that.
TXSkinningShaderQuery* SkinningQuery = nullptr;

const TAffineVector kHalf{0.5f, 0.5f, 0.5f};
const TAffineVector kMinusHalf{-0.5f, -0.5f, -0.5f};

// The extents of positions, +-0.5 when there are none.
void ExtentsOf(const TBaseMeshObject& M, TAffineVector& Min, TAffineVector& Max) {
  if (M.Positions.Count() == 0) {
    Min = kMinusHalf;
    Max = kHalf;
    return;
  }
  M.CalcBounds(Min, Max);
}
}  // namespace

TXSkinningShaderQuery* GetSkinningShaderQuery() { return SkinningQuery; }
void SetSkinningShaderQuery(TXSkinningShaderQuery* Query) { SkinningQuery = Query; }

// ---- TXLODActorItem ------------------------------------------------------------------------------

TXLODActorItem::TXLODActorItem(TXLODActorCollection* Collection)
    : FCollection(Collection), FMeshObjectsData(TXMeshObjectsData::GetEmpty()) {
  // Set fills both the value and its square, so a new level covers 0 to 1000, compared as 0 to
  // 1000000.
  FDistanceMax.Set(1000);
}

TXLODActorItem::~TXLODActorItem() { ReleaseEntry(); }

TXLODActor* TXLODActorItem::Actor() const { return FCollection != nullptr ? FCollection->Actor() : nullptr; }

TMeshObjectList& TXLODActorItem::LevelMeshObjects() const { return *FMeshObjectsData->MeshObjects; }

// The level falls back to the shared empty entry instead of null, because LevelMeshObjects
// dereferences the pointer without a check. Ownership is dropped too, so anything that needs the
// flag must run before this.
void TXLODActorItem::ReleaseEntry() {
  TXMeshObjectsData::Release(FMeshObjectsData);
  FMeshObjectsData = TXMeshObjectsData::GetEmpty();
  FOwnsMeshObjectsData = false;
}

// Index and FCollection are left alone, as they describe the place of this level and not its
// content. The self-check matters because the first step gives up the level's own entry, which
// would then be the source's as well.
void TXLODActorItem::Assign(const TXLODActorItem& Source) {
  if (&Source == this) return;
  ReleaseEntry();
  FMeshObjectsData = Source.FMeshObjectsData;
  TXMeshObjectsData::AddRef(FMeshObjectsData);
  // The copy shares the entry; the display lists stay the source's to free.
  FOwnsMeshObjectsData = false;
  FileName = Source.FileName;
  FDistanceMin = Source.FDistanceMin;
  FDistanceMax = Source.FDistanceMax;
  ScaleFrames = Source.ScaleFrames;
  TangentSpace = Source.TangentSpace;
  TangentSpaceFake = Source.TangentSpaceFake;
  BinormalsTexCoordIndex = Source.BinormalsTexCoordIndex;
  TangentsTexCoordIndex = Source.TangentsTexCoordIndex;
  WeightsTexCoordIndex = Source.WeightsTexCoordIndex;
  MatIndicesTexCoordIndex = Source.MatIndicesTexCoordIndex;
  TangentSpaceFileName = Source.TangentSpaceFileName;
  ShaderSkinning = Source.ShaderSkinning;
  FrameInterpolation = Source.FrameInterpolation;
  // The old box, dimensions and barycenter were measured on the entry just given up.
  InvalidateCaches();
}

// Only the owning level may do this, since levels that share the entry still draw from the same
// lists. The handle objects stay in the list and only what they hold is destroyed.
void TXLODActorItem::ReleaseLODHandles() {
  if (!FOwnsMeshObjectsData) return;
  for (auto& handle : FMeshObjectsData->HandleList)
    if (handle) handle->DestroyHandle();
}

// When the file is missing or cannot be opened, the level keeps the model it had.
void TXLODActorItem::LoadLODMeshFromFile(const std::string& Name) {
  if (!FileStreamExists(Name)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(Name, fmFileLoad);
  if (stream) LoadLODMesh(Name, stream.get());
}

// Selects this level on the actor, swaps its entry for the one of the name, and reads the stream
// only if that entry is new. The actor's set and level indices stay on this level afterwards.
void TXLODActorItem::LoadLODMesh(const std::string& Name, TStream* Stream) {
  TXLODActor* actor = Actor();
  if (actor == nullptr) return;
  // While the file is read the actor's mesh objects are this level's.
  actor->SetActorIndex(FCollection->Index);
  actor->SetLODIndex(Index);
  // Must come before ReleaseEntry, which clears the ownership flag and the entry pointer that this
  // call depends on.
  ReleaseLODHandles();
  InvalidateCaches();
  ReleaseEntry();
  TXMeshObjectsLibrary* library = actor->MeshObjectsLibrary;
  TXMeshObjectsData* found = library != nullptr ? library->FindFile(Name) : nullptr;
  if (found != nullptr) {
    FMeshObjectsData = found;
  } else if (library != nullptr) {
    FMeshObjectsData = library->AddFile(actor, Name);
    FOwnsMeshObjectsData = true;
  } else {
    // An actor outside a library keeps its entry to itself.
    FMeshObjectsData = new TXMeshObjectsData(actor, Name, nullptr);
    FOwnsMeshObjectsData = true;
  }
  // Taken on all three paths, found, added or private, to match the Release in ReleaseEntry.
  TXMeshObjectsData::AddRef(FMeshObjectsData);
  FileName = Name;
  // A shared entry was already filled by the level that owns it, so this level's storage, frame
  // step and tangent settings do not alter it.
  if (!FOwnsMeshObjectsData) return;

  TMeshObjectList& list = *FMeshObjectsData->MeshObjects;
  // Mode 1 is for levels that start at or beyond the pool's near distance. With MeshPoolMinDist
  // 50, a level starting at 50 or 80 gets 1 and one starting at 20 gets 0. Skinned interpolation
  // then overrides either with 2.
  list.StorageMode = actor->MeshPooled && !(actor->MeshPoolMinDist.Value > DistanceMin()) ? 1 : 0;
  if (FrameInterpolation == afpSkin || FrameInterpolation == afpLSkin) list.StorageMode = 2;
  if (actor->UseMeshMaterials()) actor->SetMaterialLibrary(actor->Material()->MaterialLibrary());
  // The next GetMeshObjects call then looks the level up again through the indices set above, so
  // the reader adds its meshes to this level's new entry.
  actor->DropCachedLevel();
  TKVRSceneBase* scene = actor->Scene();
  try {
    const TVectorFileClass& formatClass = GetVectorFileFormats().FindFromFileName(Name);
    std::unique_ptr<TVectorFile> file(formatClass.Create(actor));
    file->SetResourceName(Name);
    actor->PrepareVectorFile(*file);
    // The same factor by which GetFrameBoundingBox divides an actor frame to find the stored one,
    // so the two have to agree.
    file->FrameStep = FrameScale();
    if (scene != nullptr) scene->BeginUpdate();
    try {
      file->LoadFromStream(Stream);
    } catch (...) {
      // Balances BeginUpdate on the failing path as well, but only while the actor still belongs
      // to the scene the update was begun on.
      if (scene != nullptr && actor->Scene() == scene) scene->EndUpdate();
      throw;
    }
    if (scene != nullptr && actor->Scene() == scene) scene->EndUpdate();
    // Readers trust their files' indices and counts; what they built is checked before it can be
    // drawn.
    list.CheckIndices();
  } catch (const Exception& e) {
    DebugLogError("LoadLODMesh: " + Name + ": " + e.Message());
    // A half-read model is thrown away whole. The level keeps its entry and file name but shows no
    // meshes, and the caller sees no exception, only the log line.
    list.Clear();
  }
  if (TangentSpace && KVRGLExtensions.ARB_multitexture) {
    list.SetBinormalSlotAll(BinormalsTexCoordIndex);
    list.SetTangentSlotAll(TangentsTexCoordIndex);
    // Real tangent frames are built only for storage modes 1 and 2, and only when the level
    // neither asks for fake ones nor names a separate tangent file. Other cases just reset them.
    // The slots are assigned before either call.
    if (TangentSpaceFake || list.StorageMode == 0 || !TangentSpaceFileName.empty()) {
      list.ResetTangentFrameAll();
    } else {
      list.BuildTangentFrameAll();
    }
  }
  if (list.StorageMode == 2 && KVRGLExtensions.ARB_multitexture) {
    list.SetWeightUnitAll(WeightsTexCoordIndex);
    list.SetBoneIndexUnitAll(MatIndicesTexCoordIndex);
  }
}

// Custom extents win over everything, then an empty list gives the unit box, and otherwise only
// the first mesh is measured. The result is cached, so a change to the meshes or the extents shows
// only after InvalidateCaches.
void TXLODActorItem::GetBoundingBox(TAffineVector& Min, TAffineVector& Max) {
  if (!FBoxValid) {
    TXLODActor* actor = Actor();
    TMeshObjectList& list = LevelMeshObjects();
    if (actor != nullptr && actor->CustomExtents) {
      FBoxMin = actor->CustomExtentsMin;
      FBoxMax = actor->CustomExtentsMax;
    } else if (list.Count() == 0) {
      FBoxMin = kMinusHalf;
      FBoxMax = kHalf;
    } else {
      TMeshObject* first = list.ItemAt(0);
      auto* skinned = dynamic_cast<TSkinnedMeshObject*>(first);
      auto* morph = dynamic_cast<TMorphableMeshObject*>(first);
      // An animated model is measured at its last frame, which is count - 1; a model without
      // frames falls through to its plain positions.
      if (skinned != nullptr && skinned->TrackFrames() > 0) {
        skinned->SkinnedBoundsAtFrame(skinned->TrackFrames() - 1, FBoxMin, FBoxMax);
      } else if (actor != nullptr && actor->Reference == aarMorph && morph != nullptr && morph->MorphTargets.Count() > 0) {
        ExtentsOf(*morph->MorphTargets.TargetAt(morph->MorphTargets.Count() - 1), FBoxMin, FBoxMax);
      } else {
        ExtentsOf(*first, FBoxMin, FBoxMax);
      }
      if (actor != nullptr && actor->Reference == aarTransform && actor->TransformationFrameList().GetBoneCount() > 0) {
        // Takes the frame just before the identity frame. An identity frame of 0 gives -1, and the
        // box then stays untransformed.
        const int32_t last = actor->IdentityTLFFrame() - 1;
        if (last >= 0) {
          const TMatrix4f m = actor->GetTransformationFrameMatrix(last);
          FBoxMin = PointTransform(FBoxMin, m);
          FBoxMax = PointTransform(FBoxMax, m);
        }
      }
    }
    FBoxValid = true;
  }
  Min = FBoxMin;
  Max = FBoxMax;
}

// Measures the reach from the origin along each axis, not half the box size: a box from -1 to 3 on
// X gives 3, where half its width would be 2.
TAffineVector TXLODActorItem::GetDimensions() {
  if (!FDimensionsValid) {
    TAffineVector lo, hi;
    GetBoundingBox(lo, hi);
    FDimensions = {std::max(std::fabs(lo.X), std::fabs(hi.X)), std::max(std::fabs(lo.Y), std::fabs(hi.Y)),
                   std::max(std::fabs(lo.Z), std::fabs(hi.Z))};
    FDimensionsValid = true;
  }
  return FDimensions;
}

// Averages the positions of all meshes with equal weight per vertex, so densely modelled parts
// pull the centre towards them. The sums are doubles to keep precision over many vertices, and a
// level without vertices gives the origin.
TAffineVector TXLODActorItem::GetBarycenter() {
  if (!FBarycenterValid) {
    TMeshObjectList& list = LevelMeshObjects();
    double x = 0, y = 0, z = 0;
    int64_t n = 0;
    for (int i = 0; i < list.Count(); ++i) {
      const TAffineVectorList& p = list.ItemAt(i)->Positions;
      for (int k = 0; k < p.Count(); ++k) {
        x += p[k].X;
        y += p[k].Y;
        z += p[k].Z;
      }
      n += p.Count();
    }
    FBarycenter = n > 0 ? TAffineVector{float(x / double(n)), float(y / double(n)), float(z / double(n))}
                        : TAffineVector{0, 0, 0};
    FBarycenterValid = true;
  }
  return FBarycenter;
}

void TXLODActorItem::GetFrameBoundingBox(int32_t Frame, TAffineVector& Min, TAffineVector& Max) {
  TMeshObjectList& list = LevelMeshObjects();
  if (list.Count() == 0) {
    Min = kMinusHalf;
    Max = kHalf;
    return;
  }
  // Integer division maps several actor frames to one stored frame: with ScaleFrames 2, frames 6
  // and 7 both give 3. FrameScale is at least 1, so the divisor cannot be zero.
  const int32_t stored = Frame / FrameScale();
  TMeshObject* first = list.ItemAt(0);
  if (auto* skinned = dynamic_cast<TSkinnedMeshObject*>(first)) {
    // The stored frame is handed on without a range check here, while a morph frame outside its
    // targets falls back to the mesh's own positions.
    skinned->SkinnedBoundsAtFrame(stored, Min, Max);
  } else if (auto* morph = dynamic_cast<TMorphableMeshObject*>(first);
             morph != nullptr && stored >= 0 && stored < morph->MorphTargets.Count()) {
    ExtentsOf(*morph->MorphTargets.TargetAt(stored), Min, Max);
  } else {
    ExtentsOf(*first, Min, Max);
  }
}

// ---- TXLODActorCollection ------------------------------------------------------------------------

TXLODActorCollection::TXLODActorCollection(TXLODActor* Actor) : FActor(Actor) {}

TXLODActorCollection::~TXLODActorCollection() {
  FOctree.reset();
  // The impostors are released through their builder, so this has to happen while the builder
  // still exists.
  if (FImposterBuilder) FImposterBuilder->ClearImposters();
  FImposterBuilder.reset();
  FItems.clear();
}

TXLODActorItem* TXLODActorCollection::GetItem(int I) const {
  return I >= 0 && I < GetCount() ? FItems[static_cast<size_t>(I)].get() : nullptr;
}

// The returned pointer stays valid while further levels are added, since the list holds pointers
// and not the levels themselves. Clearing Precompiled makes the next RenderLOD prepare the set
// again.
TXLODActorItem* TXLODActorCollection::AddLevel() {
  FItems.push_back(std::make_unique<TXLODActorItem>(this));
  FItems.back()->Index = GetCount() - 1;
  Precompiled = false;
  return FItems.back().get();
}

void TXLODActorCollection::DeleteLevel(int I) {
  if (I < 0 || I >= GetCount()) return;
  if (I == 0) FOctree.reset();
  // The cached level may be the one about to be destroyed, so it is forgotten before the erase.
  if (FActor != nullptr) FActor->DropCachedLevel();
  FItems.erase(FItems.begin() + I);
  RenumberLevels();
  Precompiled = false;
}

void TXLODActorCollection::ClearLevels() {
  if (FActor != nullptr) FActor->DropCachedLevel();
  FItems.clear();
  FOctree.reset();
  Precompiled = false;
}

void TXLODActorCollection::RenumberLevels() {
  for (int i = 0; i < GetCount(); ++i) FItems[static_cast<size_t>(i)]->Index = i;
}

TXLODActorItem* TXLODActorCollection::FindLevelByRange(float DistanceMin, float DistanceMax) const {
  for (const auto& item : FItems)
    if (item->DistanceMin() == DistanceMin && item->DistanceMax() == DistanceMax) return item.get();
  return nullptr;
}

TAffineVector TXLODActorCollection::GetDimensions() { return FItems.empty() ? kHalf : FItems[0]->GetDimensions(); }

void TXLODActorCollection::GetBoundingBox(TAffineVector& Min, TAffineVector& Max) {
  if (FItems.empty()) {
    Min = kMinusHalf;
    Max = kHalf;
    return;
  }
  FItems[0]->GetBoundingBox(Min, Max);
}

void TXLODActorCollection::SetOctree(std::unique_ptr<TOctree> Value) { FOctree = std::move(Value); }

void TXLODActorCollection::SetImposterBuilder(std::unique_ptr<TKVRStaticImposterBuilder> Value) {
  if (FImposterBuilder) FImposterBuilder->ClearImposters();
  FImposterBuilder = std::move(Value);
}

// Index stays that of the target, and the SetImpostored call below relies on it to find this very
// set in its actor.
void TXLODActorCollection::Assign(const TXLODActorCollection& Source) {
  if (&Source == this) return;
  Name = Source.Name;
  ClearLevels();
  for (const auto& item : Source.FItems) AddLevel()->Assign(*item);
  CollisionMeshIndex = Source.CollisionMeshIndex;
  ImposterFrame = Source.ImposterFrame;
  Precompiled = false;
  SetImposterBuilder(nullptr);
  // Has to be false before SetImpostored is called, because that method returns at once when the
  // flag already has the wanted value and would create no builder.
  Impostored = false;
  if (Source.Impostored && FActor != nullptr) {
    FActor->SetImpostored(Index, true);
    if (FImposterBuilder && Source.FImposterBuilder) {
      TKVRStaticImposterBuilder& to = *FImposterBuilder;
      const TKVRStaticImposterBuilder& from = *Source.FImposterBuilder;
      to.SetCoronas(const_cast<TKVRStaticImposterBuilder&>(from).Coronas());
      to.SetSampleSize(from.SampleSize());
      to.SetSamplingRatioBias(from.SamplingRatioBias());
      to.SetLighting(from.Lighting());
      to.SetSamplesAlphaScale(from.SamplesAlphaScale());
      to.SetBackColor(from.BackColor());
      to.SetBuildOffset(from.BuildOffset());
      to.ImposterOptions = from.ImposterOptions;
      to.SetImposterReference(from.ImposterReference());
      to.AlphaTreshold = from.AlphaTreshold;
      to.Compression = from.Compression;
      to.MagFilter = from.MagFilter;
      to.MinFilter = from.MinFilter;
      to.SetMinDistance(from.MinDistance());
    }
    // Copied a second time because SetImpostored has reset it to 0.
    ImposterFrame = Source.ImposterFrame;
  }
}

// ---- TXLODActor: life ----------------------------------------------------------------------------

TXLODActor::TXLODActor(TComponent* Owner) : TXBaseActor(Owner), FAnimations(std::make_unique<TXAnimations>()) {
  FinishLoading();
  ResetLODState();
  // Animations only refers to the set that FAnimations owns; the destructor clears it before that
  // set is destroyed.
  Animations = FAnimations.get();
  // The actor's own material neither registers with its library material nor sends the
  // texture-mapping notice when that library material changes.
  Material()->RegUserEnabled = false;
  Material()->NotifyTexEnabled = false;
}

TXLODActor::~TXLODActor() {
  // The sets go first: their levels release the library entries while the actor is whole.
  FCurrentItem = nullptr;
  FCollections.clear();
  Animations = nullptr;
}

// Leaves the sets themselves untouched. The two lists are created on the first call and merely
// emptied later, so references to them survive a reset. The draw limit returns to 50, compared as
// 2500.
void TXLODActor::ResetLODState() {
  FActorIndex = FLODIndex = 0;
  SqrDistanceToCamera = 0;
  FDistanceMax = TXSquaredDistance{};
  FDistanceMax.Set(50);
  FCurrentItem = nullptr;
  HorizonRadiusFactor = 1;
  SortID = 0;
  MeshPooled = false;
  MeshChildPooled = poNone;
  MeshPoolMinDist = MeshPoolMaxDist = MeshChildPoolMaxDist = TXSquaredDistance{};
  MeshPoolMinDistIM2 = MeshPoolMaxDistIM2 = 0;
  if (!FShaderLODList) FShaderLODList = std::make_unique<TXShaderLODList>();
  FShaderLODList->Clear();
  FShaderLODList->UpdateRange();
  BonesChecked = false;
  if (!FDynamicUniforms) FDynamicUniforms = std::make_unique<TXDynamicUniforms>();
  FDynamicUniforms->Clear();
}

void TXLODActor::Assign(const TPersistent* Source) {
  TXBaseActor::Assign(Source);
  // Points back at this actor's own animations, whatever the base copy did with the reference.
  Animations = FAnimations.get();
  const auto* a = dynamic_cast<const TXLODActor*>(Source);
  // A source of another class has by now given its base part, and the LOD fields here stay as they
  // were. MeshObjectsLibrary and LibItemOwner are not taken from the source either.
  if (a == nullptr || a == this) return;
  ClearCollections();
  for (const auto& set : a->FCollections) AddCollection()->Assign(*set);
  FActorIndex = a->FActorIndex;
  FLODIndex = a->FLODIndex;
  // The cache must point into this actor's own sets, so it is looked up afresh and not copied.
  FCurrentItem = nullptr;
  SqrDistanceToCamera = a->SqrDistanceToCamera;
  FAnimations->Assign(a->FAnimations.get());
  FDistanceMax = a->FDistanceMax;
  HorizonRadiusFactor = a->HorizonRadiusFactor;
  SortID = a->SortID;
  MeshPooled = a->MeshPooled;
  MeshChildPooled = a->MeshChildPooled;
  MeshPoolMinDist = a->MeshPoolMinDist;
  MeshPoolMaxDist = a->MeshPoolMaxDist;
  MeshChildPoolMaxDist = a->MeshChildPoolMaxDist;
  MeshPoolMinDistIM2 = a->MeshPoolMinDistIM2;
  MeshPoolMaxDistIM2 = a->MeshPoolMaxDistIM2;
  FShaderLODList->Assign(*a->FShaderLODList);
  FDynamicUniforms->Assign(*a->FDynamicUniforms);
  BonesChecked = a->BonesChecked;
  AAGroup = a->AAGroup;
  CustomExtents = a->CustomExtents;
  CustomExtentsMin = a->CustomExtentsMin;
  CustomExtentsMax = a->CustomExtentsMax;
  // The frames could not be copied before the sets gave the actor its frame count.
  CopyFrameState(*a);
}

void TXLODActor::DestroyHandle() {
  for (auto& set : FCollections) {
    for (int i = 0; i < set->GetCount(); ++i) set->GetItem(i)->ReleaseLODHandles();
    // The display lists are gone, so the next RenderLOD has to precompile the set again.
    set->Precompiled = false;
  }
  TXBaseActor::DestroyHandle();
}

std::string TXLODActor::GetDescription() const { return LibActorName + "(" + std::to_string(FLODIndex) + ")"; }

void TXLODActor::AxisAlignedDimensionsUnscaled(TVector4f& Out) {
  if (TXLODActorCollection* set = GetCurrentLODActorCollection()) {
    const TAffineVector d = set->GetDimensions();
    Out = {d.X, d.Y, d.Z, 0};
    return;
  }
  TXBaseActor::AxisAlignedDimensionsUnscaled(Out);
}

// Follows the current set and level. Code that fills or reads the list through the actor must
// select the level first, as LoadLODMesh does.
TMeshObjectList* TXLODActor::GetMeshObjects() {
  if (TXLODActorItem* level = GetCurrentLODActorItem()) return &level->LevelMeshObjects();
  return TXBaseActor::GetMeshObjects();
}

std::vector<std::unique_ptr<TKVRListHandle>>& TXLODActor::HandleList() {
  if (TXLODActorItem* level = GetCurrentLODActorItem()) return level->MeshObjectsData()->HandleList;
  return TXBaseActor::HandleList();
}

// ---- Sets and levels -----------------------------------------------------------------------------

int TXLODActor::LODCount() const {
  const TXLODActorCollection* set = GetCurrentLODActorCollection();
  return set != nullptr ? set->GetCount() : 0;
}

TXLODActorCollection* TXLODActor::AddCollection() {
  FCollections.push_back(std::make_unique<TXLODActorCollection>(this));
  FCollections.back()->Index = ActorCount() - 1;
  FCurrentItem = nullptr;
  return FCollections.back().get();
}

// The selected index is not adjusted. With three sets and set 1 selected, deleting set 1 leaves
// the former set 2 selected; an index past the end makes the current set nil.
void TXLODActor::DeleteCollection(int I) {
  if (!IsValidCollection(I)) return;
  FCurrentItem = nullptr;
  FCollections.erase(FCollections.begin() + I);
  RenumberCollections();
}

void TXLODActor::ClearCollections() {
  FCurrentItem = nullptr;
  FCollections.clear();
}

void TXLODActor::RenumberCollections() {
  for (int i = 0; i < ActorCount(); ++i) {
    FCollections[static_cast<size_t>(i)]->Index = i;
    FCollections[static_cast<size_t>(i)]->RenumberLevels();
  }
  FCurrentItem = nullptr;
}

// Upper and lower case count as equal, and of several sets with the same name the first is found.
TXLODActorCollection* TXLODActor::FindCollectionByName(const std::string& Name) const {
  for (const auto& set : FCollections)
    if (SameText(set->Name, Name)) return set.get();
  return nullptr;
}

bool TXLODActor::IsValidLevel(int Set, int Level) const {
  return IsValidCollection(Set) && Level >= 0 && Level < GetCollection(Set)->GetCount();
}

TXLODActorItem* TXLODActor::GetLevel(int Set, int Level) const {
  return IsValidLevel(Set, Level) ? GetCollection(Set)->GetItem(Level) : nullptr;
}

TMeshObjectList& TXLODActor::GetLevelMeshObjects(int Set, int Level) {
  if (TXLODActorItem* level = GetLevel(Set, Level)) return level->LevelMeshObjects();
  return MeshObjects();
}

TXLODActorCollection* TXLODActor::GetCurrentLODActorCollection() const {
  return IsValidCollection(FActorIndex) ? GetCollection(FActorIndex) : nullptr;
}

// The lookup runs only when the cache is empty, and it also brings the level's ScaleFrames to the
// actor. SetActorIndex and SetLODIndex empty the cache; the SetDirect variants do not, so after
// those the old level is returned until DropCachedLevel.
TXLODActorItem* TXLODActor::GetCurrentLODActorItem() {
  if (FCurrentItem == nullptr && IsValidLevel(FActorIndex, FLODIndex)) {
    FCurrentItem = GetCollection(FActorIndex)->GetItem(FLODIndex);
    ScaleFrames = FCurrentItem->ScaleFrames;
  }
  return FCurrentItem;
}

// Searches from the far end and so expects levels ordered by rising distance. With minima 0, 50
// and 200, a distance of 60 arrives as 3600, fails against 40000 and reaches 2500, which gives
// level 1.
int TXLODActor::FindLODByDistance(const TXLODActorCollection* Set, float Distance2) {
  if (Set == nullptr || Set->GetCount() == 0) return -1;
  for (int i = Set->GetCount() - 1; i >= 0; --i)
    if (Distance2 >= Set->GetItem(i)->DistanceMin2()) return i;
  return Set->GetCount() - 1;
}

void TXLODActor::SetActorIndex(int32_t V) {
  FActorIndex = V;
  FCurrentItem = nullptr;
}

void TXLODActor::SetLODIndex(int32_t V) {
  FLODIndex = V;
  FCurrentItem = nullptr;
}

std::string TXLODActor::ActorName() const {
  const TXLODActorCollection* set = GetCurrentLODActorCollection();
  return set != nullptr ? set->Name : std::string();
}

void TXLODActor::SetActorName(const std::string& Name) {
  if (TXLODActorCollection* set = FindCollectionByName(Name)) SetActorIndex(set->Index);
}

// ---- Drawing and level data ----------------------------------------------------------------------

void TXLODActor::RenderLOD(TRenderContextInfo& rci) {
  TXLODActorCollection* set = GetCurrentLODActorCollection();
  // Done before the distance tests, so a set is prepared even when this call goes on to draw
  // nothing.
  if (set != nullptr && !set->Precompiled) Precompile(rci);
  // TagFloat is compared with a squared distance, so it has to hold a square as well.
  if (rci.ShadowPass && Tag() == 300 && SqrDistanceToCamera > TagFloat) return;
  // The limit itself is already out of range: at DistanceMax 50, a squared distance of 2500 is not
  // drawn. Printing ignores the limit.
  if (SqrDistanceToCamera >= DistanceMax2() && rci.DrawState != dsPrinting) return;
  if (rci.ShadowPass && set != nullptr) {
    // The shadow map takes the next level with less detail when the ranges join.
    const TXLODActorItem* current = set->GetItem(FLODIndex);
    // Nil past the last level, which then casts its own shadow. Ranges 0 to 50 and 50 to 200 join,
    // while a next level starting at 40 overlaps and is not taken. The changed level index
    // outlasts this call, so the caller has to choose the level again before the next draw.
    const TXLODActorItem* next = set->GetItem(FLODIndex + 1);
    if (current != nullptr && next != nullptr && !(next->DistanceMin2() < current->DistanceMax2()))
      SetLODIndex(FLODIndex + 1);
  }
  if (TXLODActorItem* level = GetCurrentLODActorItem()) FrameInterpolation = level->FrameInterpolation;
  RenderActor(rci);
}

void TXLODActor::PerformAutoCentering() {
  if (AutoCentering == 0) return;
  for (auto& set : FCollections)
    for (int i = 0; i < set->GetCount(); ++i) {
      TXLODActorItem& level = *set->GetItem(i);
      TAffineVector offset{0, 0, 0};
      // The barycenter bit overrides the three axis bits. Otherwise each chosen axis moves by
      // minus the middle of the box: -1 to 3 gives an offset of -1 and a box from -2 to 2.
      if (AutoCentering & (1u << macUseBarycenter)) {
        offset = AffineVectorNegate(level.GetBarycenter());
      } else {
        TAffineVector lo, hi;
        level.GetBoundingBox(lo, hi);
        if (AutoCentering & (1u << macCenterX)) offset.X = -(lo.X + hi.X) / 2;
        if (AutoCentering & (1u << macCenterY)) offset.Y = -(lo.Y + hi.Y) / 2;
        if (AutoCentering & (1u << macCenterZ)) offset.Z = -(lo.Z + hi.Z) / 2;
      }
      level.LevelMeshObjects().MoveAll(offset);
      // The cached box and barycenter still describe the positions before the move.
      level.InvalidateCaches();
    }
}

// The scale is multiplied into the stored positions, so a second call on the same meshes applies
// it again: a factor of 2 becomes 4.
void TXLODActor::PerformLoadScale() {
  const TVector4f s = LoadScale().AsVector();
  if (s.X == 1 && s.Y == 1 && s.Z == 1) return;
  for (auto& set : FCollections)
    for (int i = 0; i < set->GetCount(); ++i) {
      TMeshObjectList& list = set->GetItem(i)->LevelMeshObjects();
      for (int m = 0; m < list.Count(); ++m) {
        TAffineVectorList& p = list.ItemAt(m)->Positions;
        for (int k = 0; k < p.Count(); ++k) p[k] = {p[k].X * s.X, p[k].Y * s.Y, p[k].Z * s.Z};
      }
      set->GetItem(i)->InvalidateCaches();
    }
}

// Works in two passes because one fully coloured mesh in any level decides for all of them. Every
// mesh whose colour count differs from its vertex count then has its colours replaced by opaque
// white. GotColors is only ever raised here, so a value already true forces the filling.
void TXLODActor::CheckVertexColors() {
  auto each = [&](auto&& Visit) {
    for (auto& set : FCollections)
      for (int i = 0; i < set->GetCount(); ++i) {
        TMeshObjectList& list = set->GetItem(i)->LevelMeshObjects();
        for (int m = 0; m < list.Count(); ++m) Visit(*list.ItemAt(m));
      }
  };
  each([&](TMeshObject& m) {
    if (m.VertexColors.Count() == m.Positions.Count() && m.Positions.Count() > 0) GotColors = true;
  });
  if (!GotColors) return;
  each([](TMeshObject& m) {
    if (m.VertexColors.Count() == m.Positions.Count()) return;
    m.VertexColors.Clear();
    for (int k = 0; k < m.Positions.Count(); ++k) m.VertexColors.Add(TVector4f{1, 1, 1, 1});
  });
}

// Only ever raises the limit, so that RenderLOD does not cut off anything with a longer range.
// With a limit of 50, a pool reaching 80 and a shader LOD reaching 120, the result is 120.
void TXLODActor::UpdateDistanceMax() {
  float d = DistanceMax();
  for (auto& set : FCollections)
    if (set->Impostored && set->ImposterBuilder() != nullptr) d = std::max(d, set->ImposterBuilder()->MinDistance());
  if (MeshPooled) d = std::max(d, MeshPoolMaxDist.Value);
  for (int i = 0; i < FShaderLODList->GetCount(); ++i) d = std::max(d, FShaderLODList->GetItem(i)->MaxDist());
  SetDistanceMax(d);
}

void TXLODActor::SetImpostored(int Set, bool On) {
  if (!IsValidCollection(Set)) return;
  TXLODActorCollection& set = *GetCollection(Set);
  // Asking for the present state changes nothing, so an existing builder keeps its settings.
  if (set.Impostored == On) return;
  set.Impostored = On;
  if (!On) {
    set.SetImposterBuilder(nullptr);
    return;
  }
  set.ImposterFrame = 0;
  auto builder = std::make_unique<TKVRStaticImposterBuilder>();
  if (MeshObjectsLibrary != nullptr) builder->SetPixelBuffer(MeshObjectsLibrary->MemoryViewer());
  builder->SetSampleSize(64);
  builder->SetSamplingRatioBias(1.5f);
  builder->Coronas().Clear();
  builder->Coronas().AddCorona(0, 8);
  builder->SetLighting(siblLocalLighting);
  builder->SetSamplesAlphaScale(1);
  builder->SetBackColor({0, 0, 0, 0});
  builder->SetBuildOffset({0, 0, 0, 1});
  builder->ImposterOptions = ImposterOptionBit(impoAlphaTest) | ImposterOptionBit(impoRotated);
  builder->SetImposterReference(irCenter);
  builder->AlphaTreshold = 0.3f;
  builder->Compression = TKVRTextureCompression::tcNone;
  builder->MagFilter = maLinear;
  builder->MinFilter = miLinear;
  // The product is 0 whatever the LOD factor, so a new builder does not extend the range in
  // UpdateDistanceMax until a real distance is set.
  builder->SetMinDistance(0 * GetConstLODFactor());
  set.SetImposterBuilder(std::move(builder));
}

void TXLODActor::LoadTransformationFrames(const std::string& FileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(FileName, fmFileLoad);
  // A file that cannot be opened leaves the present frames and the remembered file name as they
  // are.
  if (!stream) return;
  std::vector<std::string> lines;
  std::string line;
  while (ReadStreamLine(stream.get(), line)) lines.push_back(line);
  TransformationFrameList().LoadFromTextLines(lines);
  FileNameTransformationFrameList = FileName;
  // The identity frame belongs to the frames just replaced and has to be found again;
  // GetBoundingBox uses it to pick its frame.
  ForgetIdentityTLFFrame();
}

}  // namespace kvr
