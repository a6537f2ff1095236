/*
 * Checks the path from an object to its int32 handle and back. Script objects hand out their own
 * handles, while parser nodes, GUI controls and library materials get theirs from helper
 * functions; the shared table then resolves the value, directly or through the manager's typed
 * casts, and gives null unless a live object of the requested class is behind it. Group handles
 * and the small negative GUI values take another route: they encode indices or fixed roles and
 * resolve only after a project is bound to the manager. The last test follows the current state
 * machine to its owner.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "script/runtime/XDMScript.h"
#include "script/runtime/XQueryMachine.h"
#include "tests/script/runtime/ScriptRolesFixture.h"

namespace kvr {
namespace {

using test::TTestObject;
using TGameObject = TTestObject<TXScriptGameObject>;

// The table is a singleton shared by the tests in the process, so a count is meaningful only
// against a sample taken earlier in the same test.
TXScriptHandleTable& Table() { return TXScriptHandleTable::Instance(); }

TEST(HandleTable, HandlesAreStableAndClearOfReservedValues) {
  TGameObject a, b;
  const int32_t ha = a.ScriptHandle();
  EXPECT_EQ(ha, a.ScriptHandle());
  // Asking the object and asking the table by address must agree, otherwise one object could be
  // known under two handles.
  EXPECT_EQ(ha, Table().HandleOf(&a));
  EXPECT_NE(ha, b.ScriptHandle());
  for (int32_t h : {ha, b.ScriptHandle()}) {
    EXPECT_GT(h, 65534);  // beyond -9..65534, the GUI values and the negative group handles
    EXPECT_GE(uint32_t(h), GuestLayout::HandleBase);  // never a guest address
    EXPECT_LT(uint32_t(h), GuestLayout::HandleEnd);
  }
  // Null maps to 0, and 0 in turn resolves to nothing in the cast tests below.
  EXPECT_EQ(Table().HandleOf(nullptr), 0);
}

TEST(HandleTable, StaleHandleStaysDeadWhileItsSlotIsReused) {
  auto first = std::make_unique<TGameObject>();
  const int32_t stale = first->ScriptHandle();
  first.reset();
  EXPECT_FALSE(Table().IsLive(stale));
  // Churn far beyond the generation range: the old value must never name a new object, also
  // not after a slot's generation has run out.
  for (int i = 0; i < 1000; ++i) {
    // The object dies at the end of each pass and frees its slot, which forces reuse. Resolving
    // the stale value while another object of the same class is alive shows that the class check
    // alone isn't what rejects it.
    TGameObject o;
    EXPECT_NE(o.ScriptHandle(), stale);
    EXPECT_EQ(Table().Resolve<TXScriptGameObject>(stale), nullptr);
  }
}

TEST(HandleTable, ForeignObjectsResolveUntilForgotten) {
  auto node = std::make_unique<TKVRParserStruct>();
  const int32_t h = TXDMScript::HandleOfParserStruct(node.get());
  EXPECT_EQ(h, TXDMScript::HandleOfParserStruct(node.get()));
  EXPECT_EQ(Table().Resolve<TKVRParserStruct>(h), node.get());
  EXPECT_EQ(Table().Resolve<TXScriptGameObject>(h), nullptr);
  EXPECT_STREQ(Table().ClassNameOf(h), "TKVRParserStruct");
  // The node is still alive here: for a parser node it is Forget that ends the handle, so whoever
  // owns a node has to call it.
  Table().Forget(node.get());
  EXPECT_EQ(Table().Resolve<TKVRParserStruct>(h), nullptr);
}

// GUI controls belong to a lower library: their handles die with them without any call, and a new
// control (which may take the freed one's address) never gets the old handle.
TEST(HandleTable, GuiControlHandlesDieWithTheControl) {
  // Sampled before the control gets a handle, so the later checks measure only what this test
  // adds.
  const uint32_t live = Table().LiveCount();
  auto control = test::NewGuiControl();
  const int32_t h = HandleOfGuiControl(control.get());
  ASSERT_NE(h, 0);
  EXPECT_EQ(h, HandleOfGuiControl(control.get()));
  EXPECT_EQ(GuiControlOfHandle(h), control.get());
  // Two requests for the same control add one entry, not two.
  EXPECT_EQ(Table().LiveCount(), live + 1);
  control.reset();
  EXPECT_EQ(GuiControlOfHandle(h), nullptr);
  EXPECT_FALSE(Table().IsLive(h));
  EXPECT_EQ(Table().ClassNameOf(h), nullptr);
  EXPECT_EQ(Table().LiveCount(), live);
  for (int i = 0; i < 1000; ++i) {
    auto c = test::NewGuiControl();
    const int32_t hc = HandleOfGuiControl(c.get());
    EXPECT_NE(hc, h);
    EXPECT_EQ(GuiControlOfHandle(hc), c.get());
  }
  EXPECT_EQ(Table().LiveCount(), live);
}

// Every cast on valid, wrong-type, stale and forged values.
TEST(CheckedCasts, OnlyLiveObjectsOfTheClassResolve) {
  TXDMScript m("casts", nullptr);
  TGameObject obj("TXGameObject");
  TXStateMachine sm;
  TXDWSState* state = sm.NewState();
  test::TTestPlayer player("p");
  TXQueryMachine machine(nullptr, nullptr);
  // Queries, query, results and result are each reached through the previous one, starting at the
  // machine, so the machine has to stay in scope while the rows use them.
  TXQueries& queries = machine.Queries();
  TXQuery& query = *queries.Add();
  TXResults& results = query.Results();
  TXResult& result = *results.Add();
  test::TTestAIRegion region;
  TTestObject<TXScriptDecal> decal;
  TTestObject<TXScriptTrackNode> track;
  TTestObject<TXScriptLODActor> lod;
  TKVRParserStruct node;
  const int32_t hNode = TXDMScript::HandleOfParserStruct(&node);
  auto control = test::NewGuiControl();
  const int32_t hControl = HandleOfGuiControl(control.get());
  auto mat = test::NewLibMaterial();
  const int32_t hMat = HandleOfLibMaterial(mat.get());
  int32_t stale;
  {
    // The inner scope destroys the object before any cast runs, leaving a value that was once a
    // genuine handle.
    TGameObject gone;
    stale = gone.ScriptHandle();
  }
  const int32_t hObj = obj.ScriptHandle();
  // None of these may resolve through any cast. The values -1 and 0x80008000 have the form of a
  // GUI layer and of a group handle, but no project is bound to this manager, so they give null as
  // well.
  const std::vector<int32_t> bad = {0,
                                    -1,
                                    12345,
                                    int32_t(GuestLayout::HeapBase + 16),  // a guest address
                                    int32_t(GuestLayout::HandleBase - 1),  // just below the handle range
                                    hObj + 1,                             // wrong generation
                                    int32_t(GuestLayout::HandleEnd - 1),  // slot beyond the table
                                    stale,
                                    int32_t(0x80008000u)};
  // Erasing the pointers to void* lets casts with different return types share one table. The
  // comparison with Expected then holds only if the returned type sits at the start of the
  // concrete object, since void* drops any base class offset.
  struct Row {
    const char* Name;
    void* Expected;
    int32_t Handle;
    std::function<void*(int32_t)> Cast;
  };
  const std::vector<Row> rows = {
      {"Results", &results, results.ScriptHandle(), [&](int32_t h) { return (void*)m.ResultsByHandle(h); }},
      {"Queries", &queries, queries.ScriptHandle(), [&](int32_t h) { return (void*)m.QueriesByHandle(h); }},
      {"Result", &result, result.ScriptHandle(), [&](int32_t h) { return (void*)m.ResultByHandle(h); }},
      {"Query", &query, query.ScriptHandle(), [&](int32_t h) { return (void*)m.QueryByHandle(h); }},
      {"StateMachine", &sm, sm.ScriptHandle(), [&](int32_t h) { return (void*)m.StateMachineByHandle(h); }},
      {"State", state, state->ScriptHandle(), [&](int32_t h) { return (void*)m.StateByHandle(h); }},
      {"GameObject", &obj, hObj, [&](int32_t h) { return (void*)m.GameObjectByHandle(h); }},
      {"Player", &player, player.ScriptHandle(), [&](int32_t h) { return (void*)m.PlayerByHandle(h); }},
      {"AIRegion", &region, region.ScriptHandle(), [&](int32_t h) { return (void*)m.AIRegionByHandle(h); }},
      {"Decal", &decal, decal.ScriptHandle(), [&](int32_t h) { return (void*)m.DecalByHandle(h); }},
      {"TrackNode", &track, track.ScriptHandle(), [&](int32_t h) { return (void*)m.TrackNodeByHandle(h); }},
      {"LODActor", &lod, lod.ScriptHandle(), [&](int32_t h) { return (void*)m.LODActorByHandle(h); }},
      {"ParserStruct", &node, hNode, [&](int32_t h) { return (void*)m.ParserStructByHandle(h); }},
      {"GuiControl", control.get(), hControl, [&](int32_t h) { return (void*)m.GuiControlByHandle(h); }},
      {"LibMaterial", mat.get(), hMat, [&](int32_t h) { return (void*)m.LibMaterialByHandle(h); }},
  };
  // Each of the 15 casts must accept its own handle and return null for the 14 handles of other
  // classes and the 9 bad values. A new cast needs only a row here to be checked against all the
  // others.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(r.Cast(r.Handle), r.Expected);
    for (const Row& other : rows)
      if (&other != &r) {
        EXPECT_EQ(r.Cast(other.Handle), nullptr) << "handle of " << other.Name;
      }
    for (int32_t h : bad) EXPECT_EQ(r.Cast(h), nullptr) << std::hex << h;
  }
  // ObjectByHandle yields a class name instead of a pointer, and for a game object it is the name
  // given to the constructor.
  EXPECT_STREQ(m.ObjectByHandle(hObj), "TXGameObject");
  EXPECT_STREQ(m.ObjectByHandle(state->ScriptHandle()), "TXBaseState");
  EXPECT_STREQ(m.ObjectByHandle(hControl), "TKVRBaseGuiControl");
  for (int32_t h : bad) EXPECT_EQ(m.ObjectByHandle(h), nullptr) << std::hex << h;
}

// A group handle holds 0x8000 plus the group index in its high half and 0x8000 plus the player
// index in its low half. So 0x80018000 means group 1 of player 0, who has only group 0, and
// 0x80008002 means player 2 where only 0 and 1 exist.
TEST(CheckedCasts, GroupHandles) {
  TXDMScript m("groups", nullptr);
  EXPECT_EQ(m.GroupByHandle(TXDMScript::GroupHandle(0, 0)), nullptr);  // no project bound
  test::TTestProject project;
  m.SetProject(&project);
  test::TTestPlayer* p0 = project.Players.Add("Red");
  test::TTestPlayer* p1 = project.Players.Add("Blue");
  TXScriptGroup* g00 = p0->Groups.Add("a");
  // The comma operator adds "x" first and yields the second group, so g11 has group index 1 under
  // player 1.
  TXScriptGroup* g11 = (p1->Groups.Add("x"), p1->Groups.Add("y"));
  EXPECT_EQ(TXDMScript::GroupHandle(1, 1), int32_t(0x80018001u));
  struct Row {
    uint32_t Handle;
    TXScriptGroup* Expected;
  };
  const Row rows[] = {
      {0x80008000u, g00},
      {0x80018001u, g11},
      {0x00018001u, nullptr},  // positive
      {0x80010001u, nullptr},  // 0x8000 missing from the low half
      {0x80018000u, nullptr},  // group index equal to the player's group count
      {0x80008002u, nullptr},  // player index out of range
      {0xFFFFFFFFu, nullptr},  // player 0x7FFF
  };
  for (const Row& r : rows) EXPECT_EQ(m.GroupByHandle(int32_t(r.Handle)), r.Expected) << std::hex << r.Handle;
  // Player and group names both match without regard to case; an unknown player or an unknown
  // group gives null.
  EXPECT_EQ(m.FindGroupByNames("blue", "Y"), g11);
  EXPECT_EQ(m.FindGroupByNames("green", "a"), nullptr);
  EXPECT_EQ(m.FindGroupByNames("Red", "b"), nullptr);
}

TEST(CheckedCasts, GuiHandles) {
  TXDMScript m("gui", nullptr);
  for (int32_t h : {-4, -3, -2, -1}) {
    EXPECT_EQ(m.GuiControlByHandle(h), nullptr);  // no project
    EXPECT_EQ(m.GuiElementByHandle(h), nullptr);
  }
  test::TTestProject project;
  m.SetProject(&project);
  TXScriptGuiRoot* root = project.GetGuiBaseControl();
  auto control = test::NewGuiControl();
  TGameObject obj;
  struct Row {
    int32_t Handle;
    TKVRBaseGuiControl* Expected;
  };
  // The fixed values don't follow the layer order: -2 is layer 0, -3 is layer 1 and -1 is layer 2,
  // with -4 for the root. Ordinary control handles still resolve beside them, and a game object's
  // handle doesn't pass as a control.
  const Row rows[] = {{0, nullptr},
                      {-4, root->RootControl()},
                      {-2, root->Layer(0)},
                      {-3, root->Layer(1)},
                      {-1, root->Layer(2)},
                      {-5, nullptr},
                      {HandleOfGuiControl(control.get()), control.get()},
                      {obj.ScriptHandle(), nullptr},
                      {int32_t(GuestLayout::HeapBase), nullptr}};
  for (const Row& r : rows) {
    EXPECT_EQ(m.GuiControlByHandle(r.Handle), r.Expected) << r.Handle;
    EXPECT_EQ(m.GuiElementByHandle(r.Handle), r.Expected) << r.Handle;
  }
}

TEST(CheckedCasts, OwnerOfTheRunningCode) {
  TXDMScript m("owner", nullptr);
  EXPECT_EQ(m.GetMyGameObject(), nullptr);
  EXPECT_FALSE(m.IsMyGameObject() || m.IsMyGroup() || m.IsMyPlayer());
  test::TTestPlayer player("p");
  test::TTestGroup group("g");
  TGameObject obj;
  TXStateMachine sm;
  m.SetCurrentStateMachine(&sm);
  EXPECT_EQ(m.GetMyGameObject(), nullptr);  // a machine without owner
  struct Row {
    TXScriptObject* Owner;
    bool Obj, Group, Player;
  };
  const Row rows[] = {{&player, false, false, true}, {&group, false, true, false}, {&obj, true, false, false}};
  for (const Row& r : rows) {
    // The machine is made current once, before the loop, so the manager has to read the owner at
    // each call and not keep a copy. GetMyGameObject returns the owner even when it is a player or
    // a group; the three predicates tell which kind it is.
    sm.SetOwner(r.Owner);
    EXPECT_EQ(m.GetMyGameObject(), r.Owner);
    EXPECT_EQ(m.IsMyGameObject(), r.Obj);
    EXPECT_EQ(m.IsMyGroup(), r.Group);
    EXPECT_EQ(m.IsMyPlayer(), r.Player);
  }
}

}  // namespace
}  // namespace kvr
