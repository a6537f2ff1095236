// The real camera track list of the manager's tests (its header and the GUI's cannot be included
// together).
#include "render/game/XCameraTrack.h"
#include "tests/script/runtime/GuiFixture.h"

namespace kvr::test {

void TCameraTrackListDeleter::operator()(TXCameraTrackList* AList) const { delete AList; }
std::unique_ptr<TXCameraTrackList, TCameraTrackListDeleter> NewCameraTrackList() {
  return std::unique_ptr<TXCameraTrackList, TCameraTrackListDeleter>(new TXCameraTrackList());
}

}  // namespace kvr::test
