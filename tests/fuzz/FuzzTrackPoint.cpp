// The movement controller's record as game object records in maps, saved games and replays carry
// it. What loads must save and load back to the same record; the loaded path is then walked the way
// the movers and groups read it, with no object around it.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "world/objects/XTrackPoint.h"

namespace {

std::string Saved(const kvr::TXTrackPoint& ATrack) {
  kvr::TMemoryStream s;
  ATrack.SaveToStream(&s);
  return std::string(s.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXTrackPoint empty(nullptr);
  ASeeds.Add("empty", Saved(empty));

  kvr::TXTrackPoint path(nullptr);
  for (int i = 0; i < 4; ++i) path.AddPoint({float(i), 0, float(i * i)});
  path.GetPoint(1)->CollectingIndex = 2;
  path.GetPoint(3)->Tag = 1;
  path.SetCurrentPointIndex(2);
  path.SetMovementMode(kvr::mmDoTrackListBounceForward);
  path.AnimationNameMove = "walk";
  path.OnStatePointChanged = "PointChanged";
  path.SetExtPoint({5, 0, 5});
  path.SetExtPointEnabled(true);
  path.Fly = true;
  path.ArrowAngle = 45;
  path.SkipPoints = true;
  ASeeds.Add("path", Saved(path));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXTrackPoint track(nullptr);
  try {
    track.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    return 0;
  }
  const std::string saved = Saved(track);
  kvr::TXTrackPoint again(nullptr);
  auto savedStream = kvrfuzz::InputStream(saved);
  again.LoadFromStream(savedStream.get());
  if (Saved(again) != saved) std::abort();

  (void)track.NextPointIndex();
  (void)track.GetCurrentPointDirection();
  for (int32_t i = -1; i <= track.GetPointCount() && i < 64; ++i) (void)track.GetPointDirection(i);
  (void)track.IsEndPointIndex();
  (void)track.IsGreenPointIndex();
  (void)track.FindCollectingPoint(1);
  track.UpdateDistances();
  track.SetTargetPosition({1, 0, 1});
  track.SetCurrentPointIndexByMode(track.GetCurrentPointIndex());
  track.SetMovementMode(kvr::mmNone);
  track.DeletePoint(0);
  return 0;
}
