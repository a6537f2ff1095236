// The formation grid: fills per format, the full rebuild's carry-over and priority insertion,
// defragmentation, mirrors, the nearest-member search, the layout by position and the grid record.
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "tests/world/groups/GroupsFixture.h"

namespace kvr::test {
namespace {

struct TFillCase {
  const char* name;
  TXGridFormat format;
  int32_t members, columns;
  int32_t gridCols, rows;
  std::vector<std::string> slots;  // per member "row,column"
};

class GridFill : public ::testing::TestWithParam<TFillCase> {};

TEST_P(GridFill, PlacesMembersByFormat) {
  const TFillCase& c = GetParam();
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(c.members);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetFormat(c.format);
  grid.SetColumns(c.columns);
  grid.Update();
  EXPECT_EQ(grid.GridCols(), c.gridCols);
  EXPECT_EQ(grid.GridRows(), c.rows);
  EXPECT_EQ(Slots(*g), c.slots);
  EXPECT_FALSE(grid.GetGridChanged());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GridFill,
    ::testing::Values(
        // Each rank from both ends toward the centre: the last rank keeps its gap in the middle.
        TFillCase{"Line8In3", gfLine, 8, 3, 3, 3, {"0,2", "0,0", "0,1", "1,2", "1,0", "1,1", "2,2", "2,0"}},
        // Only the slots whose row + column is even; Ceil(10 / 3) = 4 rows, the last one empty.
        TFillCase{"Chess5In3", gfChess, 5, 3, 3, 4, {"0,0", "0,2", "1,1", "2,0", "2,2"}},
        // More columns than members: the grid shrinks to 3 columns; the wedge's truncating quotient
        // gives 2 rows.
        TFillCase{"Wedge5For3", gfWedge, 3, 5, 3, 2, {"0,1", "1,0", "1,2"}},
        TFillCase{"LineShrinks", gfLine, 2, 6, 2, 1, {"0,1", "0,0"}}),
    [](const ::testing::TestParamInfo<TFillCase>& i) { return std::string(i.param.name); });

TEST(GameObjectsGrid, StaticRebuildLeavesEverySlotEmpty) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(4);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetColumns(2);
  grid.Update();
  grid.SetFormat(gfStatic);
  grid.Update();
  EXPECT_EQ(grid.GridRows(), 2);  // a static grid keeps its rank count
  EXPECT_EQ(Slots(*g), std::vector<std::string>(4, "-"));
}

TEST(GameObjectsGrid, PrioritiesMoveMembersForward) {
  TGroupsWorld w;
  TGroupClass p200(200), p300(300), p600(600);
  // 600: the middle rank (3 div 2 = 1), displacing the first lower member from the centre out.
  // 200: the front rank from the centre out.
  {
    TXGroup* g = w.NewGroup();
    for (int32_t i = 0; i < 9; ++i)
      g->AddGameObject(w.Object(w.P(), i == 7 ? p200.Set : i == 8 ? p600.Set : w.Plain.Set, 10 + i));
    g->GameObjectsGrid().SetColumns(3);
    g->GameObjectsGrid().Update();
    const std::vector<std::string> s = Slots(*g);
    EXPECT_EQ(s[8], "1,1");
    EXPECT_EQ(s[5], "2,1");  // displaced into the slot the 600 left
    EXPECT_EQ(s[7], "0,1");
    EXPECT_EQ(s[2], "2,0");
  }
  // With the front rank all of higher priority, a 200 goes on to rank 1 from the outside in.
  {
    TXGroup* g = w.NewGroup();
    for (int32_t i = 0; i < 9; ++i) g->AddGameObject(w.Object(w.P(), i < 3 ? p300.Set : i == 8 ? p200.Set : w.Plain.Set, 30 + i));
    g->GameObjectsGrid().SetColumns(3);
    g->GameObjectsGrid().Update();
    const std::vector<std::string> s = Slots(*g);
    EXPECT_EQ((std::vector<std::string>{s[0], s[1], s[2]}), (std::vector<std::string>{"0,2", "0,0", "0,1"}));
    EXPECT_EQ(s[8], "1,0");
    EXPECT_EQ(s[4], "2,1");
  }
  // Without priorities the fill stays as it is.
  {
    TXGroup* g = w.NewGroup();
    for (int32_t i = 0; i < 3; ++i) g->AddGameObject(w.Object(w.P(), i == 2 ? p600.Set : w.Plain.Set, 50 + i));
    g->GameObjectsGrid().SetUsePriorities(false);
    g->GameObjectsGrid().SetColumns(1);
    g->GameObjectsGrid().Update();
    EXPECT_EQ(Slots(*g), (std::vector<std::string>{"0,0", "1,0", "2,0"}));
  }
}

// Each member's position counted over occupied slots only (holes and empty ranks do not count).
std::map<TXGameObject*, std::pair<int32_t, int32_t>> Compacted(const TXGameObjectsGrid& grid) {
  std::map<TXGameObject*, std::pair<int32_t, int32_t>> out;
  int32_t k = 0;
  for (const TXGridGameObjectMap& row : grid.GridMapDirect()) {
    int32_t j = 0;
    for (TXGameObject* o : row)
      if (o) out[o] = {j++, k};
    if (j > 0) ++k;
  }
  return out;
}

TEST(GameObjectsGrid, FullRebuildKeepsCompactedPositions) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(8);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetColumns(3);
  grid.Update();
  grid.MirrorColumns();
  const std::vector<std::string> mirrored = Slots(*g);
  EXPECT_EQ(mirrored[0], "0,0");
  EXPECT_EQ(mirrored[7], "2,2");
  grid.Rebuild(gfLine, 3);
  EXPECT_EQ(Slots(*g), mirrored);

