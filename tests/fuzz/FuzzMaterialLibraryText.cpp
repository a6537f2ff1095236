// The material library file in its text form, read as a file of the file layer; the texture
// files it names open as empty files.
#include "FuzzMaterials.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TKVRMaterialLibrary lib;
  BuildSeedLibrary(lib);
  const std::string file = ScratchFolder() + "/seed.material";
  lib.SaveToFile(file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASeeds.Add("library", text.str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::TServedFile file("fuzz.material", AData, ASize);
  kvr::TKVRMaterialLibrary lib;
  try {
    lib.LoadFromFile(file.Name());
  } catch (const std::exception&) {
  }
  return 0;
}
