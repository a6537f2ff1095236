// The post-processing pipeline at 1024 x 768 on the headless context: one frame of its four steps
// (capture, end of capture, glow and blur passes, tone map) against the same passes issued as direct
// GL calls, on the same programs and targets, without the state cache or the dirty checks. Both run in
// the same iterations; the counter "ratio" is the pipeline's time over the direct time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "render/game/XPHDR.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

using namespace kvr;

namespace {

// The context, the viewport in rci and the matrices of DirectFrame all take this size, so both
// versions draw the same number of pixels.
constexpr int W = 1024, H = 768;

// Draws a rectangle centred on the origin, with x and y as half extents, so under a scale of 2 /
// width a half extent of width / 2 lands exactly on the clip edge at 1.
void Quad(float x, float y, int units) {
  GL->glBegin(GL_QUADS);
  const float c[4][4] = {{1, 0, x, -y}, {1, 1, x, y}, {0, 1, -x, y}, {0, 0, -x, -y}};
  for (const auto& v : c) {
    // The coordinates of every unit must be set before glVertex2f, which emits the vertex with the
    // values current at that moment.
    for (int u = 0; u < units; ++u) GL->glMultiTexCoord2fARB(GL_TEXTURE0_ARB + u, v[0], v[1]);
    GL->glVertex2f(v[2], v[3]);
  }
  GL->glEnd();
}

// The value goes to the program in use, so p must have been bound first. The location is looked up
// by name on each call, and that cost is part of the direct time.
void Uniform1f(GLuint p, const char* name, float v) { GL->glUniform1fARB(GL->glGetUniformLocationARB(p, name), v); }
void Uniform1i(GLuint p, const char* name, int v) { GL->glUniform1iARB(GL->glGetUniformLocationARB(p, name), v); }

// The pipeline's frame as plain GL: its programs, textures and frame buffers, no cache, no checks.
void DirectFrame(TXPHDR& p) {
  // The glow and blur passes work at a quarter of each side: 256 x 192.
  const int sw = W / 4, sh = H / 4;
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, p.SceneBuffer().Handle());
  GL->glClear(GL_DEPTH_BUFFER_BIT);
  GL->glClearColor(0.5f, 0.4f, 0.3f, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT);
  GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

  // The scale sits in the modelview matrix and the projection is identity, so Quad can take its
  // extents in pixels of the small target.
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glScalef(2.0f / sw, 2.0f / sh, 1);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glViewport(0, 0, sw, sh);
  GL->glDisable(GL_LIGHTING);
  GL->glDisable(GL_BLEND);
  GL->glDisable(GL_DEPTH_TEST);
  // Draws source over the whole target with whatever program the caller has bound. The quad covers
  // every pixel and blending is off, so no clear is needed. Texture and frame buffer are unbound
  // afterwards, so the next pass can read what this one wrote.
  auto pass = [&](GLuint source, TKVRFBOHandle& target) {
    GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target.Handle());
    GL->glBindTexture(GL_TEXTURE_2D, source);
    GL->glEnable(GL_TEXTURE_2D);
    Quad(sw / 2.0f, sh / 2.0f, 1);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    GL->glDisable(GL_TEXTURE_2D);
    GL->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  };
  const GLuint filter = p.FilterShader().KVRProgram()->Handle();
  GL->glUseProgramObjectARB(filter);
  Uniform1i(filter, "texUnit0", 0);
  const TXPHDRFilterShader& f = p.FilterShader();
  GL->glUniform4fARB(GL->glGetUniformLocationARB(filter, "filterColor"), f.FilterColor.X, f.FilterColor.Y, f.FilterColor.Z,
                     f.FilterColor.W);
  Uniform1f(filter, "filterStart", f.FilterStart);
  Uniform1f(filter, "filterEnd", f.FilterEnd);
  Uniform1f(filter, "smoothStart", f.SmoothStart);
  Uniform1f(filter, "smoothEnd", f.SmoothEnd);
  pass(p.SceneTexture().Handle(), p.GlowBuffer());
  // Without a program the fixed pipeline simply copies the scene, shrunk, into the blur buffer;
  // the glow buffer got the filtered scene just before.
  GL->glUseProgramObjectARB(0);
  pass(p.SceneTexture().Handle(), p.BlurBuffer());
  const GLuint gauss = p.GaussShader().KVRProgram()->Handle();
  GL->glUseProgramObjectARB(gauss);
  Uniform1i(gauss, "texUnit0", 0);
  Uniform1f(gauss, "offset", p.GaussShader().Offset);
  // A texture must not be read while it is being drawn to, so each round goes to the ping buffer
  // and back. The result always ends in the glow texture, and zero rounds leave it unblurred. The
  // second loop reuses the ping buffer once the glow is finished.
  for (int i = 0; i < p.HDRNumPasses; ++i) {
    pass(p.GlowTexture().Handle(), p.PingBuffer());
    pass(p.PingTexture().Handle(), p.GlowBuffer());
  }
  for (int i = 0; i < p.BlurNumPasses; ++i) {
    pass(p.BlurTexture().Handle(), p.PingBuffer());
    pass(p.PingTexture().Handle(), p.BlurBuffer());
  }
  GL->glUseProgramObjectARB(0);
  GL->glViewport(0, 0, W, H);
  // The matrix mode is still projection here, so that stack is popped first and the modelview
  // stack after the switch.
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPopMatrix();

  GL->glPushMatrix();
  GL->glLoadIdentity();
  GL->glScalef(2.0f / W, 2.0f / H, 1);
  GL->glMatrixMode(GL_PROJECTION);
  GL->glPushMatrix();
  GL->glLoadIdentity();
  // The order fixes the units: scene on 0, blur on 1, glow on 2. It must agree with the texUnit
  // uniforms set below.
  const GLuint units[3] = {p.SceneTexture().Handle(), p.BlurTexture().Handle(), p.GlowTexture().Handle()};
  for (int u = 0; u < 3; ++u) {
    GL->glActiveTextureARB(GL_TEXTURE0_ARB + u);
    GL->glBindTexture(GL_TEXTURE_2D, units[u]);
    GL->glEnable(GL_TEXTURE_2D);
  }
  const TXPHDRToneMapShader& t = p.ToneMapShader();
  const GLuint tone = t.SelectedProgram()->Handle();
  GL->glUseProgramObjectARB(tone);
  Uniform1i(tone, "texUnit0", 0);
  Uniform1i(tone, "texUnit1", 1);
  Uniform1i(tone, "texUnit2", 2);
  Uniform1f(tone, "blurOpacity", t.BlurOpacity);
  Uniform1f(tone, "hdrIntencity", t.HDRIntencity);
  GL->glUniform4fARB(GL->glGetUniformLocationARB(tone, "mulColor"), t.MulColor.X, t.MulColor.Y, t.MulColor.Z, t.MulColor.W);
  Uniform1f(tone, "brightMax", t.BrightMax);
  Quad(W / 2.0f, H / 2.0f, 3);
  GL->glUseProgramObjectARB(0);
  // Counting down leaves unit 0 active, which the next frame needs because pass binds its texture
  // on the active unit.
  for (int u = 2; u >= 0; --u) {
    GL->glActiveTextureARB(GL_TEXTURE0_ARB + u);
    GL->glBindTexture(GL_TEXTURE_2D, 0);
    GL->glDisable(GL_TEXTURE_2D);
  }
  GL->glPopMatrix();
  GL->glMatrixMode(GL_MODELVIEW);
  GL->glPopMatrix();
}

