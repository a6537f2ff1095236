/*
 * Plays sequences of animations on an actor, with repeat counts, side actions and transitions
 * between sequences. The sequences sit in a square table: the diagonal holds the named entries,
 * and the cell at row f, column t holds the transition from f to t. Tables are loaded from and
 * saved to parser documents, singly or through a library. The controller keeps a current entry and
 * an optional transition that plays in front of it; a switch call sets them up, and AnimationEnded
 * then moves them on through Step. Actions may run actor states that change the controller, so its
 * references are tested again after such calls.
 */
#include "world/objects/XAnimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRDebug.h"
#include "core/rtl/RtlMath.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "core/text/KVRUtils.h"
#include "models/XLODActor.h"
#include "models/XLODProxyActor.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XProperty.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {

// ---- The animation random generator ---------------------------------------------------------

namespace {
// The seed is kept in 0..233279, so the multiplication in AnimationRandom stays far inside 64
// bits.
constexpr int64_t cAnimationRandomModulus = 233280;
// One seed serves every controller, so the order in which they draw affects what each of them
// gets.
int64_t& AnimationSeed() {
  static int64_t seed = 0;
  return seed;
}
// CyclesList entries may name each other; resolution gives up beyond this depth.
constexpr int cMaxCyclesListDepth = 16;
}  // namespace

// A linear congruential step; the result is at least 0 and below 1. From seed 0 the next seed is
// 49297 and the result is about 0.2113.
float AnimationRandom() {
  int64_t& seed = AnimationSeed();
  seed = (seed * 9301 + 49297) % cAnimationRandomModulus;
  return float(double(seed) / double(cAnimationRandomModulus));
}

float AnimationRandomHalf() { return AnimationRandom() / 2; }

int32_t AnimationRandomInt(int32_t n) { return RoundInt(double(AnimationRandom()) * n); }

// The cast loses nothing, since the seed is always below the modulus.
int32_t GetAnimationRandomSeed() { return int32_t(AnimationSeed()); }

void SetAnimationRandomSeed(int64_t seed) {
  seed %= cAnimationRandomModulus;
  // The remainder takes the sign of the dividend, so a negative seed is moved up into range: -1
  // becomes 233279.
  if (seed < 0) seed += cAnimationRandomModulus;
  AnimationSeed() = seed;
}

// ---- TXAnimationCycleItem --------------------------------------------------------------------

TXAnimationCycleItem::TXAnimationCycleItem(TXAnimationCycles* owner) : OwnerCycles(owner) {}

// A negative total means stale; GetTotalCycles adds it up again at its next call. Whatever changes
// an item's action or repeat count has to come through here.
void TXAnimationCycleItem::MakeTotalStale() {
  if (OwnerCycles) OwnerCycles->FTotalCycles = -1;
}

void TXAnimationCycleItem::Assign(const TXAnimationCycleItem* source) {
  if (!source) return;
  FAnimationName = source->FAnimationName;
  FNumberCycle = source->FNumberCycle;
  AnimationIndex = source->AnimationIndex;
  // Going through the setter lets the owner of this item force the action to actAnimation when it
  // is a cycles list.
  SetAction(source->FAction);
  TrackPointMoveStep = source->TrackPointMoveStep;
  TrackPointTurnStep = source->TrackPointTurnStep;
  TrackPointIdleName = source->TrackPointIdleName;
  TrackPointMode = source->TrackPointMode;
  ExecuteStateName = source->ExecuteStateName;
  MakeTotalStale();
}

void TXAnimationCycleItem::SetAnimationName(const std::string& name) {
  FAnimationName = name;
  // The index belongs to the old name. StartItem looks it up again on the actor when the item
  // starts.
  AnimationIndex = -1;
}

void TXAnimationCycleItem::SetNumberCycle(int32_t n) {
  FNumberCycle = n;
  MakeTotalStale();
}

void TXAnimationCycleItem::SetAction(TXAnimationCycleItemAction action) {
  // Items inside a cycles list merely name other entries, so they can't carry an action. An entry
  // is its own OwnerCycles, and the second test exempts it from this rule.
  if (OwnerCycles && OwnerCycles != this && OwnerCycles->GetCyclesList()) action = actAnimation;
  FAction = action;
  AnimationIndex = -1;
  MakeTotalStale();
}

void TXAnimationCycleItem::SetTrackPointPresetName(const std::string& name) {
  FTrackPointPresetName = name;
  // Dropping both the reference and the flag makes GetTrackPointPreset search again under the new
  // name.
  FTrackPointPreset = nullptr;
  FPresetLookedUp = false;
}

TXTrackPointPreset* TXAnimationCycleItem::GetTrackPointPreset() {
  if (!FPresetLookedUp) {
    // The flag is set before the search, so a miss is remembered too and the search is not
    // repeated until the preset name is set again.
    FPresetLookedUp = true;
    const TXAnimationCyclesList* list = OwnerCycles ? OwnerCycles->List : nullptr;
    const TXAnimationsLibrary* library = list ? list->Library : nullptr;
    if (library && library->TrackPointLibrary) FTrackPointPreset = library->TrackPointLibrary->FindPreset(FTrackPointPresetName);
  }
  return FTrackPointPreset.Get();
}

// Goes through the setters, so the cached index, preset and total are dropped along with the old
// values. Missing numbers are read as 0, a missing action as actAnimation and a missing mode as
// mmNone.
void TXAnimationCycleItem::LoadFromParserStruct(const TKVRParserStruct* node) {
  if (!node) return;
  SetAction(TXAnimationCycleItemAction(
      ReadPropertyEnum(*node, "Action", cXAnimationCycleItemActionNames, actAnimation, actAnimation)));
  SetAnimationName(ReadPropertyString(*node, "AnimationName"));
  SetNumberCycle(node->ReadInteger("NumberCycle", 0));
  TrackPointMoveStep = node->ReadSingle("TrackPointMoveStep", 0);
  TrackPointTurnStep = node->ReadSingle("TrackPointTurnStep", 0);
  TrackPointIdleName = ReadPropertyString(*node, "TrackPointIdleName");
  TrackPointMode = TXMovementMode(ReadPropertyEnum(*node, "TrackPointMode", cXMovementModeNames, mmNone, mmNone));
  SetTrackPointPresetName(ReadPropertyString(*node, "TrackPointPreset"));
  ExecuteStateName = ReadPropertyString(*node, "ExecuteStateName");
}

