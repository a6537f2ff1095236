/*
 * Drives an animation controller by hand and compares what its mover logs, the animations played
 * and the states run, with the expected order. A cycles list holds named entries of items; the
 * controller switches to an entry, and each AnimationEnded call moves it on through repeats,
 * actions and transitions. The later tests write lists, libraries and controller records out and
 * read them back, including damaged ones. The random seed is shared by the whole process, so the
 * fixture sets it anew for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/MovementFixtures.h"
#include "world/objects/XAnimation.h"

namespace kvr {
namespace {

using movetest::TMover;

// The next seed is (seed * 9301 + 49297) % 233280, and the value returned is that seed divided by
// 233280. From seed 0 this gives 49297. The largest seed, 233279, times 9301 is 2169727979, which
// no longer fits in a signed 32-bit integer.
TEST(AnimationRandom, GeneratorSequenceAndSeed) {
  SetAnimationRandomSeed(0);
  EXPECT_EQ(AnimationRandom(), float(49297.0 / 233280.0));
  EXPECT_EQ(GetAnimationRandomSeed(), 49297);
  // The next step is computed in 64 bits.
  EXPECT_EQ(AnimationRandom(), float(double((49297LL * 9301 + 49297) % 233280) / 233280.0));
  // A seed is reduced modulo 233280 when set, so this one reads back as 5.
  SetAnimationRandomSeed(233280 + 5);
  EXPECT_EQ(GetAnimationRandomSeed(), 5);
  SetAnimationRandomSeed(0);
}

// A list with idle (a twice, b once) and walk (w), a transition idle -> walk (t), for a mover whose
// actor has the animations a, b, w and t.
struct TCycles : ::testing::Test {
  TCycles() {
    // Makes whatever is drawn from the generator the same on every run, whichever tests ran
    // before.
    SetAnimationRandomSeed(0);
    m.Animations = {"a", "b", "w", "t"};
    idle = list.ForceCycles("", "idle");
    // Clears the options so that the expected logs do not depend on those a new entry starts with.
    idle->Options = 0;
    Item(idle, "a", 2);
    Item(idle, "b", 1);
    walk = list.ForceCycles("", "walk");
    Item(walk, "w", 1);
    c.SetCyclesList(&list);
    c.SetEnabled(true);
    c.OnStateStartCyclesReached = "start";
    c.OnStateEndCyclesReached = "end";
  }
  static TXAnimationCycleItem* Item(TXAnimationCycles* e, const std::string& name, int32_t n) {
    TXAnimationCycleItem* i = e->AddItem();
    i->SetAnimationName(name);
    i->SetNumberCycle(n);
    return i;
  }
  // Ends the running animation n times.
  void End(int n) {
    // Stands in for the actor, which would report the end of one play of the running animation.
    for (int i = 0; i < n; ++i) c.AnimationEnded();
  }
  TMover m;
  // A reference into m, so m has to be declared before it. The list comes after m and is therefore
  // destroyed first, while the controller still exists.
  TXAnimationController& c = m.Controller;
  TXAnimationCyclesList list;
  TXAnimationCycles* idle;
  TXAnimationCycles* walk;
};

TEST_F(TCycles, LoopPlaysItemsTheirNumberOfTimes) {
  c.SwitchToAnimationCycles("IDLE", acsaFirst, acsaFirst);
  // The first end repeats a, the second starts b, the third wraps round to a; the next three do
  // the same. The end state runs when the last item starts, not when it finishes.
  End(6);
  // Played only when the item changes: a (twice), b, a (twice), b, a.
  EXPECT_EQ(m.Log, (std::vector<std::string>{"play a", "state start", "play b", "state end", "play a",
                                             "state start", "play b", "state end", "play a", "state start"}));
}

TEST_F(TCycles, PlayOnceStopsAfterTheLastItem) {
  c.SetMode(acmPlayOnce);
  c.SwitchToAnimationCycles("idle", acsaFirst, acsaFirst);
  // The first end repeats a, the second starts b and the third finishes the entry. The two further
  // ends must do nothing once the mode is acmNone.
  End(5);
  EXPECT_EQ(c.GetMode(), acmNone);
  EXPECT_EQ(c.Index, 1);  // stays on the last item
  EXPECT_EQ(m.Log, (std::vector<std::string>{"play a", "state start", "play b", "state end"}));
}

TEST_F(TCycles, ActionsRunBetweenAnimationsAndWhenLeftUnlessSkipped) {
  // Inserted at index 1; with the tail appended below, the order is a, between, b, tail.
  TXAnimationCycleItem* act = idle->AddItem(1);  // between a and b
  act->SetAction(actExecuteState);
  act->ExecuteStateName = "between";
  TXAnimationCycleItem* tail = idle->AddItem();
  tail->SetAction(actExecuteState);
  tail->ExecuteStateName = "tail";
  // With the start and end states cleared, the state lines in the log come from the action items
  // alone.
  c.OnStateStartCyclesReached.clear();
  c.OnStateEndCyclesReached.clear();
  c.SwitchToAnimationCycles("idle", acsaFirst, acsaFirst);
  End(2);
  EXPECT_EQ(m.Log, (std::vector<std::string>{"play a", "state between", "play b"}));

  // Left early: the remaining actions run, unless the entry skips them.
  m.Log.clear();
  // Left while b is running, so only the tail action is still ahead. It runs before w is played,
  // and the action already passed is not run again.
  c.SwitchToAnimationCycles("walk", acsaFirst, acsaFirst);
  EXPECT_EQ(m.Log, (std::vector<std::string>{"state tail", "play w"}));
  idle->Options = AnimationCyclesOptionBit(acoSkipActions);
  c.SwitchToAnimationCycles("idle", acsaFirst, acsaFirst);
  m.Log.clear();
  // Here idle is left at its first item with both actions still ahead, and acoSkipActions keeps
  // both from running.
  c.SwitchToAnimationCycles("walk", acsaFirst, acsaFirst);
  EXPECT_EQ(m.Log, (std::vector<std::string>{"play w"}));
}

TEST_F(TCycles, TransitionPlaysBeforeTheEntrySwitchedTo) {
  // A transition is an entry with both names given; an ordinary entry has an empty first name.
  TXAnimationCycles* t = list.ForceCycles("idle", "walk");
  EXPECT_EQ(t->GetAnimationName(), "idle<->walk");
  Item(t, "t", 1);
  c.OnStateFBEndCyclesReached = "fbend";
  c.SwitchToTreeAnimationCycles("idle", acsaFirst, acsaFirst, acsaFirst, acsaFirst);
  m.Log.clear();
  c.SwitchToTreeAnimationCycles("walk", acsaFirst, acsaFirst, acsaFirst, acsaFirst);
  EXPECT_EQ(c.GetTransitionName(), "walk");
  // A single end finishes t, which has one cycle. The fbend state then runs, and only after it
  // does w start and the transition read as none.
  End(1);
  EXPECT_EQ(m.Log, (std::vector<std::string>{"play t", "state start", "state fbend", "play w"}));
  EXPECT_EQ(c.GetTransition(), nullptr);
  EXPECT_EQ(c.GetCycles(), walk);
}

TEST_F(TCycles, CyclesListEntriesChooseAndLoopsEnd) {
  TXAnimationCycles* any = list.ForceCycles("", "any");
  Item(any, "idle", 1);
  Item(any, "walk", 1);
  // From here on the item names are read as names of entries, not of animations, so switching to
  // this entry ends up in idle or walk.
  any->SetCyclesList(true);
  c.OnStateStartCyclesReached.clear();
  std::vector<TXAnimationCycles*> seen;
  // Eight switches have to reach both entries between them; FinishCycles ends the chosen one
  // before the next switch.
  for (int i = 0; i < 8; ++i) {
    c.SwitchToAnimationCycles("any", acsaFirst, acsaFirst);
    seen.push_back(c.GetCycles());
    c.FinishCycles();
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), idle), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), walk), seen.end());

  // An entry that names itself: resolution ends with one log line and no entry.
  TXAnimationCycles* self = list.ForceCycles("", "self");
  Item(self, "self", 1);
  // The entry's only item leads back to the entry itself, so following the names without a limit
  // would not end.
  self->SetCyclesList(true);
  kvrtest::TLogCapture log;
  c.SwitchToAnimationCycles("self", acsaFirst, acsaFirst);
  EXPECT_EQ(c.GetCycles(), nullptr);
  EXPECT_EQ(log.Count("\"self\""), 1);
}

TEST_F(TCycles, DeletedListsReadAsNone) {
  auto owned = std::make_unique<TXAnimationCyclesList>();
  owned->ForceCycles("", "x")->AddItem()->SetAnimationName("a");
  c.SetCyclesList(owned.get());
  c.SwitchToAnimationCycles("x", acsaFirst, acsaFirst);
  ASSERT_NE(c.GetCycles(), nullptr);
  // The controller still points to this list and to an entry in it. After the deletion both must
  // read as nullptr, and further animation ends must do nothing.
  owned.reset();
  EXPECT_EQ(c.GetCyclesList(), nullptr);
  EXPECT_EQ(c.GetCycles(), nullptr);
  End(2);  // nothing to play
}

TEST_F(TCycles, ListFileRoundTrip) {
  TXAnimationCycles* t = list.ForceCycles("idle", "walk");
  Item(t, "t", 3);
  walk->SetAction(actTrackPoint);
  walk->TrackPointMoveStep = 1.5f;
  walk->TrackPointMode = mmDoTrackListLoop;
  walk->SetTrackPointPresetName("trot");
  walk->Options = AnimationCyclesOptionBit(acoRandomFrame);
  const std::string text = list.SaveToText();
  EXPECT_NE(text.find("global"), std::string::npos);
  EXPECT_NE(text.find("items"), std::string::npos);

  TXAnimationCyclesList back;
  back.LoadFromText(text);
  // Counts idle and walk only. The transition is saved too, but it is looked up by the indices of
  // its two entries.
  ASSERT_EQ(back.GetCount(), 2);
  const TXAnimationCycles* w = back.FindCycles("walk");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetAction(), actTrackPoint);
  EXPECT_EQ(w->TrackPointMoveStep, 1.5f);
  EXPECT_EQ(w->TrackPointMode, mmDoTrackListLoop);
  EXPECT_EQ(w->GetTrackPointPresetName(), "trot");
  EXPECT_EQ(w->Options, AnimationCyclesOptionBit(acoRandomFrame));
  EXPECT_EQ(w->GetAnimationName(), "walk");
  const TXAnimationCycles* tt = back.GetTransition(back.IndexOfName("idle"), back.IndexOfName("walk"));
  ASSERT_NE(tt, nullptr);
  ASSERT_EQ(tt->GetCount(), 1);
  EXPECT_EQ(tt->GetItem(0)->GetNumberCycle(), 3);
  EXPECT_EQ(back.FindCycles("idle")->GetItem(1)->GetAnimationName(), "b");
}

// A key that holds only children has no value: it reads as a missing key, so that what was read
// saves and reads back the same.
TEST(AnimationCyclesList, KeysWithOnlyChildrenReadAsMissing) {
  TXAnimationCyclesList list;
  // From, AnimationName and ExecuteStateName appear here only with a child key. From therefore
  // reads as missing, which makes walk an ordinary entry and not a transition from idle.
  list.LoadFromText(
      "section.begin\n"
      "  [*] : struct.begin\n    Name = walk\n    From.x = idle\n"
      "    items : struct.begin\n"
      "      [*] : struct.begin\n        AnimationName.y = 1\n        NumberCycle = 2\n      struct.end\n"
      "      [*] : struct.begin\n        Action = actExecuteState\n        ExecuteStateName.z = 1\n"
      "      struct.end\n    struct.end\n  struct.end\n"
      "section.end\n");
  ASSERT_EQ(list.GetCount(), 1);
  const TXAnimationCycles* walk = list.FindCycles("walk");
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(walk->GetCount(), 2);
  EXPECT_EQ(walk->GetItem(0)->GetAnimationName(), "");
  EXPECT_EQ(walk->GetItem(0)->GetNumberCycle(), 2);
  EXPECT_EQ(walk->GetItem(1)->ExecuteStateName, "");
  const std::string text = list.SaveToText();
  TXAnimationCyclesList back;
  back.LoadFromText(text);
  // Compares saved text with saved text, so the dropped child keys do not matter, but anything
  // lost or added by the second reading would show.
  EXPECT_EQ(back.SaveToText(), text);
}

TEST_F(TCycles, LibraryFilesRoundTrip) {
  test::TempDir dir;
  const std::string savedUser = GetConfinedUserFolder();
  // The folder is a process-wide setting, and the relative file names in the library are looked up
  // in it.
  SetConfinedUserFolder(dir.Path().string());
  dir.Write("units.cyc", list.SaveToText());
  // The second record names a file outside the folder. It still gets its place in the library, but
  // with an empty list.
  dir.Write("lib.txt",
            "section.begin\n  Name = units\n  FileName = units.cyc\nsection.end\n"
            "section.begin\n  Name = bad\n  FileName = ../../x.cyc\nsection.end\n");
  TXAnimationsLibrary lib;
  lib.LoadFromFile("lib.txt");
  // Restored before the first ASSERT, since a failing ASSERT leaves the test at once and later
  // tests would keep the temporary folder.
  SetConfinedUserFolder(savedUser);
  ASSERT_EQ(lib.GetCount(), 2);
  const TXAnimationCyclesList* units = lib.FindCyclesList("UNITS");
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units->GetCount(), 2);
  EXPECT_EQ(lib.FindCyclesList("bad")->GetCount(), 0);  // refused name: empty list
}

TEST_F(TCycles, ControllerRecordRoundTripsAndRefusesTruncation) {
  c.SwitchToAnimationCycles("idle", acsaFirst, acsaFirst);
  // Moves on to b, so the record holds an Index other than the one a new switch would give.
  End(2);
  c.OnStateFBEndCyclesReached = "fb";
  TMemoryStream s;
  c.SaveToStream(&s);
  const int64_t size = s.Size();

  TMover other;
  other.Animations = m.Animations;
  // Set before loading, since the entry restored is the very object in this list, as the pointer
  // comparison with idle shows.
  other.Controller.SetCyclesList(&list);
  s.SetPosition(0);
  other.Controller.LoadFromStream(&s);
  // Reading must stop exactly where writing stopped, or data stored after the record would be read
  // from the wrong place.
  EXPECT_EQ(s.Position(), size);
  EXPECT_EQ(other.Controller.GetCycles(), idle);
  EXPECT_EQ(other.Controller.Index, c.Index);
  EXPECT_EQ(other.Controller.Count, c.Count);
  EXPECT_TRUE(other.Controller.GetEnabled());
  EXPECT_EQ(other.Controller.OnStateFBEndCyclesReached, "fb");

  // Every shorter record raises and changes nothing.
  for (int64_t n = 0; n < size; ++n) {
    TMemoryStream cut;
    s.SetPosition(0);
    if (n > 0) cut.CopyFrom(s, n);
    cut.SetPosition(0);
    TMover fresh;
    fresh.Controller.SetCyclesList(&list);
    EXPECT_THROW(fresh.Controller.LoadFromStream(&cut), EReadError) << n;
    EXPECT_EQ(fresh.Controller.GetCycles(), nullptr);
    EXPECT_TRUE(fresh.Log.empty());
  }
  // A string length beyond the bytes left.
  TMemoryStream bad;
  // As a length this asks for 1073741824 bytes while none follow, so the load must fail with
  // EReadError.
  const int32_t huge = 1 << 30;
  bad.WriteBuffer(&huge, 4);
  bad.SetPosition(0);
  EXPECT_THROW(other.Controller.LoadFromStream(&bad), EReadError);
}

}  // namespace
}  // namespace kvr
