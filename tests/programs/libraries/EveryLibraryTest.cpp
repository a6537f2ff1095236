// A program linking every library of the chain: it starts, its script manager has the natives that
// the script API library installs at start-up (nothing here calls that library), a small script
// compiles and runs, and the process ends cleanly.
#include <gtest/gtest.h>

#include "script/runtime/XDMScript.h"

namespace kvr {

// EveryLibraryGui.cpp: a GUI control of the render layer named by a script handle.
bool GuiControlResolvesThroughItsHandle();

namespace {

TEST(EveryLibrary, AScriptRunsWithTheInstalledNatives) {
  TXDMScript* m = GetDMScript();
  ASSERT_NE(m->FindFunction("IntToStr"), nullptr);
  testing::internal::CaptureStdout();
  m->EvaluateCode("var i: integer; i := 6 * 7; ConsoleWriteln('answer ' + IntToStr(i));");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(m->HasErrors) << (m->Errors.empty() ? "" : m->Errors[0]);
  EXPECT_EQ(out, "answer 42\n");
  FreeDMScript();
}

TEST(EveryLibrary, GuiControlsAndTheScriptManagerShareOneClass) {
  EXPECT_TRUE(GuiControlResolvesThroughItsHandle());
}

}  // namespace
}  // namespace kvr
