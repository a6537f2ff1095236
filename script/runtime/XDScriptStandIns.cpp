#include "script/runtime/XDScriptStandIns.h"

#include "core/rtl/RtlStrings.h"

namespace kvr {

namespace {
template <class T> T* At(const std::vector<std::unique_ptr<T>>& AItems, int32_t AIndex) {
  return (AIndex >= 0 && size_t(AIndex) < AItems.size()) ? AItems[size_t(AIndex)].get() : nullptr;
}
template <class T> T* ByName(const std::vector<std::unique_ptr<T>>& AItems, std::string_view AName) {
  for (const auto& item : AItems)
    if (SameText(item->Name, std::string(AName))) return item.get();
  return nullptr;
}
}  // namespace

TXBaseState* TXStateMachine::AddState() {
  FStates.push_back(std::make_unique<TXBaseState>(this));
  return FStates.back().get();
}
TXBaseState* TXStateMachine::GetState(int32_t AIndex) const { return At(FStates, AIndex); }

TXGroup* TXGroups::Add(std::string_view AName) {
  FItems.push_back(std::make_unique<TXGroup>(std::string(AName)));
  return FItems.back().get();
}
TXGroup* TXGroups::GetGroup(int32_t AIndex) const { return At(FItems, AIndex); }
TXGroup* TXGroups::FindGroup(std::string_view AName) const { return ByName(FItems, AName); }

TXPlayer* TXPlayers::Add(std::string_view AName) {
  FItems.push_back(std::make_unique<TXPlayer>(std::string(AName)));
  return FItems.back().get();
}
TXPlayer* TXPlayers::GetPlayer(int32_t AIndex) const { return At(FItems, AIndex); }
TXPlayer* TXPlayers::FindPlayer(std::string_view AName) const { return ByName(FItems, AName); }

TKVRBaseGuiControl* TKVRBaseGuiControl::AddChild() {
  FChildren.push_back(std::make_unique<TKVRBaseGuiControl>());
  return FChildren.back().get();
}
TKVRBaseGuiControl* TKVRBaseGuiControl::GetChild(int32_t AIndex) const { return At(FChildren, AIndex); }

TKVRBaseGuiControl* TXProject::GetGuiBaseControl() {
  if (!FGuiRoot) {
    FGuiRoot = std::make_unique<TKVRBaseGuiControl>();
    for (int i = 0; i < 3; ++i) FGuiRoot->AddChild();
  }
  return FGuiRoot.get();
}

}  // namespace kvr
