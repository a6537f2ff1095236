#pragma once
// Animation cycles: how a game object plays its frame animations over time.
//
// A cycles entry (TXAnimationCycles) is a named sequence of items, each an animation played a
// number of times or an action (movement settings for the object's track point, a movement preset,
// a state to run); an entry may instead stand for a random choice among other entries (CyclesList).
// A cycles list holds the entries of one file in a square table: the diagonal holds the named
// entries, cell [from][to] the transition played when the object switches from one to the other.
// The animations library names the cycles lists of a project. Every game object owns an animation
// controller that plays the entries of its cycles list, one item after the other, at each end of the
// object's animation.
//
// Lists, entries and presets are held by weak reference: one that the editor deletes while objects
// use it reads as none.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XGameObjectTypes.h"
#include "core/game/XTypes.h"
#include "core/rtl/RtlComponent.h"
#include "models/XOverAlignedNew.h"

namespace kvr {

class TStream;
class TKVRParserStruct;
class TXTrackPointOwner;
class TXTrackPointPreset;
class TXTrackPointLibrary;
class TXAnimationCycles;
class TXAnimationCyclesList;
class TXAnimationsLibrary;
class TXAnimationController;

enum TXAnimationCycleItemAction : uint8_t { actAnimation, actTrackPoint, actTrackPointPreset, actExecuteState };
inline constexpr std::string_view cXAnimationCycleItemActionNames[] = {"actAnimation", "actTrackPoint",
                                                                       "actTrackPointPreset", "actExecuteState"};

// The options of an entry, bit i for option i.
enum TXAnimationCyclesOption : uint8_t { acoSkipActions, acoRandomCycle, acoRandomFrame, acoSmoothAnimation };
inline constexpr std::string_view cXAnimationCyclesOptionNames[] = {"acoSkipActions", "acoRandomCycle",
                                                                    "acoRandomFrame", "acoSmoothAnimation"};
inline constexpr uint8_t AnimationCyclesOptionBit(TXAnimationCyclesOption o) { return uint8_t(1u << o); }

// ---- The animation random generator ---------------------------------------------------------
// Process-wide, so that replays and network peers that set the same seed make the same choices:
// seed := (seed * 9301 + 49297) mod 233280.
float AnimationRandom();  // seed / 233280 after the step, in [0, 1)
float AnimationRandomHalf();
int32_t AnimationRandomInt(int32_t n);  // AnimationRandom * n rounded to the nearest, halves to even
int32_t GetAnimationRandomSeed();
void SetAnimationRandomSeed(int64_t seed);  // stored mod 233280

// One item of an entry: an animation to play NumberCycle times, or an action.
class TXAnimationCycleItem : public TComponent {
 public:
  explicit TXAnimationCycleItem(TXAnimationCycles* owner);
  using TComponent::Assign;
  // Copies the animation, count, action and action fields (not the preset name).
  virtual void Assign(const TXAnimationCycleItem* source);

  const std::string& GetAnimationName() const { return FAnimationName; }
  void SetAnimationName(const std::string& name);
  int32_t GetNumberCycle() const { return FNumberCycle; }
  void SetNumberCycle(int32_t n);
  TXAnimationCycleItemAction GetAction() const { return FAction; }
  // Items of a CyclesList entry keep actAnimation.
  void SetAction(TXAnimationCycleItemAction action);
  const std::string& GetTrackPointPresetName() const { return FTrackPointPresetName; }
  void SetTrackPointPresetName(const std::string& name);
  // The preset named, looked up once in the track point library of the owner list's library.
  TXTrackPointPreset* GetTrackPointPreset();

  // The item node keys: reads every key, writes those of the action.
  void LoadFromParserStruct(const TKVRParserStruct* node);
  void SaveToParserStruct(TKVRParserStruct* node) const;

  TXAnimationCycles* OwnerCycles;  // not owned
  // The index last resolved for AnimationName; the controller resolves it for the object it plays,
  // since objects with different actors may share a list.
  int32_t AnimationIndex = -1;
  float TrackPointMoveStep = 0;
  float TrackPointTurnStep = 0;
  std::string TrackPointIdleName;
  TXMovementMode TrackPointMode = mmNone;
  std::string ExecuteStateName;

