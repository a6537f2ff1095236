/*
 * Loads tile blocks, season sets and tile seasons from parsed files, and moves the tile codes of a
 * terrain grid from one palette to another. Blocks are read first and then bound to materials of
 * the same name, which can replace the scheme read from the file. Season sets look up terrain sets
 * by name, so the terrain set library must be filled before them. Tile seasons give a block's name
 * in each season, and the translation goes from code to name to code through them. Block and
 * season set lookups fall back to a NULL object kept outside the list, while tile season lookups
 * answer null.
 */
#include "terrain/XTileBlocks.h"

#include <algorithm>
#include <cstring>

#include "core/files/KVRApplicationFileIO.h"
#include "core/maths/KVRGeometry.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlFormat.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "models/XMaterialLibraryContainer.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "render/materials/KVRTexture.h"
#include "terrain/XTerrainData.h"

namespace kvr {

namespace {

// The position in each of these tables is cast straight to the enum, so the order must follow the
// enum values.
const char* const kSeasonNames[4] = {"Summer", "Autumn", "Winter", "Spring"};
const char* const kSchemeNames[5] = {"tsSingle", "tsDouble", "tsTriple", "tsTetris", "tsQuinque"};
const char* const kTypeNames[2] = {"ttUsual", "ttExtended"};

TXTileScheme SchemeFromName(const std::string& text) {
  for (int i = 0; i < 5; ++i)
    if (SameText(text, kSchemeNames[i])) return TXTileScheme(i);
  // Unknown text becomes tsSingle. The loader does not call this when the key is absent, so the
  // block then keeps the scheme it had.
  return tsSingle;
}

TXTileType TypeFromName(const std::string& text) { return SameText(text, kTypeNames[1]) ? ttExtended : ttUsual; }

// The atlas layout a block of the scheme and type has when its file leaves the key out; the
// schemes beyond tsDouble have no layout of their own and take 8 x 8.
uint8_t DefaultRows(const TXTileBlock& b) {
  // A single usual block gets 4 x 4, a single extended one 8 rows by 4 columns, and the rest 8 x
  // 8.
  return b.Scheme() == tsSingle && b.TileType == ttUsual ? 4 : 8;
}
uint8_t DefaultCols(const TXTileBlock& b) { return b.Scheme() == tsSingle ? 4 : 8; }

// An atlas side read from the file. The tile layers divide by it, so a 0 takes the key's default.
uint8_t ReadAtlasSide(const TKVRParserStruct* section, const char* key, uint8_t fallback, const TXTileBlock& b) {
  // An absent key takes the default silently; only a key that is present and reads 0 is logged.
  if (!section->FindChild(key)) return fallback;
  const uint8_t value = section->ReadByte(key, fallback);
  if (value != 0) return value;
  DebugLogError(Format("TXTileBlockLibrary.LoadFromStream: bad atlas size in %s", b.TileBlockName().c_str()));
  return fallback;
}

}  // namespace

std::string SeasonTypeToName(int32_t season) {
  // The range test guards the table, as a season comes in as a plain integer.
  return season >= 0 && season < 4 ? kSeasonNames[season] : std::string();
}

TXSeasonType NameToSeasonType(const std::string& name) {
  for (int i = 0; i < 4; ++i)
    if (SameText(name, kSeasonNames[i])) return TXSeasonType(i);
  return stSummer;
}

std::string TileSchemeToName(TXTileScheme scheme) { return scheme < 5 ? kSchemeNames[scheme] : std::string(); }
std::string TileTypeToName(TXTileType type) { return type < 2 ? kTypeNames[type] : std::string(); }

// ---- Tile blocks ----------------------------------------------------------------------------------

void TXTileBlock::Reset() {
  // -1 stands for no material; PackTerrainSetMaterials leaves a block with such an index alone.
  FAlphaLibMatIndex = -1;
  FLibMatIndex = -1;
  // The 8 x 8 set below is what DefaultRows and DefaultCols give for this scheme and type, so
  // change them together.
  FTileScheme = tsDouble;
  TileType = ttExtended;
  MaterialLibrary = nullptr;
  Path.clear();
  FTileBlockName.clear();
  Rows = 8;
  Cols = 8;
  TileSize = 64;
  AlphaRows = 8;
  AlphaCols = 4;
  AlphaTileSize = 64;
  AngleX = 0;
  AngleZ = 0;
}

TXTileBlockLibrary::TXTileBlockLibrary()
    : FNullBlock(std::make_unique<TXTileBlock>()), FContainer(std::make_unique<TXMaterialLibraryContainer>()) {
  // This block is not in FBlocks: Count and IndexOfName do not see it, and Clear keeps it.
  FNullBlock->SetTileBlockName("NULL");
  FContainer->MaterialLibrary().Materials().Add()->SetName("NULL");
}

TXTileBlockLibrary::~TXTileBlockLibrary() { Clear(); }

TXTileBlock* TXTileBlockLibrary::GetBlock(int32_t index) const {
  return index >= 0 && index < Count() ? FBlocks[size_t(index)].get() : FNullBlock.get();
}

TXTileBlock* TXTileBlockLibrary::FindBlock(const std::string& name) const {
  const int32_t i = IndexOfName(name);
  return i >= 0 ? FBlocks[size_t(i)].get() : FNullBlock.get();
}

int32_t TXTileBlockLibrary::IndexOfName(const std::string& name) const {
  // Case is ignored, so two names that differ only in case count as one block and Add refuses the
  // second.
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FBlocks[size_t(i)]->TileBlockName(), name)) return i;
  return -1;
}

