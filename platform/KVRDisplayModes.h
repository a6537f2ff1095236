#pragma once
// The process-wide list of display modes, its searches and the switch to a mode. Entry 0 always
// describes the desktop mode as it was when the list was made; the searches never return it. The
// screen's own modes follow from index 1, the current one included.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

struct TVideoMode {
  uint16_t PixelsWide = 0;
  uint16_t PixelsHigh = 0;
  uint8_t BitsPerPixel = 0;
  uint8_t RefreshHz = 0;  // 0 when the system gives none
  std::string Caption;
};

inline constexpr int MaxVideoModes = 1024;

// What the list needs of the display system. The X11 one works through XRandR; tests install
// their own.
class TKVRDisplaySystem {
public:
  virtual ~TKVRDisplaySystem() = default;
  // The desktop mode now (size, bits per pixel, refresh rate).
  virtual TVideoMode DesktopMode() = 0;
  // The modes the screen offers, in the system's order.
  virtual std::vector<TVideoMode> ScreenModes() = 0;
  // Whether the system would switch to the mode (without switching).
  virtual bool TestMode(const TVideoMode& Mode) = 0;
  // Switches to the mode; Rate 0 takes any rate of that size.
  virtual bool SetMode(const TVideoMode& Mode, int Rate) = 0;
  // Puts the mode back that was in force before the first switch.
  virtual void RestoreDesktop() = 0;
};

// The display system in use: the X11 one by default (on the display of $DISPLAY); installing
// another empties the mode list.
void SetDisplaySystem(std::unique_ptr<TKVRDisplaySystem> System);
TKVRDisplaySystem& DisplaySystem();
// The X11 display system over XRandR; without a display or the extension it lists only the
// desktop mode and switches nothing, so full screen falls back to a borderless window over the
// current mode.
std::unique_ptr<TKVRDisplaySystem> CreateXRandRDisplaySystem();

const std::vector<TVideoMode>& DisplayModeList();
int SwitchedModeIndex();

// Fills the list when it is empty.
void EnumerateVideoModes();
// The index of the smallest listed mode at least as large and deep as asked (among equal ones the
// later wins; an exact match of size, depth and the given non-zero frequency ends the search);
// 0 when none fits.
int FindVideoMode(int Width, int Height, int Depth, int Frequency);
// Switches to the listed mode; a rate of 0 or less takes the mode's own, a higher one is capped
// at it. An index outside the list answers false.
bool SwitchVideoMode(int Index, int RefreshRate);
void RestoreDesktopVideoMode();
// Empties the list (restoring the desktop mode first when a switch is in force).
void FreeVideoModes();

}  // namespace kvr
