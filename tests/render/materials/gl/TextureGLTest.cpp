// Textures on the headless driver: what they upload, set and bind, read back through GL queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/KVRLogCapture.h"
#include "core/maths/KVRGeometry.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVRState.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/gl/TextureFixture.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRScene.h"
#include "render/scene/KVRSceneGraph.h"

namespace {

using namespace kvr;
using kvr::test::TextureOnDriver;
using kvr::test::TexImageCalls;
using kvr::test::TexImageThrows;

// Each row gets a fresh texture, is applied once and is read back through GL queries, which look
// at whatever is bound on the active unit. That is why the reads stand between Apply and UnApply.
TEST_F(TextureOnDriver, ParametersReadBack) {
  // Clamping to the edge and the level and LOD limits queried below came into core GL with 1.2, so
  // without it the test stops here.
  ASSERT_TRUE(KVRGLExtensions.VERSION_1_2);
  const bool aniso = KVRGLExtensions.EXT_texture_filter_anisotropic;
  // A quality of tfAnisotropic takes its degree from the global setting, while an explicit degree
  // overrides it. In row two 16 is capped at the driver's 8, and in row three the global 4x gives
  // 4. Rows four and five, with miLinear, maNearest and tfAlpha, expect half: 4 becomes 2, and 16
  // becomes 4. Since 16 halved would still be 8, the cap comes before the halving.
  const struct {
    TKVRMinFilter min;
    TKVRMagFilter mag;
    TKVRTextureWrap wrap;
    TKVRTextureFormat format;
    TKVRTextureFilteringQuality quality, global;
    GLint wrapS, wrapT, anisotropy;
  } cases[] = {
      {miNearest, maNearest, twBoth, tfRGBA, tfIsotropic, tfNone, GL_REPEAT, GL_REPEAT, 1},
      {miLinearMipmapLinear, maLinear, twNone, tfRGBA, tfAnisotropic16x, tfNone, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 8},
      {miNearestMipmapLinear, maLinear, twVertical, tfRGBA, tfAnisotropic, tfAnisotropic4x, GL_CLAMP_TO_EDGE,
       GL_REPEAT, 4},
      {miLinear, maNearest, twHorizontal, tfAlpha, tfAnisotropic, tfAnisotropic4x, GL_REPEAT, GL_CLAMP_TO_EDGE, 2},
      {miLinear, maNearest, twBoth, tfAlpha, tfAnisotropic16x, tfAnisotropic4x, GL_REPEAT, GL_REPEAT, 4},
  };
  for (const auto& c : cases) {
    // The driver's maximum as a driver of 8 would report it.
    SetMaxTextureAnisotropy(8.0f);
    // Set before Apply, because rows whose quality is tfAnisotropic depend on it when the
    // parameters are sent.
    GlobalTextureFilteringQuality = c.global;
    TKVRTexture& t = NewTexture();
    t.SetMinFilter(c.min);
    t.SetMagFilter(c.mag);
    t.SetTextureWrap(c.wrap);
    t.SetTextureFormat(c.format);
    t.SetFilteringQuality(c.quality);
    t.Apply(Rci);
    // Apply clears both pending flags, so a second Apply without a change would have nothing to
    // send.
    EXPECT_FALSE(t.ImageChangePending() || t.ParametersChangePending());
    // An assertion rather than an expectation: with another texture bound, the parameter queries
    // below would describe the wrong object.
    ASSERT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(t.GetHandle()));
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(MinFilterToGL(c.min)));
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), static_cast<GLint>(MagFilterToGL(c.mag)));
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), c.wrapS) << c.wrap;
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), c.wrapT) << c.wrap;
    if (aniso) {
      EXPECT_EQ(TexParameterF(GL_TEXTURE_2D, 0x84FE), static_cast<float>(c.anisotropy)) << c.quality;
    }
    EXPECT_EQ(t.UploadedWidth(), 4);
    // Undone before the next row, so that no row starts with the previous texture still applied.
    t.UnApply(Rci);
  }

  // Mipmap limits go to a mipmapped texture only.
  GlobalTextureFilteringQuality = tfNone;
  // No min filter is set here, so the limits reach GL through the filter a new texture starts
  // with. The plain texture below differs by its miLinear filter.
  TKVRTexture& m = NewTexture();
  m.SetMipmapControlEnabled(true);
  m.SetMipmapControlBaseLevel(1);
  m.SetMipmapControlMaxLevel(5);
  m.SetMipmapControlMinLOD(-2);
  m.SetMipmapControlMaxLOD(7);
  m.Apply(Rci);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL), 1);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 5);
  EXPECT_EQ(TexParameterF(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD), -2.0f);
  EXPECT_EQ(TexParameterF(GL_TEXTURE_2D, GL_TEXTURE_MAX_LOD), 7.0f);
  m.UnApply(Rci);
  TKVRTexture& plain = NewTexture();
  plain.SetMinFilter(miLinear);
  plain.SetMipmapControlEnabled(true);
  plain.SetMipmapControlMaxLevel(5);
  plain.Apply(Rci);
  // 1000 is GL's own initial maximum level, so reading it shows that the 5 set above was not sent.
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 1000);
  plain.UnApply(Rci);

  // Border clamping where the driver has it; float formats clamp to the edge and filter nearest.
  if (KVRGLExtensions.ARB_texture_border_clamp) {
    TKVRTexture& b = NewTexture();
    // The same twNone gave GL_CLAMP_TO_EDGE in the second row of the table; only BorderClamp turns
    // it into the border mode.
    b.SetTextureWrap(twNone);
    b.BorderClamp = true;
    b.Apply(Rci);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
    b.UnApply(Rci);
  }
  if (KVRGLExtensions.ATI_texture_float) {
    TKVRTexture& f = NewTexture();
    // Only the format is set on this texture, so the nearest filter and the edge clamp read below
    // follow from it.
    f.SetTextureFormat(tfRGBAFloat32);
    f.Apply(Rci);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    GLint format = 0;
    GL->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, 0x8814);
    f.UnApply(Rci);
  }
}

