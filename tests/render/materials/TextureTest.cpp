/*
 * Checks a texture's settings, the notices it sends to its owner, the internal format it resolves
 * and the two forms it is stored in: structured text nodes and component property streams. Most
 * tests take the same path: set values on one texture, pass them through Assign, a node or a
 * stream, and compare what arrives in a second texture. The text tests need picture files written
 * to a work folder before loading, because a missing file changes the result. The format tests
 * change process-wide extension flags and fallbacks, so their fixture puts these back after each
 * test. Face properties go through the same text path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/gl/GLTraceRecorder.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/PropertyStream.h"
#include "support/KVRLogCapture.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;
using enum TKVRTextureCompression;

// A material or an extra texture unit as the texture sees it: counts what it is told.
class TFakeOwner : public TKVRUpdateAbleObject, public TKVRTextureOwner {
public:
  // With unitItem false the fake plays a material, with true an extra texture unit. The texture
  // asks through IsTextureUnitItem and picks its notices by the answer.
  explicit TFakeOwner(bool unitItem = false) : TKVRUpdateAbleObject(nullptr), UnitItem(unitItem) {}
  void NotifyChange(TObject*) override { Log.push_back("change"); }
  void NotifyTexMapChange(TObject*) override { Log.push_back("texmap"); }
  bool IsTextureUnitItem() const override { return UnitItem; }
  // In these tests this arrives just at an owner that answers true to IsTextureUnitItem; the plain
  // material below logs "change" and "texmap" alone.
  void NotifyMaterialChange(TObject*) override { Log.push_back("material"); }
  bool UnitItem;
  // Notices in order of arrival. The tests compare the whole list, so an extra, missing or
  // reordered notice fails.
  std::vector<std::string> Log;
};

using TLog = std::vector<std::string>;

TEST(Texture, DefaultsPendingChangesAndMipmapShortcuts) {
  TKVRTexture t(nullptr);
  EXPECT_TRUE(t.Disabled());
  EXPECT_EQ(t.GetImageClassName(), "TKVRPersistentImage");
  EXPECT_EQ(t.TextureMode(), tmDecal);
  EXPECT_EQ(t.MinFilter(), miLinearMipmapLinear);
  EXPECT_EQ(t.FilteringQuality(), tfIsotropic);
  // Nothing has been sent to GL for a new texture, so both the image and the parameters start as
  // pending.
  EXPECT_TRUE(t.ImageChangePending() && t.ParametersChangePending());
  // S starts with 1 in X and Q with 1 in W, so the S plane picks up x and the Q plane picks up w.
  EXPECT_EQ(t.MappingSCoordinates().AsVector().X, 1.0f);
  EXPECT_EQ(t.MappingQCoordinates().AsVector().W, 1.0f);
  EXPECT_EQ(t.EnvColor().Alpha(), 0.0f);

  // While the mipmap control is off its shortcuts read the defaults and ignore writes.
  t.SetMipmapControlMaxLevel(5);
  // The value 5 was dropped, which is why it is set again once the control is on. 1000 and the
  // -1000 below are also GL's own initial values for these parameters.
  EXPECT_EQ(t.MipmapControlMaxLevel(), 1000);
  t.SetMipmapControlEnabled(true);
  t.SetMipmapControlMaxLevel(5);
  EXPECT_EQ(t.MipmapControlMaxLevel(), 5);
  EXPECT_EQ(t.MipmapControlMinLOD(), -1000.0f);

  // An unknown image class keeps the image; a known one replaces it.
  t.SetImageClassName("TKVRNoSuchImage");
  EXPECT_EQ(t.GetImageClassName(), "TKVRPersistentImage");
  t.SetImageClassName("TKVRBlankImage");
  EXPECT_EQ(t.GetImageClassName(), "TKVRBlankImage");
  // A null image means a return to the default class, so the texture is not left without an image.
  t.SetImage(nullptr);
  EXPECT_EQ(t.GetImageClassName(), "TKVRPersistentImage");

  // The images forward their file requests to the texture's event.
  std::vector<std::string> asked;
  // The name comes by reference: the handler records what was asked for, then puts another name in
  // its place.
  t.OnTextureNeeded = [&](TObject*, std::string& name) {
    asked.push_back(name);
    name = "/nonexistent/changed.bmp";
  };
  t.SetImageClassName("TKVRPicFileImage");
  // The cast is valid because SetImageClassName has just replaced the image with one of this
  // class.
  static_cast<TKVRPicFileImage*>(t.Image())->SetPictureFileName("wanted.bmp");
  t.Image()->AcquireBitmap(GL_TEXTURE_2D);
  // A single entry holding the original name shows that the event ran once and before the
  // replacement took effect.
  EXPECT_EQ(asked, (std::vector<std::string>{"wanted.bmp"}));
}

TEST(Texture, NoticesToOwners) {
  {
    TFakeOwner material;
    TKVRTexture t(&material);
    // The mode starts as tmmUser. User to sphere gives "texmap", sphere to eye linear gives
    // "change", and eye linear back to user gives "texmap" again.
    t.SetMappingMode(tmmSphere);
    t.SetMappingMode(tmmEyeLinear);
    t.SetMappingMode(tmmUser);
    EXPECT_EQ(material.Log, (TLog{"texmap", "change", "texmap"})) << "only switches to and from tmmUser remap";
    material.Log.clear();
    // A texture starts disabled, so the first call is a real change. The second sets an equal
    // value and sends nothing, which leaves two log entries for three calls.
    t.SetDisabled(false);
    t.SetDisabled(false);
    t.SetMagFilter(maNearest);
    EXPECT_EQ(material.Log, (TLog{"texmap", "change"}));
    EXPECT_TRUE(t.ParametersChangePending());
  }
  {
    // An extra texture unit: its material hears of every change first; the mapping notice goes to the
    // unit for Disabled only.
    TFakeOwner unit(true);
    TKVRTexture t(&unit);
    // The same switch logged "texmap" for the material above. Here "material" and "change" come
    // first and "texmap" appears once.
    t.SetMappingMode(tmmSphere);
    t.SetDisabled(false);
    EXPECT_EQ(unit.Log, (TLog{"material", "change", "texmap"}));
  }
  {
    TKVRTexture t(nullptr);
    int changes = 0;
    // With no owner, the texture's own event is the place to watch for changes.
    t.OnNotifyChange = [&](TObject*) { ++changes; };
    t.SetDisabled(false);
    t.SetImageAlpha(tiaOpaque);
    t.SetNormalMapScale(0.5f);  // only a normal map's pixels depend on it
    // Disabled and ImageAlpha count one each; the normal map scale adds nothing because this
    // texture's format is not tfNormalMap.
    EXPECT_EQ(changes, 2);
  }
  {
    // Any other owner hears nothing of Disabled.
    TKVRUpdateAbleObject other(nullptr);
    TKVRTexture t(&other);
    int changes = 0;
    other.OnNotifyChange = [&](TObject*) { ++changes; };
    t.SetDisabled(false);
    EXPECT_EQ(changes, 0);
  }
}

TEST(Texture, AssignCopiesTheDocumentedSettings) {
  TKVRTexture a(nullptr), b(nullptr);
  a.SetDisabled(false);
  a.SetTextureWrap(twVertical);
  a.SetMinFilter(miNearest);
  a.SetMappingMode(tmmObjectLinear);
  a.MappingSCoordinates().SetVector4(1, 2, 3, 0);
  a.SetImageClassName("TKVRBlankImage");
  // A width set on the image itself, not on the texture, shows whether Assign also carries over
  // the image's own settings.
  static_cast<TKVRBlankImage*>(a.Image())->SetWidth(32);
  a.SetImageBrightness(2.0f);
  a.UseTextureMatrix = true;
  a.TextureMatrix[3].X = 0.5f;
  a.SetMipmapControlEnabled(true);
  a.SetMipmapControlBaseLevel(2);
  b.Assign(&a);
  EXPECT_FALSE(b.Disabled());
  EXPECT_EQ(b.TextureWrap(), twVertical);
  EXPECT_EQ(b.MinFilter(), miNearest);
  EXPECT_EQ(b.MappingMode(), tmmObjectLinear);
  EXPECT_EQ(b.MappingSCoordinates().AsVector().Y, 2.0f);
  EXPECT_EQ(b.GetImageClassName(), "TKVRBlankImage");
  EXPECT_EQ(b.Image()->GetWidth(), 32);
  // The class and width match but the objects differ: the copy has its own image, so a later
  // change to one texture's image does not reach the other.
  EXPECT_NE(b.Image(), a.Image());
  EXPECT_EQ(b.ImageBrightness(), 1.0f) << "brightness is not copied";
  EXPECT_TRUE(b.UseTextureMatrix);
  EXPECT_EQ(b.TextureMatrix[3].X, 0.5f);
  // This also proves that the control was switched on in the copy, since a disabled control would
  // read as the default level.
  EXPECT_EQ(b.MipmapControlBaseLevel(), 2);
  // Assigning null resets the texture. The picture check below depends on it, because it brings
  // back the persistent image in place of the blank one.
  b.Assign(nullptr);
  EXPECT_TRUE(b.Disabled());
  EXPECT_EQ(b.GetImageClassName(), "TKVRPersistentImage");

  // A picture goes into a persistent image only.
  TKVRBMPGraphic picture;
  picture.SetSize(3, 5);
  b.AssignGraphic(picture);
  EXPECT_EQ(b.Image()->GetHeight(), 5);
  EXPECT_TRUE(b.ImageChangePending());
  // This texture still holds the blank image set at the start of the test, which cannot take a
  // picture.
  EXPECT_THROW(a.AssignGraphic(picture), EConvertError);
}

// Keeps the process-wide extension flags and fallbacks from leaking between tests. Tests may
// overwrite them freely, as TearDown restores the flags from Saved and sets the fallbacks to fixed
// values.
class TextureFormats : public kvrtest::RecordingGLTest {
protected:
  void SetUp() override {
    RecordingGLTest::SetUp();
    // Taken after the base SetUp, so the copy includes whatever flags that left in place.
    Saved = KVRGLExtensions;
  }
  void TearDown() override {
    KVRGLExtensions = Saved;
    // The fallbacks go back to these constants, not to a saved value. A test that starts from
    // other fallbacks must set them itself.
    FallbackTextureFormat = tfRGBA;
    FallbackTextureCompression = tcNone;
    RecordingGLTest::TearDown();
  }
  TKVRGLExtensionFlags Saved;
};

TEST_F(TextureFormats, ResolvedInternalFormats) {
  // A tfDefault row takes its format from the fallback, so a tfLuminance fallback gives
  // GL_LUMINANCE8. Compression needs the ARB flag: with it off, tfRGBA at tcHighQuality stays
  // GL_RGBA8. Depth and float formats stay uncompressed even with tcStandard. For tfRGBAFloat32,
  // the ATI flag decides between 0x8814 and 0x888B.
  const struct {
    TKVRTextureFormat format;
    TKVRTextureCompression compression;
    // Read for tfDefault rows; the other rows name their format themselves and ignore it.
    TKVRTextureFormat fallback;
    bool arbCompression, atiFloat;
    GLenum expected;
    // The one GL call expected while resolving, or null for none. Its last argument follows the
    // compression setting: 0x1102 for high quality, 0x1101 for high speed, 0x1100 for standard.
    const char* hint;
  } cases[] = {
      {tfDefault, tcDefault, tfDefault, true, true, GL_RGBA8, nullptr},
      {tfDefault, tcDefault, tfLuminance, true, true, GL_LUMINANCE8, nullptr},
      {tfRGB16, tcNone, tfRGBA, true, true, GL_RGB5, nullptr},
      {tfRGBA, tcHighQuality, tfRGBA, false, true, GL_RGBA8, nullptr},
      {tfRGBA, tcHighQuality, tfRGBA, true, true, GL_COMPRESSED_RGBA_ARB, "glHint(0x84EF,0x1102)"},
      {tfAlpha, tcHighSpeed, tfRGBA, true, true, GL_COMPRESSED_ALPHA_ARB, "glHint(0x84EF,0x1101)"},
      {tfNormalMap, tcStandard, tfRGBA, true, true, GL_COMPRESSED_RGB_ARB, "glHint(0x84EF,0x1100)"},
      {tfDepth24, tcStandard, tfRGBA, true, true, GL_DEPTH_COMPONENT24, nullptr},
      {tfRGBAFloat32, tcStandard, tfRGBA, true, true, 0x8814, nullptr},
      {tfRGBAFloat32, tcNone, tfRGBA, true, false, 0x888B, nullptr},
      {tfRGBAFloat16, tcNone, tfRGBA, true, false, 0x888A, nullptr},
  };
  for (const auto& c : cases) {
    KVRGLExtensions.ARB_texture_compression = c.arbCompression;
    KVRGLExtensions.ATI_texture_float = c.atiFloat;
    FallbackTextureFormat = c.fallback;
    // A new texture per row, made after the flags are set, so no format resolved for an earlier
    // row can be reused.
    TKVRTexture t(nullptr);
    t.SetTextureFormat(c.format);
    t.SetCompression(c.compression);
    // Cleared after the setters, so that the log holds just the calls made by resolving the
    // format.
    Calls().clear();
    EXPECT_EQ(t.OpenGLTextureFormat(), c.expected) << c.format << "/" << static_cast<int>(c.compression);
    EXPECT_EQ(Calls(), c.hint ? TLog{c.hint} : TLog{}) << c.format;
  }
  // The process-wide compression of tcDefault textures.
  KVRGLExtensions.ARB_texture_compression = true;
  // The loop's last row left FallbackTextureFormat at tfRGBA, so a default texture now resolves to
  // compressed RGBA. The DDS format follows the same process-wide setting.
  FallbackTextureCompression = tcStandard;
  TKVRTexture t(nullptr);
  EXPECT_EQ(t.OpenGLTextureFormat(), static_cast<GLenum>(GL_COMPRESSED_RGBA_ARB));
  EXPECT_EQ(t.DDSInternalFormat(), static_cast<GLenum>(GL_COMPRESSED_RGBA_ARB));
}

// ---- Structured text -------------------------------------------------------------------------------

std::string BmpFile() {
  // Builds a 2 by 2 bitmap in memory and returns its file bytes. The string is a copy, so it
  // outlives the local stream. Later tests recognise a face loaded from it by its width of 2.
  TKVRBMPGraphic g;
  g.SetSize(2, 2);
  TMemoryStream s;
  g.SaveToStream(s);
  return std::string(s.View());
}

TEST(TextureNode, SaveAndLoadRoundTrip) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  // The file has to exist before the load further down, since that is what makes the loader choose
  // a file image.
  dir.Write("wall.bmp", BmpFile());
  const std::string picture = "wall.bmp";
  TKVRTexture t(nullptr);
  t.SetImageClassName("TKVRPicFileImage");
  t.Image()->LoadFromFile(picture);
  t.SetDisabled(false);
  t.SetImageBrightness(1.5f);
  t.SetImageGamma(0.75f);
  t.SetCompression(tcHighSpeed);
  t.SetFilteringQuality(tfAnisotropic8x);
  t.SetImageAlpha(tiaInverseLuminanceSqrt);
  t.SetMagFilter(maNearest);
  t.SetMinFilter(miNearestMipmapLinear);
  t.SetMappingMode(tmmEyePlane);
  t.SetTextureFormat(tfLuminanceAlpha);
  t.SetTextureMode(tmReplace);
  t.SetTextureWrap(twHorizontal);
  // These fractions are exact in binary, which lets the values be compared with plain equality
  // after a trip through text.
  t.MappingSCoordinates().SetVector4(0.5f, 0.25f, 2, 0);
  t.MappingTCoordinates().SetVector4(-1, 3, 0.125f, 0);
  // The control goes on before its levels are set; in the other order the four writes below would
  // be ignored.
  t.SetMipmapControlEnabled(true);
  t.SetMipmapControlBaseLevel(1);
  t.SetMipmapControlMaxLevel(6);
  t.SetMipmapControlMinLOD(-2.5f);
  t.SetMipmapControlMaxLOD(8);

  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "T");
  ASSERT_TRUE(t.SaveToParserStruct(node));
  // The image is stored by file name and the enumerations by the names of their values, not by
  // number, so reordering an enumeration does not change what a file means.
  EXPECT_EQ(node->ReadString("Image"), picture);
  EXPECT_EQ(node->ReadString("MinFilter"), "miNearestMipmapLinear");
  EXPECT_EQ(node->ReadString("Compression"), "tcHighSpeed");
  EXPECT_FALSE(t.SaveToParserStruct(nullptr));

  // Through the text form and back.
  TKVRParserEx text;
  // Parsing the written text into a second document makes the test cover the text form too, not
  // just the node in memory.
  ASSERT_TRUE(text.LoadFromText(doc.SaveToText()));
  TKVRTexture back(nullptr);
  ASSERT_TRUE(back.LoadFromParserStruct(text.GetSection(0)));
  EXPECT_EQ(back.GetImageClassName(), "TKVRPicFileImage") << "an existing picture file becomes a file image";
  EXPECT_EQ(back.Image()->GetImageFileName(), picture);
  EXPECT_FALSE(back.Disabled());
  EXPECT_EQ(back.ImageBrightness(), 1.5f);
  EXPECT_EQ(back.ImageGamma(), 0.75f);
  EXPECT_EQ(back.Compression(), tcHighSpeed);
  EXPECT_EQ(back.FilteringQuality(), tfAnisotropic8x);
  EXPECT_EQ(back.ImageAlpha(), tiaInverseLuminanceSqrt);
  EXPECT_EQ(back.MagFilter(), maNearest);
  EXPECT_EQ(back.MinFilter(), miNearestMipmapLinear);
  EXPECT_EQ(back.MappingMode(), tmmEyePlane);
  EXPECT_EQ(back.TextureFormat(), tfLuminanceAlpha);
  EXPECT_EQ(back.TextureMode(), tmReplace);
  EXPECT_EQ(back.TextureWrap(), twHorizontal);
  // Compared as whole vectors, so a failure prints the four components together.
  const TVector4f s = back.MappingSCoordinates().AsVector(), tc = back.MappingTCoordinates().AsVector();
  EXPECT_EQ((std::vector<float>{s.X, s.Y, s.Z, s.W}), (std::vector<float>{0.5f, 0.25f, 2, 0}));
  EXPECT_EQ((std::vector<float>{tc.X, tc.Y, tc.Z, tc.W}), (std::vector<float>{-1, 3, 0.125f, 0}));
  // An assertion, because with the control off the checks below would read defaults and report
  // misleading differences.
  ASSERT_TRUE(back.MipmapControlEnabled());
  EXPECT_EQ(back.MipmapControlBaseLevel(), 1);
  EXPECT_EQ(back.MipmapControlMaxLevel(), 6);
  EXPECT_EQ(back.MipmapControlMinLOD(), -2.5f);
  EXPECT_EQ(back.MipmapControlMaxLOD(), 8.0f);

  // Saving the loaded texture writes the same node.
  TKVRParserEx again;
  // The section has to carry the same name "T" as the first one, or the two texts could not be
  // equal.
  ASSERT_TRUE(back.SaveToParserStruct(again.AddSection(nullptr, "T")));
  EXPECT_EQ(again.SaveToText(), doc.SaveToText());
}

TEST(TextureNode, HandWrittenNodes) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  dir.Write("Rock.bmp", BmpFile());
  const std::string picture = "Rock.bmp";
  const std::string dds = "missing.DDS";
  TKVRParserEx doc;
  // Section A tries names and missing keys, B a DDS file that does not exist, and C a cube map
  // with one good and one missing face. Each is loaded into its own new texture below.
  ASSERT_TRUE(doc.LoadFromText(
      "A : section.begin\n"
      " Disabled = False\n"
      " Image = " + picture + "\n"
      " MinFilter = MILINEAR\n"          // names in any case
      " MagFilter = maBicubic\n"         // no such value: kept
      " TextureWrap = twnone\n"
      " MipmapControl : struct.begin\n"  // present without children: defaults
      " struct.end\n"
      "section.end\n"
      "B : section.begin\n"
      " Disabled = False\n"
      " Image = " + dds + "\n"
      " IgnoreDDSDetailLevel = True\n"
      "section.end\n"
      "C : section.begin\n"
      " Disabled = False\n"
      " MappingMode = tmmCubeMapReflection\n"
      " PicturePX = " + picture + "\n"
      " PictureNZ = nothing.bmp\n"
      "section.end\n"));

  TKVRTexture a(nullptr);
  ASSERT_TRUE(a.LoadFromParserStruct(doc.GetSection(0)));
  EXPECT_FALSE(a.Disabled());
  EXPECT_EQ(a.MinFilter(), miLinear);
  // The unknown value leaves the filter that a new texture has, and the load as a whole still
  // succeeds.
  EXPECT_EQ(a.MagFilter(), maLinear);
  EXPECT_EQ(a.TextureWrap(), twNone);
  EXPECT_EQ(a.ImageBrightness(), 1.0f);
  // The empty struct alone switches the control on; its missing values read as the defaults.
  EXPECT_TRUE(a.MipmapControlEnabled());
  EXPECT_EQ(a.MipmapControlMaxLevel(), 1000);
  const TVector4f s = a.MappingSCoordinates().AsVector();
  EXPECT_EQ((std::vector<float>{s.X, s.Y, s.Z, s.W}), (std::vector<float>{1, 1, 1, 0})) << "the file's default";
  EXPECT_EQ(a.Image()->GetImageFileName(), picture);

  // A DDS name switches to a DDS image even when the file is missing; the missing file disables.
  TKVRTexture b(nullptr);
  // A missing picture is not a failed load: the call returns true and the outcome shows in
  // Disabled.
  ASSERT_TRUE(b.LoadFromParserStruct(doc.GetSection(1)));
  EXPECT_EQ(b.GetImageClassName(), "TKVRDDSImage");
  EXPECT_TRUE(static_cast<TKVRDDSImage*>(b.Image())->IgnoreDDSDetailLevel);
  EXPECT_TRUE(b.Disabled());
  // This section has no MipmapControl struct, so the control stays off.
  EXPECT_FALSE(b.MipmapControlEnabled());

  // A cube-map mode reads the faces instead of Image; names of missing files are kept.
  TKVRTexture c(nullptr);
  ASSERT_TRUE(c.LoadFromParserStruct(doc.GetSection(2)));
  ASSERT_EQ(c.GetImageClassName(), "TKVRCubeMapImage");
  auto* cube = static_cast<TKVRCubeMapImage*>(c.Image());
  // Faces are counted in GL's cube-map order, +X, -X, +Y, -Y, +Z, -Z, so PicturePX is face 0 and
  // PictureNZ is face 5.
  EXPECT_EQ(cube->FaceWidth(0), 2);
  EXPECT_EQ(cube->FaceWidth(5), 0);
  EXPECT_EQ(cube->FaceFileName(5), "nothing.bmp");
  // One missing face does not disable the cube map, unlike the single missing DDS file above.
  EXPECT_FALSE(c.Disabled());
  TKVRParserEx saved;
  TKVRParserStruct* node = saved.AddSection(nullptr, "C");
  c.SaveToParserStruct(node);
  // A cube map is saved by its face keys and writes no Image key, so a reload takes the faces
  // again.
  EXPECT_EQ(node->FindChild("Image"), nullptr);
  EXPECT_EQ(node->ReadString("PicturePX"), picture);
  EXPECT_EQ(node->ReadString("PictureNZ"), "nothing.bmp");

  TKVRTexture none(nullptr);
  // Enabled first, so the check after the load shows that a null node resets the texture even
  // though the call returns false.
  none.SetDisabled(false);
  EXPECT_FALSE(none.LoadFromParserStruct(nullptr));
  EXPECT_TRUE(none.Disabled());
}

// Image and face names come from the file: an absolute name or one that climbs out of the folder is
// refused with one log line and loads nothing, even when the file it names exists.
TEST(TextureNode, NamesOutsideTheFolderAreRefused) {
  kvr::test::TWorkFolder work;
  const kvr::test::TempDir& dir = work.Dir;
  // This file really exists, so a refusal of its absolute name cannot be mistaken for a failed
  // search.
  const std::string outside = dir.Write("elsewhere/Rock.bmp", BmpFile()).string();
  dir.Write("Rock.bmp", BmpFile());
  // Three forms of name: an absolute path, a climb through parent folders, and a drive path. Where
  // the system has no drive letters, the last would otherwise pass for an ordinary relative name.
  for (const std::string& name : {outside, std::string("../../x.png"), std::string("C:\\x.png")}) {
    SCOPED_TRACE(name);
    TKVRParserEx doc;
    ASSERT_TRUE(doc.LoadFromText("I : section.begin\n Disabled = False\n Image = " + name +
                                 "\nsection.end\n"
                                 "C : section.begin\n Disabled = False\n MappingMode = tmmCubeMapNormal\n"
                                 " PicturePX = Rock.bmp\n PictureNY = " + name + "\nsection.end\n"));
    // Starts before both loads, because the count at the end covers the Image key of one and the
    // PictureNY key of the other.
    kvrtest::TLogCapture log;
    // A texture that already names an image drops it: nothing may load the refused name later.
    TKVRTexture image(nullptr);
    image.SetImageClassName("TKVRPicFileImage");
    image.Image()->LoadFromFile("Rock.bmp");
    // Refusing the name does not fail the load; the texture ends up disabled, with an empty file
    // name and the default image class.
    ASSERT_TRUE(image.LoadFromParserStruct(doc.GetSection(0)));
    EXPECT_TRUE(image.Disabled());
    EXPECT_EQ(image.Image()->GetImageFileName(), "");
    EXPECT_EQ(image.GetImageClassName(), "TKVRPersistentImage");

    TKVRTexture cube(nullptr);
    ASSERT_TRUE(cube.LoadFromParserStruct(doc.GetSection(1)));
    auto* faces = dynamic_cast<TKVRCubeMapImage*>(cube.Image());
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->FaceWidth(0), 2) << "a confined face still loads";
    // PictureNY is face 3. The refused face stays empty while face 0 loads from the same node.
    EXPECT_EQ(faces->FaceWidth(3), 0);
    // One refusal for Image and one for PictureNY make two; Rock.bmp adds none.
    EXPECT_EQ(log.Count("ConfineFileName: refused"), 2);
  }
}

TEST(FaceNode, RoundTripAndHandWritten) {
  TKVRFaceProperties face(nullptr);
  face.Diffuse().SetColorRGBA(0.5f, 0.25f, 1, 0.75f);
  face.Specular().SetColorRGBA(1, 1, 1, 1);
  face.SetShininess(64);
  face.SetPolygonMode(pmLines);
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr, "F");
  ASSERT_TRUE(face.SaveToParserStruct(node));
  EXPECT_EQ(node->ReadString("PolygonMode"), "pmLines");
  // A dotted path reads a value inside a child struct, here Alpha within Diffuse.
  EXPECT_EQ(node->ReadSingle("Diffuse.Alpha"), 0.75f);
  TKVRParserEx text;
  ASSERT_TRUE(text.LoadFromText(doc.SaveToText()));
  TKVRFaceProperties back(nullptr);
  ASSERT_TRUE(back.LoadFromParserStruct(text.GetSection(0)));
  EXPECT_EQ(back.Diffuse().Green(), 0.25f);
  EXPECT_EQ(back.Diffuse().Alpha(), 0.75f);
  EXPECT_EQ(back.Specular().Red(), 1.0f);
  // Ambient was not set above, so its default red of 0.2 has to come through the text unchanged.
  EXPECT_EQ(back.Ambient().Red(), 0.2f);
  EXPECT_EQ(back.Shininess(), 64);
  EXPECT_EQ(back.PolygonMode(), pmLines);

  const struct {
    const char* shininess;
    int expected;
  } shininess[] = {{"0", 1}, {"300", 44}, {"12", 12}};
  for (const auto& c : shininess) {
    TKVRParserEx d;
    ASSERT_TRUE(d.LoadFromText(std::string("F : section.begin\n Shininess = ") + c.shininess +
                               "\n PolygonMode = PMPOINTS\n Emission : struct.begin\n Green = 0.5\n"
                               " struct.end\nsection.end\n"));
    TKVRFaceProperties f(nullptr);
    // Four distinct values beforehand make a kept component recognisable: the node replaces green
    // 0.2 with 0.5 and leaves the other three.
    f.Emission().SetColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    ASSERT_TRUE(f.LoadFromParserStruct(d.GetSection(0)));
    EXPECT_EQ(f.Shininess(), c.expected) << c.shininess;
    EXPECT_EQ(f.PolygonMode(), pmPoints);
    EXPECT_EQ(f.Emission().Green(), 0.5f);
    EXPECT_EQ(f.Emission().Red(), 0.1f) << "a missing component keeps its value";
    EXPECT_EQ(f.Emission().Alpha(), 0.4f);
    EXPECT_EQ(f.Diffuse().Red(), 0.8f) << "a missing colour is unchanged";
  }
  EXPECT_FALSE(face.LoadFromParserStruct(nullptr));
}

}  // namespace

namespace {

// The texture's properties written into a component stream and read into a new texture.
using kvr::test::ReadProperties;
using kvr::test::WriteProperties;

// Makes a picture that can be recognised after a round trip by its size and by the first byte of
// pixel (0, 0). The other bytes are not set here, so tests should not compare them.
TKVRBMPGraphic Picture(int w, int h, uint8_t red) {
  TKVRBMPGraphic g;
  g.SetSize(w, h);
  g.Pixel(0, 0)[0] = red;
  return g;
}

TEST(TextureStream, PropertiesAndImagesRoundTrip) {
  TKVRTexture plain(nullptr);
  // With no property written, the stream is a single zero byte. The count form is needed because a
  // string built from the literal "\0" would be empty.
  EXPECT_EQ(WriteProperties(plain), std::string(1, '\0')) << "defaults are not stored";

  TKVRTexture t(nullptr);
  t.SetDisabled(false);
  t.SetImageClassName("TKVRFloatDataImage");
  // The cast works because the float image derives from the blank image. Only the width is set, so
  // the height below reads its default of 256.
  static_cast<TKVRBlankImage*>(t.Image())->SetWidth(64);
  t.SetTextureFormat(tfRGBAFloat16);
  t.SetMinFilter(miNearest);
  t.SetCompression(tcStandard);
  t.SetFilteringQuality(tfNone);
  // 2.2 has no exact binary form, so the equality check below holds only if the stream keeps the
  // float's full precision.
  t.SetImageGamma(2.2f);
  t.SetMappingMode(tmmEyePlane);
  t.MappingRCoordinates().SetVector4(0, 0, 3, 0);
  t.EnvColor().SetColorRGBA(0.5f, 0, 0, 1);
  t.SetNormalMapScale(0.25f);
  t.SetMipmapControlEnabled(true);
  t.SetMipmapControlMaxLOD(4);
  const std::string bytes = WriteProperties(t);
  TKVRTexture back(nullptr);
  ReadProperties(bytes, back);
  EXPECT_EQ(back.GetImageClassName(), "TKVRFloatDataImage");
  EXPECT_EQ(back.Image()->GetWidth(), 64);
  EXPECT_EQ(back.Image()->GetHeight(), 256);
  EXPECT_FALSE(back.Disabled());
  EXPECT_EQ(back.TextureFormat(), tfRGBAFloat16);
  EXPECT_EQ(back.MinFilter(), miNearest);
  EXPECT_EQ(back.Compression(), tcStandard);
  EXPECT_EQ(back.FilteringQuality(), tfNone);
  EXPECT_EQ(back.ImageGamma(), 2.2f);
  EXPECT_EQ(back.MappingMode(), tmmEyePlane);
  EXPECT_EQ(back.MappingRCoordinates().AsVector().Z, 3.0f);
  // S was left alone, so it must read as in a new texture after the load.
  EXPECT_EQ(back.MappingSCoordinates().AsVector().X, 1.0f);
  EXPECT_EQ(back.EnvColor().Red(), 0.5f);
  EXPECT_EQ(back.NormalMapScale(), 0.25f);
  EXPECT_TRUE(back.MipmapControlEnabled());
  EXPECT_EQ(back.MipmapControlMaxLOD(), 4.0f);
  // Writing the loaded texture again gives identical bytes, which also covers properties that have
  // no check of their own above.
  EXPECT_EQ(WriteProperties(back), bytes);

  // Pictures travel as their class name and file.
  TKVRTexture p(nullptr);
  p.AssignGraphic(Picture(3, 2, 99));
  TKVRTexture pBack(nullptr);
  ReadProperties(WriteProperties(p), pBack);
  ASSERT_EQ(pBack.GetImageClassName(), "TKVRPersistentImage");
  const TKVRGraphic* g = static_cast<TKVRPersistentImage*>(pBack.Image())->Picture();
  ASSERT_NE(g, nullptr);
  // Comparing the address of the class record tests for exactly this class, which a dynamic_cast
  // would not.
  EXPECT_EQ(&g->Class(), &TKVRBMPGraphic::ClassInfo);
  EXPECT_EQ(g->Width(), 3);
  EXPECT_EQ(g->Pixel(0, 0)[0], 99);

  TKVRTexture c(nullptr);
  c.SetImageClassName("TKVRCubeMapImage");
  // A step of 5 visits faces 0 and 5 alone. Their marker bytes are 10 and 15, and the faces
  // between stay empty.
  for (int face = 0; face < 6; face += 5) {
    const TKVRBMPGraphic f = Picture(2, 2, static_cast<uint8_t>(10 + face));
    // The picture dies at the end of this pass but is written later, so the image has to keep its
    // own copy.
    static_cast<TKVRCubeMapImage*>(c.Image())->SetPictureByIndex(face, &f);
  }
  TKVRTexture cBack(nullptr);
  ReadProperties(WriteProperties(c), cBack);
  auto* cube = dynamic_cast<TKVRCubeMapImage*>(cBack.Image());
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetPictureByIndex(5)->Pixel(0, 0)[0], 15);
  // An empty face comes back as null and not as an empty picture.
  EXPECT_EQ(cube->GetPictureByIndex(1), nullptr);

  TKVRTexture d(nullptr);
  d.SetImageClassName("TKVRDDSImage");
  static_cast<TKVRDDSImage*>(d.Image())->SetDDSFileName("sky.dds");
  static_cast<TKVRDDSImage*>(d.Image())->IgnoreDDSDetailLevel = true;
  TKVRTexture dBack(nullptr);
  ReadProperties(WriteProperties(d), dBack);
  ASSERT_EQ(dBack.GetImageClassName(), "TKVRDDSImage");
  EXPECT_EQ(dBack.Image()->GetImageFileName(), "sky.dds");
  EXPECT_TRUE(static_cast<TKVRDDSImage*>(dBack.Image())->IgnoreDDSDetailLevel);
}

TEST(TextureStream, DamagedValuesAreRefused) {
  // An enumeration value the texture does not know, and a picture of an unknown class.
  TKVRTexture t(nullptr);
  t.SetMinFilter(miNearest);
  std::string bytes = WriteProperties(t);
  const size_t at = bytes.find("miNearest");
  ASSERT_NE(at, std::string::npos);
  // Both names are nine characters long, so the rest of the stream stays well formed and the error
  // comes from the unknown name itself.
  bytes.replace(at, 9, "miBicubic");
  TKVRTexture back(nullptr);
  EXPECT_THROW(ReadProperties(bytes, back), EReadError);

  TKVRTexture p(nullptr);
  p.AssignGraphic(Picture(1, 1, 1));
  std::string picture = WriteProperties(p);
  const size_t name = picture.find("TKVRBMPGraphic");
  ASSERT_NE(name, std::string::npos);
  // Again the length is unchanged: the class name becomes XXXXBMPGraphic, which no class answers
  // to.
  picture.replace(name, 4, "XXXX");
  TKVRTexture pBack(nullptr);
  EXPECT_THROW(ReadProperties(picture, pBack), EReadError);
}

}  // namespace
