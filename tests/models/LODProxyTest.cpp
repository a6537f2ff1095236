// The LOD actor library (its file, loading on request, the name index, animation groups) and the
// proxy actor (state pushed into the shared actor and pulled back, blends, the queue, speed,
// positions and phases, sibling switching).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ModelFiles.h"
#include "ModelFixtures.h"
#include "models/XLODActor.h"
#include "models/XLODActorLibrary.h"
#include "models/XLODProxyActor.h"
#include "models/XMeshObjectsLibrary.h"

namespace kvr {
namespace {

// A folder with a morph model of 61 frames and a LOD actor file naming it, with two ranges.
struct TLibraryFolder {
  test::TModelFolder Folder;
  TLibraryFolder() {
    TKVRBaseMesh mesh;
    test::BuildMorphModel(mesh, 61, false);
    mesh.SaveToFile("walker.kvm");
    Folder.Write("walker.aaf", "AAF\r\n2\r\n\"walk\",0,40,-1\r\n\"run\",50,60,-1\r\n");
    Folder.Write("walker.lod",
                 "section.begin\n Reference = aarMorph\n Animations.LoadFromFile = walker.aaf\n"
                 " ActorList.Items.[0] : struct.begin\n  Name = S\n  LODList.Items.[0] : struct.begin\n"
                 "   DistanceMin = 0\n   DistanceMax = 50\n   MeshObjects.LoadFromFile = walker.kvm\n"
                 "  struct.end\n struct.end\nsection.end\n");
  }
};

TEST(LODActorLibrary, FileRoundTripAndLoadingOnRequest) {
  TLibraryFolder folder;
  TXLODActorLibrary library;
  TXLODActorLibItem* walker = library.Add();
  walker->SetLibActorName("Walker");
  walker->SetLODActorFileName("walker.lod");
  walker->HoldRequested = true;
  walker->LODActor()->AAGroup = 2;
  TXLODActorLibItem* ghost = library.Add();
  EXPECT_EQ(ghost->LibActorName(), "LibActor2");
  ghost->SetLODActorFileName("ghost.lod");
  ASSERT_TRUE(library.SaveToFile("library.txt"));

  TXLODActorLibrary back;
  back.LoadFromFile("library.txt");
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(0)->LibActorName(), "Walker");
  EXPECT_EQ(back.GetItem(0)->LODActorFileName(), "walker.lod");
  EXPECT_TRUE(back.GetItem(0)->HoldRequested);
  EXPECT_EQ(back.GetItem(0)->LODActor()->AAGroup, 2);
  EXPECT_EQ(back.GetItem(1)->LODActor()->AAGroup, -1);  // not written for -1
  EXPECT_FALSE(back.GetItem(0)->LODActorLoaded());      // reading a library loads no actor

