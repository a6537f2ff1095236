#pragma once
// The debug window: the log as a list of coloured lines in the styles of the log routines, with a
// popup menu of debug tools. Installed into the log at start-up; the tools of higher layers (the
// state machine of the window, the script evaluation window, the profiler) reach it through hooks
// those layers install.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/KVRDebug.h"

class QListWidget;
class QMenu;

namespace kvr {

// The state machine the debug window creates, loads from the program's "scripts\editor.aix" and
// frees with itself.
class TKVRDebugStateMachine {
public:
  virtual ~TKVRDebugStateMachine() = default;
  virtual std::vector<std::string> StateNames() const = 0;
  // Runs the state by name with the window as the machine's owner object.
  virtual void RunState(const std::string& Name, void* OwnerObject) = 0;
  // Opens the state-machine editor on this machine, modally or not.
  virtual void Edit(bool Modal) = 0;
};

struct TKVRDebugWindowHooks {
  std::function<std::unique_ptr<TKVRDebugStateMachine>(const std::string& FileName)> CreateStateMachine;
  std::function<void()> ShowScriptExecution;
  std::function<void()> ShowProfiler;
  // The debug keys as (name, value) pairs in list order.
  std::function<std::vector<std::pair<std::string, std::string>>()> DebugKeys;
};
// Replaces the hooks; windows created later use them.
void SetDebugWindowHooks(TKVRDebugWindowHooks Hooks);
TKVRDebugWindowHooks& DebugWindowHooks();

class TfrmDebug : public QWidget, public TKVRDebugWindow {
public:
  TfrmDebug();
  ~TfrmDebug() override;

  int LineCount() const override;
  void AddLine(const std::string& Text, TMsgStyleKind Style) override;
  void SelectLastLine() override;
  void ClearLines() override;
  void SetWindowVisible(bool Visible) override;
  void SetCaption(const std::string& Caption) override;

  QListWidget* LogList() const { return FLog; }
  std::string LineText(int Index) const;
  TMsgStyleKind LineStyle(int Index) const;
  int SelectedLine() const;
  void SelectLine(int Index);
  // The whole log as text, lines ended with CR LF.
  std::string LogText() const;
  // Builds the popup menu afresh (the "StateMachine" and "Debug Keys" submenus follow the state
  // machine and the keys at this moment); the caller shows or inspects it.
  QMenu* BuildPopupMenu();
  // Collapses the window to a client height of 20 pixels or restores the remembered height.
  void ToggleCollapsed();
  TKVRDebugStateMachine* StateMachine() const { return FStateMachine.get(); }

  // The menu commands.
  void HighlightSelected();
  void HighlightMatching(const std::string& Text);
  void FindNext(const std::string& Text);
  void FindPrev(const std::string& Text);
  bool SaveLines(const std::string& FileName) const;

protected:
  void closeEvent(QCloseEvent* Event) override;
  bool event(QEvent* Event) override;

private:
  void SetLineStyle(int Index, TMsgStyleKind Style);
  void AddStateItems(QMenu* Menu);

  QListWidget* FLog = nullptr;
  QMenu* FPopup = nullptr;
  std::unique_ptr<TKVRDebugStateMachine> FStateMachine;
  int FExpandedHeight = 0;
};

// Installs the Qt debug window as the log's window factory.
void InstallQtDebugWindow();

}  // namespace kvr
