// Shared part of the model-format fuzz targets: the input's first byte picks the frame step
// (1 to 4), the rest is read through the format registry of a base mesh; what loads is then
// morphed, skinned, bounded and written back as kvm, all of which walk what the reader accepted.
#pragma once

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlStream.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRSkinnedMesh.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvrfuzz {

class TFuzzMesh : public kvr::TKVRBaseMesh {
 public:
  int32_t Step = 1;
  void PrepareVectorFile(kvr::TVectorFile& File) override {
    kvr::TKVRBaseMesh::PrepareVectorFile(File);
    File.FrameStep = Step;
  }
};

inline void FuzzModelFormat(const std::string& AFileName, const uint8_t* AData, size_t ASize) {
  using namespace kvr;
  const TSplitInput in = SplitSelector(AData, ASize);
  TFuzzMesh mesh;
  mesh.Step = 1 + in.Selector % 4;
  std::unique_ptr<TMemoryStream> stream = InputStream(in.Data, in.Size);
  try {
    mesh.LoadFromStream(AFileName, stream.get());
  } catch (const std::exception&) {
    if (mesh.MeshObjects().Count() != 0) __builtin_trap();  // a refused stream leaves nothing
    return;
  }
  TMeshObjectList& list = mesh.MeshObjects();
  list.MorphToAll(1);
  list.MorphLerpAll(0, 1, 0.5f);
  TRenderContextInfo rci;
  rci.Clear();
  for (int i = 0; i < list.Count(); ++i) {
    auto* skinned = dynamic_cast<TSkinnedMeshObject*>(list.ItemAt(i));
    if (skinned == nullptr) continue;
    TAffineVector lo, hi;
    skinned->SkinnedBoundsAtFrame(skinned->TrackFrameCount, lo, hi);
    TAffineVectorList p, n, t;
    int32_t counter = 0;
    skinned->PoolFrame(1, rci, IdentityMatrix, p, n, t, counter);
    skinned->PoolTweenBlend(0, 1, 2, 3, 0.5f, 0.25f, rci, IdentityMatrix, p, n, t, counter);
  }
  TMemoryStream out;
  mesh.SaveToStream("back.kvm", &out);
}

}  // namespace kvrfuzz
