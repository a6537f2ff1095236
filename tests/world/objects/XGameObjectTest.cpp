// The game object's creation from an object class, its player, copying and destruction, the
// commands' target test and the script handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/XDMScript.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XCmd.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XPropertyPlacement.h"
#include "world/objects/XPropertySelection.h"
#include "world/objects/XTrackPoint.h"

namespace kvr {
namespace {

using test::MakeObject;
using test::Notes;
using test::TTestClass;

// Each test starts from empty notes and a project with three players, makes classes through
// NewClass and then objects of them in Space. Objects keep pointers to their class's set and to
// their player, so the order of the members below is also the order of their lifetimes.
class GameObjectTest : public testing::Test {
protected:
  void SetUp() override {
    // The notes are reached through a function and outlive a single test, so lines left by an
    // earlier test would spoil the exact comparisons made here.
    Notes().clear();
    Players.SetProject(&Project);
    // Player indices run from 0 to 2; the tests use no higher one.
    for (int i = 0; i < 3; ++i) Players.AddPlayer();
  }
  TXPlayer* Player(int32_t AIndex) { return Players.GetPlayer(AIndex); }
  // A deque keeps references to its elements valid when more are added at the end, so a test can
  // hold one class while making the next. A vector could move the earlier classes away from under
  // their objects.
  TTestClass& NewClass(const std::string& ABaseName = "Knight") { return Classes.emplace_back(ABaseName); }

