// The cadencer's published properties in the component stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "ComponentStream.h"
#include "StubScene.h"
#include "render/scene/KVRCadencer.h"

namespace {

using namespace kvr;

using TNamedScene = kvrtest::TStubScene;

std::string Write(TPersistent& object) { return kvrtest::WriteComponentProperties(object); }

// Leaves the component in its loading state: references that could not be found yet wait until the
// caller calls Loaded().
void ReadLoading(const std::string& bytes, TComponent& component, TPersistent* root = nullptr) {
  kvrtest::ReadComponentPropertiesLoading(bytes, component, root);
}

// The full read, for tests where nothing has to happen between the last property and the end of
// loading.
void Read(const std::string& bytes, TComponent& component, TPersistent* root = nullptr) {
  ReadLoading(bytes, component, root);
  component.Loaded();
}

class CadencerStream : public ::testing::Test {
protected:
  // Manual mode keeps the cadencer away from the message loop.
  void SetUp() override { TKVRCadencer::SetPerformanceClock([] { return 100.0; }); }
  // The clock is shared by all cadencers, so an empty function takes the test's clock away before
  // other tests run.
  void TearDown() override { TKVRCadencer::SetPerformanceClock({}); }
};

// A property at its default value is skipped, which leaves the single zero byte that closes the
// property list.
TEST_F(CadencerStream, DefaultsStoreOnlyTheEndMark) {
  TKVRCadencer cadencer;
  EXPECT_EQ(Write(cadencer), std::string(1, '\0'));
}

TEST_F(CadencerStream, ChangedPropertiesRoundTripInOrder) {
  TComponent owner;
  // The scene and both cadencers belong to owner, which frees them when the test ends.
  auto* scene = new TNamedScene(&owner);
  scene->SetName("World");
  auto* src = new TKVRCadencer(&owner);
  // The mode comes before the scene because a cadencer in its default mode hooks itself as soon as
  // it is given one.
  src->SetMode(cmManual);
  src->SetScene(scene);
  src->SetEnabled(false);
  src->SetTimeReference(cmExternal);
  src->SetTimeMultiplier(2.5);
  src->MaxDeltaTime = 1;
  src->MinDeltaTime = 0.01;
  src->FixedDeltaTime = 0.1;
  src->SleepLength = 3;
  src->Paused = true;
  src->FPS = 25;
  // Too large for 32 bits, so a narrower integer form would not bring it back.
  src->Frames = 5000000000LL;
  const std::string bytes = Write(*src);

  // The names in their published order.
  size_t at = 0;
  for (const char* name : {"Scene", "Enabled", "TimeReference", "TimeMultiplier", "MaxDeltaTime", "MinDeltaTime",
                           "FixedDeltaTime", "Mode", "SleepLength", "Paused", "FPS", "Frames"}) {
    // The length byte in front of the name keeps a short name such as "Mode" from matching inside
    // a longer text. Each search starts at the previous match, so a name stored out of order is
    // not found.
    const size_t next = bytes.find(std::string(1, static_cast<char>(std::strlen(name))) + name, at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  EXPECT_NE(bytes.find("\x07\x05World"), std::string::npos) << "the scene is stored by name";

  auto* dst = new TKVRCadencer(&owner);
  // No root is passed: the scene is found by its name through the owner it shares with dst.
  Read(bytes, *dst);
  EXPECT_EQ(dst->Scene(), scene);
  EXPECT_EQ(scene->Cadencer(), dst) << "the link is made both ways";
  EXPECT_FALSE(dst->Enabled());
  EXPECT_EQ(dst->TimeReference(), cmExternal);
  EXPECT_EQ(dst->TimeMultiplier(), 2.5);
  EXPECT_EQ(dst->MaxDeltaTime, 1);
  EXPECT_EQ(dst->MinDeltaTime, 0.01);
  // Compared exactly on purpose: 0.1 has no exact binary form, so storing it with less precision
  // than a double would show here.
  EXPECT_EQ(dst->FixedDeltaTime, 0.1);
  EXPECT_EQ(dst->Mode(), cmManual);
  EXPECT_EQ(dst->SleepLength, 3);
  EXPECT_TRUE(dst->Paused);
  EXPECT_EQ(dst->FPS, 25);
  EXPECT_EQ(dst->Frames, 5000000000LL);
  EXPECT_FALSE(dst->Hooked());
}

TEST_F(CadencerStream, SceneReferencesResolveThroughTheRootOrWhenLoadingEnds) {
  TComponent form;
  form.SetName("Form");
  auto* scene = new TNamedScene(&form);
  scene->SetName("World");
  TKVRCadencer src;
  src.SetMode(cmManual);
  src.SetScene(scene);
  const std::string bytes = Write(src);
  // The bytes already hold the scene's name, so src can let go of the scene before the next
  // cadencer takes it.
  src.SetScene(nullptr);

  // A cadencer of another owner finds the scene through the reader's root.
  TKVRCadencer byRoot;
  byRoot.SetMode(cmManual);
  Read(bytes, byRoot, &form);
  EXPECT_EQ(byRoot.Scene(), scene);
  byRoot.SetScene(nullptr);

  // Read before its scene exists, the reference is resolved by the owner when loading ends.
  TComponent owner;
  auto* late = new TKVRCadencer(&owner);
  late->SetMode(cmManual);
  // Neither the owner nor a root has a "World" at this point, so the reference stays open until
  // Loaded() below.
  ReadLoading(bytes, *late);
  EXPECT_EQ(late->Scene(), nullptr);
  auto* lateScene = new TNamedScene(&owner);
  lateScene->SetName("World");
  late->Loaded();
  EXPECT_EQ(late->Scene(), lateScene);

  // A name nothing answers to leaves the cadencer without a scene.
  TKVRCadencer lost;
  lost.SetMode(cmManual);
  // With no owner and no root there is nowhere to look for the name. The read still ends without
  // an exception.
  Read(bytes, lost);
  EXPECT_EQ(lost.Scene(), nullptr);
}

TEST_F(CadencerStream, CadencedComponentsStoreTheirCadencerByName) {
  TComponent owner;
  auto* cadencer = new TKVRCadencer(&owner);
  cadencer->SetMode(cmManual);
  cadencer->SetName("Clock");
  auto* src = new TKVRCadencedComponent(&owner);
  EXPECT_EQ(Write(*src), std::string(1, '\0')) << "no cadencer, nothing stored";
  src->SetCadencer(cadencer);
  const std::string bytes = Write(*src);
  // The literals are split because the C of "Cadencer" and of "Clock" is a hex digit and would be
  // taken into the escape before it.
  EXPECT_NE(bytes.find("\x08" "Cadencer\x07\x05" "Clock"), std::string::npos);

  auto* dst = new TKVRCadencedComponent(&owner);
  Read(bytes, *dst);
  EXPECT_EQ(dst->Cadencer(), cadencer);
  EXPECT_TRUE(cadencer->IsSubscribed(dst)) << "reading subscribes it";
}

TEST_F(CadencerStream, AnUnknownModeIsDamagedData) {
  TKVRCadencer src;
  // The mode has to differ from the default, or its name would not be in the bytes at all.
  src.SetMode(cmApplicationIdle);
  std::string bytes = Write(src);
  src.SetMode(cmManual);
  const size_t at = bytes.find("cmApplicationIdle");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same 17 characters, so the stored length stays right and only the
  // mode's name is unknown to the reader.
  bytes.replace(at, 17, "cmApplicationIdlX");
  TKVRCadencer dst;
  dst.SetMode(cmManual);
  EXPECT_THROW(Read(bytes, dst), EReadError);
}

}  // namespace
