// Mouse cursors: the cursor file read and written back, system cursors made from a picture and
// from a ".cur" file with their hot spots and alpha, and the cursor layer's choice between the
// window's system cursor and the sprite.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "gui/XBaseControl.h"
#include "gui/XCursors.h"
#include "render/gl/KVRGameViewer.h"
#include "render/gl/KVRSceneViewer.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRGraphicsFormats.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/TGA.h"
#include "support/KVRQtTestApp.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// An 8 x 8 picture: opaque red on the left half, fully transparent on the right.
template <class TGraphic>
void HalfOpaque(TGraphic& g) {
  g.SetSize(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = g.Pixel(x, y);
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = x < 4 ? 255 : 0;
    }
}

void WriteTga(const std::string& name) {
  TTGAImage tga;
  tga.PixelFormat = pf32bit;
  HalfOpaque(tga);
  ASSERT_TRUE(SaveFile(name, [&](TStream& s) { tga.SaveToStream(s); }));
}

// An icon file made a cursor file: type 2 and the hot spot in the first entry.
void WriteCur(const std::string& name, uint16_t spotX, uint16_t spotY) {
  TKVRICOGraphic icon;
  HalfOpaque(icon);
  TMemoryStream s;
  icon.SaveToStream(s);
  std::string bytes(s.View());
  ASSERT_GE(bytes.size(), 22u);
  bytes[2] = 2;
  bytes[10] = char(spotX), bytes[11] = char(spotX >> 8);
  bytes[12] = char(spotY), bytes[13] = char(spotY >> 8);
  ASSERT_TRUE(SaveFile(name, [&](TStream& out) { out.WriteBuffer(bytes.data(), int64_t(bytes.size())); }));
}

int AlphaAt(const QCursor& c, int x, int y) { return qAlpha(c.pixmap().toImage().pixel(x, y)); }

class Cursors : public ::testing::Test {
protected:
  void SetUp() override { kvr::test::HaveOffscreenQtApp<QApplication>(); }
  kvr::test::TWorkFolder Work;
};

}  // namespace

TEST_F(Cursors, TheCursorFileReadsBackAsWritten) {
  TXCursorsCollection c;
  c.UseIconCursors = false;
  TXCursorItem* a = c.AddItem();
  TXCursorItem* b = c.AddItem();
  EXPECT_EQ(a->Name, "DefaultName0");
  EXPECT_EQ(b->Name, "DefaultName1");
  EXPECT_NE(a->Material()->Name(), b->Material()->Name());
  EXPECT_EQ(a->Material()->Name().rfind("mat_", 0), 0u);
  a->Name = "Arrow";
  a->Index = 3;
  a->CursorWidth = 32, a->CursorHeight = 24;
  a->FileIcon = "arrow.cur";
  a->FileTexture = "arrow.tga";
  a->SpotX = 2, a->SpotY = 5;
  a->Material()->Material().FrontProperties().Diffuse().SetColor({0.5f, 0.25f, 1, 1});
  b->Name = "Attack";
  b->Index = 7;
  ASSERT_TRUE(c.SaveToFile("cursors.cfg"));

  TXCursorsCollection read;
  read.LoadFromFile("cursors.cfg");
  EXPECT_EQ(read.FileName, "cursors.cfg");
  EXPECT_FALSE(read.UseIconCursors);
  ASSERT_EQ(read.Count(), 2);
  const TXCursorItem* r = read.FindByName("ARROW");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Index, 3);
  EXPECT_EQ(r->CursorWidth, 32);
  EXPECT_EQ(r->CursorHeight, 24);
  EXPECT_EQ(r->FileIcon, "arrow.cur");
  EXPECT_EQ(r->FileTexture, "arrow.tga");
  EXPECT_EQ(r->SpotX, 2);
  EXPECT_EQ(r->SpotY, 5);
  EXPECT_FLOAT_EQ(r->Material()->Material().FrontProperties().Diffuse().Color().Y, 0.25f);
  EXPECT_EQ(read.FindByIndex(7), read.GetItem(1));
  EXPECT_EQ(read.FindByIndex(4), nullptr);
  // A missing or refused file leaves the collection as it was.
  read.LoadFromFile("missing.cfg");
  read.LoadFromFile("../cursors.cfg");
  EXPECT_EQ(read.Count(), 2);
  EXPECT_EQ(read.FileName, "cursors.cfg");
  TXCursorsCollection copy;
  copy.Assign(&read);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.FileName, "cursors.cfg");
  EXPECT_EQ(copy.GetItem(0)->Name, "Arrow");
  EXPECT_EQ(copy.GetItem(0)->Index, 3);  // the number travels with the copy
}

