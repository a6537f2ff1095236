/*
 * Exercises the binary archive format at two levels: the tagged fields passed between
 * TBinaryWriter and TBinaryReader, and the persistent objects and object lists built from them. In
 * most tests Written runs a lambda against a writer over a string stream, and the bytes are
 * compared as hex or fed, whole or damaged, to a reader or a list. Initialisers at namespace scope
 * register the test classes, so that loading a list can find them by name. Ownership needs care
 * throughout: Clear drops the pointers and Clean also frees the objects, so lists of stack objects
 * must end with Clear and loaded lists with Clean.
 */
#include "core/files/KVRPersistentClasses.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/files/KVRBytes.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

// Two archive classes: A holds an integer, B a string and a float.
class TTestA : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TTestA)
public:
  int32_t Value = 0;
  // The version goes first and the value second; ReadFromArchive must take them in the same order.
  void WriteToArchive(TVirtualWriter& W) const override {
    W.WriteInteger(0);
    W.WriteInteger(Value);
  }
  void ReadFromArchive(TVirtualReader& R) override {
    const int v = R.ReadInteger();
    // The version is checked before the value is read, so fields of an unknown layout are never
    // taken for a value.
    if (v != 0) RaiseUnknownArchiveVersion(v);
    Value = R.ReadInteger();
  }
};

// It writes no version number, so its archive form is just the string field followed by the float
// field.
class TTestB : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TTestB)
public:
  std::string Text;
  long double Number = 0;
  void WriteToArchive(TVirtualWriter& W) const override {
    W.WriteString(Text);
    W.WriteFloat(Number);
  }
  void ReadFromArchive(TVirtualReader& R) override {
    Text = R.ReadString();
    Number = R.ReadFloat();
  }
};

// A list class of its own: copies of it go through the archive.
class TTestList : public TPersistentObjectList {
  KVR_PERSISTENT_CLASS(TTestList)
};

// Not a TPersistentObject, so a list cannot store its contents and writes a token for the pointer
// instead.
class TPlain : public TObject {};



// The constant only gives the lambda a reason to run during static initialisation.
const bool GRegistered = [] {
  RegisterPersistentClass<TTestA>();
  RegisterPersistentClass<TTestB>();
  RegisterPersistentClass<TTestList>();
  return true;
}();

// The bytes are taken while the writer is still alive, so each field must have reached the stream
// by the time F returns.
std::string Written(const std::function<void(TBinaryWriter&)>& F) {
  TStringStream s;
  TBinaryWriter w(&s);
  F(w);
  return s.DataString();
}

std::string Hex(const std::string& B) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because a negative char would index before the digit table; 0xFF
  // gives 15 and 15, hence "FF".
  for (unsigned char c : B) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(BinaryArchive, IntegerAndStringForms) {
  // The values sit on both sides of each size limit. 127 fits a signed byte and takes one byte
  // after the tag; 128 does not, so it becomes tag 03 and the little-endian pair 80 00. -32769 is
  // the first negative value to need four bytes.
  struct Case {
    int32_t Value;
    const char* Bytes;
  } ints[] = {{0, "0200"},         {127, "027F"},     {-128, "0280"},         {128, "038000"},
              {-32768, "030080"}, {32767, "03FF7F"},  {-32769, "04FF7FFFFF"}, {INT32_MIN, "0400000080"}};
  for (const Case& c : ints) {
    EXPECT_EQ(Hex(Written([&](TBinaryWriter& w) { w.WriteInteger(c.Value); })), c.Bytes) << c.Value;
    TStringStream s(Written([&](TBinaryWriter& w) { w.WriteInteger(c.Value); }));
    TBinaryReader r(&s);
    EXPECT_EQ(r.ReadInteger(), c.Value);
  }
  EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteString(""); })), "0600");
  // 255 is the longest length that fits the one-byte form. One character more switches to tag 0C
  // with a four-byte length, where 256 is stored as 00 01 00 00.
  EXPECT_EQ(Written([](TBinaryWriter& w) { w.WriteString(std::string(255, 's')); }).substr(0, 2), "\x06\xFF");
  EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteString(std::string(256, 's')); }).substr(0, 5)), "0C00010000");
  // These four fields are bare tags with no data, so four calls give exactly four bytes.
  EXPECT_EQ(Hex(Written([](TBinaryWriter& w) {
              w.WriteBoolean(false);
              w.WriteBoolean(true);
              w.WriteListBegin();
              w.WriteListEnd();
            })),
            "08090100");
  // 1.0 as an 80-bit extended: mantissa 0x8000000000000000, exponent 0x3FFF.
  EXPECT_EQ(Hex(Written([](TBinaryWriter& w) { w.WriteFloat(1.0L); })), "050000000000000080FF3F");
}

