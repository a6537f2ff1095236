/*
 * Draws text in the scene as bitmap or outline glyphs, with OpenGL display lists that texts of
 * equal font settings share through one font manager. Setters only mark a text as changed;
 * DoRender exchanges the counted font entry when needed, and BuildList then places the lines and
 * calls the glyph lists. A narrow character range gets one block of lists at once, a wide range
 * gets lists glyph by glyph as texts need them. An entry of height 0 holds outlines, one of
 * greater height holds bitmaps. When an entry is freed, its users are told through
 * FontEntryReleased, so that they drop their pointer and ask again at the next draw.
 */
#include "gui/fonts/KVRSpaceText.h"

#include <algorithm>
#include <cmath>

#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStrings.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/KVRSpaceTextGlyphs.h"
#include "render/gl/KVRContext.h"
#include "render/gl/KVROpenGL.h"
#include "render/gl/KVRState.h"
#include "render/materials/KVRMaterial.h"
#include "render/scene/KVRRenderContextInfo.h"

namespace kvr {

namespace {

// The live space texts, for the renewal after the system's fonts changed.
std::vector<TKVRSpaceText*>& LiveTexts() {
  static std::vector<TKVRSpaceText*> texts;
  return texts;
}

// Gives access to the manager without creating it. The slot is empty before the first
// GetFontManager and after FreeFontManager, and the destructor of a text relies on being able to
// test that.
std::unique_ptr<TFontManager>& ManagerSlot() {
  static std::unique_ptr<TFontManager> manager;
  return manager;
}

// The highest code point: character ranges come from files, so a range is cut to what exists.
constexpr int64_t KMaxCode = 0x10FFFF;

std::u32string DecodeUtf8(const std::string& text) {
  std::u32string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len;
    r.push_back(KVRDecodeCharAt(text, i, len));
    i += len;
  }
  return r;
}

std::u32string DecodeUtf16(const std::u16string& text) {
  std::u32string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Joins a surrogate pair into one code: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A surrogate without its partner, also one at the end of the text, is kept as it
    // stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      r.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      r.push_back(c);
    }
  }
  return r;
}

std::string EncodeUtf8(const std::u32string& codes) {
  std::u16string wide;
  for (char32_t c : codes) {
    // Codes above 0xFFFF are split into a surrogate pair first: 0x1F600 less 0x10000 is 0xF600,
    // which gives D83D and DE00.
    if (c >= 0x10000) {
      wide.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(char16_t(c));
    }
  }
  return Utf16ToUtf8(wide);
}

std::u16string EncodeUtf16(const std::u32string& codes) { return Utf8ToUtf16(EncodeUtf8(codes)); }

// The word separators of wrapping: tab, space and punctuation.
bool IsWrapSeparator(char32_t c) {
  // '=' (61) and '_' (95) are left out of the ranges, so "a=b" and "a_b" wrap as single words. So
  // do letters and punctuation above 126.
  return c == 9 || c == 32 || (c >= 33 && c <= 47) || (c >= 58 && c <= 60) || (c >= 62 && c <= 64) ||
         (c >= 91 && c <= 94) || c == 96 || (c >= 123 && c <= 126);
}

// Only the pixel size used for building is limited, to 0..1024; the entry keeps the height it was
// asked for, since FindFont compares that.
int PixelHeightOf(float height) { return RoundInt(double(std::clamp(height, 0.0f, 1024.0f))); }

// Serves only to tell logged failures apart. Deviation and extrusion are not part of it, so
// settings that differ in nothing else share one log line.
std::string EntryKey(const std::string& name, float height, int32_t first, int32_t last, uint8_t style) {
  return name + "/" + std::to_string(style) + "/" + std::to_string(height) + "/" + std::to_string(first) + "-" +
         std::to_string(last);
}

}  // namespace

// ---- Font description ----------------------------------------------------------------------------

void TKVRFontDescription::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  Changed();
}

