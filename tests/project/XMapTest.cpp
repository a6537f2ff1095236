// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include "MapResourceFixture.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRStreamFields.h"
#include "core/rtl/RtlExceptions.h"
#include "gui/XBaseControl.h"
#include "gui/camera/XCamera.h"
#include "gui/camera/XCameraList.h"
#include "project/XProject.h"
#include "render/game/XCameraTrack.h"
#include "render/game/XPHDRCollection.h"
#include "render/game/XRender.h"
#include "script/logic/XStateMachine.h"
#include "script/logic/XTrigger.h"
#include "terrain/water/XWater.h"
#include "terrain/XTileBlocks.h"
#include "world/graphs/XTrackNode.h"
#include "world/grid/XWorld.h"

namespace kvr::test {
namespace {

// The start of a TerrainMap section: its marker, the map size, the world resolution and the step.
void WriteSectionHead(TStream& s, int32_t width, int32_t height, uint8_t resolution) {
  // A stream string is a four-byte length and then its characters, so this 15-letter marker takes
  // 19 bytes.
  WriteStreamString(&s, "TerrainMapBegin");
  WriteStreamInteger(&s, width);
  WriteStreamInteger(&s, height);
  s.WriteValue(resolution);
  const float step = 2.0f;
  s.WriteValue(step);
}

// Tests reach the map and its managers through the accessors inherited from TMapProject. The usual
// round trip is FillMap, Saved, Scramble and then a load, with a new fixture for each test.
class MapTest : public ::testing::Test, public TMapProject {
public:

