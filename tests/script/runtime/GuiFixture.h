// Real GUI controls and a real camera track list for the manager's tests, made in a unit of their own
// (GuiFixture.cpp): the render layer's headers cannot be included beside the compiler's.
#pragma once

#include <memory>

#include "script/runtime/XDScriptRoles.h"

namespace kvr {
class TKVRLibMaterial;
}

namespace kvr::test {

// A GUI root of real GUI controls: the root and its three layers (made in a unit of their own, as
// the render layer's headers cannot be included beside the compiler's).
std::unique_ptr<TXScriptGuiRoot> NewTestGuiRoot();
// A real GUI control and a real camera track list, freed by the deleters.
struct TGuiControlDeleter {
  void operator()(TKVRBaseGuiControl* AControl) const;
};
std::unique_ptr<TKVRBaseGuiControl, TGuiControlDeleter> NewGuiControl();
struct TCameraTrackListDeleter {
  void operator()(TXCameraTrackList* AList) const;
};
std::unique_ptr<TXCameraTrackList, TCameraTrackListDeleter> NewCameraTrackList();
// A library material outside any library.
struct TLibMaterialDeleter {
  void operator()(TKVRLibMaterial* AMaterial) const;
};
std::unique_ptr<TKVRLibMaterial, TLibMaterialDeleter> NewLibMaterial();

}  // namespace kvr::test
