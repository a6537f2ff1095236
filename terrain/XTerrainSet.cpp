/*
 * Keeps palettes whose entries pair a ground block with a cliff set, loads them from a parsed
 * file, and reorders a material library to suit one palette. Two parallel vectors hold the
 * entries, so one index names the same entry in both. Failed lookups fall back to NULL objects
 * taken from the tile and cliff libraries, so both libraries must be set and filled before sets
 * are loaded. Cliff sets load on first access through GetCliffBlockSet. Packing moves the
 * materials and rewrites the blocks' indices together, since either change alone would break the
 * match.
 */
#include "terrain/XTerrainSet.h"

#include <algorithm>
#include <unordered_set>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "render/materials/KVRMaterialLibrary.h"

namespace kvr {

// ---- Terrain set --------------------------------------------------------------------------------

TXTileBlockBase* TXTerrainSet::GetTileBlock(int32_t index) const {
  if (index < 0 || index >= Count() || FTileBlocks[size_t(index)] == nullptr) return NULLTileBlock;
  return FTileBlocks[size_t(index)];
}

void TXTerrainSet::SetTileBlock(int32_t index, TXTileBlockBase* block) {
  // A null block is ignored and the entry keeps its old one. As AddEntry refuses null too, no
  // stored tile block is null.
  if (block && index >= 0 && index < Count()) FTileBlocks[size_t(index)] = block;
}

TXCliffBlockSetBase* TXTerrainSet::GetCliffBlockSet(int32_t index) {
  if (index < 0 || index >= Count()) return NULLCliffBlockSet;
  TXCliffBlockSetBase* set = FCliffBlockSets[size_t(index)];
  if (!set) set = NULLCliffBlockSet;
  if (set && !set->Loaded()) set->LoadBlocks();
  return set;
}

void TXTerrainSet::SetCliffBlockSet(int32_t index, TXCliffBlockSetBase* set) {
  // Unlike a tile block, a null is stored here; GetCliffBlockSet then answers the NULL set for the
  // entry.
  if (index >= 0 && index < Count()) FCliffBlockSets[size_t(index)] = set;
}

bool TXTerrainSet::ValidateDefaultIndex() {
  // With 3 entries, 0 to 2 pass and 3 becomes -1. An empty set turns the initial 0 into -1, and
  // adding entries later does not bring it back.
  if (DefaultIndex >= 0 && DefaultIndex < Count()) return true;
  DefaultIndex = -1;
  return false;
}

bool TXTerrainSet::SetDefaultIndex(int32_t value) {
  DefaultIndex = value;
  return ValidateDefaultIndex();
}

TXTileBlockBase* TXTerrainSet::GetDefaultTileBlock() {
  ValidateDefaultIndex();
  return GetTileBlock(DefaultIndex);
}

TXCliffBlockSetBase* TXTerrainSet::GetDefaultCliffBlockSet() {
  ValidateDefaultIndex();
  return GetCliffBlockSet(DefaultIndex);
}

void TXTerrainSet::SetMaterialLibrary(TKVRMaterialLibrary* library) {
  // Only the cliff sets held now get the library; AddEntry and SetCliffBlockSet do not pass it on
  // to later ones.
  FMaterialLibrary = library;
  for (int32_t i = 0; i < Count(); ++i)
    if (TXCliffBlockSetBase* set = GetCliffBlockSet(i)) set->SetMaterialLibrary(library);
}

int32_t TXTerrainSet::AddEntry(TXTileBlockBase* block, TXCliffBlockSetBase* set) {
  // Refused before either push, so the two vectors keep the same length.
  if (!block) return -1;
  FTileBlocks.push_back(block);
  FCliffBlockSets.push_back(set);
  return Count() - 1;
}

int32_t TXTerrainSet::IndexOfBlockName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FTileBlocks[size_t(i)] && FTileBlocks[size_t(i)]->TileBlockName() == name) return i;
  return -1;
}

