/*
 * Exercises a plain pointer list, a list that can own its objects, and a collection whose items
 * know their position and ID. Lifetimes are followed through one static counter of destroyed
 * items, which the ownership tests reset first. The expected counts are running totals, so adding
 * or removing an item in a test shifts the later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlLists.h"

using namespace kvr;

namespace {

// Name tells apart entries with equal keys, which makes the order of ties visible.
struct TKeyed {
  int Key;
  char Name;
};

class TCountedItem : public TCollectionItem {
public:
  explicit TCountedItem(TCollection* c) : TCollectionItem(c) {}
  ~TCountedItem() override { ++Freed; }
  void Assign(const TPersistent* source) override {
    // The cast yields null for a null source as well as for another class, so both cases go to the
    // base method.
    if (const auto* other = dynamic_cast<const TCountedItem*>(source)) {
      Value = other->Value;
      return;
    }
    TCollectionItem::Assign(source);
  }
  int Value = 0;
  static int Freed;
};
int TCountedItem::Freed = 0;

// Returns the IDs in list order and checks on the way that each item's Index equals its position.
// EXPECT is needed here, as the ASSERT macros cannot be used in a function that returns a value.
std::vector<int> Ids(const TCollection& c) {
  std::vector<int> r;
  for (int i = 0; i < c.Count(); ++i) {
    EXPECT_EQ(c[i]->Index(), i);
    r.push_back(c[i]->ID());
  }
  return r;
}

}  // namespace

TEST(RtlList, PointerListBookkeeping) {
  int a = 1, b = 2, c = 3;
  TList list;
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  list.Insert(0, &c);  // c a b
  EXPECT_EQ(list.IndexOf(&a), 1);
  EXPECT_EQ(list.Remove(&a), 1);  // c b
  // Removing something absent reports -1 and does not throw.
  EXPECT_EQ(list.Remove(&a), -1);
  list.Exchange(0, 1);  // b c
  EXPECT_EQ(list.First(), &b);
  EXPECT_EQ(list.Last(), &c);
  list.Add(nullptr);
  list.Add(&a);
  list.Move(3, 0);  // a b c nil
  EXPECT_EQ(list[0], &a);
  // Drops the null entry, leaving a b c.
  list.Pack();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Extract(&b), &b);
  EXPECT_EQ(list.Count(), 2);
  list.SetCount(4);
  EXPECT_EQ(list[3], nullptr);
  try {
    list.Get(4);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (4)");
  }
  EXPECT_THROW(list.Insert(6, &a), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(RtlList, SortIsTheLibraryQuicksort) {
  // Equal keys end where the library's quicksort puts them (worked through by hand).
  TKeyed items[] = {{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}};
  TList list;
  for (TKeyed& k : items) list.Add(&k);
  list.Sort([](void* x, void* y) { return static_cast<TKeyed*>(x)->Key - static_cast<TKeyed*>(y)->Key; });
  std::string order;
  for (int i = 0; i < list.Count(); ++i) order += static_cast<TKeyed*>(list[i])->Name;
  // A stable sort would give bdac. The expected order fixes how this algorithm places ties, so
  // replacing it with a library sort would break the test.
  EXPECT_EQ(order, "dbac");

  std::vector<int> values = {5, 3, 9, 1, 5, 7, 2, 8, 0, 6};
  // The bounds are inclusive, hence the last index and not the size.
  ListQuickSort(values.data(), 0, static_cast<int>(values.size()) - 1, [](int x, int y) { return x - y; });
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 5, 5, 6, 7, 8, 9}));
}

TEST(RtlList, ObjectListOwnsOrNot) {
  TCountedItem::Freed = 0;
  {
    TObjectList<TCountedItem> owned;
    // With no collection behind the item, the list is its sole owner.
    owned.Add(new TCountedItem(nullptr));
    owned.Add(new TCountedItem(nullptr));
    TCountedItem* third = new TCountedItem(nullptr);
    owned.Add(third);
    owned.Delete(0);
    EXPECT_EQ(TCountedItem::Freed, 1);
    // Extract gives the object back without freeing it, so the count stays at 1 until the explicit
    // delete makes it 2.
    EXPECT_EQ(owned.Extract(third), third);
    EXPECT_EQ(TCountedItem::Freed, 1);
    delete third;
    // Put frees the object it replaces, the third one; the new one goes when the list is
    // destroyed, the fourth.
    owned.Put(0, new TCountedItem(nullptr));
    EXPECT_EQ(TCountedItem::Freed, 3);
  }
  EXPECT_EQ(TCountedItem::Freed, 4);
  TCountedItem kept(nullptr);
  {
    // The list must not free this item, which lives on the stack. It is added again after Remove
    // so that the list's destructor is tested with an entry in it.
    TObjectList<TCountedItem> borrowed(false);
    borrowed.Add(&kept);
    EXPECT_EQ(borrowed.Remove(&kept), 0);
    borrowed.Add(&kept);
  }
  EXPECT_EQ(TCountedItem::Freed, 4);
}

TEST(RtlCollection, ItemsKnowTheirIndexAndLeaveWhenFreed) {
  TCountedItem::Freed = 0;
  TCollection c(TCollection::ItemClassOf<TCountedItem>());
  c.Add();
  c.Add();
  c.Add();
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 1, 2}));
  c.Delete(1);
  EXPECT_EQ(TCountedItem::Freed, 1);
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 2}));
  c.Add();  // IDs are never reused
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 2, 3}));
  delete c[0];  // an item freed directly leaves by itself
  EXPECT_EQ(Ids(c), (std::vector<int>{2, 3}));
  EXPECT_EQ(c.FindItemID(3), c[1]);
  EXPECT_EQ(c.FindItemID(0), nullptr);

  c[1]->SetIndex(0);
  EXPECT_EQ(Ids(c), (std::vector<int>{3, 2}));
  // An index past the end moves the item to the last place and does not throw.
  c[0]->SetIndex(99);
  EXPECT_EQ(Ids(c), (std::vector<int>{2, 3}));
  TCollectionItem* inserted = c.Insert(1);
  EXPECT_EQ(inserted->Index(), 1);
  // The new item has the next ID, 4, although it stands in the middle: IDs follow creation, not
  // position.
  EXPECT_EQ(Ids(c), (std::vector<int>{2, 4, 3}));
  EXPECT_THROW(c.Items(3), EListError);
  EXPECT_THROW(c.Delete(-1), EListError);
}

TEST(RtlCollection, ItemsMoveBetweenCollections) {
  TCountedItem::Freed = 0;
  TCollection a(TCollection::ItemClassOf<TCountedItem>());
  TCollection b(TCollection::ItemClassOf<TCountedItem>());
  a.Add();
  TCollectionItem* moving = a.Add();
  b.Add();
  moving->SetCollection(&b);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(b.Count(), 2);
  EXPECT_EQ(moving->Collection(), &b);
  EXPECT_EQ(moving->Index(), 1);
  EXPECT_EQ(moving->ID(), 1);  // b's counter
  // Leaving a collection this way does not destroy the item; its index becomes -1.
  moving->SetCollection(nullptr);
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(moving->Index(), -1);
  delete moving;  // free items belong to the caller
  EXPECT_EQ(TCountedItem::Freed, 1);
  // Items of another class join by construction.
  new TCollectionItem(&a);
  EXPECT_EQ(a.Count(), 2);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  // Clear destroys two items, but the plain TCollectionItem is not counted, so the total rises by
  // one.
  EXPECT_EQ(TCountedItem::Freed, 2);
}

TEST(RtlCollection, UpdateNoticesAssignAndDestruction) {
  TCountedItem::Freed = 0;
  int notices = 0;
  {
    TCollection c(TCollection::ItemClassOf<TCountedItem>());
    // The lambda refers to notices, which is declared outside the block so that it outlives the
    // collection. A null item is expected for changes to the list as a whole.
    c.OnUpdate = [&](TCollection&, TCollectionItem* item) {
      EXPECT_EQ(item, nullptr);
      ++notices;
    };
    c.Add();
    EXPECT_EQ(notices, 1);
    c.BeginUpdate();
    c.Add();
    c.Add();
    c.Delete(0);
    EXPECT_EQ(notices, 1);
    // Three changes inside the update bracket are reported as one notice when it closes.
    c.EndUpdate();
    EXPECT_EQ(notices, 2);
    static_cast<TCountedItem*>(c[0])->Value = 7;
    static_cast<TCountedItem*>(c[1])->Value = 8;

    TCollection copy(TCollection::ItemClassOf<TCountedItem>());
    copy.Add();
    // Assign replaces the contents: the item already in copy is freed, the second so far, and two
    // new ones take their values through TCountedItem::Assign.
    copy.Assign(&c);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(static_cast<TCountedItem*>(copy[0])->Value, 7);
    EXPECT_EQ(static_cast<TCountedItem*>(copy[1])->Value, 8);
    EXPECT_EQ(TCountedItem::Freed, 2);
    c.Clear();
    // Clearing two items also gives a single notice.
    EXPECT_EQ(notices, 3);
    c.Add();
  }
  // 4 freed above, then copy's two items and c's one.
  EXPECT_EQ(TCountedItem::Freed, 7);
}
