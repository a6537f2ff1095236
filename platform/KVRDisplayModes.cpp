/*
 * Keeps one process-wide list of video modes and switches the screen through a replaceable display
 * system, by default one over XRandR. EnumerateVideoModes puts the desktop mode at index 0, then
 * adds the modes that pass the system's test, and both the search and the switch call it first. An
 * index from FindVideoMode goes to SwitchVideoMode, which settles the refresh rate and records the
 * index as the mode in force. Emptying the list or replacing the system first restores the desktop
 * if another entry is in force.
 */
#include "platform/KVRDisplayModes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>

#include "core/rtl/RtlFormat.h"

namespace kvr {

namespace {

class TXRandRDisplaySystem : public TKVRDisplaySystem {
public:
  TXRandRDisplaySystem() {
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return;
    int EventBase = 0, ErrorBase = 0;
    // Becomes true only with an open display, so the other methods can test this flag alone before
    // they use FDisplay.
    FHasRandR = XRRQueryExtension(FDisplay, &EventBase, &ErrorBase) != 0;
  }
  // The restore needs the connection, so it comes before the close.
  ~TXRandRDisplaySystem() override {
    RestoreDesktop();
    if (FDisplay) XCloseDisplay(FDisplay);
  }

  // Without a display all fields stay 0; without RandR only the refresh rate does.
  TVideoMode DesktopMode() override {
    TVideoMode M;
    if (!FDisplay) return M;
    const int Screen = DefaultScreen(FDisplay);
    M.PixelsWide = static_cast<uint16_t>(DisplayWidth(FDisplay, Screen));
    M.PixelsHigh = static_cast<uint16_t>(DisplayHeight(FDisplay, Screen));
    M.BitsPerPixel = static_cast<uint8_t>(BitsPerPixel());
    if (FHasRandR) {
      XRRScreenConfiguration* C = XRRGetScreenInfo(FDisplay, RootWindow(FDisplay, Screen));
      if (C) {
        M.RefreshHz = static_cast<uint8_t>(XRRConfigCurrentRate(C));
        XRRFreeScreenConfigInfo(C);
      }
    }
    return M;
  }

  std::vector<TVideoMode> ScreenModes() override {
    std::vector<TVideoMode> List;
    if (!FHasRandR) return List;
    XRRScreenConfiguration* C = XRRGetScreenInfo(FDisplay, Root());
    if (!C) return List;
    int SizeCount = 0;
    XRRScreenSize* Sizes = XRRConfigSizes(C, &SizeCount);
    const int Bits = BitsPerPixel();
    for (int S = 0; S < SizeCount; ++S) {
      int RateCount = 0;
      short* Rates = XRRConfigRates(C, S, &RateCount);
      TVideoMode M;
      M.PixelsWide = static_cast<uint16_t>(Sizes[S].width);
      M.PixelsHigh = static_cast<uint16_t>(Sizes[S].height);
      M.BitsPerPixel = static_cast<uint8_t>(Bits);
      // A size for which the server names no rates is still listed once, with rate 0.
      if (RateCount == 0) List.push_back(M);
      for (int R = 0; R < RateCount; ++R) {
        M.RefreshHz = static_cast<uint8_t>(Rates[R]);
        List.push_back(M);
      }
    }
    // Sizes and Rates point into this configuration, so it is freed only after their values have
    // been copied.
    XRRFreeScreenConfigInfo(C);
    return List;
  }

  bool TestMode(const TVideoMode& Mode) override { return FindSize(Mode, Mode.RefreshHz) >= 0; }

  bool SetMode(const TVideoMode& Mode, int Rate) override {
    // Only size and rate are changed here, so a mode of another pixel size than the screen's is
    // refused.
    if (!FHasRandR || Mode.BitsPerPixel != BitsPerPixel()) return false;
    XRRScreenConfiguration* C = XRRGetScreenInfo(FDisplay, Root());
    if (!C) return false;
    Rotation Rot = 0;
    // Saved once, before the first change, so a second switch does not overwrite the desktop mode
    // with the first one's.
    if (!FSaved) {
      FSavedSize = XRRConfigCurrentConfiguration(C, &Rot);
      FSavedRate = XRRConfigCurrentRate(C);
      FSaved = true;
    }
    XRRConfigCurrentConfiguration(C, &Rot);
    const int Size = FindSize(Mode, Rate);
    bool Ok = false;
    if (Size >= 0) {
      int RateCount = 0;
      short* Rates = XRRConfigRates(C, Size, &RateCount);
      // With Rate 0 and rates {75, 60} this takes 75, the first listed. If the size has no rates
      // it stays 0 and the call without a rate is used.
      const short UseRate = Rate > 0 ? static_cast<short>(Rate) : (RateCount > 0 ? Rates[0] : 0);
      const Status St = UseRate > 0
                            ? XRRSetScreenConfigAndRate(FDisplay, C, Root(), Size, Rot, UseRate, CurrentTime)
                            : XRRSetScreenConfig(FDisplay, C, Root(), Size, Rot, CurrentTime);
      Ok = St == RRSetConfigSuccess;
      // Waits until the server has handled the change before returning.
      XSync(FDisplay, False);
    }
    XRRFreeScreenConfigInfo(C);
    return Ok;
  }