int32_t TXTileBlockLibrary::Add(std::unique_ptr<TXTileBlock>& block) {
  // On a refusal the caller's pointer still owns the block.
  if (!block || IndexOfName(block->TileBlockName()) >= 0) return -1;
  FBlocks.push_back(std::move(block));
  return Count() - 1;
}

void TXTileBlockLibrary::Clear() {
  while (!FBlocks.empty()) FBlocks.pop_back();
}

void TXTileBlockLibrary::Assign(const TXTileBlockLibrary* source) {
  // Assigning a library to itself would clear the blocks before they could be copied.
  if (!source || source == this) return;
  Clear();
  FContainer->Assign(*source->FContainer);
  TileBlocksLibMatFileName = source->TileBlocksLibMatFileName;
  for (const auto& b : source->FBlocks) {
    auto copy = std::make_unique<TXTileBlock>(*b);
    // The copied block still points at the source's material library, so it is turned to this one,
    // whose container was assigned above and gives its indices their meaning.
    copy->MaterialLibrary = &FContainer->MaterialLibrary();
    Add(copy);
  }
}

void TXTileBlockLibrary::DestroyTextureHandles() {
  TKVRLibMaterials& materials = FContainer->MaterialLibrary().Materials();
  for (int32_t i = materials.Count() - 1; i >= 0; --i)
    materials.GetItems(i)->Material().GetTexture()->DestroyHandles();
}

void TXTileBlockLibrary::LoadFromStream(TStream* stream, bool update) {
  // An update edits the blocks already here and keeps those the file does not name; a plain load
  // starts empty, even when the stream is null.
  if (!update) Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  if (stream) doc.LoadFromStream(stream);
  for (const TKVRParserStruct* section : doc.Sections()) {
    if (!section->FindChild("TileBlockName")) continue;
    const std::string name = section->ReadString("TileBlockName");
    std::unique_ptr<TXTileBlock> made;
    TXTileBlock* b;
    if (update) {
      b = FindBlock(name);
      // Unknown names are skipped in an update, otherwise the shared NULL block would be
      // overwritten.
      if (b == FNullBlock.get()) continue;
    } else {
      if (IndexOfName(name) >= 0) continue;
      made = std::make_unique<TXTileBlock>();
      b = made.get();
    }
    b->MaterialLibrary = &FContainer->MaterialLibrary();
    b->SetTileBlockName(name);
    // Path, scheme, type and angles keep the block's present value when their key is absent. The
    // offsets, sizes and atlas sides go back to defaults instead, in an update too.
    b->Path = section->ReadString("TileBlockPath", b->Path);
    // Scheme and type come before the offsets and atlas sides, whose defaults depend on them.
    if (section->FindChild("TileScheme")) b->SetTileScheme(SchemeFromName(section->ReadString("TileScheme")));
    if (section->FindChild("TileType")) b->TileType = TypeFromName(section->ReadString("TileType"));
    // The defaults are 1/512 for a usual block and 1/256 for an extended one.
    b->XOffset = section->ReadSingle("TileXOffset", b->TileType == ttUsual ? 0.001953125f : 0.00390625f);
    b->YOffset = section->ReadSingle("TileYOffset", 0.00390625f);
    b->TileSize = section->ReadInteger("TileSize", 64);
    b->Rows = ReadAtlasSide(section, "Rows", DefaultRows(*b), *b);
    b->Cols = ReadAtlasSide(section, "Cols", DefaultCols(*b), *b);
    b->AlphaRows = ReadAtlasSide(section, "AlphaRows", 8, *b);
    b->AlphaCols = ReadAtlasSide(section, "AlphaCols", 4, *b);
    b->AlphaTileSize = section->ReadInteger("AlphaTileSize", 64);
    b->AngleX = section->ReadSingle("AngleX", b->AngleX);
    b->AngleZ = section->ReadSingle("AngleZ", b->AngleZ);
    if (made) Add(made);  // a refused block is freed with `made`
  }
}