void TKVRFontDescription::SetStyle(uint8_t style) {
  if (style == FStyle) return;
  FStyle = style;
  Changed();
}

void TKVRFontDescription::SetCharset(uint8_t charset) {
  if (charset == FCharset) return;
  FCharset = charset;
  Changed();
}

// ---- Entries and the manager ---------------------------------------------------------------------

TFontEntry::TFontEntry() = default;
TFontEntry::~TFontEntry() = default;

// Returns 0 when there is no list to call. In a narrow entry the list follows from the offset:
// with First = 32 and a block base of 100, code 65 has list 133. In a wide entry it is 0 until
// BuildGlyphLists has made the glyph.
uint32_t TFontEntry::ListOf(uint32_t code) const {
  if (!InRange(code)) return 0;
  if (!TFontManager::IsWideRange(*this)) {
    return ListRange && ListRange->Handle() ? ListRange->Handle() + (code - uint32_t(First)) : 0;
  }
  auto it = GlyphLists.find(code);
  return it != GlyphLists.end() && it->second ? it->second->Handle() : 0;
}

TFontManager::TFontManager() = default;

// FreeEntry removes the entry from FEntries, so the loop takes the last one until none is left
// rather than iterating. It also tells the users, who would otherwise keep pointers to deleted
// entries.
TFontManager::~TFontManager() {
  while (!FEntries.empty()) FreeEntry(FEntries.back().get());
}

TFontManager& GetFontManager() {
  if (!ManagerSlot()) ManagerSlot() = std::make_unique<TFontManager>();
  return *ManagerSlot();
}

void FreeFontManager() { ManagerSlot().reset(); }

void RenewAllSpaceTexts() {
  for (TKVRSpaceText* t : LiveTexts()) t->FontEntryReleased();
}

// Floats are compared exactly, so the smallest difference in height, deviation or extrusion leads
// to an entry of its own. Note that last comes before first in the parameters, here and in
// GetFont.
TFontEntry* TFontManager::FindFont(const std::string& fontName, float height, int32_t last, int32_t first,
                                   float deviation, float extrusion, uint8_t style) const {
  for (const auto& e : FEntries) {
    if (SameText(e->FontName, fontName) && e->Style == style && e->Extrusion == extrusion &&
        e->Deviation == deviation && e->First == first && e->Last == last && e->Height == height) {
      return e.get();
    }
  }
  return nullptr;
}

void TFontManager::LogFailureOnce(const std::string& key, const std::string& message) {
  // insert reports true only for a new element, so a key and message pair is logged once in the
  // life of this manager.
  if (FLoggedFailures.insert(key + "|" + message).second) DebugLogError(message + " (" + key + ")");
}

// A normal return leaves the caller with one count on the entry, to be given back through
// ReleaseFont. If the narrow lists can't be built, the count is already returned when the
// exception leaves.
TFontEntry* TFontManager::GetFont(const std::string& fontName, float height, TKVRSpaceText* user, int32_t last,
                                  int32_t first, float deviation, float extrusion, uint8_t style) {
  // The limits are applied before the search, so that they equal the values stored in entries.
  // last may be -1, which keeps a range such as 0..-1 empty.
  first = int32_t(std::clamp<int64_t>(first, 0, KMaxCode));
  last = int32_t(std::clamp<int64_t>(last, -1, KMaxCode));
  TFontEntry* entry = FindFont(fontName, height, last, first, deviation, extrusion, style);
  if (entry) {
    ++entry->RefCount;
    // The count rises with each request, but a user is listed once, so it is notified once.
    if (user && std::find(entry->Users.begin(), entry->Users.end(), user) == entry->Users.end())
      entry->Users.push_back(user);
    // An existing narrow entry whose block has no name falls through and is built again below.
    if (IsWideRange(*entry) || (entry->ListRange && entry->ListRange->Handle() != 0) || last < first) return entry;
  } else {
    auto made = std::make_unique<TFontEntry>();
    made->FontName = fontName;
    made->ListRange = std::make_unique<TKVRVirtualHandle>();
    made->Style = style;
    made->Extrusion = extrusion;
    made->RefCount = 1;
    made->First = first;
    made->Last = last;
    made->Deviation = deviation;
    made->Height = height;
    if (user) made->Users.push_back(user);
    entry = made.get();
    FEntries.push_back(std::move(made));
    // A wide entry only opens its face here; its lists come from BuildGlyphLists. Empty ranges
    // leave here too, so BuildNarrowLists has at least one character to build.
    if (IsWideRange(*entry) || last < first) {
      entry->Face = OpenFontFace(fontName, style);
      return entry;
    }
  }
  // ReleaseFont deletes the entry if this was its last count, so entry must not be used after it
  // in the handler.
  try {
    BuildNarrowLists(*entry);
  } catch (const EKVRFontManager&) {
    // No part of a failed entry is used: the asking user gives its count back.
    ReleaseFont(entry, user);
    throw;
  }
  return entry;
}

