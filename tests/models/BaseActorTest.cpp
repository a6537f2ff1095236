// The frame-animated actor without GL (time advance, modes, frame setters, stored frames, blends,
// transformation frames, materials, state copies) and the AAF animation list.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ModelFixtures.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "models/XBaseActor.h"
#include "render/materials/KVRMaterial.h"
#include "render/materials/KVRMaterialLibrary.h"
#include "script/logic/XDateTimeManager.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

// An actor over a morph model of Frames targets, playing 0 .. Frames - 1.
struct TActorFixture {
  TXBaseActor Actor;
  // The reference is set to the morph targets before FinishLoading, and the tests then find the
  // end frame at Frames - 1 (9 for the default ten) without setting it.
  explicit TActorFixture(int Frames = 10) {
    test::BuildMorphModel(Actor, Frames, false);
    Actor.Reference = aarMorph;
    Actor.FinishLoading();
  }
  // The second time value stays 0 in every step, so the frames the tests expect follow from the
  // step lengths alone.
  void Step(double Seconds) { Actor.AdvanceTime(TKVRProgressTimes{Seconds, 0}); }
};

// A frame is left once the time goes past its interval, not when it is just reached. The fraction
// after a step may therefore be a full 1.0, and code that uses it must accept 0 to 1 inclusive.
TEST(BaseActor, TimeAdvancesOnlyPastWholeFrames) {
  TActorFixture f;
  f.Actor.AnimationMode = aamLoop;
  EXPECT_EQ(f.Actor.EndFrame(), 9);
  f.Step(0.1);  // exactly one interval
  EXPECT_EQ(f.Actor.CurrentFrame(), 0);
  EXPECT_FLOAT_EQ(f.Actor.CurrentFrameDelta, 1.0f);
  // The fraction carries over: 1.0 from the first step plus 0.15 / 0.1 = 1.5 makes 2.5, so two
  // whole frames are taken and 0.5 stays.
  f.Step(0.15);
  EXPECT_EQ(f.Actor.CurrentFrame(), 2);
  EXPECT_FLOAT_EQ(f.Actor.CurrentFrameDelta, 0.5f);
  // Nothing moves without a mode, with an interval below 1, or with a range of one frame.
  f.Actor.AnimationMode = aamNone;
  // In a looping mode this second would be ten intervals; with aamNone the frame stays at 2.
  f.Step(1);
  EXPECT_EQ(f.Actor.CurrentFrame(), 2);
}

TEST(BaseActor, GameClockRateScalesTheStep) {
  TActorFixture f;
  f.Actor.AnimationMode = aamLoop;
  {
    // The clock lives in a block of its own so that it is gone before the last step. Its rate is
    // 400 / 200 = 2, which turns 0.15 s into 0.3 s, or three intervals.
    TXDateTimeManager clock;
    clock.MakeGlobal();
    clock.SetSpeedFactor(400);
    clock.SetNormalSpeedFactor(200);
    f.Step(0.15);  // 3 frames at rate 2
    EXPECT_EQ(f.Actor.CurrentFrame(), 3);
  }
  // 0.25 s is now 2.5 intervals, so the frame goes from 3 to 5. Were the old rate still in force,
  // it would have moved by five frames.
  f.Step(0.25);  // without a clock the rate is 1
  EXPECT_EQ(f.Actor.CurrentFrame(), 5);
}

