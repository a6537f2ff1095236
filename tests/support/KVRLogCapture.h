#pragma once
// Collects the lines of the engine log while it lives, for tests of logged failures.
#include <memory>
#include <string>
#include <vector>

#include "core/platform/KVRDebug.h"

namespace kvrtest {

class TLogCapture {
public:
  TLogCapture() {
    kvr::SetDebugWindowFactory([this](void*) { return std::make_unique<TWindow>(FLines); });
    kvr::CreateDebugWindow(nullptr);
  }
  ~TLogCapture() {
    kvr::FreeDebugWindow();
    kvr::SetDebugWindowFactory(nullptr);
  }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  // How many lines hold the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : FLines) n += l.find(text) != std::string::npos;
    return n;
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  // All lines, each ended by a line break.
  std::string Text() const {
    std::string text;
    for (const std::string& l : FLines) text += l + "\n";
    return text;
  }

private:
  class TWindow : public kvr::TKVRDebugWindow {
  public:
    explicit TWindow(std::vector<std::string>& lines) : FLines(lines) {}
    int LineCount() const override { return int(FLines.size()); }
    void AddLine(const std::string& text, kvr::TMsgStyleKind) override { FLines.push_back(text); }
    void SelectLastLine() override {}
    void ClearLines() override { FLines.clear(); }
    void SetWindowVisible(bool) override {}
    void SetCaption(const std::string&) override {}

  private:
    std::vector<std::string>& FLines;
  };
  std::vector<std::string> FLines;
};

}  // namespace kvrtest
