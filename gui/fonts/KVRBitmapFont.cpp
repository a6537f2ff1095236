/*
 * Measures, wraps and draws text from a glyph table, with optional markup tags that switch style
 * or colour, and supplies a scene object that shows such text. The walks over a text share one
 * pattern: TakeTag consumes a tag, otherwise KVRDecodeCharAt yields one character and its byte
 * length. A style tag replaces the font for the rest of the walk, looked up in the family of the
 * font the call was made on. TKVRFlatText registers with its font, so that NotifyUsers can tell it
 * of changes, and draws with RenderText.
 */
#include "gui/fonts/KVRBitmapFont.h"

#include <algorithm>

#include "core/maths/KVRVectorLists.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// A tag at byte offset i of a marked-up text: consumed (i moves past it).
bool TakeTag(const std::string& text, size_t& i, bool useMarkup, TKVRMarkupMatch& m) {
  // The test for '%' comes first, so plain characters never reach the tag matcher. The caller must
  // make sure that i is inside the text; on false i has not moved and the byte is to be read as a
  // character.
  if (!useMarkup || text[i] != '%' || !KVRMarkupTagAt(text, i, m)) return false;
  i = m.End;
  return true;
}

bool IsTag(const std::string& text, const TKVRMarkupMatch& m, TKVRMarkupWord word) {
  // Group 1 of a match is the tag word; callers read the argument from group 2.
  return SameText(m.GroupView(text, 1), GetMarkupWord(word));
}

// The width of a character in a walk: a tab is its own glyph when that has a width, else a space;
// other control characters have none.
int MarkupCharWidth(const TKVRCustomBitmapFont* font, uint32_t c) {
  if (c == 9) {
    const int w = font->GetCharWidth(9);
    return w > 0 ? w : font->GetCharWidth(32);
  }
  return c >= 32 ? font->GetCharWidth(c) : 0;
}

// HSpace is added only to characters that have a width. With HSpace 1 a glyph of width 8 advances
// by 9, while a line feed advances by 0 and not by 1.
int Advance(const TKVRCustomBitmapFont* font, uint32_t c) {
  const int w = MarkupCharWidth(font, c);
  return w > 0 ? w + font->HSpace() : 0;
}

// The pen's x at the start of the line that begins at byte offset from.
int LineStartX(TKVRCustomBitmapFont* font, const std::string& text, size_t from, bool useMarkup, int alignment) {
  if (alignment != 1 && alignment != 2) return 0;
  // TextWidth stops at the first carriage return, so passing the whole rest of the text still
  // measures one line. The clamp keeps substr from throwing when from lies past the end.
  const int w = font->TextWidth(text.substr(std::min(from, text.size())), useMarkup);
  return alignment == 1 ? -w : RoundInt(-w * 0.5);
}

}  // namespace

// ---- Family --------------------------------------------------------------------------------------------

void TFontFamily::Assign(const TFontFamily& other) {
  // Clear would empty the source as well if a family were assigned to itself.
  if (&other == this) return;
  Clear();
  for (const auto& m : other.FMembers) {
    TFontFamilyMember& n = AddMember();
    n = *m;
  }
}

// A new member starts with the family's own font, so its style draws with that until another font
// is set. The reference stays valid while more members are added, because each member has its own
// allocation.
TFontFamilyMember& TFontFamily::AddMember() {
  FMembers.push_back(std::make_unique<TFontFamilyMember>());
  FMembers.back()->Font = FFont;
  return *FMembers.back();
}

// Null for an index out of range. The -1 that GetFamilyIndexByStyle returns for an unknown style
// can therefore be passed straight in.
TFontFamilyMember* TFontFamily::GetMember(int index) const {
  return index >= 0 && index < Count() ? FMembers[size_t(index)].get() : nullptr;
}

// ---- Font ----------------------------------------------------------------------------------------------

TKVRCustomBitmapFont::TKVRCustomBitmapFont(TComponent* owner)
    : TKVRUpdateAbleComponent(owner), FMaterial(std::make_unique<TKVRMaterial>(this)), FGlyphs(256), FFamily(this) {}

