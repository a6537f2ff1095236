// The debug window and the debug tuning window on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSlider>

#include <cstdlib>
#include <deque>

#include "core/platform/KVRCrossPlatform.h"
#include "core/platform/KVRDebug.h"
#include "core/platform/KVRDialogs.h"
#include "core/rtl/RtlFormat.h"
#include "core/text/KVRUtils.h"
#include "platform/KVRDbgCtrl.h"
#include "platform/KVRDebugForm.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

// One application serves the whole process: it is made on the first call and not deleted. Qt keeps
// references to the arguments, so they are static, and the platform variable must be set before
// the constructor reads it.
QApplication& App() {
  static int Argc = 1;
  static char Name[] = "test";
  static char* Argv[] = {Name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* A = new QApplication(Argc, Argv);
  return *A;
}

// Answers input boxes from a queue.
class TAnswers : public TKVRDialogService {
public:
  // Filled by a test before it triggers a menu action, because the question is asked and answered
  // inside trigger().
  std::deque<std::string> Queue;
  std::vector<std::string> Asked;
  TAssertionAnswer AssertionDialog(const std::string&) override { return TAssertionAnswer::Ignore; }
  void ShowAppMessage(const std::string&, const std::string&) override {}
  // Notes caption and prompt for every request. With the queue empty it acts like a cancelled box:
  // it returns false and leaves Value as it was.
  bool InputText(const std::string& Caption, const std::string& Prompt, std::string& Value) override {
    Asked.push_back(Caption + "/" + Prompt);
    if (Queue.empty()) return false;
    Value = Queue.front();
    Queue.pop_front();
    return true;
  }
};

class TFakeMachine : public TKVRDebugStateMachine {
public:
  std::vector<std::string> Names;
  // The test's own record of calls in the order they came. It must be set before a state is run or
  // edited, since it is used without a null check.
  std::vector<std::string>* Ran = nullptr;
  std::vector<std::string> StateNames() const override { return Names; }
  void RunState(const std::string& Name, void*) override { Ran->push_back(Name); }
  void Edit(bool Modal) override { Ran->push_back(Modal ? "edit modal" : "edit"); }
};

// Returns the first action whose text matches exactly, dots and case included, or nullptr.
QAction* Find(QMenu* Menu, const QString& Text) {
  for (QAction* A : Menu->actions())
    if (A->text() == Text) return A;
  return nullptr;
}

// Separators are written as "-", so one list comparison checks both the texts and where the
// dividing lines fall.
QStringList Captions(QMenu* Menu) {
  QStringList L;
  for (QAction* A : Menu->actions()) L << (A->isSeparator() ? QString("-") : A->text());
  return L;
}

// Gives each test a fresh debug window and an input box that answers from a queue. Window, dialog
// service, hooks, mute state and debug keys are shared by the whole process, so SetUp puts them in
// a known state and TearDown removes what a test installed.
class DebugWindow : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    InstallQtDebugWindow();
    auto A = std::make_unique<TAnswers>();
    // The pointer is taken before ownership moves to the dialog service, and stays usable until
    // TearDown replaces that service.
    Answers = A.get();
    InstallDialogService(std::move(A));
    SetDebugWindowHidden(false);
    SetDebugMute(false);
    DebugResetDepth();
    CreateDebugWindow(nullptr);
    W = dynamic_cast<TfrmDebug*>(GetDebugWindow());
    ASSERT_NE(W, nullptr);
  }
  void TearDown() override {
    FreeDebugWindow();
    InstallDialogService(nullptr);
    SetDebugWindowHooks({});
    ClearDebugKeys();
  }
  TfrmDebug* W = nullptr;
  TAnswers* Answers = nullptr;
};

TEST_F(DebugWindow, LinesCarryCounterIndentAndStyleColours) {
  DebugLog("first");
  DebugBeginBlock("blk");
  DebugLogError("bad");
  DebugEndBlock();
  DebugLogTimer("t");
  // Each of the five calls adds one line: a running number in three columns, a space, then the
  // text. A line inside the open block is indented by two spaces, as with "bad", and the closing
  // brace is back at the outer level.
  ASSERT_EQ(W->LineCount(), 5);
  EXPECT_EQ(W->LineText(0), "  0 first");
  EXPECT_EQ(W->LineText(1), "  1 {    blk");
  EXPECT_EQ(W->LineText(2), "  2   bad");
  EXPECT_EQ(W->LineText(3), "  3 }");
  EXPECT_EQ(W->LineStyle(1), TMsgStyleKind::Block);
  EXPECT_EQ(W->LineStyle(2), TMsgStyleKind::Error);
  EXPECT_EQ(W->SelectedLine(), 4);  // the list follows the log
  // error: white on maroon; timer: black on money green (192, 220, 192)
  QListWidgetItem* Err = W->LogList()->item(2);
  EXPECT_EQ(Err->foreground().color(), QColor(255, 255, 255));
  EXPECT_EQ(Err->background().color(), QColor(128, 0, 0));
  EXPECT_EQ(W->LogList()->item(4)->background().color(), QColor(192, 220, 192));
  // Muted: nothing reaches the window.
  SetDebugMute(true);
  DebugLog("muted");
  SetDebugMute(false);
  EXPECT_EQ(W->LineCount(), 5);
}

