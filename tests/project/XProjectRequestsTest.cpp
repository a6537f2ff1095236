/*
 * Checks the starting state of a TXProjectRequests record and its way back to it. The record is
 * built, its fields are filled with other values, ResetRequests is called and the fields are
 * compared with their defaults. The random key has no fixed default, so the test seeds the process
 * generator, lets the record draw, then seeds it again and draws the same number itself.
 */
#include <gtest/gtest.h>

#include "core/rtl/RtlRandom.h"
#include "project/XProjectRequests.h"

namespace kvr {
namespace {

TEST(ProjectRequests, ResetGivesEveryDefaultAndANewKeyFromTheProcessGenerator) {
  // The record must take its key from the first draw after seeding. An earlier draw in the
  // constructor would shift the sequence and break the comparison.
  SetRandSeed(12345);
  TXProjectRequests r;
  SetRandSeed(12345);
  const int64_t expectedKey = Random(2147483647);
  EXPECT_EQ(r.NeededGenRandKey, expectedKey);

  r.NeededClose = r.NeededMap = r.NeededNewMap = r.NeededGenMap = true;
  r.NeededMapFileName = r.NeededGenMapFile = r.NeededGenZone = r.NeededGenPreset = "x";
  r.NeededGenMapInfoFile = r.NeededGenTrigFile = r.NeededGenSndVolFile = r.NeededGenAmbSndFile = "x";
  r.NeededGenInitMachineFile = r.NeededGenInitMachineState = r.NeededGenGuiFile = r.NeededGenGuiState = "x";
  r.NeededGenLightName = r.NeededGenCastleTypeName = r.NeededGenPostGenerationState = "x";
  r.NeededNewMapWidth = r.NeededNewMapHeight = r.NeededNewMapTilebrush = 9;
  r.NeededGenWidth = r.NeededGenHeight = r.NeededGenNumCells = 9;
  r.NeededGenSeasonSetLibInd = r.NeededGenSeasonInd = r.NeededGenWaterInd = 9;
  // The border is on by default, so its changed value is false.
  r.NeededGenBorder = false;

  SetRandSeed(777);
  r.ResetRequests();
  SetRandSeed(777);
  EXPECT_EQ(r.NeededGenRandKey, Random(2147483647));
  EXPECT_GE(r.NeededGenRandKey, 0);
  // Random(n) returns 0 to n - 1, so 2147483646 is the largest key for n = 2147483647.
  EXPECT_LE(r.NeededGenRandKey, 2147483646);

  EXPECT_FALSE(r.NeededClose || r.NeededMap || r.NeededNewMap || r.NeededGenMap);
  for (const std::string* s : {&r.NeededMapFileName, &r.NeededGenMapFile, &r.NeededGenZone, &r.NeededGenPreset,
                               &r.NeededGenMapInfoFile, &r.NeededGenTrigFile, &r.NeededGenSndVolFile,
                               &r.NeededGenAmbSndFile, &r.NeededGenInitMachineFile, &r.NeededGenInitMachineState,
                               &r.NeededGenGuiFile, &r.NeededGenGuiState, &r.NeededGenLightName,
                               &r.NeededGenCastleTypeName, &r.NeededGenPostGenerationState})
    EXPECT_TRUE(s->empty());
  EXPECT_EQ(r.NeededNewMapWidth, 256);
  EXPECT_EQ(r.NeededNewMapHeight, 256);
  EXPECT_EQ(r.NeededNewMapTilebrush, 0);
  EXPECT_EQ(r.NeededGenWidth, 256);
  EXPECT_EQ(r.NeededGenHeight, 256);
  EXPECT_EQ(r.NeededGenNumCells, 5);
  EXPECT_EQ(r.NeededGenSeasonSetLibInd + r.NeededGenSeasonInd + r.NeededGenWaterInd, 0);
  EXPECT_TRUE(r.NeededGenBorder);
}

}  // namespace
}  // namespace kvr
