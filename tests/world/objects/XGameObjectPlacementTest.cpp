// Game objects on the ground: automatic offset on a test height field, one placement per step,
// plateau, normalising to the slope, the placement properties and the relative quarters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "models/XLODActor.h"
#include "models/XMeshObjectsLibrary.h"
#include "tests/models/ModelFiles.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/grid/XCollisionMask.h"
#include "world/grid/XWorld.h"
#include "world/objects/XTrackPoint.h"
#include "world/partition/XSpacePartition.h"

namespace kvr {
namespace {

using test::MakeObject;
using test::TTestClass;

// A height field of (2 n + 1) x (2 n + 1) vertices centred on the map's middle that the plateau
// can edit, with an optional water level over the whole map.
class TEditableGround : public TXWorldTerrainSource {
public:
  TEditableGround(int32_t AHalf, float (*AHeight)(int32_t, int32_t)) : FHalf(AHalf) {
    for (int32_t y = -AHalf; y <= AHalf; ++y)
      for (int32_t x = -AHalf; x <= AHalf; ++x) FHeights.push_back(AHeight(x, y));
  }
  float GetHeight(int32_t x, int32_t y) const override { return FHeights[Index(x, y)]; }
  int32_t GetHeightFieldWidth() const override { return 2 * FHalf + 1; }
  int32_t GetHeightFieldHeight() const override { return 2 * FHalf + 1; }
  int32_t GetTerrainRows() const override { return 2 * FHalf; }
  int32_t GetTerrainColumns() const override { return 2 * FHalf; }
  void GetTileBlockNames(int32_t, int32_t, std::string[4]) const override {}
  int32_t GetAngleTag(float) const override { return 0; }
  bool IsAngleTag(int32_t) const override { return false; }
  int32_t GetTileTag(const std::string&) const override { return 0; }
  bool GetWaterLevel(float, float, float& ALevel) const override {
    ALevel = Water;
    return HasWater;
  }
  void FlattenHeights(int32_t x, int32_t y, int32_t radius, float height) const override {
    for (int32_t j = y - radius; j <= y + radius; ++j)
      for (int32_t i = x - radius; i <= x + radius; ++i)
        if (Inside(i, j) && (i - x) * (i - x) + (j - y) * (j - y) <= radius * radius) FHeights[Index(i, j)] = height;
    ++Flattened;
  }
  void SmoothHeights(int32_t, int32_t, int32_t) const override { ++Smoothed; }
  // Tile blocks numbered by the scene point: 100 per unit of X plus the unit of Z.
  int32_t GetTileBlockIdAt(float x, float z) const override { return 100 * int32_t(x) + int32_t(z); }

  bool HasWater = false;
  float Water = 0;
  mutable int Flattened = 0, Smoothed = 0;

private:
  bool Inside(int32_t x, int32_t y) const { return std::abs(x) <= FHalf && std::abs(y) <= FHalf; }
  size_t Index(int32_t x, int32_t y) const {
    x = std::clamp(x, -FHalf, FHalf), y = std::clamp(y, -FHalf, FHalf);
    return size_t(y + FHalf) * size_t(2 * FHalf + 1) + size_t(x + FHalf);
  }
  int32_t FHalf;
  mutable std::vector<float> FHeights;
};

// Ground rising 0.5 per unit towards +X.
float Slope(int32_t x, int32_t) { return 0.5f * float(x); }

class GameObjectPlacementTest : public testing::Test {
protected:
  void SetUp() override {
    Project.Terrain = &Ground;
    Players.SetProject(&Project);
    Players.AddPlayer();
    Partition.SetSize(32, 32, 2, 2);
  }
  // A class put on the ground by the terrain sampler, with the offset's height.
  TTestClass& Grounded(float AOffsetY = 0) {
    TTestClass& c = Classes.emplace_back("Stone");
    TXOffsetProperty* o = c.Set.OffsetProperty();
    o->Enabled = true;
    o->AutoOffset = true;
    o->OffsetCollideOption = ocoTerrain;
    o->Offset = {0, AOffsetY, 0};
    return c;
  }
  TXGameObject* Make(TTestClass& AClass, const TAffineVector& AAt) {
    return MakeObject(Partition, Players.GetPlayer(0), AClass.Set, AAt);
  }
  static float Y(TXGameObject* AObject) { return AObject->Position()->GetAsAffineVector().Y; }