// TexImageCalls is the measure here: it goes 1, 1, 2, 3 over first use, unchanged use, changed
// parameter and recreated handle.
TEST_F(TextureOnDriver, AnyChangeUploadsAgainAndPixelsArrive) {
  TKVRTexture& t = NewTexture(4, 2);
  // Without mipmaps an upload has a single level to send, which keeps the expected count at one
  // step for each upload.
  t.SetMinFilter(miLinear);
  t.SetImageAlpha(tiaOpaque);
  t.Apply(Rci);
  EXPECT_EQ(TexImageCalls, 1);
  t.Apply(Rci);
  EXPECT_EQ(TexImageCalls, 1) << "nothing pending, nothing uploaded";
  t.SetMagFilter(maNearest);
  t.Apply(Rci);
  EXPECT_EQ(TexImageCalls, 2) << "a parameter change uploads the image again";
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  // 4 by 2 pixels of four bytes. The filler 7 is neither 255 nor 0, so a read that wrote nothing
  // cannot satisfy the checks on the first pixel.
  std::vector<uint8_t> back(4 * 2 * 4, 7);
  GL->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
  EXPECT_EQ(back[3], 255) << "the alpha treatment reached the texture";
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(t.CompressedSize(), -1) << "an uncompressed texture reports no compressed size";

  // The name is kept because GL has to be asked about it after the texture has given it up.
  const GLuint name = t.GetHandle();
  t.DestroyHandles();
  EXPECT_FALSE(t.IsHandleAllocated());
  EXPECT_EQ(GL->glIsTexture(name), GL_FALSE);
  // With the handle gone Apply must create a new one and send the image again, although no
  // property was changed since the last upload.
  t.Apply(Rci);
  EXPECT_TRUE(t.IsHandleAllocated());
  EXPECT_EQ(TexImageCalls, 3);
  t.UnApply(Rci);
}

