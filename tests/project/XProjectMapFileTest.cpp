// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "MapResourceFixture.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRStreamFields.h"
#include "core/files/KVRZipFile.h"
#include "project/XProject.h"
#include "render/game/XRender.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "project/net/XRecordManager.h"
#include "support/KVRHeadlessProject.h"
#include "support/KVRLogCapture.h"
#include "world/grid/XWorld.h"
#include "world/players/XScenario.h"

namespace kvr::test {
namespace {

// The bytes from the first occurrence of the text on (empty when it is not there).
std::string From(const std::string& bytes, const std::string& text) {
  // The result starts at the text's first letter, so a length prefix in front of it is not
  // included.
  const size_t at = bytes.find(text);
  return at == std::string::npos ? std::string() : bytes.substr(at);
}

// The length-prefixed string at the offset, as the map file writes it.
std::string StringAt(const std::string& bytes, size_t at) {
  // The length is copied out byte by byte because the offset need not be aligned for an int32_t.
  // The caller must pass an offset with at least four bytes behind it; the text itself starts
  // right after them.
  int32_t length = 0;
  std::memcpy(&length, bytes.data() + at, 4);
  return bytes.substr(at + 4, size_t(length));
}

class MapFileTest : public ::testing::Test, public TMapProject {
public:

  // A 6 x 4 map with recognisable content, saved as the original map (no generation request).
  void FillMap() {
    Project->FormatMap = 0;
    Map().NewMap(6, 4, 0);
    TXWorld& world = Map().World();
    // The code tells row and column apart: row 3, column 5 holds 35. A map unit has two cells each
    // way, so the 6 x 4 map gives 12 columns and 8 rows.
    for (int32_t r = 0; r < world.Height(); ++r)
      for (int32_t c = 0; c < world.Width(); ++c) world.SetCellCode(r, c, r * 10 + c);
    Terrain().Value = 21;
    Decals().Value = 22;
    Map().UniqueId = "UID-fixture";
    Project->MapName = "Valley";
    Project->MapDescription = "Two rivers";
  }
  // Saves into a new stream each time, so two results can be compared byte for byte.
  std::string Saved() {
    TMemoryStream s;
    Project->SaveMapToStream(&s);
    return Bytes(s);
  }
  // Overwrites the content that FillMap set, the map size included, so that a check after a load
  // cannot pass on values left in memory.
  void Scramble() {
    Map().NewMap(3, 3, 0);
    Terrain().Value = Decals().Value = 0;
    Map().UniqueId.clear();
    Project->MapName = Project->MapDescription = "";
  }
  bool Load(const std::string& bytes) {
    auto s = StreamOf(bytes);
    return Project->LoadMapFromStream(s.get());
  }
};

TEST_F(MapFileTest, ASavedMapLoadsBackAndSavesToTheSameBytes) {
  FillMap();
  // Kept from before Scramble, which shrinks the grid.
  const int32_t columns = Map().World().Width();
  const std::string first = Saved();
  Scramble();
  ASSERT_TRUE(Load(first));
  EXPECT_EQ(Map().World().Width(), columns);
  EXPECT_EQ(Map().World().GetCellCode(3, 5), 35);
  EXPECT_EQ(Terrain().Value, 21);
  EXPECT_EQ(Decals().Value, 22);
  EXPECT_EQ(Map().UniqueId, "UID-fixture");
  EXPECT_EQ(Project->MapName, "Valley");
  EXPECT_EQ(Project->MapDescription, "Two rivers");
  EXPECT_EQ(Project->GameMapType, gmtOriginal);
  // Saving again also catches fields that the checks above do not look at: a value lost or changed
  // by the load would alter the bytes.
  EXPECT_EQ(Saved(), first);
}

TEST_F(MapFileTest, TheFileStartsWithHeaderIdPreviewAndRecordSection) {
  FillMap();
  const std::string bytes = Saved();
  const std::string header = StringAt(bytes, 0);
  EXPECT_EQ(header.rfind("KVRMap13", 0), 0u);
  EXPECT_NE(header.find("Core.Ver[1]"), std::string::npos);
  // From here on the offset moves block by block: 4 bytes of length plus the text for a string, 4
  // plus 32 for the id, so a change to the file layout has to be followed here.
  size_t at = 4 + header.size();
  int32_t idLength = 0;
  std::memcpy(&idLength, bytes.data() + at, 4);
  EXPECT_EQ(idLength, 32);
  // The id block: its length byte, the characters, zeros.
  EXPECT_EQ(uint8_t(bytes[at + 4]), 11);
  EXPECT_EQ(bytes.substr(at + 5, 11), "UID-fixture");
  // The block is filled up to its fixed size: 1 length byte, 11 characters and 20 zeros make 32.
  EXPECT_EQ(bytes.substr(at + 16, 20), std::string(20, '\0'));
  at += 4 + 32;
  EXPECT_EQ(StringAt(bytes, at), "GameMapSnapShotBegin");
  at += 4 + 20;
  EXPECT_EQ(bytes.substr(at, 4), std::string(4, '\0'));  // no preview picture
  EXPECT_EQ(StringAt(bytes, at + 4), "GameMapSnapShotEnd");
  // Skips the four zero bytes of the missing picture, then the length and the 18 letters of the
  // end tag.
  at += 4 + 4 + 18;
  EXPECT_EQ(StringAt(bytes, at), "GameMapRecordBegin");
  // The map type is a single byte directly behind the 18 letters of the tag.
  EXPECT_EQ(bytes[at + 4 + 18], char(gmtOriginal));
  EXPECT_NE(bytes.find("GameMapBegin"), std::string::npos);
  // Nothing may follow the end tag.
  EXPECT_EQ(bytes.substr(bytes.size() - 10), "GameMapEnd");
}

TEST_F(MapFileTest, ThePreviewPictureTravelsWithTheMap) {
  FillMap();
  TMemoryStream none;
  Project->SaveMapToStream(&none);
  TKVRBMPGraphic picture;
  // The picture gets a size first, so that the check for an empty one proves that a failed read
  // clears it.
  picture.SetSize(2, 2);
  // Saving leaves the stream at its end, so it has to be rewound before it is read.
  none.Seek(0, soBeginning);
  EXPECT_FALSE(Project->LoadMapSnapShot(&none, picture));
  EXPECT_TRUE(picture.Empty());

  TKVRBMPGraphic& shot = Project->SnapShotBitmap();
  shot.SetSize(4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // Colours depend on the position and stay within a byte: pixel (3, 2) gets 3 * 60 = 180 and
      // 2 * 80 = 160, which the checks below expect.
      uint8_t* p = shot.Pixel(x, y);
      p[0] = uint8_t(x * 60), p[1] = uint8_t(y * 80), p[2] = 7, p[3] = 255;
    }
  const std::string bytes = Saved();
  auto s = StreamOf(bytes);
  ASSERT_TRUE(Project->LoadMapSnapShot(s.get(), picture));
  EXPECT_EQ(picture.Width(), 4);
  EXPECT_EQ(picture.Height(), 3);
  EXPECT_EQ(picture.Pixel(3, 2)[0], 180);
  EXPECT_EQ(picture.Pixel(3, 2)[1], 160);

  // Emptied so that the picture found after the load must have come from the file.
  shot.Clear();
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(Project->SnapShotBitmap().Width(), 4);
  EXPECT_EQ(Project->SnapShotBitmap().Pixel(1, 1)[0], 60);

  // This stream starts in the middle of the file, at the letters of the body's tag, so there is no
  // header to accept.
  auto other = StreamOf(From(bytes, "GameMapBegin"));
  EXPECT_FALSE(Project->LoadMapSnapShot(other.get(), picture));
}

TEST_F(MapFileTest, TheHeaderDecidesWhetherTheStreamIsAMap) {
  FillMap();
  const std::string bytes = Saved();
  const std::string header = StringAt(bytes, 0);
  const std::string body = bytes.substr(4 + header.size());
  // Swaps the header only. The text gets its own length prefix, so headers of different lengths
  // still leave the body readable.
  auto withHeader = [&](const std::string& text) {
    TMemoryStream s;
    WriteStreamString(&s, text);
    return Bytes(s) + body;
  };
  Scramble();
  // Without the signature nothing is read.
  EXPECT_FALSE(Load(withHeader("SomeOtherFile.Ver[1]")));
  // Scramble set the terrain to 0, and a refused stream must leave it there.
  EXPECT_EQ(Terrain().Value, 0);
  EXPECT_EQ(Project->MapCoreVersion, 0);
  // A header without its core version still reads.
  ASSERT_TRUE(Load(withHeader("KVRMap13.Map.Ver[0.0]")));
  EXPECT_EQ(Project->MapCoreVersion, 0);
  EXPECT_EQ(Terrain().Value, 21);
  // The unreadable build version does not matter, and the core version is read as a whole number:
  // 12, not 1.
  ASSERT_TRUE(Load(withHeader("KVRMap13.Map.Ver[0.0]Build.Ver[x]Core.Ver[12]")));
  EXPECT_EQ(Project->MapCoreVersion, 12);
}

TEST_F(MapFileTest, AnIdBlockOfAnotherLengthGivesTheMapAFreshId) {
  FillMap();
  const std::string bytes = Saved();
  const size_t idAt = 4 + StringAt(bytes, 0).size();
  // Takes out the id's length and its block, 4 + 32 bytes. The reader then meets the preview tag's
  // length, 20, where it expects 32, and must carry on from there without losing the rest of the
  // map.
  std::string odd = bytes.substr(0, idAt) + bytes.substr(idAt + 4 + 32);
  ASSERT_TRUE(Load(odd));
  EXPECT_EQ(Map().UniqueId.rfind("UID", 0), 0u);
  EXPECT_NE(Map().UniqueId, "UID-fixture");
  EXPECT_EQ(Terrain().Value, 21);
}

TEST_F(MapFileTest, AStreamWithoutTheMapBodyReadsFalseAndLeavesNoMode) {
  FillMap();
  const std::string bytes = Saved();
  // The 4 bytes taken off are the length prefix of the body's tag, so the cut falls cleanly
  // between two blocks.
  const std::string head = bytes.substr(0, bytes.find("GameMapBegin") - 4);
  // Set to a mode other than pmNone, so that the change made by the failed load can be seen.
  Project->SetMode(pmEdit);
  EXPECT_FALSE(Load(head));
  EXPECT_EQ(Project->Mode(), pmNone);
}

TEST_F(MapFileTest, DamagedMapsReadFalseWithOneLogLine) {
  FillMap();
  const std::string bytes = Saved();
  // 12 is the length of the tag, so begin points at the first byte behind it.
  const size_t begin = bytes.find("GameMapBegin") + 12;
  std::string hugePlayers = bytes;
  const int32_t huge = 0x7fffff00;
  // The map time takes 8 bytes and the player count follows it. The value written is positive and
  // close to the int32_t maximum, so a reader that trusted it would try to make about two billion
  // players.
  std::memcpy(hugePlayers.data() + begin + 8, &huge, 4);  // after the map time
  const size_t terrain = bytes.find("TerrainMap");
  ASSERT_NE(terrain, std::string::npos);
  struct TCase {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"cut in the map head", bytes.substr(0, begin + 20)},
      {"cut in the resource section", bytes.substr(0, bytes.find("Resource") + 30)},
      {"cut in the terrain section", bytes.substr(0, terrain + 40)},
      {"cut before the end", bytes.substr(0, bytes.size() - 40)},
      {"huge player count", hugePlayers},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    kvrtest::TLogCapture log;
    Project->FileNameGameMap = "maps/valley.map";
    // Starts as true, so an exception that stopped the assignment would fail the next check as
    // well.
    bool loaded = true;
    EXPECT_NO_THROW(loaded = Load(c.Bytes));
    EXPECT_FALSE(loaded);
    // Exactly one line: an error deep inside a section must not be reported again on its way out.
    EXPECT_EQ(log.Count("damaged map"), 1);
    EXPECT_EQ(Project->FileNameGameMap, "");
    // The map's managers are emptied with the world.
    EXPECT_EQ(Decals().Value, 0);
    // The failed load emptied the decals, so the value is put back. Otherwise the next case would
    // find 0 whatever its load did.
    Decals().Value = 22;
  }
  // The intact map must still load after all the failures, so none of them may leave the project
  // unusable.
  ASSERT_TRUE(Load(bytes));
}

TEST_F(MapFileTest, ThePlayersSectionTravelsWithTheMap) {
  FillMap();
  TXPlayers& players = Project->Players();
  TXPlayer* red = players.AddPlayer();
  red->Name = "Red";
  TXPlayer* wild = players.AddPlayer();
  wild->Name = "Wild";
  wild->ControlMode = cmNone;
  // The enmity links two player objects. The load makes new objects, so the link has to be set up
  // again between those, which is why the check below looks the players up by index.
  red->AddEnemy(wild);
  players.ScenarioList().AddScenario()->ScenarioName = "Intro";
  const std::string first = Saved();
  players.Clear();
  players.ScenarioList().Clear();
  ASSERT_TRUE(Load(first));
  ASSERT_EQ(players.Count(), 2);
  EXPECT_EQ(players.GetPlayer(0)->Name, "Red");
  EXPECT_TRUE(players.GetPlayer(0)->IsEnemy(players.GetPlayer(1)));
  EXPECT_EQ(players.ScenarioList().IndexOfName("Intro"), 0);
  EXPECT_EQ(Saved(), first);

  // A damaged players section fails the load with one line naming the section.
  std::string bad = first;
  // Steps over the 12 letters of the tag and 19 bytes of fields behind it, to overwrite the four
  // bytes at 31 from the start of the tag. The sum has to follow the layout of the players
  // section.
  const size_t at = bad.find("PlayersBegin") + 12 + 4 + 1 + 1 + 4 + 1 + 4 + 4;
  const int32_t huge = 0x7fffff00;
  std::memcpy(bad.data() + at, &huge, 4);
  kvrtest::TLogCapture log;
  EXPECT_FALSE(Load(bad));
  EXPECT_EQ(log.Count("damaged map"), 1);
  EXPECT_EQ(log.Count("(players section)"), 1);
  // A failed load leaves no players at all, not those that were there before it.
  EXPECT_EQ(players.Count(), 0);
}

TEST_F(MapFileTest, AMapCutAfterAnyBlockOfItsBodyIsDamaged) {
  FillMap();
  const std::string bytes = Saved();
  const size_t body = bytes.find("GameMapBegin");
  int cuts = 0;
  for (const char* tag : {"GameMapBegin", "TerrainMapBegin", "MergeCameraBegin", "MergeModulesBegin", "TerrainMapEnd",
                          "EnvironmentBegin", "EnvironmentEnd", "decalmanager block", "waterfields block",
                          "terrain block"}) {
    // The search starts at the body, so that an equal text in the head or the record section
    // cannot be taken for the tag.
    const size_t at = bytes.find(tag, body);
    // A tag that is not in this map is skipped, and the count after the loop makes sure that at
    // least 8 of the 10 were really tried.
    if (at == std::string::npos) continue;
    SCOPED_TRACE(tag);
    ++cuts;
    kvrtest::TLogCapture log;
    // Keeps the tag's last letter and drops everything behind it.
    EXPECT_FALSE(Load(bytes.substr(0, at + std::strlen(tag))));
    EXPECT_EQ(log.Count("damaged map"), 1);
  }
  EXPECT_GE(cuts, 8);
  ASSERT_TRUE(Load(bytes));
}

TEST_F(MapFileTest, AHugeOrNegativeCountAnywhereInTheMapNeverEscapesTheLoad) {
  FillMap();
  const std::string bytes = Saved();
  int failed = 0;
  // Writes a huge value and a negative one over four bytes at each offset in turn, aligned or not,
  // so that every count in the file is hit without the test knowing where it is.
  for (int32_t value : {0x7ffffff0, -1})
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
      std::string bad = bytes;
      std::memcpy(bad.data() + at, &value, 4);
      bool loaded = true;
      EXPECT_NO_THROW(loaded = Load(bad)) << value << " at " << at;
      // A hit inside a name or another plain value can still give a loadable map, so a single load
      // may succeed. Required are only that no exception gets out and that some loads fail.
      failed += !loaded;
    }
  EXPECT_GT(failed, 0);
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(Terrain().Value, 21);
}

