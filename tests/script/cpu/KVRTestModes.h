// Test helper: fixtures whose tests run twice, on the interpreter alone and with translated code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "script/cpu/KVRJit.h"

namespace kvr::test {

class TKVRModeTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    FSaved = KVRTranslationEnabled();
    KVRSetTranslation(GetParam());
  }
  void TearDown() override { KVRSetTranslation(FSaved); }

private:
  bool FSaved = true;
};

// While it lives, translations use the SSE forms alone, not the host's AVX forms of them.
class TSseFormsOnly {
public:
  TSseFormsOnly() { KVRSetAvxForms(false); }
  ~TSseFormsOnly() { KVRSetAvxForms(FSaved); }
  TSseFormsOnly(const TSseFormsOnly&) = delete;
  TSseFormsOnly& operator=(const TSseFormsOnly&) = delete;

private:
  bool FSaved = KVRAvxForms();
};

inline std::string ModeName(const ::testing::TestParamInfo<bool>& AInfo) {
  return AInfo.param ? "Translated" : "Interpreter";
}

}  // namespace kvr::test

#define KVR_RUN_IN_BOTH_MODES(ASuite) \
  INSTANTIATE_TEST_SUITE_P(Modes, ASuite, ::testing::Values(false, true), ::kvr::test::ModeName)