void TFontManager::BuildNarrowLists(TFontEntry& entry) {
  // Both ends belong to the range: 32..127 needs 96 lists. The caller must have ruled out an empty
  // range.
  const GLsizei count = entry.Last - entry.First + 1;
  if (!entry.Face) entry.Face = OpenFontFace(entry.FontName, entry.Style);
  if (!entry.Face) throw EKVRFontManager("FontManager: font creation failed");
  // The block's name is its base; freeing it deletes the whole block.
  entry.ListRange->OnNewName = [count](TKVRVirtualHandle*, GLuint& name) { name = GL->glGenLists(count); };
  // count is captured by value because this callback runs after the method has returned; it must
  // delete as many lists as were generated.
  entry.ListRange->OnDeleteName = [count](TKVRVirtualHandle*, GLuint& name) { GL->glDeleteLists(name, count); };
  entry.ListRange->AllocateHandle();
  const GLuint base = entry.ListRange->Handle();
  // glGenLists returns 0 when it can't supply a contiguous block.
  if (base == 0) throw EKVRFontManager("FontManager: no more display lists available");
  const int pixels = PixelHeightOf(entry.Height);
  for (int32_t c = entry.First; c <= entry.Last; ++c) {
    TKVRGlyphMetrics m;
    const GLuint list = base + GLuint(c - entry.First);
    const bool built = entry.Height > 0 ? BuildBitmapGlyph(*entry.Face, pixels, uint32_t(c), list, m)
                                        : BuildOutlineGlyph(*entry.Face, uint32_t(c), list, entry.Deviation,
                                                            entry.Extrusion, m);
    if (!built) {
      // An empty list keeps the block whole; the character draws nothing.
      GL->glNewList(list, GL_COMPILE);
      GL->glEndList();
    }
    entry.Metrics[uint32_t(c)] = m;
  }
}

// Makes the lists still lacking for the characters of text and leaves the others alone, so it can
// be called again for the same text. Narrow entries and entries without a face are left unchanged.
void TFontManager::BuildGlyphLists(TFontEntry& entry, const std::u32string& text) {
  if (!IsWideRange(entry) || !entry.Face) return;
  const int pixels = PixelHeightOf(entry.Height);
  for (char32_t c : text) {
    if (!entry.InRange(c)) continue;
    std::unique_ptr<TKVRListHandle>& slot = entry.GlyphLists[c];
    if (!slot) slot = std::make_unique<TKVRListHandle>();
    // Also catches a character that occurs twice in the text: the second time its list exists.
    if (slot->Handle() != 0) continue;
    slot->AllocateHandle();
    if (slot->Handle() == 0) continue;
    TKVRGlyphMetrics m;
    const bool built = entry.Height > 0
                           ? BuildBitmapGlyph(*entry.Face, pixels, c, slot->Handle(), m)
                           : BuildOutlineGlyph(*entry.Face, c, slot->Handle(), entry.Deviation, entry.Extrusion, m);
    if (built) {
      entry.Metrics[c] = m;
    } else {
      // The name is given back, so that a character without a glyph does not hold on to an
      // unfilled list.
      slot->DestroyHandle();
    }
  }
}

