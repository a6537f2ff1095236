// The shadow map's settings without GL, and the trapezoid-to-square matrix of hand-made trapezoids.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "render/gl/KVROpenGL.h"
#include "terrain/XShadowMap.h"
#include "terrain/shaders/XLightShader.h"

using namespace kvr;

namespace {

TEST(ShadowMapSettings, SizesArePowersOfTwo) {
  TXShadowMap map;
  struct TCase {
    int32_t In, Out;
  };
  // A size is brought to a power of two rather than refused: 1500 goes down to 1024, while 100 and
  // even -5 end at 128.
  for (const TCase c : {TCase{100, 128}, TCase{1500, 1024}, TCase{2048, 2048}, TCase{-5, 128}}) {
    map.SetShadowMapResolution(c.In);
    EXPECT_EQ(map.DepthTextureWidth(), c.Out) << c.In;
    EXPECT_EQ(map.DepthTextureHeight(), c.Out) << c.In;
    EXPECT_EQ(map.ShadowMapResolution(), c.Out);
  }
  // Unlike the resolution, a texture size that is not a power of two is refused. The width stays
  // at 128 from the last case, so the 300 keeps the valid 512 out as well.
  map.SetDepthTextureWidth(1000);
  map.SetDepthTextureSize(512, 300);
  EXPECT_EQ(map.DepthTextureWidth(), 128);
  map.SetDepthTextureSize(512, 256);
  EXPECT_EQ(map.DepthTextureHeight(), 256);
  EXPECT_TRUE(map.ReallocateDepthTextureHandleNeeded());
  // Defaults, and the blending switch that needs GL_ARB_shadow_ambient.
  map.Reset();
  EXPECT_EQ(map.DepthTextureWidth(), 1024);
  EXPECT_EQ(map.PolygonOffsetScale, 10);
  EXPECT_EQ(map.LightDepth, 100);
  EXPECT_EQ(map.FrustumMaxWidth, 10);
  EXPECT_NEAR(map.BlendingDiffuse.X, 0.329412f, 1e-6);
  EXPECT_EQ(map.GetLightShader()->ShaderLevel(), stNone);
  TKVRGLExtensionFlags caps;
  // The map reads caps through this pointer at each check: the flag set further down is seen
  // without a second SetGLCapabilities, so caps must outlive those calls.
  map.SetGLCapabilities(&caps);
  // This is only the request, and it is kept: GetBlendingShadow answers false until a check finds
  // the extension, then true without asking again.
  map.BlendingShadow = true;
  map.CheckCapabilities();
  EXPECT_FALSE(map.GetBlendingShadow());
  EXPECT_FALSE(map.IsSupported());
  map.SetShadowed(true);
  EXPECT_FALSE(map.GetShadowed());
  caps.ARB_shadow_ambient = true;
  map.CheckCapabilities();
  EXPECT_TRUE(map.GetBlendingShadow());
}

// The points the matrix maps the corners to, rounded to the nearest unit.
std::set<std::pair<int, int>> MappedCorners(const TVector4f (&v)[4], const TMatrix4f& m) {
  std::set<std::pair<int, int>> corners;
  for (const TVector4f& p : v) {
    float c[4] = {};
    // A row vector times the matrix, so a translation sits in m[3]. The divide by c[3] below is
    // what can turn slanted sides into parallel ones.
    for (int j = 0; j < 4; ++j) c[j] = p.X * m[0][j] + p.Y * m[1][j] + p.Z * m[2][j] + p.W * m[3][j];
    const double x = c[0] / c[3], y = c[1] / c[3];
    EXPECT_NEAR(std::fabs(x), 1, 1e-4) << p.X << "," << p.Y;
    EXPECT_NEAR(std::fabs(y), 1, 1e-4) << p.X << "," << p.Y;
    // Two corners landing on one spot would collapse into one entry, and the set would no longer
    // equal the square. Being a set, it does not fix which corner lands where.
    corners.insert({int(std::lround(x)), int(std::lround(y))});
  }
  return corners;
}

TEST(ShadowMapTrapezoid, CornersMapOntoTheUnitSquare) {
  const std::set<std::pair<int, int>> square{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  // Base (v0, v1), top (v3, v2): symmetric, lopsided and turned, and with parallel sides.
  const TVector4f trapezoids[][4] = {
      {{-2, -1, -0.4f, 1}, {2, -1, -0.4f, 1}, {1, 1, -0.4f, 1}, {-1, 1, -0.4f, 1}},
      {{-3, -1, -0.4f, 1}, {1, -1, -0.4f, 1}, {0, 1, -0.4f, 1}, {-1, 1, -0.4f, 1}},
      {{1.7679492f, 0.1339746f, -0.4f, 1}, {5.2320508f, 2.1339746f, -0.4f, 1}, {3.3660254f, 3.3660254f, -0.4f, 1},
       {1.6339746f, 2.3660254f, -0.4f, 1}},
      {{1, 1, -0.4f, 1}, {-1, 1, -0.4f, 1}, {-0.5f, -1, -0.4f, 1}, {0.5f, -1, -0.4f, 1}},
      {{-1, -0.5f, -0.4f, 1}, {1, -0.5f, -0.4f, 1}, {1, 0.5f, -0.4f, 1}, {-1, 0.5f, -0.4f, 1}}};
  for (const auto& t : trapezoids) {
    TMatrix4f m;
    ASSERT_TRUE(TrapezoidToSquareMatrix(t, m));
    EXPECT_EQ(MappedCorners(t, m), square);
  }
  // No extent: no matrix.
  const TVector4f flat[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {2, 0, 0, 1}};
  TMatrix4f m = IdentityMatrix;
  EXPECT_FALSE(TrapezoidToSquareMatrix(flat, m));
}

}  // namespace
