// Materials and library materials drawing on the headless driver: state through the cache, and
// pixels of a quad over the whole 16 x 16 surface.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "render/gl/KVRXOpenGL.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTextureLibrary.h"
#include "render/materials/XMaterialLibraryInterface.h"
#include "render/materials/gl/TextureFixture.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;
using TPixel = std::array<int, 4>;

// Texel (x, y) of the 4 x 4 test picture, y from the bottom.
TPixel Texel(int x, int y) { return {x * 60, y * 60, 100, 255}; }

// Fills the picture by asking texel for each position, row 0 first. The ints are narrowed to
// bytes, so texel must answer values in 0..255; 300 would wrap to 44.
std::unique_ptr<TKVRBMPGraphic> Picture(int w, int h, const std::function<TPixel(int, int)>& texel) {
  auto g = std::make_unique<TKVRBMPGraphic>();
  g->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TPixel p = texel(x, y);
      for (int k = 0; k < 4; ++k) g->Pixel(x, y)[k] = static_cast<uint8_t>(p[k]);
    }
  return g;
}

// A sharp texture over the picture, replacing the fragment colour.
void UsePicture(TKVRTexture& t, std::unique_ptr<TKVRBMPGraphic> picture, TKVRTextureMode mode = tmReplace) {
  // The class name comes first because Image() is then cast, unchecked, to the class it names. The
  // texture takes over the picture.
  t.SetImageClassName("TKVRPersistentImage");
  static_cast<TKVRPersistentImage*>(t.Image())->SetPicture(std::move(picture));
  // Nearest filtering keeps texels unmixed: a 4 x 4 picture over 16 x 16 pixels gives flat 4 x 4
  // blocks, so a pixel inside a block can be compared with one texel.
  t.SetMinFilter(miNearest);
  t.SetMagFilter(maNearest);
  t.SetTextureMode(mode);
  t.SetDisabled(false);
}

// Asks the driver itself, past the state cache, for the 2D texture name bound to a unit; 0 means
// none. It leaves unit 0 active whichever unit was active before.
GLint BindingOfUnit(int unit) {
  GLint v = -1;
  GL->glActiveTextureARB(GL_TEXTURE0 + unit);
  GL->glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
  GL->glActiveTextureARB(GL_TEXTURE0);
  return v;
}

// A shader that draws nothing and counts its calls. DoUnApply asks for another pass while the
// count is below Passes: with Passes = 2 the first call gives 1 < 2, true, and the second 2 < 2,
// false. The counters are not reset by applying, so a test that reuses the shader has to zero
// UnApplied itself.
class TPassShader : public TKVRShader {
public:
  using TKVRShader::TKVRShader;
  void DoApply(TRenderContextInfo&, void*) override { ++Applied; }
  bool DoUnApply(TRenderContextInfo&) override { return ++UnApplied < Passes; }
  void Suspend() override {}
  void Resume() override {}
  int32_t GetUniformLocation(const std::string&) override { return -1; }
  int32_t GetAttribLocation(const std::string&) override { return -1; }
  int Applied = 0, UnApplied = 0, Passes = 1;
};

