// The script-globals section of maps: read into a framework of records with strings, arrays and
// nested records, then the deferred post procedures run.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "script/runtime/XDMScript.h"

namespace {

constexpr const char* kFramework = R"(Constants : section.begin
section.end
Variables : section.begin
   TInner : struct.begin
      N = integer
      S = string
   struct.end
   TItem : struct.begin
      I = integer
      F = float
      P = pointer
      S = string
      Arr = integer[3]
      Inner = TInner
      Inners = TInner[2]
   struct.end
   Item = TItem
   Items = TItem[3]
   Names = string[4]
   Score = integer
section.end
Framework : section.begin
   code : struct.begin
      [*] = ;procedure PostItem(addr: pointer); begin end;
   struct.end
   serialized : struct.begin
      [*] = Item
      [*] = Items
      [*] = Names
      [*] = Score
   struct.end
   serialproc : struct.begin
      [*] : struct.begin
         type = TItem
         postproc = PostItem
      struct.end
   struct.end
section.end
)";

kvr::TXDMScript* Manager() {
  static kvr::TXDMScript* m = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvr-fuzz-script-globals.txt";
    std::ofstream(file, std::ios::binary) << kFramework;
    kvr::TXDMScript* s = kvr::GetDMScript();
    s->LoadGlobal(file.string(), true);
    std::filesystem::remove(file);
    return s;
  }();
  return m;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXDMScript* m = Manager();
  m->EvaluateCode("Item.S := 'item'; Item.Inner.S := 'in'; Items[1].Inners[0].S := 'deep'; Names[2] := 'n';"
                  "Score := 5; Item.Arr[2] := 7;");
  kvr::TMemoryStream s;
  m->WriteScriptGlobals(s);
  ASeeds.Add("framework", s);
  kvr::TMemoryStream empty;
  const int32_t zero[3] = {0, 0, 0};
  empty.WriteBuffer(zero, sizeof(zero));
  ASeeds.Add("empty", empty);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  kvr::TXDMScript* m = Manager();
  auto input = kvrfuzz::InputStream(AData, ASize);
  try {
    m->ReadScriptGlobals(*input);
  } catch (const kvr::EReadError&) {
  }
  m->UnserialFinal(*input);
  return 0;
}
