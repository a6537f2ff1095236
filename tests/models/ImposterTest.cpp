// The impostor builders without GL: property setters, texture sizes, coronas and their tangent
// ranges, the sample a view chooses, requests and the validity of a build's lighting.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/maths/KVRGeometry.h"
#include "models/KVRImposter.h"
#include "render/gl/KVRMemoryViewer.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRLightSource.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "render/scene/KVRSceneGraph.h"

namespace kvr {
namespace {

TEST(ImposterBuilderTest, SetterTables) {
  TKVRStaticImposterBuilder builder;
  struct TCase {
    int32_t In, Out;
  };
  // Sizes go up to the next power of two and stay within 8 to 1024: 20 becomes 32, 64 stays, 1
  // becomes 8 and 5000 becomes 1024.
  for (const TCase& c : {TCase{20, 32}, TCase{4, 8}, TCase{5000, 1024}, TCase{64, 64}, TCase{1, 8}}) {
    builder.SetSampleSize(c.In);
    EXPECT_EQ(builder.SampleSize(), c.Out) << c.In;
  }
  // A new builder already has one corona, of 8 samples. Tests that need a layout of their own call
  // Clear first.
  TKVRStaticImposterBuilderCorona* corona = builder.Coronas().Items(0);
  EXPECT_EQ(corona->Samples(), 8);
  // Elevations stay within 89 degrees either way, short of 90, where the tangent used to choose a
  // corona has no finite value.
  corona->SetElevation(120);
  EXPECT_EQ(corona->Elevation(), 89);
  corona->SetElevation(-100);
  EXPECT_EQ(corona->Elevation(), -89);
  corona->SetSamples(0);
  EXPECT_EQ(corona->Samples(), 1);
  // The bias is held between 0.1 and 10.
  builder.SetSamplingRatioBias(50);
  EXPECT_EQ(builder.SamplingRatioBias(), 10);
  builder.SetSamplingRatioBias(0.01f);
  EXPECT_FLOAT_EQ(builder.SamplingRatioBias(), 0.1f);
  builder.SetMinDistance(30);
  // The distance is kept squared: 30 gives 900.
  EXPECT_EQ(builder.MinDistance2(), 900);
  EXPECT_EQ(builder.ImposterOptions, ImposterOptionBit(impoAlphaTest));
  EXPECT_EQ(builder.Lighting(), siblStaticLighting);
}

TEST(ImposterBuilderTest, TextureSizeOfThreeCoronas) {
  TKVRStaticImposterBuilder builder;
  builder.Coronas().Clear();
  builder.Coronas().AddCorona(0, 8);
  builder.Coronas().AddCorona(30, 8);
  builder.Coronas().AddCorona(60, 4);
  // 8 + 8 + 4 cells of 1024 pixels are 20480, and 128 x 256 has 32768, so 62.5% of the texture is
  // used.
  builder.SetSampleSize(32);
  // 20 cells of 32 x 32: 32 x 1024 and 64 x 512 have the same area but a longer side; 256 x 128
  // ties with 128 x 256 and comes later.
  EXPECT_EQ(builder.TextureSizeInfo(), "128 x 256 (62.5%)");
  EXPECT_EQ(builder.TextureWidth(), 128);
  EXPECT_EQ(builder.TextureHeight(), 256);
  builder.Coronas().Clear();
  builder.Coronas().AddCorona(0, 16);
  EXPECT_EQ(builder.TextureSizeInfo(), "128 x 128");  // filled completely: no share
  EXPECT_EQ(builder.Coronas().Items(0)->DisplayName(), "0.0\xC2\xB0 / 16 samples");
}

TEST(ImposterBuilderTest, TangentRangesChooseTheCorona) {
  // The builder is a static local, so the coronas it owns are still there after the lambda has
  // returned the address.
  TKVRStaticImposterBuilderCoronas& coronas = *[] {
    static TKVRStaticImposterBuilder builder;
    return &builder.Coronas();
  }();
  coronas.Clear();
  coronas.AddCorona(40, 8);
  coronas.AddCorona(0, 8);  // sorted by elevation when the ranges are prepared
  // Sorts the coronas and sets the tangent limits that CoronaForTangent compares with, so it has
  // to run again after any change of the coronas.
  coronas.PrepareTangentRanges();
  EXPECT_EQ(coronas.Items(0)->Elevation(), 0);
  // The limit between neighbours is the tangent of the angle midway between them: 0 and 40 degrees
  // meet at 20. The outermost limits are plus and minus 1e30, so each direction finds a corona.
  EXPECT_FLOAT_EQ(coronas.Items(0)->MaxTan, std::tan(DegreesToRadians(20)));
  EXPECT_EQ(coronas.Items(0)->MinTan, -1e30f);
  EXPECT_EQ(coronas.Items(1)->MaxTan, 1e30f);
  // A camera 30 degrees above the horizon uses the 40-degree corona.
  EXPECT_EQ(coronas.CoronaForTangent(std::tan(DegreesToRadians(30))), coronas.Items(1));
  EXPECT_EQ(coronas.CoronaForTangent(std::tan(DegreesToRadians(10))), coronas.Items(0));

  coronas.Clear();
  for (float e : {-30.0f, 0.0f, 30.0f, 60.0f}) coronas.AddCorona(e, 4);
  coronas.PrepareTangentRanges();
  // The third corona serves (tan 15, tan 45].
  EXPECT_EQ(coronas.CoronaForTangent(std::tan(DegreesToRadians(35))), coronas.Items(2));
  // The limits lie at -15, 15 and 45 degrees. Views beyond the lowest or highest corona, here -80
  // and 80, take the nearest one.
  EXPECT_EQ(coronas.CoronaForTangent(std::tan(DegreesToRadians(-80))), coronas.Items(0));
  EXPECT_EQ(coronas.CoronaForTangent(std::tan(DegreesToRadians(80))), coronas.Items(3));
  coronas.PrepareSampleBaseIndices();
  // Samples are numbered through all coronas in order. Three coronas of 4 come before the last, so
  // it starts at 12.
  EXPECT_EQ(coronas.Items(3)->SampleBaseIndex, 12);
  EXPECT_EQ(coronas.SampleCount(), 16);
}

TEST(ImposterBuilderTest, TheViewChoosesSampleAndCell) {
  TKVRStaticImposterBuilder builder;
  builder.Coronas().Clear();
  builder.Coronas().AddCorona(0, 8);
  builder.Coronas().AddCorona(50, 8);
  builder.SetSampleSize(32);
  TKVRBaseSceneObject* none = nullptr;
  TStaticImposter imposter(&builder);
  imposter.ImpostoredObject = none;
  // The callback supplies the radius, so SetupImposter gets a size of 2 without a real object.
  imposter.RadiusCallback = [](TImposter*) { return 2.0f; };
  // Comes before the checks on cells, since the number of cells per axis follows from the
  // texture's width: 128 / 32 = 4.
  builder.ComputeTextureSize();
  builder.SetupImposter(&imposter);
  EXPECT_EQ(imposter.Size, 2);
  // 16 cells of 32 in a 128 x 128 texture: 4 per axis.
  EXPECT_EQ(builder.SamplesPerAxisX(), 4);
  for (int c = 0; c < 2; ++c) {
    const float e = DegreesToRadians(builder.Coronas().Items(c)->Elevation());
    // From (0, sin e, -cos e): azimuth 90 degrees, sample 2 of the corona.
    EXPECT_EQ(builder.SampleFor({0, std::sin(e), -std::cos(e), 0}), 8 * c + 2);
    // From the eye of every sample of the corona, that sample.
    for (int n = 0; n < 8; ++n) {
      // Eight samples stand 45 degrees apart. For n = 2 on the corona at 0 degrees theta is 90 and
      // the eye is (0, 0, -1), the same view as in the check before this loop.
      const float theta = n * Const2Pi / 8;
      const TVector4f eye{-std::cos(e) * std::cos(theta), std::sin(e), -std::cos(e) * std::sin(theta), 0};
      EXPECT_EQ(builder.SampleFor(eye), 8 * c + n) << "corona " << c << " sample " << n;
    }
  }
  // Just short of a full turn (azimuth 355 degrees) the nearest sample is 0, not 7.
  const float a = DegreesToRadians(355) - ConstPi;
  EXPECT_EQ(builder.SampleFor({std::cos(a), 0, std::sin(a), 0}), 0);
  // A heading of 90 degrees turns the object: the view of sample 2 shows sample 0.
  EXPECT_EQ(builder.SampleFor({0, 0, -1, 0}, ConstPiDiv2), 0);
  // With 4 cells per row, 9 is 2 * 4 + 1. Each cell covers a quarter of the texture, so it starts
  // at 0.25 across and 0.5 up.
  const TImposterExtents cell = builder.CellExtents(9);  // column 1, row 2
  EXPECT_FLOAT_EQ(cell.Left, 0.25f);
  EXPECT_FLOAT_EQ(cell.Right, 0.5f);
  EXPECT_FLOAT_EQ(cell.Bottom, 0.5f);
  EXPECT_FLOAT_EQ(cell.Top, 0.75f);
  // A reference on the top or the bottom edge halves the size.
  builder.SetImposterReference(irBottom);
  // The size is stored in the impostor during setup, so a changed reference shows only after
  // another call.
  builder.SetupImposter(&imposter);
  EXPECT_EQ(imposter.Size, 1);
  EXPECT_EQ(builder.ReferenceFactor(), 1);
}

TEST(ImposterBuilderTest, RequestsAndRegister) {
  TKVRStaticImposterBuilder builder;
  TKVRScene scene;
  TKVRBaseSceneObject* a = scene.Objects()->AddNewChild<TKVRLightSource>();
  TKVRBaseSceneObject* b = scene.Objects()->AddNewChild<TKVRLightSource>();
  EXPECT_EQ(builder.RequestImposterFor(nullptr), nullptr);
  TImposter* ia = builder.RequestImposterFor(a);
  // Asking again for the same object returns the impostor it already has and raises its request
  // count instead of making a second one.
  EXPECT_EQ(builder.RequestImposterFor(a), ia);
  EXPECT_EQ(ia->RequestCount, 2);
  EXPECT_NE(dynamic_cast<TStaticImposter*>(ia), nullptr);
  TImposter* ib = builder.RequestImposterFor(b);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(builder.ImposterRegister().size(), 2u);
  delete ib;  // unregisters itself
  EXPECT_EQ(builder.ImposterRegister(), std::vector<TImposter*>{ia});
  EXPECT_EQ(builder.FindImposterFor(b), nullptr);
  builder.ClearImposters();
  EXPECT_TRUE(builder.ImposterRegister().empty());
}

TEST(ImposterBuilderTest, FreedObjectsAndPixelBuffersLeaveNoReference) {
  TKVRStaticImposterBuilder builder;
  TKVRScene scene;
  TKVRBaseSceneObject* kept = scene.Objects()->AddNewChild<TKVRLightSource>();
  TKVRBaseSceneObject* gone = scene.Objects()->AddNewChild<TKVRLightSource>();
  TImposter* keptImposter = builder.RequestImposterFor(kept);
  builder.RequestImposterFor(gone);
  // The address only serves to make this request differ from the one before; no material lies
  // there, so it must never be dereferenced. Object and material together identify an impostor,
  // which gives "gone" two of them, and deleting it has to remove both.
  builder.RequestImposterFor(gone, reinterpret_cast<TKVRLibMaterial*>(uintptr_t(0x100)));
  ASSERT_EQ(builder.ImposterRegister().size(), 3u);
  delete gone;
  EXPECT_EQ(builder.ImposterRegister(), std::vector<TImposter*>{keptImposter});
  auto viewer = std::make_unique<TKVRMemoryViewer>();
  builder.SetPixelBuffer(viewer.get());
  // The builder does not own the viewer and has to drop its pointer when the viewer is destroyed.
  viewer.reset();
  EXPECT_EQ(builder.PixelBuffer(), nullptr);
}

TEST(ImposterBuilderTest, TextureValidityFollowsTheLights) {
  TKVRStaticImposterBuilder builder;
  TKVRScene scene;
  TRenderContextInfo rci;
  rci.Clear();
  rci.Scene = &scene;
  rci.AmbientLightColor = {0.2f, 0.2f, 0.2f, 1};
  TStaticImposter imposter(&builder);
  // Validity compares the present lights with what the impostor recorded, so the test fills in the
  // records that a build would leave.
  imposter.RecordedAmbient = rci.AmbientLightColor;
  EXPECT_TRUE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));  // no light
  // Red changes by 0.3, more than the 0.2 passed as tolerance.
  rci.AmbientLightColor = {0.5f, 0.2f, 0.2f, 1};
  EXPECT_FALSE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));
  builder.SetLighting(siblNoLighting);
  // Without lighting in the build the same change of ambient light no longer matters.
  EXPECT_TRUE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));
  builder.SetLighting(siblStaticLighting);
  rci.AmbientLightColor = imposter.RecordedAmbient;

  auto* light = scene.Objects()->AddNewChild<TKVRLightSource>();
  light->Position()->SetPoint(10, 20, 30);
  imposter.RecordedLightPosition = light->AbsolutePositionRef();
  imposter.RecordedLightDiffuse = light->Diffuse()->Color();
  imposter.RecordedLightSpecular = light->Specular()->Color();
  EXPECT_TRUE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));
  // This moves the light by 2970, below the 4000 passed; the next position is 4970 away from the
  // recorded one.
  light->Position()->SetPoint(10, 20, 3000);
  EXPECT_TRUE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));  // moved within the limit
  light->Position()->SetPoint(10, 20, 5000);
  EXPECT_FALSE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));
  // Back at the recorded position, so that the diffuse colour is the only difference left.
  light->Position()->SetPoint(10, 20, 30);
  TKVRColor red(nullptr);
  red.SetColor({1, 0, 0, 1});
  light->SetDiffuse(&red);
  EXPECT_FALSE(builder.IsTextureValid(rci, &imposter, 0.2f, 4000));
}

TEST(ImposterBuilderTest, SamplesThatFitNoTextureHalveTheSampleSizeAndBuildNothing) {
  TKVRStaticImposterBuilder builder;
  builder.Coronas().Clear();
  // The largest texture holds 16 x 16 = 256 such cells, fewer than the 300 needed. At 512 it would
  // hold 32 x 32 = 1024.
  builder.Coronas().AddCorona(0, 300);  // 300 cells of 1024 x 1024 exceed 16384 x 16384
  builder.SetSampleSize(1024);
  TKVRScene scene;
  auto* object = scene.Objects()->AddNewChild<TKVRLightSource>();
  TImposter* imposter = builder.RequestImposterFor(object);
  TKVRStateCache states;
  TRenderContextInfo rci;
  rci.Clear();
  rci.Scene = &scene;
  rci.GLStates = &states;
  // Finding no texture that fits, the call halves the sample size and returns without a texture;
  // it does not try again by itself.
  builder.BuildImposter(rci, imposter);
  EXPECT_EQ(builder.TextureWidth(), 0);
  EXPECT_EQ(builder.SampleSize(), 512);  // the next preparation builds with the smaller size
  EXPECT_EQ(imposter->TextureName(), 0u);
}

}  // namespace
}  // namespace kvr
