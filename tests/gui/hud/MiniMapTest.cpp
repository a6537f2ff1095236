// The minimap's logic: the view centre and zoom, screen-to-map conversion, the marker slots and
// blinking, the settings file and the player filter.
#include <gtest/gtest.h>

#include <cmath>

#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/text/KVRParser.h"
#include "gui/hud/XMiniMap.h"
#include "render/gui/KVRGui.h"
#include "render/scene/KVRObjects.h"
#include "tests/world/groups/GroupsFixture.h"

namespace {

using namespace kvr;

class MiniMap : public ::testing::Test {
protected:
  void SetUp() override {
    Map.MapWidth = Map.MapHeight = 128;
    for (const char* name : {"unit", "flag"}) Map.MMPrimitives().AddItem()->Name = name;
  }
  TXMiniMap Map;
};

TEST_F(MiniMap, ViewCentreStaysInsideThePicture) {
  struct TCase {
    float Zoom, CameraX, CameraZ, U, V;
  };
  // At zoom 1 the whole picture shows; at zoom 2 the centre follows the camera within a quarter of
  // the picture from either edge.
  const TCase cases[] = {
      {1, 0, 0, 0.5f, 0.5f},        {1, 50, -40, 0.5f, 0.5f},    {1, -64, 64, 0.5f, 0.5f},
      {2, 0, 0, 0.5f, 0.5f},        {2, 20, 0, 0.65625f, 0.5f},  {2, 0, 20, 0.5f, 0.34375f},
      {2, -64, -64, 0.25f, 0.75f},  {2, 100, 100, 0.75f, 0.25f},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(Map.SetZoom(c.Zoom));
    Map.UpdateViewCentre(c.CameraX, c.CameraZ);
    EXPECT_FLOAT_EQ(Map.CentralX, c.U) << c.Zoom << " " << c.CameraX << "," << c.CameraZ;
    EXPECT_FLOAT_EQ(Map.CentralY, c.V) << c.Zoom << " " << c.CameraX << "," << c.CameraZ;
  }
}

TEST_F(MiniMap, AZoomOfZeroOrLessIsRefusedAndKept) {
  ASSERT_TRUE(Map.SetZoom(2));
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    EXPECT_FALSE(Map.SetZoom(bad)) << bad;
    EXPECT_EQ(Map.Zoom(), 2);
  }
  Map.Width = Map.Height = 128;
  EXPECT_TRUE(std::isfinite(Map.ScreenToMapX(10)));
  Map.UpdateViewCentre(100, 100);
  EXPECT_FLOAT_EQ(Map.CentralX, 0.75f);
}

TEST_F(MiniMap, ScreenPointsMapBackToTheWorld) {
  // A 128-pixel minimap of a 128 x 128 map at the top left: one pixel a unit at zoom 1.
  Map.Width = Map.Height = 128;
  Map.HAlign = halLeft;
  Map.VAlign = valTop;
  Map.Position()->SetPoint(10, 20, 0);
  EXPECT_EQ(Map.AlignXFor(800), 74);
  EXPECT_EQ(Map.AlignYFor(600), 84);
  EXPECT_FLOAT_EQ(Map.ScreenToMapX(74), 0);
  EXPECT_FLOAT_EQ(Map.ScreenToMapX(74 + 32), 32);
  EXPECT_FLOAT_EQ(Map.ScreenToMapY(84 - 16), -16);
  // At zoom 2 with the view moved right by a quarter of the map the same pixel is half as far out,
  // from the new centre.
  ASSERT_TRUE(Map.SetZoom(2));
  Map.UpdateViewCentre(32, 0);
  EXPECT_FLOAT_EQ(Map.ScreenToMapX(74 + 32), 16 + 32);
  // The alignments count from the viewport's other sides.
  Map.HAlign = halRight;
  Map.VAlign = valBottom;
  EXPECT_EQ(Map.AlignXFor(800), 800 - 64 + 10);
  EXPECT_EQ(Map.AlignYFor(600), 600 - 64 + 20);
  Map.HAlign = halMiddle;
  Map.VAlign = valMiddle;
  EXPECT_EQ(Map.AlignXFor(800), 410);
  EXPECT_EQ(Map.AlignYFor(600), 320);
}

TEST_F(MiniMap, FreedSlotsAreReusedAndTrimmedAtTheStep) {
  EXPECT_EQ(Map.CreatePrimitive("nothing"), nullptr);
  TXPrimitive* m[5];
  for (int i = 0; i < 5; ++i) {
    m[i] = Map.CreatePrimitive(i % 2 ? "FLAG" : "unit");
    ASSERT_NE(m[i], nullptr);
    EXPECT_EQ(m[i]->Slot, i);
  }
  EXPECT_EQ(m[1]->Definition, 1);
  Map.FreePrimitiveSlot(3);
  EXPECT_EQ(Map.GetPrimitive(3), nullptr);
  TXPrimitive* again = Map.CreatePrimitive("unit");
  EXPECT_EQ(again->Slot, 3);
  EXPECT_EQ(Map.GetPrimitive(3), again);
  EXPECT_EQ(Map.GetPrimitiveCount(), 5);
  EXPECT_EQ(Map.GetPrimitive(5), nullptr);
  EXPECT_EQ(Map.GetPrimitive(-1), nullptr);

  // Freeing the last two shortens the slots to three at the next step; freeing all leaves one.
  Map.RemovePrimitive(again);
  Map.FreePrimitiveSlot(4);
  EXPECT_EQ(Map.GetPrimitiveCount(), 5);
  Map.DoProgress({0.1, 0.1});
  EXPECT_EQ(Map.GetPrimitiveCount(), 3);
  EXPECT_EQ(Map.FreeSlotHint(), -1);
  for (int i = 0; i < 3; ++i) Map.FreePrimitiveSlot(i);
  Map.DoProgress({0.1, 0.2});
  EXPECT_EQ(Map.GetPrimitiveCount(), 1);
  EXPECT_EQ(Map.GetPrimitive(0), nullptr);
}

