// A map's objects freed together under TXSpacePartition::TReleaseAll: the sectors' child lists, the
// detecting counts, the space children and the queries end as the one-by-one leaving leaves them,
// and read so at every point while the scope is open.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/world/partition/PartitionFixtures.h"

namespace kvr {
namespace {

using test::TCountingObject;

// One map: a partition of 32 x 32 sectors with plain children that stay (some wide enough to cover
// several sectors) and the players' game objects, some detecting, filed among them. Every scene
// object gets a number by the order it was made, so that two copies compare by those numbers.
struct TScene {
  TScene() {
    Players.SetProject(&Project);
    for (int i = 0; i < 2; ++i) Players.AddPlayer();
    Partition.SetSize(64, 64, 2, 2);
    test::TTestClass& knight = Classes.emplace_back("Knight");
    test::TTestClass& sentry = Classes.emplace_back("Sentry");
    test::MakeDetecting(sentry.Set, 0.4f);
    // Rows of stayers and objects in turn, crowding a few sectors and reaching across their edges.
    for (int i = 0; i < 60; ++i) {
      const float x = float(i % 12) * 0.9f - 5, z = float(i / 12) * 1.3f - 3;
      if (i % 3 == 0) {
        auto* stayer = new TCountingObject();
        stayer->Position()->SetPoint(x, 0, z);
        if (i % 9 == 0) stayer->Scale()->SetVector(3, 1, 3);
        Partition.AddChild(stayer);
        Stayers.push_back(stayer);
        Number[stayer] = int(Number.size());
        continue;
      }
      // Detecting objects stand far enough apart not to touch.
      const bool detecting = i % 7 == 0;
      TXGameObject* object = test::MakeObject(Partition, Players.GetPlayer(i % 2), detecting ? sentry.Set : knight.Set,
                                              {x, 0, z + (detecting ? 20.0f : 0.0f)});
      Objects.push_back(object);
      Number[object] = int(Number.size());
    }
  }

  std::string NameOf(const TXSpaceChild* AChild) const {
    const auto at = Number.find(AChild->SceneObject());
    return at == Number.end() ? "?" : std::to_string(at->second);
  }
  // Every sector's children and detecting count, every stayer's sectors, the space children, the
  // never-culled list and a query over the whole map.
  std::string Describe() const {
    std::string text;
    for (int32_t c = 0; c < Partition.Columns(); ++c)
      for (int32_t r = 0; r < Partition.Rows(); ++r) {
        const TXSpaceSector* sector = Partition.GetSector(c, r);
        if (sector->Children().empty() && sector->DetectableCount == 0) continue;
        text += "(" + std::to_string(c) + "," + std::to_string(r) + ") d" + std::to_string(sector->DetectableCount) + ":";
        for (const TXSpaceChild* child : sector->Children()) text += " " + NameOf(child);
        text += "\n";
      }
    for (TKVRBaseSceneObject* stayer : Stayers) {
      const TXSpaceChild* child = Partition.SpaceChildOf(stayer);
      text += "stayer " + std::to_string(Number.at(stayer)) + (child ? " in" : " none");
      if (child)
        for (const TXSpaceSector* sector : child->Sectors())
          text += " " + std::to_string(sector->Column()) + "/" + std::to_string(sector->Row());
      text += "\n";
    }
    text += "space children:";
    for (const TXSpaceChild* child : Partition.SpaceChildren()) text += " " + NameOf(child);
    text += "\ngame object children " + std::to_string(Partition.GameObjectChildCount()) + ", never culled " +
            std::to_string(Partition.NeverCulled().size()) + ", count " + std::to_string(Partition.GetCount());
    TXSpacePartition::TXObjectList found;
    const_cast<TXSpacePartition&>(Partition).GetObjectsInRect(&found, -32, -32, 32, 32);
    text += "\nin rect:";
    for (const TKVRBaseSceneObject* object : found) text += " " + std::to_string(Number.at(object));
    return text;
  }