  // Closing the side hole of the last rank moves a member; the full rebuild that follows keeps the
  // defragmented arrangement through the compacted positions.
  grid.DefragModes = GridDefragMode(gdmHoleHorizontal);
  grid.Update();
  EXPECT_TRUE(grid.GridAfterDefrag);
  EXPECT_EQ(grid.DefragModes, 0);
  EXPECT_EQ(Slots(*g)[6], "2,1");
  const auto before = Compacted(grid);
  grid.Update();
  EXPECT_FALSE(grid.GridAfterDefrag);
  EXPECT_EQ(Compacted(grid), before);
  EXPECT_EQ(Slots(*g)[6], "2,0");
}

TEST(GameObjectsGrid, RemovalAndTests) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(6);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetColumns(3);
  grid.Update();
  EXPECT_FALSE(grid.IsDefragmentationNeeded());
  EXPECT_FALSE(grid.IsDefragmentationNeededH());
  // Removing a member that is not in the map changes nothing.
  TXGameObject* stranger = w.Object(w.P(), w.Plain.Set, 99);
  grid.RemoveGameObject(stranger);
  EXPECT_FALSE(grid.GetGridChanged());
  EXPECT_FALSE(grid.IsGameObjectInRow(stranger, 0));
  // The member at (0, 2) leaves a front hole with a member behind it; closing the ranks fills it.
  TXGameObject* front = g->GetGameObject(0);
  grid.RemoveGameObject(front);
  EXPECT_TRUE(grid.GetGridChanged());
  EXPECT_EQ(grid.GetGameObject(0, 2), nullptr);
  EXPECT_TRUE(grid.IsDefragmentationNeeded());
  grid.UpdateRanks();
  EXPECT_EQ(grid.GetGameObject(0, 2), g->GetGameObject(3));
  EXPECT_TRUE(grid.IsGameObjectInRow(g->GetGameObject(3), 0));
  EXPECT_FALSE(grid.IsDefragmentationNeeded());
  // A hole in the middle of the front rank: one slot wide, and a side hole toward the centre.
  grid.RemoveGameObject(g->GetGameObject(2));
  EXPECT_EQ(grid.GetMaxHoleHorizontal(), 1);
  EXPECT_TRUE(grid.IsDefragmentationNeededH());
  grid.UpdateRanksH();
  EXPECT_FALSE(grid.IsDefragmentationNeededH());
  // The group's own removal of a member already out of the map; Update then rebuilds.
  g->RemoveGameObject(front);
  EXPECT_TRUE(grid.GetGridChanged());
  grid.Update();
  EXPECT_EQ(grid.BuildedGameObjectsCount(), 5);
  EXPECT_FALSE(grid.GetGridChanged());
  EXPECT_EQ(grid.GetGameObject(-1, 0), nullptr);
  EXPECT_EQ(grid.GetGameObject(0, 3), nullptr);
}

TEST(GameObjectsGrid, NearestMember) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(9);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.Initialize(3, 3);
  std::vector<TXGridGameObjectMap>& map = grid.GridMapDirect();
  TXGameObject* up = g->GetGameObject(0);
  TXGameObject* left = g->GetGameObject(1);
  TXGameObject* right = g->GetGameObject(2);
  map[0][1] = up;     // one rank ahead of (1, 1)
  map[1][0] = left;   // one column left
  map[1][2] = right;  // one column right
  // Equal distances along the row and the column: the one found along the row (left wins its tie).
  EXPECT_EQ(grid.GetNearestGameObject(1, 1, true, true), left);
  EXPECT_EQ(grid.GetNearestGameObject(1, 1, true, false), up);
  EXPECT_EQ(grid.GetNearestGameObject(1, 1, false, false), nullptr);
  // Outside the map: clamped only in a searched direction.
  EXPECT_EQ(grid.GetNearestGameObject(-5, 1, true, false), up);
  EXPECT_EQ(grid.GetNearestGameObject(-5, 1, false, true), nullptr);
  EXPECT_EQ(grid.GetNearestGameObject(1, 7, false, true), right);
}

