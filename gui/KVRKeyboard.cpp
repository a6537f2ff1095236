/*
 * Keeps a process-wide table of 256 key states by virtual key code and answers questions about it.
 * Presses and releases change table entries, after which the shift bits are derived again from the
 * entries, so queries for modifiers and mouse buttons read the derived byte and not the table. A
 * replaceable system keyboard, created on first use, supplies what the table lacks: real key
 * states, the Caps Lock toggle and a layout for turning codes into text. Two fixed maps connect
 * the codes with names for shortcut parsing and with Linux input codes for xkbcommon and the X
 * server.
 */
#include "gui/KVRKeyboard.h"

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/rtl/RtlStrings.h"

namespace kvr {

namespace {

constexpr uint16_t KCapsLock = 20;

// Shift is derived from Table by UpdateShiftState; code that changes entry 1, 2, 4, 16, 17 or 18
// directly must call it, or IsKeyDown keeps answering from the old bits.
struct TKeyboardModule {
  std::array<uint8_t, 256> Table{};
  uint8_t Shift = 0;
  std::array<std::string, 256> Names;
  std::unique_ptr<TKVRSystemKeyboard> System;
};

TKeyboardModule& Module() {
  // Never deleted, so the table, the names and the system keyboard stay usable while other static
  // objects are destroyed at exit.
  static TKeyboardModule* m = [] {
    auto* module = new TKeyboardModule();
    auto& n = module->Names;
    // Codes without a name get a single NUL character rather than an empty string, so looking up
    // an empty name matches none of them and KeyCodeByName returns 0.
    for (std::string& name : n) name = std::string(1, '\0');
    for (int c = 0; c <= 9; ++c) n[48 + c] = std::string(1, char('0' + c));
    for (int c = 0; c < 26; ++c) n[65 + c] = std::string(1, char('A' + c));
    for (int c = 0; c <= 9; ++c) n[96 + c] = "NUM" + std::to_string(c);
    // F1 lands on code 112 and F24 on 135.
    for (int c = 1; c <= 24; ++c) n[111 + c] = "F" + std::to_string(c);
    const std::pair<int, const char*> named[] = {
        {1, "LBUTTON"},   {2, "RBUTTON"},    {4, "MBUTTON"},  {8, "BACK"},      {9, "TAB"},      {13, "RETURN"},
        {16, "SHIFT"},    {17, "CTRL"},      {18, "ALT"},     {19, "PAUSE"},    {27, "ESCAPE"},  {32, "SPACE"},
        {33, "PGUP"},     {34, "PGDN"},      {35, "END"},     {36, "HOME"},     {37, "LEFT"},    {38, "UP"},
        {39, "RIGHT"},    {40, "DOWN"},      {44, "SNAPSHOT"}, {45, "INS"},     {46, "DEL"},     {91, "LWIN"},
        {92, "RWIN"},     {93, "APPS"},      {106, "MUL"},    {107, "ADD"},     {109, "SUB"},    {110, "DECIMAL"},
        {111, "DIV"},     {144, "NUMLOCK"},  {145, "SCROLL"}, {160, "LSHIFT"},  {161, "RSHIFT"}, {162, "LCONTROL"},
        {163, "RCONTROL"}, {164, "LALT"},    {165, "RALT"},   {186, ";"},       {187, "="},      {188, ","},
        {189, "-"},       {190, "."},        {191, "/"},      {192, "`"},       {219, "["},      {220, "\\"},
        {221, "]"},       {222, "'"}};
    for (const auto& [code, name] : named) n[size_t(code)] = name;
    return module;
  }();
  return *m;
}

// Linux input codes of the keys that produce the virtual key codes (positions of a US keyboard).
const std::array<uint16_t, 256>& EvdevCodes() {
  // Zero marks a code without a key, which X11KeycodeOfVirtualKey relies on. The mouse-button
  // codes 1, 2 and 4 are left at zero because no keyboard key produces them.
  static const std::array<uint16_t, 256> codes = [] {
    std::array<uint16_t, 256> c{};
    const std::pair<int, int> keys[] = {
        {8, KEY_BACKSPACE}, {9, KEY_TAB},         {13, KEY_ENTER},      {16, KEY_LEFTSHIFT},  {17, KEY_LEFTCTRL},
        {18, KEY_LEFTALT},  {19, KEY_PAUSE},      {20, KEY_CAPSLOCK},   {27, KEY_ESC},        {32, KEY_SPACE},
        {33, KEY_PAGEUP},   {34, KEY_PAGEDOWN},   {35, KEY_END},        {36, KEY_HOME},       {37, KEY_LEFT},
        {38, KEY_UP},       {39, KEY_RIGHT},      {40, KEY_DOWN},       {44, KEY_SYSRQ},      {45, KEY_INSERT},
        {46, KEY_DELETE},   {48, KEY_0},          {49, KEY_1},          {50, KEY_2},          {51, KEY_3},
        {52, KEY_4},        {53, KEY_5},          {54, KEY_6},          {55, KEY_7},          {56, KEY_8},
        {57, KEY_9},        {65, KEY_A},          {66, KEY_B},          {67, KEY_C},          {68, KEY_D},
        {69, KEY_E},        {70, KEY_F},          {71, KEY_G},          {72, KEY_H},          {73, KEY_I},
        {74, KEY_J},        {75, KEY_K},          {76, KEY_L},          {77, KEY_M},          {78, KEY_N},
        {79, KEY_O},        {80, KEY_P},          {81, KEY_Q},          {82, KEY_R},          {83, KEY_S},
        {84, KEY_T},        {85, KEY_U},          {86, KEY_V},          {87, KEY_W},          {88, KEY_X},
        {89, KEY_Y},        {90, KEY_Z},          {91, KEY_LEFTMETA},   {92, KEY_RIGHTMETA},  {93, KEY_COMPOSE},
        {96, KEY_KP0},      {97, KEY_KP1},        {98, KEY_KP2},        {99, KEY_KP3},        {100, KEY_KP4},
        {101, KEY_KP5},     {102, KEY_KP6},       {103, KEY_KP7},       {104, KEY_KP8},       {105, KEY_KP9},
        {106, KEY_KPASTERISK}, {107, KEY_KPPLUS}, {109, KEY_KPMINUS},   {110, KEY_KPDOT},     {111, KEY_KPSLASH},
        {112, KEY_F1},      {113, KEY_F2},        {114, KEY_F3},        {115, KEY_F4},        {116, KEY_F5},
        {117, KEY_F6},      {118, KEY_F7},        {119, KEY_F8},        {120, KEY_F9},        {121, KEY_F10},
        {122, KEY_F11},     {123, KEY_F12},       {144, KEY_NUMLOCK},   {145, KEY_SCROLLLOCK}, {160, KEY_LEFTSHIFT},
        {161, KEY_RIGHTSHIFT}, {162, KEY_LEFTCTRL}, {163, KEY_RIGHTCTRL}, {164, KEY_LEFTALT}, {165, KEY_RIGHTALT},
        {186, KEY_SEMICOLON}, {187, KEY_EQUAL},   {188, KEY_COMMA},     {189, KEY_MINUS},     {190, KEY_DOT},
        {191, KEY_SLASH},   {192, KEY_GRAVE},     {219, KEY_LEFTBRACE}, {220, KEY_BACKSLASH}, {221, KEY_RIGHTBRACE},
        {222, KEY_APOSTROPHE}, {226, KEY_102ND}};
    for (const auto& [vk, evdev] : keys) c[size_t(vk)] = uint16_t(evdev);
    // F13 to F24 have consecutive input codes, so they are computed: f = 13 stores KEY_F13 at 124,
    // f = 24 stores KEY_F24 at 135.
    for (int f = 13; f <= 24; ++f) c[size_t(111 + f)] = uint16_t(KEY_F13 + f - 13);
    return c;
  }();
  return codes;
}

constexpr uint8_t KHeld = 128;

}  // namespace

uint8_t X11KeycodeOfVirtualKey(uint16_t code) {
  const uint16_t evdev = code < 256 ? EvdevCodes()[code] : 0;
  // X keycodes are the input codes shifted by 8, so KEY_A (30) becomes 38. A sum that does not fit
  // eight bits gives 0, the same answer as for an unmapped code.
  return evdev && evdev + 8 < 256 ? uint8_t(evdev + 8) : 0;
}

// ---- Layouts ------------------------------------------------------------------------------------------

TKVRKeyboardLayout::~TKVRKeyboardLayout() {
  xkb_keymap_unref(FKeymap);
  xkb_context_unref(FContext);
}

std::unique_ptr<TKVRKeyboardLayout> TKVRKeyboardLayout::FromNames(const std::string& layout,
                                                                  const std::string& variant) {
  // The flag keeps the XKB_DEFAULT_ environment variables from influencing the keymap, so the same
  // names mean the same layout on each machine with the same keymap data.
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!context) return nullptr;
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  // The layout takes over both references and releases them in its destructor; that is why the
  // failure path above has to release the context itself.
  return std::unique_ptr<TKVRKeyboardLayout>(new TKVRKeyboardLayout(context, keymap));
}

