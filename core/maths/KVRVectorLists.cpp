/*
 * Implements growable arrays that keep their items as raw bytes in one block, addressed through a
 * per-list item size that the typed constructors set before anything is stored. Items move by
 * memcpy, memmove and realloc, so a growing list can move its block and leave earlier item
 * pointers stale. On top of this storage, one layer works on the first three floats of each item,
 * and the typed lists add their own appending, searching and interpolation. The paired sorts
 * reorder a key list and a partner list in step, and the typed list classes are registered during
 * static initialisation.
 */
#include "core/maths/KVRVectorLists.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <typeinfo>

#include "core/maths/KVRGeometry.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlLists.h"
#include "core/rtl/RtlStream.h"

namespace kvr {

// ---------------------------------------------------------------------------------------------
// TBaseList
// ---------------------------------------------------------------------------------------------
TBaseList::TBaseList() = default;

TBaseList::~TBaseList() {
  std::free(FBaseList);
  std::free(FBufferItem);
}

void TBaseList::Assign(const TPersistentObject* persistent) {
  if (persistent == nullptr) {
    Clear();
    return;
  }
  const TBaseList* source = dynamic_cast<const TBaseList*>(persistent);
  if (source == nullptr) {
    TPersistentObject::Assign(persistent);
    return;
  }
  if (source == this) return;
  // The old items are dropped and the capacity is set to exactly the source's count, which is why
  // FCount can then be taken from FCapacity.
  FCount = 0;
  SetCapacity(source->FCount);
  FGrowthDelta = source->FGrowthDelta;
  FCount = FCapacity;
  if (FCount == 0) return;
  // Bytes are copied only between lists of exactly the same class. Otherwise the list keeps its
  // own item size and gets as many zeroed items as the source has: five quaternions assigned to an
  // integer list give five zeros.
  if (typeid(*source) == typeid(*this))
    std::memcpy(FBaseList, source->FBaseList, static_cast<size_t>(FCount) * FItemSize);
  else
    std::memset(FBaseList, 0, static_cast<size_t>(FCount) * FItemSize);
}

// The layout is version, count, item size, then the items as they lie in memory. ReadFromArchive
// must take them in the same order.
void TBaseList::WriteToArchive(TVirtualWriter& writer) const {
  writer.WriteInteger(0);
  writer.WriteInteger(FCount);
  writer.WriteInteger(FItemSize);
  if (FCount > 0) writer.Write(FBaseList, static_cast<int64_t>(FCount) * FItemSize);
}

void TBaseList::ReadFromArchive(TVirtualReader& reader) {
  const int32_t version = reader.ReadInteger();
  if (version != 0) RaiseUnknownArchiveVersion(version);
  const int32_t count = reader.ReadInteger();
  const int32_t itemSize = reader.ReadInteger();
  // A typed list keeps its own item size: items of another size would not be its records.
  if (itemSize <= 0 || (FItemSize != 0 && itemSize != FItemSize))
    throw EReadError(std::string(ClassName()) + ": archived item size " + std::to_string(itemSize) +
                     " does not match " + std::to_string(FItemSize));
  // The product is formed in 64 bits because a 32-bit one could wrap and pass the check below:
  // 2^30 items of 16 bytes would come out as 0.
  const int64_t bytes = static_cast<int64_t>(count) * itemSize;
  TStream* stream = reader.Stream();
  // Checked before allocating, so that a damaged count raises an error instead of requesting a
  // huge block. With no stream to measure, just a negative count is refused here.
  if (count < 0 || (stream != nullptr && bytes > stream->Size() - stream->Position()))
    throw EReadError(std::string(ClassName()) + ": archived count " + std::to_string(count) +
                     " exceeds the data");
  FItemSize = itemSize;
  // FCount stays 0 until the data has been read, so a read that throws leaves an empty list rather
  // than half-filled items.
  FCount = 0;
  SetCapacity(count);
  if (count > 0) reader.Read(FBaseList, bytes);
  FCount = count;
}

// Shrinking keeps the block for reuse. Added items are zeroed only when the option is set;
// otherwise their content is undefined until the caller writes them.
void TBaseList::SetCount(int32_t n) {
  if (n < 0) n = 0;
  if (n > FCapacity) SetCapacity(n);
  if (n > FCount && ZeroNewItems())
    std::memset(ItemPtr(FCount), 0, static_cast<size_t>(n - FCount) * FItemSize);
  FCount = n;
}

// The block becomes exactly n items long, and a capacity below the count cuts off the items at the
// end. FItemSize must be set before, as the byte size comes from it.
void TBaseList::SetCapacity(int32_t n) {
  if (n < 0) n = 0;
  if (n == FCapacity) return;
  // Freed directly, because realloc with size 0 has no portable result.
  if (n == 0) {
    std::free(FBaseList);
    FBaseList = nullptr;
  } else {
    // A failed realloc leaves the old block intact, so holding the result in p first keeps the
    // list usable after the exception.
    void* p = std::realloc(FBaseList, static_cast<size_t>(n) * FItemSize);
    if (p == nullptr) throw std::bad_alloc();
    FBaseList = static_cast<uint8_t*>(p);
  }
  FCapacity = n;
  if (FCount > n) FCount = n;
}

void TBaseList::AdjustCapacityToAtLeast(int32_t n) {
  if (FCapacity < n) SetCapacity(n);
}

// Zeroes the new items whatever the ZeroNewItems option says.
void TBaseList::AddNulls(int32_t n) {
  if (n <= 0) return;
  AdjustCapacityToAtLeast(FCount + n);
  std::memset(ItemPtr(FCount), 0, static_cast<size_t>(n) * FItemSize);
  FCount += n;
}

// One item of scratch space, used by Exchange, allocated on first use and kept until the
// destructor. malloc(0) may return null, which would look like a failure, hence the minimum of 1.
uint8_t* TBaseList::BufferItem() {
  if (FBufferItem == nullptr) {
    FBufferItem = static_cast<uint8_t*>(std::malloc(FItemSize > 0 ? FItemSize : 1));
    if (FBufferItem == nullptr) throw std::bad_alloc();
  }
  return FBufferItem;
}

void TBaseList::SetZeroNewItems(bool value) {
  if (value)
    FOptions |= OptionZeroNewItems;
  else
    FOptions &= ~OptionZeroNewItems;
}

// The block survives for refilling unless FReleaseStorageOnClear is set.
void TBaseList::Clear() {
  FCount = 0;
  if (FReleaseStorageOnClear) SetCapacity(0);
}

// index must lie in 0..FCount - 1. The count drops first, so FCount - index is the number of items
// behind the removed one: deleting index 1 of 5 moves 3 items down.
void TBaseList::Delete(int32_t index) {
  --FCount;
  if (index < FCount)
    std::memmove(ItemPtr(index), ItemPtr(index + 1),
                 static_cast<size_t>(FCount - index) * FItemSize);
}

// index + n must not pass the end, because the count drops by the full n. Deleting 2 items at
// index 1 of 6 moves 3 down and leaves 4.
void TBaseList::DeleteItems(int32_t index, int32_t n) {
  if (n <= 0) return;
  if (index + n < FCount)
    std::memmove(ItemPtr(index), ItemPtr(index + n),
                 static_cast<size_t>(FCount - index - n) * FItemSize);
  FCount -= n;
}

void TBaseList::Exchange(int32_t i, int32_t j) {
  if (i == j) return;
  // Four-byte items swap without the scratch buffer; the integer and float keys of the paired
  // sorts take this path.
  if (FItemSize == 4) {
    uint32_t* p = reinterpret_cast<uint32_t*>(FBaseList);
    const uint32_t t = p[i];
    p[i] = p[j];
    p[j] = t;
    return;
  }
  uint8_t* buffer = BufferItem();
  std::memcpy(buffer, ItemPtr(i), FItemSize);
  std::memcpy(ItemPtr(i), ItemPtr(j), FItemSize);
  std::memcpy(ItemPtr(j), buffer, FItemSize);
}

void TBaseList::Reverse() {
  for (int32_t i = 0, j = FCount - 1; i < j; ++i, --j) Exchange(i, j);
}

// item must not point into this list, since SetCapacity can move the block before the copy. The
// result is the new item's index.
int32_t TBaseList::AppendItem(const void* item) {
  if (FCount == FCapacity) SetCapacity(FCapacity + FGrowthDelta);
  std::memcpy(ItemPtr(FCount), item, FItemSize);
  return FCount++;
}

// Grows in whole FGrowthDelta steps, ending at the same capacity as n single appends: with a step
// of 16, 15 items plus 3 raise it from 16 to 32. The step must be above 0 or the loop would not
// end.
int32_t TBaseList::AppendItemsStepwise(const void* items, int32_t n) {
  const int32_t first = FCount;
  const int32_t count = FCount + n;
  int32_t capacity = FCapacity;
  while (capacity < count) capacity += FGrowthDelta;
  SetCapacity(capacity);
  FCount = count;
  std::memcpy(ItemPtr(first), items, static_cast<size_t>(n) * FItemSize);
  return first;
}

// index may equal FCount, which appends. Otherwise the tail first moves up by one within the same
// block, and the overlap calls for memmove.
void TBaseList::InsertItem(int32_t index, const void* item) {
  if (FCount == FCapacity) SetCapacity(FCapacity + FGrowthDelta);
  if (index < FCount)
    std::memmove(ItemPtr(index + 1), ItemPtr(index),
                 static_cast<size_t>(FCount - index) * FItemSize);
  std::memcpy(ItemPtr(index), item, FItemSize);
  ++FCount;
}

// ---------------------------------------------------------------------------------------------
// TBaseVectorList: operations on the leading X, Y, Z of every item
// ---------------------------------------------------------------------------------------------
namespace {
// Views three consecutive floats as a vector, so items must start with X, Y, Z. Writing through it
// leaves later components of a wider item untouched.
inline TAffineVector& XYZ(float* p) { return *reinterpret_cast<TAffineVector*>(p); }
inline const TAffineVector& XYZ(const float* p) { return *reinterpret_cast<const TAffineVector*>(p); }
}  // namespace

void TBaseVectorList::WriteToArchive(TVirtualWriter& writer) const {
  TBaseList::WriteToArchive(writer);
  writer.WriteInteger(0);
}

// This layer has a version number of its own, stored after the base block, so the base part must
// be read first.
void TBaseVectorList::ReadFromArchive(TVirtualReader& reader) {
  TBaseList::ReadFromArchive(reader);
  const int32_t version = reader.ReadInteger();
  if (version != 0) RaiseUnknownArchiveVersion(version);
}

// Reversed infinities let the first item set both bounds. An empty list returns them unchanged,
// minimum above maximum, and a NaN component fails both comparisons and is skipped.
void TBaseVectorList::GetExtents(TAffineVector& minV, TAffineVector& maxV) const {
  const float inf = std::numeric_limits<float>::infinity();
  minV = {inf, inf, inf};
  maxV = {-inf, -inf, -inf};
  for (int32_t i = 0; i < FCount; ++i) {
    const float* p = ItemAddress(i);
    for (int k = 0; k < 3; ++k) {
      if (p[k] < minV[k]) minV[k] = p[k];
      if (p[k] > maxV[k]) maxV[k] = p[k];
    }
  }
}

TAffineVector TBaseVectorList::Sum() const {
  TAffineVector s = NullAffineVector;
  for (int32_t i = 0; i < FCount; ++i) AddAffineVector(s, XYZ(ItemAddress(i)));
  return s;
}

void TBaseVectorList::Normalize() {
  for (int32_t i = 0; i < FCount; ++i) NormalizeAffineVector(XYZ(ItemAddress(i)));
}

// Compares item i with item i of other, not neighbours within one list; other must hold at least
// FCount items. An empty list gives 0.
float TBaseVectorList::MaxSpacing(const TBaseVectorList* other) const {
  float result = 0;
  for (int32_t i = 0; i < FCount; ++i) {
    const float d = static_cast<float>(
        AffineVectorManhattanDistance(XYZ(ItemAddress(i)), XYZ(other->ItemAddress(i))));
    if (d > result) result = d;
  }
  return result;
}

void TBaseVectorList::Translate(const TAffineVector& delta) {
  for (int32_t i = 0; i < FCount; ++i) AddAffineVector(XYZ(ItemAddress(i)), delta);
}

// Pairs items by index over this list's count, so other must be at least as long. SubtractItems
// and Combine need the same.
void TBaseVectorList::TranslateItems(const TBaseVectorList* other) {
  for (int32_t i = 0; i < FCount; ++i) AddAffineVector(XYZ(ItemAddress(i)), XYZ(other->ItemAddress(i)));
}

void TBaseVectorList::SubtractItems(const TBaseVectorList* other) {
  for (int32_t i = 0; i < FCount; ++i)
    SubtractAffineVector(XYZ(ItemAddress(i)), XYZ(other->ItemAddress(i)));
}

void TBaseVectorList::AngleLerp(const TBaseVectorList* list1, const TBaseVectorList* list2,
                                float t) {
  // At either end nothing is blended: Assign copies whole items, but yields zeroed ones when the
  // classes differ.
  if (list1 == list2 || t == 1) {
    Assign(list2);
    return;
  }
  if (t == 0) {
    Assign(list1);
    return;
  }
  // Only list1 is counted, so list2 must hold at least as many items. The loop writes X, Y, Z of
  // each item.
  const int32_t n = list1->Count();
  SetCapacity(n);
  FCount = n;
  for (int32_t i = 0; i < n; ++i)
    XYZ(ItemAddress(i)) = AnglesLerp(XYZ(list1->ItemAddress(i)), XYZ(list2->ItemAddress(i)), t);
}

void TBaseVectorList::Combine(const TBaseVectorList* other, float factor) {
  for (int32_t i = 0; i < FCount; ++i)
    CombineAffineVector(XYZ(ItemAddress(i)), XYZ(other->ItemAddress(i)), factor);
}

// ---------------------------------------------------------------------------------------------
// TAffineVectorList
// ---------------------------------------------------------------------------------------------
TAffineVectorList::TAffineVectorList() { SetItemSize(sizeof(TAffineVector)); }

int32_t TAffineVectorList::Add(const TVector4f& v) { return Add(TAffineVector{v.X, v.Y, v.Z}); }

void TAffineVectorList::Add3(const TAffineVector& v1, const TAffineVector& v2,
                             const TAffineVector& v3) {
  // The local copy lets the arguments refer to items of this list, which growing may move.
  const TAffineVector items[3] = {v1, v2, v3};
  AppendItemsStepwise(items, 3);
}

int32_t TAffineVectorList::AddXYZ(float x, float y, float z) { return Add(TAffineVector{x, y, z}); }

int32_t TAffineVectorList::AddTexPoint(const TTexPoint& t) { return Add(TAffineVector{t.S, t.T, 0}); }

// Returns the index of the first added item, or the current count when there is nothing to add.
int32_t TAffineVectorList::AddList(const TAffineVectorList* list) {
  if (list == nullptr || list->Count() == 0) return FCount;
  const int32_t n = list->Count();
  const int32_t first = FCount;
  // n is taken before growing and Storage() is read after it, so a list can be appended to itself:
  // 4 items become 8 and the result is 4.
  AdjustCapacityToAtLeast(FCount + n);
  std::memmove(ItemPtr(first), list->Storage(), static_cast<size_t>(n) * FItemSize);
  FCount += n;
  return first;
}

int32_t TAffineVectorList::IndexOf(const TAffineVector& v) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (AffineVectorEquals(List()[i], v)) return i;
  return -1;
}

