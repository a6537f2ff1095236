#pragma once
// AI regions: named rectangles of the ground (world x and z; the "Y" bounds name world z) that know
// which game objects, or which groups, are inside them and tell the scripts when one enters
// ("include") or leaves ("declude"). A region either rescans its rectangle at an interval and lets
// its own state machine read the lists (polling), or follows the movements the space partition
// reports for the sectors the regions cover (events).
//
// Each partition sector counts the regions covering it; a region raises the counts of its sector
// rectangle and lowers them again when its bounds change or it goes, so the partition calls the
// manager only for movements in covered sectors.
//
// The map owns one TXAIRegionManager; the project binds it to the cadencer, the players and the
// space partition. Include, declude and notify run script code that may free regions, objects and
// groups: the walks keep life tokens and watch lists, and a freed game object leaves every region.
//
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlComponent.h"
#include "project/XProjectRoles.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TDSFunction;
class TKVRCadencer;
class TKVRParserStruct;
class TStream;
class TXAIRegionManager;
class TXAIRegions;
class TXDateTimeManager;
class TXGameObject;
class TXGroup;
class TXPlayer;
class TXPlayerRef;
class TXPlayers;
class TXSpaceChild;
class TXSpacePartition;
class TXStateMachine;
struct TXSectorRange;

enum TXAIRegionScanMode : uint8_t { airsmGameObjects = 0, airsmGroups = 1 };
// "airsmGameObjects", "airsmGroups"; a name other than these gives airsmGameObjects.
std::string AIRegionScanModeName(TXAIRegionScanMode AMode);
TXAIRegionScanMode AIRegionScanModeOf(std::string_view AName);

class TXAIRegion : public TCollectionItem, public TXScriptAIRegion {
public:
  // Joins the collection with the name "AIRegion<index>" and registers the bounds (-1, -1, 1, 1).
  explicit TXAIRegion(TCollection* ACollection);
  // Releases the counts of its sectors.
  ~TXAIRegion() override;
  const char* ClassName() const override { return "TXAIRegion"; }

  TXAIRegions* Regions() const;
  TXAIRegionManager* Manager() const;
  TXSpacePartition* SpacePartition() const;
  TXPlayers* Players() const;
  TXDateTimeManager* DateTimeManager() const;

  std::string Name;
  bool Enabled = false;

  // ---- Bounds ----
  float MinX() const { return FMinX; }
  float MinY() const { return FMinY; }
  float MaxX() const { return FMaxX; }
  float MaxY() const { return FMaxY; }
  void SetMinX(float AValue) { SetBounds(AValue, FMinY, FMaxX, FMaxY); }
  void SetMinY(float AValue) { SetBounds(FMinX, AValue, FMaxX, FMaxY); }
  void SetMaxX(float AValue) { SetBounds(FMinX, FMinY, AValue, FMaxY); }
  void SetMaxY(float AValue) { SetBounds(FMinX, FMinY, FMaxX, AValue); }
  // Lowers the counts of the former sector rectangle, stores the bounds, raises the counts of the
  // sectors they cover and, when enabled in event mode, rescans with notification. Without a
  // partition the bounds are kept and registered once the manager gets one.
  void SetBounds(float AMinX, float AMinY, float AMaxX, float AMaxY);
  // Swaps inverted bounds (through SetBounds); nothing when both pairs are in order.
  void NormalizeBounds();
  // The covered sectors, inclusive; columns 1 to 0 and rows 1 to 0 while none are registered.
  int32_t MinXIndex() const { return FMinXIndex; }
  int32_t MinYIndex() const { return FMinYIndex; }
  int32_t MaxXIndex() const { return FMaxXIndex; }
  int32_t MaxYIndex() const { return FMaxYIndex; }

  // ---- Machine ----
  TXStateMachine* StateMachine() const { return FStateMachine.get(); }
  // The own machine becomes a copy of the given one.
  void SetStateMachine(const TXStateMachine* ASource);
  // The machine's current state.
  std::string OnProgress() const;
  void SetOnProgress(std::string_view AName);

