// The partition's steps when a whole map's objects go: clearing the unique ids over a long run of
// children of mixed classes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/world/partition/PartitionFixtures.h"

namespace kvr {
namespace {

using test::PartitionTest;
using test::TCountingObject;

// A scene child of a class of its own, neither a game object nor a counting object.
class TOtherChild : public TKVRBaseSceneObject {};

// Every game object among the children loses its id, whatever stands before and after it, and
// an id that another object took over (held by no slot) goes too; the other children stay.
TEST_F(PartitionTest, ClearingIdsReachesEveryGameObjectAmongManyChildren) {
  test::TTestClass& knight = NewClass();
  // Runs of one class and classes taking turns, longer than any look-ahead, ending on game objects.
  const char* layout = "gggggggggggggggggggg" "cccccccccccccccccccc" "gcgogcgogcgo" "oooooooooooooooooooo" "gcgcgcggggg";
  std::vector<TXGameObject*> objects;
  std::vector<TKVRBaseSceneObject*> others;
  float x = 0;
  for (const char* k = layout; *k; ++k, x += 0.5f) {
    if (*k == 'g') {
      TXGameObject* object = Make(knight, {x - 24, 0, 0});
      ASSERT_GT(Partition.MakeUniqId(object), 0);
      objects.push_back(object);
      continue;
    }
    TKVRBaseSceneObject* child = *k == 'c' ? static_cast<TKVRBaseSceneObject*>(new TCountingObject())
                                           : static_cast<TKVRBaseSceneObject*>(new TOtherChild());
    Partition.AddChild(child);
    others.push_back(child);
  }
  // The first object's id taken over by the last one: the first keeps a number no slot holds.
  Partition.ChangeUniqId(objects.back(), objects.front()->UniqueId);
  ASSERT_NE(objects.front()->UniqueId, 0);
  ASSERT_NE(Partition.GetObjectByUniqId(objects.front()->UniqueId), objects.front());

  Partition.ClearUniqIds();
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i]->UniqueId, 0) << "object " << i;
  EXPECT_EQ(Partition.UniqIdCount(), 1);
  EXPECT_EQ(Partition.GetCount(), int(objects.size() + others.size()));
  // Ids are handed out from 1 again, in the order asked.
  EXPECT_EQ(Partition.MakeUniqId(objects[5]), 1);
  EXPECT_EQ(Partition.MakeUniqId(objects[0]), 2);
}

}  // namespace
}  // namespace kvr
