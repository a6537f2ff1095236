// The bitmap and wide font collections: files written and read back key by key, family binding,
// glyph table limits, the wide file's defaults and the font files a collection names.
#include <gtest/gtest.h>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "gui/FontFixture.h"
#include "support/KVRLogCapture.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/XFontCollection.h"
#include "render/materials/KVRMaterial.h"
#include "support/KVRTestSupport.h"

namespace {

using namespace kvr;

// The text of a document built through the structured-text API.
std::unique_ptr<TMemoryStream> DocumentStream(const std::function<void(TKVRParserEx&)>& build) {
  TKVRParserEx doc;
  build(doc);
  auto s = std::make_unique<TMemoryStream>();
  doc.SaveToStream(s.get());
  // Saving leaves the position at the end, so the stream is rewound for the loader to find the
  // text.
  s->SetPosition(0);
  return s;
}

// Builds two fonts whose names and tables differ. "Main" lists "Bold" as a family member before
// that item exists, so a loader can bind families only once all items are read.
void FillCollection(TXFontCollection& c) {
  TXFontItem* main = c.Add();
  main->SetName("Main");
  main->SetFontFile("fonts\\main.bmp");
  TKVRBitmapFont& f = *main->Font();
  kvrtest::FillFont(f, {.CharHeight = 12, .HSpace = 2, .VSpace = 3});
  // Moves 'q' off its grid cell. Code 113 is column 1, row 7, which FillFont gives as 0.0625,
  // 0.4375 to 0.125, 0.5; this is one column further with top and bottom swapped. The fractions
  // are exact in binary, so they can be compared for equality after the round trip.
  f.GetCharInfo('q')->TexRect = {0.125f, 0.5f, 0.1875f, 0.4375f};
  f.GetCharInfo('q')->OffsX = -2;
  TFontFamilyMember& bold = f.Family().AddMember();
  bold.FontName = "Bold", bold.StyleName = "bold";
  TFontFamilyMember& none = f.Family().AddMember();
  none.FontName = "Missing", none.StyleName = "gone";
  TXFontItem* second = c.Add();
  second->SetName("Bold");
  // A table of 128 has no place for code 0xE9, which is 233, and FillFont skips a code that has no
  // glyph entry.
  kvrtest::FillFont(*second->Font(), {.Width = 6, .GlyphCount = 128});
}

TEST(FontCollection, WrittenAndReadBackEqualWithFamiliesBound) {
  test::TempDir dir;
  const std::string file = (dir.Path() / "fonts.cfg").string();
  TXFontCollection written;
  FillCollection(written);
  ASSERT_TRUE(written.SaveToFile(file));
  TXFontCollection read;
  // An item already present must be gone after the load, or the count below would be 3.
  read.Add()->SetName("stale");
  read.LoadFromFile(file);
  ASSERT_EQ(read.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TKVRBitmapFont& a = *written.GetItem(i)->Font();
    const TKVRBitmapFont& b = *read.GetItem(i)->Font();
    EXPECT_EQ(read.GetItem(i)->Name(), written.GetItem(i)->Name());
    // The item's name is also handed to its font, not just kept on the item.
    EXPECT_EQ(b.FontName(), written.GetItem(i)->Name());
    EXPECT_EQ(read.GetItem(i)->FontFile(), written.GetItem(i)->FontFile());
    EXPECT_EQ(b.GlyphCount(), a.GlyphCount());
    EXPECT_TRUE(b.Glyphs() == a.Glyphs());
    EXPECT_EQ(b.HSpace(), a.HSpace());
    EXPECT_EQ(b.VSpace(), a.VSpace());
    EXPECT_EQ(b.CharHeight(), a.CharHeight());
  }
  TKVRBitmapFont& main = *read.FindFontByName("MAIN");
  ASSERT_EQ(main.Family().Count(), 2);
  EXPECT_EQ(main.GetFontByStyle("bold"), read.FindFontByName("Bold")) << "bound to the other item";
  EXPECT_EQ(main.Family().GetMember(1)->Font, &main) << "a name of no item binds the owner";
  EXPECT_EQ(main.Material().BlendingMode(), bmTransparency);
  EXPECT_EQ(read.FindItemByFont(&main), read.GetItem(0));
  // Loading again replaces the items.
  read.LoadFromFile(file);
  // The reload has replaced the items, so the reference main taken above must not be used from
  // here on.
  EXPECT_EQ(read.Count(), 2);
  // A missing file leaves the collection as it was.
  read.LoadFromFile((dir.Path() / "none.cfg").string());
  EXPECT_EQ(read.Count(), 2);
}

TEST(FontCollection, GlyphTablesFollowMaxCharWithinTheLimit) {
  kvrtest::TLogCapture log;
  TXFontCollection c;
  // The temporary stream lives until the end of this full statement, long enough for the load to
  // finish.
  c.LoadFromStream(DocumentStream([](TKVRParserEx& doc) {
    TKVRParserStruct* a = doc.AddSection(nullptr, "A");
    a->WriteString("Name", "Small");
    a->WriteInteger("MaxChar", 128);
    a->WriteInteger("info.65.Width", 7);
    // Code 200 lies outside a table of 128 and "x" in the next key is no code at all; both entries
    // must be passed over without stopping the load.
    a->WriteInteger("info.200.Width", 9);
    a->WriteInteger("info.x.Width", 9);
    TKVRParserStruct* b = doc.AddSection(nullptr, "B");
    b->WriteString("Name", "Plain");
    TKVRParserStruct* h = doc.AddSection(nullptr, "C");
    h->WriteString("Name", "Huge");
    h->WriteInteger("MaxChar", 70000);
    TKVRParserStruct* twin = doc.AddSection(nullptr, "D");
    // Differs from "Small" only in case. Both items are kept, but a lookup by name reaches just
    // the first.
    twin->WriteString("Name", "small");
  }).get());
  ASSERT_EQ(c.Count(), 4);
  EXPECT_EQ(c.GetItem(0)->Font()->GlyphCount(), 128);
  EXPECT_EQ(c.GetItem(0)->Font()->GetCharWidth(65), 7);
  EXPECT_EQ(c.GetItem(1)->Font()->GlyphCount(), 256) << "without MaxChar";
  EXPECT_EQ(c.GetItem(2)->Font()->GlyphCount(), 256) << "too large: ignored";
  EXPECT_EQ(log.Count("MaxChar 70000"), 1);
  EXPECT_EQ(c.FindItemByName("SMALL"), c.GetItem(0)) << "the first of two names";
  TXFontCollection fresh;
  EXPECT_EQ(fresh.Add()->Name(), "DefaultName0");
  EXPECT_EQ(fresh.Add()->Name(), "DefaultName1");
}

TEST(FontCollection, TheWideFileHasItsOwnDefaults) {
  TXWideFontCollection c;
  // The range defaults are set before loading and serve as the fallback for a negative code in the
  // file.
  c.DefaultRangeFirst = 32;
  c.DefaultRangeLast = 0x4FF;
  c.LoadFromStream(DocumentStream([](TKVRParserEx& doc) {
    // A section with no keys still makes an item, filled entirely from the defaults for files.
    doc.AddSection(nullptr, "Empty");
    TKVRParserStruct* s = doc.AddSection(nullptr, "Set");
    s->WriteString("FontName", "DejaVu Sans");
    s->WriteBoolean("FontStyle.Bold", true);
    s->WriteBoolean("FontStyle.StrikeOut", true);
    s->WriteInteger("CharacterRange", 2);
    s->WriteInteger("CharacterRangeFirst", -1);
    s->WriteInteger("AdjustH", 2);
    s->WriteInteger("AdjustV", 7);
    s->WriteString("ID", "Title");
  }).get());
  ASSERT_EQ(c.Count(), 2);
  const TXWideFontItem& empty = *c.GetItem(0);
  EXPECT_EQ(empty.CharacterRange, stcrUnicode) << "the file's default";
  EXPECT_EQ(empty.VSpace, 0);
  EXPECT_EQ(empty.AllowedDeviation, 5);
  EXPECT_EQ(empty.FontName, "Arial");
  // A missing last code reads as 255; the collection's 0x4FF doesn't replace it.
  EXPECT_EQ(empty.CharacterRangeLast, 255);
  EXPECT_EQ(empty.ID, "") << "an absent ID replaces the index";
  TXWideFontItem& set = *c.FindByID("title");
  EXPECT_EQ(set.FontStyle, fsBold | fsStrikeOut);
  EXPECT_EQ(set.Adjust().Horz(), haRight);
  EXPECT_EQ(set.Adjust().Vert(), vaTop) << "an adjust out of range keeps the default";
  // The first GetFont makes the text object from the item's fields, so they must be set before
  // this call.
  TKVRSpaceText2D* text = set.GetFont();
  EXPECT_EQ(text->CharacterRangeFirst(), 32) << "negative: the collection's default";
  EXPECT_EQ(text->CharacterRangeLast(), 255);
  EXPECT_EQ(text->Font().Style(), fsBold | fsStrikeOut);
  EXPECT_EQ(text->Adjust().Horz(), haRight);
  set.FontHeight = 40;
  EXPECT_EQ(set.GetFont()->FontHeight(), 1) << "later changes do not reach the made text";

  // An item made by Add starts from other values than one read from a file: all characters instead
  // of Unicode, VSpace 1 instead of 0, and its index as the ID.
  TXWideFontCollection made;
  TXWideFontItem* item = made.Add();
  EXPECT_EQ(item->CharacterRange, stcrAll);
  EXPECT_EQ(item->VSpace, 1);
  EXPECT_EQ(item->ID, "0");
  EXPECT_EQ(made.Add()->ID, "1");
}

TEST(FontCollection, FontFilesAreConfinedAndRefusalsLogged) {
  test::TempDir dir;
  // The file exists inside the allowed folder, so its failure comes from the contents and not from
  // the name.
  dir.Write("bad.ttf", "this is no font");
  // The confined folder is a global setting, so it is saved here and put back at the end for the
  // tests that follow.
  const std::string savedUser = GetConfinedUserFolder();
  SetConfinedUserFolder(dir.Path().string());
  kvrtest::TLogCapture log;
  TXWideFontCollection c;
  TXWideFontItem* item = c.Add();
  item->SetFontFile("bad.ttf");
  EXPECT_EQ(log.Count("Can't load font file: bad.ttf"), 1);
  item->SetFontFile("BAD.TTF");  // the same name: nothing happens
  EXPECT_EQ(log.Count("Can't load font file"), 1);
  item->SetFontFile("../../x.ttf");
  EXPECT_EQ(log.Count("Can't load font file: ../../x.ttf"), 1);
  // Only the climbing path is refused by the name check; "bad.ttf" passed it and failed later. The
  // refused name therefore logs two messages, this one and the load failure.
  EXPECT_EQ(log.Count("ConfineFileName: refused"), 1);
  SetConfinedUserFolder(savedUser);
}

TEST(FontCollection, AtlasNamesAreConfinedToo) {
  kvrtest::TLogCapture log;
  TXFontCollection c;
  TXFontItem* item = c.Add();
  // An absolute path is refused just like one that climbs out with "..", and setting the name and
  // loading the texture log a single refusal between them.
  item->SetFontFile("/etc/passwd");
  item->LoadTexture();
  EXPECT_EQ(log.Count("ConfineFileName: refused"), 1);
}

}  // namespace
