// Helpers of the game object tests: a project service double, a space partition stand-in that
// counts its children, players, object classes with state code that notes its runs, and objects
// made from them as a player makes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/scene/KVRScene.h"
#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/support/KVRProjectDouble.h"
#include "world/XWorldServices.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/players/XPlayers.h"

namespace kvr::test {

// The running project as game objects ask it; installed while it lives.
class TTestProject : public TProjectDouble {
public:
  TTestProject() : TProjectDouble(true) { Season = -1; }
};

// The parent of top-level objects, with the partition's count of children ever added.
class TTestSpace : public TKVRBaseSceneObject, public TXSpacePartitionLink {
public:
  int32_t ChildCounter() const override { return Counter; }
  int32_t Counter = 0;
};

// What the test natives noted, in order.
inline std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

// The game object whose state runs now; nil outside a state.
inline TXGameObject* RunningObject() {
  TXScriptStateMachine* m = GetDMScript()->CurrentStateMachine();
  return m ? dynamic_cast<TXGameObject*>(m->Owner()) : nullptr;
}

namespace natives {
inline void Note(std::string AText) { Notes().push_back(AText); }
// Notes how many children the running object has left and whether its player still lists it.
inline void NoteDestroying() {
  TXGameObject* o = RunningObject();
  if (!o) return;
  const bool listed = o->Player && o->Player->IndexOfGameObject(o) >= 0;
  Notes().push_back("children " + std::to_string(o->GetCount()) + (listed ? " listed" : " unlisted"));
}
// Notes "mine" when the running code's owner is a game object, as the manager tells it.
inline void NoteMine() {
  if (GetDMScript()->IsMyGameObject()) Notes().push_back("mine");
}
// Asks for the running object's destruction (as a script's destroy native would).
inline void FreeRunning() { FreeGameObject(RunningObject()); }
// Asks for the destruction of the object APlaces below the running one in its player's list
// (as a script destroying another unit would); nothing when there is none.
inline void FreeListedBelow(int32_t APlaces) {
  TXGameObject* o = RunningObject();
  TXPlayer* player = o ? o->Player : nullptr;
  const int32_t at = player ? player->IndexOfGameObject(o) - APlaces : -1;
  if (at >= 0) FreeGameObject(dynamic_cast<TXGameObject*>(player->GetGameObject(at)));
}
}  // namespace natives

inline void RegisterGameObjectTestNatives() {
  TXDMScript* m = GetDMScript();
  RegisterStateMachineTestNatives();
  if (m->FindFunction("GameObjectTestNote")) return;
  m->Register<&natives::Note>("procedure GameObjectTestNote(s: String)");
  m->Register<&natives::NoteDestroying>("procedure GameObjectTestNoteDestroying");
  m->Register<&natives::FreeRunning>("procedure GameObjectTestFreeRunning");
  m->Register<&natives::NoteMine>("procedure GameObjectTestNoteMine");
  m->Register<&natives::FreeListedBelow>("procedure GameObjectTestFreeListedBelow(places: Integer)");
}

// A state of the class's machine whose code notes its name.
inline void AddNotingState(TXProperties& AClass, const std::string& AName, const std::string& AExtra = {}) {
  RegisterGameObjectTestNatives();
  AddState(*AClass.StateMachineProperty()->StateMachine(), AName, "GameObjectTestNote('" + AName + "');" + AExtra);
}

// An object class with an enabled main property and an active machine stepped at the interval.
struct TTestClass {
  TTestClass(const std::string& ABaseName = "Knight", int32_t AInterval = 1000) {
    TXMainProperty* main = Set.MainProperty();
    main->Enabled = true;
    main->BaseName = ABaseName;
    TXStateMachineProperty* sm = Set.StateMachineProperty();
    sm->Enabled = true;
    sm->Active = true;
    sm->ProgressOption = smpoAlways;
    sm->Interval = AInterval;
  }
  TXProperties Set;
};

// The class's objects stand in the world grid with a one-cell mask of priority 1 and pass cells of
// lower priority only.
inline void SetOneCellMask(TXProperties& AClass) {
  TXCollisionMaskProperty* mask = AClass.CollisionMaskProperty();
  mask->Enabled = true;
  mask->Mask().SetSize(1, 1);
  mask->Mask().SetItem(0, 0, 1);
  mask->Priority = 1;
  mask->Options = coTest;
  mask->TestTypeOption = cttoPriority;
  mask->TestPriorityOption = ctpoGreater;
}

// A top-level object (or a child of AParent) of the class, made and registered as a player does.
inline TXGameObject* MakeObject(TKVRBaseSceneObject& AParent, TXPlayer* APlayer, TXProperties& AClass,
                                const TAffineVector& APosition = {0, 0, 0}) {
  auto* o = AParent.AddNewChild<TXGameObject>();
  o->SetPlayer(APlayer);
  o->InitFromProperties(&AClass, APosition);
  if (o->TopLevel() && APlayer) APlayer->RegisterGameObject(o);
  return o;
}

}  // namespace kvr::test
