#include "core/files/KVRBoundedReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/files/KVRBytes.h"
#include "core/files/KVRUnpackedBytes.h"
#include "core/rtl/RtlComponentStream.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

namespace kvr {
namespace {

// One record holding every field kind, and the reads that take it apart.
std::string Record() {
  std::string s;
  PutLE(s, 0xA5, 1);
  PutLE(s, 0xBEEF, 2);
  PutLE(s, 0xDEADBEEF, 4);
  PutLE(s, 0x0123456789ABCDEFull, 8);
  PutLE(s, static_cast<uint8_t>(-3), 1);
  PutLE(s, static_cast<uint16_t>(-300), 2);
  PutLE(s, static_cast<uint32_t>(-70000), 4);
  PutLE(s, static_cast<uint64_t>(-5000000000ll), 8);
  uint32_t f;
  const float single = 1.5f;
  std::memcpy(&f, &single, 4);
  PutLE(s, f, 4);
  uint64_t d;
  const double dbl = -2.25;
  std::memcpy(&d, &dbl, 8);
  PutLE(s, d, 8);
  uint8_t ext[10];
  ExtendedToBytes(1.0L / 3.0L, ext);
  s.append(reinterpret_cast<const char*>(ext), 10);
  PutLE(s, 3, 1);
  s += "abc";
  PutLE(s, 2, 4);
  s += "xy";
  return s;
}

struct TFields {
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  float Single = 0;
  double Double = 0;
  long double Extended = 0;
  std::string S8, S32;
};

TFields ReadFields(TKVRBoundedReader& R) {
  TFields f;
  f.U8 = R.U8();
  f.U16 = R.U16();
  f.U32 = R.U32();
  f.U64 = R.U64();
  f.I8 = R.I8();
  f.I16 = R.I16();
  f.I32 = R.I32();
  f.I64 = R.I64();
  f.Single = R.Single();
  f.Double = R.Double();
  f.Extended = R.Extended();
  f.S8 = R.String8();
  f.S32 = R.String32();
  return f;
}

TEST(BoundedReader, ReadsEveryFieldKindLittleEndian) {
  const std::string rec = Record();
  TKVRBoundedReader r(rec);
  const TFields f = ReadFields(r);
  EXPECT_EQ(f.U8, 0xA5);
  EXPECT_EQ(f.U16, 0xBEEF);
  EXPECT_EQ(f.U32, 0xDEADBEEFu);
  EXPECT_EQ(f.U64, 0x0123456789ABCDEFull);
  EXPECT_EQ(f.I8, -3);
  EXPECT_EQ(f.I16, -300);
  EXPECT_EQ(f.I32, -70000);
  EXPECT_EQ(f.I64, -5000000000ll);
  EXPECT_EQ(f.Single, 1.5f);
  EXPECT_EQ(f.Double, -2.25);
  EXPECT_EQ(f.Extended, 1.0L / 3.0L);
  EXPECT_EQ(f.S8, "abc");
  EXPECT_EQ(f.S32, "xy");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_NO_THROW(r.Finish("record"));
}

// Every truncation of the record fails, reads nothing past the cut and reports the context.
TEST(BoundedReader, EveryTruncationFailsAndReadsZerosAfterTheCut) {
  const std::string rec = Record();
  for (size_t cut = 0; cut < rec.size(); ++cut) {
    SCOPED_TRACE(cut);
    TKVRBoundedReader r(rec.data(), cut);
    const TFields f = ReadFields(r);
    EXPECT_TRUE(r.Failed());
    EXPECT_LE(r.Position(), cut);
    if (cut < 1) {
      EXPECT_EQ(f.U8, 0);
    }
    if (cut < 7) {
      EXPECT_EQ(f.U32, 0u);
    }
    if (cut >= 15) {
      EXPECT_EQ(f.U64, 0x0123456789ABCDEFull);
    }
    EXPECT_TRUE(f.S32.empty());
    try {
      r.Check("test record");
      ADD_FAILURE() << "no exception";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error (test record)");
    }
  }
}

TEST(BoundedReader, FailureIsStickyEvenWhenLaterReadsWouldFit) {
  const std::string rec = Record();
  TKVRBoundedReader r(rec.data(), 3);
  EXPECT_EQ(r.U32(), 0u);  // 4 bytes do not fit in 3
  EXPECT_EQ(r.U8(), 0);    // 1 byte would, but the reader has failed
  EXPECT_EQ(r.Position(), 0u);
  char out[2] = {'q', 'q'};
  EXPECT_FALSE(r.Bytes(out, 2));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(r.Bytes(1).empty());
  EXPECT_TRUE(r.Peek(1).empty());
}

TEST(BoundedReader, NeedRefusesCountsThatDoNotFit) {
  const std::string bytes(40, 'x');
  struct TCase {
    int64_t Count;
    size_t ElementSize;
    bool Fits;
  } cases[] = {
      {10, 4, true},
      {40, 1, true},
      {0, 1000, true},
      {11, 4, false},
      {-1, 1, false},
      {std::numeric_limits<int64_t>::max(), 8, false},
      {int64_t(1) << 62, 4, false},  // overflows when multiplied
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count);
    TKVRBoundedReader r(bytes);
    EXPECT_EQ(r.Need(c.Count, c.ElementSize), c.Fits);
    EXPECT_EQ(r.Failed(), !c.Fits);
    EXPECT_EQ(r.Position(), 0u);
  }
}

TEST(BoundedReader, CursorMovesWithinTheSpanOnly) {
  const std::string bytes = "0123456789";
  TKVRBoundedReader r(bytes);
  EXPECT_TRUE(r.Skip(4));
  EXPECT_EQ(r.Peek(3), "456");
  EXPECT_EQ(r.Remaining(), 6u);
  EXPECT_TRUE(r.Seek(10));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(r.Seek(2));
  EXPECT_EQ(r.Bytes(2), "23");
  EXPECT_FALSE(r.Skip(7));
  EXPECT_TRUE(r.Failed());

  TKVRBoundedReader s(bytes);
  EXPECT_FALSE(s.Seek(11));
  EXPECT_TRUE(s.Failed());
}

TEST(BoundedReader, FinishRefusesLeftoverBytes) {
  const std::string bytes = "abc";
  TKVRBoundedReader r(bytes);
  r.Bytes(2);
  EXPECT_THROW(r.Finish("three bytes"), EReadError);
}

TEST(BoundedReader, SubReaderStaysInsideItsRecord) {
  std::string bytes;
  PutLE(bytes, 0x11223344, 4);
  PutLE(bytes, 0x55, 1);
  TKVRBoundedReader r(bytes);
  TKVRBoundedReader first = r.Sub(2);
  EXPECT_EQ(first.U32(), 0u);  // the record is two bytes long
  EXPECT_TRUE(first.Failed());
  EXPECT_FALSE(r.Failed());
  EXPECT_EQ(r.Position(), 2u);
  TKVRBoundedReader tooLong = r.Sub(4);
  EXPECT_TRUE(tooLong.Failed());
  EXPECT_TRUE(r.Failed());
}

// A stream that keeps its bytes to itself, so the reader has to copy them.
class TOpaqueStream : public TStream {
public:
  explicit TOpaqueStream(std::string Data) : FInner(std::move(Data)) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FInner.Read(Buffer, Count > 3 ? 3 : Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }

private:
  TStringStream FInner;
};

// A string stream of its own class: its bytes are still in memory.
class TDerivedStringStream : public TStringStream {
public:
  using TStringStream::TStringStream;
};

// The answer follows each stream's type, also when the types alternate.
TEST(BoundedReader, StreamBytesInPlaceOnlyForStreamsThatKeepThem) {
  TMemoryStream memory;
  memory.WriteBuffer("memory", 6);
  TStringStream text("string");
  TDerivedStringStream derived("derived");
  TOpaqueStream opaque("opaque");
  TKVRUnpackedStream unpacked(TKVRUnpackedBytes::CopyOf("unpacked", 8));
  TMemoryStream emptyMemory;
  TKVRUnpackedStream emptyUnpacked;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(StreamBytesInPlace(memory), memory.Memory());
    EXPECT_EQ(StreamBytesInPlace(opaque), nullptr);
    EXPECT_EQ(StreamBytesInPlace(text), reinterpret_cast<const uint8_t*>(text.DataString().data()));
    EXPECT_EQ(StreamBytesInPlace(unpacked), unpacked.Memory());
    EXPECT_EQ(StreamBytesInPlace(derived), reinterpret_cast<const uint8_t*>(derived.DataString().data()));
    EXPECT_EQ(StreamBytesInPlace(opaque), nullptr);
    // Whether a stream keeps its bytes does not hang on its having any (an empty memory stream
    // has no buffer at all): a reader copying other streams into a memory stream must not copy
    // an empty one again.
    for (TStream* kept : {static_cast<TStream*>(&memory), static_cast<TStream*>(&emptyMemory),
                          static_cast<TStream*>(&text), static_cast<TStream*>(&unpacked),
                          static_cast<TStream*>(&emptyUnpacked), static_cast<TStream*>(&derived)})
      EXPECT_TRUE(StreamKeepsBytes(*kept));
    EXPECT_FALSE(StreamKeepsBytes(opaque));
  }
}

