// The minimap of a project that renders (a memory viewer of the headless GL context): its player
// filter hides the objects of the project's own players for the picture, and a map read makes a
// new picture while the load finishes.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "gui/hud/XMiniMap.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRCustomObjects.h"
#include "tests/project/gl/RenderingProject.h"
#include "world/data/XObjectCollection.h"
#include "world/data/XRaces.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr::test {
namespace {

class ProjectMiniMap : public TRenderingProjectTest {
protected:
  void SetUp() override {
    TRenderingProjectTest::SetUp();
    MiniMap = dynamic_cast<TXMiniMap*>(Project->RenderTree()->MiniMap());
    ASSERT_NE(MiniMap, nullptr);
    ASSERT_TRUE(MiniMap->OffScreenBuffers());
  }

  // A player of the given name owning one hut.
  TXGameObject* PlayerWithHut(const char* name) {
    TXPlayer* player = Project->Players().AddPlayer();
    player->Name = name;
    auto* hut = dynamic_cast<TXGameObject*>(player->CreateGameObject("Humans", "Hut", {0, 0, 0}));
    if (hut) hut->SetVisible(true);
    return hut;
  }

  TXMiniMap* MiniMap = nullptr;
};

TEST_F(ProjectMiniMap, ThePictureLeavesOutTheFilteredProjectPlayersObjects) {
  TXRace* race = Project->GetRaces()->Add();
  race->Name = "Humans";
  TXObjectItem* item = race->ObjectCollection()->Add();
  item->SetBaseName("Hut");
  item->Properties()->MainProperty()->Enabled = true;
  item->Properties()->MainProperty()->RaceName = "Humans";
  TXGameObject* alpha = PlayerWithHut("Alpha");
  TXGameObject* beta = PlayerWithHut("Beta");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(beta, nullptr);
  bool drawn = false, alphaShown = false, betaShown = false;
  // Drawn among the terrain's children.
  auto* probe = Project->RenderTree()->Terrain()->AddNewChild<TKVRDirectOpenGL>();
  probe->OnRender = [&](TObject*, TRenderContextInfo&) {
    drawn = true;
    alphaShown = alpha->Visible();
    betaShown = beta->Visible();
  };
  MiniMap->IncludePlayers().Add("beta");
  MiniMap->UpdateMiniMap();
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(alphaShown);
  EXPECT_TRUE(betaShown);
  EXPECT_TRUE(alpha->Visible());
}

TEST_F(ProjectMiniMap, AMapReadMakesANewPicture) {
  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  // Nothing has stepped the minimap yet: it has no picture.
  ASSERT_FALSE(MiniMap->PictureTexture()->IsHandleAllocated());
  saved.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&saved));
  EXPECT_TRUE(MiniMap->Changed());
  EXPECT_TRUE(MiniMap->PictureTexture()->IsHandleAllocated());
}

}  // namespace
}  // namespace kvr::test