TEST_F(MapFileTest, MapFilesSaveZippedOrPlainAndLoadEither) {
  FillMap();
  const std::string expected = Saved();
  // The zipped pass checks the packed file with the unzip program, which has to be installed; the
  // plain pass requires the file to equal the stream's bytes.
  for (bool zipped : {true, false}) {
    SCOPED_TRACE(zipped ? "zipped" : "plain");
    Project->UseZLib = zipped;
    const std::string name = zipped ? "maps/zipped.map" : "maps/plain.map";
    ASSERT_TRUE(Project->SaveMapToFile(name));
    EXPECT_EQ(Project->FileNameGameMap, name);
    const std::string file = ReadFileBytes(std::filesystem::current_path() / name);
    if (zipped) {
      // The four bytes that open a local file header in the ZIP format.
      EXPECT_EQ(file.substr(0, 4), std::string("PK\x03\x04", 4));
      const std::string test = "unzip -tq " + name + " > /dev/null 2>&1";
      EXPECT_EQ(std::system(test.c_str()), 0);
    } else {
      EXPECT_EQ(file, expected);
    }
    Scramble();
    ASSERT_TRUE(Project->LoadMapFromFile(name));
    EXPECT_EQ(Terrain().Value, 21);
    EXPECT_EQ(Project->MapName, "Valley");
    // Puts the known content back for the next pass, whose plain file must equal the bytes taken
    // before the loop.
    FillMap();
  }
}

