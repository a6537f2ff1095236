#pragma once
// The space partition: the scene object under which every visible thing of the map lives (game
// objects, decals, water fields, walls and props are its scene children). Besides being their
// parent it lays a grid of sectors over the ground (X for columns, Z for rows, centred on the
// origin) and keeps for every scene child a space child that knows the sectors the child's box
// covers. The grid serves the queries, the renderer and the collision detection between children.
// The partition also hands out the game objects' unique ids and frees the objects on its destroy
// list at the end of each progress step.
//
// TXSpaceChild carries the collision description of its scene object (box or sphere, from the
// geometry or given by hand, tested on the ground or in space), finds the other detecting children
// that touch it and reports the beginning and end of each collision to the game objects.
//
// Main thread only. The stamps make the partition non-reentrant for queries; collision checks and
// progress walks may nest (a handler moves or frees objects): space children freed during a walk
// are parked until the outermost walk ends, so no walk reaches freed memory.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/game/XTypes.h"
#include "core/maths/KVRVectorTypes.h"
#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlAddressTable.h"
#include "core/rtl/RtlComponent.h"
#include "core/files/KVRPersistentClasses.h"
#include "models/XRenderPool.h"
#include "render/game/XRenderParts.h"
#include "world/objects/XGameObject.h"
#include "world/players/XPlayerRoles.h"

namespace kvr {

class TStream;
class TXCollisionInertia;
class TXProjectService;
class TXSpaceChild;
class TXSpacePartition;

// A ground rectangle: min X, min Z, max X, max Z.
struct TXGroundRect {
  float MinX = 0, MinZ = 0, MaxX = 0, MaxZ = 0;
};

// First column, first row, last column, last row; (1, 1, -1, -1) is the empty range.
struct TXSectorRange {
  int32_t FirstColumn = 1, FirstRow = 1, LastColumn = -1, LastRow = -1;
  bool Empty() const { return FirstColumn > LastColumn || FirstRow > LastRow; }
  bool Contains(int32_t AColumn, int32_t ARow) const {
    return AColumn >= FirstColumn && AColumn <= LastColumn && ARow >= FirstRow && ARow <= LastRow;
  }
  bool operator==(const TXSectorRange&) const = default;
};

// One cell of the grid and the space children registered in it. The collision check reads only
// the child list of a sector: it comes first, and the sectors are aligned so that it never
// straddles two cache lines.
class alignas(32) TXSpaceSector {
  std::vector<TXSpaceChild*> FChildren;

public:
  TXSpaceSector(TXSpacePartition& APartition, int32_t AColumn, int32_t ARow);
  // Leaves the sector list of each of its children.
  ~TXSpaceSector();
  TXSpaceSector(const TXSpaceSector&) = delete;
  TXSpaceSector& operator=(const TXSpaceSector&) = delete;
  // Leaves the sector list of each of its children and is set back to how it was made, its own
  // child list keeping its room.
  void Recycle();
  // Notes that the sector may stand apart from how it was made (a child list given room, a cached
  // centre or rectangle, AI regions, the view flags, the count or the stamp below): a grid taken
  // down sets back only the sectors noted since its block was made, the others being as made.
  // Every writer of those fields calls it first; the partition's own do.
  void Touch() {
    if (!FTouched) NoteTouched();
  }

  TXSpacePartition& Partition() const { return FPartition; }
  int32_t Column() const { return FColumn; }
  int32_t Row() const { return FRow; }
  // The children filed in the sector (the leavings a whole-map release holds back are settled
  // first).
  inline const std::vector<TXSpaceChild*>& Children() const;
  // How many AI regions cover the sector; negative values are ignored.
  int32_t AIRegionCount() const { return FAIRegionCount; }
  void SetAIRegionCount(int32_t AValue);
  float GetCentreX();
  float GetCentreZ();
  // Centre -/+ half the sector size.
  TXGroundRect GetRect();

  // Written after Touch (see there).
  bool FullyInView = false, InView = false;
  // How many of its children have detection on; kept by the partition (which holds a copy by
  // sector index for the collision check), read only elsewhere.
  int32_t DetectableCount = 0;
  int32_t RenderStamp = 0;

private:
  friend class TXSpaceChild;
  friend class TXSpacePartition;
  static constexpr float cNotComputed = 1048576.0f;
  void ChangeDetectableCount(int32_t ADelta);
  void LeaveChildren();
  void NoteTouched();
  TXSpacePartition& FPartition;
  int32_t FColumn, FRow;
  int32_t FAIRegionCount = 0;
  float FCentreX = cNotComputed, FCentreZ = cNotComputed;
  TXGroundRect FRect{cNotComputed, cNotComputed, cNotComputed, cNotComputed};
  bool FTouched = false;  // listed in its block's touched sectors
};

// The sectors a space child is filed in. Most children cover one to four sectors: room for four
// lies in the list itself, so that filing a child needs no heap block of its own (a map load files
// thousands); a child covering more moves its list to the heap. The order is kept on every change.
class TXSectorList {
public:
  TXSectorList() = default;
  ~TXSectorList();
  TXSectorList(const TXSectorList&) = delete;
  TXSectorList& operator=(const TXSectorList&) = delete;

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  TXSpaceSector* const* data() const { return FData; }
  TXSpaceSector* const* begin() const { return FData; }
  TXSpaceSector* const* end() const { return FData + FSize; }
  TXSpaceSector* operator[](size_t AIndex) const { return FData[AIndex]; }
  TXSpaceSector* front() const { return FData[0]; }
  TXSpaceSector* back() const { return FData[FSize - 1]; }
  std::span<TXSpaceSector* const> View() const { return {FData, FSize}; }