void TXAnimationCycleItem::SaveToParserStruct(TKVRParserStruct* node) const {
  if (!node) return;
  WritePropertyEnum(*node, "Action", cXAnimationCycleItemActionNames, FAction);
  // Just the fields that the action uses are written. The others come back as defaults after a
  // reload, so a track point item does not keep its NumberCycle.
  switch (FAction) {
    case actAnimation:
      node->WriteString("AnimationName", FAnimationName);
      node->WriteInteger("NumberCycle", FNumberCycle);
      break;
    case actTrackPoint:
    case actTrackPointPreset:
      node->WriteSingle("TrackPointMoveStep", TrackPointMoveStep);
      node->WriteSingle("TrackPointTurnStep", TrackPointTurnStep);
      node->WriteString("TrackPointIdleName", TrackPointIdleName);
      WritePropertyEnum(*node, "TrackPointMode", cXMovementModeNames, TrackPointMode);
      node->WriteString("TrackPointPreset", FTrackPointPresetName);
      break;
    case actExecuteState:
      node->WriteString("ExecuteStateName", ExecuteStateName);
      break;
  }
}

// ---- TXAnimationCycles -----------------------------------------------------------------------

TXAnimationCycles::TXAnimationCycles(TXAnimationCyclesList* list) : TXAnimationCycleItem(this), List(list) {
  FAnimationName.clear();
}

TXAnimationCycles::~TXAnimationCycles() = default;

// A source that is a plain item copies just the item part. For a whole entry the items are cloned
// one by one, so the two entries share none.
void TXAnimationCycles::Assign(const TXAnimationCycleItem* source) {
  TXAnimationCycleItem::Assign(source);
  const auto* from = dynamic_cast<const TXAnimationCycles*>(source);
  // Assigning an entry to itself must stop here, since FItems.clear() below would destroy the
  // items about to be copied.
  if (!from || from == this) return;
  Options = from->Options;
  // Has to precede the items: their SetAction reads this flag through the owner.
  FCyclesList = from->FCyclesList;
  FItems.clear();
  for (const auto& item : from->FItems) AddItem()->Assign(item.get());
  FTotalCycles = -1;
}

void TXAnimationCycles::SetNames(const std::string& from, const std::string& name) {
  FFromName = from;
  TComponent::SetName(name);
  // The shown name tells the two kinds of entry apart: from "Walk" to "Run" gives "Walk<->Run",
  // while equal names or an empty from give the name alone.
  FAnimationName = SameText(from, name) || from.empty() ? name : from + "<->" + name;
  AnimationIndex = -1;
}

// Reads the entry's own action through the item loader, which would also overwrite the shown name
// and the repeat count; both are put back afterwards.
void TXAnimationCycles::LoadGlobal(const TKVRParserStruct* node) {
  const std::string shown = FAnimationName;
  const int32_t number = FNumberCycle;
  LoadFromParserStruct(node);
  FAnimationName = shown;
  FNumberCycle = number;
}

void TXAnimationCycles::SetName(const std::string& name) {
  if (List)
    for (int32_t i = 0; i < List->GetCount(); ++i)
      if (List->GetCycles(i) == this) {
        // An entry on the diagonal names a whole row and column, so the list renames it together
        // with its transitions and marks its name index stale.
        List->RenameCycles(i, name);
        return;
      }
  // Other entries change alone. A from name that was empty or equal to the old name follows the
  // new one; a different one is kept.
  SetNames(FFromName.empty() || SameText(FFromName, Name()) ? name : FFromName, name);
}

// The item takes its default name from the count before insertion, so the first is
// "AnimationCycle0". An index outside 0..count appends. The entry owns the item; the returned
// pointer survives later insertions, because the vector moves just the owning pointers.
TXAnimationCycleItem* TXAnimationCycles::AddItem(int32_t index) {
  auto item = std::make_unique<TXAnimationCycleItem>(this);
  item->SetAnimationName(Format("AnimationCycle%d", GetCount()));
  if (index < 0 || index > GetCount()) index = GetCount();
  TXAnimationCycleItem* raw = item.get();
  FItems.insert(FItems.begin() + index, std::move(item));
  FTotalCycles = -1;
  return raw;
}

void TXAnimationCycles::DeleteItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  FItems.erase(FItems.begin() + index);
  FTotalCycles = -1;
}

// An item that is not in this entry gives index -1, which DeleteItem ignores.
void TXAnimationCycles::RemoveItem(TXAnimationCycleItem* item) { DeleteItem(IndexOfItem(item)); }

// The total is left valid, since a sum does not depend on the order.
void TXAnimationCycles::ExchangeItems(int32_t i, int32_t j) {
  if (i < 0 || j < 0 || i >= GetCount() || j >= GetCount()) return;
  std::swap(FItems[size_t(i)], FItems[size_t(j)]);
}

TXAnimationCycleItem* TXAnimationCycles::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? FItems[size_t(index)].get() : nullptr;
}

int32_t TXAnimationCycles::IndexOfItem(const TXAnimationCycleItem* item) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FItems[size_t(i)].get() == item) return i;
  return -1;
}

// Leaves acoSkipActions as the sole option, so RunRemainingActions passes over the entry until
// other options are set. The names and the cycles-list flag are kept.
void TXAnimationCycles::Clear() {
  Options = AnimationCyclesOptionBit(acoSkipActions);
  FAction = actAnimation;
  FItems.clear();
  FTotalCycles = -1;
}

// Turning the flag on reduces the entry and its items to plain animations, whose names
// ResolveCyclesList then reads as entry names. Turning it off leaves the items as they are.
void TXAnimationCycles::SetCyclesList(bool value) {
  FCyclesList = value;
  if (!value) return;
  FAction = actAnimation;
  for (auto& item : FItems) item->SetAction(actAnimation);
  FTotalCycles = -1;
}

