#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GLTraceRecorder.h"
#include "core/rtl/RtlStream.h"
#include "platform/KVRHeadlessContext.h"
#include "render/gl/KVRDDSImage.h"

namespace {

using kvr::TDDSImage32;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

struct THeader {
  const char* magic = "DDS ";
  uint32_t height = 4, width = 4, linearSize = 8, mipCount = 0;
  uint32_t pixelFlags = 0x4;
  const char* fourCC = "DXT1";
  uint32_t caps = 0x1000;
};

// A DDS file: the header, then dataBytes bytes counting 0, 1, 2, ... (mod 251).
std::vector<uint8_t> MakeFile(const THeader& h, size_t dataBytes) {
  std::vector<uint8_t> f(128 + dataBytes);
  std::memcpy(f.data(), h.magic, 4);
  Put32(f, 12, h.height);
  Put32(f, 16, h.width);
  Put32(f, 20, h.linearSize);
  Put32(f, 28, h.mipCount);
  Put32(f, 80, h.pixelFlags);
  std::memcpy(f.data() + 84, h.fourCC, 4);
  Put32(f, 108, h.caps);
  for (size_t i = 0; i < dataBytes; ++i) f[128 + i] = static_cast<uint8_t>(i % 251);
  return f;
}

void Load(TDDSImage32& image, const std::vector<uint8_t>& file, bool ignoreDetail = false) {
  kvr::TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  s.SetPosition(0);
  image.LoadFromStream(&s, ignoreDetail);
}

// A square file of the compression, size, level count, linear size and data bytes, loaded at the
// detail level.
void LoadSquare(TDDSImage32& image, const char* fourCC, uint32_t size, uint32_t levels, uint32_t linearSize,
                uint8_t detail, size_t fileData, bool ignoreDetail = false) {
  kvr::SetDDSDetailLevel(detail);
  THeader h;
  h.fourCC = fourCC;
  h.width = h.height = size;
  h.mipCount = levels;
  h.linearSize = linearSize;
  Load(image, MakeFile(h, fileData), ignoreDetail);
}

class DDSGlobals : public ::testing::Test {
protected:
  void TearDown() override {
    kvr::SetDDSDetailLevel(0);
    kvr::SetSharedDDSBufferEnabled(false);
    kvr::FreeSharedDDSBuffer();
  }
};

TEST(DDSDecode, UnpackAndDXT1Palettes) {
  const kvr::TRGB565 u = kvr::UnpackRGB565(0xFFFF);
  EXPECT_EQ(u.Low, 31);
  EXPECT_EQ(u.Middle, 63);
  EXPECT_EQ(u.High, 31);
  const kvr::TRGB565 v = kvr::UnpackRGB565(0x07E0);
  EXPECT_EQ(v.Low, 0);
  EXPECT_EQ(v.Middle, 63);
  EXPECT_EQ(v.High, 0);

  struct Case {
    const char* name;
    uint16_t c0, c1;
    std::vector<std::vector<uint8_t>> row0;  // B, G, R, A of the first four pixels (indices 0, 1, 2, 3)
  };
  const Case cases[] = {
      // c0 red 248, c1 blue 248; four colours: (2 x 248 + 0 + 1) div 3 = 165, (248 + 1) div 3 = 83
      {"four colours", 0xF800, 0x001F, {{0, 0, 248, 255}, {248, 0, 0, 255}, {83, 0, 165, 255}, {165, 0, 83, 255}}},
      // c0 <= c1: index 2 is the floor average, index 3 transparent black
      {"three colours", 0x001F, 0xF800, {{248, 0, 0, 255}, {0, 0, 248, 255}, {124, 0, 124, 255}, {0, 0, 0, 0}}},
      {"white without low-bit fill", 0xFFFF, 0xFFFF, {{248, 252, 248, 255}, {248, 252, 248, 255},
                                                      {248, 252, 248, 255}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    const uint8_t block[8] = {uint8_t(c.c0), uint8_t(c.c0 >> 8), uint8_t(c.c1), uint8_t(c.c1 >> 8), 0xE4, 0, 0, 0};
    std::vector<uint8_t> out(64, 0xCD);
    kvr::DecodeDXT1(block, sizeof block, out.data(), 4, 4);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin() + x * 4, out.begin() + x * 4 + 4), c.row0[x]) << c.name << " " << x;
    }
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 20), c.row0[0]) << c.name << ": index 0 below";
  }
}

