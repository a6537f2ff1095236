// Small implementations of the script manager's role interfaces for its tests: a project with
// players and groups, a state-machine library, AI regions, a render tree with a line of sight, a
// GUI root of real GUI controls, and objects that scripts name by handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl/RtlStrings.h"
#include "script/compiler/dsProgram.h"
#include "render/scene/KVRCadencer.h"
#include "script/compiler/dsManager.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"
#include "script/logic/XStateMachineStack.h"
#include "script/runtime/XDMScript.h"
#include "script/runtime/XLocaleTables.h"
#include "tests/script/runtime/GuiFixture.h"
#include "world/data/XStateMachineLibrary.h"

namespace kvr::test {

// An object of a role that scripts name by handle.
template <class TRole> class TTestObject final : public TRole {
public:
  // Only the pointer is kept, so the text must outlive the object, as a string literal does.
  explicit TTestObject(const char* AClassName = "TTestObject") : FClassName(AClassName) {}
  const char* ClassName() const override { return FClassName; }

private:
  const char* FClassName;
};

// A distinct address standing for an object the manager only hands on.
template <class T> T* Opaque(int AIndex) {
  // The storage is static per T, so the same index gives different addresses for different types
  // and the same address on every call. AIndex must be 0 to 7; index 3 lies 192 bytes in. No
  // object is ever built there, so the pointer may be compared or handed on but not used as a T.
  alignas(64) static unsigned char storage[8][64];
  return reinterpret_cast<T*>(storage[AIndex]);
}

// An index below 0 or past the end gives null. The vector keeps ownership of the item.
template <class T> T* ItemAt(const std::vector<std::unique_ptr<T>>& AItems, int32_t AIndex) {
  return AIndex >= 0 && size_t(AIndex) < AItems.size() ? AItems[size_t(AIndex)].get() : nullptr;
}
// The comparison ignores case and the first match in list order wins, so a later item with the
// same name is not found.
template <class T> T* ItemNamed(const std::vector<std::unique_ptr<T>>& AItems, std::string_view AName) {
  for (const auto& i : AItems)
    if (SameText(i->Name, std::string(AName))) return i.get();
  return nullptr;
}

// A state named AName running ACode, compiled on its first run.
inline TXDWSState* AddCodeState(TXStateMachine& AMachine, std::string_view AName, std::string_view ACode) {
  TXDWSState* s = AMachine.NewState();
  s->Name.assign(AName);
  s->SetCodeText(ACode);
  return s;
}

class TTestGroup final : public TXScriptGroup {
public:
  explicit TTestGroup(std::string_view AName) : Name(AName) {}
  // Answers with the role's class name and not the test type's, so code that asks by class name
  // sees TXGroup.
  const char* ClassName() const override { return "TXGroup"; }
  std::string Name;
};

class TTestGroups final : public TXScriptGroups {
public:
  int32_t Count() const override { return int32_t(Items.size()); }
  TXScriptGroup* GetGroup(int32_t AIndex) const override { return ItemAt(Items, AIndex); }
  TXScriptGroup* FindGroup(std::string_view AName) const override { return ItemNamed(Items, AName); }
  // Each item has its own allocation, so the returned pointer stays valid when the vector grows.
  TTestGroup* Add(std::string_view AName) { return Items.emplace_back(std::make_unique<TTestGroup>(AName)).get(); }
  std::vector<std::unique_ptr<TTestGroup>> Items;
};

class TTestPlayer final : public TXScriptPlayer {
public:
  explicit TTestPlayer(std::string_view AName) : Name(AName) {}
  const char* ClassName() const override { return "TXPlayer"; }
  TXScriptGroups& PlayerGroups() override { return Groups; }
  // Handed out by reference, so bindings that a caller adds or changes stay with the player.
  std::vector<TXScriptFunctionBinding>& ScriptFunctions() override { return Functions; }
  std::string Name;
  TTestGroups Groups;
  std::vector<TXScriptFunctionBinding> Functions;
};

class TTestPlayers final : public TXScriptPlayers {
public:
  int32_t Count() const override { return int32_t(Items.size()); }
  TXScriptPlayer* GetPlayer(int32_t AIndex) const override { return ItemAt(Items, AIndex); }
  TXScriptPlayer* FindPlayer(std::string_view AName) const override { return ItemNamed(Items, AName); }
  TTestPlayer* Add(std::string_view AName) { return Items.emplace_back(std::make_unique<TTestPlayer>(AName)).get(); }
  std::vector<std::unique_ptr<TTestPlayer>> Items;
};

// A region that finds its two functions through the manager on first use and caches them.
class TTestAIRegion final : public TXScriptAIRegion {
public:
  const char* ClassName() const override { return "TXAIRegion"; }
  // An index other than 0 or 1, or an empty name, gives null. A name that is not found leaves the
  // cache null, so the next call searches again; a function once found is returned without a
  // search until the cache is cleared.
  TDSFunction* GetScriptFunction(int32_t AIndex) {
    if (AIndex < 0 || AIndex > 1) return nullptr;
    if (!Cached[AIndex] && !FunctionNames[AIndex].empty())
      Cached[AIndex] = GetDMScript()->FindFunction(FunctionNames[AIndex]);
    return Cached[AIndex];
  }
  std::string FunctionNames[2];
  TDSFunction* Cached[2] = {};
};

class TTestAIRegions final : public TXScriptAIRegions {
public:
  // Clears the pointers but keeps the names, so the next GetScriptFunction searches again. It must
  // run before cached functions are destroyed or replaced, or the regions would hand out dead
  // ones.
  void ClearCachedScriptFunctions() override {
    for (const auto& r : Items) r->Cached[0] = r->Cached[1] = nullptr;
  }
  TTestAIRegion* Add() { return Items.emplace_back(std::make_unique<TTestAIRegion>()).get(); }
  std::vector<std::unique_ptr<TTestAIRegion>> Items;
};

class TTestLineOfSight final : public TXScriptLineOfSight {
public:
  TXScriptFunctionBinding& DovFunction() override { return Binding; }
  TXScriptFunctionBinding Binding;
};

class TTestRenderTree final : public TXScriptRenderTree {
public:
  TXEnvironment* GetEnvironment() override { return Environment; }
  TXScriptLineOfSight* GetLineOfSight() override { return LineOfSight.get(); }
  // Not owned, unlike the line of sight below. Both are null until a test sets them, which gives
  // the cases of a tree without them.
  TXEnvironment* Environment = nullptr;
  std::unique_ptr<TTestLineOfSight> LineOfSight;
};

class TTestResourceSet final : public TXScriptResourceSet {
public:
  TXLocaleTable* GetLocaleTable() override { return &Table; }
  TXLocaleTableList* GetLocaleTableList() override { return &Tables; }
  TXWideTable* GetWideTable() override { return &WideTable; }
  TXWideTableList* GetWideTableList() override { return &WideTables; }
  TXLocaleTable Table;
  TXLocaleTableList Tables;
  TXWideTable WideTable;
  TXWideTableList WideTables;
};

// A fresh project has empty player and region lists, a camera track list and no render tree. Roles
// returned by reference exist for as long as the project does.
class TTestProject final : public TXScriptProject {
public:
  TXScriptPlayers& GetPlayers() override { return Players; }
  TXScriptStateMachineLibrary& GetStateMachineLibrary() override { return Library; }
  TXScriptResourceSet& GetResource() override { return Resource; }
  TXTriggerManager* GetTriggerManager() override { return Opaque<TXTriggerManager>(1); }
  TXScriptAIRegions& GetAIRegionManager() override { return Regions; }
  TXCameraTrackList* GetCameraTrackList() override { return CameraTracks.get(); }
  TXScriptRenderTree* GetRenderTree() override { return RenderTree.get(); }
  // Built on the first request and then kept, so later calls return the same root and a project
  // that is never asked builds none.
  TXScriptGuiRoot* GetGuiBaseControl() override {
    if (!GuiRoot) GuiRoot = NewTestGuiRoot();
    return GuiRoot.get();
  }
  TKVRCadencer* GetCadencer() override { return &Cadencer; }
  TXProjectMode GetMode() const override { return Mode; }
  // Declared first and so destroyed last, after the GUI root and the other members.
  TKVRCadencer Cadencer;
  TXProjectMode Mode = pmRun;
  TTestPlayers Players;
  TXStateMachineLibrary Library;
  TTestResourceSet Resource;
  TTestAIRegions Regions;
  std::unique_ptr<TXCameraTrackList, TCameraTrackListDeleter> CameraTracks = NewCameraTrackList();
  std::unique_ptr<TTestRenderTree> RenderTree;
  std::unique_ptr<TXScriptGuiRoot> GuiRoot;
};

}  // namespace kvr::test