int32_t TXAnimationCycles::GetTotalCycles() {
  if (FTotalCycles < 0) {
    int64_t total = 0;
    for (const auto& item : FItems)
      if (item->GetAction() == actAnimation) total += item->GetNumberCycle();
    // Summed in 64 bits and clamped, so large counts cannot wrap; the lower bound matters because
    // a negative result would read as stale.
    FTotalCycles = int32_t(std::clamp<int64_t>(total, 0, INT32_MAX));
  }
  return FTotalCycles;
}

// Draws a repetition out of the total, so an item's chance grows with its NumberCycle, and returns
// its index, with count set to the repetition reached inside it. For counts 2 and 3 and a = 4, the
// first item leaves 2 and the second leaves -1, so the result is index 1 with count -1 + 3 = 2.
// Step then plays on from that repetition.
int32_t TXAnimationCycles::PickRandomItem(int32_t& count) {
  int64_t a = int64_t(AnimationRandomInt(GetTotalCycles())) + 1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TXAnimationCycleItem* item = FItems[size_t(i)].get();
    if (item->GetAction() != actAnimation) continue;
    a -= item->GetNumberCycle();
    if (a <= 0) {
      count = int32_t(a + item->GetNumberCycle());
      return i;
    }
  }
  // Reached when a is still above zero after the last item, as when the entry has no animation
  // items. Playing then begins at the first item and its first repetition.
  count = 1;
  return 0;
}

// ---- TXAnimationCyclesList -------------------------------------------------------------------

TXAnimationCyclesList::~TXAnimationCyclesList() = default;

// Restores the rule that Column equals a cell's position in its row, which SwitchToTreeCycles
// relies on to find transitions. Needed after columns are removed or exchanged.
void TXAnimationCyclesList::Renumber() {
  for (auto& row : FTable)
    for (size_t j = 0; j < row.size(); ++j)
      if (row[j]) row[j]->Column = int32_t(j);
  FNameIndexStale = true;
}

TXAnimationCycles* TXAnimationCyclesList::AddCycles() {
  const size_t n = FTable.size();
  // The old rows grow by one cell and the new row gets n + 1, which keeps the table square. The
  // new cells stay empty except the diagonal one; an empty cell means no transition.
  for (auto& row : FTable) row.emplace_back();
  FTable.emplace_back(n + 1);
  auto entry = std::make_unique<TXAnimationCycles>(this);
  entry->Column = int32_t(n);
  const std::string name = Format("Name%d", int32_t(n));
  entry->SetNames(name, name);
  TXAnimationCycles* raw = entry.get();
  FTable[n][n] = std::move(entry);
  FNameIndexStale = true;
  return raw;
}

// Finds or creates the entry for a pair of names, adding a row and column for a name not yet
// known. An empty from, or one equal to name, selects the diagonal entry.
TXAnimationCycles* TXAnimationCyclesList::ForceCycles(const std::string& from, const std::string& name) {
  auto force = [this](const std::string& n) {
    int32_t row = IndexOfName(n);
    if (row < 0) {
      AddCycles();
      row = GetCount() - 1;
      RenameCycles(row, n);
    }
    return row;
  };
  if (from.empty() || SameText(from, name)) return GetCycles(force(name));
  const int32_t f = force(from);
  const int32_t t = force(name);
  // Taken after both names are forced, because AddCycles can reallocate the rows and would leave
  // an earlier reference dangling.
  std::unique_ptr<TXAnimationCycles>& cell = FTable[size_t(f)][size_t(t)];
  if (!cell) {
    cell = std::make_unique<TXAnimationCycles>(this);
    cell->Column = t;
    // Uses the names stored on the diagonal, so the transition has their spelling even if the
    // caller's letter case differs.
    cell->SetNames(GetCycles(f)->Name(), GetCycles(t)->Name());
  }
  return cell.get();
}

// Removes the row and the column together, so the transitions from and to this entry are destroyed
// with it.
void TXAnimationCyclesList::DeleteCycles(int32_t index) {
  if (index < 0 || index >= GetCount()) return;
  FTable.erase(FTable.begin() + index);
  for (auto& row : FTable) row.erase(row.begin() + index);
  Renumber();
}

void TXAnimationCyclesList::RemoveCycles(TXAnimationCycles* cycles) {
  for (int32_t i = 0; i < GetCount(); ++i)
    for (int32_t j = 0; j < GetCount(); ++j)
      if (FTable[size_t(i)][size_t(j)].get() == cycles) {
        // A diagonal entry takes its row and column with it, whereas a transition just empties its
        // cell. The return must follow, since the loop bounds and indices no longer fit the table.
        if (i == j)
          DeleteCycles(i);
        else
          FTable[size_t(i)][size_t(j)].reset();
        return;
      }
}

void TXAnimationCyclesList::ExchangeCycles(int32_t i, int32_t j) {
  if (i < 0 || j < 0 || i >= GetCount() || j >= GetCount() || i == j) return;
  std::swap(FTable[size_t(i)], FTable[size_t(j)]);
  // Swapping the columns after the rows brings the diagonal back: the cell at (0, 0) goes to (1,
  // 0) and then to (1, 1) when 0 and 1 are exchanged.
  for (auto& row : FTable) std::swap(row[size_t(i)], row[size_t(j)]);
  Renumber();
}

void TXAnimationCyclesList::RenameCycles(int32_t index, const std::string& name) {
  if (index < 0 || index >= GetCount()) return;
  // The row pass changes the from names and the column pass the target names. The diagonal cell is
  // met by both and so ends with the new name on each side.
  for (auto& cell : FTable[size_t(index)])
    if (cell) cell->SetNames(name, cell->Name());
  for (auto& row : FTable)
    if (auto& cell = row[size_t(index)]) cell->SetNames(cell->FFromName, name);
  FNameIndexStale = true;
}

// Gives null for an index out of range as well as for an empty cell.
TXAnimationCycles* TXAnimationCyclesList::GetTransition(int32_t from, int32_t to) const {
  if (from < 0 || to < 0 || from >= GetCount() || to >= GetCount()) return nullptr;
  return FTable[size_t(from)][size_t(to)].get();
}