  // Does nothing unless SetMode saved a mode. The rotation is read afresh, so only size and rate
  // go back.
  void RestoreDesktop() override {
    if (!FSaved || !FHasRandR) return;
    XRRScreenConfiguration* C = XRRGetScreenInfo(FDisplay, Root());
    if (C) {
      Rotation Rot = 0;
      XRRConfigCurrentConfiguration(C, &Rot);
      XRRSetScreenConfigAndRate(FDisplay, C, Root(), FSavedSize, Rot, FSavedRate, CurrentTime);
      XSync(FDisplay, False);
      XRRFreeScreenConfigInfo(C);
    }
    FSaved = false;
  }

private:
  Window Root() const { return RootWindow(FDisplay, DefaultScreen(FDisplay)); }

  // Depth and storage size can differ: a screen of depth 24 is commonly stored in 32 bits per
  // pixel, and 32 is then the answer. Depth itself is the fallback when no pixmap format matches.
  int BitsPerPixel() const {
    const int Depth = DefaultDepth(FDisplay, DefaultScreen(FDisplay));
    int Count = 0;
    int Bits = Depth;
    if (XPixmapFormatValues* F = XListPixmapFormats(FDisplay, &Count)) {
      for (int I = 0; I < Count; ++I)
        if (F[I].depth == Depth) Bits = F[I].bits_per_pixel;
      XFree(F);
    }
    return Bits;
  }

  // The size index of the mode when the screen offers it (at the rate when Rate is above 0).
  int FindSize(const TVideoMode& Mode, int Rate) {
    if (!FHasRandR) return -1;
    XRRScreenConfiguration* C = XRRGetScreenInfo(FDisplay, Root());
    if (!C) return -1;
    int SizeCount = 0, Found = -1;
    XRRScreenSize* Sizes = XRRConfigSizes(C, &SizeCount);
    for (int S = 0; S < SizeCount && Found < 0; ++S) {
      if (Sizes[S].width != Mode.PixelsWide || Sizes[S].height != Mode.PixelsHigh) continue;
      int RateCount = 0;
      short* Rates = XRRConfigRates(C, S, &RateCount);
      // A size that names no rates is accepted whatever rate is asked for, since there is nothing
      // to compare with.
      bool RateOk = Rate <= 0 || RateCount == 0;
      for (int R = 0; R < RateCount && !RateOk; ++R) RateOk = Rates[R] == Rate;
      if (RateOk) Found = S;
    }
    XRRFreeScreenConfigInfo(C);
    return Found;
  }

