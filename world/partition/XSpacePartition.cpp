// The space partition: the sector grid, the children kept parallel to their space children, the
// unique ids, the destroy list and the progress step.
#include "world/partition/XSpacePartition.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlPrefetch.h"
#include "world/XWorldServices.h"
#include "world/data/XObjectCollection.h"
#include "world/objects/XProperty.h"
#include "world/objects/XPropertyChildren.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"
#include "world/partition/XGameObjectCast.h"
#include "world/players/XPlayers.h"

namespace kvr {

// The render tree makes its partition by this class name.
static const bool SpacePartitionRegistered = [] {
  RegisterRenderPart("TXSpacePartition", [] { return static_cast<TObject*>(new TXSpacePartition()); });
  return true;
}();
extern "C" const bool XSpacePartitionRegistered = SpacePartitionRegistered;

// ---- Sectors ------------------------------------------------------------------------------------

TXSpaceSector::TXSpaceSector(TXSpacePartition& APartition, int32_t AColumn, int32_t ARow)
    : FPartition(APartition), FColumn(AColumn), FRow(ARow) {}

TXSpaceSector::~TXSpaceSector() { LeaveChildren(); }

void TXSpaceSector::LeaveChildren() {
  for (TXSpaceChild* child : FChildren) child->FSectors.Remove(this);
}

void TXSpaceSector::Recycle() {
  // A map's grid is set back once its children have left: most sectors hold none by then.
  if (!FChildren.empty()) {
    LeaveChildren();
    FChildren.clear();
  }
  // Every other member as the constructor leaves it (the column and the row stay).
  FullyInView = InView = false;
  DetectableCount = 0;
  RenderStamp = 0;
  FAIRegionCount = 0;
  FCentreX = FCentreZ = cNotComputed;
  FRect = {cNotComputed, cNotComputed, cNotComputed, cNotComputed};
}

void TXSpaceSector::NoteTouched() { FTouched = FPartition.FSectors.NoteTouched(this); }

void TXSpaceSector::SetAIRegionCount(int32_t AValue) {
  if (AValue < 0) return;
  Touch();
  FPartition.FAIRegionCover += int64_t(AValue) - FAIRegionCount;
  FAIRegionCount = AValue;
}

void TXSpaceSector::ChangeDetectableCount(int32_t ADelta) {
  Touch();
  DetectableCount += ADelta;
  FPartition.FDetectableCounts[FPartition.FSectors.IndexOf(this)] = DetectableCount;
}

TXSpacePartition::TSectorBlock::~TSectorBlock() {
  clear();
  Free(FSpare);
}

bool TXSpacePartition::TSectorBlock::NoteTouched(const TXSpaceSector* ASector) {
  if (ASector < FData || ASector >= FData + FCount) return false;
  FTouched.push_back(uint32_t(IndexOf(ASector)));
  return true;
}

void TXSpacePartition::TSectorBlock::Free(TStorage& AStorage) {
  if (!AStorage.Data) return;
  for (size_t i = 0; i < AStorage.Count; ++i) std::destroy_at(AStorage.Data + i);
  std::allocator<TXSpaceSector>().deallocate(AStorage.Data, AStorage.Count);
  AStorage = {};
}

void TXSpacePartition::TSectorBlock::Build(TXSpacePartition& APartition, int32_t AColumns, int32_t ARows) {
  clear();
  const size_t count = size_t(AColumns) * size_t(ARows);
  if (count == 0) return;
  if (FSpare.Data && FSpare.Columns == AColumns && FSpare.Rows == ARows) {
    // Its sectors were set back when it became spare; they belong to the same partition.
    FData = FSpare.Data;
    FCount = FSpare.Count;
    FColumns = AColumns;
    FRows = ARows;
    FTouched = std::move(FSpare.Touched);
    FSpare = {};
    return;
  }
  if (count >= FSpare.Count) Free(FSpare);
  std::allocator<TXSpaceSector> allocator;
  FData = allocator.allocate(count);
  for (int32_t c = 0; c < AColumns; ++c)
    for (int32_t r = 0; r < ARows; ++r) std::construct_at(FData + size_t(c) * size_t(ARows) + size_t(r), APartition, c, r);
  FCount = count;
  FColumns = AColumns;
  FRows = ARows;
  FTouched.clear();
}

void TXSpacePartition::TSectorBlock::clear() {
  if (!FData) return;
  // Each sector leaves its children's lists as it goes; the count drops first, so that nothing
  // looks up a sector of the block while it is taken down.
  TStorage taken{FData, FCount, FColumns, FRows, std::move(FTouched)};
  FData = nullptr;
  FCount = 0;
  FColumns = FRows = 0;
  FTouched.clear();
  if (taken.Count < FSpare.Count) {
    Free(taken);
    return;
  }
  // The sectors never touched are as they were made. Those touched stay listed: their child lists
  // keep their room. Each sector's leaving takes only its own entries out of its children's lists,
  // so the order they go in leaves those lists the same.
  for (const uint32_t i : taken.Touched) taken.Data[i].Recycle();
  Free(FSpare);
  FSpare = std::move(taken);
}

float TXSpaceSector::GetCentreX() {
  if (FCentreX == cNotComputed) {
    Touch();
    FCentreX = FPartition.SectorCentreX(FColumn);
  }
  return FCentreX;
}

float TXSpaceSector::GetCentreZ() {
  if (FCentreZ == cNotComputed) {
    Touch();
    FCentreZ = FPartition.SectorCentreZ(FRow);
  }
  return FCentreZ;
}

TXGroundRect TXSpaceSector::GetRect() {
  if (FRect.MinX == cNotComputed) {
    Touch();
    const float hx = FPartition.SectorSizeX() / 2, hz = FPartition.SectorSizeZ() / 2;
    FRect = {GetCentreX() - hx, GetCentreZ() - hz, GetCentreX() + hx, GetCentreZ() + hz};
  }
  return FRect;
}

namespace {

// Whether the objects (nil ones passed over, one given twice counted once) are exactly the
// children of AParent, whose children are distinct (the partition's table holds one entry for
// each). The terrain hands its proxies over last made first, so the objects mostly
// stand as the children stand or just the other way round: one pass in that order tells, and only
// another order sorts the two lists to compare them.
bool IsEveryChildOf(const TKVRBaseSceneObject& AParent, const std::vector<TKVRBaseSceneObject*>& AObjects) {
  const size_t count = size_t(AParent.GetCount());
  if (AObjects.size() == count) {
    bool forward = true, backward = true;
    for (size_t i = 0; i < count && (forward || backward); ++i) {
      const TKVRBaseSceneObject* child = AParent.GetChild(int(i));
      forward = forward && AObjects[i] == child;
      backward = backward && AObjects[count - 1 - i] == child;
    }
    if (forward || backward) return true;
  }
  static thread_local std::vector<const TKVRBaseSceneObject*> given, children;
  given.clear();
  for (const TKVRBaseSceneObject* object : AObjects)
    if (object) given.push_back(object);
  children.clear();
  for (size_t i = 0; i < count; ++i) children.push_back(AParent.GetChild(int(i)));
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  std::sort(children.begin(), children.end());
  return given == children;
}

}  // namespace

// ---- Partition: grid ------------------------------------------------------------------------------

TXSpacePartition::TXSpacePartition() {
  CullingMode = 1;
  Rebuild();
}

TXSpacePartition::~TXSpacePartition() {
  DeleteChildren();
  FreeSpaceChildren();
  ClearSectors();
  for (TXSpaceChild* child : FParked) delete child;
  FParked.clear();
}

void TXSpacePartition::SetSize(float AWidth, float ADepth, float ASectorSizeX, float ASectorSizeZ) {
  FWidth = AWidth;
  FDepth = ADepth;
  FSectorSizeX = ASectorSizeX;
  FSectorSizeZ = ASectorSizeZ;
  ViewSectorRange = {0, 0, 0, 0};
  Rebuild();
}

void TXSpacePartition::Rebuild() {
  ClearSectors();
  // A quotient that is not whole is cut down; points beyond the last sector clamp into it.
  auto count = [](float AExtent, float ASize) {
    const double q = ASize > 0 ? double(AExtent) / ASize : 0;
    return q >= 1 && q < 2147483647.0 ? int32_t(q) : 0;
  };
  FColumns = count(FWidth, FSectorSizeX);
  FRows = count(FDepth, FSectorSizeZ);
  if (FColumns == 0 || FRows == 0) FColumns = FRows = 0;
  FSectors.Build(*this, FColumns, FRows);
  FDetectableCounts.assign(FSectors.size(), 0);
  RenderStamp = ProgressStamp = CollisionStamp = 0;
  TallestObjectHeight = 0;
  ReinsertAll();
}

void TXSpacePartition::ClearSectors() {
  SettleLeavings();
  ++FGridGeneration;
  FAIRegionCover = 0;
  FSectors.clear();
  FDetectableCounts.clear();
}

void TXSpacePartition::ReinsertAll() {
  if (int32_t(FSpaceChildren.size()) != GetCount()) {
    RebuildSpaceChildren();
    return;
  }
  for (size_t i = 0; i < FSpaceChildren.size(); ++i) {
    TXSpaceChild* child = FSpaceChildren[i];
    child->RemoveFromAllSectors(true);
    child->UpdateSectors();
  }
}

void TXSpacePartition::RebuildSpaceChildren() {
  FreeSpaceChildren();
  for (int i = 0; i < GetCount(); ++i) AddSpaceChild(GetChild(i));
}

void TXSpacePartition::FreeSpaceChildren() {
  while (!FSpaceChildren.empty()) FreeSpaceChild(TakeSpaceChild(FSpaceChildren.size() - 1));
}

void TXSpacePartition::Reset() {
  DeleteChildren();
  SetSize(1, 1, 1, 1);
  ProgressMode = 2;
  CullingMode = 1;
  ShowSectors = 0;
  ViewSectorRange = {0, 0, 0, 0};
  RenderStamp = ProgressStamp = CollisionStamp = 0;
  InProgress = false;
  TallestObjectHeight = 0;
}

float TXSpacePartition::SectorCentreX(int32_t AColumn) const {
  return float((AColumn + 0.5) * FSectorSizeX - double(FColumns) * FSectorSizeX / 2);
}

float TXSpacePartition::SectorCentreZ(int32_t ARow) const {
  return float((ARow + 0.5) * FSectorSizeZ - double(FRows) * FSectorSizeZ / 2);
}

TXSpaceSector* TXSpacePartition::GetSectorAt(float AX, float AZ) const { return GetSector(ColumnAt(AX), RowAt(AZ)); }

void TXSpacePartition::PrefetchFilingAt(const TAffineVector& AAt, int32_t AStage) const {
  if (FSectors.empty()) return;
  const TXSpaceSector* sector = GetSectorAt(AAt.X, AAt.Z);
  if (AStage == 1) {
    PrefetchBytes(sector, sizeof(TXSpaceSector));
  } else {
    const std::vector<TXSpaceChild*>& children = sector->FChildren;
    __builtin_prefetch(children.data() + children.size());
  }
}

TXGroundRect TXSpacePartition::GetWorldBounds() const {
  return {SectorCentreX(0), SectorCentreZ(0), SectorCentreX(FColumns), SectorCentreZ(FRows)};
}

void TXSpacePartition::SetUseUniqNullIndex(bool AValue) {
  FUseUniqNullIndex = AValue;
  if (!AValue) FreeUniqSlot = 0;
}

// ---- Partition: children --------------------------------------------------------------------------

void TXSpacePartition::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXSpacePartition*>(ASource);
  if (!source) {
    TKVRBaseSceneObject::Assign(ASource);
    return;
  }
  FWidth = source->FWidth;
  FDepth = source->FDepth;
  FSectorSizeX = source->FSectorSizeX;
  FSectorSizeZ = source->FSectorSizeZ;
  ProgressMode = source->ProgressMode;
  CullingMode = source->CullingMode;
  ShowSectors = source->ShowSectors;
  RenderStamp = source->RenderStamp;
  CollisionStamp = source->CollisionStamp;
  ProgressStamp = source->ProgressStamp;
  InProgress = source->InProgress;
  Rebuild();
}