// The clear between BeginCapture and EndCapture stands for the scene. Its colour must stay equal
// to the one in DirectFrame, or the two versions no longer process the same picture.
void PipelineFrame(TXPHDR& p, TRenderContextInfo& rci) {
  p.BeginCapture(rci);
  GL->glClearColor(0.5f, 0.4f, 0.3f, 1);
  GL->glClear(GL_COLOR_BUFFER_BIT);
  p.EndCapture(rci);
  p.RenderBlur(rci);
  p.RenderToneMap(rci);
}

void BM_PostProcessFrame(benchmark::State& state) {
  if (!LoadGLLibraries()) {
    state.SkipWithError("no GL libraries");
    return;
  }
  std::unique_ptr<TKVRContext> context = TKVRHeadlessGLContext::CreateInstance();
  context->CreateOffscreen(nullptr, W, H, 1);
  context->Activate();
  {
    // This inner scope ends before Deactivate, so the pipeline and the state cache are destroyed
    // while the context is still active.
    TKVRStateCache states;
    TRenderContextInfo rci;
    rci.Clear();
    rci.GLStates = &states;
    rci.ViewPortSizeX = W;
    rci.ViewPortSizeY = H;
    TXPHDR pipeline;
    pipeline.Enabled = true;
    pipeline.SetDOF(false);
    // This branch does not return, so the context is still deactivated and released below.
    if (!TXPHDR::Supported()) {
      state.SkipWithError("the driver lacks what post-processing needs");
    } else {
      GL->glViewport(0, 0, W, H);
      PipelineFrame(pipeline, rci);  // resources and programs made once
      // Waits for the warm-up frame, so that none of its work is charged to the first measured
      // one. DirectFrame also needs that frame, as it borrows the pipeline's targets and programs.
      GL->glFinish();
      using TClock = std::chrono::steady_clock;
      double pipelineTime = 0, directTime = 0;
      for (auto _ : state) {
        auto t0 = TClock::now();
        PipelineFrame(pipeline, rci);
        // GL only queues work, so without this wait the pipeline's drawing would be counted in the
        // direct time.
        GL->glFinish();
        auto t1 = TClock::now();
        DirectFrame(pipeline);
        GL->glFinish();
        auto t2 = TClock::now();
        pipelineTime += std::chrono::duration<double, std::milli>(t1 - t0).count();
        directTime += std::chrono::duration<double, std::milli>(t2 - t1).count();
      }
      const double n = double(state.iterations());
      state.counters["pipeline_ms"] = pipelineTime / n;
      state.counters["direct_ms"] = directTime / n;
      // Both times are sums over the same iterations, so the count cancels out; above 1 the
      // pipeline is the slower one.
      state.counters["ratio"] = directTime > 0 ? pipelineTime / directTime : 0;
    }
  }
  context->Deactivate();
  context->ReleasePlatformContext();
}
// The framework's own time covers both versions together; only the counters separate them.
BENCHMARK(BM_PostProcessFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
