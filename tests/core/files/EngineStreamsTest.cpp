/*
 * Checks the engine's streams by writing known bytes and comparing them with what lands on disk or
 * is read back. A saving stream collects bytes in memory, passes full buffers to a temporary file
 * and lets the target appear at Commit, so the tests look at the temporary file before Commit and
 * at the target after it. The progress and zip streams run over in-memory sources or over files
 * made by their own writer.
 */
#include "core/files/KVRFileStream.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files/KVRBoundedReader.h"
#include "core/files/KVRZipFile.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// Multiplying by 131 alone would repeat the bytes every 256; adding i / 7 stretches the period to
// 896, so two neighbouring 256-byte blocks written in the wrong order still show in a comparison.
std::string Pattern(size_t N) {
  std::string s(N, '\0');
  for (size_t i = 0; i < N; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST(WriteBehind, PiecesProduceTheSameFile) {
  test::TempDir dir;
  const std::string data = Pattern(3 * 1048576 + 50);
  const fs::path file = dir.Path() / "out.bin";
  {
    TKVRDMemoryStream s(file.string(), fmCreate);
    EXPECT_EQ(s.Capacity(), WriteBehindBufferSize());
    EXPECT_EQ(WriteBehindBufferSize(), 1048576);
    // A buffer of 1048576 bytes takes 10485 whole pieces, 1048500 bytes, because the next 100
    // would not fit. Three such flushes write 3145500 of the 3145778 bytes, and 278 wait in
    // memory.
    for (size_t at = 0; at < data.size(); at += 100)
      s.WriteBuffer(data.data() + at, static_cast<int64_t>(std::min<size_t>(100, data.size() - at)));
    // Full buffers of whole pieces have gone to the save; the last partial one waits for Commit,
    // and the file itself appears only then.
    EXPECT_EQ(fs::file_size(s.SaveStream()->TempFileName()), 3u * 1048500u);
    EXPECT_FALSE(fs::exists(file));
    s.Commit();
  }
  EXPECT_EQ(test::ReadFileBytes(file), data);
}

TEST(WriteBehind, ZeroBufferAndLargeWrites) {
  test::TempDir dir;
  const fs::path direct = dir.Path() / "direct.bin";
  {
    TKVRDMemoryStream s(direct.string(), fmCreate, 0);
    s.WriteBuffer("abc", 3);
    EXPECT_EQ(fs::file_size(s.SaveStream()->TempFileName()), 3u);  // straight through
    s.Commit();
  }
  EXPECT_EQ(test::ReadFileBytes(direct), "abc");

  const fs::path large = dir.Path() / "large.bin";
  const std::string big = Pattern(100000);
  {
    TKVRDMemoryStream s(large.string(), fmCreate, 1000);
    s.WriteBuffer("12", 2);
    s.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));  // flushes "12", then kept whole
    const std::string temp = s.SaveStream()->TempFileName();
    EXPECT_EQ(fs::file_size(temp), 2u);
    s.WriteBuffer("z", 1);  // the enlarged buffer goes to the file at the next flush
    // The size is 100002 and not 100003: the "z" that caused the flush is itself still in the
    // buffer until Commit.
    EXPECT_EQ(fs::file_size(temp), 2u + big.size());
    s.Commit();
  }
  EXPECT_EQ(test::ReadFileBytes(large), "12" + big + "z");

  dir.Write("in.bin", "read me");
  TKVRDMemoryStream r((dir.Path() / "in.bin").string(), fmOpenRead);
  EXPECT_EQ(r.Size(), 7);
  EXPECT_EQ(r.Position(), 0);
  EXPECT_THROW(TKVRDMemoryStream((dir.Path() / "none.bin").string(), fmOpenRead), Exception);
}