void TXTileBlockLibrary::LoadFromFile(const std::string& fileName, bool update) {
  {
    // The inner scope releases the stream before the material file is opened.
    std::unique_ptr<TStream> stream = CreateFileStream(fileName);
    LoadFromStream(stream.get(), update);
  }
  // An update leaves the materials and the blocks' bindings to them as they are.
  if (!update) LoadMaterials();
}

void TXTileBlockLibrary::LoadMaterials() {
  // Emptied first, so a missing file does not leave the materials of an earlier load.
  // TileBlocksLibMatFileName must be set before this runs.
  FContainer->Clear();
  if (FileStreamExists(TileBlocksLibMatFileName)) FContainer->LoadFromFile(TileBlocksLibMatFileName);
  BindMaterials();
}

void TXTileBlockLibrary::BindMaterials() {
  TKVRLibMaterials& materials = FContainer->MaterialLibrary().Materials();
  for (const auto& b : FBlocks) {
    int index = -1;
    TKVRLibMaterial* lib = materials.GetLibMaterialByNameAndIndex(b->TileBlockName(), index);
    // A block without a material of its name keeps its indices and the scheme from its file.
    if (!lib) continue;
    b->SetLibMatIndex(index);
    if (!lib->Texture2Name().empty()) {
      // A second texture that is found makes the block tsDouble; a name that leads to no material
      // gives a negative index and tsSingle. Rows and Cols stay as they were loaded, even if the
      // scheme changes here.
      b->SetAlphaLibMatIndex(FContainer->IndexOfMaterial(lib->Texture2Name()));
      b->SetTileScheme(b->AlphaLibMatIndex() >= 0 ? tsDouble : tsSingle);
    } else {
      b->SetTileScheme(tsSingle);
    }
  }
}

// ---- Season sets ----------------------------------------------------------------------------------

void TXSeasonSet::SetDefaultIndex(TXSeasonType season) {
  // Setting the season already held does not notify the tile and cliff libraries again.
  if (season == FDefaultIndex) return;
  if (TerrainSetLibrary) {
    if (TXTileBlockLibraryBase* tiles = TerrainSetLibrary->TileBlockLibrary()) tiles->SeasonChanged();
    if (TXCliffBlockSetLibraryBase* cliffs = TerrainSetLibrary->CliffBlockSetLibrary()) cliffs->SeasonChanged();
  }
  FDefaultIndex = season;
}

void TXSeasonSet::UpdateTextureMatrix() {
  auto is = [](const TVector4f& v, float x, float w) { return v[0] == x && v[1] == x && v[2] == x && v[3] == w; };
  // The compare is exact and wants w to be 0 in both vectors, which the loader's defaults meet. A
  // scale of 1, 1, 1, 1 does not count as identity.
  FIdentity = is(TextureOffset, 0, 0) && is(TextureScale, 1, 0);
  // The matrix is not written for the identity case and may hold old values, so FIdentity has to
  // be looked at first. Call this after each change of offset or scale.
  if (!FIdentity) FTextureMatrix = CreateScaleAndTranslationMatrix(TextureScale, TextureOffset);
}

