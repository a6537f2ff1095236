#pragma once
// The progress partition: a player's game objects, sorted into sections by the interval at which
// each object's state machine runs. A section advances its objects once per interval of game time,
// from the end of its list towards the start, in batches of at most ProgressSectionMax objects per
// scene-clock step, and calls its script function when a cycle is complete. Empty sections are
// removed from time to time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlAddressTable.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRProgressPasses.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TXGameObjectRole;
class TXPlayer;
class TXProgressPartition;

// The most objects one section advances in one batch; process-wide, 1000 at start.
int32_t& ProgressSectionMax();

// The interval of an object's section: its state-machine property's Interval when the property is
// enabled and its progress option is smpoAlways, or smpoActive while the property is active; else 0.
int32_t ObjectProgressInterval(const TXGameObjectRole* object);

class TXProgressSection {
public:
  TXProgressSection(TXProgressPartition* partition, int32_t interval);
  // Unlinks every object (nothing is freed); a batch under way ends.
  ~TXProgressSection();
  TXProgressSection(const TXProgressSection&) = delete;
  TXProgressSection& operator=(const TXProgressSection&) = delete;

  // The key of the section, in milliseconds; a section with an interval below 1 never runs.
  int32_t Interval;
  // Elapsed fraction of the interval.
  float Accumulator = 0;
  // The times handed to every object a batch advances: the seconds since the previous batch and
  // the latest scene-clock time.
  double DeltaTime = 0;
  double NewTime = 0;
  // How many objects, from the start of the list, still wait in the current cycle.
  int32_t Pending = 0;

  TXProgressPartition* Partition() const { return FPartition; }
  // One batch (see the unit's introduction).
  void Progress(const TKVRProgressTimes& progress);

  // Leaves its former section first; appended; its section becomes this one.
  void AddObject(TXGameObjectRole* object);
  // Removed from the list; its section becomes nil. Nothing when absent.
  void RemoveObject(TXGameObjectRole* object);
  // Nothing out of range.
  void DeleteObject(int32_t index);
  // Every object removed, last first.
  void Clear();
  int32_t ObjectCount() const { return int32_t(FObjects.size()); }
  TXGameObjectRole* GetObject(int32_t index) const;  // nil out of range
  int32_t IndexOfObject(const TXGameObjectRole* object) const;

  // The function the section calls at the end of a cycle, kept by name across recompiles.
  TXScriptFunctionBinding& OnReached();
  const TXScriptFunctionBinding& OnReached() const;
  // Empty when none.
  std::string GetOnReachedName() const { return OnReached().Name; }
  // The script manager's function of that name; none (and no name) for an empty name or a name
  // not found.
  void SetOnReachedName(std::string_view name);
  // When the function has code: calls it with the player's script handle and a reference to a cell
  // holding Interval, and takes the cell's value back into Interval.
  void CallOnReached();

private:
  friend class TXProgressPartition;
  TXProgressPartition* FPartition;
  int32_t FIndex = 0;  // position in the partition's list
  std::vector<TXGameObjectRole*> FObjects;
  // Some listed object prefetches its moves (set when one is added, cleared when the list empties):
  // the batch then starts the loads of the objects a few places ahead.
  bool FPrefetch = false;
  TKVRProgressPasses<TXProgressSection> FFreeWatchers;
};

class TXProgressPartition {
public:
  explicit TXProgressPartition(TXPlayer* player);
  // Clear: every object unlinked from its section, no object freed.
  ~TXProgressPartition();
  TXProgressPartition(const TXProgressPartition&) = delete;
  TXProgressPartition& operator=(const TXProgressPartition&) = delete;

  TXPlayer* Player() const { return FPlayer; }
  // The next section that runs a batch first moves its objects to the sections of their current
  // intervals.
  bool Resort = true;
  // Removes the empty sections once per AutoClearInterval (ms) of game time. While set with an
  // interval of 0 or less, no section runs.
  bool AutoClear = true;
  int32_t AutoClearInterval = 60000;
  float ClearAccumulator = 0;

  // The tick: the auto clear, then every section from the last to the first.
  void Progress(const TKVRProgressTimes& progress);

  // Takes the object out of its former player's partition, files it in the section of its
  // interval and appends it unless listed; its index.
  int32_t AddObject(TXGameObjectRole* object);
  // The object leaves its section and the list; nothing out of range or when absent.
  void DeleteObject(int32_t index);
  void RemoveObject(TXGameObjectRole* object);
  int32_t ObjectCount() const { return int32_t(FObjects.size()); }
  TXGameObjectRole* GetObject(int32_t index) const;  // nil out of range
  int32_t IndexOfObject(const TXGameObjectRole* object) const;  // -1 when absent
  // The first object whose custom name equals the name without regard to case; nil for none.
  TXGameObjectRole* FindObject(std::string_view customName) const;

  int32_t SectionCount() const { return int32_t(FSections.size()); }
  TXProgressSection* GetSection(int32_t index) const;  // nil out of range
  // The first section of that interval; nil or -1 for none.
  TXProgressSection* FindSection(int32_t interval) const;
  int32_t IndexOfSection(int32_t interval) const;
  // A new section appended (also when one of that interval exists); the second form gives its index.
  TXProgressSection* AddSection(int32_t interval);
  int32_t AddSectionIndex(int32_t interval);
  TXProgressSection* GetOrAddSection(int32_t interval);
  int32_t GetOrAddSectionIndex(int32_t interval);
  // Frees the section; nothing out of range.
  void DeleteSection(int32_t index);
  // Every section without objects, last first.
  void RemoveEmptySections();
  // Every section (last first), the object list and the saved function names.
  void Clear();

  // Around a recompile of the scripts: the section functions' names in section order, and
  // afterwards each non-empty name bound anew when the partition still has as many sections (the
  // saved names are dropped in any case).
  void SaveSectionFunctionNames();
  void RestoreSectionFunctionNames();
  // The sections' functions in section order (the player hands them to the script manager).
  std::vector<TXScriptFunctionBinding>& SectionFunctions() { return FFunctions; }

  // Starts the load of what listing the object reads first. Changes nothing but the caches.
  void PrefetchListing(const TXGameObjectRole* object) const { FListed.PrefetchSlot(object); }

private:
  friend class TXProgressSection;
  void Renumber(int32_t from);
  float TimeRate() const;

  TXPlayer* FPlayer;
  std::vector<TXGameObjectRole*> FObjects;
  // The members of FObjects (each its own entry), so that registering many objects does not search
  // the list each time.
  TAddressTable<TXGameObjectRole, const TXGameObjectRole> FListed;
  std::vector<TXProgressSection*> FSections;
  // One per section, at the section's index.
  std::vector<TXScriptFunctionBinding> FFunctions;
  std::optional<std::vector<std::string>> FSavedNames;
  TKVRProgressPasses<TXProgressPartition> FFreeWatchers;
};

}  // namespace kvr
