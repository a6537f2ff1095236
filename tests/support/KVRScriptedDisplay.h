#pragma once
// A display system that answers from a script and records the switches asked of it, for tests of
// display modes and full screen without changing the real screen.
#include <utility>
#include <vector>

#include "platform/KVRDisplayModes.h"

namespace kvr::test {

inline TVideoMode VM(int W, int H, int Bits, int Hz) {
  TVideoMode M;
  M.PixelsWide = static_cast<uint16_t>(W);
  M.PixelsHigh = static_cast<uint16_t>(H);
  M.BitsPerPixel = static_cast<uint8_t>(Bits);
  M.RefreshHz = static_cast<uint8_t>(Hz);
  return M;
}

struct TDisplayScript {
  TVideoMode Desktop = VM(1024, 768, 32, 60);
  std::vector<TVideoMode> Modes;
  std::vector<TVideoMode> Extra;  // accepted by TestMode besides the screen's modes
  bool AcceptAll = false;         // TestMode accepts every mode
  bool AcceptSwitch = false;      // the answer of SetMode
  std::vector<std::pair<int, int>> Switches;  // (width, rate) of every SetMode
  int Restores = 0;
};

class TScriptedDisplay : public TKVRDisplaySystem {
public:
  explicit TScriptedDisplay(TDisplayScript& S) : FS(S) {}
  TVideoMode DesktopMode() override { return FS.Desktop; }
  std::vector<TVideoMode> ScreenModes() override { return FS.Modes; }
  // A mode of the screen or of the extra list, compared by size and depth.
  bool TestMode(const TVideoMode& M) override {
    if (FS.AcceptAll) return true;
    for (const auto* L : {&FS.Modes, &FS.Extra})
      for (const TVideoMode& E : *L)
        if (E.PixelsWide == M.PixelsWide && E.PixelsHigh == M.PixelsHigh && E.BitsPerPixel == M.BitsPerPixel)
          return true;
    return false;
  }
  bool SetMode(const TVideoMode& M, int Rate) override {
    FS.Switches.emplace_back(M.PixelsWide, Rate);
    return FS.AcceptSwitch;
  }
  void RestoreDesktop() override { ++FS.Restores; }

private:
  TDisplayScript& FS;
};

}  // namespace kvr::test