  void reserve(size_t ACount) {
    if (ACount > FCapacity) Grow(ACount);
  }
  void push_back(TXSpaceSector* ASector) {
    if (FSize == FCapacity) Grow(size_t(FCapacity) * 2);
    FData[FSize++] = ASector;
  }
  void pop_back() { --FSize; }
  void clear() { FSize = 0; }
  // Takes out the entry at the index; the later ones move up.
  void EraseAt(size_t AIndex);
  // Takes out every entry of the sector.
  void Remove(const TXSpaceSector* ASector);

  // The entries the list holds in place before it moves to the heap.
  static constexpr uint32_t cInPlace = 4;

private:
  void Grow(size_t ACapacity);
  TXSpaceSector** FData = FInPlace;
  uint32_t FSize = 0, FCapacity = cInPlace;
  TXSpaceSector* FInPlace[cInPlace];
};

// The partition's record of one scene child.
class alignas(64) TXSpaceChild : public TXSpaceChildLink {
 public:
  // Every object in the partition has one; a map load makes and frees thousands.
  KVR_OVER_ALIGNED_NEW

 private:
  // What the pair loops read of a candidate, together in the object's first cache line, and what
  // the check reads of its own child in the second.
  TXSpacePartition& FPartition;
  TKVRBaseSceneObject* FSceneObject;
  bool FDetection = false;
  bool FDead = false;
  TXCollisionBoundingMode FBoundingMode = cbmAABB;
  TXCollisionBoundingData FBoundingData = cbdGeometry;
  TXCollisionBoundingSpace FBoundingSpace = cbsProj;
  uint8_t FFlags = 0;
  float FCustomRadius = 1.0f;

public:
  int32_t CollisionStamp = 0;
  float UncollideDelta = 0;
  int32_t Priority = 0;
  // The object's collision inertia (owned by the game object).
  TXCollisionInertia* CollisionInertia = nullptr;

private:
  TXGameObject* FGameObject = nullptr;
  TXSectorList FSectors;
  TXSectorRange FSectorRange;
  std::vector<TXSpaceChild*> FCollided;
  TAffineVector FCustomMin{-0.5f, -0.5f, -0.5f}, FCustomMax{0.5f, 0.5f, 0.5f};

public:
  // Hooks the object's structure and transformation events and files it in its sectors.
  TXSpaceChild(TXSpacePartition& APartition, TKVRBaseSceneObject* AObject);
  // Raises OnDestroy, clears the object's link, leaves all sectors, unhooks the events, ends all
  // collisions and leaves the never-culled list.
  ~TXSpaceChild() override;
  TXSpaceChild(const TXSpaceChild&) = delete;
  TXSpaceChild& operator=(const TXSpaceChild&) = delete;

  TXSpacePartition& Partition() const { return FPartition; }
  TKVRBaseSceneObject* SceneObject() const { return FSceneObject; }
  // The game object the child reports collisions to; nil for other scene objects and once the
  // object let go of it. Nil also takes the former object out of the unique-id table.
  TXGameObject* GameObject() const { return FGameObject; }
  void SetGameObject(TXGameObject* AObject) override;
  // Leaves all sectors, so that the next UpdateSectors files the child anew.
  void MarkForReinsertion() override;
  // Leaves all sectors, ends all collisions and leaves the never-culled list.
  void RemoveFromLists() override;
  void PrefetchMove(int32_t AStage) const override;
  // At stage 0 the sectors and the partition's table slot of the scene object, at stage 1 the ends
  // of the sectors' child lists, where a leaving child is looked for first. Reads the sector list,
  // which stage 1 of PrefetchMove fetches.
  void PrefetchLeave(int32_t AStage) const override;
  // The child was freed while a walk ran; it only waits to be deleted.
  bool Dead() const { return FDead; }

  // ---- Sectors ----
  void UpdateSectors();
  void RemoveFromAllSectors(bool AUnlink);
  std::span<TXSpaceSector* const> Sectors() const { return FSectors.View(); }
  const TXSectorRange& SectorRange() const { return FSectorRange; }

