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

#define KVR_SCRIPT_CLASS(NAME, BASE)                             \
  class NAME : public BASE {                                     \
  public:                                                        \
    const char* ClassName() const override { return #NAME; }     \
  };
KVR_SCRIPT_CLASS(TXGameObject, TXScriptObject)
KVR_SCRIPT_CLASS(TXAIRegion, TXScriptObject)
KVR_SCRIPT_CLASS(TXDecal, TXScriptObject)
KVR_SCRIPT_CLASS(TXTrackNode, TXScriptObject)
KVR_SCRIPT_CLASS(TXLODActor, TXScriptObject)
KVR_SCRIPT_CLASS(TKVRLibMaterial, TXScriptObject)
KVR_SCRIPT_CLASS(TXResults, TXScriptObject)
KVR_SCRIPT_CLASS(TXQueries, TXScriptObject)
KVR_SCRIPT_CLASS(TXResult, TXScriptObject)
KVR_SCRIPT_CLASS(TXQuery, TXScriptObject)
#undef KVR_SCRIPT_CLASS

class TXStateMachine;

class TXBaseState : public TXScriptObject {
public:
  explicit TXBaseState(TXStateMachine* AMachine) : FMachine(AMachine) {}
  const char* ClassName() const override { return "TXBaseState"; }
  TXStateMachine* Machine() const { return FMachine; }
  std::string Name;
  uint32_t StateFlags = 0;

private:
  TXStateMachine* FMachine;
};

class TXStateMachine : public TXScriptObject {
public:
  const char* ClassName() const override { return "TXStateMachine"; }
  // The object the machine belongs to (game object, group, player or other); not owned.
  TXScriptObject* Owner = nullptr;
  TXBaseState* AddState();
  TXBaseState* GetState(int32_t AIndex) const;
  int32_t GetStateCount() const { return int32_t(FStates.size()); }

private:
  std::vector<std::unique_ptr<TXBaseState>> FStates;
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
};

class TXPlayers {
public:
  TXPlayer* Add(std::string_view AName);
  TXPlayer* GetPlayer(int32_t AIndex) const;  // nil out of range
  TXPlayer* FindPlayer(std::string_view AName) const;  // case-insensitive
  int32_t Count() const { return int32_t(FItems.size()); }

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

class TXProject {
public:
  TXPlayers Players;
  // The game GUI's root control, created on first use with its three layers.
  TKVRBaseGuiControl* GetGuiBaseControl();

private:
  std::unique_ptr<TKVRBaseGuiControl> FGuiRoot;
};

}  // namespace kvr
