#include "script/api/XDScriptApi.h"

#include "script/api/XDScriptMisc.h"
#include "script/api/XDScriptQueryMachine.h"

namespace kvr {

void InstallScriptApiUnits() {
  InstallScriptMiscUnit();
  InstallScriptQueryMachineUnit();
}

}  // namespace kvr

// Named by the library's link options, so that no program drops this unit and its installation.
extern "C" const bool KVRScriptApiUnitsInstalled = (kvr::InstallScriptApiUnits(), true);