// Sets up a driver state in which Quad covers every pixel and Pixel reads back what a material
// made of it. Tests go Apply, Quad, UnApply, then Pixel, and share the inherited Rci and States,
// through which materials report what they changed.
class MaterialOnDriver : public kvr::test::TextureOnDriver {
protected:
  void SetUp() override {
    TextureOnDriver::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the GL
    // calls below would run with no usable context.
    if (HasFatalFailure()) return;
    GL->glViewport(0, 0, 16, 16);
    // With both matrices at identity, vertex coordinates are clip coordinates, and -1..1 spans the
    // viewport.
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glMatrixMode(GL_MODELVIEW);
    GL->glLoadIdentity();
    // Dithering could shift colours by a step, and a depth test could reject the second of two
    // quads drawn at the same depth.
    GL->glDisable(GL_DITHER);
    States.Disable(capDepthTest);
    Clear(0.2f, 0.4f, 0.6f);
  }
  void TearDown() override {
    // The library goes first because its textures hold GL names, and the base TearDown gives the
    // context away.
    Library.reset();
    TextureOnDriver::TearDown();
  }
  void Clear(float r, float g, float b) {
    GL->glClearColor(r, g, b, 1);
    GL->glClear(GL_COLOR_BUFFER_BIT);
  }
  // A quad over the whole surface with coordinates 0..1 on the units the routing selects.
  void Quad() {
    GL->glBegin(GL_QUADS);
    const float c[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& v : c) {
      // The coordinate has to precede its vertex, since glVertex2f emits the vertex with the
      // coordinates current at that moment.
      mtTexCoord2f(v[0], v[1]);
      // Maps 0..1 to -1..1: corner (1, 0) becomes vertex (1, -1), the bottom right of the surface.
      GL->glVertex2f(v[0] * 2 - 1, v[1] * 2 - 1);
    }
    GL->glEnd();
  }
  // Coordinates count from the bottom left, as glReadPixels does, which matches the y of Texel.
  // Channels come back as 0..255.
  TPixel Pixel(int x, int y) {
    uint8_t p[4] = {};
    GL->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }
  static void ExpectNear(const TPixel& actual, const TPixel& expected, const char* what, int tolerance = 3) {
    // Alpha is left out of the comparison; only red, green and blue count, so the 255 in the
    // expected pixels has no effect.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " channel " << k;
    }
  }
  // Creates the library at first use, so tests that need none do not build one.
  TKVRMaterialLibrary& Lib() {
    if (!Library) Library = std::make_unique<TKVRMaterialLibrary>();
    return *Library;
  }
  std::unique_ptr<TKVRMaterialLibrary> Library;
};

// The material has no texture of its own here; it draws with the library material it names, so
// later changes to the atlas offset and scale show at its next Apply.
TEST_F(MaterialOnDriver, AtlasMaterialShowsItsRectangleOfTexels) {
  TKVRLibMaterial* atlas = Lib().Materials().Add();
  UsePicture(*atlas->Material().GetTexture(), Picture(4, 4, Texel));
  TKVRMaterial material(nullptr);
  material.SetMaterialLibrary(&Lib());
  material.SetLibMaterialName(atlas->Name());

  // Without offset and scale: the whole picture.
  material.Apply(Rci);
  EXPECT_TRUE(States.IsEnabled(capTexture2D));
  Quad();
  EXPECT_FALSE(material.UnApply(Rci));
  // Four pixels cover one texel: pixel 1 lies in texel 0, and pixel 14 has its centre at 14.5 / 16
  // * 4 = 3.6, in texel 3.
  ExpectNear(Pixel(1, 1), Texel(0, 0), "full, bottom left");
  ExpectNear(Pixel(14, 14), Texel(3, 3), "full, top right");

  // The right half of the bottom half: texels x 2..3, y 0..1.
  atlas->TextureOffset().SetAsVector(TVector4f{0.5f, 0, 0, 0});
  // Coordinates become 0.5 + 0.5 * s across and 0.5 * t up. Pixel 14 has s = t = 0.906, giving
  // 0.953 and 0.453, which times 4 are texels 3 and 1; pixel 2 gives texels 2 and 0.
  atlas->TextureScale().SetAsVector(TVector4f{0.5f, 0.5f, 1, 0});
  // Black removes the first picture, so the pixels checked below must come from the second draw.
  Clear(0, 0, 0);
  material.Apply(Rci);
  Quad();
  material.UnApply(Rci);
  ExpectNear(Pixel(2, 2), Texel(2, 0), "atlas, bottom left");
  ExpectNear(Pixel(14, 14), Texel(3, 1), "atlas, top right");
  ExpectNear(Pixel(14, 2), Texel(3, 0), "atlas, bottom right");
  EXPECT_EQ(TextureMatrixNow(), AsGL(IdentityMatrix)) << "the matrix is reset by UnApply";

  // The same atlas through an explicitly given matrix.
  Clear(0, 0, 0);
  // Scale 0.25 and offset 0.75 confine both coordinates to 0.75..1, so the whole quad shows texel
  // (3, 3). The atlas's own offset and scale are still set and would give another texel at the
  // centre.
  const TMatrix4f flip = CreateScaleAndTranslationMatrix(TVector4f{0.25f, 0.25f, 1, 1}, TVector4f{0.75f, 0.75f, 0, 0});
  atlas->ApplyWithTextureMatrix(Rci, flip);
  Quad();
  atlas->UnApplyWithTextureMatrix(Rci);
  ExpectNear(Pixel(8, 8), Texel(3, 3), "given matrix");
}

