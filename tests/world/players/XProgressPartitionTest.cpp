#include <gtest/gtest.h>

#include <memory>

#include "tests/world/players/PlayersFixture.h"
#include "world/objects/XGameObject.h"

namespace kvr {
namespace {

using test::TTestObject;
using test::TWorld;

// The framework's section function: notes the player's handle and the interval it was given, and
// gives the section a new interval.
constexpr const char* cFramework =
    "procedure OnSection(player: Integer; var interval: Integer); begin PlayersTestNote(player); "
    "PlayersTestNote(interval); interval := 2000; end;\r\n"
    "procedure OnOther(player: Integer; var interval: Integer); begin end;";

void CompileFramework() {
  test::RegisterPlayersTestNatives();
  TXDMScript* m = GetDMScript();
  m->SetFrameworkCode(cFramework);
  m->CompileFramework(true, true, false, false);
  ASSERT_FALSE(m->HasErrors) << m->Errors[0];
}

// Which objects (by registration index) the step advanced.
std::vector<int32_t> AdvancedIn(const std::vector<TTestObject*>& objects, std::vector<int32_t>& before) {
  std::vector<int32_t> now;
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i]->Advanced != before[i]) now.push_back(int32_t(i));
  for (size_t i = 0; i < objects.size(); ++i) before[i] = objects[i]->Advanced;
  return now;
}

TEST(ProgressPartition, LargeSectionCyclesInBatchesFromTheEnd) {
  CompileFramework();
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  p->SetResort(false);
  std::vector<TTestObject*> objects;
  for (int i = 0; i < 2500; ++i) objects.push_back(w.Object(p));
  TXProgressSection* section = p->Partition().FindSection(1000);
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(section->ObjectCount(), 2500);
  section->SetOnReachedName("OnSection");
  test::ScriptNotes().clear();

  std::vector<int32_t> before(objects.size(), 0);
  int steps = 0;
  while (AdvancedIn(objects, before).empty() && steps < 100) {
    w.Step(0.02);
    ++steps;
    if (objects.back()->Advanced) break;
  }
  // The first batch: the step in which the accumulator passed 1.0, objects 2499 down to 1500.
  EXPECT_GE(steps, 50);
  EXPECT_LE(steps, 51);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(objects[size_t(i)]->Advanced, i >= 1500 ? 1 : 0) << i;
  EXPECT_NEAR(objects[2499]->Times[0].deltaTime, 0.02 * steps, 1e-9);
  EXPECT_EQ(section->Pending, 1500);
  EXPECT_TRUE(test::ScriptNotes().empty());
  w.Step(0.02);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(objects[size_t(i)]->Advanced, i >= 500 ? 1 : 0) << i;
  EXPECT_NEAR(objects[1499]->Times[0].deltaTime, 0.02, 1e-9);
  EXPECT_TRUE(test::ScriptNotes().empty());
  w.Step(0.02);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(objects[size_t(i)]->Advanced, 1) << i;
  EXPECT_NEAR(objects[0]->Times[0].deltaTime, 0.02, 1e-9);
  EXPECT_EQ(objects[0]->Times[0].newTime, w.Time);
  // The cycle is complete: the section's function ran once with the player's handle and its
  // interval, and its var parameter set the interval.
  EXPECT_EQ(test::ScriptNotes(), (std::vector<int32_t>{p->ScriptHandle(), 1000}));
  EXPECT_EQ(section->Interval, 2000);
  EXPECT_EQ(section->Pending, 0);
}

