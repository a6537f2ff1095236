// Races and object collections: their files, the name index, categories and copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "script/logic/XStateMachine.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"
#include "world/data/XRaces.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

// Checks races and object collections by storing them, reading them back and comparing the results
// with known values. A race's text holds only file names for its state machines and its
// collection, and a collection's file in turn names one property file per item, so loading a race
// follows that chain. The helpers write these small files and pass race texts through memory
// streams. File names are relative, so a test that uses files first makes a work folder and writes
// the files before anything loads them.
void WriteProperties(const std::string& AFileName, const std::string& ABaseName, const std::string& ACategory) {
  TXProperties p;
  p.MainProperty()->BaseName = ABaseName;
  p.StringProperty()->CategorieName = ACategory;
  ASSERT_TRUE(p.SaveToFile(AFileName));
}

// The states are named S0, S1 and so on. Tests recognise a loaded machine by its number of states,
// because a machine that was not read has none.
void WriteMachine(const std::string& AFileName, int AStates) {
  TXStateMachine m;
  for (int i = 0; i < AStates; ++i) m.NewState()->Name = "S" + std::to_string(i);
  ASSERT_TRUE(m.SaveToFile(AFileName));
}

std::string SaveRaces(const TXRaces& ARaces) {
  TMemoryStream s;
  ARaces.SaveToStream(&s);
  // The stream's bytes carry no closing zero, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

void LoadRaces(TXRaces& ARaces, const std::string& AText) {
  TMemoryStream s;
  s.WriteBuffer(AText.data(), int64_t(AText.size()));
  // Writing leaves the position at the end, so without this step the load would find nothing to
  // read.
  s.SetPosition(0);
  ARaces.LoadFromStream(&s);
}

TEST(XRaces, FileReadsBackKeyByKey) {
  test::TWorkFolder work;
  WriteMachine("g.aix", 2);
  WriteProperties("knight.prop", "Knight", "Foot");
  TKVRParserEx collectionDoc;
  // The collection's file is written directly as a document, so the reading code is checked
  // against a fixed key form and not against its own writer.
  collectionDoc.AddSection(nullptr)->WriteString("ObjectItems.0.PropertiesFileName", "knight.prop");
  ASSERT_TRUE(collectionDoc.SaveToFile("humans.oc"));

  TXStateMachineLibrary library;
  TXRaces races(nullptr, &library);
  TXRace* r = races.Add();
  r->Name = "Humans";
  r->Description = "a\r\nb\r\n";
  r->Priority = 7;
  r->Enabled = true;
  r->Tag = 3;
  r->GlobalStateMachineEnabled = true;
  r->GroupsStateMachineInterval = 250;
  r->SetGlobalStateMachine(library.GetMachine("g.aix"));
  // Only the file name is set and the collection in memory stays empty. The Knight found after
  // loading therefore comes from humans.oc and knight.prop.
  r->ObjectCollection()->FileName = "humans.oc";
  races.Add();  // all defaults
  const std::string text = SaveRaces(races);

  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromText(text));
  ASSERT_EQ(doc.GetCount(), 2);
  const TKVRParserStruct* s = doc.GetSection(1);
  // The first race must write every key, including those left at their defaults, such as
  // GroupsStateMachineEnabled.
  for (const char* key : {"Name", "Description", "Priority", "Enabled", "GlobalStateMachine.LoadFromFile",
                          "GroupsStateMachine.LoadFromFile", "ObjectCollection.LoadFromFile", "GlobalStateMachineEnabled",
                          "GroupsStateMachineEnabled", "GlobalStateMachineInterval", "GroupsStateMachineInterval", "Tag"})
    EXPECT_TRUE(doc.GetSection(0)->PathExists(key)) << key;
  EXPECT_EQ(doc.GetSection(0)->ReadString("Enabled"), "True");
  EXPECT_EQ(s->ReadString("Enabled"), "False");
  EXPECT_EQ(doc.GetSection(0)->ReadString("GroupsStateMachineInterval"), "250");

  TXRaces back(nullptr, &library);
  LoadRaces(back, text);
  ASSERT_EQ(back.Count(), 2);
  const TXRace* b = back.GetRace(0);
  EXPECT_EQ(b->Name, "Humans");
  EXPECT_EQ(b->Description, "a\r\nb\r\n");
  EXPECT_EQ(b->Priority, 7);
  EXPECT_TRUE(b->Enabled);
  EXPECT_EQ(b->Tag, 3);
  EXPECT_TRUE(b->GlobalStateMachineEnabled);
  // Only the global flag was set, so a false here shows that the two similar keys are not mixed
  // up.
  EXPECT_FALSE(b->GroupsStateMachineEnabled);
  EXPECT_EQ(b->GroupsStateMachineInterval, 250);
  EXPECT_EQ(b->GlobalStateMachine()->GetStateCount(), 2);
  EXPECT_EQ(b->GlobalStateMachine()->LibraryMachine(), library.Machine(0));
  ASSERT_EQ(b->CountObjectCollection(), 1);
  EXPECT_EQ(b->ObjectCollection()->FileName, "humans.oc");
  EXPECT_EQ(b->GetObjectBaseName(0), "Knight");
  EXPECT_EQ(back.FindObjectItem("HUMANS", "knight"), b->GetObjectItem(0));
  EXPECT_EQ(back.FindRaceByTag(3), b);
  EXPECT_EQ(back.FindRace("nobody"), nullptr);
  // An item index past the end gives null, while GetRace with a bad index throws.
  EXPECT_EQ(b->GetObjectItem(1), nullptr);
  EXPECT_EQ(b->DisplayName(), "0 - Humans");
}