  // ---- Collision settings ----
  bool GetDetection() const override { return FDetection; }
  void SetDetection(bool AValue) override;
  // Ends collisions only when switching off; no check when switching on.
  void SetDetectionQuiet(bool AValue);
  TXCollisionBoundingMode BoundingMode() const { return FBoundingMode; }
  TXCollisionBoundingData BoundingData() const { return FBoundingData; }
  TXCollisionBoundingSpace BoundingSpace() const { return FBoundingSpace; }
  void SetBoundingMode(TXCollisionBoundingMode AValue);
  void SetBoundingData(TXCollisionBoundingData AValue);
  void SetBoundingSpace(TXCollisionBoundingSpace AValue);
  const TAffineVector& CustomMin() const { return FCustomMin; }
  const TAffineVector& CustomMax() const { return FCustomMax; }
  void SetCustomBoundingAABB(const TAffineVector& AMin, const TAffineVector& AMax);
  float CustomBoundingSphere() const { return FCustomRadius; }
  void SetCustomBoundingSphere(float ARadius);
  bool UseCustAABBinSP() const { return FFlags & cfCustAABBinSP; }
  bool UseCameraCollision() const { return FFlags & cfCameraCollision; }
  bool UseNoSPCull() const { return FFlags & cfNoSPCull; }
  bool UseCustTransformed() const { return FFlags & cfCustTransformed; }
  // Re-files the child by its new box.
  void SetUseCustAABBinSP(bool AValue);
  // Only sets the flag; the former value.
  bool SetUseCustAABBinSPQuiet(bool AValue);
  void SetUseCameraCollision(bool AValue) { SetFlag(cfCameraCollision, AValue); }
  void SetUseCustTransformed(bool AValue) { SetFlag(cfCustTransformed, AValue); }
  // Joins or leaves the partition's never-culled list.
  void SetUseNoSPCull(bool AValue);

  // ---- Collisions ----
  int32_t CollidedCount() const { return static_cast<int32_t>(FCollided.size()); }
  // Nil out of range.
  TXSpaceChild* Collided(int32_t AIndex) const;
  // Re-tests the current partners with the release margin, then looks for new partners in the
  // sectors holding another detecting child; ends with the inertia's resolve step.
  void CheckCollisions();
  void ClearCollisions();
  void EndCollision(TXSpaceChild* AOther);
  // The pair test of this child against the other, with or without the release margin.
  bool Touches(TXSpaceChild& AOther, bool AWithMargin);

  // ---- Bounds ----
  // The box the child is filed by, relative to the position: the custom box when UseCustAABBinSP
  // is set, else the object's axis-aligned box.
  void RegistrationBox(TAffineVector& AMin, TAffineVector& AMax);
  // The collision box moved by the position, and the collision radius.
  void CollisionBox(TAffineVector& AMin, TAffineVector& AMax);
  float CollisionRadius();
  // The world box picking tests: eight corners.
  std::array<TAffineVector, 8> GetBoundingBox();

  // ---- Stream block (46 bytes) ----
  void WriteToStream(TStream& AStream) const;
  // Raises EReadError when fewer than 46 bytes remain or an enumeration is out of range.
  void ReadFromStream(TStream& AStream);
  static constexpr int32_t cStreamSize = 46;

  std::function<void(TXSpaceChild* ASender)> OnDestroy;
  int32_t ProgressStamp = 0;
  int32_t RenderStamp = 0;

  // ---- Render entries (XSpacePartitionRender.cpp): set by the game object's pool registration ----
  TXRenderPoolItem* ImposterPoolItem = nullptr;
  TXRenderPoolItem* MeshPoolItem = nullptr;
  TXRenderShaderLODList* ShaderLODList = nullptr;
  // The squared distance to the camera of the last pass that routed the child.
  float CameraDistance2 = 0;
  // The child's first sector was wholly inside the view in the last pass (no test of its own).
  bool FirstSectorFullyInView() const { return !FSectors.empty() && FSectors.front()->FullyInView; }

private:
  friend class TXSpacePartition;
  friend class TXSpaceSector;
  enum : uint8_t { cfCustAABBinSP = 1, cfCameraCollision = 2, cfNoSPCull = 4, cfCustTransformed = 8 };
  void SetFlag(uint8_t AFlag, bool AValue) { FFlags = AValue ? FFlags | AFlag : FFlags & ~AFlag; }
  // Does what freeing does (see the destructor) and marks the child dead.
  void Retire();
  void HookObject();
  void UnhookObject();
  // Leaves one sector (the sector's detectable count kept).
  void LeaveSector(TXSpaceSector* ASector);
  void ChangeDetectableCounts(bool AOn);
  void Pair(TXSpaceChild* AOther);
  void Unpair(TXSpaceChild* AOther);
  // The begin or end handler on the pair ordered by priority, this child first on a tie.
  void Report(TXSpaceChild* AOther, bool ABegin);
  void Contact(TXSpaceChild* AOther);
  // Starts the loads the collision check will need, one stage of the walk after another: the
  // sectors with their detecting counts, then those of the busy sectors: their child lists, the
  // children, the children's positions.
  void PrefetchCheck(int32_t AStage) const;
  TAffineVector Position();
  void TestBox(TAffineVector& AMin, TAffineVector& AMax);

