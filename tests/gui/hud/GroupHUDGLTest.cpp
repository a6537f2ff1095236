// The group HUD markers placed through a real frame of a headless scene: a camera at the origin
// looking down -Z over a 200 x 100 view; targets are game objects and groups of players.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gui/hud/XGroupHUD.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/scene/KVRCamera.h"
#include "render/scene/KVRSceneBuffer.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/world/groups/GroupsFixture.h"

namespace {

using namespace kvr;

class GroupHUD : public ::testing::Test {
protected:
  static constexpr int kWidth = 200, kHeight = 100;
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }
  void SetUp() override {
    ASSERT_TRUE(LoadGLLibraries());
    Buffer = std::make_unique<TKVRSceneBuffer>(nullptr);
    Buffer->Resize(kWidth, kHeight);
    Buffer->CreateRenderingContext(nullptr, true, 1);
    ASSERT_TRUE(Buffer->HasRenderingContext());
    Camera = Scene.Objects()->AddNewChild<TKVRCamera>();
    Camera->Position()->SetPoint(0, 0, 0);
    Camera->Direction()->SetVector(0, 0, -1);
    Camera->Up()->SetVector(0, 1, 0);
    Camera->SetDepthOfView(200);
    Buffer->SetCamera(Camera);
    Hud = Scene.Objects()->AddNewChild<TXGroupHUDCollection>();
    Hud->SetLogicWidth(kWidth);
    Hud->SetLogicHeight(kHeight);
  }
  void TearDown() override {
    Buffer.reset();
  }
  // A game object of player 0 whose marker point (its position lifted by the terrain offset of 1)
  // lies at p.
  TXGameObject* ObjectWithPointAt(TAffineVector p) {
    return World.Object(World.P(0), World.Plain.Set, ++NextId, {p.X, p.Y - 1, p.Z});
  }
  void Frame() { Buffer->Render(); }

  test::TGroupsWorld World;
  TKVRScene Scene;
  std::unique_ptr<TKVRSceneBuffer> Buffer;
  TKVRCamera* Camera = nullptr;
  TXGroupHUDCollection* Hud = nullptr;
  int32_t NextId = 0;
};

TEST_F(GroupHUD, MarkersFadeNearTheCameraAndHideOutsideTheirDistances) {
  struct TCase {
    float Distance;
    bool Shown;
    float Blend;
  };
  // With the defaults (fade below 10, hidden below 1 and above 100).
  const TCase cases[] = {{5, true, 4.0f / 9}, {10, true, 1}, {50, true, 1}, {0.5f, false, 0}, {120, false, 0}};
  for (const TCase& c : cases) {
    TXGroupHUDItem* m = Hud->AddGameObject(ObjectWithPointAt({0, 0, -c.Distance}));
    Frame();
    EXPECT_EQ(m->Visible(), c.Shown) << c.Distance;
    EXPECT_EQ(m->State, c.Shown ? ghsInView : ghsHidden) << c.Distance;
    EXPECT_NEAR(m->Distance, c.Distance, 1e-4) << c.Distance;
    if (c.Shown) {
      EXPECT_NEAR(m->UserBlend(), c.Blend, 1e-6) << c.Distance;
      // Straight ahead is the middle of the view.
      EXPECT_EQ(m->PositionX, kWidth / 2) << c.Distance;
      EXPECT_EQ(m->PositionY, kHeight / 2) << c.Distance;
    }
    delete m;
  }
}

TEST_F(GroupHUD, MarkersShrinkWithDistance) {
  Hud->Defaults.MaxScale = 2;
  Hud->Defaults.MinScale = 1;
  for (const auto& [distance, scale] : {std::pair{5.0f, 2.0f}, {20.0f, 1.5f}, {40.0f, 1.0f}}) {
    TXGroupHUDItem* m = Hud->AddGameObject(ObjectWithPointAt({0, 0, -distance}));
    Frame();
    EXPECT_FLOAT_EQ(m->Scale()->X(), scale) << distance;
    EXPECT_FLOAT_EQ(m->Scale()->Y(), scale) << distance;
    delete m;
  }
  // With the collection's own defaults (both scales 0) markers keep scale 1.
  Hud->ResetDefaults();
  TXGroupHUDItem* m = Hud->AddGameObject(ObjectWithPointAt({0, 0, -5}));
  Frame();
  EXPECT_FLOAT_EQ(m->Scale()->X(), 1);
}

TEST_F(GroupHUD, ATargetBehindTheCameraIsHeldAtTheEdgeOnlyWithAlwaysShow) {
  TXGroupHUDItem* m = Hud->AddGameObject(ObjectWithPointAt({5, 0, 10}));
  Frame();
  EXPECT_EQ(m->State, ghsRight);
  EXPECT_TRUE(m->Visible());
  EXPECT_NEAR(m->PositionX, kWidth, 1);
  m->Settings.AlwaysShow = false;
  Frame();
  EXPECT_EQ(m->State, ghsHidden);
  EXPECT_FALSE(m->Visible());
  // A disabled marker is not placed.
  m->Settings.AlwaysShow = true;
  m->Enabled = false;
  Frame();
  EXPECT_EQ(m->State, ghsHidden);
}

