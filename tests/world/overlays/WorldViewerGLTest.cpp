// The world grid overlay over black on a headless context: a 4 x 4 map of 8 x 8 world cells seen
// from straight above at 16 pixels a unit (8 a cell), world -Z at the top of the view.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/gl/GLTraceRecorder.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/scene/KVRRenderContextInfo.h"
#include "support/KVRProjectDouble.h"
#include "support/KVRViewMatrices.h"
#include "world/XWorldServices.h"
#include "world/graphs/XTopology.h"
#include "world/grid/XWorld.h"
#include "world/overlays/XWorldViewer.h"

namespace {

using namespace kvr;

// A 4 x 4 map.
struct TMapDouble : test::TProjectDouble {
  TMapDouble() {
    MapWidth = 4;
    MapHeight = 4;
  }
};

// Glides over the driver's table, noting the vertices of each primitive.
struct TPrimitive {
  GLenum Mode;
  std::vector<TAffineVector> Vertices;
};
std::vector<TPrimitive>& Drawn() {
  static std::vector<TPrimitive> drawn;
  return drawn;
}
TKVRGLDispatch gDriver;
void NoteBegin(GLenum mode) {
  Drawn().push_back({mode, {}});
  gDriver.glBegin(mode);
}
void NoteVertex(GLfloat x, GLfloat y, GLfloat z) {
  if (!Drawn().empty()) Drawn().back().Vertices.push_back({x, y, z});
  gDriver.glVertex3f(x, y, z);
}

class WorldViewer : public ::testing::Test {
protected:
  static constexpr int kSize = 64;
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    Context = TKVRHeadlessGLContext::CreateInstance();
    Context->CreateOffscreen(nullptr, kSize, kSize, 1);
    ASSERT_TRUE(Context->HasPlatformContext());
    Context->Activate();
    gDriver = KVRDriverGLDispatch();
    Noting = gDriver;
    Noting.glBegin = &NoteBegin;
    Noting.glVertex3f = &NoteVertex;
    Drawn().clear();
    SetGLDispatch(&Noting);
    Rci.Clear();
    Rci.GLStates = &States;
    GL->glViewport(0, 0, kSize, kSize);
    GL->glMatrixMode(GL_PROJECTION);
    GL->glLoadIdentity();
    GL->glOrtho(-2, 2, -2, 2, 1, 10);
    GL->glMatrixMode(GL_MODELVIEW);
    const TMatrix4f view = TestLookAlong({0, 5, 0}, {0, -1, 0}, {0, 0, -1});
    GL->glLoadMatrixf(&view[0].X);
    GL->glClearColor(0, 0, 0, 0);
    GL->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    States.Disable(capDepthTest);
    Viewer.SetTerrain(&Terrain);
    Viewer.SetWorld(&World);
    Viewer.SetMap(&Map);
    Viewer.SetVisible(true);
  }
  void TearDown() override {
    SetGLDispatch(nullptr);
    Context->Deactivate();
    Context->ReleasePlatformContext();
  }
  // The grey level at the centre of cell (row, column).
  int Grey(int row, int column) {
    const int x = column * 8 + 4, yFromTop = row * 8 + 4;
    uint8_t px[4] = {};
    GL->glReadPixels(x, kSize - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0];
  }
  std::unique_ptr<TKVRContext> Context;
  TKVRGLDispatch Noting;
  TKVRStateCache States;
  TRenderContextInfo Rci;
  TXNeutralPart<TXTerrainPart> Terrain;
  TXWorld World{8, 8};
  TMapDouble Map;
  TXWorldViewer Viewer;
};

TEST_F(WorldViewer, CellsAreDrawnByCodeAndOccupancy) {
  struct TCell {
    int Column, Code;
    bool Occupied, Drawn;
  };
  // Code 0 only while something stands on it, code 1 never, above 1 always.
  const TCell cells[] = {{1, 0, false, false}, {2, 0, true, true}, {3, 1, true, false},
                         {4, 1, false, false}, {5, 2, false, true}, {6, 5, true, true}};
  for (const TCell& c : cells) {
    World.SetCellCode(3, c.Column, c.Code);
    if (c.Occupied) {
      World.AddCellInterface(*World.GetCell(3, c.Column), &World.DefaultInterface());
    }
  }
  Viewer.CollisionVisible = true;
  const TKVRBlendFactor source = States.BlendSource(), destination = States.BlendDestination();
  Viewer.DoRender(Rci, true, true);
  for (const TCell& c : cells) {
    EXPECT_EQ(Viewer.CellDrawn(3, c.Column), c.Drawn) << c.Column;
    // The collision colour 0.3 added over black.
    EXPECT_NEAR(Grey(3, c.Column), c.Drawn ? 77 : 0, 2) << c.Column;
  }
  EXPECT_EQ(Grey(2, 2), 0);
  // The switched states are back.
  EXPECT_FALSE(States.IsEnabled(capBlend));
  EXPECT_EQ(States.BlendSource(), source);
  EXPECT_EQ(States.BlendDestination(), destination);
  EXPECT_FALSE(States.IsEnabled(capTexture2D));
  for (TXCell* cell : {World.GetCell(3, 2), World.GetCell(3, 3), World.GetCell(3, 6)})
    World.RemoveCellInterface(*cell, &World.DefaultInterface());
}

