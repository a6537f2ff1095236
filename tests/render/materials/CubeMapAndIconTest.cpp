/*
 * Checks the picture classes through streams and files: bitmaps that follow each other, cube map
 * images of six faces, and icons. Pictures get pixel values that encode face or position, are
 * turned into bytes, joined or damaged where a case needs it, and loaded again, so a swapped face
 * or flipped row shows as a wrong number. Row 0 of a picture is its bottom row, while a bitmap
 * acquired from a cube map starts with the top row. Bitmaps and icons must consume just their own
 * bytes, and a refused load must throw and leave its target as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlStream.h"
#include "render/materials/FakeImageOwner.h"
#include "render/materials/KVRTextureImages.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

using kvr::test::TFakeTexture;

// A w x h picture whose pixel (x, y) is (face * 40 + x, y, 7, 255).
TKVRBMPGraphic FacePicture(int face, int w, int h) {
  TKVRBMPGraphic g;
  g.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = g.Pixel(x, y);
      // Faces 0 to 5 of up to 4 pixels in width reach at most 5 * 40 + 3 = 203, so red fits in a
      // byte and no two faces share a value.
      p[0] = static_cast<uint8_t>(face * 40 + x), p[1] = static_cast<uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  return g;
}

std::string Bytes(const TKVRGraphic& g) {
  TMemoryStream s;
  g.SaveToStream(s);
  return std::string(s.View());
}

template <class G>
void LoadBytes(G& g, const std::string& bytes) {
  TMemoryStream s;
  // The write leaves the position behind the last byte, hence the rewind before loading.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  g.LoadFromStream(s);
}

TEST(BMPStreams, BitmapsFollowingEachOtherReadOneByOne) {
  // A bitmap's own bytes only: what follows it in the stream is left for the next reader.
  const TKVRBMPGraphic a = FacePicture(1, 3, 2), b = FacePicture(2, 5, 1);
  TKVRBMPGraphic empty;
  TMemoryStream s;
  // The empty picture still writes a bitmap of its own, so the second load has something to
  // consume before the third one starts.
  const std::string all = Bytes(a) + Bytes(empty) + Bytes(b) + "tail";
  s.WriteBuffer(all.data(), static_cast<int64_t>(all.size()));
  s.SetPosition(0);
  TKVRBMPGraphic first, second, third;
  first.LoadFromStream(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(Bytes(a).size()));
  second.LoadFromStream(s);
  EXPECT_TRUE(second.Empty()) << "a 0 x 0 bitmap is an empty picture";
  third.LoadFromStream(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(all.size() - 4));
  ASSERT_EQ(first.Width(), 3);
  ASSERT_EQ(third.Width(), 5);
  // Red is face * 40 + x, so 1 * 40 + 2 = 42 here and 2 * 40 + 4 = 84 below; a load that began at
  // the wrong offset would not give both.
  EXPECT_EQ(first.Pixel(2, 1)[0], 42);
  EXPECT_EQ(third.Pixel(4, 0)[0], 84);

  // A file size beyond the pixel rows (trailing bytes of the file) is consumed with the bitmap.
  std::string padded = Bytes(a) + "xx";
  const uint32_t size = static_cast<uint32_t>(padded.size());
  // Bytes 2 to 5 of a bitmap hold its file size. Raising it by the two extra bytes makes them part
  // of the bitmap, so the load must stop right before "next".
  std::memcpy(&padded[2], &size, 4);
  TMemoryStream p;
  p.WriteBuffer((padded + "next").data(), static_cast<int64_t>(padded.size() + 4));
  p.SetPosition(0);
  first.LoadFromStream(p);
  EXPECT_EQ(p.Position(), static_cast<int64_t>(padded.size()));
}

TEST(CubeMapImage, FacesTargetsAndFileRoundTrip) {
  kvr::test::TempDir dir;
  TFakeTexture texture;
  TKVRCubeMapImage cube(&texture);
  EXPECT_EQ(cube.ImageTarget(), static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_ARB));
  EXPECT_EQ(FindImageClass("TKVRCubeMapImage"), &TKVRCubeMapImage::ClassInfo);
  for (int face = 0; face < 6; ++face) {
    // The width is already a multiple of 4, so AssignTo does not stretch the rows and pixel x
    // stays at byte x * 4 of a scan line.
    const TKVRBMPGraphic g = FacePicture(face, 4, 4);
    cube.SetPictureByIndex(face, &g);
    cube.SetFaceFileName(face, "face" + std::to_string(face) + ".bmp");
  }
  // One notice for each picture set; the six file names set in the same loop add none.
  EXPECT_EQ(texture.Changes, 6);
  EXPECT_EQ(cube.GetWidth(), 4);

  // The face of each target, its top row in row 0; a 2D target answers +X.
  const struct {
    GLenum target;
    int face;
  } targets[] = {{GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 0}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_X_ARB, 1},
                 {GL_TEXTURE_CUBE_MAP_POSITIVE_Y_ARB, 2}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Y_ARB, 3},
                 {GL_TEXTURE_CUBE_MAP_POSITIVE_Z_ARB, 4}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB, 5},
                 {GL_TEXTURE_2D, 0}};
  for (const auto& t : targets) {
    TKVRBitmap32* b = cube.AcquireBitmap(t.target);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->KeepSourceRowOrder);
    // Byte 4 is the red of pixel 1, so face 3 gives 3 * 40 + 1 = 121. Byte 1 below is the green of
    // pixel 0, which holds the source y: 3 is the top row of a picture 4 high.
    EXPECT_EQ(b->ScanLine(0)[4], t.face * 40 + 1) << t.target;
    EXPECT_EQ(b->ScanLine(0)[1], 3) << "row 0 is the picture's top row";
  }

  const std::string path = (dir.Path() / "sky.cube").string();
  cube.SaveToFile(path);
  const std::string file = kvr::test::ReadFileBytes(path);
  ASSERT_GE(file.size(), 2u);
  // The length is passed because the first byte is zero, which would otherwise end the string at
  // once.
  EXPECT_EQ(file.substr(0, 2), std::string("\x00\x01", 2)) << "version 0x0100, little-endian";
  // A 4 x 4 face takes 54 + 4 * 12 = 102 bytes, so the file has 2 + 6 * 102 = 614 and no room for
  // the face file names.
  EXPECT_EQ(file.size(), 2 + 6 * Bytes(FacePicture(0, 4, 4)).size()) << "six complete bitmap files";

  TKVRCubeMapImage back(&texture);
  back.LoadFromFile(path);
  for (int face = 0; face < 6; ++face) {
    const TKVRGraphic* g = back.GetPictureByIndex(face);
    ASSERT_NE(g, nullptr) << face;
    ASSERT_EQ(g->Width(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(0, std::memcmp(g->Pixel(x, y), cube.GetPictureByIndex(face)->Pixel(x, y), 4));
  }

  TKVRCubeMapImage copy(&texture);
  copy.Assign(&cube);
  // Unlike a trip through the file, Assign carries the face file names too.
  EXPECT_EQ(copy.FaceFileName(3), "face3.bmp");
  EXPECT_EQ(copy.GetPictureByIndex(5)->Pixel(0, 0)[0], 200);
  EXPECT_NE(copy.GetPictureByIndex(5), cube.GetPictureByIndex(5)) << "pictures are copied";
}

TEST(CubeMapImage, DamagedFilesAreRefusedAndChangeNothing) {
  TFakeTexture texture;
  TKVRCubeMapImage source(&texture);
  for (int face = 0; face < 6; ++face) {
    const TKVRBMPGraphic g = FacePicture(face, 2, 2);
    source.SetPictureByIndex(face, &g);
  }
  TMemoryStream s;
  source.SaveToStream(s);
  const std::string good(s.View());
  std::string badFace = good;
  // A 2 x 2 face takes 54 + 2 * 8 = 70 bytes, so this is byte 2 + 210 + 1 = 213, the second letter
  // of the magic. The three faces before it are intact.
  badFace[2 + Bytes(FacePicture(0, 2, 2)).size() * 3 + 1] = 'X';  // the fourth face's magic
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"version only", good.substr(0, 2)},
      {"five faces", good.substr(0, good.size() - Bytes(FacePicture(0, 2, 2)).size())},
      {"last face cut short", good.substr(0, good.size() - 3)},
      {"damaged face", badFace},
  };
  for (const auto& c : cases) {
    TKVRCubeMapImage cube(&texture);
    // One picture at index 2 and none at index 0 make a partial load visible: with the fourth face
    // damaged, a loader that stored faces as it read them would already have replaced the first
    // and filled the second. All six must be read before any is taken over.
    const TKVRBMPGraphic keep = FacePicture(9, 1, 1);
    cube.SetPictureByIndex(2, &keep);
    TMemoryStream in;
    if (!c.bytes.empty()) in.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    in.SetPosition(0);
    EXPECT_THROW(cube.LoadFromStream(in), EInvalidGraphic) << c.name;
    ASSERT_NE(cube.GetPictureByIndex(2), nullptr) << c.name;
    EXPECT_EQ(cube.GetPictureByIndex(2)->Width(), 1) << c.name << ": the faces stay as they were";
    EXPECT_EQ(cube.GetPictureByIndex(0), nullptr) << c.name;
  }
  TKVRCubeMapImage cube(&texture);
  // A file that cannot be opened is reported as ETexture, while bad contents give EInvalidGraphic.
  EXPECT_THROW(cube.LoadFromFile("/nonexistent/folder/sky.cube"), ETexture);
}

// A 2 x 1 icon of one 32-bit picture: the directory, a 40-byte header of height 2 (colour rows and
// mask rows), 2 pixels B, G, R, A, and a mask row of 4 bytes.
std::string IconFile() {
  // The parts start at 0 (header), 6 (directory entry), 22 (picture header), 62 (pixels) and 70
  // (mask), 74 bytes in all. The mask stays zero.
  std::vector<uint8_t> f(6 + 16 + 40 + 8 + 4, 0);
  f[2] = 1, f[4] = 1;                          // type icon, one picture
  f[6] = 2, f[7] = 1, f[10] = 1, f[12] = 32;  // 2 x 1, planes 1, 32 bits
  // The entry counts the picture header, pixels and mask, 52 bytes, and points just past the
  // directory, 6 + 16 = 22.
  const uint32_t size = 40 + 8 + 4, offset = 22;
  std::memcpy(&f[14], &size, 4);
  std::memcpy(&f[18], &offset, 4);
  uint8_t* h = &f[22];
  h[0] = 40, h[4] = 2, h[8] = 2, h[12] = 1, h[14] = 32;
  const uint8_t pixels[8] = {10, 20, 30, 255, 40, 50, 60, 128};
  std::memcpy(&f[62], pixels, 8);
  return std::string(f.begin(), f.end());
}

TEST(ICOGraphic, ReadsWritesAndIsRegistered) {
  // The upper-case extension shows that the lookup ignores case.
  EXPECT_EQ(FindGraphicClassByFileName("cursor.ICO"), &TKVRICOGraphic::ClassInfo);
  TKVRICOGraphic g;
  TMemoryStream s;
  const std::string file = IconFile() + "after";
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  s.SetPosition(0);
  g.LoadFromStream(s);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(file.size() - 5)) << "only the icon's own bytes are read";
  ASSERT_EQ(g.Width(), 2);
  ASSERT_EQ(g.Height(), 1);
  // The file's 10, 20, 30, 255 is blue, green, red, alpha; in memory red comes first, giving 30,
  // 20, 10, 255. The second pixel keeps its alpha of 128 (0x80).
  EXPECT_EQ(0, std::memcmp(g.Pixel(0, 0), "\x1E\x14\x0A\xFF", 4));
  EXPECT_EQ(0, std::memcmp(g.Pixel(1, 0), "\x3C\x32\x28\x80", 4));

  // Written and read back; row 0 stays the bottom row.
  TKVRICOGraphic two;
  two.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = two.Pixel(x, y);
      p[0] = static_cast<uint8_t>(x * 50), p[1] = static_cast<uint8_t>(y * 90), p[2] = 5, p[3] = 255;
    }
  TKVRICOGraphic back;
  LoadBytes(back, Bytes(two));
  ASSERT_EQ(back.Width(), 3);
  ASSERT_EQ(back.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(0, std::memcmp(back.Pixel(x, y), two.Pixel(x, y), 4)) << x << "," << y;
  TKVRICOGraphic empty;
  // An icon without a picture cannot be saved, whereas an empty bitmap is written as 0 x 0.
  EXPECT_THROW(empty.SaveToStream(s), EInvalidGraphic);
}

TEST(ICOGraphic, MalformedFilesAreRefused) {
  const std::string ok = IconFile();
  // Overwrites bytes in place and keeps the length, so each case differs from the valid icon in
  // one field or block. Values with zero bytes need an explicit length, or the literal would end
  // early and replace too little.
  auto with = [&](size_t at, std::string bytes) {
    std::string f = ok;
    f.replace(at, bytes.size(), bytes);
    return f;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", ok.substr(0, 4)},
      {"reserved field", with(0, "\x01")},
      {"unknown type", with(2, "\x03")},
      {"no pictures", with(4, std::string("\x00", 1))},
      {"directory cut short", ok.substr(0, 14)},
      {"entry beyond the file", with(14, std::string("\xFF\x00\x00\x00", 4))},
      {"entry of no bytes", with(14, std::string("\x00\x00\x00\x00", 4))},
      {"entry inside the directory", with(18, std::string("\x04\x00\x00\x00", 4))},
      {"picture data damaged", with(22, std::string(40, '\xEE'))},
  };
  for (const auto& c : cases) {
    TKVRICOGraphic g;
    EXPECT_THROW(LoadBytes(g, c.bytes), EInvalidGraphic) << c.name;
    EXPECT_TRUE(g.Empty()) << c.name;
  }
  // Each proper prefix must fail, down to the one of 73 bytes that lacks just the last mask byte,
  // so the mask row is required even though the pixels carry their own alpha.
  for (size_t cut = 0; cut < ok.size(); ++cut) {
    TKVRICOGraphic g;
    EXPECT_THROW(LoadBytes(g, ok.substr(0, cut)), EInvalidGraphic) << cut;
  }
}

}  // namespace