std::unique_ptr<TKVRKeyboardLayout> TKVRKeyboardLayout::FromKeymap(xkb_context* context, xkb_keymap* keymap) {
  if (!keymap) return nullptr;
  // Adds a reference of its own to the context but takes over the caller's keymap reference, so
  // the caller still releases its context and must not release the keymap.
  return std::unique_ptr<TKVRKeyboardLayout>(new TKVRKeyboardLayout(xkb_context_ref(context), keymap));
}

std::string TKVRKeyboardLayout::KeyText(uint16_t code, bool shift, bool capsLock, bool altGr) const {
  const uint8_t keycode = X11KeycodeOfVirtualKey(code);
  if (!keycode) return {};
  // A fresh state for each call keeps modifiers of one query from leaking into the next.
  xkb_state* state = xkb_state_new(FKeymap);
  if (!state) return {};
  // The modifiers come from pressing their keys, so each layout maps them as it does (right Alt is
  // the third level on most layouts, plain Alt on a few). Num Lock is on: the keypad's number codes
  // exist only then.
  const auto tap = [&](uint16_t vk) {
    xkb_state_update_key(state, X11KeycodeOfVirtualKey(vk), XKB_KEY_DOWN);
    xkb_state_update_key(state, X11KeycodeOfVirtualKey(vk), XKB_KEY_UP);
  };
  tap(144);
  // Caps Lock is pressed and released because its lock outlives the key, whereas Shift and right
  // Alt below stay down since they act only while held.
  if (capsLock) tap(KCapsLock);
  if (shift) xkb_state_update_key(state, X11KeycodeOfVirtualKey(160), XKB_KEY_DOWN);
  if (altGr) xkb_state_update_key(state, X11KeycodeOfVirtualKey(165), XKB_KEY_DOWN);
  char buffer[64];
  const int n = xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
  xkb_state_unref(state);
  // xkbcommon returns the length the text needs, even when the buffer was too small; such a cut
  // text is dropped rather than returned in part.
  return n > 0 && size_t(n) < sizeof buffer ? std::string(buffer, size_t(n)) : std::string();
}