TEST(DDSDecode, DXT3AndDXT5Alpha) {
  // DXT3: row 0 alpha word 0x00A0 -> pixel 0 nibble 0, pixel 1 nibble 0xA; colour part white, index 0.
  const uint8_t dxt3[16] = {0xA0, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> out(64);
  kvr::DecodeDXT3(dxt3, sizeof dxt3, out.data(), 4, 4);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[7], 0xAA);
  EXPECT_EQ(out[2], 248) << "the colour part is always four-colour: c0 = c1 stays white";

  struct Case {
    uint8_t a0, a1;
    uint8_t alphas[4];  // pixels 0..3 with indices 2, 7, 6, 1
  };
  const Case cases[] = {
      {255, 0, {219, 36, 73, 0}},  // seven steps: (6 x 255 + 3) div 7 = 219, (255 + 3) div 7 = 36, (2 x 255 + 3) div 7 = 73
      {0, 255, {51, 255, 0, 255}},  // five steps: (255 + 2) div 5 = 51; index 6 is 0, index 7 is 255
  };
  for (const Case& c : cases) {
    // indices 2 | 7 << 3 | 6 << 6 | 1 << 9 = 0x3BA
    const uint8_t dxt5[16] = {c.a0, c.a1, 0xBA, 0x03, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    kvr::DecodeDXT5(dxt5, sizeof dxt5, out.data(), 4, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[x * 4 + 3], c.alphas[x]) << int(c.a0) << " pixel " << x;
  }
}

TEST(DDSDecode, EdgesOfTheImageAndOfTheData) {
  // 6 x 6 decodes 2 x 2 blocks into rows of 8 pixels; columns and rows 6 and 7 stay untouched.
  std::vector<uint8_t> blocks(32, 0);
  for (int i = 0; i < 4; ++i) blocks[i * 8] = 0xFF, blocks[i * 8 + 1] = 0xFF;  // c0 white, index 0
  std::vector<uint8_t> out(8 * 8 * 4, 0xCD);
  kvr::DecodeDXT1(blocks.data(), blocks.size(), out.data(), 6, 6, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t expected = (x < 6 && y < 6) ? 248 : 0xCD;
      EXPECT_EQ(out[(y * 8 + x) * 4], expected) << x << "," << y;
    }
  }
  // Only the first of two blocks is in the data: the second decodes as a zero block (black, opaque).
  std::vector<uint8_t> one(blocks.begin(), blocks.begin() + 8);
  std::vector<uint8_t> px(8 * 4 * 4, 0xCD);
  kvr::DecodeDXT1(one.data(), one.size(), px.data(), 8, 4);
  EXPECT_EQ(px[0], 248);
  EXPECT_EQ(std::vector<uint8_t>(px.begin() + 16, px.begin() + 20), (std::vector<uint8_t>{0, 0, 0, 255}));
  kvr::DecodeDXT1(nullptr, 8, px.data(), 4, 4);
  kvr::DecodeDXT5(one.data(), 8, nullptr, 4, 4);
}

TEST_F(DDSGlobals, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    THeader header;
    std::string message;
  };
  THeader h;
  std::vector<Case> cases;
  THeader badMagic = h; badMagic.magic = "DDSX";
  THeader noCaps = h; noCaps.caps = 0; noCaps.magic = "DDS ";
  THeader noFourCC = h; noFourCC.pixelFlags = 0x40; noFourCC.caps = 0;  // caps tested first
  THeader uncompressed = h; uncompressed.pixelFlags = 0x40;
  THeader dxt2 = h; dxt2.fourCC = "DXT2"; dxt2.linearSize = 0;
  THeader noSize = h; noSize.linearSize = 0;
  THeader zeroWidth = h; zeroWidth.width = 0;
  THeader hugeHeight = h; hugeHeight.height = 0x80000000u;
  cases = {{"magic", badMagic, "Invalid DDS file"},
           {"caps", noCaps, "Unsupported DDSCAPS settings"},
           {"caps before format", noFourCC, "Unsupported DDSCAPS settings"},
           {"uncompressed", uncompressed, "dds loader supports the loading of compressed formats DXT1, DXT3 and DXT5"},
           {"other code", dxt2, "Unsupported compression type: DXT2"},
           {"linear size", noSize, "Invalid DDS file: dwPitchOrLinearSize is null"},
           {"no width", zeroWidth, "Invalid DDS file"},
           {"negative height", hugeHeight, "Invalid DDS file"}};
  for (const Case& c : cases) {
    TDDSImage32 image;
    try {
      Load(image, MakeFile(c.header, 8));
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const kvr::EDDSException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
    EXPECT_EQ(image.Data(), nullptr) << c.name;
  }
  // A file shorter than its header is refused, not read past.
  std::vector<uint8_t> shortFile = MakeFile(h, 0);
  shortFile.resize(40);
  TDDSImage32 image;
  EXPECT_THROW(Load(image, shortFile), kvr::EDDSException);
  shortFile.resize(3);
  EXPECT_THROW(Load(image, shortFile), kvr::EDDSException);
  // No stream: nothing at all.
  image.LoadFromStream(nullptr, false);
  EXPECT_EQ(image.Width(), 0);
}