  TEditableGround Ground{16, Slope};
  test::TTestProject Project;
  TXPlayers Players;
  std::deque<TTestClass> Classes;
  TXSpacePartition Partition;
};

TEST_F(GameObjectPlacementTest, AnAutomaticOffsetPutsTheObjectOnTheGroundOncePerStep) {
  TXGameObject* o = Make(Grounded(0.25f), {2, 9, 0});
  EXPECT_FLOAT_EQ(Y(o), 1.25f);
  EXPECT_TRUE(o->GetAutoOffset());
  EXPECT_FLOAT_EQ(o->GetOffsetY(), 0.25f);
  // Placed once in this step: a second move waits for the next step.
  o->Position()->SetPoint(4, 9, 0);
  EXPECT_FLOAT_EQ(Y(o), 9);
  o->GroundPlaced = false;  // a new progress step
  o->Position()->SetPoint(4, 9, 0.5f);
  EXPECT_FLOAT_EQ(Y(o), 2.25f);
  // A direct set never changes the height.
  o->GroundPlaced = false;
  o->SetPositionDirect({6, 7, 0});
  EXPECT_FLOAT_EQ(Y(o), 7);
  EXPECT_FALSE(o->GroundPlaced);
  // Between vertices the height is interpolated.
  o->Position()->SetPoint(3.5f, 0, 0);
  EXPECT_FLOAT_EQ(Y(o), 2.0f);
  // A flying object is left where it is.
  o->GroundPlaced = false;
  o->EnsureOwnTrackPoint()->Fly = true;
  o->Position()->SetPoint(3.5f, 9, 0);
  EXPECT_FLOAT_EQ(Y(o), 9);
  EXPECT_FALSE(o->GetAutoOffset());
  // Switched off, the offset gives no sampler.
  o->SetAutoOffset(false);
  EXPECT_EQ(o->GroundHeight, gsNone);
}

// ---- Standing in the world grid ----

class GameObjectStandingTest : public GameObjectPlacementTest {
protected:
  void SetUp() override {
    GameObjectPlacementTest::SetUp();
    Project.World = &World;
    Walker.SetWorld(&World);
    Walker.SetMask(&Dot);
    Walker.SetPriority(10);
    Walker.Options = coTest;
    Walker.TestTypeOption = cttoPriority;
    Walker.TestPriorityOption = ctpoGreater;
  }
  // A class whose objects hold a square of cells of the grid at a priority.
  TTestClass& Footprint(const char* AName, int32_t ASide, int32_t APriority, uint8_t AOptions) {
    TTestClass& c = Classes.emplace_back(AName);
    TXCollisionMaskProperty* mask = c.Set.CollisionMaskProperty();
    mask->Enabled = true;
    mask->Mask().SetSize(ASide, ASide);
    for (int32_t r = 0; r < ASide; ++r)
      for (int32_t k = 0; k < ASide; ++k) mask->Mask().SetItem(r, k, 1);
    mask->Priority = APriority;
    mask->Options = AOptions;
    mask->TestTypeOption = cttoPriority;
    mask->TestPriorityOption = ctpoGreater;
    return c;
  }
  // The cells (column, row) whose lists hold the object's interface.
  std::set<std::pair<int32_t, int32_t>> Held(const TXGameObject* AObject) const {
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t r = 0; r < World.Height(); ++r)
      for (int32_t c = 0; c < World.Width(); ++c)
        for (const TXCollisionInterface* i : World.CellInterfaces(*World.GetCell(r, c)))
          if (i == AObject->CollisionInterface()) out.insert({c, r});
    return out;
  }
  // The square of cells of the side around the cell of a point.
  std::set<std::pair<int32_t, int32_t>> Square(const TAffineVector& AAt, int32_t AHalf) const {
    const TXCellPoint at = World.WorldToCell(AAt);
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t r = at.Y - AHalf; r <= at.Y + AHalf; ++r)
      for (int32_t c = at.X - AHalf; c <= at.X + AHalf; ++c) out.insert({c, r});
    return out;
  }

  TXWorld World{32, 32};  // 16 x 16 units around the middle
  TXCollisionMask Dot{1, 1};
  TXCollisionInterface Walker;  // a unit's test of the cells, standing nowhere
};

