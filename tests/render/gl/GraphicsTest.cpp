/*
 * Checks the four-byte-per-pixel bitmap on the CPU and in its traffic with GL. The pixel tests
 * build small buffers, mostly one row of four pixels, run an operation that rewrites the buffer in
 * place, and compare bytes with values worked out by hand. The upload and grab tests run against a
 * recording dispatch table, so what they compare is the text of the GL calls and the resulting
 * sizes, not pixels. That table, its call trace and the extension flags are global state, which
 * the fixture installs before a test and puts back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GLTraceRecorder.h"
#include "core/rtl/RtlExceptions.h"
#include "render/gl/KVRGraphics.h"

namespace {

using kvr::TKVRBitmap32;

// A buffer of the given RGBA pixels in one row.
TKVRBitmap32 Row(const std::vector<std::vector<uint8_t>>& pixels) {
  // Pass a multiple of four pixels, with four bytes in each: SetWidth rounds the width up, so a
  // fifth pixel would give a row of eight, three of which this loop never fills.
  TKVRBitmap32 b;
  b.SetWidth(static_cast<int32_t>(pixels.size()));
  b.SetHeight(1);
  for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(b.Data() + i * 4, pixels[i].data(), 4);
  return b;
}

// The index runs over the whole buffer, not one row: in a buffer 4 wide, pixel 9 is column 1 of
// row 2.
std::vector<uint8_t> Pixel(const TKVRBitmap32& b, int i) {
  return {b.Data()[i * 4], b.Data()[i * 4 + 1], b.Data()[i * 4 + 2], b.Data()[i * 4 + 3]};
}

std::vector<uint8_t> Alphas(const TKVRBitmap32& b) {
  std::vector<uint8_t> a;
  for (int i = 0; i < b.Width() * b.Height(); ++i) a.push_back(b.Data()[i * 4 + 3]);
  return a;
}

TEST(Bitmap32, SizeAndAssign) {
  const struct {
    int32_t in, stored;
  } widths[] = {{130, 132}, {128, 128}, {1, 4}, {0, 0}};
  // Rounding goes up to a multiple of 4 and shows in the data size too: width 1 is stored as 4, so
  // three rows take 4 x 3 x 4 = 48 bytes. Width 0 stays 0 and leaves the buffer without pixels
  // even though a height is set.
  for (const auto& c : widths) {
    TKVRBitmap32 b;
    b.SetWidth(c.in);
    b.SetHeight(3);
    EXPECT_EQ(b.Width(), c.stored) << c.in;
    EXPECT_EQ(b.DataSize(), c.stored * 3 * 4);
    EXPECT_EQ(b.HasNoPixels(), c.stored == 0);
  }
  TKVRBitmap32 a = Row({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
  EXPECT_EQ(a.ScanLine(0), a.Data());
  TKVRBitmap32 copy;
  copy.Assign(&a);
  EXPECT_EQ(copy.Width(), 4);
  EXPECT_EQ(Pixel(copy, 3), (std::vector<uint8_t>{13, 14, 15, 16}));
  // The copy owns separate memory, so changing one bitmap can't alter the other.
  EXPECT_NE(copy.Data(), a.Data());
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.HasNoPixels());
  EXPECT_EQ(copy.Data(), nullptr);
  // A source of another class is refused with an exception, unlike null, which empties the target.
  kvr::TPersistent other;
  EXPECT_THROW(copy.Assign(&other), kvr::Exception);
}

TEST(Bitmap32, RowCopiesSwapRedAndBlue) {
  const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6};  // exactly two pixels: no byte after the run
  std::vector<uint8_t> out(8);
  kvr::CopyBGRRowToRGBA(bgr.data(), out.data(), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source and destination are the same memory, so red and blue must both be read before either is
  // written.
  kvr::CopyBGRARowToRGBA(bgra.data(), bgra.data(), 2);  // in place
  EXPECT_EQ(bgra, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(Bitmap32, AlphaTreatments) {
  // Averages: 0, 60, 255, (10 + 20 + 31) div 3 = 20.
  const std::vector<std::vector<uint8_t>> px = {{0, 0, 0, 7}, {30, 60, 90, 7}, {255, 255, 255, 7}, {10, 20, 31, 7}};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; arguments such as
    // the fill value are fixed inside them.
    void (*apply)(TKVRBitmap32&);
    std::vector<uint8_t> alphas;
  };
  // The colour 0xFF1F140A splits into red 0x0A = 10, green 0x14 = 20 and blue 0x1F = 31, which is
  // the last pixel; it matches although its alpha is 7, not 0xFF. The complement is 255 - 7 = 248.
  const Case cases[] = {
      {"average", [](TKVRBitmap32& b) { b.AlphaFromAverage(); }, {0, 60, 255, 20}},
      // trunc(sqrt(60 / 255) x 255) = trunc(123.69), trunc(sqrt(20 / 255) x 255) = trunc(71.41)
      {"average sqrt", [](TKVRBitmap32& b) { b.AlphaFromAverageSqrt(); }, {0, 123, 255, 71}},
      {"zero for black", [](TKVRBitmap32& b) { b.AlphaZeroForColor(0); }, {0, 255, 255, 255}},
      // red in the low byte; the high byte is not compared
      {"zero for colour", [](TKVRBitmap32& b) { b.AlphaZeroForColor(0xFF1F140A); }, {255, 255, 255, 0}},
      {"fill", [](TKVRBitmap32& b) { b.FillAlpha(9); }, {9, 9, 9, 9}},
      {"complement", [](TKVRBitmap32& b) { b.ComplementAlpha(); }, {248, 248, 248, 248}},
  };
  for (const Case& c : cases) {
    // The treatments write in place, so each case starts from a fresh row.
    TKVRBitmap32 b = Row(px);
    c.apply(b);
    EXPECT_EQ(Alphas(b), c.alphas) << c.name;
    EXPECT_EQ(Pixel(b, 1)[1], 60) << c.name << ": colour unchanged";
  }
  TKVRBitmap32 empty;
  empty.AlphaFromAverage();
  empty.FillAlpha(1);
  EXPECT_TRUE(empty.HasNoPixels());
}

TEST(Bitmap32, GammaAndBrightnessTables) {
  struct Case {
    bool gamma;
    float value;
    uint8_t in, out;
  };
  const Case cases[] = {
      {true, 0.05f, 128, 0},    // below 0.1: exponent 10, (128/255)^10 x 255 = 0.26
      {true, 0.05f, 250, 209},  // (250/255)^10 x 255 = 209.2
      {true, 2.0f, 64, 128},    // sqrt(64/255) x 255 = 127.75
      {true, 1.0f, 77, 77},
      {false, 1.5f, 100, 150},
      {false, 1.5f, 200, 255},  // at most 255
      {false, 1.5f, 3, 4},      // 4.5 rounds to even
      {false, 0.5f, 5, 2},      // 2.5 rounds to even
  };
  for (const Case& c : cases) {
    // Alpha 33 must come through unchanged, since only the colour bytes go through the table. The
    // three zero pixels fill the row to a width of 4.
    TKVRBitmap32 b = Row({{c.in, c.in, c.in, 33}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    if (c.gamma) b.GammaRGB(c.value); else b.ScaleRGB(c.value);
    EXPECT_EQ(Pixel(b, 0), (std::vector<uint8_t>{c.out, c.out, c.out, 33})) << c.value << " " << int(c.in);
  }
  uint8_t px[4] = {100, 100, 100, 100};
  kvr::ScaleRGBA(px, 0, 2.0f);
  EXPECT_EQ(px[0], 100) << "a count below 1 does nothing";
}

TEST(Bitmap32, HeightToNormalMap) {
  // Flat: every pixel (128, 128, 255, 255).
  TKVRBitmap32 flat;
  flat.SetWidth(4);
  flat.SetHeight(4);
  std::memset(flat.Data(), 90, flat.DataSize());
  // Without height differences the strength 3 has no effect: the normal points straight up, giving
  // 0 + 128 for red and green and 127 + 128 = 255 for blue.
  flat.HeightToNormalMap(3.0f, true, false);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Pixel(flat, i), (std::vector<uint8_t>{128, 128, 255, 255})) << i;

  // A ramp in green: 0, 10, 20, 30 along the row, the same in every row.
  auto ramp = [] {
    TKVRBitmap32 b;
    b.SetWidth(4);
    b.SetHeight(4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) b.ScanLine(y)[x * 4 + 1] = static_cast<uint8_t>(10 * x);
    return b;
  };
  struct Case {
    bool wrapS;
    int x;
    std::vector<uint8_t> pixel;
  };
  // The results are rounded, not truncated: in the first column without wrap, red is -126.37 + 128
  // = 1.63, stored as 2, and blue is 140.64, stored as 141.
  const Case cases[] = {
      // dx = -20: l = 127 / sqrt(401) = 6.342; R = -126.84 + 128, B = 6.342 + 128
      {false, 1, {1, 128, 134, 255}},
      // first column without wrap: dx = G(0) - G(1) = -10, l = 127 / sqrt(101) = 12.637
      {false, 0, {2, 128, 141, 255}},
      // last column without wrap: dx = G(2) - G(3) = -10
      {false, 3, {2, 128, 141, 255}},
      // first column with wrap: dx = G(3) - G(1) = 20
      {true, 0, {255, 128, 134, 255}},
  };
  for (const Case& c : cases) {
    TKVRBitmap32 b = ramp();
    b.HeightToNormalMap(1.0f, c.wrapS, true);
    // Index 8 + x lies in row 2, whose neighbours above and below hold the same heights, so green
    // stays at 128 and only the slope along the row counts.
    EXPECT_EQ(Pixel(b, 8 + c.x), c.pixel) << "wrap " << c.wrapS << " x " << c.x;
  }
}

TEST(Bitmap32, DepthAndMask) {
  TKVRBitmap32 b;
  b.SetWidth(4);
  b.SetHeight(1);
  const float depths[4] = {0.5f, 0.0f, 1.0f, 0.25f};
  // A float depth is as large as an RGBA pixel, so four depths fill the 4 x 1 buffer exactly and
  // are turned into grey where they lie.
  std::memcpy(b.Data(), depths, 16);
  b.LinearizeDepthToGray(1.0f, 3.0f);
  // v = 2 / (4 - 2d): 2/3 x 255 = 170; 0.5 x 255 = 127.5 (to even: 128); 1; 2/3.5 x 255 = 145.7
  const uint8_t grey[4] = {170, 128, 255, 146};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(b, i), (std::vector<uint8_t>{grey[i], grey[i], grey[i], 255})) << i;

  TKVRBitmap32 m = Row({{255, 255, 255, 9}, {255, 255, 254, 8}, {0, 0, 0, 7}, {255, 0, 255, 6}});
  // White turns black and other colours turn white, with alpha kept; a blue of 254 is already
  // enough to count as not white.
  m.MaskNonWhite();
  EXPECT_EQ(Pixel(m, 0), (std::vector<uint8_t>{0, 0, 0, 9}));
  EXPECT_EQ(Pixel(m, 1), (std::vector<uint8_t>{255, 255, 255, 8}));
  EXPECT_EQ(Pixel(m, 2), (std::vector<uint8_t>{255, 255, 255, 7}));
}

// The driver maximum comes from a stand-in for glGetIntegerv.
GLint GMaxTextureSize = 256;
// Records the bare name without arguments, which is why the expected lists hold "glGetIntegerv"
// with no parentheses. Queries other than the texture size leave the output untouched.
void APIENTRY FakeGetIntegerv(GLenum pname, GLint* params) {
  kvrtest::Trace().Calls.push_back("glGetIntegerv");
  if (pname == GL_MAX_TEXTURE_SIZE) *params = GMaxTextureSize;
}

class Bitmap32Upload : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    // Must follow the base SetUp, which fills the whole table anew and would overwrite this entry.
    Table.glGetIntegerv = &FakeGetIntegerv;
    Saved = kvr::KVRGLExtensions;
  }
  void TearDown() override {
    // The flags are global, so a value set by a case would otherwise carry over into later tests.
    kvr::KVRGLExtensions = Saved;
    RecordingGLTest::TearDown();
  }
  kvr::TKVRGLExtensionFlags Saved;
};

TEST_F(Bitmap32Upload, SizesFiltersAndFormats) {
  struct Case {
    const char* name;
    int32_t w, h;
    GLenum minFilter, format;
    bool sgis;
    std::vector<std::string> calls;
    int32_t upW, upH;
  };
  // Internal formats print in decimal because that GL parameter is signed: 32856 is 0x8058,
  // GL_RGBA8. Sizes become powers of two within the driver maximum of 256, so 200 goes up to 256
  // and 300 ends at 256. Float storage is only allocated: 12 becomes 16 with no scaling call, and
  // the data pointer is nil.
  const Case cases[] = {
      {"rescaled and limited", 300, 200, GL_LINEAR, GL_RGBA8, false,
       {"glGetIntegerv", "gluScaleImage(0x1908,300,200,0x1401,p,256,256,0x1401,p)",
        "glTexImage2D(0xDE1,0,32856,256,256,0,0x1908,0x1401,p)"}, 256, 256},
      {"power of two as it is", 8, 4, GL_NEAREST, GL_RGBA8, false,
       {"glGetIntegerv", "glTexImage2D(0xDE1,0,32856,8,4,0,0x1908,0x1401,p)"}, 8, 4},
      {"mipmaps by the driver", 8, 4, GL_LINEAR_MIPMAP_LINEAR, GL_RGBA8, true,
       {"glGetIntegerv", "glTexParameteri(0xDE1,0x8191,1)", "glTexImage2D(0xDE1,0,32856,8,4,0,0x1908,0x1401,p)"}, 8, 4},
      {"mipmaps by GLU", 8, 4, GL_NEAREST_MIPMAP_NEAREST, GL_RGBA8, false,
       {"glGetIntegerv", "gluBuild2DMipmaps(0xDE1,32856,8,4,0x1908,0x1401,p)"}, 8, 4},
      {"float storage", 12, 4, GL_LINEAR, kvr::KVR_GL_FLOAT_RGBA32_NV, false,
       {"glGetIntegerv", "glTexImage2D(0xDE1,0,34955,16,4,0,0x1908,0x1406,nil)"}, 16, 4},
  };
  for (const Case& c : cases) {
    Calls().clear();
    // With a mipmap filter this flag decides who builds the levels: the driver, through a texture
    // parameter set before the upload, or GLU.
    kvr::KVRGLExtensions.SGIS_generate_mipmap = c.sgis;
    TKVRBitmap32 b;
    b.SetWidth(c.w);
    b.SetHeight(c.h);
    int32_t w = 0, h = 0;
    // The last two arguments return the size actually uploaded, which can differ from the bitmap's
    // own, as with 12 x 4 sent as 16 x 4.
    b.UploadAsTexture(GL_TEXTURE_2D, c.minFilter, c.format, w, h);
    EXPECT_EQ(Calls(), c.calls) << c.name;
    EXPECT_EQ(w, c.upW) << c.name;
    EXPECT_EQ(h, c.upH) << c.name;
  }
  Calls().clear();
  TKVRBitmap32 empty;
  empty.UploadAsTexture(GL_TEXTURE_2D, GL_LINEAR, GL_RGBA8);
  // Even the query for the maximum size is skipped.
  EXPECT_TRUE(Calls().empty()) << "nothing without data";
}

TEST_F(Bitmap32Upload, GrabRoundsTheWidthDown) {
  TKVRBitmap32 b;
  // The arguments are two corners, so the width is 17 - 10 = 7. It goes down to 4, whereas
  // SetWidth alone would go up to 8 and the read would be wider than the rectangle asked for.
  b.GrabColorPixels(10, 20, 17, 25);  // 7 x 5, read from the corner
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"glReadPixels(0,0,4,5,0x1908,0x1401,p)"}));
  Calls().clear();
  // Width 8 is already a multiple of 4 and stays; depth is read as floats, one per four-byte
  // pixel.
  b.GrabDepthPixels(0, 0, 8, 2);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"glReadPixels(0,0,8,2,0x1902,0x1406,p)"}));
}

}  // namespace