void TXSpacePartition::AddChild(TKVRBaseSceneObject* AObject) {
  // The table's slot for the child lies anywhere in a large block: its load runs while the child
  // is added to the scene and its space child is made.
  FChildOf.PrefetchSlot(AObject);
  FAddingChild = true;
  try {
    TKVRBaseSceneObject::AddChild(AObject);
  } catch (...) {
    FAddingChild = false;
    throw;
  }
  FAddingChild = false;
  ++FChildCounter;
  AddSpaceChild(AObject);
  FChildCounter = std::max(FChildCounter, int32_t(GetCount()));
}

void TXSpacePartition::TransformationChanged() {
  if (!FAddingChild) TKVRBaseSceneObject::TransformationChanged();
}

void TXSpacePartition::Insert(int AIndex, TKVRBaseSceneObject* AObject) {
  if (!AObject) return;
  TKVRBaseSceneObject::Insert(AIndex, AObject);
  InsertSpaceChild(AObject->GetIndex(), AObject);
}

void TXSpacePartition::Remove(TKVRBaseSceneObject* AObject, bool AKeepChildren) {
  const int index = AObject ? AObject->GetIndex() : -1;
  if (index < 0 || AObject->Parent() != this) return;
  if (auto* object = GameObjectOf(AObject)) {
    ReleaseUniqId(object);
    // The object's pool entries (its impostor's request among them) go with its space child.
    object->ReleaseRenderPools();
  }
  if (size_t(index) < FSpaceChildren.size()) FreeSpaceChild(TakeSpaceChild(size_t(index)));
  TKVRBaseSceneObject::Remove(AObject, AKeepChildren);
}

