// The movement and animation files of a resource set and the animation controller's record inside
// game object records: the track point library, a cycles list (both structured text) and the
// controller record, chosen by the first byte. What loads must save and load back to the same form
// (a cycles list to the same entries); a loaded list is then played for a few animation ends, its
// CyclesList entries resolved.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "world/objects/XAnimation.h"
#include "world/objects/XObjectLinks.h"
#include "world/objects/XTrackPoint.h"
#include "world/objects/XTrackPointPreset.h"

namespace {

// A played object with nothing around it.
class TPlayed : public kvr::TXTrackPointOwner {
 public:
  std::string GetDescription() const override { return "fuzz"; }
  kvr::TXTrackPoint* GetTrackPoint() const override { return nullptr; }
  kvr::TXGroupLink* GetGroupLink() const override { return nullptr; }
  kvr::TAffineVector GetWorldPosition() const override { return {0, 0, 0}; }
  kvr::TAffineVector LocalToWorld(const kvr::TAffineVector& p) const override { return p; }
  kvr::TAffineVector GetTransformedVirtualDirection() override { return {1, 0, 0}; }
  kvr::TXRelativeQuarter RelativeQuarterToPoint(const kvr::TAffineVector&, float) override { return kvr::rqFront; }
  double GetLastProgressTime() const override { return 0; }
  kvr::TXStateMachine* GetStateMachine() const override { return nullptr; }
  bool ExecuteState(const std::string&) override { return true; }
  void ExecuteStateByIndex(int32_t) override {}
  kvr::TXLODProxyActor* GetProxyActor() const override { return nullptr; }
  void SetFrameAnimation(const std::string&, bool, bool) override {}
  void SetFrameAnimationIndex(int32_t, bool, bool) override {}
  void RecordTrackProgress() override {}
  kvr::TXAnimationController* GetAnimationController() const override { return Controller; }
  kvr::TXAnimationController* Controller = nullptr;
};

void FillSample(kvr::TXAnimationCyclesList& list) {
  kvr::TXAnimationCycles* idle = list.ForceCycles("", "idle");
  idle->AddItem()->SetNumberCycle(2);
  kvr::TXAnimationCycleItem* act = idle->AddItem();
  act->SetAction(kvr::actExecuteState);
  act->ExecuteStateName = "Look";
  kvr::TXAnimationCycles* walk = list.ForceCycles("idle", "walk");
  walk->AddItem()->SetAnimationName("step");
  walk->SetAction(kvr::actTrackPoint);
  walk->TrackPointMode = kvr::mmDoTrackOnce;
  kvr::TXAnimationCycles* any = list.ForceCycles("", "any");
  any->AddItem()->SetAnimationName("idle");
  any->AddItem()->SetAnimationName("any");
  any->SetCyclesList(true);
}

std::string SavedRecord(const kvr::TXAnimationController& c) {
  kvr::TMemoryStream s;
  c.SaveToStream(&s);
  return std::string(s.View());
}

// The entries of a saved cycles list, sorted. A list writes its entries row by row, and reading
// makes the rows in the order the entries first name them; an entry that owns a row but is not
// written itself (it has no items) can so move rows, and the same entries come back in another
// order.
std::vector<std::string> SavedEntries(std::string_view text) {
  static constexpr std::string_view cEntry = "\r\n   [*] : struct.begin";
  text = text.substr(0, text.rfind("\r\nsection.end"));
  std::vector<std::string> entries;
  for (size_t at = text.find(cEntry); at != std::string_view::npos;) {
    const size_t next = text.find(cEntry, at + cEntry.size());
    entries.emplace_back(text.substr(at, next == std::string_view::npos ? next : next - at));
    at = next;
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void PlayAll(kvr::TXAnimationCyclesList& list) {
  TPlayed played;
  kvr::TXAnimationController c;
  played.Controller = &c;
  c.SetOwner(&played);
  c.SetCyclesList(&list);
  c.SetEnabled(true);
  for (int32_t i = 0; i < list.GetCount() && i < 8; ++i) {
    c.SwitchToTreeCycles(list.GetCycles(i), kvr::acsaRandom, kvr::acsaDefault, kvr::acsaRandom, kvr::acsaDefault);
    for (int k = 0; k < 6; ++k) c.AnimationEnded();
  }
}

}  // namespace

void kvrfuzz::WriteFuzzSeeds(TSeeds& ASeeds) {
  kvr::TXTrackPointLibrary lib;
  kvr::TXTrackPointPreset* p = lib.Add();
  p->SetName("walk");
  p->AddItem()->MoveStep = 2;
  p->AddItem()->MoveStep = 1;
  p->SortItems();
  ASeeds.Add("library", WithSelector(0, lib.SaveToText()));
  kvr::TXAnimationCyclesList list;
  FillSample(list);
  ASeeds.Add("cycles", WithSelector(1, list.SaveToText()));
  kvr::TXAnimationController c;
  c.SetCyclesList(&list);
  c.SwitchToAnimationCycles("idle", kvr::acsaFirst, kvr::acsaFirst);
  c.OnStateEndCyclesReached = "End";
  ASeeds.Add("controller", WithSelector(2, SavedRecord(c)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const kvrfuzz::TSplitInput in = kvrfuzz::SplitSelector(AData, ASize);
  const std::string text(reinterpret_cast<const char*>(in.Data), in.Size);
  switch (in.Selector % 3) {
    case 0: {
      kvr::TXTrackPointLibrary lib;
      lib.LoadFromText(text);
      const std::string saved = lib.SaveToText();
      kvr::TXTrackPointLibrary again;
      again.LoadFromText(saved);
      if (again.SaveToText() != saved) std::abort();
      for (int32_t i = 0; i < lib.GetCount(); ++i)
        for (int32_t k = 0; k + 1 < lib.GetPreset(i)->GetCount(); ++k)
          if (lib.GetPreset(i)->GetItem(k)->MoveStep > lib.GetPreset(i)->GetItem(k + 1)->MoveStep) std::abort();
      break;
    }
    case 1: {
      kvr::TXAnimationCyclesList list;
      list.LoadFromText(text);
      const std::string saved = list.SaveToText();
      kvr::TXAnimationCyclesList again;
      again.LoadFromText(saved);
      if (SavedEntries(again.SaveToText()) != SavedEntries(saved)) std::abort();
      PlayAll(list);
      break;
    }
    default: {
      kvr::TXAnimationCyclesList list;
      FillSample(list);
      TPlayed played;
      kvr::TXAnimationController c;
      played.Controller = &c;
      c.SetOwner(&played);
      c.SetCyclesList(&list);
      auto input = kvrfuzz::InputStream(in.Data, in.Size);
      try {
        c.LoadFromStream(input.get());
      } catch (const kvr::EReadError&) {
        return 0;
      }
      c.SetEnabled(true);
      for (int k = 0; k < 6; ++k) c.AnimationEnded();
      break;
    }
  }
  return 0;
}