  bool FHooked = false;
};

// A child's move into or out of sectors covered by AI regions: the child and its former range.
using TXChildSectorsChangedEvent = std::function<void(TXSpaceChild* AChild, const TXSectorRange& AOld)>;

class TXSpacePartition : public TXSpacePartitionPart, public TXSpacePartitionLink, public TXGameObjectSpace {
public:
  TXSpacePartition();
  // Deletes all children, then frees the space children, the sectors and the lists.
  ~TXSpacePartition() override;

  // ---- Grid ----
  void SetSize(float AWidth, float ADepth, float ASectorSizeX, float ASectorSizeZ);
  void Rebuild();
  void ClearSectors();
  void ReinsertAll();
  // Deletes the children, one sector of 1 x 1 and the default modes.
  void Reset() override;

  // A scope in which space children leaving all their sectors (as freed children do) leave the
  // sectors' child lists only when the lists are next read or at its end, in one pass that fetches
  // the sectors and lists some leavings ahead, instead of each child waiting for its own sectors'
  // lines while it goes: a whole map's objects going together leave thousands of lists scattered
  // in the heap. Their detecting counts come down at once, as ever. Every reader of the
  // sectors' child lists (Children(), the collision check, filing, the progress walk, the grid's
  // teardown) settles the held leavings first, so the lists read as the one-by-one leaving leaves
  // them at any time; the end leaves them the same too. It is active only when no AI-region notice
  // could be raised by a child's leaving and no walk is under way, and does nothing when AQuiet is
  // false (others' code may run while the objects go).
  class TReleaseAll {
   public:
    TReleaseAll(TXSpacePartition* APartition, bool AQuiet);
    ~TReleaseAll();
    TReleaseAll(const TReleaseAll&) = delete;
    TReleaseAll& operator=(const TReleaseAll&) = delete;
    bool Active() const { return FPartition != nullptr; }

   private:
    TXSpacePartition* FPartition = nullptr;
  };
  // Whether a TReleaseAll is active, and how many sector leavings it holds (for tests).
  bool ReleasingAll() const { return FReleasingAll; }
  size_t HeldLeavings() const { return FLeavings.size(); }
  int32_t Columns() const { return FColumns; }
  int32_t Rows() const { return FRows; }
  // Whether any sector is covered by an AI region: without one, filing a child raises no
  // sector-change event.
  bool AnySectorInAIRegion() const { return FAIRegionCover > 0; }
  // The sectors of the former grid kept for a build of the same columns and rows (see
  // TSectorBlock); 0 for none.
  size_t SpareSectorCount() const { return FSectors.SpareSize(); }
  float Width() const { return FWidth; }
  float Depth() const { return FDepth; }
  float SectorSizeX() const { return FSectorSizeX; }
  float SectorSizeZ() const { return FSectorSizeZ; }
  // Clamped into the grid: points outside map to the border sectors.
  int32_t ColumnAt(float AX) const { return CellAt(AX, FColumns, FSectorSizeX); }
  int32_t RowAt(float AZ) const { return CellAt(AZ, FRows, FSectorSizeZ); }
  float SectorCentreX(int32_t AColumn) const;
  float SectorCentreZ(int32_t ARow) const;
  bool IsValidColumn(int32_t AColumn) const { return AColumn >= 0 && AColumn < FColumns; }
  bool IsValidRow(int32_t ARow) const { return ARow >= 0 && ARow < FRows; }
  // Nil outside the grid.
  TXSpaceSector* GetSector(int32_t AColumn, int32_t ARow) const {
    if (!IsValidColumn(AColumn) || !IsValidRow(ARow)) return nullptr;
    return FSectors[size_t(AColumn) * size_t(FRows) + size_t(ARow)];
  }
  // Nil only for an empty grid.
  TXSpaceSector* GetSectorAt(float AX, float AZ) const;
  // Starts the loads of what filing a child at the point reads first, for a caller that files one
  // there a while later: stage 1 the sector, stage 2 (once the sector has arrived) the end of its
  // child list. Changes nothing but the caches.
  void PrefetchFilingAt(const TAffineVector& AAt, int32_t AStage) const;
  // From the centre of the first sector to the centre of the one past the last.
  TXGroundRect GetWorldBounds() const;
  void SetCullingMode(uint8_t AValue) { CullingMode = AValue; }
  bool UseUniqNullIndex() const { return FUseUniqNullIndex; }
  void SetUseUniqNullIndex(bool AValue);