  // ---- Polling ----
  bool ScanObjects = false;
  int32_t Interval = 1000;
  float DeltaTime = 0;

  // ---- Scan player (held weakly; looked up by name when first needed) ----
  TXPlayer* ScanPlayer();
  void SetScanPlayer(TXPlayer* APlayer);
  const std::string& ScanPlayerName() const { return FScanPlayerName; }
  void SetScanPlayerName(std::string_view AName);

  // ---- Handlers ----
  std::string OnNotify;
  const std::string& OnInclude() const { return FOnInclude; }
  const std::string& OnDeclude() const { return FOnDeclude; }
  // Resolves the function at once when ExecuteAsFunc is set, else forgets it.
  void SetOnInclude(std::string_view AName);
  void SetOnDeclude(std::string_view AName);
  // The resolved script functions; nil until resolved.
  TDSFunction* IncludeFunction() const { return FIncludeFunction; }
  TDSFunction* DecludeFunction() const { return FDecludeFunction; }
  void ResetFunctions() { FIncludeFunction = FDecludeFunction = nullptr; }
  bool ExecuteAsFunc = false;
  TXAIRegionScanMode ScanMode = airsmGroups;

  // ---- Filters ----
  bool UseCollision = true, UseScanPlayer = true, UseInitialized = true, UsePlayableObj = true, UseVisible = true;

  // ---- Contents ----
  // Nothing without a partition or with inverted bounds. Clear: decludes for every listed object
  // (when notifying), then the lists emptied; else the listed objects no longer inside or no
  // longer passing the filter leave. Then every game object of a covered sector that passes the
  // filter is added (an include for each change when notifying).
  void Scan(bool AClear, bool ANotify);
  // Empties the lists without notification.
  void ClearObjects();
  // Polling: a silent rescan and one machine step per interval of game time.
  void Progress(double ADeltaTime, double ANewTime);
  // Event mode: the entry left the former sector rectangle.
  void ObjectMoved(TXSpaceChild& AEntry, const TXSectorRange& AOld);
  // Checks one object whatever the mode.
  void UpdateObject(TXGameObject* AObject, bool ANotify);
  // The group's count falls by one; true when it left the region (group mode only).
  bool ReleaseGroup(TXGroup* AGroup);
  // The object, when listed here, stops counting for the group it was counted with; a declude for
  // it when that group left.
  void ObjectLeavesGroup(TXGameObject* AObject);
  // The object leaves the lists without notification.
  void ForgetObject(TXGameObject* AObject);
  // The group is being freed: it leaves the group list, and its members here count for no group.
  void ForgetGroup(const TXGroup* AGroup);

  // ---- Queries ----
  int32_t ObjectCount() const { return int32_t(FObjects.size()); }
  TXGameObject* GetObject(int32_t AIndex) const;  // nil outside the list
  int32_t GroupCount() const { return int32_t(FGroups.size()); }
  TXGroup* GetGroup(int32_t AIndex) const;  // nil outside the list
  // How many listed objects count for the group; 0 when it is not listed.
  int32_t GroupObjectCount(const TXGroup* AGroup) const;
  int32_t IndexOfObject(const TXGameObject* AObject) const;
  // The first listed object (or group) of the named player (with the base or group name, without
  // regard to case); -1 when none.
  int32_t IndexOfPlayerObject(std::string_view APlayerName) const;
  int32_t IndexOfPlayerObjectByBaseName(std::string_view APlayerName, std::string_view ABaseName) const;
  int32_t IndexOfPlayerGroup(std::string_view APlayerName) const;
  int32_t IndexOfPlayerGroupByName(std::string_view APlayerName, std::string_view AGroupName) const;
  bool PlayerObjectExists(std::string_view APlayerName) const { return IndexOfPlayerObject(APlayerName) != -1; }
  bool PlayerObjectExistsByBaseName(std::string_view APlayerName, std::string_view ABaseName) const {
    return IndexOfPlayerObjectByBaseName(APlayerName, ABaseName) != -1;
  }
  bool PlayerGroupExists(std::string_view APlayerName) const { return IndexOfPlayerGroup(APlayerName) != -1; }
  bool PlayerGroupExistsByName(std::string_view APlayerName, std::string_view AGroupName) const {
    return IndexOfPlayerGroupByName(APlayerName, AGroupName) != -1;
  }
  // Whether one corner of the sector rectangle lies in the covered sectors (an empty rectangle
  // lies nowhere).
  bool Meets(const TXSectorRange& ARange) const;
  // The membership filter for an object and its partition entry (nil when it has none).
  bool Passes(TXGameObject& AObject, const TXSpaceChild* AEntry);

