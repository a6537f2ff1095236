// The world data files as resource sets bring them: race files, object collection files, tile and
// angle collision tags, castle schemes, light patterns and the state-machine serials of maps. The
// first byte picks the reader; what was read is written again.
#include "FuzzSupport.h"
#include "core/text/KVRParser.h"
#include "terrain/XLightPatterns.h"
#include "world/data/XCastleSchemes.h"
#include "world/data/XCollisionTags.h"
#include "world/data/XRaces.h"
#include "world/data/XStateMachineLibrary.h"

namespace {

// The value is the first byte of an input, so a new reader belongs just before rdCount; put
// anywhere earlier, it would send stored inputs to other readers.
enum TReader : uint8_t { rdRaces, rdCollection, rdTileTags, rdAngleTags, rdSchemes, rdPatterns, rdSerialsText, rdSerialsBinary, rdCount };

std::string Prefixed(TReader AReader, kvr::TMemoryStream& AStream) { return std::string(1, char(AReader)) + std::string(AStream.View()); }

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  // Declared before the races, which receive its address, so that it is destroyed after them.
  kvr::TXStateMachineLibrary library;
  kvr::TXRaces races(nullptr, &library);
  kvr::TXRace* race = races.Add();
  race->Name = "Humans";
  race->Description = "a\r\nb\r\n";
  race->ObjectCollection()->FileName = "data/humans.oc";
  kvr::TMemoryStream s;
  races.SaveToStream(&s);
  ASeeds.Add("races", Prefixed(rdRaces, s));

  kvr::TXObjectCollection collection(nullptr);
  collection.Add()->PropertiesFileName = "data/knight.prop";
  kvr::TMemoryStream c;
  collection.SaveToStream(c);
  ASeeds.Add("collection", Prefixed(rdCollection, c));

  kvr::TXTileCollisionTagCollection tiles;
  tiles.Add()->TileBlock = "Grass";
  kvr::TMemoryStream t;
  tiles.SaveToStream(t);
  ASeeds.Add("tiles", Prefixed(rdTileTags, t));
  kvr::TXAngleCollisionTagCollection angles;
  angles.AddTag()->EndAngle = 30;
  kvr::TMemoryStream a;
  angles.SaveToStream(a);
  ASeeds.Add("angles", Prefixed(rdAngleTags, a));

  // This text is laid out by hand instead of being saved from a collection. It nests one list in
  // another: a list named Hill that holds a single scheme.
  kvr::TMemoryStream schemes;
  const std::string text = "section.begin\n CastleSchemeLists : struct.begin\n  [*] : struct.begin\n   Name = Hill\n"
                           "   Schemes : struct.begin\n    [*] : struct.begin\n     Green = 1\n    struct.end\n"
                           "   struct.end\n  struct.end\n struct.end\nsection.end\n";
  schemes.Write(text.data(), int64_t(text.size()));
  ASeeds.Add("schemes", Prefixed(rdSchemes, schemes));

  kvr::TXLightPatterns patterns;
  kvr::TXLightPattern* p = patterns.Add();
  p->ID = "Dawn";
  p->Lights.Add();
  kvr::TMemoryStream l;
  patterns.SaveToStream(l);
  ASeeds.Add("patterns", Prefixed(rdPatterns, l));

  // One machine with one argument gives the serials something to hold. The file name matches the
  // one the serials case registers before it loads.
  library.GetMachine("data/a.sm")->GetArguments()->AddArg("Speed", "Integer", 4);
  // The same library is saved in both forms, so the two seeds differ in encoding and not in
  // content.
  for (bool binary : {false, true}) {
    kvr::TMemoryStream m;
    library.SaveSerialsToStream(m, binary);
    ASeeds.Add(binary ? "serials-binary" : "serials-text", Prefixed(binary ? rdSerialsBinary : rdSerialsText, m));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The size is tested first because an empty input has no byte to read. Values from rdCount up
  // are dropped, not wrapped round to a reader as a modulo would do.
  if (ASize == 0 || AData[0] >= rdCount) return 0;
  // An input of one byte is valid and gives the reader an empty stream.
  auto input = kvrfuzz::InputStream(AData + 1, ASize - 1);
  // One case runs per input, so the stream is empty when a writer gets it. Its bytes are compared
  // with nothing: saving is there to walk through all that was loaded.
  kvr::TMemoryStream out;
  // No case catches anything, so a reader has to cope with damaged data without letting an
  // exception out.
  switch (TReader(AData[0])) {
    case rdRaces: {
      kvr::TXStateMachineLibrary library;
      kvr::TXRaces races(nullptr, &library);
      races.LoadFromStream(input.get());
      races.SaveToStream(&out);
      break;
    }
    case rdCollection: {
      kvr::TXObjectCollection collection(nullptr);
      collection.LoadFromStream(*input);
      // The name need not be in the collection; the search runs over whatever items were loaded,
      // and its result is dropped.
      collection.FindItem("Knight");
      collection.SaveToStream(out);
      break;
    }
    case rdTileTags: {
      kvr::TXTileCollisionTagCollection tags;
      tags.LoadFromStream(*input);
      tags.SaveToStream(out);
      break;
    }
    case rdAngleTags: {
      kvr::TXAngleCollisionTagCollection tags;
      tags.LoadFromStream(*input);
      // The lookup runs on the angle ranges as loaded, before they are saved, so odd or
      // overlapping ranges reach it unchanged.
      tags.TagOfAngle(30);
      tags.SaveToStream(out);
      break;
    }
    case rdSchemes: {
      kvr::TXCastleSchemesCollection schemes;
      schemes.LoadFromStream(input.get());
      break;
    }
    case rdPatterns: {
      kvr::TXLightPatterns patterns;
      patterns.LoadFromStream(*input);
      patterns.SaveToStream(out);
      break;
    }
    case rdSerialsText:
    case rdSerialsBinary: {
      kvr::TXStateMachineLibrary library;
      // The library is filled before the load, so the serials meet both a freshly added entry and
      // the machine that the seeds name.
      library.AddEntry();
      library.GetMachine("data/a.sm");
      // The same test picks the form for reading and for writing, so text input is written as text
      // and binary input as binary.
      library.LoadSerialsFromStream(*input, AData[0] == rdSerialsBinary);
      library.SaveSerialsToStream(out, AData[0] == rdSerialsBinary);
      break;
    }
    default:
      break;
  }
  return 0;
}
