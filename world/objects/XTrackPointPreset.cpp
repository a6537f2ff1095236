/*
 * Loads, keeps and saves movement presets and their speed steps. A library owns presets and a
 * preset owns steps; both hand out plain pointers that last until the entry is deleted or its list
 * is cleared. Loading runs down from library to preset to step, and saving takes the same path
 * through the same key lists. After its steps are read, a preset sorts them and derives each
 * step's Index and UpperBound, so code that adds steps or changes MoveStep by hand must call
 * SortItems before relying on those two fields.
 */
#include "world/objects/XTrackPointPreset.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XProperty.h"

namespace kvr {

int32_t ResolvePresetAnimation(const TXTrackPointOwner* asker, const std::string& name) {
  if (!asker || name.empty()) return -1;
  return asker->IndexOfAnimation(name);
}

namespace {

// Reads a key with the present value as default, or writes it.
struct TKeys {
  // Not owned and used without a check, so callers must rule out null first.
  TKVRParserStruct* Node;
  bool Writing;
  // The value passed in doubles as the default, so a missing key leaves the field as it was: a new
  // step without "IntervalMin" keeps 0.5.
  void Single(std::string_view key, float& v) {
    if (Writing)
      Node->WriteSingle(key, v);
    else
      v = Node->ReadSingle(key, v);
  }
  void Bool(std::string_view key, bool& v) {
    if (Writing)
      Node->WriteBoolean(key, v);
    else
      v = Node->ReadBoolean(key, v);
  }
  void String(std::string_view key, std::string& v) {
    if (Writing)
      Node->WriteString(key, v);
    else
      v = ReadPropertyString(*Node, key, v);
  }
};

// One list serves both directions, so a key can't be spelled differently in loading and saving.
// Index and UpperBound are left out because SortItems derives them from MoveStep.
void ExchangeMoveInfo(TXTrackPointMoveInfo& m, TKeys k) {
  k.Single("MoveStep", m.MoveStep);
  k.Single("TurnRadius", m.TurnRadius);
  k.Single("IntervalMin", m.IntervalMin);
  k.Single("IntervalMax", m.IntervalMax);
  k.Single("AccelStart", m.AccelStart);
  k.Single("AccelStop", m.AccelStop);
  k.Single("MaxTurnAngle", m.MaxTurnAngle);
  k.String("AnimCycle", m.AnimCycle);
  k.String("AnimStart", m.AnimStart);
  k.String("AnimStop", m.AnimStop);
  k.String("AnimInc", m.AnimInc);
  k.String("AnimDec", m.AnimDec);
  k.String("AnimTLeft", m.AnimTLeft);
  k.String("AnimTRight", m.AnimTRight);
}

void ExchangePreset(TXTrackPointPreset& p, TKeys k) {
  std::string name = p.Name();
  k.String("Name", name);
  // The name goes through a local copy, and SetName is skipped when writing so that saving leaves
  // the preset unchanged.
  if (!k.Writing) p.SetName(name);
  k.Single("MaxTurnAngle", p.MaxTurnAngle);
  k.Single("MaxStrafeDist", p.MaxStrafeDist);
  k.Single("StrafeMoveStep", p.StrafeMoveStep);
  k.Single("MinMoveStep", p.MinMoveStep);
  k.Single("MaxMoveStep", p.MaxMoveStep);
  k.Bool("ZeroStart", p.ZeroStart);
  k.Single("SlowSpeedDist", p.SlowSpeedDist);
  k.String("AnimIdleTurnLeft", p.AnimIdleTurnLeft);
  k.String("AnimIdleTurnRight", p.AnimIdleTurnRight);
  k.String("AnimIdle", p.AnimIdle);
  k.String("AnimIdleStop", p.AnimIdleStop);
  k.String("AnimForward", p.AnimForward);
  k.String("AnimBackward", p.AnimBackward);
  k.String("AnimLeft", p.AnimLeft);
  k.String("AnimRight", p.AnimRight);
}

}  // namespace

// ---- TXTrackPointMoveInfo --------------------------------------------------------------------

void TXTrackPointMoveInfo::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (node) ExchangeMoveInfo(*this, {const_cast<TKVRParserStruct*>(node), false});
}

