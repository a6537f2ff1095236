/*
 * Loads and keeps two lists of fonts described in structured text: bitmap fonts with their glyph
 * tables, and wide fonts drawn by space texts. Each collection clears itself, parses the stream
 * and lets one new item read each section. Bitmap fonts then need a second pass that turns family
 * names into font pointers, and LoadTextures as a separate step for their atlas images. Those
 * pointers are not owned, so an item that goes away has them redirected first. Wide items hold
 * plain settings and build their space text only when GetFont asks for it.
 */
#include "gui/fonts/XFontCollection.h"

#include <algorithm>
#include <functional>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "gui/fonts/KVRBitmapFont.h"
#include "gui/fonts/KVRSpaceTextGlyphs.h"
#include "render/materials/KVRColor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRTexture.h"
#include "render/materials/KVRTextureImages.h"

namespace kvr {

namespace {

// Bitmap fonts draw alpha-blended, textured and modulated, unfiltered and unculled, in white.
void PrepareFontMaterial(TKVRMaterial& m) {
  m.SetBlendingMode(bmTransparency);
  TKVRTexture& t = m.Texture();
  t.SetDisabled(false);
  t.SetTextureMode(tmModulate);
  t.SetMagFilter(maNearest);
  t.SetMinFilter(miNearest);
  m.SetFaceCulling(fcNoCull);
  m.FrontProperties().Diffuse().SetColor({1, 1, 1, 1});
  m.BackProperties().Diffuse().SetColor({1, 1, 1, 1});
}

// The sections of a structured-text collection file: a damaged file yields the sections the
// document reader could read.
bool LoadDocument(TStream* stream, TKVRParserEx& doc) {
  if (!stream) return false;
  doc.LoadFromStream(stream);
  return true;
}

// A collection file loads only when it exists; a missing one leaves the collection as it was.
void LoadExistingFile(const std::string& fileName, const std::function<void(TStream*)>& load) {
  if (!FileStreamExists(fileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(fileName, fmFileLoad);
  if (stream) load(stream.get());
}

}  // namespace

// ---- Bitmap font items -------------------------------------------------------------------------------

TXFontItem::TXFontItem(TCollection* collection)
    : TCollectionItem(collection), FFont(std::make_unique<TKVRBitmapFont>()) {
  PrepareFontMaterial(FFont->Material());
}

// Runs while FFont is still alive: family members of the other fonts may point to it and would
// dangle once the member is destroyed.
TXFontItem::~TXFontItem() {
  if (auto* c = dynamic_cast<TXFontCollection*>(Collection()); c && FFont) c->FontLeaving(FFont.get());
}

// The item keeps its own copy, so it still has a name when it has no font.
void TXFontItem::SetName(const std::string& name) {
  FName = name;
  if (FFont) FFont->SetFontName(name);
}

// Makes this item match the source, down to having no font when the source has none. A source of
// another type goes to the base class, and assigning an item to itself does nothing.
void TXFontItem::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TXFontItem*>(source);
  if (!src) {
    TCollectionItem::Assign(source);
    return;
  }
  if (src == this) return;
  SetName(src->FName);
  FFontFile = src->FFontFile;
  if (!src->FFont) {
    FFont.reset();
    return;
  }
  // An earlier Assign may have removed the font, so it is made again with the same material setup
  // as in the constructor.
  if (!FFont) {
    FFont = std::make_unique<TKVRBitmapFont>();
    PrepareFontMaterial(FFont->Material());
  }
  FFont->Assign(src->FFont.get());
  // Comes after the font's own Assign, so that the font's name agrees with the item's whatever was
  // copied.
  FFont->SetFontName(FName);
}

// Fills the item from one section of the file. Spacing, line height and table size change only
// when their key is present, while the name, the font file and the family list are replaced in any
// case. The table size has to be read before the glyphs, because a glyph is stored only if its
// record exists. Family members get just their names here; TXFontCollection::LoadFromStream binds
// them to fonts.
void TXFontItem::ReadFromParserStruct(const TKVRParserStruct* node) {
  if (!node || !FFont) return;
  TKVRBitmapFont& f = *FFont;
  SetName(node->ReadString("Name"));
  FFontFile = node->ReadString("FontFile");
  if (node->FindChild("HSpace")) f.SetHSpace(node->ReadInteger("HSpace"));
  if (node->FindChild("VSpace")) f.SetVSpace(node->ReadInteger("VSpace"));
  if (node->FindChild("CharHeight")) f.SetCharHeight(node->ReadInteger("CharHeight"));
  if (node->FindChild("MaxChar")) {
    const int32_t count = node->ReadInteger("MaxChar", f.GlyphCount());
    // Limits the memory a file can ask for: 65536 is accepted, while 65537 is logged and the table
    // keeps its present size.
    if (count > KVRMaxFontGlyphCount) {
      DebugLogError("Font " + FName + ": MaxChar " + IntToStr(count) + " is above " +
                    IntToStr(KVRMaxFontGlyphCount) + " and ignored");
    } else {
      f.SetGlyphCount(count);
    }
  }
  f.Family().Clear();
  if (const TKVRParserStruct* family = node->FindChild("Family")) {
    for (const TKVRParserStruct* m : family->Children()) {
      TFontFamilyMember& member = f.Family().AddMember();
      member.FontName = m->ReadString("FontName");
      member.StyleName = m->ReadString("StyleName");
    }
  }
  if (const TKVRParserStruct* material = node->FindChild("Material")) f.Material().LoadFromParserStruct(material);
  if (const TKVRParserStruct* info = node->FindChild("info")) {
    for (const TKVRParserStruct* g : info->Children()) {
      // Each glyph node is named by its character code in decimal. A name that is no number
      // becomes -1, and a node without a matching record is skipped.
      TKVRCharInfo* glyph = f.GetCharInfo(StrToIntDef(g->Name(), -1));
      if (!glyph) continue;
      glyph->Width = g->ReadInteger("Width");
      glyph->OffsX = g->ReadInteger("OffsX");
      glyph->OffsY = g->ReadInteger("OffsY");
      glyph->PixelW = g->ReadInteger("PixelW");
      glyph->PixelH = g->ReadInteger("PixelH");
      const TVector4f r = g->ReadVector("Rect", {0, 0, 0, 0});
      glyph->TexRect = {r.X, r.Y, r.Z, r.W};
    }
  }
}

// Writes the same keys that ReadFromParserStruct reads. Without a font the node stays empty, the
// name included.
void TXFontItem::WriteToParserStruct(TKVRParserStruct* node) const {
  if (!node || !FFont) return;
  const TKVRBitmapFont& f = *FFont;
  node->WriteString("Name", FName);
  node->WriteString("FontFile", FFontFile);
  node->WriteInteger("HSpace", f.HSpace());
  node->WriteInteger("VSpace", f.VSpace());
  node->WriteInteger("CharHeight", f.CharHeight());
  node->WriteInteger("MaxChar", f.GlyphCount());
  if (f.Family().Count() > 0) {
    TKVRParserStruct* family = node->ForceChild("Family");
    for (int i = 0; i < f.Family().Count(); ++i) {
      TKVRParserStruct* m = family->ForceChild("*");
      m->WriteString("FontName", f.Family().GetMember(i)->FontName);
      m->WriteString("StyleName", f.Family().GetMember(i)->StyleName);
    }
  }
  f.Material().SaveToParserStruct(node->ForceChild("Material"));
  // Written after the material has saved itself, so that the entry for the texture's image carries
  // the item's font file name.
  node->WriteString("Material.Texture.Image", FFontFile);
  TKVRParserStruct* info = node->ForceChild("info");
  // Records without a width are written as well, so the number of nodes equals MaxChar.
  for (int code = 0; code < f.GlyphCount(); ++code) {
    const TKVRCharInfo& g = f.Glyphs()[size_t(code)];
    // A node made with its parent is appended at once: no search among the earlier glyphs.
    auto* child = new TKVRParserStruct(info);
    child->SetName(IntToStr(code));
    child->WriteInteger("Width", g.Width);
    child->WriteInteger("OffsX", g.OffsX);
    child->WriteInteger("OffsY", g.OffsY);
    child->WriteInteger("PixelW", g.PixelW);
    child->WriteInteger("PixelH", g.PixelH);
    child->WriteVector("Rect", {g.TexRect[0], g.TexRect[1], g.TexRect[2], g.TexRect[3]});
  }
}

// Goes on only when the file name passes the confining routine and the file exists; otherwise the
// texture stays as it is, without a log entry. The image is loaded into the material's existing
// texture image.
void TXFontItem::LoadTexture() {
  if (!FFont || FFontFile.empty()) return;
  std::string resolved;
  if (!ConfineFileName(FFontFile, resolved) || !FileStreamExists(resolved)) return;
  TKVRTextureImage* image = FFont->Material().Texture().Image();
  try {
    image->LoadFromFile(resolved);
  } catch (const Exception& e) {
    // The error ends here, so that one damaged image does not keep LoadTextures from going on to
    // the next font.
    DebugLogError("Font " + FName + ": " + e.Message());
    return;
  }
  // Reached only after a successful load.
  FFont->ReloadTexture();
}

// ---- Bitmap font collection -----------------------------------------------------------------------

TXFontCollection::TXFontCollection() : TCollection(ItemClassOf<TXFontItem>()) {}

// The cast holds because the constructor names TXFontItem as the collection's item class. The
// first item becomes "DefaultName0", as Count() already includes the new one; reading a section
// replaces the name.
TXFontItem* TXFontCollection::Add() {
  auto* item = static_cast<TXFontItem*>(TCollection::Add());
  item->SetName("DefaultName" + IntToStr(Count() - 1));
  return item;
}

TXFontItem* TXFontCollection::GetItem(int index) const { return static_cast<TXFontItem*>(Items(index)); }

TXFontItem* TXFontCollection::FindItemByName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(GetItem(i)->Name(), name)) return GetItem(i);
  }
  return nullptr;
}