 protected:
  void MakeTotalStale();
  std::string FAnimationName;
  int32_t FNumberCycle = 1;
  TXAnimationCycleItemAction FAction = actAnimation;
  std::string FTrackPointPresetName;
  TComponentRef<TXTrackPointPreset> FTrackPointPreset;
  bool FPresetLookedUp = false;
};

// An entry: a named item sequence (Name = FromName), or a transition from FromName to Name. Its own
// action is carried out when the entry starts.
class TXAnimationCycles : public TXAnimationCycleItem {
 public:
  explicit TXAnimationCycles(TXAnimationCyclesList* list);
  ~TXAnimationCycles() override;
  using TXAnimationCycleItem::Assign;
  void Assign(const TXAnimationCycleItem* source) override;

  // Renames the entry through its list (its row and column follow).
  void SetName(const std::string& name) override;
  const std::string& GetFromName() const { return FFromName; }

  // New item at i, or appended when i < 0 or i > count.
  TXAnimationCycleItem* AddItem(int32_t index = -1);
  void DeleteItem(int32_t index);
  void RemoveItem(TXAnimationCycleItem* item);
  void ExchangeItems(int32_t i, int32_t j);
  TXAnimationCycleItem* GetItem(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t IndexOfItem(const TXAnimationCycleItem* item) const;
  // Options := acoSkipActions, Action := actAnimation, every item freed.
  void Clear();
  bool GetCyclesList() const { return FCyclesList; }
  void SetCyclesList(bool value);
  // Sum of NumberCycle over the animation items.
  int32_t GetTotalCycles();
  // A random animation item weighted by NumberCycle, and how many of its runs count as played.
  int32_t PickRandomItem(int32_t& count);
  bool HasOption(TXAnimationCyclesOption o) const { return (Options & AnimationCyclesOptionBit(o)) != 0; }

  uint8_t Options = AnimationCyclesOptionBit(acoSkipActions) | AnimationCyclesOptionBit(acoSmoothAnimation);
  int32_t Column = 0;
  TXAnimationCyclesList* List;  // not owned

 private:
  friend class TXAnimationCycleItem;
  friend class TXAnimationCyclesList;
  // Sets both names and the shown name.
  void SetNames(const std::string& from, const std::string& name);
  // The entry's own action from an item node (its shown name stays).
  void LoadGlobal(const TKVRParserStruct* node);
  std::string FFromName;
  int32_t FTotalCycles = -1;
  bool FCyclesList = false;
  std::vector<std::unique_ptr<TXAnimationCycleItem>> FItems;
};

class TXAnimationCyclesList : public TComponent {
 public:
  TXAnimationCyclesList() = default;
  ~TXAnimationCyclesList() override;

  // A new row and column with a new named entry "Name<row>".
  TXAnimationCycles* AddCycles();
  // The named entry (from empty or equal to name), or the transition from -> name; made as needed.
  TXAnimationCycles* ForceCycles(const std::string& from, const std::string& name);
  void DeleteCycles(int32_t index);
  void RemoveCycles(TXAnimationCycles* cycles);
  void ExchangeCycles(int32_t i, int32_t j);
  void RenameCycles(int32_t index, const std::string& name);
  int32_t GetCount() const { return static_cast<int32_t>(FTable.size()); }
  TXAnimationCycles* GetCycles(int32_t index) const { return GetTransition(index, index); }
  TXAnimationCycles* GetTransition(int32_t from, int32_t to) const;
  // Row of a named entry without regard to case; -1 (nil) when none.
  int32_t IndexOfName(const std::string& name) const;
  TXAnimationCycles* FindCycles(const std::string& name) const;
  void Clear();

  // A file that cannot be read gives an empty list. The name is confined by the file layer.
  void LoadFromFile(const std::string& name);
  void LoadFromText(const std::string& text);
  bool SaveToFile(const std::string& name);
  std::string SaveToText() const;

  std::string FileName;
  TXAnimationsLibrary* Library = nullptr;  // not owned

