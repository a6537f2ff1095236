// The state cache against a real driver: a shader on the cache's stack may keep a switch from GL
// (the light shader hands the colour-material switch to its program as a uniform); once that shader
// is off the stack, or another is pushed over it, GL's own state is the cache's again.
#include <gtest/gtest.h>

#include <memory>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"

namespace {

using namespace kvr;

// Takes the colour-material switch as the light shader does: into its program's uniform, not to
// GL. Every other switch goes to GL.
class TUniformColourShader : public TKVRStateShader {
public:
  int VertexColor = -1;  // the uniform's value; -1 before any switch
  bool IsApplied = false;
  void DoEnable(TKVRCapability state) override {
    if (state == capColorMaterial)
      VertexColor = 1;
    else
      TKVRStateShader::DoEnable(state);
  }
  void DoDisable(TKVRCapability state) override {
    if (state == capColorMaterial)
      VertexColor = 0;
    else
      TKVRStateShader::DoDisable(state);
  }
  void Apply(TRenderContextInfo&, void*) override { IsApplied = true; }
  bool UnApply(TRenderContextInfo&) override {
    IsApplied = false;
    return false;
  }
  bool Applied() const override { return IsApplied; }
};

// A shader that leaves every switch to GL.
class TPlainShader : public TUniformColourShader {
public:
  void DoEnable(TKVRCapability state) override { TKVRStateShader::DoEnable(state); }
  void DoDisable(TKVRCapability state) override { TKVRStateShader::DoDisable(state); }
};

class StateCacheOnDriver : public ::testing::Test {
protected:
  void SetUp() override {
    // Made directly rather than through the manager, whose first registered class may be another test's.
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, 4, 4, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    GL->glDisable(GL_COLOR_MATERIAL);
    GL->glDisable(GL_LIGHTING);
  }
  void TearDown() override {
    if (Context && Context->HasPlatformContext()) {
      Context->Deactivate();
      Context->ReleasePlatformContext();
    }
  }
  static bool GLHas(TKVRCapability state) { return GL->glIsEnabled(CapabilityToGL(state)) == GL_TRUE; }
  TRenderContextInfo& Rci() { return *reinterpret_cast<TRenderContextInfo*>(&FRciStorage); }

  std::unique_ptr<TKVRContext> Context;

private:
  long FRciStorage = 0;
};

TEST_F(StateCacheOnDriver, GLAgreesWithTheCacheAfterAShaderTookTheColourMaterialSwitch) {
  struct TCase {
    const char* Name;
    bool Before;  // the switch before the shader is pushed
    bool During;  // the switch while it is active
    bool Nested;  // a shader leaving switches to GL is pushed over it, then popped
  };
  const TCase cases[] = {{"switched on", false, true, false},
                         {"switched off", true, false, false},
                         {"switched on, another shader over it", false, true, true},
                         {"switched off, another shader over it", true, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKVRStateCache cache;
    cache.SetGLState(capColorMaterial, c.Before);
    cache.SetGLState(capLighting, c.Before);
    ASSERT_EQ(GLHas(capColorMaterial), c.Before);
    TUniformColourShader light;
    cache.PushShader(&light, Rci(), nullptr);
    cache.SetGLState(capColorMaterial, c.During);
    cache.SetGLState(capLighting, c.During);
    EXPECT_EQ(light.VertexColor, c.During ? 1 : 0) << "the program takes the switch";
    EXPECT_EQ(GLHas(capLighting), c.During) << "a switch the shader passes on reaches GL at once";
    if (c.Nested) {
      TPlainShader over;
      cache.PushShader(&over, Rci(), nullptr);
      EXPECT_EQ(GLHas(capColorMaterial), c.During) << "the shader on top draws with the cache's state";
      cache.PopShader(&over, Rci());
    }
    cache.PopShader(&light, Rci());
    ASSERT_EQ(cache.GetActiveShader(), nullptr);
    EXPECT_EQ(cache.IsEnabled(capColorMaterial), c.During);
    EXPECT_EQ(GLHas(capColorMaterial), c.During) << "GL's own switch is the cache's";
    EXPECT_EQ(GLHas(capLighting), c.During);
    // The cache's next switch, which it sends only on a change, reaches GL.
    cache.SetGLState(capColorMaterial, !c.During);
    EXPECT_EQ(GLHas(capColorMaterial), !c.During);
    cache.Disable(capColorMaterial);
    cache.Disable(capLighting);
  }
}

}  // namespace