// Each call searches from the start, so building a large list this way takes quadratic time.
int32_t TAffineVectorList::FindOrAdd(const TAffineVector& v) {
  const int32_t i = IndexOf(v);
  return i >= 0 ? i : Add(v);
}

// An empty list gives the null vector; otherwise just the count drops and the block stays.
TAffineVector TAffineVectorList::Pop() {
  if (FCount == 0) return NullAffineVector;
  return List()[--FCount];
}

void TAffineVectorList::TranslateItem(int32_t index, const TAffineVector& delta) {
  AddAffineVector(List()[index], delta);
}

void TAffineVectorList::CombineItem(int32_t index, const TAffineVector& v, float f) {
  CombineAffineVector(List()[index], v, f);
}

void TAffineVectorList::TransformAsPoints(const TMatrix4f& m) {
  for (int32_t i = 0; i < FCount; ++i) List()[i] = AffineVectorTransform(List()[i], m);
}

// Uses only the 3x3 part, taken once before the loop, so a translation in m moves points but not
// directions.
void TAffineVectorList::TransformAsVectors(const TMatrix4f& m) {
  const TMatrix3x3f m3 = MatrixToMatrix3x3(m);
  for (int32_t i = 0; i < FCount; ++i) List()[i] = AffineVectorTransform3x3(List()[i], m3);
}