void TXTrackPointMoveInfo::SaveToParserStruct(TKVRParserStruct* node) const {
  // The cast is needed because the shared routine takes a mutable step; with Writing set it only
  // reads the fields.
  if (node) ExchangeMoveInfo(const_cast<TXTrackPointMoveInfo&>(*this), {node, true});
}

// Looks up the position by pointer instead of using Index, so it also works before sorting. With
// three steps, the last has i = 2, GetItem(3) gives null and the step returns itself.
TXTrackPointMoveInfo* TXTrackPointMoveInfo::GetNext() const {
  auto* self = const_cast<TXTrackPointMoveInfo*>(this);
  if (!Preset) return self;
  const int32_t i = Preset->IndexOfItem(this);
  TXTrackPointMoveInfo* next = i >= 0 ? Preset->GetItem(i + 1) : nullptr;
  return next ? next : self;
}

TXTrackPointMoveInfo* TXTrackPointMoveInfo::GetPrev() const {
  auto* self = const_cast<TXTrackPointMoveInfo*>(this);
  if (!Preset) return self;
  const int32_t i = Preset->IndexOfItem(this);
  // The test i > 0 covers both the first step (0) and one not found in the preset (-1).
  TXTrackPointMoveInfo* prev = i > 0 ? Preset->GetItem(i - 1) : nullptr;
  return prev ? prev : self;
}

// ---- TXTrackPointPreset ----------------------------------------------------------------------

TXTrackPointPreset::TXTrackPointPreset() { SetName("noname"); }

TXTrackPointPreset::~TXTrackPointPreset() = default;

// The new step goes at the end with Index -1 and UpperBound 0 until SortItems runs. Its address
// stays the same when the vector grows or is sorted, since the vector holds pointers.
TXTrackPointMoveInfo* TXTrackPointPreset::AddItem() {
  FItems.push_back(std::make_unique<TXTrackPointMoveInfo>(this));
  return FItems.back().get();
}

// The remaining steps keep their old Index and UpperBound until the next SortItems.
void TXTrackPointPreset::DeleteItem(int32_t index) {
  if (index >= 0 && index < GetCount()) FItems.erase(FItems.begin() + index);
}

TXTrackPointMoveInfo* TXTrackPointPreset::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? FItems[size_t(index)].get() : nullptr;
}

int32_t TXTrackPointPreset::IndexOfItem(const TXTrackPointMoveInfo* item) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FItems[size_t(i)].get() == item) return i;
  return -1;
}

void TXTrackPointPreset::Clear() { FItems.clear(); }

void TXTrackPointPreset::SortItems() {
  const int32_t n = GetCount();
  // Each pass brings the largest MoveStep among positions 0..a to position a: 3, 1, 2 becomes 2,
  // 1, 3 and then 1, 2, 3. Steps with equal MoveStep may change their relative order.
  for (int32_t a = n - 1; a >= 1; --a)
    for (int32_t i = a - 1; i >= 0; --i)
      if (FItems[size_t(a)]->MoveStep < FItems[size_t(i)]->MoveStep) std::swap(FItems[size_t(a)], FItems[size_t(i)]);
  // Bounds come from the right-hand neighbour, so this must follow the sort. Steps 1, 2, 3 get
  // upper bounds 2, 3 and infinity; two equal steps give the first a bound equal to its own
  // MoveStep.
  for (int32_t i = 0; i < n; ++i) {
    FItems[size_t(i)]->Index = i;
    FItems[size_t(i)]->UpperBound =
        i + 1 < n ? FItems[size_t(i + 1)]->MoveStep : std::numeric_limits<float>::infinity();
  }
}

