// The rubber-band selection on a rendered frame: a 128 x 128 headless view from 20 above and 20
// south of the origin looking at it, over a partition of 2 x 2 sectors. The camera looks along -Z,
// so objects west of the origin show left of the centre and objects north of it higher up; the
// lens shows about 6 units to each side of the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>

#include "tests/render/scene/SceneFrameTest.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

using namespace kvr;
using namespace kvr::test;

namespace {

constexpr int kSize = kvrtest::kFrameSize;
using TList = TXSpacePartition::TXObjectList;

// The project as the selection asks it: the view's buffer and the ground y = 0 under a pixel.
class TViewProject : public TTestProject {
public:
  TKVRSceneBuffer* GetSceneBuffer() const override { return Buffer; }
  TAffineVector ScreenToTerrain(int x, int y) const override {
    TVector4f hit{0, 0, 0, 1};
    Buffer->ScreenRayHitPlaneXZ(TVector4f{float(x), float(Buffer->GetViewportHeight() - y), 0, 1}, 0, hit);
    return {hit.X, hit.Y, hit.Z};
  }
  TKVRSceneBuffer* Buffer = nullptr;
};

class ScreenSelection : public kvrtest::SceneFrameTest {
protected:
  ScreenSelection() : SceneFrameTest(20) {}

  void SetUp() override {
    SceneFrameTest::SetUp();
    Camera->Position()->SetPoint(0, 20, 20);
    Camera->PointTo(TVector4f{0, 0, 0, 1}, TVector4f{0, 1, 0, 0});
    Camera->SetDepthOfView(200);
    Project.Buffer = Buffer.get();
    Players.SetProject(&Project);
    for (int i = 0; i < 2; ++i) Players.AddPlayer();
    Partition = Scene->Objects()->AddNewChild<TXSpacePartition>();
    Partition->SetSize(64, 64, 2, 2);
    Partition->Project = &Project;
    Buffer->Render();
    // The origin is in the middle of the view.
    const TAffineVector centre = Buffer->WorldToScreen(TAffineVector{0, 0, 0});
    ASSERT_NEAR(centre.X, kSize / 2, 1);
    ASSERT_NEAR(centre.Y, kSize / 2, 1);
  }
  // A cube of half size 0.5 standing on the ground.
  TXGameObject* Cube(const TAffineVector& AAt, int32_t APlayer = 0) {
    TXGameObject* o = MakeObject(*Partition, Players.GetPlayer(APlayer), Class.Set, AAt);
    Partition->SpaceChildOf(o)->SetCustomBoundingAABB({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    Partition->SpaceChildOf(o)->SetUseCustAABBinSP(true);
    return o;
  }
  TList Select(int AX1, int AY1, int AX2, int AY2, TXPlayer* APlayer = nullptr) {
    TList list;
    Partition->SelectInScreenRect(AX1, AY1, AX2, AY2, &list, APlayer);
    return list;
  }
  static bool Has(const TList& AList, TKVRBaseSceneObject* AObject) {
    return std::find(AList.begin(), AList.end(), AObject) != AList.end();
  }

  TViewProject Project;
  TXPlayers Players;
  TTestClass Class;
  TXSpacePartition* Partition = nullptr;
};

TEST_F(ScreenSelection, PicksTheObjectsSeenInTheRectangle) {
  TXGameObject* west = Cube({-3, 0, 0});
  TXGameObject* northWest = Cube({-2, 0, -5}, 1);
  TXGameObject* east = Cube({3, 0, 0});
  TXGameObject* middle = Cube({0, 0, 0});
  Buffer->Render();
  // The left part of the view, given from its lower right corner.
  TList left = Select(54, kSize - 1, 0, 0);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(Has(left, west));
  EXPECT_TRUE(Has(left, northWest));
  // The upper half holds what stands north of the origin only.
  TList upper = Select(0, 0, kSize - 1, 40);
  EXPECT_EQ(upper, TList{northWest});
  // Of one player; hidden objects are not picked.
  EXPECT_EQ(Select(0, 0, 54, kSize - 1, Players.GetPlayer(1)), TList{northWest});
  northWest->SetVisible(false);
  EXPECT_EQ(Select(0, 0, 54, kSize - 1), TList{west});
  // The one in the middle stands over four sectors and is listed once; a rectangle inside its
  // outline picks it too.
  ASSERT_EQ(Partition->SpaceChildOf(middle)->Sectors().size(), 4u);
  EXPECT_EQ(Select(50, 50, 78, 78), TList{middle});
  const TAffineVector at = Buffer->WorldToScreen(TAffineVector{0, 0.5f, 0});
  const int x = int(at.X), y = kSize - int(at.Y);
  EXPECT_EQ(Select(x, y, x + 1, y + 1), TList{middle});
  EXPECT_FALSE(Has(Select(80, 0, kSize - 1, kSize - 1), west));
  EXPECT_TRUE(Has(Select(80, 0, kSize - 1, kSize - 1), east));
}

TEST_F(ScreenSelection, ATurnedBoxIsPickedByItsOutlineNotByItsBoundingRectangle) {
  // Turned by 45 degrees and four times as large: seen from above its box is a diamond, so the
  // corners of its screen rectangle lie outside its outline.
  TXGameObject* diamond = MakeObject(*Partition, Players.GetPlayer(0), Class.Set, {0, 0, 0});
  diamond->Scale()->SetVector(4, 4, 4);
  diamond->SetTurnAngle(45);
  Buffer->Render();
  const std::array<TAffineVector, 8> box = Partition->SpaceChildOf(diamond)->GetBoundingBox();
  float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
  for (const TAffineVector& p : box) {
    const TAffineVector s = Buffer->WorldToScreen(p);
    left = std::min(left, s.X), right = std::max(right, s.X);
    top = std::min(top, kSize - s.Y), bottom = std::max(bottom, kSize - s.Y);
  }
  ASSERT_GT(right - left, 30);
  ASSERT_GT(bottom - top, 20);
  // A rectangle lying inside the screen rectangle picks the object wherever it lies.
  const int x = int(std::ceil(left)), y = int(std::ceil(top)), middle = int((top + bottom) / 2);
  EXPECT_EQ(Select(x, y, x + 2, y + 2), TList{diamond});
  // Reaching over the screen rectangle's upper left corner it misses the outline; reaching over the
  // middle of its left edge, beside the leftmost corner, it meets it.
  EXPECT_TRUE(Select(x - 10, y - 10, x + 2, y + 2).empty());
  EXPECT_EQ(Select(x - 10, middle - 1, x + 2, middle + 1), TList{diamond});
  // Over its lower left corner it misses the outline too.
  EXPECT_TRUE(Select(x - 10, int(bottom) - 2, x + 2, int(bottom) + 10).empty());
}

}  // namespace