int32_t TXTerrainSet::IndexOfCliffSetName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FCliffBlockSets[size_t(i)] && FCliffBlockSets[size_t(i)]->CliffBlockSetName() == name) return i;
  return -1;
}

// ---- Library ------------------------------------------------------------------------------------

TXTerrainSetLibrary::~TXTerrainSetLibrary() { Clear(); }

void TXTerrainSetLibrary::Clear() {
  while (!FSets.empty()) FSets.pop_back();
}

void TXTerrainSetLibrary::SetTileBlockLibrary(TXTileBlockLibraryBase* library) {
  FTileBlockLibrary = library;
  // The two libraries may be given in either order; the call that completes the pair makes the
  // NULL set.
  CreateNullSet();
}

void TXTerrainSetLibrary::SetCliffBlockSetLibrary(TXCliffBlockSetLibraryBase* library) {
  FCliffBlockSetLibrary = library;
  CreateNullSet();
}

void TXTerrainSetLibrary::CreateNullSet() {
  if (FNullSet || !FTileBlockLibrary || !FCliffBlockSetLibrary) return;
  FNullSet = std::make_unique<TXTerrainSet>();
  FNullSet->NULLTileBlock = FTileBlockLibrary->NULLTileBlock();
  FNullSet->NULLCliffBlockSet = FCliffBlockSetLibrary->NULLCliffBlockSet();
}

void TXTerrainSetLibrary::SetDefaultIndex(int32_t value) {
  FDefaultIndex = value >= 0 && value < Count() ? value : -1;
}

TXTerrainSet* TXTerrainSetLibrary::GetSet(int32_t index) const {
  // Null until both libraries are known, because FNullSet does not exist before then.
  return index >= 0 && index < Count() ? FSets[size_t(index)].get() : FNullSet.get();
}

int32_t TXTerrainSetLibrary::IndexOfName(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FSets[size_t(i)]->SetName == name) return i;
  return -1;
}

TXTerrainSet* TXTerrainSetLibrary::FindSet(const std::string& name) const {
  const int32_t i = IndexOfName(name);
  return i >= 0 ? FSets[size_t(i)].get() : FNullSet.get();
}

int32_t TXTerrainSetLibrary::AddSet(std::unique_ptr<TXTerrainSet>& set) {
  // A set that is taken leaves the caller's pointer empty, which tells a refusal from a first set
  // stored at index 0.
  if (!set || IndexOfName(set->SetName) >= 0) return 0;
  FSets.push_back(std::move(set));
  return Count() - 1;
}

void TXTerrainSetLibrary::LoadFromStream(TStream* stream) {
  Clear();
  if (!stream) return;
  TKVRParserEx doc;
  doc.LoadFromStream(stream);
  TXTileBlockBase* nullBlock = FTileBlockLibrary ? FTileBlockLibrary->NULLTileBlock() : nullptr;
  TXCliffBlockSetBase* nullCliffs = FCliffBlockSetLibrary ? FCliffBlockSetLibrary->NULLCliffBlockSet() : nullptr;
  for (const TKVRParserStruct* section : doc.Sections()) {
    const TKVRParserStruct* nameNode = section->FindChild("SetName");
    if (!nameNode) continue;
    const std::string name = nameNode->ReadString();
    if (IndexOfName(name) >= 0) continue;
    auto set = std::make_unique<TXTerrainSet>();
    set->SetName = name;
    set->NULLTileBlock = nullBlock;
    set->NULLCliffBlockSet = nullCliffs;
    if (const TKVRParserStruct* blocks = section->FindChild("blocks"))
      for (const TKVRParserStruct* entry : blocks->Children()) {
        // The entry starts with the NULL objects and is then filled in, so an unknown tile name
        // still holds its place and later indices do not shift. Without a NULL block every entry
        // is refused.
        const int32_t index = set->AddEntry(nullBlock, nullCliffs);
        if (index < 0) continue;
        if (const TKVRParserStruct* tile = entry->FindChild("TileBlock"); tile && FTileBlockLibrary)
          set->SetTileBlock(index, FTileBlockLibrary->FindByName(tile->ReadString()));
        if (const TKVRParserStruct* cliffs = entry->FindChild("CliffBlockSet"); cliffs && FCliffBlockSetLibrary)
          set->SetCliffBlockSet(index, FCliffBlockSetLibrary->FindSet(cliffs->ReadString()));
      }
    // Checked against Count, so it must follow the entries.
    set->SetDefaultIndex(section->ReadInteger("DefaultIndex", -1));
    AddSet(set);
  }
  SetDefaultIndex(0);
}