void TXTrackPointPreset::LoadFromParserStruct(const TKVRParserStruct* node) {
  // Done before the null check, so a null node still removes the steps but leaves the other
  // settings alone.
  Clear();
  if (!node) return;
  ExchangePreset(*this, {const_cast<TKVRParserStruct*>(node), false});
  if (const TKVRParserStruct* items = node->FindChild("Items"))
    for (const TKVRParserStruct* child : items->Children()) AddItem()->LoadFromParserStruct(child);
  // Runs once all steps are in, so they may stand in any order in the file.
  SortItems();
}

void TXTrackPointPreset::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  ExchangePreset(const_cast<TXTrackPointPreset&>(*this), {node, true});
  TKVRParserStruct* items = node->ForceChild("Items");
  for (const auto& item : FItems) item->SaveToParserStruct(items->ForceChild("*"));
}

// ---- TXTrackPointLibrary ---------------------------------------------------------------------

TXTrackPointPreset* TXTrackPointLibrary::Add() {
  FPresets.push_back(std::make_unique<TXTrackPointPreset>());
  return FPresets.back().get();
}

void TXTrackPointLibrary::Delete(int32_t index) {
  if (index >= 0 && index < GetCount()) FPresets.erase(FPresets.begin() + index);
}

TXTrackPointPreset* TXTrackPointLibrary::GetPreset(int32_t index) const {
  return index >= 0 && index < GetCount() ? FPresets[size_t(index)].get() : nullptr;
}

int32_t TXTrackPointLibrary::IndexOf(const TXTrackPointPreset* preset) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FPresets[size_t(i)].get() == preset) return i;
  return -1;
}

TXTrackPointPreset* TXTrackPointLibrary::FindPreset(const std::string& name) const {
  // Walks backwards so that a later preset hides an earlier one of the same name: with "Run" at 0
  // and "run" at 1, either spelling finds 1.
  for (auto it = FPresets.rbegin(); it != FPresets.rend(); ++it)
    if (SameText((*it)->Name(), name)) return it->get();
  return nullptr;
}

void TXTrackPointLibrary::LoadFromSection(const TKVRParserStruct* section) {
  Clear();
  if (!section) return;
  // Child node names are not looked at; a preset takes its name from its "Name" key, or stays
  // "noname" without one.
  for (const TKVRParserStruct* child : section->Children()) Add()->LoadFromParserStruct(child);
}

void TXTrackPointLibrary::SaveToSection(TKVRParserStruct* section) const {
  for (const auto& preset : FPresets) preset->SaveToParserStruct(section->ForceChild("*"));
}

void TXTrackPointLibrary::LoadFromFile(const std::string& name) {
  // Stored before anything can fail, so FileName() reports the last name asked for even if loading
  // fails.
  FFileName = name;
  Clear();
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return;
  TKVRParserEx doc;
  if (!doc.LoadFromFile(resolved)) return;
  LoadFromSection(doc.GetSection(0));
}

// Leaves FileName() unchanged. Text that can't be parsed leaves the library empty, because the
// presets are cleared first.
void TXTrackPointLibrary::LoadFromText(const std::string& text) {
  TKVRParserEx doc;
  Clear();
  if (doc.LoadFromText(text)) LoadFromSection(doc.GetSection(0));
}

bool TXTrackPointLibrary::SaveToFile(const std::string& name) {
  // From here on FileName() gives this name, even when the save returns false.
  FFileName = name;
  TKVRParserEx doc;
  doc.SetWriting(true);
  SaveToSection(doc.AddSection(nullptr));
  return doc.SaveToFile(name);
}

std::string TXTrackPointLibrary::SaveToText() const {
  TKVRParserEx doc;
  doc.SetWriting(true);
  SaveToSection(doc.AddSection(nullptr));
  return doc.SaveToText();
}

}  // namespace kvr