TEST(BinaryArchive, RoundTripOfEveryFieldType) {
  const long double floats[] = {0.0L,
                                -0.0L,
                                1.5L,
                                0.1L,
                                -1e4000L,
                                LDBL_MIN / 4,  // subnormal
                                LDBL_MAX,
                                std::numeric_limits<long double>::infinity(),
                                static_cast<long double>(0.1f)};
  // The lengths straddle the change from the short to the long form, and 70000 also needs more
  // than 16 bits of length.
  const std::string strings[] = {"", "a", std::string(255, 'x'), std::string(256, 'y'), std::string(70000, 'z'),
                                 "\xC3\xA9t\xC3\xA9"};
  const int32_t ints[] = {0, -1, 127, 128, -129, 40000, -40000, INT32_MAX, INT32_MIN};
  const std::string bytes = Written([&](TBinaryWriter& w) {
    w.WriteListBegin();
    for (long double f : floats) w.WriteFloat(f);
    for (const auto& s : strings) w.WriteString(s);
    for (int32_t i : ints) w.WriteInteger(i);
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    // Raw bytes carry no tag or length; the reader has to ask for the same count at the same
    // place.
    w.Write("raw", 3);
    w.WriteListEnd();
  });
  TStringStream s(bytes);
  TBinaryReader r(&s);
  r.ReadListBegin();
  // EndOfList must only look ahead: the first float is still read in full after this call.
  EXPECT_FALSE(r.EndOfList());
  for (long double f : floats) {
    const long double g = r.ReadFloat();
    // Ten bytes are compared because an 80-bit extended fills only those and the rest of the
    // variable is padding. Comparing bytes also tells -0.0 from 0.0, which == would treat as
    // equal.
    EXPECT_EQ(std::memcmp(&f, &g, 10), 0) << static_cast<double>(f);
  }
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  {
    // NaN never equals itself, so it is tested with isnan, on a stream of its own that leaves the
    // position of the main reader alone.
    TStringStream ns(Written([&](TBinaryWriter& w) { w.WriteFloat(nan); }));
    TBinaryReader nr(&ns);
    EXPECT_TRUE(std::isnan(nr.ReadFloat()));
  }
  for (const auto& str : strings) EXPECT_EQ(r.ReadString(), str);
  for (int32_t i : ints) EXPECT_EQ(r.ReadInteger(), i);
  EXPECT_TRUE(r.ReadBoolean());
  EXPECT_FALSE(r.ReadBoolean());
  char raw[3];
  EXPECT_EQ(r.Read(raw, 3), 3);
  EXPECT_EQ(std::string(raw, 3), "raw");
  EXPECT_TRUE(r.EndOfList());
  r.ReadListEnd();
  // Equal position and size show that the reads consumed exactly what was written, list end
  // included.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(BinaryArchive, WideAndUtf8StringsAreRead) {
  // Tag 18: two UTF-16 units "é€"; tag 20: the UTF-8 bytes of "ü" and a code point above U+FFFF.
  const std::string wide = std::string("\x12\x02\x00\x00\x00\xE9\x00\xAC\x20", 9);
  const std::string utf8 = std::string("\x14\x06\x00\x00\x00\xC3\xBC\xF0\x9F\x98\x80", 11);
  // One character as a surrogate pair, so the stored count is 2 units. D83D and DE00 combine to
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes in UTF-8.
  const std::string surrogates = std::string("\x12\x02\x00\x00\x00\x3D\xD8\x00\xDE", 9);
  TStringStream s(wide + utf8 + surrogates);
  TBinaryReader r(&s);
  EXPECT_EQ(r.ReadString(), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(r.ReadString(), "\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(r.ReadString(), "\xF0\x9F\x98\x80");
}

TEST(BinaryArchive, DamagedInputIsRefused) {
  // Each row stops before the field is complete: no tag, too few data bytes, or a length larger
  // than what follows.
  struct Case {
    std::string Bytes;
    int Read;  // 0 integer, 1 string, 2 float, 3 boolean, 4 list begin
  } cases[] = {
      {"", 0},
      {"\x03\x01", 0},                          // a short integer
      {std::string("\x0C\xFF\xFF\xFF\x7F", 5), 1},  // a 2 GiB string in five bytes
      {std::string("\x0C\x00\x01\x00\x00xyz", 8), 1},
      {std::string("\x12\xFF\xFF\xFF\xFF", 5), 1},
      {std::string("\x14\x10\x00\x00\x00", 5), 1},
      {"\x06\x05""abc", 1},
      {"\x05\x00\x00\x00", 2},
      {"\x06", 1},
  };
  for (const Case& c : cases) {
    TStringStream s(c.Bytes);
    TBinaryReader r(&s);
    EXPECT_THROW(
        {
          switch (c.Read) {
            case 0: r.ReadInteger(); break;
            case 1: r.ReadString(); break;
            case 2: r.ReadFloat(); break;
            case 3: r.ReadBoolean(); break;
            default: r.ReadListBegin(); break;
          }
        },
        EReadError)
        << Hex(c.Bytes);
  }
  // This is a complete boolean field, so nothing is missing from the input; the error must come
  // from asking for the wrong type.
  TStringStream s(std::string("\x09", 1));
  TBinaryReader r(&s);
  try {
    r.ReadInteger();
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "TBinaryReader, read type error");
  }
}

TEST(ObjectList, ArchiveLayout) {
  TPersistentObjectList list;
  TTestA a1, a2;
  a1.Value = 5;
  a2.Value = 300;
  TTestB b;
  b.Text = "bee";
  b.Number = 2.0L;
  list.Add(nullptr);
  list.Add(&a1);
  list.Add(&a2);
  list.Add(&b);
  const std::string archive = list.SaveToString();
  const std::string expected = Written([&](TBinaryWriter& w) {
    w.WriteInteger(0);
    w.WriteListBegin();
    // A boolean false announces an item stored by token rather than by class, and nil is such an
    // item with token 0.
    w.WriteBoolean(false);
    w.WriteInteger(0);
    // A class is named in full at its first item; later items of that class give its index
    // instead.
    w.WriteString("TTestA");
    a1.WriteToArchive(w);
    w.WriteInteger(0);  // the class index of TTestA
    a2.WriteToArchive(w);
    w.WriteString("TTestB");
    b.WriteToArchive(w);
    w.WriteListEnd();
  });
  EXPECT_EQ(Hex(archive), Hex(expected));

  TPersistentObjectList back;
  back.LoadFromString(archive);
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back.GetItem(0), nullptr);
  EXPECT_EQ(dynamic_cast<TTestA*>(back.GetItem(1))->Value, 5);
  EXPECT_EQ(dynamic_cast<TTestA*>(back.GetItem(2))->Value, 300);
  EXPECT_EQ(dynamic_cast<TTestB*>(back.GetItem(3))->Text, "bee");
  EXPECT_EQ(dynamic_cast<TTestB*>(back.GetItem(3))->Number, 2.0L);
  // The loaded objects were created by the list and are freed here, while the items of the
  // original list live on the stack and are only dropped.
  back.Clean();
  list.Clear();
}

