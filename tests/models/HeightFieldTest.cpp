// The height field's sampling scales, its height source and the changes that rebuild it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/KVRGraph.h"

namespace kvr {
namespace {

TEST(SamplingScale, SettersStepBaseAndStepCount) {
  TKVRSamplingScale s(nullptr);
  EXPECT_EQ(s.Step(), 0.1f);
  EXPECT_FALSE(s.IsValid());
  // Zero and negative steps are both replaced by 1.
  for (float bad : {-1.0f, 0.0f}) {
    s.SetStep(bad);
    EXPECT_EQ(s.Step(), 1.0f);
  }
  s.SetMin(2);
  EXPECT_EQ(s.Max(), 2) << "Min above Max moves Max";
  s.SetMax(-3);
  EXPECT_EQ(s.Min(), -3) << "Max below Min moves Min";
  struct TCase {
    float Min, Max, Origin, Step, Base;
    int32_t Steps;
  };
  // Base is the first of the points Origin + k * Step that is not below Min: origin 0.35 with step
  // 0.1 reaches 0.05. Steps is (Max - Min) / Step rounded up, so a range of 1 with step 0.4 gives
  // 2.5 and then 3.
  const TCase cases[] = {
      {0, 1, 0, 0.1f, 0, 10}, {0, 1, 0.35f, 0.1f, 0.05f, 10}, {0.05f, 1, 0, 0.1f, 0.1f, 10},
      {0, 1, 0, 0.5f, 0, 2},  {-1, 1, 5, 0.25f, -1, 8},       {0, 1, -0.3f, 0.4f, 0.1f, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Origin);
    // The two setters push each other's bound, so the range left before matters: from -3 to -3,
    // SetMin(0) takes Max to 0 and SetMax(1) then widens it.
    s.SetMin(c.Min);
    s.SetMax(c.Max);
    s.SetMin(c.Min);
    s.SetOrigin(c.Origin);
    s.SetStep(c.Step);
    EXPECT_NEAR(s.StepBase(), c.Base, 1e-6);
    EXPECT_EQ(s.MaxStepCount(), c.Steps);
    EXPECT_TRUE(s.IsValid());
  }
}

TEST(HeightField, HeightSourceAndChanges) {
  TKVRHeightField field;
  EXPECT_EQ(field.Options(), HeightFieldOptionBit(hfoTwoSided));
  EXPECT_EQ(field.ColorMode(), hfcmNone);
  float z = 0;
  TVector4f color{};
  TTexPoint tex{};
  field.GetHeight(0, 0, z, color, tex);
  EXPECT_EQ(z, 0.5f);
  EXPECT_EQ(color.X, 0.8f);
  EXPECT_EQ(color.W, 1.0f);
  field.GetHeight(0.5f, 0, z, color, tex);
  // At the origin the divisor is 2 and the cosine 1, hence 0.5. Here the squared distance is 0.25
  // and the divisor 2 * 2.57 = 5.14.
  EXPECT_FLOAT_EQ(z, std::cos(3.0f) / ((6.28f * 0.25f + 1) * 2));
  EXPECT_EQ(tex.S, 0.5f);
  // The second handler gets the object; the first one wins when both are set.
  std::vector<TKVRHeightField*> senders;
  field.SetOnGetHeight2([&](TKVRHeightField* Sender, float x, float y, float& h, TVector4f&, TTexPoint& t) {
    senders.push_back(Sender);
    h = x + y;
    t = {1, 2};
  });
  field.GetHeight(1, 2, z, color, tex);
  EXPECT_EQ(z, 3);
  EXPECT_EQ(tex.T, 2);
  EXPECT_EQ(senders, std::vector<TKVRHeightField*>{&field});
  field.SetOnGetHeight([](float, float, float& h, TVector4f&, TTexPoint&) { h = -1; });
  field.GetHeight(1, 2, z, color, tex);
  EXPECT_EQ(z, -1);
  EXPECT_EQ(tex.S, 1) << "the texture point starts as (x, y)";
  // A copy takes the scales, the first handler, the options and the colour mode.
  field.XSamplingScale().SetMax(4);
  field.SetColorMode(hfcmDiffuse);
  TKVRHeightField copy;
  copy.Assign(&field);
  EXPECT_EQ(copy.XSamplingScale().Max(), 4);
  EXPECT_EQ(copy.ColorMode(), hfcmDiffuse);
  // Without a copied handler the built-in function would give 0.5 here, so -1 shows that the
  // handler came along.
  copy.GetHeight(0, 0, z, color, tex);
  EXPECT_EQ(z, -1);
}

}  // namespace
}  // namespace kvr
