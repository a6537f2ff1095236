// Texture-combiner setup texts, run against a recorder of the texture-environment calls. The
// first byte sets which of the optional extensions the context offers.
#include <string>

#include "FuzzSupport.h"
#include "models/KVRTextureCombiners.h"
#include "render/gl/KVROpenGL.h"

namespace {

// Takes the place of a GL context: each call folds its argument into Count, so the values the
// setup computes are really read, and CheckError never reports a failure.
class TRecorder : public kvr::TKVRCombinerCalls {
 public:
  void ActiveTexture(unsigned AUnit) override { Count += AUnit & 1; }
  void TexEnvi(unsigned, int AValue) override { Count += AValue & 1; }
  void TexEnvf(unsigned, float AValue) override { Count += AValue > 0; }
  void CheckError() override {}
  unsigned Count = 0;
};

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  // Only the low three bits of the selector are read, so 0xFF and 0x07 both switch on every
  // optional extension.
  ASeeds.Add("default", WithSelector(0xFF, "Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;"));
  ASeeds.Add("forms", WithSelector(0x07, "tex1 := tex0 + col -0.5\n// c\ntex0.a := ~tex0.a * col.a;\n"
                                         "tex0 := interpolate(tex0, col, envcol.a)\ntex2 := dot3(tex, 1-primarycolor)\n"
                                         "tex3 := tex1 - constcol.alpha\n"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  // These flags are shared state that outlives one input. All five are assigned on every run,
  // since a value left by the previous input would make a result impossible to repeat.
  kvr::TKVRGLExtensionFlags& f = kvr::KVRGLExtensions;
  f.ARB_multitexture = f.ARB_texture_env_combine = true;
  f.ARB_texture_env_crossbar = (in.Selector & 1) != 0;
  f.ARB_texture_env_dot3 = (in.Selector & 2) != 0;
  f.NV_texture_env_combine4 = (in.Selector & 4) != 0;
  TRecorder recorder;
  try {
    // The view carries its own length, as the input bytes have no terminating zero.
    // ETextureCombinerError is the one accepted refusal of a text.
    kvr::SetupTextureCombiners(std::string_view(reinterpret_cast<const char*>(in.Data), in.Size), recorder);
  } catch (const kvr::ETextureCombinerError&) {
  }
  return 0;
}