// Searches a sorted index that is rebuilt on demand, so code that renames, adds or reorders
// diagonal entries must set FNameIndexStale. Unknown names give -1.
int32_t TXAnimationCyclesList::IndexOfName(const std::string& name) const {
  if (FNameIndexStale) {
    FNameIndex.clear();
    for (int32_t i = 0; i < GetCount(); ++i)
      if (const TXAnimationCycles* c = GetCycles(i)) FNameIndex.emplace_back(c->Name(), i);
    // The stable sort keeps equal names in table order, so lower_bound finds the one with the
    // lowest row.
    std::stable_sort(FNameIndex.begin(), FNameIndex.end(),
                     [](const auto& a, const auto& b) { return AnsiCompareText(a.first, b.first) < 0; });
    FNameIndexStale = false;
  }
  const auto it = std::lower_bound(FNameIndex.begin(), FNameIndex.end(), name,
                                   [](const auto& e, const std::string& n) { return AnsiCompareText(e.first, n) < 0; });
  return it != FNameIndex.end() && AnsiCompareText(it->first, name) == 0 ? it->second : -1;
}

TXAnimationCycles* TXAnimationCyclesList::FindCycles(const std::string& name) const {
  return GetCycles(IndexOfName(name));
}

void TXAnimationCyclesList::Clear() {
  FTable.clear();
  FNameIndex.clear();
  FNameIndexStale = true;
}

void TXAnimationCyclesList::LoadFromSection(const TKVRParserStruct* section) {
  Clear();
  if (!section) return;
  for (const TKVRParserStruct* child : section->Children()) {
    TXAnimationCycles* entry = ForceCycles(ReadPropertyString(*child, "From"), ReadPropertyString(*child, "Name"));
    // ForceCycles may return an entry that already exists, so a second record for the same pair
    // replaces the items of the first instead of adding to them.
    entry->Clear();
    // Set before the items are read, so that their SetAction already sees the flag.
    entry->SetCyclesList(child->ReadBoolean("CyclesList", false));
    if (entry->GetCyclesList()) {
      entry->Options = 0;
      entry->SetAction(actAnimation);
    } else {
      child->ReadBooleanSet("Options", cXAnimationCyclesOptionNames, &entry->Options, 1);
      if (const TKVRParserStruct* global = child->FindChild("global")) entry->LoadGlobal(global);
    }
    if (const TKVRParserStruct* items = child->FindChild("items"))
      for (const TKVRParserStruct* node : items->Children()) entry->AddItem()->LoadFromParserStruct(node);
  }
}

void TXAnimationCyclesList::SaveToSection(TKVRParserStruct* section) const {
  for (const auto& row : FTable)
    for (const auto& cell : row) {
      // Entries without items and without an action of their own are left out. If a saved
      // transition names one, ForceCycles creates it again on loading. Rows are not stored by
      // number, so their order after a reload follows the records.
      if (!cell || (cell->GetCount() == 0 && cell->GetAction() == actAnimation)) continue;
      TKVRParserStruct* node = section->ForceChild("*");
      node->WriteString("Name", cell->Name());
      node->WriteString("From", cell->FFromName);
      node->WriteBoolean("CyclesList", cell->GetCyclesList());
      if (!cell->GetCyclesList()) {
        node->WriteBooleanSet("Options", cXAnimationCyclesOptionNames, &cell->Options, 1);
        if (cell->GetAction() != actAnimation) cell->TXAnimationCycleItem::SaveToParserStruct(node->ForceChild("global"));
      }
      TKVRParserStruct* items = node->ForceChild("items");
      for (int32_t i = 0; i < cell->GetCount(); ++i) cell->GetItem(i)->SaveToParserStruct(items->ForceChild("*"));
    }
}

// The name is remembered and the list emptied even when ConfineFileName refuses the name or the
// document fails to load.
void TXAnimationCyclesList::LoadFromFile(const std::string& name) {
  FileName = name;
  Clear();
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return;
  TKVRParserEx doc;
  if (doc.LoadFromFile(resolved)) LoadFromSection(doc.GetSection(0));
}

void TXAnimationCyclesList::LoadFromText(const std::string& text) {
  Clear();
  TKVRParserEx doc;
  if (doc.LoadFromText(text)) LoadFromSection(doc.GetSection(0));
}

bool TXAnimationCyclesList::SaveToFile(const std::string& name) {
  FileName = MakeExeRelativePath(name);
  TKVRParserEx doc;
  doc.SetWriting(true);
  SaveToSection(doc.AddSection(nullptr));
  return doc.SaveToFile(name);
}

std::string TXAnimationCyclesList::SaveToText() const {
  TKVRParserEx doc;
  doc.SetWriting(true);
  SaveToSection(doc.AddSection(nullptr));
  return doc.SaveToText();
}

// ---- TXAnimationsLibrary ---------------------------------------------------------------------

TXAnimationsLibrary::TXAnimationsLibrary() : FDefault(std::make_unique<TXAnimationCyclesList>()) {
  // Items reach the track point presets through this back pointer, so the default list needs it as
  // much as the added ones.
  FDefault->Library = this;
}

TXAnimationsLibrary::~TXAnimationsLibrary() = default;

// The library owns the new list; the returned pointer is valid until the list is deleted or the
// library is cleared.
TXAnimationCyclesList* TXAnimationsLibrary::Add(const std::string& name) {
  FLists.push_back(std::make_unique<TXAnimationCyclesList>());
  FLists.back()->SetName(name);
  FLists.back()->Library = this;
  return FLists.back().get();
}

void TXAnimationsLibrary::Delete(int32_t index) {
  if (index >= 0 && index < GetCount()) FLists.erase(FLists.begin() + index);
}

void TXAnimationsLibrary::Remove(TXAnimationCyclesList* list) { Delete(IndexOf(list)); }

TXAnimationCyclesList* TXAnimationsLibrary::GetList(int32_t index) const {
  return index >= 0 && index < GetCount() ? FLists[size_t(index)].get() : nullptr;
}

int32_t TXAnimationsLibrary::IndexOf(const TXAnimationCyclesList* list) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (FLists[size_t(i)].get() == list) return i;
  return -1;
}

int32_t TXAnimationsLibrary::IndexOfName(const std::string& name) const {
  // Searched from the end, so among lists of equal name the one added last is found.
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (SameText(FLists[size_t(i)]->Name(), name)) return i;
  return -1;
}