TEST(EngineMemoryStream, GrowthRuleAndFiles) {
  // The end of the write, Position + Count, decides the capacity: 8 gains 4, 9 to 64 gain 16, and
  // above that a quarter is added, so 65 gives 65 + 16 = 81 and 60 + 40 gives 100 + 25 = 125. Each
  // case takes a new stream, so no earlier capacity enters the figure.
  struct Case {
    int64_t Position, Count, Capacity;
  } cases[] = {{0, 5, 9}, {0, 8, 12}, {0, 9, 25}, {0, 64, 80}, {0, 65, 81}, {0, 100, 125}, {60, 40, 125}};
  for (const Case& c : cases) {
    TKVRMemoryStream s;
    s.SetPosition(c.Position);
    const std::string bytes(static_cast<size_t>(c.Count), 'x');
    s.WriteBuffer(bytes.data(), c.Count);
    EXPECT_EQ(s.Capacity(), c.Capacity) << c.Position << "+" << c.Count;
  }
  test::TempDir dir;
  const std::string name = (dir.Path() / "m.bin").string();
  {
    TKVRMemoryStream w(name, fmCreate);
    w.WriteBuffer("saved", 5);
    w.Commit();
  }
  EXPECT_EQ(test::ReadFileBytes(name), "saved");
  TKVRMemoryStream r(name, fmOpenRead);
  EXPECT_EQ(r.Size(), 5);
  EXPECT_EQ(r.Position(), 0);
}

TEST(ProgressStream, EventsAndPercent) {
  int events = 0;
  auto inner = std::make_unique<TStringStream>(std::string(1000, 'p'));
  TKVRProgressStream p(std::move(inner), [&](TKVRProgressStream*) { ++events; });
  char buf[500];
  p.ReadBuffer(buf, 500);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(GetStreamProgressPercent(&p), 50);
  EXPECT_EQ(events, 1);  // measuring fires nothing
  // The seek fires no event either, so only the read above and the write below make up the count
  // of 2. 333 of 1000 is 33.3, answered as 33.
  p.SetPosition(333);
  EXPECT_EQ(GetStreamProgressPercent(&p), 33);
  p.WriteBuffer("x", 1);
  EXPECT_EQ(events, 2);

  TKVRProgressStream eight(std::make_unique<TStringStream>(std::string(8, 'e')), nullptr);
  eight.SetPosition(1);  // 12.5 rounds to the even 12
  EXPECT_EQ(GetStreamProgressPercent(&eight), 12);
  eight.SetPosition(3);  // 37.5 rounds to the even 38
  EXPECT_EQ(GetStreamProgressPercent(&eight), 38);

  TKVRProgressStream empty(std::make_unique<TStringStream>(), nullptr);
  EXPECT_EQ(GetStreamProgressPercent(&empty), 0);
  EXPECT_EQ(GetStreamProgressPercent(nullptr), 0);
}

TEST(ZipStreams, WriterAndReader) {
  test::TempDir dir;
  const std::string name = (dir.Path() / "Replay.rpl").string();
  const std::string data = Pattern(70000);
  {
    TKVRZipWriter w(name);
    w.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    w.Commit();
  }
  TZipFile z;
  z.LoadFromFile(name);
  ASSERT_EQ(z.Count(), 1);
  // The entry carries the bare file name, without the folder the archive was written to.
  EXPECT_EQ(z.LocalFile(0).FileName, "Replay.rpl");
  EXPECT_EQ(z.CentralEntry(0).ExternalFileAttributes, 0u);

  TKVRZipReader r(name);
  ASSERT_EQ(r.Size(), static_cast<int64_t>(data.size()));
  std::string back(data.size(), '\0');
  r.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  // A bounded reader over it reads the unpacked bytes in place.
  r.SetPosition(0);
  TKVRBoundedReader in(r);
  EXPECT_EQ(in.Bytes(4).data(), r.View().data());
  EXPECT_EQ(in.Remaining(), data.size() - 4);

  // The reader deletes the source when its second argument is true, so there is no delete here and
  // source must not be used after the block.
  auto* source = new TStringStream(test::ReadFileBytes(name));
  {
    TKVRZipReader owned(source, true);  // frees the source
    EXPECT_TRUE(owned.HasData());
  }
  TStringStream kept(test::ReadFileBytes(name));
  { TKVRZipReader notOwned(&kept, false); }
  EXPECT_GT(kept.Size(), 0);

  // A zip without entries reads as an empty stream.
  TZipFile none;
  TStringStream emptyZip;
  none.SaveToStream(&emptyZip);
  emptyZip.SetPosition(0);
  TKVRZipReader empty(&emptyZip, false);
  char c;
  EXPECT_FALSE(empty.HasData());
  EXPECT_EQ(empty.Read(&c, 1), 0);
  EXPECT_EQ(empty.Size(), 0);

  {
    TKVRZipWriter unnamed("");
    unnamed.Commit();  // writes nothing
  }
}

}  // namespace
}  // namespace kvr
