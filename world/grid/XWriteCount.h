#pragma once
// A count of the writes to a store (a mask's cells, the grid's interface lists), for readers that
// keep something worked out from the store and want to know cheaply whether it still holds: a
// reader notes the store and its count, and while both are the same the store was not written.
#include <atomic>
#include <cstdint>

namespace kvr {

class TXWriteCount {
 public:
  // Every store starts at a value of its own (a new range of 2^32 counts), so that a store made
  // in the place of a freed one, at the same address, never shows a count noted from the freed one.
  TXWriteCount() : FValue(NextRange()) {}
  // A copy is another store with a range of its own; assigning to a store is a write to it.
  TXWriteCount(const TXWriteCount&) : TXWriteCount() {}
  TXWriteCount& operator=(const TXWriteCount&) {
    Bump();
    return *this;
  }

  // Called by every writer of the store, whether or not the write changes what it holds.
  void Bump() { ++FValue; }
  // Never 0, so a reader may take 0 for "nothing noted".
  uint64_t Value() const { return FValue; }

 private:
  static uint64_t NextRange() {
    static std::atomic<uint64_t> ranges{1};
    return ranges.fetch_add(1, std::memory_order_relaxed) << 32;
  }
  uint64_t FValue;
};

}  // namespace kvr