TEST(BoundedReader, StreamReaderTakesWhatRemainsUpToTheLimit) {
  TStringStream memory("headerBODYtail");
  TOpaqueStream opaque("headerBODYtail");
  for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&opaque)}) {
    stream->SetPosition(6);
    TKVRBoundedReader all(*stream);
    EXPECT_EQ(all.Size(), 8u);
    EXPECT_EQ(all.Bytes(8), "BODYtail");
    EXPECT_EQ(stream->Position(), 6);

    TKVRBoundedReader limited(*stream, 4);
    EXPECT_EQ(limited.Size(), 4u);
    EXPECT_EQ(limited.Bytes(2), "BO");
    limited.SeekStreamToCursor();
    EXPECT_EQ(stream->Position(), 8);

    // A moved reader keeps its bytes.
    stream->SetPosition(0);
    TKVRBoundedReader source(*stream, 6);
    TKVRBoundedReader moved(std::move(source));
    EXPECT_EQ(moved.Bytes(6), "header");
  }
}

// Length-prefixed bytes are viewed and passed over in place; a length that the bytes left cannot
// hold fails with the cursor just past the length, as reading the length and then the bytes does.
TEST(BoundedReader, LengthPrefixedBytesAndFixedRuns) {
  std::string rec;
  PutLE(rec, 3, 4);
  rec += "abc";
  PutLE(rec, 0, 4);
  PutLE(rec, 0x7FFFFFFF, 4);
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    TKVRBoundedReader r(rec);
    if (skip) {
      EXPECT_TRUE(r.Skip32());
      EXPECT_TRUE(r.Skip32());
      EXPECT_FALSE(r.Skip32());
    } else {
      EXPECT_EQ(r.Bytes32(), "abc");
      EXPECT_EQ(r.String32(), "");
      EXPECT_TRUE(r.Ok());
      EXPECT_EQ(r.Bytes32(), "");
    }
    EXPECT_TRUE(r.Failed());
    EXPECT_EQ(r.Position(), rec.size());
    EXPECT_EQ(r.Bytes32(), "");
  }
  // A run is handed out whole or not at all; one that does not fit neither moves nor fails.
  TKVRBoundedReader r(rec);
  EXPECT_EQ(r.Run(rec.size() + 1), nullptr);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Position(), 0u);
  EXPECT_EQ(r.Run(4), reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(r.Run(rec.size() - 4), reinterpret_cast<const uint8_t*>(rec.data()) + 4);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_NE(r.Run(0), nullptr);
  r.Fail();
  EXPECT_EQ(r.Run(0), nullptr);
}

