/*
 * Reads and writes weighted pattern entries and draws one at random. The list creates its entries
 * through NewEntry, so loading and drawing work alike for plain and bridge lists.
 */
#include "world/data/XPatternFreqs.h"

#include "core/rtl/RtlRandom.h"
#include "core/text/KVRParser.h"

namespace kvr {

void TXPatternFreq::LoadFromStruct(const TKVRParserStruct& ANode) {
  PatternName = ANode.ReadString("Pattern", PatternName);
  Frequency = ANode.ReadSingle("Frequency", Frequency);
}

void TXPatternFreq::SaveToStruct(TKVRParserStruct& ANode) const {
  ANode.WriteString("Pattern", PatternName);
  ANode.WriteSingle("Frequency", Frequency);
}

void TXBridgePatternFreq::LoadFromStruct(const TKVRParserStruct& ANode) {
  TXPatternFreq::LoadFromStruct(ANode);
  Size = ANode.ReadSingle("Size", Size);
}

void TXBridgePatternFreq::SaveToStruct(TKVRParserStruct& ANode) const {
  TXPatternFreq::SaveToStruct(ANode);
  ANode.WriteSingle("Size", Size);
}

void TXPatternFreqs::LoadFromStruct(const TKVRParserStruct* ANode) {
  if (!ANode) return;
  // Runs after the nil test, so a missing node keeps the present entries while a node without
  // children empties the list.
  Clear();
  for (const TKVRParserStruct* child : ANode->Children()) Add()->LoadFromStruct(*child);
}

TXPatternFreq* TXPatternFreqs::GetItem(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].get() : nullptr;
}

// NewEntry is virtual: a bridge list gets bridge entries here, which its static casts rely on.
TXPatternFreq* TXPatternFreqs::Add() { return FItems.emplace_back(NewEntry()).get(); }

TXPatternFreq* TXPatternFreqs::PickRandom() const {
  if (FItems.empty()) return nullptr;
  float total = 0;
  for (const auto& e : FItems) total += e->Frequency;
  if (total == 0) return FItems.front().get();
  // With frequencies 1 and 3 the total is 4; a random 0.5 gives r = 2, the running sums are 1 and
  // 4, and the second entry is drawn.
  const float r = total * float(Random());
  float sum = 0;
  for (const auto& e : FItems) {
    sum += e->Frequency;
    // The strict comparison keeps a leading entry of frequency 0 from being drawn when r is 0.
    if (sum > r) return e.get();
  }
  // Rounding left the running sum at r: the last entry that has any weight.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->Frequency > 0) return it->get();
  return FItems.back().get();
}

}  // namespace kvr
