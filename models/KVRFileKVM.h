// The kvm morph-mesh format: the MD2 layout (KVRFileMD2.h) with float coordinates, 32-bit
// indexes and optional per-vertex colours after the frames; read, extended by further frames and
// written.
#pragma once

#include <cstdint>

#include "core/maths/KVRVectorLists.h"
#include "models/KVRFileMD2.h"

namespace kvr {

// The byte reader of kvm streams. Its block only grows across reads, so one shared reader
// allocates once per larger model.
class TFileKVM : public TMorphFileBlock {
 public:
  static const TMorphFileLimits Limits;
  TFileKVM();
  ~TFileKVM() { Clear(); }
  // Reads one kvm stream from its position; a refused stream leaves the reader empty.
  void LoadFromStream(TStream& Stream);
  // Frees the block and empties the colours.
  void Clear();

  // One colour per vertex when the stream had them, else empty.
  TVectorList Colors;
};

// The process-wide switch (off at start): while on, every kvm load and every adding of frames
// uses one shared reader, kept until FreeSharedKVMReader.
bool GetResourceExtKVMFileEnable();
void SetResourceExtKVMFileEnable(bool Value);
// Frees the shared reader if there is one.
void FreeSharedKVMReader();
// The shared reader, nil when there is none.
TFileKVM* SharedKVMReader();

class TKVRKVMVectorFile : public TVectorFile {
  KVR_DATA_FILE_CLASS(TKVRKVMVectorFile)

 public:
  // The most texture coordinates a save writes (the reader's limit).
  static constexpr int32_t MaxSavedTexCoords = 81920;

  using TVectorFile::TVectorFile;
  static uint32_t FileCapabilities() { return dfcRead | dfcWrite; }
  // Appends one morphable mesh object built from the stream.
  void LoadFromStream(TStream* Stream) override;
  // Adds the stream's kept frames as morph targets to every morphable mesh object of the owner.
  void AddFramesFromStream(TStream* Stream);
  void LoadSecondaryFromStream(TStream* Stream) override { AddFramesFromStream(Stream); }
  // The first morphable mesh object with targets and its first face group with a texture
  // coordinate per corner. Nothing is written without one; a model the reader would refuse
  // (targets of different sizes, too many vertices or texture coordinates, an index outside the
  // positions) writes nothing and logs one line.
  void SaveToStream(TStream* Stream) override;
};

}  // namespace kvr
