/*
 * Runs the file layer over a real folder tree and checks which source answers for a name and what
 * is logged when none does. GameFolder builds loose files and paks, makes its folder the current
 * directory and mounts the paks; its tests then call free functions that work through the current
 * TKVRApplicationFileIO. A read tries the disk, then the paks from newest to oldest, while a write
 * goes to the disk only. The current layer, the user folder and the hooks outlive a single call,
 * so a test that sets them has to put them back.
 */
#include "core/files/KVRApplicationFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/files/KVRFileStream.h"
#include "core/files/KVRPak.h"
#include "core/files/KVRZipFile.h"
#include "core/rtl/RtlStream.h"
#include "support/KVRTestSupport.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(TStream* S) {
  if (!S) return "<none>";
  std::string out(static_cast<size_t>(S->Size()), '\0');
  out.resize(static_cast<size_t>(S->Read(out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

// Runs in a game folder of loose files and paks made by the pak writer tool, as the current
// directory, with a file layer over it.
class GameFolder : public ::testing::Test {
protected:
  // src1 becomes a.pak and src2 becomes b.pak, the latter with directory and data scrambled. The
  // names overlap on purpose: shared.txt is in both paks in different case, loose.txt is in a.pak
  // and on disk, and only1.txt is in a.pak alone, so the text read back tells which source
  // answered.
  void SetUp() override {
    FOld = fs::current_path();
    const fs::path root = FDir.Path();
    FDir.Write("src1/data/shared.txt", "from a");
    FDir.Write("src1/data/only1.txt", "one");
    FDir.Write("src1/data/loose.txt", "pak loose");
    FDir.Write("src2/data/Shared.txt", "from b");
    FDir.Write("game/Data/Loose.TXT", "loose");
    FDir.Write("game/bad.pak", "JUNKJUNKJUNKJUNKJUNKJUNKJUNK");
    const std::string tool = std::string(KVR_BIN_DIR) + "/pakwriter";
    ASSERT_EQ(std::system(("'" + tool + "' '" + (root / "game/a.pak").string() + "' '" + (root / "src1").string() +
                           "' >/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("'" + tool + "' --scramble-directory --scramble-data '" + (root / "game/b.pak").string() +
                           "' '" + (root / "src2").string() + "' >/dev/null")
                              .c_str()),
              0);
    // The tests use relative names, so the game folder has to be the current directory before they
    // run.
    fs::current_path(root / "game");
    FFileIO = std::make_unique<TKVRApplicationFileIO>();
    MountPaks(FFileIO.get(), (root / "game").string() + "/", false);
  }
  // The layer goes first, because PaddingAndMissingLayer expects Current() to be null once no
  // fixture is alive. The old directory is restored before FDir is destroyed, so the process no
  // longer stands in the temporary folder.
  void TearDown() override {
    FFileIO.reset();
    fs::current_path(FOld);
  }
  test::TempDir FDir;
  fs::path FOld;
  std::unique_ptr<TKVRApplicationFileIO> FFileIO;
};

TEST_F(GameFolder, PrecedenceAndNames) {
  // Capturing starts after SetUp has mounted the paks, so the line logged for bad.pak is not in
  // the counts below.
  kvrtest::TLogCapture log;
  // a.pak, b.pak and bad.pak in that order; the damaged one is logged and left empty.
  ASSERT_EQ(FFileIO->PakCollection()->Count(), 3);
  EXPECT_EQ(FFileIO->PakCollection()->GetPak(2)->EntryCount(), 0);
  EXPECT_EQ(TKVRApplicationFileIO::Current(), FFileIO.get());

  EXPECT_EQ(ReadAll(CreateFileStream(".\\data\\shared.txt").get()), "from b");  // the newest pak wins
  EXPECT_EQ(ReadAll(CreateFileStream("data/ONLY1.txt").get()), "one");
  EXPECT_EQ(ReadAll(CreateFileStream(".\\DATA\\loose.txt").get()), "loose");  // the loose file wins
  EXPECT_EQ(ReadAll(CreateFileStream(".\\data\\shared.txt", fmFileLoad, true).get()), "from b");
  EXPECT_TRUE(FileStreamExists("data\\only1.txt"));
  EXPECT_TRUE(FileStreamExists("./data/loose.txt"));
  EXPECT_EQ(log.Lines().size(), 0u);

  EXPECT_FALSE(FileStreamExists("data\\missing.txt"));
  EXPECT_EQ(log.CountMessage("FileStreamExists: data\\missing.txt"), 1);
  // An empty name answers false without a log line, so the count stays at 1.
  EXPECT_FALSE(FileStreamExists(""));
  EXPECT_EQ(log.Lines().size(), 1u);

  // Writes never come from a pak.
  EXPECT_EQ(CreateFileStream(".\\data\\only1.txt", fmOpenReadWrite), nullptr);
  EXPECT_EQ(log.CountMessage("CreateFileStream: .\\data\\only1.txt"), 1);
  {
    auto w = CreateFileStream(".\\new\\deep\\f.txt", fmCreate);
    ASSERT_TRUE(w);
    w->WriteBuffer("x", 1);
  }
  EXPECT_EQ(test::ReadFileBytes(FDir.Path() / "game/new/deep/f.txt"), "x");

  std::vector<std::string> found;
  // The disk first, then the paks newest first, each name once without regard to case.
  EXPECT_EQ(FindFileStreams(".\\data\\*.txt", found), 3);
  // The disk gives Loose.TXT and b.pak gives Shared.txt; a.pak then adds just only1.txt, since its
  // loose.txt and shared.txt are already listed in another case.
  EXPECT_EQ(found, (std::vector<std::string>{"Loose.TXT", "Shared.txt", "only1.txt"}));
}

TEST_F(GameFolder, OutsideNamesAreConfinedToTheGameAndUserFolders) {
  const std::string oldUser = GetConfinedUserFolder();
  const std::string user = (FDir.Path() / "user").string() + "/";
  FDir.Write("user/saves/s1.sav", "save");
  // The same name is in a.pak with the text "one", so reading it below shows which of the two was
  // chosen.
  FDir.Write("user/data/only1.txt", "shadowed by the pak");
  SetConfinedUserFolder(user);
  struct Case {
    std::string Name;
    std::string Resolved;  // empty: refused
  };
  // Dot parts are folded before the check: data/sub/../only1.txt is accepted although data/sub
  // does not exist, while a/../../x goes up twice after one folder and is refused. The name with a
  // zero byte is built with its length of 3, as a plain literal would end at "a".
  const Case cases[] = {
      {".\\data\\Loose.TXT", "data/Loose.TXT"},   // a loose file
      {"data/sub/../only1.txt", "data/only1.txt"},  // a pak entry wins over the user folder
      {"saves\\s1.sav", user + "saves/s1.sav"},   // only the user folder has it
      {"new/file.txt", "new/file.txt"},             // nowhere yet: the program's folder
      {"", ""},
      {"/etc/passwd", ""},
      {(FDir.Path() / "game/data/Loose.TXT").string(), ""},  // absolute, even inside the folder
      {"\\\\server\\share\\x", ""},
      {"C:\\x.txt", ""},
      {"c:x", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"..\\..\\..\\..\\tmp\\x", ""},
      {"data/..", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const Case& c : cases) {
    kvrtest::TLogCapture log;
    // Starting from a non-empty value proves that a refusal clears the result and does not just
    // leave it alone.
    std::string resolved = "stale";
    EXPECT_EQ(ConfineFileName(c.Name, resolved), !c.Resolved.empty()) << c.Name;
    EXPECT_EQ(resolved, c.Resolved) << c.Name;
    // A refusal is one log line; an accepted name logs nothing.
    ASSERT_EQ(log.Lines().size(), c.Resolved.empty() ? 1u : 0u) << c.Name;
    if (c.Resolved.empty()) {
      EXPECT_TRUE(log.Contains("ConfineFileName: refused")) << log.Lines()[0];
    }
  }
  EXPECT_EQ(ReadAll(CreateConfinedFileStream("data/only1.txt").get()), "one");
  EXPECT_EQ(ReadAll(CreateConfinedFileStream("saves/s1.sav").get()), "save");
  // The file named here exists, yet the name is refused because it climbs out of the folder on its
  // way back in.
  EXPECT_EQ(CreateConfinedFileStream("../game/data/Loose.TXT"), nullptr);
  SetConfinedUserFolder(oldUser);
}

TEST_F(GameFolder, WritesMakeFoldersOfAnyNameLength) {
  // First folders of one, two and three letters, a nested one with backslashes, and a folder
  // called C, which without a colon is no drive.
  for (const char* name : {"a/x.txt", "ab/x.txt", "abc/x.txt", "ab\\cd\\x.txt", "C/y.txt"}) {
    {
      auto w = CreateFileStream(name, fmCreate);
      ASSERT_TRUE(w) << name;
      w->WriteBuffer("x", 1);
    }
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(test::ReadFileBytes(FDir.Path() / "game" / path), "x") << name;
  }
}

TEST_F(GameFolder, FoundFileMemoForgetsADeletedFile) {
  kvrtest::TLogCapture log;
  EXPECT_TRUE(FileExistsOnDisk("data\\loose.txt"));
  EXPECT_TRUE(FileExistsOnDisk("DATA\\LOOSE.TXT"));  // the remembered name, in any case
  // Removed behind the layer's back, so a remembered name has to be checked against the disk
  // before it is used.
  fs::remove(FDir.Path() / "game/Data/Loose.TXT");
  // Gone from the disk: not found any more, and the pak's entry of the name is served.
  EXPECT_FALSE(FileExistsOnDisk("DATA\\LOOSE.TXT"));
  EXPECT_TRUE(FileStreamExists("data\\loose.txt"));
  EXPECT_EQ(ReadAll(CreateFileStream("data\\loose.txt").get()), "pak loose");
  EXPECT_EQ(log.CountMessage("CreateFileStream: data\\loose.txt"), 0);
  // Written again, and replaced by a folder: the disk decides each time.
  FDir.Write("game/Data/Loose.TXT", "back");
  EXPECT_TRUE(FileExistsOnDisk("data\\loose.txt"));
  EXPECT_EQ(ReadAll(CreateFileStream("data\\loose.txt").get()), "back");
  fs::remove(FDir.Path() / "game/Data/Loose.TXT");
  fs::create_directory(FDir.Path() / "game/Data/Loose.TXT");
  EXPECT_FALSE(FileExistsOnDisk("data\\loose.txt"));
  EXPECT_EQ(ReadAll(CreateFileStream("data\\loose.txt").get()), "pak loose");
}

TEST_F(GameFolder, ZipStreams) {
  const std::string text(3000, 'm');
  {
    auto w = CreateFileZipStream(".\\maps\\one.map", fmCreate);
    ASSERT_TRUE(w);
    w->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    // The archive is completed here, while the stream is still alive; the block then releases it
    // before the file is opened again.
    CommitFileStream(w.get());
  }
  TZipFile z;
  z.LoadFromFile(".\\maps\\one.map");
  ASSERT_EQ(z.Count(), 1);
  EXPECT_EQ(z.LocalFile(0).FileName, "one.map");
  EXPECT_EQ(ReadAll(CreateFileZipStream(".\\maps\\one.map").get()), text);
  EXPECT_EQ(ReadAll(CreateFileZipStream(".\\maps\\one.map", fmFileLoad, true).get()), text);
  EXPECT_EQ(ReadAll(CreateFileZipStream("data\\only1.txt").get()), "one");  // not a zip: the plain stream
}

TEST(FileLayer, NamesOnDisk) {
  test::TempDir dir;
  dir.Write("Data/Sub/File.Txt", "x");
  const std::string root = dir.Path().string();
  EXPECT_EQ(ResolveDiskFileName(root + "\\data\\SUB\\file.txt"), root + "/Data/Sub/File.Txt");
  // Parts are matched to the disk one by one: data becomes Data, and from the first part that does
  // not exist the rest is kept as given.
  EXPECT_EQ(ResolveDiskFileName(root + "/data/none/x.txt"), root + "/Data/none/x.txt");
  EXPECT_TRUE(FileExistsOnDisk(root + "\\DATA\\sub\\FILE.TXT"));
  EXPECT_FALSE(FileExistsOnDisk(root + "\\data"));  // a folder is no file
  EXPECT_EQ(SlashToBackslash("a/b\\c/"), "a\\b\\c\\");
  EXPECT_EQ(ExtractFileNameWithoutExt("x\\y.z\\name.ext"), "name");

  EXPECT_TRUE(ForceFolders(""));
  EXPECT_TRUE(ForceFolders("C:"));
  EXPECT_TRUE(ForceFolders(root + "/data/"));  // exists, in another case
  // No second folder in lower case was made beside Data.
  EXPECT_FALSE(fs::exists(dir.Path() / "data"));
  EXPECT_TRUE(ForceFolders(root + "\\Data\\a\\b\\"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "Data/a/b"));
  dir.Write("plain", "");
  // plain is a file, so no folder can be made below it.
  EXPECT_FALSE(ForceFolders(root + "/plain/x"));

  EXPECT_TRUE(MatchesMask("Shot.TGA", "*.tga"));
  EXPECT_TRUE(MatchesMask("abc", "a?c"));
  EXPECT_TRUE(MatchesMask("noext", "*.*"));
  EXPECT_FALSE(MatchesMask("abc.txt", "*.tg?"));
}

TEST(FileLayer, PaddingAndMissingLayer) {
  TStringStream s;
  WriteStreamPadding(&s, 7);
  EXPECT_EQ(s.DataString(), std::string(7, '\0'));
  // A count of zero, a negative count and a null stream each write nothing, so the size stays at
  // 7.
  WriteStreamPadding(&s, 0);
  WriteStreamPadding(&s, -3);
  WriteStreamPadding(nullptr, 5);
  EXPECT_EQ(s.Size(), 7);

  ASSERT_EQ(TKVRApplicationFileIO::Current(), nullptr);
  test::TempDir dir;
  dir.Write("f.txt", "disk");
  EXPECT_EQ(ReadAll(CreateFileStream((dir.Path() / "f.txt").string()).get()), "disk");
  EXPECT_TRUE(FileStreamExists((dir.Path() / "f.txt").string()));
}

TEST(FileLayer, HooksComeFirst) {
  // The hook is asked before the disk and the paks, and the caller owns the stream it returns. It
  // answers one name and gives null for others.
  SetFileStreamOpenHook([](const std::string& Name, uint16_t) -> std::unique_ptr<TStream> {
    if (Name != "hooked") return nullptr;
    return std::make_unique<TStringStream>("from hook");
  });
  SetFileStreamExistsHook([](const std::string& Name) { return Name == "hooked"; });
  EXPECT_EQ(ReadAll(CreateFileStream("hooked").get()), "from hook");
  EXPECT_TRUE(FileStreamExists("hooked"));
  // The hooks are set for the whole process; left in place they would answer in later tests too.
  // Without them the same name is missing and gets logged.
  SetFileStreamOpenHook(nullptr);
  SetFileStreamExistsHook(nullptr);
  kvrtest::TLogCapture log;
  EXPECT_FALSE(FileStreamExists("hooked"));
  EXPECT_EQ(log.CountMessage("FileStreamExists: hooked"), 1);
}

}  // namespace
}  // namespace kvr
