// The script API library: one unit per file, each with the routine that registers its natives in
// the script manager (script/runtime/XDMScript.h) in the manager's fixed unit order.
#pragma once

namespace kvr {

// Puts the registration routine of every unit of this library in the script manager's slot for
// it; a manager made afterwards registers them. It runs during start-up of every program that
// links the library (the library's link options keep this unit in the program), and calling it
// again changes nothing.
void InstallScriptApiUnits();

}  // namespace kvr