  // ---- Children ----
  void Assign(const TPersistent* ASource) override;
  void DoProgress(const TKVRProgressTimes& AProgress) override;
  bool Blended() const override { return true; }
  void AddChild(TKVRBaseSceneObject* AObject) override;
  // Adding a child does not move the partition: the matrices of the children already there stay
  // valid and are not marked again (one add after another, as a map load makes its objects, would
  // otherwise walk all of them each time).
  void TransformationChanged() override;
  void DeleteChildren() override;
  void Insert(int AIndex, TKVRBaseSceneObject* AObject) override;
  void Remove(TKVRBaseSceneObject* AObject, bool AKeepChildren) override;
  // Removes many children as Remove removes each (their space children freed in the order given),
  // in one pass over the lists rather than a search of them per child. Children that are not this
  // partition's are passed over; game objects are removed one by one by Remove.
  void RemoveChildren(const std::vector<TKVRBaseSceneObject*>& AObjects);
  // The partition draws its children itself.
  void RenderChildren(int AFirst, int ALast, TRenderContextInfo& ARci) override;
  // Frees the game objects that have a player, last first.
  void DeletePlayerObjects();
  int32_t ChildCounter() const override { return FChildCounter; }
  int32_t GetObjectCounter() const override { return FChildCounter; }
  void SetObjectCounter(int32_t value) override { FChildCounter = value; }

  // ---- Space children ----
  const std::vector<TXSpaceChild*>& SpaceChildren() const { return FSpaceChildren; }
  // The space child of a scene child; nil for none.
  TXSpaceChild* SpaceChildOf(const TKVRBaseSceneObject* AObject) const;
  void AddSpaceChild(TKVRBaseSceneObject* AObject);
  void InsertSpaceChild(int32_t AIndex, TKVRBaseSceneObject* AObject);
  void RemoveSpaceChild(TKVRBaseSceneObject* AObject);
  const std::vector<TXSpaceChild*>& NeverCulled() const { return FNeverCulled; }
  // How many of the space children report to a game object (GameObject() not nil).
  int32_t GameObjectChildCount() const { return FGameObjectChildren; }
  // The largest half-height of the objects inside the map.
  void PrepareSpaceChildren() override;
  float MaxObjectHeight() const { return TallestObjectHeight; }

  // ---- Unique ids ----
  int32_t MakeUniqId(TXGameObject* AObject);
  void ChangeUniqId(TXGameObject* AObject, int32_t AId);
  TXGameObject* GetObjectByUniqId(int32_t AId) const;
  int32_t IndexOfUniqObject(const TXGameObject* AObject) const;
  void ClearUniqIds();
  int32_t UniqIdCount() const { return static_cast<int32_t>(FUniqIds.size()); }
  int32_t UniqIdCapacity() const { return FUniqCapacity; }
  int32_t FreeUniqSlot = 0;
  // The largest id ChangeUniqId takes.
  static constexpr int32_t cMaxUniqId = 1048576;

  // ---- Destroy list ----
  // Freed, last first, at the end of the next progress step; an object freed meanwhile is skipped.
  void AddToDestroyList(TKVRBaseSceneObject* AObject);
  void ClearDestroyList() { FDestroyList.clear(); }
  int32_t DestroyListCount() const { return static_cast<int32_t>(FDestroyList.size()); }

  // ---- The players' view ----
  TXGameObjectRole* NewGameObject(TXPlayer& APlayer, TXObjectItem& AItem, const TAffineVector& APosition,
                                  const TXGameObjectOverrides& AOverrides) override;
  TXGameObjectRole* GetGameObjectByID(int32_t AId) const override;
  int32_t GetUniqIdOfGameObject(const TXGameObjectRole* AObject) const override;
  // The pre- and post-effects list belongs to the partition's rendering; nothing is held yet.
  void ClearObjectEffects() override {}

