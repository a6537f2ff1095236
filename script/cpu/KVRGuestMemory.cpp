/*
 * Manages the 32-bit guest address space inside one host reservation. Host pages start out
 * inaccessible; Commit and Decommit switch them, while the guest's own rights are kept per page in
 * FPerm. The heap, the stacks and the code ranges are built on these two calls. Small heap blocks
 * come from runs cut into equal chunks, larger ones from whole pages, and both begin with a header
 * holding the chunk size and a mark. FLock guards the allocator's lists and counters; the internal
 * page, run and chunk helpers expect it to be held already.
 */
#include "script/cpu/KVRGuestMemory.h"

#include <sys/mman.h>

#include <cstdio>
#include <iterator>

namespace kvr {

using namespace GuestLayout;

namespace {
constexpr uint32_t LiveMagic = TKVRGuestMemory::LiveBlockMark;
// Replaces the live mark when a small chunk is freed, so BlockSize refuses a second Free of the
// same address.
constexpr uint32_t FreeMagic = 0x4B565246;
constexpr uint32_t HeaderSize = TKVRGuestMemory::BlockHeaderSize;
// Sizes include the 8-byte header: a request of 24 bytes needs 32 and fits the second class, while
// 25 needs 33 and takes 64. Even the smallest chunk has 8 bytes after its header, just enough for
// the two links of a free chunk.
constexpr uint32_t SmallChunk[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096};
// Every small class divides this size evenly, so a run has no unused tail: 4096 chunks of 16
// bytes, or 16 of 4096.
constexpr uint32_t CarveBytes = 0x10000;
// The host's large page. Ranges of at least this size that the guest can write (big arrays and
// records of a script) are asked to be backed by large pages: a script walking a 10 MB array
// then misses the host's address translation caches on a handful of pages, not on thousands.
constexpr uint64_t LargePage = 0x200000;

// Rounds up: one byte more than a page needs two pages, and 0 needs none. The 64-bit argument
// keeps an address offset plus a size from wrapping.
uint32_t PagesFor(uint64_t ABytes) { return uint32_t((ABytes + PageSize - 1) / PageSize); }

std::string Hex(uint32_t AValue) {
  char b[16];
  std::snprintf(b, sizeof b, "$%.8X", AValue);
  return b;
}
}  // namespace

TKVRGuestMemory::TKVRGuestMemory() {
  // The space starts on a large page boundary so that guest ranges aligned to large pages are
  // aligned on the host too; the slack around the aligned reservation goes back at once.
  const uint64_t size = SpaceSize + HostGuard;
  // PROT_NONE with MAP_NORESERVE claims addresses only; memory is used once Commit opens pages.
  void* p = mmap(nullptr, size + LargePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("Cannot reserve the guest address space");
  uint8_t* const raw = static_cast<uint8_t*>(p);
  // Rounds up to the next large page: 0x12345000 becomes 0x12400000, and an aligned address stays
  // as it is.
  FBase = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + LargePage - 1) & ~uintptr_t(LargePage - 1));
  // Skipped when the start was already aligned, because munmap rejects a length of 0.
  if (FBase > raw) munmap(raw, size_t(FBase - raw));
  // Aligning moved the start by less than a large page, so some slack always lies past the end.
  munmap(FBase + size, size_t(raw + LargePage - FBase));
  // The parentheses zero the array, so every page starts out uncommitted.
  FPerm = new std::atomic<uint8_t>[PageCount]();
}

TKVRGuestMemory::~TKVRGuestMemory() {
  munmap(FBase, SpaceSize + HostGuard);
  delete[] FPerm;
}

TKVRGuestMemory& TKVRGuestMemory::Instance() {
  static TKVRGuestMemory mem;
  return mem;
}

