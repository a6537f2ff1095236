#pragma once
// The process's Qt application on the X display, for tests that need windows: made at the first call.
#include <cstdlib>

namespace kvr::test {

// False without a display (the caller skips); TApp is QGuiApplication or QApplication.
template <class TApp>
bool HaveQtApp() {
  static const bool Ok = [] {
    if (!std::getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int Argc = 1;
    static char Name[] = "test";
    static char* Argv[] = {Name, nullptr};
    new TApp(Argc, Argv);
    return true;
  }();
  return Ok;
}

}  // namespace kvr::test

namespace kvr::test {

// The process's Qt application on the offscreen platform, for tests that need the toolkit's
// pictures and cursors but no display: made at the first call.
template <class TApp>
void HaveOffscreenQtApp() {
  static const bool Made = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int Argc = 1;
    static char Name[] = "test";
    static char* Argv[] = {Name, nullptr};
    new TApp(Argc, Argv);
    return true;
  }();
  (void)Made;
}

}  // namespace kvr::test
