// Custom shaders on a headless GL context: builds, the registers and uniforms read back from the
// program, the looked-up-once locations, the state cache's requirements and dynamic uniforms.
#include <gtest/gtest.h>

#include <cstring>

#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"
#include "models/XDynamicUniforms.h"
#include "render/scene/KVRObjects.h"
#include "ShaderFixture.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"

using namespace kvr;

namespace {

class CustomShader : public kvr::test::ShaderOnDriver {
protected:
  // Copies the given numbers to the front of Value and leaves the rest as the new uniform has
  // them, so the list must not be longer than Value. The pointer is the shader's own entry, which
  // lets a test change the value or flags later.
  TXShaderUniform* Uniform(const char* name, TXShaderUniformType type, std::initializer_list<float> value) {
    TXShaderUniform* u = Shader.AddUniform();
    u->SetName(name);
    u->Type = type;
    std::copy(value.begin(), value.end(), u->Value.begin());
    return u;
  }
  // The vertex text adds every uniform into its output. A GLSL compiler may drop a uniform that
  // has no effect, and its location would then be -1.
  void UseAllUniforms() {
    Shader.SetVertexProgram(kvr::test::cAllUniformsVertex);
    Shader.SetFragmentProgram(kvr::test::cPlainFragment);
  }
  TXCustomShader Shader;
  TXCustomShaderEnv Env;
};

TEST_F(CustomShader, UniformsOfEveryKindReachTheProgram) {
  UseAllUniforms();
  // An integer uniform is stored as a float and rounded when it is sent, so 2.6 arrives as 3.
  Uniform("iv", sut1i, {2.6f});
  Uniform("fv", sut1f, {0.25f});
  Uniform("v2", sut2f, {1, 2});
  Uniform("v3", sut3f, {3, 4, 5});
  Uniform("v4", sut4f, {6, 7, 8, 9});
  TXShaderUniform* m = Uniform("m4", sutMat4f, {});
  for (int i = 0; i < 16; ++i) m->Value[size_t(i)] = float(i);
  // The first Apply also builds the program. It then makes it current and sends the uniforms, so
  // no separate build call is needed.
  Shader.Apply(Rci, Env);
  ASSERT_TRUE(Shader.Linked());
  EXPECT_TRUE(Shader.Applied());
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), ProgramOf(Shader));
  EXPECT_EQ(Int(Shader, "iv"), 3);
  EXPECT_EQ(Floats(Shader, "fv", 1), std::vector<float>({0.25f}));
  EXPECT_EQ(Floats(Shader, "v2", 2), std::vector<float>({1, 2}));
  EXPECT_EQ(Floats(Shader, "v3", 3), std::vector<float>({3, 4, 5}));
  EXPECT_EQ(Floats(Shader, "v4", 4), std::vector<float>({6, 7, 8, 9}));
  // Not transposed: GL's column-major array is the stored row-major one.
  std::vector<float> expected(16);
  for (int i = 0; i < 16; ++i) expected[size_t(i)] = float(i);
  EXPECT_EQ(Floats(Shader, "m4", 16), expected);
  // Halves round to even.
  Shader.GetUniform(0)->Value[0] = 2.5f;
  Shader.Apply(Rci, Env);
  EXPECT_EQ(Int(Shader, "iv"), 2);
  Shader.UnApply(Rci);
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_FALSE(Shader.Applied());
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(CustomShader, LocationsAreLookedUpOncePerBuild) {
  UseAllUniforms();
  Uniform("iv", sut1i, {1});
  // The program has no such uniform, so GL answers -1. That answer has to be remembered as well:
  // if -1 meant "not looked up yet", three applies would make three lookups.
  Uniform("missing", sut4f, {1, 1, 1, 1});
  // Registers is a bit set indexed by register, so this asks for shadowColor alone.
  Shader.Registers = 1u << srShadowColor;
  for (int i = 0; i < 3; ++i) Shader.Apply(Rci, Env);
  EXPECT_EQ(kvr::test::LocationLookups["missing"], 1);
  EXPECT_EQ(kvr::test::LocationLookups["iv"], 1);
  EXPECT_EQ(kvr::test::LocationLookups["shadowColor"], 1);
  EXPECT_EQ(Shader.GetUniform(1)->GetLocation(), -1);
  // A rebuild looks them up again; a new name at once forgets its location.
  Shader.Invalidate();
  Shader.Apply(Rci, Env);
  EXPECT_EQ(kvr::test::LocationLookups["missing"], 2);
  // Renaming needs no rebuild: the old -1 is dropped, and the next Apply finds v4 in the program
  // that is already linked.
  Shader.GetUniform(1)->SetName("v4");
  Shader.Apply(Rci, Env);
  EXPECT_GE(Shader.GetUniform(1)->GetLocation(), 0);
  // The missing name is kept for saving.
  Shader.GetUniform(1)->SetName("missing");
  TKVRParserEx doc;
  Shader.SaveToParserStruct(doc.AddSection(nullptr, "S"));
  EXPECT_EQ(doc.FindPath("S.uniforms")->GetChild(1)->ReadString("name"), "missing");
}

