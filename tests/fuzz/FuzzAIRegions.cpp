// The AI regions of a map's terrain section: the manager's flag, the region count and the region
// records with their state machines, read at the record version the first byte chooses (0 .. 7)
// by a manager bound to an 8 x 8-sector partition. What loads must save, load again and save to the
// same bytes, and a failed load leaves no region and no sector count behind.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "script/logic/XStateMachine.h"
#include "world/partition/XSpacePartition.h"
#include "world/regions/XAIRegions.h"

namespace {

struct TWorld {
  kvr::TXSpacePartition Partition;
  kvr::TXAIRegionManager Manager;
  TWorld() {
    Partition.SetSize(16, 16, 2, 2);
    Manager.SetSpacePartition(&Partition);
  }
};

TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

std::string Saved(kvr::TXAIRegionManager& AManager, int32_t AVersion) {
  kvr::TMemoryStream s;
  AManager.SaveToStream(s, AVersion);
  return std::string(s.View());
}

bool SectorsFree(const kvr::TXSpacePartition& APartition) {
  for (int32_t c = 0; c < APartition.Columns(); ++c)
    for (int32_t r = 0; r < APartition.Rows(); ++r)
      if (APartition.GetSector(c, r)->AIRegionCount() != 0) return false;
  return true;
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXAIRegionManager& m = World().Manager;
  kvr::TXAIRegion* a = m.AIRegions().AddRegion();
  a->SetBounds(-3, -2, 4, 5);
  a->ScanObjects = true;
  a->SetScanPlayerName("Blue");
  kvr::TXDWSState* s = a->StateMachine()->NewState();
  s->Name = "Watch";
  s->SetCodeText("begin end;");
  a->SetOnProgress("Watch");
  a->OnNotify = "Told";
  a->SetOnInclude("Enter");
  kvr::TXAIRegion* b = m.AIRegions().AddRegion();
  b->ExecuteAsFunc = true;
  b->UseVisible = false;
  for (uint8_t version : {5, 6, 7}) ASeeds.Add("regions_v" + std::to_string(version), WithSelector(version, Saved(m, version)));
  m.Clear();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  const int32_t version = in.Selector & 7;
  TWorld& w = World();
  auto stream = kvrfuzz::InputStream(in.Data, in.Size);
  try {
    w.Manager.LoadFromStream(*stream, version);
  } catch (const kvr::EReadError&) {
    if (w.Manager.AIRegions().Count() != 0 || !SectorsFree(w.Partition)) std::abort();
    return 0;
  }
  const std::string saved = Saved(w.Manager, version);
  auto again = kvrfuzz::InputStream(saved);
  w.Manager.LoadFromStream(*again, version);
  if (Saved(w.Manager, version) != saved) std::abort();
  w.Manager.Clear();
  if (!SectorsFree(w.Partition)) std::abort();
  return 0;
}
