// Marked-up interface texts: measured, wrapped, walked for position data and queried for tags by a
// font with a style family. The first byte picks a markup word that the rest's first line replaces
// (scripts may set any word), so patterns that do not compile are reached too.
#include <cstdlib>

#include "FuzzSupport.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/KVRFormatText.h"

namespace {

// Two fonts form one family, so a bold style tag switches to characters 2 units wider: "a" (97) is
// 6 wide in Base and 8 in Bold, and codes divisible by 7 have no width in Base. The fonts are
// built once and shared by later inputs, while the markup words are reset for each input, since a
// word set by one would otherwise carry over to the next. The text is then laid out, and the tag
// functions must agree with each other or the run aborts.
struct TFonts {
  kvr::TKVRBitmapFont Base, Bold;
  TFonts() {
    for (kvr::TKVRBitmapFont* f : {&Base, &Bold}) {
      f->SetCharHeight(10);
      for (int c = 9; c < 256; ++c) f->SetCharWidth(c, c % 7 + (f == &Bold ? 2 : 0));
    }
    kvr::TFontFamilyMember& m = Base.Family().AddMember();
    m.StyleName = "bold";
    m.Font = &Bold;
  }
};

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  ASeeds.Add("plain", WithSelector(255, "a line\r\nand %style(bold)%bold %color(info)%blue%color(restore)%"));
  ASeeds.Add("link", WithSelector(255, "see %href(target)%the link%h()% \xC3\xA9t\xC3\xA9"));
  ASeeds.Add("word", WithSelector(0, "(\n%(x)% %style(bold)%"));
  ASeeds.Add("colors", WithSelector(255, "%color(ignore)%%color(ff000080)%x%color(restore)%%color(restore)%"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TFonts fonts;
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  std::string text(reinterpret_cast<const char*>(in.Data), in.Size);
  kvr::ResetMarkupWords();
  if (in.Selector < 11) {
    const size_t eol = text.find('\n');
    kvr::SetMarkupWord(kvr::TKVRMarkupWord(in.Selector), text.substr(0, eol));
    // Without a line break the whole input becomes the word and also stays as the text. The "word"
    // seed sets word 0 to an unclosed "(" and leaves the second line as the text.
    if (eol != std::string::npos) text.erase(0, eol + 1);
  }
  int w, h;
  fonts.Base.MeasureText(text, w, true, h);
  fonts.Base.MeasureText(text, w, false, h);
  std::string wrapped;
  fonts.Base.WrapText(text, 30, wrapped, true);
  fonts.Base.WrapText(text, 0, wrapped, false);
  const kvr::TVector4f c{1, 1, 1, 1};
  kvr::TVector4f color;
  int style, y, x;
  for (int pos : {0, 1, int(text.size() / 2), int(text.size())})
    fonts.Base.GetTextPosData(text, pos, pos % 3, pos % 3, c, c, c, c, c, true, color, style, y, x);
  int colors, styles, refs;
  std::string just;
  const int all = kvr::FormatTagCountData(text, colors, styles, refs, just);
  // Tags of other kinds may push the total above the three counts, but taking tags out cannot
  // lengthen the text.
  if (colors + styles + refs > all || just.size() > text.size()) std::abort();
  if (kvr::FormatGetJustTextWithoutTags(text, "") != just) std::abort();
  if (kvr::FormatPosToTextPos(text, int(text.size())) != int(just.size())) std::abort();
  if (kvr::FormatTagCount(text, "") != all) std::abort();
  std::string tag, arg, refArg, refText;
  int tagPos, tagLen, refPos;
  // tagPos counts from 1, so a tag at 3 with length 4 ends at offset 6. With no tags the index
  // passed is -1, and the bounds are checked only if a tag is still reported.
  if (kvr::FormatTagData(text, all - 1, tag, tagPos, tagLen, arg) &&
      (tagPos < 1 || size_t(tagPos - 1 + tagLen) > text.size()))
    std::abort();
  kvr::FormatRefData(text, 0, refPos, refArg, refText);
  kvr::FormatStyleTagCount(text);
  kvr::FormatColorTagCount(text);
  return 0;
}
