#include "script/api/XDScriptApi.h"

#include "script/api/XDScriptGameObject.h"
#include "script/api/XDScriptGUI.h"
#include "script/api/XDScriptMisc.h"
#include "script/api/XDScriptQueryMachine.h"
#include "script/api/XDScriptStateMachine.h"
#include "script/api/XDScriptStorefront.h"

namespace kvr {

void InstallScriptApiUnits() {
  InstallScriptGameObjectUnit();
  InstallScriptGUIUnit();
  InstallScriptMiscUnit();
  InstallScriptQueryMachineUnit();
  InstallScriptStateMachineUnit();
  InstallScriptStorefrontUnit();
}

}  // namespace kvr

// Named by the library's link options, so that no program drops this unit and its installation.
extern "C" const bool KVRScriptApiUnitsInstalled = (kvr::InstallScriptApiUnits(), true);
