/*
 * Puts a window that stores lines and their styles in place of the debug window for as long as the
 * object lives, so that a test can run code that logs and then search the collected lines.
 */
#pragma once
// Collects what the log routines send to the debug window, for tests of logged failures.
#include <memory>
#include <string>
#include <vector>

#include "core/platform/KVRDebug.h"

namespace kvr::test {

class TCapturedLog {
public:
  TCapturedLog() {
    // The factory and the window hold this object's address, so it must stay in one place for its
    // whole life.
    SetDebugWindowFactory([this](void*) {
      struct TWindow : TKVRDebugWindow {
        TCapturedLog* Log;
        explicit TWindow(TCapturedLog* L) : Log(L) {}
        int LineCount() const override { return static_cast<int>(Log->Lines.size()); }
        void AddLine(const std::string& Text, TMsgStyleKind Style) override {
          Log->Lines.push_back(Text);
          Log->Styles.push_back(Style);
        }
        void SelectLastLine() override {}
        void ClearLines() override { Log->Lines.clear(); }
        void SetWindowVisible(bool) override {}
        void SetCaption(const std::string&) override {}
      };
      return std::make_unique<TWindow>(this);
    });
    CreateDebugWindow(nullptr);
  }
  ~TCapturedLog() {
    // The window goes while Lines and Styles, which it writes to, still exist; clearing the
    // factory then drops the captured address.
    FreeDebugWindow();
    SetDebugWindowFactory(nullptr);
  }
  // Lines whose message (after the counter "%3d ") equals the text.
  int Count(const std::string& Message) const {
    int n = 0;
    for (const auto& l : Lines)
      if (l.size() >= 4 && l.substr(4) == Message) ++n;
    return n;
  }
  bool Contains(const std::string& Part) const {
    for (const auto& l : Lines)
      if (l.find(Part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines;
  std::vector<TMsgStyleKind> Styles;
};

}  // namespace kvr::test
