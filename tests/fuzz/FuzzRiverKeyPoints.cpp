// The river key point file of the map generator. What loads must save and load back with the same
// key points (the writer puts each value on one line, so a second round must change no name; the
// links may grow: they are resolved by name and made symmetric on every load, and names need not
// be unique); the loaded key points are then routed through.
#include <cstdlib>

#include "FuzzSupport.h"
#include "world/graphs/XTrackNode.h"

namespace {

std::string Saved(const kvr::TXRiverKeyPointsList& AList) {
  kvr::TStringStream s;
  AList.SaveToStream(&s);
  return s.DataString();
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXRiverKeyPointsList list;
  ASeeds.Add("empty", Saved(list));
  kvr::TXRiverKeyPoint* spring = list.AddKeyPoint();
  kvr::TXRiverKeyPoint* mouth = list.AddKeyPoint();
  spring->Start = true;
  spring->Group = "north";
  spring->SetPosition({1.5f, 0, -3});
  mouth->Delta = true;
  mouth->DistFactor = 2;
  list.Connect(spring, mouth);
  ASeeds.Add("river", Saved(list));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXRiverKeyPointsList list;
  list.LoadFromStream(input.get());
  const std::string saved = Saved(list);
  kvr::TXRiverKeyPointsList again;
  kvr::TStringStream savedStream(saved);
  again.LoadFromStream(&savedStream);
  kvr::TXRiverKeyPointsList third;
  kvr::TStringStream againStream(Saved(again));
  third.LoadFromStream(&againStream);
  if (again.Count() != list.Count() || third.Count() != list.Count()) std::abort();
  for (int32_t k = 0; k < list.Count(); ++k) {
    const kvr::TXRiverKeyPoint& a = *again.GetKeyPoint(k);
    const kvr::TXRiverKeyPoint& b = *third.GetKeyPoint(k);
    if (a.Name != b.Name || a.Group != b.Group || a.Start != b.Start || a.Delta != b.Delta) std::abort();
  }
  if (list.Count() > 0 && list.Count() <= 256) {
    (void)list.ShortestPath(0, list.Count() - 1, true);
    for (int32_t k = 0; k < list.Count(); ++k) (void)list.GetKeyPoint(k)->GetNeighbour(0);
  }
  return 0;
}
