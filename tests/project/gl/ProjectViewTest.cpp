// The project's world queries on a rendered view: a project made by the programs' constructor on a
// memory viewer of the headless GL context, its camera above a terrain double whose surface is a
// plane. The terrain point under a pixel must lie on that pixel's view ray and on the surface.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/game/XRenderParts.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "tests/project/ProjectFixture.h"

namespace kvr::test {
namespace {

// The surface y = Level + SlopeX * x + SlopeNegZ * (-z) over 64 x 64 cells.
class TPlaneTerrain final : public TXTerrainPart {
public:
  int32_t TerrainWidth() const override { return 64; }
  int32_t TerrainHeight() const override { return 64; }
  float HeightAt(float x, float negZ) const override { return Level + SlopeX * x + SlopeNegZ * negZ; }
  float Level = 0, SlopeX = 0, SlopeNegZ = 0;
};

const TVector4f cCamera{0, 20, 20, 1};

class ProjectView : public ::testing::Test {
protected:
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }

  void SetUp() override {
    Rig.Register("TXTerrain", [] { return new TPlaneTerrain; });
    Project = std::make_unique<TXProject>(nullptr, nullptr, nullptr, vmMemory, "");
    Terrain = dynamic_cast<TPlaneTerrain*>(Project->RenderTree()->Terrain());
    ASSERT_NE(Terrain, nullptr);
    TXViewer& viewer = Project->Viewer();
    ASSERT_EQ(viewer.ViewerMode(), vmMemory);
    viewer.SetWidth(64);
    viewer.SetHeight(48);
    viewer.InitializeRendering();
    // The camera looks from above the map's south at the camera list's anchor in the origin.
    Project->RenderTree()->CameraList()->Clear();
    TXCameraPart* camera = Project->Camera();
    ASSERT_NE(camera, nullptr);
    camera->SetDepthOfView(500);
    camera->SetAbsolutePosition(cCamera);
    viewer.Render();
    ASSERT_EQ(viewer.FramesRendered(), 1);
  }
  void TearDown() override { Project.reset(); }

  // Where the pixel's ray meets the plane y = 0, by the viewer's own projection.
  TVector4f Ground(int x, int y) {
    TVector4f g;
    EXPECT_TRUE(Project->Viewer().PixelToGroundPoint(x, y, g));
    return g;
  }

  TProjectRig Rig;
  std::unique_ptr<TXProject> Project;
  TPlaneTerrain* Terrain = nullptr;
};

struct TPixel {
  int X, Y;
};
const TPixel cPixels[] = {{32, 24}, {10, 6}, {55, 40}, {4, 44}, {60, 2}};

double Length(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// The sine of the angle between the ways from the camera to a and to b: 0 when all three lie on one
// line.
double OffRay(const TAffineVector& a, const TVector4f& b) {
  const double ax = a.X - cCamera.X, ay = a.Y - cCamera.Y, az = a.Z - cCamera.Z;
  const double bx = b.X - cCamera.X, by = b.Y - cCamera.Y, bz = b.Z - cCamera.Z;
  return Length(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx) / (Length(ax, ay, az) * Length(bx, by, bz));
}

TEST_F(ProjectView, ScreenToTerrainFindsTheSurfaceUnderEachPixel) {
  // The plane y = 0 itself: the viewer's ground point.
  for (const TPixel& p : cPixels) {
    const TAffineVector s = Project->ScreenToTerrain(p.X, p.Y);
    const TVector4f g = Ground(p.X, p.Y);
    EXPECT_NEAR(s.X, g.X, 0.01) << p.X << "," << p.Y;
    EXPECT_NEAR(s.Y, 0, 0.001) << p.X << "," << p.Y;
    EXPECT_NEAR(s.Z, g.Z, 0.01) << p.X << "," << p.Y;
  }
  // The centre pixel looks at the origin; a pixel higher up looks farther north.
  EXPECT_NEAR(Project->ScreenToTerrain(32, 24).Z, 0, 0.5);
  EXPECT_LT(Project->ScreenToTerrain(32, 6).Z, Project->ScreenToTerrain(32, 40).Z - 1);

  // Raised by 5: a quarter of the way nearer the camera, which is 20 above the ground.
  Terrain->Level = 5;
  for (const TPixel& p : cPixels) {
    const TAffineVector s = Project->ScreenToTerrain(p.X, p.Y);
    const TVector4f g = Ground(p.X, p.Y);
    EXPECT_NEAR(s.X, cCamera.X + (g.X - cCamera.X) * 0.75f, 0.01) << p.X << "," << p.Y;
    EXPECT_NEAR(s.Y, 5, 0.001) << p.X << "," << p.Y;
    EXPECT_NEAR(s.Z, cCamera.Z + (g.Z - cCamera.Z) * 0.75f, 0.01) << p.X << "," << p.Y;
  }

  // A slope along both axes: the point is on the surface (the height asked at x and -z) and on the
  // pixel's ray.
  Terrain->Level = 2;
  Terrain->SlopeX = 0.25f;
  Terrain->SlopeNegZ = -0.3f;
  for (const TPixel& p : cPixels) {
    const TAffineVector s = Project->ScreenToTerrain(p.X, p.Y);
    EXPECT_NEAR(s.Y, 2 + 0.25f * s.X - 0.3f * -s.Z, 0.001) << p.X << "," << p.Y;
    EXPECT_LT(OffRay(s, Ground(p.X, p.Y)), 1e-4) << p.X << "," << p.Y;
  }
}

TEST_F(ProjectView, TheMouseRayPointIsTheTerrainPointUnderTheMouseInMapCoordinates) {
  Project->SetMode(pmEdit);
  Terrain->Level = 1;
  Terrain->SlopeX = -0.2f;
  Terrain->SlopeNegZ = 0.15f;
  for (const TPixel& p : cPixels) {
    Project->MouseMove(0, p.X, p.Y);
    const TAffineVector s = Project->ScreenToTerrain(p.X, p.Y);
    EXPECT_EQ(Project->MouseRayX, s.X);
    EXPECT_EQ(Project->MouseRayY, s.Y);
    EXPECT_EQ(Project->MouseRayZ, s.Z);
    const TVector4f m = Project->GetMouseRayPoint();
    EXPECT_NEAR(m.X, s.X, 0.01) << p.X << "," << p.Y;
    EXPECT_NEAR(m.Y, s.Y, 0.01) << p.X << "," << p.Y;
    EXPECT_NEAR(m.Z, -s.Z, 0.01) << p.X << "," << p.Y;
  }
  // Without a mode the mouse is not followed: the ray point stays the last one.
  const TVector4f before = Project->GetMouseRayPoint();
  Project->SetMode(pmNone);
  Project->MouseMove(0, 32, 24);
  const TVector4f after = Project->GetMouseRayPoint();
  EXPECT_EQ(after.X, before.X);
  EXPECT_EQ(after.Z, before.Z);
}

}  // namespace
}  // namespace kvr::test