TKVRCustomBitmapFont::~TKVRCustomBitmapFont() = default;

// Copies spacing, glyph table, height, family and font name. The material and the registered users
// stay those of this font, and a source of another class is left to the base class.
void TKVRCustomBitmapFont::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TKVRCustomBitmapFont*>(source)) {
    if (src == this) return;
    FHSpace = src->FHSpace;
    FVSpace = src->FVSpace;
    FGlyphs = src->FGlyphs;
    FCharHeight = src->FCharHeight;
    FFamily.Assign(src->FFamily);
    FFontName = src->FFontName;
    return;
  }
  TKVRUpdateAbleComponent::Assign(source);
}

// Growing adds default glyphs, shrinking drops the highest codes, and a negative count empties the
// table. Pointers from GetCharInfo must not be kept across this call, since the storage may move.
void TKVRCustomBitmapFont::SetGlyphCount(int count) { FGlyphs.resize(size_t(std::max(count, 0))); }

// The table is indexed directly by character code. The 64-bit parameter holds any uint32_t code
// without it turning negative, and codes beyond the table give null.
TKVRCharInfo* TKVRCustomBitmapFont::GetCharInfo(int64_t code) {
  return code >= 0 && code < GlyphCount() ? &FGlyphs[size_t(code)] : nullptr;
}

const TKVRCharInfo* TKVRCustomBitmapFont::GetCharInfo(int64_t code) const {
  return code >= 0 && code < GlyphCount() ? &FGlyphs[size_t(code)] : nullptr;
}

// A code outside the table counts as width 0, so the measuring walks pass over it without
// advancing.
int TKVRCustomBitmapFont::GetCharWidth(int64_t code) const {
  const TKVRCharInfo* g = GetCharInfo(code);
  return g ? g->Width : 0;
}

void TKVRCustomBitmapFont::SetCharWidth(int64_t code, int value) {
  if (TKVRCharInfo* g = GetCharInfo(code)) g->Width = value;
}

int TKVRCustomBitmapFont::GetCharOffsetX(int64_t code) const {
  const TKVRCharInfo* g = GetCharInfo(code);
  return g ? g->OffsX : 0;
}

void TKVRCustomBitmapFont::SetCharOffsetX(int64_t code, int value) {
  if (TKVRCharInfo* g = GetCharInfo(code)) g->OffsX = value;
}

// TexRect is stored as left, top, right, bottom; RenderText relies on the same order. A missing
// glyph gives two zero corners.
void TKVRCustomBitmapFont::GetCharTexCoords(int64_t code, TVector2f& topLeft, TVector2f& bottomRight) const {
  const TKVRCharInfo* g = GetCharInfo(code);
  topLeft = g ? TVector2f{g->TexRect[0], g->TexRect[1]} : TVector2f{0, 0};
  bottomRight = g ? TVector2f{g->TexRect[2], g->TexRect[3]} : TVector2f{0, 0};
}

// A user is listed once however often it registers, so a single UnregisterUser is enough to remove
// it.
void TKVRCustomBitmapFont::RegisterUser(TKVRUpdateAbleComponent* user) {
  if (user && std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end()) FUsers.push_back(user);
}

void TKVRCustomBitmapFont::UnregisterUser(TKVRUpdateAbleComponent* user) {
  FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), user), FUsers.end());
}

void TKVRCustomBitmapFont::NotifyUsers() {
  // A user may unregister while it is told: each round takes the last user not yet told.
  std::vector<TKVRUpdateAbleComponent*> told;
  // The list is searched afresh each round, so no iterator lives across NotifyChange. With users
  // A, B and C, C is told first; if C then unregisters B, the next round finds A. Pointers in told
  // are only compared, never followed, and a user added meanwhile is told too.
  for (;;) {
    TKVRUpdateAbleComponent* next = nullptr;
    for (auto it = FUsers.rbegin(); it != FUsers.rend(); ++it) {
      if (std::find(told.begin(), told.end(), *it) == told.end()) {
        next = *it;
        break;
      }
    }
    if (!next) return;
    told.push_back(next);
    next->NotifyChange(this);
  }
}

