/*
 * Checks the grid itself: that a map written to a stream comes back byte for byte, that lookups
 * outside the grid answer defaults, and that cached bounds, change notices, edit counts and proxy
 * counts follow the writes. A grid has one more vertex than cells on each axis, and the corner
 * cell in column c lifts vertex column Height - c, which several expected numbers rest on. Bounds
 * are cached per sector and built when asked for, so a test calls a getter first and then sees
 * which caches a write drops. Steps that share one grid depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TerrainFixtures.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRCustomObjects.h"
#include "terrain/XTerrainData.h"

using namespace kvr;
using namespace kvr::test;

namespace {

// A 2 x 2 map whose every field differs from its neighbours'.
struct TGoldenMap {
  // Row-major: vertex (r, c) is entry r * 3 + c, and cell i is (i / 2, i % 2).
  std::vector<float> Heights;
  std::vector<TCellBytes> Cells;
  TGoldenMap() {
    for (int i = 0; i < 9; ++i) Heights.push_back(0.25f * float(i) - 1.0f);
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = uint8_t(10 * i);
      TCellBytes c{{uint8_t(b + 1), uint8_t(b + 2), uint8_t(b + 3), uint8_t(b + 4)},
                   uint8_t(200 + i),
                   {uint8_t(i), 0, uint8_t(7 * i)},
                   {0.125f * float(i), 0.5f, 1.0f - 0.25f * float(i), 1.0f},
                   {int8_t(-i), int8_t(i), int8_t(2 * i), int8_t(3 - i)},
                   {uint8_t(i & 1), 0, 1, uint8_t(i >> 1)},
                   int8_t(i - 1),
                   uint8_t(100 + i),
                   int8_t(i == 2 ? 3 : -1),
                   int8_t(i - 2),
                   uint8_t(i & 1)};
      Cells.push_back(c);
    }
  }
  // Resize has to come first because it refills the records; called later it would wipe what the
  // setters stored.
  void Fill(TXTerrainData& d) const {
    d.Resize(2, 2);
    for (int r = 0; r <= 2; ++r)
      for (int c = 0; c <= 2; ++c) d.SetHeight(r, c, Heights[size_t(r * 3 + c)]);
    for (int i = 0; i < 4; ++i) {
      d.SetTile(i / 2, i % 2, TileOf(Cells[size_t(i)]));
      d.SetCorners(i / 2, i % 2, CornersOf(Cells[size_t(i)]));
    }
  }
  // Cells 1 and 3 have Changed set, but the stream is written with that byte at 0, so a copy is
  // cleared here and the map itself left alone.
  std::string Bytes(bool oldForm = false) const {
    std::vector<TCellBytes> written = Cells;
    for (TCellBytes& c : written) c.Changed = 0;
    return TerrainStreamBytes(2, 2, Heights, written, oldForm);
  }
};

// The grid is not const because writing changes it: the Changed marks are cleared.
std::string Written(TXTerrainData& d) {
  TStringStream s;
  d.WriteToStream(s);
  return s.DataString();
}

TEST(TerrainStream, WritesTheGoldenBytesAndReadsThemBack) {
  const TGoldenMap map;
  TXTerrainData d;
  map.Fill(d);
  EXPECT_EQ(Written(d), map.Bytes());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.GetCorners(i / 2, i % 2).Changed, 0) << "writing clears the mark";

  TXTerrainData back;
  TTerrainEvents ev;
  ev.Attach(back);
  TStringStream in(map.Bytes());
  back.ReadFromStream(in, false);
  EXPECT_EQ(in.Position(), int64_t(map.Bytes().size()));
  EXPECT_EQ(ev.Clears, 1);
  EXPECT_TRUE(ev.Cells.empty()) << "reading fires no cell events";
  ASSERT_EQ(back.Width(), 2);
  ASSERT_EQ(back.Height(), 2);
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 2; ++c) EXPECT_EQ(back.GetHeight(r, c), map.Heights[size_t(r * 3 + c)]);
  for (int i = 0; i < 4; ++i) {
    TXCornerRecord expected = CornersOf(map.Cells[size_t(i)]);
    // A read sets Changed to 1 although the stream holds 0 there.
    expected.Changed = 1;
    EXPECT_TRUE(SameTile(back.GetTile(i / 2, i % 2), TileOf(map.Cells[size_t(i)]))) << i;
    EXPECT_TRUE(SameCorners(back.GetCorners(i / 2, i % 2), expected)) << i;
  }
  // New heights and tiles make the cached bounds and the texture stale, so both must be dropped.
  // No cell notice was sent, so a listener has only OnClear to go by.
  EXPECT_FALSE(back.BoundsValid());
  EXPECT_TRUE(back.TextureDirty());
  EXPECT_EQ(Written(back), map.Bytes()) << "a read map writes the same bytes";
}

TEST(TerrainStream, OldFormTakesColourWhite) {
  const TGoldenMap map;
  TXTerrainData d;
  TStringStream in(map.Bytes(true));
  d.ReadFromStream(in, true);
  // The old form lacks the 3 padding bytes and the 16 colour bytes, 19 a cell. Stopping exactly at
  // the end shows that nothing was read in their place.
  EXPECT_EQ(in.Position(), int64_t(map.Bytes(true).size()));
  for (int i = 0; i < 4; ++i) {
    TXTileRecord expected = DefaultTileRecord();
    std::memcpy(expected.TileCodes, map.Cells[size_t(i)].Codes, 4);
    expected.TileVariant = map.Cells[size_t(i)].Variant;
    EXPECT_TRUE(SameTile(d.GetTile(i / 2, i % 2), expected)) << i;
    EXPECT_EQ(d.GetCorners(i / 2, i % 2).CliffVariant, map.Cells[size_t(i)].CliffVariant);
  }
}

// A read sizes its grid without filling the records it writes next: whatever a grid held before
// (at the size read, or emptied to 0 x 0 first, keeping its storage), every byte of every height,
// tile and corner record comes from the stream (or, in the old form, the colour white and padding
// 0), as a read into a new grid gives them.
TEST(TerrainStream, AReadLeavesNothingOfWhatTheGridHeldBefore) {
  const TGoldenMap map;
  struct TCase {
    const char* What;
    bool OldForm, EmptiedFirst;
  };
  for (const TCase& t : {TCase{"read over the same size", false, false}, TCase{"read after emptying", false, true},
                         TCase{"old form over the same size", true, false}, TCase{"old form after emptying", true, true}}) {
    TXTerrainData fresh;
    TStringStream first(map.Bytes(t.OldForm));
    fresh.ReadFromStream(first, t.OldForm);
    TXTerrainData d;
    d.Resize(2, 2);
    for (int r = 0; r <= 2; ++r)
      for (int c = 0; c <= 2; ++c) d.SetHeight(r, c, 77.0f);
    for (int i = 0; i < 4; ++i) {
      TXTileRecord tile;
      // Fills the padding bytes too, which assigning field by field might leave alone. A leftover
      // 0xA5, or 0x5A in the corners, then shows up in the memcmp below.
      std::memset(&tile, 0xA5, sizeof tile);
      d.SetTile(i / 2, i % 2, tile);
      TXCornerRecord corners;
      std::memset(&corners, 0x5A, sizeof corners);
      d.SetCorners(i / 2, i % 2, corners);
    }
    if (t.EmptiedFirst) d.Resize(0, 0);
    TStringStream in(map.Bytes(t.OldForm));
    d.ReadFromStream(in, t.OldForm);
    ASSERT_EQ(d.Width(), 2) << t.What;
    for (int r = 0; r <= 2; ++r)
      for (int c = 0; c <= 2; ++c) EXPECT_EQ(d.GetHeight(r, c), fresh.GetHeight(r, c)) << t.What;
    for (int i = 0; i < 4; ++i) {
      const TXTileRecord a = d.GetTile(i / 2, i % 2), b = fresh.GetTile(i / 2, i % 2);
      const TXCornerRecord x = d.GetCorners(i / 2, i % 2), y = fresh.GetCorners(i / 2, i % 2);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t.What << ": tile " << i;
      EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << t.What << ": corners " << i;
    }
    EXPECT_EQ(Written(d), Written(fresh)) << t.What;
  }
}

TEST(TerrainStream, DamagedStreamsRaiseBeforeAnythingChanges) {
  const std::string good = TGoldenMap().Bytes();
  auto header = [](int32_t w, int32_t h, size_t extra) {
    TByteWriter b;
    b.I32(w);
    b.I32(h);
    b.Bytes += std::string(extra, '\0');
    return b.Bytes;
  };
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool OldForm;
  };
  // The huge sizes overflow 32-bit arithmetic. 0x7FFFFFFF + 1 vertices no longer fit int32_t;
  // 0x40000000 x 0 has no cells but 0x40000001 heights, whose 4 bytes each wrap to just 4 and
  // would seem to fit in the 64 given. The old-form case drops the 19 bytes a cell that form does
  // without, and then one more, so it is a single byte short.
  const TCase cases[] = {
      {"empty", "", false},
      {"width only", good.substr(0, 4), false},
      {"heights cut", good.substr(0, 8 + 20), false},
      {"last record one byte short", good.substr(0, good.size() - 1), false},
      {"current form read as needing more than the old", good.substr(0, good.size() - 4 * 19 - 1), true},
      {"negative width", header(-1, 2, 200), false},
      {"negative height", header(2, -5, 200), false},
      {"huge width", header(0x7FFFFFFF, 1, 64), false},
      {"huge both", header(0x7FFFFFFF, 0x7FFFFFFF, 64), false},
      {"huge width, no cells", header(0x40000000, 0, 64), false},
  };
  for (const TCase& c : cases) {
    TXTerrainData d;
    TGoldenMap().Fill(d);
    TTerrainEvents ev;
    ev.Attach(d);
    TStringStream in(c.Bytes);
    EXPECT_THROW(d.ReadFromStream(in, c.OldForm), EReadError) << c.Name;
    // The stream stands at its start again after the failure, so a caller can still treat it as
    // unread.
    EXPECT_EQ(in.Position(), 0) << c.Name;
    EXPECT_EQ(ev.Clears, 0) << c.Name;
    EXPECT_EQ(d.Width(), 2) << c.Name;
    EXPECT_EQ(Written(d), good) << c.Name << ": the grid keeps the map it had";
  }
}

TEST(TerrainGrid, OutOfRangeAnswersDefaultsAndIgnoresSetters) {
  TXTerrainData d;
  d.Resize(4, 6);
  // 4 x 6 cells have 5 x 7 vertices, so (4, 6) is a vertex but not a cell: row 4 is valid for
  // SetHeight and outside for SetTile.
  d.SetHeight(4, 6, 2.5f);
  TTerrainEvents ev;
  ev.Attach(d);
  EXPECT_EQ(d.GetHeight(4, 6), 2.5f) << "the last vertex is in range";
  EXPECT_EQ(d.GetHeight(5, 0), 0.0f);
  d.SetHeight(5, 0, 1.0f);
  d.SetHeight(-1, 0, 1.0f);
  d.SetTile(4, 0, TXTileRecord{});
  d.SetCorners(0, 6, TXCornerRecord{});
  d.SetTileColor(-1, 0, {0, 0, 0, 0});
  EXPECT_TRUE(ev.Cells.empty());
  const struct {
    int32_t Row, Col;
  } outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 6}, {100, 100}};
  for (const auto& p : outside) {
    EXPECT_TRUE(SameTile(d.GetTile(p.Row, p.Col), DefaultTileRecord()));
    EXPECT_EQ(d.GetTileColor(p.Row, p.Col).X, 1.0f);
    EXPECT_EQ(d.GetCorners(p.Row, p.Col).WaterKind, -1);
    EXPECT_EQ(d.GetCliffSetIndex(p.Row, p.Col), -1);
    EXPECT_EQ(d.GetCliffProxy(p.Row, p.Col), nullptr);
  }
  // The map has the single sector (0, 0), so both lookups fall outside and give 0.
  EXPECT_EQ(d.GetSectorMax(1, 0), 0.0f);
  EXPECT_EQ(d.GetSectorMin(0, -1), 0.0f);
}

TEST(TerrainGrid, ResizeFillsTilesWhiteAndCornersDry) {
  SetRandomizeClock([] { return 77u; });
  TXTerrainData d;
  TTerrainEvents ev;
  ev.Attach(d);
  d.Resize(3, 2);
  EXPECT_EQ(ev.Clears, 1);
  EXPECT_EQ(d.SectorRows(), 1);
  EXPECT_EQ(d.SectorCols(), 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) {
      const TXTileRecord t = d.GetTile(r, c);
      const TXCornerRecord k = d.GetCorners(r, c);
      EXPECT_EQ(t.Color.W, 1.0f);
      EXPECT_EQ(t.Color.Y, 1.0f);
      EXPECT_EQ(k.WaterKind, -1);
      EXPECT_EQ(k.WaterLevel, -1);
      EXPECT_EQ(k.CliffSet, 0);
    }
  // FillTiles draws its variants after seeding from the clock: the same clock, the same variants.
  const uint8_t first = d.GetTile(2, 1).TileVariant;
  d.FillTiles(5);
  EXPECT_EQ(d.GetTile(2, 1).TileVariant, first);
  EXPECT_EQ(d.GetTile(2, 1).TileCodes[3], 5);
  // The clock hook outlives this test, so it is emptied again; left at 77 it would fix the seed
  // for later tests in the process.
  SetRandomizeClock({});
}

TEST(TerrainGrid, SectorsCoverSharedVertexLines) {
  TXTerrainData d;
  d.Resize(8, 8);
  ASSERT_EQ(d.SectorRows(), 2);
  ASSERT_EQ(d.SectorCols(), 2);
  d.SetHeight(8, 8, 5.0f);
  d.SetHeight(8, 0, -2.0f);
  EXPECT_EQ(d.GetSectorMin(1, 1), 5.0f) << "sector (1, 1) holds vertex (8, 8) only";
  EXPECT_EQ(d.GetSectorMax(1, 1), 5.0f);
  // Sector (1, 0) is row 8 with columns 0 to 8, so it holds both the -2 at (8, 0) and the 5 at (8,
  // 8).
  EXPECT_EQ(d.GetSectorMin(1, 0), -2.0f);
  EXPECT_EQ(d.GetSectorMax(1, 0), 5.0f);
  EXPECT_EQ(d.GetSectorMax(0, 0), 5.0f) << "vertex (8, 8) is on sector (0, 0)'s border";
  // A level lifts the vertex of sub-corner 0 of corner cell (row, Height - col).
  d.SetCorners(3, 8 - 5, CornerLevels(4, 0, 0, 0));
  EXPECT_EQ(d.GetSectorMax(0, 0), 5.0f);
  // The vertex already has level 4 from corner cell (3, 3), so a height of 2 brings it to 6, above
  // the 5 at (8, 8). Until now it stood at 4, which is why the sector's maximum did not move.
  d.SetHeight(3, 5, 2.0f);
  EXPECT_EQ(d.GetMaxHeight(), 6.0f);
  EXPECT_EQ(d.GetMinHeight(), -2.0f);
}

TEST(TerrainGrid, ChangesDropTheCachesTheyTouch) {
  TXTerrainData d;
  d.Resize(16, 16);
  // Builds the grid bounds and all nine sectors, 16 / 8 + 1 = 3 an axis. It has to run before each
  // case, or a sector dropped by one case would look dropped by the next.
  auto buildAll = [&] {
    d.GetMaxHeight();
    for (int sr = 0; sr < 3; ++sr)
      for (int sc = 0; sc < 3; ++sc) d.GetSectorMax(sr, sc);
  };
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    std::vector<std::pair<int, int>> Dropped;  // sectors that lose their bounds
    bool Bounds;                               // grid bounds and texture dropped
  };
  // Row 3, column 12 lies in sector (0, 1) alone. A vertex on an inner line divisible by 8 belongs
  // to the sectors on both sides, so the crossing at (8, 16) drops four. Corner column 3 mirrors
  // to vertex column 16 - 3 = 13, hence sector column 1 and not 0. Tiles carry no height and drop
  // nothing.
  const TCase cases[] = {
      {"height inside a sector", [&] { d.SetHeight(3, 12, 1); }, {{0, 1}}, true},
      {"height on a shared line", [&] { d.SetHeight(8, 3, 1); }, {{0, 0}, {1, 0}}, true},
      {"height on a shared corner", [&] { d.SetHeight(8, 16, 1); }, {{0, 1}, {1, 1}, {0, 2}, {1, 2}}, true},
      {"corners, mirrored column", [&] { d.SetCorners(2, 3, CornerLevels(1, 0, 0, 0)); }, {{0, 1}}, true},
      {"tile", [&] { d.SetTile(2, 3, DefaultTileRecord()); }, {}, false},
      {"tile colour", [&] { d.SetTileColor(2, 3, {0, 0, 0, 1}); }, {}, false},
  };
  for (const TCase& c : cases) {
    buildAll();
    c.Change();
    for (int sr = 0; sr < 3; ++sr)
      for (int sc = 0; sc < 3; ++sc) {
        const bool dropped = std::find(c.Dropped.begin(), c.Dropped.end(), std::make_pair(sr, sc)) != c.Dropped.end();
        EXPECT_EQ(d.IsSectorBuilt(sr, sc), !dropped) << c.Name << " sector " << sr << "," << sc;
      }
    EXPECT_EQ(d.BoundsValid(), !c.Bounds) << c.Name;
  }
}

// A notice batch holds the cell notices back until its outermost scope closes and then tells
// each changed cell or vertex once (the changes themselves and the sector bounds they drop take
// effect at once); without a batch handler the marks reach the per-cell handler row by row.
TEST(TerrainGrid, ANoticeBatchTellsEachChangedCellOnceWhenItCloses) {
  TXTerrainData d;
  d.Resize(16, 8);
  std::vector<std::string> told;
  d.OnCellChanged = [&](TXTerrainData*, int32_t row, int32_t col) {
    told.push_back("cell " + std::to_string(row) + " " + std::to_string(col));
  };
  d.OnClear = [&](TXTerrainData*) { told.push_back("clear"); };
  auto batched = [&](const TXChangedCells& cells) {
    told.push_back("batch " + std::to_string(cells.Rows) + "x" + std::to_string(cells.Cols));
    cells.ForEach([&](int32_t row, int32_t col) { told.push_back(std::to_string(row) + " " + std::to_string(col)); });
  };
  {
    TXTerrainData::TNoticeBatch outer(d);
    d.SetCorners(3, 2, CornerLevels(1, 1, 0, 0));
    // SetCorners has already dropped the bounds; without building them again here, the check after
    // SetHeight would prove nothing.
    d.GetMaxHeight();
    d.SetHeight(16, 8, 2.0f);  // the last vertex, beyond the last cell
    EXPECT_FALSE(d.BoundsValid()) << "a change inside a batch takes effect at once";
    {
      TXTerrainData::TNoticeBatch inner(d);
      d.SetTile(0, 7, DefaultTileRecord());
      d.SetCorners(3, 2, CornerLevels(2, 1, 0, 0));
    }
    EXPECT_TRUE(told.empty()) << "the inner batch closing tells nothing";
    EXPECT_EQ(d.GetCorners(3, 2).Levels[0], 2);
  }
  // The order is by row and column, not by time: (0, 7) was written after (3, 2) and (16, 8) but
  // comes first. Cell (3, 2) was written twice and is told once.
  EXPECT_EQ(told, (std::vector<std::string>{"cell 0 7", "cell 3 2", "cell 16 8"})) << "row by row, each once";

  told.clear();
  // With this handler set, a closing batch goes to it alone. The per-cell handler stays set and is
  // used again outside batches, as the last check shows.
  d.OnCellsChanged = [&](TXTerrainData*, const TXChangedCells& cells) { batched(cells); };
  {
    TXTerrainData::TNoticeBatch batch(d);
  }
  EXPECT_TRUE(told.empty()) << "a batch without changes tells nothing";
  {
    TXTerrainData::TNoticeBatch batch(d);
    d.SetTileColor(5, 1, {0, 0, 0, 1});
    d.SetHeight(-1, 0, 1.0f);  // outside: neither changed nor told
    // A resize inside the batch tells the marks of the grid it throws away before it clears.
    d.Resize(4, 2);
    told.push_back("resized");
    d.SetHeight(0, 1, 1.0f);
  }
  // The first batch is 17 x 9 for 16 x 8 cells, since marks count vertices. Resize tells it before
  // OnClear, while its rows and columns still belong to the grid the listener knows. The new 4 x 2
  // grid then reports all 5 x 3 marks, and the later write at (0, 1) adds no second entry.
  EXPECT_EQ(told, (std::vector<std::string>{"batch 17x9", "5 1", "clear", "resized", "batch 5x3", "0 0", "0 1", "0 2",
                                            "1 0", "1 1", "1 2", "2 0", "2 1", "2 2", "3 0", "3 1", "3 2", "4 0", "4 1",
                                            "4 2"}))
      << "the resize's own fills are changes of the batch too";
  told.clear();
  d.SetTile(1, 1, DefaultTileRecord());
  EXPECT_EQ(told, (std::vector<std::string>{"cell 1 1"})) << "outside a batch every change is told at once";
}

// Clearing the Changed bytes of many cells at once drops the same sectors, clears the same bytes
// and tells the same cells as clearing them one by one, for cells on sector edges and off them.
TEST(TerrainGrid, ClearingManyChangedBytesAtOnceEqualsClearingThemOneByOne) {
  // The picks below have the sector edge of 8 written in; with another size they would no longer
  // aim at the edges.
  ASSERT_EQ(TXTerrainData().SectorSize(), 8);
  for (const auto& [w, h] : {std::pair{16, 16}, std::pair{20, 19}, std::pair{9, 33}, std::pair{3, 8}}) {
    const size_t cells = size_t(w) * size_t(h);
    // All cells, then none; the sparse pick adds about one cell in seven.
    std::vector<std::vector<uint8_t>> picks = {std::vector<uint8_t>(cells, 1), std::vector<uint8_t>(cells, 0)};
    SetRandSeed(5);
    std::vector<uint8_t> sparse(cells, 0);
    for (size_t i = 0; i < cells; ++i) sparse[i] = Random(7) == 0;
    picks.push_back(sparse);
    // The cells of grid rows x and vertex columns v = h - z on, or next to, the sectors' edges
    // (every 8 cells), one pair of remainders at a time.
    for (const int32_t xm : {0, 1})
      for (const int32_t vm : {0, 1, 7}) {
        std::vector<uint8_t> edges(cells, 0);
        for (int32_t x = 0; x < w; ++x)
          for (int32_t z = 0; z < h; ++z)
            if (x % 8 == xm && (h - z) % 8 == vm) edges[size_t(x) * size_t(h) + size_t(z)] = 1;
        picks.push_back(edges);
      }
    for (size_t p = 0; p < picks.size(); ++p) {
      TXTerrainData at, one;
      std::vector<std::string> told[2];
      // The handlers capture k by value, so each grid keeps its own list in told although k moves
      // on.
      int k = 0;
      for (TXTerrainData* d : {&at, &one}) {
        d->Resize(w, h);
        // Each byte is set to 1 first, so that clearing it is a real change.
        for (int32_t x = 0; x < w; ++x)
          for (int32_t z = 0; z < h; ++z) d->SetChanged(x, z, 1);
        d->GetMinHeight();  // every sector built
        d->OnCellsChanged = [&told, k](TXTerrainData*, const TXChangedCells& c) {
          c.ForEach([&](int32_t row, int32_t col) { told[k].push_back(std::to_string(row) + " " + std::to_string(col)); });
        };
        ++k;
      }
      {
        TXTerrainData::TNoticeBatch a(at), b(one);
        ASSERT_TRUE(at.FitBatchMarksToGrid() && one.FitBatchMarksToGrid());
        at.ClearChangedOf(picks[p]);
        for (int32_t x = 0; x < w; ++x)
          for (int32_t z = 0; z < h; ++z)
            if (picks[p][size_t(x) * size_t(h) + size_t(z)]) one.SetChanged(x, z, 0);
        // Sectors are compared while the batches are still open because their bounds drop at once.
        // The notices are compared after the block, when both batches have closed and told them.
        for (int32_t r = 0; r < at.SectorRows(); ++r)
          for (int32_t c = 0; c < at.SectorCols(); ++c)
            ASSERT_EQ(at.IsSectorBuilt(r, c), one.IsSectorBuilt(r, c)) << w << "x" << h << " pick " << p << " sector " << r << "," << c;
        EXPECT_EQ(at.BoundsValid(), one.BoundsValid()) << w << "x" << h << " pick " << p;
        for (int32_t x = 0; x < w; ++x)
          for (int32_t z = 0; z < h; ++z) ASSERT_EQ(at.GetCorners(x, z).Changed, one.GetCorners(x, z).Changed) << x << "," << z;
      }
      EXPECT_EQ(told[0], told[1]) << w << "x" << h << " pick " << p;
    }
  }
}

// The centred cells of the marks are those the height field tells the map one by one: odd sizes
// round down.
TEST(TerrainGrid, ChangedCellsCentredAsTheHeightFieldTellsThem) {
  for (const auto& [w, h] : {std::pair{4, 2}, std::pair{5, 3}}) {
    TXChangedCells cells;
    cells.Rows = w + 1;
    cells.Cols = h + 1;
    cells.Marks.assign(size_t(cells.Rows * cells.Cols), 1);
    cells.Any = true;
    std::vector<std::pair<int32_t, int32_t>> centred, expected;
    cells.ForEachCentred([&](int32_t x, int32_t y) { centred.emplace_back(x, y); });
    for (int32_t row = 0; row <= w; ++row)
      for (int32_t col = 0; col <= h; ++col)
        expected.emplace_back(int32_t(std::floor(float(row) - float(w) / 2)), int32_t(std::floor(float(col) - float(h) / 2)));
    EXPECT_EQ(centred, expected) << w << " x " << h;
    // For 5 x 3 the first cell is floor(-2.5) = -3 and floor(-1.5) = -2, and -(5 + 1) / 2 and -(3
    // + 1) / 2 give the same. Cutting towards zero would give -2 and -1.
    EXPECT_EQ(centred.front(), (std::pair<int32_t, int32_t>{-(w + 1) / 2, -(h + 1) / 2})) << w << " x " << h;
  }
}

TEST(TerrainGrid, BoundsFollowEditsOnMapsOfOneSectorRow) {
  TXTerrainData d;
  d.Resize(4, 4);
  // This call builds the bounds; the height set next must drop them, or the old 0 would come back.
  EXPECT_EQ(d.GetMaxHeight(), 0.0f);
  d.SetHeight(1, 1, 3.0f);
  EXPECT_EQ(d.GetMaxHeight(), 3.0f);
  d.FillCorners(2);
  EXPECT_EQ(d.GetMaxHeight(), 5.0f);
  // Vertices of column 0 and row 4 have no corner cell to lift them.
  d.SetAllHeights(-1.0f);
  // Corner cells reach vertex rows 0 to 3 and, mirrored, columns 1 to 4. Row 4 and column 0
  // therefore stay at -1, while the lifted vertices stand at -1 + 2 = 1.
  EXPECT_EQ(d.GetMinHeight(), -1.0f);
  EXPECT_EQ(d.GetMaxHeight(), 1.0f);
}

TEST(TerrainGrid, CliffSetIndexFromTheCellOrItsNeighbours) {
  TXTerrainData d;
  d.Resize(4, 4);
  d.FillCorners(0);
  auto cliff = [&](int r, int c, int8_t set) {
    TXCornerRecord k = d.GetCorners(r, c);
    k.CliffSet = set;
    d.SetCorners(r, c, k);
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) cliff(r, c, -1);
  cliff(1, 1, 2);
  cliff(3, 3, 4);
  const struct {
    int32_t Row, Col, Set;
  } cases[] = {{1, 1, 2}, {0, 0, 2}, {2, 2, 2}, {0, 2, 2}, {3, 3, 4}, {2, 3, 4}, {3, 0, -1}, {0, 3, -1}};
  // (0, 0) has no set of its own and takes 2 from its neighbour (1, 1). (2, 2) touches both (1, 1)
  // and (3, 3) and gets 2, so the neighbour in the lower row wins. (3, 0) and (0, 3) touch neither
  // and give -1.
  for (const auto& c : cases) EXPECT_EQ(d.GetCliffSetIndex(c.Row, c.Col), c.Set) << c.Row << "," << c.Col;

  // Only a cliff proxy with a master counts.
  TKVRProxyObject master, bare, proxy;
  proxy.SetMasterObject(&master);
  d.SetCliffProxy(3, 3, &bare);
  // The 9 shows that nothing was found: the call then leaves index as it was, so a caller must set
  // it beforehand. Point 7 lies in cell 3, whose set 4 is taken once its proxy has a master.
  int32_t index = 9;
  d.FindCliffSetNear(7, 7, index);
  EXPECT_EQ(index, 9);
  d.SetCliffProxy(3, 3, &proxy);
  d.FindCliffSetNear(7, 7, index);
  EXPECT_EQ(index, 4);
  index = 9;
  d.FindCliffSetNear(4, 7, index);
  EXPECT_EQ(index, 9) << "the span of point 4 holds cells 1 and 2";
  d.FindCliffSetNear(-1, 7, index);
  EXPECT_EQ(index, 9);
  d.ClearProxies();
  EXPECT_EQ(d.GetCliffProxy(3, 3), nullptr);
}

TEST(TerrainGrid, ProxyCountFollowsEveryReferenceSetAndDropped) {
  TXTerrainData d;
  d.Resize(4, 4);
  TKVRProxyObject a, b;
  TKVRBaseSceneObject water;
  // The steps build on each other. A cell counts its cliff and its water apart, so (1, 1) alone
  // reaches 2. Replacing a proxy leaves the count as it is, and so does dropping one already gone
  // or setting one outside the grid.
  const struct {
    const char* What;
    int32_t Row, Col;
    bool Cliff;
    TKVRBaseSceneObject* Proxy;
    int64_t Count;
  } steps[] = {
      {"a cliff", 1, 1, true, &a, 1},          {"another cliff on it", 1, 1, true, &b, 1},
      {"water on the same cell", 1, 1, false, &water, 2}, {"a cliff beyond the grid", 4, 0, true, &a, 2},
      {"water beyond the grid", 0, -1, false, &water, 2}, {"the cliff dropped", 1, 1, true, nullptr, 1},
      {"dropped again", 1, 1, true, nullptr, 1},  {"a cliff elsewhere", 3, 2, true, &a, 2},
  };
  for (const auto& s : steps) {
    if (s.Cliff)
      d.SetCliffProxy(s.Row, s.Col, static_cast<TKVRProxyObject*>(s.Proxy));
    else
      d.SetWaterProxy(s.Row, s.Col, s.Proxy);
    EXPECT_EQ(d.ProxyCount(), s.Count) << s.What;
  }
  d.ClearProxies();
  EXPECT_EQ(d.ProxyCount(), 0);
  EXPECT_EQ(d.GetWaterProxy(1, 1), nullptr);
  d.SetWaterProxy(2, 2, &water);
  // Even a resize to the same size forgets the proxies.
  d.Resize(4, 4);
  EXPECT_EQ(d.ProxyCount(), 0) << "a new grid holds none";
  EXPECT_EQ(d.GetWaterProxy(2, 2), nullptr);
}

// The counts a reader compares to learn that no record changed but for its Changed byte, and that
// no proxy came, since it last looked.
TEST(TerrainGrid, EditCountsGrowWithEveryRecordWriteButOfChangedBytesAndWithEveryProxySet) {
  TXTerrainData d;
  d.Resize(4, 4);
  TKVRProxyObject cliff;
  TKVRBaseSceneObject water;
  TMemoryStream grid, out;
  d.WriteToStream(grid);
  // Reads the record, edits the copy and writes the whole of it back. The count therefore has to
  // come from comparing the old record with the new one, Changed aside, and not from the call
  // itself.
  auto with = [&](void (*edit)(TXCornerRecord&)) {
    TXCornerRecord r = d.GetCorners(1, 2);
    edit(r);
    d.SetCorners(1, 2, r);
  };
  const struct {
    const char* What;
    std::function<void()> Do;
    bool Edits, Proxies;
  } steps[] = {
      {"a Changed byte set", [&] { d.SetChanged(1, 2, 1); }, false, false},
      {"a record written anew but for its Changed byte", [&] { with([](TXCornerRecord& r) { r.Changed = 0; }); }, false, false},
      {"the same record written again", [&] { with([](TXCornerRecord&) {}); }, false, false},
      {"a level", [&] { with([](TXCornerRecord& r) { r.Levels[3] = 1; }); }, true, false},
      {"a ramp flag", [&] { with([](TXCornerRecord& r) { r.Ramps[0] = 1; }); }, true, false},
      {"the water level", [&] { with([](TXCornerRecord& r) { r.WaterLevel = 2; }); }, true, false},
      {"a height", [&] { d.SetHeight(2, 2, 1.5f); }, false, false},
      {"a cliff proxy", [&] { d.SetCliffProxy(0, 0, &cliff); }, false, true},
      {"the proxy dropped", [&] { d.SetCliffProxy(0, 0, nullptr); }, false, false},
      {"a water proxy", [&] { d.SetWaterProxy(3, 3, &water); }, false, true},
      {"a proxy beyond the grid", [&] { d.SetWaterProxy(4, 0, &water); }, false, false},
      {"every proxy forgotten", [&] { d.ClearProxies(); }, false, false},
      {"the grid written out", [&] { d.WriteToStream(out); }, false, false},
      {"the corners filled", [&] { d.FillCorners(0); }, true, false},
      {"a grid read", [&] { grid.SetPosition(0), d.ReadFromStream(grid, false); }, true, false},
      {"the grid sized", [&] { d.Resize(4, 4); }, true, false},
  };
  // Each step runs on what the ones before it left: a level or a flag counts only because the
  // record still held another value.
  for (const auto& s : steps) {
    const uint64_t edits = d.CornerEdits(), proxies = d.ProxiesSet();
    s.Do();
    // Only growth is checked, not by how much, since a fill or a read writes many records at once.
    EXPECT_EQ(d.CornerEdits() > edits, s.Edits) << s.What;
    EXPECT_EQ(d.ProxiesSet() > proxies, s.Proxies) << s.What;
  }
}

// Taking the proxies hands over what the grid held, last cell first (row-major cells), cliffs and
// waters apart, and leaves the grid as ClearProxies does; the lists given keep what they held.
TEST(TerrainGrid, TakingTheProxiesHandsThemOverLastCellFirstAndForgetsThem) {
  // 30 cells, looked at eight at a time from the end and the first six one by one: proxies in the
  // last cell, in the third eight and among the first six; the second eight holds none.
  TXTerrainData d;
  // Cell (row, col) is number row * 5 + col: the cliffs lie at 1, 29 and 5, the waters at 1 and
  // 10. Taking the last first gives c2, c3, c1 and w2, w1.
  d.Resize(6, 5);
  TKVRProxyObject c1, c2, c3, kept;
  TKVRBaseSceneObject w1, w2, keptWater;
  d.SetCliffProxy(0, 1, &c1);
  d.SetCliffProxy(5, 4, &c2);
  d.SetCliffProxy(1, 0, &c3);
  d.SetWaterProxy(0, 1, &w1);
  d.SetWaterProxy(2, 0, &w2);
  std::vector<TKVRProxyObject*> cliffs{&kept};
  std::vector<TKVRBaseSceneObject*> waters{&keptWater};
  d.TakeProxies(cliffs, waters);
  EXPECT_EQ(cliffs, (std::vector<TKVRProxyObject*>{&kept, &c2, &c3, &c1}));
  EXPECT_EQ(waters, (std::vector<TKVRBaseSceneObject*>{&keptWater, &w2, &w1}));
  EXPECT_EQ(d.ProxyCount(), 0);
  for (int32_t row = 0; row < 6; ++row)
    for (int32_t col = 0; col < 5; ++col) {
      EXPECT_EQ(d.GetCliffProxy(row, col), nullptr) << row << "," << col;
      EXPECT_EQ(d.GetWaterProxy(row, col), nullptr) << row << "," << col;
    }
  // A grid without proxies hands over nothing, and takes new ones as before.
  d.TakeProxies(cliffs, waters);
  // The sizes are those after the first call; a proxy not forgotten would be handed over twice.
  EXPECT_EQ(cliffs.size(), 4u);
  EXPECT_EQ(waters.size(), 3u);
  d.SetWaterProxy(1, 1, &w1);
  EXPECT_EQ(d.ProxyCount(), 1);
  EXPECT_EQ(d.GetWaterProxy(1, 1), &w1);
}

TEST(TerrainGrid, CornerLevelFunctions) {
  struct TCase {
    int8_t L[4];
    int32_t Min, Max;
    bool Gentle, Base;
    int8_t Normal[4];
    int32_t MatchesAt1;
  };
  // Levels that differ by 2 are still gentle, by 3 no longer. In these cases Base holds where the
  // highest level is 0. MatchesAt1 counts levels one above the cell's lowest, not levels equal to
  // 1: {1, 2, 3, 1} gives 1, for its 2.
  const TCase cases[] = {
      {{0, 0, 0, 0}, 0, 0, true, true, {0, 0, 0, 0}, 0},
      {{1, 2, 3, 1}, 1, 3, true, false, {0, 1, 2, 0}, 1},
      {{0, 3, 0, 0}, 0, 3, false, false, {0, 3, 0, 0}, 0},
      {{-2, -1, -1, -2}, -2, -1, true, false, {0, 1, 1, 0}, 2},
      {{-3, 0, -1, -2}, -3, 0, false, true, {0, 3, 2, 1}, 1},
  };
  for (const TCase& c : cases) {
    TXCornerRecord k = CornerLevels(c.L[0], c.L[1], c.L[2], c.L[3]);
    EXPECT_EQ(MinCornerLevel(k), c.Min);
    EXPECT_EQ(MaxCornerLevel(k), c.Max);
    EXPECT_EQ(IsGentleCell(k), c.Gentle);
    EXPECT_EQ(IsBaseLevelCell(k), c.Base);
    EXPECT_EQ(CountLevelMatches(k, 1), c.MatchesAt1);
    // Takes the lowest level off all four in place, so the checks of the original levels have to
    // come before it: {-3, 0, -1, -2} becomes {0, 3, 2, 1}.
    NormalizeCorners(k);
    EXPECT_EQ(std::vector<int8_t>(k.Levels, k.Levels + 4), std::vector<int8_t>(c.Normal, c.Normal + 4));
  }
  TXCornerRecord k = DefaultCornerRecord();
  k.Ramps[1] = k.Ramps[3] = 1;
  EXPECT_EQ(CountRampMatches(k, 1), 2);
  EXPECT_EQ(CountRampMatches(k, 0), 2);
}

}  // namespace
