// The MD2 reader, seeded by the test writer of the format tests.
#include "../models/ModelFixtures.h"
#include "FuzzModelFormats.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::test::TMD2Fixture model;
  ASeeds.Add("model", WithSelector(0, model.Write()));
  model.SkinWidth = 0;
  model.Frames = 3;
  ASeeds.Add("no_skin_size", WithSelector(1, model.Write()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::FuzzModelFormat("model.md2", AData, ASize);
  return 0;
}