// Null has two meanings here: no item of that name, or an item without a font.
TKVRBitmapFont* TXFontCollection::FindFontByName(const std::string& name) const {
  TXFontItem* item = FindItemByName(name);
  return item ? item->Font() : nullptr;
}

// Compares addresses, not names. A null argument finds the first item that has no font.
TXFontItem* TXFontCollection::FindItemByFont(const TKVRCustomBitmapFont* font) const {
  for (int i = 0; i < Count(); ++i) {
    if (GetItem(i)->Font() == font) return GetItem(i);
  }
  return nullptr;
}

// A source of another type is ignored and not passed on to the base class.
void TXFontCollection::Assign(const TPersistent* source) {
  if (!dynamic_cast<const TXFontCollection*>(source)) return;
  TCollection::Assign(source);
}

// Called by an item's destructor while its font still exists. The leaving font's own family is
// skipped, since it goes away together with the font.
void TXFontCollection::FontLeaving(const TKVRCustomBitmapFont* font) {
  for (int i = 0; i < Count(); ++i) {
    TKVRBitmapFont* own = GetItem(i)->Font();
    if (!own || own == font) continue;
    for (int k = 0; k < own->Family().Count(); ++k) {
      TFontFamilyMember* m = own->Family().GetMember(k);
      if (m->Font == font) m->Font = own;
    }
  }
}

