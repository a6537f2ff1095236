// The tile block, season set and tile season files and the season record of a map. The first byte
// picks the reader. The tile block file is read as a new library and then again as an update of
// it; season sets resolve their terrain sets through a small terrain set library.
#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/text/KVRParser.h"
#include "terrain/XTerrainSet.h"
#include "terrain/XTileBlocks.h"

namespace {

// The values double as the selector bytes of the seeds, so reordering them changes which reader a
// stored input reaches. rdCount stays last because it is the modulus: selector 6 gives 6 % 4 = 2,
// rdTileSeasons.
enum TReader : uint8_t { rdTileBlocks, rdSeasonSets, rdTileSeasons, rdSeasonRecord, rdCount };

// Answers every lookup with null, so the terrain set library has a cliff library to ask while no
// cliff data is needed.
class TNoCliffs : public kvr::TXCliffBlockSetLibraryBase {
public:
  kvr::TXCliffBlockSetBase* NULLCliffBlockSet() const override { return nullptr; }
  kvr::TXCliffBlockSetBase* FindSet(const std::string&) const override { return nullptr; }
};

// One section per key list, written by the document writer.
std::string Document(std::initializer_list<std::initializer_list<std::pair<const char*, const char*>>> ASections) {
  kvr::TKVRParserEx doc;
  for (const auto& keys : ASections) {
    kvr::TKVRParserStruct* s = doc.AddSection(nullptr);
    for (const auto& [k, v] : keys) s->WriteString(k, v);
  }
  kvr::TMemoryStream out;
  doc.SaveToStream(&out);
  // The text is copied out because the view refers to the local stream, which is gone after the
  // return.
  return std::string(out.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  // The first block asks for 0 columns on purpose: it leads straight to the check on zero sides in
  // the rdTileBlocks case.
  ASeeds.Add("blocks", WithSelector(rdTileBlocks,
                                    Document({{{"TileBlockName", "Grass"}, {"TileScheme", "tsSingle"}, {"TileType", "ttUsual"},
                                               {"Rows", "4"}, {"Cols", "0"}, {"TileXOffset", "0.001953125"}},
                                              {{"TileBlockName", "Rock"}, {"TileScheme", "tsDouble"}, {"AlphaRows", "8"},
                                               {"AlphaCols", "4"}, {"AlphaTileSize", "64"}, {"AngleX", "0.5"}}})));
  ASeeds.Add("seasons", WithSelector(rdSeasonSets, Document({{{"Name", "Temperate"},
                                                              {"Default", "Winter"},
                                                              {"TextureScale.X", "2"},
                                                              {"TextureOffset.Y", "0.5"},
                                                              {"CoverDisabled", "True"},
                                                              {"seasons.Summer", "Green"},
                                                              {"seasons.Winter", "NULL"}}})));
  ASeeds.Add("tileseasons", WithSelector(rdTileSeasons, Document({{{"TexName", "Grass"}, {"Winter", "Snow"}, {"Autumn", "Leaves"}}})));
  kvr::TXTerrainSetLibrary terrain;
  kvr::TXSeasonSet set;
  // The set keeps a plain pointer, so the library is declared before it and destroyed after it.
  set.TerrainSetLibrary = &terrain;
  set.SetName = "Temperate";
  set.SetDefaultIndex(kvr::stAutumn);
  kvr::TMemoryStream record;
  set.SaveToStream(record);
  ASeeds.Add("record", WithSelector(rdSeasonRecord, record.View()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  std::unique_ptr<kvr::TMemoryStream> stream = kvrfuzz::InputStream(in.Data, in.Size);
  kvr::TXTileBlockLibrary tiles;
  TNoCliffs cliffs;
  kvr::TXTerrainSetLibrary terrain;
  // Both libraries are handed over by address and declared before the objects that use them, so
  // they are destroyed later.
  terrain.SetTileBlockLibrary(&tiles);
  terrain.SetCliffBlockSetLibrary(&cliffs);
  switch (in.Selector % rdCount) {
    case rdTileBlocks: {
      tiles.LoadFromStream(stream.get(), false);
      // The second load must start at the first byte again, so that the update meets the very
      // blocks the first load created.
      stream->SetPosition(0);
      tiles.LoadFromStream(stream.get(), true);
      // The tile layers divide by the atlas sides: none may be 0.
      for (int32_t i = 0; i < tiles.Count(); ++i) {
        const kvr::TXTileBlock& b = *tiles.GetBlock(i);
        if (b.Rows == 0 || b.Cols == 0 || b.AlphaRows == 0 || b.AlphaCols == 0) __builtin_trap();
      }
      // Runs only once every block has passed the check on its sides.
      tiles.BindMaterials();
      break;
    }
    case rdSeasonSets: {
      kvr::TXSeasonSetLibrary seasons;
      seasons.SetTerrainSetLibrary(&terrain);
      seasons.LoadFromStream(stream.get());
      // Whatever text the Default key held, each set must end with an index no higher than
      // stSpring.
      for (int32_t i = 0; i < seasons.Count(); ++i)
        if (seasons.GetSet(i)->DefaultIndex() > kvr::stSpring) __builtin_trap();
      break;
    }
    case rdTileSeasons: {
      kvr::TXTileSeasonLibrary seasons;
      seasons.LoadFromStream(stream.get());
      // Each tile is looked up by its own name, but the result is not compared: with two tiles of
      // one name, the search may rightly return the other.
      for (int32_t i = 0; i < seasons.Count(); ++i) seasons.FindTile(seasons.GetItem(i)->TexName);
      break;
    }
    case rdSeasonRecord: {
      kvr::TXSeasonSet set;
      set.TerrainSetLibrary = &terrain;
      try {
        // A record that ends too early is a normal outcome here. The other three cases catch
        // nothing, so an exception from their readers ends the run as a failure.
        set.LoadFromStream(stream.get());
      } catch (const kvr::EReadError&) {
        return 0;
      }
      // A name of exactly 255 bytes still passes; 256 traps.
      if (set.DefaultIndex() > kvr::stSpring || set.SetName.size() > 255) __builtin_trap();
      kvr::TMemoryStream out;
      set.SaveToStream(out);
      // The record has one fixed size whatever the name: "Temperate" with its 9 letters must give
      // 257 bytes, and so must an empty name.
      if (out.View().size() != 257) __builtin_trap();
      break;
    }
  }
  return 0;
}
