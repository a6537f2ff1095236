#pragma once
// Texts in system fonts drawn with OpenGL display lists: TKVRSpaceText is the scene object that
// draws one, as bitmaps at a pixel height (bitmap mode) or as extruded outline polygons in em units;
// TKVRSpaceText2D is the same object made for screen text. The faces come from fontconfig and
// FreeType, matched by family name and style. Display-list fonts are costly, so the process-wide
// TFontManager shares them: every space text holds one TFontEntry keyed by name, style, height,
// deviation, extrusion and character range, and gives it back when its settings change or it dies.
// Texts are code points: the byte text is UTF-8, the wide text UTF-16.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/rtl/RtlExceptions.h"
#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRCustomObjects.h"

namespace kvr {

class TKVRListHandle;
class TKVRVirtualHandle;
class TKVRSpaceText;
struct TKVRFontFace;

enum TSpaceTextCharRange { stcrAlphaNum, stcrNumbers, stcrAll, stcrUnicode };

// Style bits of a system font.
inline constexpr uint8_t fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;

// A system font by name and style; the charset is kept only. OnChange fires on every change.
class TKVRFontDescription {
public:
  const std::string& Name() const { return FName; }
  uint8_t Style() const { return FStyle; }
  uint8_t Charset() const { return FCharset; }
  void SetName(const std::string& name);
  void SetStyle(uint8_t style);
  void SetCharset(uint8_t charset);
  std::function<void()> OnChange;

private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::string FName = "Arial";
  uint8_t FStyle = 0;
  uint8_t FCharset = 1;
};

// A glyph's black box, origin (left and top of the box) and advance: pixels for bitmap entries, em
// units for outline entries.
struct TKVRGlyphMetrics {
  float BlackBoxX = 0, BlackBoxY = 0, OriginX = 0, OriginY = 0, CellIncX = 0, CellIncY = 0;
};

// Raised while an entry is made; the space text that asked logs it and draws nothing.
class EKVRFontManager : public Exception {
public:
  using Exception::Exception;
};

// A shared display-list font. A narrow entry (range within 0..255) owns one block of consecutive
// lists for the whole range (base + code - First); a wide entry builds one list per character on
// demand.
struct TFontEntry {
  TFontEntry();
  ~TFontEntry();
  std::string FontName;
  std::unique_ptr<TKVRVirtualHandle> ListRange;
  uint8_t Style = 0;
  float Extrusion = 0;
  // 0: outline glyphs; above 0: bitmap glyphs of that pixel height.
  float Height = 0;
  int32_t RefCount = 0;
  float Deviation = 0;
  int32_t First = 0, Last = 0;
  std::unordered_map<uint32_t, TKVRGlyphMetrics> Metrics;
  std::unordered_map<uint32_t, std::unique_ptr<TKVRListHandle>> GlyphLists;
  std::vector<TKVRSpaceText*> Users;
  std::shared_ptr<TKVRFontFace> Face;
  bool InRange(uint32_t code) const { return int64_t(code) >= First && int64_t(code) <= Last; }
  // The list that draws the code (its pen move included); 0 when it has none.
  uint32_t ListOf(uint32_t code) const;
};

class TFontManager {
public:
  TFontManager();
  // Every entry is released whatever its count; its users are told.
  ~TFontManager();
  TFontManager(const TFontManager&) = delete;
  TFontManager& operator=(const TFontManager&) = delete;

  // The entry of these settings, shared when one exists (its count goes up); raises
  // EKVRFontManager ("FontManager: no more display lists available", "FontManager: font creation
  // failed") when the lists of a narrow entry cannot be made, and then keeps no part of it.
  TFontEntry* GetFont(const std::string& fontName, float height, TKVRSpaceText* user, int32_t last, int32_t first,
                      float deviation, float extrusion, uint8_t style);
  // One count less; the user (when given) is told and leaves the entry. At 0 the lists go and the
  // remaining users are told.
  void ReleaseFont(TFontEntry* entry, TKVRSpaceText* user);
  TFontEntry* FindFont(const std::string& fontName, float height, int32_t last, int32_t first, float deviation,
                       float extrusion, uint8_t style) const;
  // Bitmap entries: the metrics of the characters that have neither list nor advance yet.
  void UpdateMetrics(TFontEntry& entry, const std::u32string& text);
  // Wide entries: the lists of the characters that have none; a failed glyph is tried again later.
  void BuildGlyphLists(TFontEntry& entry, const std::u32string& text);
  static bool IsWideRange(const TFontEntry& entry) { return entry.First > 255 || entry.Last > 255; }
  static void NotifyUsers(const std::vector<TKVRSpaceText*>& users);
  int Count() const { return static_cast<int>(FEntries.size()); }
  TFontEntry* Entry(int index) const { return FEntries[size_t(index)].get(); }
  // Logs a failure once for the settings it names.
  void LogFailureOnce(const std::string& key, const std::string& message);

private:
  void BuildNarrowLists(TFontEntry& entry);
  void FreeEntry(TFontEntry* entry);
  std::vector<std::unique_ptr<TFontEntry>> FEntries;
  std::set<std::string> FLoggedFailures;
};

// Made on first use; freed by FreeFontManager (every user is told).
TFontManager& GetFontManager();
void FreeFontManager();
// Every space text fetches its entry anew at its next draw (the fonts of the system changed).
void RenewAllSpaceTexts();

class TKVRSpaceText : public TKVRSceneObject, public TKVRGuiSpaceFont {
public:
  explicit TKVRSpaceText(TComponent* owner = nullptr);
  ~TKVRSpaceText() override;

