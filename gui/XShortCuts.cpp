// The GUI root's shortcuts: registration with blocking modifiers, dispatch after every change of the
// keyboard or mouse-button state, and the repeats of the frame step. A shortcut's state may register
// or unregister shortcuts while a pass walks them: every pass walks a snapshot and passes over the
// shortcuts freed meanwhile.
#include "gui/XShortCuts.h"

#include <algorithm>

#include "core/rtl/RtlStrings.h"
#include "gui/KVRKeyboard.h"
#include "gui/XBaseControl.h"
#include "script/logic/XStateMachine.h"

namespace kvr {

// PressTypeByName returns an index into this table as the press type, so the order has to match
// the enum TXShortCutPressType.
const std::string_view XShortCutPressTypeNames[4] = {"spiNone", "spiDown", "spiUp", "spiRepeat"};

uint8_t PressTypeByName(std::string_view text) {
  for (uint8_t i = 0; i < 4; ++i)
    if (SameText(text, XShortCutPressTypeNames[i])) return i;
  return spiNone;
}

// Modifiers that are neither required nor blocked do not matter. With Modifiers 4 and
// BlockingModifiers 3, a shift state of 4 or 12 is active, while 5 is not, because 5 & 3 leaves 1.
bool TXShortCutInfo::IsActive() const {
  const uint8_t shift = TKVRKeyboard::ShiftState();
  return TKVRKeyboard::IsKeyDown(Key) && (shift & Modifiers) == Modifiers && (shift & BlockingModifiers) == 0;
}

// Adds a shortcut, or rewrites the one already registered under the name (case ignored). A rewrite
// keeps the entry's id, its place in the order and its Pressed flag, so a key held at that moment
// does not count as a new press.
void TXBaseControl::RegisterShortcut(const std::string& shortcut, const std::string& blocking, bool ignoreFocus,
                                     int32_t tag, const std::string& executeState, const std::string& name,
                                     uint8_t pressType) {
  const std::string state = Trim(executeState);
  if (state.empty() || pressType == spiNone || name.empty()) return;
  uint8_t blockingModifiers = 0, modifiers = 0;
  uint16_t blockingKey = 0, key = 0;
  // Both texts are parsed before the list is touched, so a text that does not parse leaves an
  // earlier registration of the name as it was.
  if (!TKVRKeyboard::ParseShortcut(blocking, blockingModifiers, blockingKey)) return;
  if (!TKVRKeyboard::ParseShortcut(shortcut, modifiers, key)) return;
  TXShortCutInfo* info = FindShortcut(name);
  if (!info) {
    FShortcuts.push_back({std::make_unique<TXShortCutInfo>(), FNextId++});
    info = FShortcuts.back().Info.get();
  }
  info->Key = uint8_t(key);
  info->ShortCut = shortcut;
  info->Modifiers = modifiers;
  info->ExecuteState = state;
  info->Tag = tag;
  info->PressType = pressType;
  info->Name = name;
  info->IgnoreFocus = ignoreFocus;
  // A modifier the shortcut itself needs must not block it, or it could never become active.
  // Blocking 63 with Modifiers 4 gives 59.
  info->BlockingModifiers = uint8_t(blockingModifiers & ~modifiers);
}

TXShortCutInfo* TXBaseControl::FindShortcut(const std::string& name) const {
  for (const TShortcutEntry& e : FShortcuts)
    if (SameText(e.Info->Name, name)) return e.Info.get();
  return nullptr;
}

void TXBaseControl::UnregisterShortcut(const std::string& name) {
  auto it = std::find_if(FShortcuts.begin(), FShortcuts.end(),
                         [&](const TShortcutEntry& e) { return SameText(e.Info->Name, name); });
  if (it == FShortcuts.end()) return;
  // The last press is held as a bare pointer, so it has to be dropped before erase frees the
  // shortcut.
  if (!FLastPressedIsElement && FLastPressed == it->Info.get()) ForgetLastPressed();
  FShortcuts.erase(it);
}

void TXBaseControl::UnregisterAllShortcuts() {
  ForgetLastPressed();
  FShortcuts.clear();
}

void TXBaseControl::EmulateShortcut(const std::string& name) { ExecuteShortcut(FindShortcut(name)); }

void TXBaseControl::ExecuteShortcut(TXShortCutInfo* shortcut) {
  if (!FStateMachine || !shortcut) return;
  const TXShortCutInfo& s = *shortcut;
  if (s.PressType == spiDown) {
    // The press is recorded before Double is worked out below, since that compares this shortcut
    // with LastPressed.
    RememberPress(&s);
    SetVar("Press", "d");
  } else {
    SetVar("Press", s.PressType == spiRepeat ? "r" : "u");
  }
  SetVar("Double", &s == LastPressed() && PressCount > 0 ? "1" : "0");
  SetVar("tag", int64_t(s.Tag));
  SetVar("Status", "shortcut");
  SetVar("name", s.Name);
  SetVar("key", s.ShortCut);
  FStateMachine->SwitchTo(s.ExecuteState);
  // The state may unregister the shortcut: nothing of it is touched from here on.
  RunMachine();
}

// Compares the pointer without reading through it, as the shortcut may be freed. The id tells a
// newer shortcut at the same address from the one in the snapshot.
TXShortCutInfo* TXBaseControl::LiveShortcut(const TXShortCutInfo* shortcut, uint64_t id) const {
  for (const TShortcutEntry& e : FShortcuts)
    if (e.Info.get() == shortcut && e.Id == id) return e.Info.get();
  return nullptr;
}

namespace {
template <class TEntries>
std::vector<std::pair<const TXShortCutInfo*, uint64_t>> LastFirst(const TEntries& entries) {
  std::vector<std::pair<const TXShortCutInfo*, uint64_t>> walk;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) walk.emplace_back(it->Info.get(), it->Id);
  return walk;
}
}  // namespace

