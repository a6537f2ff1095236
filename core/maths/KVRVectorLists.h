// Growable lists of fixed-size items stored packed in one block (vertices, normals, indices...),
// so that their storage can be handed to the renderer by address. Growth is by a fixed step of
// 16 items. No operation checks an index: callers keep indexes within 0 to Count() - 1.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/files/KVRPersistentClasses.h"
#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TList;
class TPersistentObjectList;

// Archive form: the version 0, the count, the item size, then count x item size raw bytes (only
// when the count is above 0). The lists whose items start with X, Y, Z add their own version 0.
class TBaseList : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TBaseList)

 public:
  TBaseList();
  ~TBaseList() override;
  TBaseList(const TBaseList&) = delete;
  TBaseList& operator=(const TBaseList&) = delete;

  // A null source clears the list. Another list: capacity and count become the source's count
  // and the growth step the source's; the items are copied when the source is of the same class.
  // Any other source: the persistent object's assign.
  void Assign(const TPersistentObject* source) override;
  void WriteToArchive(TVirtualWriter& writer) const override;
  // A stored item size other than the list's own (for a typed list) is refused with EReadError,
  // as is a count the input cannot hold.
  void ReadFromArchive(TVirtualReader& reader) override;

  void SetCount(int32_t n);
  // Reallocates to n items keeping the leading ones; a capacity below the count lowers the count.
  virtual void SetCapacity(int32_t n);
  void AdjustCapacityToAtLeast(int32_t n);
  void AddNulls(int32_t n);
  int32_t GetDataSize() const { return FCount * FItemSize; }
  // Scratch block of one item, allocated on first use.
  uint8_t* BufferItem();
  void SetZeroNewItems(bool value);
  bool ZeroNewItems() const { return (FOptions & OptionZeroNewItems) != 0; }
  void Flush() { FCount = 0; }
  void Clear();
  void Delete(int32_t index);
  void DeleteItems(int32_t index, int32_t n);
  void Exchange(int32_t i, int32_t j);
  void Reverse();

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowthDelta() const { return FGrowthDelta; }
  void SetGrowthDelta(int32_t n) { FGrowthDelta = n; }
  int32_t ItemSize() const { return FItemSize; }
  bool ReleaseStorageOnClear() const { return FReleaseStorageOnClear; }
  void SetReleaseStorageOnClear(bool v) { FReleaseStorageOnClear = v; }
  uint8_t* Storage() { return FBaseList; }
  const uint8_t* Storage() const { return FBaseList; }

 protected:
  static constexpr uint32_t OptionZeroNewItems = 2;

  void SetItemSize(int32_t n) { FItemSize = n; }
  // Appends one item, growing by one step when full; returns its index.
  int32_t AppendItem(const void* item);
  // Raises the count by n and then grows by steps until the capacity holds it; returns the
  // index of the first new item.
  int32_t AppendItemsStepwise(const void* items, int32_t n);
  void InsertItem(int32_t index, const void* item);
  uint8_t* ItemPtr(int32_t index) { return FBaseList + static_cast<size_t>(index) * FItemSize; }
  const uint8_t* ItemPtr(int32_t index) const {
    return FBaseList + static_cast<size_t>(index) * FItemSize;
  }
  template <class T>
  T* Typed() {
    return reinterpret_cast<T*>(FBaseList);
  }
  template <class T>
  const T* Typed() const {
    return reinterpret_cast<const T*>(FBaseList);
  }

  int32_t FCount = 0;
  int32_t FCapacity = 0;
  int32_t FGrowthDelta = 16;
  int32_t FItemSize = 0;
  uint8_t* FBaseList = nullptr;
  uint8_t* FBufferItem = nullptr;
  uint32_t FOptions = OptionZeroNewItems;
  bool FReleaseStorageOnClear = true;
};

// Lists whose items start with X, Y, Z floats.
class TBaseVectorList : public TBaseList {
 public:
  void WriteToArchive(TVirtualWriter& writer) const override;
  void ReadFromArchive(TVirtualReader& reader) override;

  virtual void GetExtents(TAffineVector& minV, TAffineVector& maxV) const;
  virtual TAffineVector Sum() const;
  virtual void Normalize();
  virtual float MaxSpacing(const TBaseVectorList* other) const;
  virtual void Translate(const TAffineVector& delta);
  virtual void TranslateItems(const TBaseVectorList* other);
  virtual void SubtractItems(const TBaseVectorList* other);
  virtual void Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) = 0;
  virtual void AngleLerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t);
  virtual void Combine(const TBaseVectorList* other, float factor);

  float* ItemAddress(int32_t index) { return reinterpret_cast<float*>(ItemPtr(index)); }
  const float* ItemAddress(int32_t index) const {
    return reinterpret_cast<const float*>(ItemPtr(index));
  }
};