TXAnimationCyclesList* TXAnimationsLibrary::FindCyclesList(const std::string& name) const {
  return GetList(IndexOfName(name));
}

void TXAnimationsLibrary::Clear() {
  FLists.clear();
  // The default list is emptied but not replaced, so pointers to it stay valid.
  FDefault->Clear();
}

void TXAnimationsLibrary::LoadFromFile(const std::string& name) {
  Clear();
  FileName = MakeExeRelativePath(name);
  std::string resolved;
  if (!ConfineFileName(name, resolved)) return;
  TKVRParserEx doc;
  if (!doc.LoadFromFile(resolved)) return;
  // A list is added for each section even if its own file cannot be read; it then stays empty
  // under its name.
  for (const TKVRParserStruct* section : doc.Sections())
    Add(section->ReadString("Name"))->LoadFromFile(section->ReadString("FileName"));
}

bool TXAnimationsLibrary::SaveToFile(const std::string& name) {
  FileName = MakeExeRelativePath(name);
  TKVRParserEx doc;
  doc.SetWriting(true);
  for (const auto& list : FLists) {
    TKVRParserStruct* section = doc.AddSection(nullptr);
    section->WriteString("Name", list->Name());
    section->WriteString("FileName", list->FileName);
    // Lists without a file name are still recorded in the library document, but their contents are
    // not written. The returned result concerns the library document alone.
    if (!list->FileName.empty()) list->SaveToFile(list->FileName);
  }
  return doc.SaveToFile(name);
}

// ---- TXAnimationController -------------------------------------------------------------------

void TXAnimationController::SetHook(TXAnimationEndHook hook, const void* hookOwner) {
  FHook = std::move(hook);
  // Tests the hook just stored, so an empty hook also drops its owner.
  FHookOwner = FHook ? hookOwner : nullptr;
}

// Entry point for the end of an animation: a hook gets the first say, and without one the sequence
// moves on directly.
void TXAnimationController::AnimationEnded() {
  if (FHook)
    OnEndHooked();
  else
    Step();
}

void TXAnimationController::OnEndHooked() {
  bool handled = false;
  if (FHook) {
    // The hook may replace itself; it runs from a copy.
    const TXAnimationEndHook hook = FHook;
    hook(*this, handled);
  }
  // A hook that leaves handled false still gets the normal step; one that sets it true takes over
  // what plays next.
  if (!handled) Step();
}

void TXAnimationController::SetMode(TXAnimationCyclesMode mode) {
  FMode = mode;
  // Every mode but acmNone puts the actor in loop mode, including acmPlayOnce, whose stop is made
  // by Step.
  if (FOwner) FOwner->SetActorAnimationMode(mode != acmNone ? aamLoop : aamNone);
}

std::string TXAnimationController::GetCyclesName() const { return FCycles ? FCycles->Name() : std::string(); }

std::string TXAnimationController::GetTransitionName() const {
  return FTransition ? FTransition->Name() : std::string();
}

// A transition takes precedence over the entry it leads to; the index and count getters follow the
// same rule.
TXAnimationCycles* TXAnimationController::GetActiveCycles() const {
  return FTransition ? FTransition.Get() : FCycles.Get();
}
int32_t TXAnimationController::GetActiveIndex() const { return FTransition ? TransitionIndex : Index; }
int32_t TXAnimationController::GetActiveCount() const { return FTransition ? TransitionCount : Count; }

void TXAnimationController::RunState(const std::string& name) {
  // Passes a copy, because name may refer to a field of this controller or of an item that the
  // state changes or destroys.
  if (FOwner && !name.empty()) FOwner->ExecuteState(std::string(name));
}

bool TXAnimationController::RandomChoice(TXAnimationControllerSwitchAnimation choice, const TXAnimationCycles* entry,
                                         TXAnimationCyclesOption option) const {
  // acsaRandom forces a random choice, acsaDefault leaves it to the entry's option, and other
  // values mean no random choice.
  return (choice == acsaDefault && entry && entry->HasOption(option)) || choice == acsaRandom;
}

// Carries out an item's side action at once; animation items do nothing here and are started by
// StartItem. Without a track point the track actions are skipped.
void TXAnimationController::ExecuteAction(TXAnimationCycleItem* item) {
  if (!item || !FOwner) return;
  switch (item->GetAction()) {
    case actAnimation:
      break;
    case actTrackPoint:
    case actTrackPointPreset: {
      TXTrackPoint* tp = FOwner->GetTrackPoint();
      if (!tp) break;
      tp->AnimationNameMove.clear();
      tp->AnimationNameStand.clear();
      tp->SetMoveStep(item->TrackPointMoveStep);
      tp->TurnStep = item->TrackPointTurnStep;
      if (item->GetAction() == actTrackPoint) {
        tp->SetMovementMode(item->TrackPointMode);
        tp->AnimationNameStand = item->TrackPointIdleName;
        // A plain track point action takes its mode from the item and detaches the preset, while
        // the preset action below sets the preset and the mode mmDoTrackOnce.
        tp->SetCurrentPreset(nullptr);
      } else {
        tp->AnimationNameStand = item->TrackPointIdleName;
        tp->SetNewPreset(item->GetTrackPointPreset());
        tp->SetMovementMode(mmDoTrackOnce);
      }
      break;
    }
    case actExecuteState:
      // Nothing may read item after this call, since the state may have destroyed it.
      RunState(item->ExecuteStateName);
      break;
  }
}

// Returns the first animation item at or after index and runs the actions it passes on the way.
// For the items animation, state, animation and index 1 it runs the state and returns 2. If no
// animation follows, the result is the item count, which callers take as the end of the entry.
int32_t TXAnimationController::AdvanceToAnimation(TXAnimationCycles* entry, int32_t index) {
  // The entry may be dropped by a state that an action runs; its items are re-read every pass.
  const TComponentRef<TXAnimationCycles> watch(entry);
  index = std::max(index, 0);
  while (watch && index < watch->GetCount()) {
    TXAnimationCycleItem* item = watch->GetItem(index);
    if (item->GetAction() == actAnimation) return index;
    ExecuteAction(item);
    ++index;
  }
  return watch ? watch->GetCount() : index;
}