TKVRCustomBitmapFont* TKVRCustomBitmapFont::GetFontByStyle(std::string_view style) {
  int index;
  TKVRCustomBitmapFont* font;
  FindStyle(style, index, font);
  return font;
}

// An unknown style gives index -1 and this font itself, so font is never null on return. In a text
// walk such a style tag therefore leads back to the base font.
void TKVRCustomBitmapFont::FindStyle(std::string_view style, int& index, TKVRCustomBitmapFont*& font) {
  index = GetFamilyIndexByStyle(style);
  const TFontFamilyMember* m = FFamily.GetMember(index);
  font = m && m->Font ? m->Font : this;
}

int TKVRCustomBitmapFont::GetFamilyIndexByStyle(std::string_view style) const {
  for (int i = 0; i < FFamily.Count(); ++i) {
    if (SameText(FFamily.GetMember(i)->StyleName, style)) return i;
  }
  return -1;
}

std::string TKVRCustomBitmapFont::GetFamilyStyleByIndex(int index) const {
  const TFontFamilyMember* m = FFamily.GetMember(index);
  // The index -1 of an unknown style ends here as "default"; the font name lookup below falls back
  // to the component's name.
  return m ? m->StyleName : "default";
}

std::string TKVRCustomBitmapFont::GetFamilyFontNameByIndex(int index) const {
  const TFontFamilyMember* m = FFamily.GetMember(index);
  return m ? m->FontName : Name();
}

std::string TKVRCustomBitmapFont::GetFamilyFontNameByStyle(std::string_view style) const {
  return GetFamilyFontNameByIndex(GetFamilyIndexByStyle(style));
}

// ---- Measuring ---------------------------------------------------------------------------------------

int TKVRCustomBitmapFont::TextWidth(const std::string& text, bool useMarkup) {
  TKVRCustomBitmapFont* font = this;
  TKVRMarkupMatch m;
  int sum = 0;
  size_t i = 0;
  // The walk ends at the first carriage return, so this is the width of one line only; LineStartX
  // and GetLineAlignOffset build on that.
  while (i < text.size() && text[i] != 13) {
    if (TakeTag(text, i, useMarkup, m)) {
      if (IsTag(text, m, mwTagStyle)) font = GetFontByStyle(m.GroupView(text, 2));
      continue;
    }
    size_t len;
    sum += Advance(font, KVRDecodeCharAt(text, i, len));
    i += len;
  }
  return sum;
}

void TKVRCustomBitmapFont::MeasureText(const std::string& text, int& width, bool useMarkup, int& height) {
  width = height = 0;
  if (text.empty()) return;
  // The first line counts with the height of this font. Each carriage return then adds the height
  // and spacing of the font in force there: with height 12 and spacing 2, two lines give 12 + 14 =
  // 26.
  height = FCharHeight;
  TKVRCustomBitmapFont* font = this;
  TKVRMarkupMatch m;
  int line = 0, widest = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (TakeTag(text, i, useMarkup, m)) {
      if (IsTag(text, m, mwTagStyle)) font = GetFontByStyle(m.GroupView(text, 2));
      continue;
    }
    size_t len;
    const uint32_t c = KVRDecodeCharAt(text, i, len);
    if (c == 13) {
      widest = std::max(widest, line);
      line = 0;
      height += font->CharHeight() + font->VSpace();
    } else {
      line += Advance(font, c);
    }
    i += len;
  }
  // The last line has no carriage return behind it, so it is compared here.
  width = std::max(widest, line);
}

void TKVRCustomBitmapFont::MeasureText(const std::string& text, bool formatted, int& width, int& height) {
  MeasureText(text, width, formatted, height);
}

int TKVRCustomBitmapFont::GetLineAlignOffset(const std::string& text, int start, bool useMarkup, int alignment) {
  // start is a 1-based byte position, so 5 skips four bytes. Values below 1 mean the beginning,
  // and values past the end leave an empty rest of width 0.
  const size_t from = start < 1 ? 0 : std::min(size_t(start - 1), text.size());
  if (alignment != 1 && alignment != 2) return 0;
  const int w = TextWidth(text.substr(from), useMarkup);
  return alignment == 1 ? w : RoundInt(w * 0.5);
}