class TAffineVectorList : public TBaseVectorList {
  KVR_PERSISTENT_CLASS(TAffineVectorList)

 public:
  TAffineVectorList();

  int32_t Add(const TAffineVector& v) { return AppendItem(&v); }
  int32_t Add(const TVector4f& v);
  int32_t Add(float x, float y, float z) { return AddXYZ(x, y, z); }
  void Add3(const TAffineVector& v1, const TAffineVector& v2, const TAffineVector& v3);
  int32_t AddXYZ(float x, float y, float z);
  int32_t AddTexPoint(const TTexPoint& t);
  // Appends all items of another list in one reallocation; returns the index of the first.
  int32_t AddList(const TAffineVectorList* list);
  void Insert(int32_t index, const TAffineVector& v) { InsertItem(index, &v); }
  const TAffineVector& GetItem(int32_t index) const { return List()[index]; }
  void SetItem(int32_t index, const TAffineVector& v) { List()[index] = v; }
  TAffineVector& operator[](int32_t index) { return List()[index]; }
  const TAffineVector& operator[](int32_t index) const { return List()[index]; }
  int32_t IndexOf(const TAffineVector& v) const;  // bit-for-bit equal items, -1 when absent
  int32_t FindOrAdd(const TAffineVector& v);
  void Push(const TAffineVector& v) { Add(v); }
  TAffineVector Pop();  // the null vector when empty
  void TranslateItem(int32_t index, const TAffineVector& delta);
  void CombineItem(int32_t index, const TAffineVector& v, float f);
  void TransformAsPoints(const TMatrix4f& m);
  void TransformAsVectors(const TMatrix4f& m);
  void NormalizeSafe();  // a null item becomes (1, 0, 0)
  void ScaleItems(const TAffineVector& factors);

  void Normalize() override;
  void Translate(const TAffineVector& delta) override;
  void Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) override;

  TAffineVector* List() { return Typed<TAffineVector>(); }
  const TAffineVector* List() const { return Typed<TAffineVector>(); }
};

class TVectorList : public TBaseVectorList {
  KVR_PERSISTENT_CLASS(TVectorList)

 public:
  TVectorList();

  int32_t Add(const TVector4f& v) { return AppendItem(&v); }
  int32_t AddAffine(const TAffineVector& v, float w);
  int32_t AddXYZW(float x, float y, float z, float w);
  int32_t AddPoint(const TAffineVector& v);
  int32_t AddPoint(float x, float y, float z);
  const TVector4f& GetItem(int32_t index) const { return List()[index]; }
  void SetItem(int32_t index, const TVector4f& v) { List()[index] = v; }
  TVector4f& operator[](int32_t index) { return List()[index]; }
  const TVector4f& operator[](int32_t index) const { return List()[index]; }
  void Push(const TVector4f& v) { Add(v); }
  TVector4f Pop();  // (0, 0, 0, 0) when empty

  void Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) override;

  TVector4f* List() { return Typed<TVector4f>(); }
  const TVector4f* List() const { return Typed<TVector4f>(); }
};

class TMatrixList : public TBaseVectorList {
  KVR_PERSISTENT_CLASS(TMatrixList)

 public:
  TMatrixList();

  int32_t Add(const TMatrix4f& m) { return AppendItem(&m); }
  const TMatrix4f& GetItem(int32_t index) const { return List()[index]; }
  TMatrix4f& operator[](int32_t index) { return List()[index]; }
  const TMatrix4f& operator[](int32_t index) const { return List()[index]; }

  // Matrices have no interpolation here; the list is left as it is.
  void Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) override;

  TMatrix4f* List() { return Typed<TMatrix4f>(); }
  const TMatrix4f* List() const { return Typed<TMatrix4f>(); }
};

class TQuaternionList : public TBaseVectorList {
  KVR_PERSISTENT_CLASS(TQuaternionList)

 public:
  TQuaternionList();

  int32_t Add(const TQuaternion& q) { return AppendItem(&q); }
  int32_t AddFromParts(const TAffineVector& imag, float real);
  const TQuaternion& GetItem(int32_t index) const { return List()[index]; }
  void SetItem(int32_t index, const TQuaternion& q) { List()[index] = q; }
  TQuaternion& operator[](int32_t index) { return List()[index]; }
  const TQuaternion& operator[](int32_t index) const { return List()[index]; }

