#include "models/XOverAlignedNew.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>

namespace kvr {

void* AllocateOverAligned(std::size_t ASize, std::align_val_t AAlignment) {
  // At least one pointer's room before the address handed out, whatever the block's own alignment.
  const std::size_t alignment = std::max<std::size_t>(std::size_t(AAlignment), sizeof(void*));
  void* block = std::malloc(ASize + alignment);
  if (!block) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t aligned = (start + alignment) & ~std::uintptr_t(alignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = block;
  return reinterpret_cast<void*>(aligned);
}

void FreeOverAligned(void* APointer) noexcept {
  if (APointer) std::free(static_cast<void**>(APointer)[-1]);
}

}  // namespace kvr
