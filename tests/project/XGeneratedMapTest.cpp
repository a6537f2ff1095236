// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <fstream>

#include "MapResourceFixture.h"
#include "core/files/KVRStreamFields.h"
#include "core/text/KVRParser.h"
#include "project/XProject.h"
#include "world/grid/XWorld.h"

namespace kvr::test {
namespace {

// A generator that logs what the project asks of it.
class TRecordingGenerator final : public TXMapGeneratorService, public TXMapGeneratorRole, TLogged {
public:
  explicit TRecordingGenerator(TCallLog& log) : TLogged(log, "gen") {}
  void Prepare() override { Log("Prepare"); }
  // Stored without a log entry, so it does not show in the expected call lists.
  void SetProgress(std::function<void(int32_t)> callback) override { Progress = std::move(callback); }
  void SelectZone(const std::string& zone) override { Log("Zone " + zone); }
  void SelectPreset(const std::string& preset) override { Log("Preset " + preset); }
  int32_t NumCells() const override { return Cells; }
  void SetNumCells(int32_t count) override {
    Cells = count;
    Log("Cells " + std::to_string(count));
  }
  void SetCastleType(const std::string& name) override { Log("Castle " + name); }
  void SetRandKey(int64_t key) override { Log("Key " + std::to_string(key)); }
  void DistributeLocalPresets() override { Log("Distribute"); }
  void Generate(const std::string& light) override {
    // Reports halfway, so a callback the project has set really gets called.
    if (Progress) Progress(50);
    Log("Generate " + light);
  }
  // Starts at a count other than the 7 of Request(), so the first generation has to set it.
  int32_t Cells = 5;
  std::function<void(int32_t)> Progress;
};

class GeneratedMapTest : public ::testing::Test {
public:
  GeneratedMapTest() {
    // Replaces the plain generator double from TProjectRig. The project is built in the body,
    // after this line, so that it picks up the new maker.
    ProjectMakers().MapGen = [this](TXProject&) { return std::make_unique<TRecordingGenerator>(R.Rig.Log); };
    Project = std::make_unique<TXProject>();
  }
  TMapResourceRig R;
  std::unique_ptr<TXProject> Project;
  TXMap& Map() { return dynamic_cast<TXMap&>(Project->Map()); }

  void Request() {
    Project->NeededGenMap = true;
    Project->NeededGenMapFile = "maps/random.map";
    Project->NeededGenZone = "north";
    Project->NeededGenPreset = "lakes";
    Project->NeededGenWidth = 12;
    Project->NeededGenHeight = 10;
    Project->NeededGenNumCells = 7;
    // Too large for 32 bits, so a key cut short on its way to the generator or through a file
    // would show.
    Project->NeededGenRandKey = 123456789012345;
    Project->NeededGenLightName = "dusk";
    Project->NeededGenCastleTypeName = "";
    Project->NeededGenInitMachineState = "Start";
    Project->NeededGenBorder = false;
  }
  // Takes the entries out of the log, so each use sees only the calls made since the last one.
  TCallLog Calls() { return R.Take("gen."); }
};

TEST_F(GeneratedMapTest, TheRequestDrivesTheGeneratorInOrder) {
  Request();
  // Drops what building the project has logged.
  R.Take("");
  Project->GenerateNeededMap(false);
  EXPECT_EQ(Calls(), (TCallLog{"gen.Prepare", "gen.Zone north", "gen.Preset lakes", "gen.Cells 7", "gen.Castle ",
                               "gen.Key 123456789012345", "gen.Distribute", "gen.Generate dusk"}));
  EXPECT_FALSE(Project->NeededGenMap);
  EXPECT_EQ(Map().World().Height(), 20);  // rows: 10 map rows at the default resolution
  EXPECT_EQ(Project->FileNameGameMap, "maps/random.map");
  EXPECT_EQ(Map().InitState, "Start");
  EXPECT_EQ(Project->GameMapType, gmtOriginal);
  // The same cell count is not set again.
  Project->NeededGenMap = true;
  Project->GenerateNeededMap(false);
  // The eight calls from before without "gen.Cells 7", as the generator already holds 7.
  EXPECT_EQ(Calls().size(), 7u);
  // No request, no generation.
  Project->GenerateNeededMap(false);
  // The generation before this one cleared NeededGenMap.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(GeneratedMapTest, AMapFileHoldingARequestGeneratesItsMap) {
  Request();
  Project->GenerateNeededMap(false);
  Project->FormatMap = 1;
  TMemoryStream replay;
  Project->SaveMapToStreamAs(&replay, gmtReplay);
  // These values and the small map below differ from what was saved, so the checks at the end can
  // pass only if the load brings the request back from the stream.
  Project->NeededGenZone = "south";
  Project->NeededGenNumCells = 3;
  Project->NeededGenRandKey = 1;
  Map().NewMap(3, 3, 0);
  R.Take("");
  replay.Seek(0, soBeginning);
  ASSERT_TRUE(Project->LoadMapFromStream(&replay));
  // There is no "gen.Cells" entry: the generator still has 7 from the first run, although the
  // project's own field was set to 3 and is read back as 7.
  EXPECT_EQ(Calls(), (TCallLog{"gen.Prepare", "gen.Zone north", "gen.Preset lakes", "gen.Castle ",
                               "gen.Key 123456789012345", "gen.Distribute", "gen.Generate dusk"}));
  EXPECT_EQ(Project->NeededGenNumCells, 7);
  EXPECT_FALSE(Project->NeededGenBorder);
  EXPECT_EQ(Project->GameMapType, gmtReplay);
  EXPECT_EQ(Map().World().Height(), 20);
}

TEST_F(GeneratedMapTest, ARequestOfImpossibleSizeIsADamagedMap) {
  Request();
  Project->FormatMap = 1;
  // Zero, a negative and a far too large width; the height stays at a valid 10.
  for (int32_t width : {0, -3, 100000}) {
    SCOPED_TRACE(width);
    Project->NeededGenWidth = width;
    TMemoryStream replay;
    Project->SaveMapToStreamAs(&replay, gmtReplay);
    R.Take("");
    replay.Seek(0, soBeginning);
    EXPECT_FALSE(Project->LoadMapFromStream(&replay));
    // Not even Prepare is logged, so the size is refused before the generator is touched.
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(GeneratedMapTest, SideFilesLoadOnlyFromTheGameFolders) {
  {
    // The braces close the stream, so the text is on disk before the project reads it.
    std::ofstream("info.txt") << ResourceDocument({{"Author", "inside"}});
  }
  Request();
  Project->NeededGenMapInfoFile = "info.txt";
  Project->GenerateNeededMap(false);
  EXPECT_EQ(Map().InfoStruct().ReadString("Author", ""), "inside");

  // Removes the author loaded above; otherwise the last check would find "inside".
  Map().InfoStruct().Clear();
  // Needed again because the generation above cleared the request.
  Request();
  Project->NeededGenMapInfoFile = "../info.txt";
  {
    // The file really exists one level up, so an empty author means the path was refused, not that
    // nothing was there.
    std::ofstream("../info.txt") << ResourceDocument({{"Author", "outside"}});
  }
  Project->GenerateNeededMap(false);
  EXPECT_EQ(Map().InfoStruct().ReadString("Author", ""), "");
  // It lies outside the test's work folder and has to be removed by hand.
  std::filesystem::remove("../info.txt");
}

}  // namespace
}  // namespace kvr::test