TEST(XRaces, MissingKeysKeepTheDefaults) {
  TXRaces races(nullptr, nullptr);
  // The text sets only a name, so the values below are the ones a race has from its creation. No
  // machine is named, so a null library is enough.
  LoadRaces(races, "section.begin\nName = Orcs\nsection.end\n");
  ASSERT_EQ(races.Count(), 1);
  const TXRace* r = races.GetRace(0);
  EXPECT_EQ(r->Tag, 0);
  EXPECT_EQ(r->Priority, 100);
  EXPECT_EQ(r->GlobalStateMachineInterval, 500);
  EXPECT_EQ(r->GroupsStateMachineInterval, 500);
  EXPECT_EQ(r->Description, "");
  EXPECT_FALSE(r->Enabled);
  EXPECT_THROW(races.GetRace(1), Exception);
}

TEST(XRaces, OneMachineFileServesTwoRaces) {
  test::TWorkFolder work;
  WriteMachine("shared.aix", 1);
  TXStateMachineLibrary library;
  TXRaces races(nullptr, &library);
  // The second race spells the file name in capitals. The library still recognises it as the
  // machine it holds, so its count stays at 1.
  LoadRaces(races, "section.begin\nName = A\nGlobalStateMachine.LoadFromFile = shared.aix\nsection.end\n"
                   "section.begin\nName = B\nGroupsStateMachine.LoadFromFile = SHARED.aix\nsection.end\n");
  ASSERT_EQ(races.Count(), 2);
  EXPECT_EQ(library.Count(), 1);
  EXPECT_EQ(races.GetRace(0)->GlobalStateMachine()->LibraryMachine(), library.Machine(0));
  EXPECT_EQ(races.GetRace(1)->GroupsStateMachine()->LibraryMachine(), library.Machine(0));
  // Each race has a machine of its own that points back to the library's one through
  // LibraryMachine, so the pointers must differ.
  EXPECT_NE(races.GetRace(0)->GlobalStateMachine(), library.Machine(0)) << "races hold copies";
}

