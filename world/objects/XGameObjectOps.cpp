// The game object operations that the script natives call and that no other aspect of the object
// needs: identity and ownership by name, the playable flag, the virtual direction, and the
// collided-execution values of the collision-mesh property.
#include <string>

#include "world/XWorldServices.h"
#include "world/data/XRaces.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"

namespace kvr {

// The name is written only while the main property is not Static. A static object, or one without
// properties, drops the call silently, so read the name back if it matters.
void TXGameObject::SetCustomName(const std::string& AName) {
  if (!FProperties) return;
  TXMainProperty* main = FProperties->MainProperty();
  if (!main->Static) main->CustomName = AName;
}

TXScriptStateMachineLibrary* TXGameObject::GetStateMachineLibrary() const {
  return FProperties ? FProperties->GetStateMachineLibrary() : nullptr;
}

std::string TXGameObject::GetRaceName() const {
  return FProperties ? FProperties->MainProperty()->RaceName : std::string();
}

// Goes from the project to its race list and looks the race up by the name in the main property; a
// missing project or race list gives nullptr.
TXRace* TXGameObject::GetRace() const {
  TXProjectService* project = GetProject();
  TXRaces* races = project ? project->GetRaces() : nullptr;
  return races ? races->FindRace(GetRaceName()) : nullptr;
}

std::string TXGameObject::GetPlayerName() const { return Player ? Player->Name : std::string(); }

// The player list is reached through the current owner, so an object with no player ignores the
// call. A name that is not found leaves the ownership as it was.
void TXGameObject::SetPlayerName(const std::string& AName) {
  TXPlayers* players = Player ? Player->Players() : nullptr;
  if (TXPlayer* player = players ? players->FindPlayer(AName) : nullptr) SetPlayer(player);
}

// Group is held under a more general type; a link that is not a TXGroup has no name to give and
// yields an empty string, as does no group.
std::string TXGameObject::GetGroupName() const {
  const auto* group = dynamic_cast<const TXGroup*>(Group);
  return group ? group->Name : std::string();
}

// The order matters: the space child is marked for reinsertion while the old flag still holds,
// then the flag changes, then the sectors are updated under the new one. Static objects and an
// unchanged value return before any of this.
void TXGameObject::SetPlayableObject(bool AValue) {
  if (!FProperties) return;
  TXMainProperty* main = FProperties->MainProperty();
  if (main->Static || main->PlayableObject == AValue) return;
  if (FTopLevel && FSpaceChild) FSpaceChild->MarkForReinsertion();
  main->PlayableObject = AValue;
  if (auto* child = FTopLevel ? dynamic_cast<TXSpaceChild*>(FSpaceChild) : nullptr) child->UpdateSectors();
}

// VirtualAxesChanged has to be raised with the new value, as the axes derived from the old
// direction no longer hold.
void TXGameObject::SetVirtualDirection(const TAffineVector& AValue) {
  VirtualDirection = AValue;
  VirtualAxesChanged = true;
}

std::string TXGameObject::GetCollidedStateName() const {
  return FProperties ? FProperties->CollisionMeshProperty()->CollidedStateName : std::string();
}

std::string TXGameObject::GetUncollidedStateName() const {
  return FProperties ? FProperties->CollisionMeshProperty()->UncollidedStateName : std::string();
}

// Each setter stores one value of the collision-mesh property, enabled or not.
#define KVR_COLLIDED_EXEC_SETTER(AName, AType)                              \
  void TXGameObject::Set##AName(AType AValue) {                            \
    if (FProperties) FProperties->CollisionMeshProperty()->AName = AValue; \
  }
// The first line expands to SetCollidedExecRQFr, which writes the field CollidedExecRQFr. The
// macro argument names both setter and field, so the two must stay spelled alike. Without
// properties the value is dropped.
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQFr, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQFOVFr, float)
KVR_COLLIDED_EXEC_SETTER(CollidedExecMMNoneFr, bool)
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQEn, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQFOVEn, float)
KVR_COLLIDED_EXEC_SETTER(CollidedExecMMNoneEn, bool)
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQNl, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(CollidedExecRQFOVNl, float)
KVR_COLLIDED_EXEC_SETTER(CollidedExecMMNoneNl, bool)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQFr, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQFOVFr, float)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecMMNoneFr, bool)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQTestAllFrontFr, bool)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQEn, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQFOVEn, float)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecMMNoneEn, bool)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQNl, TXCollidedExecRQ)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecRQFOVNl, float)
KVR_COLLIDED_EXEC_SETTER(UnCollidedExecMMNoneNl, bool)
#undef KVR_COLLIDED_EXEC_SETTER

}  // namespace kvr
