/*
 * Checks the tagged binary format that TWriter produces and TReader consumes: a tag byte, then a
 * little-endian value or a length and its bytes. Some tests compare written bytes with literal
 * ones, some read hand-made or damaged bytes, and others send objects and nested collections both
 * ways. Data passes through a memory stream, mostly with a 64-byte buffer so that longer data
 * crosses buffer ends. Writers and readers are scoped, because the stream's contents and position
 * can be relied on only after they are destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/rtl/RtlCollection.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

using namespace kvr;

namespace {

using Bytes = std::vector<uint8_t>;

// The inner scope matters: bytes may still sit in the writer's buffer until it is destroyed, so
// the stream is copied only afterwards.
Bytes Written(const std::function<void(TWriter&)>& write) {
  TMemoryStream s;
  {
    TWriter w(s, 64);
    write(w);
  }
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// A reader over the given bytes that must consume all of them.
void ReadAllOf(const Bytes& bytes, const std::function<void(TReader&)>& read) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  {
    // The reader has to be gone before the position is compared, since it may have read ahead of
    // what it consumed.
    TReader r(s, 64);
    read(r);
  }
  EXPECT_EQ(s.Position(), s.Size());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Bare characters, with no tag or length; a caller puts those in front, as in {0x07, 0x08} before
// the eight letters of "alClient".
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sample object with two tagged properties and one binary one. DefineProperties serves both
// directions, and its order of calls is the order in the stream. Label is stored only when it is
// not empty. The coordinates are copied as raw floats, so the read and write callbacks must keep
// the same order and sizes.
class TPoint3 : public TPersistent {
public:
  float X = 0, Y = 0, Z = 0;
  std::string Label;
  int Count = 0;
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty("Label", [this](TReader& r) { Label = r.ReadString(); },
                         [this](TWriter& w) { w.WriteString(Label); }, !Label.empty());
    filer.DefineProperty("Count", [this](TReader& r) { Count = r.ReadInteger(); },
                         [this](TWriter& w) { w.WriteInteger(Count); }, true);
    filer.DefineBinaryProperty(
        "Coordinates",
        [this](TStream& s) {
          s.ReadBuffer(&X, 4);
          s.ReadBuffer(&Y, 4);
          s.ReadBuffer(&Z, 4);
        },
        [this](TStream& s) {
          s.WriteBuffer(&X, 4);
          s.WriteBuffer(&Y, 4);
          s.WriteBuffer(&Z, 4);
        },
        true);
  }
};

// An item with a collection of its own kind, which allows trees. The casts in WriteNamed and
// ReadNamed hold only while each collection passed to them creates TNamedItem.
class TNamedItem : public TCollectionItem {
public:
  explicit TNamedItem(TCollection* c) : TCollectionItem(c) {}
  std::string Name;
  int Value = 0;
  TCollection Children{TCollection::ItemClassOf<TNamedItem>()};
};

// Writes name and value pairs but no list end; closing an item is left to WriteCollection, which
// also calls this again for children. An empty Children is left out, so its absence reads back as
// an empty collection.
void WriteNamed(TWriter& w, TCollectionItem& item) {
  auto& n = static_cast<TNamedItem&>(item);
  w.WritePropName("Name");
  w.WriteString(n.Name);
  w.WritePropName("Value");
  w.WriteInteger(n.Value);
  if (n.Children.Count() > 0) {
    w.WritePropName("Children");
    w.WriteCollection(n.Children, WriteNamed);
  }
}

void ReadNamed(TReader& r, TCollectionItem& item) {
  auto& n = static_cast<TNamedItem&>(item);
  // EndOfList only looks at the end mark and leaves it for ReadCollection. An unknown property has
  // its value skipped, so the next read stands on a name again.
  while (!r.EndOfList()) {
    const std::string prop = r.ReadPropName();
    if (prop == "Name") n.Name = r.ReadString();
    else if (prop == "Value") n.Value = r.ReadInteger();
    else if (prop == "Children") r.ReadCollection(n.Children, ReadNamed);
    else r.SkipValue();
  }
}

}  // namespace

TEST(RtlComponentStream, GoldenBytesOfEveryTag) {
  // Integers take the smallest tag that holds them, even from an int64_t: 127 fits tag 0x02, 128
  // needs 0x03, 32768 needs 0x04, and 2^32 needs 0x13. Negative values are two's complement, so
  // -129 is 0xFF7F, stored as 7F FF.
  struct Case { const char* what; std::function<void(TWriter&)> write; Bytes bytes; };
  // The two lengths lie on either side of the one-byte limit: 255 is the length byte 0xFF, while
  // 256 needs the long form with four length bytes, 00 01 00 00.
  const std::string s255(255, 'x'), s256(256, 'y');
  const Case cases[] = {
      {"null", [](TWriter& w) { w.WriteListEnd(); }, {0x00}},
      {"list", [](TWriter& w) { w.WriteListBegin(); }, {0x01}},
      {"int8 0", [](TWriter& w) { w.WriteInteger(0); }, {0x02, 0x00}},
      {"int8 127", [](TWriter& w) { w.WriteInteger(127); }, {0x02, 0x7F}},
      {"int8 -128", [](TWriter& w) { w.WriteInteger(-128); }, {0x02, 0x80}},
      {"int16 128", [](TWriter& w) { w.WriteInteger(128); }, {0x03, 0x80, 0x00}},
      {"int16 -129", [](TWriter& w) { w.WriteInteger(-129); }, {0x03, 0x7F, 0xFF}},
      {"int16 32767", [](TWriter& w) { w.WriteInteger(32767); }, {0x03, 0xFF, 0x7F}},
      {"int32 32768", [](TWriter& w) { w.WriteInteger(32768); }, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {"int32 -32769", [](TWriter& w) { w.WriteInteger(-32769); }, {0x04, 0xFF, 0x7F, 0xFF, 0xFF}},
      {"int64 small", [](TWriter& w) { w.WriteInteger(int64_t{-1}); }, {0x02, 0xFF}},
      {"int64 2^32", [](TWriter& w) { w.WriteInteger(int64_t{1} << 32); },
       {0x13, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      // 1.0: mantissa 0x8000000000000000, exponent 0x3FFF.
      {"extended 1", [](TWriter& w) { w.WriteFloat(1.0L); },
       {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x3F}},
      // -2.5 = -1.25 * 2^1: mantissa 0xA000000000000000, exponent 0x4000 with the sign bit.
      {"extended -2.5", [](TWriter& w) { w.WriteFloat(-2.5L); },
       {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0xC0}},
      {"extended 0", [](TWriter& w) { w.WriteFloat(0.0L); }, {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"string", [](TWriter& w) { w.WriteString("ab"); }, {0x06, 0x02, 'a', 'b'}},
      {"string 255", [&](TWriter& w) { w.WriteString(s255); }, Cat({{0x06, 0xFF}, Str(s255)})},
      {"long string 256", [&](TWriter& w) { w.WriteString(s256); }, Cat({{0x0C, 0x00, 0x01, 0x00, 0x00}, Str(s256)})},
      {"ident", [](TWriter& w) { w.WriteIdent("alClient"); }, Cat({{0x07, 0x08}, Str("alClient")})},
      {"false", [](TWriter& w) { w.WriteBoolean(false); }, {0x08}},
      {"true", [](TWriter& w) { w.WriteBoolean(true); }, {0x09}},
      {"ident true", [](TWriter& w) { w.WriteIdent("TRUE"); }, {0x09}},
      {"binary", [](TWriter& w) { w.WriteBinary("xyz", 3); }, {0x0A, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z'}},
      {"set", [](TWriter& w) { w.WriteSet({"a", "bc"}); }, {0x0B, 0x01, 'a', 0x02, 'b', 'c', 0x00}},
      {"nil", [](TWriter& w) { w.WriteIdent("nil"); }, {0x0D}},
      {"single 1.5", [](TWriter& w) { w.WriteSingle(1.5f); }, {0x0F, 0x00, 0x00, 0xC0, 0x3F}},
      {"currency 1.5", [](TWriter& w) { w.WriteCurrency(15000); }, {0x10, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"date 2.5", [](TWriter& w) { w.WriteDate(2.5); }, {0x11, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"prop name", [](TWriter& w) { w.WritePropName("Tag"); }, {0x03, 'T', 'a', 'g'}},
  };
  // A property name has no tag, only its length: the 0x03 before "Tag" equals the int16 tag, so a
  // reader must know from its place that a name comes next.
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.bytes) << c.what;
}

TEST(RtlComponentStream, ReaderAcceptsEveryStringTagAndSignExtends) {
  ReadAllOf({0x02, 0xFF, 0x03, 0x00, 0x80, 0x04, 0x00, 0x00, 0x00, 0x80, 0x13, 0, 0, 0, 0, 0, 0, 0, 0x80},
            [](TReader& r) {
              EXPECT_EQ(r.ReadInteger(), -1);
              EXPECT_EQ(r.ReadInteger(), -32768);
              EXPECT_EQ(r.ReadInteger(), std::numeric_limits<int32_t>::min());
              EXPECT_EQ(r.ReadInt64(), std::numeric_limits<int64_t>::min());
            });
  // The length after 0x12 counts 16-bit units, and the text comes back as UTF-8: 'a' and 0x00E9
  // become three bytes. The length after 0x14 counts bytes that are UTF-8 already.
  ReadAllOf({0x06, 0x01, 'a', 0x0C, 0x02, 0, 0, 0, 'b', 'c', 0x12, 0x02, 0, 0, 0, 'a', 0x00, 0xE9, 0x00, 0x14, 0x02,
             0, 0, 0, 0xC3, 0xA9},
            [](TReader& r) {
              EXPECT_EQ(r.ReadString(), "a");
              EXPECT_EQ(r.ReadString(), "bc");
              EXPECT_EQ(r.ReadString(), "a\xc3\xa9");
              EXPECT_EQ(r.ReadString(), "\xc3\xa9");
            });
  // Floats take integers too; identifiers take the word tags.
  ReadAllOf({0x02, 0x05, 0x03, 0x00, 0x01, 0x07, 0x02, 'o', 'k', 0x08, 0x09, 0x0D, 0x00}, [](TReader& r) {
    EXPECT_EQ(r.ReadFloat(), 5.0L);
    EXPECT_EQ(r.ReadSingle(), 256.0f);
    EXPECT_EQ(r.ReadIdent(), "ok");
    EXPECT_EQ(r.ReadIdent(), "False");
    EXPECT_EQ(r.ReadIdent(), "True");
    EXPECT_EQ(r.ReadIdent(), "nil");
    EXPECT_EQ(r.ReadIdent(), "Null");
  });
}

TEST(RtlComponentStream, ExtendedValuesRoundTripBitExactly) {
  const long double values[] = {0.0L, -0.0L, 1.0L, 0.1L, -1e4000L, 3.36210314311209350626e-4932L /* min normal */,
                                std::numeric_limits<long double>::denorm_min(),
                                std::numeric_limits<long double>::max(),
                                std::numeric_limits<long double>::infinity()};
  for (long double v : values) {
    uint8_t b[10];
    ExtendedToBytes(v, b);
    const long double back = BytesToExtended(b);
    // Bytes are compared because == would take -0.0 for 0.0. Only ten are, as the value fills ten
    // bytes and the rest of a long double is padding.
    EXPECT_EQ(std::memcmp(&back, &v, 10), 0) << static_cast<double>(v);
  }
  uint8_t nan[10];
  ExtendedToBytes(std::numeric_limits<long double>::quiet_NaN(), nan);
  EXPECT_TRUE(std::isnan(BytesToExtended(nan)));
}