void TAffineVectorList::NormalizeSafe() {
  for (int32_t i = 0; i < FCount; ++i) {
    TAffineVector& v = List()[i];
    // A null vector has no direction to bring to unit length, so AxisX stands in for it.
    if (AffineVectorIsNull(v))
      v = AxisX;
    else
      NormalizeAffineVector(v);
  }
}

void TAffineVectorList::ScaleItems(const TAffineVector& factors) {
  for (int32_t i = 0; i < FCount; ++i) ScaleAffineVectorBy(List()[i], factors);
}

void TAffineVectorList::Normalize() { NormalizeAffineVectorArray(List(), FCount); }

// Source and destination are the same array, so the shift happens in place.
void TAffineVectorList::Translate(const TAffineVector& delta) {
  AffineVectorArrayAdd(List(), delta, FCount, List());
}

namespace {
// The typed lists interpolate only between two lists of their own class; the list then takes
// list 1's count. Returns the two lists cast, or nulls when they do not qualify.
template <class TList>
bool PrepareLerp(TBaseList& self, const TBaseVectorList* list1, const TBaseVectorList* list2,
                 const TList*& a, const TList*& b) {
  a = dynamic_cast<const TList*>(list1);
  b = dynamic_cast<const TList*>(list2);
  // Lists that fail the cast, null ones included, leave self unchanged. list2 must hold at least n
  // items, as only list1 is counted.
  if (a == nullptr || b == nullptr) return false;
  const int32_t n = a->Count();
  self.SetCapacity(n);
  self.SetCount(n);
  return true;
}
}  // namespace

