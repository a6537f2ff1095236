/*
 * Builds paks in memory with the pak writer, stores them in a temporary folder and mounts them,
 * then checks lookup, reading, searching and the refusal of damaged ones. PakFixture supplies a
 * fixed list of entries; a test writes them to a pak, mounts it in its own TKVRPakCollection and
 * opens streams by entry index. Damage is made by patching or cutting the bytes of a good pak. The
 * collection owns the mounted paks, and the streams of one pak share its file.
 */
#include "core/files/KVRPak.h"

#include <gtest/gtest.h>

#include <random>

#include "core/files/KVRApplicationFileIO.h"
#include "core/files/KVRBytes.h"
#include "core/rtl/RtlExceptions.h"
#include "support/KVRTestSupport.h"
#include "TestBytes.h"
#include "tools/pakwriter/KVRPakWriter.h"

namespace kvr {
namespace {

using test::RandomBytes;

// Seeks to the start first, so the stream may already have been read from; a short read shortens
// the result.
std::string ReadAll(TStream& S) {
  std::string out(static_cast<size_t>(S.Size()), '\0');
  S.SetPosition(0);
  out.resize(static_cast<size_t>(S.Read(out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

std::string BackslashPath(const std::filesystem::path& P) { return SlashToBackslash(P.string()); }

class PakFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FScrambled = RandomBytes(1000, 7);
    // Tests refer to entries by their index in this order. Entries 2 and 3 differ just in case,
    // for the rule on equal names, and entry 1 is the scrambled one; its 1000 bytes are no
    // multiple of the 16-byte table.
    FEntries = {
        {".\\data\\a.txt", "alpha", false},
        {".\\data\\b.bin", FScrambled, true},
        {".\\Data\\Dup.txt", "first", false},
        {".\\data\\dup.txt", "second", false},
        {".\\x\\deep\\c.txt", "deep", false},
    };
  }
  std::string WritePak(const std::string& Name, bool ScrambleDirectory) {
    return FDir.Write(Name, BuildPakBytes(FEntries, ScrambleDirectory)).string();
  }
  test::TempDir FDir;
  std::string FScrambled;
  std::vector<TPakWriterEntry> FEntries;
};

TEST_F(PakFixture, LookupForms) {
  for (bool scrambleDirectory : {false, true}) {
    TKVRPakCollection paks;
    TKVRPak* pak = paks.Mount(WritePak("one.pak", scrambleDirectory));
    ASSERT_EQ(pak->EntryCount(), 5);
    EXPECT_EQ(pak->DirectoryScrambleFlag(), scrambleDirectory ? 1 : 0);
    EXPECT_EQ(pak->GetEntryName(4), ".\\x\\deep\\c.txt");
    EXPECT_EQ(pak->IndexOfEntry(".\\data\\a.txt"), 0);
    EXPECT_EQ(pak->IndexOfEntry("data/a.txt"), 0);
    EXPECT_EQ(pak->IndexOfEntry(".\\DATA\\A.TXT"), 0);
    EXPECT_EQ(pak->IndexOfEntry(".//data//a.txt"), 0);
    EXPECT_EQ(pak->IndexOfEntry(BackslashPath(FDir.Path() / "data" / "a.txt")), 0);  // the pak's own folder
    EXPECT_EQ(pak->IndexOfEntry("C:\\data\\a.txt"), -1);  // a drive outside the pak's folder stays as it is
    EXPECT_EQ(pak->IndexOfEntry("data\\dup.txt"), 2);     // the earlier of two equal names
    EXPECT_EQ(pak->IndexOfEntry("data\\none.txt"), -1);
    EXPECT_EQ(pak->NormalizeName("a/b"), ".\\a\\b");
    EXPECT_EQ(paks.Mount(pak->FileName()), pak);  // mounted once
    EXPECT_EQ(paks.Count(), 1);
  }
}

TEST_F(PakFixture, EntryStreamsReadWithinTheirEntry) {
  TKVRPakCollection paks;
  TKVRPak* pak = paks.Mount(WritePak("one.pak", false));
  auto a = pak->CreateEntryStream(0, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Size(), 5);
  char buf[16] = {};
  a->SetPosition(3);
  EXPECT_EQ(a->Read(buf, 10), 2);  // only what is left
  EXPECT_EQ(std::string(buf, 2), "ha");
  EXPECT_EQ(a->Read(buf, 10), 0);
  // Seeks are clamped to the entry: 5 - 10 gives 0, 100 gives the size 5, and one before the end
  // gives 4.
  EXPECT_EQ(a->Seek(-10, soCurrent), 0);
  EXPECT_EQ(a->Seek(100, soBeginning), 5);
  EXPECT_EQ(a->Seek(-1, soEnd), 4);
  EXPECT_EQ(a->Write("zz", 2), 0);
  a->SetSize(1);
  EXPECT_EQ(a->Size(), 5);
  EXPECT_FALSE(pak->CreateEntryStream(5, false));
  EXPECT_FALSE(pak->CreateEntryStream(-1, false));

  // Two streams of one pak read alternately; each re-seeks the shared file.
  auto dup = pak->CreateEntryStream(3, false);
  a->SetPosition(0);
  EXPECT_EQ(a->Read(buf, 2), 2);
  EXPECT_EQ(dup->Read(buf + 2, 3), 3);
  EXPECT_EQ(a->Read(buf + 5, 3), 3);
  // Stream a gave "al", dup gave "sec", and a went on with "pha" from its own position.
  EXPECT_EQ(std::string(buf, 8), "alsecpha");
}

TEST_F(PakFixture, ScrambledEntryReadsTheSameInAnyPieces) {
  TKVRPakCollection paks;
  TKVRPak* pak = paks.Mount(WritePak("one.pak", true));
  for (bool buffered : {false, true}) {
    auto s = pak->CreateEntryStream(1, buffered);
    ASSERT_TRUE(s);
    EXPECT_EQ(ReadAll(*s), FScrambled);
    std::mt19937 gen(3);
    std::string pieces;
    s->SetPosition(0);
    while (pieces.size() < FScrambled.size()) {
      char buf[64];
      // Pieces of 1 to 63 bytes start at varying places in the 16-byte table, so unscrambling has
      // to follow the stream's position and not the start of each read. The fixed seed keeps a
      // failure repeatable.
      const int64_t n = s->Read(buf, 1 + gen() % 63);
      ASSERT_GT(n, 0);
      pieces.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(pieces, FScrambled);
    for (int i = 0; i < 20; ++i) {
      const int64_t at = gen() % 1000;
      s->SetPosition(at);
      char c;
      ASSERT_EQ(s->Read(&c, 1), 1);
      EXPECT_EQ(c, FScrambled[static_cast<size_t>(at)]) << at;
    }
  }
}

TEST_F(PakFixture, FindFiles) {
  TKVRPakCollection paks;
  paks.Mount(WritePak("one.pak", false));
  using V = std::vector<std::string>;
  V list;
  paks.FindFiles(".\\data\\*.txt", list);
  EXPECT_EQ(list, (V{"a.txt", "Dup.txt"}));  // "dup.txt" is already there in another case
  list.clear();
  paks.FindFiles(".\\x\\*.*", list);  // deeper folders match too
  EXPECT_EQ(list, (V{"c.txt"}));
  list.clear();
  paks.FindFiles(".\\data\\b.*", list);
  EXPECT_EQ(list, (V{"b.bin"}));
  list.clear();
  // a.txt fits the name and b.bin fits the extension, but one entry has to match both.
  paks.FindFiles(".\\data\\a.bin", list);
  EXPECT_TRUE(list.empty());
}

TEST_F(PakFixture, EmptyAndUnreadablePaks) {
  TKVRPakCollection paks;
  TKVRPak* empty = paks.Mount(FDir.Write("empty.pak", BuildPakBytes({}, false)).string());
  EXPECT_EQ(empty->EntryCount(), 0);
  EXPECT_EQ(paks.OpenEntry("data\\a.txt", false), nullptr);
  TKVRPak* missing = paks.Mount((FDir.Path() / "nothing.pak").string());
  EXPECT_EQ(missing->EntryCount(), 0);
  EXPECT_EQ(paks.Count(), 2);
}

TEST_F(PakFixture, DamagedPaksAreRefused) {
  const std::string good = BuildPakBytes(FEntries, false);
  // Writes Value over Bytes bytes of a good pak, lowest byte first, so that a case differs from
  // the good pak in one field.
  auto patched = [&](size_t At, uint64_t Value, int Bytes) {
    std::string b = good;
    std::string v;
    PutLE(v, Value, Bytes);
    b.replace(At, static_cast<size_t>(Bytes), v);
    return b;
  };
  // The header keeps the directory's offset at 8 and the entry count at 16. Within a directory
  // entry the data offset is at 0, the data size at 8 and the name length at 16; the patches below
  // aim at these places.
  const size_t dir = static_cast<size_t>(GetLE(good.data() + 8, 8));
  // short.pak ends inside the 8-byte offset field, so the read itself fails. dataoffset.pak moves
  // the 5 bytes of entry 0 to the end of the file, where none are left.
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Message;  // the end of the message; empty: a read error of the stream layer
  } cases[] = {
      {"magic.pak", "JUNK" + good.substr(4), " - This is not Pak file"},
      {"short.pak", good.substr(0, 10), ""},
      {"count.pak", patched(16, 0xFFFFFFFFu, 8), " - damaged pak directory"},
      {"offset.pak", patched(8, good.size() + 1, 8), " - damaged pak directory"},
      {"negative.pak", patched(8, uint64_t(-24), 8), " - damaged pak directory"},
      {"namelength.pak", patched(dir + 16, 0x7FFFFFFF, 4), " - damaged pak directory"},
      {"datasize.pak", patched(dir + 8, uint64_t(1) << 62, 8), " - damaged pak directory"},
      {"dataoffset.pak", patched(dir, good.size(), 8), " - damaged pak directory"},
      {"truncated.pak", good.substr(0, good.size() - 3), " - damaged pak directory"},
  };
  for (const Case& c : cases) {
    TKVRPakCollection paks;
    const std::string path = FDir.Write(c.Name, c.Bytes).string();
    try {
      paks.Mount(path);
      ADD_FAILURE() << c.Name << " mounted";
    } catch (const EReadError&) {
      EXPECT_STREQ(c.Message, "") << c.Name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SlashToBackslash(path) + c.Message) << c.Name;
    }
    ASSERT_EQ(paks.Count(), 1) << c.Name;  // closed, but still mounted
    EXPECT_EQ(paks.GetPak(0)->EntryCount(), 0) << c.Name;
  }
}

TEST_F(PakFixture, EveryCutOfTheDirectoryIsRefused) {
  for (const bool scrambled : {false, true}) {
    const std::string good = BuildPakBytes(FEntries, scrambled);
    const size_t dir = static_cast<size_t>(GetLE(good.data() + 8, 8));
    // The first cut removes the whole directory, the last one a single byte.
    for (size_t cut = dir; cut < good.size(); ++cut) {
      SCOPED_TRACE(cut);
      // Mount returns the pak it already holds for a known name, so each cut of cut.pak needs a
      // new collection to be read at all.
      TKVRPakCollection paks;
      const std::string path = FDir.Write("cut.pak", good.substr(0, cut)).string();
      try {
        paks.Mount(path);
        ADD_FAILURE() << "mounted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), SlashToBackslash(path) + " - damaged pak directory");
      }
      EXPECT_EQ(paks.GetPak(0)->EntryCount(), 0);
    }
  }
}

TEST(PakScramble, TableAndSetting) {
  // The table is shared by the whole process, so it is kept here and set back at the end;
  // otherwise later tests would read scrambled paks with the wrong one.
  const TPakScrambleTable saved = PakScrambleTable();
  EXPECT_EQ(std::string(DefaultPakScrambleTable.begin(), DefaultPakScrambleTable.end()), "KVR-pak-scramble");
  uint8_t bytes[20] = {};
  UnscramblePakBytes(bytes, 20, 14);
  EXPECT_EQ(bytes[0], 'l');  // position 14
  EXPECT_EQ(bytes[2], 'K');  // position 16 wraps to 0
  // Applying the table again at the same position brings the bytes back, so one routine serves
  // both directions.
  UnscramblePakBytes(bytes, 20, 14);
  EXPECT_EQ(bytes[0], 0);

  // A table takes 16 bytes as 32 hex digits. The first text is too short and the second starts
  // with letters that are no hex digits; both leave the table as it was.
  EXPECT_FALSE(SetPakScrambleTableFromText("0011"));
  EXPECT_FALSE(SetPakScrambleTableFromText("zz112233445566778899aabbccddeeff"));
  EXPECT_EQ(PakScrambleTable(), saved);
  test::TempDir dir;
  const std::string ini = dir.Write("kelvaros.ini", "[Main]\nLogFileEnabled = 1\npakscramblekey = \"000102030405060708090a0b0c0d0e0f\"\n").string();
  EXPECT_TRUE(LoadPakScrambleTableSetting(ini));
  EXPECT_EQ(PakScrambleTable()[15], 15);
  EXPECT_FALSE(LoadPakScrambleTableSetting((dir.Path() / "none.ini").string()));
  SetPakScrambleTable(saved);
}

}  // namespace
}  // namespace kvr
