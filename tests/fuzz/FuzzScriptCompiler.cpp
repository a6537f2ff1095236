// The script compiler on source text: each input is compiled by a fresh script manager with every
// native unit registered, the program freed, and the text compiled again by the same manager
// with range checks (what the manager keeps from the first compile must stay valid).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FuzzSupport.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRScriptRuntime.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRScriptGen.h"

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  int k = 0;
  for (const char* folder : {"/tests/script/compiler/scripts", "/tests/script/api/scripts"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KVR_SOURCE_DIR) + folder, ec)) {
      if (entry.path().extension() != ".pas") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      ASeeds.Add("script" + std::to_string(k++), text.str());
    }
  }
  for (uint32_t seed = 1; seed <= 8; ++seed) ASeeds.Add("generated" + std::to_string(seed), kvr::test::TScriptGen(seed).Program());
  ASeeds.Add("globals",
             "global g: array[0..1] of boolean;\nglobal h: integer;\nvar i: integer;\n"
             "type TPair = record a, b: integer; end;\nvar p: TPair;\n"
             "function Twice(x: integer): integer; begin result := x * 2; end;\n"
             "i := 1; if g[i] then h := Twice(p.a) else ConsoleWriteln(IntToStr(h));\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const bool installed = (kvr::SetScriptMainThread(), kvr::InstallScriptMiscUnit(), true);
  (void)installed;
  const std::string_view source(reinterpret_cast<const char*>(AData), ASize);
  kvr::TXDMScript manager("fuzz", nullptr);
  for (const uint32_t flags : {0x80u, 0x80u | 0x10000u}) {
    std::unique_ptr<kvr::TDSProgram> program(manager.Compile(source, flags));
  }
  return 0;
}
