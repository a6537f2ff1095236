// The kvs reader, seeded by the test writer of the format tests.
#include "../models/ModelFixtures.h"
#include "FuzzModelFormats.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::test::TKVSFixture model;
  ASeeds.Add("model", WithSelector(0, model.Write()));
  model.Bones = 4;
  model.Frames = 7;
  model.Weights = {{{3, 0.2f}, {1, 0.6f}}, {{0, 0.2f}, {1, 0.2f}, {2, 0.6f}}, {}, {{2, 0}, {3, 0}}};
  ASeeds.Add("weights", WithSelector(2, model.Write()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::FuzzModelFormat("model.kvs", AData, ASize);
  return 0;
}