  Display* FDisplay = nullptr;
  bool FHasRandR = false;
  bool FSaved = false;
  SizeID FSavedSize = 0;
  short FSavedRate = 0;
};

struct TModeState {
  std::unique_ptr<TKVRDisplaySystem> System;
  std::vector<TVideoMode> List;
  int Switched = 0;
  // The body runs before the members are destroyed, so System is still there to restore the
  // desktop.
  ~TModeState() { FreeVideoModes(); }
};

TModeState& M() {
  static TModeState S;
  return S;
}

bool SameMode(const TVideoMode& A, const TVideoMode& B) {
  return A.BitsPerPixel == B.BitsPerPixel && A.PixelsWide == B.PixelsWide && A.PixelsHigh == B.PixelsHigh &&
         A.RefreshHz == B.RefreshHz;
}

// Entry 0 must already be in the list: the duplicate search starts behind it, so the desktop's own
// size can appear again as a normal mode. The refresh rate counts in the comparison, so one size
// at 60 and 75 Hz gives two entries.
void AddVideoModeIfValid(TVideoMode Mode) {
  auto& L = M().List;
  if (std::any_of(L.begin() + 1, L.end(), [&](const TVideoMode& E) { return SameMode(E, Mode); })) return;
  if (!DisplaySystem().TestMode(Mode)) return;
  Mode.Caption = Format("%d x %d, %d bpp", Mode.PixelsWide, Mode.PixelsHigh, Mode.BitsPerPixel);
  L.push_back(Mode);
}

TVideoMode Mode(int W, int H, int Bits) {
  TVideoMode V;
  V.PixelsWide = static_cast<uint16_t>(W);
  V.PixelsHigh = static_cast<uint16_t>(H);
  V.BitsPerPixel = static_cast<uint8_t>(Bits);
  return V;
}

}  // namespace

std::unique_ptr<TKVRDisplaySystem> CreateXRandRDisplaySystem() { return std::make_unique<TXRandRDisplaySystem>(); }

// The list is freed first so that the old system, not the new one, undoes its own switch.
void SetDisplaySystem(std::unique_ptr<TKVRDisplaySystem> System) {
  FreeVideoModes();
  M().System = std::move(System);
}

TKVRDisplaySystem& DisplaySystem() {
  if (!M().System) M().System = CreateXRandRDisplaySystem();
  return *M().System;
}

const std::vector<TVideoMode>& DisplayModeList() { return M().List; }
int SwitchedModeIndex() { return M().Switched; }

void EnumerateVideoModes() {
  auto& L = M().List;
  if (!L.empty()) return;
  L.reserve(MaxVideoModes);
  TVideoMode Desktop = DisplaySystem().DesktopMode();
  // Rate 0 lets a switch to entry 0 take any rate, and SwitchVideoMode then has no cap to apply.
  Desktop.RefreshHz = 0;
  Desktop.Caption = "default";
  L.push_back(Desktop);
  for (const TVideoMode& S : DisplaySystem().ScreenModes()) {
    // The limit counts entry 0 as well.
    if (L.size() >= MaxVideoModes) break;
    AddVideoModeIfValid(S);
  }
  // A system that accepts an impossible mode does not really test; it gets no classic modes.
  if (DisplaySystem().TestMode(Mode(42, 37, 8))) return;
  static const int Classic[][3] = {{320, 200, 8},  {320, 200, 15}, {320, 200, 16}, {320, 200, 24}, {320, 200, 32},
                                   {400, 300, 8},  {400, 300, 15}, {400, 300, 16}, {400, 300, 24}, {400, 300, 32},
                                   {512, 384, 8},  {512, 384, 15}, {512, 384, 16}, {512, 384, 24}};
  for (const auto& C : Classic) {
    if (L.size() >= MaxVideoModes) break;
    AddVideoModeIfValid(Mode(C[0], C[1], C[2]));
  }
}

// A candidate must be no further off than the best so far in width, height and depth alike. Asked
// for 640x480x16, 800x600x32 leaves gaps of 160, 120 and 16; a later 1024x768x32 has a width gap
// of 384 and is passed over. Equal gaps pass the test, which is why the later entry wins. A
// negative gap means too small.
int FindVideoMode(int Width, int Height, int Depth, int Frequency) {
  EnumerateVideoModes();
  const auto& L = M().List;
  int Best = 0, BestW = 9999, BestH = 9999, BestD = 99;
  for (int I = 1; I < static_cast<int>(L.size()); ++I) {
    const int DW = L[I].PixelsWide - Width, DH = L[I].PixelsHigh - Height, DD = L[I].BitsPerPixel - Depth;
    if (DW < 0 || DH < 0 || DD < 0) continue;
    if (DW > BestW || DH > BestH || DD > BestD) continue;
    Best = I;
    BestW = DW;
    BestH = DH;
    BestD = DD;
    if (Frequency != 0 && L[I].RefreshHz == Frequency && DW == 0 && DH == 0 && DD == 0) break;
  }
  return Best;
}

bool SwitchVideoMode(int Index, int RefreshRate) {
  EnumerateVideoModes();
  const auto& L = M().List;
  if (Index < 0 || Index >= static_cast<int>(L.size())) return false;
  const TVideoMode& E = L[static_cast<size_t>(Index)];
  int Rate = RefreshRate <= 0 ? E.RefreshHz : RefreshRate;
  // For a 60 Hz entry, a request for 75 becomes 60 and one for 50 stays 50. An entry without a
  // rate sets no limit.
  if (Rate > 0 && E.RefreshHz > 0) Rate = std::min(Rate, static_cast<int>(E.RefreshHz));
  const bool Ok = DisplaySystem().SetMode(E, Rate);
  if (Ok) M().Switched = Index;
  return Ok;
}

void RestoreDesktopVideoMode() {
  // Reads the member directly, since DisplaySystem() would create a system just to restore
  // nothing.
  if (M().System) M().System->RestoreDesktop();
  M().Switched = 0;
}

void FreeVideoModes() {
  if (M().Switched != 0) RestoreDesktopVideoMode();
  M().List.clear();
}

}  // namespace kvr