// An unpacked entry's stream (and one derived from it, as the map reader's progress stream is)
// is read in place from its position, and the reader puts that position after what it consumed.
TEST(BoundedReader, UnpackedStreamsAreReadFromTheirPosition) {
  class TCountingStream : public TKVRUnpackedStream {
  public:
    using TKVRUnpackedStream::TKVRUnpackedStream;
    int64_t Read(void* Buffer, int64_t Count) override {
      ++Reads;
      return TKVRUnpackedStream::Read(Buffer, Count);
    }
    int Reads = 0;
  };
  TKVRUnpackedStream plain(TKVRUnpackedBytes::CopyOf("headerBODYtail", 14));
  TCountingStream derived(TKVRUnpackedBytes::CopyOf("headerBODYtail", 14));
  for (TKVRUnpackedStream* stream : {&plain, static_cast<TKVRUnpackedStream*>(&derived)}) {
    stream->SetPosition(6);
    TKVRBoundedReader limited(*stream, 4);
    EXPECT_EQ(limited.Size(), 4u);
    EXPECT_EQ(limited.Bytes(3), "BOD");
    EXPECT_EQ(limited.U16(), 0);
    EXPECT_TRUE(limited.Failed());
    EXPECT_EQ(stream->Position(), 6);
    TKVRBoundedReader rest(*stream);
    EXPECT_EQ(rest.Bytes(4), "BODY");
    rest.SeekStreamToCursor();
    EXPECT_EQ(stream->Position(), 10);
    // A moved reader still puts its stream right.
    TKVRBoundedReader moved(std::move(rest));
    EXPECT_EQ(moved.Bytes(4), "tail");
    moved.SeekStreamToCursor();
    EXPECT_EQ(stream->Position(), 14);
    // Past the end nothing remains.
    stream->SetPosition(20);
    TKVRBoundedReader none(*stream);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.U8(), 0);
    EXPECT_TRUE(none.Failed());
  }
  EXPECT_EQ(derived.Reads, 0);
}