  test::TTestProject Project;
  TXPlayers Players;
  std::deque<test::TTestClass> Classes;
  TXSpacePartition Partition;
  std::vector<TKVRBaseSceneObject*> Stayers;
  std::vector<TXGameObject*> Objects;
  std::map<const TKVRBaseSceneObject*, int> Number;
};

// What happens to a scene while the objects go: the steps run in the order given, between the
// deletions of the objects (last made first) in thirds.
enum class TStep { DeleteThird, MoveStayer, Refile, Describe };

struct TReleaseCase {
  const char* Name;
  std::vector<TStep> Steps;
};

class PartitionReleaseAllTest : public testing::TestWithParam<TReleaseCase> {};

// Runs the steps on a scene; with AHeld under an open scope. The descriptions taken on the way.
std::vector<std::string> RunSteps(TScene& AScene, const std::vector<TStep>& ASteps, bool AHeld, size_t& AHeldMost) {
  std::vector<std::string> seen;
  std::unique_ptr<TXSpacePartition::TReleaseAll> release;
  if (AHeld) {
    release = std::make_unique<TXSpacePartition::TReleaseAll>(&AScene.Partition, true);
    EXPECT_TRUE(release->Active());
  }
  size_t deleted = 0;
  const size_t third = (AScene.Objects.size() + 2) / 3;
  for (const TStep step : ASteps) {
    switch (step) {
      case TStep::DeleteThird:
        for (size_t k = 0; k < third && deleted < AScene.Objects.size(); ++k, ++deleted)
          delete AScene.Objects[AScene.Objects.size() - 1 - deleted];
        AHeldMost = std::max(AHeldMost, AScene.Partition.HeldLeavings());
        break;
      case TStep::MoveStayer:
        AScene.Stayers[3]->Position()->SetPoint(-4.2f, 0, -1.1f);
        break;
      case TStep::Refile: {
        TXSpaceChild* child = AScene.Partition.SpaceChildOf(AScene.Stayers[1]);
        child->MarkForReinsertion();
        child->UpdateSectors();
        break;
      }
      case TStep::Describe:
        seen.push_back(AScene.Partition.ReleasingAll() ? "open\n" + AScene.Describe() : AScene.Describe());
        break;
    }
  }
  release.reset();
  EXPECT_EQ(AScene.Partition.HeldLeavings(), 0u);
  EXPECT_FALSE(AScene.Partition.ReleasingAll());
  seen.push_back(AScene.Describe());
  return seen;
}

TEST_P(PartitionReleaseAllTest, EndsAndReadsAsOneByOne) {
  TScene one, held;
  ASSERT_EQ(one.Describe(), held.Describe());
  size_t heldOne = 0, heldMost = 0;
  const std::vector<std::string> expected = RunSteps(one, GetParam().Steps, false, heldOne);
  const std::vector<std::string> actual = RunSteps(held, GetParam().Steps, true, heldMost);
  EXPECT_EQ(heldOne, 0u);
  // The scope held leavings back, so the comparison is of the held way.
  EXPECT_GT(heldMost, 0u);
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // The open scope's mark aside, each description is the same.
    std::string got = actual[i];
    if (got.rfind("open\n", 0) == 0) got.erase(0, 5);
    EXPECT_EQ(expected[i], got) << "description " << i;
  }
  // Whatever ran, every object is gone and every stayer is filed.
  EXPECT_EQ(held.Partition.GetCount(), int(held.Stayers.size()));
  EXPECT_EQ(held.Partition.GameObjectChildCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PartitionReleaseAllTest,
    testing::Values(TReleaseCase{"AllAtOnce", {TStep::DeleteThird, TStep::DeleteThird, TStep::DeleteThird}},
                    TReleaseCase{"ReadBetween",
                                 {TStep::DeleteThird, TStep::Describe, TStep::DeleteThird, TStep::Describe,
                                  TStep::DeleteThird}},
                    TReleaseCase{"StayersMoveBetween",
                                 {TStep::DeleteThird, TStep::MoveStayer, TStep::DeleteThird, TStep::Refile,
                                  TStep::Describe, TStep::DeleteThird}},
                    TReleaseCase{"RefiledAfterAll",
                                 {TStep::DeleteThird, TStep::DeleteThird, TStep::DeleteThird, TStep::Refile}}),
    [](const testing::TestParamInfo<TReleaseCase>& AInfo) { return std::string(AInfo.param.Name); });

// The scope opens only when nothing can be told of a child's leaving.
TEST(PartitionReleaseAll, OpensOnlyWhenQuiet) {
  TScene scene;
  EXPECT_FALSE(TXSpacePartition::TReleaseAll(nullptr, true).Active());
  EXPECT_FALSE(TXSpacePartition::TReleaseAll(&scene.Partition, false).Active());
  {
    TXSpacePartition::TReleaseAll outer(&scene.Partition, true);
    EXPECT_TRUE(outer.Active());
    EXPECT_FALSE(TXSpacePartition::TReleaseAll(&scene.Partition, true).Active());
    EXPECT_TRUE(scene.Partition.ReleasingAll());
  }
  EXPECT_FALSE(scene.Partition.ReleasingAll());
  // A sector covered by an AI region with the notice hooked: each leaving must tell.
  scene.Partition.GetSector(0, 0)->SetAIRegionCount(1);
  scene.Partition.OnChildSectorsChanged = [](TXSpaceChild*, const TXSectorRange&) {};
  EXPECT_FALSE(TXSpacePartition::TReleaseAll(&scene.Partition, true).Active());
  scene.Partition.OnChildSectorsChanged = nullptr;
  EXPECT_TRUE(TXSpacePartition::TReleaseAll(&scene.Partition, true).Active());
}

}  // namespace
}  // namespace kvr
