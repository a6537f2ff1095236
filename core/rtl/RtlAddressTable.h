#pragma once
// A table from object addresses to pointers, by open addressing in one block: adding, finding and
// removing take a few steps and no heap block of their own, so that lists which register and drop
// thousands of objects on every map load do not allocate and free a node for each.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr {

template <class TKey, class TValue>
class TAddressTable {
public:
  // Nil for none.
  TValue* Find(const TKey* AKey) const {
    if (FCount == 0 || !AKey) return nullptr;
    const size_t mask = FSlots.size() - 1;
    for (size_t i = Home(AKey);; i = (i + 1) & mask) {
      const TSlot& slot = FSlots[i];
      if (slot.Key == AKey) return slot.Value;
      if (!slot.Key) return nullptr;
    }
  }
  bool Contains(const TKey* AKey) const { return Find(AKey) != nullptr; }
  // Starts the load of the key's home slot, where finding, setting or erasing it begins, for a loop
  // that works on many keys. Changes nothing but the caches.
  void PrefetchSlot(const TKey* AKey) const {
    if (!FSlots.empty() && AKey) __builtin_prefetch(&FSlots[Home(AKey)]);
  }

  // Adds the entry or replaces its value; nothing for a nil key.
  void Set(const TKey* AKey, TValue* AValue) {
    if (!AKey) return;
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    const size_t mask = FSlots.size() - 1;
    for (size_t i = Home(AKey);; i = (i + 1) & mask) {
      TSlot& slot = FSlots[i];
      if (slot.Key == AKey) {
        slot.Value = AValue;
        return;
      }
      if (!slot.Key) {
        slot = {AKey, AValue};
        ++FCount;
        return;
      }
    }
  }

  // Only while the key's entry holds that value.
  void Erase(const TKey* AKey, const TValue* AValue) {
    if (FCount == 0 || !AKey) return;
    const size_t mask = FSlots.size() - 1;
    size_t i = Home(AKey);
    while (FSlots[i].Key != AKey) {
      if (!FSlots[i].Key) return;
      i = (i + 1) & mask;
    }
    if (FSlots[i].Value != AValue) return;
    // The entries after the hole that could stand in it move back, so that no search stops early.
    for (size_t j = (i + 1) & mask; FSlots[j].Key; j = (j + 1) & mask) {
      const size_t home = Home(FSlots[j].Key);
      if (((j - home) & mask) >= ((j - i) & mask)) {
        FSlots[i] = FSlots[j];
        i = j;
      }
    }
    FSlots[i] = {};
    --FCount;
  }

  // Every entry removed; the block keeps its size for the next fill.
  void Clear() {
    if (FCount == 0) return;
    for (TSlot& slot : FSlots) slot = {};
    FCount = 0;
  }

  size_t Count() const { return FCount; }

private:
  struct TSlot {
    const TKey* Key = nullptr;
    TValue* Value = nullptr;
  };
  size_t Home(const TKey* AKey) const {
    // The address times the golden ratio's fraction: its top bits spread addresses of any stride.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(AKey)) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  void Grow() {
    std::vector<TSlot> old;
    old.swap(FSlots);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    FSlots.assign(size, {});
    FShift = 64 - std::countr_zero(size);
    FCount = 0;
    for (const TSlot& slot : old)
      if (slot.Key) Set(slot.Key, slot.Value);
  }

  std::vector<TSlot> FSlots;  // a power of two, at most half full
  size_t FCount = 0;
  int FShift = 64;
};

}  // namespace kvr
