// The command-line runner on the script fixtures: each fixture checks its own results and prints
// "OK"; the runner's exit code tells compile errors and script faults apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DSRunTool.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

using TRunResult = test::TDsRunResult;

// The prefix lets a caller put shell text before the runner's command, such as a cd that sets its
// working folder.
TRunResult RunScript(const std::string& arguments, const std::string& prefix = "") {
  return test::RunDsrun(arguments, prefix);
}

std::string Fixture(const char* name) { return std::string(KVR_TEST_DIR) + "/scripts/" + name; }

TEST(Runner, FixturesPassTheirOwnChecksAndReleaseTheirStrings) {
  const char* fixtures[] = {"arithmetic.pas", "control.pas", "functions.pas", "managed.pas"};
  for (const char* f : fixtures) {
    const TRunResult r = RunScript("--check-strings " + Fixture(f));
    EXPECT_EQ(r.Code, 0) << f << "\n" << r.Output;
    // The whole output is compared, so any extra message fails the fixture even when the exit code
    // is 0.
    EXPECT_EQ(r.Output, "OK\n") << f;
  }
}

TEST(Runner, RangeMessagesAndDroppedAccesses) {
  const TRunResult r = RunScript("--range-checks --check-strings " + Fixture("ranges.pas"));
  // An out-of-range access is reported but does not end the script: it still reaches its OK and
  // exits with 0. The messages share the output with that OK, hence the searches instead of an
  // exact comparison.
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_NE(r.Output.find("OK\n"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Runtime-error: Out of range: Line: 15, Column: 4, Array: a, Index: 11"), std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("Array: names, Index: 3"), std::string::npos) << r.Output;
}

TEST(Runner, CompileErrorsAndFaultsGiveTheirExitCodes) {
  test::TempDir dir;
  // The unknown name zz stands on the second line and is reported as Line: 1, so the message
  // counts lines from zero.
  const auto bad = dir.Write("bad.pas", "var a: integer;\nzz := 1;\n");
  TRunResult r = RunScript(bad.string());
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.Output, "Syntax error: Line: 1, Column: 1: Unknown Name\n");
  // z is never assigned and the test relies on it being zero, so the division faults and the last
  // statement must not print.
  const auto fault = dir.Write("fault.pas", "var z: integer;\nvar x: integer = 1;\nx := x div z;\nConsoleWriteln('after');\n");
  r = RunScript(fault.string());
  EXPECT_EQ(r.Code, 2);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(r.Output.rfind("Script fault: ", 0), 0u) << r.Output;
  EXPECT_EQ(r.Output.find("after"), std::string::npos);
  EXPECT_EQ(RunScript(dir.Path().string() + "/missing.pas").Code, 64);
}

TEST(Runner, ConsoleTranscriptGoesOnlyToFilesInsideTheProgramFolder) {
  test::TempDir dir;
  const std::filesystem::path run = dir.Path() / "run";
  std::filesystem::create_directories(run);
  const std::string outside = (dir.Path() / "outside.txt").string();
  // An absolute name, the same file reached by climbing out, and a name one folder up.
  std::string climbing = "sub/";
  // Surplus climbs stay at the root, so 24 are enough for any temporary folder less deep than
  // that. The absolute name then follows without its leading slash: /tmp/d/outside.txt ends as
  // ../tmp/d/outside.txt.
  for (int i = 0; i < 24; ++i) climbing += "../";
  climbing += outside.substr(1);
  const auto s = dir.Write("t.pas", "ConsoleWrite('a'); ConsoleWriteln('b'); ConsoleWriteToFile('t.txt'); "
                                    "ConsoleWriteToFile(''); ConsoleWriteToFile('" + outside + "'); "
                                    "ConsoleWriteToFile('" + climbing + "'); ConsoleWriteToFile('../up.txt');");
  const TRunResult r = RunScript(s.string(), "cd '" + run.string() + "' &&");
  // Refused file names, the empty one included, are not script faults, so the run still succeeds.
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_EQ(r.Output, "ab\n");
  // The transcript file ends its line with CR LF, while the console output above has LF alone.
  EXPECT_EQ(test::ReadFileBytes(run / "t.txt"), "ab\r\n");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "up.txt"));
}

}  // namespace
}  // namespace kvr
