// The registry, hardware and group-movement helpers.
#include <gtest/gtest.h>

#include <vector>

#include "script/api/XHardwareUtils.h"
#include "script/api/XMovement.h"
#include "script/api/XRegDep.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/groups/XGroups.h"

namespace kvr {
namespace {

// ---- registry ------------------------------------------------------------------------------------

class Registry : public ::testing::Test {
protected:
  // The test does not create the "conf" folder, so the first write has to make it along with the
  // file. A new TempDir for each test means that each starts with an empty registry.
  void SetUp() override { SetRegistryFileName((Dir.Path() / "conf/registry.txt").string()); }
  void TearDown() override { SetRegistryFileName(""); }
  test::TempDir Dir;
};

TEST_F(Registry, KindsMapToValueTypes) {
  // Each pair is checked in both directions, so the two functions have to stay inverses of each
  // other for these four kinds.
  const struct {
    int32_t Kind;
    uint32_t Type;
  } cases[] = {{rdString, REG_SZ}, {rdExpandString, REG_EXPAND_SZ}, {rdInteger, REG_DWORD}, {rdBinary, REG_BINARY}};
  for (const auto& c : cases) {
    EXPECT_EQ(RegDataKindToType(c.Kind), c.Type);
    EXPECT_EQ(RegTypeToDataKind(c.Type), c.Kind);
  }
  // Numbers outside the table do not fail: they give REG_NONE one way and rdUnknown the other.
  EXPECT_EQ(RegDataKindToType(9), REG_NONE);
  EXPECT_EQ(RegTypeToDataKind(7), rdUnknown);
}

TEST_F(Registry, ValuesAreWrittenAndReadBack) {
  TXRegistry w(HKEY_CURRENT_USER);
  // Has to come before the creating OpenKey below, because it relies on the key not existing yet.
  EXPECT_FALSE(w.OpenKeyReadOnly("Software\\Game")) << "a key to read is never created";
  // The outer backslashes are optional: the same key is opened later without them and in other
  // letter case.
  ASSERT_TRUE(w.OpenKey("\\Software\\Game\\", true));
  // Names are program paths with dots, slashes and spaces.
  const std::string path = "/opt/my game/bin/engine.x86_64";
  EXPECT_TRUE(WriteRegistryString(w, path, "some text"));
  // Four different bytes, so a wrong byte order or a partial copy would show in the value read
  // back.
  const int32_t number = 0x01020304;
  EXPECT_TRUE(WriteRegistryData(w, "Number", &number, rdInteger, 4));
  // Zero, 255 and the two line-break bytes are the ones a text file could easily spoil, so they
  // test how binary data is stored.
  const uint8_t binary[] = {0, 255, 10, 13};
  EXPECT_TRUE(WriteRegistryData(w, "Blob", binary, rdBinary, 4));

  // w is still open here. What it wrote must be visible through a second object without closing
  // the first.
  TXRegistry r(HKEY_CURRENT_USER);
  ASSERT_TRUE(r.OpenKeyReadOnly("software\\GAME"));
  EXPECT_FALSE(WriteRegistryString(r, "x", "y")) << "a key opened for reading is not written";
  EXPECT_EQ(ReadRegistryString(r, path), "some text");
  EXPECT_EQ(ReadRegistryString(r, "number"), "") << "not a text value";
  int32_t kind = 0, back = 0;
  EXPECT_EQ(ReadRegistryData(r, "Number", &back, 4, kind), 4);
  EXPECT_EQ(kind, rdInteger);
  EXPECT_EQ(back, number);
  uint8_t blob[4] = {};
  // The value has 4 bytes and the buffer 3. The result is 0 rather than a shortened copy, so
  // callers can take a nonzero result as the complete value.
  EXPECT_EQ(ReadRegistryData(r, "Blob", blob, 3, kind), 0) << "a buffer too small reads nothing";
  EXPECT_EQ(ReadRegistryData(r, "Blob", blob, 4, kind), 4);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + 4), std::vector<uint8_t>(binary, binary + 4));
  EXPECT_EQ(ReadRegistryStringAt(HKEY_CURRENT_USER, "Software\\Game", path), "some text");
  EXPECT_EQ(ReadRegistryStringAt(HKEY_LOCAL_MACHINE, "Software\\Game", path), "") << "another root";
  EXPECT_EQ(ReadRegistryStringAt(HKEY_CURRENT_USER, "Software\\Other", path), "");
}

