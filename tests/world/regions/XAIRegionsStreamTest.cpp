// The stored forms of the AI regions: the binary form by version (written, read into a fresh
// manager, written again to the same bytes), damaged input, and the text form with its old keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/regions/RegionsFixture.h"

namespace kvr {
namespace {

using test::AddState;
using test::RegionsTest;

// Two regions differing from a new one in every stored field.
void FillRegions(TXAIRegionManager& AManager) {
  TXAIRegion* a = AManager.AIRegions().AddRegion();
  a->Name = "Ford";
  a->SetBounds(-3.5f, 0.25f, 2.5f, 6.0f);
  a->ScanObjects = true;
  a->Interval = 250;
  a->DeltaTime = 0.5f;
  AddState(*a->StateMachine(), "Watch", "RegionTestInt(7);");
  a->SetOnProgress("Watch");
  a->OnNotify = "Told";
  a->SetScanPlayerName("Blue");
  a->ScanMode = airsmGameObjects;
  // The two handler names have no state or script function behind them here, so they are stored
  // and compared as plain text.
  a->SetOnInclude("Enter");
  a->SetOnDeclude("Leave");
  a->ExecuteAsFunc = true;
  a->UseCollision = a->UseVisible = false;
  // Most fields of the second region stay at a new region's values, which lets the tests tell a
  // stored value from a default one.
  TXAIRegion* b = AManager.AIRegions().AddRegion();
  b->Enabled = true;
  b->UsePlayableObj = false;
  // Managers start enabled, so false is the value that shows the flag was really stored.
  AManager.SetEnabled(false);
}

std::string Saved(TXAIRegionManager& AManager, int32_t AVersion) {
  TMemoryStream s;
  AManager.SaveToStream(s, AVersion);
  return std::string(s.View());
}

void Load(TXAIRegionManager& AManager, const std::string& ABytes, int32_t AVersion) {
  TMemoryStream s;
  s.WriteBuffer(ABytes.data(), int64_t(ABytes.size()));
  // Writing leaves the position at the end of the stream; without going back to 0 the load would
  // find nothing to read.
  s.SetPosition(0);
  AManager.LoadFromStream(s, AVersion);
}

// The source manager has no partition while the fixture's has one, so the test also shows that
// reading registers the regions with the reader's partition. Comparing the rewritten bytes covers
// the stored fields that are not checked one by one.
TEST_F(RegionsTest, TheBinaryFormReadsBackToTheSameBytes) {
  TXAIRegionManager source;
  FillRegions(source);
  const std::string bytes = Saved(source, 7);
  Load(Manager, bytes, 7);
  EXPECT_EQ(Saved(Manager, 7), bytes);
  EXPECT_FALSE(Manager.Enabled());
  ASSERT_EQ(Manager.AIRegions().Count(), 2);
  // The lookup ignores case: the stored name is "Ford".
  TXAIRegion* a = Manager.AIRegions().FindRegion("FORD");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((std::vector<float>{a->MinX(), a->MinY(), a->MaxX(), a->MaxY()}), (std::vector<float>{-3.5f, 0.25f, 2.5f, 6.0f}));
  EXPECT_EQ(a->OnProgress(), "Watch");
  EXPECT_EQ(a->ScanPlayerName(), "Blue");
  EXPECT_EQ(a->ScanMode, airsmGameObjects);
  EXPECT_EQ(a->OnInclude(), "Enter");
  // The name came back, but no script function of that name has been resolved for it.
  EXPECT_EQ(a->IncludeFunction(), nullptr);
  EXPECT_TRUE(a->ExecuteAsFunc);
  EXPECT_FALSE(a->UseCollision);
  EXPECT_TRUE(a->UseScanPlayer);
  EXPECT_EQ(a->MinXIndex(), 2);  // registered with this manager's partition
  EXPECT_EQ(a->StateMachine()->Owner(), a);
  EXPECT_FALSE(Manager.AIRegions().GetRegion(1)->UsePlayableObj);
  // The map's view writes the current version.
  TMemoryStream map;
  Manager.WriteMapStream(map);
  EXPECT_EQ(std::string(map.View()), bytes);
}

TEST_F(RegionsTest, OlderRecordsKeepTheNewRegionsValues) {
  TXAIRegionManager source;
  FillRegions(source);
  const std::string v7 = Saved(source, 7), v6 = Saved(source, 6), v5 = Saved(source, 5);
  // Version 7 adds five one-byte filter flags to each region, so two regions take 2 * 5 = 10 bytes
  // more.
  EXPECT_EQ(v7.size(), v6.size() + 2 * 5);
  // Version 6 adds one byte per region, the ExecuteAsFunc flag.
  EXPECT_EQ(v6.size(), v5.size() + 2);
  Load(Manager, v6, 6);
  EXPECT_TRUE(Manager.AIRegions().GetRegion(0)->ExecuteAsFunc);
  // The source held false here. Version 6 has no place for the flag, so the value of a new region
  // stands.
  EXPECT_TRUE(Manager.AIRegions().GetRegion(0)->UseCollision);
  // Loading replaces the regions of the load before it, so region 0 is again the first record and
  // not a leftover with ExecuteAsFunc set.
  Load(Manager, v5, 5);
  for (int32_t i = 0; i < 2; ++i) {
    const TXAIRegion* r = Manager.AIRegions().GetRegion(i);
    EXPECT_FALSE(r->ExecuteAsFunc);
    EXPECT_TRUE(r->UseCollision && r->UseScanPlayer && r->UseInitialized && r->UsePlayableObj && r->UseVisible);
  }
}

TEST_F(RegionsTest, InvertedBoundsAreSwappedWhenRead) {
  TXAIRegionManager source;
  source.AIRegions().AddRegion()->SetBounds(3, 4, 1, 2);
  Load(Manager, Saved(source, 7), 7);
  const TXAIRegion* r = Manager.AIRegions().GetRegion(0);
  EXPECT_EQ((std::vector<float>{r->MinX(), r->MinY(), r->MaxX(), r->MaxY()}), (std::vector<float>{1, 2, 3, 4}));
  // The sectors follow the ordered bounds: x from 1 gives (1 + 8) / 2 = 4.5, column 4, and y up to
  // 4 gives (4 + 8) / 2, row 6.
  EXPECT_EQ(r->MinXIndex(), 4);
  EXPECT_EQ(r->MaxYIndex(), 6);
}

TEST_F(RegionsTest, DamagedRegionsRaiseAReadErrorAndLeaveNone) {
  TXAIRegionManager source;
  FillRegions(source);
  const std::string good = Saved(source, 7);
  auto withCount = [&](int32_t ACount) {
    std::string s = good;
    // The region count is a four-byte integer right after the one-byte enabled flag. It starts at
    // an odd offset, so it is copied bytewise and not written through an integer pointer.
    std::memcpy(&s[1], &ACount, 4);
    return s;
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"huge count", withCount(0x7FFFFFFF)},
      {"negative count", withCount(-1)},
      {"three regions in the bytes of two", withCount(3)},
      {"cut in the last record", good.substr(0, good.size() - 1)},
      {"cut in the first record's machine", good.substr(0, 40)},
      {"only the flag", good.substr(0, 1)},
  };
  for (const auto& c : cases) {
    // A good load first gives the manager two registered regions, so the checks below show that a
    // failed load removes the earlier regions as well as those it had begun to read.
    Load(Manager, good, 7);
    EXPECT_THROW(Load(Manager, c.Bytes, 7), EReadError) << c.Name;
    EXPECT_EQ(Manager.AIRegions().Count(), 0) << c.Name;
    // A region dropped halfway through a load must also take back its sector counts, or the
    // partition would go on reporting movement for regions that are gone.
    for (int32_t col = 0; col < 8; ++col)
      for (int32_t row = 0; row < 8; ++row)
        ASSERT_EQ(Partition.GetSector(col, row)->AIRegionCount(), 0) << c.Name << " " << col << "," << row;
  }
}

TEST_F(RegionsTest, TheTextFormReadsBackAndTakesTheOldKeys) {
  TXAIRegionManager source;
  FillRegions(source);
  source.SetEnabled(true);
  TKVRParserEx written;
  source.SaveToParser(*written.AddSection(nullptr, "Regions"));
  Manager.LoadFromParser(*written.GetSection(0));
  TKVRParserEx again;
  Manager.SaveToParser(*again.AddSection(nullptr, "Regions"));
  EXPECT_EQ(again.SaveToText(), written.SaveToText());
  EXPECT_TRUE(Manager.Enabled());
  EXPECT_EQ(Manager.AIRegions().GetRegion(0)->Name, "Ford");

  // The older keys, and a scan mode of another name.
  TKVRParserStruct* item = written.GetSection(0)->FindChild("AIRegionManager")->FindChild("AIRegions")->GetChild(0);
  // Takes a key out of the first region's node, so that a value found under an older key cannot
  // have come from the current one.
  auto drop = [&](const char* AKey) {
    TKVRParserStruct* key = item->FindChild(AKey);
    key->Detach();
    delete key;
  };
  drop("OnProgress");
  item->WriteString("ExecuteState", "Watch");
  drop("OnNotify");
  item->WriteString("NotifyState", "Old");
  // The result expected below is airsmGameObjects and not airsmGroups, the mode a new region has.
  item->WriteString("ScanMode", "airsmEverything");
  // The source wrote 250, so the 1000 expected below can only be the new region's value.
  drop("Interval");
  Manager.LoadFromParser(*written.GetSection(0));
  const TXAIRegion* r = Manager.AIRegions().GetRegion(0);
  EXPECT_EQ(r->OnProgress(), "Watch");
  EXPECT_EQ(r->OnNotify, "Old");
  EXPECT_EQ(r->ScanMode, airsmGameObjects);
  EXPECT_EQ(r->Interval, 1000);  // a missing key keeps the new region's value
  EXPECT_EQ(Manager.AIRegions().GetRegion(1)->ScanMode, airsmGroups);

  // Without the manager's node nothing changes.
  TKVRParserEx empty;
  Manager.LoadFromParser(*empty.AddSection(nullptr, "Regions"));
  EXPECT_EQ(Manager.AIRegions().Count(), 2);
}

TEST_F(RegionsTest, TheTextFileReadsBackAndAMissingFileChangesNothing) {
  test::TWorkFolder work;
  TXAIRegionManager source;
  FillRegions(source);
  ASSERT_TRUE(source.SaveToFile("regions.txt"));
  Manager.LoadFromFile("regions.txt");
  ASSERT_EQ(Manager.AIRegions().Count(), 2);
  EXPECT_EQ(Manager.AIRegions().GetRegion(0)->OnProgress(), "Watch");
  // A file that cannot be found leaves the two regions in place, unlike a damaged stream, which
  // leaves none.
  Manager.LoadFromFile("missing.txt");
  EXPECT_EQ(Manager.AIRegions().Count(), 2);
}

}  // namespace
}  // namespace kvr
