// Models in the 3D Studio mesh format (also project files): each visible triangle mesh becomes a
// mesh object with one face group per material, normals from the smoothing groups, and the
// file's materials library materials of the owner. Registered for "3ds" and "prj".
#pragma once

#include "models/KVRBaseMesh.h"

namespace kvr {

class TKVR3DSVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVR3DSVectorFile)

 public:
  explicit TKVR3DSVectorFile(TPersistent* Owner = nullptr) : TVectorFile(Owner) {}
  static uint32_t FileCapabilities() { return dfcRead; }

  // Appends the file's meshes to the owner's mesh objects. A damaged file raises E3DSError (or
  // the stream's read error) and leaves the owner's mesh objects and materials as they were.
  void LoadFromStream(TStream* Stream) override;
  void LoadSecondaryFromStream(TStream* Stream) override { LoadFromStream(Stream); }
};

}  // namespace kvr