TEST_F(GameObjectStandingTest, AnObjectHoldsItsCellsFromItsMakingAndTakesThemAlongWhenItMoves) {
  Dot.SetItem(0, 0, 1);
  const TAffineVector at{1.1f, 0, -2.1f}, later{-3.2f, 0, 2.6f};
  TTestClass& huts = Footprint("Hut", 3, 40, coWrite);
  TXGameObject* hut = Make(huts, at);
  ASSERT_TRUE(hut->HasOwnCollisionInterface());
  EXPECT_TRUE(hut->CollisionInterface()->Standing());
  EXPECT_EQ(Held(hut), Square(at, 1));
  const TXCellPoint cell = World.WorldToCell(at);
  EXPECT_FALSE(Walker.TestMaskAtCell(cell.X + 1, cell.Y - 1));
  EXPECT_TRUE(Walker.TestMaskAtCell(cell.X + 2, cell.Y));
  // Moved, it leaves its old cells free and holds the new ones.
  hut->Position()->SetPoint(later.X, later.Y, later.Z);
  EXPECT_EQ(Held(hut), Square(later, 1));
  EXPECT_TRUE(Walker.TestMaskAtCell(cell.X, cell.Y));

  // An interface that only tests holds nothing; neither does a child object.
  TXGameObject* scout = Make(Footprint("Scout", 1, 10, coTest), at);
  EXPECT_TRUE(scout->HasOwnCollisionInterface());
  EXPECT_TRUE(Held(scout).empty());
  TXGameObject* shed = MakeObject(*hut, Players.GetPlayer(0), huts.Set, {0.5f, 0, 0});
  EXPECT_FALSE(shed->TopLevel());
  EXPECT_FALSE(shed->HasOwnCollisionInterface());

  // A writing unit keeps its cell when it steps onto a cell its priority does not pass.
  TXGameObject* cart = Make(Footprint("Cart", 1, 10, coTest | coWrite), {0.1f, 0, 0.1f});
  EXPECT_EQ(Held(cart), Square({0.1f, 0, 0.1f}, 0));
  const TXCellPoint wall = World.WorldToCell({1.1f, 0, 0.1f});
  World.SetCellCode(wall.Y, wall.X, 20);
  cart->Position()->SetPoint(1.1f, 0, 0.1f);
  EXPECT_EQ(Held(cart), Square({0.1f, 0, 0.1f}, 0));
  cart->Position()->SetPoint(-0.9f, 0, 0.1f);
  EXPECT_EQ(Held(cart), Square({-0.9f, 0, 0.1f}, 0));

  // Freed, an object leaves the grid.
  delete hut;
  delete cart;
  for (int32_t r = 0; r < World.Height(); ++r)
    for (int32_t c = 0; c < World.Width(); ++c) EXPECT_TRUE(World.CellInterfaces(*World.GetCell(r, c)).empty()) << c << "," << r;
  delete scout;
}

TEST_F(GameObjectStandingTest, AReadRecordLeavesTheObjectInTheCellsAndSectorsOfItsStoredPlace) {
  // Each row: where the object is made before its record is read, the stored placement and the
  // scale of the stored interface's footprint.
  struct TRow {
    const char* Name;
    TAffineVector MadeAt, At, Direction, Up, Scale;
    float MaskScale = 1;
  };
  const TRow rows[] = {
      {"the record holds what the making set", {2.3f, 0, -4.1f}, {2.3f, 0, -4.1f}, {0, 0, 1}, {0, 1, 0}, {1, 1, 1}},
      {"moved into other cells and sectors", {2.3f, 0, -4.1f}, {-5.7f, 0, 6.2f}, {0, 0, 1}, {0, 1, 0}, {1, 1, 1}},
      {"turned and scaled in place", {2.3f, 0, -4.1f}, {2.3f, 0, -4.1f}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}},
      {"tilted and moved", {2.3f, 0, -4.1f}, {6.4f, 0, -1.3f}, {0, 0, 1}, {0.6f, 0.8f, 0}, {1, 1, 1}},
      // The placement is the one the making set, but the stored interface stands with a larger footprint.
      {"the interface scaled in place", {2.3f, 0, -4.1f}, {2.3f, 0, -4.1f}, {0, 0, 1}, {0, 1, 0}, {1, 1, 1}, 2},
  };
  TTestClass& huts = Footprint("Hut", 3, 40, coWrite);
  auto sectors = [](TXGameObject* AObject) {
    auto* child = dynamic_cast<TXSpaceChild*>(AObject->SpaceChild());
    return child ? std::set<TXSpaceSector*>(child->Sectors().begin(), child->Sectors().end()) : std::set<TXSpaceSector*>{};
  };
  auto bits = [](const TKVRCoordinates* ACoordinates) {
    std::array<uint32_t, 4> out{};
    std::memcpy(out.data(), &ACoordinates->AsVector(), sizeof out);
    return out;
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The stored object is placed through the ordinary notices.
    // A row keeping the made axes and scale leaves them as the making set them, bit for bit: the
    // read object then holds the record's placement already.
    TXGameObject* stored = Make(huts, row.At);
    const auto differs = [](const TAffineVector& A, const TAffineVector& B) { return A.X != B.X || A.Y != B.Y || A.Z != B.Z; };
    if (differs(row.Scale, {1, 1, 1})) stored->Scale()->SetVector(row.Scale.X, row.Scale.Y, row.Scale.Z);
    if (differs(row.Direction, {0, 0, 1})) stored->Direction()->SetVector(row.Direction.X, row.Direction.Y, row.Direction.Z);
    if (differs(row.Up, {0, 1, 0})) stored->Up()->SetVector(row.Up.X, row.Up.Y, row.Up.Z);
    if (row.MaskScale != 1) {
      TXCollisionInterface& intf = *stored->CollisionInterface();
      intf.ScaleFactor = row.MaskScale;
      intf.TransformMaskOptions |= tmoScale;
      stored->Position()->SetPoint(row.At.X, row.At.Y, row.At.Z);
      ASSERT_NE(Held(stored), Square(row.At, 1));
    }
    TMemoryStream record;
    stored->SaveRecord(&record);
    record.SetPosition(0);
    TXGameObject* read = Make(huts, row.MadeAt);
    ASSERT_TRUE(read->LoadRecord(&record));
    for (auto [mine, theirs] : {std::pair{read->Direction(), stored->Direction()}, {read->Up(), stored->Up()},
                                {read->Position(), stored->Position()}, {read->Scale(), stored->Scale()}})
      EXPECT_EQ(bits(mine), bits(theirs));
    if (row.MaskScale == 1) EXPECT_EQ(Held(read), Square(row.At, 1));
    EXPECT_EQ(Held(read), Held(stored));
    EXPECT_FALSE(sectors(read).empty());
    EXPECT_EQ(sectors(read), sectors(stored));
    delete read;
    delete stored;
  }
}

