// The execution layer's failure lines reach the engine log: the log file and the debug window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/KVRDebug.h"
#include "script/cpu/KVRNatives.h"
#include "script/cpu/KVRScriptThread.h"
#include "support/KVRTestSupport.h"

namespace kvr {
namespace {

struct TWindowLines : TKVRDebugWindow {
  std::vector<std::string>* Lines;
  explicit TWindowLines(std::vector<std::string>* L) : Lines(L) {}
  int LineCount() const override { return static_cast<int>(Lines->size()); }
  void AddLine(const std::string& Text, TMsgStyleKind Style) override {
    Lines->push_back((Style == TMsgStyleKind::Error ? "E " : "N ") + Text.substr(4));
  }
  void SelectLastLine() override {}
  void ClearLines() override { Lines->clear(); }
  void SetWindowVisible(bool) override {}
  void SetCaption(const std::string&) override {}
};

TEST(CpuLog, FailureLinesGoToTheLogFileAndTheWindow) {
  test::TempDir dir;
  std::vector<std::string> window;
  SetDebugWindowFactory([&](void*) { return std::make_unique<TWindowLines>(&window); });
  CreateDebugWindow(nullptr);
  SetLogFileFolderOverride(dir.Path().string() + "/");
  SetLogFileName("cpu");
  SetLogFileEnabled(true);
  SetCpuLogHook(nullptr);

  // A script thread that faults at once: there is no code at its entry.
  TKVRScriptThread thread(0x10);
  thread.Start();
  thread.Join();
  ASSERT_TRUE(thread.Failed());
  const std::string fault = "Script thread ended: " + thread.ErrorMessage();
  // A line of the main thread, which also brings the script thread's line into the window.
  CpuLog("ERROR RegisterNative(x) - the declaration does not parse");
  CpuLog("a plain line");

  const std::string path = CurrentLogFilePath();
  CloseLogFile();
  SetLogFileEnabled(false);
  SetLogFileFolderOverride("");
  FreeDebugWindow();
  SetDebugWindowFactory(nullptr);

  EXPECT_EQ(test::ReadFileBytes(path), "ERROR|  0 |" + fault + "\r\n" +
                                           "ERROR|  1 |RegisterNative(x) - the declaration does not parse\r\n" +
                                           "NORMAL|  2 |a plain line\r\n");
  EXPECT_EQ(window, (std::vector<std::string>{"E " + fault, "E RegisterNative(x) - the declaration does not parse",
                                              "N a plain line"}));
}

}  // namespace
}  // namespace kvr
