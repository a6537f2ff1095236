// The space child: its registration in the partition's sectors, its collision settings and
// stream block, the pair tests and the collision check.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlExactCast.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlSmallBlocks.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRGeometryBB.h"
#include "world/grid/XCollisionInertia.h"
#include "world/partition/XGameObjectCast.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {

namespace {

template <class T>
bool Contains(const std::vector<T*>& AList, const T* AItem) {
  return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

template <class T>
void Erase(std::vector<T*>& AList, const T* AItem) {
  auto it = std::find(AList.begin(), AList.end(), AItem);
  if (it != AList.end()) AList.erase(it);
}

// The squared distance from a ground point to a rectangle (0 inside it).
double GroundDistance2(double AX, double AZ, const TAffineVector& AMin, const TAffineVector& AMax) {
  const double dx = AX < AMin.X ? AMin.X - AX : (AX > AMax.X ? AX - AMax.X : 0);
  const double dz = AZ < AMin.Z ? AMin.Z - AZ : (AZ > AMax.Z ? AZ - AMax.Z : 0);
  return dx * dx + dz * dz;
}

// A ground circle meets a rectangle: its centre lies inside, or the rectangle is nearer than the
// radius.
bool CircleMeetsRect(const TAffineVector& ACentre, double ARadius, const TAffineVector& AMin,
                     const TAffineVector& AMax) {
  const bool inside = ACentre.X >= AMin.X && ACentre.X <= AMax.X && ACentre.Z >= AMin.Z && ACentre.Z <= AMax.Z;
  return inside || GroundDistance2(ACentre.X, ACentre.Z, AMin, AMax) < ARadius * ARadius;
}

}  // namespace

// The list in place must not make the child longer than its four cache lines.
static_assert(sizeof(TXSpaceChild) <= 256);

// ---- Sector list --------------------------------------------------------------------------------

TXSectorList::~TXSectorList() {
  if (FData != FInPlace) TSmallBlockAllocator<TXSpaceSector*>().deallocate(FData, FCapacity);
}

void TXSectorList::Grow(size_t ACapacity) {
  TXSpaceSector** data = TSmallBlockAllocator<TXSpaceSector*>().allocate(ACapacity);
  std::copy(FData, FData + FSize, data);
  if (FData != FInPlace) TSmallBlockAllocator<TXSpaceSector*>().deallocate(FData, FCapacity);
  FData = data;
  FCapacity = uint32_t(ACapacity);
}

void TXSectorList::EraseAt(size_t AIndex) {
  std::copy(FData + AIndex + 1, FData + FSize, FData + AIndex);
  --FSize;
}

void TXSectorList::Remove(const TXSpaceSector* ASector) {
  FSize = uint32_t(std::remove(FData, FData + FSize, ASector) - FData);
}

// ---- Life ---------------------------------------------------------------------------------------

TXSpaceChild::TXSpaceChild(TXSpacePartition& APartition, TKVRBaseSceneObject* AObject)
    : FPartition(APartition), FSceneObject(AObject) {
  if (TXGameObject* object = GameObjectOf(AObject)) object->SetSpaceChild(this);
  HookObject();
  UpdateSectors();
}

TXGameObject* GameObjectOf(TKVRBaseSceneObject* AObject) {
  if (!AObject) return nullptr;
  static thread_local const std::type_info* notGameObject = nullptr;
  const std::type_info& type = typeid(*AObject);
  if (type == typeid(TXGameObject)) return static_cast<TXGameObject*>(AObject);
  if (notGameObject && type == *notGameObject) return nullptr;
  auto* object = dynamic_cast<TXGameObject*>(AObject);
  if (!object) notGameObject = &type;
  return object;
}

TXGameObject* GameObjectOfRole(TXGameObjectRole* AObject) { return ExactFirstCast<TXGameObject, TXGameObject>(AObject); }

TXSpaceChild* SpaceEntryOf(TXSpaceChildLink* ALink) { return ExactFirstCast<TXSpaceChild, TXSpaceChild>(ALink); }

const TXSpaceChild* SpaceEntryOf(const TXSpaceChildLink* ALink) {
  return SpaceEntryOf(const_cast<TXSpaceChildLink*>(ALink));
}

TXSpaceChild::~TXSpaceChild() {
  if (!FDead) Retire();
}

void TXSpaceChild::Retire() {
  FDead = true;
  if (OnDestroy) {
    const auto handler = OnDestroy;
    handler(this);
  }
  if (auto* object = GameObjectOf(FSceneObject); object && object->SpaceChild() == this)
    object->SetSpaceChild(nullptr);
  RemoveFromAllSectors(true);
  UnhookObject();
  ClearCollisions();
  FCollided.clear();
  Erase(FPartition.FNeverCulled, this);
  FPartition.FGameObjectChildren -= FGameObject != nullptr;
  FGameObject = nullptr;
}

void TXSpaceChild::HookObject() {
  // Every move, turn, scale or structural change of the object files it again.
  FSceneObject->OnTransformationChanged = [this](TObject*) { UpdateSectors(); };
  FSceneObject->OnStructureChanged = [this](TObject*) { UpdateSectors(); };
  FHooked = true;
}

void TXSpaceChild::UnhookObject() {
  if (!FHooked) return;
  FHooked = false;
  FSceneObject->OnTransformationChanged = nullptr;
  FSceneObject->OnStructureChanged = nullptr;
}

void TXSpaceChild::SetGameObject(TXGameObject* AObject) {
  if (!AObject) {
    // The object leaves the partition: its unique id goes with it.
    TXGameObject* former = FGameObject ? FGameObject : GameObjectOf(FSceneObject);
    if (former) FPartition.ReleaseUniqId(former);
  }
  FPartition.FGameObjectChildren += int32_t(AObject != nullptr) - int32_t(FGameObject != nullptr);
  FGameObject = AObject;
}

void TXSpaceChild::MarkForReinsertion() { RemoveFromAllSectors(true); }

void TXSpaceChild::RemoveFromLists() {
  RemoveFromAllSectors(true);
  ClearCollisions();
  if (UseNoSPCull()) Erase(FPartition.FNeverCulled, this);
}

// ---- Sectors ------------------------------------------------------------------------------------

TAffineVector TXSpaceChild::Position() {
  const TVector4f& p = FSceneObject->AbsolutePositionRef();
  return {p.X, p.Y, p.Z};
}

void TXSpaceChild::LeaveSector(TXSpaceSector* ASector) {
  // A child stands once in a sector's list, most often near its end (the latest filed): the search
  // starts there.
  std::vector<TXSpaceChild*>& children = ASector->FChildren;
  const auto at = std::find(children.rbegin(), children.rend(), this);
  if (at != children.rend()) children.erase(std::next(at).base());
  if (FDetection && ASector->DetectableCount > 0) ASector->ChangeDetectableCount(-1);
}

void TXSpaceChild::RegistrationBox(TAffineVector& AMin, TAffineVector& AMax) {
  if (UseCustAABBinSP()) {
    AMin = FCustomMin;
    AMax = FCustomMax;
  } else {
    TAxisAlignedBox box;
    FSceneObject->AxisAlignedBoundingBox(box);
    AMin = box.MinCorner;
    AMax = box.MaxCorner;
  }
}

void TXSpaceChild::PrefetchCheck(int32_t AStage) const {
  if (!FDetection) return;
  const TXSpacePartition& partition = FPartition;
  for (const TXSpaceSector* sector : FSectors) {
    const size_t index = partition.FSectors.IndexOf(sector);
    if (AStage == 0) {
      __builtin_prefetch(&sector->FChildren);
      __builtin_prefetch(&partition.FDetectableCounts[index]);
      continue;
    }
    if (partition.FDetectableCounts[index] <= 1) continue;
    const std::vector<TXSpaceChild*>& children = sector->FChildren;
    if (AStage == 1) {
      __builtin_prefetch(children.data());
      if (!children.empty()) __builtin_prefetch(&children.back());
    } else if (AStage == 2) {
      for (const TXSpaceChild* other : children) __builtin_prefetch(other);
    } else {
      for (const TXSpaceChild* other : children)
        if (other != this) other->FSceneObject->PrefetchPositionCheck();
    }
  }
}

void TXSpaceChild::PrefetchMove(int32_t AStage) const {
  if (AStage >= 2) FPartition.SettleLeavings();
  // The sector and partner lists; then the sectors with the partners; the sectors' child lists
  // with the partners' positions; the candidates; the candidates' positions.
  if (AStage == 1) {
    __builtin_prefetch(FSectors.data());
    __builtin_prefetch(FCollided.data());
  } else if (AStage == 2) {
    PrefetchCheck(0);
    for (const TXSpaceChild* other : FCollided) __builtin_prefetch(other);
  } else if (AStage == 3) {
    PrefetchCheck(1);
    for (const TXSpaceChild* other : FCollided) other->FSceneObject->PrefetchPositionCheck();
  } else if (AStage >= 4 && AStage <= cPrefetchStages) {
    PrefetchCheck(AStage - 2);
  }
}

void TXSpaceChild::PrefetchLeave(int32_t AStage) const {
  // A release of the whole map leaves the sectors' lists at its end.
  const bool held = FPartition.HoldsLeavings();
  if (AStage == 0) {
    FPartition.FChildOf.PrefetchSlot(FSceneObject);
    if (held) return;
    for (const TXSpaceSector* sector : FSectors) __builtin_prefetch(&sector->FChildren);
    return;
  }
  if (held) return;
  for (const TXSpaceSector* sector : FSectors) {
    const std::vector<TXSpaceChild*>& children = sector->FChildren;
    if (children.empty()) continue;
    __builtin_prefetch(&children.back());
    if (children.size() > 8) __builtin_prefetch(&children.back() - 8);
  }
}

void TXSpaceChild::UpdateSectors() {
  if (FDead) return;
  FPartition.SettleLeavings();
  // The collision check at the end reads the busy sectors, their lists and the children in them:
  // their loads are started now, to arrive while the box and the position are worked out.
  const bool detecting = FDetection;
  if (detecting) PrefetchCheck(0);
  TAffineVector lo, hi;
  RegistrationBox(lo, hi);
  if (detecting) PrefetchCheck(1);
  const TAffineVector at = Position();
  if (detecting) PrefetchCheck(2);
  lo = {lo.X + at.X, lo.Y + at.Y, lo.Z + at.Z};
  hi = {hi.X + at.X, hi.Y + at.Y, hi.Z + at.Z};
  if (FPartition.FSectors.empty()) return;
  const TXSectorRange range{FPartition.ColumnAt(lo.X), FPartition.RowAt(lo.Z), FPartition.ColumnAt(hi.X),
                            FPartition.RowAt(hi.Z)};
  if (range != FSectorRange || FSectors.empty()) {
    const bool wasInNone = FSectors.empty();
    int32_t regions = 0;
    for (size_t i = FSectors.size(); i-- > 0;) {
      TXSpaceSector* sector = FSectors[i];
      if (range.Contains(sector->Column(), sector->Row())) continue;
      regions += sector->AIRegionCount();
      FSectors.EraseAt(i);
      LeaveSector(sector);
    }
    const TXSectorRange old = wasInNone ? TXSectorRange{} : FSectorRange;
    FSectorRange = range;
    // Room for the whole range at once rather than growing sector by sector.
    if (!range.Empty())
      FSectors.reserve(size_t(range.LastRow - range.FirstRow + 1) *
                       size_t(range.LastColumn - range.FirstColumn + 1));
    for (int32_t r = range.FirstRow; r <= range.LastRow; ++r)
      for (int32_t c = range.FirstColumn; c <= range.LastColumn; ++c) {
        if (old.Contains(c, r)) continue;
        TXSpaceSector* sector = FPartition.GetSector(c, r);
        regions += sector->AIRegionCount();
        FSectors.push_back(sector);
        // A sector's first child gives its list room for four: the lists of a map being made or
        // read for the first time would otherwise grow one, two, four, each step a new block.
        std::vector<TXSpaceChild*>& children = sector->FChildren;
        sector->Touch();
        if (children.capacity() == 0) children.reserve(4);
        children.push_back(this);
        if (FDetection) sector->ChangeDetectableCount(1);
      }
    if (regions >= 1 && FPartition.OnChildSectorsChanged) {
      const auto handler = FPartition.OnChildSectorsChanged;
      handler(this, old);
    }
  }
  if (FDetection && !FDead) CheckCollisions();
}

void TXSpaceChild::RemoveFromAllSectors(bool AUnlink) {
  if (AUnlink && FPartition.HoldsLeavings()) {
    // No notice can be raised: the sectors are not read; their lists are left at the release's end.
    FSectorRange = TXSectorRange{};
    for (size_t i = FSectors.size(); i-- > 0;) {
      TXSpaceSector* sector = FSectors[i];
      FPartition.FLeavings.emplace_back(uint32_t(FPartition.FSectors.IndexOf(sector)), this);
      if (FDetection && sector->DetectableCount > 0) sector->ChangeDetectableCount(-1);
    }
    FSectors.clear();
    return;
  }
  const TXSectorRange old = FSectorRange;
  FSectorRange = TXSectorRange{};
  int32_t regions = 0;
  while (!FSectors.empty()) {
    TXSpaceSector* sector = FSectors.back();
    FSectors.pop_back();
    regions += sector->AIRegionCount();
    if (AUnlink) LeaveSector(sector);
  }
  if (regions > 0 && FPartition.OnChildSectorsChanged) {
    const auto handler = FPartition.OnChildSectorsChanged;
    handler(this, old);
  }
}

// ---- Settings -----------------------------------------------------------------------------------

void TXSpaceChild::ChangeDetectableCounts(bool AOn) {
  for (TXSpaceSector* sector : FSectors)
    if (AOn)
      sector->ChangeDetectableCount(1);
    else if (sector->DetectableCount > 0)
      sector->ChangeDetectableCount(-1);
}

void TXSpaceChild::SetDetection(bool AValue) {
  if (AValue == FDetection) return;
  ClearCollisions();
  if (AValue == FDetection || FDead) return;  // a collision-end handler switched it already
  ChangeDetectableCounts(AValue);
  FDetection = AValue;
  if (AValue) CheckCollisions();
}

void TXSpaceChild::SetDetectionQuiet(bool AValue) {
  if (AValue == FDetection) return;
  if (!AValue) ClearCollisions();
  if (AValue == FDetection || FDead) return;
  ChangeDetectableCounts(AValue);
  FDetection = AValue;
}

void TXSpaceChild::SetBoundingMode(TXCollisionBoundingMode AValue) {
  if (AValue == FBoundingMode) return;
  ClearCollisions();
  FBoundingMode = AValue;
  if (FDetection) CheckCollisions();
}

void TXSpaceChild::SetBoundingData(TXCollisionBoundingData AValue) {
  if (AValue == FBoundingData) return;
  ClearCollisions();
  FBoundingData = AValue;
  if (FDetection) CheckCollisions();
}

void TXSpaceChild::SetBoundingSpace(TXCollisionBoundingSpace AValue) {
  if (AValue == FBoundingSpace) return;
  ClearCollisions();
  FBoundingSpace = AValue;
  if (FDetection) CheckCollisions();
}

void TXSpaceChild::SetCustomBoundingAABB(const TAffineVector& AMin, const TAffineVector& AMax) {
  if (std::memcmp(&AMin, &FCustomMin, sizeof(AMin)) == 0 && std::memcmp(&AMax, &FCustomMax, sizeof(AMax)) == 0)
    return;
  ClearCollisions();
  FCustomMin = AMin;
  FCustomMax = AMax;
  if (FDetection && FBoundingData == cbdCustom && FBoundingMode == cbmAABB) CheckCollisions();
}

void TXSpaceChild::SetCustomBoundingSphere(float ARadius) {
  if (ARadius == FCustomRadius) return;
  ClearCollisions();
  FCustomRadius = ARadius;
  if (FDetection && FBoundingData == cbdCustom && FBoundingMode == cbmSphere) CheckCollisions();
}

void TXSpaceChild::SetUseCustAABBinSP(bool AValue) {
  if (AValue == UseCustAABBinSP()) return;
  SetFlag(cfCustAABBinSP, AValue);
  RemoveFromAllSectors(true);
  UpdateSectors();
}

bool TXSpaceChild::SetUseCustAABBinSPQuiet(bool AValue) {
  const bool former = UseCustAABBinSP();
  SetFlag(cfCustAABBinSP, AValue);
  return former;
}

void TXSpaceChild::SetUseNoSPCull(bool AValue) {
  if (AValue == UseNoSPCull()) return;
  SetFlag(cfNoSPCull, AValue);
  if (AValue)
    FPartition.FNeverCulled.push_back(this);
  else
    Erase(FPartition.FNeverCulled, this);
}

// ---- Bounds -------------------------------------------------------------------------------------

void TXSpaceChild::CollisionBox(TAffineVector& AMin, TAffineVector& AMax) {
  if (FBoundingData == cbdCustom) {
    AMin = FCustomMin;
    AMax = FCustomMax;
  } else {
    TAxisAlignedBox box;
    FSceneObject->AxisAlignedBoundingBox(box);
    AMin = box.MinCorner;
    AMax = box.MaxCorner;
  }
  const TAffineVector at = Position();
  AMin = {AMin.X + at.X, AMin.Y + at.Y, AMin.Z + at.Z};
  AMax = {AMax.X + at.X, AMax.Y + at.Y, AMax.Z + at.Z};
}

float TXSpaceChild::CollisionRadius() {
  return FBoundingData == cbdCustom ? FCustomRadius : FSceneObject->BoundingSphereRadius();
}

std::array<TAffineVector, 8> TXSpaceChild::GetBoundingBox() {
  TAxisAlignedBox box;
  std::array<TAffineVector, 8> out;
  TAffineVector corners[8];
  if (UseCustAABBinSP() && !UseCustTransformed()) {
    box = {FCustomMin, FCustomMax};
    OffsetAxisAlignedBox(box, Position());
    BoxCornerPoints(box, corners);
  } else {
    if (UseCustAABBinSP()) {
      box = {FCustomMin, FCustomMax};
      const TAffineVector s = FSceneObject->Scale()->GetAsAffineVector();
      auto unscale = [](float& AValue, float AScale) {
        if (AScale != 0) AValue /= AScale;
      };
      unscale(box.MinCorner.X, s.X), unscale(box.MaxCorner.X, s.X);
      unscale(box.MinCorner.Y, s.Y), unscale(box.MaxCorner.Y, s.Y);
      unscale(box.MinCorner.Z, s.Z), unscale(box.MaxCorner.Z, s.Z);
      std::swap(box.MinCorner.Y, box.MinCorner.Z);
      std::swap(box.MaxCorner.Y, box.MaxCorner.Z);
    } else {
      FSceneObject->AxisAlignedBoundingBoxUnscaled(box);
    }
    BoxCornerPoints(box, corners);
    const TMatrix4f& m = FSceneObject->GetAbsoluteMatrix();
    for (TAffineVector& p : corners)
      p = {p.X * m[0].X + p.Y * m[1].X + p.Z * m[2].X + m[3].X, p.X * m[0].Y + p.Y * m[1].Y + p.Z * m[2].Y + m[3].Y,
           p.X * m[0].Z + p.Y * m[1].Z + p.Z * m[2].Z + m[3].Z};
  }
  std::copy(std::begin(corners), std::end(corners), out.begin());
  return out;
}

// ---- Pair tests ---------------------------------------------------------------------------------

bool TXSpaceChild::Touches(TXSpaceChild& AOther, bool AWithMargin) {
  const bool inSpace = FBoundingSpace == cbsAbs || AOther.FBoundingSpace == cbsAbs;
  const double margin = AWithMargin ? double(UncollideDelta) + AOther.UncollideDelta : 0;
  const bool selfSphere = FBoundingMode == cbmSphere, otherSphere = AOther.FBoundingMode == cbmSphere;
  if (!selfSphere && !otherSphere) {
    TAffineVector a0, a1, b0, b1;
    CollisionBox(a0, a1);
    AOther.CollisionBox(b0, b1);
    const bool ground = a0.X <= b1.X && b0.X <= a1.X && a0.Z <= b1.Z && b0.Z <= a1.Z;
    return ground && (!inSpace || (a0.Y <= b1.Y && b0.Y <= a1.Y));
  }
  if (selfSphere && otherSphere) {
    const TAffineVector p = Position(), q = AOther.Position();
    const double dx = double(p.X) - q.X, dy = inSpace ? double(p.Y) - q.Y : 0, dz = double(p.Z) - q.Z;
    const double reach = double(CollisionRadius()) + AOther.CollisionRadius() + margin;
    return dx * dx + dy * dy + dz * dz <= reach * reach;
  }
  // One box, one sphere.
  TXSpaceChild& boxChild = selfSphere ? AOther : *this;
  TXSpaceChild& sphereChild = selfSphere ? *this : AOther;
  TAffineVector lo, hi;
  boxChild.CollisionBox(lo, hi);
  const TAffineVector c = sphereChild.Position();
  const double r = sphereChild.CollisionRadius();
  if (!inSpace) return CircleMeetsRect(c, r + margin, lo, hi);
  if (!selfSphere) {
    // Self is the box: the sphere's bounding cube overlaps it, touching not counting.
    return c.X - r < hi.X && lo.X < c.X + r && c.Y - r < hi.Y && lo.Y < c.Y + r && c.Z - r < hi.Z && lo.Z < c.Z + r;
  }
  // Self is the sphere: the nearest point of the box lies strictly within the radius.
  const double nx = std::clamp<double>(c.X, lo.X, hi.X) - c.X, ny = std::clamp<double>(c.Y, lo.Y, hi.Y) - c.Y,
               nz = std::clamp<double>(c.Z, lo.Z, hi.Z) - c.Z;
  return nx * nx + ny * ny + nz * nz < r * r;
}

// ---- Collisions ---------------------------------------------------------------------------------

TXSpaceChild* TXSpaceChild::Collided(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < CollidedCount() ? FCollided[size_t(AIndex)] : nullptr;
}

void TXSpaceChild::Pair(TXSpaceChild* AOther) {
  FCollided.push_back(AOther);
  AOther->FCollided.push_back(this);
}

void TXSpaceChild::Unpair(TXSpaceChild* AOther) {
  Erase(FCollided, AOther);
  Erase(AOther->FCollided, this);
}

void TXSpaceChild::Report(TXSpaceChild* AOther, bool ABegin) {
  TXSpaceChild* first = AOther->Priority > Priority ? AOther : this;
  TXSpaceChild* second = first == this ? AOther : this;
  TXGameObject* a = first->FGameObject;
  TXGameObject* b = second->FGameObject;
  if (!a || !b) return;
  if (ABegin)
    a->OnCollided(b);
  else
    a->OnUncollided(b);
}

void TXSpaceChild::Contact(TXSpaceChild* AOther) {
  if (CollisionInertia && AOther->CollisionInertia && AOther->FGameObject) CollisionInertia->Contact(AOther->FGameObject);
}

namespace {

// A check's hold on the partition: space children freed meanwhile are parked, not deleted, and
// the check's snapshots are taken off the shared stacks when it ends, however it ends.
struct TCheckWalk {
  TCheckWalk(TXSpacePartition& APartition, std::vector<TXSpaceChild*>& AChildren,
             std::vector<TXSpaceSector*>& ASectors, void (TXSpacePartition::*ABegin)(),
             void (TXSpacePartition::*AEnd)())
      : Partition(APartition), Children(AChildren), Sectors(ASectors), ChildrenBase(AChildren.size()),
        SectorsBase(ASectors.size()), End(AEnd) {
    (Partition.*ABegin)();
  }
  ~TCheckWalk() {
    Children.resize(ChildrenBase);
    Sectors.resize(SectorsBase);
    (Partition.*End)();
  }
  TXSpacePartition& Partition;
  std::vector<TXSpaceChild*>& Children;
  std::vector<TXSpaceSector*>& Sectors;
  size_t ChildrenBase, SectorsBase;
  void (TXSpacePartition::*End)();
};

}  // namespace

void TXSpaceChild::CheckCollisions() {
  if (FDead) return;
  TXSpacePartition& partition = FPartition;
  partition.SettleLeavings();
  // The check keeps its own stamp: a nested check (a handler moved another detecting object)
  // raises the partition's and must not make this one take current partners for new ones.
  const int32_t stamp = ++partition.CollisionStamp;
  // The loops walk snapshots on the partition's stacks (nested checks push above them).
  std::vector<TXSpaceChild*>& snaps = partition.FSnapshots;
  std::vector<TXSpaceSector*>& sectors = partition.FSectorSnapshots;
  TCheckWalk walk(partition, snaps, sectors, &TXSpacePartition::BeginWalk, &TXSpacePartition::EndWalk);

  // Current partners, re-tested with the release margin.
  const size_t first = snaps.size();
  snaps.insert(snaps.end(), FCollided.begin(), FCollided.end());
  for (size_t i = snaps.size(); i-- > first;) {
    if (FDead) return;
    TXSpaceChild* other = snaps[i];
    if (other->FDead || !Contains(FCollided, other)) continue;
    other->CollisionStamp = stamp;
    if (!Touches(*other, true)) {
      Unpair(other);
      Report(other, false);
    } else {
      Contact(other);
    }
  }
  snaps.resize(first);

  // New partners, tested without the margin, in the sectors holding another detecting child. The
  // loops read the child's sector list and each sector's children in place as long as no handler
  // ran; just before the first report or contact, which may move or free objects, what is left of
  // both lists goes onto the stacks and the walk goes on over those copies. So the walk sees the
  // lists as they stood when it reached them, as copies taken beforehand would.
  const int32_t generation = partition.FGridGeneration;
  const size_t sectorsAt = sectors.size();
  bool sectorsLive = true;
  for (size_t s = FSectors.size(); s-- > 0;) {
    if (FDead || generation != partition.FGridGeneration) return;
    TXSpaceSector* sector = sectorsLive ? FSectors[s] : sectors[sectorsAt + s];
    if (partition.FDetectableCounts[partition.FSectors.IndexOf(sector)] <= 1) continue;
    const size_t childrenAt = snaps.size();
    bool childrenLive = true;
    // Copies what is left of the lists before code that may change them runs.
    auto detach = [&](size_t AChild) {
      if (sectorsLive) {
        sectors.insert(sectors.end(), FSectors.begin(), FSectors.begin() + std::ptrdiff_t(s));
        sectorsLive = false;
      }
      if (childrenLive) {
        snaps.insert(snaps.end(), sector->FChildren.begin(), sector->FChildren.begin() + std::ptrdiff_t(AChild));
        childrenLive = false;
      }
    };
    for (size_t i = sector->FChildren.size(); i-- > 0;) {
      if (FDead) return;
      TXSpaceChild* other = childrenLive ? sector->FChildren[i] : snaps[childrenAt + i];
      if (other == this || other->FDead || !other->FDetection || other->CollisionStamp == stamp) continue;
      other->CollisionStamp = stamp;
      if (!Touches(*other, false)) continue;
      detach(i);
      // A nested check may have paired the two already; a pair is never added twice.
      if (!Contains(FCollided, other)) {
        Pair(other);
        Report(other, true);
        if (FDead || other->FDead) continue;
      }
      Contact(other);
    }
    snaps.resize(childrenAt);
  }
  if (!FDead && CollisionInertia && CollisionInertia->FrameStarted()) CollisionInertia->Resolve();
}

void TXSpaceChild::ClearCollisions() {
  if (FCollided.empty()) return;
  // A handler may end or begin collisions: walk a copy, each partner once.
  const std::vector<TXSpaceChild*> partners(FCollided);
  FPartition.BeginWalk();
  for (size_t i = partners.size(); i-- > 0;) EndCollision(partners[i]);
  FPartition.EndWalk();
}

void TXSpaceChild::EndCollision(TXSpaceChild* AOther) {
  if (!AOther || !Contains(FCollided, AOther)) return;
  Unpair(AOther);
  Report(AOther, false);
}

// ---- Stream block -------------------------------------------------------------------------------

void TXSpaceChild::WriteToStream(TStream& AStream) const {
  uint8_t block[cStreamSize] = {};
  auto put = [&](size_t AAt, const void* AValue, size_t ASize) { std::memcpy(block + AAt, AValue, ASize); };
  block[0] = FDetection ? 1 : 0;
  block[1] = FBoundingMode;
  block[2] = FBoundingData;
  block[3] = FBoundingSpace;
  const float box[6] = {FCustomMin.X, FCustomMin.Y, FCustomMin.Z, FCustomMax.X, FCustomMax.Y, FCustomMax.Z};
  put(4, box, sizeof(box));
  put(28, &FCustomRadius, 4);
  block[32] = UseCustAABBinSP() ? 1 : 0;
  block[33] = UseCameraCollision() ? 1 : 0;
  put(34, &UncollideDelta, 4);
  put(38, &Priority, 4);
  block[42] = UseNoSPCull() ? 1 : 0;
  block[43] = UseCustTransformed() ? 1 : 0;
  AStream.WriteBuffer(block, cStreamSize);
}

void TXSpaceChild::ReadFromStream(TStream& AStream) {
  // The block has a fixed size: it is checked once and its fields are read at their offsets.
  TKVRBoundedReader r(AStream, cStreamSize);
  const uint8_t* b = r.Run(cStreamSize);
  if (!b) r.Fail();
  r.Check("TXSpaceChild");
  const bool detection = b[0] != 0;
  const uint8_t mode = b[1], data = b[2], space = b[3];
  float box[6];
  for (size_t i = 0; i < 6; ++i) box[i] = GetLESingle(b + 4 + 4 * i);
  const float radius = GetLESingle(b + 28);
  const bool custAABB = b[32] != 0, camera = b[33] != 0;
  const float delta = GetLESingle(b + 34);
  const int32_t priority = GetLEInt32(b + 38);
  const bool noCull = b[42] != 0, custTransformed = b[43] != 0;
  if (mode > cbmSphere || data > cbdCustom || space > cbsAbs) r.Fail();
  r.Check("TXSpaceChild");
  r.SeekStreamToCursor();
  FBoundingMode = TXCollisionBoundingMode(mode);
  FBoundingData = TXCollisionBoundingData(data);
  FBoundingSpace = TXCollisionBoundingSpace(space);
  FCustomMin = {box[0], box[1], box[2]};
  FCustomMax = {box[3], box[4], box[5]};
  FCustomRadius = radius;
  UncollideDelta = delta;
  Priority = priority;
  SetUseCustAABBinSP(custAABB);
  SetUseCameraCollision(camera);
  SetUseNoSPCull(noCull);
  SetUseCustTransformed(custTransformed);
  SetDetection(detection);
}

}  // namespace kvr
