// The state-machine, move and rotate kinds.
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "script/logic/XStateMachine.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/data/XStateMachineLibrary.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

using test::TBytes;
using test::TSectionText;

// Appends the states in list order, so a name's place in the list is its state index; the index
// checks in the tests below count on that.
void AddStates(TXStateMachine& AMachine, std::initializer_list<const char*> ANames) {
  for (const char* n : ANames) AMachine.NewState()->Name = n;
}

// A section may hold a field under both its current key and an older one. Here InitStateName says
// New and DefaultInitStateName says Old, and the field ends up as Old.
TEST(XStateMachineProperty, OlderKeysWinOverTheCurrentOnes) {
  TXStateMachineProperty p(nullptr);
  // Seeded because the section below has no key for it: a missing key must leave the field alone.
  p.DestroyStateName = "Kept";
  p.ProgressOption = smpoVisible;
  TSectionText t(
      "ClassName = StateMachineProperty\n"
      "InitStateName = New\nDefaultInitStateName = Old\n"
      "DesignTimeInitStateName = Design\n"
      "TagStatesChangedStateName = Tag\n"
      "StateMachineInterval = 500\n"
      "ProgressOption = smpoalways\n"
      "ProgressChildOption = smpcoSometimes\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(p.InitStateName, "Old");
  EXPECT_EQ(p.DesignInitStateName, "Design");
  EXPECT_EQ(p.TagChangedStateName(), "Tag");
  EXPECT_EQ(p.Interval, 500);
  EXPECT_EQ(p.DestroyStateName, "Kept");
  // The section spells the value smpoalways, so option names are matched without regard to case.
  EXPECT_EQ(p.ProgressOption, smpoAlways);
  EXPECT_EQ(p.ProgressChildOption, smpcoNever);  // unknown name: kept

  // The first load left smpoAlways, which neither key here names, so smpoVisible can only have
  // come from StateMachineProgressOption.
  TSectionText older("ClassName = StateMachineProperty\nProgressOption = smpoActive\n"
                     "StateMachineProgressOption = smpoVisible\n");
  ASSERT_TRUE(p.LoadFromParserStruct(older.Section()));
  EXPECT_EQ(p.ProgressOption, smpoVisible);
}

TEST(XStateMachineProperty, MachineComesFromTheLibraryOfTheSet) {
  TXStateMachineLibrary library;
  AddStates(*library.GetMachine("data/Knight.sm"), {"Init", "Walk"});
  TXProperties set;
  // The property reaches the library through the set that owns it, so the library has to be in
  // place before the section is loaded.
  set.SetStateMachineLibrary(&library);
  TXStateMachineProperty& p = *set.StateMachineProperty();
  // The case differs from the name the entry was made under. The lookup still finds that entry,
  // and saving writes the entry's spelling, data/Knight.sm, rather than this one.
  TSectionText t("ClassName = StateMachineProperty\nStateMachine.LoadFromFile = DATA/knight.sm\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  ASSERT_EQ(p.StateMachine()->GetStateCount(), 2);
  EXPECT_EQ(p.StateMachine()->GetState(1), library.Machine(0)->GetState(1));  // shared states
  EXPECT_EQ(p.StateMachine()->LibraryMachine(), library.Machine(0));
  test::TSavedSection saved(p);
  EXPECT_EQ(saved.Section()->ReadString("StateMachine.LoadFromFile"), "data/Knight.sm");

  // A name that leaves the data folder is refused with a log line; no set, no library: ignored.
  kvrtest::TLogCapture log;
  TSectionText outside("ClassName = StateMachineProperty\nStateMachine.LoadFromFile = ../../etc/x.sm\n");
  ASSERT_TRUE(p.LoadFromParserStruct(outside.Section()));
  EXPECT_EQ(log.Count("ConfineFileName"), 1);
  // Without an owning set there is no library to ask: the load still succeeds and the machine
  // stays empty.
  TXStateMachineProperty loose(nullptr);
  ASSERT_TRUE(loose.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(loose.StateMachine()->GetStateCount(), 0);
  EXPECT_EQ(library.Count(), 1);  // the same entry, nothing read for the refused name
}

TEST(XStateMachineProperty, IndexGettersCacheAsTheyShould) {
  TXStateMachineProperty p(nullptr);
  AddStates(*p.StateMachine(), {"A", "B", "C"});
  // A plain field, so no setter can drop a cached index; the getter itself has to notice the new
  // name. The lower-case b also finds state B, at index 1.
  p.AfterLoadStateName = "b";
  EXPECT_EQ(p.GetAfterLoadStateIndex(), 1);
  p.AfterLoadStateName = "C";
  EXPECT_EQ(p.GetAfterLoadStateIndex(), 2);

  p.SetTagChangedStateName("A");
  EXPECT_EQ(p.GetTagChangedStateIndex(), 0);
  // The swap puts C at 0 and A at 2, so the cached 0 now points at C. Setting the name again, even
  // to the same A, forces a new lookup, which gives 2.
  p.StateMachine()->ExchangeStates(0, 2);  // the cache is kept until the name is set again
  EXPECT_EQ(p.GetTagChangedStateIndex(), 0);
  p.SetTagChangedStateName("A");
  EXPECT_EQ(p.GetTagChangedStateIndex(), 2);

  // A missing state: the validated getters look it up at every call, the tag getter once.
  kvrtest::TLogCapture log;
  p.BeforeSaveStateName = "Missing";
  p.SetTagChangedStateName("Gone");
  // Two rounds tell the getters apart: Missing is logged twice, Gone once, since the tag getter
  // keeps even a failed result of -1.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(p.GetBeforeSaveStateIndex(), -1);
    EXPECT_EQ(p.GetTagChangedStateIndex(), -1);
  }
  EXPECT_EQ(log.Count("(Missing)"), 2);
  EXPECT_EQ(log.Count("(Gone)"), 1);
  EXPECT_EQ(p.GetInLoadStateIndex(), -1);  // empty name
}

TEST(XStateMachineProperty, CopiesAndBinaryForm) {
  TXStateMachineProperty source(nullptr);
  AddStates(*source.StateMachine(), {"Init", "Load"});
  source.Active = true;
  source.InitStateName = "Init";
  source.DestroyStateName = "D";
  source.DesignInitStateName = "DI";
  source.BeforeSaveStateName = "BS";
  source.AfterLoadStateName = "AL";
  source.InLoadStateName = "Load";
  source.SetTagChangedStateName("T");
  source.ProgressOption = smpoActive;
  source.ProgressChildOption = smpcoLowerPriority;
  source.Interval = 250;
  EXPECT_EQ(source.GetInLoadStateIndex(), 1);

  TXStateMachineProperty a(nullptr), b(nullptr);
  // Tells the two ways of copying apart: Assign takes over InLoadStateName, while TryAssign copies
  // the other fields checked here and leaves this one as Mine.
  b.InLoadStateName = "Mine";
  a.Assign(&source);
  ASSERT_TRUE(b.TryAssign(&source));
  EXPECT_EQ(a.InLoadStateName, "Load");
  EXPECT_EQ(b.InLoadStateName, "Mine");
  for (TXStateMachineProperty* p : {&a, &b}) {
    EXPECT_TRUE(p->Active);
    // The same pointer, not an equal state: a copied machine shares the source's state objects.
    EXPECT_EQ(p->StateMachine()->GetState(0), source.StateMachine()->GetState(0));
    EXPECT_EQ(p->InitStateName, "Init");
    EXPECT_EQ(p->TagChangedStateName(), "T");
    EXPECT_EQ(p->ProgressChildOption, smpcoLowerPriority);
    EXPECT_EQ(p->Interval, 250);
  }

  TStringStream machine;
  source.StateMachine()->SaveToStream(&machine);
  // The expected layout: the two zero bytes that also open the move and rotate forms, Active as 1,
  // the machine's own stream, seven names, two option bytes and the interval. The names run init,
  // destroy, design init, before save, after load, in load, tag.
  const std::string bytes = TBytes().B(0).B(0).B(1).Str() + machine.DataString() +
                            TBytes().S("Init").S("D").S("DI").S("BS").S("AL").S("Load").S("T")
                                .B(smpoActive).B(smpcoLowerPriority).I(250).Str();
  EXPECT_EQ(test::PropertyBytes(source), bytes);
  // A cut inside the machine's own form leaves the machine without its own states; the property's
  // other fields stay as they were.
  TXStateMachineProperty back(nullptr);
  back.Interval = 9;
  // One byte short, so the read fails inside the interval, the last value. Active was already read
  // as 1 by then but stays false, which shows that the fields are set only once everything has
  // been read.
  TStringStream cut(bytes.substr(0, bytes.size() - 1));
  EXPECT_THROW(back.LoadFromStream(&cut), EReadError);
  EXPECT_EQ(back.Interval, 9);
  EXPECT_FALSE(back.Active);
  EXPECT_TRUE(test::EveryCutFails(source, back, true));
  // The target ends up holding the complete source, so these checks also cover a full load into a
  // property that has been through failed ones.
  EXPECT_EQ(back.StateMachine()->GetStateCount(), 2);
  EXPECT_EQ(back.GetInLoadStateIndex(), 1);
  EXPECT_EQ(test::PropertyBytes(back), bytes);
}

TEST(XMoveRotateProperties, VectorsKeepMissingComponents) {
  TXMoveProperty move(nullptr);
  EXPECT_EQ(move.VirtualDirection.X, 1.0f);
  // Three distinct values, none of them a default, so a component that was reset instead of kept
  // would show. Only Y is in the struct: 4, 5, 6 becomes 4, 2, 6.
  move.VirtualDirection = {4, 5, 6};
  TSectionText t("ClassName = MoveProperty\nVirtualDirection : struct.begin\n Y = 2\nstruct.end\nMoveStep = 0.25\n");
  ASSERT_TRUE(move.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(move.VirtualDirection.X, 4.0f);
  EXPECT_EQ(move.VirtualDirection.Y, 2.0f);
  EXPECT_EQ(move.VirtualDirection.Z, 6.0f);
  EXPECT_EQ(move.MoveStep, 0.25f);

  TXRotateProperty rotate(nullptr);
  EXPECT_EQ(rotate.VirtualUp.Y, 1.0f);
  // Here the whole vector is missing from the section, and the default up direction stays.
  TSectionText r("ClassName = RotateProperty\nTurnStepInterval = 30\n");
  ASSERT_TRUE(rotate.LoadFromParserStruct(r.Section()));
  EXPECT_EQ(rotate.TurnStepInterval, 30);
  EXPECT_EQ(rotate.VirtualUp.Y, 1.0f);
}

TEST(XMoveRotateProperties, BinaryForms) {
  TXMoveProperty move(nullptr), move2(nullptr);
  move.MoveStep = 0.5f;
  move.MoveStepInterval = 40;
  move.EpsilonDistance = 0.01f;
  // After the two leading zero bytes come step, interval and epsilon, then the direction's X, Y
  // and Z, here still the default 1, 0, 0. The rotate form below has the same shape, with the up
  // vector 0, 1, 0 at its end.
  EXPECT_EQ(test::PropertyBytes(move), TBytes().B(0).B(0).F(0.5f).I(40).F(0.01f).F(1).F(0).F(0).Str());
  TXRotateProperty rotate(nullptr), rotate2(nullptr);
  rotate.TurnStep = 2;
  rotate.TurnStepInterval = 7;
  rotate.EpsilonAngle = 3;
  EXPECT_EQ(test::PropertyBytes(rotate), TBytes().B(0).B(0).F(2).I(7).F(3).F(0).F(1).F(0).Str());
  EXPECT_TRUE(test::EveryCutFails(move, move2));
  EXPECT_TRUE(test::EveryCutFails(rotate, rotate2));
  EXPECT_EQ(rotate2.TurnStepInterval, 7);
  EXPECT_EQ(move2.MoveStepInterval, 40);
}

}  // namespace
}  // namespace kvr