TEST(RtlComponentStream, RawBytesPeekingAndPositions) {
  TMemoryStream s;
  {
    TWriter w(s, 64);
    w.WriteInteger(7);
    w.Write("RAW", 3);
    w.WriteListBegin();
    w.WriteString("x");
    w.WriteListEnd();
    // Two bytes for the integer, three raw ones without a tag, one for the list start, three for
    // the string (tag, length, 'x') and one for the list end. The position counts bytes not yet
    // flushed.
    EXPECT_EQ(w.Position(), 2 + 3 + 1 + 3 + 1);
  }
  EXPECT_EQ(s.Size(), 10);
  s.SetPosition(0);
  {
    TReader r(s, 64);
    EXPECT_EQ(r.NextValue(), vaInt8);
    EXPECT_EQ(r.ReadInteger(), 7);
    char raw[3];
    r.Read(raw, 3);
    EXPECT_EQ(std::string(raw, 3), "RAW");
    r.ReadListBegin();
    EXPECT_FALSE(r.EndOfList());
    EXPECT_EQ(r.ReadString(), "x");
    EXPECT_TRUE(r.EndOfList());
    // Nine, not ten: EndOfList saw the closing zero without consuming it.
    EXPECT_EQ(r.Position(), 9);
  }
  // The reader gives back what it read ahead: the stream stands after the last consumed byte.
  EXPECT_EQ(s.Position(), 9);
}