  // Members are destroyed in reverse order: the space, the classes, the players and the project
  // last, which the players were handed by address in SetUp.
  test::TTestProject Project;
  TXPlayers Players;
  std::deque<TTestClass> Classes;  // outlive the objects
  test::TTestSpace Space;  // freed first: the objects leave the players that still live
};

TEST_F(GameObjectTest, SelfAppliedMainPropertyNamesTheObjectByPlayerAndCount) {
  TTestClass& knight = NewClass();
  // The counter supplies the number after the dot and has to be set before the object is made:
  // base Knight, player 2 and counter 17 give "Knight2.17".
  Space.Counter = 17;
  TXGameObject* o = MakeObject(Space, Player(2), knight.Set);
  EXPECT_TRUE(o->TopLevel());
  EXPECT_TRUE(o->IsReady());
  EXPECT_EQ(o->GetCustomName(), "Knight2.17");
  EXPECT_EQ(o->Properties()->MainProperty()->PlayerID, 2);
  EXPECT_EQ(o->Properties()->MainProperty()->PlayerName, Player(2)->Name);
  EXPECT_EQ(o->GetDescription(), "Knight:Knight2.17");
  // The object is already listed with its player when MakeObject returns; no test has to register
  // it by hand after that call.
  EXPECT_EQ(Player(2)->GameObjectCount(), 1);
  // The object's set shares or copies its class's slots.
  EXPECT_EQ(o->Properties()->Owner(), &knight.Set);
}

// The numbered name replaces whatever name the class carried, whole, for names and numbers of any
// length.
TEST_F(GameObjectTest, NumberedNamesHoldTheWholeBaseAndBothNumbersOverTheClassName) {
  struct TCase {
    std::string Base, ClassName;
    int32_t Player, Counter;
    std::string Expected;
  };
  const std::string longBase(40, 'w');
  // The second row's class name starts with the very name expected, so a result that overwrote
  // only the front would keep the tail and fail. The third row is the longest: 40 letters, the
  // player digit, the dot and ten digits make 52 characters. A negative counter keeps its sign
  // after the dot.
  const TCase cases[] = {
      {"K", "", 0, 0, "K0.0"},
      {"Knight", "Knight1.5 of an older map, longer than the new name", 1, 5, "Knight1.5"},
      {longBase, "short", 2, 2147483647, longBase + "2.2147483647"},
      {"Gate", "", 1, -12, "Gate1.-12"},
  };
  for (const TCase& c : cases) {
    TTestClass& type = NewClass(c.Base);
    type.Set.MainProperty()->CustomName = c.ClassName;
    // Set anew in each pass right before the object is made, because the name takes the value the
    // counter has at that moment.
    Space.Counter = c.Counter;
    TXGameObject* o = MakeObject(Space, Player(c.Player), type.Set);
    EXPECT_EQ(o->GetCustomName(), c.Expected) << c.Base;
    // The name is checked in the object's own main property too, since the getter and the stored
    // field have to agree.
    EXPECT_EQ(o->Properties()->MainProperty()->CustomName, c.Expected) << c.Base;
    EXPECT_EQ(o->GetDescription(), c.Base + ":" + c.Expected);
  }
}

TEST_F(GameObjectTest, ObjectsWithoutAPlayerAreNotSetUp) {
  TTestClass& knight = NewClass();
  auto* o = Space.AddNewChild<TXGameObject>();
  // SetPlayer was not called first, so the initialisation leaves the object as it was: no set, not
  // ready, and X still 0 although 1 was passed.
  o->InitFromProperties(&knight.Set, {1, 2, 3});
  EXPECT_FALSE(o->IsReady());
  EXPECT_EQ(o->Properties(), nullptr);
  EXPECT_EQ(o->Position()->X(), 0);
}

TEST_F(GameObjectTest, ChildObjectsTakeNoTopLevelParts) {
  TTestClass& tower = NewClass("Tower");
  tower.Set.MoveProperty()->Enabled = true;
  tower.Set.MoveProperty()->MoveStep = 2.5f;
  tower.Set.RotateProperty()->Enabled = true;
  tower.Set.RotateProperty()->TurnStep = 7;
  tower.Set.CollisionMaskProperty()->Enabled = true;
  tower.Set.CollisionMaskProperty()->Priority = 3;
  // These kinds are enabled in the class so that a refusal on the child can only come from its not
  // being top-level; a disabled kind would be refused on either object.
  for (TXBaseProperty* p : {(TXBaseProperty*)tower.Set.ScaleProperty(), (TXBaseProperty*)tower.Set.DirectionUpProperty(),
                            (TXBaseProperty*)tower.Set.DispersitionProperty(), (TXBaseProperty*)tower.Set.DecalProperty()})
    p->Enabled = true;
  // Placement overrides: a top-level object takes them, a child keeps its class's values.
  TXScaleProperty scale(nullptr);
  scale.DefaultScaleFactor = 4;
  TXDirectionUpProperty directionUp(nullptr);
  directionUp.DefaultTurnAngle = 90;
  TXDispersitionProperty dispersion(nullptr);
  dispersion.MaxDispersition = 12;
  TXDecalProperty decal(nullptr);
  decal.DefaultDecalName = "crater";

  // Both objects are made by the same steps with the same arguments and differ only in their
  // parent: one under the space is top-level, one under another game object is not. The player is
  // set before the initialisation, which needs it.
  auto make = [&](TKVRBaseSceneObject& AParent) {
    auto* o = AParent.AddNewChild<TXGameObject>();
    o->SetPlayer(Player(0));
    o->InitFromProperties(&tower.Set, {0, 0, 0}, nullptr, nullptr, &scale, &directionUp, &dispersion, nullptr, &decal);
    // Only top-level objects belong in the player's list, so the child is left out here and must
    // come back as index -1 below.
    if (o->TopLevel()) Player(0)->RegisterGameObject(o);
    return o;
  };
  TXGameObject* top = make(Space);
  TXGameObject* child = make(*top);

  ASSERT_TRUE(top->TopLevel());
  ASSERT_TRUE(top->HasOwnTrackPoint());
  // The step and turn values come from the class's move and rotate kinds, 2.5 and 7, by way of the
  // track point made for the object.
  EXPECT_EQ(top->TrackPoint()->MoveStep, 2.5f);
  EXPECT_EQ(top->TrackPoint()->TurnStep, 7);
  ASSERT_TRUE(top->HasOwnCollisionInterface());
  EXPECT_EQ(top->CollisionInterface()->Priority(), 3);
  EXPECT_EQ(top->Properties()->ScaleProperty()->DefaultScaleFactor, 4);
  EXPECT_EQ(top->Properties()->DecalProperty()->DefaultDecalName, "crater");

  EXPECT_FALSE(child->TopLevel());
  EXPECT_FALSE(child->HasOwnTrackPoint());
  // Without a track point or collision interface of its own, a child answers with the shared
  // default one, not with null. Code that changes a value through it would therefore reach every
  // object that uses the default, which is why HasOwnTrackPoint exists beside the getter.
  EXPECT_EQ(child->TrackPoint(), DefaultTrackPoint());
  EXPECT_FALSE(child->HasOwnCollisionInterface());
  EXPECT_EQ(child->CollisionInterface(), DefaultCollisionInterface());
  const TXProperties& c = *child->Properties();
  // The class left these values at 0 while the overrides carry 4, 90 and 12, so a zero here shows
  // that the child did not take them.
  EXPECT_EQ(c.ScaleProperty()->DefaultScaleFactor, 0);
  EXPECT_EQ(c.DirectionUpProperty()->DefaultTurnAngle, 0);
  EXPECT_EQ(c.DispersitionProperty()->MaxDispersition, 0);
  EXPECT_EQ(c.DecalProperty()->DefaultDecalName, "");
  EXPECT_EQ(Player(0)->IndexOfGameObject(child), -1);
  EXPECT_EQ(Player(0)->GameObjectCount(), 1);
}

// A property given to an object lands in the object's own property of its kind only where that
// kind is applied: enabled in the object's set, not static (a static kind shares the class's
// object, which takes nothing), on a top-level object for the placement kinds; the design kind
// never takes values. Where it lands, the kind's effect follows (the move kind's track point).
TEST_F(GameObjectTest, AGivenPropertyLandsOnlyWhereItsKindIsApplied) {
  enum TKind { kString, kDesign, kMove, kScale, kOffset };
  struct TCase {
    const char* Name;
    TKind Kind;
    bool Enabled, Static, TopLevel, Lands;
  };
  // Each refused row differs from a landing row in one respect only. "static string" is "string"
  // with Static set, "scale on a child" is "scale" with TopLevel cleared, and "design" has the
  // flags of "string" but another kind. A failure thus points at the one condition that broke.
  const TCase cases[] = {
      {"string", kString, true, false, true, true},
      {"string on a child", kString, true, false, false, true},
      {"disabled string", kString, false, false, true, false},
      {"static string", kString, true, true, true, false},
      {"design", kDesign, true, false, true, false},
      {"move", kMove, true, false, true, true},
      {"disabled move", kMove, false, false, true, false},
      {"scale", kScale, true, false, true, true},
      {"scale on a child", kScale, true, false, false, false},
      {"offset on a child", kOffset, true, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestClass& type = NewClass("Wall");
    TXBaseProperty* classOwn = nullptr;
    switch (c.Kind) {
    case kString: classOwn = type.Set.StringProperty(); break;
    case kDesign: classOwn = type.Set.DesignProperty(); break;
    case kMove: classOwn = type.Set.MoveProperty(); break;
    case kScale: classOwn = type.Set.ScaleProperty(); break;
    case kOffset: classOwn = type.Set.OffsetProperty(); break;
    }
    // The flags have to be on the class before the object is made, because the object's set shares
    // or copies the class's slots at that time.
    classOwn->Enabled = c.Enabled;
    classOwn->Static = c.Static;
    TXGameObject* top = MakeObject(Space, Player(0), type.Set);
    // For a child row the parent is a further object of the same class, and the property is given
    // to the child alone.
    TXGameObject* o = c.TopLevel ? top : MakeObject(*top, Player(0), type.Set);
    ASSERT_EQ(o->TopLevel(), c.TopLevel);
    // For a static kind this set leads to the class's own property object, so a value that landed
    // wrongly would show up in the class as well.
    TXProperties& own = *o->Properties();

    TXStringProperty string(nullptr);
    string.CategorieName = "Walls";
    TXDesignProperty design(nullptr);
    design.DesignPriority = 9;
    TXMoveProperty move(nullptr);
    move.MoveStep = 1.5f;
    TXScaleProperty scale(nullptr);
    scale.DefaultScaleFactor = 3;
    TXOffsetProperty offset(nullptr);
    offset.Offset = {0, 2, 0};
    switch (c.Kind) {
    case kString:
      o->ApplyProperty(&string);
      EXPECT_EQ(own.StringProperty()->CategorieName, c.Lands ? "Walls" : "");
      break;
    case kDesign:
      o->ApplyProperty(&design);
      // The priority stays 0 even though 9 is given and the kind is enabled, so no landing value
      // is needed in this branch.
      EXPECT_EQ(own.DesignProperty()->DesignPriority, 0);
      break;
    case kMove:
      o->ApplyProperty(&move);
      EXPECT_EQ(own.MoveProperty()->MoveStep, c.Lands ? 1.5f : 0);
      // The track point has to follow the property: a move kind that takes the value gives the
      // object one of its own with step 1.5, and a disabled kind leaves it without.
      EXPECT_EQ(o->HasOwnTrackPoint(), c.Lands);
      if (c.Lands) EXPECT_EQ(o->TrackPoint()->MoveStep, 1.5f);
      break;
    case kScale:
      o->ApplyProperty(&scale);
      EXPECT_EQ(own.ScaleProperty()->DefaultScaleFactor, c.Lands ? 3 : 0);
      break;
    case kOffset:
      o->ApplyProperty(&offset);
      EXPECT_EQ(own.OffsetProperty()->Offset.Y, c.Lands ? 2 : 0);
      // An offset that lands also moves the object at once, so the position is checked beside the
      // stored value.
      EXPECT_EQ(o->Position()->Y(), c.Lands ? 2 : 0);
      break;
    }
    // The class's own objects never take what an object is given.
    EXPECT_EQ(type.Set.StringProperty()->CategorieName, "");
    EXPECT_EQ(type.Set.MoveProperty()->MoveStep, 0);
  }
}

TEST_F(GameObjectTest, InitStateFollowsTheProjectMode) {
  // Each class has both states, and each state notes its own name. pmRun passes DesignInit over
  // although it is named, while pmEdit takes the design state named by the row; the third row,
  // also in pmEdit, ends in Init.
  struct TCase {
    TXProjectMode Mode;
    const char* DesignInit;
    const char* Expected;
  } cases[] = {{pmEdit, "DesignInit", "DesignInit"}, {pmRun, "DesignInit", "Init"}, {pmEdit, "", "Init"}};
  for (const TCase& c : cases) {
    TTestClass& knight = NewClass();
    test::AddNotingState(knight.Set, "Init");
    test::AddNotingState(knight.Set, "DesignInit");
    knight.Set.StateMachineProperty()->InitStateName = "Init";
    knight.Set.StateMachineProperty()->DesignInitStateName = c.DesignInit;
    Project.Mode = c.Mode;
    // Cleared in each pass, so the comparison below demands exactly one note: running both states
    // would fail as surely as running the wrong one.
    Notes().clear();
    TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
    EXPECT_EQ(Notes(), std::vector<std::string>{c.Expected}) << c.Mode << " " << c.DesignInit;
    delete o;
  }
}

TEST_F(GameObjectTest, DestroyStateRunsAfterTheChildrenAndBeforeThePlayerLetsGo) {
  TTestClass& knight = NewClass();
  test::AddNotingState(knight.Set, "Dying", "GameObjectTestNoteDestroying;");
  knight.Set.StateMachineProperty()->DestroyStateName = "Dying";
  TTestClass& banner = NewClass("Banner");
  TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
  MakeObject(*o, Player(0), banner.Set);
  // Only one banner was added, yet the count is 2, so the object has one more child besides it.
  // This is the number to compare with the one noted during destruction.
  ASSERT_EQ(o->GetCount(), 2);
  delete o;
  // The destroy state sees one child where there were two, and finds the object still listed with
  // its player. The player's list is empty only once the delete is over, so a destroy script may
  // still look its object up there.
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Dying", "children 1 listed"}));
  EXPECT_EQ(Player(0)->GameObjectCount(), 0);
  EXPECT_EQ(Space.GetCount(), 0);
}

TEST_F(GameObjectTest, DestroyStateAskingToDestroyTheObjectAgainIsIgnored) {
  TTestClass& knight = NewClass();
  // The script asks for its own object to be freed in the middle of the object's destruction and
  // then goes on. The note "after" proves that the request neither stops the script nor removes
  // the object under it.
  test::AddNotingState(knight.Set, "Dying", "GameObjectTestFreeRunning; GameObjectTestNote('after');");
  knight.Set.StateMachineProperty()->DestroyStateName = "Dying";
  TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
  delete o;  // freed once (the sanitizer build reports a second free)
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Dying", "after"}));
  EXPECT_EQ(Player(0)->GameObjectCount(), 0);
}

// A player deleting its objects (last first, fetching the next ones ahead) copes with destroy
// states that destroy other objects it lists, just below the one going or further down: every
// object goes once, its destroy state runs once, and the list ends empty.
TEST_F(GameObjectTest, DeletingAllObjectsCopesWithDestroyStatesThatDestroyOthers) {
  TTestClass& plain = NewClass("Plain");
  test::AddNotingState(plain.Set, "Dying");
  plain.Set.StateMachineProperty()->DestroyStateName = "Dying";
  TTestClass& killer = NewClass("Killer");
  // The killer's destroy script takes two other objects off the same list that the player is just
  // walking, so any object the loop fetched ahead may be gone when its turn comes.
  test::AddNotingState(killer.Set, "Killing", "GameObjectTestFreeListedBelow(1); GameObjectTestFreeListedBelow(3);");
  killer.Set.StateMachineProperty()->DestroyStateName = "Killing";
  constexpr int32_t kObjects = 20;
  // Every fourth object is a killer: indices 3, 7, 11, 15 and 19. The last one made is a killer
  // too, and as deletion goes from the end, the list is disturbed from the very first step.
  for (int32_t i = 0; i < kObjects; ++i) MakeObject(Space, Player(1), (i % 4 == 3 ? killer : plain).Set);
  ASSERT_EQ(Player(1)->GameObjectCount(), kObjects);
  Notes().clear();
  Player(1)->DeleteAllGameObjects();
  EXPECT_EQ(Player(1)->GameObjectCount(), 0);
  EXPECT_EQ(Space.GetCount(), 0);
  // Twenty notes for twenty objects: a destroy state run twice would give more, an object that
  // went without its state fewer. Five of the notes must come from the killers.
  ASSERT_EQ(Notes().size(), size_t(kObjects));
  EXPECT_EQ(std::count(Notes().begin(), Notes().end(), "Killing"), kObjects / 4);
  // The last object, a killer, took the one below it along before the loop came to that one.
  EXPECT_EQ(Notes()[0], "Killing");
  EXPECT_EQ(Notes()[1], "Dying");
}

TEST_F(GameObjectTest, MovingToAnotherPlayerUnregistersAndRegistersOnce) {
  TTestClass& knight = NewClass();
  TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
  // Setting the player the object already has must not list it a second time.
  o->SetPlayer(Player(0));
  EXPECT_EQ(Player(0)->GameObjectCount(), 1);
  o->SetPlayer(Player(1));
  EXPECT_EQ(o->Player, Player(1));
  EXPECT_EQ(Player(0)->GameObjectCount(), 0);
  EXPECT_EQ(Player(1)->GameObjectCount(), 1);
  // The main property's player ID and name follow the move, so the set and the Player field do not
  // drift apart.
  EXPECT_EQ(o->Properties()->MainProperty()->PlayerID, 1);
  EXPECT_EQ(o->Properties()->MainProperty()->PlayerName, Player(1)->Name);
  // A static main property keeps its names.
  o->Properties()->MainProperty()->Static = true;
  o->SetPlayer(Player(2));
  EXPECT_EQ(o->Properties()->MainProperty()->PlayerID, 1);
  // The two effects of a move are separate: a static main property still says player 1, but the
  // object is listed with player 2 all the same.
  EXPECT_EQ(Player(2)->GameObjectCount(), 1);
}

TEST_F(GameObjectTest, AssignCopiesTheTrackPointOrGivesTheOwnBack) {
  TTestClass& walker = NewClass("Walker");
  walker.Set.MoveProperty()->Enabled = true;
  walker.Set.MoveProperty()->MoveStep = 3;
  TTestClass& rock = NewClass("Rock");
  TXGameObject* a = MakeObject(Space, Player(0), walker.Set);
  TXGameObject* runner = MakeObject(Space, Player(1), walker.Set);
  // The runner's step is changed on the object, away from its class's 3. A copy that rebuilt the
  // track point from the class would read 3, while one that copies the source's track point reads
  // 9.
  runner->TrackPoint()->SetMoveStep(9);
  runner->SetStatesTag(5);
  auto* b = new TXGameObject();
  Space.AddChild(b);
  b->SetPlayer(Player(0));
  b->InitFromProperties(&rock.Set, {4, 0, 4});
  ASSERT_TRUE(a->HasOwnTrackPoint());
  ASSERT_FALSE(b->HasOwnTrackPoint());

  a->Assign(b);  // the source uses the shared track point: the own one goes
  EXPECT_FALSE(a->HasOwnTrackPoint());
  EXPECT_EQ(a->GetBaseName(), "Rock");
  EXPECT_EQ(a->Position()->X(), 4);
  // The copy's set belongs to the class, not to the source, which may go first.
  delete b;
  EXPECT_EQ(a->GetBaseName(), "Rock");
  EXPECT_EQ(a->Properties()->Owner(), &rock.Set);

  a->Assign(runner);
  ASSERT_TRUE(a->HasOwnTrackPoint());
  // The copy needs a track point of its own with equal values. Sharing the runner's would tie the
  // two objects' movement together and leave a dangling pointer once the runner is freed.
  EXPECT_NE(a->TrackPoint(), runner->TrackPoint());
  EXPECT_EQ(a->TrackPoint()->MoveStep, 9);
  // Assign also takes over the player: the object began with player 0 and now belongs to the
  // runner's player 1.
  EXPECT_EQ(a->Player, Player(1));
}

TEST_F(GameObjectTest, TargetsReadNilOnceFreed) {
  TTestClass& knight = NewClass();
  TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
  TXGameObject* t = MakeObject(Space, Player(1), knight.Set);
  o->SetStateTargetObject(t);
  o->SetCollisionTarget(t);
  EXPECT_EQ(o->StateTargetObject(), t);
  EXPECT_EQ(o->CollisionTarget(), t);
  // Nobody resets the targets by hand: both have to notice that the object is gone, or the getters
  // would hand out a pointer to freed memory.
  delete t;
  EXPECT_EQ(o->StateTargetObject(), nullptr);
  EXPECT_EQ(o->CollisionTarget(), nullptr);
  // The state target is not limited to game objects; a player is accepted as well.
  o->SetStateTargetObject(Player(1));
  EXPECT_EQ(o->StateTargetObject(), Player(1));
}

TEST_F(GameObjectTest, ScriptsReachTheObjectByItsHandle) {
  TTestClass& knight = NewClass();
  test::AddNotingState(knight.Set, "Probe", "GameObjectTestNoteMine;");
  TXGameObject* o = MakeObject(Space, Player(0), knight.Set);
  // The number is kept in a local because the object cannot be asked for it after the delete. A
  // handle may outlive its object, and the lookup then has to answer null.
  const int32_t handle = o->ScriptHandle();
  EXPECT_EQ(GetDMScript()->GameObjectByHandle(handle), o);
  o->ExecuteState("Probe");
  EXPECT_EQ(Notes(), (std::vector<std::string>{"Probe", "mine"}));
  delete o;
  EXPECT_EQ(GetDMScript()->GameObjectByHandle(handle), nullptr);
}

TEST(XCmd, AcceptsTargetRefusesOnlyUnplayableGameObjectsForPlayableCommands) {
  TXCmds cmds;
  TXCmd* cmd = cmds.Add();
  // Declared ahead of the objects that are given them, so these sets are destroyed after those
  // objects.
  TXProperties playableClass, plainClass;
  playableClass.MainProperty()->PlayableObject = true;
  TXGameObject noSet, playable, plain;
  playable.SetProperties(&playableClass);
  plain.SetProperties(&plainClass);
  TKVRBaseSceneObject other;
  // A refusal needs three things together: the command wants a playable unit, the target is a game
  // object that has a property set, and that set is not playable. A null target, another scene
  // object and a game object without a set are all accepted.
  struct TCase {
    bool Needs;
    const TObject* Target;
    bool Accepted;
  } cases[] = {{true, nullptr, true},   {true, &other, true},  {true, &noSet, true},
               {true, &playable, true}, {true, &plain, false}, {false, &plain, true}};
  for (const TCase& c : cases) {
    cmd->NeedTargetPlayableUnit = c.Needs;
    EXPECT_EQ(cmd->AcceptsTarget(c.Target), c.Accepted);
  }
}

}  // namespace
}  // namespace kvr
