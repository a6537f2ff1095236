#pragma once
// The game's keyboard model: one process-wide table of 256 key states indexed by Windows virtual
// key code, which the game input manager keeps up to date from the window's key and mouse-button
// messages, the shift state derived from it, the key names and the parser of shortcut texts
// ("CTRL+ALT+F5"). Working from this table rather than from the system's state keeps key handling
// in step with recorded and replayed input.
//
// What the table cannot know (the system's own key state, the Caps Lock toggle and the characters
// the current keyboard layout gives) comes from a system keyboard, which is injectable: by default
// the X server's when one is reachable, else the table alone with a US layout.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "render/gl/KVRViewerEvents.h"

struct xkb_context;
struct xkb_keymap;

namespace kvr {

// A keyboard layout: which character each key gives with Shift, Caps Lock and AltGr.
class TKVRKeyboardLayout {
public:
  ~TKVRKeyboardLayout();
  TKVRKeyboardLayout(const TKVRKeyboardLayout&) = delete;
  TKVRKeyboardLayout& operator=(const TKVRKeyboardLayout&) = delete;
  // The layout of an XKB layout name ("us", "de") and variant; nil when the keymap data do not
  // know it.
  static std::unique_ptr<TKVRKeyboardLayout> FromNames(const std::string& layout, const std::string& variant = {});
  // Takes over a keymap made elsewhere (the X server's); nil for a nil keymap.
  static std::unique_ptr<TKVRKeyboardLayout> FromKeymap(xkb_context* context, xkb_keymap* keymap);
  // The text (UTF-8) the key of that virtual key code gives; empty when it gives none.
  std::string KeyText(uint16_t code, bool shift, bool capsLock, bool altGr) const;
  xkb_keymap* Keymap() const { return FKeymap; }

private:
  TKVRKeyboardLayout(xkb_context* context, xkb_keymap* keymap) : FContext(context), FKeymap(keymap) {}
  xkb_context* FContext;
  xkb_keymap* FKeymap;
};

// What the keyboard model asks of the system.
class TKVRSystemKeyboard {
public:
  virtual ~TKVRSystemKeyboard() = default;
  // The system's key states by virtual key code (bit 7 held), mouse buttons 1, 2, 4 included;
  // false when the system's state cannot be read.
  virtual bool ReadKeyState(std::array<uint8_t, 256>& state) = 0;
  // The system's Caps Lock toggle; false when unknown.
  virtual bool CapsLockToggle() = 0;
  // The current layout; nil when none is known.
  virtual const TKVRKeyboardLayout* CurrentLayout() = 0;
};

// The system keyboard without a system: no state to read (the table stands for it), Caps Lock off,
// the layout given (US when none is).
class TKVRTableKeyboard : public TKVRSystemKeyboard {
public:
  explicit TKVRTableKeyboard(std::unique_ptr<TKVRKeyboardLayout> layout = nullptr);
  bool ReadKeyState(std::array<uint8_t, 256>& state) override;
  bool CapsLockToggle() override { return false; }
  const TKVRKeyboardLayout* CurrentLayout() override { return FLayout.get(); }

private:
  std::unique_ptr<TKVRKeyboardLayout> FLayout;
};

// The X server's keyboard; nil when no display can be reached.
std::unique_ptr<TKVRSystemKeyboard> CreateX11Keyboard();

// The X keycode (evdev code + 8) of a virtual key code; 0 for a code no key produces.
uint8_t X11KeycodeOfVirtualKey(uint16_t code);

class TKVRKeyboard {
public:
  TKVRKeyboard() = delete;

  // ---- Queries ----
  // 1, 2, 4: the mouse-button bits of the shift state; 16, 17, 18: its Shift, Ctrl, Alt bits;
  // every other code: bit 7 of its table entry (code 0 always reads as held).
  static bool IsKeyDown(uint16_t code);
  // The lowest held code from max(from, 1) to 255; 0 when none, or for from 256 and above.
  static uint16_t KeyPressed(int32_t from);
  // The shift-state bits ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle.
  static uint8_t ShiftState();
  static bool IsCapsLockOn();
  static uint8_t KeyTableEntry(uint16_t code);
  static const std::string& KeyName(uint16_t code);
  // The lowest code of that name (case ignored); 0 when none.
  static uint16_t KeyCodeByName(std::string_view name);
  // The character (UTF-8) the key gives in the current layout with the table's Shift, Caps Lock
  // and right Alt (AltGr); empty when it gives none.
  static std::string KeyToChar(uint16_t code);

  // ---- Updates ----
  static void KeyDown(uint16_t code);
  static void KeyUp(uint16_t code);
  // Every entry 0, Caps Lock from the system's toggle.
  static void ResetKeys();
  // The system's state into the table.
  static void ReadSystemKeyState();
  // Releases what the table holds and the system does not; true when anything was released (always,
  // since code 0 reads as held and the system never holds it).
  static bool ReleaseStaleKeys();
  static void UpdateShiftState();

  // ---- Shortcut texts ----
  // Key names joined by "+": the modifier bits of LBUTTON, RBUTTON, MBUTTON, SHIFT, CTRL, ALT and
  // the one other key (0 when the rest names none). False only for a modifier followed by anything
  // but "+" or the end.
  static bool ParseShortcut(std::string_view text, uint8_t& modifiers, uint16_t& key);
  // True, and the name removed, when text starts with name (case ignored) and is either name or
  // continues with "+".
  static bool StripKeyPrefix(std::string& text, std::string_view name);

  // ---- The system keyboard ----
  // Replaces the system keyboard (nil: the default is made again on the next use).
  static void SetSystemKeyboard(std::unique_ptr<TKVRSystemKeyboard> keyboard);
  static TKVRSystemKeyboard& SystemKeyboard();
};

}  // namespace kvr
