// The wide table form: a 32-bit entry count, per entry a 32-bit count of UTF-16 code units and the
// units, each "key=text". A failed read leaves the stack empty; after a read every non-empty key
// finds its own entry, and the table read from the same bytes as a file holds as many entries.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRUtils.h"
#include "script/runtime/XLocaleTables.h"

namespace {

std::string U32(uint32_t AValue) { return std::string(reinterpret_cast<const char*>(&AValue), 4); }
std::string Wide(std::u16string_view ALine) {
  std::string r = U32(uint32_t(ALine.size()));
  for (char16_t c : ALine) r.append(reinterpret_cast<const char*>(&c), 2);
  return r;
}

}  // namespace

// The form has no writer: the seeds are laid out by hand.
void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("empty", U32(0));
  ASeeds.Add("entries", U32(4) + Wide(u"Title=\u0416\u00e9") + Wide(u"=nameless") + Wide(u"TITLE=again") +
                            Wide(u"no sign"));
  ASeeds.Add("cut-count", U32(2) + Wide(u"a=1") + "\x01\x00");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXWideStack s;
  s.SetText("old", u"x");
  try {
    s.LoadFromStream(*input);
  } catch (const kvr::EReadError&) {
    if (s.GetCount() != 0) std::abort();
    return 0;
  }
  for (int32_t i = 0; i < s.GetCount(); ++i) {
    const int32_t found = s.IndexOfKey(s.Items()[size_t(i)].Key);
    if (found != i && !s.Items()[size_t(i)].Key.empty()) std::abort();
  }
  kvr::TXWideTable t;
  {
    kvrfuzz::TServedFile file("fuzz.wtb", AData, ASize);
    t.LoadFromFile(file.Name());
  }
  if (t.Entries().GetCount() != s.GetCount() || (s.GetCount() > 0 && t.MinChar > t.MaxChar)) std::abort();
  return 0;
}
