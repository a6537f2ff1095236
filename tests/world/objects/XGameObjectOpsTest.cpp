// The operations the script natives call that no other aspect needs: names of race, player and
// group, the playable flag, the virtual direction, and the collided-execution setters.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/world/objects/ChildrenFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"

namespace kvr::test {
namespace {

using OpsTest = ObjectWorldTest;

// The object is first made playable, then its main property is turned static and the same setters
// are called again. What they leave unchanged shows that a static main property blocks them.
TEST_F(OpsTest, PlayableFlagIsIgnoredOnStaticMainPropertiesAndRefilesTheSpaceChild) {
  AddType("Humans", "Knight");
  TXGameObject* o = Make("Humans", "Knight", {6, 0, 6});
  // Fetched before the flag changes, so the check on its sectors covers the same child after the
  // setter has run: it must still be filed in at least one sector.
  TXSpaceChild* child = Partition.SpaceChildOf(o);
  ASSERT_NE(child, nullptr);
  o->SetPlayableObject(true);
  EXPECT_TRUE(o->GetPlayableObject());
  EXPECT_FALSE(child->Sectors().empty());
  // Set only after true has been stored, so the refused call with false has a value to leave
  // standing: the flag still reads true.
  o->Properties()->MainProperty()->Static = true;
  o->SetPlayableObject(false);
  EXPECT_TRUE(o->GetPlayableObject());
  // The custom name is held by the same static flag, so the new name must not read back.
  o->SetCustomName("other");
  EXPECT_NE(o->GetCustomName(), "other");
}

TEST_F(OpsTest, NamesOfRacePlayerAndGroup) {
  AddType("Elves", "Archer");
  TXGameObject* o = Make("Elves", "Archer");
  Player(1)->Name = "Green";
  EXPECT_EQ(o->GetRaceName(), "Elves");
  // The race is stored as Elves and looked up as elves, so the lookup ignores case and returns the
  // very race the object holds.
  EXPECT_EQ(o->GetRace(), Races.FindRace("elves"));
  EXPECT_EQ(o->GetPlayerName(), Player(0)->Name);
  EXPECT_EQ(o->GetGroupName(), "");
  // Matches the player named Green despite the case, and the object passes from player 0 to player
  // 1.
  o->SetPlayerName("green");
  EXPECT_EQ(o->Player, Player(1));
  // A name that no player has leaves the current owner in place instead of clearing it.
  o->SetPlayerName("nobody");
  EXPECT_EQ(o->Player, Player(1));
}

TEST_F(OpsTest, VirtualDirectionMakesTheTransformedAxesStale) {
  AddType("Humans", "Knight");
  TXGameObject* o = Make("Humans", "Knight");
  // Called for its effect, not its result: the transformed axes are worked out once here, so the
  // stale flag checked below comes from the setter.
  o->GetTransformedVirtualDirection();
  o->SetVirtualDirection({0, 0, 1});
  EXPECT_TRUE(o->VirtualAxesChanged);
  // This read recomputes the axes. A virtual direction of (0, 0, 1) lies along the object's own
  // Direction axis, so the two vectors must agree in X and Z.
  const TAffineVector d = o->GetTransformedVirtualDirection();
  const TAffineVector axis = o->Direction()->GetAsAffineVector();
  EXPECT_NEAR(d.X, axis.X, 1e-6);
  EXPECT_NEAR(d.Z, axis.Z, 1e-6);
}

TEST_F(OpsTest, CollidedExecutionSettersStoreIntoTheMeshPropertyEvenWhenDisabled) {
  AddType("Humans", "Knight");
  TXGameObject* o = Make("Humans", "Knight");
  TXCollisionMeshProperty& m = *o->Properties()->CollisionMeshProperty();
  // The case under test needs a disabled mesh property, so the test stops here if the class
  // enables it.
  ASSERT_FALSE(m.Enabled);
  // Each row pairs a setter with a check of the field it should write. The lambdas capture o and m
  // by reference, so a check reads the live property. The field-of-view rows use different
  // numbers, 11 to 16, so a value landing in a neighbouring field does not pass for the right one.
  struct TCase {
    const char* Name;
    std::function<void()> Set;
    std::function<bool()> Stored;
  } cases[] = {
      {"RQFr", [&] { o->SetCollidedExecRQFr(cerqLeft); }, [&] { return m.CollidedExecRQFr == cerqLeft; }},
      {"FOVFr", [&] { o->SetCollidedExecRQFOVFr(11); }, [&] { return m.CollidedExecRQFOVFr == 11; }},
      {"MMFr", [&] { o->SetCollidedExecMMNoneFr(false); }, [&] { return !m.CollidedExecMMNoneFr; }},
      {"RQEn", [&] { o->SetCollidedExecRQEn(cerqBack); }, [&] { return m.CollidedExecRQEn == cerqBack; }},
      {"FOVEn", [&] { o->SetCollidedExecRQFOVEn(12); }, [&] { return m.CollidedExecRQFOVEn == 12; }},
      {"MMEn", [&] { o->SetCollidedExecMMNoneEn(true); }, [&] { return m.CollidedExecMMNoneEn; }},
      {"RQNl", [&] { o->SetCollidedExecRQNl(cerqRight); }, [&] { return m.CollidedExecRQNl == cerqRight; }},
      {"FOVNl", [&] { o->SetCollidedExecRQFOVNl(13); }, [&] { return m.CollidedExecRQFOVNl == 13; }},
      {"MMNl", [&] { o->SetCollidedExecMMNoneNl(true); }, [&] { return m.CollidedExecMMNoneNl; }},
      {"URQFr", [&] { o->SetUnCollidedExecRQFr(cerqFront); }, [&] { return m.UnCollidedExecRQFr == cerqFront; }},
      {"UFOVFr", [&] { o->SetUnCollidedExecRQFOVFr(14); }, [&] { return m.UnCollidedExecRQFOVFr == 14; }},
      {"UMMFr", [&] { o->SetUnCollidedExecMMNoneFr(false); }, [&] { return !m.UnCollidedExecMMNoneFr; }},
      {"UAllFr", [&] { o->SetUnCollidedExecRQTestAllFrontFr(false); }, [&] { return !m.UnCollidedExecRQTestAllFrontFr; }},
      {"URQEn", [&] { o->SetUnCollidedExecRQEn(cerqNone); }, [&] { return m.UnCollidedExecRQEn == cerqNone; }},
      {"UFOVEn", [&] { o->SetUnCollidedExecRQFOVEn(15); }, [&] { return m.UnCollidedExecRQFOVEn == 15; }},
      {"UMMEn", [&] { o->SetUnCollidedExecMMNoneEn(true); }, [&] { return m.UnCollidedExecMMNoneEn; }},
      {"URQNl", [&] { o->SetUnCollidedExecRQNl(cerqFull); }, [&] { return m.UnCollidedExecRQNl == cerqFull; }},
      {"UFOVNl", [&] { o->SetUnCollidedExecRQFOVNl(16); }, [&] { return m.UnCollidedExecRQFOVNl == 16; }},
      {"UMMNl", [&] { o->SetUnCollidedExecMMNoneNl(true); }, [&] { return m.UnCollidedExecMMNoneNl; }},
  };
  // The rows share one object and run in order, each checked right after its own setter. A failed
  // row does not stop the others, and its name identifies the setter.
  for (const TCase& c : cases) {
    c.Set();
    EXPECT_TRUE(c.Stored()) << c.Name;
  }
}

}  // namespace
}  // namespace kvr::test