 private:
  friend class TXAnimationCycles;
  void LoadFromSection(const TKVRParserStruct* section);
  void SaveToSection(TKVRParserStruct* section) const;
  void Renumber();
  // [from][to]; the diagonal holds the named entries.
  std::vector<std::vector<std::unique_ptr<TXAnimationCycles>>> FTable;
  mutable std::vector<std::pair<std::string, int32_t>> FNameIndex;
  mutable bool FNameIndexStale = true;
};

class TXAnimationsLibrary {
 public:
  TXAnimationsLibrary();
  ~TXAnimationsLibrary();
  TXAnimationCyclesList* Add(const std::string& name);
  void Delete(int32_t index);
  void Remove(TXAnimationCyclesList* list);
  int32_t GetCount() const { return static_cast<int32_t>(FLists.size()); }
  TXAnimationCyclesList* GetList(int32_t index) const;
  int32_t IndexOf(const TXAnimationCyclesList* list) const;
  // The last list whose name equals the name without regard to case; -1 (nil) when none.
  int32_t IndexOfName(const std::string& name) const;
  TXAnimationCyclesList* FindCyclesList(const std::string& name) const;
  // Frees every list and clears the default list.
  void Clear();
  TXAnimationCyclesList* DefaultList() const { return FDefault.get(); }

  // One section per list with "Name" and "FileName"; each list is read from its file. A file that
  // cannot be read gives an empty library.
  void LoadFromFile(const std::string& name);
  bool SaveToFile(const std::string& name);

  std::string FileName;
  // Where the presets that items name are looked up; set by the resource set.
  TXTrackPointLibrary* TrackPointLibrary = nullptr;

 private:
  std::vector<std::unique_ptr<TXAnimationCyclesList>> FLists;
  std::unique_ptr<TXAnimationCyclesList> FDefault;
};

// Asked first at each end of the object's animation; setting handled skips the controller's step.
using TXAnimationEndHook = std::function<void(TXAnimationController& controller, bool& handled)>;

// Plays the entries of an object's cycles list. The object calls AnimationEnded at each end of its
// animation.
class TXAnimationController : public TComponent {
 public:
  // Every game object has one; a map load makes and frees thousands.
  KVR_RECYCLED_NEW
  TXAnimationController() = default;

  TXTrackPointOwner* GetPlayedObject() const { return FOwner; }
  void SetOwner(TXTrackPointOwner* owner) { FOwner = owner; }
  // A hook with the identity of whoever installs it (so that it can remove only its own).
  void SetHook(TXAnimationEndHook hook, const void* hookOwner = nullptr);
  bool HasHook() const { return static_cast<bool>(FHook); }
  const void* GetHookOwner() const { return FHookOwner; }
  // The object's end-of-animation handler: the hook first, then Step unless the hook handled it.
  void AnimationEnded();
  void OnEndHooked();
  void Step();

  bool GetEnabled() const { return (Options & 1) != 0; }
  void SetEnabled(bool value) { Options = value ? uint8_t(Options | 1) : uint8_t(Options & ~1); }
  bool GetRandomFrame() const { return (Options & 2) != 0; }
  TXAnimationCyclesMode GetMode() const { return FMode; }
  void SetMode(TXAnimationCyclesMode mode);
  TXAnimationCyclesList* GetCyclesList() const { return FCyclesList.Get(); }
  void SetCyclesList(TXAnimationCyclesList* list) { FCyclesList = list; }
  TXAnimationCycles* GetCycles() const { return FCycles.Get(); }
  TXAnimationCycles* GetTransition() const { return FTransition.Get(); }
  std::string GetCyclesName() const;
  std::string GetTransitionName() const;
  TXAnimationCycles* GetActiveCycles() const;
  int32_t GetActiveIndex() const;
  int32_t GetActiveCount() const;