TEST_F(GameObjectStandingTest, AGroundedObjectReadWhereItWasMadeEndsAsTheStoredOne) {
  // A map's objects are made at their stored place, put on the ground there, and then read from
  // their records. Each row: the height the stored object keeps (on the ground, or set off it
  // directly), whether the object read lets its ground placement go before its record is read
  // (as a new step would), and the height it must end at.
  struct TRow {
    const char* Name;
    bool StoredOffGround, ReadLetsGo, EndsOnGround;
  };
  const TAffineVector at{2.3f, 0, -4.1f};
  const TRow rows[] = {
      {"stored on the ground", false, false, true},
      {"stored off the ground: the placed object keeps the record's height", true, false, false},
      {"stored off the ground, placement let go: the record's notice puts it down", true, true, true},
  };
  TTestClass& huts = Footprint("Hut", 3, 40, coWrite);
  TXOffsetProperty* o = huts.Set.OffsetProperty();
  o->Enabled = true;
  o->AutoOffset = true;
  o->OffsetCollideOption = ocoTerrain;
  auto sectors = [](TXGameObject* AObject) {
    auto* child = dynamic_cast<TXSpaceChild*>(AObject->SpaceChild());
    return child ? std::vector<TXSpaceSector*>(child->Sectors().begin(), child->Sectors().end())
                 : std::vector<TXSpaceSector*>{};
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TXGameObject* stored = Make(huts, at);
    const float ground = Y(stored);
    ASSERT_NEAR(ground, 0.5f * at.X, 1e-4f) << "on the sloping ground";
    if (row.StoredOffGround) stored->SetPositionDirect({at.X, 3, at.Z});
    TMemoryStream record;
    stored->SaveRecord(&record);
    record.SetPosition(0);
    TXGameObject* read = Make(huts, stored->Position()->GetAsAffineVector());
    ASSERT_TRUE(read->GroundPlaced);
    if (row.ReadLetsGo) {
      read->SetPositionDirect(stored->Position()->GetAsAffineVector());
      read->GroundPlaced = false;
    }
    ASSERT_TRUE(read->LoadRecord(&record));
    EXPECT_FLOAT_EQ(Y(read), row.EndsOnGround ? ground : 3.0f);
    // Filed and standing as the object made there and placed by its notices.
    EXPECT_EQ(Held(read), Square(at, 1));
    EXPECT_EQ(Held(read), Held(stored));
    EXPECT_FALSE(sectors(read).empty());
    EXPECT_EQ(sectors(read), sectors(stored));
    const TXCollisionInterface& mine = *read->CollisionInterface();
    const TXCollisionInterface& theirs = *stored->CollisionInterface();
    EXPECT_TRUE(mine.Standing());
    EXPECT_EQ(mine.Rotate, theirs.Rotate);
    EXPECT_EQ(mine.ScaleFactor, theirs.ScaleFactor);
    EXPECT_EQ(mine.TransformMaskOptions, theirs.TransformMaskOptions);
    EXPECT_EQ(mine.Options, theirs.Options);
    // Moved later, it takes its cells along.
    read->GroundPlaced = false;
    read->Position()->SetPoint(-5.7f, 0, 6.2f);
    EXPECT_EQ(Held(read), Square({-5.7f, 0, 6.2f}, 1));
    EXPECT_NE(sectors(read), sectors(stored));
    delete read;
    delete stored;
  }
}

