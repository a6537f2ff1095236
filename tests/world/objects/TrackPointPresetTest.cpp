/*
 * Tests preset libraries and how a track point uses them. The first tests work on the library
 * alone: steps go out as text or a file and are read into a second library, which must give the
 * same presets with the steps in speed order. The fixture tests then hand two shared presets to a
 * mover's track point, which picks a step by speed and keeps references to presets and steps that
 * the library owns. A saved record holds no such references, so loading one looks the preset up by
 * name in the project's library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStream.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/MovementFixtures.h"
#include "world/objects/XTrackPointPreset.h"

namespace kvr {
namespace {

using movetest::TMover;
using movetest::TProject;

// The steps are added as 3, 1, 2 with no sort call here, so the order and indexes checked after
// reading back come from the library's own save and load.
TEST(TrackPointPreset, StepsReadBackSortedWithTheirBoundsAndEveryKeyWritten) {
  TXTrackPointLibrary lib;
  TXTrackPointPreset* p = lib.Add();
  EXPECT_EQ(p->Name(), "noname");
  p->SetName("Walk");
  p->MaxStrafeDist = 2.5f;
  for (float step : {3.0f, 1.0f, 2.0f}) {
    TXTrackPointMoveInfo* m = p->AddItem();
    m->MoveStep = step;
    m->AnimCycle = "run" + std::to_string(int(step));
  }
  const std::string text = lib.SaveToText();
  // Defaults are written as well.
  for (const char* key : {"IntervalMin", "IntervalMax", "MaxTurnAngle", "ZeroStart", "AnimIdleStop", "AnimTRight"})
    EXPECT_NE(text.find(key), std::string::npos) << key;

  TXTrackPointLibrary back;
  back.LoadFromText(text);
  ASSERT_EQ(back.GetCount(), 1);
  const TXTrackPointPreset* q = back.GetPreset(0);
  EXPECT_EQ(q->Name(), "Walk");
  EXPECT_EQ(q->MaxStrafeDist, 2.5f);
  ASSERT_EQ(q->GetCount(), 3);
  // A step's upper bound is the speed of the next faster step, so 1 ends at 2 and 2 ends at 3; the
  // fastest has no limit.
  const float bounds[] = {2, 3, std::numeric_limits<float>::infinity()};
  for (int32_t i = 0; i < 3; ++i) {
    const TXTrackPointMoveInfo* m = q->GetItem(i);
    EXPECT_EQ(m->MoveStep, float(i + 1));
    EXPECT_EQ(m->AnimCycle, "run" + std::to_string(i + 1));
    EXPECT_EQ(m->Index, i);
    EXPECT_EQ(m->UpperBound, bounds[i]);
    EXPECT_EQ(m->IntervalMin, 0.5f);
    EXPECT_EQ(m->IntervalMax, 1.5f);
    EXPECT_EQ(m->MaxTurnAngle, 70.0f);
  }
  // The neighbours stop at the ends: the first step is its own predecessor and the last its own
  // successor, so walking code gets no null there. Only an index outside the list gives null.
  EXPECT_EQ(q->GetItem(0)->GetPrev(), q->GetItem(0));
  EXPECT_EQ(q->GetItem(0)->GetNext(), q->GetItem(1));
  EXPECT_EQ(q->GetItem(2)->GetNext(), q->GetItem(2));
  EXPECT_EQ(q->GetItem(3), nullptr);
}

TEST(TrackPointPreset, LookupsAndMissingParts) {
  TXTrackPointLibrary lib;
  lib.LoadFromText(
      "section.begin\n"
      "  [*] : struct.begin\n    Name = run\n  struct.end\n"
      "  [*] : struct.begin\n    Name = RUN\n    Items : struct.begin\n"
      "      [*] : struct.begin\n        MoveStep = 1\n      struct.end\n    struct.end\n  struct.end\n"
      "section.end\n");
  // Two names that differ only in case stay two presets; loading doesn't merge them. The search
  // for "Run" below matches both, and the later one wins.
  ASSERT_EQ(lib.GetCount(), 2);
  // From the end, without regard to case.
  EXPECT_EQ(lib.FindPreset("Run"), lib.GetPreset(1));
  EXPECT_EQ(lib.FindPreset("walk"), nullptr);
  // A preset without Items has no steps.
  EXPECT_FALSE(lib.GetPreset(0)->HasItems());
  EXPECT_EQ(lib.GetPreset(5), nullptr);

  // A file that cannot be read leaves the library empty; names outside the data are refused.
  lib.LoadFromFile("no/such/library.txt");
  EXPECT_EQ(lib.GetCount(), 0);
  lib.LoadFromFile("../../etc/passwd");
  EXPECT_EQ(lib.GetCount(), 0);
}

// A key that holds only children has no value: it reads as a missing key, so that what was read
// saves and reads back the same.
TEST(TrackPointPreset, KeysWithOnlyChildrenReadAsMissing) {
  TXTrackPointLibrary lib;
  lib.LoadFromText(
      "section.begin\n"
      "  [*] : struct.begin\n    Name.x = run\n    AnimIdle.y = 1\n    AnimForward = fwd\n"
      "    Items : struct.begin\n      [*] : struct.begin\n        AnimCycle.z = 2\n        MoveStep = 1\n"
      "      struct.end\n    struct.end\n  struct.end\n"
      "section.end\n");
  ASSERT_EQ(lib.GetCount(), 1);
  const TXTrackPointPreset* p = lib.GetPreset(0);
  EXPECT_EQ(p->Name(), "noname");
  EXPECT_EQ(p->AnimIdle, "");
  EXPECT_EQ(p->AnimForward, "fwd");
  ASSERT_EQ(p->GetCount(), 1);
  EXPECT_EQ(p->GetItem(0)->AnimCycle, "");
  const std::string text = lib.SaveToText();
  EXPECT_NE(text.find("AnimIdle = "), std::string::npos);
  TXTrackPointLibrary back;
  back.LoadFromText(text);
  // Comparing the two texts shows that a dropped child value doesn't come back on a second pass,
  // and that the empty names written in its place read as empty again.
  EXPECT_EQ(back.SaveToText(), text);
}

TEST(TrackPointPreset, LibraryFileRoundTrip) {
  test::TempDir dir;
  const std::string savedUser = GetConfinedUserFolder();
  SetConfinedUserFolder(dir.Path().string());
  TXTrackPointLibrary lib;
  lib.Add()->SetName("Horse");
  lib.GetPreset(0)->AddItem()->AccelStart = 2;
  ASSERT_TRUE(lib.SaveToFile((dir.Path() / "presets.txt").string()));
  TXTrackPointLibrary back;
  back.LoadFromFile("presets.txt");
  // Put back only after the load, because the bare file name above is resolved against this
  // folder.
  SetConfinedUserFolder(savedUser);
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back.GetPreset(0)->GetItem(0)->AccelStart, 2.0f);
}

// Animation names resolve against the animations of the object that asks.
TEST(TrackPointPreset, AnimationsResolvePerObject) {
  TMover knight, horse;
  knight.Animations = {"idle", "gallop"};
  horse.Animations = {"gallop"};
  // The same name gives 1 for the knight and 0 for the horse, so a resolved index must not be
  // reused for another object. A missing or empty name gives -1.
  EXPECT_EQ(ResolvePresetAnimation(&knight, "gallop"), 1);
  EXPECT_EQ(ResolvePresetAnimation(&horse, "gallop"), 0);
  EXPECT_EQ(ResolvePresetAnimation(&horse, "idle"), -1);
  EXPECT_EQ(ResolvePresetAnimation(&horse, ""), -1);
}

// Members are destroyed in reverse order, so the mover and its track point go before the library
// that owns the presets they refer to. The two presets differ in step count, three against two,
// which the switching test relies on.
struct TPresetFixture : ::testing::Test {
  TPresetFixture() {
    // Loading a record takes no library argument; the names in it are looked up through the
    // project, so this must be set first.
    project.Library = &lib;
    walk = lib.Add();
    walk->SetName("walk");
    walk->MinMoveStep = 0.5f;
    walk->MaxMoveStep = 4;
    for (float s : {1.0f, 2.0f, 3.0f}) walk->AddItem()->MoveStep = s;
    walk->SortItems();
    run = lib.Add();
    run->SetName("run");
    for (float s : {2.0f, 5.0f}) run->AddItem()->MoveStep = s;
    run->SortItems();
  }
  TProject project;
  TXTrackPointLibrary lib;
  TXTrackPointPreset* walk;
  TXTrackPointPreset* run;
  TMover m;
};

TEST_F(TPresetFixture, SelectingStepsAndSpeeds) {
  TXTrackPoint& t = *m.Track;
  t.MoveStep = 9;
  t.TargetSpeed = 2.5f;
  t.SetCurrentPreset(walk);
  EXPECT_EQ(t.MoveStep, 4.0f);  // clamped into the preset's bounds
  // The target speed 2.5 decides, giving the step with speed 2; the clamped MoveStep of 4 would
  // have given the step with speed 3.
  EXPECT_EQ(t.CurrentMoveInfo.Get(), walk->GetItem(1));
  // The fastest step not faster than the speed, or the first.
  t.CorrectInterval = true;
  t.SelectMoveInfo(0.1f);
  EXPECT_EQ(t.CurrentMoveInfo.Get(), walk->GetItem(0));
  t.SelectMoveInfo(7);
  EXPECT_EQ(t.CurrentMoveInfo.Get(), walk->GetItem(2));
  // Switching presets keeps the step's position when the other preset has it, else takes the first.
  t.SetCurrentPreset(run);
  // Position 2 was held, but this preset has only positions 0 and 1, so the first step is taken.
  EXPECT_EQ(t.CurrentMoveInfo.Get(), run->GetItem(0));
  t.SelectMoveInfo(6);
  t.SetCurrentPreset(walk);
  // Speed 6 chose the step with speed 5 at position 1, and that position carries over to the step
  // with speed 2, although the speeds differ.
  EXPECT_EQ(t.CurrentMoveInfo.Get(), walk->GetItem(1));
  t.SetSpeed(10);
  EXPECT_EQ(t.MoveStep, 4.0f);
  t.SetSpeed(2.5f);
  EXPECT_EQ(t.TargetSpeed, 2.5f);  // within the current step
}

TEST_F(TPresetFixture, RecordCarriesPresetsByNameAndStepsByPosition) {
  TXTrackPoint& t = *m.Track;
  t.SetCurrentPreset(walk);
  // Current and played steps sit at different positions, and the pending preset differs from the
  // current one, so swapped fields in the record would show.
  t.CurrentMoveInfo = walk->GetItem(2);
  t.PlayedMoveInfo = walk->GetItem(1);
  t.NewPreset = run;
  TMemoryStream s;
  t.SaveToStream(&s);

  TMover other;
  s.SetPosition(0);
  other.Track->LoadFromStream(&s);
  EXPECT_EQ(other.Track->CurrentPreset.Get(), walk);
  EXPECT_EQ(other.Track->CurrentMoveInfo.Get(), walk->GetItem(2));
  EXPECT_EQ(other.Track->PlayedMoveInfo.Get(), walk->GetItem(1));
  EXPECT_EQ(other.Track->NewPreset.Get(), run);

  // Names the library does not know read as no preset.
  walk->SetName("gone");
  s.SetPosition(0);
  other.Track->LoadFromStream(&s);
  // The record still says "walk", which no preset is called now. The load replaces the references
  // held from the first read with null, and the step goes too, since a position means nothing
  // without its preset.
  EXPECT_EQ(other.Track->CurrentPreset.Get(), nullptr);
  EXPECT_EQ(other.Track->CurrentMoveInfo.Get(), nullptr);
  EXPECT_EQ(other.Track->NewPreset.Get(), run);
}

TEST_F(TPresetFixture, DeletedPresetsReadAsNone) {
  TXTrackPoint& t = *m.Track;
  t.SetCurrentPreset(run);
  t.NewPreset = run;
  ASSERT_TRUE(t.CurrentMoveInfo);
  // Deleting frees the preset and its steps while the track point still refers to them; those
  // references must turn null rather than dangle.
  lib.Delete(lib.IndexOf(run));
  EXPECT_EQ(t.CurrentPreset.Get(), nullptr);
  EXPECT_EQ(t.CurrentMoveInfo.Get(), nullptr);
  EXPECT_EQ(t.NewPreset.Get(), nullptr);
  TMemoryStream s;
  t.SaveToStream(&s);  // writes no preset
  s.SetPosition(0);
  m.Track->LoadFromStream(&s);
  EXPECT_EQ(m.Track->CurrentPreset.Get(), nullptr);
}

}  // namespace
}  // namespace kvr
