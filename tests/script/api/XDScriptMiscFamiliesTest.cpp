// The log, file, stream, bitmap, regular-expression, wide-string and system natives through the
// command-line runner, one script per family, on the interpreter and on translated code. Each run
// has a folder of its own (the working folder, a user folder and a configuration folder), with a
// file beside the working folder that no script may reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/rtl/RtlStream.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/TGA.h"
#include "script/api/XRegDep.h"
#include "script/compiler/DSRunTool.h"
#include "tests/support/KVRTestSupport.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

using TRun = test::TDsRunResult;

const char* const kModes[] = {"1", "0"};  // KVR_SCRIPT_INTERPRETER: interpreter alone, translated code

// A folder for one run: run/ is the working folder, outside.txt lies beside it.
class TRunFolder {
public:
  TRunFolder() {
    Dir.Write("run/present.txt", "here");
    Dir.Write("outside.txt", "keep me");
    fs::create_directories(Dir.Path() / "docs");
    fs::create_directories(Dir.Path() / "config");
  }
  fs::path Run() const { return Dir.Path() / "run"; }
  TRun Script(const std::string& AName, const char* AMode) const {
    const std::string script = std::string(KVR_TEST_DIR) + "/scripts/" + AName + ".pas";
    return test::RunDsrun("--check-strings '" + script + "'",
                          "cd '" + Run().string() + "' && XDG_DOCUMENTS_DIR='" + (Dir.Path() / "docs").string() +
                              "' XDG_CONFIG_HOME='" + (Dir.Path() / "config").string() +
                              "' KVR_SCRIPT_INTERPRETER=" + AMode);
  }
  test::TempDir Dir;
};

std::string Expected(const std::string& AName) {
  return test::ReadFileBytes(std::string(KVR_TEST_DIR) + "/scripts/" + AName + ".out");
}

TEST(ScriptMiscFamilies, TranscriptsMatchInBothModes) {
  for (const char* name : {"filenames", "filestream", "streams", "disk", "bitmaps", "regexpr", "wide", "log"}) {
    for (const char* mode : kModes) {
      TRunFolder f;
      const TRun r = f.Script(name, mode);
      EXPECT_EQ(r.Code, 0) << name << " mode " << mode << "\n" << r.Output;
      EXPECT_EQ(r.Output, Expected(name)) << name << " mode " << mode;
      // Nothing outside the working folder was touched.
      EXPECT_EQ(test::ReadFileBytes(f.Dir.Path() / "outside.txt"), "keep me") << name;
      for (const char* stray : {"escape.bin", "escape.bmp", "renamed.txt"})
        EXPECT_FALSE(fs::exists(f.Dir.Path() / stray)) << name << ": " << stray;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/escape.bin"));
}

TEST(ScriptMiscFamilies, SavedBitmapsReadBackThroughThePictureReaders) {
  TRunFolder f;
  ASSERT_EQ(f.Script("bitmaps", "1").Code, 0);
  // The 32-bit Targa keeps alpha; the rows are stored from the bottom (pixel (1, 0) of the
  // bitmap is in the top row).
  TTGAImage tga;
  TFileStream in((f.Run() / "out/tga32.tga").string(), fmOpenRead);
  tga.LoadFromStream(in);
  ASSERT_EQ(tga.Width(), 2);
  EXPECT_EQ(tga.PixelFormat, pf32bit);
  const uint8_t* p = tga.Pixel(1, 1);
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{51, 153, 229, 128}));
  TKVRBMPGraphic bmp;
  TFileStream bin((f.Run() / "out/bm16.bmp").string(), fmOpenRead);
  bmp.LoadFromStream(bin);
  ASSERT_EQ(bmp.Width(), 2);
  const uint8_t* q = bmp.Pixel(1, 1);
  EXPECT_EQ(std::vector<int>(q, q + 3), (std::vector<int>{48, 152, 224})) << "5-6-5 colour";
}

// The value of a "key : value" line of /proc/cpuinfo for the first processor.
std::string CpuInfo(const std::string& AKey) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(AKey, 0) != 0) continue;
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return std::string();
}

TEST(ScriptMiscFamilies, SystemInformationAgreesWithTheSystem) {
  TRunFolder f;
  // The registry of the run holds one compatibility value.
  SetRegistryFileName((f.Dir.Path() / "config/kelvaros/registry.txt").string());
  ASSERT_TRUE(SetDisableNXShowUI("/some/program"));
  SetRegistryFileName("");
  const std::string flags = " " + CpuInfo("flags") + " ";
  const auto has = [&](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos ? "True" : "False"; };
  const std::string expected = "vendor=" + CpuInfo("vendor_id") + "\nflags=" + has("mmx") + " " + has("sse") + " " +
                               has("sse2") + " " + has("pni") + " " + has("ssse3") + " " + has("ht") +
                               "\ncounts=True True\nmemory=True True 4194303 True\nprogram=dsrun\n"
                               "registry=[DisableNXShowUI]\nmissing=[]\n";
  for (const char* mode : kModes) {
    const TRun r = f.Script("system", mode);
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_EQ(r.Output, expected) << "mode " << mode;
  }
}

}  // namespace
}  // namespace kvr
