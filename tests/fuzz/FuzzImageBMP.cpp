// BMP pictures read by the picture format class.
#include "FuzzImages.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) { WriteGraphicSeeds<kvr::TKVRBMPGraphic>(ASeeds); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::ReadGraphic<kvr::TKVRBMPGraphic>(AData, ASize);
  return 0;
}