TEST(ObjectList, CopiesKeepOtherObjectsInProcess) {
  TTestList list;
  TPlain plain;
  list.Add(new TTestA());
  list.Add(&plain);
  std::unique_ptr<TPersistentObject> copy(list.CreateCopy());
  auto* c = dynamic_cast<TTestList*>(copy.get());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_NE(c->GetItem(0), list.GetItem(0));  // a deep copy through the archive
  EXPECT_TRUE(dynamic_cast<TTestA*>(c->GetItem(0)));
  EXPECT_EQ(c->GetItem(1), &plain);  // the same object, by its token
  // Each list has its own TTestA, deleted by hand here. The plain object is on the stack and in
  // both lists, so neither list may free its items.
  delete c->GetItem(0);
  delete list.GetItem(0);

  // A token that this process did not issue gives nil and a log line.
  kvrtest::TLogCapture log;
  const std::string foreign = Written([](TBinaryWriter& w) {
    w.WriteInteger(0);
    w.WriteListBegin();
    w.WriteBoolean(false);
    // The layout around the token is valid, so loading completes: the slot is kept as nil and the
    // count stays 1.
    w.WriteInteger(0x12345678);
    w.WriteListEnd();
  });
  TPersistentObjectList back;
  back.LoadFromString(foreign);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetItem(0), nullptr);
  EXPECT_TRUE(log.Contains("is not of this process"));

  // Plain lists share their pointers on Assign.
  TPersistentObjectList p1, p2;
  // An unusual growth step, so that finding 3 in the target shows that Assign carried the setting
  // over.
  p1.SetGrowthDelta(3);
  p1.Add(&plain);
  p2.Assign(&p1);
  EXPECT_EQ(p2.GetItem(0), &plain);
  EXPECT_EQ(p2.GrowthDelta(), 3);
  TTestA other;
  EXPECT_THROW(p2.Assign(&other), EConvertError);  // unrelated classes
}

