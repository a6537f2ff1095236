/*
 * Drives the debug log through its global functions and compares what reaches the log file and the
 * log window, then covers debug keys, assertion dialogs and command-line switches. The file tests
 * share a fixture that points the log at a temporary folder, and they read the written file back.
 * Log settings, depth and the installed dialog service outlive a test, so a test has to reset what
 * it relies on and put back what it changes.
 */
#include "core/platform/KVRDebug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlFormat.h"
#include "core/text/KVRUtils.h"
#include "support/KVRTestSupport.h"
#include "support/KVRLogCapture.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

// File logging into a temporary folder, reset around every test.
class LogFile : public ::testing::Test {
protected:
  // The old file is closed before the folder and name change, so the next logged line opens a new
  // one with its counter at 0.
  void SetUp() override {
    CloseLogFile();
    DebugResetDepth();
    SetLogFileFolderOverride(FDir.Path().string());
    SetLogFileName("");
    SetLogFileEnabled(true);
  }
  void TearDown() override {
    SetLogFileEnabled(false);
    CloseLogFile();
    SetLogFileFolderOverride("");
    SetLogFileName("");
    SetDebugConfigBuild(false);
    DebugResetDepth();
    InstallDialogService(nullptr);
    SetDebugWindowHidden(false);
  }
  std::string FileText() {
    const std::string path = CurrentLogFilePath();
    return path.empty() ? std::string() : test::ReadFileBytes(path);
  }
  test::TempDir FDir;
};

TEST(LogFileNames, FormatAndPrefix) {
  const TDateTime t = EncodeDate(2026, 2, 3) + EncodeTime(14, 5, 9, 0);
  EXPECT_EQ(MakeLogFileName("", t), "26.02.03.14.05.09.log");
  EXPECT_EQ(MakeLogFileName("Test", t), "Test_260203_140509.log");
  // A prefix from the command line cannot leave the log folder.
  EXPECT_EQ(MakeLogFileName("../../etc/x", t), ".._.._etc_x_260203_140509.log");
  EXPECT_EQ(MakeLogFileName("C:\\w", t), "C__w_260203_140509.log");
  // Separators and colons each become one underscore, while dots inside a longer prefix stay. A
  // bare ".." is replaced as well: two underscores, then the one before the date.
  EXPECT_EQ(MakeLogFileName("..", t), "___260203_140509.log");
  SetLogFileFolderOverride("");
  EXPECT_EQ(LogFileFolder(), GetProgramFolder() + "log/");
}

TEST_F(LogFile, LineFormat) {
  DebugLog("hello");
  EXPECT_EQ(FileText(), "NORMAL|  0 |hello\r\n");
  EXPECT_EQ(fs::path(CurrentLogFilePath()).parent_path(), FDir.Path());
  EXPECT_TRUE(std::regex_match(fs::path(CurrentLogFilePath()).filename().string(),
                               std::regex(R"(\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.\d\d\.log)")));
  // File names resolve only to seconds, so a file reopened at once could get the old name.
  // Removing the folder keeps the first line out of the later comparison and makes the next log
  // call create the folder again.
  CloseLogFile();
  fs::remove_all(FDir.Path());

  DebugBeginBlock("x");
  DebugLog("hello");
  DebugLogError("bad");
  DebugLogInfo("i");
  DebugLogInfoConcat("a", "b");
  DebugWriteLog("l");
  DebugWriteErr("e");
  // The closing line is written after the depth drops, so "}" stands at the same indent as its
  // "{".
  DebugEndBlock();
  DebugEndBlock();  // not below 0
  EXPECT_EQ(DebugLogErrorFmt("n=%d s=%s", 5, "z"), "n=5 s=z");
  // A null tag drops the tag and its bar, yet the line still takes the next number.
  WriteLogFileLine("untagged", nullptr);
  EXPECT_EQ(FileText(),
            "BLOCK|  0 |{    x\r\n"
            "NORMAL|  1 |  hello\r\n"
            "ERROR|  2 |  bad\r\n"
            "INFO|  3 |  i\r\n"
            "INFO|  4 |  ab\r\n"
            "LOG|  5 |  l\r\n"
            "ERR|  6 |  e\r\n"
            "NORMAL|  7 |}\r\n"
            "NORMAL|  8 |}\r\n"
            "ERROR|  9 |n=5 s=z\r\n"
            " 10 |untagged\r\n");
}