// ---- System keyboards -----------------------------------------------------------------------------------

TKVRTableKeyboard::TKVRTableKeyboard(std::unique_ptr<TKVRKeyboardLayout> layout) : FLayout(std::move(layout)) {
  if (!FLayout) FLayout = TKVRKeyboardLayout::FromNames("us");
}

bool TKVRTableKeyboard::ReadKeyState(std::array<uint8_t, 256>& state) {
  (void)state;
  return false;
}

namespace {

// Owns the connection and one context reference. Without a keymap from the server FLayout stays
// null: key states can still be read, but Caps Lock reports off and no layout is offered.
class TX11Keyboard : public TKVRSystemKeyboard {
public:
  TX11Keyboard(xcb_connection_t* connection, int32_t device, xkb_context* context)
      : FConnection(connection), FDevice(device), FContext(context) {
    FLayout = TKVRKeyboardLayout::FromKeymap(
        context, xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  ~TX11Keyboard() override {
    // The layout goes first because it holds its own keymap and context references; the connection
    // is closed last.
    FLayout.reset();
    xkb_context_unref(FContext);
    xcb_disconnect(FConnection);
  }

  bool ReadKeyState(std::array<uint8_t, 256>& state) override {
    xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(FConnection, xcb_query_keymap(FConnection), nullptr);
    // Returning before the fill leaves the caller's array as it was.
    if (!keys) return false;
    const auto held = [&](uint16_t vk) {
      const uint8_t k = X11KeycodeOfVirtualKey(vk);
      // The reply is a bit field of 256 keycodes: keycode 38 is bit 6 of byte 4. Keycode 0 means
      // that no key exists and counts as not held.
      return k && (keys->keys[k / 8] & (1u << (k % 8))) != 0;
    };
    state.fill(0);
    for (uint16_t vk = 1; vk < 256; ++vk)
      if (held(vk)) state[vk] = KHeld;
    // The generic modifier codes stand for either side.
    const uint16_t sides[3][3] = {{16, 160, 161}, {17, 162, 163}, {18, 164, 165}};
    // The loop above saw only the left key for 16, 17 and 18, since the key map gives them the
    // left codes; this also counts the right one.
    for (const auto& s : sides) state[s[0]] = held(s[1]) || held(s[2]) ? KHeld : 0;
    free(keys);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    if (screen) {
      if (xcb_query_pointer_reply_t* p =
              xcb_query_pointer_reply(FConnection, xcb_query_pointer(FConnection, screen->root), nullptr)) {
        // X numbers the middle button 2 and the right button 3, while the virtual key codes are 4
        // for middle and 2 for right, hence the crossing.
        state[1] = (p->mask & XCB_BUTTON_MASK_1) ? KHeld : 0;
        state[4] = (p->mask & XCB_BUTTON_MASK_2) ? KHeld : 0;
        state[2] = (p->mask & XCB_BUTTON_MASK_3) ? KHeld : 0;
        free(p);
      }
    }
    // The Caps Lock entry carries two facts: bit 7 says the key is held, bit 0 that the lock is
    // on.
    state[KCapsLock] = uint8_t((state[KCapsLock] & KHeld) | (CapsLockToggle() ? 1 : 0));
    return true;
  }

  // One request to the server: the lock state against the keymap read at the start.
  bool CapsLockToggle() override {
    if (!FLayout) return false;
    xkb_state* state = xkb_x11_state_new_from_device(FLayout->Keymap(), FConnection, FDevice);
    // The name lookup returns 1, 0 or -1 for an unknown modifier, so only a positive result counts
    // as on.
    const bool on = state && xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    if (state) xkb_state_unref(state);
    return on;
  }

  const TKVRKeyboardLayout* CurrentLayout() override { return FLayout.get(); }

private:
  xcb_connection_t* FConnection;
  int32_t FDevice;
  xkb_context* FContext;
  std::unique_ptr<TKVRKeyboardLayout> FLayout;
};

}  // namespace

std::unique_ptr<TKVRSystemKeyboard> CreateX11Keyboard() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!connection || xcb_connection_has_error(connection)) {
    // A failed xcb_connect still returns an object, which has to be disconnected to release it.
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  // The XKB extension must be set up on the connection before the device, keymap and state calls
  // work. From here on each failure closes the connection, and success hands it to the keyboard
  // object.
  const int ok = xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                             XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
  const int32_t device = ok ? xkb_x11_get_core_keyboard_device_id(connection) : -1;
  xkb_context* context = device >= 0 ? xkb_context_new(XKB_CONTEXT_NO_FLAGS) : nullptr;
  if (!context) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<TX11Keyboard>(connection, device, context);
}

// ---- The keyboard model ------------------------------------------------------------------------------

void TKVRKeyboard::SetSystemKeyboard(std::unique_ptr<TKVRSystemKeyboard> keyboard) {
  Module().System = std::move(keyboard);
}

// Once the table keyboard has been chosen it stays, and the display is not tried again until
// SetSystemKeyboard is given null. The reference is valid until the system keyboard is replaced.
TKVRSystemKeyboard& TKVRKeyboard::SystemKeyboard() {
  TKeyboardModule& m = Module();
  if (!m.System) m.System = CreateX11Keyboard();
  if (!m.System) m.System = std::make_unique<TKVRTableKeyboard>();
  return *m.System;
}

bool TKVRKeyboard::IsKeyDown(uint16_t code) {
  const TKeyboardModule& m = Module();
  switch (code) {
    case 1: return (m.Shift & ssLeft) != 0;
    case 2: return (m.Shift & ssRight) != 0;
    case 4: return (m.Shift & ssMiddle) != 0;
    case 16: return (m.Shift & ssShift) != 0;
    case 17: return (m.Shift & ssCtrl) != 0;
    case 18: return (m.Shift & ssAlt) != 0;
    default: return (m.Table[code & 255] & KHeld) != 0;
  }
}

uint16_t TKVRKeyboard::KeyPressed(int32_t from) {
  if (from >= 256) return 0;
  const TKeyboardModule& m = Module();
  // Starts at 1 at the lowest because entry 0 is permanently marked held. Mouse buttons count too:
  // with the left button and A down, a search from 1 finds 1 and a search from 32 finds 65.
  for (int32_t c = std::max(from, 1); c <= 255; ++c)
    if (m.Table[size_t(c)] & KHeld) return uint16_t(c);
  return 0;
}

uint8_t TKVRKeyboard::ShiftState() { return Module().Shift; }
bool TKVRKeyboard::IsCapsLockOn() { return (Module().Table[KCapsLock] & 1) != 0; }
uint8_t TKVRKeyboard::KeyTableEntry(uint16_t code) { return Module().Table[code & 255]; }
const std::string& TKVRKeyboard::KeyName(uint16_t code) { return Module().Names[code & 255]; }

uint16_t TKVRKeyboard::KeyCodeByName(std::string_view name) {
  const auto& names = Module().Names;
  for (size_t c = 0; c < names.size(); ++c)
    if (SameText(names[c], name)) return uint16_t(c);
  return 0;
}

std::string TKVRKeyboard::KeyToChar(uint16_t code) {
  const TKVRKeyboardLayout* layout = SystemKeyboard().CurrentLayout();
  if (!layout) return {};
  const auto& t = Module().Table;
  // The side-specific codes are tested as well, since KeyDown(160) sets entry 160 alone and leaves
  // the generic entry 16 untouched.
  const bool shift = IsKeyDown(16) || (t[160] & KHeld) || (t[161] & KHeld);
  return layout->KeyText(code, shift, IsCapsLockOn(), (t[165] & KHeld) != 0);
}

void TKVRKeyboard::KeyDown(uint16_t code) {
  auto& t = Module().Table;
  code &= 255;
  if (code == KCapsLock) {
    // The toggle flips only on the change from released to held, so auto-repeated messages do not
    // flip it again. From 0 the entry goes to 129 on press, 1 on release, 128 on the next press
    // and 0 on release.
    if (!(t[KCapsLock] & KHeld)) t[KCapsLock] = uint8_t(KHeld | ((t[KCapsLock] & 1) ^ 1));
  } else {
    t[code] = KHeld;
  }
  UpdateShiftState();
}

void TKVRKeyboard::KeyUp(uint16_t code) {
  auto& t = Module().Table;
  code &= 255;
  // Releasing Caps Lock clears the held bit but keeps the lock bit.
  t[code] = code == KCapsLock ? uint8_t(t[KCapsLock] & 1) : 0;
  UpdateShiftState();
}

void TKVRKeyboard::ResetKeys() {
  auto& t = Module().Table;
  t.fill(0);
  t[KCapsLock] = SystemKeyboard().CapsLockToggle() ? 1 : 0;
  UpdateShiftState();
}

void TKVRKeyboard::ReadSystemKeyState() {
  std::array<uint8_t, 256> state{};
  // A failed read keeps the table as it is.
  if (SystemKeyboard().ReadKeyState(state)) Module().Table = state;
  UpdateShiftState();
}

bool TKVRKeyboard::ReleaseStaleKeys() {
  TKeyboardModule& m = Module();
  // Without a readable system state the table stands for it; the system never holds code 0.
  std::array<uint8_t, 256> system = m.Table;
  // The failed reader may have written into the array, so the table is copied again; then nothing
  // but code 0 can look stale.
  if (!SystemKeyboard().ReadKeyState(system)) system = m.Table;
  system[0] = 0;
  bool released = false;
  // The codes below 32 include those behind the shift bits and Caps Lock, so they go through
  // KeyUp, which derives the bits again and keeps the lock.
  for (uint16_t c = 0; c < 32; ++c)
    if (IsKeyDown(c) && !(system[c] & KHeld)) {
      KeyUp(c);
      released = true;
    }
  // No shift bit depends on codes from 32 up, so clearing the entry is enough.
  for (size_t c = 32; c < 256; ++c)
    if ((m.Table[c] & KHeld) && !(system[c] & KHeld)) {
      m.Table[c] = 0;
      released = true;
    }
  return released;
}

void TKVRKeyboard::UpdateShiftState() {
  TKeyboardModule& m = Module();
  auto& t = m.Table;
  // Restored on each update, which makes code 0 read as held even after KeyUp(0).
  t[0] = KHeld;
  t[KCapsLock] &= KHeld | 1;
  uint8_t s = 0;
  if (t[16] & KHeld) s |= ssShift;
  if (t[17] & KHeld) s |= ssCtrl;
  if (t[18] & KHeld) s |= ssAlt;
  if (t[1] & KHeld) s |= ssLeft;
  if (t[2] & KHeld) s |= ssRight;
  if (t[4] & KHeld) s |= ssMiddle;
  m.Shift = s;
}

bool TKVRKeyboard::StripKeyPrefix(std::string& text, std::string_view name) {
  if (name.empty() || text.size() < name.size() || !SameText(std::string_view(text).substr(0, name.size()), name))
    return false;
  // A name must end at "+" or at the end of the text, so "F1" does not match "F12". The "+" itself
  // stays: "CTRL+A" becomes "+A".
  if (text.size() != name.size() && text[name.size()] != '+') return false;
  text.erase(0, name.size());
  return true;
}

// Takes one name per round from the front. "CTRL+ALT+F5" gives the Ctrl bit, then the Alt bit,
// then key 116, which ends the parse.
bool TKVRKeyboard::ParseShortcut(std::string_view text, uint8_t& modifiers, uint16_t& key) {
  modifiers = 0;
  key = 0;
  std::string rest = UpperCase(std::string(text));
  const auto& names = Module().Names;
  const std::pair<uint16_t, uint8_t> modifierBits[] = {{1, ssLeft},  {2, ssRight},
                                                       {4, ssMiddle}, {16, ssShift},
                                                       {17, ssCtrl},       {18, ssAlt}};
  for (;;) {
    uint16_t found = 0;
    bool any = false;
    for (size_t c = 0; c < names.size() && !any; ++c)
      if (StripKeyPrefix(rest, names[c])) found = uint16_t(c), any = true;
    // An unknown name is no error: "CTRL+XYZ" returns true with the Ctrl bit and key 0.
    if (!any) return true;
    uint8_t bit = 0;
    for (const auto& [code, b] : modifierBits)
      if (code == found) bit = b;
    if (!bit) {
      key = found;
      return true;
    }
    modifiers |= bit;
    // A modifier that ends the text, with or without a trailing "+", is also reported as the key:
    // "CTRL" gives the Ctrl bit and key 17.
    if (rest.size() < 2) {
      key = found;
      return true;
    }
    if (rest[0] != '+') return false;
    rest.erase(0, 1);
  }
}

}  // namespace kvr