void TXSpacePartition::RemoveChildren(const std::vector<TKVRBaseSceneObject*>& AObjects) {
  if (RemoveEveryChild(AObjects)) return;
  // The lists of the last call keep their storage: a map's tens of thousands of proxies would
  // otherwise take large blocks from a heap that the old map's frees have just broken up.
  static thread_local std::vector<const TKVRBaseSceneObject*> sorted;
  static thread_local std::vector<TXSpaceChild*> gone;
  sorted.clear();
  gone.clear();
  for (TKVRBaseSceneObject* object : AObjects) {
    if (!object || object->Parent() != this) continue;
    if (dynamic_cast<TXGameObject*>(object)) {
      Remove(object, false);
      continue;
    }
    sorted.push_back(object);
    // The space children leave the table and are freed in the order given.
    if (TXSpaceChild* child = FChildOf.Find(object)) {
      FChildOf.Erase(object, child);
      gone.push_back(child);
    }
  }
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end());
  auto leaves = [](const TKVRBaseSceneObject* object) {
    return std::binary_search(sorted.begin(), sorted.end(), object);
  };
  std::erase_if(FSpaceChildren, [&](const TXSpaceChild* child) { return child && leaves(child->SceneObject()); });
  for (TXSpaceChild* child : gone) FreeSpaceChild(child);
  RemoveChildrenWhere(leaves);
}

