// What the script manager asks of the engine's objects. The manager sits below the subsystems that
// own the project, the players and groups, game objects, the GUI root and the render tree, so it
// holds their objects only through the role interfaces here, each holding exactly what the manager
// calls, and through forward declarations of classes it merely hands on to the natives above it
// (which use the real classes). The real classes derive from the roles; classes of lower libraries
// (the GUI control, the camera track list, the library material) are used directly.
//
// Objects that scripts name by handle derive from TXScriptObject through their role, so that the
// manager's checked casts can tell their class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/game/XTypes.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TDSFunction;
class TStream;
class TDSProgram;
class TXDMScript;
class TKVRBaseGuiControl;
class TXCameraTrackList;
// Handed on, never used by the manager.
class TXTriggerManager;
class TXDateTimeManager;
class TXEnvironment;
class TKVRCadencer;
// Classes of this library that the manager holds.
class TXLocaleTable;
class TXLocaleTableList;
class TXWideTable;
class TXWideTableList;
class TXStateMachineStack;
class TXStateMachine;
class TXStateMachineArgs;

// A reference to a script function held by an engine object, kept by name: an uncompile of the
// framework clears the reference and keeps the name, and the next successful compile binds the
// name again.
struct TXScriptFunctionBinding {
  std::string Name;
  TDSFunction* Function = nullptr;
};

// ---- Objects scripts name by handle; the manager only tells their class ----
class TXScriptGameObject : public TXScriptObject {};
class TXScriptDecal : public TXScriptObject {};
class TXScriptTrackNode : public TXScriptObject {};
class TXScriptLODActor : public TXScriptObject {};

// ---- State machines ----

// A state's compiled code. The program is compiled against the manager's scope, so the manager
// drops it whenever the framework is uncompiled. The real state class (script/logic/XStateMachine.h)
// implements it.
class TXScriptState : public TXScriptObject {
public:
  // Attaches a compiled program, owned unless AOwned is false (the script editor's framework
  // state shows the manager's framework program, which stays the manager's); nil detaches. A
  // detached or replaced program is freed when the state owned it.
  virtual void SetProgram(TDSProgram* AProgram, bool AOwned = true) = 0;
  virtual TDSProgram* Program() const = 0;
};

// A state machine: the code of its states runs with the machine as the manager's current state
// machine, and the machine's owner is then the object the code belongs to. The real class is
// TXStateMachine (script/logic/XStateMachine.h). A machine that goes while it is the current one
// (or a remembered one of an outer run) is forgotten by the managers, so no run restores it.
class TXScriptStateMachine : public TXScriptObject {
public:
  ~TXScriptStateMachine() override;
  // The game object, group, player or other object the machine belongs to; nil when none. Not owned.
  virtual TXScriptObject* Owner() const = 0;
  // Drops the compiled programs of all its own states.
  virtual void UncompileStates() = 0;
  // Runs the state of that name once, with the machine as the manager's current state machine;
  // false, and nothing run, when no state has the name.
  virtual bool ExecuteStateByName(std::string_view AName) = 0;
  // Loads the machine from its file (a name the caller has confined); the machine remembers it.
  virtual void LoadFromFile(const std::string& AFileName) = 0;
  virtual std::string FileName() const = 0;
  // The machine's variable store.
  virtual TXStateMachineStack* Variables() = 0;
  // Its declared arguments as the map writer sees them: whether each is enabled, the name of its
  // script type, and where the index of that type among the serial types is stored.
  virtual int32_t ArgumentCount() const = 0;
  virtual bool ArgumentEnabled(int32_t AIndex) const = 0;
  virtual std::string ArgumentTypeName(int32_t AIndex) const = 0;
  virtual void SetArgumentSerialType(int32_t AIndex, int32_t ASerialIndex) = 0;
};

// The project's library of state machines: every machine read from a file, once per file name,
// with the argument declarations stored for each entry (its serials).
class TXScriptStateMachineLibrary {
public:
  virtual ~TXScriptStateMachineLibrary() = default;
  virtual int32_t Count() const = 0;
  virtual TXScriptStateMachine* GetItem(int32_t AIndex) const = 0;  // nil out of range
  // The machine of that file (names compared without regard to case), read into a new entry the
  // first time; nil for a library that cannot make one.
  virtual TXStateMachine* GetMachine(const std::string&) { return nullptr; }
  // The entry of a library machine; -1 when it is none.
  virtual int32_t IndexOfMachine(const TXStateMachine*) const { return -1; }
  // The argument declarations stored for an entry (read from maps); nil out of range.
  virtual TXStateMachineArgs* GetSerials(int32_t) const { return nullptr; }
  // The argument block of maps (binary form): every machine's file name, index and arguments.
  virtual void SaveSerialsToStream(TStream&) {}
  virtual void LoadSerialsFromStream(TStream&) {}
};

// ---- Players and groups ----

class TXScriptGroup : public TXScriptObject {};

// A player's groups, by index (as group handles name them) and by name.
class TXScriptGroups {
public:
  virtual ~TXScriptGroups() = default;
  virtual int32_t Count() const = 0;
  virtual TXScriptGroup* GetGroup(int32_t AIndex) const = 0;  // nil out of range
  virtual TXScriptGroup* FindGroup(std::string_view AName) const = 0;  // without regard to case; nil when none
};

class TXScriptPlayer : public TXScriptObject {
public:
  virtual TXScriptGroups& PlayerGroups() = 0;
  // The player's script functions (event handlers), bound by name; the manager drops and binds
  // them again around framework compiles.
  virtual std::vector<TXScriptFunctionBinding>& ScriptFunctions() = 0;
};

