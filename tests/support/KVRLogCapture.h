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
    kvr::SetDebugWindowFactory([this](void*) { return std::make_unique<TWindow>(*this); });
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
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  // How many lines carry exactly this message after their counter ("%3d ").
  int CountMessage(const std::string& message) const {
    int n = 0;
    for (const std::string& l : FLines) n += l.size() >= 4 && l.compare(4, std::string::npos, message) == 0;
    return n;
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  // The style of each line, in line order.
  const std::vector<kvr::TMsgStyleKind>& Styles() const { return FStyles; }
  // All lines, each ended by a line break.
  std::string Text() const {
    std::string text;
    for (const std::string& l : FLines) text += l + "\n";
    return text;
  }
  void Clear() {
    FLines.clear();
    FStyles.clear();
  }

private:
  class TWindow : public kvr::TKVRDebugWindow {
  public:
    explicit TWindow(TLogCapture& log) : FLog(log) {}
    int LineCount() const override { return int(FLog.FLines.size()); }
    void AddLine(const std::string& text, kvr::TMsgStyleKind style) override {
      FLog.FLines.push_back(text);
      FLog.FStyles.push_back(style);
    }
    void SelectLastLine() override {}
    void ClearLines() override { FLog.Clear(); }
    void SetWindowVisible(bool) override {}
    void SetCaption(const std::string&) override {}

  private:
    TLogCapture& FLog;
  };
  std::vector<std::string> FLines;
  std::vector<kvr::TMsgStyleKind> FStyles;
};

}  // namespace kvrtest
