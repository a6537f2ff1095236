// The game object natives: state code reads and changes the game objects of the world, its own
// (the My forms) and others named by handle or by player and index. The unit is split into aspect
// files: XDScriptGameObject.cpp (finding the object, its state machine, delayed states and
// variables), XDScriptGameObjectEvents.cpp (event-state names and state targets),
// XDScriptGameObjectTrack.cpp (the movement controller's modes, settings and points) and
// XDScriptGameObjectPlacement.cpp (position, angles, scale and the virtual axes).
#pragma once

namespace kvr {

class TXDMScript;

// The unit's routine in the script manager's registration order; InstallScriptGameObjectUnit puts
// it in the manager's slot (InstallScriptApiUnits does it at start-up).
void RegisterScriptGameObjectUnit(TXDMScript& AManager);
void InstallScriptGameObjectUnit();

}  // namespace kvr