// Reads the widths of bitmap glyphs without building lists, so a text can be measured before its
// glyphs are drawn. Outline entries have height 0 and are left as they are.
void TFontManager::UpdateMetrics(TFontEntry& entry, const std::u32string& text) {
  if (entry.Height == 0 || !entry.Face) return;
  const int pixels = PixelHeightOf(entry.Height);
  for (char32_t c : text) {
    if (!entry.InRange(c) || entry.ListOf(c) != 0) continue;
    TKVRGlyphMetrics& m = entry.Metrics[c];
    if (m.CellIncX == 0) ReadBitmapGlyphMetrics(*entry.Face, pixels, c, m);
  }
}

void TFontManager::NotifyUsers(const std::vector<TKVRSpaceText*>& users) {
  for (TKVRSpaceText* u : users) u->FontEntryReleased();
}

// Takes back one count and frees the entry with the last one. The user's pointer is cleared first
// through FontEntryReleased. A null entry is ignored, so DoRender can call this without a check;
// afterwards the caller must treat the entry as gone.
void TFontManager::ReleaseFont(TFontEntry* entry, TKVRSpaceText* user) {
  if (!entry) return;
  --entry->RefCount;
  if (user) {
    user->FontEntryReleased();
    entry->Users.erase(std::remove(entry->Users.begin(), entry->Users.end(), user), entry->Users.end());
  }
  if (entry->RefCount > 0) return;
  FreeEntry(entry);
}

void TFontManager::FreeEntry(TFontEntry* entry) {
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e.get() == entry; });
  if (it == FEntries.end()) return;
  // Ownership moves out before the erase, which would otherwise delete the entry at once. The
  // users are told last, when the manager no longer lists the entry; it is deleted on return.
  std::unique_ptr<TFontEntry> owned = std::move(*it);
  FEntries.erase(it);
  owned->ListRange.reset();
  owned->GlyphLists.clear();
  owned->Metrics.clear();
  const std::vector<TKVRSpaceText*> users = std::move(owned->Users);
  NotifyUsers(users);
}

// ---- Space text -------------------------------------------------------------------------------------

TKVRSpaceText::TKVRSpaceText(TComponent* owner) : TKVRSceneObject(owner) {
  // A changed font needs another entry, hence Renew; a changed alignment only moves the lines, so
  // StructureChanged is enough.
  FFont.OnChange = [this] { Renew(); };
  FAdjust.OnChange = [this](TObject*) { StructureChanged(); };
  TKVRMaterial& m = *Material();
  m.SetBlendingMode(bmOpaque);
  // With lighting, fog and texture off, the glyphs take their colour from the modulate colour that
  // BuildList sets.
  m.SetMaterialOptions(MaterialOptionBit(moIgnoreFog) | MaterialOptionBit(moNoLighting));
  m.SetFaceCulling(fcNoCull);
  m.Texture().SetDisabled(true);
  m.FrontProperties().Diffuse().SetColor({1, 1, 1, 1});
  m.BackProperties().Diffuse().SetColor({1, 1, 1, 1});
  // BuildList may compile glyph lists while it draws, and OpenGL does not allow one list to be
  // compiled inside another, so the text must be drawn directly.
  IncludeObjectStyle(osDirectDraw);
  LiveTexts().push_back(this);
}

TKVRSpaceText::~TKVRSpaceText() {
  LiveTexts().erase(std::remove(LiveTexts().begin(), LiveTexts().end(), this), LiveTexts().end());
  // The callbacks capture this, so they are cut before the object goes away.
  FAdjust.OnChange = nullptr;
  FFont.OnChange = nullptr;
  // Asks the slot rather than GetFontManager, which would create a new manager just to release
  // from it.
  if (FEntry && ManagerSlot()) ManagerSlot()->ReleaseFont(FEntry, this);
}