  // An 8 x 6 map whose managers and grid hold recognisable values.
  void FillMap() {
    Map().NewMap(8, 6, 0);
    TXWorld& world = Map().World();
    // The 8 x 6 map has two grid cells along each side of a tile, so the grid is 16 x 12. With
    // columns below 100 each code names its own cell: row 5, column 7 holds 507.
    for (int32_t r = 0; r < world.Height(); ++r)
      for (int32_t c = 0; c < world.Width(); ++c) world.SetCellCode(r, c, r * 100 + c);
    // Each manager gets a different value, so blocks read in the wrong order show up as swapped
    // numbers.
    Terrain().Value = 11;
    Decals().Value = 12;
    WaterFields().Value = 13;
    AI().Value = 14;
    Ambient().Value = 15;
    Map().InitState = "Init";
    Map().SaveState = "Save";
    Map().LoadState = "Load";
    Map().LoadFullState = "Full";
    Map().InfoStruct().WriteString("Author", "me");
    if (auto* cameras = dynamic_cast<TXCameraList*>(Project->RenderTree()->CameraList())) cameras->AddCamera("north");
  }
  std::string Saved() {
    TMemoryStream s;
    Map().SaveTerrainMap(&s);
    return Bytes(s);
  }
  // The map emptied, as another map would leave it.
  void Scramble() {
    // The size differs from the 8 x 6 of FillMap, so a later load has to resize the map and cannot
    // pass on leftovers.
    Map().NewMap(3, 3, 0);
    Terrain().Value = Decals().Value = WaterFields().Value = AI().Value = Ambient().Value = 0;
    Map().InfoStruct().Clear();
  }
};

TEST_F(MapTest, ASavedSectionLoadsBackToTheSameBytes) {
  FillMap();
  const std::string first = Saved();
  Scramble();
  // The length 9 is given because the literal holds zero bytes that would end a C string. The
  // bytes form the string "After", which can be read back only if the load stops exactly at the
  // section's end.
  std::unique_ptr<TMemoryStream> in = StreamOf(first + std::string("\x05\0\0\0After", 9));
  Map().LoadTerrainMap(in.get());
  EXPECT_EQ(Map().Width(), 8);
  EXPECT_EQ(Map().Height(), 6);
  EXPECT_EQ(Project->RenderTree()->CameraList()->MapWidth, 8);
  EXPECT_EQ(Project->RenderTree()->CameraList()->MapHeight, 6);
  EXPECT_EQ(Map().World().GetCellCode(5, 7), 507);
  EXPECT_EQ(Terrain().Value, 11);
  EXPECT_FALSE(Terrain().OldForm);
  EXPECT_EQ(Decals().Value, 12);
  EXPECT_EQ(WaterFields().Value, 13);
  EXPECT_EQ(AI().Value, 14);
  EXPECT_EQ(Ambient().Value, 15);
  EXPECT_EQ(Map().LoadFullState, "Full");
  EXPECT_EQ(Map().InfoStruct().ReadString("Author"), "me");
  std::string after;
  ReadStreamString(in.get(), after);
  EXPECT_EQ(after, "After");
  // Saving again and comparing all bytes also covers the saved fields that have no check of their
  // own above.
  EXPECT_EQ(Saved(), first);
}

TEST_F(MapTest, TheSectionStartsWithItsSizeGridAndVersion) {
  Map().NewMap(2, 1, 0);
  // This is the last cell of the 4 x 2 grid, at index 1 * 4 + 3 = 7 in row order, which pins both
  // the order of the cells and their byte order.
  Map().World().SetCellCode(1, 3, 0x01020304);
  const std::string bytes = Saved();
  TMemoryStream golden;
  WriteSectionHead(golden, 2, 1, 4);
  for (int32_t i = 0; i < 2 * 4; ++i) WriteStreamInteger(&golden, i == 7 ? 0x01020304 : 0);
  // The current version number follows the grid directly. The comparison stops here, as the
  // managers' own blocks come next.
  WriteStreamInteger(&golden, 7);
  ASSERT_GE(bytes.size(), size_t(golden.Size()));
  EXPECT_EQ(bytes.substr(0, size_t(golden.Size())), Bytes(golden));
}

// A section in the form of an older writer: what each version holds, written field by field.
std::string OlderSection(TXProject& project, int32_t version, bool infoStore, bool infoReset) {
  TMemoryStream s;
  auto* cameras = dynamic_cast<TXCameraList*>(project.RenderTree()->CameraList());
  WriteSectionHead(s, 2, 2, 1);
  // At resolution 1 the 2 x 2 map has four cells, 40 to 43 in row order, so cell (1, 1) holds 43.
  for (int32_t i = 0; i < 4; ++i) WriteStreamInteger(&s, 40 + i);
  WriteStreamInteger(&s, version);
  // Version 0 has no track nodes, version 1 has a node list, and both end in 8 bytes of padding.
  // Later versions hold a node set, with 4 bytes of padding from version 3 on.
  if (version <= 1) {
    if (version == 1) TXTrackNodeList().SaveToStream(&s);
    WriteStreamPadding(&s, 8);
  } else {
    TXTrackNodeSet().SaveToStream(&s);
    if (version >= 3) WriteStreamPadding(&s, 4);
  }
  WriteBlock(s, "terrain", 21);
  WriteStreamInteger(&s, 2);
  WriteStreamInteger(&s, 2);
  WriteStreamString(&s, "MergeCameraBegin");
  cameras->SaveToStream(&s);
  cameras->GetCamera()->SaveToStream(&s);
  WriteStreamString(&s, "MergeCameraEnd");
  TXSeasonSet().SaveToStream(s);
  WriteBlock(s, "decalmanager", 22);
  TXWaterManager().SaveToStream(&s);
  WriteStreamString(&s, "MergeModulesBegin");
  TKVRParserStruct info;
  info.WriteString("Author", "old");
  // Before version 3 the info document is present without a condition. From then on two flag
  // bytes, store and reset, come first, and the document follows only if store is set.
  if (version < 3) {
    info.SaveToBinaryStream(s);
  } else {
    const uint8_t flags[2] = {uint8_t(infoStore), uint8_t(infoReset)};
    s.WriteBuffer(flags, 2);
    if (infoStore) info.SaveToBinaryStream(s);
  }
  TXTriggerManager(nullptr, nullptr).SaveToStream(&s);
  WriteBlock(s, "ai", 23);
  TXCameraTrackList().SaveToStream(&s);
  WriteBlock(s, "volumes", 24);
  WriteBlock(s, "ambient", 25);
  TXStateMachine machine;
  // Versions below 3 name one state. Version 3 has three flags and three names, and later ones add
  // a fourth name, which loads into LoadFullState.
  if (version < 3) {
    WriteStreamString(&s, "OldInit");
  } else {
    const uint8_t flags[3] = {1, 1, 1};
    s.WriteBuffer(flags, 3);
    for (const char* name : {"I3", "S3", "L3"}) WriteStreamString(&s, name);
    if (version > 3) WriteStreamString(&s, "F4");
  }
  machine.SaveToStream(&s);
  project.GuiRoot()->WriteMapSection(s);
  WriteStreamString(&s, "MergeModulesEnd");
  WriteStreamInteger(&s, 0);
  TXPHDRCollection().WriteToStream(&s);
  WriteStreamInteger(&s, 0);
  WriteStreamInteger(&s, 1);
  WriteBlock(s, "waterfields", 26);
  WriteStreamString(&s, "TerrainMapEnd");
  WriteStreamString(&s, "After");
  return Bytes(s);
}

TEST_F(MapTest, OlderSectionVersionsReadWhole) {
  struct TCase {
    int32_t Version;
    bool OldForm;
    const char* Init;
    const char* Full;
  };
  // Versions 2 to 5 sit on the format's boundaries: state flags and names start at 3, the fourth
  // name at 4, and the old terrain form ends after 4. OlderSection writes the same bytes for 4, 5
  // and 7 apart from the version number, so that number alone decides OldForm.
  for (const TCase& c : {TCase{0, true, "OldInit", ""}, TCase{1, true, "OldInit", ""}, TCase{2, true, "OldInit", ""},
                         TCase{3, true, "I3", ""}, TCase{4, true, "I3", "F4"}, TCase{5, false, "I3", "F4"},
                         TCase{7, false, "I3", "F4"}}) {
    SCOPED_TRACE(c.Version);
    Scramble();
    // Sections below version 4 carry no value for this field, so it must start empty for the ""
    // expectations to hold whatever ran before.
    Map().LoadFullState.clear();
    std::unique_ptr<TMemoryStream> in = StreamOf(OlderSection(*Project, c.Version, true, false));
    Map().LoadTerrainMap(in.get());
    EXPECT_EQ(Map().World().GetCellCode(1, 1), 43);
    EXPECT_EQ(Terrain().Value, 21);
    EXPECT_EQ(Terrain().OldForm, c.OldForm);
    EXPECT_EQ(Decals().Value, 22);
    EXPECT_EQ(AI().Value, 23);
    EXPECT_EQ(Ambient().Value, 25);
    EXPECT_EQ(WaterFields().Value, 26);
    EXPECT_EQ(Map().InitState, c.Init);
    EXPECT_EQ(Map().LoadFullState, c.Full);
    EXPECT_EQ(Map().InfoStruct().ReadString("Author"), "old");
    std::string after;
    ReadStreamString(in.get(), after);
    EXPECT_EQ(after, "After");
  }
}

TEST_F(MapTest, Version4TakesTheOldTerrainFormOnlyInColourMode0) {
  // With the mode left alone, the same version 4 bytes are read in the old form, as the test above
  // shows.
  Terrain().Mode = 1;
  std::unique_ptr<TMemoryStream> in = StreamOf(OlderSection(*Project, 4, true, false));
  Map().LoadTerrainMap(in.get());
  EXPECT_FALSE(Terrain().OldForm);
}

TEST_F(MapTest, InfoDocumentStoreOffAndResetOnLeavesItEmpty) {
  // The section carries no info document, so this entry can disappear only through the reset flag.
  Map().InfoStruct().WriteString("Stale", "x");
  std::unique_ptr<TMemoryStream> in = StreamOf(OlderSection(*Project, 7, false, true));
  Map().LoadTerrainMap(in.get());
  EXPECT_EQ(Map().InfoStruct().GetCount(), 0);
  EXPECT_FALSE(Map().InfoStructStore);
}

TEST_F(MapTest, DamagedSectionsRaiseAReadError) {
  FillMap();
  const std::string whole = Saved();
  // Every cut inside the fixed part and the managers' blocks.
  for (size_t cut : {size_t(21), size_t(40), size_t(100), size_t(300), whole.size() / 2}) {
    SCOPED_TRACE(cut);
    // The head takes 19 + 4 + 4 + 1 + 4 = 32 bytes and the 16 x 12 grid 768 more. A cut at 21
    // therefore splits the width, and cuts at 40, 100 and 300 end inside the grid.
    std::unique_ptr<TMemoryStream> in = StreamOf(whole.substr(0, cut));
    EXPECT_THROW(Map().LoadTerrainMap(in.get()), EReadError);
  }
  // A grid far larger than the bytes that follow is refused before the map is sized for it.
  TMemoryStream huge;
  WriteSectionHead(huge, 4096, 4096, 4);
  WriteStreamPadding(&huge, 64);
  huge.Seek(0, soBeginning);
  EXPECT_THROW(Map().LoadTerrainMap(&huge), EReadError);
  // Sized for this head, the grid would have 8192 x 8192 = 67,108,864 cells, four times the bound.
  // The cast keeps the product in 64 bits.
  EXPECT_LT(int64_t(Map().World().Width()) * Map().World().Height(), 4096 * 4096);
}

TEST_F(MapTest, ASectionWithoutItsBeginMarkerChangesNothing) {
  FillMap();
  // A well-formed string of four letters that is not the marker: the load returns without raising
  // and keeps the map.
  std::unique_ptr<TMemoryStream> in = StreamOf(std::string("\x04\0\0\0none", 8));
  Map().LoadTerrainMap(in.get());
  EXPECT_EQ(Map().Width(), 8);
  EXPECT_EQ(Decals().Value, 12);
}

TEST_F(MapTest, ImportOfAnotherSizeReadsNothing) {
  FillMap();
  TMemoryStream exported;
  Map().ExportTerrain(&exported);
  WriteStreamString(&exported, "After");
  Map().NewMap(4, 4, 0);
  // The exported grid holds 1 in this cell, so 77 surviving the import proves that no cell was
  // copied.
  Map().World().SetCellCode(0, 1, 77);
  Terrain().Value = 0;
  exported.Seek(0, soBeginning);
  Map().ImportTerrain(&exported);
  EXPECT_EQ(Map().World().GetCellCode(0, 1), 77);
  EXPECT_EQ(Terrain().Value, 0);
  // A refused import must still move past the exported data, or whatever follows it in the stream
  // would be misread.
  std::string after;
  ReadStreamString(&exported, after);
  EXPECT_EQ(after, "After");

  // The same size reads the grid and the terrain.
  Map().NewMap(8, 6, 0);
  exported.Seek(0, soBeginning);
  Map().ImportTerrain(&exported);
  EXPECT_EQ(Map().World().GetCellCode(5, 7), 507);
  EXPECT_EQ(Terrain().Value, 11);
  EXPECT_EQ(Decals().Value, 12);
}

TEST_F(MapTest, SizesAndResolution) {
  TXCameraListPart& cameras = *Project->RenderTree()->CameraList();
  Map().SetHeight(40);
  Map().SetWidth(64);
  // The grid's side is the map's side times the square root of the resolution: 64 * 2 = 128 at 4
  // cells per tile, and 64 * 4 = 256 at 16.
  EXPECT_EQ(Map().World().Width(), 128);
  EXPECT_EQ(Terrain().Width, 64);
  EXPECT_EQ(cameras.MapWidth, 64);
  EXPECT_EQ(cameras.MapHeight, 40);
  Map().SetWorldResolution(16);
  EXPECT_EQ(Map().World().Width(), 256);
  EXPECT_EQ(Project->GetWorldResolution(), 16);
  Map().ResetSize();
  EXPECT_EQ(Map().Width(), 1);
  // A width of 2 for a single tile shows that the resolution went back to 4 as well; at 16 it
  // would be 4.
  EXPECT_EQ(Map().World().Width(), 2);
  EXPECT_EQ(cameras.MapWidth, 1);
}

TEST_F(MapTest, ResetClearsTheStatesOnlyWhenAsked) {
  Map().InitState = "Init";
  // The two reset flags work separately: this one governs the state names, InfoStructReset the
  // info document.
  Map().StateMachineReset = false;
  Map().InfoStruct().WriteString("Keep", "1");
  Map().InfoStructReset = false;
  Map().Reset();
  EXPECT_EQ(Map().InitState, "Init");
  EXPECT_EQ(Map().InfoStruct().ReadString("Keep"), "1");
  Map().StateMachineReset = true;
  Map().InfoStructReset = true;
  Map().Reset();
  EXPECT_EQ(Map().InitState, "");
  EXPECT_EQ(Map().InfoStruct().GetCount(), 0);
  // After a reset the state machine must still point back to this map.
  EXPECT_EQ(Map().StateMachine()->Owner(), &Map());
}

TEST_F(MapTest, NewMapGivesANewIdentity) {
  const std::string before = Map().UniqueId;
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // "UID".
  EXPECT_EQ(before.rfind("UID", 0), 0u);
  EXPECT_LE(before.size(), 32u);
  Map().NewMap(16, 8, 2);
  EXPECT_NE(Map().UniqueId, before);
  EXPECT_EQ(Map().Width(), 16);
  EXPECT_EQ(Terrain().Width, 16);
  EXPECT_EQ(Terrain().Height, 8);
}

}  // namespace
}  // namespace kvr::test