TEST_F(MiniMap, TheServiceNamesMarkersBySlot) {
  ASSERT_EQ(MiniMapService(), &Map);
  const int32_t slot = Map.CreatePrimitiveSlot("unit");
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(Map.CreatePrimitiveSlot("none"), -1);
  EXPECT_TRUE(Map.SetPrimitivePlace(slot, 3, -4, 0, 1));
  EXPECT_EQ(Map.GetPrimitive(slot)->Position, (TXMapPoint{3, -4}));
  EXPECT_EQ(Map.GetPrimitive(slot)->Direction, (TXMapPoint{0, 1}));
  EXPECT_TRUE(Map.SetPrimitiveVisible(slot, false));
  EXPECT_FALSE(Map.GetPrimitive(slot)->Visible);
  EXPECT_FALSE(Map.SetPrimitivePlace(7, 0, 0, 1, 0));
  Map.SetChanged(true);
  Map.SetMapSize(64, 32);
  EXPECT_FALSE(Map.GetChanged());
  EXPECT_EQ(Map.MapWidth, 64);
}

TEST(MiniMapMarker, BlinksForItsCountThenStaysShown) {
  TXPrimitive m;
  m.StartBlink(4, 0.5f);
  // Shown during the first and third half-second, hidden during the second and fourth.
  const bool hiddenAt[] = {false, false, true, true, false, false, true, true, false, false, false, false};
  for (size_t step = 0; step < std::size(hiddenAt); ++step) {
    EXPECT_EQ(m.BlinkHidden(), hiddenAt[step]) << "quarter " << step;
    m.AdvanceBlink(0.2501f);
  }
  EXPECT_FALSE(m.IsBlinking());
  // A finished blink keeps its interval: a new request is ignored until the blink is stopped.
  m.StartBlink(3, 0.5f);
  EXPECT_EQ(m.BlinkCount, 0);
  m.StopBlink();
  EXPECT_EQ(m.BlinkInterval, -1);
  m.StartBlink(3, 0.5f);
  EXPECT_TRUE(m.IsBlinking());
  EXPECT_TRUE(m.BlinkHidden());
}

TEST_F(MiniMap, SettingsApplyEverySectionInOrder) {
  TKVRParserEx doc;
  TKVRParserStruct* first = doc.AddSection(nullptr);
  first->WriteInteger("ImageWidth", 128);
  first->WriteSingle("Width", 100);
  first->WriteString("HAlign", "halright");
  first->WriteBoolean("Visible", true);
  TKVRParserStruct* items = first->ForceChild("PrimitiveCollection.Items");
  TKVRParserStruct* item = items->ForceChild("*");
  item->WriteString("Name", "Tower");
  item->WriteSingle("Width", 6);
  item->WriteSingle("RightBottom.X", 0.5f);
  item->WriteBoolean("NoZoom", true);
  TKVRParserStruct* second = doc.AddSection(nullptr);
  second->WriteSingle("Width", 160);
  second->WriteString("VAlign", "valTop");
  second->WriteString("HAlign", "no such alignment");
  second->WriteVector("Position", TVector4f{5, 6, 0, 0});
  second->WriteBoolean("Visible", true);
  TStringStream text;
  ASSERT_TRUE(doc.SaveToStream(&text));
  text.Seek(0, soBeginning);
  Map.LoadFromStream(text);

  // The second section's values win; what it leaves out takes the reader's defaults, and an
  // unknown alignment name keeps the alignment.
  EXPECT_EQ(Map.Width, 160);
  EXPECT_EQ(Map.TextureWidth(), 256);
  EXPECT_EQ(Map.VAlign, valTop);
  EXPECT_EQ(Map.HAlign, halRight);
  EXPECT_EQ(Map.Position()->X(), 5);
  EXPECT_EQ(Map.Position()->Y(), 6);
  EXPECT_TRUE(Map.Visible());
  EXPECT_FALSE(Map.FrustumVisible);
  // The second section has no marker definitions: they are left empty.
  EXPECT_EQ(Map.MMPrimitives().Count(), 0);

  // A written file reads back to the same settings and definitions.
  Map.MMPrimitives().AddItem()->Name = "Tower";
  Map.MMPrimitives().GetItem(0)->Width = 6;
  Map.MMPrimitives().GetItem(0)->NoZoom = true;
  TStringStream saved;
  Map.SaveToStream(saved);
  TXMiniMap other;
  saved.Seek(0, soBeginning);
  other.LoadFromStream(saved);
  EXPECT_EQ(other.Width, 160);
  EXPECT_EQ(other.VAlign, valTop);
  EXPECT_EQ(other.HAlign, halRight);
  ASSERT_NE(other.MMPrimitives().FindByName("tower"), nullptr);
  EXPECT_EQ(other.MMPrimitives().FindByName("TOWER")->Width, 6);
  EXPECT_TRUE(other.MMPrimitives().FindByName("tower")->NoZoom);
}

TEST_F(MiniMap, AMissingSettingsFileChangesNothing) {
  Map.Width = 77;
  Map.LoadFromFile("no/such/minimap.txt");
  EXPECT_EQ(Map.Width, 77);
}

}  // namespace
