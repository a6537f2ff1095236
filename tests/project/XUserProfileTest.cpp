/*
 * Checks how user profiles are named, created, read, saved, renamed, listed and deleted, by
 * driving a project's profile object and then looking at the folders and files on disk. Two file
 * stream hooks answer for the shared defaults from memory, while the profiles themselves are real
 * files below the rig's user folder. Selecting a profile is the usual first step: it makes the
 * profile current, writes its files if they are new, and applies the settings to the render tree
 * and the state machine, where the tests read them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProjectFixture.h"
#include "core/files/KVRApplicationFileIO.h"
#include "core/platform/KVRCrossPlatform.h"
#include "core/rtl/RtlStream.h"
#include "core/text/KVRParser.h"
#include "project/XProject.h"
#include "project/XUserProfile.h"
#include "render/game/XRender.h"
#include "script/logic/XStateMachine.h"
#include "support/KVRLogCapture.h"

namespace kvr::test {
namespace {

namespace fs = std::filesystem;

// ".\data\resources\config.res" with the defaults of a new profile, and other small documents,
// as the parser writes them.
std::string Document(const std::vector<std::pair<std::string, std::string>>& values) {
  TKVRParserEx doc;
  TKVRParserStruct* section = doc.AddSection(nullptr, "Doc");
  for (const auto& [path, value] : values) section->WriteString(path, value);
  return doc.SaveToText();
}
// The "static" level is dropped on the way into a profile: Engine.static.DOFEnable turns up as
// Engine.DOFEnable in profile.cfg, and Game.static.difficulty as the variable difficulty in
// profile.dat.
const std::string cConfigRes = Document({{"Engine.static.DOFEnable", "False"}, {"Game.static.difficulty", "2"}});

class UserProfileTest : public ::testing::Test {
protected:
  // Members are built before this body runs, so the project's own constructor works without the
  // hooks; they serve what is opened afterwards.
  UserProfileTest() {
    SetFileStreamOpenHook([](const std::string& name, uint16_t) -> std::unique_ptr<TStream> {
      // Matches by the ending, whatever folder spelling comes first: a name of 27 characters is
      // compared from position 17. The size check comes first because size() - 10 is unsigned and
      // would wrap for a shorter name.
      if (name.size() >= 10 && name.compare(name.size() - 10, 10, "config.res") == 0)
        return std::make_unique<TStringStream>(cConfigRes);
      return nullptr;
    });
    // Must accept the same names as the open hook, or the defaults would be reported missing while
    // they can be opened, or the reverse.
    SetFileStreamExistsHook([](const std::string& name) {
      return name.size() >= 10 && name.compare(name.size() - 10, 10, "config.res") == 0;
    });
  }
  ~UserProfileTest() override {
    // The project goes first, so that anything it still opens while closing down meets the same
    // hooks as during the test.
    Project.reset();
    SetFileStreamOpenHook(nullptr);
    SetFileStreamExistsHook(nullptr);
  }
  // Declared before the project, so it is set up earlier and destroyed later than the project that
  // lives in its folders.
  TProjectRig Rig;
  std::unique_ptr<TXProject> Project = std::make_unique<TXProject>();
  TXUserProfile& Profile() { return Project->UserProfile(); }
  fs::path Root() { return fs::path(Profile().GetProfilesRoot()); }
  void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
    // line of a test can read the file. Binary mode keeps the parser's line ends as they are.
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST_F(UserProfileTest, ProfilesLiveBelowTheUserFolderOrTheGameRoot) {
  EXPECT_EQ(Profile().GetProfilesRoot(), Rig.UserFolder.Path().string() + "/kelvaros/profiles/");
  // The root is worked out at each call, so switching the flag on a living project moves it at
  // once.
  Project->SaveToGameRoot = true;
  EXPECT_EQ(Profile().GetProfilesRoot(), GetDataFolder() + "profiles/");
}

TEST_F(UserProfileTest, TheDataFileIsWrittenAsTheParserWritesIt) {
  ASSERT_TRUE(Profile().SelectProfile("Anna"));
  Profile().StateMachine().SetValue("score", "10");
  Profile().UserStruct().WriteString("Team", "red");
  Profile().SaveProfile(false, true);
  // Compared byte by byte, including the CRLF line ends and the closing blank line. The difficulty
  // comes from the defaults, the score and the team from the two writes above.
  EXPECT_EQ(ReadFileBytes(Root() / "Anna" / "profile.dat"),
            "section.begin\r\n   Variables : struct.begin\r\n      difficulty = 2\r\n      score = 10\r\n"
            "   struct.end\r\n   UserStruct.Team = red\r\nsection.end\r\n\r\n");
  TKVRParserEx cfg;
  ASSERT_TRUE(cfg.LoadFromFile((Root() / "Anna" / "profile.cfg").string()));
  ASSERT_EQ(cfg.GetCount(), 1);
  EXPECT_EQ(cfg.GetSection(0)->GetCount(), 1);
  EXPECT_EQ(cfg.GetSection(0)->ReadString("Engine.DOFEnable"), "False");
}

TEST_F(UserProfileTest, ANewProfileTakesTheDefaultsAndIsWritten) {
  ASSERT_TRUE(Profile().SelectProfile("An na: "));
  EXPECT_EQ(Profile().Name(), "Anna");
  EXPECT_FALSE(Project->RenderTree()->DOFEnable);
  EXPECT_EQ(Profile().StateMachine().GetValue("difficulty"), "2");
  EXPECT_TRUE(fs::exists(Root() / "Anna" / "profile.cfg"));
  EXPECT_TRUE(fs::exists(Root() / "Anna" / "profile.dat"));

  // Selected again, it reads its own files.
  Profile().StateMachine().SetValue("difficulty", "5");
  Profile().SaveProfile(true, true);
  // Changed after the save, so Anna's profile.cfg still says False; the True set here must not
  // survive selecting her again.
  Project->RenderTree()->DOFEnable = true;
  ASSERT_TRUE(Profile().CreateProfile("Other"));
  // Names are matched without regard to case, and the profile keeps the spelling it was created
  // with.
  ASSERT_TRUE(Profile().SelectProfile("anna"));
  EXPECT_EQ(Profile().Name(), "Anna");
  EXPECT_EQ(Profile().StateMachine().GetValue("difficulty"), "5");
  EXPECT_FALSE(Project->RenderTree()->DOFEnable);

  EXPECT_FALSE(Profile().CreateProfile("ANNA"));
  EXPECT_EQ(Profile().Name(), "Anna");
  EXPECT_FALSE(Profile().SelectProfile(" :./"));
  EXPECT_FALSE(Profile().CreateProfile(""));
}

TEST_F(UserProfileTest, AProfileWithOnlyItsDataFileTakesTheEngineDefaults) {
  WriteFile(Root() / "Bert" / "profile.dat", Document({{"Variables.gold", "7"}}));
  ASSERT_TRUE(Profile().SelectProfile("Bert"));
  EXPECT_EQ(Profile().StateMachine().GetValue("gold"), "7");
  // The game defaults are not merged into an existing data file: the difficulty stays empty
  // instead of becoming 2. The missing profile.cfg is filled from the engine defaults and written.
  EXPECT_EQ(Profile().StateMachine().GetValue("difficulty"), "");
  EXPECT_FALSE(Project->RenderTree()->DOFEnable);
  TKVRParserEx cfg;
  ASSERT_TRUE(cfg.LoadFromFile((Root() / "Bert" / "profile.cfg").string()));
  EXPECT_EQ(cfg.GetSection(0)->ReadString("Engine.DOFEnable"), "False");
}

TEST_F(UserProfileTest, OnlyFoldersWithAProfileFileAreListed) {
  fs::create_directories(Root() / "Empty");
  WriteFile(Root() / "OnlyCfg" / "profile.cfg", Document({{"Engine.DOFEnable", "True"}}));
  WriteFile(Root() / "OnlyDat" / "profile.dat", Document({{"Variables.x", "1"}}));
  WriteFile(Root() / "loose.cfg", "x");
  Profile().RefreshProfilesList();
  std::vector<std::string> names;
  for (int i = 0; i < Profile().GetProfileCount(); ++i) names.push_back(Profile().GetProfileName(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OnlyCfg", "OnlyDat"}));
  // Equality alone would also hold if neither name were found; the next check rules that out for
  // the stored name.
  EXPECT_EQ(Profile().IndexOfProfile("only:dat"), Profile().IndexOfProfile("OnlyDat"));
  EXPECT_GE(Profile().IndexOfProfile("ONLYDAT"), 0);
  EXPECT_EQ(Profile().GetProfileName(99), "");
}

TEST_F(UserProfileTest, ARefusedRenameAnswersFalseAndKeepsTheName) {
  ASSERT_TRUE(Profile().SelectProfile("Anna"));
  // A plain file where the new folder would go: the file system refuses the rename.
  WriteFile(Root() / "Carl", "not a folder");
  // Capturing starts after the selection, so the count covers the refused rename alone.
  kvrtest::TLogCapture log;
  EXPECT_FALSE(Profile().RenameProfile("Carl"));
  EXPECT_EQ(Profile().Name(), "Anna");
  EXPECT_EQ(log.Count("RenameProfile"), 1);
  EXPECT_TRUE(fs::exists(Root() / "Anna" / "profile.cfg"));

  EXPECT_TRUE(Profile().RenameProfile("Do ra"));
  EXPECT_EQ(Profile().Name(), "Dora");
  EXPECT_TRUE(fs::exists(Root() / "Dora" / "profile.dat"));
  EXPECT_FALSE(fs::exists(Root() / "Anna"));
  // Another profile's name is taken.
  WriteFile(Root() / "Emil" / "profile.dat", Document({{"Variables.x", "1"}}));
  EXPECT_FALSE(Profile().RenameProfile("emil"));
  // A profile's own name in another case is not a clash: the call succeeds, yet the name keeps its
  // old spelling.
  EXPECT_TRUE(Profile().RenameProfile("DORA"));
  EXPECT_EQ(Profile().Name(), "Dora");
}

TEST_F(UserProfileTest, FileListsAndPathsStayInsideTheProfile) {
  ASSERT_TRUE(Profile().SelectProfile("Anna"));
  WriteFile(Root() / "Anna" / "saves" / "Game1.map", "m");
  WriteFile(Root() / "Anna" / "saves" / "notes.txt", "t");
  // A folder with a matching extension must not count as a save, nor must notes.txt, which leaves
  // one.
  fs::create_directories(Root() / "Anna" / "saves" / "folder.map");
  WriteFile(Root() / "Anna" / "replays" / "Last.rep", "r");
  Profile().RefreshSavesList();
  Profile().RefreshReplaysList();
  Profile().RefreshCustomsList();
  ASSERT_EQ(Profile().GetSavesCount(), 1);
  EXPECT_EQ(Profile().GetSaveName(0), "Game1");
  EXPECT_EQ(Profile().GetSaveName(1), "");
  EXPECT_EQ(Profile().IndexOfSave("game1"), 0);
  EXPECT_EQ(Profile().IndexOfSave("GAME1.MAP"), 0);
  EXPECT_EQ(Profile().IndexOfReplay("last"), 0);
  EXPECT_EQ(Profile().GetCustomsCount(), 0);

  // The root already ends in a slash, so the name is appended directly.
  const std::string folder = Root().string() + "Anna/";
  EXPECT_EQ(Profile().GetSaveFilePath("Game2"), folder + "saves/Game2.map");
  // The trailing blank is trimmed, and an extension already there in any case is kept rather than
  // doubled.
  EXPECT_EQ(Profile().GetSaveFilePath("Game2.MAP "), folder + "saves/Game2.MAP");
  EXPECT_EQ(Profile().GetReplayFilePath("Last"), folder + "replays/Last.rep");
  EXPECT_EQ(Profile().GetCustomFilePath("Mine"), folder + "customs/Mine.map");

  kvrtest::TLogCapture log;
  for (const char* unsafe : {"..\\..\\x", "../x", "sub/x", "sub\\x", "C:x", "/etc/passwd", "..", ""})
    EXPECT_EQ(Profile().GetSaveFilePath(unsafe), "") << unsafe;
  EXPECT_EQ(Profile().GetReplayFilePath("..\\..\\x"), "");
  EXPECT_EQ(Profile().GetCustomFilePath("a/b"), "");
  // Eight refused save names, one replay and one custom make ten refusals, with at least one log
  // line expected for each.
  EXPECT_GE(log.Lines().size(), 10u);
}

TEST_F(UserProfileTest, DeletingRemovesOnlyThatProfile) {
  ASSERT_TRUE(Profile().SelectProfile("Anna"));
  ASSERT_TRUE(Profile().SelectProfile("Bert"));
  WriteFile(Root() / "Bert" / "saves" / "a.map", "m");
  // A link inside a profile is removed, never followed.
  const fs::path outside = Rig.UserFolder.Path() / "outside";
  WriteFile(outside / "keep.txt", "k");
  fs::create_directory_symlink(outside, Root() / "Bert" / "link");

  EXPECT_TRUE(Profile().DeleteProfile("bert"));
  EXPECT_FALSE(fs::exists(Root() / "Bert"));
  EXPECT_TRUE(fs::exists(Root() / "Anna" / "profile.cfg"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // Deleting a profile that does not exist counts as success, whereas a name that cannot be a
  // profile folder is refused.
  EXPECT_TRUE(Profile().DeleteProfile("Nobody"));
  EXPECT_FALSE(Profile().DeleteProfile(".."));
  EXPECT_FALSE(Profile().DeleteProfile(" "));
  EXPECT_TRUE(fs::exists(Root() / "Anna"));
}

}  // namespace
}  // namespace kvr::test