TEST(RtlComponentStream, PropertyListsWithBinaryProperties) {
  TPoint3 p;
  p.X = 1;
  p.Y = -2;
  p.Z = 0.5f;
  p.Count = 300;
  const Bytes bytes = Written([&](TWriter& w) { w.WriteProperties(p); });
  // The list has no start tag, just a closing zero. 300 is 0x012C, stored as 2C 01. The 0x0B is
  // the length of "Coordinates", not a set tag, and 0x0C is the size of three 4-byte floats.
  const Bytes expected = Cat({{0x05}, Str("Count"), {0x03, 0x2C, 0x01}, {0x0B}, Str("Coordinates"),
                              {0x0A, 0x0C, 0, 0, 0},
                              {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}, {0x00}});
  EXPECT_EQ(bytes, expected);  // Label is empty: not stored

  TPoint3 q;
  // The stream holds no Label, so reading must leave this value alone.
  q.Label = "kept";
  ReadAllOf(bytes, [&](TReader& r) { r.ReadProperties(q); });
  EXPECT_EQ(q.X, 1);
  EXPECT_EQ(q.Y, -2);
  EXPECT_EQ(q.Z, 0.5f);
  EXPECT_EQ(q.Count, 300);
  EXPECT_EQ(q.Label, "kept");

  // An unknown property is an error.
  const Bytes unknown = Cat({{0x04}, Str("Nope"), {0x02, 0x01, 0x00}});
  TMemoryStream s;
  s.WriteBuffer(unknown.data(), static_cast<int64_t>(unknown.size()));
  s.SetPosition(0);
  TReader r(s);
  try {
    r.ReadProperties(q);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Property Nope does not exist");
  }
}