TEST(XRaces, NamesClimbingOutLoadNothing) {
  test::TWorkFolder work;
  std::filesystem::create_directories("a/b");
  WriteMachine("x.aix", 1);
  WriteProperties("p.prop", "Escaped", "");
  TKVRParserEx oc;
  oc.AddSection(nullptr)->WriteString("ObjectItems.0.PropertiesFileName", "../../p.prop");
  ASSERT_TRUE(oc.SaveToFile("a/b/in.oc"));
  ASSERT_TRUE(oc.SaveToFile("x.oc"));
  // Going two folders down makes the ../../ names point at files that do exist. An empty result
  // then means the name was refused and not that the file was absent.
  std::filesystem::current_path("a/b");
  // The capture has to exist before the load, since the refusals are logged while the races are
  // read.
  kvrtest::TLogCapture log;
  TXStateMachineLibrary library;
  TXRaces races(nullptr, &library);
  LoadRaces(races, "section.begin\nGlobalStateMachine.LoadFromFile = ../../x.aix\nObjectCollection.LoadFromFile = ../../x.oc\nsection.end\n"
                   "section.begin\nObjectCollection.LoadFromFile = in.oc\nsection.end\n");
  // The work folder becomes current again before the checks, so a failed ASSERT cannot leave the
  // test standing in a/b.
  std::filesystem::current_path(work.Dir.Path());
  ASSERT_EQ(races.Count(), 2);
  EXPECT_EQ(races.GetRace(0)->GlobalStateMachine()->GetStateCount(), 0);
  EXPECT_EQ(races.GetRace(0)->CountObjectCollection(), 0);
  ASSERT_EQ(races.GetRace(1)->CountObjectCollection(), 1);
  // The collection in.oc lies in the current folder and loads, so its item exists. Only the
  // property file it names is refused, which leaves the base name empty.
  EXPECT_EQ(races.GetRace(1)->GetObjectBaseName(0), "") << "the property file outside is not read";
  // Three names climb out: the machine and the collection of the first race, and the property file
  // named by the second race's collection.
  EXPECT_GE(log.Count("ConfineFileName: refused"), 3);
}

TEST(XRaces, CopiesCarryEveryValue) {
  TXRaces races(nullptr, nullptr);
  TXRace* a = races.Add();
  a->Name = "A";
  a->Tag = 9;
  a->GlobalStateMachineEnabled = a->GroupsStateMachineEnabled = true;
  // The two intervals differ so that a copy that swaps them would be noticed.
  a->GlobalStateMachineInterval = 10;
  a->GroupsStateMachineInterval = 20;
  a->ObjectCollection()->Add()->SetBaseName("Tower");
  TXRace* b = races.Add();
  b->Assign(a);
  EXPECT_EQ(b->Name, "A");
  EXPECT_EQ(b->Tag, 9);
  EXPECT_TRUE(b->GlobalStateMachineEnabled);
  EXPECT_TRUE(b->GroupsStateMachineEnabled);
  EXPECT_EQ(b->GlobalStateMachineInterval, 10);
  EXPECT_EQ(b->GroupsStateMachineInterval, 20);
  EXPECT_EQ(b->CountObjectCollection(), 1);
  // The copied collection must point to the race that now holds it and not to the one it was
  // copied from.
  EXPECT_EQ(b->ObjectCollection()->Race(), b);
}

TEST(XObjectCollection, FileReadsBackInOrderAndSkipsItemsWithoutAFile) {
  test::TWorkFolder work;
  WriteProperties("a.prop", "A", "");
  WriteProperties("b.prop", "B", "");
  TXObjectCollection c(nullptr);
  // The items are put in reverse alphabetical order, so a reader that sorted them would fail the
  // checks below.
  c.Add()->PropertiesFileName = "b.prop";
  c.Add()->PropertiesFileName = "a.prop";
  ASSERT_TRUE(c.SaveToFile("c.oc"));
  TKVRParserEx doc;
  ASSERT_TRUE(doc.LoadFromFile("c.oc"));
  EXPECT_EQ(doc.GetSection(0)->ReadString("ObjectItems.1.PropertiesFileName"), "a.prop");

  TXObjectCollection back(nullptr);
  back.LoadFromFile("c.oc");
  // Loading also records the file name in the collection.
  EXPECT_EQ(back.FileName, "c.oc");
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(0)->BaseName(), "B");
  EXPECT_EQ(back.GetItem(1)->BaseName(), "A");
  EXPECT_EQ(back.GetItem(1)->PropertiesFileName, "a.prop");

  // The first text has no ObjectItems and gives an empty collection. In the second, "first" has a
  // name but no property file and is skipped, while "second" is kept, giving 1. The part after
  // ObjectItems need not be a number.
  for (const char* text : {"section.begin\nOther.x = 1\nsection.end\n",
                           "section.begin\nObjectItems.first.Name = x\nObjectItems.second.PropertiesFileName = a.prop\nsection.end\n"}) {
    TMemoryStream s;
    s.WriteBuffer(text, int64_t(strlen(text)));
    s.SetPosition(0);
    // The same collection is loaded each time, so its count goes from 2 to 0 to 1: a load replaces
    // the items and does not add to them.
    back.LoadFromStream(s);
    EXPECT_EQ(back.Count(), std::string(text).find("ObjectItems") == std::string::npos ? 0 : 1) << text;
  }
  back.LoadFromFile("missing.oc");
  EXPECT_EQ(back.Count(), 1) << "a missing file changes nothing";
}