// Without a current entry the index is stored as given. Otherwise actions may run here, so callers
// must test FCycles again afterwards.
void TXAnimationController::SetItemIndex(int32_t index) {
  if (!FCycles) {
    Index = index;
    return;
  }
  Index = AdvanceToAnimation(FCycles.Get(), index);
}

void TXAnimationController::SetTransitionIndex(int32_t index) {
  if (!FTransition) {
    TransitionIndex = index;
    return;
  }
  TransitionIndex = AdvanceToAnimation(FTransition.Get(), index);
}

// Runs the actions a sequence would still have reached when it is left early. ExecuteAction
// ignores the animation items among them; acoSkipActions turns this off.
void TXAnimationController::RunRemainingActions(TXAnimationCycles* entry, int32_t from) {
  if (!entry || entry->HasOption(acoSkipActions)) return;
  const TComponentRef<TXAnimationCycles> watch(entry);
  for (int32_t i = std::max(from, 0); watch && i < watch->GetCount(); ++i) ExecuteAction(watch->GetItem(i));
}

void TXAnimationController::FinishCycles() {
  TXAnimationCycles* old = FCycles.Get();
  const int32_t from = Index;
  // The entry is detached before its actions run, so a state that calls the controller finds no
  // current entry and cannot finish the same one twice.
  FCycles = nullptr;
  Index = 0;
  RunRemainingActions(old, from);
}

void TXAnimationController::FinishTransition() {
  // A pending animation lapses with the transition. The rest follows FinishCycles: detach first,
  // then run the remaining actions.
  PendingFrameAnimation = -1;
  TXAnimationCycles* old = FTransition.Get();
  const int32_t from = TransitionIndex;
  FTransition = nullptr;
  TransitionIndex = 0;
  RunRemainingActions(old, from);
}

// Follows cycles lists to an ordinary entry by picking a random item at each level and looking up
// the entry it names. Ordinary entries and null come back unchanged; an empty list or an unknown
// name gives null.
TXAnimationCycles* TXAnimationController::ResolveCyclesList(TXAnimationCycles* entry) const {
  const TXAnimationCycles* first = entry;
  for (int depth = 0; entry && entry->GetCyclesList(); ++depth) {
    if (depth >= cMaxCyclesListDepth) {
      DebugLogError("TXAnimationController.ResolveCyclesList: the entries that \"" + first->Name() +
                    "\" names name each other without end");
      return nullptr;
    }
    const TXAnimationCyclesList* list = entry->List;
    if (!list || entry->GetCount() == 0) return nullptr;
    // Subtracting 0.1 and truncating keeps the index within the items: with three items the
    // product is below 2.9, so b is 0, 1 or 2.
    const auto b = int32_t(std::trunc((double(entry->GetCount()) - 0.1) * double(AnimationRandom())));
    const TXAnimationCycleItem* item = entry->GetItem(b);
    entry = item ? list->FindCycles(item->GetAnimationName()) : nullptr;
  }
  return entry;
}

void TXAnimationController::StartItem(TXAnimationCycleItem* item, bool randomFrame, bool stopBlendFirst,
                                      bool usePending) {
  if (!FOwner) return;
  // A pending animation replaces the item's own for one start and plays without a random frame; it
  // is reset before use so that it cannot apply twice.
  if (usePending && PendingFrameAnimation >= 0) {
    const int32_t index = PendingFrameAnimation;
    PendingFrameAnimation = -1;
    FOwner->SetFrameAnimationIndex(index, false, stopBlendFirst);
    return;
  }
  if (!item) return;
  // Looked up by name at every start, so the stored index matches the actor's present animations.
  item->AnimationIndex = FOwner->IndexOfAnimation(item->GetAnimationName());
  FOwner->SetFrameAnimationIndex(item->AnimationIndex, randomFrame, stopBlendFirst);
}

void TXAnimationController::SwitchToCycles(TXAnimationCycles* entry, TXAnimationControllerSwitchAnimation randomCycle,
                                           TXAnimationControllerSwitchAnimation randomFrame) {
  entry = ResolveCyclesList(entry);
  // Switching to the entry that is already current lets it play on without a restart. The test
  // follows the resolution, so a cycles list may pick the current entry and also change nothing.
  if (entry == FCycles.Get()) return;
  FinishTransition();
  FinishCycles();
  FCycles = entry;
  if (!FCycles) return;
  // Must precede StartEntry, which reads the bit for the first item; Step reads it again when a
  // transition ends.
  SetRandomFrameBit(RandomChoice(randomFrame, entry, acoRandomFrame));
  StartEntry(randomCycle);
}

// Runs the entry's own action, chooses the first item and starts it. FCycles is tested after each
// of the first two steps, because an action may run a state that switches or clears it.
void TXAnimationController::StartEntry(TXAnimationControllerSwitchAnimation randomCycle) {
  ExecuteAction(FCycles.Get());
  if (!FCycles) return;
  if (RandomChoice(randomCycle, FCycles.Get(), acoRandomCycle))
    SetItemIndex(FCycles->PickRandomItem(Count));
  else {
    Count = 1;
    SetItemIndex(0);
  }
  if (!FCycles) return;
  if (TXAnimationCycleItem* item = FCycles->GetItem(Index)) {
    StartItem(item, GetRandomFrame(), true, true);
    RunState(OnStateStartCyclesReached);
  } else
    FinishCycles();
}

// Puts a transition in front of the current entry without touching FCycles, Index or Count; Step
// returns to them when it ends. Unlike SwitchToCycles, it restarts an entry that is already
// playing, and a null entry just ends the current transition.
void TXAnimationController::SwitchToFBCycles(TXAnimationCycles* entry, TXAnimationControllerSwitchAnimation randomCycle,
                                             TXAnimationControllerSwitchAnimation randomFrame) {
  entry = ResolveCyclesList(entry);
  FinishTransition();
  FTransition = entry;
  if (!FTransition) return;
  ExecuteAction(entry);
  if (!FTransition) return;
  if (RandomChoice(randomCycle, FTransition.Get(), acoRandomCycle))
    SetTransitionIndex(FTransition->PickRandomItem(TransitionCount));
  else {
    TransitionCount = 1;
    SetTransitionIndex(0);
  }
  if (!FTransition) return;
  if (TXAnimationCycleItem* item = FTransition->GetItem(TransitionIndex)) {
    StartItem(item, RandomChoice(randomFrame, FTransition.Get(), acoRandomFrame), true, true);
    RunState(OnStateStartCyclesReached);
  } else
    FinishTransition();
}

