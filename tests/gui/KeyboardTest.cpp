#include <gtest/gtest.h>

#include <array>

#include "gui/KVRKeyboard.h"

using namespace kvr;

namespace {

// A system keyboard whose state the test sets; no layout.
class TFixedSystem : public TKVRSystemKeyboard {
public:
  // One byte for each key code; a test sets 128 to have the system report that key as held.
  std::array<uint8_t, 256> State{};
  bool Caps = false;
  bool ReadKeyState(std::array<uint8_t, 256>& state) override {
    state = State;
    return true;
  }
  bool CapsLockToggle() override { return Caps; }
  const TKVRKeyboardLayout* CurrentLayout() override { return nullptr; }
};

class Keyboard : public ::testing::Test {
protected:
  void SetUp() override {
    auto system = std::make_unique<TFixedSystem>();
    // The raw pointer is taken before the move, as ownership then passes to TKVRKeyboard. It may
    // be used just until another system keyboard is installed.
    System = system.get();
    TKVRKeyboard::SetSystemKeyboard(std::move(system));
    // The reset comes after the new system keyboard is in place because it takes the Caps Lock
    // state from it.
    TKVRKeyboard::ResetKeys();
  }
  void TearDown() override {
    TKVRKeyboard::ResetKeys();
    TKVRKeyboard::SetSystemKeyboard(nullptr);
  }
  TFixedSystem* System = nullptr;
};

}  // namespace

TEST_F(Keyboard, KeyNames) {
  const std::pair<uint16_t, const char*> names[] = {
      {1, "LBUTTON"}, {8, "BACK"},  {13, "RETURN"}, {17, "CTRL"},   {48, "0"},     {57, "9"},
      {65, "A"},      {90, "Z"},    {96, "NUM0"},   {105, "NUM9"},  {112, "F1"},   {135, "F24"},
      {107, "ADD"},   {165, "RALT"}, {186, ";"},    {220, "\\"},    {222, "'"}};
  for (const auto& [code, name] : names) EXPECT_EQ(TKVRKeyboard::KeyName(code), name) << code;
  // Unnamed codes hold one character of code 0, which no name lookup finds.
  EXPECT_EQ(TKVRKeyboard::KeyName(3), std::string(1, '\0'));
  // Codes beyond the table wrap to their low byte: 256 + 65 is read as 65.
  EXPECT_EQ(TKVRKeyboard::KeyName(256 + 65), "A");
  EXPECT_EQ(TKVRKeyboard::KeyCodeByName("num5"), 101);
  EXPECT_EQ(TKVRKeyboard::KeyCodeByName(""), 0);
  EXPECT_EQ(TKVRKeyboard::KeyCodeByName("f10"), 121);
  EXPECT_EQ(TKVRKeyboard::KeyCodeByName("nokey"), 0);
}

// The modifier bits are 1 Shift, 2 Alt, 4 Ctrl, 8 left, 16 right and 32 middle button, so Ctrl and
// Shift give 5. If no key follows the last modifier, that modifier is also the key: "CTRL" gives 4
// and key 17. An unknown word gives key 0 and still answers true.
TEST_F(Keyboard, ParseShortcut) {
  struct TCase {
    const char* Text;
    bool Ok;
    uint8_t Modifiers;
    uint16_t Key;
  } cases[] = {
      {"ctrl+shift+a", true, 5, 65},  {"CTRL", true, 4, 17},        {"CTRL+", true, 4, 17},
      {"CTRL+word", true, 4, 0},      {"F10", true, 0, 121},         {"F1", true, 0, 112},
      {"ALT+ADD", true, 2, 107},      {"A", true, 0, 65},            {"LBUTTON+RBUTTON", true, 24, 2},
      {"SHIFT+CTRL+ALT+LBUTTON+RBUTTON+MBUTTON", true, 63, 4},       {"", true, 0, 0},
      {"CTRLX", true, 0, 0},          {"shift+num5", true, 1, 101},
  };
  for (const TCase& c : cases) {
    // 99 is no expected result, so an output the parser failed to write would show up.
    uint8_t modifiers = 99;
    uint16_t key = 99;
    EXPECT_EQ(TKVRKeyboard::ParseShortcut(c.Text, modifiers, key), c.Ok) << c.Text;
    EXPECT_EQ(modifiers, c.Modifiers) << c.Text;
    EXPECT_EQ(key, c.Key) << c.Text;
  }
}

TEST_F(Keyboard, StripKeyPrefix) {
  std::string text = "F10+A";
  // A prefix counts just when it is a whole key name. F1 is refused because a 0 follows it,
  // otherwise F10 would be read as F1 with rest text; likewise A is not taken from ADD. A refusal
  // leaves the text as it was.
  EXPECT_FALSE(TKVRKeyboard::StripKeyPrefix(text, "F1"));
  EXPECT_TRUE(TKVRKeyboard::StripKeyPrefix(text, "f10"));
  EXPECT_EQ(text, "+A");
  text = "ADD";
  EXPECT_FALSE(TKVRKeyboard::StripKeyPrefix(text, "A"));
  EXPECT_EQ(text, "ADD");
}

