// dsrun: compiles a script file and runs it on the execution layer.
//
//   dsrun [options] <script file>
//     --range-checks      compile with run-time range checks on array indices
//     --check-strings     fail (exit 3) when guest strings are left alive after the run
//     --compile-only      compile and report, do not run
//
// Compile errors are printed one per line in the compiler's own format. A script fault prints
// "Script fault: " and its message. Exit codes: 0 success, 1 compile error, 2 script fault,
// 3 strings left alive, 64 bad usage or unreadable file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "script/api/XDScriptApi.h"
#include "script/api/XDScriptMisc.h"
#include "script/compiler/dsManager.h"
#include "script/runtime/XDMScript.h"
#include "script/compiler/dsProgram.h"
#include "script/cpu/KVRCpu.h"
#include "script/cpu/KVRGuestStrings.h"
#include "script/cpu/KVRScriptBinding.h"
#include "script/cpu/KVRScriptRuntime.h"

using namespace kvr;

int main(int argc, char** argv) {
  uint32_t flags = 0x80;
  bool checkStrings = false, compileOnly = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--range-checks")) flags |= 0x10000;
    else if (!std::strcmp(argv[i], "--check-strings")) checkStrings = true;
    else if (!std::strcmp(argv[i], "--compile-only")) compileOnly = true;
    else if (argv[i][0] == '-' || file) {
      std::fprintf(stderr, "usage: dsrun [--range-checks] [--check-strings] [--compile-only] <script>\n");
      return 64;
    } else file = argv[i];
  }
  if (!file) {
    std::fprintf(stderr, "usage: dsrun [--range-checks] [--check-strings] [--compile-only] <script>\n");
    return 64;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dsrun: cannot read %s\n", file);
    return 64;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  SetScriptMainThread();
  // The process's script manager registers the console natives and every native unit built so far
  // (installed at start-up already; installing again changes nothing).
  InstallScriptApiUnits();
  TXDMScript& manager = *GetDMScript();
  std::unique_ptr<TDSProgram> program(manager.Compile(buffer.str(), flags));
  if (!program || manager.HasErrors) {
    for (const std::string& e : manager.Errors) std::printf("%s\n", e.c_str());
    std::fflush(stdout);
    return 1;
  }
  if (compileOnly) return 0;
  const int64_t liveBefore = GuestStrings::LiveCount();
  try {
    RunProgram(*program);
  } catch (const EKVRScriptFault& fault) {
    std::fflush(stdout);
    std::printf("Script fault: %s\n", fault.what());
    std::fflush(stdout);
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::printf("Script fault: %s\n", e.what());
    std::fflush(stdout);
    return 2;
  }
  std::fflush(stdout);
  ReleaseScriptMiscStrings();  // the string registers end with the program
  const int64_t liveAfter = GuestStrings::LiveCount();
  if (checkStrings && liveAfter != liveBefore) {
    std::printf("Live strings: %lld before, %lld after\n", (long long)liveBefore, (long long)liveAfter);
    return 3;
  }
  return 0;
}