TEST_F(GameObjectStandingTest, AReadObjectStandsInItsStoredCellsAndKeepsStandingWhereItMovesNext) {
  // Each row: a kind of class whose read record turns and moves the object; the direction notice
  // leaves its stand to the position notice for some and stands itself for others.
  enum TKind { kPlain, kGrounded, kTurningMask, kRegionSectors };
  const std::pair<const char*, TKind> rows[] = {{"plain", kPlain},
                                                {"put on the ground", kGrounded},
                                                {"with a mask that turns", kTurningMask},
                                                {"among sectors of AI regions", kRegionSectors}};
  const TAffineVector madeAt{2.3f, 0, -4.1f}, at{-5.7f, 0, 6.2f}, later{4.6f, 0, 3.3f};
  for (const auto& [name, kind] : rows) {
    SCOPED_TRACE(name);
    TTestClass& huts = Footprint("Hut", 3, 40, coWrite);
    if (kind == kGrounded) {
      TXOffsetProperty* o = huts.Set.OffsetProperty();
      o->Enabled = true;
      o->AutoOffset = true;
      o->OffsetCollideOption = ocoTerrain;
    }
    if (kind == kTurningMask) huts.Set.CollisionMaskProperty()->TransformMaskOptions |= tmoRotate;
    if (kind == kRegionSectors)
      for (int32_t r = 0; r < Partition.Rows(); ++r)
        for (int32_t c = 0; c < Partition.Columns(); ++c) Partition.GetSector(c, r)->SetAIRegionCount(1);
    TXGameObject* stored = Make(huts, at);
    stored->Direction()->SetVector(1, 0, 0);
    TMemoryStream record;
    stored->SaveRecord(&record);
    record.SetPosition(0);
    TXGameObject* read = Make(huts, madeAt);
    ASSERT_TRUE(read->LoadRecord(&record));
    EXPECT_EQ(Held(read), Square(at, 1));
    EXPECT_EQ(Held(read), Held(stored));
    EXPECT_EQ(Y(read), Y(stored));
    if (kind == kGrounded) EXPECT_NEAR(Y(read), 0.5f * at.X, 1e-4f) << "on the sloping ground";
    delete stored;
    // Later moves take the cells along as for any object.
    read->Position()->SetPoint(later.X, later.Y, later.Z);
    EXPECT_EQ(Held(read), Square(later, 1));
    read->Direction()->SetVector(0, 0, 1);
    EXPECT_EQ(Held(read), Square(later, 1));
    delete read;
    for (int32_t r = 0; r < Partition.Rows(); ++r)
      for (int32_t c = 0; c < Partition.Columns(); ++c) Partition.GetSector(c, r)->SetAIRegionCount(0);
  }
}

TEST_F(GameObjectPlacementTest, TheWaterAndTileQueriesUseTheSurfaceUnderTheObject) {
  Ground.HasWater = true;
  Ground.Water = 3;
  TTestClass& floats = Grounded();
  floats.Set.OffsetProperty()->OffsetCollideOption = ocoWater;
  TTestClass& wades = Grounded();
  wades.Set.OffsetProperty()->OffsetCollideOption = ocoTerrainWater;
  EXPECT_FLOAT_EQ(Y(Make(floats, {10, 0, 0})), 3);
  EXPECT_FLOAT_EQ(Y(Make(wades, {2, 0, 0})), 3);
  TXGameObject* high = Make(wades, {10, 0, 0});
  EXPECT_FLOAT_EQ(Y(high), 5);
  EXPECT_FLOAT_EQ(high->GetDepthUnderWater(), -2);
  EXPECT_FALSE(high->GetPositionInWater());
  TXGameObject* low = Make(Grounded(), {2, 0, 0});
  EXPECT_TRUE(low->GetPositionInWater());
  Ground.HasWater = false;
  EXPECT_FLOAT_EQ(low->GetDepthUnderWater(), -1);
  // The tile block is asked for at the object's scene X and Z.
  low->SetPositionDirect({7.5f, 4, 3.5f});
  EXPECT_EQ(low->GetTileInPosition(), 703);
}

TEST_F(GameObjectPlacementTest, PlateauFlattensAroundTheObjectAndPutsItOnTheResult) {
  TTestClass& c = Grounded();
  TXOffsetProperty* o = c.Set.OffsetProperty();
  o->AutoExt = true;
  o->AutoPlateauTerrain = true;
  o->AutoPlateauTerrainRadius = 2;
  TXGameObject* obj = Make(c, {4, 0, 0});
  EXPECT_FLOAT_EQ(obj->GetPlateauRadius(), 2);
  EXPECT_EQ(Ground.Flattened, 1);
  EXPECT_EQ(Ground.Smoothed, 10);
  // The ground within two vertices now lies at the object's height (2 at x = 4).
  EXPECT_FLOAT_EQ(Ground.GetHeight(5, 0), 2);
  EXPECT_FLOAT_EQ(Ground.GetHeight(6, 0), 2);
  EXPECT_FLOAT_EQ(Ground.GetHeight(7, 0), 3.5f);
  EXPECT_FLOAT_EQ(Y(obj), 2);
}