void TXFontCollection::LoadFromFile(const std::string& fileName) {
  LoadExistingFile(fileName, [this](TStream* s) { LoadFromStream(s); });
}

// Clears first, so a null stream leaves the collection empty.
void TXFontCollection::LoadFromStream(TStream* stream) {
  Clear();
  TKVRParserEx doc;
  if (!LoadDocument(stream, doc)) return;
  for (const TKVRParserStruct* section : doc.Sections()) Add()->ReadFromParserStruct(section);
  // Binding waits until every section is read, because a family may name a font that comes later
  // in the file: the first section can refer to the third. A name that finds no font binds to the
  // owner, so no member of a loaded font is left with a null pointer.
  for (int i = 0; i < Count(); ++i) {
    TKVRBitmapFont* own = GetItem(i)->Font();
    for (int k = 0; own && k < own->Family().Count(); ++k) {
      TFontFamilyMember* m = own->Family().GetMember(k);
      TKVRBitmapFont* named = FindFontByName(m->FontName);
      m->Font = named ? named : own;
    }
  }
}

// Sections follow the order of the items, which matters on loading: among equal names the first
// one is found. An item without a font still gets a section, but an empty one.
void TXFontCollection::SaveToStream(TStream* stream) const {
  TKVRParserEx doc;
  for (int i = 0; i < Count(); ++i) GetItem(i)->WriteToParserStruct(doc.AddSection(nullptr, "Font"));
  doc.SaveToStream(stream);
}

