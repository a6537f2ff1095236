#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/KVRTestSupport.h"
#include "core/rtl/RtlStream.h"
#include "render/materials/KVRGraphicsFormats.h"

namespace {

using kvr::TKVRBMPGraphic;
using kvr::TKVRJPEGGraphic;

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A bitmap file header and 40-byte info header for width x height at bits per pixel.
std::vector<uint8_t> BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t offset, size_t total) {
  std::vector<uint8_t> f(total, 0);
  f[0] = 'B', f[1] = 'M';
  Put32(f, 2, static_cast<uint32_t>(total));
  Put32(f, 10, offset);
  Put32(f, 14, 40);
  Put32(f, 18, static_cast<uint32_t>(width));
  Put32(f, 22, static_cast<uint32_t>(height));
  f[26] = 1;
  f[28] = static_cast<uint8_t>(bits);
  return f;
}

template <class G>
void LoadBytes(G& g, const std::vector<uint8_t>& bytes) {
  kvr::TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  g.LoadFromStream(s);
}

std::vector<uint8_t> Px(const kvr::TKVRGraphic& g, int x, int y) {
  const uint8_t* p = g.Pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(BMPGraphic, ReadsRowsAndDepths) {
  // 2 x 2, 24 bits: rows of 6 bytes padded to 8; the first row in the file is the bottom one.
  std::vector<uint8_t> f = BmpHeader(2, 2, 24, 54, 54 + 16);
  const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  std::memcpy(&f[54], rows, 16);
  TKVRBMPGraphic g;
  LoadBytes(g, f);
  ASSERT_EQ(g.Width(), 2);
  ASSERT_EQ(g.Height(), 2);
  EXPECT_EQ(Px(g, 0, 0), (std::vector<uint8_t>{3, 2, 1, 255}));
  EXPECT_EQ(Px(g, 1, 0), (std::vector<uint8_t>{6, 5, 4, 255}));
  EXPECT_EQ(Px(g, 0, 1), (std::vector<uint8_t>{9, 8, 7, 255}));

  // The same rows top-down (negative height): the file's first row is the top.
  Put32(f, 22, static_cast<uint32_t>(-2));
  LoadBytes(g, f);
  EXPECT_EQ(Px(g, 0, 1), (std::vector<uint8_t>{3, 2, 1, 255}));
  EXPECT_EQ(Px(g, 0, 0), (std::vector<uint8_t>{9, 8, 7, 255}));

  // 8 bits with a palette of two entries (B, G, R, reserved) and 3 pixels padded to 4 bytes.
  std::vector<uint8_t> p = BmpHeader(3, 1, 8, 54 + 8, 54 + 8 + 4);
  Put32(p, 46, 2);
  const uint8_t palette[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::memcpy(&p[54], palette, 8);
  p[62] = 1, p[63] = 0, p[64] = 1;
  LoadBytes(g, p);
  EXPECT_EQ(Px(g, 0, 0), (std::vector<uint8_t>{60, 50, 40, 255}));
  EXPECT_EQ(Px(g, 1, 0), (std::vector<uint8_t>{30, 20, 10, 255}));

  // 32 bits keep their alpha.
  std::vector<uint8_t> a = BmpHeader(1, 1, 32, 54, 58);
  a[54] = 1, a[55] = 2, a[56] = 3, a[57] = 4;
  LoadBytes(g, a);
  EXPECT_EQ(Px(g, 0, 0), (std::vector<uint8_t>{3, 2, 1, 4}));
}

TEST(BMPGraphic, SavedFileReadsBack) {
  TKVRBMPGraphic g;
  g.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = g.Pixel(x, y);
      p[0] = uint8_t(10 * x), p[1] = uint8_t(50 + y), p[2] = uint8_t(x + y), p[3] = 255;
    }
  kvr::TMemoryStream s;
  g.SaveToStream(s);
  EXPECT_EQ(s.Size(), 54 + 2 * 12) << "rows of 9 bytes padded to 12";
  s.SetPosition(0);
  TKVRBMPGraphic back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Width(), 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(back, x, y), Px(g, x, y)) << x << "," << y;
}