// The setting is stored for each program path, so setting it for one program leaves the others
// unset. The result of SetDisableNXShowUI tells whether something was written, not whether the
// value is there.
TEST_F(Registry, CompatibilityValueIsSetOnce) {
  EXPECT_FALSE(IsDisableNXShowUISet("/games/a"));
  EXPECT_TRUE(SetDisableNXShowUI("/games/a"));
  EXPECT_TRUE(IsDisableNXShowUISet("/games/a"));
  EXPECT_FALSE(SetDisableNXShowUI("/games/a")) << "already there: nothing written";
  EXPECT_FALSE(IsDisableNXShowUISet("/games/b"));
  // The value compared without regard to case.
  TXRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", true));
  // Written directly through the registry class, with the program path as the value's name, to get
  // a lower-case text in place that the helper is then expected to recognise.
  ASSERT_TRUE(WriteRegistryString(reg, "/games/c", "disablenxshowui"));
  EXPECT_TRUE(IsDisableNXShowUISet("/games/c"));
  EXPECT_TRUE(SetDisableNXShowUI(""));
  EXPECT_TRUE(IsDisableNXShowUISet(GetApplicationFileName())) << "empty means the running program";
}

// ---- hardware ------------------------------------------------------------------------------------

TEST(HardwareUtils, MemoryAndClockTextsAreParsed) {
  uint64_t total = 0, avail = 0;
  // MemFree is there as a decoy: the available amount has to come from MemAvailable. The figures
  // are in kB, hence the factor 1024.
  EXPECT_TRUE(ParseMemInfo("MemTotal:       16307412 kB\nMemFree:  1 kB\nMemAvailable:   9000000 kB\n", total, avail));
  EXPECT_EQ(total, 16307412ull * 1024);
  EXPECT_EQ(avail, 9000000ull * 1024);
  // Without a MemAvailable line the parse fails as a whole, even though the total could be read.
  EXPECT_FALSE(ParseMemInfo("MemTotal: 5 kB\n", total, avail));
  // The first "cpu MHz" line counts and the fraction is dropped: 2893.202 gives 2893, and the 1.0
  // of the next processor is ignored.
  EXPECT_EQ(ParseCpuInfoMHz("processor\t: 0\ncpu MHz\t\t: 2893.202\ncpu MHz\t\t: 1.0\n"), 2893);
  EXPECT_EQ(ParseCpuInfoMHz("processor\t: 0\n"), 0);
  // 0x100000000 is the first value that no longer fits; a plain cast would turn it into 0.
  // 16307412 kB is about 16.7 billion bytes and is capped in the same way.
  const struct {
    uint64_t In;
    uint32_t Out;
  } cases[] = {{0, 0}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x100000000ull, 0xFFFFFFFFu}, {16307412ull * 1024, 0xFFFFFFFFu},
               {1234, 1234}};
  for (const auto& c : cases) EXPECT_EQ(SaturateToUInt32(c.In), c.Out) << c.In;
}

TEST(HardwareUtils, ProcessorCountsAreKeptWithoutHyperThreading) {
  TXCPUInfo info;
  // Counts that no processor can have, so it shows whether GetCPUInfo wrote to the fields. Which
  // branch below is checked depends on the machine running the test.
  info.NumLogProc = -5;
  info.NumCores = -6;
  GetCPUInfo(info);
  EXPECT_EQ(info.Vendor.size(), 12u);
  if (!info.HTT) {
    EXPECT_EQ(info.NumLogProc, -5);
    EXPECT_EQ(info.NumCores, -6);
  } else {
    EXPECT_GE(info.NumCores, 1);
  }
  TXMemoryStatus m;
  GetMemoryStatus(m);
  EXPECT_EQ(m.TotalVirtual, 0xFFFFFFFFu) << "4 GiB of guest space saturates";
  EXPECT_LE(m.AvailVirtual, m.TotalVirtual);
  EXPECT_GT(m.TotalPhys, 0u);
}

