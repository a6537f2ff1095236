// The space child's 46-byte collision block: a block that reads writes back byte for byte (apart
// from the reserved bytes), and a damaged one changes nothing.
#include <cstring>

#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "world/partition/XSpacePartition.h"

namespace {

// A partition with three children, the first one read into; the others detect around it so that
// reading switches detection and collisions for real.
struct TScene {
  TScene() {
    Partition.SetSize(16, 16, 2, 2);
    for (int i = 0; i < 3; ++i) {
      auto* o = new kvr::TKVRBaseSceneObject();
      o->Position()->SetPoint(float(i) * 0.5f, 0, 0);
      Partition.AddChild(o);
    }
    for (int i = 1; i < 3; ++i) Partition.SpaceChildren()[size_t(i)]->SetDetection(true);
  }
  kvr::TXSpaceChild& Child() { return *Partition.SpaceChildren()[0]; }
  kvr::TXSpacePartition Partition;
};

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TScene scene;
  kvr::TMemoryStream plain;
  scene.Child().WriteToStream(plain);
  ASeeds.Add("default", plain.View());
  scene.Child().SetBoundingMode(kvr::cbmSphere);
  scene.Child().SetBoundingData(kvr::cbdCustom);
  scene.Child().SetCustomBoundingSphere(2);
  scene.Child().SetUseNoSPCull(true);
  scene.Child().SetDetection(true);
  kvr::TMemoryStream sphere;
  scene.Child().WriteToStream(sphere);
  ASeeds.Add("detecting_sphere", sphere.View());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TScene scene;
  kvr::TMemoryStream before;
  scene.Child().WriteToStream(before);
  std::unique_ptr<kvr::TMemoryStream> in = kvrfuzz::InputStream(AData, ASize);
  try {
    scene.Child().ReadFromStream(*in);
  } catch (const std::exception&) {
    kvr::TMemoryStream after;
    scene.Child().WriteToStream(after);
    if (std::memcmp(after.Memory(), before.Memory(), 46) != 0) __builtin_trap();  // nothing changed
    return 0;
  }
  // What was read writes back as it came, the flags as 0 or 1 and the reserved bytes as zeros.
  uint8_t expected[46] = {};
  std::memcpy(expected, AData, 44);
  for (size_t at : {0, 32, 33, 42, 43}) expected[at] = expected[at] != 0;
  kvr::TMemoryStream out;
  scene.Child().WriteToStream(out);
  if (std::memcmp(out.Memory(), expected, 46) != 0) __builtin_trap();
  return 0;
}
