// The track-node set inside the map's terrain section. What loads must save and load back with the
// same nodes (the links may grow: links are resolved by name and made symmetric on every load, and
// names need not be unique); the loaded lists are then routed through and edited as scripts and
// the map generator do.
#include <cstdlib>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "world/graphs/XTrackNode.h"

namespace {

std::string Saved(const kvr::TXTrackNodeSet& ASet) {
  kvr::TMemoryStream s;
  ASet.SaveToStream(&s);
  return std::string(s.View());
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXTrackNodeSet set;
  ASeeds.Add("empty", Saved(set));
  kvr::TXTrackNodeList* roads = set.AddList();
  roads->Offset = 2;
  kvr::TXTrackNode* a = roads->AddTrackNode("road", 1, false, {0, 0, 0});
  kvr::TXTrackNode* b = roads->AddTrackNode("road", 1, false, {5, 0, 0.2f});
  kvr::TXTrackNode* c = roads->AddTrackNode("", 1, false, {10, 0, 0});
  roads->Connect(a, b);
  roads->Connect(b, c);
  roads->OneSideConnect(a, c);
  c->NeighbourNodes.push_back("Unknown");
  set.AddList()->AddNode();
  set.ActiveListIndex = 0;
  ASeeds.Add("roads", Saved(set));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  auto input = kvrfuzz::InputStream(AData, ASize);
  kvr::TXTrackNodeSet set;
  try {
    set.LoadFromStream(input.get());
  } catch (const kvr::EReadError&) {
    return 0;
  }
  const std::string saved = Saved(set);
  kvr::TXTrackNodeSet again;
  auto savedStream = kvrfuzz::InputStream(saved);
  again.LoadFromStream(savedStream.get());
  if (again.Count() != set.Count() || again.ActiveListIndex != set.ActiveListIndex) std::abort();
  for (int32_t l = 0; l < set.Count(); ++l) {
    const kvr::TXTrackNodeList& a = *set.GetList(l);
    const kvr::TXTrackNodeList& b = *again.GetList(l);
    if (a.Count() != b.Count()) std::abort();
    for (int32_t k = 0; k < a.Count(); ++k)
      if (a.GetNode(k)->Name != b.GetNode(k)->Name || a.GetNode(k)->Group != b.GetNode(k)->Group) std::abort();
  }

  for (int32_t l = 0; l < set.Count(); ++l) {
    kvr::TXTrackNodeList* list = set.GetList(l);
    if (list->Count() == 0 || list->Count() > 64) continue;
    (void)list->ShortestPath(0, list->Count() - 1, true);
    (void)list->PathExists(list->GetNode(0), list->GetNode(list->Count() - 1));
    (void)list->GetPathBetweenPoints({0, 0, 0}, {10, 0, 10}, -1, -1, true);
    (void)list->NearestNode(1, 0, 0);
    list->BreakConnections(0.5f);
    list->MergeCloseNodes(0.5f);
    list->DeleteNode(0);
  }
  return 0;
}