TEST_F(DebugWindow, MenuOrderAndSeparators) {
  QMenu* M = W->BuildPopupMenu();
  const QStringList Expected = {"Clear Log", "HighLight", "HighLight ...", "-", "Copy", "Save as ...",
                                "Add delimiter", "-", "Find next", "Find prev", "-", "Debug Turn On",
                                "Debug Turn Off", "Debug Keys", "Debug Ctrl Window",
                                "Script Execution ...", "Show Profiler ...", "-", "StateMachine"};
  // This test installs no hooks, yet the script, profiler and StateMachine entries are listed.
  EXPECT_EQ(Captions(M), Expected);
}

TEST_F(DebugWindow, HighlightFindAndCopy) {
  DebugLog("Alpha");
  DebugLog("beta");
  DebugLog("ALPHA two");
  DebugLog("gamma");
  // HighLight on the first line toggles it like any other.
  W->SelectLine(0);
  QMenu* M = W->BuildPopupMenu();
  Find(M, "HighLight")->trigger();
  // A highlighted line is held as the Assert style, and a second trigger puts it back to Normal.
  EXPECT_EQ(W->LineStyle(0), TMsgStyleKind::Assert);
  Find(M, "HighLight")->trigger();
  EXPECT_EQ(W->LineStyle(0), TMsgStyleKind::Normal);
  // Matching without regard to case.
  Answers->Queue = {"alpha"};
  Find(M, "HighLight ...")->trigger();
  EXPECT_EQ(Answers->Asked.back(), "HighLight/substr");
  EXPECT_EQ(W->LineStyle(0), TMsgStyleKind::Assert);
  EXPECT_EQ(W->LineStyle(1), TMsgStyleKind::Normal);
  EXPECT_EQ(W->LineStyle(2), TMsgStyleKind::Assert);
  // Find next from line 0 lands on 2; find prev from 3 lands on 2, from 2 on 0; no match keeps it.
  W->SelectLine(0);
  W->FindNext("alpha");
  EXPECT_EQ(W->SelectedLine(), 2);
  W->FindNext("alpha");
  EXPECT_EQ(W->SelectedLine(), 2);
  W->SelectLine(3);
  W->FindPrev("ALPHA");
  EXPECT_EQ(W->SelectedLine(), 2);
  W->FindPrev("ALPHA");
  EXPECT_EQ(W->SelectedLine(), 0);
  Find(M, "Copy")->trigger();
  // The text has the line numbers and ends every line, the last one too, with CR LF.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "  0 Alpha\r\n  1 beta\r\n  2 ALPHA two\r\n  3 gamma\r\n");
  test::TempDir Dir;
  const auto File = Dir.Path() / "log.txt";
  ASSERT_TRUE(W->SaveLines(File.string()));
  // Saving writes the same text as LogText, byte for byte.
  EXPECT_EQ(test::ReadFileBytes(File), W->LogText());
  Find(M, "Clear Log")->trigger();
  EXPECT_EQ(W->LineCount(), 0);
}

TEST_F(DebugWindow, DebugKeysFromMenu) {
  SetDebugWindowHooks({nullptr, nullptr, nullptr, [] {
                         return std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "0"}};
                       }});
  QMenu* M = W->BuildPopupMenu();
  // One answer can name several keys, separated by semicolons.
  Answers->Queue = {"x;y"};
  Find(M, "Debug Turn On")->trigger();
  EXPECT_TRUE(IsDebugKeyOn("x"));
  EXPECT_TRUE(IsDebugKeyOn("y"));
  EXPECT_EQ(W->LineText(W->LineCount() - 1), "  0 Turn on: x;y");
  QMenu* Keys = Find(M, "Debug Keys")->menu();
  ASSERT_EQ(Keys->actions().size(), 2);
  // The mark comes from the "1" that the hook returned for a; nothing has turned that key on yet.
  // DebugKeysTurnOn below does so, giving the click something to turn off.
  EXPECT_TRUE(Keys->actions()[0]->isChecked());
  EXPECT_FALSE(Keys->actions()[1]->isChecked());
  DebugKeysTurnOn("a");
  Keys->actions()[0]->trigger();  // on: turns off
  EXPECT_FALSE(IsDebugKeyOn("a"));
  Keys->actions()[1]->trigger();  // off: turns on
  EXPECT_TRUE(IsDebugKeyOn("b"));
  EXPECT_EQ(W->LineText(W->LineCount() - 1), "  2 Turn on: b");
}

