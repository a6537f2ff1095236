// Test helper: runs the command-line script runner and collects its exit code and transcript.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvr::test {

struct TDsRunResult {
  int Code = -1;
  std::string Output;
};

// Runs "dsrun AArguments" with stderr joined to stdout; AEnvironment ("NAME=value ...") prefixes
// the command.
inline TDsRunResult RunDsrun(const std::string& AArguments, const std::string& AEnvironment = "") {
  const std::string command = AEnvironment + " " + std::string(KVR_BIN_DIR) + "/dsrun " + AArguments + " 2>&1";
  TDsRunResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.Output.append(buf, n);
  const int status = pclose(pipe);
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace kvr::test
