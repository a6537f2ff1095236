#include "core/files/KVRZipFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBytes.h"
#include "core/files/KVRFileStream.h"
#include "core/rtl/RtlStream.h"
#include "support/KVRTestSupport.h"
#include "TestBytes.h"

namespace kvr {
namespace {

using test::RandomBytes;

std::string ZipBytes(const std::string& Name, const std::string& Data) {
  TZipFile zip;
  zip.AddFile(Name, 0);
  zip.SetData(0, Data);
  TStringStream s;
  zip.SaveToStream(&s);
  return s.DataString();
}

void LoadBytes(TZipFile& Zip, const std::string& Bytes) {
  TStringStream s(Bytes);
  Zip.LoadFromStream(&s);
}

TEST(ZipFile, Crc32) {
  EXPECT_EQ(ZipCRC32("abc"), 0x352441C2u);
  EXPECT_EQ(ZipCRC32(""), 0u);
  EXPECT_EQ(ZipCRC32("123456789"), 0xCBF43926u);  // the standard check value
}

TEST(ZipFile, RoundTripAndLayout) {
  const std::string text = "hello hello hello hello zip";
  const std::string bytes = ZipBytes("map.txt", text);
  // Local header: signature, version 20, flags 0, method 8, ..., name at offset 30.
  ASSERT_GE(bytes.size(), 30u + 7u);
  EXPECT_EQ(GetLE(bytes.data(), 4), ZipLocalSignature);
  EXPECT_EQ(GetLE(bytes.data() + 4, 2), 20u);
  EXPECT_EQ(GetLE(bytes.data() + 8, 2), 8u);
  EXPECT_EQ(GetLE(bytes.data() + 14, 4), ZipCRC32(text));
  EXPECT_EQ(GetLE(bytes.data() + 22, 4), text.size());
  EXPECT_EQ(bytes.substr(30, 7), "map.txt");
  // End record: 22 bytes at the end with one entry, the directory right before it.
  const char* end = bytes.data() + bytes.size() - 22;
  EXPECT_EQ(GetLE(end, 4), ZipEndSignature);
  EXPECT_EQ(GetLE(end + 10, 2), 1u);
  const uint64_t dirSize = GetLE(end + 12, 4), dirOffset = GetLE(end + 16, 4);
  EXPECT_EQ(dirOffset + dirSize, bytes.size() - 22);
  EXPECT_EQ(GetLE(bytes.data() + dirOffset, 4), ZipCentralSignature);

  TZipFile zip;
  LoadBytes(zip, bytes);
  ASSERT_EQ(zip.Count(), 1);
  EXPECT_EQ(zip.LocalFile(0).FileName, "map.txt");
  EXPECT_EQ(zip.GetData(0), text);
  EXPECT_EQ(zip.CentralEntry(0).FileName, "map.txt");
}

TEST(ZipFile, IndexAndCrcErrors) {
  TZipFile zip;
  try {
    zip.GetData(0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Index out of range.");
  }
  EXPECT_THROW(zip.SetData(-1, "x"), Exception);

  // Random bytes are stored in deflate's stored blocks, so changing one changes only the CRC.
  const std::string data = RandomBytes(1000, 1);
  std::string bytes = ZipBytes("entry.bin", data);
  bytes[30 + 9 + 500] ^= 0x55;
  LoadBytes(zip, bytes);
  try {
    zip.GetData(0);
    FAIL() << "no CRC error";
  } catch (const EZipFileCRCError& e) {
    EXPECT_EQ(e.Message(), "CRC Error in \"entry.bin\".");
  }
}

TEST(ZipFile, SignatureSearchStepsByFour) {
  const std::string zip = ZipBytes("a", "abc");
  TZipFile z;
  LoadBytes(z, std::string(4, 'x') + zip);
  EXPECT_EQ(z.Count(), 1);
  LoadBytes(z, std::string(1, 'x') + zip);
  EXPECT_EQ(z.Count(), 0);
  LoadBytes(z, "PK");
  EXPECT_EQ(z.Count(), 0);
  TStringStream s(std::string(1, 'x'));
  EXPECT_FALSE(IsZipStream(&s));
  EXPECT_FALSE(IsZipStream(nullptr));
  TStringStream zs(zip);
  EXPECT_TRUE(IsZipStream(&zs));
  EXPECT_EQ(zs.Position(), 0);
}

TEST(ZipFile, DamagedArchivesAreRefused) {
  const std::string payload = RandomBytes(300, 2);
  const std::string good = ZipBytes("x.dat", payload);
  const size_t localEnd = 30 + 5 + GetLE(good.data() + 18, 4);
  // A cut inside the local record raises; a cut later either raises or leaves the entry whole.
  for (size_t cut = 5; cut + 1 < good.size(); cut += 3) {
    TZipFile z;
    if (cut < localEnd) {
      EXPECT_THROW(LoadBytes(z, good.substr(0, cut)), EZipFileError) << cut;
    } else {
      try {
        LoadBytes(z, good.substr(0, cut));
        ASSERT_EQ(z.Count(), 1) << cut;
        EXPECT_EQ(z.GetData(0), payload) << cut;
      } catch (const EZipFileError&) {
      }
    }
  }
  {
    // Compressed size far beyond the data.
    std::string bytes = good;
    bytes[18] = bytes[19] = bytes[20] = bytes[21] = '\xFF';
    TZipFile z;
    EXPECT_THROW(LoadBytes(z, bytes), EZipFileError);
  }
  {
    // A declared unpacked size of 4 GiB - 1 is refused before any allocation.
    std::string bytes = good;
    bytes[22] = bytes[23] = bytes[24] = bytes[25] = '\xFF';
    TZipFile z;
    LoadBytes(z, bytes);
    EXPECT_THROW(z.GetData(0), EZipFileError);
  }
  {
    // A declared size of 512 MiB over 300 bytes of data: the inflater stops early and the CRC
    // check refuses; the output grew only as far as the data went.
    std::string bytes = good;
    bytes[22] = 0;
    bytes[23] = 0;
    bytes[24] = 0;
    bytes[25] = 0x20;
    TZipFile z;
    LoadBytes(z, bytes);
    EXPECT_THROW(z.GetData(0), EZipFileCRCError);
  }
  {
    // More central records than local entries.
    const char* end = good.data() + good.size() - 22;
    const size_t dirOffset = GetLE(end + 16, 4), dirSize = GetLE(end + 12, 4);
    const std::string record = good.substr(dirOffset, dirSize);
    std::string bytes = good.substr(0, dirOffset) + record + record + good.substr(dirOffset + dirSize);
    TZipFile z;
    EXPECT_THROW(LoadBytes(z, bytes), EZipFileError);
  }
  {
    // An unknown compression method and an encrypted entry.
    std::string bytes = good;
    bytes[8] = 12;
    TZipFile z;
    LoadBytes(z, bytes);
    EXPECT_THROW(z.GetData(0), EZipFileError);
    bytes = good;
    bytes[6] = 1;
    LoadBytes(z, bytes);
    EXPECT_THROW(z.GetData(0), EZipFileError);
  }
  {
    // Damaged deflate data raise through GetData.
    std::string bytes = ZipBytes("t", std::string(5000, 'a'));
    for (size_t i = 39; i < 60 && i < bytes.size(); ++i) bytes[i] = '\xFF';
    TZipFile z;
    LoadBytes(z, bytes);
    EXPECT_THROW(z.GetData(0), Exception);
  }
}

// Entries whose data or headers do not agree, each given to the one-call decoder (which must
// accept nothing but an exact unpacking) and to GetData (whose verdict stays the streaming
// inflater's: the first bytes of a stream longer than stated, a CRC error for short data).
TEST(ZipFile, EntriesThatDoNotUnpackToTheirStatedSize) {
  // Text-like records, random bytes (stored blocks) and a long run: every kind of deflate block.
  std::string payload;
  for (int i = 0; i < 4000; ++i) payload += "cell " + std::to_string(i % 97) + ";";
  payload += RandomBytes(40000, 4) + std::string(30000, 'w');
  const std::string good = ZipBytes("big.map", payload);
  const uint32_t packedSize = static_cast<uint32_t>(GetLE(good.data() + 18, 4));
  enum TOutcome { kData, kCrcError, kZipError };
  struct TCase {
    const char* Name;
    std::function<void(TLocalFile&)> Damage;
    bool Whole;        // the one-call decoder unpacks it
    TOutcome Outcome;  // GetData: the payload's first UncompressedSize bytes, or an error
  };
  auto cut = [](size_t n) {
    return [n](TLocalFile& f) {
      f.CompressedData.resize(n);
      f.CommonFileHeader.CompressedSize = static_cast<uint32_t>(n);
    };
  };
  auto statedSize = [](int64_t delta) {
    return [delta](TLocalFile& f) { f.CommonFileHeader.UncompressedSize += static_cast<uint32_t>(delta); };
  };
  const TCase cases[] = {
      {"intact", [](TLocalFile&) {}, true, kData},
      {"bytes after the stream's end", [](TLocalFile& f) { f.CompressedData += "trailing"; }, true, kData},
      {"body cut in half", cut(packedSize / 2), false, kCrcError},
      // The last byte holds little more than the block's end: every byte of the entry comes out
      // before it, and the streaming inflater has always given them.
      {"body cut by its last byte", cut(packedSize - 1), false, kData},
      {"no body", cut(0), false, kCrcError},
      {"stated size one byte more", statedSize(1), false, kCrcError},
      {"stated size one byte less", statedSize(-1), false, kCrcError},
      {"stated size less, CRC of the bytes it covers",
       [&](TLocalFile& f) {
         f.CommonFileHeader.UncompressedSize = 1000;
         f.CommonFileHeader.Crc32 = ZipCRC32(payload.substr(0, 1000));
       },
       false, kData},
      {"wrong CRC", [](TLocalFile& f) { f.CommonFileHeader.Crc32 ^= 1; }, true, kCrcError},
      {"stated size beyond the entry limit",
       [](TLocalFile& f) { f.CommonFileHeader.UncompressedSize = uint32_t(TZipFile::MaxEntrySize) + 1; }, false,
       kZipError},
      {"stated size beyond what the body can unpack to",
       [](TLocalFile& f) { f.CommonFileHeader.UncompressedSize = uint32_t(f.CompressedData.size()) * 1032 + 1025; },
       false, kCrcError},
      {"reserved block type", [](TLocalFile& f) { f.CompressedData[0] |= 0x06; }, false, kZipError},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipFile zip;
    LoadBytes(zip, good);
    ASSERT_EQ(zip.Count(), 1);
    TLocalFile& f = zip.MutableLocalFile(0);
    c.Damage(f);
    const TZipCommonHeader& h = f.CommonFileHeader;
    const std::string expected = payload.substr(0, std::min<size_t>(h.UncompressedSize, payload.size()));
    TKVRUnpackedBytes whole = TKVRUnpackedBytes::CopyOf("stale", 5);
    EXPECT_EQ(ZipInflateWhole(f.CompressedData.data(), f.CompressedData.size(), h.UncompressedSize, whole), c.Whole);
    EXPECT_TRUE(c.Whole ? whole.View() == expected : whole.Empty());
    TOutcome outcome = kData;
    std::string data;
    try {
      data = zip.GetData(0);
    } catch (const EZipFileCRCError&) {
      outcome = kCrcError;
    } catch (const EZipFileError&) {
      outcome = kZipError;
    }
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_TRUE(outcome != kData || data == expected);
  }
  // An empty entry unpacks in one call to nothing.
  const std::string none = ZipDeflateRaw("", 0);
  TKVRUnpackedBytes out = TKVRUnpackedBytes::CopyOf("stale", 5);
  EXPECT_TRUE(ZipInflateWhole(none.data(), none.size(), 0, out));
  EXPECT_TRUE(out.Empty());
}

int RunShell(const std::string& Command) { return std::system(Command.c_str()); }

TEST(ZipFile, InteroperatesWithCommonTools) {
  test::TempDir dir;
  // Ours, through the zip writer stream, checked by unzip.
  const std::string data = RandomBytes(20000, 3) + std::string(20000, 'z');
  {
    TKVRZipWriter w((dir.Path() / "ours.map").string());
    w.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    w.Commit();
  }
  ASSERT_EQ(RunShell("unzip -tq '" + (dir.Path() / "ours.map").string() + "' >/dev/null"), 0);
  ASSERT_EQ(RunShell("cd '" + dir.Path().string() + "' && mkdir out && cd out && unzip -q ../ours.map"), 0);
  EXPECT_EQ(test::ReadFileBytes(dir.Path() / "out" / "ours.map"), data);

  // Theirs: deflated and stored entries written by Python's zipfile to regular files.
  const std::string script =
      "import zipfile,sys\n"
      "d=bytes(range(256))*40+b'tail'\n"
      "for name,method in (('deflated.zip',zipfile.ZIP_DEFLATED),('stored.zip',zipfile.ZIP_STORED)):\n"
      "  with zipfile.ZipFile(sys.argv[1]+'/'+name,'w',method) as z:\n"
      "    z.writestr('first.bin',d)\n"
      "    z.writestr('second.txt',b'second')\n";
  dir.Write("make.py", script);
  ASSERT_EQ(RunShell("python3 '" + (dir.Path() / "make.py").string() + "' '" + dir.Path().string() + "'"), 0);
  std::string expected;
  for (int i = 0; i < 40; ++i)
    for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);
  expected += "tail";
  for (const char* name : {"deflated.zip", "stored.zip"}) {
    TZipFile z;
    z.LoadFromFile((dir.Path() / name).string());
    ASSERT_EQ(z.Count(), 2) << name;
    EXPECT_EQ(z.GetData(0), expected) << name;
    EXPECT_EQ(z.GetData(1), "second") << name;
    EXPECT_EQ(z.CentralEntry(1).FileName, "second.txt") << name;
    // The zip reader stream gives the first entry.
    TKVRZipReader r((dir.Path() / name).string());
    EXPECT_EQ(r.Size(), static_cast<int64_t>(expected.size()));
  }
}


// A payload of more than two segments: text-like records, random bytes (stored blocks) and a run,
// ending in a short last segment.
std::string SegmentedPayload() {
  std::string payload;
  for (int i = 0; payload.size() < TZipFile::SegmentSize + 300000; ++i) payload += "cell " + std::to_string(i % 997) + ";";
  payload += RandomBytes(TZipFile::SegmentSize / 2, 5);
  payload += std::string(TZipFile::SegmentSize, 'w');
  payload += "the end";
  return payload;
}

// A large entry is one plain deflate stream cut into segments that begin afresh, with their starts
// in the extra field: the reader unpacks them side by side, common tools and the streaming
// inflater read the stream whole, and small entries are written as before.
TEST(ZipFile, LargeEntriesAreWrittenAndReadInSegments) {
  const std::string payload = SegmentedPayload();
  const std::string bytes = ZipBytes("big.map", payload);
  TZipFile zip;
  LoadBytes(zip, bytes);
  const TLocalFile& f = zip.LocalFile(0);
  size_t segmentSize = 0;
  std::vector<uint32_t> starts;
  ASSERT_TRUE(ZipSegmentsOf(f.ExtraField, segmentSize, starts));
  EXPECT_EQ(segmentSize, TZipFile::SegmentSize);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(zip.CentralEntry(0).ExtraField, f.ExtraField);
  EXPECT_EQ(ZipInflateRaw(f.CompressedData, payload.size()), payload);
  EXPECT_EQ(zip.GetData(0), payload);
  TKVRUnpackedBytes out;
  uint32_t crc = 0;
  ASSERT_TRUE(ZipInflateSegments(f.CompressedData.data(), f.CompressedData.size(), payload.size(), segmentSize,
                                 starts, out, crc));
  EXPECT_EQ(out.View(), payload);
  EXPECT_EQ(crc, ZipCRC32(payload));
  // Each segment begins afresh: it unpacks alone, from its start, to its own bytes.
  const std::string second = f.CompressedData.substr(starts[0], starts[1] - starts[0]) + std::string("\x03\x00", 2);
  EXPECT_EQ(ZipInflateRaw(second, segmentSize), payload.substr(segmentSize, segmentSize));

  test::TempDir dir;
  const std::filesystem::path file = dir.Write("big.zip", bytes);
  EXPECT_EQ(RunShell("unzip -tq '" + file.string() + "' >/dev/null"), 0);

  // Two segments or fewer: no record, the same stream as the plain compressor's.
  const std::string small = payload.substr(0, 2 * TZipFile::SegmentSize);
  TZipFile plain;
  LoadBytes(plain, ZipBytes("small.map", small));
  EXPECT_TRUE(plain.LocalFile(0).ExtraField.empty());
  EXPECT_EQ(plain.LocalFile(0).CompressedData, ZipDeflateRaw(small.data(), small.size()));

  // Writing again replaces the record and keeps another program's records.
  const std::string foreign("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);
  TZipFile again;
  again.AddFile("big.map", 0);
  again.MutableLocalFile(0).ExtraField = foreign;
  again.SetData(0, payload);
  again.SetData(0, payload);
  EXPECT_EQ(again.LocalFile(0).ExtraField.substr(0, foreign.size()), foreign);
  EXPECT_EQ(again.LocalFile(0).ExtraField.substr(foreign.size()), f.ExtraField);
  again.SetData(0, small);
  EXPECT_EQ(again.LocalFile(0).ExtraField, foreign);
}

// A record that does not agree with its data, or damaged data, never gives other bytes than the
// whole stream does: the segments are given up and the entry is unpacked whole, whose verdict
// (the bytes, a CRC error or a decompressor error) is the one of the same entry without the record.
TEST(ZipFile, SegmentRecordsThatDoNotFitTheDataFallBackToTheWholeStream) {
  const std::string payload = SegmentedPayload();
  const std::string good = ZipBytes("big.map", payload);
  enum TOutcome { kData, kCrcError, kZipError };
  auto outcomeOf = [](const TZipFile& Zip, std::string& Data) {
    try {
      Data = Zip.GetData(0);
      return kData;
    } catch (const EZipFileCRCError&) {
      return kCrcError;
    } catch (const EZipFileError&) {
      return kZipError;
    }
  };
  auto setStart = [](size_t k, int64_t delta) {
    return [k, delta](TLocalFile& f) {
      const size_t at = 8 + 4 * k;
      const uint32_t v = static_cast<uint32_t>(GetLE(f.ExtraField.data() + at, 4) + delta);
      for (int b = 0; b < 4; ++b) f.ExtraField[at + size_t(b)] = static_cast<char>(v >> (8 * b));
    };
  };
  struct TCase {
    const char* Name;
    std::function<void(TLocalFile&)> Damage;
    bool Segments;  // ZipInflateSegments still unpacks the data it is given
  };
  const TCase cases[] = {
      {"intact", [](TLocalFile&) {}, true},
      {"a start one byte later", setStart(0, 1), false},
      {"a start one byte earlier", setStart(1, -1), false},
      {"a start beyond the data", setStart(1, 100000000), false},
      {"starts out of order",
       [](TLocalFile& f) {
         const std::string first = f.ExtraField.substr(8, 4);
         f.ExtraField.replace(8, 4, f.ExtraField.substr(12, 4));
         f.ExtraField.replace(12, 4, first);
       },
       false},
      {"segment size halved", [](TLocalFile& f) { f.ExtraField[4 + 2] = 0x10; }, false},
      {"a start dropped",
       [](TLocalFile& f) {
         f.ExtraField.resize(f.ExtraField.size() - 4);
         f.ExtraField[2] = static_cast<char>(f.ExtraField[2] - 4);
       },
       false},
      {"record longer than the field", [](TLocalFile& f) { f.ExtraField[2] = 0x40; }, false},
      {"wrong CRC", [](TLocalFile& f) { f.CommonFileHeader.Crc32 ^= 1; }, true},
      {"a byte of the second segment damaged",
       [](TLocalFile& f) {
         size_t size = 0;
         std::vector<uint32_t> starts;
         ZipSegmentsOf(f.ExtraField, size, starts);
         f.CompressedData[starts[0] + 1000] ^= 0x5A;
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipFile zip;
    LoadBytes(zip, good);
    TLocalFile& f = zip.MutableLocalFile(0);
    c.Damage(f);
    size_t segmentSize = 0;
    std::vector<uint32_t> starts;
    TKVRUnpackedBytes out;
    uint32_t crc = 0;
    const bool segments =
        ZipSegmentsOf(f.ExtraField, segmentSize, starts) &&
        ZipInflateSegments(f.CompressedData.data(), f.CompressedData.size(), payload.size(), segmentSize, starts, out,
                           crc) &&
        out.View() == payload;
    EXPECT_EQ(segments, c.Segments);
    std::string data;
    const TOutcome outcome = outcomeOf(zip, data);
    TZipFile whole;
    LoadBytes(whole, good);
    whole.MutableLocalFile(0) = f;
    whole.MutableLocalFile(0).ExtraField.clear();
    std::string wholeData;
    EXPECT_EQ(outcome, outcomeOf(whole, wholeData));
    EXPECT_EQ(data, wholeData);
  }
}

}  // namespace
}  // namespace kvr
