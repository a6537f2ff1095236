// The texture-combiner language: the texture-environment calls each line makes, the extensions
// it needs and every message, through a recorder of the calls.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "models/KVRTextureCombiners.h"
#include "render/gl/KVROpenGL.h"

namespace kvr {
namespace {

// Stands in for the GL calls and writes each one as short text, so a whole setup can be compared
// as a list of strings without a context.
class TRecorder : public TKVRCombinerCalls {
 public:
  void ActiveTexture(unsigned Unit) override { Calls.push_back("unit " + std::to_string(Unit)); }
  void TexEnvi(unsigned Param, int Value) override { Calls.push_back(Name(Param) + "=" + Name(unsigned(Value))); }
  // The cast makes a value sent as float read the same as one sent as integer, so expected lists
  // need not know which call was used. A fraction would be cut off: 0.5 is recorded as 0.
  void TexEnvf(unsigned Param, float Value) override { Calls.push_back(Name(Param) + "=" + Name(unsigned(Value))); }
  // There is no GL state to ask, so no error is ever raised here. That is why a line for unit 40
  // can pass below.
  void CheckError() override {}

  // Parameters and values share this one table. A constant without an entry comes out as its
  // decimal number, which shows up in a failed comparison.
  static std::string Name(unsigned V) {
    switch (V) {
      case GL_TEXTURE_ENV_MODE: return "mode";
      case GL_COMBINE: return "COMBINE";
      case GL_COMBINE_RGB: return "rgb";
      case GL_COMBINE_ALPHA: return "alpha";
      case GL_REPLACE: return "REPLACE";
      case GL_MODULATE: return "MODULATE";
      case GL_ADD: return "ADD";
      case GL_ADD_SIGNED: return "ADD_SIGNED";
      case GL_SUBTRACT: return "SUBTRACT";
      case GL_INTERPOLATE: return "INTERPOLATE";
      case GL_DOT3_RGB: return "DOT3";
      case GL_SOURCE0_RGB: return "src0";
      case GL_SOURCE1_RGB: return "src1";
      case GL_SOURCE2_RGB: return "src2";
      case GL_SOURCE0_ALPHA: return "src0a";
      case GL_SOURCE1_ALPHA: return "src1a";
      case GL_OPERAND0_RGB: return "op0";
      case GL_OPERAND1_RGB: return "op1";
      case GL_OPERAND2_RGB: return "op2";
      case GL_OPERAND0_ALPHA: return "op0a";
      case GL_OPERAND1_ALPHA: return "op1a";
      case GL_TEXTURE: return "TEXTURE";
      case GL_PREVIOUS: return "PREVIOUS";
      case GL_PRIMARY_COLOR: return "PRIMARY";
      case GL_CONSTANT: return "CONSTANT";
      case GL_SRC_COLOR: return "COLOR";
      case GL_ONE_MINUS_SRC_COLOR: return "1-COLOR";
      case GL_SRC_ALPHA: return "ALPHA";
      case GL_ONE_MINUS_SRC_ALPHA: return "1-ALPHA";
      default:
        // Only units 0 to 7 get a name: GL_TEXTURE0 + 7 becomes "TEXTURE7", while GL_TEXTURE0 + 8
        // falls through to the plain number.
        if (V >= GL_TEXTURE0 && V <= GL_TEXTURE0 + 7) return "TEXTURE" + std::to_string(V - GL_TEXTURE0);
        return std::to_string(V);
    }
  }
  std::vector<std::string> Calls;
};

// The extensions the language looks at, set for a test and restored after it.
struct Combiners : ::testing::Test {
  // The flags are global, so they are saved before the first change. NV_texture_env_combine4
  // starts off so that the crossbar depends on the ARB flag alone until a test says otherwise.
  void SetUp() override {
    Saved = KVRGLExtensions;
    KVRGLExtensions.ARB_multitexture = KVRGLExtensions.ARB_texture_env_combine = true;
    KVRGLExtensions.ARB_texture_env_crossbar = KVRGLExtensions.ARB_texture_env_dot3 = true;
    KVRGLExtensions.NV_texture_env_combine4 = false;
  }
  // Runs after a failed assertion too, so changed flags do not reach later tests.
  void TearDown() override { KVRGLExtensions = Saved; }
  // A new recorder for every call keeps the calls of earlier texts out of the result. If the setup
  // throws, the recorded calls are lost with it.
  std::vector<std::string> Run(const std::string& Text) {
    TRecorder r;
    SetupTextureCombiners(Text, r);
    return r.Calls;
  }
  TKVRGLExtensionFlags Saved;
};

using TCalls = std::vector<std::string>;

TEST_F(Combiners, LinesSetTheirUnitsCombiners) {
  struct TCase {
    const char* Line;
    TCalls Calls;
  };
  const TCalls unit0{"unit 0", "mode=COMBINE"};
  // The first list is taken by value, so appending to it leaves unit0 unchanged for the other
  // rows.
  auto with = [](TCalls a, const TCalls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const TCase cases[] = {
      {"Tex1 := Tex0 + Col -0.5", {"unit 1", "mode=COMBINE", "rgb=ADD_SIGNED", "src0=PREVIOUS", "op0=COLOR",
                                   "src1=PRIMARY", "op1=COLOR", "unit 0"}},
      {"tex0.a := tex0.a * col.a", with(unit0, {"alpha=MODULATE", "src0a=TEXTURE", "op0a=ALPHA", "src1a=PRIMARY",
                                                "op1a=ALPHA", "unit 0"})},
      {"tex0 := ~tex0 * col", with(unit0, {"rgb=MODULATE", "src0=TEXTURE", "op0=1-COLOR", "src1=PRIMARY", "op1=COLOR",
                                           "unit 0"})},
      {"tex0 := tex0 + ~col", with(unit0, {"rgb=ADD", "src0=TEXTURE", "op0=COLOR", "src1=PRIMARY", "op1=1-COLOR",
                                           "unit 0"})},
      {"tex0 := interpolate(tex0, col, envcol.a)",
       with(unit0, {"rgb=INTERPOLATE", "src0=TEXTURE", "op0=COLOR", "src1=PRIMARY", "op1=COLOR", "src2=CONSTANT",
                    "op2=ALPHA", "unit 0"})},
      {"tex0 := dot3(tex, primarycolor)",
       with(unit0, {"rgb=DOT3", "src0=TEXTURE", "op0=COLOR", "src1=PRIMARY", "op1=COLOR", "unit 0"})},
      {"tex0 := tex0.alpha - ~constcol",
       with(unit0, {"rgb=SUBTRACT", "src0=TEXTURE", "op0=ALPHA", "src1=CONSTANT", "op1=1-COLOR", "unit 0"})},
      {"TEX2 := tex7;", {"unit 2", "mode=COMBINE", "rgb=REPLACE", "src0=TEXTURE7", "op0=COLOR", "unit 0"}},
      {"tex3.rgb := tex2", {"unit 3", "mode=COMBINE", "rgb=REPLACE", "src0=PREVIOUS", "op0=COLOR", "unit 0"}},
      // The destination unit has no upper limit here (an absent unit is the GL layer's error).
      {"tex40 := col0", {"unit 40", "mode=COMBINE", "rgb=REPLACE", "src0=PRIMARY", "op0=COLOR", "unit 0"}},
      {"  // tex0 := col", {}},
      {" ; ", {}},
  };
  // Whole lists are compared, so an extra, missing or reordered call fails the row; the remaining
  // rows still run.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(Run(c.Line), c.Calls);
  }
  // The water's default text: unit 0 modulates unit 1's texture (a crossbar source) with its own,
  // unit 1 adds the primary colour to the result of unit 0.
  EXPECT_EQ(Run("Tex0:=Tex1*Tex0;\r\nTex1:=Tex0+Col;"),
            (TCalls{"unit 0", "mode=COMBINE", "rgb=MODULATE", "src0=TEXTURE1", "op0=COLOR", "src1=TEXTURE", "op1=COLOR",
                    "unit 0", "unit 1", "mode=COMBINE", "rgb=ADD", "src0=PREVIOUS", "op0=COLOR", "src1=PRIMARY",
                    "op1=COLOR", "unit 0"}));
  // Without the two required extensions nothing at all happens.
  KVRGLExtensions.ARB_texture_env_combine = false;
  // One missing extension is enough: ARB_multitexture is still on here.
  EXPECT_EQ(Run("Tex0:=Tex1*Tex0;"), TCalls{});
}

TEST_F(Combiners, EveryMessage) {
  struct TCase {
    const char* Line;
    std::string Message;
    // Both extensions are present unless a row says otherwise, so the other rows can fail only on
    // their text.
    bool Crossbar = true, Dot3 = true;
  };
  // Some messages show how the text is cut up. Without ":=" the destination is empty, hence the
  // empty quotes for "tex0 col". In "tex0 + 1-col" the cut is made at the minus, so the left
  // argument is "tex0+1", with its blanks gone. A source such as tex9 is refused although a
  // destination may have a high number.
  const TCase cases[] = {
      {"tex := col", "Invalid destination texture unit \"tex\""},
      {"texa := col", "Invalid destination texture unit \"texa\""},
      {"tex-1 := col", "Invalid destination texture unit \"tex-1\""},
      {"tex99999999999 := col", "Invalid destination texture unit \"tex99999999999\""},
      {"col := tex0", "Invalid destination \"col\""},
      {"tex0 col", "Invalid destination \"\""},
      {"tex0 := foo(tex0)", "Invalid function \"foo\""},
      {"tex0 := interpolate(tex0, col)", "Invalid parameter count"},
      {"tex0 := dot3(tex0)", "Invalid parameter count"},
      {"tex0 := dot3(tex0, col)", "Requires GL_ARB_texture_env_dot3", true, false},
      {"tex0 := tex5", "Requires GL_ARB_texture_env_crossbar or NV_texture_env_combine4", false},
      {"tex0 := tex9", "invalid argument : \"tex9\""},
      {"tex0 := tex0 + 1-col", "invalid argument : \"tex0+1\""},
      {"tex0 := col.x", "invalid argument : \"col.x\""},
      {"tex0 := envcolour", "invalid argument : \"envcolour\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    // Both flags are set on every pass, so a row that turns one off does not affect the next.
    KVRGLExtensions.ARB_texture_env_crossbar = c.Crossbar;
    KVRGLExtensions.ARB_texture_env_dot3 = c.Dot3;
    // The recorder is held here instead of going through Run, because the calls made before the
    // exception must still be readable afterwards.
    TRecorder r;
    try {
      // A valid line goes first to show that lines are applied one by one: its calls are made
      // before the second line is refused, and they are not undone.
      SetupTextureCombiners(std::string("tex1 := col\n") + c.Line, r);
      ADD_FAILURE() << "no error";
    } catch (const ETextureCombinerError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // The line before took effect.
    ASSERT_GE(r.Calls.size(), 6u);
    EXPECT_EQ(r.Calls[0], "unit 1");
  }
  // The other extension serves the crossbar as well.
  KVRGLExtensions.ARB_texture_env_crossbar = false;
  KVRGLExtensions.NV_texture_env_combine4 = true;
  // Six calls mean the line was accepted in full, with the ARB flag off and only the NV one on.
  EXPECT_EQ(Run("tex0 := tex5").size(), 6u);
  // Only spaces are removed; the tab stays.
  EXPECT_EQ(RemoveBlanks(" a \tb "), "a\tb");
}

}  // namespace
}  // namespace kvr
