// The structured text document in its binary form. A document that loads must write a binary form
// that loads to the same text.
#include <cstdlib>

#include "FuzzParserDocuments.h"
#include "FuzzSupport.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  int k = 0;
  for (const std::string& text : SeedDocumentTexts()) {
    kvr::TKVRParserEx doc;
    if (!doc.LoadFromText(text) || doc.GetCount() == 0) continue;
    kvr::TMemoryStream stream;
    doc.SaveToBinaryStream(stream);
    ASeeds.Add("doc" + std::to_string(k++), stream);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TKVRParserEx doc;
  if (!doc.LoadFromBinaryStream(*input)) return 0;
  (void)kvrfuzz::ReadEveryNode(doc);
  kvr::TMemoryStream stream;
  doc.SaveToBinaryStream(stream);
  stream.SetPosition(0);
  kvr::TKVRParserEx again;
  if (!again.LoadFromBinaryStream(stream) || again.SaveToText() != doc.SaveToText()) std::abort();
  return 0;
}
