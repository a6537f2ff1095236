#pragma once
// Bitmap fonts: a texture atlas with one picture per character code and a glyph table that says
// where each picture lies and how far the pen advances. TKVRCustomBitmapFont measures, wraps and
// draws texts with the inline markup of the interface: tags "%name(argument)%" that switch the font
// style (through the font's family), change the colour and mark references. TKVRFlatText is the
// scene object that draws one text in a bitmap font.
//
// Texts are UTF-8: one valid UTF-8 sequence is one character whose code point indexes the glyph
// table; a byte that is not part of a valid sequence stands for itself. Positions in texts are
// 1-based byte positions.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/maths/KVRVectorTypes.h"
#include "render/gui/KVRGuiImage.h"
#include "render/scene/KVRCustomObjects.h"
#include "render/scene/KVRMisc.h"

namespace kvr {

class TKVRColor;
class TKVRMaterial;
class TVectorList;

// One glyph: the pen's advance, the picture's texture rectangle (s0, t0 top-left, s1, t1
// bottom-right) and the drawn quad, whose left edge lies OffsX left of the pen and whose top edge
// lies OffsY below it.
struct TKVRCharInfo {
  int32_t Width = 0;
  std::array<float, 4> TexRect{};
  int32_t PixelW = 0;
  int32_t PixelH = 0;
  int32_t OffsX = 0;
  int32_t OffsY = 0;
  bool operator==(const TKVRCharInfo&) const = default;
};
using TKVRCharInfoArray = std::vector<TKVRCharInfo>;

class TKVRCustomBitmapFont;

// A style of a font family: the font (not owned) that draws the style named StyleName, known to
// the font collection as FontName.
struct TFontFamilyMember {
  std::string FontName;
  std::string StyleName;
  TKVRCustomBitmapFont* Font = nullptr;
};

class TFontFamily {
public:
  explicit TFontFamily(TKVRCustomBitmapFont* font) : FFont(font) {}
  // Clears, then one member per member of the other family with the same names and font.
  void Assign(const TFontFamily& other);
  // A new member with empty names and the owning font.
  TFontFamilyMember& AddMember();
  // Null when the index is out of range.
  TFontFamilyMember* GetMember(int index) const;
  int Count() const { return static_cast<int>(FMembers.size()); }
  void Clear() { FMembers.clear(); }
  TKVRCustomBitmapFont* Font() const { return FFont; }

private:
  TKVRCustomBitmapFont* FFont;
  std::vector<std::unique_ptr<TFontFamilyMember>> FMembers;
};

// Called after each drawn glyph that advances and after each space: the font drawing, the byte
// index of the character (from 1), the pen after it and the glyph record (a zero record for a
// space).
using TKVRFontCharEvent =
    std::function<void(TKVRCustomBitmapFont* font, int index, const TVector4f& pen, const TKVRCharInfo& glyph)>;

class TKVRCustomBitmapFont : public TKVRUpdateAbleComponent, public TKVRGuiBitmapFont {
public:
  explicit TKVRCustomBitmapFont(TComponent* owner = nullptr);
  ~TKVRCustomBitmapFont() override;

  // From another bitmap font: spacing, glyph table, line height, family members and FontName.
  void Assign(const TPersistent* source) override;

  // ---- Glyph table ----
  int GlyphCount() const { return static_cast<int>(FGlyphs.size()); }
  // Negative gives 0; new records are zero.
  void SetGlyphCount(int count);
  const TKVRCharInfoArray& Glyphs() const { return FGlyphs; }
  // Null when the code has no record.
  TKVRCharInfo* GetCharInfo(int64_t code);
  const TKVRCharInfo* GetCharInfo(int64_t code) const;
  // 0 when the code has no record; the setters act only on codes with a record.
  int GetCharWidth(int64_t code) const;
  void SetCharWidth(int64_t code, int value);
  int GetCharOffsetX(int64_t code) const;
  void SetCharOffsetX(int64_t code, int value);
  // (s0, t0) and (s1, t1); all zero when the code has no record.
  void GetCharTexCoords(int64_t code, TVector2f& topLeft, TVector2f& bottomRight) const;