void TKVRGuestMemory::Commit(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm) {
  const uint32_t first = AAddress >> PageShift;
  // The offset inside the first page counts too: two bytes starting at the last byte of a page
  // touch two pages.
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  if (uint64_t(first) + count > PageCount) throw EKVRGuestFault("Commit beyond the guest space", AAddress);
  // The host side is opened for reading and writing whatever AGuestPerm says, so the host can fill
  // a range that is read-only to the guest, as code ranges are.
  if (mprotect(FBase + uint64_t(first) * PageSize, uint64_t(count) * PageSize, PROT_READ | PROT_WRITE) != 0)
    throw EKVRGuestFault("Cannot commit guest memory at " + Hex(AAddress), AAddress);
  // Advice only: where the host has no large pages to give, the range stays on small ones.
  if ((AGuestPerm & GuestPermWrite) && uint64_t(count) * PageSize >= LargePage)
    madvise(FBase + uint64_t(first) * PageSize, uint64_t(count) * PageSize, MADV_HUGEPAGE);
  // Marked only after mprotect succeeded; a page marked earlier would let an access through to
  // host memory that is still closed.
  for (uint32_t i = 0; i < count; ++i) FPerm[first + i].store(PagePerm(first + i, AGuestPerm), std::memory_order_release);
}