void TAffineVectorList::Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2,
                             float t) {
  const TAffineVectorList *a, *b;
  if (PrepareLerp(*this, list1, list2, a, b)) LerpAffineVectorArray(a->List(), b->List(), t, FCount, List());
}

// ---------------------------------------------------------------------------------------------
// TVectorList
// ---------------------------------------------------------------------------------------------
TVectorList::TVectorList() { SetItemSize(sizeof(TVector4f)); }

int32_t TVectorList::AddAffine(const TAffineVector& v, float w) {
  return Add(TVector4f{v.X, v.Y, v.Z, w});
}

int32_t TVectorList::AddXYZW(float x, float y, float z, float w) {
  return Add(TVector4f{x, y, z, w});
}

// Points get w = 1 so that the translation of a 4x4 matrix applies to them.
int32_t TVectorList::AddPoint(const TAffineVector& v) { return AddAffine(v, 1); }

int32_t TVectorList::AddPoint(float x, float y, float z) { return Add(TVector4f{x, y, z, 1}); }

TVector4f TVectorList::Pop() {
  if (FCount == 0) return NullVector4f;
  return List()[--FCount];
}

void TVectorList::Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) {
  const TVectorList *a, *b;
  if (PrepareLerp(*this, list1, list2, a, b)) LerpVectorArray(a->List(), b->List(), t, FCount, List());
}

