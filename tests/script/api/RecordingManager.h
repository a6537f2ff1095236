// Test helpers of the script API tests: a script manager that records the declarations a unit
// registers, in their order, and the non-empty lines of a corpus file to compare them with.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "script/runtime/XDMScript.h"

namespace kvr::test {

inline std::vector<std::string> ReadLines(const std::string& AFile) {
  std::ifstream in(AFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class TRecordingManager final : public TXDMScript {
public:
  TRecordingManager() : TXDMScript("recording", nullptr) {}
  TDSFunction* CreateFunction(std::string_view ADeclaration, const TDSNativeEntry& AEntry) override {
    Declarations.emplace_back(ADeclaration);
    return TXDMScript::CreateFunction(ADeclaration, AEntry);
  }
  std::vector<std::string> Declarations;
};

}  // namespace kvr::test
