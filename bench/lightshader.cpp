// Applying a custom shader of the light shader selector on the headless context: a program with all
// eleven registers and eight uniforms, applied 100,000 times, against the same GL calls made with
// locations known beforehand. A dispatch table counts the GL calls of the applies and the location
// lookups among them: after the first apply an apply is the program switch and one call per value.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/CountingGL.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "terrain/shaders/XCustomShader.h"
#include "terrain/shaders/XLightShader.h"

using namespace kvr;

namespace {

// Raw total, not divided per apply. It is zeroed together with bench::gGLCalls after the first
// Apply, so a value above zero means that a later Apply asked for a location again.
long long gLookups = 0;

// Every call counted by the shared table; uniform-location lookups counted as well.
GLint CountLookup(GLhandleARB program, const GLcharARB* name);
// Null until MakeCountingDispatch fills it. CountLookup calls it unchecked, so it may only be
// reached through a table made there.
GLint (*gNextLookup)(GLhandleARB, const GLcharARB*) = nullptr;
GLint CountLookup(GLhandleARB program, const GLcharARB* name) {
  ++gLookups;
  return gNextLookup(program, name);
}

TKVRGLDispatch MakeCountingDispatch(const TKVRGLDispatch& driver) {
  TKVRGLDispatch t = bench::MakeCountingDispatch(driver);
  // The shared table's entry is kept before it is replaced; read after the swap it would be
  // CountLookup itself, which would then recurse without end. A lookup passes through both layers
  // and so enters both totals.
  gNextLookup = t.glGetUniformLocationARB;
  t.glGetUniformLocationARB = &CountLookup;
  return t;
}

// Every uniform feeds c, which the fragment program writes out, because a GLSL linker may drop a
// uniform that does not affect the output; its location would then be -1 and setting it would do
// nothing. postProc is read at both ends, 0 and 5, to keep all six elements in use.
const char* const cVertex = R"(
uniform vec4 shadowColor; uniform vec4 eyePos; uniform mat4 cameraMVM; uniform int fogMode;
uniform int shadowed; uniform int texShadow; uniform int vertexColor; uniform float newTime;
uniform int texGen; uniform int shadowSize; uniform float postProc[6];
uniform vec4 u0; uniform vec4 u1; uniform vec4 u2; uniform vec4 u3; uniform float u4; uniform float u5;
uniform vec3 u6; uniform mat4 u7;
varying vec4 c;
void main() {
  float n = float(fogMode + shadowed + texShadow + vertexColor + texGen + shadowSize);
  c = shadowColor + eyePos + cameraMVM[0] + vec4(n + newTime + postProc[0] + postProc[5] + u4 + u5) + u0 + u1 +
      u2 + u3 + vec4(u6, 1.0) + u7[2];
  gl_Position = ftransform();
}
)";
const char* const cFragment = "varying vec4 c;\nvoid main() { gl_FragColor = c; }\n";

struct TSetup {
  std::unique_ptr<TKVRContext> Context;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TMatrix4f ModelView = IdentityMatrix;
  TXCustomShader Shader;
  TXCustomShaderEnv Env;
  TKVRGLDispatch Counting;

  TSetup() {
    LoadGLLibraries();
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, 16, 16, 1);
    Context->Activate();
    Rci.Clear();
    // Rci points at members of this same object, so the setup has to stay in place for as long as
    // Rci is used.
    Rci.GLStates = &States;
    Rci.ModelViewMatrix = &ModelView;
    Shader.SetVertexProgram(cVertex);
    Shader.SetFragmentProgram(cFragment);
    // One low bit per register: with eleven of them 1 << 11 is 2048, and the mask 2047 has all
    // eleven bits set.
    Shader.Registers = (1u << cShaderRegisterCount) - 1;
    // The order must follow the declarations of u0 to u7 in cVertex, since each name is built from
    // the index: entry 4 is sut1f for the float u4, entry 7 is sutMat4f for the mat4 u7.
    const TXShaderUniformType kinds[8] = {sut4f, sut4f, sut4f, sut4f, sut1f, sut1f, sut3f, sutMat4f};
    for (int i = 0; i < 8; ++i) {
      TXShaderUniform* u = Shader.AddUniform();
      u->SetName("u" + std::to_string(i));
      u->Type = kinds[i];
      u->Value.fill(0.5f);
    }
    Counting = MakeCountingDispatch(KVRDriverGLDispatch());
  }
  ~TSetup() {
    // The counting table is taken out first, then the shader is unbuilt while the context is still
    // current, as GL calls need one.
    SetGLDispatch(nullptr);
    Shader.Unbuild();
    UseNoGLSLProgram();
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
};