TEST_F(MaterialOnDriver, SecondTextureModulatesOnUnitOne) {
  // The second texture needs a second unit, so the test cannot mean anything without
  // multitexturing.
  ASSERT_TRUE(KVRGLExtensions.ARB_multitexture);
  TKVRLibMaterial* base = Lib().Materials().Add();
  TKVRLibMaterial* detail = Lib().Materials().Add();
  UsePicture(*base->Material().GetTexture(), Picture(4, 4, Texel));
  // The left half of the detail texture is mid grey, the right half white.
  UsePicture(*detail->Material().GetTexture(),
             Picture(4, 4, [](int x, int) { return x < 2 ? TPixel{128, 128, 128, 255} : TPixel{255, 255, 255, 255}; }),
             tmModulate);
  base->SetTexture2Name(detail->Name());
  // Unmarks the detail material so that the mark found after Apply must have been set by Apply.
  detail->SetRequested(false);

  base->Apply(Rci);
  EXPECT_EQ(base->GetLibMaterial2(), detail);
  EXPECT_TRUE(detail->Requested());
  EXPECT_EQ(CurrentTexCoordMode(), mtcmDual) << "both textures take the geometry's coordinates";
  // The detail material records the base as its user once the name has been resolved.
  EXPECT_EQ(detail->Users(), (std::vector<TObject*>{base}));
  Quad();
  EXPECT_FALSE(base->UnApply(Rci));
  EXPECT_EQ(CurrentTexCoordMode(), mtcmMain);
  // Texel (0, 3) is {0, 180, 100}; mid grey multiplies it by 128 / 255, about a half, giving {0,
  // 90, 50}. The 4 x 4 detail picture turns white at x = 2, so pixel 14 keeps {180, 180, 100}.
  const TPixel left = Texel(0, 3), right = Texel(3, 3);
  ExpectNear(Pixel(1, 14), {left[0] / 2, left[1] / 2, left[2] / 2, 255}, "grey half", 4);
  ExpectNear(Pixel(14, 14), right, "white half");
  GLint unit1 = -1;
  // glIsEnabled answers for the active unit, so unit 1 is selected for the question and unit 0
  // restored for the code that follows.
  GL->glActiveTextureARB(GL_TEXTURE1);
  unit1 = GL->glIsEnabled(GL_TEXTURE_2D);
  GL->glActiveTextureARB(GL_TEXTURE0);
  EXPECT_EQ(unit1, GL_FALSE) << "unit 1 is switched off again";

  // A name that finds nothing is cleared at the first Apply.
  base->SetTexture2Name("Missing");
  base->Apply(Rci);
  base->UnApply(Rci);
  EXPECT_EQ(base->Texture2Name(), "");
  EXPECT_TRUE(detail->Users().empty());
}