TEST_F(Keyboard, TableAndShiftState) {
  // Code 0 reads as held even in an empty table, but KeyPressed uses 0 as its answer for no key.
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(0));
  EXPECT_EQ(TKVRKeyboard::KeyPressed(0), 0);
  EXPECT_EQ(TKVRKeyboard::KeyPressed(256), 0);
  TKVRKeyboard::KeyDown(17);
  TKVRKeyboard::KeyDown(65);
  TKVRKeyboard::KeyDown(1);
  EXPECT_EQ(TKVRKeyboard::ShiftState(), ssCtrl | ssLeft);
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(17));
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(1));
  // Starting again one past the last answer walks through the held keys in ascending order: 0
  // gives 1, 2 gives 17 and 18 gives 65.
  EXPECT_EQ(TKVRKeyboard::KeyPressed(0), 1);
  EXPECT_EQ(TKVRKeyboard::KeyPressed(2), 17);
  EXPECT_EQ(TKVRKeyboard::KeyPressed(18), 65);
  TKVRKeyboard::KeyUp(17);
  EXPECT_FALSE(TKVRKeyboard::IsKeyDown(17));
  EXPECT_EQ(TKVRKeyboard::ShiftState(), ssLeft);
}

TEST_F(Keyboard, CapsLockTogglesOncePerPress) {
  EXPECT_FALSE(TKVRKeyboard::IsCapsLockOn());
  TKVRKeyboard::KeyDown(20);
  // A second KeyDown without a KeyUp is a key repeat and must not toggle again. The entry is then
  // 128 + 1 = 129; releasing leaves 1, and the next press clears the toggle and gives 128.
  TKVRKeyboard::KeyDown(20);
  EXPECT_TRUE(TKVRKeyboard::IsCapsLockOn());
  EXPECT_EQ(TKVRKeyboard::KeyTableEntry(20), 129);
  TKVRKeyboard::KeyUp(20);
  EXPECT_EQ(TKVRKeyboard::KeyTableEntry(20), 1);
  TKVRKeyboard::KeyDown(20);
  EXPECT_EQ(TKVRKeyboard::KeyTableEntry(20), 128);
  TKVRKeyboard::KeyUp(20);
  EXPECT_FALSE(TKVRKeyboard::IsCapsLockOn());
  System->Caps = true;
  TKVRKeyboard::ResetKeys();
  EXPECT_TRUE(TKVRKeyboard::IsCapsLockOn());
}

TEST_F(Keyboard, ReleaseStaleKeys) {
  TKVRKeyboard::KeyDown(16);
  TKVRKeyboard::KeyDown(1);
  TKVRKeyboard::KeyDown(65);
  TKVRKeyboard::KeyDown(66);
  // The system holds codes 1 and 66 alone, so of the four keys in the table 16 and 65 are stale
  // and get released. The shift state follows and loses Shift.
  System->State[1] = 128;
  System->State[66] = 128;
  // Code 0 reads as held and the system never holds it, so the answer is always true.
  EXPECT_TRUE(TKVRKeyboard::ReleaseStaleKeys());
  EXPECT_FALSE(TKVRKeyboard::IsKeyDown(16));
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(1));
  EXPECT_FALSE(TKVRKeyboard::IsKeyDown(65));
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(66));
  EXPECT_EQ(TKVRKeyboard::ShiftState(), ssLeft);
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(0));
  // The system's state read into the table.
  System->State[70] = 128;
  TKVRKeyboard::ReadSystemKeyState();
  EXPECT_TRUE(TKVRKeyboard::IsKeyDown(70));
  EXPECT_FALSE(TKVRKeyboard::IsKeyDown(66 + 100));
}

TEST_F(Keyboard, KeyToCharFollowsTheLayout) {
  auto us = TKVRKeyboardLayout::FromNames("us");
  auto de = TKVRKeyboardLayout::FromNames("de");
  ASSERT_TRUE(us && de);
  // The key at the place of Y on a US keyboard gives Z on a German one.
  EXPECT_EQ(us->KeyText(89, false, false, false), "y");
  EXPECT_EQ(de->KeyText(89, false, false, false), "z");
  EXPECT_EQ(de->KeyText(186, false, false, false), "\xC3\xB6");  // o umlaut, two bytes
  // The first flag is Shift and the last one AltGr. The same key with Shift gives a different sign
  // on each layout.
  EXPECT_EQ(us->KeyText(50, true, false, false), "@");
  EXPECT_EQ(de->KeyText(50, true, false, false), "\"");
  EXPECT_EQ(de->KeyText(81, false, false, true), "@");  // AltGr+Q
  EXPECT_EQ(us->KeyText(112, false, false, false), "");
  EXPECT_EQ(us->KeyText(97, false, false, false), "1");  // the keypad with Num Lock on

  // Installing this keyboard replaces the fixture's one, so System is not used from here on.
  TKVRKeyboard::SetSystemKeyboard(std::make_unique<TKVRTableKeyboard>(TKVRKeyboardLayout::FromNames("de")));
  EXPECT_EQ(TKVRKeyboard::KeyToChar(89), "z");
  TKVRKeyboard::KeyDown(20);
  TKVRKeyboard::KeyUp(20);
  EXPECT_EQ(TKVRKeyboard::KeyToChar(89), "Z");
  EXPECT_EQ(TKVRKeyboard::KeyToChar(186), "\xC3\x96");
  // Shift while Caps Lock is on turns the letter back to lower case.
  TKVRKeyboard::KeyDown(16);
  EXPECT_EQ(TKVRKeyboard::KeyToChar(89), "z");
}
