// Platform routines: settings file name, user save folder, confined deletion, packed colours, the
// toolkit routines through an installed interface, and the timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/platform/KVRDialogs.h"
#include "core/text/KVRUtils.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

// Sets an environment variable for the lifetime of the object.
class TEnvVar {
public:
  // The old value is copied into FOld before setenv runs, because the pointer from getenv may not
  // survive the change. Name is kept as a bare pointer and must outlive the object; the tests pass
  // literals.
  TEnvVar(const char* Name, const std::string& Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old, FHad = true;
    setenv(Name, Value.c_str(), 1);
  }
  // A variable that did not exist before is removed rather than left empty, since the two can mean
  // different things to the code that reads it.
  ~TEnvVar() {
    if (FHad)
      setenv(FName, FOld.c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

TEST(PlatformFiles, SettingsFileNameFollowsTheProgramName) {
  struct Case {
    const char* Program;
    const char* Settings;
  };
  // The folder is dropped for both kinds of slash, and only the last extension is replaced:
  // my.game.exe keeps its inner dot.
  for (const Case& C : {Case{"my.game.exe", "my.game.ini"}, {"/opt/game/kelvaros", "kelvaros.ini"},
                        {"C:\\Game\\editor.exe", "editor.ini"}, {"config", "config.ini"}})
    EXPECT_EQ(SettingsFileNameOf(C.Program), C.Settings) << C.Program;
}

TEST(PlatformFiles, SaveSubFolderFromTheFirstSection) {
  test::TempDir Tmp;
  struct Case {
    const char* What;
    const char* Text;  // nullptr: no file at all
    const char* Sub;
  };
  // The value is trimmed of blanks. An empty value, a missing key, a key found only in a later
  // section, and an empty or missing file all fall back to kelvaros.
  for (const Case& C : {
           Case{"set", "Main : section.begin\r\n   GameSaveDirectoryPath =   MyGames  \r\nsection.end\r\n", "MyGames"},
           {"blanks only", "Main : section.begin\r\n   GameSaveDirectoryPath =    \r\nsection.end\r\n", "kelvaros"},
           {"missing key", "Main : section.begin\r\n   Other = x\r\nsection.end\r\n", "kelvaros"},
           {"second section only",
            "A : section.begin\r\nsection.end\r\nB : section.begin\r\n   GameSaveDirectoryPath = No\r\nsection.end\r\n",
            "kelvaros"},
           {"empty file", "", "kelvaros"},
           {"missing file", nullptr, "kelvaros"},
       }) {
    const std::string Name = (Tmp.Path() / (std::string(C.What) + ".ini")).string();
    if (C.Text) Tmp.Write(std::string(C.What) + ".ini", C.Text);
    EXPECT_EQ(GameSaveSubFolderOf(Name), C.Sub) << C.What;
  }
}

TEST(PlatformFiles, DocumentsFolderFromXdg) {
  test::TempDir Tmp;
  {
    // Lives only in this block, so the variable is put back before the second half. The trailing
    // slash of the value must not appear in the result.
    TEnvVar Docs("XDG_DOCUMENTS_DIR", (Tmp.Path() / "Docs/").string());
    EXPECT_EQ(GetDocumentsFolder(), (Tmp.Path() / "Docs").string());
  }
  // With the variable gone, the folder has to come from user-dirs.dirs under XDG_CONFIG_HOME, with
  // $HOME replaced by the value set below.
  unsetenv("XDG_DOCUMENTS_DIR");
  Tmp.Write("config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  TEnvVar Home("HOME", (Tmp.Path() / "home").string());
  TEnvVar Config("XDG_CONFIG_HOME", (Tmp.Path() / "config").string());
  EXPECT_EQ(GetDocumentsFolder(), (Tmp.Path() / "home" / "Papers").string());
}

TEST(PlatformFiles, DeleteStaysInsideTheSaveAndDataFolders) {
  test::TempDir Tmp;
  // Puts the save folder below the temporary one, so the deletions here never touch a real user's
  // files.
  TEnvVar Docs("XDG_DOCUMENTS_DIR", Tmp.Path().string());
  const std::string Save = GetGameSaveFolder();
  // Must stop the test on failure, because the next line cuts this prefix off Save to get a
  // relative path; the + 1 skips the slash.
  ASSERT_EQ(Save.rfind(Tmp.Path().string(), 0), 0u) << Save;
  Tmp.Write(Save.substr(Tmp.Path().string().size() + 1) + "profiles/p1/a.txt", "a");
  const std::string Outside = Tmp.Write("outside/keep.txt", "k").string();
  EXPECT_FALSE(DeleteFileOrFolder(Outside));
  EXPECT_TRUE(std::filesystem::exists(Outside));
  // The two parent steps lead from profiles to the folder above Save, where the outside file
  // really exists. Checking only how the path begins would let it through.
  EXPECT_FALSE(DeleteFileOrFolder(Save + "profiles/../../outside/keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(Outside));
  EXPECT_FALSE(DeleteFileOrFolder(Save));  // the folder itself is not inside itself
  EXPECT_TRUE(DeleteFileOrFolder(Save + "profiles/p1"));
  EXPECT_FALSE(std::filesystem::exists(Save + "profiles/p1"));
  EXPECT_FALSE(DeleteFileOrFolder(Save + "profiles/p1"));  // nothing there any more
  struct Case {
    std::string Path;
    bool Inside;
  };
  // The folder is matched by whole path parts and without regard to case, after dot parts are
  // resolved: /a/bc is not inside /a/b, and /a/b/../c is /a/c.
  for (const Case& C : {Case{"/a/b/c", true}, {"/a/b", false}, {"/A/B/x", true}, {"/a/b/../c", false},
                        {"/a/./b/./x", true}, {"/a/bc", false}})
    EXPECT_EQ(IsPathInsideFolders(C.Path, {"/a/b/"}), C.Inside) << C.Path;
}

TEST(PlatformFiles, LogFolderBesideTheProgramOrInTheSaveFolder) {
  test::TempDir Tmp;
  TEnvVar Docs("XDG_DOCUMENTS_DIR", Tmp.Path().string());
  // The setting is global, so the old value is read first and put back at the end for later tests.
  const bool Old = GetLogFileRoot();
  SetLogFileRoot(true);
  EXPECT_EQ(LogFileFolder(), GetProgramFolder() + "log/");
  SetLogFileRoot(false);
  EXPECT_EQ(LogFileFolder(), Tmp.Path().string() + "/kelvaros/log/");
  SetLogFileRoot(Old);
}

TEST(PlatformColours, PackedColoursAndPixelFormats) {
  // Red sits in the lowest byte: 255 + 128 * 256 = 33023.
  EXPECT_EQ(FloatRGBToColor(1, 0.5f, 0), 33023u);  // 127.5 rounds to 128
  EXPECT_EQ(RGBToColor(1, 2, 3), 0x030201u);
  // The top bit is set, so the packed value is negative as an int32_t. Alpha must still come out
  // as 0x80, without sign extension.
  const int32_t C = static_cast<int32_t>(0x80112233u);
  EXPECT_EQ(RedOfColor(C), 0x33);
  EXPECT_EQ(GreenOfColor(C), 0x22);
  EXPECT_EQ(BlueOfColor(C), 0x11);
  EXPECT_EQ(AlphaOfColor(C), 0x80);
  // Without the high byte that marks a system colour, the value passes through unchanged.
  EXPECT_EQ(ResolveSystemColor(0x123456), 0x123456);
  EXPECT_EQ(PixelFormatBits(pf24bit), 24);
  EXPECT_EQ(PixelFormatBits(pf15bit), 15);
  EXPECT_EQ(PixelFormatBits(pf1bit), 1);
  // Kilobytes of 1024 bytes, rounded down: 5000000 / 1024 is 4882.8, and 1023 bytes give 0.
  EXPECT_EQ(FormatKilobytes(5000000), "4,882K");
  EXPECT_EQ(FormatKilobytes(1023), "0K");
}

// Records what the platform routines pass on and answers with fixed values, so a test can see both
// directions of each call.
class TFakeUI : public TKVRPlatformUI {
public:
  void ShowInformation(const std::string& Text) override { Shown = Text; }
  // FileName goes in as the suggested name and comes out as the chosen one, so the incoming text
  // is saved before it is overwritten.
  bool FileDialog(TKVRFileDialogKind K, std::string& FileName, const std::string& Title) override {
    Kind = K;
    LastTitle = Title;
    LastInitial = FileName;
    FileName = "chosen.txt";
    return Confirm;
  }
  void ShowMouseCursor(bool) override {}
  void SetCursorPosition(int X, int Y) override { CX = X, CY = Y; }
  void GetCursorPosition(int& X, int& Y) override { X = CX, Y = CY; }
  int ScreenWidth() override { return 1920; }
  int ScreenHeight() override { return 1080; }
  int ColorDepth() override { return 32; }
  // The index is added to a base, so the result shows which index arrived: 5 gives 0x1005.
  uint32_t SystemColor(int Index) override { return 0x1000u + static_cast<uint32_t>(Index); }
  std::string Shown, LastTitle, LastInitial;
  TKVRFileDialogKind Kind = TKVRFileDialogKind::Open;
  bool Confirm = true;
  int CX = 0, CY = 0;
};

TEST(PlatformToolkit, RoutinesGoThroughTheInstalledInterface) {
  std::string Name = "initial.txt";
  EXPECT_FALSE(OpenFileDialog(Name, "T"));  // nothing installed: neutral answers
  EXPECT_EQ(Name, "initial.txt");
  EXPECT_EQ(GetScreenWidth(), 0);
  EXPECT_EQ(InputText("c", "p", "def"), "def");
  EXPECT_EQ(GetSettingsFileName(), "kelvaros.ini");
  TFakeUI UI;
  // The interface is passed as a plain pointer to a local object, so it has to be uninstalled
  // before the test ends.
  SetPlatformUI(&UI);
  EXPECT_TRUE(SavePictureDialog(Name, "Save it"));
  EXPECT_EQ(UI.Kind, TKVRFileDialogKind::SavePicture);
  EXPECT_EQ(UI.LastInitial, "initial.txt");
  EXPECT_EQ(UI.LastTitle, "Save it");
  EXPECT_EQ(Name, "chosen.txt");
  UI.Confirm = false;
  EXPECT_FALSE(OpenPictureDialog(Name, ""));
  EXPECT_EQ(UI.Kind, TKVRFileDialogKind::OpenPicture);
  ShowInformation("info");
  EXPECT_EQ(UI.Shown, "info");
  SetCursorPosition(5, 7);
  int X = 0, Y = 0;
  GetCursorPosition(X, Y);
  // Joins both coordinates in one number, so swapped values would give 75.
  EXPECT_EQ(X * 10 + Y, 57);
  EXPECT_EQ(GetScreenHeight(), 1080);
  // pfDevice has no depth of its own and takes the 32 from ColorDepth.
  EXPECT_EQ(PixelFormatBits(pfDevice), 32);
  // The high byte 0xFF marks a system colour and the low part, 5, is the index passed to
  // SystemColor.
  EXPECT_EQ(ResolveSystemColor(static_cast<int32_t>(0xFF000005u)), 0x1005);
  // With the application there, the settings file follows the program's name.
  EXPECT_EQ(GetSettingsFileName(), "test_core_platform.ini");
  SetPlatformUI(nullptr);
}

class TFakeDialogs : public TKVRDialogService {
public:
  TAssertionAnswer AssertionDialog(const std::string&) override { return TAssertionAnswer::Ignore; }
  void ShowAppMessage(const std::string& Text, const std::string& Caption) override { Shown = Caption + ":" + Text; }
  // Value holds the default on entry. The prompt text chooses the outcome, so one fake covers both
  // confirming and cancelling.
  bool InputText(const std::string&, const std::string& Prompt, std::string& Value) override {
    if (Prompt == "cancel") return false;
    Value += "!";
    return true;
  }
  std::string Shown;
};

TEST(PlatformToolkit, MessageAndInputBoxesGoThroughTheDialogService) {
  auto Owned = std::make_unique<TFakeDialogs>();
  // Ownership moves into the install call below, so this pointer is kept to read what was shown.
  // It is not used after the service is replaced.
  TFakeDialogs* D = Owned.get();
  InstallDialogService(std::move(Owned));
  ShowAppMessage("text", "Warning");
  EXPECT_EQ(D->Shown, "Warning:text");
  EXPECT_EQ(InputText("c", "p", "def"), "def!");
  // A cancelled box answers the default the caller passed in.
  EXPECT_EQ(InputText("c", "cancel", "def"), "def");
  InstallDialogService(nullptr);
  // Without a service the call must simply return, and InputText below answers its default.
  ShowAppMessage("nothing happens", "x");
  EXPECT_EQ(InputText("c", "p", "def"), "def");
}

TEST(PlatformTimer, CounterAdvancesInSeconds) {
  int64_t F = 0;
  ASSERT_TRUE(QueryPerformanceFrequencyValue(F));
  EXPECT_GT(F, 0);
  const int64_t Start = ReadPerformanceCounter();
  SleepMs(20);
  const double S = CounterSecondsSince(Start);
  // The lower limit sits just under the 20 ms sleep to allow for timer granularity; the upper one
  // is wide so that a busy machine doesn't fail the test.
  EXPECT_GE(S, 0.019);
  EXPECT_LT(S, 10.0);
  const uint64_t T0 = ReadTimeStampCounter();
  EXPECT_GT(ReadTimeStampCounter(), T0);
}

}  // namespace
}  // namespace kvr