TEST_F(CustomShader, StateCacheRequirementsFollowTheShader) {
  UseAllUniforms();
  Shader.TangentSpace = true;
  Shader.BoneMatrices = true;
  // The uniform flagged here is the one whose location the state cache receives while the shader
  // is applied. The non-static v4 below accounts for sfObjectUniforms.
  TXShaderUniform* bones = Uniform("m4", sutMat4f, {});
  bones->BoneMatrices = true;
  Uniform("v4", sut4f, {})->Static = false;
  struct TCase {
    int Levels;
    uint8_t Indices;
  };
  // Each level sets one bit: levels 0 to 6 give 0x7F. The second round keeps those and adds 7, 8
  // and 9, of which only 7 fits the eight bits, giving 0xFF.
  for (const TCase c : {TCase{7, 0x7F}, TCase{10, 0xFF}}) {
    for (int l = 0; l < c.Levels; ++l) Shader.AddTexLevel(l);
    Shader.AddTexLevel(0);  // already listed
    Shader.Apply(Rci, Env);
    EXPECT_EQ(States.ShaderIndices(), c.Indices) << c.Levels;
    EXPECT_EQ(States.ShaderFlags(), (1u << sfTangentSpace) | (1u << sfBoneMatrices) | (1u << sfObjectUniforms) |
                                        (1u << sfTexLevels));
    EXPECT_EQ(States.BoneMatrixUniformLocation, bones->GetLocation());
    EXPECT_GE(States.BoneMatrixUniformLocation, 0);
    Shader.UnApply(Rci);
    // UnApply must withdraw everything Apply asked of the cache, with -1 again as the bone
    // location, or the demands would outlive the shader.
    EXPECT_EQ(States.ShaderFlags(), 0);
    EXPECT_EQ(States.ShaderIndices(), 0);
    EXPECT_EQ(States.BoneMatrixUniformLocation, -1);
  }
}

TEST_F(CustomShader, BoneCapacityIsCappedByTheVertexUniforms) {
  UseAllUniforms();
  kvr::test::VertexUniformComponents = 1024;
  // The cap is not a plain minimum. With 1024 components a count of 70 is kept, although a count
  // of 73 falls to 64, which is 1024 divided by the 16 components of a mat4.
  for (const auto& [count, capped] : {std::pair{70, 70}, std::pair{73, 64}}) {
    Shader.BoneMatricesCount = count;
    // The cap is worked out during a build, so a new count has to be followed by a rebuild.
    // RebuildIfDirty does that without making the program current.
    Shader.Invalidate();
    Shader.RebuildIfDirty();
    EXPECT_EQ(Shader.BoneMatricesCount, capped) << count;
  }
}