TEST(XObjectCollection, NameIndexFollowsEveryChange) {
  TXObjectCollection c(nullptr);
  for (const char* n : {"Wall", "tower", "Tower", "Gate"}) c.Add()->SetBaseName(n);
  // Both "tower" at 1 and "Tower" at 2 match, and the lower index wins.
  EXPECT_EQ(c.IndexOfBaseName("TOWER"), 1);
  EXPECT_EQ(c.IndexOfBaseName(""), -1);
  EXPECT_EQ(c.FindItem("moat"), nullptr);

  c.Delete(0);
  // Deleting "Wall" moves the others down by one, so any remembered index must follow.
  EXPECT_EQ(c.IndexOfBaseName("tower"), 0);
  EXPECT_EQ(c.IndexOfBaseName("gate"), 2);

  // A base name changed through the property set is seen as well.
  c.GetItem(0)->Properties()->MainProperty()->BaseName = "Keep";
  // Item 0 no longer matches after its renaming, so the answer passes to the second tower at 1.
  // The collection was not told of the change by this caller.
  EXPECT_EQ(c.IndexOfBaseName("tower"), 1);
  EXPECT_EQ(c.IndexOfBaseName("keep"), 0);
}

// Names asked again and again between changes (as a load asks them) get what a fresh search of the
// items gives: the lowest index whose name matches without regard to case.
TEST(XObjectCollection, NamesAskedAgainFollowEveryChangeOfTheItems) {
  TXObjectCollection c(nullptr);
  for (const char* n : {"Wall", "tower", "Tower", "Gate"}) c.Add()->SetBaseName(n);
  // A plain walk over the items serves as the reference answer. It returns the first match, and an
  // empty name matches nothing, even if an item has no name.
  const auto search = [&](const std::string& name) {
    for (int32_t i = 0; i < c.Count(); ++i)
      if (!name.empty() && AnsiCompareText(c.GetItem(i)->BaseName(), name) == 0) return i;
    return -1;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  // Each step works on what the one before left, so their order matters. The names go from Wall,
  // tower, Tower, Gate to tower, Tower, Gate, then Keep, Tower, Gate, then Keep, wall, Gate. Next
  // moat joins at the end and GATE at the front, the rebuild keeps that list, and the last step
  // empties it.
  const TStep steps[] = {
      {"as made", [] {}},
      {"the first deleted", [&] { c.Delete(0); }},
      {"renamed through the property set", [&] { c.GetItem(0)->Properties()->MainProperty()->BaseName = "Keep"; }},
      {"renamed through the item", [&] { c.GetItem(1)->SetBaseName("wall"); }},
      {"one added", [&] { c.Add()->SetBaseName("moat"); }},
      {"one put in front", [&] { static_cast<TXObjectItem*>(c.Insert(0))->SetBaseName("GATE"); }},
      {"the index rebuilt", [&] { c.RebuildIndex(); }},
      {"all deleted", [&] {
         while (c.Count() > 0) c.Delete(0);
       }},
  };
  const char* const asked[] = {"tower", "TOWER", "Wall", "wall", "gate", "Gate", "keep", "moat", "none", ""};
  for (const TStep& step : steps) {
    step.Change();
    // The first round asks right after a change and the next two ask again with nothing changed,
    // so both a fresh and a repeated question are compared with the search.
    for (int round = 0; round < 3; ++round)
      for (const char* name : asked) {
        EXPECT_EQ(c.IndexOfBaseName(name), search(name)) << step.Name << ", " << name << ", round " << round;
        EXPECT_EQ(c.FindItem(name), search(name) < 0 ? nullptr : c.GetItem(search(name))) << step.Name << ", " << name;
      }
  }
  // Many names the collection lacks asked first: the ones it has are still found, and a name added
  // afterwards as well.
  c.Add()->SetBaseName("Tower");
  // The steps above ended with an empty collection, so "Tower" is at index 0 and none of these
  // 3000 names exists.
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(c.IndexOfBaseName("missing" + std::to_string(i)), -1);
  EXPECT_EQ(c.IndexOfBaseName("tower"), 0);
  // This name was asked for and not found a moment ago. The earlier miss must not hide the new
  // item.
  c.Add()->SetBaseName("missing7");
  EXPECT_EQ(c.IndexOfBaseName("missing7"), 1);
  EXPECT_EQ(c.IndexOfBaseName("MISSING2999"), -1);
}

TEST(XObjectCollection, CategoriesInFirstSeenOrder) {
  TXRaces races(nullptr, nullptr);
  TXRace* race = races.Add();
  race->Name = "Humans";
  TXObjectCollection& c = *race->ObjectCollection();
  // Race and category names differ in case on purpose: "foot" must join "Foot", and "humans" must
  // count as the same race as "Humans".
  const std::pair<const char*, const char*> items[] = {{"Humans", "Foot"}, {"Elves", "Horse"}, {"humans", "Siege"}, {"Humans", "foot"}};
  for (auto [raceName, category] : items) {
    TXObjectItem* item = c.Add();
    EXPECT_EQ(item->RaceName(), "Humans") << "a new item takes the race's name";
    item->SetRaceName(raceName);
    item->SetCategorieName(category);
  }
  TStringList list;
  // An empty race name means items of every race. A category keeps the spelling in which it was
  // first seen.
  c.GetCategories(list, "");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Text(), "Foot\r\nHorse\r\nSiege\r\n");
  c.GetCategories(list, "HUMANS");
  // The list is refilled and not extended, and Horse is gone because only the Elves item had it.
  EXPECT_EQ(list.Text(), "Foot\r\nSiege\r\n");
  std::vector<TXObjectItem*> of;
  c.GetItemsOfCategory(of, "FOOT");
  // The category alone decides here, and the items come back in collection order.
  EXPECT_EQ(of, (std::vector<TXObjectItem*>{c.GetItem(0), c.GetItem(3)}));
  race->Name = "Men";
  // Setting the race again hands its present name to the items, and even the item that was set to
  // Elves becomes Men.
  c.SetRace(race);
  EXPECT_EQ(c.GetItem(1)->RaceName(), "Men");
}