  // ---- Queries (XSpacePartitionQueries.cpp) ----
  // Result lists belong to the caller: a query appends, each object at most once, and never
  // clears the list; a nil list returns at once. The queries share a scratch list, so they must not
  // nest. The area queries test a child's ground rectangle (GroundRectOf) and, unless a query has a
  // visibility filter of its own, only visible objects.
  using TXObjectList = std::vector<TKVRBaseSceneObject*>;
  using TXGroupList = std::vector<TXPlayerGroup*>;
  using TXSpaceChildList = std::vector<TXSpaceChild*>;
  // The visible playable game objects the segment hits (spheres or box faces by their collision
  // mesh), then near misses dropped: close to the start an object must be hit more centrally, and a
  // missed object stays only while at least three entries of the list are of its group.
  void RayCastPlayable(TXObjectList* AList, const TAffineVector& AStart, const TAffineVector& AEnd);
  // The visible game objects whose hierarchical bounding sphere the segment passes through.
  void RayCastObjects(TXObjectList* AList, const TAffineVector& AStart, const TAffineVector& AEnd);
  // Nearest to the point first; equal distances keep their order.
  static void SortRayCastList(TXObjectList* AList, const TAffineVector& APoint);
  // Only the sector at the point is searched; edges count.
  void GetObjectsAtPoint(TXObjectList* AList, float AX, float AZ);
  // Touching counts; the corners may come in any order.
  void GetObjectsInRect(TXObjectList* AList, float AX1, float AZ1, float AX2, float AZ2);
  void GetObjectsInRadius(TXObjectList* AList, float AX, float AZ, float ARadius);
  // Game objects meeting the circle that pass every filter given (player and source player may be
  // nil, a race tag of -1 takes every race); the six relations need a source player.
  void GetGameObjectsInRadius(TXObjectList* AList, bool AJustCollision, float AX, float AZ, float ARadius,
                              bool AJustVisible, TXPlayer* APlayer, int32_t ARaceTag, TXPlayer* ASourcePlayer,
                              bool AJustEnemy, bool AJustFriend, bool AJustNeutral, bool AJustNotEnemy,
                              bool AJustNotFriend, bool AJustNotNeutral);
  // Children meeting the circle by the collision, class and player filters only.
  void GetGameObjectsOfPlayerInRadius(TXObjectList* AList, bool AJustCollision, float AX, float AZ, float ARadius,
                                      bool AGameObjectsOnly, TXPlayer* APlayer);
  // Adds the space children of the sector at the point, then removes every visible entry whose
  // ground rectangle, grown by the margin, does not hold the point; invisible entries stay.
  void FilterChildrenAtPoint(TXSpaceChildList* AList, float AX, float AZ, float AMargin);
  // The groups of the visible game objects of every sector overlapping the rectangle, wherever in
  // the sector the objects stand.
  void GetGroupsInRect(TXGroupList* AList, float AX1, float AZ1, float AX2, float AZ2, TXPlayer* APlayer);
  void GetObjectsInQuad(const TXGroundQuad& AQuad, TXObjectList* AList, TXPlayer* APlayer);
  // All groups of the sectors wholly inside the quad, elsewhere those of the objects meeting it.
  void GetGroupsInQuad(const TXGroundQuad& AQuad, TXGroupList* AList, TXPlayer* APlayer);
  // Whether a visible game object (of the player, with the base name, when given) meets the circle.
  bool IsChildInCircle(TXPlayer* APlayer, const std::string& ABaseName, float AX, float AZ, float ARadius);
  // Whether a visible decal (showing the material, when given) meets the circle.
  bool IsDecalInCircle(const std::string& AMaterialName, float AX, float AZ, float ARadius);
  // The visible game objects (of the player when given) whose box, seen through the project's
  // scene buffer, overlaps the window rectangle (pixels, y from the top).
  void SelectInScreenRect(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2, TXObjectList* AList,
                          TXPlayer* APlayer);
  // The registration box with its Y and Z values exchanged, moved by the object's position: tall
  // objects reach along Z as far as they are high.
  static TXGroundRect GroundRectOf(TXSpaceChild& AChild);

private:
  // Fills the scratch list with the children of the range's sectors that the sector test keeps
  // (nil: every sector) and the child filter takes (nil: every child).
  void GatherChildren(const TXSectorRange& ARange, const std::function<bool(TXSpaceSector&)>& ASectorTest,
                      const std::function<bool(TXSpaceChild&)>& AChildFilter);
  // The visible game objects (of the player when given) of the sectors the quad meets.
  void GatherInQuad(const TXGroundQuad& AQuad, TXPlayer* APlayer);
  TXSectorRange RangeOf(float AMinX, float AMinZ, float AMaxX, float AMaxZ) const;
  // The segment march of both ray casts: each sector the segment passes is handed to the test.
  void MarchSegment(const TAffineVector& AStart, const TAffineVector& AEnd,
                    const std::function<void(TXSpaceSector&)>& ATest);
  std::vector<TXSpaceChild*> FScratch;

public:
  // ---- Rendering (XSpacePartitionRender.cpp) ----
  // The sectors under the view footprint, routed into the pools by pass, then the pools drawn.
  void DoRender(TRenderContextInfo& ARci, bool ARenderSelf, bool ARenderChildren) override;
  // The horizon renderer's pass over the sectors of the wider footprint.
  void RenderHorizon(TRenderContextInfo& ARci);
  // The debug grid over the view range while ShowSectors is set.
  void BuildList(TRenderContextInfo& ARci) override;
  void ResetStatistics() override;
  TXRenderPoolCollection MeshPool, ChildMeshPool, ImposterPool;
  TXRenderShaderLODPoolCollection ShaderLODPool, ChildShaderLODPool;
  // The late-drawn objects of a render with their sort distances, lent to the scene buffer.
  TPersistentObjectList DeferredObjects;
  TSingleList DeferredDistances;
  std::vector<TXSpaceSector*> ReflectionSectors;
  std::function<void(TXSpacePartition* ASender, TRenderContextInfo& ARci)> OnAfterRender;
  // The shadow map whose light shader and shader pass the pools use; nil takes the parent's.
  TXShadowMapPart* ShadowMap = nullptr;
  TXShadowMapPart* GetShadowMap() const;
  // The frame statistics, process-wide, zeroed by ResetStatistics.
  struct TXRenderStatistics {
    int32_t ImposterItems = 0, Imposters = 0, MeshItemsPresent = 0, MeshItemsDrawn = 0, ShaderEntriesPresent = 0,
            ShaderEntriesDrawn = 0, ShaderObjects = 0, Triangles = 0, WaterDrawn = 0, PooledRenders = 0;
  };
  static TXRenderStatistics& Statistics();
  // " UI:n I:n MPT:n MP:n TPT:n TP:n TPR:n", as the editor's status line shows them.
  static std::string StatisticsText();
  // Pool events other drawers register (user data: the partition): water fields and the terrain's
  // water (sort key 100), the terrain's plain entries, decals.
  static void RenderWaterEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderPlainEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);
  static void RenderDecalEntry(void* AData, TRenderContextInfo& ARci, TXRenderPoolItem& AItem);

private:
  enum TXRouting : uint8_t { rtNormal, rtShadow, rtPlain, rtBorder };
  void Route(TXSpaceChild& AChild, TXRouting ARouting, TRenderContextInfo& ARci);
  void RouteReflection(TXSpaceChild& AChild);
  void RouteSector(TXSpaceSector& ASector, TXRouting ARouting, bool AHidden, TRenderContextInfo& ARci);
  void RouteNeverCulled(TXRouting ARouting, TRenderContextInfo& ARci);
  void ForgetSpecialEntries();
  TXSectorRange RangeOfQuad(const TXGroundQuad& AQuad) const;
  TXGroundRect BorderRect(TXSpaceSector& ASector) const;
  void DrawMeshPool(TXRenderPoolCollection& APool, bool AKeyed, TRenderContextInfo& ARci);
  void DrawShaderLODPool(TXRenderShaderLODPoolCollection& APool, bool ASwitchShaders, TRenderContextInfo& ARci);
  void DrawImposters(TRenderContextInfo& ARci);
  void DrawItem(TXRenderPoolItem& AItem, TRenderContextInfo& ARci);
  void DrawWaterEntry(TRenderContextInfo& ARci);
  void DrawEntry300(bool ASwitchShaders, TRenderContextInfo& ARci);
  void RefreshWaterReflection(TRenderContextInfo& ARci);
  // The water of the project that built the partition; the installed water service without one.
  TXWaterService* Water() const;
  void RenderReflection(TRenderContextInfo& ARci);
  void DrawDeferred(TRenderContextInfo& ARci);
  TXShaderPassState BeginPass(TRenderContextInfo& ARci);
  void EndPass(TRenderContextInfo& ARci, TXShaderPassState& AHeld);
  TXRenderPoolItem* FWaterEntry = nullptr;
  TXRenderPoolItem* FEntry200 = nullptr;
  TXRenderPoolItem* FEntry300 = nullptr;
  TXShaderPoolItem* FEntry300Item = nullptr;
  // Reused between frames: the keyed items of a pool and the deferred sort order.
  std::vector<std::pair<int32_t, TXRenderPoolItem*>> FKeyed;
  std::vector<std::pair<int32_t, int32_t>> FDeferredOrder;

public:
  // ---- Settings and state ----
  // 1: advance all children; 2: advance only the children of sectors in view.
  uint8_t ProgressMode = 2;
  uint8_t ShowSectors = 0;
  int32_t RenderStamp = 0, ProgressStamp = 0, CollisionStamp = 0;
  bool InProgress = false;
  TXSectorRange ViewSectorRange{0, 0, 0, 0}, HorizonSectorRange{0, 0, 0, 0};
  TXChildSectorsChangedEvent OnChildSectorsChanged;
  // The running project, set by the project that builds the render tree.
  TXProjectService* Project = nullptr;

private:
  friend class TXSpaceChild;
  friend class TXSpaceSector;
  void FreeSpaceChild(TXSpaceChild* AChild);
  // RemoveChildren when the objects are every child, none a game object, and no space child has
  // anything to tell of its leaving: the lists, the sectors' lists and the table are emptied at
  // once. False (and nothing done) when the objects are not such.
  bool RemoveEveryChild(const std::vector<TKVRBaseSceneObject*>& AObjects);
  // Takes the space child at the index out of the list and the table (it is not freed).
  TXSpaceChild* TakeSpaceChild(size_t AIndex);
  void FreeSpaceChildren();
  void RebuildSpaceChildren();
  void EmptyDestroyList();
  // The cell of a coordinate along one axis, truncated toward zero and clamped into 0 .. count - 1
  // (0 for an empty axis or a coordinate that is not a number). Inline: every filing of a child
  // takes four.
  static int32_t CellAt(float AValue, int32_t ACount, float ASize) {
    const double q = (double(AValue) + double(ACount) * ASize / 2) / ASize;
    if (!(q >= 1)) return 0;
    if (q >= ACount) return ACount > 1 ? ACount - 1 : 0;
    return int32_t(q);
  }
  void ReleaseUniqId(TXGameObject* AObject);
  // Whether a child leaving all its sectors now holds its leavings back (see TReleaseAll).
  bool HoldsLeavings() const { return FReleasingAll && !(FAIRegionCover > 0 && OnChildSectorsChanged); }
  // Takes the held leavings out of the sectors' child lists.
  void SettleLeavings() {
    if (!FLeavings.empty()) DropLeavings();
  }
  void DropLeavings();
  // Walks that call handlers: space children freed meanwhile wait until the outermost ends.
  void BeginWalk() { ++FWalkDepth; }
  void EndWalk();