TEST(BaseActor, PlayOnceEndsInNoneWithTheEndEvent) {
  TActorFixture f(4);
  f.Actor.AnimationMode = aamPlayOnce;
  std::vector<std::string> events;
  // The frame number is read when the event fires, so "end3" also shows that the current frame is
  // already set when the handler runs.
  f.Actor.OnEndFrameReached = [&](TObject*) { events.push_back("end" + std::to_string(f.Actor.CurrentFrame())); };
  f.Actor.OnFrameChanged = [&](TObject*) { events.push_back("frame"); };
  // Five steps are asked of a range that needs three. Frames 1, 2 and 3 give one frame event each;
  // the end event follows the third step and comes again for the two steps left over, which find
  // the actor still on frame 3.
  f.Actor.AdvanceFrames(5);
  EXPECT_EQ(f.Actor.AnimationMode, aamNone);
  EXPECT_EQ(f.Actor.CurrentFrame(), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"frame", "frame", "frame", "end3", "end3", "end3"}));
  events.clear();
  f.Actor.SetCurrentFrame(3);  // the same frame: no event
  EXPECT_TRUE(events.empty());
}

TEST(BaseActor, NextFrameByMode) {
  struct TCase {
    TActorAnimationMode Mode;
    int Current, Next;
    // The mode expected after one step; it differs from Mode only where a bounce turns.
    TActorAnimationMode After;
  };
  const TCase cases[] = {
      {aamLoop, 7, 2, aamLoop},                       // from the end to the start
      {aamLoop, 4, 5, aamLoop},
      {aamLoopBackward, 2, 7, aamLoopBackward},       // from the start to the end
      {aamBounceForward, 6, 7, aamBounceBackward},    // reaching the end turns
      {aamBounceBackward, 3, 2, aamBounceForward},    // reaching the start turns
      {aamExternal, 5, 5, aamExternal},
      {aamNone, 7, 7, aamNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    // A new actor for each case, because a bounce changes the mode and the step changes the frame.
    TActorFixture f;
    // The range 2 to 7 lies inside the model's frames 0 to 9, so a wrap or turn at the range's
    // ends cannot be mistaken for one at the model's ends.
    f.Actor.SetDirectStartFrame(2);
    f.Actor.SetDirectEndFrame(7);
    f.Actor.SetDirectCurrentFrame(c.Current);
    f.Actor.AnimationMode = c.Mode;
    // NextFrame answers without moving the frame or turning the mode. If it turned the mode at 6
    // in aamBounceForward, the step below would run backward to 5 instead of reaching 7.
    EXPECT_EQ(f.Actor.NextFrame(), c.Next);
    f.Actor.AdvanceFrames(1);
    EXPECT_EQ(f.Actor.CurrentFrame(), c.Next);
    EXPECT_EQ(f.Actor.AnimationMode, c.After);
  }
}

TEST(BaseActor, FrameSettersKeepTheRange) {
  TActorFixture f;
  // A current frame outside the model is clamped to 0 or 9, whereas an end frame outside it, as
  // further down, is dropped and the old one kept.
  f.Actor.SetCurrentFrame(99);
  EXPECT_EQ(f.Actor.CurrentFrame(), 9);
  f.Actor.SetCurrentFrame(-3);
  EXPECT_EQ(f.Actor.CurrentFrame(), 0);
  f.Actor.SetStartFrame(4);  // moves the current frame up
  EXPECT_EQ(f.Actor.CurrentFrame(), 4);
  f.Actor.SetEndFrame(12);  // outside: ignored
  EXPECT_EQ(f.Actor.EndFrame(), 9);
  // The current frame follows the new end from 4 down to 2, although that lies below the start,
  // which is still 4.
  f.Actor.SetEndFrame(2);  // below the start: the start stays
  EXPECT_EQ(f.Actor.EndFrame(), 2);
  EXPECT_EQ(f.Actor.StartFrame(), 4);
  EXPECT_EQ(f.Actor.CurrentFrame(), 2);
}

TEST(BaseActor, ScaledFramesMapToStoredFrames) {
  TActorFixture f(3);
  // Each stored frame is counted three times: 3 stored frames give 9, and a frame number is
  // divided by 3 to find its stored frame, so 5 gives 1.
  f.Actor.ScaleFrames = 3;
  EXPECT_EQ(f.Actor.GetFrameCount(), 9);
  f.Actor.SetDirectEndFrame(8);
  const int expected[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  for (int a = 0; a < 9; ++a) EXPECT_EQ(f.Actor.StoredFrame(a), expected[a]) << a;
  f.Actor.ScaleFrames = 0;  // below 1 counts as 1
  EXPECT_EQ(f.Actor.GetFrameCount(), 3);
  // With a factor of 1 the number comes back as it is, even though the actor counts 3 frames.
  // StoredFrame does not clamp, so the caller has to keep the number in range.
  EXPECT_EQ(f.Actor.StoredFrame(8), 8);
}

TEST(BaseActor, BlendWeightAndItsEnd) {
  TActorFixture f;
  f.Actor.AnimationMode = aamLoop;
  f.Actor.StartFrameBlend = 2;
  f.Actor.EndFrameBlend = 6;
  f.Actor.CurrentFrameBlend = 3;
  // The weight falls from 1 at the blend's start to 0 at its end: (6 - 3) / (6 - 2) = 0.75.
  EXPECT_FLOAT_EQ(f.Actor.BlendWeight(), 0.75f);
  // The blend's frame moves along with the actor's, one per step: 3 goes to 5, and two more steps
  // would make 7, which is past the end of 6.
  f.Actor.AdvanceFrames(2);
  EXPECT_EQ(f.Actor.CurrentFrameBlend, 5);
  f.Actor.AdvanceFrames(2);
  EXPECT_EQ(f.Actor.CurrentFrameBlend, -1);  // left its range: the blend is over
  // A range of one stored frame weighs 0 instead of dividing by zero.
  f.Actor.StartFrameBlend = f.Actor.EndFrameBlend = f.Actor.CurrentFrameBlend = 4;
  EXPECT_EQ(f.Actor.BlendWeight(), 0);
}

TEST(BaseActor, LongStepsEndWhereSingleStepsEnd) {
  TActorFixture a, b;
  for (TActorFixture* f : {&a, &b}) {
    f->Actor.SetDirectStartFrame(1);
    f->Actor.SetDirectEndFrame(6);
    f->Actor.AnimationMode = aamBounceForward;
  }
  const int steps = 1000003;
  for (int i = 0; i < steps; ++i) a.Actor.AdvanceFrames(1);
  // The extra half interval keeps rounding in the large product from losing the last whole frame;
  // it is too short to add another one.
  b.Step(steps * 0.1 + 0.05);
  EXPECT_EQ(b.Actor.CurrentFrame(), a.Actor.CurrentFrame());
  EXPECT_EQ(b.Actor.AnimationMode, a.Actor.AnimationMode);
  // This is about 1e31 frames, far more than a loop or an integer counter could take one by one.
  // The check is that the call returns at all.
  b.Step(1e30);  // finishes at once
  SUCCEED();
}

TEST(BaseActor, TransformationFramesAndTheIdentityFrame) {
  TXBaseActor actor;
  EXPECT_EQ(actor.IdentityTLFFrame(), -1);
  TSkeletonFrame& frames = actor.TransformationFrameList();
  // Translations and orientations are parallel lists: entry i of both makes up frame i, so they
  // have to grow together.
  frames.Translations.Add(1, 2, 3);
  frames.Orientations.Add(TQuaternion{0, 0, 0, 1});
  frames.Translations.Add(3, 2, 1);
  frames.Orientations.Add(TQuaternion{0, 0, 1, 0});
  actor.Reference = aarTransform;
  EXPECT_EQ(actor.GetFrameCount(), 2);
  // With frames present, the first call appends an identity frame and returns its index, 2. The
  // second call finds that frame again, so the count ends at 3 and not 4. With no frames, as
  // above, the answer is -1 and nothing is added.
  EXPECT_EQ(actor.IdentityTLFFrame(), 2);
  EXPECT_EQ(actor.IdentityTLFFrame(), 2);
  EXPECT_EQ(actor.GetFrameCount(), 3);
  // Halfway between the X translations 1 and 3 is 2. The translation sits in the matrix's last row
  // with W = 1, while the position read on its own has W = 0.
  const TMatrix4f m = actor.InterpolateTransformationFrames(0, 1, 0.5f);
  EXPECT_FLOAT_EQ(m.V[3].X, 2);
  EXPECT_FLOAT_EQ(m.V[3].W, 1);
  const TVector4f p = actor.GetTransformationFramePosition(1);
  EXPECT_FLOAT_EQ(p.X, 3);
  EXPECT_EQ(p.W, 0);
  EXPECT_FLOAT_EQ(actor.GetTransformationFrameMatrix(0).V[3].Z, 3);
}

TEST(BaseActor, MaterialIndexIsClampedIntoTheLibrary) {
  TKVRMaterialLibrary library;
  library.Materials().Add()->SetName("a");
  library.Materials().Add()->SetName("b");
  TXBaseActor actor;
  int changes = 0;
  actor.OnMaterialChanged = [&](TObject*) { ++changes; };
  // Without a library there is nothing to clamp to, so the index stays -1 and no change is
  // reported. The two changes counted at the end are the index set to 1 and the name set to "a".
  actor.SetMaterialIndex(5);  // no library yet
  EXPECT_EQ(actor.MaterialIndex(), -1);
  actor.Material()->SetMaterialLibrary(&library);
  EXPECT_EQ(actor.GetMaterialCount(), 2);
  actor.SetMaterialIndex(5);
  EXPECT_EQ(actor.MaterialIndex(), 1);
  EXPECT_EQ(actor.Material()->LibMaterial(), library.Materials().GetItems(1));
  actor.SetMaterialName("a");
  EXPECT_EQ(actor.MaterialIndex(), 0);
  EXPECT_EQ(changes, 2);
  // Drops the link to the local library while the actor and the library both still exist.
  actor.Material()->SetMaterialLibrary(nullptr);
}

TEST(BaseActor, CopyFrameStateAndAssign) {
  TActorFixture source(10), small(3);
  source.Actor.SetDirectCurrentFrame(7);
  source.Actor.SetDirectEndFrame(8);
  source.Actor.AnimationMode = aamBounceBackward;
  source.Actor.CurrentFrameBlend = 4;
  source.Actor.ScaleFrames = 2;
  // Frame 7 does not fit the three-frame actor, so its frame stays 0 while the mode and the blend
  // frame are still taken over. Assign below brings the mesh along too, so there frame 7 is valid.
  small.Actor.CopyFrameState(source.Actor);
  EXPECT_EQ(small.Actor.CurrentFrame(), 0);  // beyond this actor's frames: kept
  EXPECT_EQ(small.Actor.AnimationMode, aamBounceBackward);
  EXPECT_EQ(small.Actor.CurrentFrameBlend, 4);
  TXBaseActor copy;
  copy.Reference = aarMorph;  // frames are counted with this actor's reference before it is copied
  copy.Assign(&source.Actor);
  EXPECT_EQ(copy.ScaleFrames, 2);
  EXPECT_EQ(copy.CurrentFrame(), 7);
  EXPECT_EQ(copy.EndFrame(), 8);
  EXPECT_EQ(copy.MeshObjects().Count(), 1);
}

// ---- AAF ---------------------------------------------------------------------------------------

TEST(AnimationList, LinesParseAsTheFileWritesThem) {
  struct TCase {
    const char* Line;
    const char* Name;
    int Start, End, Group;
  };
  const TCase cases[] = {
      {"\"run\",0,10", "run", 0, 10, -1},
      {"\"run\",0,10,2", "run", 0, 10, 2},
      {"walk,3,5,x", "walk", 3, 5, -1},
      {"\"\",4,2,1", "", 2, 2, 1},  // the end lowers the start
      {"\"a,b\",1,2", "a", 0, 0, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TXAnimations list;
    TXAnimation* a = list.Add();
    // Commas split the line even inside quotes, so the start frame's field here is b followed by a
    // quote. The expected numbers in this row are not compared.
    if (std::string(c.Line).find("a,b") != std::string::npos) {
      EXPECT_THROW(a->SetAsString(c.Line), EConvertError);  // "b\"" is no frame
      continue;
    }
    a->SetAsString(c.Line);
    EXPECT_EQ(a->Name(), c.Name);
    EXPECT_EQ(a->StartFrame(), c.Start);
    EXPECT_EQ(a->EndFrame(), c.End);
    EXPECT_EQ(a->AAGroup, c.Group);
  }
}

TEST(AnimationList, RoundTripsThroughStreamsAndFiles) {
  TXAnimations list;
  TXAnimation* run = list.Add();
  run->SetName("Run");
  run->SetEndFrame(10);
  TXAnimation* idle = list.Add();
  idle->SetName("idle");
  idle->SetStartFrame(11);
  idle->SetEndFrame(20);
  idle->AAGroup = 3;
  // The text is the item's index in the list, its name, the group in parentheses and the frame
  // range in brackets.
  EXPECT_EQ(idle->DisplayText(), "1 - idle (3) [11 - 20]");
  TStringStream s;
  list.SaveToStream(s);
  // A header, the item count, then one line an item, with CRLF line ends. The group is written
  // even when it is -1; the reader below also takes lines without it and plain LF ends.
  EXPECT_EQ(s.DataString(), "AAF\r\n2\r\n\"Run\",0,10,-1\r\n\"idle\",11,20,3\r\n");
  TXAnimations back;
  TStringStream in("AAF\n2\n\"Run\",0,10\n\"idle\",11,20,3\n");
  back.LoadFromStream(in);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.FindByName("run"), back.GetItem(0));
  EXPECT_EQ(back.GetItem(0)->AAGroup, -1);
  EXPECT_EQ(back.GetItem(1)->AsString(), idle->AsString());
  EXPECT_EQ(back.FindByName("walk"), nullptr);

  test::TempDir dir;
  const std::string name = (dir.Path() / "list.aaf").string();
  ASSERT_TRUE(list.SaveToFile(name));
  TXAnimations fromFile;
  fromFile.LoadFromFile(name);
  EXPECT_EQ(fromFile.Count(), 2);
  EXPECT_EQ(fromFile.FileName, name);
  fromFile.LoadFromFile((dir.Path() / "missing.aaf").string());
  EXPECT_EQ(fromFile.Count(), 2);  // a file that cannot be opened changes nothing
}

TEST(AnimationList, DamagedFilesFailCleanly) {
  TXAnimations list;
  TStringStream bad("AAF\ntwo\n");
  EXPECT_THROW(list.LoadFromStream(bad), EConvertError);
  // Item "b" is already in the list when its start frame "x" fails to convert, hence a count of 2;
  // "c" is not reached.
  TStringStream badFrame("AAF\n3\n\"a\",1,2\n\"b\",x,4\n\"c\",5,6\n");
  EXPECT_THROW(list.LoadFromStream(badFrame), EConvertError);
  EXPECT_EQ(list.Count(), 2);  // the items read so far stay (the failed one half-set)
  // A count beyond the lines reads what is there.
  TStringStream shortList("AAF\n2000000000\n\"a\",1,2\n");
  list.LoadFromStream(shortList);
  // One item, not three: a load replaces what the failed load before it left in the list.
  EXPECT_EQ(list.Count(), 1);
  // A name the reader would cut is not written.
  list.GetItem(0)->SetName("a,b");
  TStringStream out;
  // Names are checked before anything is written, so a refused save leaves the stream without even
  // a header. Written out, "a,b" would come back as the name "a" followed by a field that is no
  // frame.
  EXPECT_THROW(list.SaveToStream(out), EWriteError);
  EXPECT_EQ(out.DataString(), "");
}

}  // namespace
}  // namespace kvr