void TXAnimationController::SwitchToTreeCycles(TXAnimationCycles* entry,
                                               TXAnimationControllerSwitchAnimation randomCycle,
                                               TXAnimationControllerSwitchAnimation randomFrame,
                                               TXAnimationControllerSwitchAnimation randomTransitionCycle,
                                               TXAnimationControllerSwitchAnimation randomTransitionFrame) {
  entry = ResolveCyclesList(entry);
  TXAnimationCycles* old = FCycles.Get();
  if (entry == old) return;
  // Read before the old entry is finished, since a state run by its remaining actions may destroy
  // it.
  const int32_t oldColumn = old ? old->Column : -1;
  FinishTransition();
  FinishCycles();
  FCycles = entry;
  if (!FCycles) return;
  const TXAnimationCyclesList* list = GetCyclesList();
  // The table is asked for the cell from the old column to the new one. Without an old entry, with
  // equal columns or with an empty cell there is no transition, and the new entry starts at once.
  FTransition = oldColumn >= 0 && oldColumn != entry->Column && list
                    ? ResolveCyclesList(list->GetTransition(oldColumn, entry->Column))
                    : nullptr;
  SetRandomFrameBit(RandomChoice(randomFrame, entry, acoRandomFrame));
  if (FTransition) {
    ExecuteAction(FTransition.Get());
    if (FTransition) {
      if (RandomChoice(randomTransitionCycle, FTransition.Get(), acoRandomCycle))
        SetTransitionIndex(FTransition->PickRandomItem(TransitionCount));
      else {
        TransitionCount = 1;
        SetTransitionIndex(0);
      }
    }
    TXAnimationCycleItem* item = FTransition ? FTransition->GetItem(TransitionIndex) : nullptr;
    if (item && FCycles) {
      // Index is set directly instead of through SetItemIndex, so the target entry's actions do
      // not run yet. Step runs them when the transition ends.
      if (RandomChoice(randomCycle, FCycles.Get(), acoRandomCycle))
        Index = FCycles->PickRandomItem(Count);
      else {
        Index = 0;
        Count = 1;
      }
      StartItem(item, RandomChoice(randomTransitionFrame, FTransition.Get(), acoRandomFrame), true, true);
      RunState(OnStateStartCyclesReached);
      return;
    }
  }
  // Reached when there is no transition or it has no item to play.
  if (FCycles) StartEntry(randomCycle);
}

void TXAnimationController::SwitchToAnimationCycles(const std::string& name,
                                                    TXAnimationControllerSwitchAnimation randomCycle,
                                                    TXAnimationControllerSwitchAnimation randomFrame) {
  const TXAnimationCyclesList* list = GetCyclesList();
  // An unknown name passes null, which ends the current transition and entry if an entry is
  // current.
  SwitchToCycles(list ? list->FindCycles(name) : nullptr, randomCycle, randomFrame);
}

void TXAnimationController::SwitchToTreeAnimationCycles(const std::string& name,
                                                        TXAnimationControllerSwitchAnimation randomCycle,
                                                        TXAnimationControllerSwitchAnimation randomFrame,
                                                        TXAnimationControllerSwitchAnimation randomTransitionCycle,
                                                        TXAnimationControllerSwitchAnimation randomTransitionFrame) {
  const TXAnimationCyclesList* list = GetCyclesList();
  SwitchToTreeCycles(list ? list->FindCycles(name) : nullptr, randomCycle, randomFrame, randomTransitionCycle,
                     randomTransitionFrame);
}

void TXAnimationController::SwitchToFBAnimationCycles(const std::string& name,
                                                      TXAnimationControllerSwitchAnimation randomCycle,
                                                      TXAnimationControllerSwitchAnimation randomFrame) {
  const TXAnimationCyclesList* list = GetCyclesList();
  SwitchToFBCycles(list ? list->FindCycles(name) : nullptr, randomCycle, randomFrame);
}

void TXAnimationController::SwitchToFrameAnimation(const std::string& name, bool randomFrame, bool stopBlendFirst) {
  SwitchToFrameAnimationIndex(FOwner ? FOwner->IndexOfAnimation(name) : -1, randomFrame, stopBlendFirst);
}

// Ends the transition and the entry first, so later steps have no sequence to continue;
// SetFrameAnimationIndex changes the shown animation and leaves the sequence in place.
void TXAnimationController::SwitchToFrameAnimationIndex(int32_t index, bool randomFrame, bool stopBlendFirst) {
  FinishTransition();
  FinishCycles();
  if (FOwner) FOwner->SetFrameAnimationIndex(index, randomFrame, stopBlendFirst);
}

void TXAnimationController::SetFrameAnimation(const std::string& name, bool randomFrame, bool stopBlendFirst) {
  if (FOwner) FOwner->SetFrameAnimationIndex(FOwner->IndexOfAnimation(name), randomFrame, stopBlendFirst);
}

void TXAnimationController::SetFrameAnimationIndex(int32_t index, bool randomFrame, bool stopBlendFirst) {
  if (FOwner) FOwner->SetFrameAnimationIndex(index, randomFrame, stopBlendFirst);
}

void TXAnimationController::SetFBFrameAnimation(const std::string& name) {
  // Held for the next StartItem that accepts a pending animation. FinishTransition clears it, so
  // it does not outlive a change of transition.
  PendingFrameAnimation = FOwner ? FOwner->IndexOfAnimation(name) : -1;
}

