#pragma once
// What a player asks of its game objects, its groups and the space partition. The players hold
// these through the role bases here; the game object, group and space partition classes derive
// from them. The fields a player and its progress partition write directly (the delayed state, the
// progress section) are part of the role.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/maths/KVRVectorTypes.h"
#include "core/rtl/RtlPrefetch.h"
#include "render/scene/KVRMisc.h"
#include "script/runtime/XDScriptRoles.h"

namespace kvr {

class TXActorProperty;
class TXAutoChildrenProperty;
class TXDecalProperty;
class TXDirectionUpProperty;
class TXDispersitionProperty;
class TXMaterialProperty;
class TXObjectItem;
class TXPlayer;
class TXPlayerGroup;
class TXProgressSection;
class TXScaleProperty;
class TXStateMachine;
class TXStateMachineProperty;

// A game object as its player sees it.
class TXGameObjectRole : public TXScriptGameObject {
public:
  // The owning player; nil for none. Written by the object's own player change and by the
  // player's transfers.
  TXPlayer* Player = nullptr;
  // The progress section the object is in (set and cleared by the sections); nil for none.
  TXProgressSection* ProgressSection = nullptr;
  // Seconds until the delayed state runs; 0 or less: none pending.
  float DelayTime = -1;
  // The delayed state's index plus one; 0: none.
  int32_t DelayStateIndex = 0;

  // The step of the player's progress partition: one state step when due, the movement, the
  // behaviours and the actor's frames.
  virtual void PartitionProgress(const TKVRProgressTimes& progress) = 0;
  // Starts the loads of one stage of what the object's next partition step reads, so that a loop
  // stepping many objects can fetch them a few objects ahead (see PrefetchMovesAhead). Nothing by
  // default.
  virtual void PrefetchMove(int32_t stage) const { (void)stage; }
  // Set by the classes whose PrefetchMove starts loads: a progress section calls it for the
  // objects a few places ahead only while it holds such objects.
  bool PrefetchesMoves = false;
  // Starts the loads of the block of the object behind the role from the role's address alone,
  // as the last NoteBlock laid it out (nothing before one): a loop deleting many objects fetches
  // the next one's lines without waiting for any of them. For an object of another class the
  // lines fetched are merely useless. Changes nothing but the caches.
  static void PrefetchBlockOf(const TXGameObjectRole* role) {
    const size_t bytes = FBlockBytes.load(std::memory_order_relaxed);
    if (bytes == 0) return;
    PrefetchBytes(reinterpret_cast<const char*>(role) - FBlockRoleOffset.load(std::memory_order_relaxed), bytes);
  }
  // Called by the class that implements the role: the blocks that its objects' frees read start
  // roleOffset bytes before the role (the heap's own head of a block included) and are bytes long.
  static void NoteBlock(std::ptrdiff_t roleOffset, size_t bytes) {
    FBlockRoleOffset.store(roleOffset, std::memory_order_relaxed);
    FBlockBytes.store(bytes, std::memory_order_relaxed);
  }
  // Starts the loads of one stage (1 to cDeletePrefetchStages) of what deleting the object reads
  // beyond its own block: each stage reads only lines that the stage before fetched, the first one
  // those of the block. A loop deleting many objects fetches them ahead, one stage an object apart
  // (TXPlayer::DeleteAllGameObjects). Nothing by default.
  virtual void PrefetchDelete(int32_t stage) const { (void)stage; }
  static constexpr int32_t cDeletePrefetchStages = 4;

