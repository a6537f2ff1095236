/*
 * Exercises a streamable item collection from saving and loading through lookup, reordering,
 * removal, add rules and copying. Small item classes declared here stand for the kinds the
 * collection must tell apart: one with data, a plain one, a unique one with a descendant, and one
 * that refuses to be added. The fixture registers TA and TB around each test because loading finds
 * classes by name; the other classes are only added by class reference and need no registration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "render/scene/KVRCollection.h"

namespace kvrtest {

using kvr::TKVRCollection;
using kvr::TKVRCollectionItem;

class TA : public TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Alpha"; }
  int Value = 0;
  // The inherited part goes first and Value last; ReadFromFiler must take them in the same order
  // or each later item is read from the wrong place.
  void WriteToFiler(kvr::TWriter& w) override {
    TKVRCollectionItem::WriteToFiler(w);
    w.WriteInteger(int32_t{Value});
  }
  void ReadFromFiler(kvr::TReader& r) override {
    TKVRCollectionItem::ReadFromFiler(r);
    Value = r.ReadInteger();
  }
  // The cast gives null for a null source or an item of another class, and Value then stays as it
  // was.
  void Assign(const kvr::TPersistent* s) override {
    TKVRCollectionItem::Assign(s);
    if (auto* a = dynamic_cast<const TA*>(s)) Value = a->Value;
  }
};
class TB : public TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Beta"; }
};
// A unique class (like the movement behaviour) and one derived from it.
class TUnique : public TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Movement"; }
  // TDerivedUnique declares no version of its own, so a lookup through that class finds this one
  // and it is unique as well.
  static bool IsUniqueItem() { return true; }
};
class TDerivedUnique : public TUnique {
public:
  using TUnique::TUnique;
  static std::string ClassCaption() { return "Movement 2"; }
};
class TNotHere : public TKVRCollectionItem {
public:
  using TKVRCollectionItem::TKVRCollectionItem;
  static std::string ClassCaption() { return "Never"; }
  static bool CanBeAddedTo(const TKVRCollection*) { return false; }
};

class TCountingCollection : public TKVRCollection {
public:
  using TKVRCollection::TKVRCollection;
  std::vector<std::string> Removed;

protected:
  // Names are stored rather than item pointers, so the record stays usable after the items are
  // freed.
  void ItemRemoving(TKVRCollectionItem* item) override { Removed.push_back(item->Name()); }
};

const kvr::TKVRCollectionItemClass* A() { return kvr::KVRItemClassOf<TA>(); }
const kvr::TKVRCollectionItemClass* B() { return kvr::KVRItemClassOf<TB>(); }

class Collections : public ::testing::Test {
protected:
  void SetUp() override {
    kvr::RegisterKVRCollectionItemClass(A());
    kvr::RegisterKVRCollectionItemClass(B());
    // The second registration of A makes each test run with a repeated class; lookups must still
    // return the one A().
    kvr::RegisterKVRCollectionItemClass(A());
  }
  void TearDown() override {
    kvr::UnregisterKVRCollectionItemClass(A());
    // RegistryFindsWithoutRegardToCase has already removed B by this point, so unregistering an
    // absent class has to be harmless.
    kvr::UnregisterKVRCollectionItemClass(B());
  }
  static std::vector<uint8_t> Bytes(const kvr::TMemoryStream& s) {
    const auto v = s.View();
    return std::vector<uint8_t>(v.begin(), v.end());
  }
};

TEST_F(Collections, WrittenByClassNameThenNumber) {
  TKVRCollection c(nullptr);
  auto* a1 = static_cast<TA*>(c.AddItem(A()));
  auto* a2 = static_cast<TA*>(c.AddItem(A()));
  c.AddItem(B());
  EXPECT_EQ(a1->Name(), "Alpha");
  EXPECT_EQ(a2->Name(), "Alpha") << "two items of one class share the caption";
  a1->Value = 5;
  a2->SetName("Second");
  a2->Value = 300;

  kvr::TMemoryStream stream;
  {
    // The inner block ends the writer's life before the bytes are compared, so the check does not
    // depend on when a writer passes its data on.
    kvr::TWriter w(stream);
    c.WriteItems(w);
  }
  // Each value has a leading kind byte: 2 for a one-byte integer, 3 for a two-byte one with the
  // low byte first (300 is 0x012C, so 0x2C, 0x01), 6 for text with a length byte. Changing any of
  // this breaks data already saved.
  const std::vector<uint8_t> expected = {
      2, 3,                                  // count 3
      6, 2, 'T', 'A',                        // first A: its class name
      2, 0, 6, 5, 'A', 'l', 'p', 'h', 'a', 2, 5,  // version 0, name, value 5
      2, 0,                                  // second A: class number 0
      2, 0, 6, 6, 'S', 'e', 'c', 'o', 'n', 'd', 3, 0x2C, 0x01,  // value 300 as a 16-bit integer
      6, 2, 'T', 'B',                        // B: its class name
      2, 0, 6, 4, 'B', 'e', 't', 'a'};
  EXPECT_EQ(Bytes(stream), expected);

  stream.SetPosition(0);
  TKVRCollection back(nullptr);
  back.AddItem(B());  // cleared by the read
  kvr::TReader r(stream);
  back.ReadItems(r);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_NE(dynamic_cast<TA*>(back.GetItems(0)), nullptr);
  EXPECT_EQ(static_cast<TA*>(back.GetItems(1))->Value, 300);
  EXPECT_EQ(back.GetItems(1)->Name(), "Second");
  EXPECT_NE(dynamic_cast<TB*>(back.GetItems(2)), nullptr);
}

TEST_F(Collections, UnknownClassesFailTheLoadCleanly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  };
  // The second case names TB, which becomes number 0, then asks for number 1. In the third, the
  // byte 0xFF is read as the signed value -1. The last breaks off inside its second item, after
  // the kind byte of the version.
  const Case cases[] = {
      {"unregistered name", {2, 1, 6, 2, 'T', 'Z', 2, 0, 6, 0}},
      {"number never given", {2, 2, 6, 2, 'T', 'B', 2, 0, 6, 0, 2, 1, 2, 0, 6, 0}},
      {"negative count", {2, static_cast<uint8_t>(-1)}},
      {"data cut short", {2, 2, 6, 2, 'T', 'B', 2, 0, 6, 0, 2, 0, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kvr::TMemoryStream stream;
    stream.WriteBuffer(k.data.data(), static_cast<int64_t>(k.data.size()));
    stream.SetPosition(0);
    TKVRCollection c(nullptr);
    kvr::TReader r(stream);
    EXPECT_THROW(c.ReadItems(r), kvr::EReadError);
    // No case holds more than one complete item, so the one being read when the error came must
    // not stay as an extra.
    EXPECT_LE(c.Count(), 1);
  }
}

TEST_F(Collections, RegistryFindsWithoutRegardToCase) {
  EXPECT_EQ(kvr::FindKVRCollectionItemClass("ta"), A());
  EXPECT_EQ(kvr::FindKVRCollectionItemClass("TB"), B());
  EXPECT_EQ(kvr::FindKVRCollectionItemClass("TC"), nullptr);
  kvr::UnregisterKVRCollectionItemClass(B());
  EXPECT_EQ(kvr::FindKVRCollectionItemClass("TB"), nullptr);
}

TEST_F(Collections, IndexNamesAndClasses) {
  TCountingCollection c(nullptr);
  auto* a = c.AddItem(A());
  auto* b = c.AddItem(B());
  auto* u = c.AddItem(kvr::KVRItemClassOf<TDerivedUnique>());
  EXPECT_EQ(c.IndexOfClass(kvr::KVRItemClassOf<TUnique>()), 2) << "derived classes count";
  EXPECT_EQ(c.GetByClass(B()), b);
  EXPECT_EQ(c.IndexOfName("BETA"), 1);
  // Name and class must match on the same item: "beta" exists, but it is a TB.
  EXPECT_EQ(c.IndexOfNameAndClass("beta", A()), -1);
  EXPECT_EQ(c.IndexOfNameAndClass("movement 2", kvr::KVRItemClassOf<TUnique>()), 2);
  EXPECT_EQ(c.GetOrCreateItem(A()), a);
  EXPECT_EQ(u->GetNamePath(), "TCountingCollection[2]");  // the collection's class name without an owner

  // The order goes from a, b, u to b, u, a, so the Delete(0) below removes b.
  a->SetIndex(10);
  EXPECT_EQ(a->GetIndex(), 2) << "beyond the end: the last place";
  EXPECT_EQ(c.GetItems(0), b);
  EXPECT_THROW(c.GetItems(3), kvr::EListError);
  EXPECT_THROW(c.GetItems(-1), kvr::EListError);

  c.Delete(0);
  EXPECT_EQ(c.Removed, (std::vector<std::string>{"Beta"}));
  EXPECT_EQ(c.Count(), 2);
  // The order is now u, a; once u has dropped out, a moves to place 0.
  delete u;  // freed directly: leaves by itself
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.GetItems(0), a);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  // Three items have gone but two names are recorded: "Beta" from Delete, and one more from the
  // direct delete and Clear together.
  EXPECT_EQ(c.Removed.size(), 2u);
}

TEST_F(Collections, UniqueClassesAndRefusingClasses) {
  const auto* unique = kvr::KVRItemClassOf<TUnique>();
  const auto* derived = kvr::KVRItemClassOf<TDerivedUnique>();
  TKVRCollection c(nullptr);
  EXPECT_TRUE(c.CanAddClass(unique));
  // The collection is still empty here, so the refusal can only come from the class's own
  // CanBeAddedTo.
  EXPECT_FALSE(c.CanAddClass(kvr::KVRItemClassOf<TNotHere>()));
  c.AddItem(unique);
  EXPECT_FALSE(c.CanAddClass(unique));
  EXPECT_FALSE(c.CanAddClass(derived)) << "derived from a unique class that is present";
  EXPECT_TRUE(c.CanAddClass(A()));

  // The reverse of the case above: the derived item is present and the base class is asked for.
  TKVRCollection d(nullptr);
  d.AddItem(derived);
  EXPECT_FALSE(d.CanAddClass(unique)) << "an item of a derived class counts";
  EXPECT_TRUE(d.CanAddClass(B()));
}

TEST_F(Collections, AssignCopiesClassesAndNames) {
  TKVRCollection src(nullptr), dst(nullptr);
  static_cast<TA*>(src.AddItem(A()))->Value = 9;
  src.AddItem(B())->SetName("b!");
  // This item must be replaced, not kept: the count after Assign is 2, not 3.
  dst.AddItem(A());
  dst.Assign(&src);
  ASSERT_EQ(dst.Count(), 2);
  EXPECT_EQ(static_cast<TA*>(dst.GetItems(0))->Value, 9);
  EXPECT_EQ(dst.GetItems(1)->Name(), "b!");
  EXPECT_NE(dynamic_cast<TB*>(dst.GetItems(1)), nullptr);
  dst.Assign(nullptr);
  EXPECT_EQ(dst.Count(), 0);
}

}  // namespace kvrtest
