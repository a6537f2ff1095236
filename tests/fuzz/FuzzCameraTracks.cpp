// Camera tracks: the map's camera track block and ".cam" files (the same record read from a file
// of the file layer), then every loaded track measured and played a few steps on a camera.
#include "FuzzSupport.h"
#include "render/game/XCameraTrack.h"
#include "render/scene/KVRCamera.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXCameraTrackList list;
  for (int t = 0; t < 3; ++t) {
    kvr::TXCameraTrack* track = list.AddTrack();
    track->Name = "track" + std::to_string(t);
    // Tracks 0, 1 and 2 get mode values 1, 2 and 3, so value 0 is not in the seed.
    track->MovementMode = static_cast<kvr::TXMovementMode>(t + 1);
    track->Smooth = t != 1;
    track->SmoothEndPoint = t;
    // The tracks get 2, 4 and 6 points. The lerp mode alternates between 0 and 1 and the
    // acceleration mode runs 0, 1, 2, so the last track pairs each lerp mode with each of these
    // accelerations.
    for (int p = 0; p < 2 + t * 2; ++p) {
      kvr::TXCameraTrackPoint* point = track->AddPoint();
      point->TargetCoord.SetPoint(float(p * 10), float(t), float(-p));
      point->CameraCoord.SetPoint(float(p * 10 + 5), 20, float(p * p));
      point->LerpModeMove = static_cast<kvr::TXLerpMode>(p % 2);
      point->AccelerationModeMove = static_cast<kvr::TXAccelerationMode>(p % 3);
      point->TargetMoveStepInterval = 50 + p;
    }
  }
  kvr::TMemoryStream s;
  list.SaveToStream(&s);
  ASeeds.Add("block", WithSelector(0, s.View()));
  // The same bytes serve both selectors, because a file holds the same record as the map's block.
  ASeeds.Add("file", WithSelector(1, s.View()));
  kvr::TXCameraTrackList empty;
  kvr::TMemoryStream e;
  empty.SaveToStream(&e);
  ASeeds.Add("empty", WithSelector(0, e.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvr::TXCameraTrackList list;
  bool loaded = false;
  if (in.Selector & 1) {
    // The served file has to outlive the LoadFromFile call, which finds the input by this name.
    kvrfuzz::TServedFile file("fuzz.cam", in.Data, in.Size);
    loaded = list.LoadFromFile(file.Name());
  } else {
    auto input = kvrfuzz::InputStream(in.Data, in.Size);
    loaded = list.LoadFromStream(input.get());
  }
  if (!loaded) return 0;
  kvr::TKVRCamera camera;
  kvr::TKVRBaseSceneObject target;
  camera.SetTargetObject(&target);
  list.SetCamera(&camera);
  for (int32_t t = 0; t < list.GetCount(); ++t) {
    kvr::TXCameraTrack* track = list.GetTrack(t);
    // Each track is played in the mode it was loaded with, so the input decides which movement
    // code runs.
    track->SetPlayMode(track->MovementMode);
    kvr::TAffineVector point;
    track->TargetAtFraction(point, 0.5f);
    track->CameraAtFraction(point, 1);
    (void)track->GetPositionDuration();
    // Jumps to the last point and then back to index 0, so that the steps below start from the
    // beginning of the track.
    track->GoToPoint(track->GetLastPointIndex());
    track->SetCurrentPointIndex(0);
    for (int step = 0; step < 8; ++step) track->Progress(0.25);
  }
  kvr::TMemoryStream out;
  list.SaveToStream(&out);
  // The camera and its target are declared after the list and so are destroyed before it; both
  // links are cleared first so that none points at a destroyed object.
  list.SetCamera(nullptr);
  camera.SetTargetObject(nullptr);
  return 0;
}