bool TXFontCollection::SaveToFile(const std::string& fileName) const {
  return SaveFile(fileName, [this](TStream& stream) { SaveToStream(&stream); });
}

void TXFontCollection::LoadTextures() {
  for (int i = 0; i < Count(); ++i) GetItem(i)->LoadTexture();
}

// ---- Wide font items ---------------------------------------------------------------------------------

TXWideFontItem::TXWideFontItem(TCollection* collection) : TCollectionItem(collection) {}

TXWideFontItem::~TXWideFontItem() = default;

TXWideFontCollection* TXWideFontItem::GetFontCollection() const {
  return dynamic_cast<TXWideFontCollection*>(Collection());
}

// A name that differs only in case counts as unchanged and returns at once. The new name is stored
// before the file is registered and stays even when that fails, so setting the same name again
// does not try again. An empty name registers nothing, but the space texts are still renewed.
void TXWideFontItem::SetFontFile(const std::string& name) {
  if (SameText(name, FFontFile)) return;
  FFontFile = name;
  if (!name.empty()) {
    std::string resolved;
    if (!ConfineFileName(name, resolved) || !RegisterFontFile(ResolveDiskFileName(resolved))) {
      DebugLogError("Can't load font file: " + name);
    }
  }
  RenewAllSpaceTexts();
}

// Copies the settings but not the space text, which each item builds for itself. The ID is copied
// too, so within one collection the copy and its source share it, and FindByID returns whichever
// comes first.
void TXWideFontItem::Assign(const TPersistent* source) {
  auto* s = dynamic_cast<const TXWideFontItem*>(source);
  if (!s) {
    TCollectionItem::Assign(source);
    return;
  }
  if (s == this) return;
  FontCharset = s->FontCharset, FontName = s->FontName, FontStyle = s->FontStyle;
  Extrusion = s->Extrusion, AllowedDeviation = s->AllowedDeviation, CharacterRange = s->CharacterRange;
  CharacterRangeFirst = s->CharacterRangeFirst, CharacterRangeLast = s->CharacterRangeLast;
  AspectRatio = s->AspectRatio, Oblique = s->Oblique, FontHeight = s->FontHeight, HSpace = s->HSpace;
  VSpace = s->VSpace, XOffset = s->XOffset, YOffset = s->YOffset, ID = s->ID;
  FAdjust.Assign(&s->FAdjust);
  // Goes through the setter and not a plain copy, so that a changed file gets registered and the
  // space texts are renewed.
  SetFontFile(s->FFontFile);
}

// Returns the item's own space text, which the item keeps owning; the pointer is good only as long
// as the item lives. FDirty lets the settings be copied once, and later calls return the same
// object untouched.
TKVRSpaceText2D* TXWideFontItem::GetFont() {
  if (!FSpaceText) {
    FSpaceText = std::make_unique<TKVRSpaceText2D>();
    FDirty = true;
  }
  if (FDirty) {
    FDirty = false;
    TKVRSpaceText2D& t = *FSpaceText;
    const TXWideFontCollection* c = GetFontCollection();
    t.SetExtrusion(Extrusion);
    t.Font().SetCharset(FontCharset);
    t.Font().SetStyle(FontStyle);
    t.Font().SetName(FontName);
    t.SetAllowedDeviation(AllowedDeviation);
    t.SetCharacterRange(CharacterRange);
    // A negative bound takes the collection's default: -1 with DefaultRangeFirst 32 gives 32.
    // Without a collection the negative value is passed on as it is. The default is looked up at
    // this moment, so the collection's values must be set before the first GetFont.
    t.SetCharacterRangeFirst(CharacterRangeFirst < 0 && c ? c->DefaultRangeFirst : CharacterRangeFirst);
    t.SetCharacterRangeLast(CharacterRangeLast < 0 && c ? c->DefaultRangeLast : CharacterRangeLast);
    t.SetAspectRatio(AspectRatio);
    t.SetFontHeight(FontHeight);
    t.VSpace = VSpace;
    t.HSpace = HSpace;
    t.SetOblique(Oblique);
    t.SetAdjust(FAdjust);
    t.XOffset = XOffset;
    t.YOffset = YOffset;
  }
  return FSpaceText.get();
}