int TKVRCustomBitmapFont::GetLayoutOffset(const std::string& text, int layout) const {
  if (layout != 1 && layout != 2) return 0;
  // Lines are counted by carriage returns, so an empty text still counts as one. There is no
  // spacing after the last line: three lines of height 12 with spacing 2 give 3 * 14 - 2 = 40, so
  // layout 2 returns 40 and layout 1 returns 20. Only this font's metrics count, whatever style
  // tags the text holds.
  const int64_t lines = 1 + std::count(text.begin(), text.end(), '\r');
  const int64_t h = lines * (int64_t(FCharHeight) + FVSpace) - FVSpace;
  return layout == 2 ? int(h) : RoundInt(double(h) * 0.5);
}

// Breaks at the last space or tab once a line grows wider than maxWidth. With 10 per character and
// maxWidth 50, "aa bb cc" reaches 60 at the second space, so "aa bb" is written with a line break
// and the scan goes on at "cc". The result must be a different string from text, as it is cleared
// before text is read.
void TKVRCustomBitmapFont::WrapText(const std::string& text, int maxWidth, std::string& result, bool useMarkup) {
  // Positions are 1-based as the breaks are described: start of the line, last break, scan.
  result.clear();
  const int64_t n = int64_t(text.size());
  int64_t start = 1, brk = 0, pos = 1;
  int64_t sum = 0;
  TKVRCustomBitmapFont* font = this;
  TKVRMarkupMatch m;
  while (pos <= n) {
    size_t at = size_t(pos - 1);
    if (TakeTag(text, at, useMarkup, m)) {
      if (IsTag(text, m, mwTagStyle)) font = GetFontByStyle(m.GroupView(text, 2));
      // A tag adds no width and is never split; its bytes are copied along with the line around
      // it.
      pos = int64_t(at) + 1;
      continue;
    }
    size_t len;
    const uint32_t c = KVRDecodeCharAt(text, at, len);
    sum += Advance(font, c);
    bool hard = false;
    // pos is 1-based, so text[pos] is the byte after this one. Only a carriage return followed by
    // a line feed is a hard break here.
    if (c == 13 && pos < n && text[size_t(pos)] == 10) {
      brk = pos + 1;
      hard = true;
    } else if (c == 9 || c == 32) {
      brk = pos;
    }
    if (!hard) {
      pos += int64_t(len);
      // With no break position behind the line's start, the line keeps growing. A word wider than
      // maxWidth is therefore not cut but runs on to the next space or tab.
      if (sum <= maxWidth || brk <= start) continue;
      // The space or tab at brk is left out and the line break takes its place; a hard break below
      // keeps its own two characters.
      result.append(text, size_t(start - 1), size_t(brk - start));
      result += "\r\n";
    } else {
      result.append(text, size_t(start - 1), size_t(brk - start + 1));
    }
    // The scan returns to the character after the break, so the part of a word already measured is
    // counted again for the new line.
    pos = start = brk + 1;
    sum = 0;
  }
  // Whatever follows the last break is copied as it is. If the text ended in a break, start is n +
  // 1 and nothing remains.
  if (start <= n) result.append(text, size_t(start - 1), std::string::npos);
}

// ---- Drawing -------------------------------------------------------------------------------------------