// ---- movement ------------------------------------------------------------------------------------

struct TEntry {
  TXMovementEntryKind Kind;
  TAffineVector At;
  // A value that none of the expected targets has, so an entry that received no target can be told
  // apart from one that did.
  TAffineVector Target{-99, -99, -99};
  int Recomputed = 0;
};
class TFakeList : public TXMovementList {
public:
  std::vector<TEntry> E;
  int32_t Count() const override { return int32_t(E.size()); }
  TXMovementEntryKind Kind(int32_t i) const override { return E[size_t(i)].Kind; }
  // Counts its calls so that the test can check that a group's centre is recomputed once and that
  // other kinds are not asked.
  TAffineVector RecomputeGroupCentre(int32_t i) override {
    ++E[size_t(i)].Recomputed;
    return E[size_t(i)].At;
  }
  TAffineVector ObjectPosition(int32_t i) const override { return E[size_t(i)].At; }
  void SetStateTargetPosition(int32_t i, const TAffineVector& p) override { E[size_t(i)].Target = p; }
};
using K = TXMovementEntryKind;

std::vector<float> V(const TAffineVector& v) { return {v.X, v.Y, v.Z}; }

// An entry of another kind adds nothing to the sum but still counts in the divisor: (2, 0, 2) over
// two entries gives (1, 0, 1), and the 50s do not appear.
TEST(Movement, CentroidCountsEveryEntry) {
  const struct {
    std::vector<TEntry> Entries;
    std::vector<float> Centre;
  } cases[] = {
      {{{K::GameObject, {2, 0, 2}}, {K::Other, {50, 50, 50}}}, {1, 0, 1}},
      {{{K::Group, {4, 2, 0}}, {K::GameObject, {0, 2, 4}}}, {2, 2, 2}},
      {{}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    TFakeList list;
    list.E = c.Entries;
    // Starts away from zero, so the empty and the null list have to write (0, 0, 0) and not just
    // leave the output alone.
    TAffineVector p{7, 7, 7};
    GetGroupsAndObjectsCentroid(&list, p);
    EXPECT_EQ(V(p), c.Centre);
    for (const TEntry& e : list.E) EXPECT_EQ(e.Recomputed, e.Kind == K::Group ? 1 : 0);
  }
  TAffineVector p{7, 7, 7};
  GetGroupsAndObjectsCentroid(nullptr, p);
  EXPECT_EQ(V(p), (std::vector<float>{0, 0, 0}));
}

// Objects and groups are two separate formations, each centred on the target. The first object
// lies at (-1, 0, -2) from the objects' centre, so with the target (100, 5, 100) it goes to (99,
// 5, 98).
TEST(Movement, MovingKeepsOffsetsWithinGroupsAndWithinObjects) {
  TFakeList list;
  list.E = {{K::GameObject, {0, 0, 0}}, {K::Group, {10, 0, 10}}, {K::Other, {1, 1, 1}},
            {K::GameObject, {2, 0, 4}}, {K::Group, {14, 0, 10}}};
  MoveKeepingOffsets(&list, {100, 5, 100});
  // Objects around their centre (1, 0, 2); groups around theirs (12, 0, 10).
  EXPECT_EQ(V(list.E[0].Target), (std::vector<float>{99, 5, 98}));
  EXPECT_EQ(V(list.E[3].Target), (std::vector<float>{101, 5, 102}));
  EXPECT_EQ(V(list.E[1].Target), (std::vector<float>{98, 5, 100}));
  EXPECT_EQ(V(list.E[4].Target), (std::vector<float>{102, 5, 100}));
  EXPECT_EQ(V(list.E[2].Target), (std::vector<float>{-99, -99, -99})) << "other entries are ignored";
  TFakeList one;
  one.E = {{K::GameObject, {3, 4, 5}}};
  MoveKeepingOffsets(&one, {-1, 2, 8});
  EXPECT_EQ(V(one.E[0].Target), (std::vector<float>{-1, 2, 8})) << "a single object goes to the target itself";
  // Has no expectation: a null list just has to return without a crash.
  MoveKeepingOffsets(nullptr, {0, 0, 0});
}

// The same helpers over real game objects and groups: a group's centre is its members' mean on the
// ground, the targets go to the objects' and groups' state target positions.
class MovementEntries : public ::testing::Test {
protected:
  void SetUp() override {
    Players.SetProject(&Project);
    Players.AddPlayer();
  }
  // Runs before the fixture's members are destroyed, so the objects go while the player and the
  // class they were made with still exist.
  void TearDown() override { Parent.DeleteChildren(); }
  TXGameObject* Object(const TAffineVector& AAt) {
    return test::MakeObject(Parent, Players.GetPlayer(0), Class.Set, AAt);
  }
  // The group is added to player 0's groups, and the pointer returned is for use within the test,
  // not for deleting.
  TXGroup* Group(std::initializer_list<TAffineVector> AMembers) {
    TXGroup* g = static_cast<TXGroups&>(Players.GetPlayer(0)->Groups()).Add();
    for (const TAffineVector& at : AMembers) g->AddGameObject(Object(at));
    return g;
  }
  test::TTestProject Project;
  TXPlayers Players;
  test::TTestClass Class;
  test::TTestSpace Parent;
};

TEST_F(MovementEntries, CentreAndTargetsOfObjectsAndGroups) {
  // Neither a game object nor a group, so it takes the part of the "other" entry: it counts in the
  // divisor without adding a position.
  TKVRBaseSceneObject foreign;
  const std::vector<TObject*> pair{Object({2, 0, 2}), &foreign};
  TXMovementObjects entries(pair);
  TAffineVector centre;
  GetGroupsAndObjectsCentroid(&entries, centre);
  EXPECT_EQ(V(centre), (std::vector<float>{1, 0, 1}));

  // The members' heights 3 and 1 are there to be ignored: the mean is (2, 0, 1), not (2, 2, 1).
  TXGroup* first = Group({{0, 3, 0}, {4, 1, 2}});
  TXGroup* second = Group({{6, 0, 3}});
  TXGameObject* a = Object({10, 0, 10});
  TXGameObject* b = Object({12, 2, 14});
  const std::vector<TObject*> mixed{first, a, &foreign, second, b};
  TXMovementObjects list(mixed);
  GetGroupsAndObjectsCentroid(&list, centre);
  // (2, 0, 1) + (10, 0, 10) + (6, 0, 3) + (12, 2, 14) over five entries.
  EXPECT_EQ(V(centre), (std::vector<float>{6, 0.4f, 5.6f}));
  // The centroid call has stored the recomputed centre in the group itself, a side effect that
  // callers can see.
  EXPECT_EQ(V(first->CentralPosition), (std::vector<float>{2, 0, 1}));
  // For the first group, 2 - 4 + 20 gives 18 and 1 - 2 + 20 gives 19. Objects keep their height
  // offsets too: a is 1 below the centre, so its target height is -1.
  MoveKeepingOffsets(&list, {20, 0, 20});
  // Groups around (4, 0, 2), objects around (11, 1, 12); nothing moves yet.
  EXPECT_EQ(V(first->GetStateTargetPosition()), (std::vector<float>{18, 0, 19}));
  EXPECT_EQ(V(second->GetStateTargetPosition()), (std::vector<float>{22, 0, 21}));
  EXPECT_EQ(V(a->StateTargetPosition()), (std::vector<float>{19, -1, 18}));
  EXPECT_EQ(V(b->StateTargetPosition()), (std::vector<float>{21, 1, 22}));
  EXPECT_EQ(V(a->Position()->GetAsAffineVector()), (std::vector<float>{10, 0, 10}));

  // An empty group keeps the centre it had.
  TXGroup* empty = Group({});
  // Set by hand because there are no members to average. A recompute that divided by the member
  // count or reset the centre would lose this value.
  empty->CentralPosition = {5, 5, 5};
  const std::vector<TObject*> alone{empty};
  TXMovementObjects none(alone);
  GetGroupsAndObjectsCentroid(&none, centre);
  EXPECT_EQ(V(centre), (std::vector<float>{5, 5, 5}));
}

}  // namespace
}  // namespace kvr
