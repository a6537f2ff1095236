/*
 * Pins down which GL calls the state cache makes, and in which order, with a recorder in place of
 * the driver. An ordinary setter compares the new value with the stored one and calls GL on a
 * change, while the resets send without comparing. While a shader is on the stack it receives
 * switches and texture mapping modes in GL's place, though the cache still records them.
 * TRecShader writes its events into the same list as the GL calls, so one trace shows the order of
 * both. Tests clear that list after their set-up, so the expected calls are those of the step
 * under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "GLTraceRecorder.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRState.h"

namespace {

using kvrtest::Trace;
using TCallList = std::vector<std::string>;

// Writes through a float pointer, so it relies on TVector4f being four floats in the order r, g,
// b, a. The sign of a zero survives, which the bitwise comparison test needs.
kvr::TVector4f Color(float r, float g, float b, float a) {
  kvr::TVector4f v{};
  float* f = reinterpret_cast<float*>(&v);
  f[0] = r;
  f[1] = g;
  f[2] = b;
  f[3] = a;
  return v;
}

// A shader that records what the cache asks of it.
class TRecShader : public kvr::TKVRStateShader {
public:
  explicit TRecShader(std::string name) : FName(std::move(name)) {}
  bool IsApplied = false;
  void DoSuspend() override { Trace().Calls.push_back("suspend:" + FName); }
  void DoResume() override { Trace().Calls.push_back("resume:" + FName); }
  // The number is the capability's position in its enum, not the GL constant: capLighting shows up
  // as 8.
  void DoEnable(kvr::TKVRCapability s) override { Trace().Calls.push_back("enable:" + FName + ":" + std::to_string(s)); }
  void DoDisable(kvr::TKVRCapability s) override { Trace().Calls.push_back("disable:" + FName + ":" + std::to_string(s)); }
  void DoTextureMapping(int mode) override { Trace().Calls.push_back("mapping:" + FName + ":" + std::to_string(mode)); }
  void Apply(kvr::TRenderContextInfo&, void*) override {
    IsApplied = true;
    Trace().Calls.push_back("apply:" + FName);
  }
  bool UnApply(kvr::TRenderContextInfo&) override {
    IsApplied = false;
    Trace().Calls.push_back("unapply:" + FName);
    return false;
  }
  // The cache asks this before it unapplies a shader on a pop; ShaderStack clears the flag by hand
  // to test that.
  bool Applied() const override { return IsApplied; }

private:
  std::string FName;
};

class StateCache : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    // The lambdas below replace two table entries for this fixture. They capture nothing and so
    // write to the shared Trace().
    RecordingGLTest::SetUp();
    // Material colours are recorded with their four values.
    Table.glMaterialfv = [](GLenum face, GLenum pname, const GLfloat* v) {
      char buf[128];
      // %g prints a negative zero as -0, which keeps it apart from 0 in the trace.
      std::snprintf(buf, sizeof buf, "glMaterialfv(0x%X,0x%X,%g,%g,%g,%g)", face, pname, v[0], v[1], v[2], v[3]);
      Trace().Calls.push_back(buf);
    };
    Table.glColor4fv = [](const GLfloat* v) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "glColor4fv(%g,%g,%g,%g)", v[0], v[1], v[2], v[3]);
      Trace().Calls.push_back(buf);
    };
  }
  kvr::TRenderContextInfo& Rci() { return *reinterpret_cast<kvr::TRenderContextInfo*>(&FRciStorage); }
  kvr::TKVRStateCache Cache;

private:
  long FRciStorage = 0;
};

TEST_F(StateCache, EnableSendsOnlyOnChange) {
  Cache.Enable(kvr::capBlend);
  Cache.Enable(kvr::capBlend);
  Cache.Disable(kvr::capBlend);
  Cache.Disable(kvr::capBlend);
  Cache.SetGLState(kvr::capDepthClamp, true);
  kvr::DirectSetGLState(Cache, kvr::capDepthClamp, true);  // direct: no comparison
  kvr::DirectEnable(Cache, kvr::capDepthClamp);
  // Of the three depth clamp requests two reach GL: the first is a change and the direct set does
  // not compare, but DirectEnable finds the switch already on.
  EXPECT_EQ(Calls(), (TCallList{"glEnable(0xBE2)", "glDisable(0xBE2)", "glEnable(0x864F)", "glEnable(0x864F)"}));
  EXPECT_TRUE(Cache.IsEnabled(kvr::capDepthClamp));
  EXPECT_FALSE(Cache.IsEnabled(kvr::capBlend));
}

TEST_F(StateCache, CapabilityTableAndTextureTargets) {
  // The position in this list is the capability's enum value, so a capability inserted in the
  // middle shifts all entries after it.
  const GLenum expected[kvr::KVR_CAPABILITY_COUNT] = {
      0x0BC0, 0x0D80, 0x0BE2, 0x0B57, 0x0B44, 0x0B71, 0x0BD0, 0x0B60, 0x0B50, 0x0B20,
      0x0B24, 0x0BF1, 0x0BF2, 0x0BA1, 0x0B10, 0x0B41, 0x0B42, 0x0C11, 0x0B90, 0x0DE0,
      0x0DE1, 0x8513, 0x84F5, 0x3000, 0x2A01, 0x2A02, 0x8037, 0x864F};
  for (int i = 0; i < kvr::KVR_CAPABILITY_COUNT; ++i) {
    EXPECT_EQ(kvr::CapabilityToGL(static_cast<kvr::TKVRCapability>(i)), expected[i]) << i;
  }
  EXPECT_EQ(kvr::TextureTargetToKVRState(GL_TEXTURE_1D), kvr::capTexture1D);
  EXPECT_EQ(kvr::TextureTargetToKVRState(GL_TEXTURE_2D), kvr::capTexture2D);
  EXPECT_EQ(kvr::TextureTargetToKVRState(GL_TEXTURE_CUBE_MAP), kvr::capTextureCubeMap);
  EXPECT_EQ(kvr::TextureTargetToKVRState(GL_TEXTURE_RECTANGLE), kvr::capTextureRect);
  // A target without a capability of its own here falls back to the 2D one.
  EXPECT_EQ(kvr::TextureTargetToKVRState(GL_TEXTURE_3D), kvr::capTexture2D);
}

TEST_F(StateCache, ActiveShaderTakesEnablesAndMappingModes) {
  TRecShader s("s");
  Cache.PushShader(&s, Rci(), nullptr);
  // Drops the "apply:s" event of the push.
  Calls().clear();
  // The cache compares before it asks the shader, so the repeated Enable and the repeated mapping
  // mode give one event each.
  Cache.Enable(kvr::capLighting);
  Cache.Enable(kvr::capLighting);
  Cache.Disable(kvr::capLighting);
  Cache.SetTextureMappingMode(3);
  Cache.SetTextureMappingMode(3);
  EXPECT_EQ(Calls(), (TCallList{"enable:s:8", "disable:s:8", "mapping:s:3"}));
  Cache.Enable(kvr::capLighting);
  EXPECT_TRUE(Cache.IsEnabled(kvr::capLighting)) << "recorded although GL was not called";
  Cache.PopShader(&s, Rci());
  // Drops what the pop itself recorded, so that only the next two calls are judged.
  Calls().clear();
  // The switch was recorded as on while the shader was active, so this is a change, and without a
  // shader it goes to GL.
  Cache.Disable(kvr::capLighting);
  Cache.SetTextureMappingMode(4);  // no shader: only stored
  EXPECT_EQ(Calls(), (TCallList{"glDisable(0xB50)"}));
  EXPECT_EQ(Cache.TextureMappingMode(), 4);
}

TEST_F(StateCache, SettersCallGLOnlyOnChange) {
  struct Case {
    const char* name;
    std::function<void(kvr::TKVRStateCache&)> set;
    TCallList expected;  // of calling set twice on a fresh cache
  };
  // Rows with an empty trace show either a value the cache starts with or input it ignores, such
  // as unit 8, one past the last, or a face other than front and back. Setters with several values
  // send all of them when one changes: the stipple factor 3 goes out with the stored pattern
  // 65535, and the pattern 0x0F0F, 3855, with the stored factor 1. The texture row expects the
  // bind alone; the unit number picks the cached slot.
  const Case cases[] = {
      {"depth mask", [](auto& c) { c.SetDepthMask(false); }, {"glDepthMask(0)"}},
      {"depth mask default", [](auto& c) { c.SetDepthMask(true); }, {}},
      {"depth func", [](auto& c) { c.SetDepthFunc(kvr::testLessEqual); }, {"glDepthFunc(0x203)"}},
      {"depth func default", [](auto& c) { c.SetDepthFunc(kvr::testLess); }, {}},
      {"alpha func", [](auto& c) { c.SetAlphaFunc(kvr::testGreater, 0.5f); }, {"glAlphaFunc(0x204,0.5)"}},
      {"alpha ref only", [](auto& c) { c.SetAlphaFunc(kvr::testAlways, 0.25f); }, {"glAlphaFunc(0x207,0.25)"}},
      {"blend", [](auto& c) { c.SetBlendFunc(kvr::blendSrcAlpha, kvr::blendOneMinusSrcAlpha); },
       {"glBlendFunc(0x302,0x303)"}},
      {"blend default", [](auto& c) { c.SetBlendFunc(kvr::blendOne, kvr::blendZero); }, {}},
      {"line width", [](auto& c) { c.SetLineWidth(2); }, {"glLineWidth(2)"}},
      {"stipple factor", [](auto& c) { c.SetLineStippleFactor(3); }, {"glLineStipple(3,65535)"}},
      {"stipple pattern", [](auto& c) { c.SetLineStipplePattern(0x0F0F); }, {"glLineStipple(1,3855)"}},
      {"cull face", [](auto& c) { c.SetCullFaceMode(kvr::cullFront); }, {"glCullFace(0x404)"}},
      {"cull face default", [](auto& c) { c.SetCullFaceMode(kvr::cullBack); }, {}},
      {"polygon offset", [](auto& c) { c.SetPolygonOffset(1, 0); }, {"glPolygonOffset(1,0)"}},
      {"colour material", [](auto& c) { c.SetColorMaterial(GL_FRONT, GL_DIFFUSE); }, {"glColorMaterial(0x404,0x1201)"}},
      {"colour material default", [](auto& c) { c.SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE); }, {}},
      {"scissor", [](auto& c) { c.SetScissor(0, 0, 0, 5); }, {"glScissor(0,0,0,5)"}},
      {"point size", [](auto& c) { c.SetPointSize(4); }, {"glPointSize(4)"}},
      {"logic op", [](auto& c) { c.SetLogicOp(kvr::logicXor); }, {"glLogicOp(0x1506)"}},
      {"logic op default", [](auto& c) { c.SetLogicOp(kvr::logicCopy); }, {}},
      {"polygon mode front", [](auto& c) { c.SetPolygonMode(GL_FRONT, GL_LINE); }, {"glPolygonMode(0x404,0x1B01)"}},
      {"polygon mode other face", [](auto& c) { c.SetPolygonMode(GL_LEFT, GL_LINE); }, {}},
      {"texture binding", [](auto& c) { c.SetTextureBinding(1, GL_TEXTURE_2D, 5); }, {"glBindTexture(0xDE1,0x5)"}},
      {"texture binding 0 initially", [](auto& c) { c.SetTextureBinding(0, GL_TEXTURE_2D, 0); }, {}},
      {"texture unit out of range", [](auto& c) { c.SetTextureBinding(8, GL_TEXTURE_2D, 5); }, {}},
      {"shininess", [](auto& c) { c.SetMaterialShininess(GL_FRONT, 10); }, {"glMateriali(0x404,0x1601,10)"}},
      {"front face cw", [](auto& c) { c.SetFrontFaceCW(); }, {"glFrontFace(0x900)"}},
      {"front face ccw", [](auto& c) { c.SetFrontFaceCCW(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each row keeps the rows independent, and clearing after it leaves out
    // whatever its construction records.
    kvr::TKVRStateCache cache;
    Calls().clear();
    c.set(cache);
    // The second call repeats the same value and must add nothing.
    c.set(cache);
    EXPECT_EQ(Calls(), c.expected);
  }
}

TEST_F(StateCache, TestFunctionsFollowTheirOwnOrder) {
  // The index is the value of TKVRTestFunction, which has GL_ALWAYS second, where GL numbers it
  // last. A function must therefore be converted by the table and not by adding an offset to
  // GL_NEVER.
  const GLenum expected[] = {GL_NEVER, GL_ALWAYS, GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kvr::TestFunctionToGL(static_cast<kvr::TKVRTestFunction>(i)), expected[i]);
  EXPECT_EQ(kvr::BlendFactorToGL(kvr::blendConstantColor), static_cast<GLenum>(GL_CONSTANT_COLOR));
  EXPECT_EQ(kvr::BlendFactorToGL(kvr::blendSrcAlphaSaturate), static_cast<GLenum>(GL_SRC_ALPHA_SATURATE));
  Cache.SetBlendFunc(kvr::blendDstColor, kvr::blendSrcColor);
  // The two-factor setter stores the same factors for alpha as well.
  EXPECT_EQ(Cache.BlendSourceAlpha(), kvr::blendDstColor);
  EXPECT_EQ(Cache.BlendDestinationAlpha(), kvr::blendSrcColor);
}

TEST_F(StateCache, PolygonModeForBothFacesComparesBoth) {
  Cache.SetPolygonMode(GL_FRONT, GL_LINE);
  Cache.SetPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Cache.SetPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Cache.SetPolygonMode(GL_BACK, GL_LINE);
  // The both-faces call is sent because the back was still filled, although the front already had
  // lines. Its repeat and the final back-only call find the value stored.
  EXPECT_EQ(Calls(), (TCallList{"glPolygonMode(0x404,0x1B01)", "glPolygonMode(0x408,0x1B01)"}));
}

TEST_F(StateCache, MaterialColoursCompareBitwiseAndDiffuseAlsoAlpha) {
  Cache.SetMaterialAmbient(GL_FRONT, Color(0, 0, 0, 1));  // only alpha differs from the cached zero
  Cache.SetMaterialDiffuse(GL_FRONT, Color(0, 0, 0, 1));
  Cache.SetMaterialSpecular(GL_BACK, Color(-0.0f, 0, 0, 0));  // -0 differs bitwise from 0
  Cache.SetMaterialEmission(GL_FRONT_AND_BACK, Color(1, 1, 1, 1));  // per-face setter: ignored
  // Ambient is missing because its comparison covers r, g and b, whereas diffuse counts alpha too.
  // The specular -0 equals 0 as a number but not bit for bit, so it is sent.
  EXPECT_EQ(Calls(), (TCallList{"glMaterialfv(0x404,0x1201,0,0,0,1)", "glMaterialfv(0x405,0x1202,-0,0,0,0)"}));

  Calls().clear();
  // The colours are given as emission, ambient, diffuse and specular. Specular is not sent: its r,
  // g and b match the -0, 0, 0 stored above, and alpha 7 is not compared.
  Cache.SetMaterialColors(GL_BACK, Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1), Color(-0.0f, 0, 0, 7), 5);
  EXPECT_EQ(Calls(), (TCallList{"glMateriali(0x405,0x1601,5)", "glMaterialfv(0x405,0x1600,1,0,0,1)",
                                "glMaterialfv(0x405,0x1200,0,1,0,1)", "glMaterialfv(0x405,0x1201,0,0,1,1)"}));
  Calls().clear();
  // Alpha 1 is already stored, so nothing is sent. The following 0.5 sends the whole diffuse
  // colour again, with its stored 0, 0, 1.
  Cache.SetMaterialAlpha(GL_BACK, 1);
  Cache.SetMaterialAlpha(GL_BACK, 0.5f);
  EXPECT_EQ(Calls(), (TCallList{"glMaterialfv(0x405,0x1201,0,0,1,0.5)"}));
  EXPECT_FLOAT_EQ(Cache.GetMaterialDiffuseAlpha(GL_BACK), 0.5f);
  EXPECT_EQ(Cache.GetMaterialShininess(GL_BACK), 5);
  EXPECT_EQ(Cache.GetMaterialShininess(GL_FRONT), 0);

  Calls().clear();
  Cache.SetFrontAndBackMaterialColors(Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1), Color(0, 0, 0, 1), 5);
  // Four colours and the shininess make five calls, each serving both faces.
  EXPECT_EQ(Calls().size(), 5u) << "sent without comparing";
  Calls().clear();
  Cache.SetMaterialShininess(GL_FRONT, 5);
  Cache.SetMaterialDiffuse(GL_BACK, Color(0, 0, 0, 1));
  // One value is tried on each face; a face left out of the store would show up here as a new
  // call.
  EXPECT_TRUE(Calls().empty()) << "both faces were stored";
}

TEST_F(StateCache, ResetsTouchExactlyTheirItems) {
  // Put every cached item into a non-default state first.
  Cache.Enable(kvr::capBlend);
  // Depth function, line width and the blend switch stand for the items ResetGLStates must leave
  // alone; they are checked for these same values after it.
  Cache.SetDepthFunc(kvr::testEqual);
  Cache.SetLineWidth(3);
  Cache.SetPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Cache.SetTextureBinding(0, GL_TEXTURE_2D, 4);
  Cache.SetTextureBinding(7, GL_TEXTURE_2D, 9);
  Cache.InvertFrontFace();
  Cache.ResetTextureMatrix();
  Calls().clear();

  Cache.ResetGLStates();
  // The part both resets share, in the order sent. The material values are GL's own initial ones.
  const TCallList common = {"glPolygonMode(0x408,0x1B02)",
                            "glMaterialfv(0x408,0x1200,0.2,0.2,0.2,1)",
                            "glMaterialfv(0x408,0x1201,0.8,0.8,0.8,1)",
                            "glMaterialfv(0x408,0x1202,0,0,0,1)",
                            "glMaterialfv(0x408,0x1600,0,0,0,1)",
                            "glMateriali(0x408,0x1601,0)",
                            "glColor4fv(1,1,1,1)"};
  TCallList expected = common;
  // The winding was inverted above, so it has to go back to counter-clockwise, 0x901.
  expected.push_back("glFrontFace(0x901)");
  EXPECT_EQ(Calls(), expected);
  // -1 equals no texture name, so the next bind on any unit counts as a change. No bind is sent by
  // the reset itself.
  for (int unit = 0; unit < 8; ++unit) EXPECT_EQ(Cache.TextureBinding(unit), -1) << unit;
  EXPECT_EQ(Cache.PolygonModeFront(), static_cast<GLenum>(GL_FILL));
  EXPECT_EQ(Cache.PolygonModeBack(), static_cast<GLenum>(GL_FILL));
  EXPECT_TRUE(Cache.FrontFaceCCW());
  EXPECT_TRUE(Cache.IsEnabled(kvr::capBlend));
  EXPECT_EQ(Cache.DepthFunc(), kvr::testEqual);
  EXPECT_EQ(Cache.LineWidth(), 3);
  // Still true from the ResetTextureMatrix above; this reset sends no matrix calls either.
  EXPECT_TRUE(Cache.TextureMatrixIsIdentity());

  // A bind after the reset is sent even for name 0.
  Calls().clear();
  // The bind counter is global and runs on between tests, so the difference is compared.
  const int32_t binds = kvr::TextureBindCount;
  Cache.SetTextureBinding(3, GL_TEXTURE_2D, 0);
  EXPECT_EQ(Calls(), (TCallList{"glBindTexture(0xDE1,0x0)"}));
  EXPECT_EQ(kvr::TextureBindCount, binds + 1);

  // ResetAllGLStates also puts back the texture matrix, which SetTextureMatrix made non-identity.
  Cache.SetTextureMatrix(kvr::TMatrix4f{});
  Calls().clear();
  Cache.ResetAllGLStates();
  expected = common;
  // The texture matrix is loaded between two mode switches that end on modelview, 0x1700. The
  // front face is sent although it is already counter-clockwise, so the reset does not compare it.
  expected.insert(expected.end(), {"glMatrixMode(0x1702)", "glLoadIdentity()", "glMatrixMode(0x1700)", "glFrontFace(0x901)"});
  EXPECT_EQ(Calls(), expected);
  // The cache's own copy must follow what was sent, or later comparisons would use old colours.
  // The reset's ambient alpha is 1.
  const kvr::TVector4f ambient = Cache.GetMaterialAmbient(GL_BACK);
  EXPECT_EQ(reinterpret_cast<const float*>(&ambient)[3], 1.0f);
}

TEST_F(StateCache, TextureMatrixAndWinding) {
  Cache.ResetTextureMatrix();
  Cache.ResetTextureMatrix();
  Cache.SetTextureMatrix(kvr::TMatrix4f{});
  Cache.InvertFrontFace();
  Cache.InvertFrontFace();
  Cache.ResetFrontFace();
  // The first ResetTextureMatrix loads the identity and the second finds it in place. The two
  // inversions send clockwise and then counter-clockwise, and ResetFrontFace sends
  // counter-clockwise again without comparing.
  EXPECT_EQ(Calls(), (TCallList{"glMatrixMode(0x1702)", "glLoadIdentity()", "glMatrixMode(0x1700)",
                                "glMatrixMode(0x1702)", "glLoadMatrixf(p)", "glMatrixMode(0x1700)",
                                "glFrontFace(0x900)", "glFrontFace(0x901)", "glFrontFace(0x901)"}));
  // SetTextureMatrix clears the identity mark, so a later ResetTextureMatrix would load the matrix
  // again.
  EXPECT_FALSE(Cache.TextureMatrixIsIdentity());
}

// The stack ends on the frame buffer that was bound before the first push, whatever its name: an
// off-screen context may draw into a frame buffer object of its own (9 here), a window into 0.
TEST_F(StateCache, FrameBufferStack) {
  for (const GLuint base : {0u, 9u}) {
    SCOPED_TRACE(base);
    // Static so that the lambdas can use them without a capture. They keep their values between
    // rounds and are therefore set again for each base.
    static GLuint next = 1, bound = 0;
    next = 1;
    bound = base;
    Trace().Calls.clear();
    Table.glGenFramebuffersEXT = [](GLsizei, GLuint* n) { *n = next++; };
    Table.glBindFramebufferEXT = [](GLenum, GLuint name) {
      bound = name;
      Trace().Calls.push_back("bind " + std::to_string(name));
    };
    // Answers the query for the current binding, from which the cache learns the base to return
    // to.
    Table.glGetIntegerv = [](GLenum pname, GLint* v) {
      if (pname == GL_FRAMEBUFFER_BINDING_EXT) *v = GLint(bound);
    };
    kvr::TKVRFBOHandle a, b;
    a.AllocateUnregistered();
    b.AllocateUnregistered();
    Cache.PushFrameBuffer(&a);
    Cache.PushFrameBuffer(&b);
    // The same buffer is already on top, so the depth stays 2 and nothing is bound.
    Cache.PushFrameBuffer(&b);
    EXPECT_EQ(Cache.GetActiveFrameBuffer(), &b);
    Cache.PopFrameBuffer(&a);  // not the top: only re-binds it
    EXPECT_EQ(Cache.FrameBufferDepth(), 2);
    Cache.PopFrameBuffer(&b);
    Cache.PopFrameBuffer(&a);
    EXPECT_EQ(Cache.GetActiveFrameBuffer(), nullptr);
    const std::string b0 = "bind " + std::to_string(base);
    // Push a gives bind 1, and push b goes through the base to bind 2. The mismatched pop binds 2
    // again, pop b goes through the base back to 1, and the last pop ends on the base.
    EXPECT_EQ(Calls(), (TCallList{"bind 1", b0, "bind 2", "bind 2", b0, "bind 1", b0}));
    EXPECT_EQ(bound, base);
    a.DestroyUnregistered();
    b.DestroyUnregistered();
  }
}

TEST_F(StateCache, ShaderStack) {
  TRecShader s1("1"), s2("2");
  Cache.PushShader(&s1, Rci(), nullptr);
  Cache.PushShader(&s1, Rci(), nullptr);  // already on top
  Cache.PushShader(&s2, Rci(), nullptr);
  // The repeated push of s1 leaves no event. Pushing s2 suspends and unapplies s1 before s2 is
  // applied, so the two are not applied together.
  EXPECT_EQ(Calls(), (TCallList{"apply:1", "suspend:1", "unapply:1", "apply:2"}));
  Calls().clear();
  Cache.PopShader(&s1, Rci());  // not on top: re-applies the top, no pop
  EXPECT_EQ(Calls(), (TCallList{"resume:2", "apply:2"}));
  // The refused pop keeps both entries, so the matching pops that follow still find their shaders.
  EXPECT_EQ(Cache.ShaderDepth(), 2);
  Calls().clear();
  Cache.PopShader(&s2, Rci());
  // The reverse of the push: the top is unapplied first, then the one below is resumed and
  // applied.
  EXPECT_EQ(Calls(), (TCallList{"unapply:2", "resume:1", "apply:1"}));
  EXPECT_EQ(Cache.GetActiveShader(), &s1);
  Calls().clear();
  s1.IsApplied = false;  // an unapplied top is popped without unapplying
  Cache.PopShader(&s1, Rci());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Cache.GetActiveShader(), nullptr);

  // The stacks are bounded: a ninth shader is refused.
  std::vector<std::unique_ptr<TRecShader>> many;
  for (int i = 0; i < 9; ++i) {
    many.push_back(std::make_unique<TRecShader>(std::to_string(i)));
    Cache.PushShader(many.back().get(), Rci(), nullptr);
  }
  EXPECT_EQ(Cache.ShaderDepth(), kvr::TKVRStateCache::KVR_STACK_DEPTH);
  // The eighth shader stays active, because the refused push does not replace the top.
  EXPECT_EQ(Cache.GetActiveShader(), many[7].get());
}

TEST_F(StateCache, ShaderFlagSets) {
  Cache.IncludeShaderFlag(0);
  Cache.IncludeShaderFlag(7);
  Cache.IncludeShaderFlag(8);
  Cache.ExcludeShaderFlag(0);
  Cache.IncludeShaderIndex(1);
  Cache.IncludeShaderIndex(-1);
  // Bit n stands for flag n: 7 gives 0x80, flag 0 was taken out again, and 8 does not fit the set
  // and is ignored.
  EXPECT_EQ(Cache.ShaderFlags(), 0x80);
  // Index 1 gives 0x02, and the negative index is ignored.
  EXPECT_EQ(Cache.ShaderIndices(), 0x02);
  Cache.PushAttrib(GL_ENABLE_BIT);
  Cache.PopAttrib();
  // The attribute calls go straight to GL, while the flag and index changes above leave nothing in
  // the trace.
  EXPECT_EQ(Calls(), (TCallList{"glPushAttrib(0x2000)", "glPopAttrib()"}));
}

}  // namespace