void TKVRCustomBitmapFont::RenderText(TRenderContextInfo& rci, const std::string& text,
                                      const TKVRFontCharEvent& onChar, const TVector2f* position,
                                      const TVector4f& attention, const TVector4f& info, const TVector4f& extraInfo,
                                      const TVector4f& warning, bool useMarkup, const TVector4f& defaultColor,
                                      int layout, int alignment) {
  if (text.empty()) return;
  TKVRCustomBitmapFont* font = this;
  TVector4f color = defaultColor;
  const float originX = position ? position->X : 0.0f;
  TVector4f pen{float(LineStartX(font, text, 0, useMarkup, alignment)) + originX,
                float(GetLayoutOffset(text, layout)) + (position ? position->Y : 0.0f), 0, 1};
  // Negative because y grows upwards, so each new line lies lower.
  float lineStep = -float(font->CharHeight() + font->VSpace());
  float spaceStep = float(font->GetCharWidth(32));
  // The colour stack lives outside this call, so it is emptied to keep colours of an earlier text
  // out of this one.
  if (useMarkup) KVRMarkupColorStack().Flush();
  font->Material().Apply(rci);
  // Without markup the vertex helper sends no colour, so this one call covers the whole text. It
  // must follow Apply, which sets a colour of its own.
  if (!useMarkup) GL->glColor4f(defaultColor.X, defaultColor.Y, defaultColor.Z, defaultColor.W);
  GL->glBegin(GL_QUADS);
  // Under markup each vertex carries the current colour; GL keeps the colour last sent, so it is
  // sent again only when it changed (or a material was applied, which sets its own).
  bool colorSent = false;
  TVector4f sent{};
  const auto vertex = [&](float x, float y, float s, float t) {
    if (useMarkup && (!colorSent || sent.X != color.X || sent.Y != color.Y || sent.Z != color.Z || sent.W != color.W)) {
      GL->glColor4f(color.X, color.Y, color.Z, color.W);
      sent = color;
      colorSent = true;
    }
    GL->glTexCoord2f(s, t);
    GL->glVertex3f(x, y, pen.Z);
  };
  static const TKVRCharInfo KNoGlyph;
  TKVRMarkupMatch m;
  size_t i = 0;
  while (i < text.size()) {
    if (TakeTag(text, i, useMarkup, m)) {
      if (IsTag(text, m, mwTagStyle)) {
        TKVRCustomBitmapFont* next = GetFontByStyle(m.GroupView(text, 2));
        if (next != font) {
          // Materials cannot be changed between glBegin and glEnd, so the batch is closed before
          // the switch and a new one opened after it. A tag naming the font already in use skips
          // all this.
          GL->glEnd();
          font->Material().UnApply(rci);
          font = next;
          lineStep = -float(font->CharHeight() + font->VSpace());
          spaceStep = float(font->GetCharWidth(32));
          font->Material().Apply(rci);
          colorSent = false;
          GL->glBegin(GL_QUADS);
        }
      } else if (IsTag(text, m, mwTagColor)) {
        color = ResolveColorArgument(m.Group(text, 2), defaultColor, color, attention, info, extraInfo, warning);
        // A colour tag changes only the hue; the text keeps the alpha of the default colour.
        color.W = defaultColor.W;
      }
      continue;
    }
    size_t len;
    const uint32_t c = KVRDecodeCharAt(text, i, len);
    // The callback gets the 1-based byte position where the character starts, so it is taken
    // before i moves on.
    const int index = int(i + 1);
    i += len;
    if (c == 9 || c == 32) {
      pen.X += spaceStep;
      // The callback runs after the pen has moved, so it sees the position behind the character.
      // Spaces and tabs report an empty glyph, because the callback takes a reference and cannot
      // be given null.
      if (onChar) onChar(font, index, pen, KNoGlyph);
    } else if (c == 13) {
      // i already stands behind the carriage return, so this measures the line about to begin,
      // starting in the font now in force.
      pen.X = float(LineStartX(font, text, i, useMarkup, alignment)) + originX;
      pen.Y += lineStep;
    } else if (c > 32) {
      const TKVRCharInfo* g = font->GetCharInfo(c);
      if (!g) continue;
      // The offsets are subtracted: with the pen at 100, OffsX 2 and PixelW 10, the quad runs from
      // 98 to 108.
      const float left = pen.X - float(g->OffsX), top = pen.Y - float(g->OffsY);
      const float right = left + float(g->PixelW), bottom = top - float(g->PixelH);
      // The corners go top left, bottom left, bottom right, top right, which is counter-clockwise
      // with y upwards.
      vertex(left, top, g->TexRect[0], g->TexRect[1]);
      vertex(left, bottom, g->TexRect[0], g->TexRect[3]);
      vertex(right, bottom, g->TexRect[2], g->TexRect[3]);
      vertex(right, top, g->TexRect[2], g->TexRect[1]);
      if (g->Width > 0) {
        pen.X += float(g->Width + FHSpace);
        if (onChar) onChar(font, index, pen, *g);
      }
    }
  }
  GL->glEnd();
  font->Material().UnApply(rci);
}

