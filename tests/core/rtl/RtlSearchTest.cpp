/*
 * Looks up each item of lists of zero to six distinct values, then a value below and one above
 * them, which must give -1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/rtl/RtlSearch.h"

using namespace kvr;

TEST(RtlSearch, IndexFromEndsFindsEveryPlaceOrNone) {
  for (int n = 0; n <= 6; ++n) {
    std::vector<int> list;
    for (int i = 0; i < n; ++i) list.push_back(10 + i);
    for (int i = 0; i < n; ++i) EXPECT_EQ(IndexFromEnds(list, 10 + i), i) << "length " << n;
    EXPECT_EQ(IndexFromEnds(list, 9), -1) << "length " << n;
    EXPECT_EQ(IndexFromEnds(list, 10 + n), -1) << "length " << n;
  }
}
