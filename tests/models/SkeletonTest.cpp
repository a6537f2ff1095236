/*
 * Exercises frames, bone trees and archives on small skeletons built in memory. A frame holds
 * translations and rotations, one entry per bone, from which local matrices are made; a bone finds
 * its entry by its number and multiplies that matrix by its parent's world matrix. BuildSkeleton
 * supplies the model that the round trip and the damage cases save to a string and load into a
 * second skeleton. World matrices are stored in the bones, so PrepareWorldMatrices runs again
 * after a bone changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "MeshArchive.h"
#include "core/rtl/RtlExceptions.h"
#include "models/KVRSkeleton.h"

namespace kvr {
namespace {

using test::MakeArchive;

// The lists differ in length on purpose: one translation, two Euler entries and one quaternion.
// The bone count is the longer of the translations and the active rotation list, so it is 2 with
// Euler angles and 1 with quaternions.
TEST(SkeletonFrames, MatricesFollowTheRotationKind) {
  TSkeletonFrame frame;
  frame.Translations.Add(1, 2, 3);
  frame.EulerAngles.Add(0, 0, 0);
  frame.EulerAngles.Add(0, 0, float(M_PI / 2));
  frame.Orientations.Add(TQuaternion{0, 0, 0, 2});
  EXPECT_EQ(frame.GetBoneCount(), 2);
  const std::vector<TMatrix4f> euler = frame.LocalMatrices();
  ASSERT_EQ(euler.size(), 2u);
  const float expected0[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(euler[0][r][c], expected0[r][c]);
  // Rotation about Z: row 0 is (cos, sin, 0); the missing translation is zero.
  EXPECT_NEAR(euler[1][0][1], 1, 1e-6);
  EXPECT_NEAR(euler[1][1][0], -1, 1e-6);
  EXPECT_EQ(euler[1][3][0], 0);
  frame.RotationKind = rkQuaternion;
  // The matrices read so far came from the Euler angles, so they are dropped before the quaternion
  // result is read.
  frame.FlushMatrices();
  EXPECT_EQ(frame.GetBoneCount(), 1);
  ASSERT_EQ(frame.LocalMatrices().size(), 1u);
  EXPECT_FLOAT_EQ(frame.LocalMatrices()[0][1][1], 1);  // the quaternion is normalised
}

TEST(SkeletonFrames, TextLinesAndInterpolation) {
  TSkeletonFrame frame;
  // Lines are taken in pairs, a translation and then a quaternion whose imaginary parts are
  // negated on loading. The unreadable "x" gives a zero translation, the empty line gives the
  // identity rotation, and the unpaired fifth line adds nothing, which leaves two entries.
  frame.LoadFromTextLines({"1 2 3", "0.5 0.5 0.5 0.5", "x", "", "9 9 9"});
  EXPECT_EQ(frame.RotationKind, rkQuaternion);
  ASSERT_EQ(frame.Translations.Count(), 2);
  EXPECT_EQ(frame.Translations[0].Z, 3);
  const TQuaternion q = frame.Orientations[0];
  EXPECT_EQ(q.ImagX, -0.5f);
  EXPECT_EQ(q.ImagZ, -0.5f);
  EXPECT_EQ(q.Real, 0.5f);
  EXPECT_EQ(frame.Translations[1].X, 0);
  EXPECT_EQ(frame.Orientations[1].Real, 1);

  TSkeletonFrameList list;
  auto* track = new TSkeletonFrame(&list);
  track->EulerAngles.Add(0, 0, 0);
  track->EulerAngles.Add(float(M_PI / 2), 0, 0);
  track->Translations.Add(0, 0, 0);
  track->Translations.Add(4, 0, 0);
  TMatrix4f m;
  // The arguments are the track, the two entries to blend and the factor. Factor 0 gives entry 0,
  // unrotated, so m[1][1] is 1; the quarter turn of entry 1 would make it about 0.
  list.InterpolatedMatrix(m, 0, 0, 1, 0);
  EXPECT_EQ(m[1][1], 1);
  list.InterpolatedMatrix(m, 0, 0, 1, 1);
  // The byte comparison demands the exact matrix of entry 1 at factor 1, with no rounding from the
  // blend.
  EXPECT_EQ(memcmp(&m, &track->LocalMatrices()[1], sizeof m), 0);
  list.InterpolatedMatrix(m, 0, 0, 1, 0.5f);
  EXPECT_EQ(m[3][0], 2);
  // Missing tracks or entries give the identity.
  list.InterpolatedMatrix(m, 1, 0, 1, 0.5f);
  EXPECT_EQ(m[3][0], 0);
  list.InterpolatedMatrix(m, 0, 0, 5, 0.5f);
  EXPECT_EQ(m[3][3], 1);
}

// Three bones (root 0 with children 1 and 2) and two frames.
void BuildSkeleton(TSkeleton& s) {
  // Passing the parent to the constructor is what links a bone into the tree; no separate add call
  // follows.
  auto* root = new TSkeletonBone(&s.RootBones);
  root->BoneName = "hip";
  root->BoneNumber = 0;
  auto* a = new TSkeletonBone(root);
  a->BoneName = "leg";
  a->BoneNumber = 1;
  a->BoneColor = 0xFF0000FFu;
  auto* b = new TSkeletonBone(root);
  b->BoneName = "arm";
  b->BoneNumber = 2;
  for (int f = 0; f < 2; ++f) {
    auto* frame = new TSkeletonFrame(&s.FrameList);
    frame->FrameName = "f" + std::to_string(f);
    for (int i = 0; i < 3; ++i) {
      // Bone i sits at X = i + f in frame f, so bone 2 is at 2 in frame 0 and at 3 in frame 1.
      frame->Translations.Add(float(i + f), 0, 0);
      frame->EulerAngles.Add(0, 0, 0);
    }
  }
}

TEST(Skeletons, RoundTripAndWorldMatrices) {
  TSkeleton s;
  BuildSkeleton(s);
  const std::string archive = s.SaveToString();
  // Only the leading bytes are compared: they must equal an archive holding the single integer 0,
  // which is the version.
  EXPECT_EQ(archive.substr(0, MakeArchive([](TVirtualWriter& w) { w.WriteInteger(0); }).size()),
            MakeArchive([](TVirtualWriter& w) { w.WriteInteger(0); }));
  TSkeleton back;
  back.LoadFromString(archive);
  EXPECT_EQ(back.SaveToString(), archive);
  EXPECT_EQ(back.ColliderList.Count(), 0);
  ASSERT_EQ(back.FrameList.Count(), 2);
  EXPECT_EQ(back.FrameList.FrameAt(1)->Owner(), &back.FrameList);
  TSkeletonBone* leg = back.RootBones.BoneByName("leg");
  ASSERT_NE(leg, nullptr);
  EXPECT_EQ(leg->BoneColor, 0xFF0000FFu);
  EXPECT_EQ(leg->Parent(), back.RootBones.BoneByNumber(0));
  EXPECT_EQ(back.BoneByNumberCached(2), back.RootBones.BoneByName("arm"));
  // The numbers here run from 0 to 2, so 3 lies past the highest and raises. An unused number
  // below the highest gives null instead, as the test with the single bone 3 shows.
  EXPECT_THROW(back.BoneByNumberCached(3), EListError);
  back.RootBones.PrepareWorldMatrices();
  // World = local x parent: the leg sits at 1 + 0 on X in frame 0.
  EXPECT_EQ(leg->WorldMatrix[3][0], 1);
  EXPECT_EQ(back.RootBones.BoneByName("arm")->WorldMatrix[3][0], 2);
  // A bone whose entry is missing from the active frame takes the identity.
  leg->BoneNumber = 40;
  // No frame has an entry 40, so the leg's world matrix becomes that of its parent, which stands
  // at X = 0.
  back.RootBones.PrepareWorldMatrices();
  EXPECT_EQ(leg->WorldMatrix[3][0], 0);
}

TEST(Skeletons, EmptyFrameListGivesAnEmptyActiveFrame) {
  TSkeleton s;
  auto* bone = new TSkeletonBone(&s.RootBones);
  bone->BoneNumber = 3;
  EXPECT_EQ(s.ActiveFrame().GetBoneCount(), 0);
  s.RootBones.PrepareWorldMatrices();
  EXPECT_EQ(bone->WorldMatrix[0][0], 1);
  EXPECT_EQ(s.BoneByNumberCached(0), nullptr);
}

TEST(Skeletons, DamagedArchivesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TSkeleton&)> build;
  };
  const Case cases[] = {
      {"bone number above 65535", [](TSkeleton& s) { s.RootBones.BoneByName("arm")->BoneNumber = 70000; }},
      {"negative bone number", [](TSkeleton& s) { s.RootBones.BoneByName("leg")->BoneNumber = -2; }},
      {"bones nested 300 deep",
       [](TSkeleton& s) {
         // A bone is itself a bone list, so the loop can hang every new bone under the last one.
         // The leg is already at level 2, which makes the chain 302 levels deep.
         TSkeletonBoneList* parent = s.RootBones.BoneByName("leg");
         for (int i = 0; i < 300; ++i) parent = new TSkeletonBone(parent);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSkeleton s;
    BuildSkeleton(s);
    c.build(s);
    TSkeleton back;
    // The target is filled first, so the zero counts below prove that a failed load empties it and
    // keeps neither old nor partly read content.
    BuildSkeleton(back);
    EXPECT_THROW(back.LoadFromString(s.SaveToString()), EReadError);
    EXPECT_EQ(back.RootBones.Count(), 0);
    EXPECT_EQ(back.FrameList.Count(), 0);
  }
  // 250 levels are fine.
  TSkeleton deep;
  TSkeletonBoneList* parent = &deep.RootBones;
  for (int i = 0; i < 250; ++i) parent = new TSkeletonBone(parent);
  TSkeleton back;
  EXPECT_NO_THROW(back.LoadFromString(deep.SaveToString()));

  // Unknown versions, each archive ending right after the version.
  auto versionOnly = [](int v) { return MakeArchive([v](TVirtualWriter& w) { w.WriteInteger(v); }); };
  TSkeletonFrame frame;
  EXPECT_THROW(frame.LoadFromString(versionOnly(2)), EFilerException);
  try {
    back.LoadFromString(versionOnly(2));
    ADD_FAILURE();
  } catch (const EFilerException& e) {
    EXPECT_EQ(e.Message(), "TSkeleton: unknown archive version 2");
  }
}

TEST(Skeletons, VersionZeroFrameKeepsItsRotationKind) {
  TAffineVectorList t;
  t.Add(1, 1, 1);
  const std::string v0 = MakeArchive([&](TVirtualWriter& w) {
    // This layout has a version, a name and two vector lists but no rotation kind. The loader
    // therefore leaves the kind set beforehand, and the second list still lands in the Euler
    // angles.
    w.WriteInteger(0);
    w.WriteString("old");
    t.WriteToArchive(w);
    t.WriteToArchive(w);
  });
  TSkeletonFrame frame;
  frame.RotationKind = rkQuaternion;
  frame.LoadFromString(v0);
  EXPECT_EQ(frame.RotationKind, rkQuaternion);
  EXPECT_EQ(frame.FrameName, "old");
  EXPECT_EQ(frame.EulerAngles.Count(), 1);
}

}  // namespace
}  // namespace kvr