// An upload that throws is caught inside Apply, logged, and treated as done. The image counts as
// no longer pending, and this is what keeps later frames from repeating the failure and its log
// line.
TEST_F(TextureOnDriver, FailedUploadIsLoggedOnce) {
  // The capture must exist before the first Apply, since the line it waits for is written there.
  kvrtest::TLogCapture log;
  TKVRTexture& t = NewTexture();
  t.SetMinFilter(miLinear);
  TexImageThrows = true;
  t.Apply(Rci);
  // Switched off before the later Apply calls, so they would succeed if they tried. The count of 1
  // at the end therefore shows that they did not try.
  TexImageThrows = false;
  EXPECT_TRUE(t.IsHandleAllocated()) << "the GL name stays";
  EXPECT_FALSE(t.ImageChangePending());
  t.Apply(Rci);
  t.Apply(Rci);
  int lines = 0;
  // The comparison yields 0 or 1, so the sum is the number of captured lines that contain the
  // message.
  for (const std::string& l : log.Lines()) lines += l.find("Texture Blank Image: upload failed: out of texture memory") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(TexImageCalls, 1) << "not retried until the texture changes";
  t.UnApply(Rci);
}

// Two textures are applied on units 0 and 1 and undone in the reverse order. GL's queries for
// environment, matrix, generation and binding answer for the active unit, so the test switches
// units by hand before reading the second one and switches back afterwards.
TEST_F(TextureOnDriver, ApplyOnUnitsWithEnvironmentMatrixAndGeneration) {
  ASSERT_TRUE(KVRGLExtensions.ARB_multitexture);
  TKVRTexture& a = NewTexture();
  a.SetTextureMode(tmModulate);
  a.UseTextureMatrix = true;
  a.TextureMatrix = IdentityMatrix;
  // Row 3 holds the translation, so this shifts s by half a texture and makes the matrix
  // distinguishable from the identity that UnApply restores.
  a.TextureMatrix[3].X = 0.5f;
  a.SetMappingMode(tmmObjectLinear);
  a.MappingSCoordinates().SetVector4(1, 2, 3, 0);
  a.Apply(Rci);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_TRUE);
  EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(a.GetHandle()));
  GLint v = 0;
  Q.GetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
  EXPECT_EQ(v, GL_MODULATE);
  EXPECT_EQ(TextureMatrixNow(), Floats(a.TextureMatrix));
  Q.GetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &v);
  EXPECT_EQ(v, GL_OBJECT_LINEAR);
  GLfloat plane[4] = {};
  Q.GetTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
  EXPECT_EQ((std::vector<float>(plane, plane + 4)), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_GEN_T), GL_TRUE);
  // A 2D texture needs only s and t here, so object linear mapping leaves generation for r off.
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_GEN_R), GL_FALSE);
  EXPECT_EQ(States.TextureMappingMode(), tmmObjectLinear);
  EXPECT_EQ(CurrentTexCoordMode(), mtcmMain);

  // The second unit: its own environment, colour, matrix (the library material's) and generation.
  TKVRTexture& b = NewTexture();
  b.SetTextureMode(tmBlend);
  b.EnvColor().SetColorRGBA(0.25f, 0.5f, 0.75f, 1);
  b.SetMappingMode(tmmEyePlane);
  b.MappingQCoordinates().SetVector4(0, 0, 2, 0);
  TMatrix4f lib = IdentityMatrix;
  lib[0].X = 3;
  // The matrix is handed in by the caller; b sets none of its own. Its 3 in the first place
  // differs from a's shift, so a mix-up of the two units would show.
  b.ApplyOnSecondUnit(Rci, &lib);
  EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << "unit 0 is active again";
  EXPECT_EQ(TextureMatrixNow(), Floats(a.TextureMatrix)) << "unit 0 untouched";
  GL->glActiveTextureARB(GL_TEXTURE1);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_TRUE);
  EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(b.GetHandle()));
  Q.GetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
  EXPECT_EQ(v, GL_BLEND);
  GLfloat color[4] = {};
  Q.GetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
  EXPECT_EQ((std::vector<float>(color, color + 4)), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(TextureMatrixNow(), Floats(lib));
  Q.GetTexGeniv(GL_Q, GL_TEXTURE_GEN_MODE, &v);
  EXPECT_EQ(v, GL_EYE_LINEAR);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_GEN_Q), GL_TRUE);
  GL->glActiveTextureARB(GL_TEXTURE0);
  EXPECT_EQ(States.TextureMappingMode(), tmmObjectLinear) << "further units leave the cache's mode alone";

  // The second unit goes first, while a is still applied on unit 0. Afterwards unit 1 must have
  // texturing and generation off and an identity matrix.
  b.UnApplyOnSecondUnit(Rci);
  GL->glActiveTextureARB(GL_TEXTURE1);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_GEN_Q), GL_FALSE);
  EXPECT_EQ(TextureMatrixNow(), Floats(IdentityMatrix));
  GL->glActiveTextureARB(GL_TEXTURE0);
  a.UnApply(Rci);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_GEN_S), GL_FALSE);
  EXPECT_EQ(TextureMatrixNow(), Floats(IdentityMatrix));
  // tmmUser is the cache's resting value, which tells later code that no coordinate generation is
  // active.
  EXPECT_EQ(States.TextureMappingMode(), tmmUser);

  // Sphere mapping; a disabled texture turns texturing off and still routes coordinates to unit 0.
  TKVRTexture& s = NewTexture();
  s.SetMappingMode(tmmSphere);
  s.Apply(Rci);
  Q.GetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &v);
  EXPECT_EQ(v, GL_SPHERE_MAP);
  s.UnApply(Rci);
  // Routing is taken away first, so finding mtcmMain at the end shows that the disabled texture's
  // Apply set it.
  UseNoTexCoords();
  TKVRTexture off(nullptr);
  // Texturing is switched on through the cache, which keeps the cache and GL in agreement and
  // gives Apply something to turn off.
  States.Enable(capTexture2D);
  off.Apply(Rci);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
  EXPECT_EQ(CurrentTexCoordMode(), mtcmMain);
}