TEST_F(DebugWindow, StateMachineSubmenuAndHooks) {
  // The fixture's window was created without a state machine. The hooks have to be in place before
  // the new one is created, as the machine is loaded at that point.
  FreeDebugWindow();
  std::vector<std::string> Ran;
  std::string LoadedFrom;
  int Profiler = 0, Script = 0;
  SetDebugWindowHooks({[&](const std::string& FileName) {
                         LoadedFrom = FileName;
                         auto M = std::make_unique<TFakeMachine>();
                         // One name for each case of the submenu: plain names run a state, the
                         // empty one and the one starting with "-" become disabled entries, and
                         // one starting with ">" opens a group that takes the names after it until
                         // the next ">". So Inner lands in >Group and Last in >Other.
                         M->Names = {"Start", "", "-sep", ">Group", "Inner", ">Other", "Last"};
                         M->Ran = &Ran;
                         return M;
                       },
                       [&] { ++Script; }, [&] { ++Profiler; }, nullptr});
  CreateDebugWindow(nullptr);
  W = dynamic_cast<TfrmDebug*>(GetDebugWindow());
  EXPECT_EQ(LoadedFrom, GetProgramFolder() + "scripts\\editor.aix");
  QMenu* M = W->BuildPopupMenu();
  QMenu* SM = Find(M, "StateMachine")->menu();
  EXPECT_EQ(Captions(SM), (QStringList{"Edit(modal)...", "Edit...", "-", "Start", "", "-sep", ">Group", ">Other"}));
  EXPECT_EQ(SM->defaultAction()->text(), "Edit(modal)...");
  // Positions count the two Edit entries, the separator and Start first, so 4 is the empty name
  // and 5 is "-sep".
  EXPECT_FALSE(SM->actions()[4]->isEnabled());
  EXPECT_FALSE(SM->actions()[5]->isEnabled());
  EXPECT_EQ(Captions(Find(SM, ">Group")->menu()), QStringList{"Inner"});
  EXPECT_EQ(Captions(Find(SM, ">Other")->menu()), QStringList{"Last"});
  Find(SM, "Start")->trigger();
  Find(Find(SM, ">Group")->menu(), "Inner")->trigger();
  Find(SM, "Edit(modal)...")->trigger();
  Find(SM, "Edit...")->trigger();
  EXPECT_EQ(Ran, (std::vector<std::string>{"Start", "Inner", "edit modal", "edit"}));
  Find(M, "Show Profiler ...")->trigger();
  Find(M, "Script Execution ...")->trigger();
  EXPECT_EQ(Profiler, 1);
  EXPECT_EQ(Script, 1);
}

TEST_F(DebugWindow, CloseHidesAndCollapseRestores) {
  W->show();
  W->resize(400, 200);
  W->ToggleCollapsed();
  // Collapsing leaves a height of 20; the earlier 200 is remembered and comes back with the second
  // toggle.
  EXPECT_EQ(W->height(), 20);
  W->ToggleCollapsed();
  EXPECT_EQ(W->height(), 200);
  W->close();
  // Closing only hides the window and sets the shared hidden flag. The object lives on, so W can
  // still be used below.
  EXPECT_TRUE(GetDebugWindowHidden());
  EXPECT_FALSE(W->isVisible());
  DebugLog("hidden");
  // Lines logged while the window is hidden are not added to its list.
  EXPECT_EQ(W->LineCount(), 0);
  SetDebugWindowHidden(false);
  EXPECT_TRUE(W->isVisible());
}

TEST(FrmToolsFloat, DotAndCommaBothDecimal) {
  struct Case {
    const char* Text;
    double Expected;
  };
  // The last three cannot be read as one number and give the fallback 7, which none of the
  // readable texts produces.
  const Case Cases[] = {{"1.5", 1.5}, {"1,5", 1.5}, {"-0,25", -0.25}, {"abc", 7}, {"", 7}, {"1.2.3", 7}};
  for (const auto& C : Cases) EXPECT_DOUBLE_EQ(FrmToolsGetFloat(C.Text, 7), C.Expected) << C.Text;
}