  float FWidth = 1, FDepth = 1, FSectorSizeX = 1, FSectorSizeZ = 1;
  int32_t FColumns = 0, FRows = 0;
  // The sectors in one block, [column][row] (column-major), so that a sector's index follows from
  // its address without reading the sector.
  //
  // A map load empties the partition down to one sector and then builds the grid of the new map,
  // most often of the same size. The block taken down is therefore kept as a spare, its sectors
  // emptied and set back to how they are made (their child lists keep their room): a build of the
  // same columns and rows takes the spare instead of freeing and making tens of thousands of
  // sectors again. Only the larger of two blocks stays spare, and a build of a grid at least as
  // large as the spare frees it. A block lists the sectors touched since it was made (each once):
  // only those are set back, a map's sectors mostly holding nothing and never asked.
  class TSectorBlock {
  public:
    TSectorBlock() = default;
    ~TSectorBlock();
    TSectorBlock(const TSectorBlock&) = delete;
    TSectorBlock& operator=(const TSectorBlock&) = delete;
    // Takes down the former sectors first.
    void Build(TXSpacePartition& APartition, int32_t AColumns, int32_t ARows);
    // The sectors leave their children's lists and the block is empty (its storage may stay spare).
    void clear();
    bool empty() const { return FCount == 0; }
    size_t size() const { return FCount; }
    TXSpaceSector* operator[](size_t AIndex) const { return FData + AIndex; }
    size_t IndexOf(const TXSpaceSector* ASector) const { return size_t(ASector - FData); }
    // Lists a sector of the block as touched; false for a sector of no block of the partition's.
    bool NoteTouched(const TXSpaceSector* ASector);
    // The spare block's sectors, 0 for none (for tests).
    size_t SpareSize() const { return FSpare.Count; }

