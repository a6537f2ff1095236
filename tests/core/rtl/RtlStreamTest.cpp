/*
 * Runs one set of reading, writing, seeking and resizing checks over memory, string and file
 * streams, then tests what each class adds: copying between streams, loading and saving, and file
 * open modes. The checks are sequential: each step starts from the position and contents the
 * previous one left, so moving a line changes the expected values after it. Files live in a
 * temporary directory made for the test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/KVRTestSupport.h"
#include "core/rtl/RtlExceptions.h"
#include "core/rtl/RtlStream.h"

using namespace kvr;

namespace {
// Reads from the current position to the end and leaves the position there, so callers rewind
// first to get the whole stream.
std::string ReadAll(TStream& s) {
  std::string r(static_cast<size_t>(s.Size() - s.Position()), '\0');
  EXPECT_EQ(s.Read(r.data(), static_cast<int64_t>(r.size())), static_cast<int64_t>(r.size()));
  return r;
}
}  // namespace

// The same positioning rules hold for every stream class.
template <typename S>
class RtlStreamBasics : public ::testing::Test {};

// The makers share one signature so that the typed test can call TypeParam::Make alike for each
// class; only the file maker uses the directory.
struct MemoryMaker {
  static std::unique_ptr<TStream> Make(const kvr::test::TempDir&) { return std::make_unique<TMemoryStream>(); }
};
struct StringMaker {
  static std::unique_ptr<TStream> Make(const kvr::test::TempDir&) { return std::make_unique<TStringStream>(); }
};
struct FileMaker {
  static std::unique_ptr<TStream> Make(const kvr::test::TempDir& dir) {
    return std::make_unique<TFileStream>((dir.Path() / "s.bin").string(), fmCreate);
  }
};
using StreamMakers = ::testing::Types<MemoryMaker, StringMaker, FileMaker>;
TYPED_TEST_SUITE(RtlStreamBasics, StreamMakers);

TYPED_TEST(RtlStreamBasics, ReadWriteSeekAndShortTransfers) {
  // Declared before the stream so that the stream is destroyed, and its file closed, before the
  // directory goes.
  kvr::test::TempDir dir;
  std::unique_ptr<TStream> s = TypeParam::Make(dir);
  EXPECT_EQ(s->Write("abcdef", 6), 6);
  EXPECT_EQ(s->Position(), 6);
  EXPECT_EQ(s->Size(), 6);
  EXPECT_EQ(s->Seek(2, soBeginning), 2);
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(s->Read(buf, 10), 1);  // only "f" is left
  EXPECT_EQ(buf[0], 'f');
  EXPECT_EQ(s->Read(buf, 10), 0);
  EXPECT_EQ(s->Read(buf, -1), 0);
  EXPECT_EQ(s->Seek(-2, soEnd), 4);
  EXPECT_EQ(s->Seek(1, soCurrent), 5);
  s->SetPosition(4);
  // Two bytes remain after position 4. Read would return the short count, but ReadBuffer must
  // deliver all four or throw.
  EXPECT_THROW(s->ReadBuffer(buf, 4), EReadError);
  s->SetPosition(0);
  s->ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  s->ReadBuffer(buf, 0);  // an empty transfer always succeeds

  // Overwriting in the middle keeps the size; writing past the end grows it.
  s->SetPosition(1);
  s->WriteBuffer("XY", 2);
  EXPECT_EQ(s->Size(), 6);
  s->SetPosition(5);
  // Position 5 is the last byte, so "1" replaces "f" and "23" extends the stream from 6 to 8
  // bytes.
  s->WriteBuffer("123", 3);
  EXPECT_EQ(s->Size(), 8);
  s->SetPosition(0);
  EXPECT_EQ(ReadAll(*s), "aXYde123");

  s->SetSize(3);
  EXPECT_EQ(s->Size(), 3);
  s->SetPosition(0);
  EXPECT_EQ(ReadAll(*s), "aXY");

  // A gap written beyond the end reads as zeros.
  s->Seek(2, soEnd);
  // The seek stops at 3 + 2 = 5, past the end; the write there makes the size 6 and leaves bytes 3
  // and 4 as the gap.
  s->WriteBuffer("z", 1);
  EXPECT_EQ(s->Size(), 6);
  s->SetPosition(0);
  EXPECT_EQ(ReadAll(*s), std::string("aXY\0\0z", 6));
}

TEST(RtlStream, CopyFrom) {
  TMemoryStream src;
  src.WriteBuffer("0123456789", 10);
  TMemoryStream dst;
  src.SetPosition(7);
  // Count 0 copies the whole source from its beginning.
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);
  EXPECT_EQ(dst.View(), "0123456789");
  src.SetPosition(3);
  // Copies "3456" from position 3 and appends it, as dst still stands at its end. The source moves
  // to 7, so three bytes remain and the next copy of 4 must throw.
  EXPECT_EQ(dst.CopyFrom(src, 4), 4);
  EXPECT_EQ(dst.View(), "01234567893456");
  EXPECT_EQ(src.Position(), 7);
  EXPECT_THROW(dst.CopyFrom(src, 4), EReadError);

  // Larger than one internal chunk.
  TMemoryStream big;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  big.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(big, 0), 200000);
  EXPECT_EQ(copy.View(), bytes);
}

TEST(RtlStream, MemoryStreamFilesAndStringStream) {
  kvr::test::TempDir dir;
  const std::string path = (dir.Path() / "m.bin").string();
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  // The position is at the end here, yet the save writes the whole contents.
  m.SaveToFile(path);
  EXPECT_EQ(kvr::test::ReadFileBytes(path), "hello");
  TMemoryStream back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.View(), "hello");
  EXPECT_EQ(back.Position(), 0);
  back.Clear();
  EXPECT_EQ(back.Size(), 0);

  TStringStream ss("abc");
  EXPECT_EQ(ss.ReadString(2), "ab");
  // The read left the position at 2, so this overwrites "c" and then grows the string.
  ss.WriteString("XYZ");
  EXPECT_EQ(ss.DataString(), "abXYZ");
  EXPECT_EQ(ss.ReadString(5), "");
}

// Each block closes its stream before the next one opens the file, so the steps see what was
// written before them.
TEST(RtlStream, FileStreamModesAndErrors) {
  kvr::test::TempDir dir;
  const std::string path = (dir.Path() / "f.bin").string();
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abcdef", 6);
  }
  {
    // Opening for read and write keeps the contents.
    TFileStream f(path, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 6);
    f.Seek(2, soBeginning);
    f.WriteBuffer("ZZ", 2);
  }
  EXPECT_EQ(kvr::test::ReadFileBytes(path), "abZZef");
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    char c;
    f.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'a');
    // A transfer that the open mode forbids moves 0 bytes without throwing; WriteBuffer turns that
    // short count into an error.
    EXPECT_EQ(f.Write("x", 1), 0);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
  {
    // fmCreate truncates an existing file.
    TFileStream f(path, fmCreate);
    EXPECT_EQ(f.Size(), 0);
  }
  {
    TFileStream f(path, fmOpenWrite);
    f.WriteBuffer("q", 1);
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);
  }

  const std::string missing = (dir.Path() / "none.bin").string();
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // rfind with start 0 matches only at the beginning, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.Message();
  }
  // A POSIX open for reading succeeds on a directory, so a successful open alone is not enough to
  // accept the path.
  EXPECT_THROW(TFileStream(dir.Path().string(), fmOpenRead), EFOpenError);
  try {
    TFileStream f((dir.Path() / "no" / "dir.bin").string(), fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("Cannot create file"), std::string::npos);
  }
  // The errors are stream errors.
  EXPECT_THROW(TFileStream(missing, fmOpenRead), EStreamError);
}