TEST(RtlComponentStream, NestedListsAndCollectionsRoundTrip) {
  TCollection root(TCollection::ItemClassOf<TNamedItem>());
  auto* a = static_cast<TNamedItem*>(root.Add());
  a->Name = "a";
  a->Value = -5;
  auto* a1 = static_cast<TNamedItem*>(a->Children.Add());
  // Too long for a one-byte length and for the 64-byte buffer, so this name uses the long form and
  // spans several buffer loads.
  a1->Name = std::string(300, 'z');
  a1->Value = 70000;
  auto* b = static_cast<TNamedItem*>(root.Add());
  b->Name = "b";

  TMemoryStream s;
  {
    TWriter w(s, 64);  // small buffer: many flushes
    w.WriteListBegin();
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteString("deep");
    w.WriteListEnd();
    w.WriteListEnd();
    w.WriteCollection(root, WriteNamed);
    w.WriteBoolean(true);
  }
  s.SetPosition(0);
  TCollection copy(TCollection::ItemClassOf<TNamedItem>());
  copy.Add();  // replaced on reading
  {
    TReader r(s, 64);
    r.ReadListBegin();
    EXPECT_EQ(r.ReadInteger(), 1);
    r.ReadListBegin();
    EXPECT_EQ(r.ReadString(), "deep");
    r.ReadListEnd();
    r.ReadListEnd();
    r.ReadCollection(copy, ReadNamed);
    EXPECT_TRUE(r.ReadBoolean());
  }
  EXPECT_EQ(s.Position(), s.Size());
  ASSERT_EQ(copy.Count(), 2);
  auto* ca = static_cast<TNamedItem*>(copy[0]);
  EXPECT_EQ(ca->Name, "a");
  EXPECT_EQ(ca->Value, -5);
  ASSERT_EQ(ca->Children.Count(), 1);
  EXPECT_EQ(static_cast<TNamedItem*>(ca->Children[0])->Name, std::string(300, 'z'));
  EXPECT_EQ(static_cast<TNamedItem*>(ca->Children[0])->Value, 70000);
  EXPECT_EQ(static_cast<TNamedItem*>(copy[1])->Name, "b");

  // SkipValue passes over the whole structure.
  s.SetPosition(0);
  {
    TReader r(s, 64);
    // The first skip takes the outer list together with the one inside it, the second the whole
    // collection. Reading the boolean then proves that both stopped at the right byte.
    r.SkipValue();
    r.SkipValue();
    EXPECT_TRUE(r.ReadBoolean());
  }
}