TEST(BMPGraphic, EveryCutOfASavedFileIsRefused) {
  TKVRBMPGraphic g;
  g.SetSize(3, 2);
  kvr::TMemoryStream s;
  g.SaveToStream(s);
  const std::string_view file = s.View();
  for (size_t cut = 0; cut < file.size(); ++cut) {
    TKVRBMPGraphic back;
    EXPECT_THROW(LoadBytes(back, std::vector<uint8_t>(file.begin(), file.begin() + cut)), kvr::EInvalidGraphic) << cut;
    EXPECT_TRUE(back.Empty()) << cut;
  }
}

TEST(BMPGraphic, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"short", {'B', 'M', 0, 0}});
  std::vector<uint8_t> ok = BmpHeader(2, 2, 24, 54, 54 + 16);
  auto with = [&](auto change) {
    std::vector<uint8_t> b = ok;
    change(b);
    return b;
  };
  cases.push_back({"magic", with([](auto& b) { b[1] = 'X'; })});
  cases.push_back({"zero width", with([](auto& b) { Put32(b, 18, 0); })});
  cases.push_back({"negative width", with([](auto& b) { Put32(b, 18, 0xFFFFFFF0u); })});
  cases.push_back({"huge height", with([](auto& b) { Put32(b, 22, 0x7FFFFFFFu); })});
  cases.push_back({"most negative height", with([](auto& b) { Put32(b, 22, 0x80000000u); })});
  cases.push_back({"rows beyond the file", with([](auto& b) { Put32(b, 22, 3); })});
  cases.push_back({"offset beyond the file", with([](auto& b) { Put32(b, 10, 1000); })});
  cases.push_back({"16 bits", with([](auto& b) { b[28] = 16; })});
  cases.push_back({"run-length", with([](auto& b) { Put32(b, 30, 1); })});
  cases.push_back({"info size beyond the file", with([](auto& b) { Put32(b, 14, 0xFFFFFFFFu); })});
  for (const Case& c : cases) {
    TKVRBMPGraphic g;
    EXPECT_THROW(LoadBytes(g, c.bytes), kvr::EInvalidGraphic) << c.name;
    EXPECT_TRUE(g.Empty()) << c.name;
  }
}

TEST(JPEGGraphic, RoundTripAndMalformedHeaders) {
  TKVRJPEGGraphic g;
  g.SetSize(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = g.Pixel(x, y);
      const bool top = y >= 4;  // the top half red, the bottom half blue
      p[0] = top ? 200 : 0, p[1] = 0, p[2] = top ? 0 : 200, p[3] = 255;
    }
  kvr::TMemoryStream s;
  g.SaveToStream(s);
  const std::string_view bytes = s.View();
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xD8);
  s.SetPosition(0);
  TKVRJPEGGraphic back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Width(), 16);
  ASSERT_EQ(back.Height(), 8);
  // Lossy, but far from the edge between the halves the colours come back closely.
  EXPECT_NEAR(back.Pixel(8, 7)[0], 200, 8);
  EXPECT_NEAR(back.Pixel(8, 7)[2], 0, 8);
  EXPECT_NEAR(back.Pixel(8, 0)[2], 200, 8);
  EXPECT_EQ(back.Pixel(8, 0)[3], 255);

  std::vector<uint8_t> good(bytes.begin(), bytes.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> zeroHeight = good;
  // The start-of-frame marker FF C0 holds the height at +5 and the width at +7 (16-bit big-endian).
  for (size_t i = 0; i + 8 < zeroHeight.size(); ++i) {
    if (zeroHeight[i] == 0xFF && zeroHeight[i + 1] == 0xC0) {
      zeroHeight[i + 5] = zeroHeight[i + 6] = 0;
      break;
    }
  }
  const Case cases[] = {
      {"empty", {}},
      {"start marker only", {0xFF, 0xD8}},
      {"not a jpeg", {'B', 'M', 1, 2, 3, 4, 5, 6}},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"zero height", zeroHeight},
  };
  for (const Case& c : cases) {
    TKVRJPEGGraphic j;
    EXPECT_THROW(LoadBytes(j, c.bytes), kvr::EInvalidGraphic) << c.name;
    EXPECT_TRUE(j.Empty()) << c.name;
  }
  TKVRJPEGGraphic empty;
  EXPECT_THROW(empty.SaveToStream(s), kvr::EInvalidGraphic);
}