void TKVRSpaceText::Renew() {
  // Only sets the mark. The entry is exchanged in DoRender, so several changes between two frames
  // cost one exchange.
  FRenew = true;
  StructureChanged();
}

// Called by the manager while it releases or frees an entry, so it must not give back a count
// itself. The mark makes the next DoRender fetch an entry.
void TKVRSpaceText::FontEntryReleased() {
  FEntry = nullptr;
  FRenew = true;
}

void TKVRSpaceText::SetText(const std::string& text) {
  if (text == FText) return;
  FText = text;
  StructureChanged();
}

void TKVRSpaceText::SetWideText(const std::u16string& text) {
  if (text == FWideText) return;
  FWideText = text;
  StructureChanged();
}

void TKVRSpaceText::SetExtrusion(float value) {
  if (value == FExtrusion) return;
  FExtrusion = value;
  Renew();
}

void TKVRSpaceText::SetAllowedDeviation(float value) {
  // Negative values become 0 before the comparison, so setting -1 on a text that has 0 changes
  // nothing.
  value = std::max(value, 0.0f);
  if (value == FAllowedDeviation) return;
  FAllowedDeviation = value;
  Renew();
}

void TKVRSpaceText::SetCharacterRange(TSpaceTextCharRange value) {
  if (value == FCharacterRange) return;
  FCharacterRange = value;
  Renew();
}

void TKVRSpaceText::SetCharacterRangeFirst(int32_t value) {
  if (value == FCharacterRangeFirst) return;
  FCharacterRangeFirst = value;
  Renew();
}

void TKVRSpaceText::SetCharacterRangeLast(int32_t value) {
  if (value == FCharacterRangeLast) return;
  FCharacterRangeLast = value;
  Renew();
}

void TKVRSpaceText::SetAdjust(const TKVRTextAdjust& adjust) {
  FAdjust.Assign(&adjust);
  StructureChanged();
}

void TKVRSpaceText::SetAspectRatio(float value) {
  if (value == FAspectRatio) return;
  FAspectRatio = value;
  StructureChanged();
}

void TKVRSpaceText::SetOblique(float value) {
  if (value == FOblique) return;
  FOblique = value;
  StructureChanged();
}

void TKVRSpaceText::SetFontHeight(float value) {
  if (value == FFontHeight) return;
  FFontHeight = value;
  StructureChanged();
}

void TKVRSpaceText::SetBitmapMode(bool value) {
  if (value == FBitmapMode) return;
  FBitmapMode = value;
  // The mode decides the height under which the entry is filed, 0 for outlines, so another entry
  // is needed.
  Renew();
}

// Both ends are inclusive. The custom limits are returned as they were set; GetFont cuts them to
// valid codes.
void TKVRSpaceText::GetCharRange(int32_t& first, int32_t& last) const {
  switch (FCharacterRange) {
    case stcrAlphaNum:
      first = 32, last = 127;
      break;
    case stcrNumbers:
      first = 48, last = 57;
      break;
    case stcrAll:
      first = 0, last = 255;
      break;
    case stcrUnicode:
      first = FCharacterRangeFirst, last = FCharacterRangeLast;
      break;
  }
}

int TKVRSpaceText::TextLength() const { return int(IsUnicode() ? FWideText.size() : FText.size()); }

std::u32string TKVRSpaceText::Codes() const { return IsUnicode() ? DecodeUtf16(FWideText) : DecodeUtf8(FText); }

// A null pointer means the object's own text; a pointer to an empty string means an empty text.
std::u32string TKVRSpaceText::CodesOf(const std::string* text) const { return text ? DecodeUtf8(*text) : Codes(); }

// text is the whole string being handled, so that one missing width lets UpdateMetrics read all
// missing widths of the string in one go. Without an entry, or outside its range, the advance is
// 0.
float TKVRSpaceText::Advance(uint32_t code, const std::u32string& text) {
  if (!FEntry || !FEntry->InRange(code)) return 0;
  auto it = FEntry->Metrics.find(code);
  if (it == FEntry->Metrics.end() || it->second.CellIncX == 0) {
    GetFontManager().UpdateMetrics(*FEntry, text);
    it = FEntry->Metrics.find(code);
  }
  return it == FEntry->Metrics.end() ? 0 : it->second.CellIncX;
}

