// A locale table read as a file of the file layer: the text form (selector 0), the binary form
// (1) or the CSV form (2). A table that reads is saved in the same form and read again to the
// same entries (CSV only when no key holds a double quote, as the writer does not quote keys).
// Then the first texts are expanded with the table as the default table of a list.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/text/KVRUtils.h"
#include "script/runtime/XLocaleTables.h"

namespace {

using kvr::TXLocaleTable;

const char* const GExtensions[] = {"txt", "lng", "csv"};

void BuildSeedTable(TXLocaleTable& ATable) {
  ATable.SetText("title", "Hello");
  ATable.SetText("multi", "one\r\ntwo\r\n");
  ATable.SetText("quote", "say \"hi\"");
  ATable.SetText(" spaced", "  @not a key");
  ATable.SetText("include", "%include(0;title)% and %include(title,multi)%");
  ATable.SetText("empty", "");
}

bool Save(const TXLocaleTable& ATable, int AForm, const std::string& AFile) {
  switch (AForm) {
    case 0: return ATable.SaveToTxtFile(AFile);
    case 1: return ATable.SaveToFile(AFile);
    default: return ATable.SaveToCsvFile(AFile, true);
  }
}

void Load(TXLocaleTable& ATable, int AForm, const std::string& AFile) {
  switch (AForm) {
    case 0: ATable.LoadFromTxtFile(AFile, false); break;
    case 1: ATable.LoadFromFile(AFile); break;
    default: ATable.LoadFromCsvFile(AFile, false); break;
  }
}

std::string Dump(const TXLocaleTable& ATable) {
  std::string r;
  for (int32_t i = 0; i < ATable.GetCount(); ++i) {
    const std::string key = ATable.GetKey(i), text = ATable.GetTextByIndex(i);
    r += std::to_string(key.size()) + ":" + key + std::to_string(text.size()) + ":" + text;
  }
  return r;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  TXLocaleTable t;
  BuildSeedTable(t);
  for (int form = 0; form < 3; ++form) {
    const std::string file = ScratchFolder() + "/seed." + GExtensions[form];
    if (!Save(t, form, file)) std::exit(1);
    ASeeds.Add(std::string("table-") + GExtensions[form], WithSelector(uint8_t(form), kvr::LoadStringFromFile(file)));
  }
  if (!t.SaveToCsvFile(ScratchFolder() + "/plain.csv", false)) std::exit(1);
  ASeeds.Add("table-csv-plain", WithSelector(2, kvr::LoadStringFromFile(ScratchFolder() + "/plain.csv")));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  if (in.Selector > 2) return 0;
  const int form = in.Selector;
  TXLocaleTable t;
  {
    kvrfuzz::TServedFile file(std::string("fuzz.") + GExtensions[form], in.Data, in.Size);
    t.SetText("old", "x");
    Load(t, form, file.Name());
  }
  bool quotedKey = false;
  for (int32_t i = 0; i < t.GetCount(); ++i) quotedKey |= t.GetKey(i).find('"') != std::string::npos;
  if (t.GetCount() <= kvr::TXStateMachineStack::MaxStreamCount && !(form == 2 && quotedKey)) {
    const std::string saved = kvrfuzz::ScratchFolder() + "/saved." + GExtensions[form];
    if (!Save(t, form, saved)) std::abort();
    TXLocaleTable again;
    Load(again, form, saved);
    if (Dump(again) != Dump(t)) std::abort();
  }
  kvr::TXLocaleTableList list;
  list.DefaultTable = &t;
  t.ID = "0";
  for (int32_t i = 0; i < t.GetCount() && i < 16; ++i) (void)list.ExpandIncludes(t.GetTextByIndex(i));
  return 0;
}
