#include "core/files/KVRStreamFields.h"

#include <gtest/gtest.h>

#include "core/rtl/RtlStream.h"

namespace kvr {
namespace {

std::string Int(int32_t V) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(V) >> (8 * i)) & 0xFF);
  return s;
}

TEST(StreamFields, StringsAndIntegers) {
  TStringStream s;
  WriteStreamString(&s, "");
  EXPECT_EQ(s.DataString(), std::string(4, '\0'));
  WriteStreamString(&s, "abc");
  WriteStreamInteger(&s, -2);
  WriteStreamWideString(&s, u"h\u00e9");
  EXPECT_EQ(s.DataString(), std::string(4, '\0') + Int(3) + "abc" + Int(-2) + Int(2) + std::string("h\0\xE9\0", 4));
  s.SetPosition(0);
  std::string t = "x";
  ReadStreamString(&s, t);
  EXPECT_EQ(t, "");
  ReadStreamString(&s, t);
  EXPECT_EQ(t, "abc");
  EXPECT_EQ(ReadStreamInteger(&s), -2);
  std::u16string w;
  ReadStreamWideString(&s, w);
  EXPECT_EQ(w, u"h\u00e9");
  EXPECT_EQ(ReadStreamInteger(&s), 0);  // at the end

  // No stream: nothing happens, neutral values.
  WriteStreamString(nullptr, "x");
  ReadStreamString(nullptr, t);
  EXPECT_EQ(t, "");
  EXPECT_EQ(ReadStreamInteger(nullptr), 0);
  SkipStreamBlock(nullptr);
  EXPECT_FALSE(MatchStreamTag(nullptr, "a", true));
  EXPECT_FALSE(SeekStreamTag(nullptr, "a"));
}

TEST(StreamFields, LengthsAreBoundedByWhatRemains) {
  struct Case {
    std::string Bytes;
    int64_t EndPosition;
  } cases[] = {
      {Int(0x7FFFFFFF) + "abc", 7},  // longer than the stream: empty, at the end
      {Int(-5) + "abc", 4},          // negative: empty, after the length
      {Int(4) + "abc", 7},
      {"\x01\x02", 2},               // no whole length
  };
  for (const Case& c : cases) {
    TStringStream s(c.Bytes);
    std::string t = "keep";
    ReadStreamString(&s, t);
    EXPECT_EQ(t, "");
    EXPECT_EQ(s.Position(), c.EndPosition);
    TStringStream ws(c.Bytes);
    std::u16string w = u"keep";
    ReadStreamWideString(&ws, w);
    EXPECT_EQ(w, u"");
  }
  TStringStream wide(Int(2) + "abc");  // two characters need four bytes
  std::u16string w;
  ReadStreamWideString(&wide, w);
  EXPECT_EQ(w, u"");

  TStringStream blocks(Int(3) + "abc" + Int(-8) + Int(100) + "xy");
  SkipStreamBlock(&blocks);
  EXPECT_EQ(blocks.Position(), 7);
  SkipStreamBlock(&blocks);  // negative: never backwards
  EXPECT_EQ(blocks.Position(), 11);
  SkipStreamBlock(&blocks);  // beyond the end: stops at the end
  EXPECT_EQ(blocks.Position(), blocks.Size());
}

TEST(StreamFields, Markers) {
  TStringStream s(Int(12) + "playersbegin" + "rest");
  EXPECT_TRUE(MatchStreamTag(&s, "PlayersBegin", false));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_FALSE(MatchStreamTag(&s, "PlayersEnd", true));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_TRUE(MatchStreamTag(&s, "PlayersBegin", true));
  EXPECT_EQ(s.Position(), 16);
  TStringStream shortLength(std::string("\x0C\x00", 2));
  EXPECT_FALSE(MatchStreamTag(&shortLength, "PlayersBegin", true));
  EXPECT_EQ(shortLength.Position(), 0);

  // A marker at an odd offset after arbitrary bytes, behind a same-length decoy.
  const std::string data = std::string("\x07\x01\x02", 3) + Int(10) + "PlayersXXX" + "zz" + Int(10) + "PlayersEnd" + "after";
  TStringStream m(data);
  EXPECT_TRUE(SeekStreamTag(&m, "playersend"));
  EXPECT_EQ(m.Position(), static_cast<int64_t>(data.size() - 5));
  EXPECT_FALSE(SeekStreamTag(&m, "PlayersEnd"));
  EXPECT_EQ(m.Position(), m.Size());
  TStringStream truncated(Int(10) + "Players");  // the marker's text runs past the end
  EXPECT_FALSE(SeekStreamTag(&truncated, "PlayersEnd"));
  EXPECT_EQ(truncated.Position(), truncated.Size());
}

// A stream that keeps its bytes to itself: the search reads them.
class TOpaqueStream : public TStream {
public:
  explicit TOpaqueStream(std::string Data) : FInner(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FInner.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }

private:
  TStringStream FInner;
};

// The search over bytes kept in memory ends where the search by reads ends, found or not.
TEST(StreamFields, TagSearchInMemoryEndsWhereTheSearchByReadsEnds) {
  const std::string tag = "GameObjectEnd";
  const std::string hit = Int(13) + "gameobjectEND";
  struct TCase {
    std::string Bytes;
    int64_t Start;
  } cases[] = {
      {hit, 0},
      {hit + "tail", 0},
      {"\x01\x02\x03" + hit, 0},
      {Int(13) + "GameObjectEnx" + hit + hit, 0},  // a decoy of the same length first
      {hit + "xx" + hit, 1},                          // starting inside the first one
      {Int(13) + "GameObject", 0},                    // the text runs past the end
      {"abc", 0},                                     // not even a whole length
      {"", 0},
      {hit, 17},                                      // starting at the end
      {hit, 40},                                      // starting beyond the end
      {std::string(3, '\0') + Int(13) + "GameObjectEn", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bytes.size() << " bytes from " << c.Start);
    TStringStream memory(c.Bytes);
    TOpaqueStream opaque(c.Bytes);
    memory.SetPosition(c.Start);
    opaque.SetPosition(c.Start);
    const bool found = SeekStreamTag(&opaque, tag);
    EXPECT_EQ(SeekStreamTag(&memory, tag), found);
    EXPECT_EQ(memory.Position(), opaque.Position());
  }
}

TEST(StreamFields, IntegerPacking) {
  EXPECT_EQ(MakeInt64(1, -1), 8589934591LL);
  EXPECT_EQ(MakeInt64(-1, 0), -4294967296LL);
  int32_t hi, lo;
  SplitInt64(8589934591LL, hi, lo);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(lo, -1);
  SplitInt64(-2, hi, lo);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(JoinWords(0x5678, 0x1234), 0x12345678);
  EXPECT_EQ(JoinWords(0, 0x8000), INT32_MIN);
  EXPECT_EQ(GetWordOf(0x12345678, 0), 0x5678);
  EXPECT_EQ(GetWordOf(0x12345678, 1), 0x1234);
  EXPECT_EQ(JoinBytes(0x34, 0x12), 0x1234);
  EXPECT_EQ(GetByteOf(0x1234, 0), 0x34);
  EXPECT_EQ(GetByteOf(0x1234, 1), 0x12);
  EXPECT_TRUE(IsDigitsOnly(""));
  EXPECT_TRUE(IsDigitsOnly("0123"));
  EXPECT_FALSE(IsDigitsOnly("12a"));
  EXPECT_FALSE(IsDigitsOnly("-1"));
}

}  // namespace
}  // namespace kvr
