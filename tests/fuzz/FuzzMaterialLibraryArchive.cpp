// The material library in its binary archive form, with pictures, texture units and the library
// kept (the reader then matches materials by name).
#include "FuzzMaterials.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TKVRMaterialLibrary lib;
  BuildSeedLibrary(lib);
  kvr::TMemoryStream s;
  lib.SaveToArchiveStream(s);
  ASeeds.Add("library", WithSelector(0, s.View()));
  ASeeds.Add("kept", WithSelector(1, s.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  kvrfuzz::TServedFile none("", nullptr, 0);
  kvr::TKVRMaterialLibrary lib;
  if (in.Selector & 1) {
    lib.KeepMaterials = true;
    lib.AddTextureMaterial("Wall", "");
  }
  try {
    lib.LoadFromArchiveStream(*input);
    kvr::TMemoryStream out;
    lib.SaveToArchiveStream(out);
  } catch (const std::exception&) {
  }
  return 0;
}
