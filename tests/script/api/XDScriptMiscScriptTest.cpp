// Script files that print the results of the general natives and of the store's achievement
// library through the command-line runner; each output is compared with the expected text beside
// the script. The store keeps its file in a temporary user data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

TEST(ScriptMiscScripts, PrintedResultsMatchTheExpectedText) {
  const char* scripts[] = {"text", "conversions", "arithmetic", "random", "geometry", "store"};
  const test::TempDir data;
  for (const char* name : scripts) {
    const std::string base = std::string(KVR_TEST_DIR) + "/scripts/" + name;
    const std::string command = "XDG_DATA_HOME='" + data.Path().string() + "' " + std::string(KVR_BIN_DIR) +
                                "/dsrun --check-strings " + base + ".pas 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << "\n" << output;
    EXPECT_EQ(output, test::ReadFileBytes(base + ".out")) << name;
  }
}

}  // namespace
}  // namespace kvr
