// Targa pictures read by the picture format class.
#include "FuzzImages.h"
#include "render/materials/TGA.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  WriteGraphicSeeds<kvr::TTGAImage>(ASeeds);
  // A run-length encoded seed (the writer makes only uncompressed pictures): 3 x 2 at 32 bits, a
  // run of four pixels and a raw packet of two.
  const uint8_t rle[] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0x20,
                         0x83, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12};
  kvr::TMemoryStream s;
  s.WriteBuffer(rle, sizeof rle);
  ASeeds.Add("rle", s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // A header may declare up to 16384 x 16384 pixels, which the reader allocates whatever the file
  // holds; the target keeps to pictures of at most 4 megapixels so that runs stay within memory.
  if (ASize >= 16 && size_t(AData[12] | AData[13] << 8) * size_t(AData[14] | AData[15] << 8) > (size_t(4) << 20))
    return 0;
  kvrfuzz::ReadGraphic<kvr::TTGAImage>(AData, ASize);
  return 0;
}
