// Models in the LightWave object format (version 2): each layer becomes a mesh object with one
// face group per surface its polygons are tagged with, and each surface a library material of
// the owner. Registered for "lwo".
#pragma once

#include "models/KVRBaseMesh.h"

namespace kvr {

class TKVRLWOVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVRLWOVectorFile)

 public:
  explicit TKVRLWOVectorFile(TPersistent* Owner = nullptr) : TVectorFile(Owner) {}
  static uint32_t FileCapabilities() { return dfcRead; }

  // Builds the materials and mesh objects of the file. A bad header raises Exception, a damaged
  // file EReadError; either leaves the owner's mesh objects and materials as they were.
  void LoadFromStream(TStream* Stream) override;
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
};

}  // namespace kvr