TEST_F(GroupHUD, RestrictLinesAndTheAreaKeepMarkersInPlace) {
  TXGroupHUDCollection hud;
  hud.SetLogicWidth(640);
  hud.SetLogicHeight(600);
  TXGroupHUDItem marker;
  marker.SetLogicWidth(30);
  marker.SetLogicHeight(40);
  struct TCase {
    int X, Y, WantX, WantY;
    const char* What;
  };
  hud.AddBottomLine(0, 300, 500);
  hud.AddLeftLine(0, 100, 50);
  hud.AddRightLine(200, 300, 600);
  hud.AddTopLine(400, 640, 80);
  const TCase cases[] = {
      {100, 480, 100, 460, "bottom line"}, {400, 480, 400, 480, "beside the bottom line"},
      {20, 60, 50, 60, "left line"},       {580, 250, 570, 250, "right line"},
      {500, 10, 500, 80, "top line"},      {-20, 590, 0, 560, "area"},
      {700, -5, 610, 0, "area's far side"},
  };
  for (const TCase& c : cases) {
    marker.PositionX = c.X;
    marker.PositionY = c.Y;
    hud.KeepInPlace(marker);
    EXPECT_EQ(marker.PositionX, c.WantX) << c.What;
    EXPECT_EQ(marker.PositionY, c.WantY) << c.What;
  }
  hud.ClearLines();
  marker.PositionX = 100;
  marker.PositionY = 480;
  hud.KeepInPlace(marker);
  EXPECT_EQ(marker.PositionY, 480);
}

TEST_F(GroupHUD, MarkersOfEmptiedGroupsAndFreedObjectsFreeThemselves) {
  TXGroup* group = World.GroupAt({TAffineVector{0, -1, -20}});
  TXGroupHUDItem* groupMarker = Hud->AddGroup(group);
  EXPECT_EQ(Hud->AddGroup(group), groupMarker);
  EXPECT_EQ(Hud->AddGroup(nullptr), nullptr);
  TXGameObject* object = ObjectWithPointAt({0, 0, -10});
  TXGroupHUDItem* objectMarker = Hud->AddGameObject(object);
  EXPECT_EQ(Hud->FindGameObjectItem(object), objectMarker);
  Hud->DoProgress({0.1, 0.1});
  ASSERT_EQ(Hud->FindGroupItem(group), groupMarker);

  // The group's last object dies: its marker goes at the next step.
  delete group->GetGameObject(0);
  ASSERT_EQ(group->GetCountGameObjects(), 0);
  Hud->DoProgress({0.1, 0.2});
  EXPECT_EQ(Hud->FindGroupItem(group), nullptr);
  // The object is freed: its marker reads nil and goes too.
  TComponentRef<TXGroupHUDItem> watch(objectMarker);
  delete object;
  EXPECT_EQ(objectMarker->GameObject(), nullptr);
  Frame();
  Hud->DoProgress({0.1, 0.3});
  EXPECT_EQ(watch.Get(), nullptr);
  EXPECT_EQ(Hud->GetCount(), 0);
  // A marker whose group is freed reads nil as well.
  TXGroup* other = World.GroupAt({TAffineVector{0, -1, -20}});
  TXGroupHUDItem* kept = Hud->AddGroup(other);
  kept->Settings.AutoDestroy = false;
  delete other;
  EXPECT_EQ(kept->Group(), nullptr);
  Hud->DoProgress({0.1, 0.4});
  EXPECT_EQ(Hud->GetCount(), 1);
}

TEST_F(GroupHUD, FartherMarkersAreDrawnFirst) {
  TXGroupHUDItem* near = Hud->AddGameObject(ObjectWithPointAt({0, 0, -5}));
  TXGroupHUDItem* far = Hud->AddGameObject(ObjectWithPointAt({1, 0, -20}));
  TXGroupHUDItem* farthest = Hud->AddGameObject(ObjectWithPointAt({-1, 0, -40}));
  auto* plain = Hud->AddNewChild<TKVRDummyGuiControl>();
  Frame();
  EXPECT_EQ(Hud->GetChild(0), farthest);
  EXPECT_EQ(Hud->GetChild(1), far);
  EXPECT_EQ(Hud->GetChild(2), near);
  // The child that is no marker keeps its place.
  EXPECT_EQ(Hud->GetChild(3), plain);
  // A range whose middle child is no marker is left as it is.
  near->SetIndex(0);
  plain->SetIndex(1);
  Frame();
  EXPECT_EQ(Hud->GetChild(0), near);
  EXPECT_EQ(Hud->GetChild(1), plain);
  EXPECT_EQ(Hud->GetChild(2), farthest);
}

TEST_F(GroupHUD, AGroupMarkerStandsOnTheGroundUnlessTheGroupHasAnAnchor) {
  TXGroup* group = World.GroupAt({TAffineVector{0, 0, -30}});
  group->Position = {0, 0, -20};
  Hud->GroundHeight = [](float, float) { return -1.0f; };
  TXGroupHUDItem* m = Hud->AddGroup(group);
  Frame();
  EXPECT_NEAR(m->Distance, 20, 1e-4);
  EXPECT_EQ(m->PositionY, kHeight / 2);
  group->SetFlagman(group->GetGameObject(0));
  Frame();
  EXPECT_NEAR(m->Distance, std::sqrt(30.0f * 30 + 1), 1e-3);
  // Markers of a player's groups and objects go with the player.
  Hud->AddGameObject(ObjectWithPointAt({0, 0, -10}));
  Hud->DeletePlayer(World.P(1));
  EXPECT_EQ(Hud->GetCount(), 2);
  Hud->DeletePlayer(World.P(0));
  EXPECT_EQ(Hud->GetCount(), 0);
}

}  // namespace