TEST(ObjectList, DamagedArchives) {
  // Wraps the body in a correct version and list marks, leaving the body as the only thing that
  // can be wrong.
  auto archive = [](const std::function<void(TBinaryWriter&)>& Body) {
    return Written([&](TBinaryWriter& w) {
      w.WriteInteger(0);
      w.WriteListBegin();
      Body(w);
      w.WriteListEnd();
    });
  };
  TPersistentObjectList list;
  try {
    list.LoadFromString(Written([](TBinaryWriter& w) { w.WriteInteger(3); }));
    FAIL();
  } catch (const EFilerException& e) {
    EXPECT_EQ(e.Message(), "TPersistentObjectList: unknown archive version 3");
  }
  EXPECT_THROW(list.LoadFromString(archive([](TBinaryWriter& w) { w.WriteString("TNoSuchClass"); })), EClassNotFound);
  try {
    // An item starts with a class name, a class index or a boolean; a float tag is none of these.
    list.LoadFromString(archive([](TBinaryWriter& w) { w.WriteFloat(1); }));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Broken ObjectList archive");
  }
  EXPECT_THROW(list.LoadFromString(archive([](TBinaryWriter& w) { w.WriteInteger(4); })), Exception);  // no class 4
  // The items read before the damage stay in the list.
  const std::string partial = archive([](TBinaryWriter& w) {
    w.WriteString("TTestA");
    // These two integers are the fields of the TTestA itself, version 0 and value 9. The float
    // after them stands where the next item should begin.
    w.WriteInteger(0);
    w.WriteInteger(9);
    w.WriteFloat(0);
  });
  EXPECT_THROW(list.LoadFromString(partial), Exception);
  EXPECT_EQ(list.Count(), 1);
  // Every truncation of a good archive raises instead of reading past the end.
  TPersistentObjectList good;
  TTestB b;
  // 300 characters force the long string form, and adding the object twice makes the second item
  // use a class index, so the cuts fall inside those forms too.
  b.Text = std::string(300, 'q');
  good.Add(&b);
  good.Add(&b);
  const std::string bytes = good.SaveToString();
  good.Clear();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TPersistentObjectList l;
    EXPECT_THROW(l.LoadFromString(bytes.substr(0, cut)), EReadError) << cut;
    // A late cut may come after a complete first item, which the list keeps and which has to be
    // freed.
    l.Clean();
  }
  list.Clean();
}

// Objects that count how many of them are alive.
class TCounted : public TPersistentObject {
  KVR_PERSISTENT_CLASS(TCounted)
public:
  static inline int Alive = 0;
  TCounted() { ++Alive; }
  ~TCounted() override { --Alive; }
};
const bool GCountedRegistered = [] {
  RegisterPersistentClass<TCounted>();
  return true;
}();

// An archive of Depth object lists, each holding the next (the innermost one empty).
std::string NestedLists(int Depth) {
  return Written([&](TBinaryWriter& w) {
    for (int i = 0; i < Depth; ++i) {
      w.WriteInteger(0);
      w.WriteListBegin();
      // The name announces the next list as the only item of this one; the innermost list gets
      // none. Depth 2 writes 0, begin, name, 0, begin, end, end.
      if (i + 1 < Depth) w.WriteString("TPersistentObjectList");
    }
    for (int i = 0; i < Depth; ++i) w.WriteListEnd();
  });
}

