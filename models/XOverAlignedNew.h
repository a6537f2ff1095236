// Storage for the objects that are made and freed by the thousand (game objects, their actor
// proxies, partition entries, property sets and their blocks of own properties, animation
// controllers and collision interfaces, every one at a map load). The library's aligned allocation
// goes through the C library's memalign, which carves each block out of a larger one and hands
// the cut-off pieces back to the free lists: several times the work of a plain allocation, and
// the pieces slow the allocations after it. These take a plain block larger by the alignment and
// hand out its first suitably aligned address. A freed block is kept by its thread for the next
// block of the same size and alignment (a map load frees the old objects and makes as many new
// ones), up to a bound; under the address sanitizer every block goes back at once.
#pragma once

#include <cstddef>
#include <new>

#include "core/rtl/RtlPrefetch.h"

namespace kvr {

// ASize bytes aligned to AAlignment (a power of two); throws std::bad_alloc when memory runs out.
void* AllocateOverAligned(std::size_t ASize, std::align_val_t AAlignment);
// Frees what AllocateOverAligned gave; null is ignored.
void FreeOverAligned(void* APointer) noexcept;
// The bytes just before each block of AllocateOverAligned that hold what FreeOverAligned reads.
constexpr std::size_t cOverAlignedHeadBytes = 16;
// Starts the loads of the lines of an object of ABytes in a block of AllocateOverAligned, with the
// head that its free reads. Changes nothing but the caches; nil is ignored.
inline void PrefetchOverAligned(const void* AObject, std::size_t ABytes) {
  if (AObject) PrefetchBytes(static_cast<const char*>(AObject) - cOverAlignedHeadBytes, ABytes + cOverAlignedHeadBytes);
}

}  // namespace kvr

// The class-scope allocation functions of a class whose alignment exceeds the default one: put
// in its body, every new and delete of the class and of the classes derived from it use them.
#define KVR_OVER_ALIGNED_NEW                                                                            \
  static void* operator new(std::size_t ASize, std::align_val_t AAlignment) {                          \
    return ::kvr::AllocateOverAligned(ASize, AAlignment);                                               \
  }                                                                                                     \
  static void operator delete(void* APointer, std::align_val_t) noexcept { ::kvr::FreeOverAligned(APointer); }

// The same storage for a class of the default alignment: its objects' blocks, too, are kept by
// their thread for the next object of the same size.
#define KVR_RECYCLED_NEW                                                                               \
  static void* operator new(std::size_t ASize) {                                                      \
    return ::kvr::AllocateOverAligned(ASize, std::align_val_t(__STDCPP_DEFAULT_NEW_ALIGNMENT__));      \
  }                                                                                                   \
  static void operator delete(void* APointer) noexcept { ::kvr::FreeOverAligned(APointer); }
