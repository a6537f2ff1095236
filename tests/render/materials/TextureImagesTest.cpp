/*
 * Checks the image sources a texture can take its pixels from (blank, float data, picture file,
 * persistent, DDS and reference images) and the lookup of their classes by name. Each image is
 * built on a fake owner whose Changes counter shows which notices reach it. A recurring flow is to
 * set a size or file name, acquire a bitmap, then change or release something and acquire again,
 * which reveals what is cached. The editor tests use a fixture that puts fakes in place of the
 * global dialog and platform services, so Edit gets its answers without a user.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlStream.h"
#include "render/materials/FakeImageOwner.h"
#include "render/materials/KVRTextureImages.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

using kvr::test::TFakeTexture;

// Both pixels get the same red, so the first byte of an acquired bitmap keeps that value however
// the two pixels are stretched. The tests tell one file's contents from another's by this single
// byte.
std::string BmpBytes(uint8_t red) {
  TKVRBMPGraphic g;
  g.SetSize(2, 1);
  g.Pixel(0, 0)[0] = red;
  g.Pixel(1, 0)[0] = red;
  TMemoryStream s;
  g.SaveToStream(s);
  return std::string(s.View());
}

TEST(TextureImages, BlankImageSizeBitmapAndNotices) {
  TFakeTexture texture;
  TKVRBlankImage image(&texture);
  EXPECT_EQ(image.GetWidth(), 256);
  EXPECT_EQ(image.GetHeight(), 256);
  // 0 is raised to 1, which still differs from the initial 256 and so counts as one change. The
  // SetWidth(1) that follows finds the value already stored and sends nothing.
  image.SetWidth(0);
  EXPECT_EQ(image.GetWidth(), 1) << "never below 1";
  EXPECT_EQ(texture.Changes, 1);
  image.SetWidth(1);
  EXPECT_EQ(texture.Changes, 1) << "no notice without a change";
  // The bitmap is wider than the image: 301 goes up to the next multiple of 4, 304, while GetWidth
  // keeps 301, as the copy below confirms. The height of 256 already is such a multiple.
  image.SetWidth(301);
  TKVRBitmap32* b = image.AcquireBitmap(GL_TEXTURE_2D);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 304);
  EXPECT_EQ(b->Height(), 256);
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D), b) << "the same bitmap until released";
  // The pointer b is stale from here on, so the new bitmap is checked by its height and not
  // against b.
  image.SetHeight(8);
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D)->Height(), 8) << "a change released the old bitmap";

  TKVRBlankImage copy(&texture);
  copy.Assign(&image);
  EXPECT_EQ(copy.GetWidth(), 301);
  EXPECT_EQ(copy.GetHeight(), 8);
  EXPECT_EQ(TKVRFloatDataImage(&texture).ImageTarget(), static_cast<GLenum>(GL_TEXTURE_RECTANGLE_ARB));
}

TEST(TextureImages, BlankAndFloatDataFiles) {
  kvr::test::TempDir dir;
  struct Case {
    bool floatData;
    std::string text;
  };
  // The expected text is compared byte for byte: CRLF between the lines and none after the last
  // one.
  const Case cases[] = {{false, "[BlankImage]\r\nWidth=128\r\nHeight=64"},
                        {true, "[FloatDataImage]\r\nWidth=128\r\nHeight=64"}};
  for (const Case& c : cases) {
    TFakeTexture texture;
    std::unique_ptr<TKVRBlankImage> image;
    // Held through the base class, so the section name in the file has to come from the object's
    // actual class.
    if (c.floatData) image = std::make_unique<TKVRFloatDataImage>(&texture);
    else image = std::make_unique<TKVRBlankImage>(&texture);
    image->SetWidth(128);
    image->SetHeight(64);
    const std::string path = (dir.Path() / "size.txt").string();
    image->SaveToFile(path);
    EXPECT_EQ(kvr::test::ReadFileBytes(path), c.text);
    // A plain blank image reads both files, so the size is also found under the FloatDataImage
    // heading. 128 and 64 differ from the initial 256, which proves that they came from the file.
    TKVRBlankImage back(&texture);
    back.LoadFromFile(path);
    EXPECT_EQ(back.GetWidth(), 128);
    EXPECT_EQ(back.GetHeight(), 64);
  }
  TFakeTexture texture;
  TKVRBlankImage image(&texture);
  image.LoadFromFile((dir.Path() / "missing.txt").string());
  EXPECT_EQ(image.GetWidth(), 256) << "a missing file changes nothing";
  // Loading bypasses the lower limit of the setter: SetWidth(0) would give 1, but a 0 in the file
  // stays 0.
  const auto zero = dir.Write("zero.txt", "[BlankImage]\r\nWidth=0\r\nHeight=3");
  image.LoadFromFile(zero.string());
  EXPECT_EQ(image.GetWidth(), 0) << "values from a file are stored as they are";
  const auto bad = dir.Write("bad.txt", "[BlankImage]\r\nWidth=abc\r\nHeight=3");
  EXPECT_THROW(image.LoadFromFile(bad.string()), EConvertError);
}

TEST(TextureImages, RegistryFindsExactNames) {
  EXPECT_EQ(FindImageClass("TKVRPicFileImage"), &TKVRPicFileImage::ClassInfo);
  EXPECT_EQ(FindImageClass("tkvrpicfileimage"), nullptr);
  EXPECT_EQ(FindImageClass(""), nullptr);
  const TKVRTextureImageClass* dds = FindImageClass("TKVRDDSImage");
  ASSERT_NE(dds, nullptr);
  TFakeTexture texture;
  std::unique_ptr<TKVRTextureImage> made = dds->Create(&texture);
  EXPECT_EQ(made->KindName(), "DDS Image");
  EXPECT_EQ(&made->ImageClass(), dds);
  EXPECT_EQ(made->OwnerTexture(), &texture);
}

TEST(TextureImages, PictureFileReadWhenNeeded) {
  kvr::test::TempDir dir;
  const std::string path = dir.Write("a.bmp", BmpBytes(40)).string();
  TFakeTexture texture;
  TKVRPicFileImage image(&texture);
  std::string asked;
  // The handler may rewrite the name just before the file is opened. Only the load uses the
  // result; the image keeps the name it was given, which is why SaveToFile at the end writes
  // elsewhere.bmp and not the path.
  image.OnTextureNeeded = [&](TObject*, std::string& name) {
    asked = name;
    name = path;  // every name is redirected to the file
  };
  image.SetPictureFileName("elsewhere.bmp");
  EXPECT_EQ(texture.Changes, 1);
  TKVRBitmap32* b = image.AcquireBitmap(GL_TEXTURE_2D);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(asked, "elsewhere.bmp");
  ASSERT_EQ(b->Width(), 4) << "2 pixels stretched to a multiple of 4";
  EXPECT_EQ(b->Data()[0], 40);
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D), b);
  // The file is replaced behind the image's back while its bitmap is held. Red 40 must survive
  // until ReleaseBitmap, and only the acquire after it may show 90.
  dir.Write("a.bmp", BmpBytes(90));
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D)->Data()[0], 40) << "kept until released";
  image.ReleaseBitmap();
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D)->Data()[0], 90) << "read again after the release";

  TKVRPicFileImage missing(&texture);
  missing.SetPictureFileName((dir.Path() / "none.bmp").string());
  // A picture file that can't be found still yields a bitmap object, only one without pixels. The
  // DDS image answers nullptr in the same situation.
  ASSERT_NE(missing.AcquireBitmap(GL_TEXTURE_2D), nullptr);
  EXPECT_TRUE(missing.AcquireBitmap(GL_TEXTURE_2D)->HasNoPixels());

  const std::string saved = (dir.Path() / "name.txt").string();
  image.SaveToFile(saved);
  EXPECT_EQ(kvr::test::ReadFileBytes(saved), "elsewhere.bmp");
}

TEST(TextureImages, PersistentPictureAndMissingFile) {
  kvr::test::TempDir dir;
  const std::string path = dir.Write("p.bmp", BmpBytes(7)).string();
  TFakeTexture texture;
  TKVRPersistentImage image(&texture);
  image.LoadFromFile(path);
  ASSERT_NE(image.Picture(), nullptr);
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.AcquireBitmap(GL_TEXTURE_2D)->Data()[0], 7);
  // The suffix makes the load look for q.bmp.gone, so the message shows which of the two names is
  // reported.
  image.OnTextureNeeded = [&](TObject*, std::string& name) { name += ".gone"; };
  try {
    image.LoadFromFile("q.bmp");
    ADD_FAILURE() << "no exception";
  } catch (const ETexture& e) {
    EXPECT_EQ(e.Message(), "Could not open file: q.bmp") << "the name given, before the event";
  }
  EXPECT_EQ(image.Picture(), nullptr) << "the picture is cleared";
  EXPECT_EQ(image.GetWidth(), 0);
}

TEST(TextureImages, DDSImageLoadsAndDecodes) {
  kvr::test::TempDir dir;
  // 6 x 4 DXT1: block 0 red (index 0), block 1 blue (index 1).
  std::vector<uint8_t> f(128 + 16, 0);
  std::memcpy(f.data(), "DDS ", 4);
  // Height 4 sits at byte 12 and width 6 at byte 16; low bytes suffice because the buffer starts
  // zeroed. Pixel data follows the 4-byte magic and the 124-byte header, at offset 128.
  f[12] = 4, f[16] = 6, f[20] = 16, f[80] = 4, f[109] = 0x10;
  std::memcpy(f.data() + 84, "DXT1", 4);
  // A DXT1 block is 8 bytes: two little-endian 5-6-5 colours, then a 2-bit index per pixel. Six
  // columns need two blocks. 0x55 is 01 four times over, so every pixel of the second block takes
  // the second colour.
  const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};
  std::memcpy(f.data() + 128, blocks, 16);
  const std::string path = dir.Write("t.dds", std::string(f.begin(), f.end())).string();
  TFakeTexture texture;
  TKVRDDSImage image(&texture);
  EXPECT_EQ(image.GetWidth(), 0) << "0 until loaded";
  image.SetDDSFileName(path);
  TDDSImage32* dds = image.GetDDSImage(GL_TEXTURE_2D);
  ASSERT_NE(dds, nullptr);
  EXPECT_NE(dds->Data(), nullptr);
  EXPECT_EQ(dds->Owner(), &texture);
  EXPECT_EQ(image.GetWidth(), 6);
  TKVRBitmap32* b = image.AcquireBitmap(GL_TEXTURE_2D);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Width(), 8);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* row = b->ScanLine(y);
    // The full 5-bit value 31 is expected as 31 * 8 = 248, not widened to 255.
    EXPECT_EQ(row[0], 248) << "red R at row " << y;
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[4 * 4 + 2], 248) << "blue B at column 4, row " << y;
    // Column 6 belongs to the second block, which spans columns 4 to 7, but decoding stops at the
    // image width of 6. Its alpha therefore stays 0 in the 8-pixel-wide bitmap.
    EXPECT_EQ(row[6 * 4 + 3], 0) << "beyond the width nothing is written";
  }
  image.ReleaseBitmap();
  // The object behind dds outlives the release and only loses its data. This check must come
  // before the next GetDDSImage, which loads the file again.
  EXPECT_EQ(dds->Data(), nullptr) << "release frees the DDS data";
  EXPECT_NE(image.GetDDSImage(GL_TEXTURE_2D)->Data(), nullptr) << "loaded again when asked";

  TKVRDDSImage missing(&texture);
  missing.SetDDSFileName((dir.Path() / "none.dds").string());
  ASSERT_NE(missing.GetDDSImage(GL_TEXTURE_2D), nullptr) << "answered also when empty";
  EXPECT_EQ(missing.GetDDSImage(GL_TEXTURE_2D)->Data(), nullptr);
  EXPECT_EQ(missing.AcquireBitmap(GL_TEXTURE_2D), nullptr);
}

TEST(TextureImages, ReferenceForwards) {
  TFakeTexture texture;
  TKVRRefTextureImage ref(&texture);
  EXPECT_EQ(ref.GetWidth(), 0);
  EXPECT_EQ(ref.AcquireBitmap(GL_TEXTURE_2D), nullptr);
  EXPECT_EQ(ref.GetDDSImage(GL_TEXTURE_2D), nullptr);
  TKVRBlankImage blank(&texture);
  blank.SetWidth(12);
  ref.Reference = &blank;
  EXPECT_EQ(ref.GetWidth(), 12);
  EXPECT_EQ(ref.AcquireBitmap(GL_TEXTURE_2D), blank.AcquireBitmap(GL_TEXTURE_2D));
  // Setting the width of blank has already sent a notice to the same texture, so the count is
  // compared with this value and not with zero.
  const int before = texture.Changes;
  ref.Invalidate();
  ref.NotifyChange(&ref);
  EXPECT_EQ(texture.Changes, before) << "a reference sends no notices of its own";
}

// Answers the input box and records what is shown.
class TFakeDialogs : public TKVRDialogService {
public:
  std::string Answer;
  bool Confirm = true;
  std::string Caption, Prompt, Default;
  TAssertionAnswer AssertionDialog(const std::string&) override { return TAssertionAnswer::Ignore; }
  void ShowAppMessage(const std::string&, const std::string&) override {}
  bool InputText(const std::string& caption, const std::string& prompt, std::string& value) override {
    // The offered text is recorded before Answer overwrites it, so Default holds what the editor
    // proposed. Without Confirm the value is left untouched.
    Caption = caption, Prompt = prompt, Default = value;
    if (Confirm) value = Answer;
    return Confirm;
  }
};

// Collects the messages shown and answers the file dialog from Chosen, where an empty string means
// that the user cancelled. The remaining overrides are fixed answers.
class TFakeUI : public TKVRPlatformUI {
public:
  std::vector<std::string> Shown;
  std::string Chosen;
  void ShowInformation(const std::string& text) override { Shown.push_back(text); }
  bool FileDialog(TKVRFileDialogKind, std::string& name, const std::string&) override {
    if (Chosen.empty()) return false;
    name = Chosen;
    return true;
  }
  void ShowMouseCursor(bool) override {}
  void SetCursorPosition(int, int) override {}
  void GetCursorPosition(int& x, int& y) override { x = y = 0; }
  int ScreenWidth() override { return 0; }
  int ScreenHeight() override { return 0; }
  int ColorDepth() override { return 32; }
  uint32_t SystemColor(int) override { return 0; }
};

class ImageEditors : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = std::make_unique<TFakeDialogs>();
    // The raw pointer is taken before the move, since d is empty afterwards. The service owns the
    // object; the fixture only uses it to set answers and read what was asked.
    Dialogs = d.get();
    InstallDialogService(std::move(d));
    SetPlatformUI(&UI);
  }
  void TearDown() override {
    InstallDialogService(nullptr);
    // UI is a member of the fixture, so its address must be withdrawn before the fixture is
    // destroyed.
    SetPlatformUI(nullptr);
  }
  TFakeDialogs* Dialogs = nullptr;
  TFakeUI UI;
  TFakeTexture Texture;
};

TEST_F(ImageEditors, BlankImageSizeAnswers) {
  struct Case {
    const char* answer;
    bool changed;
    int32_t w, h;
  };
  // Spaces around the numbers are ignored. A part that is no number becomes 256, not the previous
  // 7, and still counts as a change. Without an x the answer is refused and 301 x 7 stays.
  const Case cases[] = {
      {"128x64", true, 128, 64},
      {" 128 x 64 ", true, 128, 64},
      {"128 x word", true, 128, 256},
      {"128", false, 301, 7},
  };
  for (const Case& c : cases) {
    TKVRBlankImage image(&Texture);
    image.SetWidth(301);
    image.SetHeight(7);
    Dialogs->Answer = c.answer;
    UI.Shown.clear();
    EXPECT_EQ(image.Edit(), c.changed) << c.answer;
    EXPECT_EQ(Dialogs->Caption, "Blank Image");
    EXPECT_EQ(Dialogs->Prompt, "Enter size");
    EXPECT_EQ(Dialogs->Default, "301 x 7");
    EXPECT_EQ(image.GetWidth(), c.w) << c.answer;
    EXPECT_EQ(image.GetHeight(), c.h) << c.answer;
    EXPECT_EQ(UI.Shown, c.changed ? std::vector<std::string>{} : std::vector<std::string>{"Invalid size"});
  }
}

TEST_F(ImageEditors, PictureFileNameAndUnsupportedClasses) {
  TKVRPicFileImage image(&Texture);
  image.SetPictureFileName("a.bmp");
  Dialogs->Answer = "a.bmp";
  EXPECT_FALSE(image.Edit()) << "the same name changes nothing";
  EXPECT_EQ(Dialogs->Caption, "PicFile Image");
  EXPECT_EQ(Dialogs->Prompt, "Enter filename");
  EXPECT_EQ(Dialogs->Default, "a.bmp");
  Dialogs->Answer = "b.bmp";
  EXPECT_TRUE(image.Edit());
  EXPECT_EQ(image.PictureFileName(), "b.bmp");

  TKVRRefTextureImage ref(&Texture);
  EXPECT_FALSE(ref.Edit());
  // Shown has been collecting since the start of the test, so a single entry also proves that the
  // two picture file edits displayed no message.
  EXPECT_EQ(UI.Shown, (std::vector<std::string>{"TKVRRefTextureImage: editing not supported."}));

  kvr::test::TempDir dir;
  TKVRPersistentImage persistent(&Texture);
  EXPECT_FALSE(persistent.Edit()) << "the dialog was cancelled";
  UI.Chosen = dir.Write("c.bmp", BmpBytes(5)).string();
  EXPECT_TRUE(persistent.Edit());
  ASSERT_NE(persistent.Picture(), nullptr);
  EXPECT_EQ(persistent.Picture()->Pixel(0, 0)[0], 5);
}

}  // namespace