TSetup& Setup() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The static keeps one context and one built program for all those calls and for both
  // benchmarks.
  static TSetup setup;
  return setup;
}

void BM_CustomShaderApply(benchmark::State& state) {
  TSetup& s = Setup();
  s.Shader.Apply(s.Rci, s.Env);  // the build and the first lookups
  if (!s.Shader.Linked()) {
    state.SkipWithError("the program did not link");
    return;
  }
  // Installed only around the timed loop, so the build and the first lookups stay out of the
  // totals.
  SetGLDispatch(&s.Counting);
  bench::gGLCalls = gLookups = 0;
  long long applies = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) s.Shader.Apply(s.Rci, s.Env);
    applies += 100000;
  }
  SetGLDispatch(nullptr);
  // One program switch, eleven registers and eight uniforms would give 20, the number of calls
  // BM_KnownLocations makes per pass.
  state.counters["calls_per_apply"] = double(bench::gGLCalls) / double(applies);
  state.counters["lookups"] = double(gLookups);
}
BENCHMARK(BM_CustomShaderApply)->Unit(benchmark::kMillisecond);

// The same calls with the locations looked up beforehand.
void BM_KnownLocations(benchmark::State& state) {
  TSetup& s = Setup();
  // Builds the program when this benchmark runs alone under a filter; the handle is read only
  // afterwards.
  s.Shader.Apply(s.Rci, s.Env);
  const GLhandleARB program = s.Shader.ProgramHandle()->Handle();
  GLint reg[cShaderRegisterCount], uni[8];
  for (int r = 0; r < cShaderRegisterCount; ++r)
    reg[r] = GL->glGetUniformLocationARB(program, ShaderRegisterName(r).c_str());
  for (int i = 0; i < 8; ++i) uni[i] = GL->glGetUniformLocationARB(program, ("u" + std::to_string(i)).c_str());
  const TXCustomShaderEnv& e = s.Env;
  // The same 0.5 that TSetup fills into each uniform value, long enough to serve as a float, a
  // vector or the 16 floats of u7.
  const float v[16] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) {
      GL->glUseProgramObjectARB(program);
      GL->glUniform4fARB(reg[srShadowColor], e.ShadowColor.X, e.ShadowColor.Y, e.ShadowColor.Z, e.ShadowColor.W);
      GL->glUniform4fARB(reg[srEyePos], e.EyePos.X, e.EyePos.Y, e.EyePos.Z, e.EyePos.W);
      GL->glUniformMatrix4fvARB(reg[srCameraMVM], 1, GL_FALSE, &e.CameraMVM.V[0].X);
      GL->glUniform1iARB(reg[srFogMode], 0);
      GL->glUniform1iARB(reg[srShadowed], 1);
      GL->glUniform1iARB(reg[srTexShadow], e.TexShadow);
      GL->glUniform1iARB(reg[srVertexColor], e.VertexColor);
      GL->glUniform1fARB(reg[srNewTime], e.NewTime);
      GL->glUniform1iARB(reg[srTexGen], e.TexGen);
      GL->glUniform1iARB(reg[srShadowSize], e.ShadowSize);
      GL->glUniform1fvARB(reg[srPostProc], 6, e.PostProc.data());
      for (int u = 0; u < 4; ++u) GL->glUniform4fARB(uni[u], v[0], v[1], v[2], v[3]);
      GL->glUniform1fARB(uni[4], v[0]);
      GL->glUniform1fARB(uni[5], v[0]);
      GL->glUniform3fARB(uni[6], v[0], v[1], v[2]);
      GL->glUniformMatrix4fvARB(uni[7], 1, GL_FALSE, v);
    }
  }
}
BENCHMARK(BM_KnownLocations)->Unit(benchmark::kMillisecond);

}  // namespace