TEST_F(WorldViewer, TheCellRangeReachesOneCellBeyondTheViewAndStaysInTheGrid) {
  struct TCase {
    float MinX, MaxX, MinZ, MaxZ;
    TXCellRange Want;
  };
  const TCase cases[] = {
      {-0.5f, 0.5f, -1, 0, {2, 6, 1, 5}},
      {-100, 100, -100, 100, {0, 7, 0, 7}},
      {1.9f, 50, -50, -1.9f, {7, 7, 0, 1}},
  };
  for (const TCase& c : cases) {
    const TXGroundQuad quad{TAffineVector{c.MinX, 0, c.MinZ}, TAffineVector{c.MaxX, 0, c.MinZ},
                            TAffineVector{c.MaxX, 0, c.MaxZ}, TAffineVector{c.MinX, 0, c.MaxZ}};
    EXPECT_EQ(Viewer.CellRange(quad), c.Want) << c.MinX << ".." << c.MaxX << ", " << c.MinZ << ".." << c.MaxZ;
  }
}

TEST_F(WorldViewer, ZoneBordersAndCentresAreDrawnOverTheView) {
  TXTopology* topology = World.CreateTopology();
  topology->ZoneSize = topology->MaxZoneSize = 4;
  topology->Build();
  ASSERT_GT(topology->ZoneCount(), 1);
  Viewer.TopologyVisible = true;
  Viewer.DoRender(Rci, true, true);
  int lines = 0, squares = 0;
  for (const TPrimitive& p : Drawn()) {
    if (p.Mode == GL_TRIANGLE_STRIP) {
      ++squares;
      ASSERT_EQ(p.Vertices.size(), 4u);
      EXPECT_NEAR(p.Vertices[1].X - p.Vertices[0].X, 0.06f, 1e-6);
      EXPECT_FLOAT_EQ(p.Vertices[0].Y, 0.05f);
      continue;
    }
    ASSERT_EQ(p.Mode, GLenum(GL_LINES));
    for (size_t i = 0; i + 1 < p.Vertices.size(); i += 2) {
      ++lines;
      const TAffineVector a = p.Vertices[i], b = p.Vertices[i + 1];
      EXPECT_FLOAT_EQ(a.Y, 0.05f);
      // Each line runs along one cell edge between two zones: a vertical edge (constant X) parts
      // the cells left and right of it, a horizontal one the cells above and below.
      const int column = int(std::lround((a.X + 2) * 2)), row = int(std::lround((a.Z + 2) * 2));
      if (a.X == b.X) {
        EXPECT_FLOAT_EQ(b.Z - a.Z, 0.5f);
        EXPECT_NE(topology->GetZoneIndex(column - 1, row), topology->GetZoneIndex(column, row));
      } else {
        EXPECT_FLOAT_EQ(b.X - a.X, 0.5f);
        EXPECT_EQ(a.Z, b.Z);
        EXPECT_NE(topology->GetZoneIndex(column, row - 1), topology->GetZoneIndex(column, row));
      }
    }
  }
  EXPECT_GT(lines, 0);
  // The view shows the whole map: every zone's centre.
  EXPECT_EQ(squares, topology->ZoneCount());
  // The colour is the topology colour.
  EXPECT_EQ(Viewer.TopologyColor().Y, 0.5f);
}

class WorldViewerCalls : public kvrtest::RecordingGLTest {};

TEST_F(WorldViewerCalls, WithBothLayersOffNothingIsDrawnAndNoStateChanges) {
  TXNeutralPart<TXTerrainPart> terrain;
  TXWorld world(4, 4);
  TMapDouble map;
  TXWorldViewer viewer;
  viewer.SetTerrain(&terrain);
  viewer.SetWorld(&world);
  viewer.SetMap(&map);
  viewer.SetVisible(true);
  TKVRStateCache states;
  const TKVRCapabilities before = states.States();
  TRenderContextInfo rci;
  rci.Clear();
  rci.GLStates = &states;
  viewer.DoRender(rci, true, true);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(states.States(), before);
  // A layer on without a map draws nothing either.
  viewer.CollisionVisible = true;
  viewer.SetMap(nullptr);
  viewer.DoRender(rci, true, true);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