  // ---- Copies and stored forms ----
  // From another region: every field, the lists and the machine; the own sectors are released
  // first and the copied bounds registered.
  void Assign(const TPersistent* ASource) override;
  void SaveToStream(TStream& AStream, int32_t AVersion);
  // Raises EReadError on damage.
  void LoadFromStream(TStream& AStream, int32_t AVersion);
  void SaveToParser(TKVRParserStruct& ANode);
  void LoadFromParser(const TKVRParserStruct& ANode);

private:
  friend class TXAIRegionManager;
  struct TEntry {
    TXGameObject* Object;
    TXGroup* Group;  // the group the object counts for here
  };
  struct TGroupEntry {
    TXGroup* Group;
    int32_t Count;
  };
  void ReleaseSectors();
  void RegisterSectors();
  void ChangeCounts(int32_t ADelta);
  bool Add(TXGameObject* AObject, bool ACheckPresent);
  bool RemoveAt(int32_t AIndex);
  bool ReleaseGroupEntry(TXGroup* AGroup);
  // The entry's rectangle meets the covered sectors (any overlap).
  bool Overlaps(const TXSectorRange& ARange) const;
  bool IsInside(TXGameObject& AObject) const;
  // Include or declude for the object, then the notify step.
  void Deliver(TXGameObject* AObject, bool AInclude);
  void RunHandler(TXGameObject& AObject, bool AInclude);
  TDSFunction* Resolve(const std::string& AName) const;

  float FMinX = -1, FMinY = -1, FMaxX = 1, FMaxY = 1;
  int32_t FMinXIndex = 1, FMinYIndex = 1, FMaxXIndex = 0, FMaxYIndex = 0;
  std::unique_ptr<TXStateMachine> FStateMachine;
  std::unique_ptr<TXPlayerRef> FScanPlayer;
  std::string FScanPlayerName;
  std::string FOnInclude, FOnDeclude;
  TDSFunction* FIncludeFunction = nullptr;
  TDSFunction* FDecludeFunction = nullptr;
  std::vector<TEntry> FObjects;
  std::vector<TGroupEntry> FGroups;
  // Reads nil once the region is gone.
  std::shared_ptr<TXAIRegion*> FSelf;
};

class TXAIRegions : public TCollection {
public:
  explicit TXAIRegions(TXAIRegionManager* AManager);
  TXAIRegionManager* AIRegionManager() const { return FManager; }
  TXAIRegion* GetRegion(int32_t AIndex) const;  // nil outside the range
  TXAIRegion* AddRegion();
  // The first region of that name without regard to case; nil when none.
  TXAIRegion* FindRegion(std::string_view AName) const;
  // Every region forgets its resolved functions (the script framework was compiled again).
  void ResetFunctions();

private:
  TXAIRegionManager* FManager;
};

