// The Qt side of core's platform interface, on Qt's offscreen platform (no display needed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <cstdlib>

#include "core/platform/KVRCrossPlatform.h"
#include "platform/KVRQtPlatformUI.h"

namespace kvr {
namespace {

TEST(QtPlatformUI, ScreenCursorAndSystemColours) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int Argc = 1;
  char Name[] = "test";
  char* Argv[] = {Name, nullptr};
  QApplication App(Argc, Argv);
  InstallQtPlatformUI();
  EXPECT_GT(GetScreenWidth(), 0);
  EXPECT_GT(GetScreenHeight(), 0);
  EXPECT_GT(GetCurrentColorDepth(), 0);
  const QColor Base = QApplication::palette().color(QPalette::Base);
  const int32_t Window = ResolveSystemColor(static_cast<int32_t>(0x80000005u));
  EXPECT_EQ(RedOfColor(Window), Base.red());
  EXPECT_EQ(GreenOfColor(Window), Base.green());
  EXPECT_EQ(BlueOfColor(Window), Base.blue());
  // The display counter: hidden after one hide, shown again only after as many shows.
  ShowMouseCursor(false);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BlankCursor);
  ShowMouseCursor(false);
  ShowMouseCursor(true);
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ShowMouseCursor(true);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // With the application there, the settings file follows the program's name.
  EXPECT_EQ(GetSettingsFileName(), "test_platform.ini");
  SetPlatformUI(nullptr);
}

}  // namespace
}  // namespace kvr