TEST_F(DDSGlobals, DetailLevelAndBytesRead) {
  struct Case {
    const char* name;
    const char* fourCC;
    uint32_t size, levels, linearSize;
    uint8_t detail;
    bool ignore;
    size_t fileData;
    int32_t width, mipLevels, read, skipped;
  };
  const Case cases[] = {
      // 256 x 256 DXT1: level 0 is 64 x 64 blocks of 8 bytes = 32768; the chain bound is 2 x 32768.
      {"all levels", "DXT1", 256, 9, 32768, 0, false, 65536, 256, 9, 65536, 0},
      {"drop one", "DXT1", 256, 9, 32768, 1, false, 65536, 128, 8, 32768, 32768},
      {"drop two", "DXT1", 256, 9, 32768, 2, false, 65536, 64, 7, 65536 - 40960, 40960},
      {"ignore detail", "DXT1", 256, 9, 32768, 2, true, 65536, 256, 9, 65536, 0},
      {"level 3 keeps all", "DXT1", 256, 9, 32768, 3, false, 65536, 256, 9, 65536, 0},
      {"one level", "DXT1", 256, 1, 32768, 1, false, 65536, 256, 1, 32768, 0},
      {"no mipmaps", "DXT1", 256, 0, 32768, 1, false, 65536, 256, 0, 32768, 0},
      // 4 x 4 DXT5 with 3 levels: 16 + 16 bytes skipped, 1 x 1 with one level kept.
      {"small dxt5", "DXT5", 4, 3, 16, 2, false, 64, 1, 1, 32, 32},
      // The header asks for more levels than the size has: the count is bounded by the chain (whose
      // three levels the file holds), and the linear size bounds what is read.
      {"count beyond chain", "DXT1", 4, 40, 8, 0, false, 24, 4, 3, 16, 0},
  };
  for (const Case& c : cases) {
    TDDSImage32 image;
    LoadSquare(image, c.fourCC, c.size, c.levels, c.linearSize, c.detail, c.fileData, c.ignore);
    EXPECT_EQ(image.Width(), c.width) << c.name;
    EXPECT_EQ(image.Height(), c.width) << c.name;
    EXPECT_EQ(image.MipLevelCount(), c.mipLevels) << c.name;
    EXPECT_EQ(image.DataRead(), c.read) << c.name;
    ASSERT_NE(image.Data(), nullptr) << c.name;
    EXPECT_EQ(image.Data()[0], c.skipped % 251) << c.name << ": reading starts after the dropped levels";
    EXPECT_EQ(image.Components(), std::string(c.fourCC) == "DXT1" ? 3 : 4);
  }
}

// A header can declare any size: the levels an image keeps must lie in the bytes the file holds,
// or the file is refused before anything is allocated for them.
TEST_F(DDSGlobals, LevelsBeyondTheDataAreRefused) {
  struct Case {
    const char* name;
    const char* fourCC;
    uint32_t size, levels, linearSize;
    uint8_t detail;
    size_t fileData;
  };
  const Case cases[] = {
      {"16384 x 16384 without data", "DXT5", 16384, 1, 16384u * 16384u, 0, 2},
      {"level 0 cut short", "DXT1", 8, 0, 32, 0, 20},
      {"the last level missing", "DXT1", 4, 3, 8, 0, 16},
      // After two dropped levels the 64 x 64 chain of 2744 bytes does not fit in the 2000 left.
      {"short after the dropped levels", "DXT1", 256, 9, 32768, 2, 40960 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDDSImage32 image;
    try {
      LoadSquare(image, c.fourCC, c.size, c.levels, c.linearSize, c.detail, c.fileData);
      ADD_FAILURE() << "no exception";
    } catch (const kvr::EDDSException& e) {
      EXPECT_EQ(e.Message(), "Invalid DDS file: level data missing");
    }
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.DataRead(), 0);
  }
}