// Draws one colour over a known background in each mode and compares the pixel with the blending
// formula worked out on the CPU. The fourth component of diffuse is not used; each row brings its
// own alpha.
TEST_F(MaterialOnDriver, BlendingModes) {
  const TVector4f diffuse{0.8f, 0.4f, 0.2f, 0.5f};
  const float dst[3] = {0.2f, 0.4f, 0.6f};
  auto mix = [&](auto f) {
    TPixel p{};
    // Applies the formula per channel, clamps at 1 as a colour buffer does, and scales to bytes.
    // Additive red is 0.8 * 0.5 + 0.2 = 0.6, so 153; modulated red is 0.8 * 0.2 = 0.16, so 41.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<int>(std::lround(std::min(1.0f, f(diffuse[k], dst[k])) * 255));
    p[3] = 255;
    return p;
  };
  struct Row {
    TBlendingMode Mode;
    float Alpha;
    TPixel Expected;
    bool Blend, AlphaTest;
  };
  // The alpha test modes are tried around their thresholds: at 50, alpha 0.4 leaves the background
  // and 0.6 shows the full colour without blending; at 100, even 0.9 is rejected.
  const std::vector<Row> rows = {
      {bmOpaque, 0.5f, mix([](float s, float) { return s; }), false, false},
      {bmTransparency, 0.5f, mix([](float s, float d) { return s * 0.5f + d * 0.5f; }), true, true},
      {bmAdditive, 0.5f, mix([](float s, float d) { return s * 0.5f + d; }), true, true},
      {bmModulate, 0.5f, mix([](float s, float d) { return s * d; }), true, true},
      {bmAlphaTest50, 0.4f, mix([](float, float d) { return d; }), false, true},
      {bmAlphaTest50, 0.6f, mix([](float s, float) { return s; }), false, true},
      {bmAlphaTest100, 0.9f, mix([](float, float d) { return d; }), false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Mode << " alpha " << r.Alpha);
    // Each row needs the background back, because the blended results depend on what is already in
    // the buffer.
    Clear(dst[0], dst[1], dst[2]);
    TKVRMaterial m(nullptr);
    m.SetBlendingMode(r.Mode);
    m.FrontProperties().Diffuse().SetColorRGBA(diffuse.X, diffuse.Y, diffuse.Z, r.Alpha);
    m.Apply(Rci);
    EXPECT_EQ(States.IsEnabled(capBlend), r.Blend);
    EXPECT_EQ(States.IsEnabled(capAlphaTest), r.AlphaTest);
    EXPECT_FALSE(States.IsEnabled(capTexture2D)) << "a disabled texture switches texturing off";
    Quad();
    m.UnApply(Rci);
    ExpectNear(Pixel(8, 8), r.Expected, "blended pixel");
    // UnApply puts the comparison back to "greater than 0" but leaves the test on. A threshold
    // left at 0.5 would make later materials lose their fainter pixels.
    if (r.Mode == bmAlphaTest50 || r.Mode == bmAlphaTest100) {
      EXPECT_EQ(States.AlphaFunc(), testGreater);
      EXPECT_EQ(States.AlphaRef(), 0.0f);
      EXPECT_EQ(Integer(GL_ALPHA_TEST_FUNC), GL_GREATER);
      EXPECT_TRUE(States.IsEnabled(capAlphaTest)) << "left enabled for the next material";
    }
  }

  // Blending left alone when the pass says so.
  States.Disable(capBlend);
  Rci.IgnoreBlending = true;
  TKVRMaterial m(nullptr);
  m.SetBlendingMode(bmAdditive);
  m.Apply(Rci);
  EXPECT_FALSE(States.IsEnabled(capBlend));
  m.UnApply(Rci);
}

// Follows the counter in Rci that records how many materials switched lighting off. The sequence
// is 0, outer Apply 1, inner Apply 1, inner UnApply 0, outer UnApply 0; it must not fall below
// zero.
TEST_F(MaterialOnDriver, LightingOffAndNestedNoLighting) {
  // Lighting has to be on beforehand, since a material counts only when it is the one that turns
  // lighting off.
  States.Enable(capLighting);
  TKVRMaterial lit(nullptr), unlit(nullptr), inner(nullptr);
  unlit.SetMaterialOptions(MaterialOptionBit(moNoLighting));
  // Full diffuse of 0.8 is 204, and 0.04 * 255 is 10, far enough apart to tell lit from unlit.
  inner.SetMaterialOptions(MaterialOptionBit(moNoLighting));
  // Lit without lights: emission + ambient x the scene ambient (0.2) = 0.04 of full.
  const TPixel dark{10, 10, 10, 255}, diffuse{204, 204, 204, 255};

  lit.Apply(Rci);
  Quad();
  lit.UnApply(Rci);
  ExpectNear(Pixel(8, 8), dark, "lit");

  unlit.Apply(Rci);
  EXPECT_FALSE(States.IsEnabled(capLighting));
  EXPECT_EQ(Rci.LightingDisabledCounter, 1);
  Quad();
  ExpectNear(Pixel(8, 8), diffuse, "unlit shows its diffuse colour");

  // The inner material finds lighting off and counts nothing; its UnApply counts down to 0 and
  // turns lighting back on while the outer material is still applied.
  inner.Apply(Rci);
  EXPECT_EQ(Rci.LightingDisabledCounter, 1);
  inner.UnApply(Rci);
  EXPECT_EQ(Rci.LightingDisabledCounter, 0);
  EXPECT_TRUE(States.IsEnabled(capLighting));
  // The cache and the driver are both asked, because a cache that disagreed with GL would skip
  // later state changes.
  EXPECT_EQ(GL->glIsEnabled(GL_LIGHTING), GL_TRUE);
  // The buffer still holds the unlit 204. Black is also more than the tolerance of 3 away from the
  // expected 10, so a quad that failed to draw would be noticed.
  Clear(0, 0, 0);
  Quad();
  ExpectNear(Pixel(8, 8), dark, "after the inner UnApply the outer draws lit");
  unlit.UnApply(Rci);
  EXPECT_EQ(Rci.LightingDisabledCounter, 0);
  EXPECT_TRUE(States.IsEnabled(capLighting));

  // Fog is counted the same way.
  States.Enable(capFog);
  TKVRMaterial foggy(nullptr);
  foggy.SetMaterialOptions(MaterialOptionBit(moIgnoreFog));
  foggy.Apply(Rci);
  EXPECT_FALSE(States.IsEnabled(capFog));
  EXPECT_EQ(Rci.FogDisabledCounter, 1);
  foggy.UnApply(Rci);
  EXPECT_TRUE(States.IsEnabled(capFog));
  EXPECT_EQ(Rci.FogDisabledCounter, 0);
  States.Disable(capFog);
  States.Disable(capLighting);
}