TEST(ObjectList, NestingIsBounded) {
  struct TCase {
    int Depth;
    bool Loads;
  } cases[] = {{2, true}, {TPersistentObjectList::MaxArchiveNesting, true},
               {TPersistentObjectList::MaxArchiveNesting + 1, false}, {20000, false}};
  // The outermost list counts as level one: a depth equal to the limit loads and one more is
  // refused.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Depth);
    TPersistentObjectList list;
    if (c.Loads) {
      list.LoadFromString(NestedLists(c.Depth));
      // Walk down and free level by level.
      TPersistentObjectList* level = &list;
      int depth = 1;
      while (level->Count() == 1) {
        auto* inner = dynamic_cast<TPersistentObjectList*>(level->GetItem(0));
        ASSERT_TRUE(inner);
        // The inner pointer is already saved, so the list is emptied before deletion. Going level
        // by level avoids recursion, and the outermost list is on the stack and must not be
        // deleted.
        level->Clear();
        if (level != &list) delete level;
        level = inner;
        ++depth;
      }
      if (level != &list) delete level;
      EXPECT_EQ(depth, c.Depth);
    } else {
      EXPECT_THROW(list.LoadFromString(NestedLists(c.Depth)), EReadError);
      EXPECT_EQ(list.Count(), 0);
    }
  }
}

// A nested list that fails partway frees what it read, down through its own nested lists; the
// outermost list keeps what it read before the damage.
TEST(ObjectList, FailedNestedListFreesWhatItRead) {
  // TCounted writes no fields, so a whole item is just its name the first time and index 0 after
  // that.
  const auto counted = [](TBinaryWriter& w, bool first) {
    if (first) w.WriteString("TCounted"); else w.WriteInteger(0);
  };
  TPlain plain;
  const std::string damaged = Written([&](TBinaryWriter& w) {
    w.WriteInteger(0);
    w.WriteListBegin();
    counted(w, true);                         // kept by the outer list
    w.WriteString("TPersistentObjectList");  // the list that fails
    w.WriteInteger(0);
    w.WriteListBegin();
    counted(w, true);
    counted(w, false);
    w.WriteBoolean(false);
    // The token is valid and resolves to a stack object, so freeing it along with the failed list
    // would be an error.
    w.WriteInteger(ObjectArchiveToken(&plain));  // an object of this process: not freed
    w.WriteString("TPersistentObjectList");      // a complete list inside the failing one
    w.WriteInteger(0);
    w.WriteListBegin();
    w.WriteString("TCounted");
    w.WriteListEnd();
    w.WriteString("TNoSuchClass");  // the damage
  });
  TCounted::Alive = 0;
  TPersistentObjectList list;
  EXPECT_THROW(list.LoadFromString(damaged), EClassNotFound);
  ASSERT_EQ(list.Count(), 1);
  // Four counted objects are created: one in the outer list, two in the failing list and one in
  // the list inside that. Only the first may survive.
  EXPECT_EQ(TCounted::Alive, 1);
  // The same when the input simply ends inside the nested lists.
  for (size_t cut = damaged.size() - 14; cut > 20; cut -= 7) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(list.LoadFromString(damaged.substr(0, cut)), Exception);
    // On the first pass the list still held the object left by the load above, so a count of zero
    // shows that this one was freed as well.
    list.Clean();
    EXPECT_EQ(TCounted::Alive, 0);
  }
}

// Items that remove themselves from their list when freed, as paks do.
class TSelfRemoving : public TObject {
public:
  TSelfRemoving(TPersistentObjectList* L, int* Freed) : List(L), FreedCount(Freed) {}
  ~TSelfRemoving() override {
    // The list shrinks while it is freeing its items, so it must outlive them and cannot rely on a
    // count taken beforehand.
    List->Remove(this);
    ++*FreedCount;
  }
  // The counter lies outside the list, so it can still be read after the list itself is deleted.
  TPersistentObjectList* List;
  int* FreedCount;
};

