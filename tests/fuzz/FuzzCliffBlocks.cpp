// The cliff block set file (selector 0) and a cliff block's mesh file (selector 1). The set file is
// served through the file layer so that the block paths it names never reach the disk; every set
// read then loads its blocks and answers blocks for a few patterns and corner heights. The mesh
// file is read by a block with margins and is then deformed to corner heights.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "core/text/KVRParser.h"
#include "models/KVRBaseMesh.h"
#include "models/KVRMeshObjects.h"
#include "models/XBaseActor.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "terrain/XCliffBlocks.h"

namespace {

const char* const GBlock = "v 0 0 0\nv 0 1 0\nv 0 0 1\nv 0 1 1\nv 0 0.5 0.5\nf 1 2 3\nf 3 2 4\nf 1 5 4\n";

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TKVRParserEx doc;
  kvr::TKVRParserStruct* rock = doc.AddSection(nullptr);
  rock->WriteString("SetName", "Rock");
  rock->WriteInteger("AAABCount", 2);
  rock->WriteInteger("HLAA0Count", 0);
  rock->WriteSingle("MarginX", 5);
  rock->WriteSingle("MarginZ", 12.5f);
  rock->WriteSingle("BScale", 0.5f);
  rock->WriteString("SummerLibMatName", "rock summer");
  rock->WriteString("WinterLibMatName", "rock winter");
  // Variants are children named by their numbers.
  auto variant = [](kvr::TKVRParserStruct* parent, const char* pattern, const char* number) {
    kvr::TKVRParserStruct* slot = parent->FindChild(pattern);
    if (!slot) {
      slot = new kvr::TKVRParserStruct(parent);
      slot->SetName(pattern);
    }
    auto* v = new kvr::TKVRParserStruct(slot);
    v->SetName(number);
    return v;
  };
  kvr::TKVRParserStruct* first = variant(rock, "aaab", "0");
  first->WriteString("Path", "block.obj");
  first->WriteVector("Scale", {2, 2, 2, 0}, 3);
  kvr::TKVRParserStruct* second = variant(rock, "aaab", "1");
  second->WriteVector("Offset", {0, 0, 0.25f, 0}, 3);
  second->WriteVector("up", {0, -1, 0, 0}, 3);
  variant(rock, "HLAA1", "0")->WriteString("Path", "cliffs\\seam.obj");
  kvr::TKVRParserStruct* sand = doc.AddSection(nullptr);
  sand->WriteString("SetName", "Sand");
  sand->WriteInteger("AABBCount", 255);
  ASeeds.Add("sets", WithSelector(0, doc.SaveToText()));
  ASeeds.Add("block", WithSelector(1, GBlock));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  kvr::TXDummyCollection scene;
  if (in.Selector % 2 == 1) {
    kvrfuzz::TServedFile file("block.obj", in.Data, in.Size);
    kvr::TXCliffBlock block(&scene);
    block.SetPath("block.obj");
    block.MarginX = 10, block.MarginY = 20, block.MarginZ = 50;
    block.Load();
    if (!block.Mesh()) __builtin_trap();
    block.SetCornerHeights({0.5f, -1, 2, 0});
    block.SetCornerHeights({0, 0, 0, 0});
    (void)block.GetHeight();
    block.Unload();
    if (block.Mesh()->MeshObjects().Count() != 0) __builtin_trap();
    return 0;
  }
  kvr::TXCliffBlockSetLibrary library(&scene);
  {
    kvrfuzz::TServedFile file("cliffs.txt", in.Data, in.Size);
    library.LoadFromFile("cliffs.txt");
    for (int32_t i = 0; i < library.Count(); ++i) {
      kvr::TXCliffBlockSet& set = *library.GetSet(i);
      if (library.IndexOfName(set.CliffBlockSetName()) != i) __builtin_trap();
      if (set.MarginXValue() < 0 || set.MarginYValue() < 0 || set.MarginZValue() < 0) __builtin_trap();
      set.LoadBlocks();
      for (const char* name : {"AAAB", "aabb", "HLAA1", "CCCC", "XYZW"}) {
        const int slot = kvr::PatternIndex(name);
        if (slot >= 0 && kvr::BuiltInVariantCount(slot) != 0 && set.Count(slot) == 0) __builtin_trap();
        for (uint8_t variant : {uint8_t(0), uint8_t(7)}) {
          (void)set.GetOrCreateBlock(name, variant, {0, 0, 0, 0});
          (void)set.GetOrCreateBlock(name, variant, {0.5f, 0, -0.25f, 1});
        }
      }
      set.UnloadBlocks();
    }
  }
  library.SeasonChanged();
  return 0;
}