void TKVRGuestMemory::Decommit(TGuestAddr AAddress, uint32_t ASize) {
  const uint32_t first = AAddress >> PageShift;
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  // The reverse order of Commit: the marks go first, so no page is still marked committed when the
  // host closes it.
  for (uint32_t i = 0; i < count; ++i) FPerm[first + i].store(0, std::memory_order_release);
  // Mapping over the range drops its contents but keeps the addresses reserved. Pages committed
  // again later read as zeros, which Alloc relies on for large blocks.
  mmap(FBase + uint64_t(first) * PageSize, uint64_t(count) * PageSize, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void TKVRGuestMemory::SetGuestPerm(TGuestAddr AAddress, uint32_t ASize, uint8_t AGuestPerm) {
  const uint32_t first = AAddress >> PageShift;
  const uint32_t count = PagesFor(uint64_t(AAddress & (PageSize - 1)) + ASize);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t old = FPerm[first + i].load();
    // Uncommitted pages are skipped, since marking one would claim memory that the host has not
    // opened.
    if (old & GuestPermCommitted) FPerm[first + i].store(PagePerm(first + i, AGuestPerm));
  }
}

uint8_t TKVRGuestMemory::PagePerm(uint32_t APage, uint8_t AGuestPerm) {
  const uint8_t perm = uint8_t(GuestPermCommitted | (AGuestPerm & (GuestPermRead | GuestPermWrite)));
  const bool stack = APage >= (StackBase >> PageShift) && APage < (StackEnd >> PageShift);
  // The extra bit folds two questions into one: it is set only on pages that are writable and lie
  // outside the stack region.
  return (perm & GuestPermWrite) && !stack ? uint8_t(perm | GuestPermWriteOffStack) : perm;
}

bool TKVRGuestMemory::IsCommittedRange(TGuestAddr AAddress, uint64_t ALast) const {
  // ALast is the address of the last byte, not one past it. Being 64-bit, a range that runs over
  // the end of the space shows up here instead of wrapping to a low address.
  if (ALast >= SpaceSize) return false;
  for (uint64_t page = AAddress >> PageShift; page <= (ALast >> PageShift); ++page)
    if (!(FPerm[page].load(std::memory_order_relaxed) & GuestPermCommitted)) return false;
  return true;
}

void TKVRGuestMemory::RaiseAccess(TGuestAddr AAddress) {
  throw EKVRGuestFault("Access violation at address " + Hex(AAddress), AAddress);
}

void TKVRGuestMemory::ReadBytes(TGuestAddr AAddress, void* ADest, uint32_t ASize) const {
  // With size 0 the address is not looked at and ADest may be null.
  if (ASize) std::memcpy(ADest, HostPtr(AAddress, ASize), ASize);
}

void TKVRGuestMemory::WriteBytes(TGuestAddr AAddress, const void* ASource, uint32_t ASize) {
  if (ASize) std::memcpy(HostPtr(AAddress, ASize), ASource, ASize);
}

void TKVRGuestMemory::Fill(TGuestAddr AAddress, uint8_t AValue, uint32_t ASize) {
  if (ASize) std::memset(HostPtr(AAddress, ASize), AValue, ASize);
}

std::string TKVRGuestMemory::ReadText(TGuestAddr AAddress, uint32_t AMax) const {
  std::string s;
  for (uint32_t i = 0; i < AMax; ++i) {
    // Translated one byte at a time, so text that ends just before an uncommitted page can be
    // read: nothing after the terminator is touched.
    const char c = char(*HostPtr(AAddress + i, 1));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Heap
// ---------------------------------------------------------------------------------------------

// Free page ranges are kept twice: by address, to merge a freed range with its neighbours, and by
// size, to hand out the smallest range that fits (the lowest of equal ones). A range that reaches
// the top of the heap lowers the top instead.
void TKVRGuestMemory::AddFreeRange(TGuestAddr AAddress, uint32_t APages) {
  // Both maps and the page count must change together; HeapBytesCommitted subtracts that count.
  FFreeByAddress.emplace(AAddress, APages);
  FFreeBySize.emplace(APages, AAddress);
  FFreeHeapPages += APages;
}

void TKVRGuestMemory::RemoveFreeRange(TGuestAddr AAddress, uint32_t APages) {
  FFreeByAddress.erase(AAddress);
  FFreeBySize.erase({APages, AAddress});
  FFreeHeapPages -= APages;
}

TGuestAddr TKVRGuestMemory::AllocPages(uint32_t APages) {
  TGuestAddr at = 0;
  // Pairs sort by page count and then by address, so this finds the smallest sufficient range.
  // With free ranges of 3, 5 and 8 pages, a request for 4 takes the 5 and gives 1 page back.
  auto fit = FFreeBySize.lower_bound({APages, 0});
  if (fit != FFreeBySize.end()) {
    const auto [have, address] = *fit;
    RemoveFreeRange(address, have);
    if (have > APages) AddFreeRange(address + APages * PageSize, have - APages);
    at = address;
  } else {
    const uint64_t bytes = uint64_t(APages) * PageSize;
    // Added in 64 bits, so a large request cannot wrap past the end of the heap and appear to fit.
    if (FHeapTop + bytes > HeapEnd) throw EKVRGuestFault("Guest heap exhausted", FHeapTop);
    at = FHeapTop;
    FHeapTop += uint32_t(bytes);
  }
  Commit(at, APages * PageSize, GuestPermRead | GuestPermWrite);
  return at;
}

// Keeps two rules: no two free ranges touch, and none touches the heap top. One merge on each side
// is therefore enough. Freeing pages 10 to 12 between free ranges 8 to 9 and 13 to 15 leaves a
// single range of 8 pages.
void TKVRGuestMemory::FreePages(TGuestAddr AAddress, uint32_t APages) {
  Decommit(AAddress, APages * PageSize);
  TGuestAddr start = AAddress;
  uint32_t pages = APages;
  auto next = FFreeByAddress.lower_bound(AAddress);
  if (next != FFreeByAddress.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second * PageSize == start) {
      start = prev->first;
      pages += prev->second;
      RemoveFreeRange(prev->first, prev->second);
    }
  }
  next = FFreeByAddress.lower_bound(AAddress);
  if (next != FFreeByAddress.end() && next->first == AAddress + APages * PageSize) {
    pages += next->second;
    RemoveFreeRange(next->first, next->second);
  }
  if (start + pages * PageSize == FHeapTop)
    FHeapTop = start;
  else
    AddFreeRange(start, pages);
}

// The list is doubly linked through the free chunks themselves: the next chunk's address lies
// right after the header, the previous one's 4 bytes later, and 0 ends the list. The first 8 bytes
// of the old contents are overwritten.
void TKVRGuestMemory::PushFreeChunk(int AClass, TGuestAddr AChunk) {
  const TGuestAddr head = FFreeSmall[AClass], none = 0;
  std::memcpy(FBase + AChunk + 4, &FreeMagic, 4);
  std::memcpy(FBase + AChunk + HeaderSize, &head, 4);
  std::memcpy(FBase + AChunk + HeaderSize + 4, &none, 4);
  if (head) std::memcpy(FBase + head + HeaderSize + 4, &AChunk, 4);
  FFreeSmall[AClass] = AChunk;
}

// The back link lets a chunk leave from the middle of the list without a search, which ReleaseRun
// does for each chunk of a run.
void TKVRGuestMemory::UnlinkFreeChunk(int AClass, TGuestAddr AChunk) {
  TGuestAddr next, prev;
  std::memcpy(&next, FBase + AChunk + HeaderSize, 4);
  std::memcpy(&prev, FBase + AChunk + HeaderSize + 4, 4);
  if (prev)
    std::memcpy(FBase + prev + HeaderSize, &next, 4);
  else
    FFreeSmall[AClass] = next;
  if (next) std::memcpy(FBase + next + HeaderSize + 4, &prev, 4);
}

TKVRGuestMemory::TRunSlot* TKVRGuestMemory::RunOf(TGuestAddr AChunk) {
  // The subtraction wraps for a chunk below HeapBase, so page is used only after that case has
  // been ruled out.
  const size_t page = (AChunk - HeapBase) >> PageShift;
  if (AChunk < HeapBase || page >= FRunSlots.size() || FRunSlots[page].First == 0)
    throw EKVRGuestFault("Invalid heap block " + Hex(AChunk + HeaderSize), AChunk + HeaderSize);
  // First holds the run's first page index plus 1, leaving 0 to mean "not part of a run": a First
  // of 17 leads to slot 16.
  return &FRunSlots[FRunSlots[page].First - 1];
}

void TKVRGuestMemory::CarveRun(int AClass) {
  const TGuestAddr run = AllocPages(CarveBytes / PageSize);
  const size_t first = (run - HeapBase) >> PageShift, pages = CarveBytes / PageSize;
  // Growing the vector moves its slots, so a reference from RunOf must not be held across a call
  // of CarveRun. Alloc looks up its run afterwards.
  if (FRunSlots.size() < first + pages) FRunSlots.resize(first + pages);
  for (size_t i = 0; i < pages; ++i) FRunSlots[first + i].First = uint32_t(first + 1);
  FRunSlots[first].Class = AClass;
  FRunSlots[first].Live = 0;
  // A new run counts as empty until Alloc takes its first chunk.
  ++FEmptyRuns[AClass];
  ++FEmptyRunsTotal;
  const uint32_t chunkBytes = SmallChunk[AClass];
  // Pushed from the end, so the run hands out its chunks from its start.
  for (uint32_t off = CarveBytes; off >= chunkBytes; off -= chunkBytes) {
    const TGuestAddr c = run + off - chunkBytes;
    std::memcpy(FBase + c, &chunkBytes, 4);
    PushFreeChunk(AClass, c);
  }
}

// The run must have no live chunks and must already be counted as empty, since every one of its
// chunks is taken off the free list here.
void TKVRGuestMemory::ReleaseRun(TRunSlot& ARun) {
  const int cls = ARun.Class;
  const uint32_t chunkBytes = SmallChunk[cls];
  const size_t first = size_t(&ARun - FRunSlots.data()), pages = CarveBytes / PageSize;
  const TGuestAddr run = HeapBase + TGuestAddr(first << PageShift);
  // Done before the pages are given back, because the links lie inside those pages.
  for (uint32_t off = 0; off + chunkBytes <= CarveBytes; off += chunkBytes) UnlinkFreeChunk(cls, run + off);
  --FEmptyRuns[cls];
  --FEmptyRunsTotal;
  // Clears ARun itself as well, which is why the class was copied first. From here on RunOf
  // refuses addresses in these pages.
  for (size_t i = 0; i < pages; ++i) FRunSlots[first + i] = TRunSlot{};
  FreePages(run, CarveBytes / PageSize);
}

bool TKVRGuestMemory::EmptyRunsPastTheBound(int AClass) const {
  // The first test leaves each class one empty run, so freeing and allocating a single block in
  // turn does not carve and release a run each time. A bound of 1 MiB allows 16 empty runs of 64
  // KiB; the 17th exceeds it.
  return FEmptyRuns[AClass] > 1 && uint64_t(FEmptyRunsTotal) * CarveBytes > FKeptEmptyBytes.load();
}

void TKVRGuestMemory::ReleaseEmptyRunsPastTheBound() {
  for (size_t page = 0; page < FRunSlots.size(); ++page) {
    TRunSlot& slot = FRunSlots[page];
    // Only the slot of a run's first page satisfies First == page + 1, and only that slot carries
    // Class and Live. The bound is tested again for each run, so releasing stops once the total is
    // low enough.
    if (slot.First == page + 1 && slot.Live == 0 && EmptyRunsPastTheBound(slot.Class)) ReleaseRun(slot);
  }
}

void TKVRGuestMemory::SetKeptEmptyBytes(uint64_t ABytes) {
  std::lock_guard<std::mutex> g(FLock);
  FKeptEmptyBytes.store(ABytes);
  ReleaseEmptyRunsPastTheBound();
}

TGuestAddr TKVRGuestMemory::Alloc(uint32_t ASize) {
  // Summed in 64 bits, so a size near 4 GiB does not wrap to a small one. A size of 0 still gets a
  // 16-byte chunk with an address of its own.
  const uint64_t need = uint64_t(ASize) + HeaderSize;
  if (need > HeapEnd - HeapBase) throw EKVRGuestFault("Guest heap exhausted", 0);
  int cls = -1;
  for (int i = 0; i < SmallClasses; ++i)
    if (need <= SmallChunk[i]) {
      cls = i;
      break;
    }
  const uint32_t chunkBytes = cls >= 0 ? SmallChunk[cls] : PagesFor(need) * PageSize;
  TGuestAddr chunk = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The limit counts whole chunks with their headers and rounding, not the bytes asked for.
    if (FHeapInUse.load() + chunkBytes > FHeapLimit.load())
      throw EKVRGuestFault("Guest heap limit of " + std::to_string(FHeapLimit.load() >> 20) + " MiB reached",
                           0);
    if (cls >= 0) {
      if (!FFreeSmall[cls]) CarveRun(cls);
      chunk = FFreeSmall[cls];
      UnlinkFreeChunk(cls, chunk);
      TRunSlot& run = *RunOf(chunk);
      // The first chunk taken from a run ends its time as an empty one; Free counts it again when
      // the last chunk returns.
      if (run.Live++ == 0) {
        --FEmptyRuns[cls];
        --FEmptyRunsTotal;
      }
    } else {
      chunk = AllocPages(chunkBytes / PageSize);
    }
    std::memcpy(FBase + chunk, &chunkBytes, 4);
    std::memcpy(FBase + chunk + 4, &LiveMagic, 4);
    FHeapInUse += chunkBytes;
  }
  // Pages of a large block were committed just now and hold zeros; a small chunk is cleared.
  if (cls >= 0) std::memset(FBase + chunk + HeaderSize, 0, chunkBytes - HeaderSize);
  return chunk + HeaderSize;
}

// Takes no lock, because Free calls it while holding FLock, which is not recursive.
uint32_t TKVRGuestMemory::BlockSize(TGuestAddr AAddress) const {
  // An 8-aligned header lies within one page, so one page lookup covers both of its words.
  uint32_t header[2] = {0, 0};
  // Range, alignment and page are tested before the header is read, so a bad address raises a
  // guest fault and does not crash the host.
  if (AAddress >= HeapBase + HeaderSize && AAddress < FHeapTop && !(AAddress & 7) &&
      (Perm(AAddress - HeaderSize) & GuestPermCommitted))
    std::memcpy(header, FBase + AAddress - HeaderSize, HeaderSize);
  if (header[1] != LiveMagic) throw EKVRGuestFault("Invalid heap block " + Hex(AAddress), AAddress);
  // This is the room in the chunk, not the size once asked for: a block allocated with 20 bytes
  // sits in a 32-byte chunk and reports 24.
  return header[0] - HeaderSize;
}

void TKVRGuestMemory::Free(TGuestAddr AAddress) {
  if (AAddress == 0) return;
  std::lock_guard<std::mutex> g(FLock);
  const uint32_t chunkBytes = BlockSize(AAddress) + HeaderSize;
  const TGuestAddr chunk = AAddress - HeaderSize;
  // The size alone tells the kinds apart, as Alloc gives whole pages only to blocks that need more
  // than the largest small class.
  if (chunkBytes <= SmallChunk[SmallClasses - 1]) {
    // A small block lies in a run; a header forged elsewhere is refused.
    TRunSlot& run = *RunOf(chunk);
    FHeapInUse -= chunkBytes;
    const int cls = run.Class;
    // Must come before a possible ReleaseRun, which expects this chunk on the free list along with
    // the others.
    PushFreeChunk(cls, chunk);
    // An empty run goes back to the host once the empty runs pass the kept bound, unless it is
    // the class's only empty run.
    if (--run.Live == 0) {
      ++FEmptyRuns[cls];
      ++FEmptyRunsTotal;
      if (EmptyRunsPastTheBound(cls)) ReleaseRun(run);
    }
    return;
  }
  FHeapInUse -= chunkBytes;
  FreePages(chunk, chunkBytes / PageSize);
}

uint64_t TKVRGuestMemory::HeapBytesCommitted() const {
  std::lock_guard<std::mutex> g(FLock);
  // Counts pages, so headers, free chunks and empty runs are included, unlike in FHeapInUse.
  return uint64_t(FHeapTop - HeapBase) - FFreeHeapPages * PageSize;
}

TGuestAddr TKVRGuestMemory::Realloc(TGuestAddr AAddress, uint32_t ANewSize) {
  if (AAddress == 0) return Alloc(ANewSize);
  const uint32_t old = BlockSize(AAddress);
  // Blocks never shrink, and growth within the chunk's spare room keeps the address.
  if (ANewSize <= old) return AAddress;
  // The old block is freed only after the copy, so it survives if this allocation throws. Until
  // then both count towards the heap limit. Bytes past the old contents are zero, as Alloc leaves
  // them.
  const TGuestAddr fresh = Alloc(ANewSize);
  std::memcpy(FBase + fresh, FBase + AAddress, old);
  Free(AAddress);
  return fresh;
}

// ---------------------------------------------------------------------------------------------
// Stacks and code ranges
// ---------------------------------------------------------------------------------------------

TKVRGuestStack TKVRGuestMemory::AllocStack(uint32_t ASize) {
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  std::lock_guard<std::mutex> g(FLock);
  TGuestAddr low = 0;
  // A freed stack is reused only for exactly the same rounded size; it is never split.
  auto it = FFreeStacks.find(bytes);
  if (it != FFreeStacks.end()) {
    low = it->second;
    FFreeStacks.erase(it);
  } else {
    if (uint64_t(FStackTop) + StackGap + bytes > StackEnd) throw EKVRGuestFault("No room for another stack", FStackTop);
    // The gap below each stack is never committed, so running off the low end meets closed pages,
    // not the neighbouring stack.
    low = FStackTop + StackGap;
    FStackTop = low + bytes;
  }
  Commit(low, bytes, GuestPermRead | GuestPermWrite);
  return TKVRGuestStack{low, low + bytes};
}

void TKVRGuestMemory::FreeStack(const TKVRGuestStack& AStack) {
  if (!AStack.Low) return;
  // Closed before it is listed as free; in the other order a thread could take the stack and then
  // lose its pages.
  Decommit(AStack.Low, AStack.Top - AStack.Low);
  std::lock_guard<std::mutex> g(FLock);
  FFreeStacks.emplace(AStack.Top - AStack.Low, AStack.Low);
}

TGuestAddr TKVRGuestMemory::AllocCodeRange(uint32_t ASize) {
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  std::lock_guard<std::mutex> g(FLock);
  TGuestAddr at = 0;
  if (uint64_t(FCodeTop) + bytes <= CodeEnd) {
    at = FCodeTop;
    FCodeTop += bytes;
  } else {
    // The region is used up: only now are freed ranges handed out again, oldest first.
    for (size_t i = 0; i < FCodeQuarantine.size(); ++i)
      if (FCodeQuarantine[i].second >= bytes) {
        at = FCodeQuarantine[i].first;
        // A larger range gives up its front and keeps its place in the queue with what is left.
        if (FCodeQuarantine[i].second > bytes)
          FCodeQuarantine[i] = {at + bytes, FCodeQuarantine[i].second - bytes};
        else
          FCodeQuarantine.erase(FCodeQuarantine.begin() + long(i));
        break;
      }
    if (!at) throw EKVRGuestFault("Code region exhausted", FCodeTop);
  }
  // The guest may only read the range; the host can still write the code, since Commit opens the
  // host pages for both.
  Commit(at, bytes, GuestPermRead);
  return at;
}

void TKVRGuestMemory::FreeCodeRange(TGuestAddr AAddress, uint32_t ASize) {
  // Rounded just as in AllocCodeRange, so passing the same ASize frees exactly the pages that were
  // handed out.
  const uint32_t bytes = PagesFor(ASize ? ASize : 1) * PageSize;
  Decommit(AAddress, bytes);
  std::lock_guard<std::mutex> g(FLock);
  FCodeQuarantine.emplace_back(AAddress, bytes);
}

}  // namespace kvr