TEST(ObjectList, Operations) {
  TPersistentObjectList l;
  TPlain o[6];
  EXPECT_EQ(l.Pop(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Add(&o[i]), i);
  // Four items already show a capacity of 16: storage grows in steps, not item by item.
  EXPECT_EQ(l.Capacity(), 16);
  l.Insert(1, &o[4]);  // 0 4 1 2 3
  // The target index is the position after removal: taking out item 0 leaves 4 1 2 3, and placing
  // it at index 3 gives 4 1 2 0 3.
  l.Move(0, 3);        // 4 1 2 0 3
  l.Exchange(0, 4);    // 3 1 2 0 4
  std::vector<TObject*> want = {&o[3], &o[1], &o[2], &o[0], &o[4]};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l.GetItem(i), want[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(l.Remove(&o[2]), 2);
  EXPECT_EQ(l.Remove(&o[5]), -1);
  EXPECT_EQ(l.IndexOf(&o[4]), 3);
  l.DeleteItems(1, 2);  // 3 4
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Last(), &o[4]);
  l.AddNils(3);
  l.Pack();
  EXPECT_EQ(l.Count(), 2);
  l.SetCount(4);
  EXPECT_EQ(l.GetItem(3), nullptr);
  // A capacity below the count cuts the list: of 3, 4, nil, nil only the first item remains.
  l.SetCapacity(1);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Pop(), &o[3]);
  l.AddNils(2);
  l.Pack();
  EXPECT_EQ(l.Count(), 0);
  l.Clear();
  EXPECT_EQ(l.Capacity(), 0);
  // With this switched off, Clear empties the list but keeps the 16 slots that the next Add
  // reserves.
  l.SetReleaseStorageOnClear(false);
  l.Add(&o[0]);
  l.Clear();
  EXPECT_EQ(l.Capacity(), 16);
  EXPECT_THROW(l.RaiseIndexError(), EListError);

  // Sorting integers held in objects.
  TTestA v[7];
  const int values[] = {5, 3, 9, 1, 5, 0, 7};
  TPersistentObjectList s;
  for (int i = 0; i < 7; ++i) {
    v[i].Value = values[i];
    s.Add(&v[i]);
  }
  // The sign of the difference gives the order; the values are small, so the subtraction cannot
  // overflow. The value 5 occurs twice, which is why the check below accepts equal neighbours.
  s.Sort([](TObject* a, TObject* b) {
    return static_cast<TTestA*>(a)->Value - static_cast<TTestA*>(b)->Value;
  });
  for (int i = 1; i < 7; ++i)
    EXPECT_LE(static_cast<TTestA*>(s.GetItem(i - 1))->Value, static_cast<TTestA*>(s.GetItem(i))->Value);

  // Freeing items that remove themselves.
  auto* owner = new TPersistentObjectList();
  int freed = 0;
  for (int i = 0; i < 5; ++i) owner->Add(new TSelfRemoving(owner, &freed));
  // Each destructor removes its item from the list, so no slots remain, unlike the plain items
  // further down, whose slots stay as nil.
  owner->FreeItems();
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(owner->Count(), 0);
  owner->Add(new TSelfRemoving(owner, &freed));
  // The items have to be freed before the list, because their destructors still call into it.
  FreeObjectListAndItems(owner);
  EXPECT_EQ(freed, 6);
  FreeObjectListAndItems(nullptr);

  // Plain items are freed and their slots left nil.
  TPersistentObjectList plain;
  plain.Add(new TTestA());
  plain.Add(new TTestA());
  plain.FreeItems();
  EXPECT_EQ(plain.Count(), 2);
  EXPECT_EQ(plain.GetItem(0), nullptr);
}

class TSigned : public TTestA {
  KVR_PERSISTENT_CLASS(TSigned)
public:
  // The signature stands as bare characters before the first field, so the archive text starts
  // with it directly.
  std::string ArchiveSignature() const override { return "SIG1"; }
};

TEST(PersistentObject, FilesAndSignatures) {
  TSigned a;
  a.Value = 77;
  const std::string s = a.SaveToString();
  EXPECT_EQ(s.substr(0, 4), "SIG1");
  TSigned b;
  b.LoadFromString(s);
  EXPECT_EQ(b.Value, 77);
  try {
    // The body is intact and only the signature differs, so the failure can come from nothing
    // else.
    b.LoadFromString("SIG2" + s.substr(4));
    FAIL();
  } catch (const EInvalidFileSignature& e) {
    EXPECT_EQ(e.Message(), "Invalid file signature");
  }
  std::unique_ptr<TPersistentObject> copy(a.CreateCopy());
  EXPECT_EQ(dynamic_cast<TSigned*>(copy.get())->Value, 77);
  try {
    b.LoadFromString("SIG1" + Written([](TBinaryWriter& w) { w.WriteInteger(2); }));
    FAIL();
  } catch (const EFilerException& e) {
    // The check sits in TTestA, yet the message names TSigned, the class of the object being
    // loaded.
    EXPECT_EQ(e.Message(), "TSigned: unknown archive version 2");
  }
}

}  // namespace
}  // namespace kvr
