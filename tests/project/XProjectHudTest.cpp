// The project's links to the render tree's HUD parts: the world grid overlay reads the running
// map's own grid and size, the minimap filters the project's players and makes a new picture
// after every map read.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include "MapResourceFixture.h"
#include "core/rtl/RtlStream.h"
#include "gui/hud/XMiniMap.h"
#include "project/XMap.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "world/grid/XWorld.h"
#include "world/overlays/XWorldViewer.h"
#include "world/players/XPlayers.h"

namespace kvr::test {
namespace {

class ProjectHud : public ::testing::Test, public TMapProject {
protected:
  TXWorldViewer& Viewer() {
    auto* viewer = dynamic_cast<TXWorldViewer*>(Project->RenderTree()->WorldViewer());
    if (!viewer) throw std::runtime_error("no world viewer");
    return *viewer;
  }
  TXMiniMap& MiniMap() {
    auto* miniMap = dynamic_cast<TXMiniMap*>(Project->RenderTree()->MiniMap());
    if (!miniMap) throw std::runtime_error("no minimap");
    return *miniMap;
  }
};

TEST_F(ProjectHud, TheWorldViewerShowsTheRunningMapsGrid) {
  // An 8 x 6 map has 16 x 12 world cells, two a unit, the map's centre at the origin.
  Map().NewMap(8, 6, 0);
  TXWorld& world = Map().World();
  world.SetCellCode(3, 4, 5);
  world.SetCellCode(3, 5, 1);
  TXWorldViewer& viewer = Viewer();
  EXPECT_TRUE(viewer.CellDrawn(3, 4));
  EXPECT_FALSE(viewer.CellDrawn(3, 5));
  EXPECT_FALSE(viewer.CellDrawn(3, 6));
  EXPECT_EQ(viewer.MapToCell(0, 0).X, 8);
  EXPECT_EQ(viewer.MapToCell(0, 0).Y, 6);
  // A view over the whole map reaches exactly the grid's last cells.
  const TXGroundQuad whole{TAffineVector{-10, 0, -10}, TAffineVector{10, 0, -10}, TAffineVector{10, 0, 10},
                           TAffineVector{-10, 0, 10}};
  EXPECT_EQ(viewer.CellRange(whole), (TXCellRange{0, 15, 0, 11}));

  // A map read into the project keeps the viewer on the same grid at its new size.
  Map().NewMap(4, 4, 0);
  Map().World().SetCellCode(7, 7, 9);
  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  Map().NewMap(20, 20, 0);
  saved.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&saved));
  EXPECT_EQ(viewer.World(), &Map().World());
  EXPECT_TRUE(viewer.CellDrawn(7, 7));
  EXPECT_EQ(viewer.CellRange(whole), (TXCellRange{0, 7, 0, 7}));
}

TEST_F(ProjectHud, TheMiniMapFiltersTheProjectsPlayersAndRenewsItsPictureAfterAMapRead) {
  TXMiniMap& miniMap = MiniMap();
  EXPECT_EQ(miniMap.Players, &Project->Players());
  Map().NewMap(4, 4, 0);
  EXPECT_EQ(miniMap.MapWidth, 4);
  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  // Without a render buffer the picture is made at once when the map is read.
  miniMap.SetChanged(false);
  saved.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&saved));
  EXPECT_TRUE(miniMap.Changed());
}

}  // namespace
}  // namespace kvr::test