TEST_F(GameObjectPlacementTest, NormalisingTurnsTheUpAxisToTheSlope) {
  TTestClass& c = Grounded();
  c.Set.OffsetProperty()->AutoExt = true;
  c.Set.OffsetProperty()->AutoNormalizeTerrain = true;
  TXGameObject* o = Make(c, {1.3f, 0, 0.2f});
  TVector4f up;
  o->GetAbsoluteUp(up);
  // The ground's normal: (-0.5, 1, 0) normalised.
  const float n = 1 / std::sqrt(1.25f);
  EXPECT_NEAR(up.X, -0.5f * n, 1e-5);
  EXPECT_NEAR(up.Y, n, 1e-5);
  EXPECT_NEAR(up.Z, 0, 1e-5);
  EXPECT_TRUE(o->GroundPlaced);
}

TEST_F(GameObjectPlacementTest, DirectionUpAnglesSnapToTheirStep) {
  TTestClass& c = Classes.emplace_back("Tree");
  TXDirectionUpProperty* p = c.Set.DirectionUpProperty();
  p->Enabled = true;
  p->RandomTurnAngle = true;
  p->DeltaTurnAngle = 90;
  std::set<int> seen;
  SetRandSeed(7);
  for (int i = 0; i < 40; ++i) {
    TXGameObject* o = Make(c, {0, 0, 0});
    const int a = int(std::lround(o->TurnAngle()));
    seen.insert(((a % 360) + 360) % 360);
    delete o;
  }
  for (int a : seen) EXPECT_EQ(a % 90, 0) << a;
  EXPECT_GT(seen.size(), 1u);
  // A step that rounds to 0 snaps nothing (and divides by nothing).
  p->DeltaTurnAngle = 0.3f;
  seen.clear();
  for (int i = 0; i < 20; ++i) {
    TXGameObject* o = Make(c, {0, 0, 0});
    seen.insert(int(std::lround(o->TurnAngle())));
    delete o;
  }
  EXPECT_GT(seen.size(), 5u);
  // A default angle of 0 leaves the default orientation.
  p->RandomTurnAngle = false;
  p->DefaultDirection = {1, 0, 0, 0};
  TXGameObject* o = Make(c, {0, 0, 0});
  EXPECT_FLOAT_EQ(o->Direction()->GetAsAffineVector().X, 1);
  EXPECT_FLOAT_EQ(o->TurnAngle(), 0);
}

TEST_F(GameObjectPlacementTest, ScaleAndDispersion) {
  TTestClass& c = Classes.emplace_back("Bush");
  TXScaleProperty* s = c.Set.ScaleProperty();
  s->Enabled = true;
  s->DefaultScale = {2, 2, 2};
  s->RandomScale = true;
  s->MinScaleFactor = s->MaxScaleFactor = 3;
  s->DefaultScaleFactor = 1.5f;
  TXGameObject* equal = Make(c, {0, 0, 0});
  EXPECT_FLOAT_EQ(equal->Scale()->GetAsAffineVector().Y, 3);
  s->RandomScale = false;
  s->DefaultScaleFactor = 0;
  EXPECT_FLOAT_EQ(Make(c, {0, 0, 0})->Scale()->GetAsAffineVector().X, 0);
  s->RandomScale = true;
  s->MinScaleFactor = 2;
  for (int i = 0; i < 10; ++i) {
    const float y = Make(c, {0, 0, 0})->Scale()->GetAsAffineVector().Y;
    EXPECT_GE(y, 4);
    EXPECT_LT(y, 6);
  }
  // A dispersion of 0 degrees puts the new Up at minus the old one (its old-Up share is -cos a).
  TTestClass& d = Classes.emplace_back("Leaning");
  TXDispersitionProperty* p = d.Set.DispersitionProperty();
  p->Enabled = true;
  p->MaxDispersition = 10;
  p->DefaultDispersition = 0;
  EXPECT_FLOAT_EQ(Make(d, {0, 0, 0})->Up()->GetAsAffineVector().Y, -1);
  p->DefaultDispersition = 90;
  const TAffineVector up = Make(d, {0, 0, 0})->Up()->GetAsAffineVector();
  EXPECT_NEAR(up.Y, 0, 1e-6);
}

