/*
 * Checks the typed lists from storage up to files: growth and count rules, editing, vector and
 * quaternion arithmetic over whole lists, the archive bytes, and sorts that move a second list
 * along with the keys. Many cases run as a sequence in which each step works on what the previous
 * one left behind, so reordering lines changes the expected values. The archive cases compare
 * exact bytes, so a changed layout fails here even if saving and loading still agree with each
 * other. The sorts take inclusive first and last indices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "KVRMathsExpect.h"
#include "core/maths/KVRGeometry.h"
#include "core/maths/KVRVectorLists.h"

using namespace kvr;
using kvr::test::ExpectNear;

namespace {

TEST(TypedLists, ItemSizesMatchTheRecords) {
  // ItemSize is also written into each archive and checked on loading, so changing a record's size
  // would make existing archives unreadable. The 8 for TPtrList assumes 64-bit pointers.
  EXPECT_EQ(TAffineVectorList().ItemSize(), 12);
  EXPECT_EQ(TVectorList().ItemSize(), 16);
  EXPECT_EQ(TMatrixList().ItemSize(), 64);
  EXPECT_EQ(TQuaternionList().ItemSize(), 16);
  EXPECT_EQ(TTexPointList().ItemSize(), 8);
  EXPECT_EQ(TIntegerList().ItemSize(), 4);
  EXPECT_EQ(TSingleList().ItemSize(), 4);
  EXPECT_EQ(TByteList().ItemSize(), 1);
  EXPECT_EQ(TPtrList().ItemSize(), 8);
}

TEST(TypedLists, GrowthByFixedSteps) {
  TIntegerList l;
  // Sixteen items exactly fill the first step, so the seventeenth below is the one that takes the
  // capacity to 32.
  for (int i = 0; i < 16; ++i) l.Add(i);
  EXPECT_EQ(l.Capacity(), 16);
  EXPECT_EQ(l.Add(16), 16);
  EXPECT_EQ(l.Capacity(), 32);
  // The data size covers the 17 items in use, 68 bytes, not the 32 places allocated.
  EXPECT_EQ(l.GetDataSize(), 17 * 4);

  // Multi-item appends raise the count first, then grow by steps.
  TIntegerList m;
  for (int i = 0; i < 15; ++i) m.Add(i);
  // The count goes from 15 to 18, past the capacity of 16, so one more step gives 32.
  m.Add3(100, 101, 102);
  EXPECT_EQ(m.Count(), 18);
  EXPECT_EQ(m.Capacity(), 32);
  EXPECT_EQ(m[17], 102);

  // Bulk appends grow in one step to exactly what they need.
  TIntegerList s;
  // Start, step and count: the last of the 20 items is 5 + 19 * 2 = 43.
  s.AddSerie(5, 2, 20);
  EXPECT_EQ(s.Capacity(), 20);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(s[19], 43);
  TAffineVectorList a, b;
  a.Add(TAffineVector{1, 1, 1});
  for (int i = 0; i < 20; ++i) b.AddXYZ(float(i), 0, 0);
  // The result is the index of the first appended item.
  EXPECT_EQ(a.AddList(&b), 1);
  EXPECT_EQ(a.Count(), 21);
  EXPECT_EQ(a.Capacity(), 21);
  ExpectNear(a[20], {19, 0, 0});
  TSingleList n;
  n.Add(3);
  // The first Add already reserved 16 places, so the four zero items fit without growing.
  n.AddNulls(4);
  EXPECT_EQ(n.Capacity(), 16);
  EXPECT_EQ(n.Count(), 5);
  EXPECT_EQ(n[4], 0);
}

TEST(TypedLists, SetCountZeroFillsOnlyWhenAsked) {
  TIntegerList l;
  l.Add3(1, 2, 3);
  // Shrinking leaves 2 and 3 in the storage; the zeros read below show that the following growth
  // clears them.
  l.SetCount(1);
  l.SetCount(3);
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[2], 0);
  l.SetItem(1, 7);
  l.SetItem(2, 8);
  l.SetZeroNewItems(false);
  l.SetCount(1);
  l.SetCount(3);
  EXPECT_EQ(l[1], 7);  // the old storage shows again
  EXPECT_EQ(l[2], 8);
  l.SetCapacity(2);  // below the count: the count follows
  EXPECT_EQ(l.Count(), 2);
}

TEST(TypedLists, DeleteInsertExchangeReverse) {
  TIntegerList l;
  l.AddSerie(0, 1, 7);  // 0..6
  l.Delete(0);
  // Index, then count: from 1 2 3 4 5 6 the items 3 and 4 go. The call after it has a count of 0
  // and must change nothing.
  l.DeleteItems(2, 2);  // 1 2 5 6
  l.DeleteItems(0, 0);
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[2], 5);
  // Remove answers the index where the value stood, or -1 if it is absent. Removing 5 moves 6 down
  // to index 2.
  EXPECT_EQ(l.Remove(5), 2);
  EXPECT_EQ(l.Remove(42), -1);
  EXPECT_EQ(l.IndexOf(6), 2);

  TAffineVectorList v;
  for (int i = 0; i < 5; ++i) v.AddXYZ(float(i), 0, 0);
  v.Insert(1, {9, 9, 9});
  ExpectNear(v[1], {9, 9, 9});
  ExpectNear(v[2], {1, 0, 0});
  v.Delete(1);
  // The order is now 4 1 2 3 0, and Reverse turns it into 0 3 2 1 4.
  v.Exchange(0, 4);  // 12-byte items go through the scratch item
  ExpectNear(v[0], {4, 0, 0});
  ExpectNear(v[4], {0, 0, 0});
  v.Reverse();  // odd count: the middle stays
  ExpectNear(v[0], {0, 0, 0});
  ExpectNear(v[2], {2, 0, 0});
  ExpectNear(v[4], {4, 0, 0});
}

TEST(TypedLists, FlushKeepsStorageClearReleasesIt) {
  TVectorList l;
  l.AddPoint(1, 2, 3);
  EXPECT_EQ(l[0].W, 1);
  l.Flush();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 16);
  l.Add(TVector4f{1, 1, 1, 1});
  l.Clear();
  // Flush kept the 16 places, whereas Clear gives them back unless SetReleaseStorageOnClear(false)
  // was called.
  EXPECT_EQ(l.Capacity(), 0);
  l.SetReleaseStorageOnClear(false);
  l.Add(TVector4f{1, 1, 1, 1});
  l.Clear();
  EXPECT_EQ(l.Capacity(), 16);
}

TEST(TypedLists, PopAndFindOrAdd) {
  TAffineVectorList a;
  // Popping an empty list is allowed and answers a zero item.
  EXPECT_TRUE(AffineVectorEquals(a.Pop(), {0, 0, 0}));
  TVectorList v;
  EXPECT_TRUE(VectorEquals(v.Pop(), {0, 0, 0, 0}));
  a.Push({1, 2, 3});
  a.Push({4, 5, 6});
  EXPECT_EQ(a.FindOrAdd({1, 2, 3}), 0);
  // -0 has the sign bit set and matches nothing in the list, so it is appended at index 2. The
  // next search, for 0, does not match that item either and appends index 3.
  EXPECT_EQ(a.FindOrAdd({-0.0f, 0, 0}), 2);
  EXPECT_EQ(a.FindOrAdd({0, 0, 0}), 3);  // bit comparison: -0 and 0 differ
  EXPECT_TRUE(AffineVectorEquals(a.Pop(), {0, 0, 0}));
  EXPECT_EQ(a.Count(), 3);
}

TEST(TypedLists, AssignCopiesSameClassOnly) {
  TIntegerList src;
  src.SetGrowthDelta(5);
  src.Add3(4, 5, 6);
  TIntegerList dst;
  dst.Add(99);
  dst.Assign(&src);
  EXPECT_EQ(dst.Count(), 3);
  // The copy's capacity is exactly its count, although the growth step of 5 is copied too.
  EXPECT_EQ(dst.Capacity(), 3);
  EXPECT_EQ(dst.GrowthDelta(), 5);
  EXPECT_EQ(dst[2], 6);
  TSingleList other;
  other.Add(1.5f);
  other.Assign(&src);  // another class: only the sizes follow
  EXPECT_EQ(other.Count(), 3);
  dst.Assign(nullptr);
  EXPECT_EQ(dst.Count(), 0);
  // The virtual copy makes a list of the same class with the same items.
  std::unique_ptr<TPersistentObject> copy(src.CreateCopy());
  auto* typed = dynamic_cast<TIntegerList*>(copy.get());
  ASSERT_NE(typed, nullptr);
  ASSERT_EQ(typed->Count(), 3);
  EXPECT_EQ((*typed)[0], 4);
}

TEST(VectorLists, ExtentsSumsAndSpacing) {
  TAffineVectorList l;
  TAffineVector mn, mx;
  l.GetExtents(mn, mx);
  const float inf = std::numeric_limits<float>::infinity();
  // An empty list answers reversed infinite bounds, so any finite point merged in by minimum and
  // maximum replaces them.
  EXPECT_TRUE(AffineVectorEquals(mn, {inf, inf, inf}));
  EXPECT_TRUE(AffineVectorEquals(mx, {-inf, -inf, -inf}));
  l.AddXYZ(1, -2, 3);
  l.AddXYZ(-4, 5, 0);
  l.GetExtents(mn, mx);
  ExpectNear(mn, {-4, -2, 0});
  ExpectNear(mx, {1, 5, 3});
  ExpectNear(l.Sum(), {-3, 3, 3});
  TAffineVectorList o;
  o.AddXYZ(1, -2, 4);
  o.AddXYZ(0, 5, 0);
  // Items are compared by index and the largest distance wins: the first pair is 1 apart, the
  // second 4.
  EXPECT_EQ(l.MaxSpacing(&o), 4);
  EXPECT_EQ(TAffineVectorList().MaxSpacing(&o), 0);
  l.Translate({1, 1, 1});
  ExpectNear(l[1], {-3, 6, 1});
  // This undoes what TranslateItems adds back below, so l[0] goes from {2, -1, 4} to {1, 1, 0} and
  // returns.
  l.SubtractItems(&o);
  ExpectNear(l[0], {1, 1, 0});
  l.TranslateItems(&o);
  ExpectNear(l[0], {2, -1, 4});
  // Each item gains twice its partner: Y of item 1 becomes 6 + 2 * 5 = 16.
  l.Combine(&o, 2);
  ExpectNear(l[1], {-3, 16, 1});
  // The X, Y, Z of four-component items; W is left alone.
  TVectorList v;
  v.AddXYZW(0, 3, 4, 7);
  v.Normalize();
  EXPECT_TRUE(VectorEquals(v[0], {0, 0.6f, 0.8f, 7}));
}

TEST(VectorLists, AffineItemOperations) {
  TAffineVectorList l;
  l.AddXYZ(0, 0, 0);
  l.AddXYZ(0, 0, 5);
  l.AddTexPoint({0.5f, 0.25f});
  // A zero vector has no direction, so NormalizeSafe turns it into the X axis instead of dividing
  // by its length. The texture point was stored with Z = 0.
  l.NormalizeSafe();
  ExpectNear(l[0], {1, 0, 0});
  ExpectNear(l[1], {0, 0, 1});
  ExpectNear(l[2], {0.8944272f, 0.4472136f, 0});
  l.TranslateItem(0, {1, 1, 1});
  ExpectNear(l[0], {2, 1, 1});
  l.CombineItem(0, {1, 0, 0}, -2);
  ExpectNear(l[0], {0, 1, 1});
  l.ScaleItems({2, 3, 4});
  ExpectNear(l[0], {0, 3, 4});
  // Points take the matrix translation, so X goes from 0 to 1.
  l.TransformAsPoints(CreateTranslationMatrix({1, 0, 0}));
  ExpectNear(l[0], {1, 3, 4});
  l.TransformAsVectors(CreateTranslationMatrix({1, 0, 0}));  // the translation is ignored
  ExpectNear(l[0], {1, 3, 4});
  l.TransformAsVectors(CreateScaleMatrix({2, 2, 2}));
  ExpectNear(l[0], {2, 6, 8});
}

TEST(VectorLists, LerpsBetweenListsOfTheSameClass) {
  TAffineVectorList a, b, r;
  a.AddXYZ(0, 0, 0);
  a.AddXYZ(2, 2, 2);
  b.AddXYZ(4, 4, 4);
  b.AddXYZ(6, 6, 6);
  r.Lerp(&a, &b, 0.25f);
  ASSERT_EQ(r.Count(), 2);
  ExpectNear(r[0], {1, 1, 1});
  ExpectNear(r[1], {3, 3, 3});
  TVectorList v;
  v.Lerp(&a, &b, 0.5f);  // other classes: nothing
  EXPECT_EQ(v.Count(), 0);

  TAffineVectorList angles1, angles2, out;
  angles1.AddXYZ(0, 0, 0.2f);
  angles2.AddXYZ(0, 0, 0.6f);
  out.AngleLerp(&angles1, &angles2, 0);
  // The tolerance of 0 demands that factors 0 and 1 give back the end values exactly.
  ExpectNear(out[0], {0, 0, 0.2f}, 0);
  out.AngleLerp(&angles1, &angles2, 1);
  ExpectNear(out[0], {0, 0, 0.6f}, 0);
  out.AngleLerp(&angles1, &angles2, 0.5f);
  ExpectNear(out[0], {0, 0, 0.4f});

  TQuaternionList q1, q2, q;
  q1.Add(IdentityQuaternion);
  q2.Add(QuaternionFromAngleAxis(AxisZ, 90));
  // The halfway result must be the 45 degree turn, with ImagZ = sin 22.5 = 0.3827. Averaging the
  // components without normalizing would give 0.3536.
  q.Lerp(&q1, &q2, 0.5f);
  const TQuaternion half = QuaternionFromAngleAxis(AxisZ, 45);
  EXPECT_NEAR(q[0].ImagZ, half.ImagZ, 1e-6);
  EXPECT_NEAR(q[0].Real, half.Real, 1e-6);
}

TEST(VectorLists, QuaternionCombineMultipliesByAPartialTurn) {
  TQuaternionList q, turn;
  q.AddFromParts({0, 0, 0}, 1);
  turn.Add(QuaternionFromAngleAxis(AxisZ, 90));
  // Each call adds half of the 90 degree turn, so two calls reach the full one.
  q.Combine(&turn, 0.5f);
  const TQuaternion half = QuaternionFromAngleAxis(AxisZ, 45);
  EXPECT_NEAR(q[0].ImagZ, half.ImagZ, 1e-6);
  q.Combine(&turn, 0.5f);
  const TQuaternion full = QuaternionFromAngleAxis(AxisZ, 90);
  EXPECT_NEAR(q[0].ImagZ, full.ImagZ, 1e-6);
  EXPECT_NEAR(q[0].Real, full.Real, 1e-6);
}

}  // namespace

#include <cstring>
#include <string>

#include "core/files/KVRPersistentClasses.h"
#include "core/rtl/RtlExceptions.h"

namespace {

// Builds archive bytes from ints, so that values such as -1 can be written without a cast; -1
// becomes the byte 0xFF.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(ListArchives, RawItemsBetweenVersionCountAndSize) {
  TAffineVectorList l;
  l.AddXYZ(1, 2, 3);
  const std::string data = l.SaveToString();
  // version 0, count 1, item size 12 (short integers), 12 raw bytes, the vector list's version 0
  std::string expect = Bytes({2, 0, 2, 1, 2, 12});
  const float xyz[3] = {1, 2, 3};
  expect.append(reinterpret_cast<const char*>(xyz), 12);
  expect += Bytes({2, 0});
  EXPECT_EQ(data, expect);

  TAffineVectorList back;
  // Loading must replace the existing item, not append to it.
  back.AddXYZ(7, 7, 7);
  back.LoadFromString(data);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Capacity(), 1);
  EXPECT_TRUE(AffineVectorEquals(back[0], {1, 2, 3}));

  TIntegerList empty;
  // An integer list ends after the item size; the extra version number at the end belongs to the
  // vector lists.
  EXPECT_EQ(empty.SaveToString(), Bytes({2, 0, 2, 0, 2, 4}));  // no raw bytes for 0 items
  TIntegerList copy;
  copy.Add(5);
  copy.Assign(&empty);
  EXPECT_EQ(copy.Count(), 0);
}

TEST(ListArchives, DamagedArchivesFailCleanly) {
  TIntegerList l;
  EXPECT_THROW(l.LoadFromString(Bytes({2, 1, 2, 0, 2, 4})), EFilerException);  // version 1
  try {
    l.LoadFromString(Bytes({2, 3, 2, 0, 2, 4}));
    FAIL();
  } catch (const EFilerException& e) {
    EXPECT_EQ(e.Message(), "TIntegerList: unknown archive version 3");
  }
  // The stored item size of 8 disagrees with the 4 of an integer list, even though all 8 bytes are
  // present.
  EXPECT_THROW(l.LoadFromString(Bytes({2, 0, 2, 1, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0})), EReadError);
  // Marker 4 introduces a four-byte integer, lowest byte first. At 4 bytes each, 2^30 items need
  // 2^32 bytes, which would wrap to 0 in a 32-bit size.
  EXPECT_THROW(l.LoadFromString(Bytes({2, 0, 4, 0, 0, 0, 0x40, 2, 4})), EReadError);  // 2^30 items
  EXPECT_THROW(l.LoadFromString(Bytes({2, 0, 2, -1, 2, 4})), EReadError);
  // Two items of 4 bytes are announced, but only 4 bytes follow.
  EXPECT_THROW(l.LoadFromString(Bytes({2, 0, 2, 2, 2, 4, 1, 0, 0, 0})), EReadError);  // short data
  TAffineVectorList v;
  // The common part is valid here; the vector list's own version, 5, is what gets refused.
  EXPECT_THROW(v.LoadFromString(Bytes({2, 0, 2, 0, 2, 12, 2, 5})), EFilerException);
  TPersistentObjectList other;
  EXPECT_THROW(v.Assign(&other), EConvertError);
}

TEST(PairedSorts, FloatBitPatternsAsIntegers) {
  TSingleList keys;
  for (float k : {3.0f, -1.0f, 2.0f, -5.0f}) keys.Add(k);
  TPersistentObjectList objects;
  TObject a, b, c, d;
  for (TObject* o : {&a, &b, &c, &d}) objects.Add(o);
  QuickSortSingleListWithObjects(0, 3, keys, objects);
  // Read as signed integers, the bits of negative floats run backwards: -1 is 0xBF800000 and -5 is
  // 0xC0A00000, so -1 comes first. Code that relies on numeric order must not use this sort for
  // negative keys.
  const float expectKeys[4] = {-1, -5, 2, 3};
  TObject* expectObjects[4] = {&b, &d, &c, &a};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i], expectKeys[i]) << i;
    EXPECT_EQ(objects.GetItem(i), expectObjects[i]) << i;
  }
  // Two items use the same comparison: -1 then -5 is already in order.
  TSingleList two;
  two.Add(-1);
  two.Add(-5);
  TPersistentObjectList twoObjects;
  twoObjects.Add(&a);
  twoObjects.Add(&b);
  QuickSortSingleListWithObjects(0, 1, two, twoObjects);
  EXPECT_EQ(two[0], -1);
}

TEST(PairedSorts, IntegersAscendingWithDuplicates) {
  const int32_t in[9] = {5, -3, 9, 0, 5, 12, -7, 1, 0};
  TIntegerList keys;
  TPersistentObjectList objects;
  TObject items[9];
  for (int i = 0; i < 9; ++i) {
    keys.Add(in[i]);
    objects.Add(&items[i]);
  }
  QuickSortIntegerListWithObjects(0, 8, keys, objects);
  const int32_t sorted[9] = {-7, -3, 0, 0, 1, 5, 5, 9, 12};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(keys[i], sorted[i]) << i;
    // The address difference gives the object's original index, so its old key can be looked up.
    // Equal keys may end up in either order.
    const int from = static_cast<int>(static_cast<TObject*>(objects.GetItem(i)) - items);
    EXPECT_EQ(in[from], keys[i]) << i;  // each object moved with its key
  }
  // Only the given range is sorted.
  TIntegerList part;
  TPersistentObjectList partObjects;
  for (int v : {9, 3, 2, 1}) {
    part.Add(v);
    partObjects.Add(nullptr);
  }
  // Indices 1 to 3 hold 3, 2, 1 and are sorted, while the 9 in front stays although it is the
  // largest. The objects are null, so the sort may not dereference them.
  QuickSortIntegerListWithObjects(1, 3, part, partObjects);
  EXPECT_EQ(part[0], 9);
  EXPECT_EQ(part[1], 1);
  EXPECT_EQ(part[3], 3);
}

}  // namespace

#include "core/rtl/RtlLists.h"

namespace {

TEST(PairedSorts, FloatValuesWithAPointerList) {
  TSingleList keys;
  for (float k : {3.0f, -1.0f, 2.0f, -5.0f, 2.0f}) keys.Add(k);
  TList list;
  int tags[5] = {0, 1, 2, 3, 4};
  for (int& t : tags) list.Add(&t);
  QuickSortSingleListWithList(0, 4, keys, list);
  // Unlike the sort with an object list, this one orders by float value: -5 comes before -1.
  const float expect[5] = {-5, -1, 2, 2, 3};
  const float original[5] = {3, -1, 2, -5, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(keys[i], expect[i]) << i;
    EXPECT_EQ(keys[i], original[*static_cast<int*>(list[i])]) << i;  // moved with its key
  }
}

TEST(ListArchives, ListsInsideAnObjectListComeBackByClassName) {
  TPersistentObjectList holder;
  auto* v = new TVectorList;
  v->AddXYZW(1, 2, 3, 4);
  auto* q = new TQuaternionList;
  q->Add(IdentityQuaternion);
  holder.Add(v);
  holder.Add(q);
  const std::string data = holder.SaveToString();
  TPersistentObjectList back;
  back.LoadFromString(data);
  ASSERT_EQ(back.Count(), 2);
  // The loaded items come back as base pointers, so the casts prove that the archive recreated
  // each concrete class.
  auto* v2 = dynamic_cast<TVectorList*>(back.GetItem(0));
  ASSERT_NE(v2, nullptr);
  EXPECT_TRUE(VectorEquals((*v2)[0], {1, 2, 3, 4}));
  EXPECT_NE(dynamic_cast<TQuaternionList*>(back.GetItem(1)), nullptr);
  holder.Clean();
  back.Clean();
}

}  // namespace