void TKVRSpaceText::MeasureCodes(const std::u32string& codes, float& width, float& height) {
  width = 0;
  height = FFontHeight;
  if (!FEntry) return;
  float line = 0, widest = 0;
  char32_t previous = 0;
  for (char32_t c : codes) {
    // Code 13 ends a line and 10 has no width. The height grows at the character after a 13, so a
    // 13 at the very end adds no line. With font height 10 and VSpace 2, "A", 13, "B" measures 10
    // + 12 = 22.
    if (previous == 13) height += FFontHeight + VSpace;
    previous = c;
    if (c == 10) continue;
    if (c == 13) {
      widest = std::max(widest, line);
      line = 0;
    } else if (FEntry->InRange(c)) {
      // HSpace counts after each character, the last included: three characters of width 5 with
      // HSpace 1 make 18.
      line += Advance(c, codes) + HSpace;
    }
  }
  // The last line has no 13 to close it, so it is compared here.
  width = std::max(widest, line);
}

void TKVRSpaceText::MeasureText(const std::string* text, float& width, float& height) {
  MeasureCodes(CodesOf(text), width, height);
}

void TKVRSpaceText::MeasureWideText(const std::u16string* text, float& width, float& height) {
  MeasureCodes(text ? DecodeUtf16(*text) : Codes(), width, height);
}

float TKVRSpaceText::TextHeight(const std::string* text) {
  float w, h;
  MeasureText(text, w, h);
  return h;
}

float TKVRSpaceText::WideTextHeight(const std::u16string* text) {
  float w, h;
  MeasureWideText(text, w, h);
  return h;
}

float TKVRSpaceText::CharWidth(uint32_t code) { return Advance(code, std::u32string(1, char32_t(code))); }

void TKVRSpaceText::MeasureText(const std::string& text, float& width, float& height) {
  MeasureCodes(DecodeUtf8(text), width, height);
}

// Breaks before the character that brings the line to maxWidth or beyond. With widths of 1, HSpace
// 0 and maxWidth 5, "ab cd" reaches 5 at 'd': result is cut back to "ab ", a break is added and
// reading resumes at 'c'. A word that fills its line from the start is split instead: "abcdef"
// with maxWidth 3 becomes "ab", "cd", "ef".
std::u32string TKVRSpaceText::Wrap(const std::u32string& text, char32_t breakChar, float maxWidth) {
  std::u32string result;
  float sum = 0;
  bool inWord = false;
  size_t lineStart = 0;     // in result
  size_t wordResult = 0;    // where the word in progress starts in result
  size_t wordText = 0;      // and in the text
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == breakChar) {
      result.push_back(c);
      sum = 0;
      inWord = false;
      lineStart = result.size();
      continue;
    }
    const float w = CharWidth(c);
    // Characters without an advance, such as those outside the entry's range, are left out of the
    // result.
    if (w <= 0) continue;
    sum += w + HSpace;
    if (sum >= maxWidth) {
      // A word at the start of its line can't be moved; without the second test it would be moved
      // again and again without end.
      if (inWord && wordResult != lineStart) {
        // The word moves to the next line whole and is measured again there.
        result.resize(wordResult);
        result.push_back(breakChar);
        lineStart = wordResult = result.size();
        sum = 0;
        // The loop's ++i brings i back to the first character of the word.
        i = wordText - 1;
        inWord = false;
        continue;
      }
      // The character opens the new line, so its width counts there.
      result.push_back(breakChar);
      lineStart = result.size();
      // Marks the rest of the split word as starting its line, so that the next overflow splits it
      // again instead of moving it.
      if (inWord) wordResult = lineStart;  // the rest of a word that began its line
      sum = w + HSpace;
    }
    if (IsWrapSeparator(c)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      wordResult = result.size();
      wordText = i;
    }
    result.push_back(c);
  }
  return result;
}