// A cube map whose face f is filled with (40 f, 10, row, 255), rows counted from the picture's top.
void FillCube(TKVRCubeMapImage& cube, int size, int oddFace = -1) {
  // The odd face gets half the height, for example 2 rows instead of 4. Red is at most 40 * 5 =
  // 200 and so fits a byte.
  for (int face = 0; face < 6; ++face) {
    TKVRBMPGraphic g;
    const int h = face == oddFace ? size / 2 : size;
    g.SetSize(size, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < size; ++x) {
        // Pixel row 0 is the bottom of the picture, so blue is h - 1 - y: with four rows, y = 3 at
        // the top gets 0 and y = 0 gets 3.
        uint8_t* p = g.Pixel(x, y);
        p[0] = static_cast<uint8_t>(40 * face), p[1] = 10, p[2] = static_cast<uint8_t>(h - 1 - y), p[3] = 255;
      }
    cube.SetPictureByIndex(face, &g);
  }
}

TEST_F(TextureOnDriver, CubeMapFacesAndMatrices) {
  ASSERT_TRUE(KVRGLExtensions.ARB_texture_cube_map);
  TKVRTexture& t = NewTexture();
  t.SetImageClassName("TKVRCubeMapImage");
  t.SetMinFilter(miLinear);
  // The cast holds only because the image class was set by name just before; the image must not be
  // replaced in between.
  FillCube(*static_cast<TKVRCubeMapImage*>(t.Image()), 4);
  t.SetMappingMode(tmmCubeMapReflection);
  // A rotation about Y with a translation, which the normalised matrix drops.
  ModelView = IdentityMatrix;
  ModelView[0] = {0, 0, -1, 0};
  ModelView[2] = {1, 0, 0, 0};
  ModelView[3] = {5, 6, 7, 1};
  t.Apply(Rci);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_CUBE_MAP), GL_TRUE);
  EXPECT_EQ(Integer(GL_TEXTURE_BINDING_CUBE_MAP), static_cast<GLint>(t.GetHandle()));
  for (int face = 0; face < 6; ++face) {
    std::vector<uint8_t> px(4 * 4 * 4, 1);
    // GL numbers the six face targets consecutively from positive X, so the face index can be
    // added.
    GL->glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(px[0], 40 * face) << face;
    EXPECT_EQ(px[2], 0) << face << ": GL's row 0 is the picture's top row";
    // Row 3 begins at byte 3 * 16, four pixels of four bytes to a row, and blue is the third byte
    // of its first pixel.
    EXPECT_EQ(px[3 * 16 + 2], 3) << face;
  }
  TMatrix4f normalised = ModelView;
  NormalizeMatrix(normalised);
  EXPECT_EQ(TextureMatrixNow(), AsGL(normalised));
  // Loaded through the transposed entry point or transposed by hand, the same matrix.
  KVRGLExtensions.ARB_transpose_matrix = !KVRGLExtensions.ARB_transpose_matrix;
  // Flipping the extension flag makes this Apply take the other way of loading the matrix. The
  // flag is global, so it is put back from the fixture's saved copy straight after the check.
  t.Apply(Rci);
  EXPECT_EQ(TextureMatrixNow(), AsGL(normalised));
  KVRGLExtensions.ARB_transpose_matrix = Saved.ARB_transpose_matrix;
  GLint v = 0;
  Q.GetTexGeniv(GL_R, GL_TEXTURE_GEN_MODE, &v);
  EXPECT_EQ(v, GL_REFLECTION_MAP);
  t.UnApply(Rci);
  EXPECT_EQ(GL->glIsEnabled(GL_TEXTURE_CUBE_MAP), GL_FALSE);
  EXPECT_EQ(TextureMatrixNow(), Floats(IdentityMatrix));

  // The camera mode: rows up x direction, -direction, up, then the view's transpose (identity here).
  ModelView = IdentityMatrix;
  Rci.CameraUp = {0, 1, 0, 0};
  Rci.CameraDirection = {0, 0, -1, 0};
  t.SetMappingMode(tmmCubeMapCamera);
  t.Apply(Rci);
  // With up (0, 1, 0) and direction (0, 0, -1), up x direction is (-1, 0, 0), the negated
  // direction is (0, 0, 1), and up itself is the third row.
  const TMatrix4f camera{{{-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}};
  EXPECT_EQ(TextureMatrixNow(), AsGL(camera));
  t.UnApply(Rci);

  // The scene's light slot 0: empty leaves the matrix as it was; a light gives its normalised matrix.
  TKVRScene scene;
  Rci.Scene = &scene;
  t.SetMappingMode(tmmCubeMapLight0);
  GL->glMatrixMode(GL_TEXTURE);
  // A scale by 3 marks the texture matrix. Had it been left as identity, an Apply that loads
  // identity for an empty slot would look the same as one that leaves it alone.
  GL->glScalef(3, 3, 3);
  GL->glMatrixMode(GL_MODELVIEW);
  const std::vector<float> scaled = TextureMatrixNow();
  t.Apply(Rci);
  EXPECT_EQ(TextureMatrixNow(), scaled);
  t.UnApply(Rci);
  TKVRLightSource lamp;
  // Turned away from the default so that the lamp's matrix is not the identity, which the last
  // check of this part confirms.
  lamp.Direction()->SetVector(1, 0, 0);
  scene.AddLight(&lamp);
  ASSERT_EQ(scene.LightSlot(0), &lamp);
  t.Apply(Rci);
  TMatrix4f m = lamp.GetAbsoluteMatrix();
  NormalizeMatrix(m);
  EXPECT_EQ(TextureMatrixNow(), AsGL(m));
  EXPECT_NE(TextureMatrixNow(), Floats(IdentityMatrix));
  t.UnApply(Rci);
  // The light is taken out while both still exist, and the context's pointer is cleared because
  // Rci outlives the local scene.
  scene.RemoveLight(&lamp);
  Rci.Scene = nullptr;

  // Faces of different sizes upload nothing.
  TKVRTexture& odd = NewTexture();
  odd.SetImageClassName("TKVRCubeMapImage");
  FillCube(*static_cast<TKVRCubeMapImage*>(odd.Image()), 4, 3);
  odd.SetMappingMode(tmmCubeMapNormal);
  odd.Apply(Rci);
  // Starting from -1 means the 0 below must come from GL, which reports width 0 for a level that
  // was given no image.
  GLint width = -1;
  GL->glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 0);
  odd.UnApply(Rci);
}

}  // namespace
