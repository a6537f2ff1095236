// Handlers that free their object (or the scene) from the scene's progress and event paths: the
// path that called the handler must not touch what was freed.
#include <gtest/gtest.h>

#include <functional>

#include "render/scene/KVRObjects.h"
#include "render/scene/KVRSceneGraph.h"
#include "tests/render/KVRFreedProbe.h"

namespace {

using namespace kvr;
using kvr::test::TFreedBlocks;
using kvr::test::Freeing;
using kvr::test::TProbed;

// The 0.1 lifetime is far shorter than the steps the cases take: they call DoProgress with times 1
// and 2, so the end falls within the second call.
TProbed<TKVRSprite>* TimedSprite(bool& freed) {
  auto* sprite = new TProbed<TKVRSprite>();
  sprite->LifeTime = 0.1f;
  sprite->OnEndTimeReached = Freeing(freed);
  return sprite;
}

// An owner that drops the part that tells it of a change.
class TDroppingOwner : public TKVRUpdateAbleObject {
public:
  explicit TDroppingOwner(bool& freed) : TKVRUpdateAbleObject(nullptr), FFreed(freed) {}
  // Deletes the sender while the sender's own NotifyChange is still running further up the stack,
  // so that call must return without reading its members again.
  void NotifyChange(TObject* sender) override {
    delete sender;
    FFreed = true;
  }

private:
  bool& FFreed;
};

struct TFreeingCase {
  const char* Name;
  // Sets freed through the handler it installs. A case must free exactly one probed object, since
  // the test expects one freed block per run.
  std::function<void(bool& freed)> Run;
};

const TFreeingCase kCases[] = {
    {"an object's progress handler frees the scene",
     [](bool& f) {
       auto* scene = new TProbed<TKVRScene>();
       // Passing scene makes the handler free the whole scene instead of the cube that calls it.
       scene->Objects()->AddNewChild<TKVRDummyCube>()->OnProgress = Freeing(f, scene);
       // Objects are stepped before cameras, so this child leaves Progress a step to take if it
       // went on after the scene is gone.
       scene->Cameras()->AddNewChild<TKVRDummyCube>();
       scene->Progress(0.1, 0.1);
     }},
    {"a sprite's progress handler frees it",
     [](bool& f) {
       auto* sprite = new TProbed<TKVRSprite>();
       sprite->Turn = 10;
       sprite->OnProgress = Freeing(f);
       sprite->DoProgress({0.1, 0.1});
     }},
    {"a sprite's end-of-time handler frees it",
     [](bool& f) {
       TProbed<TKVRSprite>* sprite = TimedSprite(f);
       sprite->DoProgress({0.5, 1});
       sprite->DoProgress({0.5, 2});
     }},
    {"a bouncing sprite's end-of-time handler frees it",
     [](bool& f) {
       TProbed<TKVRSprite>* sprite = TimedSprite(f);
       // The freeing handler is taken off so that the sprite outlives its first end of time; it
       // goes back on just before the second.
       sprite->OnEndTimeReached = nullptr;
       sprite->TimeLoop = sprite->TimeLoopBackward = true;
       sprite->DoProgress({0.5, 1});
       sprite->DoProgress({0.5, 2});  // the end: the bounce back begins
       sprite->OnEndTimeReached = Freeing(f);
       sprite->DoProgress({0.5, 3});  // back before its birth: the end again
     }},
    {"a transformation handler frees the object whose position changes",
     [](bool& f) {
       auto* cube = new TProbed<TKVRDummyCube>();
       // Called before the handler is installed, so that the position change below is what sets
       // off the freeing.
       cube->GetLocalMatrixRef();
       cube->OnTransformationChanged = Freeing(f);
       cube->Position()->SetX(3);
     }},
    {"a structure handler frees the object",
     [](bool& f) {
       auto* cube = new TProbed<TKVRDummyCube>();
       cube->OnStructureChanged = Freeing(f);
       cube->StructureChanged();
     }},
    {"an owner frees the part whose change it hears of",
     [](bool& f) {
       TDroppingOwner owner(f);
       auto* part = new TProbed<TKVRUpdateAbleObject>(&owner);
       // The owner hears of the change first and frees the part, so the part's own handler must
       // not run afterwards.
       part->OnNotifyChange = [](TObject*) { ADD_FAILURE() << "the freed part's handler ran"; };
       part->NotifyChange(part);
     }},
    {"a change handler frees its object",
     [](bool& f) {
       auto* part = new TProbed<TKVRUpdateAbleObject>(nullptr);
       part->OnNotifyChange = Freeing(f);
       part->BeginUpdate();
       // Closing the bracket sends the notice, so the object is freed inside its own EndUpdate.
       part->EndUpdate();
     }},
};

TEST(SceneFreeingHandlers, NothingTouchesAnObjectAfterItsHandlerFreedIt) {
  // Clears what earlier code left behind, so that the first case counts its own blocks alone.
  TFreedBlocks::Instance().Check();
  for (const TFreeingCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    bool freed = false;
    c.Run(freed);
    EXPECT_TRUE(freed) << "the handler ran";
    const TFreedBlocks::TResult r = TFreedBlocks::Instance().Check();
    EXPECT_EQ(r.Freed, 1);
    EXPECT_EQ(r.Touched, 0) << "a freed object was written to";
  }
}

}  // namespace