bool TXSpacePartition::RemoveEveryChild(const std::vector<TKVRBaseSceneObject*>& AObjects) {
  SettleLeavings();
  const size_t count = size_t(GetCount());
  if (count == 0 || AObjects.size() < count || FWalkDepth > 0 || FSpaceChildren.size() != count ||
      FChildOf.Count() != count || (FAIRegionCover > 0 && OnChildSectorsChanged))
    return false;
  // The objects must be every child, none of them a game object (those leave by Remove). The
  // objects lie scattered: those a few turns ahead are fetched while their class is asked.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < AObjects.size(); ++k) {
    if (k + kAhead < AObjects.size() && AObjects[k + kAhead]) __builtin_prefetch(AObjects[k + kAhead]);
    if (AObjects[k] && GameObjectOf(AObjects[k])) return false;
  }
  if (!IsEveryChildOf(*this, AObjects)) return false;
  // Each space child stands at its object's place, and none tells anyone of its leaving: no
  // handler, no collision to end; the sectors' notice is ruled out above.
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) PrefetchBytes(FSpaceChildren[i + kAhead], sizeof(TXSpaceChild));
    const TXSpaceChild* child = FSpaceChildren[i];
    if (!child || child->FSceneObject != GetChild(int(i)) || child->OnDestroy || !child->FCollided.empty()) return false;
  }
  // Then every sector list and the table hold only children that leave: they are emptied at once,
  // the detecting counts go down as each child would take its own off. The space children are then
  // freed as Remove frees each (they leave no sector and no list they are still in).
  FChildOf.Clear();
  static thread_local std::vector<TXSpaceChild*> gone;
  gone.swap(FSpaceChildren);
  FSpaceChildren.clear();
  FNeverCulled.clear();
  // The space children were fetched by the checks above, but tens of thousands of them have left
  // the caches since: each is fetched again some turns ahead, then its sectors and the fields of its
  // object that its freeing reads (the class, the two handlers it unhooks) nearer.
  constexpr size_t kChildAhead = 8, kSectorsAhead = 4;
  for (size_t k = 0; k < gone.size(); ++k) {
    if (k + kChildAhead < gone.size()) PrefetchBytes(gone[k + kChildAhead], sizeof(TXSpaceChild));
    if (k + kSectorsAhead < gone.size()) {
      const TXSpaceChild* ahead = gone[k + kSectorsAhead];
      ahead->PrefetchLeave(0);
      __builtin_prefetch(ahead->FSceneObject);
      __builtin_prefetch(&ahead->FSceneObject->OnStructureChanged);
      __builtin_prefetch(&ahead->FSceneObject->OnTransformationChanged);
    }
    TXSpaceChild* child = gone[k];
    for (TXSpaceSector* sector : child->FSectors) {
      sector->FChildren.clear();
      if (child->FDetection && sector->DetectableCount > 0) sector->ChangeDetectableCount(-1);
    }
    child->FSectors.clear();
    child->FSectorRange = TXSectorRange{};
    FreeSpaceChild(child);
  }
  gone.clear();
  RemoveChildrenWhere([](const TKVRBaseSceneObject*) { return true; });
  return true;
}

