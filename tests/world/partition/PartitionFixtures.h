// Helpers of the partition tests: a partition with players and object classes, scene objects that
// count their progress steps, and game objects whose space children detect collisions as spheres
// or boxes given by hand.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/world/objects/GameObjectFixtures.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr::test {

// A plain scene child that counts its steps; its box is 0.5 each way (scaled).
class TCountingObject : public TKVRBaseSceneObject {
public:
  void DoProgress(const TKVRProgressTimes& AProgress) override {
    ++Steps;
    TKVRBaseSceneObject::DoProgress(AProgress);
  }
  int Steps = 0;
};

// A class whose objects detect collisions with a hand-given sphere (or box).
inline void MakeDetecting(TXProperties& AClass, float ARadius, float AUncollideDelta = 0,
                          TXCollisionBoundingMode AMode = cbmSphere) {
  TXCollisionMeshProperty* m = AClass.CollisionMeshProperty();
  m->Enabled = true;
  m->Detection = true;
  m->BoundingMode = AMode;
  m->BoundingData = cbdCustom;
  m->CustomBoundingSphere = ARadius;
  m->UncollideDelta = AUncollideDelta;
  // Friends' collisions run the state whatever the partner does.
  m->CollidedExecMMNoneFr = false;
  m->UnCollidedExecMMNoneFr = false;
}

class PartitionTest : public testing::Test {
protected:
  void SetUp() override {
    Notes().clear();
    Players.SetProject(&Project);
    for (int i = 0; i < 2; ++i) Players.AddPlayer();
    Partition.SetSize(64, 64, 2, 2);
  }
  TXPlayer* Player(int32_t AIndex) { return Players.GetPlayer(AIndex); }
  TTestClass& NewClass(const std::string& ABaseName = "Knight") { return Classes.emplace_back(ABaseName); }
  TXGameObject* Make(TTestClass& AClass, const TAffineVector& AAt, int32_t APlayer = 0) {
    return MakeObject(Partition, Player(APlayer), AClass.Set, AAt);
  }
  TXSpaceChild* ChildOf(TKVRBaseSceneObject* AObject) { return Partition.SpaceChildOf(AObject); }

  TTestProject Project;
  TXPlayers Players;
  std::deque<TTestClass> Classes;  // outlive the objects
  TXSpacePartition Partition;      // freed first: the objects leave the players that still live
};

}  // namespace kvr::test