  void SwitchToAnimationCycles(const std::string& name, TXAnimationControllerSwitchAnimation randomCycle,
                               TXAnimationControllerSwitchAnimation randomFrame);
  void SwitchToTreeAnimationCycles(const std::string& name, TXAnimationControllerSwitchAnimation randomCycle,
                                   TXAnimationControllerSwitchAnimation randomFrame,
                                   TXAnimationControllerSwitchAnimation randomTransitionCycle,
                                   TXAnimationControllerSwitchAnimation randomTransitionFrame);
  void SwitchToFBAnimationCycles(const std::string& name, TXAnimationControllerSwitchAnimation randomCycle,
                                 TXAnimationControllerSwitchAnimation randomFrame);
  void SwitchToCycles(TXAnimationCycles* entry, TXAnimationControllerSwitchAnimation randomCycle,
                      TXAnimationControllerSwitchAnimation randomFrame);
  void SwitchToTreeCycles(TXAnimationCycles* entry, TXAnimationControllerSwitchAnimation randomCycle,
                          TXAnimationControllerSwitchAnimation randomFrame,
                          TXAnimationControllerSwitchAnimation randomTransitionCycle,
                          TXAnimationControllerSwitchAnimation randomTransitionFrame);
  void SwitchToFBCycles(TXAnimationCycles* entry, TXAnimationControllerSwitchAnimation randomCycle,
                        TXAnimationControllerSwitchAnimation randomFrame);
  // End the cycles and the transition, then play the frame animation.
  void SwitchToFrameAnimation(const std::string& name, bool randomFrame, bool stopBlendFirst);
  void SwitchToFrameAnimationIndex(int32_t index, bool randomFrame, bool stopBlendFirst);
  // Play the frame animation while the entry keeps playing.
  void SetFrameAnimation(const std::string& name, bool randomFrame, bool stopBlendFirst);
  void SetFrameAnimationIndex(int32_t index, bool randomFrame, bool stopBlendFirst);
  void SetFBFrameAnimation(const std::string& name);
  void SetPendingFrameAnimation(int32_t index) { PendingFrameAnimation = index; }

  // Resolves a CyclesList entry to one of the entries it names (nil when a name is unknown or the
  // entries name each other deeper than 16 levels).
  TXAnimationCycles* ResolveCyclesList(TXAnimationCycles* entry) const;
  void FinishCycles();
  void FinishTransition();
  void SetItemIndex(int32_t index);
  void SetTransitionIndex(int32_t index);

  using TComponent::Assign;
  void Assign(const TXAnimationController* source);
  void SaveToStream(TStream* stream) const;
  // Raises EReadError when the record does not fit in what remains of the stream.
  void LoadFromStream(TStream* stream);

  uint8_t Options = 0;  // bit 0 Enabled, bit 1 RandomFrame
  int32_t Index = 0, Count = 0;
  std::string OnStateEndCyclesReached, OnStateStartCyclesReached, OnStateFBEndCyclesReached;
  int32_t TransitionIndex = 0, TransitionCount = 0;
  int32_t PendingFrameAnimation = -1;

 private:
  void ExecuteAction(TXAnimationCycleItem* item);
  // Carries out the entry's own action and starts it at the first or a random item.
  void StartEntry(TXAnimationControllerSwitchAnimation randomCycle);
  void RunState(const std::string& name);
  // Starts an item's animation (or the pending one, when asked).
  void StartItem(TXAnimationCycleItem* item, bool randomFrame, bool stopBlendFirst, bool usePending);
  bool RandomChoice(TXAnimationControllerSwitchAnimation choice, const TXAnimationCycles* entry,
                    TXAnimationCyclesOption option) const;
  // Index to the first animation item from i on, carrying out the actions passed.
  int32_t AdvanceToAnimation(TXAnimationCycles* entry, int32_t index);
  void RunRemainingActions(TXAnimationCycles* entry, int32_t from);
  void SetRandomFrameBit(bool value) { Options = value ? uint8_t(Options | 2) : uint8_t(Options & ~2); }

  TXTrackPointOwner* FOwner = nullptr;
  TComponentRef<TXAnimationCyclesList> FCyclesList;
  TComponentRef<TXAnimationCycles> FCycles;
  TComponentRef<TXAnimationCycles> FTransition;
  TXAnimationCyclesMode FMode = acmLoop;
  TXAnimationEndHook FHook;
  const void* FHookOwner = nullptr;
};

}  // namespace kvr
