#pragma once
// The world editor's main window. Its menus, tool windows and modes come later; until then it holds
// the viewport: the project made on the viewport from the bundled project file, with the project
// file's start map loaded in edit mode once the window shows. A map that cannot be loaded is said
// in the status line and the log; the viewport stays.
// The script manager comes before any Qt header (Qt's "slots" macro).
#include "script/runtime/XDMScript.h"

#include <QMainWindow>

#include <memory>
#include <string>

namespace kvr {

class TXProject;

class TKVREditorWindow : public QMainWindow {
public:
  TKVREditorWindow();
  ~TKVREditorWindow() override;

  TXProject& Project() const { return *FProject; }
  bool MapLoaded() const { return FMapLoaded; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void LoadStartMap();

  std::unique_ptr<TXProject> FProject;
  bool FShown = false;
  bool FMapLoaded = false;
};

}  // namespace kvr
