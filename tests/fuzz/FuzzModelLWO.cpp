// LightWave object files: the chunk arrangement, points, polygons and their normals, vertex
// maps, tags, surfaces with their source chains and clips, and the conversion into mesh
// objects and library materials. Seeds from the test writers.
#include "../models/ModelChunks.h"
#include "FuzzModels.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  using namespace kvr::test::clwo;
  const std::string txuv = Chunk("VMAP", "TXUV" + U16(2) + Str("uv") + U16(2) + F32(0.5f) + F32(0.25f));
  ASeeds.Add("quad", Form(Tags({"skin", "metal"}) +
                          Surf("skin", Sub("COLR", F32(1) + F32(0) + F32(0) + U16(0)) + Float("DIFF", 0.5f) +
                                           Float("SMAN", 1.5f) + Float("GLOS", 0.5f) + Word("SIDE", 3)) +
                          Surf("metal", Float("REFL", 50) + Word("RFOP", 2) + Word("RIMG", 1), "skin") +
                          Chunk("CLIP", U32(1) + Sub("STIL", Str("env/sky.tga"))) + Layer("body") + QuadPoints() +
                          txuv + Pols({{0, 1, 2, 3}, {0, 1, 2}, {3, 0}}) + PTag({{0, 0}, {1, 1}, {2, 0}})));
  ASeeds.Add("loop", Form(Tags({"a"}) + Surf("a", "", "a") + Layer("l") + Pnts({0, 0, 0, 1, 0, 0, 1, 1, 1}) +
                          Pols({{0, 1, 2}}) + PTag({{0, 0}})));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::LoadModel("fuzz.lwo", AData, ASize);
  return 0;
}
