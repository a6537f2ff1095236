#pragma once
// GUI shortcuts: named key and mouse-button combinations bound to states of the GUI state machine.
// The GUI root owns them (its shortcut operations are in XShortCuts.cpp); a shortcut fires on press,
// on release, or on press and then repeatedly while held, and may also fire while a focused control
// takes the keyboard.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

enum TXShortCutPressType : uint8_t { spiNone, spiDown, spiUp, spiRepeat };
extern const std::string_view XShortCutPressTypeNames[4];

struct TXShortCutInfo {
  // The virtual key code; 0 when the text named no key (code 0 always reads as held).
  uint8_t Key = 0;
  std::string ShortCut;
  // Shift-state bits that must be held (Shift 1, Alt 2, Ctrl 4, left 8, right 16, middle 32 button).
  uint8_t Modifiers = 0;
  std::string ExecuteState;
  int32_t Tag = 0;
  uint8_t PressType = spiNone;
  std::string Name;
  bool Pressed = false;
  bool IgnoreFocus = false;
  // Shift-state bits that must not be held.
  uint8_t BlockingModifiers = 0;
  // Key held, every modifier held, no blocking modifier held.
  bool IsActive() const;
};

// The index of the name among "spiNone", "spiDown", "spiUp", "spiRepeat" (case ignored); 0 when none.
uint8_t PressTypeByName(std::string_view text);

// The modifiers the plain registration native passes as blocking: any modifier that is not part of
// the shortcut blocks it.
inline constexpr std::string_view XShortCutBlockAll = "SHIFT+CTRL+ALT+LBUTTON+RBUTTON+MBUTTON";

}  // namespace kvr