TEST_F(CustomShader, AFailedLinkLogsAndAppliesNothing) {
  kvrtest::TLogCapture log;
  // Both texts compile by themselves. The link fails because the fragment program reads a varying
  // c that the vertex program never declares.
  Shader.SetVertexProgram("varying vec4 other;\nvoid main() { other = vec4(1.0); gl_Position = ftransform(); }\n");
  Shader.SetFragmentProgram("varying vec4 c;\nvoid main() { gl_FragColor = c; }\n");
  Shader.Apply(Rci, Env);
  EXPECT_FALSE(Shader.Linked());
  EXPECT_FALSE(Shader.Applied());
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(log.Count("TXCustomShader.Build"), 1);
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
  // An empty source fails to compile, and every apply tries (and logs) again.
  Shader.SetVertexProgram("");
  Shader.Apply(Rci, Env);
  Shader.Apply(Rci, Env);
  // One entry comes from the failed link above and one from each of the two applies since.
  EXPECT_EQ(log.Count("TXCustomShader.Build"), 3);
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
}

TEST_F(CustomShader, SavedSourcesKeepTheirVendorBlocks) {
  kvr::test::TWorkFolder work;
  // Both branches declare the same varying, so the program links whichever one is chosen. The
  // saved file and the text in memory must still hold the whole source with its vendor lines, not
  // the chosen branch.
  const std::string vertex =
      "#vendor_ifdef NVidia\nvarying vec4 c;\n#vendor_else\nvarying vec4 c;\n#vendor_endif\n"
      "void main() { c = vec4(1.0); gl_Position = ftransform(); }\n";
  Shader.SetVertexProgram(vertex);
  Shader.SetFragmentProgram(kvr::test::cPlainFragment);
  Shader.VertexProgramFileName = "v.glsl";
  Shader.Apply(Rci, Env);
  ASSERT_TRUE(Shader.Linked());
  TKVRParserEx doc;
  Shader.SaveToParserStruct(doc.AddSection(nullptr, "S"));
  EXPECT_EQ(kvr::test::ReadFileBytes(work.Dir.Path() / "v.glsl"), vertex);
  EXPECT_EQ(Shader.VertexProgram(), vertex);
}

TEST_F(CustomShader, DynamicUniformsSetOnlyNonStaticEntries) {
  UseAllUniforms();
  Uniform("v4", sut4f, {1, 1, 1, 1});                  // 0: static
  Uniform("v3", sut3f, {})->Static = false;              // 1
  TXShaderUniform* m = Uniform("m4", sutMat4f, {});      // 2: the object's matrix
  m->Static = false;
  m->AbsMatrix = true;
  Shader.Apply(Rci, Env);
  ASSERT_TRUE(Shader.Linked());
  TKVRDummyCube object(nullptr);
  object.Position()->SetPoint(5, 6, 7);
  TXDynamicUniforms list;
  list.SceneObject = &object;
  // UniformIndex counts the shader's uniforms in the order they were added. Index 0 is static and
  // keeps its ones, 1 receives 1.5, 2, 3, and 9 lies past the three uniforms and is skipped.
  for (int index : {0, 1, 2, 9}) {
    TXDynamicUniform* u = list.AddUniform();
    u->UniformIndex = index;
    u->SetValue4({float(index) + 0.5f, 2, 3, 4});
  }
  Shader.ApplyDynamicUniforms(list);
  EXPECT_EQ(Floats(Shader, "v4", 4), std::vector<float>({1, 1, 1, 1}));
  EXPECT_EQ(Floats(Shader, "v3", 3), std::vector<float>({1.5f, 2, 3}));
  // Elements 12 to 15 are the last column in GL's order and the fourth row as stored, which holds
  // the object's position.
  const std::vector<float> matrix = Floats(Shader, "m4", 16);
  EXPECT_EQ(std::vector<float>(matrix.begin() + 12, matrix.end()), std::vector<float>({5, 6, 7, 1}));
  // The matrix is also written into the list entry, replacing the value set in the loop.
  EXPECT_EQ(list.GetUniform(2)->Value.V[3].Y, 6);
  // The empty list's binary form is a zero count.
  TXDynamicUniforms empty;
  TMemoryStream bytes;
  empty.SaveToStream(bytes);
  ASSERT_EQ(bytes.Size(), 4);
  // Starting at -1 shows that the zero really comes from the stream.
  int32_t count = -1;
  std::memcpy(&count, bytes.Memory(), 4);
  EXPECT_EQ(count, 0);
}

}  // namespace
