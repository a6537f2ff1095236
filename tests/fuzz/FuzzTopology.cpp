// The topology file that scripts save and load. What loads must save and load back to the same
// bytes; the loaded zone graph is then searched and its distance fields descended, as a loaded
// graph is used before the next build.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "world/graphs/XTopology.h"
#include "world/grid/XWorld.h"

namespace {

std::string Saved(const kvr::TXTopology& ATopology) {
  kvr::TMemoryStream s;
  ATopology.SaveToStream(&s);
  return std::string(s.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXWorld world(16, 32);
  for (int32_t j = 0; j < 16; ++j)
    if (j != 8) world.SetCellCode(j, 15, 200);
  kvr::TXTopology* top = world.CreateTopology();
  ASeeds.Add("empty", Saved(*top));
  top->Build();
  ASeeds.Add("two-rooms", Saved(*top));
  top->SetConnectionRadius(2);
  top->SetBufferSize(4);
  top->GetPathAroundCollisionCommand(top->CellCentre(14, 4), top->CellCentre(16, 4));
  top->GetZonesWeightPath(0, 1);
  ASeeds.Add("traced", Saved(*top));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXTopology top(nullptr, 0, 0);
  try {
    top.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    return 0;
  }
  const std::string saved = Saved(top);
  kvr::TXTopology again(nullptr, 0, 0);
  auto savedStream = kvrfuzz::InputStream(saved);
  again.LoadFromStream(savedStream.get());
  if (Saved(again) != saved) std::abort();

  const int32_t zones = std::min(top.ZoneCount(), 32);
  for (int32_t g = 0; g < zones; ++g) {
    top.GetZone(g)->NeedPath = true;
    for (const kvr::TXNeighbour& link : top.GetZone(g)->Neighbours) (void)top.GetNeighbourTrackPoints(g, link.Zone);
  }
  if (zones > 0) {
    top.GetPathToZone(0, true);
    (void)top.GetWeightPathFromZone(zones - 1, false);
    (void)top.GetZonesGraphDist(0, zones - 1, -1);
    kvr::TXTopTrackPoints points;
    for (int32_t i = 0; i < std::min(top.ISize(), 16); ++i)
      for (int32_t j = 0; j < std::min(top.JSize(), 16); ++j) top.GetPathToZoneCentre(i, j, points, top.GetZoneIndex(i, j));
  }
  top.BuildRegions();
  top.BuildConnections(true);
  return 0;
}
