// The light shader selector on a headless GL context: a shader set file with GLSL files, applied
// through the state cache's shader stack, with the environment read back from the program.
#include <gtest/gtest.h>

#include "ShaderFixture.h"
#include "core/maths/KVRGeometry.h"
#include "support/KVRTestSupport.h"

using namespace kvr;

namespace {

// Every register of the default names in the SM2.0 Default shader, and the same program (its fog
// register renamed when asked) as library shader 0.
std::string ShaderSetFile(const std::string& fogName) {
  std::string registers;
  // Each register is switched on by a key that is its current name. The fog register's key is
  // swapped for the requested name, so the set uses the new name throughout.
  for (int r = 0; r < cShaderRegisterCount; ++r)
    registers += "         " + (r == srFogMode ? fogName : ShaderRegisterName(r)) + " = True\n";
  // The Register block comes before the shader blocks that use the new name, and is left out when
  // the name is the default one.
  const std::string rename = fogName == "fogMode" ? "" : "   Register : struct.begin\n      srFogMode = " + fogName + "\n   struct.end\n";
  // The set names its GLSL files with backslashes while the fixture writes them with forward
  // slashes, so loading also relies on the separators being converted.
  return "section.begin\n" + rename +
         "   ShadersSM20 : struct.begin\n      Default : struct.begin\n         vertex = glsl\\all.vert\n"
         "         fragment = glsl\\plain.frag\n" + registers + "      struct.end\n"
         "      Custom : struct.begin\n         [*] : struct.begin\n            vertex = glsl\\all.vert\n"
         "            fragment = glsl\\plain.frag\n            tangentSpace = True\n" + registers +
         "         struct.end\n      struct.end\n   struct.end\nsection.end\n";
}

class LightShaderGL : public kvr::test::ShaderOnDriver {
protected:
  void SetUp() override {
    ShaderOnDriver::SetUp();
    Work.Dir.Write("glsl/all.vert", kvr::test::cAllUniformsVertex);
    Work.Dir.Write("glsl/plain.frag", kvr::test::cPlainFragment);
  }
  // The order matters: a program still on the shader stack is popped while the context exists, and
  // the base class tears down last.
  void TearDown() override {
    if (States.ShaderDepth()) States.PopShader(&Selector, Rci);
    // Register names are shared by all shaders, not held by this selector. Without the reset, a
    // rename would reach the tests that run afterwards.
    SetShaderRegisterName(srFogMode, "fogMode");
    ShaderOnDriver::TearDown();
  }
  // Reads the set and chooses its level. Nothing is applied until a test pushes the selector on
  // the state cache's stack.
  void Load(const std::string& fogName) {
    Work.Dir.Write("set.lsh", ShaderSetFile(fogName));
    Selector.LoadFromFile("set.lsh");
    Selector.SetShaderLevel(stSM20);
  }
  TXCustomShader& Default() { return *Selector.FixedShader(stSM20, stDef); }