// The tuning window works on the global arrays gDbgFloat and gDbgBool. They are cleared before
// each test and the window is freed after it, so the next test builds one from its own starting
// values.
class DbgCtrl : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    for (int I = 0; I < DbgSlotCount; ++I) {
      gDbgFloat[I] = 0;
      gDbgBool[I] = false;
    }
  }
  void TearDown() override { FreeDebugCtrlWindow(); }
};

TEST_F(DbgCtrl, TrackBarAndValueEditDriveEachOther) {
  // Set before the window is first asked for, because it takes its starting texts and check marks
  // from the arrays.
  gDbgFloat[3] = 0.1f;
  gDbgBool[5] = true;
  TFormDbgCtrl* F = GetDebugCtrlWindow();
  EXPECT_EQ(F->windowTitle(), "FormDbgCtrl");
  // 0.1 has no exact float; the nearest one, written with 15 significant digits, gives this text.
  // Values set by the bar are written with four decimals instead.
  EXPECT_EQ(F->ValueEdit(3)->text(), "0.100000001490116");
  EXPECT_TRUE(F->CheckBox(5)->isChecked());
  EXPECT_EQ(F->CheckBox(5)->objectName(), "CheckBoxgDbgBool5");
  EXPECT_EQ(F->TrackBar(2)->objectName(), "TrackBarDbgFloat2");
  // Minimum 0, maximum 1: position 250 gives 0.25 and the text 0.2500.
  F->TrackBar(2)->setValue(250);
  // The bar has 1000 steps between minimum and maximum: 0 + 1 * 250 / 1000 = 0.25.
  EXPECT_FLOAT_EQ(gDbgFloat[2], 0.25f);
  EXPECT_EQ(F->ValueEdit(2)->text(), "0.2500");
  EXPECT_EQ(F->TrackBar(2)->value(), 250);
  // Minimum -1, maximum 1: typing 0 puts the bar in the middle.
  F->MinEdit(1)->setText("-1");
  F->MaxEdit(1)->setText("1");
  F->ValueEdit(1)->setText("0");
  // The way back: (0 - -1) / 2 * 1000 = 500.
  EXPECT_EQ(F->TrackBar(1)->value(), 500);
  EXPECT_FLOAT_EQ(gDbgFloat[1], 0.0f);
  // A comma value: 0,75 of [-1, 1] is position 875.
  F->ValueEdit(1)->setText("0,75");
  // (0.75 + 1) / 2 * 1000 = 875.
  EXPECT_EQ(F->TrackBar(1)->value(), 875);
  EXPECT_FLOAT_EQ(gDbgFloat[1], 0.75f);
  // The range edits re-apply the bar: maximum 3 at position 875 gives -1 + 4 * 0.875 = 2.5.
  F->MaxEdit(1)->setText("3");
  EXPECT_FLOAT_EQ(gDbgFloat[1], 2.5f);
  EXPECT_EQ(F->ValueEdit(1)->text(), "2.5000");
  F->CheckBox(0)->click();
  EXPECT_TRUE(gDbgBool[0]);
}

TEST_F(DbgCtrl, KeyFilterDropsLettersAndMapsSeparators) {
  TFormDbgCtrl* F = GetDebugCtrlWindow();
  QLineEdit* E = F->ValueEdit(4);
  // Removes the starting value's text, so that only the typed keys remain.
  E->setText("");
  // Sends the key press straight to the edit and returns once it is handled, so the text can be
  // checked at once.
  auto Type = [&](Qt::Key Key, const QString& Text) {
    QKeyEvent Ev(QEvent::KeyPress, Key, Qt::NoModifier, Text);
    QApplication::sendEvent(E, &Ev);
  };
  Type(Qt::Key_A, "a");
  EXPECT_EQ(E->text(), "");
  Type(Qt::Key_Minus, "-");
  Type(Qt::Key_1, "1");
  Type(Qt::Key_Comma, ",");
  Type(Qt::Key_5, "5");
  Type(Qt::Key_X, "x");
  // Of the six keys, a and x are dropped and the comma is entered as a dot, leaving -, 1, . and 5.
  EXPECT_EQ(E->text(), "-1.5");
  EXPECT_FLOAT_EQ(gDbgFloat[4], -1.5f);
  // Editing keys have to pass the filter too: Backspace removes the 5.
  Type(Qt::Key_Backspace, "\b");
  EXPECT_EQ(E->text(), "-1.");
}

}  // namespace
}  // namespace kvr