// ---------------------------------------------------------------------------------------------
// TMatrixList
// ---------------------------------------------------------------------------------------------
TMatrixList::TMatrixList() { SetItemSize(sizeof(TMatrix4f)); }

void TMatrixList::Lerp(const TBaseVectorList*, const TBaseVectorList*, float) {}

// ---------------------------------------------------------------------------------------------
// TQuaternionList
// ---------------------------------------------------------------------------------------------
TQuaternionList::TQuaternionList() { SetItemSize(sizeof(TQuaternion)); }

int32_t TQuaternionList::AddFromParts(const TAffineVector& imag, float real) {
  return Add(TQuaternion{imag.X, imag.Y, imag.Z, real});
}

void TQuaternionList::Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) {
  const TQuaternionList *a, *b;
  if (!PrepareLerp(*this, list1, list2, a, b)) return;
  for (int32_t i = 0; i < FCount; ++i) List()[i] = QuaternionSlerp(a->List()[i], b->List()[i], t);
}

void TQuaternionList::Combine(const TBaseVectorList* other, float factor) {
  const TQuaternionList* q = dynamic_cast<const TQuaternionList*>(other);
  // A list of another class is combined on X, Y, Z alone, which leaves the real part as it was.
  if (q == nullptr) {
    TBaseVectorList::Combine(other, factor);
    return;
  }
  // Slerping from the identity scales the rotation by factor before it is multiplied in: 0 leaves
  // the item as it is, 1 applies the other quaternion in full. Operand order matters, since
  // quaternion products do not commute.
  for (int32_t i = 0; i < FCount; ++i)
    List()[i] = QuaternionMultiply(List()[i], QuaternionSlerp(IdentityQuaternion, q->List()[i], factor));
}