class TXScriptPlayers {
public:
  virtual ~TXScriptPlayers() = default;
  virtual int32_t Count() const = 0;
  virtual TXScriptPlayer* GetPlayer(int32_t AIndex) const = 0;  // nil out of range
  virtual TXScriptPlayer* FindPlayer(std::string_view AName) const = 0;  // without regard to case; nil when none
};

// The group a group handle names: the player's index in bits 0..14 and the group's index in bits
// 16..30, each with its mark bit (15, 31) set; nil when a mark bit is missing or an index is out of
// range.
TXScriptGroup* GroupOfHandle(const TXScriptPlayers& APlayers, int32_t AHandle);

// For every player, the names of its bound script functions.
using TXPlayersFunctionNames = std::vector<std::vector<std::string>>;
TXPlayersFunctionNames SaveScriptFunctionNames(const TXScriptPlayers& APlayers);
// Binds the saved names again through the manager's FindFunction when the saved list still matches
// the players (the same number of players, and of functions for each); false, and nothing bound,
// when it does not.
bool RestoreScriptFunctionNames(TXScriptPlayers& APlayers, const TXPlayersFunctionNames& ANames, TXDMScript& AManager);
// Clears every player's function references and keeps the names.
void DropScriptFunctions(TXScriptPlayers& APlayers);

// ---- Map services ----

class TXScriptAIRegion : public TXScriptObject {};

// The project's AI regions. Each region finds its script functions by name through the manager on
// first use and caches them; the manager clears the caches whenever the framework changes.
class TXScriptAIRegions {
public:
  virtual ~TXScriptAIRegions() = default;
  virtual void ClearCachedScriptFunctions() = 0;
};

// The line-of-sight grid of the fog-of-war renderer and its script function. The manager keeps the
// binding: it clears the function when the framework goes and binds the name again after a
// successful compile (none for an empty or unknown name; the name is kept).
class TXScriptLineOfSight {
public:
  virtual ~TXScriptLineOfSight() = default;
  virtual TXScriptFunctionBinding& DovFunction() = 0;
};

// The project's render tree.
class TXScriptRenderTree {
public:
  virtual ~TXScriptRenderTree() = default;
  virtual TXEnvironment* GetEnvironment() = 0;  // nil when the tree has none
  virtual TXScriptLineOfSight* GetLineOfSight() = 0;  // nil without a fog-of-war renderer
};

// The game GUI's root control. It makes three layers as its first children and keeps them for its
// whole life; scripts name the root -4 and the layers -2, -3 and -1.
class TXScriptGuiRoot {
public:
  virtual ~TXScriptGuiRoot() = default;
  virtual TKVRBaseGuiControl* RootControl() = 0;
  // The layers in the order the root made them: 0 the back layer (-2), 1 the command layer (-3),
  // 2 the top layer (-1); nil for another index.
  virtual TKVRBaseGuiControl* Layer(int32_t AIndex) = 0;
};

// The project's resource set.
class TXScriptResourceSet {
public:
  virtual ~TXScriptResourceSet() = default;
  virtual TXLocaleTable* GetLocaleTable() = 0;
  virtual TXLocaleTableList* GetLocaleTableList() = 0;
  virtual TXWideTable* GetWideTable() = 0;
  virtual TXWideTableList* GetWideTableList() = 0;
};

// ---- The project ----

// The project the manager is bound to (TXDMScript::SetProject). Every getter answers for the
// project's whole life; nothing returned is freed by the manager.
class TXScriptProject {
public:
  virtual ~TXScriptProject() = default;
  virtual TXScriptPlayers& GetPlayers() = 0;
  virtual TXScriptStateMachineLibrary& GetStateMachineLibrary() = 0;
  virtual TXScriptResourceSet& GetResource() = 0;
  virtual TXTriggerManager* GetTriggerManager() = 0;
  virtual TXScriptAIRegions& GetAIRegionManager() = 0;
  virtual TXCameraTrackList* GetCameraTrackList() = 0;
  virtual TXScriptRenderTree* GetRenderTree() = 0;  // nil while the project has none
  virtual TXScriptGuiRoot* GetGuiBaseControl() = 0;  // nil while the project has none
  // The project's cadencer (nil while it has none) and its mode.
  virtual TKVRCadencer* GetCadencer() = 0;
  virtual TXProjectMode GetMode() const = 0;
};

// ---- Process-wide services ----

// The store callbacks' progress function. There is at most one in the process: an object of a
// class derived from this is the process's while it lives.
class TXScriptStoreProgress {
public:
  TXScriptStoreProgress();
  virtual ~TXScriptStoreProgress();
  TXScriptStoreProgress(const TXScriptStoreProgress&) = delete;
  TXScriptStoreProgress& operator=(const TXScriptStoreProgress&) = delete;
  static TXScriptStoreProgress* Current();
  TXScriptFunctionBinding ProgressFunction;
};
// The progress function's name; empty without store callbacks.
std::string GetStoreProgressFunctionName();
// The progress function becomes the script function of that name (none, and no name, for an empty
// name or a name not found); nothing without store callbacks.
void SetStoreProgressFunctionName(std::string_view AName);
// Clears the progress function's reference and keeps its name.
void DropStoreProgressFunction();

// The process-wide game calendar clock, or nil.
TXDateTimeManager* DateTimeManager();
void SetDateTimeManager(TXDateTimeManager* AManager);

}  // namespace kvr