// The rows cover the three culling settings with culling on and off beforehand. The buffer default
// follows BufferFaceCulling and the other two ignore it. In each row the back properties are
// applied exactly when culling ends up off, as culled back faces are never seen.
TEST_F(MaterialOnDriver, FaceCulling) {
  struct Row {
    TFaceCulling Culling;
    bool BufferCulling, EnabledBefore, EnabledAfter, BackApplied;
  };
  const std::vector<Row> rows = {
      {fcBufferDefault, false, true, false, true}, {fcBufferDefault, true, true, true, false},
      {fcNoCull, true, true, false, true},         {fcCull, false, true, true, false},
      {fcCull, false, false, true, false},         {fcNoCull, false, false, false, true},
      {fcBufferDefault, true, false, true, false}, {fcBufferDefault, false, false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Culling << " buffer " << r.BufferCulling << " before " << r.EnabledBefore);
    States.SetGLState(capCullFace, r.EnabledBefore);
    // Shininess 1 is a marker: it turns into 99 only if the back properties are really sent.
    States.SetMaterialShininess(GL_BACK, 1);
    Rci.BufferFaceCulling = r.BufferCulling;
    TKVRMaterial m(nullptr);
    m.SetFaceCulling(r.Culling);
    m.BackProperties().SetShininess(99);
    // Calls just the face step of applying, so there is nothing to unapply; the next row sets the
    // same states afresh.
    m.ApplyFaceProperties(Rci);
    EXPECT_EQ(States.IsEnabled(capCullFace), r.EnabledAfter);
    EXPECT_EQ(States.GetMaterialShininess(GL_BACK) == 99, r.BackApplied);
  }
}

TEST_F(MaterialOnDriver, ExtraUnitsAndLibraryTextures) {
  // An enabled extra unit on index 1 only: just the primary texture is bound.
  TKVRMaterial m(nullptr);
  UsePicture(*m.GetTexture(), Picture(4, 4, Texel));
  TKVRTextureExItem* unit = m.GetTextureEx().Add();
  // The unit's index, not its place in the list, decides which texture unit it serves.
  unit->SetTextureIndex(1);
  UsePicture(unit->Texture(), Picture(4, 4, Texel));
  m.Apply(Rci);
  EXPECT_NE(BindingOfUnit(0), 0);
  // Binding 0 on unit 1 shows that the extra texture was passed over although it is enabled.
  EXPECT_EQ(BindingOfUnit(1), 0);
  m.UnApply(Rci);
  EXPECT_FALSE(States.IsEnabled(capTexture2D));

  // On index 0 the extra units replace the primary texture.
  unit->SetTextureIndex(0);
  m.Apply(Rci);
  EXPECT_EQ(static_cast<GLuint>(BindingOfUnit(0)), unit->Texture().GetHandle());
  m.UnApply(Rci);
  EXPECT_FALSE(States.IsEnabled(capTexture2D));

  // A library texture with extra units (none on index 0) is unapplied like any primary texture.
  TKVRTextureLibrary textures;
  TKVRLibTexture* shared = textures.Add();
  UsePicture(shared->Texture(), Picture(4, 4, Texel));
  // Two materials share one texture by name, so that letting go can be checked one at a time. Both
  // are declared after the library and therefore destroyed before it.
  TKVRMaterial user(nullptr), second(nullptr);
  user.SetTextureLibrary(&textures);
  second.SetTextureLibrary(&textures);
  user.SetLibTextureName(shared->Name);
  second.SetLibTextureName(shared->Name);
  // This entry exists only to make the list of extra units non-empty while index 0 stays free,
  // which keeps the library texture in the primary role.
  user.GetTextureEx().Add()->SetTextureIndex(2);
  user.Apply(Rci);
  EXPECT_TRUE(States.IsEnabled(capTexture2D));
  EXPECT_EQ(static_cast<GLuint>(BindingOfUnit(0)), shared->Texture().GetHandle());
  user.UnApply(Rci);
  EXPECT_FALSE(States.IsEnabled(capTexture2D));

  // The library texture keeps its GL name until both materials let go.
  EXPECT_TRUE(shared->Texture().IsHandleAllocated());
  user.SetLibTextureName("");
  EXPECT_TRUE(shared->Texture().IsHandleAllocated());
  second.SetLibTextureName("");
  EXPECT_FALSE(shared->Texture().IsHandleAllocated());
}