TEST(XObjectCollection, ItemsFindTheirActorInTheLibrary) {
  test::TWorkFolder work;
  TXLODActorLibrary library;
  TXLODActorLibItem* walker = library.Add();
  walker->SetLibActorName("Walker");
  walker->SetLODActorFileName("walker.lod");  // not there: requested, never loaded
  TXObjectCollection c(&library);
  TXObjectItem* item = c.Add();
  // The actor is named through the property set, in capitals, and must still be matched to
  // "Walker" in the library.
  item->Properties()->ActorProperty()->LODActorName = "WALKER";
  TXObjectItem* ghost = c.Add();
  ghost->Properties()->ActorProperty()->LODActorName = "Ghost";

  ASSERT_EQ(item->LODActorLibItem(), walker);
  EXPECT_EQ(item->LODActorFileName(), "walker.lod");
  // A request returns the actor object and marks it as requested without loading it, so the loaded
  // flag stays false on the next check.
  EXPECT_EQ(item->LODActorRequest(), walker->LODActor());
  EXPECT_TRUE(walker->LODActorRequested());
  EXPECT_FALSE(item->LODActorLoaded());
  EXPECT_EQ(item->LODActor(), walker->LODActor());
  EXPECT_FALSE(item->LODActorLoaded()) << "the missing file stays unloaded";

  EXPECT_EQ(ghost->LODActorLibItem(), nullptr);
  EXPECT_EQ(ghost->LODActor(), nullptr);
  EXPECT_FALSE(ghost->LODActorLoaded());
  TXLODActorLibItem* later = library.Add();
  later->SetLibActorName("ghost");
  // The library is told that its names changed, so the next lookup can see the new entry. The
  // ghost item was already looked up in vain, and that result must not stick.
  library.MarkIndexDirty();
  EXPECT_EQ(ghost->LODActorLibItem(), later) << "a name not found is searched again";

  // The item had already found its actor, so a null afterwards shows that changing the library
  // also drops what was found before.
  c.SetLODActorLibrary(nullptr);
  EXPECT_EQ(item->LODActorLibItem(), nullptr);
  EXPECT_EQ(item->LODActorRequest(), nullptr);
}

}  // namespace
}  // namespace kvr