// A few bytes of header can declare any size: a picture beyond 64 megapixels is refused before
// anything is allocated for it, and one whose data ends before its last row is damaged, not padded.
TEST(JPEGGraphic, DeclaredSizesBeyondTheBudgetOrTheDataAreRefused) {
  TKVRJPEGGraphic g;
  g.SetSize(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = g.Pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 37 + y * 11), p[1] = static_cast<uint8_t>(x * y), p[2] = 90, p[3] = 255;
    }
  kvr::TMemoryStream s;
  g.SaveToStream(s);
  const std::vector<uint8_t> good(s.View().begin(), s.View().end());
  const auto find = [&](uint8_t marker) {
    for (size_t i = 0; i + 1 < good.size(); ++i)
      if (good[i] == 0xFF && good[i + 1] == marker) return i;
    return good.size();
  };
  const size_t frame = find(0xC0), scan = find(0xDA);
  ASSERT_LT(scan + 16, good.size());
  // The frame header holds the height at +5 and the width at +7 (16-bit big-endian); the file is cut
  // a few bytes into the scan data (a complete scan header is 14 bytes for three components).
  const auto declared = [&](int width, int height, size_t keep) {
    std::vector<uint8_t> f(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    f[frame + 5] = static_cast<uint8_t>(height >> 8), f[frame + 6] = static_cast<uint8_t>(height);
    f[frame + 7] = static_cast<uint8_t>(width >> 8), f[frame + 8] = static_cast<uint8_t>(width);
    return f;
  };
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const TCase cases[] = {
      {"8448 x 23808 in a few bytes", declared(8448, 23808, scan + 20), "bad image size"},
      {"just over 64 megapixels", declared(8192, 8193, good.size()), "bad image size"},
      {"4096 x 4096 in a few bytes", declared(4096, 4096, scan + 20), "Premature end"},
      {"cut inside the scan", declared(64, 64, scan + (good.size() - scan) / 2), "Premature end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKVRJPEGGraphic j;
    try {
      LoadBytes(j, c.bytes);
      ADD_FAILURE() << "loaded as " << j.Width() << " x " << j.Height();
    } catch (const kvr::EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_TRUE(j.Empty());
  }
  TKVRJPEGGraphic whole;
  LoadBytes(whole, good);
  EXPECT_EQ(whole.Width(), 64);
}

// A progressive picture of one flat colour, every component at full resolution, as libjpeg writes
// it (the picture class writes baseline files only).
std::vector<uint8_t> FlatProgressiveJPEG(int width, int height) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  for (int c = 0; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) row[x * 3] = 40, row[x * 3 + 1] = 160, row[x * 3 + 2] = 90;
  while (info.next_scanline < info.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}

// A progressive picture is decoded through a buffer of all its coefficients, made before its scans
// are read: the declared size must fit in what the file can hold (a flat picture, the smallest
// there is for its size, still loads), or a few hundred bytes could claim 400 MB.
TEST(JPEGGraphic, ProgressivePicturesNeedTheDataTheirSizeDeclares) {
  const std::vector<uint8_t> flat = FlatProgressiveJPEG(2048, 2048);
  TKVRJPEGGraphic g;
  LoadBytes(g, flat);
  ASSERT_EQ(g.Width(), 2048);
  EXPECT_NEAR(g.Pixel(1000, 1000)[1], 160, 3);

  std::vector<uint8_t> small = FlatProgressiveJPEG(16, 16);
  for (size_t i = 0; i + 8 < small.size(); ++i)
    if (small[i] == 0xFF && small[i + 1] == 0xC2) {  // the progressive frame header
      small[i + 5] = 8000 >> 8, small[i + 6] = 8000 & 255, small[i + 7] = 8000 >> 8, small[i + 8] = 8000 & 255;
      break;
    }
  TKVRJPEGGraphic big;
  try {
    LoadBytes(big, small);
    ADD_FAILURE() << "loaded as " << big.Width() << " x " << big.Height();
  } catch (const kvr::EInvalidGraphic& e) {
    EXPECT_NE(std::string(e.what()).find("more data than the file holds"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(big.Empty());
}

TEST(GraphicFormats, RegistryByExtension) {
  EXPECT_EQ(kvr::FindGraphicClassByFileName("dir/Photo.JPG"), &TKVRJPEGGraphic::ClassInfo);
  EXPECT_EQ(kvr::FindGraphicClassByFileName("a.bmp"), &TKVRBMPGraphic::ClassInfo);
  EXPECT_EQ(kvr::FindGraphicClassByFileName("noextension"), nullptr);
  EXPECT_EQ(kvr::FindGraphicClassByFileName("a.wmf"), nullptr);
  // A later class for "bmp" is the one found; unregistering it brings the first back.
  kvr::RegisterFileFormat("BMP", "", &TKVRJPEGGraphic::ClassInfo);
  EXPECT_EQ(kvr::FindGraphicClassByExtension("bmp"), &TKVRJPEGGraphic::ClassInfo);
  kvr::UnregisterGraphicClass(&TKVRJPEGGraphic::ClassInfo);
  EXPECT_EQ(kvr::FindGraphicClassByExtension("bmp"), &TKVRBMPGraphic::ClassInfo);
  EXPECT_EQ(kvr::FindGraphicClassByExtension("jpg"), nullptr) << "every format of the class went";
  kvr::RegisterFileFormat("jpg", "", &TKVRJPEGGraphic::ClassInfo);
}

TEST(GraphicFormats, LoadFromFiles) {
  kvr::test::TempDir dir;
  TKVRBMPGraphic g;
  g.SetSize(1, 1);
  g.Pixel(0, 0)[0] = 77;
  kvr::TMemoryStream s;
  g.SaveToStream(s);
  const auto path = dir.Write("one.bmp", std::string(s.View()));
  std::unique_ptr<kvr::TKVRGraphic> loaded = kvr::LoadPicture(path.string());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(&loaded->Class(), &TKVRBMPGraphic::ClassInfo);
  EXPECT_EQ(loaded->Pixel(0, 0)[0], 77);
  EXPECT_EQ(kvr::LoadPicture((dir.Path() / "missing.bmp").string()), nullptr);
  EXPECT_EQ(kvr::LoadPicture((dir.Path() / "one.xyz").string()), nullptr);
  EXPECT_FALSE(kvr::LoadGraphic((dir.Path() / "missing.bmp").string(), &g));
  EXPECT_FALSE(kvr::LoadGraphic(path.string(), nullptr));
}

TEST(GraphicFormats, IntoPixelBuffers) {
  // 2 x 2: bottom row values 1, 2; top row 3, 4 (in red).
  TKVRBMPGraphic g;
  g.SetSize(2, 2);
  g.Pixel(0, 0)[0] = 1, g.Pixel(1, 0)[0] = 2, g.Pixel(0, 1)[0] = 3, g.Pixel(1, 1)[0] = 4;
  kvr::TKVRBitmap32 b;
  g.AssignTo(b);
  ASSERT_EQ(b.Width(), 4) << "stretched to the next multiple of 4";
  ASSERT_EQ(b.Height(), 2);
  const uint8_t bottom[4] = {1, 1, 2, 2}, top[4] = {3, 3, 4, 4};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(b.ScanLine(0)[x * 4], bottom[x]) << x;
    EXPECT_EQ(b.ScanLine(1)[x * 4], top[x]) << x;
  }
  kvr::TKVRBitmap32 kept;
  kept.KeepSourceRowOrder = true;
  g.AssignTo(kept);
  EXPECT_EQ(kept.ScanLine(0)[0], 3) << "the top row goes to row 0";
  EXPECT_EQ(kept.ScanLine(1)[0], 1);

  TKVRBMPGraphic from;
  from.AssignFrom(b);
  EXPECT_EQ(from.Width(), 4);
  EXPECT_EQ(from.Pixel(3, 1)[0], 4);
}

}  // namespace
