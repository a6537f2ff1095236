// The compiler and the execution layer on generated well-typed scripts: the input's bytes steer
// the script generator, whose scripts end by construction (bounded loops, no recursion), and the
// program runs once on the interpreter alone and once with translated code. Both runs must print
// the same transcript and end alike (both complete, or both fault with the same message).
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRJit.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/cpu/KVRScriptRuntime.h"
#include "script/runtime/XDMScript.h"
#include "tests/support/KVRScriptGen.h"

namespace {

// Choices read from the input, two bytes each; an input that has run dry answers the middle of
// the range, which ends every recursion of the generator.
struct TByteChoices {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  int operator()(int ALo, int AHi) {
    if (At + 2 > Size) return ALo + (AHi - ALo) / 2;
    const unsigned v = Data[At] | (unsigned(Data[At + 1]) << 8);
    At += 2;
    return ALo + static_cast<int>(v % static_cast<unsigned>(AHi - ALo + 1));
  }
};

struct TOutcome {
  std::string Transcript;
  std::string Fault;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Run(const kvr::TDSProgram& AProgram, bool ATranslated) {
  kvr::KVRSetTranslation(ATranslated);
  kvr::ClearConsoleTranscript();
  TOutcome outcome;
  try {
    kvr::RunProgram(AProgram);
  } catch (const std::exception& e) {
    outcome.Fault = e.what();
  }
  kvr::ReleaseScriptMiscStrings();
  outcome.Transcript = kvr::ConsoleTranscript();
  return outcome;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    std::string bytes;
    uint32_t state = seed * 2654435761u;
    for (int i = 0; i < 512; ++i) {
      state = state * 1103515245u + 12345u;
      bytes += static_cast<char>(state >> 24);
    }
    ASeeds.Add("choices" + std::to_string(seed), bytes);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The console natives also print to standard output; the transcript is what is compared.
  static const bool installed =
      (kvr::SetScriptMainThread(), kvr::InstallScriptMiscUnit(), std::freopen("/dev/null", "w", stdout), true);
  (void)installed;
  kvr::test::TScriptGen gen(TByteChoices{AData, ASize});
  const std::string source = gen.Program();
  kvr::TXDMScript& manager = *kvr::GetDMScript();
  std::unique_ptr<kvr::TDSProgram> program(manager.Compile(source, 0x80));
  if (!program || manager.HasErrors) {
    std::fprintf(stderr, "generated script does not compile:\n%s\n", source.c_str());
    for (const std::string& e : manager.Errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::abort();
  }
  const TOutcome interpreted = Run(*program, false);
  const TOutcome translated = Run(*program, true);
  if (!(interpreted == translated)) {
    std::fprintf(stderr, "interpreter and translated code differ on:\n%s\ninterpreter: %s\n%s\ntranslated: %s\n%s\n",
                 source.c_str(), interpreted.Fault.c_str(), interpreted.Transcript.c_str(), translated.Fault.c_str(),
                 translated.Transcript.c_str());
    std::abort();
  }
  return 0;
}