  void Lerp(const TBaseVectorList* list1, const TBaseVectorList* list2, float t) override;
  // Each item q becomes q times the slerp from the identity towards the other list's item.
  void Combine(const TBaseVectorList* other, float factor) override;

  TQuaternion* List() { return Typed<TQuaternion>(); }
  const TQuaternion* List() const { return Typed<TQuaternion>(); }
};

class TTexPointList : public TBaseList {
  KVR_PERSISTENT_CLASS(TTexPointList)

 public:
  TTexPointList();

  int32_t Add(const TTexPoint& p) { return AppendItem(&p); }
  int32_t Add(float s, float t) { return Add(TTexPoint{s, t}); }
  const TTexPoint& GetItem(int32_t index) const { return List()[index]; }
  TTexPoint& operator[](int32_t index) { return List()[index]; }
  const TTexPoint& operator[](int32_t index) const { return List()[index]; }

  TTexPoint* List() { return Typed<TTexPoint>(); }
  const TTexPoint* List() const { return Typed<TTexPoint>(); }
};

class TIntegerList : public TBaseList {
  KVR_PERSISTENT_CLASS(TIntegerList)

 public:
  TIntegerList();

  int32_t Add(int32_t v) { return AppendItem(&v); }
  void Add2(int32_t v1, int32_t v2);
  void Add3(int32_t v1, int32_t v2, int32_t v3);
  // Appends first, first + step, ... (n values) after growing once to hold them.
  void AddSerie(int32_t first, int32_t step, int32_t n);
  int32_t GetItem(int32_t index) const { return List()[index]; }
  void SetItem(int32_t index, int32_t v) { List()[index] = v; }
  int32_t& operator[](int32_t index) { return List()[index]; }
  const int32_t& operator[](int32_t index) const { return List()[index]; }
  int32_t IndexOf(int32_t v) const;
  int32_t Remove(int32_t v);  // first occurrence; its former index or -1
  void Push(int32_t v) { Add(v); }

  int32_t* List() { return Typed<int32_t>(); }
  const int32_t* List() const { return Typed<int32_t>(); }
};

class TSingleList : public TBaseList {
  KVR_PERSISTENT_CLASS(TSingleList)

 public:
  TSingleList();

  int32_t Add(float v) { return AppendItem(&v); }
  float GetItem(int32_t index) const { return List()[index]; }
  float& operator[](int32_t index) { return List()[index]; }
  const float& operator[](int32_t index) const { return List()[index]; }

  float* List() { return Typed<float>(); }
  const float* List() const { return Typed<float>(); }
};

class TByteList : public TBaseList {
  KVR_PERSISTENT_CLASS(TByteList)

 public:
  TByteList();

  int32_t Add(uint8_t v) { return AppendItem(&v); }
  void SetItem(int32_t index, uint8_t v) { List()[index] = v; }
  uint8_t& operator[](int32_t index) { return List()[index]; }
  const uint8_t& operator[](int32_t index) const { return List()[index]; }

  uint8_t* List() { return Typed<uint8_t>(); }
  const uint8_t* List() const { return Typed<uint8_t>(); }
};

// Pointers of this platform, used through the storage.
class TPtrList : public TBaseList {
  KVR_PERSISTENT_CLASS(TPtrList)

 public:
  TPtrList();

  void** List() { return Typed<void*>(); }
  void* const* List() const { return Typed<void*>(); }
};

// The paired quicksorts (middle pivot, Hoare partition) sort the key list's range first..last
// ascending and make the same exchanges in the other list.
// By float value, the other list being a plain pointer list.
void QuickSortSingleListWithList(int32_t first, int32_t last, TSingleList& keys, TList& list);
// Comparing the floats as signed 32-bit integers of their bit patterns: non-negative
// keys sort correctly, negative ones before them and in reverse order among themselves.
void QuickSortSingleListWithObjects(int32_t first, int32_t last, TSingleList& keys,
                                    TPersistentObjectList& objects);
void QuickSortIntegerListWithObjects(int32_t first, int32_t last, TIntegerList& keys,
                                     TPersistentObjectList& objects);

// Registers the list classes for creation by name from archives (done once at start-up; calling
// it again changes nothing).
void RegisterVectorListClasses();

}  // namespace kvr
