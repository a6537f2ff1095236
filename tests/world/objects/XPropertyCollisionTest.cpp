// The collision kinds: mask and mesh.
#include <gtest/gtest.h>

#include "core/rtl/RtlExceptions.h"
#include "tests/support/KVRLogCapture.h"
#include "tests/support/KVRTestSupport.h"
#include "tests/world/objects/PropertyFixtures.h"
#include "world/objects/XProperty.h"

namespace kvr {
namespace {

using test::TBytes;
using test::TSectionText;

TEST(XCollisionMaskProperty, RowsSetsAndOptionsFromText) {
  TXCollisionMaskProperty p(nullptr);
  EXPECT_TRUE(p.Reflect());
  // These fields are set away from what the text gives, so the checks can tell a value that was
  // kept from one that was reset or read.
  p.SetReflect(false);
  p.TestPriorityOption = ctpoGreater;
  p.TestTypeOption = cttoPriority;
  p.LayerOptions = cloSky;
  // The first row sets the width, here 4. The row "1" is filled up with zeros to 1000 and "10101"
  // is cut to 1010. Row names play no part: 0, 7 and 2 become rows 0, 1 and 2 in the order
  // written.
  TSectionText t(
      "ClassName = CollisionMaskProperty\n"
      "Mask : struct.begin\n 0 = 0110\n 7 = 1\n 2 = 10101\nstruct.end\n"
      "TransformMaskOptions : struct.begin\n tmoScale = false\n TMOROTATE = true\n junk = true\nstruct.end\n"
      "TestPriorityOption = ctpoLequal\n"
      "TestTypeOption = cttoNothing\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  ASSERT_EQ(p.Mask().Height(), 3);
  ASSERT_EQ(p.Mask().Width(), 4);
  const char* expected[] = {"0110", "1000", "1010"};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.Mask().GetItem(r, c), expected[r][c] - '0') << r << "," << c;
  EXPECT_FALSE(p.Reflect());  // missing: kept
  // The property and its mask each have a Reflect value, and the two must agree after a load
  // whether the key was there or not.
  EXPECT_FALSE(p.Mask().Reflect);
  // Member names match without regard to case, a member given as false is left out, and the
  // unknown junk is passed over without failing the load.
  EXPECT_EQ(p.TransformMaskOptions, tmoRotate);
  EXPECT_EQ(p.LayerOptions, 0);  // missing set: empty
  EXPECT_EQ(p.TestPriorityOption, ctpoLequal);
  EXPECT_EQ(p.TestTypeOption, cttoPriority);  // unknown name: kept

  TSectionText again("ClassName = CollisionMaskProperty\nReflect = True\n");
  ASSERT_TRUE(p.LoadFromParserStruct(again.Section()));
  // With no Mask section the mask becomes empty; it is not kept like the Reflect value was.
  EXPECT_EQ(p.Mask().Height(), 0);
  EXPECT_TRUE(p.Reflect());
  EXPECT_TRUE(p.Mask().Reflect);
}

TEST(XCollisionMaskProperty, OversizedMaskRaisesBeforeChangingAnything) {
  TXCollisionMaskProperty p(nullptr);
  p.Priority = 5;
  std::string text = "ClassName = CollisionMaskProperty\nPriority = 9\nMask : struct.begin\n";
  // 5000 rows of 5000 cells make 25,000,000 cells, too many for a mask although each row is valid
  // taken alone.
  const std::string row(5000, '1');
  for (int r = 0; r < 5000; ++r) text += " " + std::to_string(r) + " = " + row + "\n";
  text += "struct.end\n";
  TSectionText t(text);
  EXPECT_THROW(p.LoadFromParserStruct(t.Section()), EReadError);
  // The text sets the priority to 9 ahead of the mask, yet it is still 5: the size has to be
  // checked before the first field is written.
  EXPECT_EQ(p.Priority, 5);

  // Through the property file: one line naming the file and the section; the set stays as it was.
  kvrtest::TLogCapture log;
  test::TempDir dir;
  // A correct main property section stands in front of the bad one, to see whether a file can be
  // taken over in part.
  const std::string file =
      dir.Write("big.prop", "section.begin\nClassName = MainProperty\nBaseName = Changed\nsection.end\n"
                            "section.begin\n" + text + "section.end\n").string();
  TXProperties set;
  set.MainProperty()->BaseName = "Before";
  set.LoadFromFile(file);
  // The first section was readable, but a failure in a later one leaves the entire set untouched.
  EXPECT_EQ(set.MainProperty()->BaseName, "Before");
  EXPECT_EQ(set.CollisionMaskProperty()->Mask().Height(), 0);
  EXPECT_EQ(log.Count("big.prop"), 1) << log.Text();
  EXPECT_EQ(log.Count("CollisionMaskProperty"), 1) << log.Text();
}

TEST(XCollisionMaskProperty, BinaryLayoutKeepsTwoMembersOfEachTransformSet) {
  TXCollisionMaskProperty p(nullptr);
  p.Enabled = true;
  p.Priority = 1;
  p.NullPriority = 2;
  p.Rotate = 90;
  p.ScaleFactor = 1.5f;
  TXCollisionMask mask(1, 2);
  mask.SetItem(0, 1, 1);
  p.SetMask(&mask);
  p.SetReflect(false);
  // The interval flag is set on purpose: the binary form has no place for it, and it is gone after
  // reading back. Only the scale and rotate members are written, one byte each, so this set
  // becomes 0 and 1.
  p.TransformMaskOptions = tmoRotate | tmoIntervalRotate;
  p.TransformChildrenMaskOptions = tmoScale;
  p.LayerOptions = cloTerrain | cloSky;
  p.Options = coWrite;
  p.ChildrenOptions = coTest | coWrite;
  p.TestTypeOption = cttoBaseNameUnit;
  p.TestPriorityOption = ctpoNotEqual;
  p.TestClassificationUnitOption = ctuoNever;
  p.TestClassificationUnitList().Add("Tree");
  p.TestBaseNameUnitOption = ctuoNeverWithList;
  // Each set is written as one byte per member and not as a bit mask: LayerOptions with terrain
  // and sky gives 1, 0, 1. Reflect appears twice, once for the property and once at the end of the
  // mask.
  const std::string bytes = TBytes()
                                .B(1).B(0)
                                .I(1).I(2).I(90).F(1.5f).B(0)
                                .I(1).I(2).B(0).B(1).B(0)  // the mask: rows, columns, cells, reflect
                                .B(0).B(1).B(1).B(0)
                                .B(1).B(0).B(1)
                                .B(0).B(1).B(1).B(1)
                                .B(cttoBaseNameUnit).B(ctpoNotEqual).B(ctuoNever).I(1).S("Tree")
                                .B(ctuoNeverWithList).I(0)
                                .Str();
  EXPECT_EQ(test::PropertyBytes(p), bytes);
  TXCollisionMaskProperty back(nullptr);
  // After this call the second object holds the complete load; the three checks that follow depend
  // on it.
  EXPECT_TRUE(test::EveryCutFails(p, back));
  EXPECT_EQ(back.TransformMaskOptions, tmoRotate);
  EXPECT_EQ(back.Mask(), p.Mask());
  EXPECT_FALSE(back.Reflect());
  // An ordinal beyond its enumeration is damage.
  std::string bad = bytes;
  // Counted from the end: the empty second list takes 4 bytes, its option 1, and the first list
  // 12, namely a count of 4 bytes and "Tree" with its length in 8. That makes 17, so the option
  // byte lies 18 before the end. A field added behind it would shift this position.
  bad[bytes.size() - 18] = char(9);  // the classification unit option
  EXPECT_THROW(test::LoadPropertyBytes(back, bad), EReadError);
}

TEST(XCollisionMaskProperty, CopiesTakeEveryFieldAndTheMask) {
  TXCollisionMaskProperty source(nullptr), a(nullptr), b(nullptr);
  source.Rotate = 45;
  TXCollisionMask mask(2, 2);
  mask.SetItem(1, 1, 1);
  source.SetMask(&mask);
  source.SetReflect(false);
  source.TransformMaskOptions = tmoIntervalRotate;
  source.TestBaseNameUnitList().Add("Wall");
  a.Assign(&source);
  ASSERT_TRUE(b.TryAssign(&source));
  for (TXCollisionMaskProperty* p : {&a, &b}) {
    EXPECT_EQ(p->Rotate, 45);
    EXPECT_EQ(p->Mask(), source.Mask());
    EXPECT_FALSE(p->Reflect());
    // A copy in memory keeps the interval flag, unlike the binary form, so the two ways of
    // duplicating a property are not interchangeable.
    EXPECT_EQ(p->TransformMaskOptions, tmoIntervalRotate);
    EXPECT_EQ(p->TestBaseNameUnitList().Text(), "Wall\r\n");
  }
}

TEST(XCollisionMeshProperty, MissingKeysTakeTheirDefaultsOrKeep) {
  TXCollisionMeshProperty p(nullptr);
  // Four seeded fields without a key in the text: the mass and the bounding mode return to their
  // defaults, while the field of view and the Fr query mode keep these values.
  p.CIMass = 3;
  p.CollidedExecRQFOVEn = 10;
  p.BoundingMode = cbmSphere;
  p.CollidedExecRQFr = cerqLeft;
  // The box minimum gives Y only, so its X reads 0 and not the default. The box maximum has no
  // section at all and takes its default of 0.5. Of the two unknown names, BoundingSpace ends at
  // cbsProj and CollidedExecRQNl keeps what it had.
  TSectionText t(
      "ClassName = CollisionMeshProperty\n"
      "BoundingData = CBDCUSTOM\nBoundingSpace = nowhere\n"
      "CustomBoundingAABBMin : struct.begin\n Y = 2\nstruct.end\n"
      "CollidedExecRQEn = cerqBack\nCollidedExecRQNl = cerqSideways\n");
  ASSERT_TRUE(p.LoadFromParserStruct(t.Section()));
  EXPECT_EQ(p.CIMass, 1.0f);
  EXPECT_EQ(p.BoundingMode, cbmAABB);
  EXPECT_EQ(p.BoundingData, cbdCustom);
  EXPECT_EQ(p.BoundingSpace, cbsProj);
  EXPECT_EQ(p.CustomBoundingAABBMinX, 0.0f);  // a missing component reads 0
  EXPECT_EQ(p.CustomBoundingAABBMinY, 2.0f);
  EXPECT_EQ(p.CustomBoundingAABBMaxX, 0.5f);
  EXPECT_EQ(p.CollidedExecRQFOVEn, 10.0f);  // kept
  EXPECT_EQ(p.CollidedExecRQFr, cerqLeft);
  EXPECT_EQ(p.CollidedExecRQEn, cerqBack);
  EXPECT_EQ(p.CollidedExecRQNl, cerqNone);  // unknown name: kept

  // The mode went back to cbmAABB in the load before, so cbmSphere here can only come from this
  // text; the odd capitals do not matter.
  TSectionText sphere("ClassName = CollisionMeshProperty\nBoundingMode = CbmSphere\n");
  ASSERT_TRUE(p.LoadFromParserStruct(sphere.Section()));
  EXPECT_EQ(p.BoundingMode, cbmSphere);
}

TEST(XCollisionMeshProperty, BinaryLayout) {
  TXCollisionMeshProperty p(nullptr);
  // Only a few fields from different parts of the layout are changed. The other expected bytes are
  // the defaults, so a changed default fails this test just as a changed order does.
  p.Detection = true;
  p.Priority = 3;
  p.CollidedStateName = "Hit";
  p.BoundingData = cbdCustom;
  p.UseNoSPCull = true;
  p.RayCastNotifyState = "Ray";
  p.CIMaxProcessObject = 8;
  p.BVTestShpereRadius = 2;
  p.BVUseTrackNode = true;
  p.UnCollidedExecMMNoneNl = true;
  TBytes b;
  b.B(0).B(0).B(1).B(0).I(3).S("Hit").S("").B(cbmAABB).B(cbdCustom).B(cbsProj);
  b.F(-0.5f).F(-0.5f).F(-0.5f).F(0.5f).F(0.5f).F(0.5f).F(0.5f);
  b.B(0).B(0).B(1).B(0).F(0.05f).B(0).S("Ray").B(0).B(1);
  // Eleven floats stand in a row without anything between them, so two swapped fields would be
  // noticed only because their defaults differ. The first is the mass with its default of 1.
  for (float f : {1.0f, 0.08f, 1.5f, 0.01f, 5.0f, 0.5f, 4.0f, 0.01f, 0.02f, 0.003f, 45.0f}) b.F(f);
  b.I(4).I(8).B(0).F(2).B(0).B(1);
  // Each query mode byte is followed by its field of view as a float, 35 by default, and then by
  // flag bytes. The collided and the uncollided group follow one another, but the second has one
  // more flag after its first field of view.
  b.B(cerqFull).F(35).B(1).B(cerqFull).F(35).B(0).B(cerqNone).F(35).B(0);
  b.B(cerqFull).F(35).B(1).B(1).B(cerqFull).F(35).B(0).B(cerqNone).F(35).B(1);
  EXPECT_EQ(test::PropertyBytes(p), b.Str());
  TXCollisionMeshProperty back(nullptr);
  EXPECT_TRUE(test::EveryCutFails(p, back));
  // The reader is checked against the same expected string as the writer, so an error made alike
  // in both cannot pass unnoticed.
  EXPECT_EQ(test::PropertyBytes(back), b.Str());
}

}  // namespace
}  // namespace kvr