// Runs the same material with its shader in place of, after and before the material's own
// settings. Additive blending is the visible trace of those settings.
TEST_F(MaterialOnDriver, LibraryMaterialShaders) {
  TKVRLibMaterial* lm = Lib().Materials().Add();
  lm->Material().SetBlendingMode(bmAdditive);
  TPassShader shader;
  lm->SetShader(&shader);
  States.Disable(capBlend);

  shader.ShaderStyle = ssReplaceMaterial;
  lm->Apply(Rci);
  EXPECT_EQ(shader.Applied, 1);
  EXPECT_FALSE(States.IsEnabled(capBlend)) << "the material's own settings are not applied";
  EXPECT_FALSE(lm->UnApply(Rci));

  // The shader asks for a second pass: UnApply answers true and leaves the material applied.
  shader.ShaderStyle = ssAfterMaterial;
  shader.Passes = 2;
  // The earlier UnApply left the count at 1. Without this reset the next one would compute 2 < 2
  // and end the drawing after a single pass.
  shader.UnApplied = 0;
  lm->Apply(Rci);
  EXPECT_TRUE(States.IsEnabled(capBlend));
  States.Disable(capBlend);
  EXPECT_TRUE(lm->UnApply(Rci));
  EXPECT_FALSE(lm->UnApply(Rci));

  shader.ShaderStyle = ssBeforeMaterial;
  shader.Passes = 1;
  shader.UnApplied = 0;
  lm->Apply(Rci);
  EXPECT_FALSE(lm->UnApply(Rci));
  EXPECT_EQ(shader.UnApplied, 1);
  // The shader is a local and dies at the end of the test, while the library lives until TearDown,
  // so the link has to be cut here.
  lm->SetShader(nullptr);
  EXPECT_TRUE(shader.Users().empty());
}

}  // namespace

