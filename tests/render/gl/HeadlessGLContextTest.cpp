/*
 * Drives real headless GL contexts and checks the outcome by reading pixels, texture data and
 * object names back from the driver. NewOffscreen returns a context that is not current, so a test
 * activates it before calling through kvr::GL and deactivates it before it activates another.
 * Handles allocated while a context is active belong to that context, and the tests follow them as
 * contexts share objects, are destroyed or are released.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"

namespace {

// Made directly rather than through the manager, whose first registered class may be another test's.
std::unique_ptr<kvr::TKVRContext> NewOffscreen(int w, int h) {
  auto ctx = kvr::TKVRHeadlessGLContext::CreateInstance();
  ctx->CreateOffscreen(nullptr, w, h, 1);
  return ctx;
}

class HeadlessGLContext : public ::testing::Test {
protected:
  // Reads from whichever context is current, so it must be called between Activate and Deactivate.
  static void ExpectPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // The start values differ from the 0 and 255 the tests expect, so a read that writes nothing
    // fails. Alpha is read but not compared.
    uint8_t px[4] = {1, 2, 3, 4};
    kvr::GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], r);
    EXPECT_EQ(px[1], g);
    EXPECT_EQ(px[2], b);
  }
};

TEST_F(HeadlessGLContext, ClearsAndReadsBack) {
  auto ctx = NewOffscreen(16, 8);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(ctx->HasPlatformContext());
  EXPECT_NE(ctx->PixelFormatKind, kvr::pfkNone);
  EXPECT_EQ(kvr::CurrentKVRContext(), nullptr) << "creation does not leave the context current";
  ctx->Activate();
  ASSERT_EQ(kvr::CurrentKVRContext(), ctx.get());
  kvr::GL->glClearColor(0, 1, 0, 1);
  kvr::GL->glClear(GL_COLOR_BUFFER_BIT);
  ExpectPixel(0, 0, 0, 255, 0);
  // Together with (0, 0) this is the opposite corner of the 16 by 8 surface, so the clear must
  // have reached its full size.
  ExpectPixel(15, 7, 0, 255, 0);
  ctx->Deactivate();
  EXPECT_EQ(kvr::CurrentKVRContext(), nullptr);
  ctx->ReleasePlatformContext();
  EXPECT_FALSE(ctx->HasPlatformContext());
  EXPECT_EQ(ctx->PixelFormatKind, kvr::pfkNone);
}

TEST_F(HeadlessGLContext, TextureSurvivesOnTheSharingContext) {
  auto a = NewOffscreen(8, 8);
  auto b = NewOffscreen(8, 8);
  ASSERT_TRUE(a && b);
  // Sharing is set up before the texture exists. The list counts b itself besides a, hence two
  // entries.
  a->ShareObjectsWith(b.get());
  ASSERT_EQ(b->SharedContexts().size(), 2u);

  a->Activate();
  kvr::TKVRTextureHandle tex;
  tex.AllocateHandle();
  ASSERT_NE(tex.Handle(), 0u);
  const uint8_t texel[4] = {10, 20, 30, 255};
  kvr::GL->glBindTexture(GL_TEXTURE_2D, tex.Handle());
  kvr::GL->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // Completes the upload before a stops being current; b may rely on the new contents only after
  // that and after binding the texture itself.
  kvr::GL->glFinish();
  a->Deactivate();
  const GLuint name = tex.Handle();

  // Destroying the owner must hand the texture to b under the same name, not delete it, because b
  // still shares it.
  a.reset();
  EXPECT_EQ(tex.OwnerContext(), b.get());
  EXPECT_EQ(tex.Handle(), name);
  b->Activate();
  EXPECT_EQ(kvr::GL->glIsTexture(name), GL_TRUE);
  uint8_t back[4] = {};
  kvr::GL->glBindTexture(GL_TEXTURE_2D, name);
  kvr::GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
  EXPECT_EQ(back[0], 10);
  EXPECT_EQ(back[1], 20);
  EXPECT_EQ(back[2], 30);
  b->Deactivate();

  // No sharing context is left to take the texture over, so the handle falls back to 0 and has no
  // owner.
  b->ReleasePlatformContext();
  EXPECT_EQ(tex.Handle(), 0u);
  EXPECT_EQ(tex.OwnerContext(), nullptr);
}

TEST_F(HeadlessGLContext, HandleFreedFromAnotherContext) {
  auto a = NewOffscreen(4, 4);
  auto c = NewOffscreen(4, 4);
  ASSERT_TRUE(a && c);
  a->Activate();
  auto list = kvr::TKVRContextHandle::MakeAllocated<kvr::TKVRListHandle>(true);
  const GLuint name = list->Handle();
  a->Deactivate();
  c->Activate();
  list.reset();  // a is activated for the deletion, c is current again afterwards
  EXPECT_EQ(kvr::CurrentKVRContext(), c.get());
  c->Deactivate();
  // The name is checked in its own context: a and c share nothing, so c could not tell whether a's
  // list is gone.
  a->Activate();
  EXPECT_EQ(kvr::GL->glIsList(name), GL_FALSE);
  a->Deactivate();
}

TEST_F(HeadlessGLContext, OffscreenSurfaceCopiesIntoTheBoundTexture) {
  auto main = NewOffscreen(8, 8);
  auto off = NewOffscreen(4, 4);
  ASSERT_TRUE(main && off);
  off->SetRenderTextureFormat(kvr::rtfRGBA);
  off->Activate();
  kvr::GL->glClearColor(1, 0, 0, 1);
  kvr::GL->glClear(GL_COLOR_BUFFER_BIT);
  kvr::GL->glFinish();
  off->Deactivate();

  main->Activate();
  kvr::TKVRTextureHandle tex;
  tex.AllocateHandle();
  kvr::GL->glBindTexture(GL_TEXTURE_2D, tex.Handle());
  // Needs main current and tex bound, since the copy goes from off's surface into the bound
  // texture.
  off->BindOffscreenTexture();
  std::vector<uint8_t> px(4 * 4 * 4, 0);
  kvr::GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  // Byte 60 starts the last of the 16 texels, so both ends of the image are checked.
  EXPECT_EQ(px[4 * 15 + 0], 255);
  // Reading from the main surface again afterwards.
  kvr::GL->glClearColor(0, 0, 1, 1);
  kvr::GL->glClear(GL_COLOR_BUFFER_BIT);
  // Pixel (7, 7) lies outside off's 4 by 4 surface, so this value has to come from main.
  ExpectPixel(7, 7, 0, 0, 255);
  main->Deactivate();
}

TEST_F(HeadlessGLContext, ShaderProgramAndStateCacheOnTheDriver) {
  auto ctx = NewOffscreen(8, 8);
  ASSERT_NE(ctx, nullptr);
  ctx->Activate();
  kvr::TKVRProgramHandle program;
  program.AllocateHandle();
  ASSERT_NE(program.Handle(), 0u);
  program.CompileAndAttach(kvr::ShaderHandleClass<kvr::TKVRVertexShaderHandle>(),
                           "void main() { gl_Position = gl_Vertex; }", true);
  program.CompileAndAttach(kvr::ShaderHandleClass<kvr::TKVRFragmentShaderHandle>(),
                           "uniform vec4 tint; void main() { gl_FragColor = tint; }", true);
  ASSERT_TRUE(program.LinkProgram()) << program.ObjectLog();
  // The failed compile comes after linking, and the program linked above must still draw below.
  try {
    program.CompileAndAttach(kvr::ShaderHandleClass<kvr::TKVRFragmentShaderHandle>(), "void main() { oops }", false);
    ADD_FAILURE() << "a broken shader compiled";
  } catch (const kvr::EKVRShader& e) {
    // A search from position 0 backwards can match only at the start, so this tests the prefix and
    // leaves the driver's own text open.
    EXPECT_EQ(e.Message().rfind("TKVRFragmentShaderHandle: ", 0), 0u) << e.Message();
  }
  // Uniforms are set on the program in use, so this precedes SetUniform4f.
  program.UseProgramObject();
  const GLfloat tint[4] = {0, 0, 1, 1};
  program.SetUniform4f("tint", tint);
  kvr::TKVRStateCache cache;
  cache.Disable(kvr::capDepthTest);
  cache.Enable(kvr::capBlend);
  EXPECT_EQ(kvr::GL->glIsEnabled(GL_BLEND), GL_TRUE);
  cache.Disable(kvr::capBlend);
  EXPECT_EQ(kvr::GL->glIsEnabled(GL_BLEND), GL_FALSE);
  // With a black background, blue at the centre can come only from the quad and its tint. The
  // vertex shader applies no matrix, so corners at -1 and 1 fill the surface.
  kvr::GL->glClearColor(0, 0, 0, 1);
  kvr::GL->glClear(GL_COLOR_BUFFER_BIT);
  kvr::GL->glBegin(GL_QUADS);
  kvr::GL->glVertex2f(-1, -1);
  kvr::GL->glVertex2f(1, -1);
  kvr::GL->glVertex2f(1, 1);
  kvr::GL->glVertex2f(-1, 1);
  kvr::GL->glEnd();
  ExpectPixel(4, 4, 0, 0, 255);
  kvr::UseNoGLSLProgram();
  ctx->Deactivate();
}

}  // namespace