void TXSpacePartition::DeleteChildren() {
  ClearUniqIds();
  FreeUniqSlot = 0;
  FChildCounter = 0;
  while (GetCount() > 0) {
    TKVRBaseSceneObject* child = GetChild(GetCount() - 1);
    Remove(child, false);
    delete child;
  }
}

void TXSpacePartition::RenderChildren(int AFirst, int ALast, TRenderContextInfo& ARci) {
  (void)AFirst, (void)ALast, (void)ARci;
}

void TXSpacePartition::DeletePlayerObjects() {
  ClearUniqIds();
  FreeUniqSlot = 0;
  FChildCounter = 0;
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (i >= GetCount()) continue;  // a destruction took others with it
    auto* object = dynamic_cast<TXGameObject*>(GetChild(i));
    if (!object || !object->Player) continue;
    Remove(object, false);
    FreeGameObject(object);
  }
}

void TXSpacePartition::DoProgress(const TKVRProgressTimes& AProgress) {
  if (FSectors.empty()) return;
  SettleLeavings();
  TFreeWatch watch = WatchFree();
  InProgress = true;
  if (ProgressMode == 1 || CullingMode != 1) {
    ++ProgressStamp;
    TKVRBaseSceneObject::DoProgress(AProgress);
  } else if (ProgressMode == 2) {
    const int32_t stamp = ++ProgressStamp;
    BeginWalk();
    // Each child once, however many visible sectors it covers; children freed on the way (their
    // space children parked dead) are passed over.
    auto advance = [&](TXSpaceChild* AChild) {
      if (AChild->FDead || AChild->ProgressStamp == stamp) return;
      AChild->ProgressStamp = stamp;
      AChild->FSceneObject->DoProgress(AProgress);
    };
    std::vector<TXSpaceChild*> batch;
    const int32_t generation = FGridGeneration;
    for (int32_t r = ViewSectorRange.FirstRow; r <= ViewSectorRange.LastRow && watch.OwnerAlive(); ++r)
      for (int32_t c = ViewSectorRange.FirstColumn; c <= ViewSectorRange.LastColumn && watch.OwnerAlive(); ++c) {
        if (generation != FGridGeneration) break;
        TXSpaceSector* sector = GetSector(c, r);
        if (!sector || !sector->InView || sector->FChildren.empty()) continue;
        batch.assign(sector->FChildren.begin(), sector->FChildren.end());
        for (size_t i = batch.size(); i-- > 0 && watch.OwnerAlive();) advance(batch[i]);
      }
    if (watch.OwnerAlive()) {
      batch = FNeverCulled;
      for (size_t i = batch.size(); i-- > 0 && watch.OwnerAlive();) advance(batch[i]);
    }
    if (!watch.OwnerAlive()) return;
    EndWalk();
    DoProgressBehaviours(AProgress);
    if (watch.OwnerAlive() && OnProgress) {
      const TKVRProgressEvent handler = OnProgress;
      handler(this, AProgress.deltaTime, AProgress.newTime);
    }
  }
  if (!watch.OwnerAlive()) return;
  EmptyDestroyList();
  InProgress = false;
}

