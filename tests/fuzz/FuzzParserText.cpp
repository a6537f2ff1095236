// The structured text document in its text form, read as a file of the file layer (so references
// and includes are followed, to this input or to empty files). A document that loads must save to
// a text that loads again and, when no node refers to another (a reference copies its target's
// nodes again on every load), saves to the same text.
#include <cstdlib>

#include "FuzzParserDocuments.h"
#include "FuzzSupport.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  int k = 0;
  for (const std::string& text : SeedDocumentTexts()) ASeeds.Add("doc" + std::to_string(k++), text);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvrfuzz::TServedFile file("fuzz.txt", AData, ASize);
  kvr::TKVRParserEx doc;
  if (!doc.LoadFromFile(file.Name())) return 0;
  const bool references = kvrfuzz::ReadEveryNode(doc);
  (void)doc.FindPath("Main.L[1]");
  const std::string saved = doc.SaveToText();
  kvr::TKVRParserEx again;
  if (!again.LoadFromText(saved)) std::abort();
  if (!references && again.SaveToText() != saved) std::abort();
  return 0;
}
