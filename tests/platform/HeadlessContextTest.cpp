/*
 * Creates OpenGL contexts without a window and checks that they can draw and give their pixels
 * back. The fixture makes a 32 by 16 context and then fetches each GL function from it by name
 * into one table, so creation has to come first. Its tests draw through that table, and Read
 * copies the whole surface into memory for comparison. The lifetime test stands apart and handles
 * a context of its own.
 */
#include "platform/KVRHeadlessContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using GLenum = unsigned int;
using GLbitfield = unsigned int;
using GLint = int;
using GLsizei = int;
using GLfloat = float;
constexpr GLenum kColorBufferBit = 0x4000;
constexpr GLenum kRgba = 0x1908;
constexpr GLenum kUnsignedByte = 0x1401;
constexpr GLenum kVersion = 0x1F02;
constexpr GLenum kDepthTest = 0x0B71;

struct GLFunctions {
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*Clear)(GLbitfield);
  void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void (*Finish)();
  const unsigned char* (*GetString)(GLenum);
  void (*Begin)(GLenum);
  void (*End)();
  void (*Vertex2f)(GLfloat, GLfloat);
  void (*Color3f)(GLfloat, GLfloat, GLfloat);
  void (*Disable)(GLenum);
};

// Fetches one function by name and casts it to the type of the table's field. ASSERT_NE needs a
// function returning void, hence the output parameter; the failure text names the function.
template <typename F>
void Resolve(const kvr::TKVRHeadlessContext& c, F& f, const char* name) {
  f = reinterpret_cast<F>(c.GetProcAddress(name));
  ASSERT_NE(reinterpret_cast<void*>(f), nullptr) << name;
}

class HeadlessContext : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Ctx.Create(32, 16)) << Ctx.LastError();
    Resolve(Ctx, Gl.ClearColor, "glClearColor");
    Resolve(Ctx, Gl.Clear, "glClear");
    Resolve(Ctx, Gl.ReadPixels, "glReadPixels");
    Resolve(Ctx, Gl.Finish, "glFinish");
    Resolve(Ctx, Gl.GetString, "glGetString");
    Resolve(Ctx, Gl.Begin, "glBegin");
    Resolve(Ctx, Gl.End, "glEnd");
    Resolve(Ctx, Gl.Vertex2f, "glVertex2f");
    Resolve(Ctx, Gl.Color3f, "glColor3f");
    Resolve(Ctx, Gl.Disable, "glDisable");
  }
  std::vector<uint8_t> Read() {
    // Filled with 0xEE, a value no test expects, so bytes that glReadPixels did not write would
    // show up.
    std::vector<uint8_t> px(static_cast<size_t>(Ctx.Width()) * Ctx.Height() * 4, 0xEE);
    Gl.Finish();
    Gl.ReadPixels(0, 0, Ctx.Width(), Ctx.Height(), kRgba, kUnsignedByte, px.data());
    return px;
  }
  kvr::TKVRHeadlessContext Ctx;
  GLFunctions Gl{};
};

TEST_F(HeadlessContext, HasRequestedBufferDepths) {
  EXPECT_EQ(Ctx.RedBits(), 8);
  EXPECT_EQ(Ctx.GreenBits(), 8);
  EXPECT_EQ(Ctx.BlueBits(), 8);
  EXPECT_EQ(Ctx.AlphaBits(), 8);
  EXPECT_GE(Ctx.DepthBits(), 24);
  EXPECT_GE(Ctx.StencilBits(), 8);
  EXPECT_NE(Gl.GetString(kVersion), nullptr);
}

TEST_F(HeadlessContext, ClearsAndReadsBackEveryPixel) {
  Gl.ClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  Gl.Clear(kColorBufferBit);
  const auto px = Read();
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i + 0], 255) << "pixel " << i / 4;
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
    ASSERT_NEAR(px[i + 1], 128, 1) << "pixel " << i / 4;
    ASSERT_EQ(px[i + 2], 0) << "pixel " << i / 4;
    ASSERT_EQ(px[i + 3], 255) << "pixel " << i / 4;
  }
}

// Immediate mode only exists in a compatibility profile: a quad over the left half must show.
TEST_F(HeadlessContext, CompatibilityProfileDrawsImmediateMode) {
  Gl.ClearColor(0, 0, 0, 1);
  Gl.Clear(kColorBufferBit);
  Gl.Disable(kDepthTest);
  Gl.Color3f(0.0f, 1.0f, 0.0f);
  Gl.Begin(0x0007 /* GL_QUADS */);
  Gl.Vertex2f(-1, -1);
  Gl.Vertex2f(0, -1);
  Gl.Vertex2f(0, 1);
  Gl.Vertex2f(-1, 1);
  Gl.End();
  const auto px = Read();
  const int w = Ctx.Width();
  // Offset of a pixel's red byte, rows counted from the bottom: (2, 8) at width 32 is (8 * 32 + 2)
  // * 4 = 1032.
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
  // Clip x from -1 to 0 covers columns 0 to 15 of 32; columns 2 and 29 lie well away from that
  // edge.
  EXPECT_EQ(at(2, 8)[1], 255);       // left half green
  EXPECT_EQ(at(2, 8)[0], 0);
  EXPECT_EQ(at(w - 3, 8)[1], 0);     // right half still black
}

TEST(HeadlessContextLifetime, RecreatesAfterDestroy) {
  kvr::TKVRHeadlessContext c;
  ASSERT_TRUE(c.Create(8, 8)) << c.LastError();
  c.Destroy();
  EXPECT_FALSE(c.Active());
  // Uses another size, so that values kept from the first context would be noticed.
  ASSERT_TRUE(c.Create(16, 4)) << c.LastError();
  EXPECT_EQ(c.Width(), 16);
  EXPECT_EQ(c.Height(), 4);
}

}  // namespace
