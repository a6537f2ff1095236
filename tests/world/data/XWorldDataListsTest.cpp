// Collision tags, castle schemes and pattern frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "core/rtl/RtlRandom.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "tests/support/KVRTestSupport.h"
#include "world/data/XCastleSchemes.h"
#include "world/data/XCollisionTags.h"
#include "world/data/XPatternFreqs.h"

namespace kvr {
namespace {

// Puts the text into the stream and rewinds it, so the loader called next starts at the first
// byte.
void ReadText(TMemoryStream& AStream, const std::string& AText) {
  AStream.WriteBuffer(AText.data(), int64_t(AText.size()));
  AStream.SetPosition(0);
}

TEST(XCollisionTags, AngleRangesFirstMatchWinsAndReloadsAppend) {
  test::TWorkFolder work;
  TXAngleCollisionTagCollection tags;
  // The second and third ranges overlap from 50 to 60, and the first two share the bound 30. Both
  // spots show that the earlier entry decides.
  const std::tuple<float, float, int> ranges[] = {{0, 30, 1}, {30, 60, 2}, {50, 90, 3}};
  for (auto [start, end, tag] : ranges) {
    TXAngleCollisionTag* t = tags.AddTag();
    t->StartAngle = start;
    t->EndAngle = end;
    t->Tag = tag;
  }
  ASSERT_TRUE(tags.SaveToFile("angles.txt"));
  // Both bounds belong to a range: 0 and 30 give tag 1. 55 lies in two ranges and gives the
  // earlier tag 2, 60.5 is left to the third, and -1 and 91 match nothing and give 0.
  const std::pair<float, int> cases[] = {{30, 1}, {0, 1}, {30.5f, 2}, {55, 2}, {60.5f, 3}, {-1, 0}, {91, 0}};

  TXAngleCollisionTagCollection back;
  // The second round appends three more entries behind the first three. The answers stay the same
  // because the earlier copies are still met first.
  for (int load = 1; load <= 2; ++load) {
    back.LoadFromFile("angles.txt");
    ASSERT_EQ(back.Count(), 3 * load);
    EXPECT_EQ(back.FileName, "angles.txt");
    for (auto [angle, tag] : cases) EXPECT_EQ(back.TagOfAngle(angle), tag) << angle;
    EXPECT_TRUE(back.HasTag(3));
    EXPECT_FALSE(back.HasTag(4));
  }
  // Index 4 is the second range of the appended copy: 3 entries from the first load plus position
  // 1.
  EXPECT_FLOAT_EQ(back.GetTag(4)->EndAngle, 60);
  back.Delete(0);
  // An index past the end is ignored, so of the six entries just the one at 0 has gone.
  back.Delete(99);
  EXPECT_EQ(back.Count(), 5);
  EXPECT_EQ(back.TagOfAngle(10), 1) << "the appended copy of the range";
  EXPECT_EQ(back.GetTag(0)->Tag, 2);
  EXPECT_EQ(back.GetTag(5), nullptr);
  // A file that can't be found leaves the entries as they were.
  back.LoadFromFile("missing.txt");
  EXPECT_EQ(back.Count(), 5);
}

TEST(XCollisionTags, AngleTagsChangeOnlyAtTheirSteps) {
  TXAngleCollisionTagCollection tags;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Repeated bounds such as 0 and 30 must show up once in the steps. A range with one NaN bound
  // still contributes the other, here 20 and -5.
  const std::tuple<float, float, int> ranges[] = {{50, 90, 3}, {0, 30, 1}, {30, 60, 2}, {nan, 20, 4}, {-5, nan, 5}, {0, 30, 6}};
  for (auto [start, end, tag] : ranges) {
    TXAngleCollisionTag* t = tags.AddTag();
    t->StartAngle = start;
    t->EndAngle = end;
    t->Tag = tag;
  }
  const std::vector<float> steps = tags.TagSteps();
  EXPECT_EQ(steps, (std::vector<float>{-5, 0, 20, 30, 50, 60, 90})) << "ascending, once each, no NaN";
  // Between two neighbouring steps (and beyond the outer ones) every angle has one tag.
  const float inf = std::numeric_limits<float>::infinity();
  // Seven steps cut the line into eight intervals, so k runs up to and including the size. The
  // outer two are closed off at -1000 and 1000.
  for (size_t k = 0; k <= steps.size(); ++k) {
    const float low = k == 0 ? -1000.0f : steps[k - 1], high = k == steps.size() ? 1000.0f : steps[k];
    // Samples stay strictly between the steps because a step can have a tag of its own: 30 still
    // belongs to the range from 0 to 30, while the next float above it gets tag 2.
    const int32_t tag = tags.TagOfAngle(std::nextafter(low, inf));
    for (const float a : {std::nextafter(high, -inf), (low + high) / 2, low + (high - low) / 3})
      EXPECT_EQ(tags.TagOfAngle(a), tag) << a;
  }
}

TEST(XCollisionTags, TileBlocksWithoutRegardToCase) {
  TXTileCollisionTagCollection tags;
  TMemoryStream s;
  // The first two names differ only in case, so a lookup matches both and the earlier tag 4 wins.
  // The third section has no name at all and still becomes an entry.
  ReadText(s, "section.begin\nTileBlock = Grass\nTag = 4\nsection.end\n"
              "section.begin\nTileBlock = GRASS\nTag = 5\nsection.end\n"
              "section.begin\nTag = 6\nsection.end\n");
  tags.LoadFromStream(s);
  ASSERT_EQ(tags.Count(), 3);
  EXPECT_EQ(tags.TagOfTileBlock("grass"), 4);
  EXPECT_EQ(tags.TagOfTileBlock("rock"), 0);
  EXPECT_EQ(tags.GetItem(2)->TileBlock, "");
  EXPECT_EQ(tags.GetItem(3), nullptr);
  TXTileCollisionTagCollection copy;
  copy.Assign(&tags);
  EXPECT_EQ(copy.GetItem(1)->Tag, 5);
}

TEST(XCastleSchemes, ListsByExactName) {
  TXCastleSchemesCollection schemes;
  schemes.Add()->Name = "Old";
  TMemoryStream none;
  ReadText(none, "section.begin\nOther = 1\nsection.end\n");
  // The section lacks CastleSchemeLists, and the existing scheme stays. The load below does find
  // the list, and there "Old" is replaced rather than added to.
  schemes.LoadFromStream(&none);
  ASSERT_EQ(schemes.Count(), 1) << "a file without the list keeps the schemes";

  TMemoryStream s;
  ReadText(s,
           "section.begin\n"
           "   CastleSchemeLists : struct.begin\n"
           "      [*] : struct.begin\n"
           "         Name = Hill\n"
           "         Schemes : struct.begin\n"
           "            [*] : struct.begin\n"
           "               FileName = castles/a.bmp\n"
           "               Pattern = Stone\n"
           "               Green = 128\n"
           "               PlateauHeight = 2.5\n"
           "            struct.end\n"
           "            [*] : struct.begin\n"
           "            struct.end\n"
           "         struct.end\n"
           "      struct.end\n"
           "      [*] : struct.begin\n"
           "         Name = hill\n"
           "      struct.end\n"
           "   struct.end\n"
           "section.end\n");
  schemes.LoadFromStream(&s);
  ASSERT_EQ(schemes.Count(), 2);
  EXPECT_EQ(schemes.FindByName("Old"), nullptr);
  TXCastleSchemesItem* hill = schemes.FindByName("Hill");
  ASSERT_EQ(hill, schemes.GetItem(0));
  // "Hill" and "hill" are two separate items here, unlike the tile block names, which ignore case.
  EXPECT_EQ(schemes.FindByName("hill"), schemes.GetItem(1));
  EXPECT_EQ(schemes.FindByName("HILL"), nullptr);
  ASSERT_EQ(hill->CastleSchemeList().Count(), 2);
  const TXCastleScheme* a = hill->CastleSchemeList().GetItem(0);
  EXPECT_EQ(a->FileName, "castles/a.bmp");
  EXPECT_EQ(a->PatternName, "Stone");
  EXPECT_EQ(a->Green, 128);
  EXPECT_FLOAT_EQ(a->PlateauHeight, 2.5f);
  // Loading fills in the pattern's name only; the pointer to the pattern itself stays null.
  EXPECT_EQ(a->Pattern, nullptr);
  EXPECT_EQ(hill->CastleSchemeList().GetItem(1)->Green, 0);
  EXPECT_EQ(hill->CastleSchemeList().GetItem(2), nullptr);
  // A null stream is accepted and changes nothing.
  schemes.LoadFromStream(nullptr);
  EXPECT_EQ(schemes.Count(), 2);
}

// The seed after which the process generator's next Random() is AValue.
uint32_t SeedForDraw(double AValue) {
  // The generator steps with next = seed * a + 1 modulo 2^32 and returns next / 2^32, so the seed
  // is (next - 1) times the inverse of a. AValue must be at least 0 and below 1, as 1 would no
  // longer fit into 32 bits.
  const uint32_t a = 134775813u;
  uint32_t inverse = a;
  // Newton's iteration doubles the number of correct low bits each time. An odd number is its own
  // inverse modulo 8, which gives 3 bits at the start and then 6, 12, 24 and 48, so five rounds
  // are more than enough.
  for (int i = 0; i < 5; ++i) inverse *= 2u - a * inverse;
  const uint32_t next = uint32_t(std::ldexp(AValue, 32));
  return (next - 1u) * inverse;
}

TEST(XPatternFreqs, PickInProportionToTheFrequencies) {
  TXPatternFreqs list;
  EXPECT_EQ(list.PickRandom(), nullptr);
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr);
  for (auto [name, freq] : {std::pair{"A", 1.0f}, std::pair{"B", 3.0f}}) {
    TXPatternFreq e;
    e.PatternName = name;
    e.Frequency = freq;
    e.SaveToStruct(*node->ForceChild("*"));
  }
  // This entry is there to be replaced: after loading, the count is 2 and not 3.
  list.Add();
  list.LoadFromStruct(node);
  ASSERT_EQ(list.Count(), 2);
  // The generator is shared by the whole process, so its seed is put back once the draws are done.
  const uint32_t saved = RandSeed();
  // The frequencies 1 and 3 sum to 4, so A owns the first quarter of the draws. 0.2499 * 4 is just
  // below 1 and gives A, while 0.25 * 4 is exactly 1 and already gives B.
  const std::pair<double, int> draws[] = {{0.0, 0}, {0.2499, 0}, {0.25, 1}, {0.5, 1}, {0.9999999, 1}};
  for (auto [u, expected] : draws) {
    SetRandSeed(SeedForDraw(u));
    EXPECT_EQ(list.PickRandom(), list.GetItem(expected)) << u;
  }
  // With a sum of zero there is no proportion to follow, and even a high draw such as 0.9 falls
  // back to the first entry.
  list.GetItem(0)->Frequency = list.GetItem(1)->Frequency = 0;
  SetRandSeed(SeedForDraw(0.9));
  EXPECT_EQ(list.PickRandom(), list.GetItem(0));
  SetRandSeed(saved);
  list.LoadFromStruct(nullptr);
  EXPECT_EQ(list.Count(), 2);
}

TEST(XPatternFreqs, BridgeEntriesCarryTheirSize) {
  TKVRParserEx doc;
  TKVRParserStruct* node = doc.AddSection(nullptr);
  TXBridgePatternFreq e;
  e.PatternName = "Bridge";
  e.Frequency = 2;
  e.Size = 12.5f;
  e.SaveToStruct(*node->ForceChild("*"));
  // An entry written by hand without size or frequency still loads, and its size is 0.
  node->ForceChild("*")->WriteString("Pattern", "NoSize");
  TXBridgePatternFreqs list;
  list.LoadFromStruct(node);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0)->PatternName, "Bridge");
  EXPECT_FLOAT_EQ(list.GetItem(0)->Frequency, 2);
  EXPECT_FLOAT_EQ(list.GetItem(0)->Size, 12.5f);
  EXPECT_FLOAT_EQ(list.GetItem(1)->Size, 0);
  EXPECT_EQ(list.GetItem(2), nullptr);
}

}  // namespace
}  // namespace kvr