TEST_F(LogFile, PrefixAndDepthLimit) {
  SetLogFileName("Run/1");
  DebugLog("p");
  EXPECT_EQ(fs::path(CurrentLogFilePath()).parent_path(), FDir.Path());
  EXPECT_EQ(fs::path(CurrentLogFilePath()).filename().string().substr(0, 6), "Run_1_");
  // Fifteen blocks raise the depth only to its limit of 14, which gives 14 * 2 = 28 spaces. The
  // counter is not held back: "p" took 0 and the blocks 1 to 15, so "deep" is 16.
  for (int i = 0; i < 15; ++i) DebugBeginBlock("b");
  EXPECT_EQ(DebugDepth(), 14);
  DebugLog("deep");
  EXPECT_NE(FileText().find("NORMAL| 16 |" + std::string(28, ' ') + "deep\r\n"), std::string::npos);
}

TEST_F(LogFile, TimerAndDelimiter) {
  DebugResetTimer();
  const std::string t = DebugLogTimer("tick");
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\[\d\d:\d\d:\d\d\d\] TOTAL\[\d\d:\d\d:\d\d\d\] tick)"))) << t;
  EXPECT_EQ(DebugWriteTimer("tock"), "tock");
  DebugAddDelimiter();
  const std::string text = FileText();
  EXPECT_NE(text.find("TIMER|  0 |" + t + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("TIM|  1 |["), std::string::npos);
  EXPECT_NE(text.find("TIMER|  2 |" + std::string(220, '-') + "\r\n"), std::string::npos);
}

TEST_F(LogFile, OffWritesNothing) {
  SetLogFileEnabled(false);
  DebugLog("nothing");
  EXPECT_EQ(CurrentLogFilePath(), "");
  EXPECT_TRUE(fs::is_empty(FDir.Path()));
}

TEST_F(LogFile, ConfigBuildWritesOnlyTheScriptRoutines) {
  SetDebugConfigBuild(true);
  kvrtest::TLogCapture window;  // no window in that build
  DebugLog("engine");
  DebugLogError("engine");
  DebugBeginBlock("engine");
  DebugWriteLog("script");
  DebugWriteErr("script error");
  // Numbers start at 0 and "script" is not indented, so the dropped calls neither used up a number
  // nor opened a block.
  EXPECT_EQ(FileText(), "LOG|  0 |script\r\nERR|  1 |script error\r\n");
  EXPECT_EQ(GetDebugWindow(), nullptr);
  DebugKeysTurnOn("k");
  EXPECT_FALSE(IsDebugKeyOn("k"));
  ClearDebugKeys();
}

TEST(DebugWindowLines, CounterIndentMuteAndHidden) {
  DebugResetDepth();
  kvrtest::TLogCapture window;
  DebugLog("a");
  DebugBeginBlock("b");
  DebugLog("c");
  DebugEndBlock();
  EXPECT_EQ(window.Lines(), (std::vector<std::string>{"  0 a", "  1 {    b", "  2   c", "  3 }"}));
  EXPECT_EQ(window.Styles()[1], TMsgStyleKind::Block);
  SetDebugMute(true);
  DebugLog("muted");
  SetDebugMute(false);
  SetDebugWindowHidden(true);
  DebugLog("hidden");
  SetDebugWindowHidden(false);
  EXPECT_EQ(window.Lines().size(), 4u);
  DebugClearLog();
  EXPECT_TRUE(window.Lines().empty());
  EXPECT_EQ(std::string(MsgStyle(TMsgStyleKind::Err).Tag), "ERR");
  EXPECT_EQ(MsgStyle(TMsgStyleKind::Error).BackColor, 0x000080);  // maroon
}