void TXSeasonSet::SaveToStream(TStream& stream) const {
  // A fixed record of 257 bytes: the name's length, 255 bytes of name, then the season at 256. For
  // "Wood" byte 0 is 4, bytes 1 to 4 are the name and the rest up to 255 stay 0.
  uint8_t record[257] = {};
  // The length must fit one byte, so a name of 300 characters is cut to 255.
  const size_t n = std::min<size_t>(SetName.size(), 255);
  record[0] = uint8_t(n);
  std::memcpy(record + 1, SetName.data(), n);
  record[256] = uint8_t(FDefaultIndex);
  stream.WriteBuffer(record, sizeof record);
}

void TXSeasonSet::LoadFromStream(TStream* stream) {
  // Returning here reads nothing, so the stream stays where it was.
  if (!stream || !TerrainSetLibrary) return;
  uint8_t record[257];
  stream->ReadBuffer(record, sizeof record);
  // The record holds no terrain sets, so the slots are emptied and have to be filled again
  // afterwards.
  FSeasons.fill(nullptr);
  // A length byte is at most 255, so the name cannot run past byte 255 into the season.
  SetName.assign(reinterpret_cast<const char*>(record + 1), record[0]);
  // Only four seasons exist: any other byte is read as the first.
  SetDefaultIndex(record[256] <= stSpring ? TXSeasonType(record[256]) : stSummer);
}

void TXSeasonSetLibrary::SetTerrainSetLibrary(TXTerrainSetLibrary* library) {
  // Set this before loading, since each loaded season set takes its terrain set library from here.
  FTerrainSetLibrary = library;
  if (FNullSet) return;
  FNullSet = std::make_unique<TXSeasonSet>();
  FNullSet->TerrainSetLibrary = library;
  FNullSet->SeasonSetLibrary = this;
}

bool TXSeasonSetLibrary::SetCurrentIndex(int32_t index) {
  const bool valid = index >= 0 && index < Count();
  // With -1 stored, GetSet answers the NULL set for the current index.
  FDefaultIndex = valid ? index : -1;
  return valid;
}

TXSeasonSet* TXSeasonSetLibrary::GetSet(int32_t index) const {
  return index >= 0 && index < Count() ? FSets[size_t(index)].get() : FNullSet.get();
}

int32_t TXSeasonSetLibrary::IndexOfName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FSets[size_t(i)]->SetName == name) return i;
  return -1;
}

TXSeasonSet* TXSeasonSetLibrary::FindSetByName(const std::string& name) const {
  // Searched from the end, so of several sets with one name the last added is found, while
  // IndexOfName answers the first.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (FSets[size_t(i)]->SetName == name) return FSets[size_t(i)].get();
  return FNullSet.get();
}

void TXSeasonSetLibrary::AddSet(std::unique_ptr<TXSeasonSet> set) {
  if (!set) return;
  for (const auto& s : FSets)
    if (s.get() == set.get()) return;
  FSets.push_back(std::move(set));
}

void TXSeasonSetLibrary::LoadFromStream(TStream* stream) {
  // Tested before Clear, so a null stream leaves the present sets in place.
  if (!stream) return;
  Clear();
  TKVRParserEx doc;
  doc.SetWriting(false);
  doc.LoadFromStream(stream);
  for (const TKVRParserStruct* section : doc.Sections()) {
    if (!section->FindChild("Name")) continue;
    const std::string name = section->ReadString("Name");
    if (IndexOfName(name) >= 0) continue;
    auto owned = std::make_unique<TXSeasonSet>();
    // Ownership moves to the list below, but the object itself does not move, so this pointer
    // stays good for the rest of the section.
    TXSeasonSet* set = owned.get();
    set->SetName = name;
    set->TerrainSetLibrary = FTerrainSetLibrary;
    set->SeasonSetLibrary = this;
    AddSet(std::move(owned));
    // Can notify the tile and cliff libraries, because the terrain set library is already
    // assigned.
    if (section->FindChild("Default")) set->SetDefaultIndex(NameToSeasonType(section->ReadString("Default")));
    set->TextureOffset = section->ReadVector("TextureOffset", TVector4f{0, 0, 0, 0});
    set->TextureScale = section->ReadVector("TextureScale", TVector4f{1, 1, 1, 0});
    set->UpdateTextureMatrix();
    set->CoverDisabled = section->ReadBoolean("CoverDisabled", false);
    if (const TKVRParserStruct* seasons = section->FindChild("seasons"))
      for (const TKVRParserStruct* child : seasons->Children()) {
        const TXSeasonType season = NameToSeasonType(child->Name());
        const std::string value = child->ReadString();
        // "NULL" leaves the season's slot untouched, whereas an unknown name stores the terrain
        // set library's NULL set.
        if (SameText(value, "NULL")) continue;
        set->SetTerrainSet(season, FTerrainSetLibrary ? FTerrainSetLibrary->FindSet(value) : nullptr);
      }
  }
}

