/*
 * Gives camera tests a ready camera list on a node, with terrain and water whose answers are known
 * in advance. SetUp links the list to both and takes its camera; a test then changes camera or
 * setups, advances time with Step and reads the outcome through Target and Offset. The node must
 * exist before the list is built on it and is still there when TearDown clears the cameras.
 */
#pragma once
// A camera list on a test terrain: flat at height 0 or sloped (height x / 10), with one water cell
// whose level is 2.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gui/camera/XCameraList.h"
#include "render/scene/KVRMisc.h"
#include "render/scene/KVRObjects.h"

namespace kvrtest {

class TTestTerrain : public kvr::TXTerrainPart {
public:
  bool Sloped = false;
  float HeightAt(float x, float negZ) const override { return (void)negZ, Sloped ? x / 10 : 0.0f; }
  int32_t TerrainWidth() const override { return 100; }
  int32_t TerrainHeight() const override { return 100; }
};

// The water cell is column 55, row 50: scene x 5 .. 6, z 0 .. 1.
class TTestWater : public kvr::TXCameraWaterQuery {
public:
  bool WaterLevelAt(int32_t column, int32_t row, float& level) const override {
    if (column != 55 || row != 50) return false;
    level = 2;
    return true;
  }
};

class CameraTest : public ::testing::Test {
protected:
  void SetUp() override {
    Node = std::make_unique<kvr::TKVRDummyCube>();
    List.Build(Node.get());
    List.Links.Terrain = &Terrain;
    List.Links.Water = &Water;
    Camera = List.GetCamera();
    ASSERT_NE(Camera, nullptr);
  }
  void TearDown() override { List.ClearCameras(); }

  void Step(double dt, int count = 1) {
    // Passes the step and the new total time: Step(0.5, 3) gives totals of 0.5, 1.0 and 1.5.
    for (int i = 0; i < count; ++i) Camera->DoProgress(kvr::TKVRProgressTimes{dt, Time += dt});
  }
  kvr::TAffineVector Target() const { return Node->Position()->GetAsAffineVector(); }
  kvr::TAffineVector Offset() const { return Camera->Position()->GetAsAffineVector(); }

  TTestTerrain Terrain;
  TTestWater Water;
  std::unique_ptr<kvr::TKVRDummyCube> Node;
  kvr::TXCameraList List;
  kvr::TXCamera* Camera = nullptr;
  double Time = 0;
};

// Copies v first, so the expression is evaluated once.
#define EXPECT_VEC(v, x, y, z)       \
  do {                               \
    const kvr::TAffineVector _v = v; \
    EXPECT_NEAR(_v.X, x, 1e-4);      \
    EXPECT_NEAR(_v.Y, y, 1e-4);      \
    EXPECT_NEAR(_v.Z, z, 1e-4);      \
  } while (0)

}  // namespace kvrtest
