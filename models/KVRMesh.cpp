#include "models/KVRMesh.h"

#include <vector>

#include "models/KVRMeshObjects.h"

namespace kvr {

namespace {

std::vector<int32_t> StripEntries(int32_t Count) {
  std::vector<int32_t> entries;
  PrimitiveCornerEntries(fpStrip, Count, entries);
  return entries;
}

}  // namespace

void ConvertStripToList(const TAffineVectorList& Strip, TAffineVectorList& List) {
  const std::vector<int32_t> entries = StripEntries(Strip.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) List.Add(Strip[e]);
}

void ConvertStripToList(const TIntegerList& Strip, TIntegerList& List) {
  const std::vector<int32_t> entries = StripEntries(Strip.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) List.Add(Strip[e]);
}

void ConvertIndexedStripToList(const TAffineVectorList& Vertices, const TIntegerList& Indices, TAffineVectorList& List) {
  const std::vector<int32_t> entries = StripEntries(Indices.Count());
  List.AdjustCapacityToAtLeast(List.Count() + static_cast<int32_t>(entries.size()));
  for (int32_t e : entries) {
    const int32_t i = Indices[e];
    List.Add(i >= 0 && i < Vertices.Count() ? Vertices[i] : TAffineVector{0, 0, 0});
  }
}

}  // namespace kvr