  private:
    struct TStorage {
      TXSpaceSector* Data = nullptr;
      size_t Count = 0;
      int32_t Columns = 0, Rows = 0;
      std::vector<uint32_t> Touched;  // sector indices
    };
    static void Free(TStorage& AStorage);
    TXSpaceSector* FData = nullptr;
    size_t FCount = 0;
    int32_t FColumns = 0, FRows = 0;
    std::vector<uint32_t> FTouched;
    TStorage FSpare;
  };
  TSectorBlock FSectors;
  // Each sector's DetectableCount by index: the collision check passes over the sectors without a
  // second detecting child reading only this small array.
  std::vector<int32_t> FDetectableCounts;
  std::vector<TXSpaceChild*> FSpaceChildren;
  // The space child of each scene child, for SpaceChildOf (a load adds and removes thousands of
  // children, each add and removal a few steps).
  TAddressTable<TKVRBaseSceneObject, TXSpaceChild> FChildOf;
  std::vector<TXSpaceChild*> FNeverCulled;
  std::vector<TXSpaceChild*> FParked;
  int32_t FWalkDepth = 0;
  int32_t FGameObjectChildren = 0;
  std::vector<TXGameObject*> FUniqIds{nullptr};
  int32_t FUniqCapacity = 32767;
  bool FUseUniqNullIndex = true;
  int32_t FChildCounter = 0;
  bool FAddingChild = false;  // within AddChild
  std::vector<TComponentRef<TKVRBaseSceneObject>> FDestroyList;
  // Raised whenever the sectors are freed, so that a walk over sector pointers knows they went.
  int32_t FGridGeneration = 0;
  // The sum of the sectors' AI region counts (the sectors of a cleared grid count none).
  int64_t FAIRegionCover = 0;
  // A stack of the snapshots that collision checks walk (nested checks push above).
  std::vector<TXSpaceChild*> FSnapshots;
  std::vector<TXSpaceSector*> FSectorSnapshots;
  // An active TReleaseAll and the sector leavings it holds: the sector's index and the child.
  bool FReleasingAll = false;
  std::vector<std::pair<uint32_t, TXSpaceChild*>> FLeavings;
};

const std::vector<TXSpaceChild*>& TXSpaceSector::Children() const {
  FPartition.SettleLeavings();
  return FChildren;
}

}  // namespace kvr
