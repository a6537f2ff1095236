// The GUI natives: the interface's script shows and hides the game interface and lays out its
// elements from layout files. Elements are named by the handles of TXDMScript::GuiControlByHandle
// (0 none, -4 the GUI root, -3 the command layer, -2 the back layer, -1 the top layer).
#pragma once

namespace kvr {

class TXDMScript;

// The unit's routine in the script manager's registration order; InstallScriptGUIUnit puts it in
// the manager's slot (InstallScriptApiUnits does it at start-up).
void RegisterScriptGUIUnit(TXDMScript& AManager);
void InstallScriptGUIUnit();

}  // namespace kvr