  // Loading on request; a missing file reports requested and not loaded.
  TXLODActorLibItem* w = back.FindByName("WALKER");
  ASSERT_EQ(w, back.GetItem(0));
  w->SetLODActorLoaded(true);
  EXPECT_EQ(w->State(), 3);
  EXPECT_EQ(w->LODActor()->ActorCount(), 1);
  EXPECT_EQ(w->LODActor()->GetLevel(0, 0)->LevelMeshObjects().MorphTargetCount(), 61);
  EXPECT_EQ(w->LODActor()->OwnAnimations().Count(), 2);
  back.GetItem(1)->SetLODActorLoaded(true);
  EXPECT_TRUE(back.GetItem(1)->LODActorRequested());
  EXPECT_FALSE(back.GetItem(1)->LODActorLoaded());
  back.UnloadAll();
  EXPECT_EQ(w->State(), 0);
  EXPECT_EQ(w->LODActor()->ActorCount(), 0);
  // Two items named alike: the first is found.
  back.Add()->SetLibActorName("walker");
  back.MarkIndexDirty();
  EXPECT_EQ(back.IndexOfName("Walker"), 0);
  EXPECT_EQ(back.IndexOfName("nobody"), -1);
}

TEST(LODActorLibrary, ActorFileNamesAreConfinedToTheDataFolder) {
  TLibraryFolder folder;
  folder.Folder.WriteOutside("outside.lod", "section.begin\n ActorList.Items.[0].Name = X\nsection.end\n");
  TXLODActorLibrary library;
  TXLODActorLibItem* item = library.Add();
  item->SetLODActorFileName("../outside.lod");
  EXPECT_FALSE(item->LoadLODActor());
  EXPECT_EQ(item->LODActor()->ActorCount(), 0);
  EXPECT_EQ(item->State(), 2);
}

TEST(LODActorLibrary, ActorsLiveInTheDummyCollection) {
  auto dummy = std::make_unique<TXDummyCollection>();
  TXLODActorLibrary library;
  TXLODActorLibItem* before = library.Add();
  library.SetDummyCollection(dummy.get());
  TXLODActorLibItem* after = library.Add();
  ASSERT_EQ(dummy->GetCount(), 2);
  EXPECT_EQ(before->LODActor()->Parent(), dummy.get());
  EXPECT_EQ(after->LODActor()->Parent(), dummy.get());
  // The scene may free the actors with their parent first: the items then hold none.
  dummy.reset();
  EXPECT_EQ(before->LODActor(), nullptr);
  EXPECT_FALSE(before->LoadLODActor());
}

// A loaded library actor with a proxy showing it.
struct TProxyFixture {
  TLibraryFolder Folder;
  TXLODActorLibrary Library;
  TXLODActor* Actor;
  TXLODProxyActor Proxy;
  TProxyFixture() {
    TXLODActorLibItem* item = Library.Add();
    item->SetLODActorFileName("walker.lod");
    item->LoadLODActor();
    Actor = item->LODActor();
    Proxy.SetLODActor(Actor);
    Proxy.AnimationMode = aamLoop;
  }
  // Frame F of the walk, then a switch to the run.
  void SwitchAt(int32_t F) {
    Proxy.SetAnimation(0, false);
    Proxy.CurrentFrame = F;
    Proxy.SetAnimation(1, true);
  }
};

TEST(LODProxyActor, BlendsOfASwitch) {
  struct TCase {
    int32_t Frame;
    bool BlendOnSwitch;
    int32_t Start, End;
  };
  // 8 frames of the old range; only 2 left at 38: the last 6 of the range; 1 left at 39 without
  // BlendOnSwitch (6 / 2 >= 1): from the range's start.
  for (const TCase& c : {TCase{10, true, 10, 18}, TCase{38, true, 34, 40}, TCase{39, false, 0, 6}}) {
    TProxyFixture f;
    f.Proxy.BlendOnSwitch = c.BlendOnSwitch;
    f.SwitchAt(c.Frame);
    EXPECT_EQ(f.Proxy.CurrentFrameBlend, c.Start) << c.Frame;
    EXPECT_EQ(f.Proxy.StartFrameBlend, c.Start) << c.Frame;
    EXPECT_EQ(f.Proxy.EndFrameBlend, c.End) << c.Frame;
    EXPECT_EQ(f.Proxy.StartFrame, 50);
    EXPECT_EQ(f.Proxy.CurrentFrame, 50);
    EXPECT_EQ(f.Proxy.GetAnimationName(), "run");
  }
}

TEST(LODProxyActor, AQueuedAnimationStartsWhenTheBlendEnds) {
  TProxyFixture f;
  f.SwitchAt(10);  // blend 10..18 into the run
  f.Proxy.SetAnimation(0, true);
  EXPECT_EQ(f.Proxy.QueuedFrame, 0);
  EXPECT_EQ(f.Proxy.StartFrame, 50);  // still the run
  f.Proxy.AdvanceTo({0, 0.45});       // 4 frames: the blend goes on
  EXPECT_EQ(f.Proxy.StartFrame, 50);
  EXPECT_EQ(f.Proxy.CurrentFrameBlend, 14);
  f.Proxy.AdvanceTo({0, 1.05});  // past the blend's end: the walk starts
  EXPECT_EQ(f.Proxy.StartFrame, 0);
  EXPECT_EQ(f.Proxy.EndFrame, 40);
  EXPECT_EQ(f.Proxy.CurrentFrame, 0);
  EXPECT_EQ(f.Proxy.QueuedFrame, -1);
  EXPECT_EQ(f.Actor->TagObject, nullptr);  // no proxy is the master after the pull
  // The same range asked for again with the frame inside it only clears the queue.
  f.Proxy.CurrentFrameBlend = 3;
  f.Proxy.SetAnimation(0, true);
  f.Proxy.CurrentFrameBlend = -1;
  f.Proxy.CurrentFrame = 7;
  f.Proxy.PushState();
  f.Proxy.PullState();
  EXPECT_EQ(f.Proxy.CurrentFrame, 7);
  EXPECT_EQ(f.Proxy.QueuedFrame, -1);
  EXPECT_EQ(f.Proxy.CurrentFrameBlend, -1);
}

TEST(LODProxyActor, SpeedFactorSetsTheActorsInterval) {
  TProxyFixture f;
  for (const auto& [speed, interval] : {std::pair{2.0f, 50}, {1.0f, 100}, {0.0f, 0}, {3.0f, 33}}) {
    f.Proxy.SpeedFactor = speed;
    f.Proxy.PushState();
    EXPECT_EQ(f.Actor->Interval, interval) << speed;
    EXPECT_EQ(f.Actor->TagObject, &f.Proxy);
    f.Proxy.PullState();
    EXPECT_EQ(f.Actor->Interval, 100);
  }
  // Speed 0 stops the animation.
  f.Proxy.SetAnimation(0, false);
  f.Proxy.SpeedFactor = 0;
  f.Proxy.AdvanceTo({0, 2});
  EXPECT_EQ(f.Proxy.CurrentFrame, 0);
  f.Proxy.SpeedFactor = 2;
  f.Proxy.AdvanceTo({0, 2.25});  // 0.25 s at 50 ms a frame
  EXPECT_EQ(f.Proxy.CurrentFrame, 5);
}

TEST(LODProxyActor, TwoProxiesKeepTheirOwnFrames) {
  TProxyFixture f;
  TXLODProxyActor other;
  other.SetLODActor(f.Actor);
  other.AnimationMode = aamLoop;
  f.Proxy.SetAnimation(0, false);
  other.SetAnimation(1, false);
  f.Proxy.AdvanceTo({0, 0.35});
  other.AdvanceTo({0, 0.15});
  f.Proxy.AdvanceTo({0, 0.55});
  EXPECT_EQ(f.Proxy.CurrentFrame, 5);
  EXPECT_EQ(other.CurrentFrame, 51);
  EXPECT_EQ(f.Proxy.LastAnimatedTime, 0.55);
  f.Proxy.AdvanceTo({0, 0.5});  // not later: nothing moves
  EXPECT_EQ(f.Proxy.CurrentFrame, 5);
}

TEST(LODProxyActor, PositionsAndPhases) {
  TProxyFixture f;
  f.Proxy.StartFrame = 10;
  f.Proxy.EndFrame = 30;
  f.Proxy.CurrentFrame = 15;
  EXPECT_FLOAT_EQ(f.Proxy.GetAnimationPosition(), 0.25f);
  f.Proxy.SetAnimationPosition(0.5f);
  EXPECT_EQ(f.Proxy.CurrentFrame, 20);
  f.Proxy.SetAnimationPhase(0.5f);  // trunc(20 x 0.5 - 1) mod 20 + 10 + 1
  EXPECT_EQ(f.Proxy.CurrentFrame, 20);
  f.Proxy.SetAnimationPhase(0);  // -1 mod 20 keeps the dividend's sign
  EXPECT_EQ(f.Proxy.CurrentFrame, 10);
  // An empty range: position 0, the phase gives the start frame.
  f.Proxy.StartFrame = f.Proxy.EndFrame = 12;
  EXPECT_EQ(f.Proxy.GetAnimationPosition(), 0);
  f.Proxy.SetAnimationPhase(0.7f);
  EXPECT_EQ(f.Proxy.CurrentFrame, 12);
  EXPECT_EQ(f.Proxy.GetFrameCount(), 61);
  // Freed actor: the proxy's reference becomes nil.
  delete f.Library.GetItem(0)->LODActor();
  EXPECT_EQ(f.Proxy.LODActor(), nullptr);
  EXPECT_EQ(f.Proxy.GetFrameCount(), 0);
  TVector4f p;
  EXPECT_FALSE(f.Proxy.RayCastIntersect({0, 0, 1, 1}, {0, 0, -1, 0}, &p, nullptr));
}

// The actor reaches a proxy by SetLODActor or by Assign from another proxy, and leaves it when it
// is taken away or freed; without one the proxy's box is the unit cube around its origin.
TEST(LODProxyActor, TheActorFollowsAssignmentsAndLeavesWhenFreed) {
  TProxyFixture f;
  auto unitBox = [](TXLODProxyActor& AProxy) {
    TAxisAlignedBox box;
    AProxy.AxisAlignedBoundingBoxUnscaled(box);
    return box.MinCorner.X == -0.5f && box.MaxCorner.Z == 0.5f;
  };
  EXPECT_FALSE(unitBox(f.Proxy));
  TXLODProxyActor copy;
  EXPECT_TRUE(unitBox(copy));
  copy.Assign(&f.Proxy);
  EXPECT_EQ(copy.LODActor(), f.Actor);
  EXPECT_FALSE(unitBox(copy));
  TXLODProxyActor empty;
  copy.Assign(&empty);
  EXPECT_EQ(copy.LODActor(), nullptr);
  EXPECT_TRUE(unitBox(copy));
  copy.SetLODActor(f.Actor);
  delete f.Library.GetItem(0)->LODActor();
  EXPECT_EQ(copy.LODActor(), nullptr);
  EXPECT_EQ(f.Proxy.LODActor(), nullptr);
  EXPECT_TRUE(unitBox(copy));
}

TEST(LODProxyActor, AnimationGroupsSwitchToTheSibling) {
  TLibraryFolder folder;
  folder.Folder.Write("groups.txt", "section.begin\n 0 = walk\n 1 = fight\n x = skipped\nsection.end\n");
  TXLODActorLibrary library;
  TXLODActorLibItem* walk = library.Add();
  walk->SetLibActorName("knight_walk");
  walk->SetLODActorFileName("walker.lod");
  TXLODActorLibItem* fight = library.Add();
  fight->SetLibActorName("Knight_FIGHT");
  fight->SetLODActorFileName("walker.lod");
  walk->LoadLODActor();
  walk->LODActor()->AAGroup = 0;
  fight->LODActor()->AAGroup = 1;
  library.LoadAAGroupsFromFile("groups.txt");
  ASSERT_EQ(library.AAGroupNames(), (std::vector<std::string>{"walk", "fight"}));
  library.BuildAAGroups();
  ASSERT_EQ(walk->LODActor()->AAGroups.size(), 2u);
  EXPECT_EQ(walk->LODActor()->AAGroups[1], fight->LODActor());
  EXPECT_EQ(walk->LODActor()->AAGroups[0], walk->LODActor());

  walk->LODActor()->OwnAnimations().GetItem(1)->AAGroup = 1;  // the run lives in the fight actor
  TXLODProxyActor proxy;
  proxy.SetLODActor(walk->LODActor());
  TXLODActor* changedFrom = nullptr;
  proxy.OnActorChanged = [&](TXLODProxyActor* p, TXLODActor* old) {
    EXPECT_EQ(p, &proxy);
    changedFrom = old;
  };
  proxy.SetAnimation(1, true);
  EXPECT_EQ(changedFrom, walk->LODActor());
  EXPECT_EQ(proxy.LODActor(), fight->LODActor());
  EXPECT_TRUE(fight->LODActorLoaded());  // the sibling is loaded on the switch
  EXPECT_EQ(proxy.CurrentFrameBlend, -1);  // no blend across actors
  EXPECT_EQ(proxy.StartFrame, 50);
  // Back to group 0 through SelectGroupActor; the own group or a missing one is refused.
  fight->LODActor()->AAGroups = {walk->LODActor(), fight->LODActor()};
  EXPECT_FALSE(proxy.SelectGroupActor(1));
  EXPECT_FALSE(proxy.SelectGroupActor(5));
  EXPECT_TRUE(proxy.SelectGroupActor(0));
  EXPECT_EQ(proxy.LODActor(), walk->LODActor());
}

}  // namespace
}  // namespace kvr
