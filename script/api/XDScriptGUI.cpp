#include "script/api/XDScriptGUI.h"

#include <string>

#include "gui/XBaseControl.h"
#include "script/runtime/XDMScript.h"

namespace kvr {

namespace {

// The project's GUI root; nil without a script manager, a project or a root.
TXBaseControl* Root() {
  TXDMScript* m = ExistingDMScript();
  TXScriptProject* project = m ? m->Project() : nullptr;
  return project ? dynamic_cast<TXBaseControl*>(project->GetGuiBaseControl()) : nullptr;
}

// Hiding the root hides the whole interface.
bool NGetGUIBaseControlVisible() {
  TXBaseControl* root = Root();
  return root && root->Visible();
}
void NSetGUIBaseControlVisible(bool visible) {
  if (TXBaseControl* root = Root()) root->SetVisible(visible);
}

// The element takes its own setup and its children from the layout file; children named in the
// file are found by name below the element, the others are made from their class.
void NGUISetupElementFromFile(int32_t index, std::string fileName) {
  TXDMScript* m = ExistingDMScript();
  TXBaseControl* root = Root();
  TKVRBaseGuiControl* element = m && root ? m->GuiControlByHandle(index) : nullptr;
  if (element) root->SetupElementFromFile(element, fileName);
}

}  // namespace

void RegisterScriptGUIUnit(TXDMScript& m) {
  m.Register<&NGetGUIBaseControlVisible>(" function GetGUIBaseControlVisible(): Boolean");
  m.Register<&NSetGUIBaseControlVisible>("procedure SetGUIBaseControlVisible(visible: Boolean)");
  m.Register<&NGUISetupElementFromFile>("procedure GUISetupElementFromFile(index: Integer; const filename: String)");
}

void InstallScriptGUIUnit() { SetScriptUnitRegistration(TXScriptUnit::GUI, &RegisterScriptGUIUnit); }

}  // namespace kvr
