// Camera setups and the camera stream of a map: the setups block (selector 0) and the camera's own
// record (selector 1), each loaded into a camera on a node and then stepped and saved again.
#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "gui/camera/XCameraList.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRObjects.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TKVRDummyCube node;
  kvr::TXCameraList list;
  list.Build(&node);
  for (int i = 0; i < 3; ++i) {
    list.AddCamera("setup" + std::to_string(i));
    kvr::TXCameraInfo* info = list.GetInfoByIndex(i);
    info->TargetX = float(i * 10);
    info->Tracking = i == 1;
    info->MarkCustomName = "mark";
  }
  kvr::TMemoryStream s;
  list.SaveToStream(&s);
  ASeeds.Add("setups", WithSelector(0, s.View()));
  kvr::TXCamera* camera = list.GetCamera();
  camera->EndTarget = {5, 0, 5};
  camera->SetMoveToPosition(true);
  kvr::TMemoryStream c;
  camera->SaveToStream(&c);
  ASeeds.Add("camera", WithSelector(1, c.View()));
  list.ClearCameras();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvr::TKVRDummyCube node;
  kvr::TXCameraList list;
  list.Build(&node);
  kvr::TXCamera* camera = list.GetCamera();
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  try {
    if (in.Selector & 1)
      camera->LoadFromStream(input.get());
    else
      list.LoadFromStream(input.get(), true);
  } catch (const kvr::EReadError&) {
    return 0;
  }
  for (int step = 0; step < 6; ++step) camera->DoProgress(kvr::TKVRProgressTimes{0.5, step * 0.5});
  kvr::TMemoryStream out;
  list.SaveToStream(&out);
  camera->SaveToStream(&out);
  list.ClearCameras();
  return 0;
}