TEST_F(MapFileTest, ADamagedZipFileReadsFalse) {
  FillMap();
  Project->UseZLib = true;
  ASSERT_TRUE(Project->SaveMapToFile("maps/zipped.map"));
  const std::string file = ReadFileBytes(std::filesystem::current_path() / "maps/zipped.map");
  // The three lengths end within the 30-byte local header, halfway through the file, and 30 bytes
  // short of its end.
  for (size_t keep : {size_t(10), file.size() / 2, file.size() - 30}) {
    SCOPED_TRACE(keep);
    std::string bad = file.substr(0, keep);
    // The longer pieces also get a changed byte 20 before the cut. For the piece of 10 bytes the
    // unsigned subtraction would wrap around, hence the condition.
    if (keep > 60) bad[keep - 20] = char(bad[keep - 20] ^ 0x5a);
    {
      std::ofstream("maps/bad.map", std::ios::binary) << bad;
    }
    bool loaded = true;
    EXPECT_NO_THROW(loaded = Project->LoadMapFromFile("maps/bad.map"));
    EXPECT_FALSE(loaded);
  }
  ASSERT_TRUE(Project->LoadMapFromFile("maps/zipped.map"));
}

// A zipped map file whose entry does not unpack, whether the zip records are cut or the packed
// data or the sizes, CRC, method or flags of the entry's header are wrong, fails before anything of
// the loaded map is touched: one log line, the same mode, the map, its players and managers as they
// were, and the map's own file name, so that a later save does not write over the damaged file.
TEST_F(MapFileTest, AMapFileThatDoesNotUnpackLeavesTheLoadedMapWhole) {
  FillMap();
  Project->Players().AddPlayer()->Name = "Red";
  Project->UseZLib = true;
  ASSERT_TRUE(Project->SaveMapToFile("maps/zipped.map"));
  const std::string file = ReadFileBytes(std::filesystem::current_path() / "maps/zipped.map");
  ASSERT_EQ(file.substr(0, 4), std::string("PK\x03\x04", 4));
  uint32_t packed = 0;
  // Offsets are those of the ZIP local file header, where the packed size stands at 18.
  std::memcpy(&packed, file.data() + 18, 4);
  // The packed data follows the fixed 30 bytes, the entry's name and its extra field, whose
  // lengths are little-endian pairs at 26 and 28. A name of 10 bytes without an extra field would
  // put the data at 40.
  const size_t data = 30 + size_t(uint8_t(file[26]) | uint8_t(file[27]) << 8) + size_t(uint8_t(file[28]) | uint8_t(file[29]) << 8);
  // Makes sure that the middle of the packed data and its second byte lie inside the data and not
  // in the records behind it.
  ASSERT_GT(packed, 64u);
  // Flips the bits of the mask in one byte of a copy. A mask that is not zero always changes the
  // byte, so no case can end up with the intact file.
  auto changed = [&](size_t at, uint8_t mask) {
    std::string bad = file;
    bad[at] = char(bad[at] ^ mask);
    return bad;
  };
  struct TCase {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"cut in the local header", file.substr(0, 20)},
      {"cut in the packed data", file.substr(0, data + packed / 2)},
      {"a byte of the packed data changed", changed(data + packed / 2, 0x5a)},
      {"a byte of the block header changed", changed(data + 1, 0x5a)},
      {"the entry's CRC changed", changed(14, 0x01)},
      {"the unpacked size one more", changed(22, 0x01)},
      {"an unknown method", changed(8, 0x01)},
      {"the encrypted flag", changed(6, 0x01)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream("maps/bad.map", std::ios::binary) << c.Bytes;
    }
    Project->SetMode(pmEdit);
    // Set again for each case together with the mode, so that both have a known value which the
    // failed load must not touch.
    Project->FileNameGameMap = "maps/zipped.map";
    kvrtest::TLogCapture log;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = Project->LoadMapFromFile("maps/bad.map"));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log.Count("cannot unpack maps/bad.map"), 1);
    // That message belongs to a load that failed while reading the map. Its absence shows that the
    // load stopped at the unpacking.
    EXPECT_EQ(log.Count("damaged map"), 0);
    EXPECT_EQ(Project->FileNameGameMap, "maps/zipped.map");
    EXPECT_EQ(Project->Mode(), pmEdit);
    EXPECT_EQ(Terrain().Value, 21);
    EXPECT_EQ(Decals().Value, 22);
    EXPECT_EQ(Map().UniqueId, "UID-fixture");
    EXPECT_EQ(Project->MapName, "Valley");
    ASSERT_EQ(Project->Players().Count(), 1);
    EXPECT_EQ(Project->Players().GetPlayer(0)->Name, "Red");
  }
  Scramble();
  ASSERT_TRUE(Project->LoadMapFromFile("maps/zipped.map"));
  EXPECT_EQ(Terrain().Value, 21);
  EXPECT_EQ(Project->MapName, "Valley");
}

