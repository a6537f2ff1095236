/*
 * Checks how GL version, vendor and extension strings become flags and numbers, and that the real
 * libraries load and resolve. The parsing tests pass their strings in directly, DriverFacts
 * answers glGetString from the recorder, and the last test uses a headless context. The extension
 * flags, the cached vendor and version and the driver table are global. ReadGLExtensionFlags
 * renews the flags on each call, but the cached facts stay until they are set back, so tests that
 * touch them reset them.
 */
#include <gtest/gtest.h>

#include "GLTraceRecorder.h"
#include "platform/KVRHeadlessContext.h"
#include "render/gl/KVROpenGL.h"

namespace {

TEST(GLBinding, ExtensionNameMustEndAtItsFirstOccurrence) {
  struct Case {
    const char* list;
    const char* name;
    bool expected;
  };
  // A hit counts when a space or the end of the list follows it. In the third row the first hit
  // runs on into "_bar", so the answer is false although the full name comes later.
  const Case cases[] = {
      {"GL_ARB_a GL_ARB_b", "GL_ARB_b", true},            // ends the string
      {"GL_ARB_a GL_ARB_b", "GL_ARB_a", true},            // followed by a space
      {"GL_EXT_foo_bar GL_EXT_foo", "GL_EXT_foo", false},  // only the first occurrence counts
      {"GL_ARB_ab", "GL_ARB_a", false},
      {"", "GL_ARB_a", false},
      {nullptr, "GL_ARB_a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kvr::CheckExtension(c.list, c.name), c.expected) << (c.list ? c.list : "(null)");
  }
}

TEST(GLBinding, VersionDigitsAndFlags) {
  struct Case {
    const char* version;
    int major, minor;
    bool v10, v11, v12, v13, v14, v15;
  };
  // The version is read around the first dot that has digits beside it, so "1.3.0 build 7" gives 1
  // and 3. The flags are cumulative: 1.3 sets 1.0 to 1.3 and leaves 1.4 and 1.5 off, while 0.0
  // sets none.
  const Case cases[] = {
      {"1.0", 1, 0, true, false, false, false, false, false},
      {"1.3.0 build 7", 1, 3, true, true, true, true, false, false},
      {"2.1 Mesa 7.0", 2, 1, true, true, true, true, true, true},
      {"OpenGL v. 1.5", 1, 5, true, true, true, true, true, true},  // ". " is not a version dot
      {"no digits.here", 0, 0, false, false, false, false, false, false},
      {"", 0, 0, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Starting at -1 shows that the parser writes zeros when it finds no version, and does not
    // leave its outputs alone.
    int major = -1, minor = -1;
    kvr::ParseVersionDigits(c.version, major, minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    kvr::ReadGLExtensionFlags("", c.version, "");
    const auto& f = kvr::KVRGLExtensions;
    EXPECT_EQ(f.VERSION_1_0, c.v10);
    EXPECT_EQ(f.VERSION_1_1, c.v11);
    EXPECT_EQ(f.VERSION_1_2, c.v12);
    EXPECT_EQ(f.VERSION_1_3, c.v13);
    EXPECT_EQ(f.VERSION_1_4, c.v14);
    EXPECT_EQ(f.VERSION_1_5, c.v15);
  }
}

TEST(GLBinding, ExtensionFlagsFromBothStrings) {
  // "WGL_ARB_multisample" contains the GL name from its second letter on, and the frame buffer
  // name runs on into "_x"; neither may set a flag. The window-system string is searched as plain
  // text, so the padded pbuffer name does count.
  kvr::ReadGLExtensionFlags("GL_ARB_multitexture WGL_ARB_multisample GL_EXT_framebuffer_object_x", "2.1",
                            "xxWGL_ARB_pbufferyy WGL_EXT_swap_control");
  // A reference to the global flags, so the checks after the later reads see the new values.
  const auto& f = kvr::KVRGLExtensions;
  EXPECT_TRUE(f.ARB_multitexture);
  EXPECT_FALSE(f.ARB_multisample) << "the window-system extension must not count";
  EXPECT_FALSE(f.EXT_framebuffer_object);
  EXPECT_TRUE(f.WGL_ARB_pbuffer) << "window-system flags match anywhere";
  EXPECT_TRUE(f.WGL_EXT_swap_control);
  EXPECT_FALSE(f.WGL_ARB_pixel_format);

  kvr::ReadGLExtensionFlags("GL_EXT_bgra GL_ARB_multisample", "2.1", nullptr);
  EXPECT_TRUE(f.ARB_multisample);
  EXPECT_TRUE(f.EXT_bgra);
  // Set by the first read and gone after this one, so flags do not pile up from call to call.
  EXPECT_FALSE(f.WGL_ARB_pbuffer);
  kvr::ReadGLExtensionFlags("GL_ARB_multisample", "2.1", nullptr);
  EXPECT_TRUE(f.ARB_multisample) << "alone at the start of the string";
}

TEST(GLBinding, VendorAndVersionNumberOfStrings) {
  struct VendorCase {
    const char* text;
    kvr::TKVRGPUVendor expected;
  };
  // NVIDIA is recognised in any letter case; other text, and null, counts as ATI.
  const VendorCase vendors[] = {{"NVIDIA Corporation", kvr::gvNVidia}, {"nViDiA", kvr::gvNVidia},
                                {"ATI Technologies Inc.", kvr::gvATI}, {"Mesa", kvr::gvATI},
                                {"", kvr::gvATI},                      {nullptr, kvr::gvATI}};
  for (const auto& c : vendors) EXPECT_EQ(kvr::GPUVendorOfString(c.text), c.expected) << (c.text ? c.text : "(null)");

  struct VersionCase {
    const char* text;
    int expected;
  };
  // All digits of the text are joined into one number: 2.1.2 and 190.38 give 21219038. Without a
  // digit, or for null, the result is -1.
  const VersionCase versions[] = {{"2.1.2", 212},
                                  {"2.1.2 NVIDIA 190.38", 21219038},
                                  {"4.5 (Compatibility Profile) Mesa 22.3.6", 452236},
                                  {"no digits", -1},
                                  {nullptr, -1}};
  for (const auto& c : versions) EXPECT_EQ(kvr::GLVersionNumberOfString(c.text), c.expected);
}

class DriverFacts : public kvrtest::RecordingGLTest {
protected:
  void TearDown() override {
    // gvNotRead and -1 mark the facts as unread, so the next getter asks the driver again.
    kvr::SetGPUVendor(kvr::gvNotRead);
    kvr::SetGLVersionNumber(-1);
    RecordingGLTest::TearDown();
  }
};

TEST_F(DriverFacts, ReadOnceAndKept) {
  kvr::SetGPUVendor(kvr::gvNotRead);
  kvr::SetGLVersionNumber(-1);
  // Holds a second pair of answers. A getter that asked twice would return "Other" or 9.9, and the
  // trace below would have more than its two queries.
  kvrtest::Trace().PointerResults["glGetString"] = {"NVIDIA Corporation", "3.3.0", "Other", "9.9"};
  EXPECT_EQ(kvr::GetGPUVendor(), kvr::gvNVidia);
  EXPECT_EQ(kvr::GetGLVersionNumber(), 330);
  EXPECT_EQ(kvr::GetGPUVendor(), kvr::gvNVidia);
  EXPECT_EQ(kvr::GetGLVersionNumber(), 330);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"glGetString(0x1F00)", "glGetString(0x1F02)"}));
  // The vendor can be injected, so the branches of the other vendor are reachable in tests.
  kvr::SetGPUVendor(kvr::gvATI);
  EXPECT_EQ(kvr::GetGPUVendor(), kvr::gvATI);
}

// The mask 0x1F3F keeps bits 0 to 5, the exception masks, and bits 8 to 12, precision, rounding
// and infinity control.
TEST(GLBinding, EngineControlWordIsSetAtStartUp) {
  // Bit 6 is reserved and reads as set on current processors; compare the defined fields.
  EXPECT_EQ(kvr::GetFPUControlWord() & 0x1F3F, kvr::KVR_FPU_CONTROL_WORD);
}

TEST(GLBinding, LoadsLibrariesAndResolvesThroughTheHeadlessContext) {
  ASSERT_TRUE(kvr::LoadGLLibraries());
  // Checked before a context exists: the GLU entry comes from loading the libraries.
  ASSERT_NE(kvr::KVRDriverGLDispatch().gluErrorString, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(kvr::KVRDriverGLDispatch().gluErrorString(GL_INVALID_ENUM)),
               "invalid enumerant");

  kvr::TKVRHeadlessContext ctx;
  ASSERT_TRUE(ctx.Create(8, 8)) << ctx.LastError();
  auto resolve = [&ctx](const char* name) { return ctx.GetProcAddress(name); };
  // Has to follow Create, as the names are resolved through this context.
  ASSERT_TRUE(kvr::ReadGLImplementationProperties(resolve, nullptr, true));
  const auto& gl = kvr::KVRDriverGLDispatch();
  ASSERT_NE(gl.glGetString, nullptr);
  ASSERT_NE(gl.glActiveTextureARB, nullptr);
  ASSERT_NE(gl.glBindFramebufferEXT, nullptr);
  const auto& f = kvr::KVRGLExtensions;
  EXPECT_TRUE(f.VERSION_1_5);
  EXPECT_TRUE(f.ARB_multitexture);
  EXPECT_TRUE(f.EXT_framebuffer_object);
  EXPECT_TRUE(f.GLUVERSION_1_3);
  const char* vendor = reinterpret_cast<const char*>(gl.glGetString(GL_VENDOR));
  // The getter must find the cache unread here, or it would return an earlier test's vendor.
  EXPECT_EQ(kvr::GetGPUVendor(), kvr::GPUVendorOfString(vendor));
  EXPECT_GT(kvr::GetGLVersionNumber(), 200);
  // The resolved table really drives the context.
  gl.glClearColor(0, 0, 1, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  gl.glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[0], 0);
  // Forgets this driver's facts so that they do not reach later tests.
  kvr::SetGPUVendor(kvr::gvNotRead);
  kvr::SetGLVersionNumber(-1);
}

}  // namespace