void TKVRSpaceText::WrapText(const std::string& text, char breakChar, std::string& result, float maxWidth) {
  // The cast to uint8_t keeps a break character above 127 from being sign-extended where char is
  // signed.
  result = EncodeUtf8(Wrap(DecodeUtf8(text), char32_t(uint8_t(breakChar)), maxWidth));
}

void TKVRSpaceText::WrapWideText(const std::u16string& text, char16_t breakChar, std::u16string& result,
                                 float maxWidth) {
  result = EncodeUtf16(Wrap(DecodeUtf16(text), breakChar, maxWidth));
}

void TKVRSpaceText::RenderTextAt(TRenderContextInfo& rci, const std::string& text, const TVector2f& pen) {
  // Each of the two methods forwards only when the other one accepts the mode, so they can't call
  // each other endlessly.
  if (IsUnicode()) {
    RenderWideTextAt(rci, Utf8ToUtf16(text), pen);
    return;
  }
  // The text replaces the object's own and stays set after the call.
  SetText(text);
  GL->glPushMatrix();
  GL->glTranslatef(pen.X, pen.Y, 0);
  DoRender(rci, true, false);
  GL->glPopMatrix();
}

void TKVRSpaceText::RenderWideTextAt(TRenderContextInfo& rci, const std::u16string& text, const TVector2f& pen) {
  if (!IsUnicode()) {
    RenderTextAt(rci, Utf16ToUtf8(text), pen);
    return;
  }
  SetWideText(text);
  GL->glPushMatrix();
  GL->glTranslatef(pen.X, pen.Y, 0);
  DoRender(rci, true, false);
  GL->glPopMatrix();
}

void TKVRSpaceText::DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) {
  // True when a narrow entry's block has no name any more. Empty ranges have no block in the first
  // place; without the Last >= First test they would ask for a renewal in each frame.
  const bool lostLists = !IsUnicode() && FEntry && !TFontManager::IsWideRange(*FEntry) && FEntry->Last >= FEntry->First &&
                         (!FEntry->ListRange || FEntry->ListRange->Handle() == 0);
  // An empty text fetches no entry; its mark stays set until there is something to draw.
  if (TextLength() > 0 && (FRenew || lostLists)) {
    TFontManager& manager = GetFontManager();
    manager.ReleaseFont(FEntry, this);
    FEntry = nullptr;
    int32_t first, last;
    GetCharRange(first, last);
    // Rounding lets bitmap heights such as 12.0 and 12.4 share one entry.
    const float height = FBitmapMode ? float(RoundInt(double(FFontHeight))) : 0.0f;
    try {
      FEntry = manager.GetFont(FFont.Name(), height, this, last, first, FAllowedDeviation, FExtrusion, FFont.Style());
    } catch (const EKVRFontManager& e) {
      // A failure in the middle of a frame: logged once for these settings, nothing drawn, the
      // frame goes on.
      manager.LogFailureOnce(EntryKey(FFont.Name(), height, first, last, FFont.Style()), e.Message());
      FEntry = nullptr;
    }
    // Must come after the release and the request, since both can set the mark again through
    // FontEntryReleased. After a failure it also stops the text from trying again until something
    // sets the mark anew.
    FRenew = false;
  }
  // Without an entry only the text itself is skipped; the children are still drawn as asked.
  if (!FEntry) renderSelf = false;
  TKVRSceneObject::DoRender(rci, renderSelf, renderChildren);
}

void TKVRSpaceText::SetRasterOrigin() {
  GLfloat m[16];
  GL->glGetFloatv(GL_MODELVIEW_MATRIX, m);
  // OpenGL ignores bitmaps while the raster position is invalid, which is what glRasterPos gives
  // for a clipped point. The shift made by an empty glBitmap is not clipped.
  const float x = m[12];
  if (x >= 0) {
    GL->glRasterPos2f(0, 0);
  } else {
    GL->glRasterPos2f(1 - x, 0);
    GL->glBitmap(0, 0, 0, 0, x + 1, 0, nullptr);
  }
}

