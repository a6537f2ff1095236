// Vendor blocks of shader texts: which lines become comments for each vendor, and that no line is
// ever added or removed.
#include <gtest/gtest.h>

#include <string>

#include "core/text/KVRShaderPreprocess.h"

namespace kvr {
namespace {

// Lines are joined with CR LF because that is what the preprocessor writes, whatever line ends it
// was given.
std::string Lines(std::initializer_list<const char*> L) {
  std::string R;
  for (const char* S : L) R += std::string(S) + "\r\n";
  return R;
}

size_t CountLines(const std::string& S) {
  // Counting LF alone is enough, since each line built by Lines ends in CR LF.
  size_t N = 0;
  for (char C : S) N += C == '\n';
  return N;
}

TEST(ShaderPreprocess, VendorBlocksForEachVendor) {
  struct Case {
    const char* What;
    std::string In;
    std::string NVidia;
    std::string ATI;
  };
  // The vendor is matched without regard to case, but as the whole rest of the line: "NVidia //
  // fast path" names no known vendor, so "a" becomes a comment for both cards. With an
  // #vendor_else the second part is then kept for both. The first #vendor_endif closes a block, so
  // an inner #vendor_ifdef is treated like a line of the text and the second #vendor_endif stays
  // untouched.
  const Case Cases[] = {
      {"if and else", Lines({"#vendor_ifdef NVIDIA", "a", "#vendor_else", "b", "#vendor_endif"}),
       Lines({"//#vendor_ifdef NVIDIA", "a", "//#vendor_else", "//b", "//#vendor_endif"}),
       Lines({"//#vendor_ifdef NVIDIA", "//a", "//#vendor_else", "b", "//#vendor_endif"})},
      {"without else", Lines({"x", "  #vendor_ifdef ati  ", "a", "#Vendor_EndIf", "y"}),
       Lines({"x", "//  #vendor_ifdef ati  ", "//a", "//#Vendor_EndIf", "y"}),
       Lines({"x", "//  #vendor_ifdef ati  ", "a", "//#Vendor_EndIf", "y"})},
      {"no known vendor word", Lines({"#vendor_ifdef NVidia // fast path", "a", "#vendor_endif"}),
       Lines({"//#vendor_ifdef NVidia // fast path", "//a", "//#vendor_endif"}),
       Lines({"//#vendor_ifdef NVidia // fast path", "//a", "//#vendor_endif"})},
      {"directive in capitals names no vendor", Lines({"#VENDOR_IFDEF NVidia", "a", "#vendor_else", "b", "#vendor_endif"}),
       Lines({"//#VENDOR_IFDEF NVidia", "//a", "//#vendor_else", "b", "//#vendor_endif"}),
       Lines({"//#VENDOR_IFDEF NVidia", "//a", "//#vendor_else", "b", "//#vendor_endif"})},
      {"blocks do not nest", Lines({"#vendor_ifdef ATI", "#vendor_ifdef NVidia", "a", "#vendor_endif", "b", "#vendor_endif"}),
       Lines({"//#vendor_ifdef ATI", "//#vendor_ifdef NVidia", "//a", "//#vendor_endif", "b", "#vendor_endif"}),
       Lines({"//#vendor_ifdef ATI", "#vendor_ifdef NVidia", "a", "//#vendor_endif", "b", "#vendor_endif"})},
      {"two blocks", Lines({"#vendor_ifdef NVidia", "n", "#vendor_endif", "#vendor_ifdef ATI", "t", "#vendor_endif"}),
       Lines({"//#vendor_ifdef NVidia", "n", "//#vendor_endif", "//#vendor_ifdef ATI", "//t", "//#vendor_endif"}),
       Lines({"//#vendor_ifdef NVidia", "//n", "//#vendor_endif", "//#vendor_ifdef ATI", "t", "//#vendor_endif"})},
      {"block without end stays", Lines({"#vendor_ifdef NVidia", "a"}), Lines({"#vendor_ifdef NVidia", "a"}),
       Lines({"#vendor_ifdef NVidia", "a"})},
  };
  for (const Case& C : Cases) {
    // The text is changed in place, so each vendor needs a fresh copy of the input.
    std::string N = C.In, A = C.In;
    PreprocessShaderText(N, gvNVidia);
    PreprocessShaderText(A, gvATI);
    EXPECT_EQ(N, C.NVidia) << C.What;
    EXPECT_EQ(A, C.ATI) << C.What;
    // Directives are commented out and not deleted, so a line keeps its number in the processed
    // text.
    EXPECT_EQ(CountLines(N), CountLines(C.In)) << C.What;
    EXPECT_EQ(CountLines(A), CountLines(C.In)) << C.What;
  }
}

TEST(ShaderPreprocess, LineEndsAndTheProcessWideVendor) {
  // LF, CR and CR LF each end a line and come out as CR LF. The last line "d" gains one too, and
  // the text after the code 0 is dropped.
  std::string T = std::string("a\nb\rc\r\nd") + '\0' + "ignored";
  PreprocessShaderText(T, gvNVidia);
  EXPECT_EQ(T, "a\r\nb\r\nc\r\nd\r\n");
  // The vendor value set by the GL layer; a card not yet read counts as "every other card".
  const TKVRGPUVendor Old = GetShaderGPUVendor();
  const std::string In = Lines({"#vendor_ifdef ATI", "a", "#vendor_endif"});
  for (TKVRGPUVendor V : {gvNotRead, gvATI}) {
    SetShaderGPUVendor(V);
    std::string S = In;
    // Without a vendor argument the process-wide value decides.
    PreprocessShaderText(S);
    EXPECT_EQ(S, Lines({"//#vendor_ifdef ATI", "a", "//#vendor_endif"})) << int(V);
  }
  SetShaderGPUVendor(gvNVidia);
  std::string S = In;
  PreprocessShaderText(S);
  EXPECT_EQ(S, Lines({"//#vendor_ifdef ATI", "//a", "//#vendor_endif"}));
  SetShaderGPUVendor(Old);
}

}  // namespace
}  // namespace kvr
