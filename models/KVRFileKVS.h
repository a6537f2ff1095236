// The kvs skinned-mesh format (read only): one mesh with texture coordinates, per-vertex bone
// weights and, for every bone, a track of positions and rotations over the animation frames,
// read into one TSkinnedMeshObject.
//
// Counts are checked against the bytes that remain before anything is allocated, every vertex,
// texture-coordinate and bone index against its array, and a vertex holds at most
// MaxWeightsPerVertex pairs of finite weights. A refused stream raises EInvalidVectorFile naming
// the field, a short one the bounded reader's EReadError; the owner then gets no mesh object.
#pragma once

#include <cstdint>

#include "models/KVRBaseMesh.h"

namespace kvr {

class TKVRKVSVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVRKVSVectorFile)

 public:
  static constexpr int32_t MaxWeightsPerVertex = 64;

  using TVectorFile::TVectorFile;
  static uint32_t FileCapabilities() { return dfcRead; }
  void LoadFromStream(TStream* Stream) override;
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
};

}  // namespace kvr