void TXSeasonSetLibrary::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  LoadFromStream(stream.get());
}

// ---- Tile seasons ---------------------------------------------------------------------------------

std::string TXTileSeason::GetTexName(int32_t season) const {
  // A season outside the four gives an empty name, which TranslateTileIndex takes as no
  // replacement.
  switch (season) {
    case stSummer: return Summer;
    case stAutumn: return Autumn;
    case stWinter: return Winter;
    case stSpring: return Spring;
    default: return {};
  }
}

TXTileSeason* TXTileSeasonLibrary::Add() {
  FItems.push_back(std::make_unique<TXTileSeason>());
  return FItems.back().get();
}

TXTileSeason* TXTileSeasonLibrary::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

void TXTileSeasonLibrary::Delete(int32_t index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

void TXTileSeasonLibrary::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}

TXTileSeason* TXTileSeasonLibrary::FindTile(const std::string& texName) const {
  // The last record of a name wins, so a file loaded later can override an earlier one.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (SameText(FItems[size_t(i)]->TexName, texName)) return FItems[size_t(i)].get();
  return nullptr;
}

void TXTileSeasonLibrary::LoadFromStream(TStream* stream) {
  TKVRParserEx doc;
  doc.SetWriting(false);
  if (stream) doc.LoadFromStream(stream);
  // Items are added to those already held; call Clear first to replace them.
  for (const TKVRParserStruct* section : doc.Sections()) {
    TXTileSeason* t = Add();
    t->TexName = section->ReadString("TexName");
    t->Summer = section->ReadString("Summer");
    t->Autumn = section->ReadString("Autumn");
    t->Winter = section->ReadString("Winter");
    t->Spring = section->ReadString("Spring");
  }
}

void TXTileSeasonLibrary::LoadFromFile(const std::string& fileName) {
  if (!FileStreamExists(fileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  LoadFromStream(stream.get());
  // Recorded only after the load, so a missing file or an exception keeps the earlier name.
  FFileName = fileName;
}

uint8_t TXTileSeasonLibrary::TranslateTileIndex(const TXTerrainSet& from, const TXTerrainSet& to,
                                                TXSeasonType season, uint8_t index) const {
  // If code 3 is "Grass" in the old palette, its winter name is "Snow" and the new palette has
  // "Snow" at 5, the answer is 5. Where a step finds nothing, 3 is kept.
  const TXTileBlockBase* block = from.GetTileBlock(index);
  if (!block) return index;
  const TXTileSeason* tile = FindTile(block->TileBlockName());
  if (!tile) return index;
  const std::string name = tile->GetTexName(season);
  if (name.empty()) return index;
  // This compare is case-sensitive, unlike FindTile, so season names must be spelled exactly as in
  // the terrain set.
  const int32_t found = to.IndexOfBlockName(name);
  return found >= 0 ? uint8_t(found) : index;
}

void TXTileSeasonLibrary::TranslateTerrainTiles(TXTerrainData& data, const TXTerrainSet& from,
                                                const TXTerrainSet& to, TXSeasonType season) const {
  // Here row runs over Width() and col over Height(), so the first argument of GetTile and SetTile
  // is the one bounded by the width. Run the pass once per change of palette: a second run would
  // read new codes as old ones.
  for (int32_t row = 0; row < data.Width(); ++row)
    for (int32_t col = 0; col < data.Height(); ++col) {
      TXTileRecord r = data.GetTile(row, col);
      bool changed = false;
      for (uint8_t& code : r.TileCodes) {
        const uint8_t next = TranslateTileIndex(from, to, season, code);
        changed |= next != code;
        code = next;
      }
      // The codes were changed in a copy of the record, and cells where none differs are not
      // written back.
      if (changed) data.SetTile(row, col, r);
    }
}

}  // namespace kvr
