// The engine objects the script manager hands to natives, reduced to what the manager itself uses:
// owners of running code, players and their groups, the GUI root and its layers, the project.
// The subsystems that own these classes extend them; the manager only relies on what is here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TDSFunction;
class TDSProgram;
class TXDMScript;

// A reference to a script function held by an engine object, kept by name: an uncompile of the
// framework clears the reference and keeps the name, and the next successful compile binds the
// name again.
struct TXScriptFunctionBinding {
  std::string Name;
  TDSFunction* Function = nullptr;
};

#define KVR_SCRIPT_CLASS(NAME, BASE)                             \
  class NAME : public BASE {                                     \
  public:                                                        \
    const char* ClassName() const override { return #NAME; }     \
  };
KVR_SCRIPT_CLASS(TXGameObject, TXScriptObject)
KVR_SCRIPT_CLASS(TXDecal, TXScriptObject)
KVR_SCRIPT_CLASS(TXTrackNode, TXScriptObject)
KVR_SCRIPT_CLASS(TXLODActor, TXScriptObject)
KVR_SCRIPT_CLASS(TXResults, TXScriptObject)
KVR_SCRIPT_CLASS(TXQueries, TXScriptObject)
KVR_SCRIPT_CLASS(TXResult, TXScriptObject)
KVR_SCRIPT_CLASS(TXQuery, TXScriptObject)
#undef KVR_SCRIPT_CLASS
// Scripts see library materials under the render layer's class name; the stand-in has a C++ name of
// its own so that it is never one program's two definitions of the render layer's class.
class TXScriptLibMaterial : public TXScriptObject {
public:
  const char* ClassName() const override { return "TKVRLibMaterial"; }
};

class TXStateMachine;

// A state: its name, code text, flags and compiled program. The program is compiled against the
// script manager's scope, so it must be dropped whenever the framework is uncompiled.
class TXBaseState : public TXScriptObject {
public:
  explicit TXBaseState(TXStateMachine* AMachine) : FMachine(AMachine) {}
  ~TXBaseState() override;
  const char* ClassName() const override { return "TXBaseState"; }
  TXStateMachine* Machine() const { return FMachine; }
  std::string Name;
  std::string Text;
  uint32_t StateFlags = 0;
  // Attaches a compiled program, owned unless AOwned is false (the script editor's framework
  // state shows the manager's framework program, which stays the manager's); nil detaches. A
  // detached or replaced program is freed when the state owned it.
  void SetProgram(TDSProgram* AProgram, bool AOwned = true);
  TDSProgram* Program() const { return FProgram; }

private:
  TXStateMachine* FMachine;
  TDSProgram* FProgram = nullptr;
  bool FOwned = false;
};

class TXStateMachine : public TXScriptObject {
public:
  const char* ClassName() const override { return "TXStateMachine"; }
  // The object the machine belongs to (game object, group, player or other); not owned.
  TXScriptObject* Owner = nullptr;
  TXBaseState* AddState();
  TXBaseState* GetState(int32_t AIndex) const;
  int32_t GetStateCount() const { return int32_t(FStates.size()); }
  // Frees the compiled programs of the machine's states.
  void UncompileStates();
  // Runs the program of the first state of that name (case-insensitive) once, with the machine as
  // the script manager's current state machine (the previous one is restored afterwards, also when
  // the code faults); the state's index, or -1 when no state has the name.
  int32_t ExecuteStateByName(std::string_view AName);

private:
  std::vector<std::unique_ptr<TXBaseState>> FStates;
};

// The project's library of state machines.
class TXStateMachineLibrary {
public:
  TXStateMachine* Add();
  int32_t Count() const { return int32_t(FItems.size()); }
  TXStateMachine* GetItem(int32_t AIndex) const;  // nil out of range

private:
  std::vector<std::unique_ptr<TXStateMachine>> FItems;
};

// An AI region with its two script functions (named by the map), each found by name through the
// script manager on first use and cached until the cache is cleared.
class TXAIRegion : public TXScriptObject {
public:
  const char* ClassName() const override { return "TXAIRegion"; }
  std::string FunctionNames[2];
  TDSFunction* GetScriptFunction(int32_t AIndex);  // nil for another index or an unknown name
  void ClearCachedScriptFunctions() { FCached[0] = FCached[1] = nullptr; }

private:
  TDSFunction* FCached[2] = {};
};

class TXAIRegions {
public:
  TXAIRegion* Add();
  int32_t Count() const { return int32_t(FItems.size()); }
  TXAIRegion* GetRegion(int32_t AIndex) const;  // nil out of range
  // Every region forgets its cached script functions.
  void ClearCachedScriptFunctions();

private:
  std::vector<std::unique_ptr<TXAIRegion>> FItems;
};

class TXGroup : public TXScriptObject {
public:
  explicit TXGroup(std::string AName) : Name(std::move(AName)) {}
  const char* ClassName() const override { return "TXGroup"; }
  std::string Name;
};

class TXGroups {
public:
  TXGroup* Add(std::string_view AName);
  TXGroup* GetGroup(int32_t AIndex) const;  // nil out of range
  TXGroup* FindGroup(std::string_view AName) const;  // case-insensitive
  int32_t Count() const { return int32_t(FItems.size()); }

private:
  std::vector<std::unique_ptr<TXGroup>> FItems;
};

class TXPlayer : public TXScriptObject {
public:
  explicit TXPlayer(std::string AName) : Name(std::move(AName)) {}
  const char* ClassName() const override { return "TXPlayer"; }
  std::string Name;
  TXGroups Groups;
  // The player's script functions (event handlers), bound by name.
  std::vector<TXScriptFunctionBinding> ScriptFunctions;
};

// For every player, the names of its bound script functions.
using TXPlayersFunctionNames = std::vector<std::vector<std::string>>;

class TXPlayers {
public:
  TXPlayer* Add(std::string_view AName);
  TXPlayer* GetPlayer(int32_t AIndex) const;  // nil out of range
  TXPlayer* FindPlayer(std::string_view AName) const;  // case-insensitive
  int32_t Count() const { return int32_t(FItems.size()); }
  TXPlayersFunctionNames SaveScriptFunctionNames() const;
  // Binds the saved names again through the manager's FindFunction when the saved list still
  // matches the players (the same number of players, and of functions for each); false, and
  // nothing bound, when it does not.
  bool RestoreScriptFunctionNames(const TXPlayersFunctionNames& ANames, TXDMScript& AManager);
  // Clears every function reference and keeps the names.
  void DropScriptFunctions();

private:
  std::vector<std::unique_ptr<TXPlayer>> FItems;
};

class TKVRBaseGuiControl : public TXScriptObject {
public:
  const char* ClassName() const override { return "TKVRBaseGuiControl"; }
  TKVRBaseGuiControl* AddChild();
  TKVRBaseGuiControl* GetChild(int32_t AIndex) const;  // nil out of range
  int32_t ChildCount() const { return int32_t(FChildren.size()); }

private:
  std::vector<std::unique_ptr<TKVRBaseGuiControl>> FChildren;
};

// The line-of-sight grid's script function, read and bound again by name.
class TLOSData {
public:
  const std::string& GetDovFuncName() const { return FDovFunc.Name; }
  // Binds the function of that name through the script manager (nil for an empty or unknown name).
  void SetDovFuncName(std::string_view AName);
  TDSFunction* DovFunction() const { return FDovFunc.Function; }
  void DropDovFunction() { FDovFunc.Function = nullptr; }

private:
  TXScriptFunctionBinding FDovFunc;
};

class TXFogOfWarRenderer {
public:
  TLOSData LOSData;
};

class TXEnvironment {};

// The project's render tree: an environment and a fog-of-war renderer, either of them absent.
class TXRenderTree {
public:
  std::unique_ptr<TXEnvironment> Environment;
  std::unique_ptr<TXFogOfWarRenderer> FogOfWarRenderer;
};

class TXTriggerManager {};
class TXCameraTrackList {};
class TXLocaleTableList {};
class TXDateTimeManager {};

// The process-wide game calendar clock, or nil.
TXDateTimeManager* DateTimeManager();
void SetDateTimeManager(TXDateTimeManager* AManager);

// The project's resource set, reduced to what the script manager reads.
class TXResource {
public:
  TXLocaleTableList LocaleTableList;
};

class TXProject {
public:
  TXPlayers Players;
  TXStateMachineLibrary StateMachineLibrary;
  TXResource Resource;
  // Nil while the project has no render tree.
  std::unique_ptr<TXRenderTree> RenderTree;
  // The game GUI's root control, created on first use with its three layers.
  TKVRBaseGuiControl* GetGuiBaseControl();
  TXTriggerManager* GetTriggerManager() { return &FTriggerManager; }
  TXAIRegions* GetAIRegionManager() { return &FAIRegions; }
  TXCameraTrackList* GetCameraTrackList() { return &FCameraTracks; }
  TXRenderTree* GetRenderTree() const { return RenderTree.get(); }

private:
  std::unique_ptr<TKVRBaseGuiControl> FGuiRoot;
  TXTriggerManager FTriggerManager;
  TXAIRegions FAIRegions;
  TXCameraTrackList FCameraTracks;
};

// The quest and dialogue machine, reduced to what the script manager sets up: the project it was
// made for and the locale table list it reads texts from.
class TXQueryMachine {
public:
  explicit TXQueryMachine(TXProject* AProject) : FProject(AProject) {}
  TXProject* Project() const { return FProject; }
  TXLocaleTableList* LocaleTableList = nullptr;

private:
  TXProject* FProject;
};

// The store callbacks, reduced to their progress function (the one part the script manager
// touches). There is at most one in the process; it registers itself while it lives.
class TXStoreCallbacks {
public:
  TXStoreCallbacks();
  ~TXStoreCallbacks();
  TXStoreCallbacks(const TXStoreCallbacks&) = delete;
  TXStoreCallbacks& operator=(const TXStoreCallbacks&) = delete;
  static TXStoreCallbacks* Current();
  TXScriptFunctionBinding ProgressFunction;
};
// The progress function's name; empty without store callbacks.
std::string GetStoreProgressFunctionName();
// The progress function becomes the script function of that name (none for an empty name or a name
// not found); nothing without store callbacks.
void SetStoreProgressFunctionName(std::string_view AName);
// Clears the progress function's reference and keeps its name.
void DropStoreProgressFunction();

}  // namespace kvr