// ---- Partition: space children --------------------------------------------------------------------

// The space children stand in the order of the scene children, so the one of a child is the one at
// the child's place; the table answers it without looking for that place among the children.
TXSpaceChild* TXSpacePartition::SpaceChildOf(const TKVRBaseSceneObject* AObject) const {
  if (!AObject || AObject->Parent() != this) return nullptr;
  return FChildOf.Find(AObject);
}

void TXSpacePartition::AddSpaceChild(TKVRBaseSceneObject* AObject) {
  if (!AObject) return;
  // The slot stays empty while the space child is made: the object has none until then.
  FSpaceChildren.push_back(nullptr);
  TXSpaceChild* child = new TXSpaceChild(*this, AObject);
  FSpaceChildren.back() = child;
  FChildOf.Set(AObject, child);
}

void TXSpacePartition::InsertSpaceChild(int32_t AIndex, TKVRBaseSceneObject* AObject) {
  if (!AObject) return;
  AIndex = std::clamp(AIndex, 0, int32_t(FSpaceChildren.size()));
  FSpaceChildren.insert(FSpaceChildren.begin() + AIndex, nullptr);
  TXSpaceChild* child = new TXSpaceChild(*this, AObject);
  FSpaceChildren[size_t(AIndex)] = child;
  FChildOf.Set(AObject, child);
}

void TXSpacePartition::RemoveSpaceChild(TKVRBaseSceneObject* AObject) {
  const int index = AObject && AObject->Parent() == this ? AObject->GetIndex() : -1;
  if (index < 0 || size_t(index) >= FSpaceChildren.size()) return;
  FreeSpaceChild(TakeSpaceChild(size_t(index)));
}

TXSpaceChild* TXSpacePartition::TakeSpaceChild(size_t AIndex) {
  TXSpaceChild* child = FSpaceChildren[AIndex];
  FSpaceChildren.erase(FSpaceChildren.begin() + ptrdiff_t(AIndex));
  if (child) FChildOf.Erase(child->SceneObject(), child);
  return child;
}

void TXSpacePartition::FreeSpaceChild(TXSpaceChild* AChild) {
  if (!AChild) return;
  if (FWalkDepth == 0) {
    delete AChild;
    return;
  }
  AChild->Retire();
  FParked.push_back(AChild);
}

void TXSpacePartition::EndWalk() {
  if (--FWalkDepth > 0 || FParked.empty()) return;
  std::vector<TXSpaceChild*> parked;
  parked.swap(FParked);
  for (TXSpaceChild* child : parked) delete child;
}

void TXSpacePartition::PrepareSpaceChildren() {
  TallestObjectHeight = 0;
  const TXGroundRect bounds = GetWorldBounds();
  // The children lie scattered and have left the cache since they were made, and each box asks a
  // chain of them (the child, a game object's actor proxy, the proxy's actor link): the children
  // some places ahead are fetched while this one is measured, one link of the chain a stage. The
  // first stage brings the line that tells a game object, the next its line of links, the last
  // what those point to. A child is told once: the game objects told at the middle stage wait in
  // a ring for the last, kStep turns later, in the slot that the last stage has just read.
  constexpr int kStep = 4;
  const TXGameObject* told[kStep] = {};
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (i >= 3 * kStep) GetChild(i - 3 * kStep)->PrefetchMove();
    const TXGameObject*& slot = told[i % kStep];
    if (slot) slot->PrefetchMove(1);
    slot = i >= 2 * kStep ? GameObjectOf(GetChild(i - 2 * kStep)) : nullptr;
    if (slot) slot->PrefetchMove(0);
    TKVRBaseSceneObject* child = GetChild(i);
    const TAffineVector at = child->Position()->GetAsAffineVector();
    if (at.X < bounds.MinX || at.X > bounds.MaxX || at.Z < bounds.MinZ || at.Z > bounds.MaxZ) continue;
    TVector4f half;
    child->AxisAlignedDimensions(half);
    TallestObjectHeight = std::max(TallestObjectHeight, half.Y);
  }
}