// A reader that handed its unpacked stream on resumes where the stream was left, as a new reader
// made there would read; readers that could read otherwise refuse and stay as they were.
TEST(BoundedReader, ResumesWhereItsUnpackedStreamWasLeft) {
  TKVRUnpackedStream stream(TKVRUnpackedBytes::CopyOf("headerBODYtail", 14));
  stream.SetPosition(6);
  TKVRBoundedReader r(stream);
  EXPECT_EQ(r.Bytes(2), "BO");
  stream.SetPosition(10);
  ASSERT_TRUE(r.Resume());
  EXPECT_EQ(r.Remaining(), 4u);
  EXPECT_EQ(r.Bytes(4), "tail");
  r.SeekStreamToCursor();
  EXPECT_EQ(stream.Position(), 14);
  struct TCase {
    const char* Name;
    int64_t Limit;
    int64_t MoveTo;
    bool Fail;
  };
  for (const TCase& c : {TCase{"limited", 4, 8, false}, TCase{"before its start", -1, 5, false},
                         TCase{"past the end", -1, 15, false}, TCase{"failed", -1, 8, true}}) {
    SCOPED_TRACE(c.Name);
    stream.SetPosition(6);
    TKVRBoundedReader other(stream, c.Limit);
    if (c.Fail) other.Fail();
    const size_t size = other.Size();
    stream.SetPosition(c.MoveTo);
    EXPECT_FALSE(other.Resume());
    EXPECT_EQ(other.Position(), 0u);
    EXPECT_EQ(other.Size(), size);
  }
  TStringStream text("headerBODYtail");
  TKVRBoundedReader fromText(text);
  text.SetPosition(4);
  EXPECT_FALSE(fromText.Resume());
  EXPECT_EQ(fromText.Position(), 0u);
}

}  // namespace
}  // namespace kvr