namespace {

using namespace kvr;

// Gives a texture a blank 4 x 4 image, enough for tests about handles and matrices where no pixel
// is compared. It is enabled because a material's texture starts out disabled.
void MakeBlank(TKVRTexture& t) {
  t.SetImageClassName("TKVRBlankImage");
  static_cast<TKVRBlankImage*>(t.Image())->SetWidth(4);
  static_cast<TKVRBlankImage*>(t.Image())->SetHeight(4);
  t.SetMinFilter(miLinear);
  t.SetDisabled(false);
}

// Requested marks decide which materials get their textures uploaded. The test sets them directly,
// through a reference and through a lookup, then watches the texture handles come and go.
TEST_F(MaterialOnDriver, HandlesOfRequestedMaterials) {
  TXMaterialLibraryInterface mli;
  TKVRLibMaterial* a = mli.AddMaterial("A");
  TKVRLibMaterial* b = mli.AddMaterial("B");
  MakeBlank(*a->Material().GetTexture());
  MakeBlank(*b->Material().GetTexture());
  // Marks travel to the materials a shader texture reference names.
  a->ShaderTexEx().Add()->SetLibName("B");
  // Starts from a state with no marks, so the mark on B can only come from marking A.
  mli.ClearRequested();
  a->SetRequested(true);
  EXPECT_TRUE(b->Requested());
  mli.ClearRequested();
  EXPECT_FALSE(a->Requested());

  // Only what a lookup by name asked for is uploaded.
  EXPECT_EQ(mli.GetMaterialByName("B"), b);
  mli.AllocateRequestedHandles();
  EXPECT_FALSE(a->Material().GetTexture()->IsHandleAllocated());
  EXPECT_TRUE(b->Material().GetTexture()->IsHandleAllocated());
  // Destroying the handles also drops the marks; allocating all handles afterwards sets them on
  // both materials again.
  mli.DestroyHandles();
  EXPECT_FALSE(b->Material().GetTexture()->IsHandleAllocated());
  EXPECT_FALSE(b->Requested());
  mli.AllocateHandles();
  EXPECT_TRUE(a->Material().GetTexture()->IsHandleAllocated());
  EXPECT_TRUE(a->Requested());
  EXPECT_TRUE(b->Requested());

  TKVRMaterialLibrary& lib = *mli.MaterialLibrary();
  // The library can free and prepare the textures too, without going through the interface object.
  lib.FreeTextureNames();
  EXPECT_FALSE(a->Material().GetTexture()->IsHandleAllocated());
  lib.Materials().PrepareTextures();
  EXPECT_TRUE(b->Material().GetTexture()->IsHandleAllocated());
  lib.DestroyHandles();
  EXPECT_FALSE(b->Material().GetTexture()->IsHandleAllocated());
}

TEST_F(MaterialOnDriver, SecondTextureOverADisabledOwnTextureResetsTheMatrix) {
  TKVRLibMaterial* base = Lib().Materials().Add();
  TKVRLibMaterial* detail = Lib().Materials().Add();
  MakeBlank(*detail->Material().GetTexture());
  // With its own texture disabled the base has nothing for unit 0, yet its texture scale still
  // gets a matrix loaded, which UnApply has to take back.
  base->Material().GetTexture()->SetDisabled(true);
  base->SetTexture2Name(detail->Name());
  base->TextureScale().SetAsVector(TVector4f{0.5f, 0.5f, 1, 0});
  base->Apply(Rci);
  EXPECT_EQ(CurrentTexCoordMode(), mtcmSecond) << "only the second unit takes the geometry's coordinates";
  EXPECT_NE(TextureMatrixNow(), AsGL(IdentityMatrix));
  base->UnApply(Rci);
  EXPECT_EQ(TextureMatrixNow(), AsGL(IdentityMatrix)) << "what Apply loaded, UnApply resets";
}

}  // namespace

namespace {

using namespace kvr;

// With multitexturing, requested marks travel through shader texture references while a file is
// read; a reference to a material of a later section must survive that.
TEST_F(MaterialOnDriver, ShaderReferenceToALaterSectionSurvivesLoading) {
  ASSERT_TRUE(KVRGLExtensions.ARB_multitexture);
  kvr::test::TempDir dir;
  // Water refers to Foam two sections before Foam is read, and Shore names Water in between, while
  // Foam is still unknown. The [*] index appends an entry, so Water ends up with one reference.
  const std::string file = dir.Write("lib.material",
                                     "section.begin\n Material.Name = Water\n"
                                     " Material.ShaderTexEx.List[*].LibName = Foam\nsection.end\n"
                                     "section.begin\n Material.Name = Shore\n Material.Texture2Name = Water\n"
                                     "section.end\n"
                                     "section.begin\n Material.Name = Foam\nsection.end\n")
                               .string();
  TKVRMaterialLibrary lib;
  lib.LoadFromFile(file);
  ASSERT_EQ(lib.Materials().Count(), 3);
  TKVRLibMaterial& water = *lib.Materials().GetItems(0);
  ASSERT_EQ(water.ShaderTexEx().GetCount(), 1);
  EXPECT_EQ(water.ShaderTexEx().GetItems(0)->LibName(), "Foam");
  // Loading must leave no marks behind, otherwise the check on Foam below would pass without the
  // reference working.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(lib.Materials().GetItems(i)->Requested()) << i;
  water.SetRequested(true);
  EXPECT_TRUE(lib.Materials().GetItems(2)->Requested()) << "the reference reaches Foam";
}

}  // namespace