// Moves the sequence on by one finished animation. A transition is served first and uses up the
// whole step; otherwise the current entry counts a repetition, goes to its next item, or wraps or
// stops at its end.
void TXAnimationController::Step() {
  if (!GetEnabled() || FMode == acmNone) return;
  TXLODProxyActor* proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
  if (FTransition) {
    if (TXAnimationCycleItem* item = FTransition->GetItem(TransitionIndex)) {
      ++TransitionCount;
      // The count starts at 1 for the first playing. With NumberCycle 3 it goes to 2 and 3 for the
      // repeats, and at 4 the next item follows; 0 and 1 both play once.
      if (TransitionCount > item->GetNumberCycle()) {
        TransitionCount = 1;
        SetTransitionIndex(TransitionIndex + 1);
      }
    }
    if (!FTransition || TransitionIndex >= FTransition->GetCount()) {
      FinishTransition();
      RunState(OnStateFBEndCyclesReached);
      if (FCycles) {
        ExecuteAction(FCycles.Get());
        // Index was chosen earlier without running the actions in front of it; setting it again
        // runs them and settles on an animation item.
        if (FCycles) SetItemIndex(Index);
        if (FCycles) {
          if (TXAnimationCycleItem* next = FCycles->GetItem(Index))
            StartItem(next, GetRandomFrame(), false, false);
          else
            FinishCycles();
        }
      }
      // Fetched again because the states and actions above may have changed the actor's proxy.
      proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
      if (proxy && proxy->IsMaster()) proxy->PushState();
    } else
      StartItem(FTransition->GetItem(TransitionIndex), false, false, false);
    return;
  }
  if (!FCycles) return;
  // Kept so that acmPlayOnce can return to the item that was playing, after SetItemIndex has moved
  // past the end.
  const int32_t s = Index;
  if (TXAnimationCycleItem* item = FCycles->GetItem(Index)) {
    ++Count;
    if (Count > item->GetNumberCycle()) {
      Count = 1;
      SetItemIndex(Index + 1);
    }
  }
  if (!FCycles) return;
  if (Index >= FCycles->GetCount()) {
    // Runs before the mode is tested, so a state can still change the mode or the entry for what
    // follows.
    RunState(OnStateEndCyclesReached);
    if (FMode == acmPlayOnce) {
      SetMode(acmNone);
      // Leaves the index on the last item played and the proxy on its end frame, so the final pose
      // stays.
      Index = s;
      proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
      if (proxy) {
        proxy->CurrentFrame = proxy->EndFrame;
        if (proxy->IsMaster()) proxy->PushState();
      }
      return;
    }
    if (!FCycles) return;
    // Wrapping goes through SetItemIndex, so actions in front of the first animation run again on
    // each round.
    SetItemIndex(0);
    if (!FCycles) return;
  }
  TXAnimationCycleItem* item = FCycles->GetItem(Index);
  // An entry that holds nothing but actions has no item here even after wrapping.
  if (!item) return;
  const int32_t index = FOwner ? FOwner->IndexOfAnimation(item->GetAnimationName()) : -1;
  proxy = FOwner ? FOwner->GetProxyActor() : nullptr;
  // An animation the proxy already shows is not started again, so repeats of an item run on
  // without a new start.
  if (!proxy || proxy->AnimationIndex != index) StartItem(item, false, false, false);
  // Signals a new round. Count is 1 just after an item change, so repeats of the first item do not
  // fire it, and neither does an entry whose first item is an action.
  if (Count == 1 && Index == 0) RunState(OnStateStartCyclesReached);
}

// Copies the position and settings without starting an animation or running a state. The owner,
// the hook and a pending animation of this controller are left as they were.
void TXAnimationController::Assign(const TXAnimationController* source) {
  if (!source || source == this) return;
  Options = source->Options;
  FCyclesList = source->FCyclesList.Get();
  FCycles = source->FCycles.Get();
  Index = source->Index;
  Count = source->Count;
  FMode = source->FMode;
  OnStateEndCyclesReached = source->OnStateEndCyclesReached;
  OnStateStartCyclesReached = source->OnStateStartCyclesReached;
  OnStateFBEndCyclesReached = source->OnStateFBEndCyclesReached;
  FTransition = source->FTransition.Get();
  TransitionIndex = source->TransitionIndex;
  TransitionCount = source->TransitionCount;
}

// The order and types of the fields must match LoadFromStream. The second cycles name and the two
// closing zeros are fixed parts of the record that the reader passes over.
void TXAnimationController::SaveToStream(TStream* stream) const {
  if (!stream) return;
  TXPropertyWriter w(*stream);
  w.String(GetCyclesName());
  w.Int(Index);
  w.Int(Count);
  w.String(GetCyclesName());
  w.Byte(Options);
  w.Byte(FMode);
  w.String(OnStateEndCyclesReached);
  w.String(OnStateStartCyclesReached);
  w.String(GetTransitionName());
  w.Int(TransitionIndex);
  w.Int(TransitionCount);
  w.String(OnStateFBEndCyclesReached);
  w.Int(0);
  w.Int(0);
}

void TXAnimationController::LoadFromStream(TStream* stream) {
  if (!stream) return;
  // The whole record is checked before anything is switched: a damaged one changes nothing.
  TXPropertyReader r(*stream);
  const std::string cycles = r.String();
  const int32_t index = r.Int();
  const int32_t count = r.Int();
  r.SkipString();
  const uint8_t options = r.Byte();
  const auto mode = TXAnimationCyclesMode(r.Ordinal(std::size(cXAnimationCyclesModeNames)));
  std::string endState = r.String();
  std::string startState = r.String();
  const std::string transition = r.String();
  const int32_t transitionIndex = r.Int();
  const int32_t transitionCount = r.Int();
  std::string fbEndState = r.String();
  (void)r.Int();
  (void)r.Int();
  r.Finish("animation controller");

  // Switching comes before the stored values are set, because it chooses its own index and count.
  // The states and actions of the entries run during it as in a normal switch.
  if (GetCyclesList()) SwitchToAnimationCycles(cycles, acsaDefault, acsaDefault);
  Index = index;
  Count = count;
  Options = options;
  FMode = mode;
  OnStateEndCyclesReached = std::move(endState);
  OnStateStartCyclesReached = std::move(startState);
  // Restores the transition on top of the entry; its index and count are overwritten afterwards
  // for the same reason. An empty or unknown name leaves no transition.
  if (GetCyclesList()) SwitchToFBAnimationCycles(transition, acsaDefault, acsaDefault);
  TransitionIndex = transitionIndex;
  TransitionCount = transitionCount;
  OnStateFBEndCyclesReached = std::move(fbEndState);
}

}  // namespace kvr
