#pragma once
// The two font collections of the interface, both owned by the resource set and loaded from the
// files it names: the bitmap fonts (TXFontCollection, looked up by name; read and written key by
// key) and the wide fonts drawn by space texts (TXWideFontCollection, looked up by ID; read only).
// File names inside the collections come from outside and go through the file layer's confining
// routine before anything opens them.
#include <cstdint>
#include <memory>
#include <string>

#include "core/rtl/RtlCollection.h"
#include "gui/fonts/KVRSpaceText.h"

namespace kvr {

class TKVRBitmapFont;
class TKVRCustomBitmapFont;
class TKVRParserStruct;
class TStream;

// Glyph tables larger than this are not made from a file's "MaxChar".
inline constexpr int32_t KVRMaxFontGlyphCount = 65536;

class TXFontItem : public TCollectionItem {
public:
  explicit TXFontItem(TCollection* collection);
  ~TXFontItem() override;

  // Owned; null only after Assign from an item without a font.
  TKVRBitmapFont* Font() const { return FFont.get(); }
  const std::string& Name() const { return FName; }
  // Also the font's FontName.
  void SetName(const std::string& name);
  const std::string& FontFile() const { return FFontFile; }
  void SetFontFile(const std::string& name) { FFontFile = name; }

  void Assign(const TPersistent* source) override;
  void ReadFromParserStruct(const TKVRParserStruct* node);
  void WriteToParserStruct(TKVRParserStruct* node) const;
  // The atlas image from FontFile (when the confined name exists) into the material's texture,
  // uploaded again at its next use.
  void LoadTexture();

private:
  std::unique_ptr<TKVRBitmapFont> FFont;
  std::string FName;
  std::string FFontFile;
};

class TXFontCollection : public TCollection {
public:
  TXFontCollection();
  // A new item named "DefaultName" and its index.
  TXFontItem* Add();
  TXFontItem* GetItem(int index) const;
  // Names compare without regard to case; the first match wins.
  TXFontItem* FindItemByName(const std::string& name) const;
  TKVRBitmapFont* FindFontByName(const std::string& name) const;
  TXFontItem* FindItemByFont(const TKVRCustomBitmapFont* font) const;
  void Assign(const TPersistent* source) override;
  // Nothing when the file does not exist.
  void LoadFromFile(const std::string& fileName);
  // Replaces every item; null clears. Family members are bound to the fonts of the items they name
  // (the owning font when none).
  void LoadFromStream(TStream* stream);
  // Atomic: the old file stays when the save fails (false when it cannot begin, raises when a
  // write fails).
  bool SaveToFile(const std::string& fileName) const;
  void SaveToStream(TStream* stream) const;
  void LoadTextures();
  // Family members that name the font of a leaving item fall back to their owning font.
  void FontLeaving(const TKVRCustomBitmapFont* font);
};

class TXWideFontCollection;

class TXWideFontItem : public TCollectionItem {
public:
  explicit TXWideFontItem(TCollection* collection);
  ~TXWideFontItem() override;

  uint8_t FontCharset = 1;
  std::string FontName = "Arial";
  uint8_t FontStyle = 0;
  float Extrusion = 0;
  float AllowedDeviation = 5;
  TSpaceTextCharRange CharacterRange = stcrAll;
  // Negative: the collection's default.
  int32_t CharacterRangeFirst = 0;
  int32_t CharacterRangeLast = 255;
  float AspectRatio = 0, Oblique = 0, FontHeight = 1, HSpace = 0, VSpace = 1, XOffset = 0, YOffset = 0;
  std::string ID;

  TKVRTextAdjust& Adjust() { return FAdjust; }
  void SetAdjust(const TKVRTextAdjust& adjust) { FAdjust.Assign(&adjust); }
  const std::string& FontFile() const { return FFontFile; }
  // Makes the file's faces usable by name (logged "Can't load font file: " when that fails, or
  // when the name is refused); every space text then fetches its font again.
  void SetFontFile(const std::string& name);
  void Assign(const TPersistent* source) override;
  // The item's screen text, made on the first call with the item's settings; later changes of the
  // item do not reach it.
  TKVRSpaceText2D* GetFont();
  void ReadFromParserStruct(const TKVRParserStruct* node);
  TXWideFontCollection* GetFontCollection() const;

private:
  TKVRTextAdjust FAdjust;
  std::string FFontFile;
  std::unique_ptr<TKVRSpaceText2D> FSpaceText;
  bool FDirty = true;
};

class TXWideFontCollection : public TCollection {
public:
  TXWideFontCollection();
  int32_t DefaultRangeFirst = 0;
  int32_t DefaultRangeLast = 255;
  // A new item whose ID is its index.
  TXWideFontItem* Add();
  TXWideFontItem* GetItem(int index) const;
  // IDs compare without regard to case; the first match wins.
  TXWideFontItem* FindByID(const std::string& id) const;
  void Assign(const TPersistent* source) override;
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream* stream);
};

}  // namespace kvr
