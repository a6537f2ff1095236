// The script-globals section of maps: read into a framework of records with strings, arrays and
// nested records, then the deferred post procedures run.
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRScriptGlobals.h"

namespace {

// Records of every member kind, arrays of them, strings, and a post procedure for one type.
const kvr::test::TGlobalsText kFramework{
    .Records = {kvr::test::kInnerRecord,
                {"TItem",
                 {"I = integer", "F = float", "P = pointer", "S = string", "Arr = integer[3]", "Inner = TInner",
                  "Inners = TInner[2]"}}},
    .Variables = {"Item = TItem", "Items = TItem[3]", "Names = string[4]", "Score = integer"},
    .Code = {"procedure PostItem(addr: pointer); begin end;"},
    .Serialized = {"Item", "Items", "Names", "Score"},
    .SerialProcs = {{"TItem", {{"postproc", "PostItem"}}}},
};

kvr::TXDMScript* Manager() {
  static kvr::TXDMScript* m = [] {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kvr-fuzz-script-globals.txt";
    kvr::TXDMScript* s = kvr::GetDMScript();
    const std::string error = kvr::test::LoadGlobalsText(*s, file, kFramework.Text());
    std::filesystem::remove(file);
    if (!error.empty()) std::fprintf(stderr, "fuzz_script_globals: the framework does not load: %s\n", error.c_str());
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