void TKVRCustomBitmapFont::RenderText(TRenderContextInfo& rci, const std::string& text,
                                      const TKVRBitmapFontCharEvent& onChar, const TVector2f& pen,
                                      const TVector4f& attention, const TVector4f& information,
                                      const TVector4f& extraInformation, const TVector4f& warning, bool formatted,
                                      const TVector4f& color, int alignment) {
  TKVRFontCharEvent forward;
  // The forwarder is made only for a real callback; otherwise it stays empty and RenderText skips
  // the calls. It decodes the character again from its 1-based position, since the inner callback
  // passes a glyph and not a code.
  if (onChar) {
    forward = [&](TKVRCustomBitmapFont*, int index, const TVector4f& at, const TKVRCharInfo&) {
      size_t len;
      onChar(index, {at.X, at.Y}, int(KVRDecodeCharAt(text, size_t(index - 1), len)));
    };
  }
  RenderText(rci, text, forward, &pen, attention, information, extraInformation, warning, formatted, color, 0,
             alignment);
}

void TKVRCustomBitmapFont::GetTextPosData(const std::string& text, int pos, int layout, int alignment,
                                          const TVector4f& attention, const TVector4f& info,
                                          const TVector4f& extraInfo, const TVector4f& warning,
                                          const TVector4f& defaultColor, bool useMarkup, TVector4f& color,
                                          int& styleIndex, int& y, int& x) {
  styleIndex = -1;
  color = defaultColor;
  x = GetLineAlignOffset(text, 1, useMarkup, alignment);
  y = GetLayoutOffset(text, layout);
  if (text.empty()) return;
  // pos counts bytes from the start of the text: 3 covers the first three, a negative value covers
  // none and a large one stops at the end. A tag that begins before the limit is still consumed
  // whole.
  const size_t limit = pos < 0 ? 0 : std::min(size_t(pos), text.size());
  TKVRCustomBitmapFont* font = this;
  TKVRMarkupMatch m;
  size_t i = 0;
  while (i < limit) {
    if (TakeTag(text, i, useMarkup, m)) {
      if (IsTag(text, m, mwTagStyle)) {
        // Keeps the index as well as the font; styleIndex stays -1 until a known style is met and
        // returns to -1 after an unknown one.
        FindStyle(m.GroupView(text, 2), styleIndex, font);
      } else if (IsTag(text, m, mwTagColor)) {
        color = ResolveColorArgument(m.Group(text, 2), defaultColor, color, attention, info, extraInfo, warning);
      }
      continue;
    }
    size_t len;
    const uint32_t c = KVRDecodeCharAt(text, i, len);
    i += len;
    if (c == 13) {
      // i is the 0-based offset of the next line, and GetLineAlignOffset expects a 1-based start,
      // hence the 1 added.
      x = font->GetLineAlignOffset(text, int(i) + 1, useMarkup, alignment);
      y -= font->CharHeight() + font->VSpace();
    } else {
      x += Advance(font, c);
    }
  }
}

// ---- TKVRBitmapFont -----------------------------------------------------------------------------------

void TKVRBitmapFont::Assign(const TPersistent* source) {
  // The data is copied before the users are told, so they see the new glyphs when they react.
  TKVRCustomBitmapFont::Assign(source);
  NotifyUsers();
}

void TKVRBitmapFont::ReloadTexture() { Material().Texture().DestroyHandles(); }

// ---- Flat text -----------------------------------------------------------------------------------------

TKVRFlatText::TKVRFlatText(TComponent* owner)
    : TKVRImmaterialSceneObject(owner), FModulateColor(std::make_unique<TKVRColor>(this)) {
  // Opaque white: with alpha 1, DoRender leaves the blend state alone.
  FModulateColor->SetColor({1, 1, 1, 1});
  IncludeObjectStyle(osDirectDraw);
  IncludeObjectStyle(osNoVisibilityCulling);
}