// Reads every setting, with a default for most missing keys. These defaults are separate from the
// field initialisers in the class: a section without VSpace gives 0, while a newly made item
// starts with 1.
void TXWideFontItem::ReadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  FontCharset = uint8_t(node->ReadInteger("FontCharset", 1));
  FontName = node->ReadString("FontName", "Arial");
  SetFontFile(node->ReadString("FontFile"));
  FontHeight = node->ReadSingle("FontHeight", 1);
  VSpace = node->ReadSingle("VSpace", 0);
  HSpace = node->ReadSingle("HSpace", 0);
  XOffset = node->ReadSingle("XOffset", 0);
  YOffset = node->ReadSingle("YOffset", 0);
  // Four separate yes-or-no keys are packed into the one style byte.
  FontStyle = uint8_t((node->ReadBoolean("FontStyle.Bold") ? fsBold : 0) |
                      (node->ReadBoolean("FontStyle.Italic") ? fsItalic : 0) |
                      (node->ReadBoolean("FontStyle.Underline") ? fsUnderline : 0) |
                      (node->ReadBoolean("FontStyle.StrikeOut") ? fsStrikeOut : 0));
  Extrusion = node->ReadSingle("Extrusion", 0);
  // A negative deviation is raised to 0.
  AllowedDeviation = std::max(node->ReadSingle("AllowedDeviation", 5), 0.0f);
  const int32_t range = node->ReadInteger("CharacterRange", stcrUnicode);
  // The number is checked before the cast, so that a value outside the enumeration becomes
  // stcrUnicode and never reaches the space text.
  CharacterRange = range >= stcrAlphaNum && range <= stcrUnicode ? TSpaceTextCharRange(range) : stcrUnicode;
  CharacterRangeFirst = node->ReadInteger("CharacterRangeFirst", 0);
  CharacterRangeLast = node->ReadInteger("CharacterRangeLast", 255);
  const int32_t h = node->ReadInteger("AdjustH", 0), v = node->ReadInteger("AdjustV", 0);
  // Alignment works the same way: a number other than the accepted ones falls back to left or top.
  FAdjust.SetHorz(h == haCenter || h == haRight ? TKVRTextHorzAdjust(h) : haLeft);
  FAdjust.SetVert(v == vaCenter || v == vaBottom ? TKVRTextVertAdjust(v) : vaTop);
  AspectRatio = node->ReadSingle("AspectRatio", 0);
  Oblique = node->ReadSingle("Oblique", 0);
  ID = node->ReadString("ID");
}

// ---- Wide font collection ------------------------------------------------------------------------------

TXWideFontCollection::TXWideFontCollection() : TCollection(ItemClassOf<TXWideFontItem>()) {}

// The index serves as ID until a section is read, which replaces it with the file's own value.
TXWideFontItem* TXWideFontCollection::Add() {
  auto* item = static_cast<TXWideFontItem*>(TCollection::Add());
  item->ID = IntToStr(Count() - 1);
  return item;
}

TXWideFontItem* TXWideFontCollection::GetItem(int index) const { return static_cast<TXWideFontItem*>(Items(index)); }

TXWideFontItem* TXWideFontCollection::FindByID(const std::string& id) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(GetItem(i)->ID, id)) return GetItem(i);
  }
  return nullptr;
}

// The default range belongs to the collection and not to its items, so it is copied separately;
// items with negative bounds depend on it.
void TXWideFontCollection::Assign(const TPersistent* source) {
  auto* src = dynamic_cast<const TXWideFontCollection*>(source);
  if (!src) return;
  TCollection::Assign(source);
  DefaultRangeFirst = src->DefaultRangeFirst;
  DefaultRangeLast = src->DefaultRangeLast;
}

void TXWideFontCollection::LoadFromFile(const std::string& fileName) {
  LoadExistingFile(fileName, [this](TStream* s) { LoadFromStream(s); });
}

// Items are cleared before the stream is looked at, so null empties the list. The default range is
// not part of the file and keeps its values. No second pass is needed, since wide fonts do not
// refer to one another.
void TXWideFontCollection::LoadFromStream(TStream* stream) {
  Clear();
  TKVRParserEx doc;
  if (!LoadDocument(stream, doc)) return;
  for (const TKVRParserStruct* section : doc.Sections()) Add()->ReadFromParserStruct(section);
}

}  // namespace kvr