// A batch walks its list from the end and starts the loads of the objects a few places ahead, one
// stage per place, so that every object has had all its stages when its step comes; objects that
// state code frees during the batch are never touched again, and a section of objects that do not
// prefetch makes no such call at all.
TEST(ProgressPartition, ABatchPrefetchesTheListedObjectsAheadOfItsSteps) {
  constexpr int32_t stages = TXGameObject::cMovePrefetchStages;
  using TLog = std::vector<std::pair<const TTestObject*, int32_t>>;
  TLog& log = TTestObject::Log();
  for (const bool freeSome : {false, true}) {
    SCOPED_TRACE(freeSome ? "three objects freed by a step" : "no object freed");
    TWorld w(1, 1);
    TXPlayer* p = w.P(0);
    p->SetResort(false);
    // Another section, whose objects do not prefetch.
    std::vector<TTestObject*> plain;
    for (int i = 0; i < 4; ++i) plain.push_back(w.Object(p, 500));
    std::vector<TTestObject*> objects;
    for (int i = 0; i < 20; ++i) objects.push_back(w.Object(p, 1000, true));
    std::vector<const TTestObject*> freed;
    if (freeSome)
      objects[12]->OnProgress = [&](TTestObject&) {
        if (!freed.empty()) return;  // the shifted list brings the object round again
        for (int k : {9, 10, 11}) {
          freed.push_back(objects[size_t(k)]);
          delete objects[size_t(k)];
          objects[size_t(k)] = nullptr;
        }
      };
    log.clear();
    for (int steps = 0; steps < 100 && objects[0]->Advanced == 0; ++steps) w.Step(0.02);
    ASSERT_EQ(objects[0]->Advanced, 1);
    for (const TTestObject* o : plain) {
      EXPECT_GT(o->Advanced, 0);
      for (const auto& entry : log) EXPECT_NE(entry.first, o);
    }
    // Per object: the stages it got in order, and whether its step came after all of them.
    for (size_t k = 0; k < objects.size(); ++k) {
      if (!objects[k]) continue;
      std::vector<int32_t> got;
      bool steppedAfterAll = false;
      for (const auto& [object, entry] : log)
        if (object == objects[k]) {
          if (entry >= 0) got.push_back(entry);
          else if (entry == TTestObject::cAdvancedEntry && got.size() == size_t(std::min<int32_t>(stages, 19 - int32_t(k)))) steppedAfterAll = true;
        }
      if (freeSome && k > 8) continue;  // the erased entries shifted these in the list
      std::vector<int32_t> expected;
      for (int32_t s = std::max<int32_t>(0, stages - (19 - int32_t(k))); s < stages; ++s) expected.push_back(s);
      EXPECT_EQ(got, expected) << k;
      EXPECT_TRUE(steppedAfterAll) << k;
    }
    // Nothing is touched after it is freed.
    for (const TTestObject* gone : freed) {
      bool after = false;
      for (const auto& [object, entry] : log) {
        if (object != gone) continue;
        EXPECT_FALSE(after) << "an entry after the object was freed";
        if (entry == TTestObject::cFreedEntry) after = true;
      }
      EXPECT_TRUE(after);
    }
    for (TTestObject* o : objects) delete o;
    for (TTestObject* o : plain) delete o;
  }
}

TEST(ProgressPartition, SectionsThatNeverAdvance) {
  // Objects whose machine does not progress sit in the interval-0 section.
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  auto* idle = new TTestObject(1000, smpoNever);
  idle->Player = p;
  p->RegisterGameObject(idle);
  auto* inactive = new TTestObject(1000, smpoActive);
  inactive->Player = p;
  p->RegisterGameObject(inactive);
  EXPECT_EQ(ObjectProgressInterval(idle), 0);
  EXPECT_EQ(ObjectProgressInterval(inactive), 0);
  inactive->Property.Active = true;
  EXPECT_EQ(ObjectProgressInterval(inactive), 1000);
  inactive->Property.Active = false;
  EXPECT_EQ(idle->ProgressSection->Interval, 0);
  for (int i = 0; i < 10; ++i) w.Step(1.0);
  EXPECT_EQ(idle->Advanced + inactive->Advanced, 0);

  // AutoClear with an interval of 0: nothing of the player advances.
  TTestObject* active = w.Object(p, 100);
  p->SetProgressSectionAutoClearInterval(0);
  for (int i = 0; i < 10; ++i) w.Step(1.0);
  EXPECT_EQ(active->Advanced, 0);
  p->SetProgressSectionAutoClear(false);
  w.Step(1.0);
  EXPECT_EQ(active->Advanced, 1);
}

TEST(ProgressPartition, AutoClearRemovesEmptySectionsOncePerInterval) {
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  p->SetProgressSectionAutoClearInterval(1000);
  TTestObject* object = w.Object(p, 200);
  w.Object(p, 300);
  p->DeleteGameObject(object);
  EXPECT_EQ(p->Partition().SectionCount(), 2);  // not removed before the next auto clear
  w.Step(0.6);
  EXPECT_EQ(p->Partition().SectionCount(), 2);
  w.Step(0.6);
  EXPECT_EQ(p->Partition().SectionCount(), 1);
  EXPECT_EQ(p->Partition().ClearAccumulator, 0.0f);
  EXPECT_EQ(p->Partition().GetSection(0)->Interval, 300);
}

