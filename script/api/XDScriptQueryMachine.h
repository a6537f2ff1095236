// The natives of the quest and dialogue machine: its files and lifetime, its three query lists,
// its event names, the executed event, and every field of single queries, results lists and
// results. Handles are checked for their class; a wrong handle gives 0, empty text, False or -1
// and a procedure given one does nothing. File names from scripts are confined to the data and
// user folders.
#pragma once

namespace kvr {

class TXDMScript;

// The unit's routine in the script manager's registration order; InstallScriptQueryMachineUnit
// puts it in the manager's slot (InstallScriptApiUnits does it at start-up).
void RegisterScriptQueryMachineUnit(TXDMScript& AManager);
void InstallScriptQueryMachineUnit();

}  // namespace kvr
