// A map read into a project that renders (a memory viewer of the headless GL context) builds
// what its first frame would need while the progress bar shows: every sector of the terrain's
// height field and the actors held for the map.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "project/XProject.h"
#include "project/XResource.h"
#include "render/game/XRender.h"
#include "terrain/XHeightField.h"
#include "terrain/XTerrain.h"
#include "tests/models/ModelFiles.h"
#include "tests/project/gl/RenderingProject.h"

namespace kvr::test {
namespace {

class MapWarmUp : public TRenderingProjectTest {
protected:
  TXHeightField& Field() {
    return *dynamic_cast<TXTerrain&>(*Project->RenderTree()->Terrain()).GetHeightField();
  }
  int32_t DirtySectors() {
    int32_t dirty = 0;
    for (int32_t c = 0; c < Field().ColumnCount(); ++c)
      for (int32_t r = 0; r < Field().RowCount(); ++r) dirty += Field().SectorDirty(c, r);
    return dirty;
  }
};

TEST_F(MapWarmUp, TheLoadBuildsEveryTerrainSectorAndTheHeldActors) {
  TModelFolder folder;
  folder.Write("floor.obj", "v -2 1 -2\nv 2 1 -2\nv 2 1 2\nv -2 1 2\nf 1 3 2\nf 1 4 3\n");
  folder.Write("floor.lod",
               "section.begin\n Direction.Z = 1\n Up.Y = 1\n ActorList.Items.[0] : struct.begin\n  Name = S\n"
               "  LODList.Items.[0] : struct.begin\n   DistanceMin = 0\n   DistanceMax = 99\n"
               "   MeshObjects.LoadFromFile = floor.obj\n  struct.end\n struct.end\nsection.end\n");
  TXLODActorLibrary& actors = dynamic_cast<TXResource&>(Project->Resource()).LODActorLibrary();
  TXLODActorLibItem* held = actors.Add();
  held->SetLODActorFileName("floor.lod");
  held->HoldRequested = true;
  TXLODActorLibItem* other = actors.Add();
  other->SetLODActorFileName("floor.lod");

  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  saved.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&saved));
  ASSERT_EQ(Field().ColumnCount() * Field().RowCount(), 4);
  EXPECT_EQ(DirtySectors(), 0);
  EXPECT_TRUE(held->LODActorLoaded());
  EXPECT_FALSE(other->LODActorLoaded());
}

}  // namespace
}  // namespace kvr::test