  // The object has a player and properties.
  virtual bool IsReady() const = 0;
  // Makes the state current and runs it once.
  virtual void ExecuteStateByIndex(int32_t index) = 0;
  // The object's state-machine property; nil when it has none.
  virtual TXStateMachineProperty* StateMachineProperty() const = 0;
  // The property's machine while the property is enabled; else nil.
  virtual TXStateMachine* GetStateMachine() const = 0;
  // The main property's custom name; empty without one.
  virtual std::string GetCustomName() const = 0;
  // The group the object belongs to; nil for none.
  virtual TXPlayerGroup* GetGroup() const = 0;
  // The object's target (a game object, group or player; nil for none). Held weakly: a target that
  // is freed reads nil afterwards (TXPlayerRef for players, the script handle for any of the three).
  virtual void SetTargetObject(TXScriptObject* target) = 0;

private:
  static inline std::atomic<std::ptrdiff_t> FBlockRoleOffset{0};
  static inline std::atomic<size_t> FBlockBytes{0};
};

// A group as its player sees it.
class TXPlayerGroup : public TXScriptGroup {
public:
  // Seconds until the delayed state runs; 0 or less: none pending.
  float DirectDelayExecuteTime = -1;
  // The delayed state's index; -1: none.
  int32_t DirectDelayExecuteState = -1;

  virtual std::string GetName() const = 0;
  // Runs the group's state of that index once.
  virtual void ExecuteStateIndex(int32_t index) = 0;
  // The group's own copy of the groups machine; nil for none.
  virtual TXStateMachine* GetStateMachine() const = 0;
  // The group's machine becomes a copy of the given one.
  virtual void SetStateMachine(TXStateMachine* machine) = 0;
  // The member leaves the group without the group's commands being rebuilt.
  virtual void DetachGameObject(TXGameObjectRole* object) = 0;
};

// A player's groups (TXGroups; tests may install another collection through PlayerGroupsMaker).
class TXPlayerGroups : public TXScriptGroups {
public:
  TXPlayerGroup* GetGroup(int32_t index) const override = 0;
  TXPlayerGroup* FindGroup(std::string_view name) const override = 0;
  // Every group advances its own copy of the groups machine by its own interval.
  virtual void Progress(double deltaTime) = 0;
  // A new group appended.
  virtual TXPlayerGroup* Add() = 0;
  // The group moves into the other collection (at its end; the handles of the groups behind it change).
  virtual void MoveGroupTo(TXPlayerGroup* group, TXPlayerGroups& target) = 0;
};

// Makes a player's group collection; while it is empty the player makes its TXGroups.
using TXPlayerGroupsMaker = std::function<std::unique_ptr<TXPlayerGroups>(TXPlayer& player)>;
TXPlayerGroupsMaker& PlayerGroupsMaker();

// The property objects that may replace the class's property of their kind when a game object is
// set up; nil keeps the class's.
struct TXGameObjectOverrides {
  TXActorProperty* Actor = nullptr;
  TXMaterialProperty* Material = nullptr;
  TXScaleProperty* Scale = nullptr;
  TXDirectionUpProperty* DirectionUp = nullptr;
  TXDispersitionProperty* Dispersion = nullptr;
  TXAutoChildrenProperty* AutoChildren = nullptr;
  TXDecalProperty* Decal = nullptr;
};

// The space partition that holds the game objects, as the players ask it.
class TXGameObjectSpace {
public:
  virtual ~TXGameObjectSpace() = default;
  // A new game object made a child of the partition, showing the item's LOD actor, given to the
  // player and set up from the item's properties at the position with the overrides; not yet
  // registered with the player. Nil when none can be made.
  virtual TXGameObjectRole* NewGameObject(TXPlayer& player, TXObjectItem& item, const TAffineVector& position,
                                          const TXGameObjectOverrides& overrides) = 0;
  // The object of that unique id; nil for none.
  virtual TXGameObjectRole* GetGameObjectByID(int32_t id) const = 0;
  // The object's unique id; -1 when it has none.
  virtual int32_t GetUniqIdOfGameObject(const TXGameObjectRole* object) const = 0;
  // Empties the list of objects' pre- and post-effects.
  virtual void ClearObjectEffects() = 0;
  // The counter of objects made, stored with the players section.
  virtual int32_t GetObjectCounter() const { return 0; }
  virtual void SetObjectCounter(int32_t value) { (void)value; }
  // Readies the space children after a map's players were read.
  virtual void PrepareSpaceChildren() {}
};

}  // namespace kvr
