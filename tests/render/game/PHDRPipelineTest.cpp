// The post-processing pipeline's switches and its answer to a driver without what it needs, on a
// dispatch table that records instead of drawing.
#include <gtest/gtest.h>

#include "render/game/XPHDR.h"
#include "render/gl/KVRContext.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace {

using namespace kvr;

class PHDRSteps : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    Saved = KVRGLExtensions;
    Rci.Clear();
    Rci.GLStates = &States;
    Rci.ViewPortSizeX = 64;
    Rci.ViewPortSizeY = 48;
  }
  void TearDown() override {
    KVRGLExtensions = Saved;
    RecordingGLTest::TearDown();
  }
  static std::vector<bool*> Needed() {
    TKVRGLExtensionFlags& e = KVRGLExtensions;
    return {&e.EXT_framebuffer_object, &e.ARB_shader_objects, &e.ARB_fragment_shader, &e.ARB_vertex_shader,
            &e.ARB_texture_float, &e.ARB_texture_non_power_of_two};
  }
  void Steps(TXPHDR& p) {
    p.BeginCapture(Rci);
    p.EndCapture(Rci);
    p.RenderBlur(Rci);
    p.RenderToneMap(Rci);
  }
  TKVRGLExtensionFlags Saved;
  TKVRStateCache States;
  TRenderContextInfo Rci;
};

// Without any one of the extensions the four steps issue no GL call at all; with all of them they do.
TEST_F(PHDRSteps, MissingExtensionMakesTheStepsNoOps) {
  TXPHDR p;
  p.Enabled = true;
  for (size_t missing = 0; missing <= Needed().size(); ++missing) {
    for (bool* f : Needed()) *f = true;
    if (missing < Needed().size()) *Needed()[missing] = false;
    Calls().clear();
    // With everything there the steps go as far as building a program, which a driver that only
    // records cannot give: the exception still leaves the stacks as they were.
    try {
      Steps(p);
    } catch (const EKVRShader&) {
      EXPECT_EQ(missing, Needed().size());
    }
    EXPECT_EQ(Calls().empty(), missing < Needed().size()) << missing;
    EXPECT_EQ(States.FrameBufferDepth(), 0) << missing;
    EXPECT_EQ(States.ShaderDepth(), 0) << missing;
  }
  // Switched off, nothing either.
  p.Enabled = false;
  Calls().clear();
  Steps(p);
  EXPECT_TRUE(Calls().empty());
}

// Depth of field, ambient occlusion and edge smoothing need several draw buffers; the last two exist
// only with depth of field.
TEST_F(PHDRSteps, FeatureSwitches) {
  for (bool* f : Needed()) *f = true;
  TXPHDR p;
  KVRGLExtensions.ARB_draw_buffers = false;
  p.SetDOF(true);
  p.SetSSAO(true);
  p.SetFXAA(true);
  p.SetCont(true);
  EXPECT_FALSE(p.DOFActive());
  EXPECT_FALSE(p.SSAOActive());
  EXPECT_FALSE(p.FXAAActive());
  EXPECT_TRUE(p.ContActive());
  KVRGLExtensions.ARB_draw_buffers = true;
  EXPECT_FALSE(p.DOFActive()) << "the setter stored False";
  p.SetSSAO(true);
  EXPECT_FALSE(p.SSAOActive()) << "no depth of field";
  p.SetDOF(true);
  EXPECT_TRUE(p.SSAOActive());
  EXPECT_FALSE(p.FXAAActive());
}

}  // namespace
