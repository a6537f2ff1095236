// The font collection files: selector 0 the bitmap font collection (read, written and read back:
// the same fonts), selector 1 the wide font collection (every item's text made and measured).
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/XFontCollection.h"

namespace {

std::string BitmapSeed() {
  kvr::TXFontCollection c;
  kvr::TXFontItem* a = c.Add();
  a->SetName("Main");
  a->SetFontFile("fonts\\main.bmp");
  // The glyph count comes first, so that entries 33 and 34 set below lie within the 40 glyphs.
  a->Font()->SetGlyphCount(40);
  a->Font()->GetCharInfo(33)->Width = 5;
  a->Font()->GetCharInfo(34)->TexRect = {0.25f, 0.5f, 0.75f, 1};
  kvr::TFontFamilyMember& m = a->Font()->Family().AddMember();
  m.FontName = "Bold", m.StyleName = "bold";
  // This item has the same name as the family member added to the first font, so the seed holds a
  // member name that matches an item of the collection.
  c.Add()->SetName("Bold");
  kvr::TMemoryStream s;
  c.SaveToStream(&s);
  return std::string(s.View());
}

std::string WideSeed() {
  kvr::TKVRParserEx doc;
  kvr::TKVRParserStruct* s = doc.AddSection(nullptr, "Title");
  s->WriteString("FontName", "DejaVu Sans");
  s->WriteSingle("FontHeight", 12);
  s->WriteBoolean("FontStyle.Bold", true);
  s->WriteInteger("CharacterRange", 3);
  // The range runs from below zero up to the highest Unicode code point, so the seed carries both
  // extremes.
  s->WriteInteger("CharacterRangeFirst", -1);
  s->WriteInteger("CharacterRangeLast", 0x10FFFF);
  s->WriteInteger("AdjustH", 1);
  s->WriteString("ID", "title");
  doc.AddSection(nullptr, "Empty");
  return doc.SaveToText();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("bitmap", WithSelector(0, BitmapSeed()));
  ASeeds.Add("wide", WithSelector(1, WideSeed()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  auto input = kvrfuzz::InputStream(in.Data, in.Size);
  if (in.Selector % 2 == 0) {
    kvr::TXFontCollection c;
    // Loading is not wrapped in a try: damaged input has to be handled inside the collection, and
    // an exception that escapes ends the run as a failure.
    c.LoadFromStream(input.get());
    kvr::TMemoryStream written;
    c.SaveToStream(&written);
    written.SetPosition(0);
    kvr::TXFontCollection again;
    again.LoadFromStream(&written);
    // The counts are compared first, since the loop uses the indexes of one collection on the
    // other.
    if (again.Count() != c.Count()) std::abort();
    for (int i = 0; i < c.Count(); ++i) {
      const kvr::TKVRBitmapFont& a = *c.GetItem(i)->Font();
      const kvr::TKVRBitmapFont& b = *again.GetItem(i)->Font();
      // The limit is tested on the first font only; the equality test beside it extends it to the
      // second.
      if (a.GlyphCount() > kvr::KVRMaxFontGlyphCount || a.GlyphCount() != b.GlyphCount() ||
          a.Family().Count() != b.Family().Count() || a.CharHeight() != b.CharHeight())
        std::abort();
    }
  } else {
    kvr::TXWideFontCollection c;
    c.LoadFromStream(input.get());
    for (int i = 0; i < c.Count(); ++i) {
      kvr::TKVRSpaceText2D* t = c.GetItem(i)->GetFont();
      // Both start at -1, a value the check below rejects, so MeasureText has to write the width
      // itself for the run to pass. The height is passed but not checked.
      float w = -1, h = -1;
      t->MeasureText("text", w, h);
      if (w != 0) std::abort();  // no entry before the first draw
    }
  }
  return 0;
}