// ---------------------------------------------------------------------------------------------
// Plain typed lists
// ---------------------------------------------------------------------------------------------
TTexPointList::TTexPointList() { SetItemSize(sizeof(TTexPoint)); }

TIntegerList::TIntegerList() { SetItemSize(sizeof(int32_t)); }

void TIntegerList::Add2(int32_t v1, int32_t v2) {
  const int32_t items[2] = {v1, v2};
  AppendItemsStepwise(items, 2);
}

void TIntegerList::Add3(int32_t v1, int32_t v2, int32_t v3) {
  const int32_t items[3] = {v1, v2, v3};
  AppendItemsStepwise(items, 3);
}

void TIntegerList::AddSerie(int32_t first, int32_t step, int32_t n) {
  if (n <= 0) return;
  AdjustCapacityToAtLeast(FCount + n);
  // Taken after the capacity call, which may move the block. A first of 10 with step 5 and n 3
  // writes 10, 15, 20.
  int32_t* p = List() + FCount;
  uint32_t v = static_cast<uint32_t>(first);  // wraps like the 32-bit integers it mimics
  for (int32_t i = 0; i < n; ++i, v += static_cast<uint32_t>(step)) p[i] = static_cast<int32_t>(v);
  FCount += n;
}

int32_t TIntegerList::IndexOf(int32_t v) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (List()[i] == v) return i;
  return -1;
}

// Removes the first match alone and returns its former index, or -1 when there is none.
int32_t TIntegerList::Remove(int32_t v) {
  const int32_t i = IndexOf(v);
  if (i >= 0) Delete(i);
  return i;
}

TSingleList::TSingleList() { SetItemSize(sizeof(float)); }

TByteList::TByteList() { SetItemSize(1); }