// ---- Partition: a whole map's release ------------------------------------------------------------

TXSpacePartition::TReleaseAll::TReleaseAll(TXSpacePartition* APartition, bool AQuiet) {
  if (!APartition || !AQuiet || APartition->FReleasingAll || APartition->FWalkDepth > 0 ||
      (APartition->FAIRegionCover > 0 && APartition->OnChildSectorsChanged))
    return;
  FPartition = APartition;
  FPartition->FReleasingAll = true;
}

TXSpacePartition::TReleaseAll::~TReleaseAll() {
  if (!FPartition) return;
  FPartition->FReleasingAll = false;
  FPartition->SettleLeavings();
}

void TXSpacePartition::DropLeavings() {
  // Every reader of the lists and every filing settles first, so each held leaving's child stands
  // exactly once in its sector's list now, as when it left: taking those entries out in any order
  // leaves the lists as the one-by-one leaving did. The sectors' indices are known ahead: the
  // sector some leavings ahead is fetched, then the end of its list nearer, where a leaving child
  // is looked for first (the latest filed stand there).
  const size_t count = FLeavings.size();
  constexpr size_t kSectorAhead = 16, kListAhead = 8;
  for (size_t k = 0; k < count; ++k) {
    if (k + kSectorAhead < count) __builtin_prefetch(&FSectors[FLeavings[k + kSectorAhead].first]->FChildren);
    if (k + kListAhead < count) {
      const std::vector<TXSpaceChild*>& ahead = FSectors[FLeavings[k + kListAhead].first]->FChildren;
      if (!ahead.empty()) __builtin_prefetch(&ahead.back());
    }
    std::vector<TXSpaceChild*>& children = FSectors[FLeavings[k].first]->FChildren;
    const auto at = std::find(children.rbegin(), children.rend(), FLeavings[k].second);
    if (at != children.rend()) children.erase(std::next(at).base());
  }
  // The list keeps its room for the next whole-map release.
  FLeavings.clear();
}

// ---- Partition: unique ids ------------------------------------------------------------------------

int32_t TXSpacePartition::MakeUniqId(TXGameObject* AObject) {
  if (!AObject || AObject->Parent() != this) return 0;
  int32_t& id = AObject->UniqueId;
  if (id > 0) {
    if (id < UniqIdCount() && FUniqIds[size_t(id)] == AObject) return id;
    id = 0;
  }
  if (FreeUniqSlot > 0 && FreeUniqSlot < UniqIdCount() && !FUniqIds[size_t(FreeUniqSlot)]) {
    id = FreeUniqSlot;
    FUniqIds[size_t(id)] = AObject;
    FreeUniqSlot = 0;
    return id;
  }
  id = UniqIdCount();
  FUniqIds.push_back(AObject);
  if (UniqIdCount() > FUniqCapacity) FUniqCapacity = UniqIdCount();
  return id;
}

void TXSpacePartition::ChangeUniqId(TXGameObject* AObject, int32_t AId) {
  if (!AObject) return;
  if (AId > cMaxUniqId) {
    // Ids come from records and scripts: one far out of range would grow the table without bound.
    DebugLogErrorFmt("TXSpacePartition.ChangeUniqId: id %d out of range", AId);
    return;
  }
  ReleaseUniqId(AObject);
  AObject->UniqueId = 0;
  if (AId <= 0) return;
  if (AId >= FUniqCapacity) FUniqCapacity = AId + 256;
  if (AId >= UniqIdCount()) FUniqIds.resize(size_t(AId) + 1, nullptr);
  FUniqIds[size_t(AId)] = AObject;
  AObject->UniqueId = AId;
}

