// Generated scripts run through the compiler and the command-line runner twice, once on the
// interpreter alone and once with translated code: transcripts, faults and exit codes must agree.
#include <gtest/gtest.h>

#include <string>

#include "DSRunTool.h"
#include "tests/support/KVRScriptGen.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

using test::TScriptGen;

TEST(ScriptCrossMode, GeneratedScriptsAgreeOnInterpreterAndTranslatedCode) {
  test::TempDir dir;
  int faults = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    TScriptGen gen(seed);
    const std::string text = gen.Program();
    const std::string file = dir.Write("gen" + std::to_string(seed) + ".pas", text).string();
    const test::TDsRunResult interp = test::RunDsrun("'" + file + "'", "KVR_SCRIPT_INTERPRETER=1");
    const test::TDsRunResult jit = test::RunDsrun("'" + file + "'", "KVR_SCRIPT_INTERPRETER=0");
    ASSERT_TRUE(interp.Code == 0 || interp.Code == 2) << "seed " << seed << "\n" << interp.Output << "\n" << text;
    EXPECT_EQ(jit.Code, interp.Code) << "seed " << seed << "\n" << text;
    EXPECT_EQ(jit.Output, interp.Output) << "seed " << seed << "\n" << text;
    faults += interp.Code == 2;
  }
  // Both outcomes occur, so hand-overs at faults are compared as well as complete runs.
  EXPECT_GT(faults, 0);
  EXPECT_LT(faults, 40);
}

}  // namespace
}  // namespace kvr
