#pragma once
// A project that renders: made by the programs' constructor on a 64 x 48 memory viewer of the
// headless GL context, with the real terrain, after a first frame and with a new 32 x 32 map
// (stored without compression).
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <gtest/gtest.h>

#include <memory>

#include "project/XProject.h"
#include "render/gl/KVRHeadlessGLContext.h"
#include "terrain/XTerrain.h"
#include "tests/project/MapResourceFixture.h"

namespace kvr::test {

class TRenderingProjectTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { AddKVRContextClass(&TKVRHeadlessGLContext::CreateInstance); }

  void SetUp() override {
    R.Rig.Register("TXTerrain", [] { return static_cast<TObject*>(new TXTerrain()); });
    Project = std::make_unique<TXProject>(nullptr, nullptr, nullptr, vmMemory, "");
    TXViewer& viewer = Project->Viewer();
    viewer.SetWidth(64);
    viewer.SetHeight(48);
    viewer.InitializeRendering();
    viewer.Render();
    Project->FormatMap = 0;
    Project->Map().NewMap(32, 32, 0);
  }
  void TearDown() override { Project.reset(); }

  TMapResourceRig R;
  std::unique_ptr<TXProject> Project;
};

}  // namespace kvr::test