  kvr::test::TWorkFolder Work;
  TXLightShader Selector;
};

TEST_F(LightShaderGL, TheEnvironmentReachesTheRegisters) {
  Load("fogMode");
  // The matrix has unequal scales, a shear and a translation, so its adjoint differs from the
  // matrix itself. An identity could not tell the two apart.
  ModelView = {{{2, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 3, 0}, {4, 5, 6, 1}}};
  Selector.Condition().ShadowColor = {0.25f, 0.5f, 0.75f, 1};
  Selector.Condition().ShadowSize = 512;
  // The register carries the mode plus one, because 0 stands for fog being off: mode 2 with fog on
  // reads back as 3, and mode 1 in the next test as 2.
  Selector.Condition().FogMode = 2;
  Selector.SetPostProcessParams(1, 1, 3, 4, 5, 6);
  States.SetTextureMappingMode(4);
  States.Enable(capFog);
  Selector.SetShaderTarget(stDef);
  // The push is what applies the selection: it builds the programs, makes the chosen one current
  // and fills its registers from the condition and the cache's state.
  States.PushShader(&Selector, Rci, nullptr);
  ASSERT_EQ(Selector.GetAppliedShader(), &Default());
  EXPECT_TRUE(Selector.Built());
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), ProgramOf(Default()));
  EXPECT_EQ(Floats(Default(), "shadowColor", 4), std::vector<float>({0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(Floats(Default(), "eyePos", 4), std::vector<float>({0, 0, 0, 0}));
  TMatrix4f adjoint = ModelView;
  AdjointMatrix(adjoint);
  EXPECT_EQ(Floats(Default(), "cameraMVM", 16), std::vector<float>(&adjoint.V[0].X, &adjoint.V[0].X + 16));
  EXPECT_EQ(Int(Default(), "fogMode"), 3);
  EXPECT_EQ(Int(Default(), "shadowed"), 1);
  EXPECT_EQ(Int(Default(), "texShadow"), 3);
  EXPECT_EQ(Int(Default(), "vertexColor"), 0);
  EXPECT_EQ(Int(Default(), "shadowSize"), 512);
  EXPECT_EQ(Int(Default(), "texGen"), 4);
  const float postProc[6] = {1, 1, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Floats(Default(), ("postProc[" + std::to_string(i) + "]").c_str(), 1)[0], postProc[i]) << i;
  // While it is active the state cache's switches and the mapping mode become uniforms.
  States.SetTextureMappingMode(2);
  EXPECT_EQ(Int(Default(), "texGen"), 2);
  States.Enable(capColorMaterial);
  EXPECT_EQ(Int(Default(), "vertexColor"), 1);
  // Under a program, colour material is only a uniform and GL's own switch stays off.
  EXPECT_FALSE(GL->glIsEnabled(GL_COLOR_MATERIAL));
  States.Disable(capFog);
  EXPECT_EQ(Int(Default(), "fogMode"), 0);
  // Fog differs from colour material: the uniform and GL's own switch change together, in both
  // directions.
  EXPECT_FALSE(GL->glIsEnabled(GL_FOG));
  States.Enable(capFog);
  EXPECT_EQ(Int(Default(), "fogMode"), 3);
  EXPECT_TRUE(GL->glIsEnabled(GL_FOG));
  // Blending has no register, so it goes to GL as it would without a program.
  States.Enable(capBlend);
  EXPECT_TRUE(GL->glIsEnabled(GL_BLEND));
  States.PopShader(&Selector, Rci);
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(Selector.GetAppliedShader(), nullptr);
  // Fog off at the apply: the register says 0.
  States.Disable(capFog);
  States.PushShader(&Selector, Rci, nullptr);
  EXPECT_EQ(Int(Default(), "fogMode"), 0);
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(LightShaderGL, ARenamedRegisterIsLookedUpUnderItsNewName) {
  std::string vertex = kvr::test::cAllUniformsVertex;
  // The name occurs twice in the text, in the declaration and in the sum. Both places have to
  // change, or the program would use an undeclared name. 11 and 8 are the lengths of the searched
  // texts.
  vertex.replace(vertex.find("int fogMode"), 11, "int fogState");
  vertex.replace(vertex.find("(fogMode"), 8, "(fogState");
  Work.Dir.Write("glsl/all.vert", vertex);
  Load("fogState");
  EXPECT_EQ(ShaderRegisterName(srFogMode), "fogState");
  Selector.Condition().FogMode = 1;
  States.Enable(capFog);
  States.PushShader(&Selector, Rci, nullptr);
  ASSERT_TRUE(Default().Linked());
  EXPECT_EQ(Int(Default(), "fogState"), 2);
  // The map gives 0 for a name that was never counted. The read-back above does not disturb this,
  // as it goes past the counting hook.
  EXPECT_EQ(kvr::test::LocationLookups["fogMode"], 0);
}

TEST_F(LightShaderGL, ASelectionPushedOverItselfIsRestored) {
  Load("fogMode");
  Selector.SetShaderTarget(stDef);
  States.PushShader(&Selector, Rci, nullptr);
  // This changes the selection while the Default program is still applied. The second push must
  // save what was applied, not what is now selected, so that the pop below returns to ID -1.
  Selector.SetCustomShader(0);
  States.PushShader(&Selector, Rci, nullptr);
  TXCustomShader& custom = *Selector.Library(stSM20)->GetShader(0);
  EXPECT_EQ(Selector.GetAppliedShader(), &custom);
  EXPECT_EQ(States.ShaderDepth(), 2);
  // In the set file only the library shader has tangentSpace, so this flag tells which of the two
  // shaders the cache is following.
  EXPECT_TRUE(States.ShaderFlags() & (1u << sfTangentSpace));
  EXPECT_EQ(Selector.SavedSelectionCount(), 1);
  States.PopShader(&Selector, Rci);
  EXPECT_EQ(Selector.ShaderID(), -1);
  EXPECT_EQ(Selector.GetAppliedShader(), &Default());
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), ProgramOf(Default()));
  EXPECT_FALSE(States.ShaderFlags() & (1u << sfTangentSpace));
  // A level change leaves the applied program.
  Selector.SetShaderLevel(stSM30);
  EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_FALSE(Default().Applied());
}

TEST_F(LightShaderGL, WithoutGLSLNothingIsBuiltOrApplied) {
  Load("fogMode");
  TKVRGLExtensionFlags caps = KVRGLExtensions;
  // Taking away one of the extensions is enough to turn GLSL off.
  caps.ARB_shader_objects = false;
  Selector.SetGLCapabilities(&caps);
  // The push itself is accepted, but it leaves no program applied and creates no program handle.
  States.PushShader(&Selector, Rci, nullptr);
  EXPECT_EQ(Selector.GetAppliedShader(), nullptr);
  EXPECT_EQ(Default().ProgramHandle(), nullptr);
  // With no program to take the switch as a uniform, it reaches GL directly.
  States.Enable(capColorMaterial);
  EXPECT_TRUE(GL->glIsEnabled(GL_COLOR_MATERIAL));
}


// A program that shows the vertex colours while its vertexColor register is 1, else white.
const char* const cVertexColourSet =
    "section.begin\n   ShadersSM20 : struct.begin\n      Default : struct.begin\n"
    "         vertex = glsl\\colour.vert\n         fragment = glsl\\colour.frag\n"
    "         vertexColor = True\n      struct.end\n   struct.end\nsection.end\n";
// The vertex position is passed on without any matrix, so the corners from -1 to 1 are clip
// coordinates and the quad fills the viewport.
const char* const cVertexColourVertex =
    "uniform int vertexColor;\n"
    "void main() {\n"
    "  gl_FrontColor = vertexColor == 1 ? gl_Color : vec4(1.0);\n"
    "  gl_Position = gl_Vertex;\n"
    "}\n";
const char* const cVertexColourFragment = "void main() { gl_FragColor = gl_Color; }\n";

// The drawn geometry takes its vertex colours exactly while the state cache has colour material on,
// whether the switch came before the program was applied or while it was.
TEST_F(LightShaderGL, VertexColoursShowExactlyWhileTheCacheHasColourMaterialOn) {
  Work.Dir.Write("glsl/colour.vert", cVertexColourVertex);
  Work.Dir.Write("glsl/colour.frag", cVertexColourFragment);
  Work.Dir.Write("colour.lsh", cVertexColourSet);
  Selector.LoadFromFile("colour.lsh");
  Selector.SetShaderLevel(stSM20);
  Selector.SetShaderTarget(stDef);
  enum TSwitch { swNone, swOn, swOff };
  struct TCase {
    const char* Name;
    bool OnAtApply;
    TSwitch WhileApplied;
    // The last column is the expected result. It follows the state at the time of drawing, so the
    // last case starts on and still ends up white.
    bool Coloured;
  } const cases[] = {
      {"off throughout", false, swNone, false},
      {"on when applied", true, swNone, true},
      {"switched on while applied", false, swOn, true},
      {"on when applied, then switched off", true, swOff, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    States.SetGLState(capColorMaterial, c.OnAtApply);
    States.PushShader(&Selector, Rci, nullptr);
    // This has to stop the test: without the program, fixed-function drawing could show vertex
    // colours too and the pixels would prove nothing about the register.
    ASSERT_EQ(Selector.GetAppliedShader(), &Default());
    if (c.WhileApplied != swNone) States.SetGLState(capColorMaterial, c.WhileApplied == swOn);
    // Black differs from both expected results, so a quad that was not drawn fails the check of
    // the red channel.
    GL->glClearColor(0, 0, 0, 1);
    GL->glClear(GL_COLOR_BUFFER_BIT);
    GL->glBegin(GL_QUADS);
    GL->glColor4f(1, 0, 0, 1);
    GL->glVertex2f(-1, -1);
    GL->glVertex2f(1, -1);
    GL->glVertex2f(1, 1);
    GL->glVertex2f(-1, 1);
    GL->glEnd();
    uint8_t p[4] = {0, 0, 0, 0};
    GL->glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(int(p[0]), 255);
    // The vertices are red. Vertex colours give 255, 0, 0 and the white fallback gives 255, 255,
    // 255, so only green and blue tell the cases apart.
    EXPECT_EQ(int(p[1]), c.Coloured ? 0 : 255);
    EXPECT_EQ(int(p[2]), c.Coloured ? 0 : 255);
    // Popping in each round means that the next case sets its starting state with no program
    // applied.
    States.PopShader(&Selector, Rci);
  }
  EXPECT_EQ(GL->glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