TEST_F(GameObjectPlacementTest, RelativeQuartersAndAngles) {
  TTestClass& c = Classes.emplace_back("Guard");
  TXGameObject* self = Make(c, {0, 0, 0});  // faces +X
  TXGameObject* other = Make(c, {0, 0, 0});
  EXPECT_EQ(self->RelativeQuarter(other), rqFront);
  const struct {
    TAffineVector At;
    TXRelativeQuarter Quarter;
  } cases[] = {{{5, 0, 1}, rqFront}, {{-5, 0, 1}, rqBack}, {{0, 0, 5}, rqRight}, {{0, 0, -5}, rqLeft}};
  for (const auto& k : cases) {
    other->Position()->SetAsAffineVector(k.At);
    EXPECT_EQ(self->RelativeQuarter(other), k.Quarter) << k.At.X << " " << k.At.Z;
  }
  other->Position()->SetPoint(5, 0, 2);  // about 22 degrees off ahead
  EXPECT_EQ(self->RelativeQuarterFOV(other, 60), rqFront);
  EXPECT_NE(self->RelativeQuarterFOV(other, 30), rqFront);
  EXPECT_EQ(self->RelativePosition(other), 1);
  other->TurnBy(90);
  EXPECT_NEAR(self->RelativeAngle(other), 90, 1e-3);
  EXPECT_FLOAT_EQ(self->RelativeAngle(nullptr), 0);
  // Turning to the map's centre: an object standing with its Direction axis upright turns about it.
  self->Direction()->SetVector(0, 1, 0);
  self->Up()->SetVector(0, 0, -1);
  ASSERT_NEAR(self->GetTransformedVirtualDirection().X, 1, 1e-5);
  self->Position()->SetPoint(10, 0, 10);
  self->DirectToCenter();
  const TAffineVector f = self->GetTransformedVirtualDirection();
  EXPECT_NEAR(f.X, -std::sqrt(0.5), 1e-4);
  EXPECT_NEAR(f.Z, -std::sqrt(0.5), 1e-4);
}

// What the notify state saw of the two registers.
int32_t GRegisters[2] = {0, 0};
void NoteRegister(int32_t AIndex, int32_t AValue) {
  if (AIndex >= 0 && AIndex < 2) GRegisters[AIndex] = AValue;
}

TEST_F(GameObjectPlacementTest, AnObjectStandsOnTheMeshOfACollidedObjectAndTellsItsNotifyState) {
  // A floor of one square at height 1, two units each way, from an actor file.
  test::TModelFolder folder;
  folder.Write("floor.obj", "v -2 1 -2\nv 2 1 -2\nv 2 1 2\nv -2 1 2\nf 1 3 2\nf 1 4 3\n");
  folder.Write("floor.lod",
               "section.begin\n Direction.Z = 1\n Up.Y = 1\n ActorList.Items.[0] : struct.begin\n  Name = S\n"
               "  LODList.Items.[0] : struct.begin\n   DistanceMin = 0\n   DistanceMax = 99\n"
               "   MeshObjects.LoadFromFile = floor.obj\n  struct.end\n struct.end\nsection.end\n");
  TXMeshObjectsLibrary meshes;
  TXLODActor actor;
  actor.MeshObjectsLibrary = &meshes;
  actor.LoadFromFile("floor.lod");
  TEditableGround flat{16, [](int32_t, int32_t) { return 0.0f; }};
  Project.Terrain = &flat;
  IntRegisterWriterSlot() = NoteRegister;

  TTestClass& floorClass = Classes.emplace_back("Floor");
  TXCollisionMeshProperty* fm = floorClass.Set.CollisionMeshProperty();
  fm->Enabled = fm->Detection = fm->RayCastIntersect = true;
  fm->BoundingMode = cbmSphere;
  fm->BoundingData = cbdCustom;
  fm->CustomBoundingSphere = 2;
  fm->RayCastNotifyState = "Stepped";
  test::AddNotingState(floorClass.Set, "Stepped");
  TTestClass& walker = Grounded();
  TXCollisionMeshProperty* wm = walker.Set.CollisionMeshProperty();
  wm->Enabled = wm->Detection = true;
  wm->BoundingMode = cbmSphere;
  wm->BoundingData = cbdCustom;
  wm->CustomBoundingSphere = 0.5f;

  TXGameObject* floor = MakeObject(Partition, Players.GetPlayer(0), floorClass.Set, {0, 0, 0});
  floor->SetLODActor(&actor);
  TXGameObject* w = Make(walker, {9, 0, 0});
  test::Notes().clear();
  // Walking onto the floor: the collision begins after the move, so this step stays on the ground.
  w->GroundPlaced = false;
  w->Position()->SetPoint(1, 0.9f, 0);
  EXPECT_FLOAT_EQ(Y(w), 0);
  EXPECT_EQ(w->RayCastCollidedCount, 1);
  EXPECT_EQ(floor->RayCastCollidedCount, 0);
  // The next step stands on the mesh and tells the floor's notify state who stepped on whom.
  w->GroundPlaced = false;
  w->Position()->SetPoint(1, 0.9f, 0.5f);
  EXPECT_FLOAT_EQ(Y(w), 1);
  EXPECT_EQ(test::Notes(), std::vector<std::string>{"Stepped"});
  EXPECT_EQ(GRegisters[0], floor->ScriptHandle());
  EXPECT_EQ(GRegisters[1], w->ScriptHandle());
  // Leaving the floor ends the count.
  w->Position()->SetPoint(9, 0, 0);
  EXPECT_EQ(w->RayCastCollidedCount, 0);
  IntRegisterWriterSlot() = nullptr;
  delete floor;
}