  TKVRFontDescription& Font() { return FFont; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& text);
  const std::u16string& WideText() const { return FWideText; }
  void SetWideText(const std::u16string& text);
  float Extrusion() const { return FExtrusion; }
  void SetExtrusion(float value);
  float AllowedDeviation() const { return FAllowedDeviation; }
  // Negative gives 0.
  void SetAllowedDeviation(float value);
  TSpaceTextCharRange CharacterRange() const { return FCharacterRange; }
  void SetCharacterRange(TSpaceTextCharRange value);
  int32_t CharacterRangeFirst() const { return FCharacterRangeFirst; }
  void SetCharacterRangeFirst(int32_t value);
  int32_t CharacterRangeLast() const { return FCharacterRangeLast; }
  void SetCharacterRangeLast(int32_t value);
  TKVRTextAdjust& Adjust() override { return FAdjust; }
  void SetAdjust(const TKVRTextAdjust& adjust);
  float AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(float value);
  float Oblique() const { return FOblique; }
  void SetOblique(float value);
  float FontHeight() const { return FFontHeight; }
  void SetFontHeight(float value);
  const TVector4f& ModulateColor() const { return FModulateColor; }
  void SetModulateColor(const TVector4f& color) override { FModulateColor = color; }
  bool BitmapMode() const { return FBitmapMode; }
  void SetBitmapMode(bool value);
  float HSpace = 0, VSpace = 1;
  float XOffset = 0, YOffset = 0;

  // The entry in use (none before the first draw) and whether it must be fetched again.
  TFontEntry* CurrentEntry() const { return FEntry; }
  bool RenewPending() const { return FRenew; }
  void GetCharRange(int32_t& first, int32_t& last) const;
  int TextLength() const;
  bool IsUnicode() const { return FCharacterRange == stcrUnicode; }

  // The own text when text is null. Width 0 and height FontHeight without an entry.
  void MeasureText(const std::string* text, float& width, float& height);
  void MeasureWideText(const std::u16string* text, float& width, float& height);
  float TextHeight(const std::string* text);
  float WideTextHeight(const std::u16string* text);
  float CharWidth(uint32_t code);
  float WideCharWidth(char16_t code) { return CharWidth(code); }
  // Breaks lines with the break character so that no line reaches maxWidth: inside a word that
  // begins its line, else before the word.
  void WrapText(const std::string& text, char breakChar, std::string& result, float maxWidth);
  void WrapWideText(const std::u16string& text, char16_t breakChar, std::u16string& result, float maxWidth);

  // TKVRGuiSpaceFont: measuring in the mode's text form, drawing at (x, y).
  void MeasureText(const std::string& text, float& width, float& height) override;
  void RenderTextAt(TRenderContextInfo& rci, const std::string& text, const TVector2f& pen) override;
  void RenderWideTextAt(TRenderContextInfo& rci, const std::u16string& text, const TVector2f& pen) override;

  // The entry was released by the manager: forget it and fetch anew at the next draw.
  void FontEntryReleased();
  // Fetches the entry when needed, then draws through BuildList; a failed entry is logged once
  // and nothing is drawn.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;
  void BuildList(TRenderContextInfo& rci) override;

private:
  std::u32string Codes() const;
  std::u32string CodesOf(const std::string* text) const;
  void Renew();
  void MeasureCodes(const std::u32string& codes, float& width, float& height);
  // The advance of a code of the entry (reading its metrics first when unknown).
  float Advance(uint32_t code, const std::u32string& text);
  void SetRasterOrigin();
  void AdjustLine(const std::u32string& codes, size_t from);
  std::u32string Wrap(const std::u32string& text, char32_t breakChar, float maxWidth);

  TKVRFontDescription FFont;
  std::string FText;
  std::u16string FWideText;
  float FExtrusion = 0, FAllowedDeviation = 0;
  TSpaceTextCharRange FCharacterRange = stcrAll;
  int32_t FCharacterRangeFirst = 0, FCharacterRangeLast = 0;
  TKVRTextAdjust FAdjust;
  float FAspectRatio = 0, FOblique = 0, FFontHeight = 0;
  TVector4f FModulateColor{1, 1, 1, 1};
  bool FBitmapMode = true;
  bool FRenew = true;
  TFontEntry* FEntry = nullptr;
};

class TKVRSpaceText2D : public TKVRSpaceText {
public:
  explicit TKVRSpaceText2D(TComponent* owner = nullptr) : TKVRSpaceText(owner) { SetBitmapMode(true); }
};

}  // namespace kvr