TEST(DebugKeys, TurnOnAndOff) {
  ClearDebugKeys();
  DebugKeysTurnOn("a;b");
  EXPECT_TRUE(IsDebugKeyOn("a"));
  // Keys match whatever their case, both when asked for and when turned off. "a;b" is two keys,
  // split at the semicolon.
  EXPECT_TRUE(IsDebugKeyOn("B"));
  DebugKeysTurnOff("A");
  EXPECT_FALSE(IsDebugKeyOn("a"));
  EXPECT_TRUE(IsDebugKeyOn("b"));
  EXPECT_FALSE(IsDebugKeyOn("c"));
  ClearDebugKeys();
  EXPECT_FALSE(IsDebugKeyOn("b"));
}

// Dialog stub that gives one fixed answer. Ownership passes to the installed service, so the call
// count and text go out through pointers, whose targets must outlive the installation.
class TAnswering : public TKVRDialogService {
public:
  TAnswering(TAssertionAnswer A, int* Calls, std::string* Text) : FAnswer(A), FCalls(Calls), FText(Text) {}
  TAssertionAnswer AssertionDialog(const std::string& Text) override {
    ++*FCalls;
    *FText = Text;
    return FAnswer;
  }
  void ShowAppMessage(const std::string&, const std::string&) override {}
  bool InputText(const std::string&, const std::string&, std::string&) override { return false; }

private:
  TAssertionAnswer FAnswer;
  int* FCalls;
  std::string* FText;
};

TEST_F(LogFile, AssertionsAskThenGoToTheLog) {
  kvrtest::TLogCapture window;
  int calls = 0;
  std::string text;
  InstallDialogService(std::make_unique<TAnswering>(TAssertionAnswer::Cancel, &calls, &text));
  DebugAssert(true, "fine");
  EXPECT_EQ(calls, 0);
  DebugAssert(false, "broken");
  EXPECT_EQ(calls, 1);
  const std::string dashes(23, '-');
  EXPECT_EQ(text, "ASSERT\n\r" + dashes + "\n\rbroken\n\r" + dashes + "\n\rDebug It?\n\rCancel to disable assertion");
  EXPECT_TRUE(GetAssertionsToLog());
  DebugAssert(false, "again");  // Cancel sent it to the log
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(window.Lines().size(), 1u);
  EXPECT_EQ(window.Styles()[0], TMsgStyleKind::Assert);
  EXPECT_NE(FileText().find("ASSERT|  0 |ASSERT\n\r"), std::string::npos);
  SetDebugWindowHidden(false);  // brings the dialogs back
  // The stub still answers Cancel, so this question sends assertions to the log again, and the
  // dialogs have to be brought back once more before the next case.
  DebugAssert(false, "third");
  EXPECT_EQ(calls, 2);
  SetDebugWindowHidden(false);

  InstallDialogService(std::make_unique<TAnswering>(TAssertionAnswer::Yes, &calls, &text));
  DebugAssert(false, "yes");  // no debugger attached: goes on
  EXPECT_EQ(calls, 3);
  InstallDialogService(nullptr);  // without a dialog nothing blocks: logged
  DebugAssert(false, "headless");
  EXPECT_NE(FileText().find("headless"), std::string::npos);
}

TEST(LogCommandLine, SwitchesSetTheLogFile) {
  // Switches take "-" or "+", ignore case and have their value in the next argument. With no
  // fixture here, the settings are put back by hand below.
  SetCmdLineParams(std::vector<std::string>{"prog", "-logfileenabled", "1", "-LOGFILEROOT", "false", "+logfilename", "a/b"});
  ApplyLogFileCommandLine();
  EXPECT_TRUE(GetLogFileEnabled());
  EXPECT_FALSE(GetLogFileRoot());
  EXPECT_EQ(GetLogFileName(), "a_b");
  SetLogFileEnabled(false);
  SetLogFileRoot(true);
  SetLogFileName("");
  SetCmdLineParams(std::vector<std::string>{"prog"});
}

}  // namespace
}  // namespace kvr