// A refused file leaves nothing of itself, nor of the image's former file: no size, levels, format,
// header or data. The stream stops right after the bytes a good file used.
TEST_F(DDSGlobals, ARefusedFileLeavesTheImageEmpty) {
  THeader good;
  good.width = good.height = 8;
  good.linearSize = 32;
  std::vector<uint8_t> goodFile = MakeFile(good, 32);
  THeader wide = good;
  wide.width = wide.height = 64;
  wide.linearSize = 2048;
  std::vector<uint8_t> shortHeader = goodFile;
  shortHeader.resize(100);
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  } cases[] = {{"level data missing", MakeFile(wide, 100)},
               {"header cut short", shortHeader},
               {"unsupported format", [] {
                  THeader h;
                  h.fourCC = "DXT2";
                  return MakeFile(h, 8);
                }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDDSImage32 image;
    Load(image, goodFile);
    ASSERT_EQ(image.Width(), 8);
    EXPECT_THROW(Load(image, c.File), kvr::EDDSException);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.MipLevelCount(), 0);
    EXPECT_EQ(image.InternalFormat(), 0u);
    EXPECT_EQ(image.Components(), 0);
    EXPECT_EQ(image.Header()[0], 0);
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.DataRead(), 0);
  }
  kvr::TMemoryStream s;
  s.WriteBuffer(goodFile.data(), static_cast<int64_t>(goodFile.size()));
  s.WriteBuffer("tail", 4);
  s.SetPosition(0);
  TDDSImage32 image;
  image.LoadFromStream(&s, false);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(goodFile.size()));
}

TEST_F(DDSGlobals, SharedBufferAndNames) {
  uint8_t* p = kvr::ReserveSharedDDSBuffer(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kvr::ReserveSharedDDSBuffer(50), p);
  EXPECT_EQ(kvr::SharedDDSBufferCapacity(), 100);
  EXPECT_EQ(kvr::ReserveSharedDDSBuffer(0), nullptr);
  EXPECT_EQ(kvr::SharedDDSBufferCapacity(), 0);
  EXPECT_EQ(kvr::ReserveSharedDDSBuffer(-1), nullptr);

  kvr::SetSharedDDSBufferEnabled(true);
  THeader h;
  TDDSImage32 image;
  Load(image, MakeFile(h, 8));
  EXPECT_EQ(image.Data(), kvr::SharedDDSBuffer());
  EXPECT_EQ(kvr::SharedDDSBufferCapacity(), 8);
  image.FreeData();
  EXPECT_NE(kvr::SharedDDSBuffer(), nullptr) << "freeing the image's data leaves the shared buffer";

  const struct {
    const char* name;
    bool dds;
  } names[] = {{"a.dds", true}, {"dir/B.DdS", true}, {"a.dds.bak", false}, {"dds", false}, {"a.ddsx", false}, {"", false}};
  for (const auto& n : names) EXPECT_EQ(kvr::IsDDSFileName(n.name), n.dds) << n.name;
}

TEST_F(DDSGlobals, UploadWithoutDataCallsNothing) {
  kvrtest::TGLTrace& trace = kvrtest::Trace();
  kvr::TKVRGLDispatch table = kvrtest::MakeRecordingDispatch();
  trace.Clear();
  kvr::SetGLDispatch(&table);
  TDDSImage32 image;
  image.UploadToTexture(GL_TEXTURE_2D);
  kvr::SetGLDispatch(nullptr);
  EXPECT_TRUE(trace.Calls.empty());
}

// ---- On the driver ---------------------------------------------------------------------------------