class TXAIRegionManager : public TKVRUpdateAbleComponent, public TXAIRegionsRole {
public:
  explicit TXAIRegionManager(TComponent* AOwner = nullptr);
  ~TXAIRegionManager() override;

  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }
  TXAIRegions& AIRegions() { return *FRegions; }
  const TXAIRegions& AIRegions() const { return *FRegions; }
  TKVRCadencer* Cadencer() const;
  // Leaves the former cadencer and joins the new one; nothing when unchanged.
  void SetCadencer(TKVRCadencer* ACadencer) override;
  TXPlayers* Players() const;
  // Players of another kind are taken as none.
  void SetPlayers(TXScriptPlayers* APlayers) override;
  TXSpacePartition* SpacePartition() const;
  // The regions' sectors move to the new partition, which reports movements to this manager.
  void SetSpacePartition(TXSpacePartition* APartition);
  // The region whose include or declude is being delivered (nil otherwise), and whether it is an
  // include.
  TXAIRegion* CurrentAIRegion() const { return FCurrent ? *FCurrent : nullptr; }
  bool CurrentIncludeEv() const { return FCurrentInclude; }

  // Every region advances, last first, while enabled.
  void DoProgress(const TKVRProgressTimes& AProgress) override;
  // The partition's movement hook.
  void ObjectSectorsChanged(TXSpaceChild* AEntry, const TXSectorRange& AOld);
  void UpdateObject(TXGameObject* AObject, bool ANotify);
  // The object leaves its group (called by the group before it lets the member go).
  void ObjectLeavesGroup(TXGameObject* AObject);
  // The object is being freed: it leaves every region's lists without notification.
  void ForgetObject(TXGameObject* AObject);
  void ForgetGroup(const TXGroup* AGroup);
  // Every enabled event-mode region rescans with notification.
  void ScanAll();

  // ---- Stored forms ----
  void SaveToStream(TStream& AStream, int32_t AVersion);
  // Raises EReadError on damage (the regions are then cleared).
  void LoadFromStream(TStream& AStream, int32_t AVersion);
  void SaveToParser(TKVRParserStruct& ANode);
  void LoadFromParser(const TKVRParserStruct& ANode);
  // False when the file could not be written (the former file stays).
  bool SaveToFile(const std::string& AFileName);
  // Nothing unless the file exists; a damaged file leaves no regions (one log line).
  void LoadFromFile(const std::string& AFileName);
  static constexpr int32_t cStreamVersion = 7;

  // ---- The map's view ----
  void ClearCachedScriptFunctions() override { FRegions->ResetFunctions(); }
  void Clear() override { FRegions->Clear(); }
  void WriteMapStream(TStream& AStream) override { SaveToStream(AStream, cStreamVersion); }
  void ReadMapStream(TStream& AStream, int32_t AVersion) override { LoadFromStream(AStream, AVersion); }
  void Reevaluate() override { ScanAll(); }

  // Every manager that lives: a game object or group being freed, or an object leaving its group,
  // is looked for in each (only regions listing it act).
  static void ObjectLeavesGroupEverywhere(TXGameObject* AObject);
  static void ForgetObjectEverywhere(TXGameObject* AObject);
  static void ForgetGroupEverywhere(const TXGroup* AGroup);

private:
  friend class TXAIRegion;
  // Objects a walk is about to visit; a freed object is replaced by nil.
  class TWatch {
  public:
    TWatch(TXAIRegionManager* AManager, std::vector<TXGameObject*>& AList);
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

  private:
    std::shared_ptr<TXAIRegionManager*> FLife;
    std::vector<TXGameObject*>* FList;
  };

  bool FEnabled = true;
  std::unique_ptr<TXAIRegions> FRegions;
  TComponentRef<TKVRCadencer> FCadencer;
  TComponentRef<TXPlayers> FPlayers;
  TComponentRef<TXSpacePartition> FPartition;
  std::shared_ptr<TXAIRegion*> FCurrent;
  bool FCurrentInclude = false;
  std::vector<std::vector<TXGameObject*>*> FWatches;
  std::shared_ptr<TXAIRegionManager*> FSelf;
};

}  // namespace kvr
