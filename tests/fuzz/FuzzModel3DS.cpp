// 3D Studio files: the chunk tree, the keyframer walk, the mesh and material records and the
// conversion into mesh objects, face groups and library materials. Seeds from the test writers.
#include "../models/ModelChunks.h"
#include "FuzzModels.h"

// Seed files are put together from nested chunks, going from a bare cube to one with materials and
// smoothing, and then to a node hierarchy. Each input goes to LoadModel, which picks the reader by
// the 3ds extension and walks the triangles of what loaded.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  using namespace kvr::test::c3ds;
  ASeeds.Add("cube", File(Named("cube", CubePoints() + FaceArray(CubeFaces()))));
  const std::string materials =
      Material("Shiny", Chunk(0xA010, Color24(51, 102, 153)) + Chunk(0xA020, ColorF(0, 0.5f, 0)) +
                            Chunk(0xA030, ColorF(1, 1, 1)) + Chunk(0xA040, IntPercent(25)) +
                            Chunk(0xA041, FloatPercent(0.5f)) + Chunk(0xA200, Chunk(0xA300, Name("brick.tga"))));
  const std::string tex = Chunk(0x4140, U16(2) + F32(0.5f) + F32(0.25f) + F32(1) + F32(1));
  // The group asks for "shiny" while the material is called "Shiny", so the lookup meets names
  // that differ in case. Each of the twelve smoothing masks is 6, which sets two group bits at
  // once.
  ASeeds.Add("smooth", File(materials + Named("m", CubePoints() + tex +
                                                       FaceArray(CubeFaces(), Smooth(std::vector<uint32_t>(12, 6)) +
                                                                                  MatGroup("shiny", {0, 1, 2})))));
  auto node = [](int Id, const std::string& NodeName, int Parent) {
    return Chunk(0xB002, Chunk(0xB030, U16(Id)) +
                             Chunk(0xB010, Name(NodeName) + U16(0) + U16(0) + U16(Parent & 0xFFFF)) +
                             Chunk(0xB011, Name("i")));
  };
  // Parent -1 is masked to 65535 to fit its 16-bit field and marks a root, while "lid" hangs under
  // node 0 and has no mesh of that name here.
  ASeeds.Add("keyframer", Chunk(0x4D4D, Chunk(0x3D3D, Named("box", CubePoints() + FaceArray(CubeFaces()))) +
                                            Chunk(0xB000, node(0, "box", -1) + node(1, "lid", 0)) +
                                            Chunk(0x8000, Chunk(0x8001, Chunk(0x8002, "ab")))));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::LoadModel("fuzz.3ds", AData, ASize);
  return 0;
}
