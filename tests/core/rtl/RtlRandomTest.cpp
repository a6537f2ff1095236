/*
 * Checks the random generator against known sequences of seeds and draws. The generator keeps one
 * seed that the integer and floating-point draws both advance, so each test sets it before
 * drawing, and the order of draws decides the values.
 */
#include <gtest/gtest.h>

#include "core/rtl/RtlRandom.h"

using namespace kvr;

TEST(RtlRandom, FirstTenDrawsFromKnownSeeds) {
  // seed := seed * 134775813 + 1 (mod 2^32); Random(100) = (seed * 100) >> 32.
  struct Case {
    uint32_t start;
    uint32_t seeds[10];
    int32_t hundred[10];
  };
  const Case cases[] = {
      {0,
       {1u, 134775814u, 3698175007u, 870078620u, 1172187917u, 2884733762u, 1368768587u, 694906232u, 1598751577u,
        1828254910u},
       {0, 3, 86, 20, 27, 67, 31, 16, 37, 42}},
      {12345,
       {1655067934u, 1242767767u, 342459380u, 2377737157u, 2721613530u, 1467157059u, 1889648464u, 340655249u,
        138982102u, 3964786223u},
       {38, 28, 7, 55, 63, 34, 43, 7, 3, 92}},
  };
  for (const Case& c : cases) {
    SetRandSeed(c.start);
    for (int i = 0; i < 10; ++i) {
      // The draw steps the seed first and scales the new one: from 0 the seeds are 1, then
      // 134775814, and 134775814 * 100 >> 32 = 3. Reading the seed afterwards does not step it.
      EXPECT_EQ(Random(100), c.hundred[i]) << c.start << " draw " << i;
      EXPECT_EQ(RandSeed(), c.seeds[i]) << c.start << " draw " << i;
    }
  }
}

TEST(RtlRandom, FloatDrawsAndRanges) {
  SetRandSeed(0);
  // The new seed is divided by 2^32, so the largest result stays just below 1.
  EXPECT_EQ(Random(), 1.0 / 4294967296.0);
  EXPECT_EQ(Random(), 134775814.0 / 4294967296.0);
  SetRandSeed(12345);
  EXPECT_EQ(Random(), 1655067934.0 / 4294967296.0);
  SetRandSeed(0);
  for (int i = 0; i < 1000; ++i) {
    const double f = Random();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
    const int32_t r = Random(7);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 7);
  }
  SetRandSeed(0);
  EXPECT_EQ(Random(0), 0);
  SetRandSeed(0);
  // A negative range is taken as its unsigned 32-bit value: seed 1 * 0xFFFFFFFF >> 32 = 0,
  // seed 134775814 * 0xFFFFFFFF >> 32 = 134775813.
  EXPECT_EQ(Random(-1), 0);
  EXPECT_EQ(Random(-1), 134775813);
}

TEST(RtlRandom, RandomizeReadsTheInstalledClock) {
  SetRandomizeClock([] { return 12345u; });
  SetRandSeed(1);
  Randomize();
  EXPECT_EQ(RandSeed(), 12345u);
  EXPECT_EQ(Random(100), 38);
  // Takes the fixed clock out again, so that later tests do not get it.
  SetRandomizeClock({});
}
