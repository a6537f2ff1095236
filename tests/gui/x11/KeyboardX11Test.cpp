// The X server's keyboard: its key state, lock state and layout as the keyboard model reads them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "gui/KVRKeyboard.h"

using namespace kvr;

TEST(KeyboardX11, ReadsTheServersStateAndLayout) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  std::unique_ptr<TKVRSystemKeyboard> x = CreateX11Keyboard();
  ASSERT_TRUE(x);
  std::array<uint8_t, 256> state;
  state.fill(0xEE);
  ASSERT_TRUE(x->ReadKeyState(state));
  // Nobody types on the test server: nothing is held and Caps Lock is off.
  for (size_t c = 0; c < state.size(); ++c) EXPECT_EQ(state[c], 0) << c;
  EXPECT_FALSE(x->CapsLockToggle());
  ASSERT_TRUE(x->CurrentLayout());
  EXPECT_EQ(x->CurrentLayout()->KeyText(65, false, false, false), "a");
  EXPECT_EQ(x->CurrentLayout()->KeyText(65, true, false, false), "A");
  // Through the keyboard model, whose table stands for the shift state.
  TKVRKeyboard::SetSystemKeyboard(std::move(x));
  TKVRKeyboard::ResetKeys();
  EXPECT_FALSE(TKVRKeyboard::IsCapsLockOn());
  TKVRKeyboard::KeyDown(65);
  EXPECT_TRUE(TKVRKeyboard::ReleaseStaleKeys());
  EXPECT_FALSE(TKVRKeyboard::IsKeyDown(65));
  TKVRKeyboard::SetSystemKeyboard(nullptr);
}