void TXTerrainSetLibrary::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TStream> stream = CreateFileStream(fileName);
  LoadFromStream(stream.get());
}

// ---- Material packing ---------------------------------------------------------------------------

void PackTerrainSetMaterials(TKVRMaterialLibrary& library, const TXTerrainSet& set,
                             const TXTileBlockLibraryBase& blocks) {
  TKVRLibMaterials& materials = library.Materials();
  const int32_t count = materials.Count();
  // Maps an old secondary index to its new place, while order holds the old index for each new
  // place.
  std::vector<int32_t> newIndex(size_t(count) + 1, -1);
  std::vector<int32_t> order;
  std::vector<std::string> names;
  std::unordered_set<const TXTileBlockBase*> packed;
  auto valid = [count](int32_t i) { return i >= 0 && i < count; };
  auto appendMain = [&](TXTileBlockBase& b) {
    order.push_back(b.LibMatIndex());
    names.push_back(materials.GetItems(b.LibMatIndex())->Name());
    // Comes last, because the two lines above still need the old index.
    b.SetLibMatIndex(int32_t(order.size()) - 1);
  };
  // A block is renumbered once, however many entries hold it: a second pass would read its new
  // index as an old one.
  auto pack = [&](TXTileBlockBase* b) {
    if (!b || !packed.insert(b).second) return;
    switch (b->TileScheme()) {
      case 0:
        if (valid(b->LibMatIndex())) appendMain(*b);
        break;
      case 1: {
        const int32_t alpha = b->AlphaLibMatIndex();
        // Both indices are tested before anything is appended, so a block is packed whole or not
        // at all.
        if (!valid(alpha) || !valid(b->LibMatIndex())) break;
        // Two blocks with secondary 7 and mains 2 and 3 give the order 7, 2, 3: both get secondary
        // 0, and their mains become 1 and 2.
        if (newIndex[size_t(alpha)] < 0) {
          newIndex[size_t(alpha)] = int32_t(order.size());
          order.push_back(alpha);
          names.push_back(materials.GetItems(alpha)->Name());
        }
        b->SetAlphaLibMatIndex(newIndex[size_t(alpha)]);
        appendMain(*b);
        break;
      }
      default:
        break;
    }
  };
  std::unordered_set<std::string> setNames;
  for (int32_t i = 0; i < set.Count(); ++i)
    if (TXTileBlockBase* b = set.GetTileBlock(i)) {
      setNames.insert(b->TileBlockName());
      pack(b);
    }
  for (int32_t i = 0; i < blocks.BlockCount(); ++i)
    if (TXTileBlockBase* b = blocks.Block(i); b && !setNames.count(b->TileBlockName())) pack(b);

  // The loop overwrites slots it may still have to read: for the order 2, 0, slot 0 is replaced
  // before old material 0 is wanted for slot 1.
  TKVRMaterialLibrary copy;
  copy.Materials().Assign(&materials);
  for (size_t k = 0; k < order.size(); ++k) {
    if (int32_t(k) >= materials.Count()) materials.Add();
    materials.GetItems(int32_t(k))->Assign(copy.Materials().GetItems(order[k]));
  }
  for (size_t k = 0; k < order.size(); ++k) materials.GetItems(int32_t(k))->SetName(names[k]);
}

}  // namespace kvr