// The item size follows the pointer width, so a list archived with 4-byte pointers is refused
// where pointers have 8 bytes.
TPtrList::TPtrList() { SetItemSize(sizeof(void*)); }

// ---------------------------------------------------------------------------------------------
// Paired quicksorts
// ---------------------------------------------------------------------------------------------
namespace {
// keyAt(i) gives the comparable key of item i; exchange(i, j) swaps both lists.
template <class KeyAt, class Exchange>
void PairedQuickSort(int32_t first, int32_t last, const KeyAt& keyAt, const Exchange& exchange) {
  // Three or more items are partitioned, two are compared directly, and one or none needs no work.
  // Both bounds are inclusive.
  if (last - first > 1) {
    int32_t i;
    do {
      i = first;
      int32_t j = last;
      // The pivot is held by value, because the exchanges can move the item it came from. Keys 3,
      // 1, 2 take pivot 1, become 1, 3, 2, and the loop goes on with the last two.
      const auto pivot = keyAt((i + j) / 2);
      // Both scans stop at keys equal to the pivot, which keeps them inside the range without a
      // bounds test. Equal keys may change their order.
      do {
        while (keyAt(i) < pivot) ++i;
        while (keyAt(j) > pivot) --j;
        if (i <= j) {
          exchange(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // The left part recurses; the right part continues in this loop with first moved up.
      if (first < j) PairedQuickSort(first, j, keyAt, exchange);
      first = i;
    } while (i < last);
  } else if (last - first > 0) {
    if (keyAt(last) < keyAt(first)) exchange(first, last);
  }
}


// Sorts keys[first..last] by keyAt, exchanging the same items of the partner list.
template <class TKeys, class TPartner, class KeyAt>
void SortWithPartner(int32_t first, int32_t last, TKeys& keys, TPartner& partner,
                     const KeyAt& keyAt) {
  // Key and partner swap in the same step to stay matched, so partner must have items up to index
  // last.
  PairedQuickSort(first, last, keyAt, [&](int32_t i, int32_t j) {
    keys.Exchange(i, j);
    partner.Exchange(i, j);
  });
}
}  // namespace

void QuickSortSingleListWithList(int32_t first, int32_t last, TSingleList& keys, TList& list) {
  // The pointer stays valid through the sort, as exchanging items does not reallocate the block.
  const float* k = keys.List();
  SortWithPartner(first, last, keys, list, [k](int32_t i) { return k[i]; });
}

void QuickSortSingleListWithObjects(int32_t first, int32_t last, TSingleList& keys,
                                    TPersistentObjectList& objects) {
  const float* k = keys.List();
  SortWithPartner(first, last, keys, objects, [k](int32_t i) {
    // The key is the float's bit pattern read as a signed integer. From +0 up this follows the
    // float order: 1.0 is 0x3F800000 and 2.0 is 0x40000000.
    int32_t bits;
    std::memcpy(&bits, &k[i], sizeof bits);
    return bits;
  });
}

void QuickSortIntegerListWithObjects(int32_t first, int32_t last, TIntegerList& keys,
                                     TPersistentObjectList& objects) {
  const int32_t* k = keys.List();
  SortWithPartner(first, last, keys, objects, [k](int32_t i) { return k[i]; });
}

void RegisterVectorListClasses() {
  RegisterPersistentClass<TAffineVectorList>();
  RegisterPersistentClass<TVectorList>();
  RegisterPersistentClass<TMatrixList>();
  RegisterPersistentClass<TQuaternionList>();
  RegisterPersistentClass<TTexPointList>();
  RegisterPersistentClass<TIntegerList>();
  RegisterPersistentClass<TSingleList>();
  RegisterPersistentClass<TByteList>();
  RegisterPersistentClass<TPtrList>();
}

namespace {
// The comma expression runs the registration during static initialisation; true merely gives the
// constant a value.
const bool ListClassesRegistered = (RegisterVectorListClasses(), true);
}  // namespace

}  // namespace kvr