TEST_F(Cursors, SystemCursorsKeepTheHotSpotAndThePicturesAlpha) {
  WriteTga("pointer.tga");
  WriteCur("hand.cur", 6, 1);
  TXCursorsCollection c;
  TXCursorItem* picture = c.AddItem();
  picture->Index = 5;
  picture->FileIcon = "pointer.tga";
  picture->SpotX = 3, picture->SpotY = 4;
  picture->BuildCursor();
  ASSERT_NE(picture->SystemCursor(), nullptr);
  EXPECT_EQ(picture->SystemCursor()->hotSpot(), QPoint(3, 4));
  EXPECT_EQ(AlphaAt(*picture->SystemCursor(), 1, 1), 255);
  EXPECT_EQ(AlphaAt(*picture->SystemCursor(), 6, 1), 0);
  ASSERT_NE(FindSystemCursor(5), nullptr);

  TXCursorItem* file = c.AddItem();
  file->Index = 6;
  file->FileIcon = "hand.cur";
  file->SpotX = 0, file->SpotY = 0;  // a cursor file brings its own
  file->BuildCursor();
  ASSERT_NE(file->SystemCursor(), nullptr);
  EXPECT_EQ(file->SystemCursor()->hotSpot(), QPoint(6, 1));
  EXPECT_EQ(AlphaAt(*file->SystemCursor(), 2, 5), 255);
  EXPECT_EQ(AlphaAt(*file->SystemCursor(), 5, 5), 0);

  // Index 0 never becomes a system cursor; a missing file gives none.
  TXCursorItem* zero = c.AddItem();
  zero->FileIcon = "pointer.tga";
  zero->BuildCursor();
  EXPECT_EQ(zero->SystemCursor(), nullptr);
  EXPECT_EQ(FindSystemCursor(0), nullptr);
  TXCursorItem* missing = c.AddItem();
  missing->Index = 9;
  missing->FileIcon = "none.tga";
  missing->BuildCursor();
  EXPECT_EQ(missing->SystemCursor(), nullptr);
  // A number changed after the build: the rebuild takes the old registration away.
  picture->Index = 8;
  picture->BuildCursor();
  EXPECT_EQ(FindSystemCursor(5), nullptr);
  ASSERT_NE(FindSystemCursor(8), nullptr);
  // Freed items take their registrations with them.
  c.Clear();
  EXPECT_EQ(FindSystemCursor(8), nullptr);
  EXPECT_EQ(FindSystemCursor(5), nullptr);
  EXPECT_EQ(FindSystemCursor(6), nullptr);
}

TEST_F(Cursors, TheLayerShowsTheSystemCursorOrTheSprite) {
  TXViewer viewer;
  TXCursorsCollection c;
  TXCursorItem* zero = c.AddItem();
  zero->CursorWidth = 20, zero->CursorHeight = 30;
  TXCursorItem* two = c.AddItem();
  two->Index = 2;
  TXCursorLayer layer;
  layer.SetViewer(&viewer);
  layer.SetCursors(&c);

  // System cursors: the window shows the number; hidden means none.
  layer.SetCursorIndex(2);
  EXPECT_EQ(viewer.CursorIndex(), 2);
  EXPECT_FALSE(layer.Visible());
  layer.SetShowCursor(false);
  EXPECT_EQ(viewer.CursorIndex(), -1);
  layer.SetShowCursor(true);
  EXPECT_EQ(viewer.CursorIndex(), 2);
  // The same number again does nothing; another one shows at once.
  viewer.SetCursorIndex(99);
  layer.SetCursorIndex(2);
  EXPECT_EQ(viewer.CursorIndex(), 99);
  layer.SetCursorIndex(0);
  EXPECT_EQ(viewer.CursorIndex(), 0);

  // Sprites: the item of number 0 is a texture cursor; an unknown number shows nothing at all.
  c.UseIconCursors = false;
  layer.Refresh();
  EXPECT_EQ(viewer.CursorIndex(), -1);
  EXPECT_TRUE(layer.Visible());
  EXPECT_EQ(layer.Material()->LibMaterialName(), zero->Material()->Name());
  EXPECT_FLOAT_EQ(layer.Width(), 20);
  EXPECT_FLOAT_EQ(layer.Height(), 30);
  layer.SetCursorIndex(5);
  EXPECT_FALSE(layer.Visible());
  EXPECT_EQ(viewer.CursorIndex(), -1);
  EXPECT_EQ(layer.Material()->LibMaterialName(), "");
  layer.SetCursorIndex(0);
  layer.SetShowCursor(false);
  EXPECT_FALSE(layer.Visible());
  layer.SetPosition(40, 50);
  EXPECT_FLOAT_EQ(layer.Position()->AsVector().X, 40);
  EXPECT_FLOAT_EQ(layer.Position()->AsVector().Y, 50);
  layer.SetViewer(nullptr);
}

TEST_F(Cursors, TheRenderTreeMakesTheLayerByName) {
  RegisterXGuiClasses();
  std::unique_ptr<TXCursorLayerPart> part = CreateRenderPart<TXCursorLayerPart>("TXCursorLayer");
  EXPECT_NE(dynamic_cast<TXCursorLayer*>(part.get()), nullptr);
}
