// The display-mode list, its searches and switching: on a scripted display system, and on the X
// display through XRandR.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/KVRDisplayModes.h"
#include "support/KVRScriptedDisplay.h"

namespace kvr {
namespace {

using TScript = test::TDisplayScript;
using test::VM;

class DisplayModes : public ::testing::Test {
protected:
  // Every switch is accepted.
  DisplayModes() { S.AcceptSwitch = true; }
  void Use() { SetDisplaySystem(std::make_unique<test::TScriptedDisplay>(S)); }
  void TearDown() override { SetDisplaySystem(nullptr); }
  TScript S;
};

TEST_F(DisplayModes, ListStartsWithDesktopAndHoldsTheScreensModes) {
  S.Modes = {VM(800, 600, 32, 60), VM(1024, 768, 32, 60), VM(1024, 768, 32, 60), VM(1024, 768, 32, 75)};
  Use();
  EnumerateVideoModes();
  const auto& L = DisplayModeList();
  ASSERT_EQ(L.size(), 4u);  // the duplicate is dropped; no classic modes fit the screen
  EXPECT_EQ(L[0].Caption, "default");
  EXPECT_EQ(L[0].PixelsWide, 1024);
  EXPECT_EQ(L[0].BitsPerPixel, 32);
  EXPECT_EQ(L[1].Caption, "800 x 600, 32 bpp");
  EXPECT_EQ(L[2].RefreshHz, 60);
  EXPECT_EQ(L[3].RefreshHz, 75);
  // The current mode is listed from index 1, so full screen at the desktop size finds it.
  EXPECT_EQ(FindVideoMode(1024, 768, 32, 0), 3);  // the later of two equal ones wins
  EXPECT_EQ(FindVideoMode(1024, 768, 32, 60), 2);  // an exact frequency ends the search
  EXPECT_EQ(FindVideoMode(640, 480, 16, 0), 1);    // the smallest that is at least as large
  EXPECT_EQ(FindVideoMode(1280, 1024, 32, 0), 0);  // none fits: never the desktop entry
  EXPECT_EQ(FindVideoMode(800, 600, 64, 0), 0);
}

TEST_F(DisplayModes, ClassicModesOnlyWhenTheProbeIsRefused) {
  S.Modes = {VM(640, 480, 32, 60)};
  S.Extra = {VM(320, 200, 16, 0), VM(512, 384, 24, 0), VM(512, 384, 32, 0)};
  Use();
  EnumerateVideoModes();
  const auto& L = DisplayModeList();
  ASSERT_EQ(L.size(), 4u);  // 512 x 384 at 32 bits is not among the classic modes
  EXPECT_EQ(L[2].Caption, "320 x 200, 16 bpp");
  EXPECT_EQ(L[3].Caption, "512 x 384, 24 bpp");

  SetDisplaySystem(nullptr);
  S.AcceptAll = true;  // accepts 42 x 37 at 8 bits: it does not really test
  Use();
  EnumerateVideoModes();
  EXPECT_EQ(DisplayModeList().size(), 2u);
}

TEST_F(DisplayModes, SwitchCapsTheRateAndRestores) {
  S.Modes = {VM(800, 600, 32, 85), VM(1024, 768, 32, 0)};
  Use();
  struct Case {
    int Index, Rate, Width, AskedRate;
  };
  const Case Cases[] = {{1, 100, 800, 85}, {1, 0, 800, 85}, {1, 70, 800, 70}, {2, 0, 1024, 0}, {2, 60, 1024, 60}};
  for (const Case& C : Cases) {
    S.Switches.clear();
    ASSERT_TRUE(SwitchVideoMode(C.Index, C.Rate));
    ASSERT_EQ(S.Switches.size(), 1u);
    EXPECT_EQ(S.Switches[0], std::make_pair(C.Width, C.AskedRate)) << C.Index << " " << C.Rate;
    EXPECT_EQ(SwitchedModeIndex(), C.Index);
  }
  EXPECT_FALSE(SwitchVideoMode(3, 0));
  EXPECT_FALSE(SwitchVideoMode(-1, 0));
  RestoreDesktopVideoMode();
  EXPECT_EQ(SwitchedModeIndex(), 0);
  EXPECT_EQ(S.Restores, 1);
  // Freeing the list while switched puts the desktop mode back.
  SwitchVideoMode(1, 0);
  FreeVideoModes();
  EXPECT_EQ(S.Restores, 2);
  EXPECT_EQ(SwitchedModeIndex(), 0);
}

TEST(XRandRDisplayModes, CurrentModeIsListedAndSwitchable) {
  Display* D = XOpenDisplay(nullptr);
  if (!D) GTEST_SKIP() << "no X display";
  // The connection stays open: an X server without -noreset restarts when its last client leaves.
  const int W = DisplayWidth(D, DefaultScreen(D)), H = DisplayHeight(D, DefaultScreen(D));
  SetDisplaySystem(CreateXRandRDisplaySystem());
  EnumerateVideoModes();
  const auto& L = DisplayModeList();
  ASSERT_GE(L.size(), 2u);
  EXPECT_EQ(L[0].Caption, "default");
  EXPECT_EQ(L[0].PixelsWide, W);
  EXPECT_EQ(L[0].PixelsHigh, H);
  const int Index = FindVideoMode(W, H, L[0].BitsPerPixel, 0);
  ASSERT_GT(Index, 0);
  EXPECT_EQ(L[Index].PixelsWide, W);
  EXPECT_EQ(L[Index].PixelsHigh, H);
  EXPECT_TRUE(SwitchVideoMode(Index, 0));
  EXPECT_EQ(SwitchedModeIndex(), Index);
  RestoreDesktopVideoMode();
  EXPECT_EQ(SwitchedModeIndex(), 0);
  SetDisplaySystem(nullptr);
  XCloseDisplay(D);
}

}  // namespace
}  // namespace kvr