TEST(RtlComponentStream, DamagedInputFailsCleanly) {
  struct Case { const char* what; Bytes bytes; std::function<void(TReader&)> read; };
  // Each entry must end in EReadError, including lengths that the data cannot back: 0x7FFFFFFF
  // with one byte present, or 0xFFFFFFFF, which is -1. The wide length 0x40000000 doubles to
  // 0x80000000 bytes, past the signed 32-bit range. A zero under the int64 tag is still refused by
  // ReadInteger, which goes by the tag and not the value.
  const Case cases[] = {
      {"empty", {}, [](TReader& r) { r.ReadInteger(); }},
      {"wrong tag", {0x06, 0x00}, [](TReader& r) { r.ReadInteger(); }},
      {"short int32", {0x04, 0x01, 0x02}, [](TReader& r) { r.ReadInteger(); }},
      {"int64 as int", {0x13, 0, 0, 0, 0, 0, 0, 0, 0}, [](TReader& r) { r.ReadInteger(); }},
      {"short string", {0x06, 0x05, 'a'}, [](TReader& r) { r.ReadString(); }},
      {"huge long string", {0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, [](TReader& r) { r.ReadString(); }},
      {"negative length", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, [](TReader& r) { r.ReadBinary(); }},
      {"huge wide string", {0x12, 0x00, 0x00, 0x00, 0x40, 'a', 0}, [](TReader& r) { r.ReadString(); }},
      {"unknown tag", {0x15}, [](TReader& r) { r.SkipValue(); }},
      {"unterminated list", {0x01, 0x02, 0x01}, [](TReader& r) { r.SkipValue(); }},
      {"list end expected", {0x01}, [](TReader& r) { r.ReadListEnd(); }},
      {"boolean", {0x02, 0x01}, [](TReader& r) { r.ReadBoolean(); }},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!c.bytes.empty()) s.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    s.SetPosition(0);
    TReader r(s);
    EXPECT_THROW(c.read(r), EReadError) << c.what;
  }
  // Nesting deeper than the reader follows.
  Bytes deep(10000, 0x01);
  TMemoryStream s;
  s.WriteBuffer(deep.data(), static_cast<int64_t>(deep.size()));
  s.SetPosition(0);
  TReader r(s);
  try {
    // Each 0x01 opens another list and none is closed. Running out of data raises EReadError too,
    // so the message is checked as well as the type.
    r.SkipValue();
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Invalid property value");
  }
}