// Both links have to be undone, or the font would keep a pointer to a destroyed object and call it
// from NotifyUsers.
TKVRFlatText::~TKVRFlatText() {
  if (FBitmapFont) {
    FBitmapFont->UnregisterUser(this);
    FBitmapFont->RemoveFreeNotification(this);
  }
}

// The font is not owned. Two links are kept to it: the user list reports changes, and the free
// notification reports its destruction so that the pointer can be cleared. Both are taken off the
// old font before the new one is stored.
void TKVRFlatText::SetBitmapFont(TKVRCustomBitmapFont* font) {
  if (font == FBitmapFont) return;
  if (FBitmapFont) {
    FBitmapFont->UnregisterUser(this);
    FBitmapFont->RemoveFreeNotification(this);
  }
  FBitmapFont = font;
  if (font) {
    font->RegisterUser(this);
    font->FreeNotification(this);
  }
  StructureChanged();
}

void TKVRFlatText::Notification(TComponent* component, TOperation operation) {
  // The font is being freed: only the reference goes, the font is not called any more.
  if (operation == opRemove && component == FBitmapFont) {
    FBitmapFont = nullptr;
    StructureChanged();
  }
  TKVRImmaterialSceneObject::Notification(component, operation);
}

void TKVRFlatText::SetText(const std::string& text) {
  FText = text;
  StructureChanged();
}

void TKVRFlatText::SetAlignment(int alignment) {
  FAlignment = alignment;
  StructureChanged();
}

void TKVRFlatText::SetLayout(int layout) {
  FLayout = layout;
  StructureChanged();
}

void TKVRFlatText::SetModulateColor(const TVector4f& color) { FModulateColor->SetColor(color); }

void TKVRFlatText::SetOptions(TKVRFlatTextOptions options) {
  // Unlike the setters for text, alignment and layout, this one reports a change only when the
  // value differs.
  if (options == FOptions) return;
  FOptions = options;
  StructureChanged();
}

// Text is drawn only with a font, a non-empty string and a state cache; the children are drawn
// regardless of these. The states changed for the text are read beforehand and put back
// afterwards.
void TKVRFlatText::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  if (renderSelf && FBitmapFont && !FText.empty() && rci.GLStates) {
    TKVRStateCache& states = *rci.GLStates;
    const GLenum front = states.PolygonModeFront(), back = states.PolygonModeBack();
    // Glyphs are textured quads, so in line or point mode only their outlines or corners would
    // show.
    states.SetPolygonMode(GL_FRONT, GL_FILL);
    states.SetPolygonMode(GL_BACK, GL_FILL);
    const TVector4f mc = FModulateColor->Color();
    const bool blend = mc.W != 1;
    const bool wasBlending = states.IsEnabled(capBlend);
    const TKVRBlendFactor src = states.BlendSource(), dst = states.BlendDestination();
    // Blending is forced on only for a modulate colour that is not fully opaque, and the restore
    // below tests the same flag.
    if (blend) {
      states.Enable(capBlend);
      states.SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    }
    const bool twoSided = (FOptions & (1u << ftoTwoSided)) != 0;
    const bool wasCulling = states.IsEnabled(capCullFace);
    if (twoSided) states.Disable(capCullFace);
    const TVector2f at{Position()->X(), Position()->Y()};
    // Markup is off, so tags appear as plain characters and the four theme colours have no effect;
    // mc merely fills their places.
    FBitmapFont->RenderText(rci, FText, TKVRFontCharEvent(), &at, mc, mc, mc, mc, false, mc, FLayout, FAlignment);
    if (twoSided) states.SetGLState(capCullFace, wasCulling);
    if (blend) {
      states.SetGLState(capBlend, wasBlending);
      states.SetBlendFunc(src, dst);
    }
    if (front) states.SetPolygonMode(GL_FRONT, front);
    if (back) states.SetPolygonMode(GL_BACK, back);
  }
  if (renderChildren) RenderChildren(0, GetCount() - 1, rci);
}

}  // namespace kvr
