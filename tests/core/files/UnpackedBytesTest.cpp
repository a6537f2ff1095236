#include "core/files/KVRUnpackedBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRBytes.h"
#include "core/files/KVRFileStream.h"
#include "core/files/KVRZipFile.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"
#include "TestBytes.h"

namespace kvr {
namespace {

using test::RandomBytes;

// Large storage let go and then held by a stale pattern: whatever takes it next must not show it.
const uint8_t* KeepStaleBlock(size_t Size) {
  TKVRUnpackedBytes::ReleaseKept();
  TKVRUnpackedBytes stale(Size);
  std::memset(stale.Data(), 0xEE, Size);
  const uint8_t* at = stale.Data();
  stale.Clear();
  return at;
}

TEST(UnpackedBytes, LargeStorageIsKeptForTheNextEntryThatFits) {
  const size_t big = TKVRUnpackedBytes::KeepFrom * 2;
  const uint8_t* block = KeepStaleBlock(big);
  EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), big);
  {
    // Too large for the kept block: fresh storage, the kept block stays.
    TKVRUnpackedBytes larger(big + 1);
    EXPECT_NE(larger.Data(), block);
    EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), big);
    // Small entries neither take nor give large storage.
    TKVRUnpackedBytes small(TKVRUnpackedBytes::KeepFrom - 1);
    EXPECT_NE(small.Data(), block);
    small.Clear();
    EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), big);
    // One that fits takes it.
    TKVRUnpackedBytes fits(TKVRUnpackedBytes::KeepFrom);
    EXPECT_EQ(fits.Data(), block);
    EXPECT_EQ(fits.Size(), TKVRUnpackedBytes::KeepFrom);
    EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), 0u);
    // Let go, the larger block is the one kept (it fits every entry the other fits).
    larger = TKVRUnpackedBytes();
    EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), big + 1);
  }
  EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), big + 1);
  // Moving hands the storage over without giving it back.
  TKVRUnpackedBytes a(big);
  const uint8_t* held = a.Data();
  TKVRUnpackedBytes b(std::move(a));
  EXPECT_EQ(b.Data(), held);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), 0u);
  TKVRUnpackedBytes::ReleaseKept();
  EXPECT_EQ(TKVRUnpackedBytes::KeptCapacity(), 0u);
}

// Every way an entry reaches its bytes (one-call decoding, the streaming inflater after a failed
// one-call decoding, a stored entry) writes all of them into the kept storage of an earlier entry,
// or the entry fails as it would in fresh storage.
TEST(UnpackedBytes, AKeptBlockNeverShowsAnEarlierEntrysBytes) {
  const size_t size = TKVRUnpackedBytes::KeepFrom + 65536;
  std::string payload;
  while (payload.size() < size) payload += "row " + std::to_string(payload.size() % 1013) + ";";
  payload.resize(size - 20000);
  payload += RandomBytes(20000, 9);
  struct TCase {
    const char* Name;
    std::function<void(TZipFile&)> Make;
    bool Unpacks;
    size_t Size;
  };
  const TCase cases[] = {
      {"deflated, whole", [&](TZipFile&) {}, true, payload.size()},
      {"stated size less, CRC of the bytes it covers (streamed)",
       [&](TZipFile& z) {
         TZipCommonHeader& h = z.MutableLocalFile(0).CommonFileHeader;
         h.UncompressedSize = uint32_t(size - 5000);
         h.Crc32 = ZipCRC32(payload.substr(0, h.UncompressedSize));
       },
       true, size - 5000},
      {"stored",
       [&](TZipFile& z) {
         TLocalFile& f = z.MutableLocalFile(0);
         f.CompressedData = payload;
         f.CommonFileHeader.CompressionMethod = 0;
         f.CommonFileHeader.CompressedSize = uint32_t(payload.size());
       },
       true, payload.size()},
      {"stated size one byte more", [&](TZipFile& z) { z.MutableLocalFile(0).CommonFileHeader.UncompressedSize += 1; },
       false, 0},
      {"wrong CRC", [&](TZipFile& z) { z.MutableLocalFile(0).CommonFileHeader.Crc32 ^= 1; }, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipFile zip;
    zip.AddFile("big.map", 0);
    zip.SetData(0, payload);
    c.Make(zip);
    const uint8_t* stale = KeepStaleBlock(size * 2);
    if (!c.Unpacks) {
      EXPECT_THROW(zip.GetBytes(0), EZipFileCRCError);
      continue;
    }
    const TKVRUnpackedBytes bytes = zip.GetBytes(0);
    EXPECT_EQ(bytes.Data(), stale);
    ASSERT_EQ(bytes.Size(), c.Size);
    EXPECT_TRUE(bytes.View() == std::string_view(payload).substr(0, c.Size));
  }
  // The zip reader stream over kept storage ends at the entry's end.
  TStringStream source(std::string(1, '\0'));
  {
    TZipFile zip;
    zip.AddFile("big.map", 0);
    zip.SetData(0, payload);
    source.SetPosition(0);
    zip.SaveToStream(&source);
    source.SetPosition(0);
  }
  const uint8_t* stale = KeepStaleBlock(size * 2);
  TKVRZipReader reader(&source, false);
  EXPECT_EQ(reader.Memory(), stale);
  ASSERT_EQ(reader.Size(), int64_t(payload.size()));
  std::string back(payload.size() + 10, '\0');
  EXPECT_EQ(reader.Read(back.data(), int64_t(back.size())), int64_t(payload.size()));
  back.resize(payload.size());
  EXPECT_TRUE(back == payload);
  TKVRUnpackedBytes::ReleaseKept();
}

// A stream over unpacked bytes reads and seeks as the memory streams do and refuses to change.
TEST(UnpackedBytes, StreamReadsInPlaceAndRefusesWrites) {
  TKVRUnpackedStream s(TKVRUnpackedBytes::CopyOf("0123456789", 10));
  char buf[8] = {};
  EXPECT_EQ(s.Seek(-3, soEnd), 7);
  EXPECT_EQ(s.Read(buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(20);
  EXPECT_EQ(s.Read(buf, 1), 0);
  s.SetPosition(-1);
  EXPECT_EQ(s.Read(buf, 1), 0);
  s.SetPosition(2);
  TKVRBoundedReader in(s);
  EXPECT_EQ(in.Bytes(3).data(), reinterpret_cast<const char*>(s.Memory()) + 2);
  EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
  EXPECT_THROW(s.SetSize(3), EStreamError);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.View(), "0123456789");
  TKVRUnpackedStream empty;
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.Read(buf, 1), 0);
}

}  // namespace
}  // namespace kvr