  int HSpace() const { return FHSpace; }
  int VSpace() const { return FVSpace; }
  // Negative values are stored as 0.
  void SetHSpace(int value) { FHSpace = value < 0 ? 0 : value; }
  void SetVSpace(int value) { FVSpace = value < 0 ? 0 : value; }
  int CharHeight() const { return FCharHeight; }
  void SetCharHeight(int value) { FCharHeight = value; }
  const std::string& FontName() const { return FFontName; }
  void SetFontName(const std::string& name) { FFontName = name; }
  TKVRMaterial& Material() const { return *FMaterial; }
  TFontFamily& Family() { return FFamily; }
  const TFontFamily& Family() const { return FFamily; }

  // ---- Users ----
  virtual void RegisterUser(TKVRUpdateAbleComponent* user);
  virtual void UnregisterUser(TKVRUpdateAbleComponent* user);
  // Every user's NotifyChange with the font, the last registered first. A user may unregister
  // itself (or others) meanwhile.
  void NotifyUsers();
  int UserCount() const { return static_cast<int>(FUsers.size()); }

  // ---- Family (style names compared without regard to case; the first member wins) ----
  // The member's font, else this font.
  TKVRCustomBitmapFont* GetFontByStyle(std::string_view style);
  // The member's index and font; -1 and this font when none.
  void FindStyle(std::string_view style, int& index, TKVRCustomBitmapFont*& font);
  int GetFamilyIndexByStyle(std::string_view style) const;
  // The StyleName, "default" when out of range.
  std::string GetFamilyStyleByIndex(int index) const;
  // The member's FontName, else the font's component name.
  std::string GetFamilyFontNameByIndex(int index) const;
  std::string GetFamilyFontNameByStyle(std::string_view style) const;

  // ---- Texts ----
  // The advances of one line, up to the first carriage return; the last glyph's HSpace included.
  int TextWidth(const std::string& text, bool useMarkup);
  void MeasureText(const std::string& text, int& width, bool useMarkup, int& height);
  // 0 for alignment 0, the width of the line from start (1-based) for 1, half of it (rounded
  // halves to even) for 2.
  int GetLineAlignOffset(const std::string& text, int start, bool useMarkup, int alignment);
  // 0 for layout 0, the height of all lines for 2, half of it for 1.
  int GetLayoutOffset(const std::string& text, int layout) const;
  // Inserts carriage return and line feed at tabs and spaces so that no line is wider than
  // maxWidth where a break is possible; a word wider than maxWidth is not split.
  void WrapText(const std::string& text, int maxWidth, std::string& result, bool useMarkup);
  // Draws the text from position (or the origin): quads hang down from the pen, later lines have
  // smaller y. Colour tags pick among the named colours and hex colours over defaultColor, always
  // with defaultColor's alpha.
  void RenderText(TRenderContextInfo& rci, const std::string& text, const TKVRFontCharEvent& onChar,
                  const TVector2f* position, const TVector4f& attention, const TVector4f& info,
                  const TVector4f& extraInfo, const TVector4f& warning, bool useMarkup,
                  const TVector4f& defaultColor, int layout, int alignment);
  // Where byte position pos of the text lies when drawn: the colour and style in force there and
  // the pen offsets (x from the line's alignment offset, y from the layout offset).
  void GetTextPosData(const std::string& text, int pos, int layout, int alignment, const TVector4f& attention,
                      const TVector4f& info, const TVector4f& extraInfo, const TVector4f& warning,
                      const TVector4f& defaultColor, bool useMarkup, TVector4f& color, int& styleIndex, int& y,
                      int& x);

