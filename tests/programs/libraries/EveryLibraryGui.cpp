// The render layer's GUI control seen through the script handle table, in a unit of its own (the
// render layer's headers cannot be included beside the compiler's).
#include <memory>

#include "render/gui/KVRGui.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

bool GuiControlResolvesThroughItsHandle() {
  auto control = std::make_unique<TKVRBaseGuiControl>();
  const int32_t h = HandleOfGuiControl(control.get());
  const bool live = h != 0 && GuiControlOfHandle(h) == control.get();
  control.reset();
  return live && GuiControlOfHandle(h) == nullptr;
}

}  // namespace kvr