void TKVRSpaceText::AdjustLine(const std::u32string& codes, size_t from) {
  if (FAdjust.Horz() == haLeft) return;
  float w = 0;
  for (size_t i = from; i < codes.size() && codes[i] != 13; ++i) w += Advance(codes[i], codes);
  GL->glTranslatef(FAdjust.Horz() == haCenter ? -w * 0.5f : -w, 0, 0);
}

void TKVRSpaceText::BuildList(TRenderContextInfo& rci) {
  const std::u32string codes = Codes();
  if (codes.empty() || !FEntry) return;
  const float lineStep = FFontHeight + VSpace;
  GL->glPushMatrix();
  if (FAspectRatio != 0) GL->glScalef(FAspectRatio, 1, 1);
  if (FOblique != 0) GL->glRotatef(FOblique, 0, 0, 1);
  if (!FBitmapMode && FFontHeight != 0) {
    // A font height of 12 gives a scale of 12 * 96 / 72 = 16.
    const float s = FFontHeight * 96 / 72;
    GL->glScalef(s, s, 1);
  }
  Material()->Apply(rci);
  // Set after the material is applied, because its opaque blending mode would otherwise win over
  // the blending wanted here.
  if (rci.GLStates) {
    rci.GLStates->Enable(capBlend);
    rci.GLStates->Enable(capAlphaTest);
    rci.GLStates->SetBlendFunc(blendSrcAlpha, blendOneMinusSrcAlpha);
    // The tracked properties are chosen before colour material is enabled; otherwise the current
    // colour could first be written to other ones.
    rci.GLStates->SetColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    rci.GLStates->Enable(capColorMaterial);
  }
  GL->glColor4f(FModulateColor.X, FModulateColor.Y, FModulateColor.Z, FModulateColor.W);
  GL->glTranslatef(XOffset, YOffset, 0);
  float w, h;
  MeasureCodes(codes, w, h);
  // With two lines of height 10 and VSpace 2, h is 22 and the first line goes to -10 for top, 1
  // for centre and 12 otherwise. In the last case the second line, 12 lower, lands on 0.
  if (FAdjust.Vert() == vaTop) {
    GL->glTranslatef(0, -FFontHeight, 0);
  } else if (FAdjust.Vert() == vaCenter) {
    GL->glTranslatef(0, h * 0.5f - FFontHeight, 0);
  } else {
    GL->glTranslatef(0, h - FFontHeight, 0);
  }
  GL->glPushMatrix();
  AdjustLine(codes, 0);
  if (FBitmapMode) SetRasterOrigin();
  for (size_t i = 0; i < codes.size(); ++i) {
    const char32_t c = codes[i];
    if (c == 13) {
      // Popping undoes the shift of the finished line, so the step down starts from the unaligned
      // origin. The new push keeps the stack balanced for any number of lines.
      GL->glPopMatrix();
      GL->glTranslatef(0, -lineStep, 0);
      GL->glPushMatrix();
      AdjustLine(codes, i + 1);
      if (FBitmapMode) SetRasterOrigin();
      continue;
    }
    if (c == 10 || !FEntry->InRange(c)) continue;
    // Passing the whole text builds its missing lists in one call, so later characters usually
    // find theirs ready.
    if (FEntry->ListOf(c) == 0) GetFontManager().BuildGlyphLists(*FEntry, codes);
    if (HSpace != 0) GL->glBitmap(0, 0, 0, 0, HSpace, 0, nullptr);
    // A character that still has no list is skipped and the rest of the line goes on.
    if (const uint32_t list = FEntry->ListOf(c)) GL->glCallList(list);
  }
  GL->glPopMatrix();
  Material()->UnApply(rci);
  GL->glPopMatrix();
}

}  // namespace kvr