// The other files that are no map to load: a missing one is logged and changes nothing; a zipped
// entry without the map signature leaves the mode (as every stream that begins a load does) but
// not the map.
TEST_F(MapFileTest, AMissingFileOrAZippedNonMapLeavesTheLoadedMapWhole) {
  FillMap();
  Project->UseZLib = true;
  {
    TZipFile zip;
    zip.AddFile("other.map", 0);
    zip.SetData(0, std::string("\x0b\0\0\0SomeOtherMap and more bytes after it"));
    zip.SaveToFile("maps/other.map");
  }
  // The two cases differ in what they leave behind. The missing file changes neither mode nor file
  // name, while the file without a map has already set pmNone and its own name by the time it is
  // refused.
  struct TCase {
    const char* Name;
    const char* File;
    const char* LogLine;
    TXProjectMode ModeAfter;
    const char* NameAfter;
  } cases[] = {
      {"missing", "maps/none.map", "FileStreamExists: maps/none.map", pmEdit, "maps/zipped.map"},
      {"no map inside", "maps/other.map", nullptr, pmNone, "maps/other.map"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Project->SetMode(pmEdit);
    Project->FileNameGameMap = "maps/zipped.map";
    kvrtest::TLogCapture log;
    EXPECT_FALSE(Project->LoadMapFromFile(c.File));
    // A null line means that the case expects no particular message.
    if (c.LogLine) {
      EXPECT_EQ(log.Count(c.LogLine), 1);
    }
    EXPECT_EQ(log.Count("cannot unpack"), 0);
    EXPECT_EQ(log.Count("damaged map"), 0);
    EXPECT_EQ(Project->Mode(), c.ModeAfter);
    EXPECT_EQ(Project->FileNameGameMap, c.NameAfter);
    EXPECT_EQ(Terrain().Value, 21);
    EXPECT_EQ(Decals().Value, 22);
    EXPECT_EQ(Map().UniqueId, "UID-fixture");
  }
}

TEST_F(MapFileTest, SavesAndLoadsStayInsideTheGameFolders) {
  FillMap();
  EXPECT_FALSE(Project->SaveMapToFile("../outside.map"));
  // Checks the disk too, since a false result alone would not prove that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path().parent_path() / "outside.map"));
  // A refused load must also drop the request for a needed map, so both fields are filled before
  // the call.
  Project->NeededMap = true;
  Project->NeededMapFileName = "../outside.map";
  EXPECT_FALSE(Project->LoadMapFromFile("../outside.map"));
  EXPECT_FALSE(Project->NeededMap);
  EXPECT_EQ(Project->NeededMapFileName, "");
}

TEST_F(MapFileTest, AReplayOfASourceMapKeepsItsBytesAndReplacesTheRecordSection) {
  FillMap();
  Project->UseZLib = true;
  ASSERT_TRUE(Project->SaveMapToFile("maps/source.map"));
  // The unpacked bytes are taken while the project still equals the saved file, because the map is
  // changed next.
  const std::string source = Saved();
  // The map changes while it is played; the replay still carries the source's head and body.
  Terrain().Value = 99;
  Map().UniqueId = "UID-later";
  ASSERT_TRUE(Project->SaveReplayToFile("replays/one.rpl", "maps/source.map"));
  // The replay was saved with UseZLib on, so it is read through the zip stream and compared in its
  // unpacked form.
  std::unique_ptr<TStream> file = CreateFileZipStream("replays/one.rpl", fmOpenRead | fmShareDenyWrite, true);
  ASSERT_NE(file, nullptr);
  std::string replay(size_t(file->Size()), '\0');
  file->ReadBuffer(replay.data(), int64_t(replay.size()));
  const size_t record = source.find("GameMapRecordBegin");
  // Up to the record section the bytes must be those of the source, so the replay carries the id
  // UID-fixture and not UID-later.
  EXPECT_EQ(replay.substr(0, record), source.substr(0, record));
  EXPECT_EQ(From(replay, "GameMapBegin"), From(source, "GameMapBegin"));
  // The type byte behind the 18-letter tag is what tells the replay from the original.
  EXPECT_EQ(replay[record + 18], char(gmtReplay));
  EXPECT_EQ(source[record + 18], char(gmtOriginal));

  Scramble();
  ASSERT_TRUE(Load(replay));
  EXPECT_EQ(Project->GameMapType, gmtReplay);
  // 21 is the source's value; 99 would mean that the map in memory had been written.
  EXPECT_EQ(Terrain().Value, 21);
  EXPECT_EQ(Map().UniqueId, "UID-fixture");
}

TEST_F(MapFileTest, AReplayWithoutItsSourceCarriesTheWholeMap) {
  FillMap();
  Terrain().Value = 31;
  for (const std::string source : {"", "maps/missing.map"}) {
    SCOPED_TRACE(source);
    TMemoryStream s;
    Project->SaveReplayToStream(&s, source);
    const std::string replay = Bytes(s);
    const size_t record = replay.find("GameMapRecordBegin");
    EXPECT_EQ(replay[record + 18], char(gmtReplay));
    // Cleared after the save, so that 31 can only come from the replay. The load restores it, and
    // the second pass saves it again.
    Terrain().Value = 0;
    ASSERT_TRUE(Load(replay));
    EXPECT_EQ(Project->GameMapType, gmtReplay);
    EXPECT_EQ(Terrain().Value, 31);
  }
}

// A record manager whose network session the test starts, with the own client's player name.
class TSessionRecordManager final : public TXRecordManager {
public:
  using TXRecordManager::TXRecordManager;
  // The player's name is entered after the session has started, so it is not yet there while the
  // start runs.
  void StartSession(const std::string& ownPlayer) {
    DoSessionStarted();
    GetOwnClientInfo()->PlayerName = ownPlayer;
  }
};

// The game manager with the player the local user controls.
class TControllingGame final : public TRecordingInput<TXGameManagerService>, public TXControlledPlayerRole {
public:
  explicit TControllingGame(TCallLog& log) : TRecordingInput(log, "game") {}
  void EnterGameMode() override {}
  void ClearCurrentPlayer() override {}
  void LoadSettings(const TKVRParserStruct*) override {}
  void SaveSettings(TKVRParserStruct*) override {}
  // Without a current player the name is empty.
  std::string CurrentPlayerName() const override { return Current ? Current->Name : std::string(); }
  // The pointer is not owned. Reading a map makes the players again, so the load has to call this
  // with a new player or null, or Current would point to a destroyed one.
  void SetCurrentPlayer(TXPlayer* player) override { Current = player; }
  TXPlayer* Current = nullptr;
};

// A project with the real record manager, a game manager that keeps its player and the
// players section that makes the players again when a map is read.
class LocalPlayerTest : public ::testing::Test {
protected:
  TMapResourceRig R;
  // Members are built in the order they are declared: the rig first, then this one, whose only
  // purpose is to replace two makers, and the project last. Placed behind Project, it would come
  // too late for the project to use them.
  const bool Installed = [this] {
    ProjectMakers().RecordManager = [](TXProject& p) { return std::make_unique<TSessionRecordManager>(p); };
    // The game manager writes to the rig's log. The rig is declared first and so destroyed last,
    // after the project that owns the manager.
    ProjectMakers().GameManager = [this](TXProject&) { return std::make_unique<TControllingGame>(R.Rig.Log); };
    return true;
  }();
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();
  TControllingGame& Game() { return dynamic_cast<TControllingGame&>(Project->GameManager()); }
};

TEST_F(LocalPlayerTest, AMapLoadChoosesTheSavedPlayerOrInANetworkGameTheOwnClientsPlayer) {
  Project->FormatMap = 0;
  Project->Map().NewMap(4, 4, 0);
  for (const char* name : {"Red", "Blue", "Green"}) {
    TXPlayer* p = Project->Players().AddPlayer();
    p->Name = name;
    // Red alone is under the player's control when the map is saved, so the control modes checked
    // below show whether the load moved that role.
    p->ControlMode = p->Name == "Red" ? cmPlayer : cmPC;
  }
  // The saved map is to name Red as the local player, which is what a load without a session goes
  // by.
  Game().Current = Project->Players().FindPlayer("Red");
  TMemoryStream saved;
  Project->SaveMapToStream(&saved);
  struct TCase {
    const char* Session;  // the own client's player name; nil: no network session
    const char* Chosen;   // nil: none
  };
  // The case without a session has to come first, because a session once started is not ended
  // again. "blue" finds Blue, so case does not matter, and "Nobody" matches no player and leaves
  // none chosen, not even the saved Red.
  for (const TCase& c : {TCase{nullptr, "Red"}, TCase{"blue", "Blue"}, TCase{"Nobody", nullptr}}) {
    SCOPED_TRACE(c.Session ? c.Session : "no session");
    if (c.Session) dynamic_cast<TSessionRecordManager&>(Project->RecordManager()).StartSession(c.Session);
    // The same stream is read in each pass and has to be rewound.
    saved.Seek(0, soBeginning);
    ASSERT_TRUE(Project->LoadMapFromStream(&saved));
    // The players are replaced and not added to those of the pass before, which would make six.
    ASSERT_EQ(Project->Players().Count(), 3);
    if (!c.Chosen) {
      EXPECT_EQ(Game().Current, nullptr);
      continue;
    }
    ASSERT_NE(Game().Current, nullptr);
    EXPECT_EQ(Game().Current->Name, c.Chosen);
    // Blue was saved as cmPC, so being chosen must also turn the control mode to cmPlayer.
    EXPECT_EQ(Game().Current->ControlMode, cmPlayer);
    // A player who is not chosen keeps the saved mode.
    EXPECT_EQ(Project->Players().FindPlayer("Green")->ControlMode, cmPC);
  }
}

}  // namespace
}  // namespace kvr::test