  // TKVRGuiBitmapFont: the text controls measure and draw through these (layout 0).
  void MeasureText(const std::string& text, bool formatted, int& width, int& height) override;
  void RenderText(TRenderContextInfo& rci, const std::string& text, const TKVRBitmapFontCharEvent& onChar,
                  const TVector2f& pen, const TVector4f& attention, const TVector4f& information,
                  const TVector4f& extraInformation, const TVector4f& warning, bool formatted,
                  const TVector4f& color, int alignment) override;

private:
  std::unique_ptr<TKVRMaterial> FMaterial;
  int FHSpace = 1;
  int FVSpace = 1;
  std::vector<TKVRUpdateAbleComponent*> FUsers;
  TKVRCharInfoArray FGlyphs;
  int FCharHeight = 0;
  TFontFamily FFamily;
  std::string FFontName;
};

class TKVRBitmapFont : public TKVRCustomBitmapFont {
public:
  using TKVRCustomBitmapFont::TKVRCustomBitmapFont;
  // The base assignment, then the users are told.
  void Assign(const TPersistent* source) override;
  // Frees the atlas texture's GL name so that the image uploads again at the next use.
  void ReloadTexture();
};

// ---- Markup ----------------------------------------------------------------------------------------

// The eleven words of the markup, process-wide and changeable at run time.
enum TKVRMarkupWord {
  mwTagStyle, mwTagColor, mwTagRefOpen, mwTagRefClose, mwArgAttention, mwArgInfo, mwArgExtraInfo, mwArgWarning,
  mwArgDefault, mwArgIgnore, mwArgRestore
};
const std::string& GetMarkupWord(TKVRMarkupWord word);
void SetMarkupWord(TKVRMarkupWord word, const std::string& value);
// The defaults ("style", "color", "href", "h", "attention", "info", "extrainfo", "warning", "default",
// "ignore", "restore").
void ResetMarkupWords();

inline std::string GetFormatSyntaxTagStyle() { return GetMarkupWord(mwTagStyle); }
inline void SetFormatSyntaxTagStyle(const std::string& v) { SetMarkupWord(mwTagStyle, v); }
inline std::string GetFormatSyntaxTagColor() { return GetMarkupWord(mwTagColor); }
inline void SetFormatSyntaxTagColor(const std::string& v) { SetMarkupWord(mwTagColor, v); }
inline std::string GetFormatSyntaxTagRefOpen() { return GetMarkupWord(mwTagRefOpen); }
inline void SetFormatSyntaxTagRefOpen(const std::string& v) { SetMarkupWord(mwTagRefOpen, v); }
inline std::string GetFormatSyntaxTagRefClose() { return GetMarkupWord(mwTagRefClose); }
inline void SetFormatSyntaxTagRefClose(const std::string& v) { SetMarkupWord(mwTagRefClose, v); }
inline std::string GetFormatSyntaxArgAttention() { return GetMarkupWord(mwArgAttention); }
inline void SetFormatSyntaxArgAttention(const std::string& v) { SetMarkupWord(mwArgAttention, v); }
inline std::string GetFormatSyntaxArgInfo() { return GetMarkupWord(mwArgInfo); }
inline void SetFormatSyntaxArgInfo(const std::string& v) { SetMarkupWord(mwArgInfo, v); }
inline std::string GetFormatSyntaxArgExtraInfo() { return GetMarkupWord(mwArgExtraInfo); }
inline void SetFormatSyntaxArgExtraInfo(const std::string& v) { SetMarkupWord(mwArgExtraInfo, v); }
inline std::string GetFormatSyntaxArgWarning() { return GetMarkupWord(mwArgWarning); }
inline void SetFormatSyntaxArgWarning(const std::string& v) { SetMarkupWord(mwArgWarning, v); }
inline std::string GetFormatSyntaxArgDefault() { return GetMarkupWord(mwArgDefault); }
inline void SetFormatSyntaxArgDefault(const std::string& v) { SetMarkupWord(mwArgDefault, v); }
inline std::string GetFormatSyntaxArgIgnore() { return GetMarkupWord(mwArgIgnore); }
inline void SetFormatSyntaxArgIgnore(const std::string& v) { SetMarkupWord(mwArgIgnore, v); }
inline std::string GetFormatSyntaxArgRestore() { return GetMarkupWord(mwArgRestore); }
inline void SetFormatSyntaxArgRestore(const std::string& v) { SetMarkupWord(mwArgRestore, v); }

// The process-wide stack of colours that the ignore and restore arguments use.
TVectorList& KVRMarkupColorStack();

// The colour a colour tag's argument gives (trimmed, words compared without regard to case): a
// named colour; ignore saves the current colour and gives white with the current alpha; restore
// gives the saved colour (the current one when nothing is saved); anything else is hex text over
// the default colour.
TVector4f ResolveColorArgument(const std::string& argument, const TVector4f& defaultColor,
                               const TVector4f& currentColor, const TVector4f& attention, const TVector4f& info,
                               const TVector4f& extraInfo, const TVector4f& warning);

// A match of a markup pattern: byte offsets (0-based, end exclusive) of the whole match and of its
// groups (1..3).
struct TKVRMarkupMatch {
  size_t Start = 0, End = 0;
  std::array<size_t, 4> GroupStart{}, GroupEnd{};
  std::string Group(const std::string& text, int group) const { return std::string(GroupView(text, group)); }
  std::string_view GroupView(std::string_view text, int group) const {
    return text.substr(GroupStart[size_t(group)], GroupEnd[size_t(group)] - GroupStart[size_t(group)]);
  }
};

// The three patterns: any tag "%([\w]*?)\((.*?)\)%" (group 1 the name, 2 the argument); one named
// tag "%" name "\((.*?)\)%" (group 1 the argument; the name goes in unescaped); a reference
// "%" RefOpen "\((.*?)\)%(.*?)%" RefClose "\((.*?)\)%" (argument, shown text, closing argument).
enum class TKVRMarkupPattern { AnyTag, NamedTag, Reference };
// Whether a tag starts at the byte offset: the any-tag pattern searched from there finds its first
// match exactly there.
bool KVRMarkupTagAt(const std::string& text, size_t offset, TKVRMarkupMatch& match);
// Every match from the start of the text, left to right and not overlapping, until visit answers
// false. The name is used by the named-tag pattern only. A pattern that does not compile (a word
// set by a script) matches nothing; that is logged once per pattern text.
void KVRForEachMarkupMatch(TKVRMarkupPattern kind, std::string_view name, const std::string& text,
                           const std::function<bool(const TKVRMarkupMatch&)>& visit);

// The character at byte offset i: its code point and byte length (a byte that does not start a
// valid UTF-8 sequence is its own code, length 1). i must lie inside the text.
uint32_t KVRDecodeCharAt(std::string_view text, size_t i, size_t& length);

// ---- Flat text ---------------------------------------------------------------------------------------

enum TKVRFlatTextOption { ftoTwoSided };
using TKVRFlatTextOptions = uint8_t;

// One text in a bitmap font, drawn at the object's position in the plane z = 0 of the object.
class TKVRFlatText : public TKVRImmaterialSceneObject {
public:
  explicit TKVRFlatText(TComponent* owner = nullptr);
  ~TKVRFlatText() override;

  TKVRCustomBitmapFont* BitmapFont() const { return FBitmapFont; }
  // Registers the text as a user of the font, which tells the text when it is freed.
  void SetBitmapFont(TKVRCustomBitmapFont* font);
  const std::string& Text() const { return FText; }
  void SetText(const std::string& text);
  int Alignment() const { return FAlignment; }
  void SetAlignment(int alignment);
  int Layout() const { return FLayout; }
  void SetLayout(int layout);
  TKVRColor& ModulateColor() const { return *FModulateColor; }
  void SetModulateColor(const TVector4f& color);
  TKVRFlatTextOptions Options() const { return FOptions; }
  void SetOptions(TKVRFlatTextOptions options);

  // The text with polygons filled, blended when the colour is not opaque, unculled when two-sided;
  // then the children.
  void DoRender(TRenderContextInfo& rci, bool renderSelf, bool renderChildren) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TKVRCustomBitmapFont* FBitmapFont = nullptr;
  std::string FText;
  int FAlignment = 0;
  int FLayout = 0;
  std::unique_ptr<TKVRColor> FModulateColor;
  TKVRFlatTextOptions FOptions = 0;
};

}  // namespace kvr