void TXSpacePartition::ReleaseUniqId(TXGameObject* AObject) {
  const int32_t id = AObject->UniqueId;
  if (id > 0 && id < UniqIdCount() && FUniqIds[size_t(id)] == AObject) {
    FUniqIds[size_t(id)] = nullptr;
    AObject->UniqueId = 0;
  }
}

TXGameObject* TXSpacePartition::GetObjectByUniqId(int32_t AId) const {
  return AId > 0 && AId < UniqIdCount() ? FUniqIds[size_t(AId)] : nullptr;
}

int32_t TXSpacePartition::IndexOfUniqObject(const TXGameObject* AObject) const {
  for (int32_t i = UniqIdCount() - 1; i >= 0; --i)
    if (FUniqIds[size_t(i)] == AObject) return i;
  return -1;
}

void TXSpacePartition::ClearUniqIds() {
  // A map's tens of thousands of children lie scattered: the ones some turns ahead are fetched
  // while the class of this one is asked, and a game object's id a few turns ahead once its class
  // is known.
  const int count = GetCount();
  constexpr int kClassAhead = 16, kIdAhead = 8;
  for (int i = 0; i < count; ++i) {
    if (i + kClassAhead < count) __builtin_prefetch(GetChild(i + kClassAhead));
    if (i + kIdAhead < count)
      if (const TXGameObject* ahead = GameObjectOf(GetChild(i + kIdAhead))) __builtin_prefetch(&ahead->UniqueId, 1);
    if (TXGameObject* object = GameObjectOf(GetChild(i))) object->UniqueId = 0;
  }
  FUniqIds.assign(1, nullptr);
}

// ---- Partition: destroy list ----------------------------------------------------------------------

void TXSpacePartition::AddToDestroyList(TKVRBaseSceneObject* AObject) {
  if (!AObject) return;
  for (const auto& ref : FDestroyList)
    if (ref.Get() == AObject) return;
  FDestroyList.emplace_back(AObject);
}

void TXSpacePartition::EmptyDestroyList() {
  // The list holds weak references: an object freed by other means reads nil and is skipped. A
  // destruction may add to the list; those wait for the next step.
  std::vector<TComponentRef<TKVRBaseSceneObject>> list;
  list.swap(FDestroyList);
  for (size_t i = list.size(); i-- > 0;) {
    TKVRBaseSceneObject* object = list[i].Get();
    if (!object) continue;
    if (auto* game = dynamic_cast<TXGameObject*>(object))
      FreeGameObject(game);
    else
      delete object;
  }
}

// ---- Partition: the players' view -----------------------------------------------------------------

TXGameObjectRole* TXSpacePartition::NewGameObject(TXPlayer& APlayer, TXObjectItem& AItem,
                                                  const TAffineVector& APosition,
                                                  const TXGameObjectOverrides& AOverrides) {
  // A load makes thousands of objects in a row, each filed at its place once its properties are
  // applied, in a sector and lists that are not in the cache: their loads run while the object is
  // made. The player's list of its objects looks the new one up as the last step.
  PrefetchFilingAt(APosition, 1);
  auto* object = AddNewChild<TXGameObject>();
  PrefetchFilingAt(APosition, 2);
  APlayer.Partition().PrefetchListing(object);
  TFreeWatch watch = object->WatchFree();
  object->SetLODActor(AItem.LODActor());
  object->SetPlayer(&APlayer);
  object->InitFromProperties(AItem.Properties(), APosition, AOverrides.Actor, AOverrides.Material,
                             AOverrides.Scale, AOverrides.DirectionUp, AOverrides.Dispersion,
                             AOverrides.AutoChildren, AOverrides.Decal);
  return watch.OwnerAlive() ? object : nullptr;
}

TXGameObjectRole* TXSpacePartition::GetGameObjectByID(int32_t AId) const { return GetObjectByUniqId(AId); }

int32_t TXSpacePartition::GetUniqIdOfGameObject(const TXGameObjectRole* AObject) const {
  return IndexOfUniqObject(dynamic_cast<const TXGameObject*>(AObject));
}

}  // namespace kvr