TEST_F(GameObjectPlacementTest, TheBoundingBoxTurnsAndScalesWithTheObjectAndTakesInItsChildren) {
  // A bar from x = -3 to 1, half a unit thick.
  test::TModelFolder folder;
  folder.Write("bar.obj", "v -3 0 -0.5\nv 1 0 -0.5\nv 1 1 0.5\nv -3 1 0.5\nf 1 3 2\nf 1 4 3\n");
  folder.Write("bar.lod",
               "section.begin\n Direction.Z = 1\n Up.Y = 1\n ActorList.Items.[0] : struct.begin\n  Name = S\n"
               "  LODList.Items.[0] : struct.begin\n   DistanceMin = 0\n   DistanceMax = 99\n"
               "   MeshObjects.LoadFromFile = bar.obj\n  struct.end\n struct.end\nsection.end\n");
  TXMeshObjectsLibrary meshes;
  TXLODActor actor;
  actor.MeshObjectsLibrary = &meshes;
  actor.LoadFromFile("bar.lod");
  TTestClass& plain = Classes.emplace_back("Bar");
  TXGameObject* o = Make(plain, {10, 0, 10});
  o->SetLODActor(&actor);
  auto expectBox = [](TXGameObject* AObject, bool AScaled, const TAffineVector& AMin, const TAffineVector& AMax) {
    TAxisAlignedBox box;
    if (AScaled)
      AObject->AxisAlignedBoundingBox(box);
    else
      AObject->AxisAlignedBoundingBoxUnscaled(box);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(box.MinCorner[i], AMin[i], 1e-4f) << "min " << i;
      EXPECT_NEAR(box.MaxCorner[i], AMax[i], 1e-4f) << "max " << i;
    }
  };
  // The box stays relative to the position.
  expectBox(o, true, {-3, 0, -0.5f}, {1, 1, 0.5f});
  // Doubled and turned a quarter about the up axis: the bar lies along Z.
  o->Scale()->SetVector(2, 2, 2);
  o->Direction()->SetVector(1, 0, 0);
  expectBox(o, false, {-3, 0, -0.5f}, {1, 1, 0.5f});
  TAxisAlignedBox turned;
  o->AxisAlignedBoundingBox(turned);
  EXPECT_NEAR(turned.MaxCorner.X - turned.MinCorner.X, 2, 1e-4f);
  EXPECT_NEAR(turned.MaxCorner.Y - turned.MinCorner.Y, 2, 1e-4f);
  EXPECT_NEAR(turned.MaxCorner.Z - turned.MinCorner.Z, 8, 1e-4f);
  EXPECT_NEAR(std::max(std::fabs(turned.MinCorner.Z), std::fabs(turned.MaxCorner.Z)), 6, 1e-4f);
  // A child object four units ahead grows the unscaled box by its own box in its frame.
  o->Scale()->SetVector(1, 1, 1);
  o->Direction()->SetVector(0, 0, 1);
  TXGameObject* child = MakeObject(*o, Players.GetPlayer(0), plain.Set, {0, 0, 4});
  child->SetLODActor(&actor);
  expectBox(o, false, {-3, 0, -0.5f}, {1, 1, 4.5f});
  // Bit for bit, each axis of the turned box sums over the rows the smaller and the larger of the
  // entry times the two corners, as std::min and std::max pick them: an infinite entry times the
  // bar's zero bottom is a NaN, which the comparison keeps or drops by its argument order.
  TAxisAlignedBox unscaled;
  o->AxisAlignedBoundingBoxUnscaled(unscaled);
  const float inf = std::numeric_limits<float>::infinity();
  const TMatrix4f matrices[] = {
      {{{0.6f, 0, -0.8f, 0}, {0, 1, 0, 0}, {0.8f, 0, 0.6f, 0}, {10, 0, 10, 1}}},
      {{{-2, 0.1f, 0, 0}, {0.3f, -0.0f, 1e-20f, 0}, {0, 0.7f, -3, 0}, {1, 2, 3, 1}}},
      {{{1, 0, 0, 0}, {inf, 1, -inf, 0}, {-0.0f, -1, 1, 0}, {0, 0, 0, 1}}},
  };
  for (const TMatrix4f& m : matrices) {
    o->SetLocalMatrix(m);
    TAxisAlignedBox expected;
    for (int j = 0; j < 3; ++j) {
      float lo = 0, hi = 0;
      for (int i = 0; i < 3; ++i) {
        const float a = m[i][j] * unscaled.MinCorner[i], b = m[i][j] * unscaled.MaxCorner[i];
        lo += std::min(a, b);
        hi += std::max(a, b);
      }
      expected.MinCorner[j] = lo;
      expected.MaxCorner[j] = hi;
    }
    TAxisAlignedBox box;
    o->AxisAlignedBoundingBox(box);
    EXPECT_EQ(std::memcmp(&box, &expected, sizeof(box)), 0) << m[0][0] << " " << m[1][0];
  }
}

}  // namespace
}  // namespace kvr
