/*
 * Puts two hooks between the shader code and the driver by replacing entries of the GL dispatch
 * table once the base fixture has filled it. The hooks are plain functions, so the real entries,
 * the lookup counts and the replaced limit live in inline variables, which SetUp sets afresh for
 * each test. Calls made through the table are counted or limited and then passed on. The read-back
 * helpers use the saved driver entry instead, so checking a uniform does not change the counts.
 */
#pragma once
// A headless GL context for the custom shaders and the selector: the driver's table with a
// counting glGetUniformLocationARB and a glGetIntegerv whose uniform-component limit a test may
// replace, uniform read-back, and GLSL texts that use every register and a uniform of each kind.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "render/gl/KVRContext.h"
#include "render/materials/gl/TextureFixture.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

namespace kvr::test {

inline decltype(TKVRGLDispatch::glGetUniformLocationARB) RealGetUniformLocation = nullptr;
inline decltype(TKVRGLDispatch::glGetIntegerv) RealGetIntegerv = nullptr;
// Counts are kept by name alone, so lookups of one name in several programs add up.
inline std::map<std::string, int> LocationLookups;
inline GLint VertexUniformComponents = 0;  // 0: the driver's

inline GLint APIENTRY CountingGetUniformLocation(GLhandleARB program, const GLcharARB* name) {
  ++LocationLookups[name];
  return RealGetUniformLocation(program, name);
}
inline void APIENTRY LimitedGetIntegerv(GLenum pname, GLint* data) {
  // Only this one limit can be replaced. A test has to set it before the build that is to see it;
  // other queries go to the driver.
  if (pname == GL_MAX_VERTEX_UNIFORM_COMPONENTS && VertexUniformComponents > 0) {
    *data = VertexUniformComponents;
    return;
  }
  RealGetIntegerv(pname, data);
}

// Every register, and one uniform of each kind.
inline const char* const cAllUniformsVertex = R"(
uniform vec4 shadowColor; uniform vec4 eyePos; uniform mat4 cameraMVM; uniform int fogMode;
uniform int shadowed; uniform int texShadow; uniform int vertexColor; uniform float newTime;
uniform int texGen; uniform int shadowSize; uniform float postProc[6];
uniform int iv; uniform float fv; uniform vec2 v2; uniform vec3 v3; uniform vec4 v4; uniform mat4 m4;
varying vec4 c;
void main() {
  float n = float(fogMode + shadowed + texShadow + vertexColor + texGen + shadowSize + iv);
  c = shadowColor + eyePos + cameraMVM[0] + cameraMVM[1] + cameraMVM[2] + cameraMVM[3] +
      vec4(n + newTime + fv + postProc[0] + postProc[1] + postProc[2] + postProc[3] + postProc[4] + postProc[5]) +
      vec4(v2, v3.x, v3.y + v3.z) + v4 + m4[0] + m4[1] + m4[2] + m4[3];
  gl_Position = ftransform();
}
)";
inline const char* const cPlainFragment = "varying vec4 c;\nvoid main() { gl_FragColor = c; }\n";

class ShaderOnDriver : public TextureOnDriver {
protected:
  void SetUp() override {
    TextureOnDriver::SetUp();
    // The real entries must be saved before the hooks go in, or each hook would call itself.
    RealGetUniformLocation = Table.glGetUniformLocationARB;
    RealGetIntegerv = Table.glGetIntegerv;
    Table.glGetUniformLocationARB = &CountingGetUniformLocation;
    Table.glGetIntegerv = &LimitedGetIntegerv;
    LocationLookups.clear();
    VertexUniformComponents = 0;
    Resolve(GetUniformfv, "glGetUniformfvARB");
    Resolve(GetUniformiv, "glGetUniformivARB");
    ASSERT_TRUE(GetUniformfv && GetUniformiv);
    ASSERT_TRUE(KVRGLExtensions.ARB_shader_objects && KVRGLExtensions.ARB_vertex_shader);
  }
  void TearDown() override {
    // The current program is released while the base fixture's context still exists.
    UseNoGLSLProgram();
    TextureOnDriver::TearDown();
  }
  // A shader that was not built has no handle and gives 0, which is also GL's value for no
  // program.
  GLint ProgramOf(TXCustomShader& s) const { return GLint(s.ProgramHandle() ? s.ProgramHandle()->Handle() : 0); }
  // The values GL holds for a uniform of the shader's program (n components).
  std::vector<float> Floats(TXCustomShader& s, const char* name, int n) {
    // n must match the uniform's size, since GL writes all its components whatever the length of
    // v. The -99 stays when the location is missing, so a later comparison fails too.
    std::vector<float> v(size_t(n), -99);
    const GLint l = RealGetUniformLocation(GLhandleARB(ProgramOf(s)), name);
    EXPECT_GE(l, 0) << name;
    if (l >= 0) GetUniformfv(GLhandleARB(ProgramOf(s)), l, v.data());
    return v;
  }
  GLint Int(TXCustomShader& s, const char* name) {
    GLint v = -99;
    const GLint l = RealGetUniformLocation(GLhandleARB(ProgramOf(s)), name);
    EXPECT_GE(l, 0) << name;
    if (l >= 0) GetUniformiv(GLhandleARB(ProgramOf(s)), l, &v);
    return v;
  }

  void(APIENTRYP GetUniformfv)(GLhandleARB, GLint, GLfloat*) = nullptr;
  void(APIENTRYP GetUniformiv)(GLhandleARB, GLint, GLint*) = nullptr;
};

}  // namespace kvr::test
