// Storage for the small blocks of the lists that every object of a map holds (a scene object's
// children, a property's entries, a mask's cells): a map load frees the old objects' lists by the
// ten thousand and makes as many again. Freed one by one into the C library, they pile up in its
// quick lists, whose merging the next large allocation or free then pays for all at once. Here a
// block of up to cSmallBlockBytes is rounded up to a power of two of at least 16 bytes, and a freed
// block is kept by its thread for the next block of its size class, up to a bound per class.
// Larger blocks are plain operator new blocks. Under the address sanitizer every block goes back at
// once, so that a use after free is still reported.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace kvr {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool cRecycleFreedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool cRecycleFreedBlocks = false;
#else
inline constexpr bool cRecycleFreedBlocks = true;
#endif
#else
inline constexpr bool cRecycleFreedBlocks = true;
#endif

inline constexpr std::size_t cSmallBlockBytes = 256;
// ABytes aligned for any type; throws std::bad_alloc when memory runs out.
void* AllocateSmall(std::size_t ABytes);
// Frees what AllocateSmall gave for the same ABytes; null is ignored.
void FreeSmall(void* APointer, std::size_t ABytes) noexcept;

// A standard allocator over AllocateSmall, for the containers that a map's objects hold by the
// thousand. All its instances are equal.
template <class T>
struct TSmallBlockAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "only for types of the default alignment");
  using value_type = T;
  using is_always_equal = std::true_type;
  TSmallBlockAllocator() noexcept = default;
  template <class U>
  TSmallBlockAllocator(const TSmallBlockAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly
  T* allocate(std::size_t ACount) {
    if (ACount > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateSmall(ACount * sizeof(T)));
  }
  void deallocate(T* APointer, std::size_t ACount) noexcept { FreeSmall(APointer, ACount * sizeof(T)); }
  template <class U>
  bool operator==(const TSmallBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kvr