TEST(GameObjectsGrid, RefusedRebuildChangesNothing) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(4);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetColumns(2);
  grid.Update();
  const std::vector<std::string> before = Slots(*g);
  w.Records.Playing = true;
  grid.SetColumns(4);
  grid.Update();
  EXPECT_EQ(Slots(*g), before);
  EXPECT_EQ(grid.GridCols(), 4);  // the request stands, the map is the old one
  EXPECT_TRUE(grid.GetGridChanged());
  w.Records.Replay([&] { grid.Update(); });
  EXPECT_EQ(grid.GridRows(), 1);
}

TEST(GameObjectsGrid, RebuildExtSortsByPosition) {
  TGroupsWorld w;
  TXGroup* g = w.NewGroup();
  // Facing +Z: the side axis runs to -X (the right side); the rank order runs against the facing.
  const TAffineVector at[4] = {{2, 0, 0}, {-2, 0, 5}, {-2, 0, 0}, {2, 0, 5}};
  for (int32_t i = 0; i < 4; ++i) g->AddGameObject(w.Object(w.P(), w.Plain.Set, 1 + i, at[i]));
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetColumns(2);
  grid.RebuildExt(0, 0, 0, 1);
  EXPECT_EQ(grid.GridCols(), 2);
  EXPECT_EQ(grid.GridRows(), 2);
  EXPECT_EQ(grid.GetGameObject(0, 0), g->GetGameObject(3));
  EXPECT_EQ(grid.GetGameObject(1, 0), g->GetGameObject(0));
  EXPECT_EQ(grid.GetGameObject(0, 1), g->GetGameObject(1));
  EXPECT_EQ(grid.GetGameObject(1, 1), g->GetGameObject(2));
  // TagFloat holds the last projection (on the negated facing).
  EXPECT_FLOAT_EQ(g->GetGameObject(1)->TagFloat, -5.0f);
}

TEST(GameObjectsGrid, RecordRoundTripAndDamage) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(3);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.SetFormat(gfChess);
  grid.SetColumns(2);
  grid.MinCols = 2;
  grid.MaxCols = 7;
  grid.Update();
  TMemoryStream a;
  grid.SaveToStream(&a);
  EXPECT_EQ(a.Size(), 4 + 4 + 1 + 1 + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 2 * 3 * 4);
  TXGroup* other = w.NewGroup();
  for (TXGameObject* m : std::vector<TXGameObject*>(g->Members())) other->AddGameObject(m);
  a.SetPosition(0);
  other->GameObjectsGrid().LoadFromStream(&a);
  EXPECT_EQ(other->GameObjectsGrid().MaxCols, 7);
  TMemoryStream b;
  other->GameObjectsGrid().SaveToStream(&b);
  EXPECT_EQ(Bytes(b), Bytes(a));

  // A slot naming no member (99) or a member met twice stays empty.
  auto record = [](int32_t cols, int32_t rows, std::vector<int32_t> slots) {
    auto s = std::make_unique<TMemoryStream>();
    TXPropertyWriter wr(*s);
    wr.Int(cols);
    wr.Int(rows);
    wr.Byte(gfLine);
    wr.Bool(false);
    wr.Int(3);
    wr.Int(cols);
    wr.Byte(gfLine);
    wr.Int(1);
    wr.Int(100);
    wr.Bool(true);
    wr.Bool(true);
    for (int32_t v : slots) wr.Int(v);
    s->SetPosition(0);
    return s;
  };
  auto s = record(3, 1, {99, 0, 0});
  other->GameObjectsGrid().LoadFromStream(s.get());
  EXPECT_EQ(other->GameObjectsGrid().GetGameObject(0, 0), nullptr);
  EXPECT_EQ(other->GameObjectsGrid().GetGameObject(0, 1), other->GetGameObject(0));
  EXPECT_EQ(other->GameObjectsGrid().GetGameObject(0, 2), nullptr);
  // Sizes the bytes cannot hold, or negative ones, raise before anything is allocated.
  for (auto [c, r] : {std::pair{65536, 65536}, std::pair{-1, 2}, std::pair{2, -3}, std::pair{0, 40000}}) {
    auto bad = record(c, r, {0});
    EXPECT_THROW(other->GameObjectsGrid().LoadFromStream(bad.get()), EReadError) << c << " x " << r;
  }
}

TEST(GameObjectsGrid, InitializeGuardsItsArguments) {
  TGroupsWorld w;
  TXGroup* g = w.GroupOf(5);
  TXGameObjectsGrid& grid = g->GameObjectsGrid();
  grid.Initialize(0, 2);  // rows below 1 count as 1
  EXPECT_EQ(grid.GridCols(), 5);
  EXPECT_EQ(grid.GridRows(), 1);
  grid.Initialize(2, -4);
  EXPECT_EQ(grid.GridCols(), 3);
  EXPECT_EQ(grid.GridRows(), 2);
}

}  // namespace
}  // namespace kvr::test
