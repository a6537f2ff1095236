// The placement kinds: scale, direction and up, dispersion, offset.
#include <gtest/gtest.h>

#include "tests/world/objects/PropertyFixtures.h"
#include "tests/world/objects/PropertyReadBack.h"
#include "world/objects/XPropertyPlacement.h"

namespace kvr {
namespace {

using test::PropertyBytes;
using test::TBytes;
using test::TSavedSection;
using test::TSectionText;

// The scale vector starts at 1 on each axis while the factors start at 0. The offset's option
// starts as ocoNone, which differs from what loading a section without that key gives.
TEST(XPlacementProperties, Defaults) {
  TXScaleProperty scale(nullptr);
  EXPECT_EQ(scale.DefaultScale.X, 1.0f);
  EXPECT_EQ(scale.DefaultScale.Y, 1.0f);
  EXPECT_EQ(scale.DefaultScale.Z, 1.0f);
  EXPECT_EQ(scale.MinScaleFactor, 0.0f);
  EXPECT_EQ(scale.MaxScaleFactor, 0.0f);
  EXPECT_EQ(scale.DefaultScaleFactor, 0.0f);
  TXOffsetProperty offset(nullptr);
  EXPECT_EQ(offset.OffsetCollideOption, ocoNone);
  EXPECT_EQ(offset.AutoPlateauTerrainRadius, 1.0f);
}

// What a loaded offset section gives for the collide option and the derived AutoExt.
TEST(XPlacementProperties, OffsetReadsTheCollideOptionAndDerivesAutoExt) {
  // An empty section gives ocoTerrain, and so does an unknown option name; known names match
  // without regard to case. Any one of the three flags tried here turns AutoExt on when the key is
  // missing. A stored AutoExt wins in both directions: False holds against two set flags, and True
  // holds with none set.
  const struct {
    const char* Body;
    TXOffsetOption Option;
    bool AutoExt;
  } rows[] = {
      {"", ocoTerrain, false},
      {"OffsetCollideOption = ocowater", ocoWater, false},
      {"OffsetCollideOption = ocoSomewhere", ocoTerrain, false},
      {"AutoNormalizeTerrain = True", ocoTerrain, true},
      {"AutoPlateauTerrain = True", ocoTerrain, true},
      {"AutoDirectToCenter = True", ocoTerrain, true},
      {"AutoNormalizeTerrain = True\nAutoDirectToCenter = True\nAutoExt = False", ocoTerrain, false},
      {"AutoExt = True\nOffsetCollideOption = ocoNone", ocoNone, true},
  };
  for (const auto& r : rows) {
    TXOffsetProperty p(nullptr);
    p.AutoExt = !r.AutoExt;  // the derivation does not keep the old value
    TSectionText text(r.Body);
    ASSERT_TRUE(p.LoadFromParserStruct(text.Section()));
    EXPECT_EQ(p.OffsetCollideOption, r.Option) << r.Body;
    EXPECT_EQ(p.AutoExt, r.AutoExt) << r.Body;
  }
}

TEST(XPlacementProperties, MissingVectorComponentsKeepTheirValues) {
  TXDirectionUpProperty p(nullptr);
  // Four different values make it plain which component was kept: X and Y are overwritten by the
  // section, while 7 and 8 remain.
  p.DefaultUp = {5, 6, 7, 8};
  // The W = 4 under DefaultDirection is there to be ignored, since sections carry three
  // components. DefaultDirection.W therefore stays at 0.
  TSectionText text(
      "DefaultUp : struct.begin\n  X = 0.5\n  Y = 2\nstruct.end\n"
      "DefaultDirection : struct.begin\n  Z = -1\n  W = 4\nstruct.end\n"
      "DeltaTurnAngle = 30");
  p.LoadFromParserStruct(text.Section());
  EXPECT_EQ(p.DefaultUp.X, 0.5f);
  EXPECT_EQ(p.DefaultUp.Y, 2.0f);
  EXPECT_EQ(p.DefaultUp.Z, 7.0f);
  EXPECT_EQ(p.DefaultUp.W, 8.0f);
  EXPECT_EQ(p.DefaultDirection.Z, -1.0f);
  EXPECT_EQ(p.DefaultDirection.W, 0.0f);  // the file holds no W
  EXPECT_EQ(p.DeltaTurnAngle, 30.0f);
  // The saved section holds X, Y and Z only.
  TSavedSection saved(p);
  EXPECT_TRUE(saved.Section()->PathExists("DefaultUp.Z"));
  EXPECT_FALSE(saved.Section()->PathExists("DefaultUp.W"));
}

TEST(XPlacementProperties, SectionsReadBackWhatWasSaved) {
  TXScaleProperty scale(nullptr);
  scale.Enabled = true;
  scale.DefaultScale = {2, 3, 4};
  scale.RandomScale = true;
  scale.MaxScaleFactor = 1.5f;
  TXDispersitionProperty disp(nullptr);
  disp.Static = true;
  disp.RandomDispersition = true;
  disp.MaxDispersition = 3;
  TXOffsetProperty offset(nullptr);
  offset.Offset = {1, -2, 3};
  offset.OffsetCollideOption = ocoTerrainWater;
  offset.AutoPlateauTerrain = true;
  offset.AutoExt = false;  // stored, so not derived on reading
  TXScaleProperty scale2(nullptr);
  TXDispersitionProperty disp2(nullptr);
  TXOffsetProperty offset2(nullptr);
  // Going through the base class lets one loop serve the different kinds, with the source first
  // and an untouched target second.
  TXBaseProperty* pairs[][2] = {{&scale, &scale2}, {&disp, &disp2}, {&offset, &offset2}};
  for (auto& pair : pairs) {
    TSavedSection saved(*pair[0]);
    // The temporary reader lives until the end of the full expression, so the section it hands out
    // stays valid for the whole load. Keeping the section pointer for a later statement would
    // leave it dangling.
    ASSERT_TRUE(pair[1]->LoadFromParserStruct(test::TReadBack(saved).Section()));
    EXPECT_EQ(PropertyBytes(*pair[1]), PropertyBytes(*pair[0])) << pair[0]->GetName();
  }
}

TEST(XPlacementProperties, BinaryFormsMatchHandBuiltBytes) {
  TXOffsetProperty offset(nullptr);
  offset.Enabled = true;
  offset.Offset = {1, 2, 3};
  offset.AutoOffset = true;
  offset.OffsetCollideOption = ocoWater;
  offset.AutoPlateauTerrainRadius = 2.5f;
  offset.AutoDirectToCenter = true;
  offset.AutoExt = true;
  // The collide option takes a single byte, 1 for ocoWater. The plateau radius stands between
  // flags, not beside the offset vector, and the form ends with AutoDirectToCenter and AutoExt.
  EXPECT_EQ(PropertyBytes(offset),
            TBytes().B(1).B(0).F(1).F(2).F(3).B(1).B(1).B(0).F(2.5f).B(0).B(1).B(1).Str());

  TXDirectionUpProperty dir(nullptr);
  dir.DefaultDirection = {0, 0, 1, 9};
  dir.RandomRollAngle = true;
  dir.DefaultRollAngle = 10;
  dir.DeltaTurnAngle = 5;
  // Here W is stored, as the 9 shows, although sections leave it out. The untouched up vector is
  // 0, 1, 0, 0. Then pitch, roll and turn each take a random flag, a default angle and a delta:
  // roll gives 1, 10, 0 and turn gives 0, 0, 5.
  EXPECT_EQ(PropertyBytes(dir), TBytes()
                                    .B(0).B(0)
                                    .F(0).F(0).F(1).F(9)
                                    .F(0).F(1).F(0).F(0)
                                    .B(0).F(0).F(0)
                                    .B(1).F(10).F(0)
                                    .B(0).F(0).F(5)
                                    .Str());
  TXScaleProperty scale(nullptr);
  // A single factor is set, which fixes its place: directly after the random flag and ahead of the
  // other two factors.
  scale.MinScaleFactor = 0.5f;
  EXPECT_EQ(PropertyBytes(scale), TBytes().B(0).B(0).F(1).F(1).F(1).B(0).F(0.5f).F(0).F(0).Str());
  TXDispersitionProperty disp(nullptr);
  // The default value comes before the maximum, so the 4 is followed by a 0.
  disp.DefaultDispersition = 4;
  EXPECT_EQ(PropertyBytes(disp), TBytes().B(0).B(0).B(0).F(4).F(0).Str());
}

TEST(XPlacementProperties, BinaryFormsReadBackAndCutFormsFail) {
  TXOffsetProperty offset(nullptr), offset2(nullptr);
  offset.Static = true;
  offset.Offset = {1, 2, 3};
  offset.OffsetCollideOption = ocoTerrainWater;
  offset.AutoNormalizeTerrain = true;
  TXDirectionUpProperty dir(nullptr), dir2(nullptr);
  // W is set as well, since the binary form has to bring it back where a section would not.
  dir.DefaultUp = {1, 2, 3, 4};
  dir.RandomPitchAngle = true;
  dir.DeltaPitchAngle = 7;
  TXScaleProperty scale(nullptr), scale2(nullptr);
  scale.DefaultScale = {3, 3, 3};
  scale.DefaultScaleFactor = 2;
  TXDispersitionProperty disp(nullptr), disp2(nullptr);
  disp.Enabled = true;
  disp.MaxDispersition = 9;
  TXBaseProperty* pairs[][2] = {{&offset, &offset2}, {&dir, &dir2}, {&scale, &scale2}, {&disp, &disp2}};
  for (auto& pair : pairs) {
    // The target must hold the complete form after this call, because the next line compares it
    // with the source.
    EXPECT_TRUE(test::EveryCutFails(*pair[0], *pair[1])) << pair[0]->GetName();
    EXPECT_EQ(PropertyBytes(*pair[1]), PropertyBytes(*pair[0])) << pair[0]->GetName();
  }
  // A damaged form leaves the property as it was.
  TXOffsetProperty kept(nullptr);
  kept.AutoOffset = true;
  const std::string bytes = PropertyBytes(offset);
  // Only the last byte is missing, so nearly the whole form can be read before the failure. That
  // AutoOffset and the option are still unchanged means nothing read up to that point may reach
  // the property.
  EXPECT_THROW(test::LoadPropertyBytes(kept, bytes.substr(0, bytes.size() - 1)), EReadError);
  EXPECT_TRUE(kept.AutoOffset);
  EXPECT_EQ(kept.OffsetCollideOption, ocoNone);
}

TEST(XPlacementProperties, CopiesTakeEveryField) {
  TXOffsetProperty src(nullptr), dst(nullptr);
  src.Enabled = true;
  src.Offset = {4, 5, 6};
  src.OffsetCollideOption = ocoWater;
  src.AutoExt = true;
  src.AutoPlateauTerrainRadius = 8;
  dst.Assign(&src);
  EXPECT_EQ(PropertyBytes(dst), PropertyBytes(src));
  TXOffsetProperty other(nullptr);
  ASSERT_TRUE(other.TryAssign(&src));
  // TryAssign leaves Enabled out. Setting it by hand removes that one difference, so the byte
  // comparison can confirm the remaining stored fields.
  EXPECT_FALSE(other.Enabled);
  other.Enabled = true;
  EXPECT_EQ(PropertyBytes(other), PropertyBytes(src));
  TXScaleProperty scale(nullptr);
  // The target is not Static yet, so the refusal can only come from the kind. Next the kind
  // matches and the target is Static, which is enough to refuse by itself.
  EXPECT_FALSE(scale.TryAssign(&src));
  scale.Static = true;
  TXScaleProperty scaleSrc(nullptr);
  scaleSrc.RandomScale = true;
  EXPECT_FALSE(scale.TryAssign(&scaleSrc));
  EXPECT_FALSE(scale.RandomScale);
}

}  // namespace
}  // namespace kvr