TEST(ProgressPartition, ResortMovesOnlyTheFirstRunningSection) {
  TWorld w(1, 1);
  TXPlayer* p = w.P(0);
  TTestObject* fast = w.Object(p, 100);
  TTestObject* slow = w.Object(p, 1000);
  TXProgressSection* slowSection = slow->ProgressSection;
  fast->Property.Interval = 300;
  slow->Property.Interval = 400;
  p->SetResort(true);
  w.Step(0.15);  // only the 100 ms section runs a batch
  EXPECT_FALSE(p->GetResort());
  EXPECT_EQ(fast->ProgressSection->Interval, 300);
  EXPECT_EQ(fast->Advanced, 1);
  EXPECT_EQ(slow->ProgressSection, slowSection);
  EXPECT_EQ(slowSection->Interval, 1000);
  EXPECT_EQ(slow->Advanced, 0);
}

TEST(ProgressPartition, SectionListOperations) {
  TXProgressPartition partition(nullptr);
  TXProgressSection* a = partition.AddSection(100);
  TXProgressSection* b = partition.AddSection(100);
  EXPECT_NE(a, b);
  EXPECT_EQ(partition.FindSection(100), a);
  EXPECT_EQ(partition.IndexOfSection(100), 0);
  EXPECT_EQ(partition.GetOrAddSectionIndex(250), 2);
  EXPECT_EQ(partition.IndexOfSection(7), -1);
  EXPECT_EQ(partition.GetSection(3), nullptr);
  partition.DeleteSection(9);
  partition.DeleteSection(0);
  EXPECT_EQ(partition.FindSection(100), b);
  TTestObject object;
  EXPECT_EQ(partition.AddObject(&object), 0);
  EXPECT_EQ(partition.AddObject(&object), 0);  // listed once
  EXPECT_EQ(object.ProgressSection->Interval, 1000);
  // Filed again into the same section, the object stays a single member (a second entry would outlive it).
  EXPECT_EQ(object.ProgressSection->ObjectCount(), 1);
  partition.RemoveEmptySections();
  EXPECT_EQ(partition.SectionCount(), 1);
  partition.Clear();
  EXPECT_EQ(partition.ObjectCount(), 0);
  EXPECT_EQ(object.ProgressSection, nullptr);
}

TEST(ProgressPartition, SectionFunctionsAcrossARecompile) {
  CompileFramework();
  TWorld w(2, 1);
  TXPlayer* p = w.P(0);
  p->Partition().AddSection(100)->SetOnReachedName("OnSection");
  p->Partition().AddSection(200);
  p->Partition().GetSection(1)->SetOnReachedName("NoSuchFunction");
  EXPECT_EQ(p->Partition().GetSection(1)->GetOnReachedName(), "");
  TXProgressSection* other = w.P(1)->Partition().AddSection(100);
  other->SetOnReachedName("OnOther");
  EXPECT_EQ(p->ScriptFunctions().size(), 2u);

  w.Players.SaveSectionFunctions();
  CompileFramework();
  // The old function records are invalid now; the names are bound anew.
  w.P(1)->Partition().AddSection(300);  // this player's count no longer matches
  other->OnReached().Function = nullptr;
  w.Players.RestoreSectionFunctions();
  EXPECT_EQ(p->Partition().GetSection(0)->OnReached().Function, GetDMScript()->FindFunction("OnSection"));
  EXPECT_EQ(p->Partition().GetSection(1)->OnReached().Function, nullptr);
  EXPECT_EQ(other->OnReached().Function, nullptr);  // the mismatched names were dropped
  w.Players.RestoreSectionFunctions();              // nothing saved any more
  EXPECT_EQ(other->OnReached().Function, nullptr);
}

// The script manager's own bracket around a framework compile reaches the sections through the
// players: an uncompile drops the functions and keeps the names, the compile binds them again.
TEST(ProgressPartition, TheScriptManagerDropsAndRebindsSectionFunctions) {
  CompileFramework();
  TWorld w(1, 1);
  TXProgressSection* section = w.P(0)->Partition().AddSection(100);
  section->SetOnReachedName("OnSection");
  const TXPlayersFunctionNames names = SaveScriptFunctionNames(w.Players);
  DropScriptFunctions(w.Players);
  EXPECT_EQ(section->OnReached().Function, nullptr);
  EXPECT_EQ(section->GetOnReachedName(), "OnSection");
  test::ScriptNotes().clear();
  section->CallOnReached();
  EXPECT_TRUE(test::ScriptNotes().empty());
  CompileFramework();
  EXPECT_TRUE(RestoreScriptFunctionNames(w.Players, names, *GetDMScript()));
  EXPECT_EQ(section->OnReached().Function, GetDMScript()->FindFunction("OnSection"));
}

}  // namespace
}  // namespace kvr