class DDSOnDriver : public DDSGlobals {
protected:
  void SetUp() override {
    ASSERT_TRUE(kvr::LoadGLLibraries());
    ASSERT_TRUE(Context.Create(16, 16)) << Context.LastError();
    ASSERT_TRUE(Context.MakeCurrent());
    auto resolve = [this](const char* name) { return Context.GetProcAddress(name); };
    ASSERT_TRUE(kvr::ReadGLImplementationProperties(resolve, nullptr, true));
    Saved = kvr::KVRGLExtensions;
    kvr::GL->glGenTextures(1, &Name);
    kvr::GL->glBindTexture(GL_TEXTURE_2D, Name);
    kvr::GL->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  void TearDown() override {
    kvr::KVRGLExtensions = Saved;
    if (Name != 0) kvr::GL->glDeleteTextures(1, &Name);
    Context.Destroy();
    DDSGlobals::TearDown();
  }
  kvr::TKVRHeadlessContext Context;
  kvr::TKVRGLExtensionFlags Saved;
  GLuint Name = 0;
};

TEST_F(DDSOnDriver, CompressedLevelsReachTheDriverUntouched) {
  if (!TDDSImage32::CompressedUploadAvailable()) GTEST_SKIP() << "driver without S3TC upload";
  using TGetCompressed = void(APIENTRYP)(GLenum, GLint, void*);
  auto getCompressed = reinterpret_cast<TGetCompressed>(Context.GetProcAddress("glGetCompressedTexImage"));
  ASSERT_NE(getCompressed, nullptr);
  // 8 x 8 DXT1 with 4 levels: 32 + 8 + 8 + 8 bytes.
  THeader h;
  h.width = h.height = 8;
  h.mipCount = 4;
  h.linearSize = 32;
  const std::vector<uint8_t> file = MakeFile(h, 64);
  TDDSImage32 image;
  Load(image, file);
  image.UploadToTexture(GL_TEXTURE_2D);
  EXPECT_EQ(image.Data(), nullptr) << "the upload frees the data";
  EXPECT_EQ(kvr::GL->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const struct {
    int level, offset, size;
  } levels[] = {{0, 0, 32}, {1, 32, 8}, {2, 40, 8}, {3, 48, 8}};
  for (const auto& l : levels) {
    GLint size = 0;
    kvr::GL->glGetTexLevelParameteriv(GL_TEXTURE_2D, l.level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
    ASSERT_EQ(size, l.size) << l.level;
    std::vector<uint8_t> back(l.size);
    getCompressed(GL_TEXTURE_2D, l.level, back.data());
    EXPECT_EQ(back, std::vector<uint8_t>(file.begin() + 128 + l.offset, file.begin() + 128 + l.offset + l.size))
        << "level " << l.level;
  }

  // A header whose linear size is short of its level: the bytes read go up, the rest as zeros,
  // nothing beyond.
  h.mipCount = 0;
  h.linearSize = 20;
  const std::vector<uint8_t> shortFile = MakeFile(h, 32);
  Load(image, shortFile);
  EXPECT_EQ(image.DataRead(), 20);
  image.UploadToTexture(GL_TEXTURE_2D);
  std::vector<uint8_t> back(32, 0xCD);
  getCompressed(GL_TEXTURE_2D, 0, back.data());
  std::vector<uint8_t> expected(shortFile.begin() + 128, shortFile.begin() + 128 + 20);
  expected.resize(32, 0);
  EXPECT_EQ(back, expected);
}

TEST_F(DDSOnDriver, DecodedUploadPlacesRowsAtTheBufferWidth) {
  kvr::KVRGLExtensions.EXT_texture_compression_s3tc = false;  // forces the decoding path
  // 6 x 4 DXT1: block 0 red (index 0), block 1 blue (c1, index 1 everywhere).
  THeader h;
  h.width = 6;
  h.height = 4;
  h.linearSize = 16;
  std::vector<uint8_t> file = MakeFile(h, 16);
  const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};
  std::memcpy(file.data() + 128, blocks, 16);
  TDDSImage32 image;
  Load(image, file);
  image.UploadToTexture(GL_TEXTURE_2D);
  EXPECT_EQ(image.Width(), 8) << "the size actually uploaded";
  EXPECT_EQ(image.Height(), 4);
  std::vector<uint8_t> px(8 * 4 * 4, 0xCD);
  kvr::GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::vector<uint8_t> expected = x < 4 ? std::vector<uint8_t>{248, 0, 0, 255}
                                    : x < 6 ? std::vector<uint8_t>{0, 0, 248, 255}
                                            : std::vector<uint8_t>{0, 0, 0, 0};
      const size_t at = (y * 8 + x) * 4;
      EXPECT_EQ(std::vector<uint8_t>(px.begin() + at, px.begin() + at + 4), expected) << x << "," << y;
    }
  }
}

}  // namespace