// Releases are handled before presses, each in a walk from the latest registration to the
// earliest. Pressed turns the held state into single events: it is set on the first active pass
// and cleared on the first inactive one.
void TXBaseControl::DispatchShortcuts() {
  const auto walk = LastFirst(FShortcuts);
  for (const auto& [entry, id] : walk) {
    TXShortCutInfo* s = LiveShortcut(entry, id);
    if (!s || s->IsActive()) continue;
    const bool fire = s->Pressed && s->PressType == spiUp;
    // Pressed is changed before the shortcut runs, because the state may free it.
    s->Pressed = false;
    if (fire) ExecuteShortcut(s);
  }
  const TKVRBaseGuiControl* focused = GetFocusedKVRGuiControl();
  const bool focusOnly = focused && focused->HasEvent(ceKeyPress);
  for (const auto& [entry, id] : walk) {
    TXShortCutInfo* s = LiveShortcut(entry, id);
    if (!s || (focusOnly && !s->IgnoreFocus) || !s->IsActive()) continue;
    // A shortcut already pressed does not fire again here, and a spiUp one is only armed; it fires
    // in the release walk above.
    if (s->Pressed || s->PressType == spiUp) {
      s->Pressed = true;
      continue;
    }
    s->Pressed = true;
    if (s->PressType == spiRepeat) RepeatTimer = KeyRepeatDelay * 10;
    ExecuteShortcut(s);
  }
}

// Relies on Pressed as DispatchShortcuts left it and does not read the keyboard again.
void TXBaseControl::RepeatShortcuts(bool focusOnly) {
  for (const auto& [entry, id] : LastFirst(FShortcuts)) {
    TXShortCutInfo* s = LiveShortcut(entry, id);
    if (s && s->Pressed && s->PressType == spiRepeat && (!focusOnly || s->IgnoreFocus)) ExecuteShortcut(s);
  }
}

}  // namespace kvr
