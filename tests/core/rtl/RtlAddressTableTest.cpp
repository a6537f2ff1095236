#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/rtl/RtlAddressTable.h"

using namespace kvr;

namespace {

struct TItem {
  int Id = 0;
};

// The table against a plain set through adds, re-adds, removals in a shuffled order (which move
// entries back over the holes) and refills after a clear, for item arrays of several strides.
TEST(RtlAddressTable, FindsExactlyWhatWasAddedAndNotRemoved) {
  for (const size_t count : {1u, 7u, 33u, 1000u, 5000u}) {
    std::vector<TItem> items(count);
    std::vector<TItem> values(count);
    TAddressTable<TItem, TItem> table;
    std::set<const TItem*> expected;
    std::mt19937 random{unsigned(count)};
    auto check = [&](const char* AStage) {
      ASSERT_EQ(table.Count(), expected.size()) << AStage << " " << count;
      for (size_t i = 0; i < count; ++i) {
        TItem* found = table.Find(&items[i]);
        if (expected.count(&items[i]))
          ASSERT_EQ(found, &values[i]) << AStage << " " << i;
        else
          ASSERT_EQ(found, nullptr) << AStage << " " << i;
      }
      EXPECT_EQ(table.Find(nullptr), nullptr);
      EXPECT_FALSE(table.Contains(&values[0])) << "a value is no key";
    };
    check("empty");
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < count; ++i) {
        table.Set(&items[i], &items[i]);
        table.Set(&items[i], &values[i]);  // the second add replaces the value
        expected.insert(&items[i]);
      }
      check("filled");
      std::vector<size_t> order(count);
      for (size_t i = 0; i < count; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        if (k % 3 == 0) continue;
        table.Erase(&items[i], &items[i]);  // not its value: stays
        ASSERT_TRUE(table.Contains(&items[i]));
        table.Erase(&items[i], &values[i]);
        table.Erase(&items[i], &values[i]);  // absent: nothing
        expected.erase(&items[i]);
      }
      check("thinned");
      table.Clear();
      expected.clear();
      check("cleared");
    }
  }
}

}  // namespace
