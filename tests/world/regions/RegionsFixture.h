// Helpers of the AI-region tests: an 8 x 8-sector partition (sectors of 2, x and z from -8 to 8)
// with two players on a game clock, the region manager bound to both, units with small boxes of
// their own, the script registers caught by the test, and region states whose code notes what
// they see (the machine's "Handle" and "Name", the manager's current region and event kind).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "script/logic/XDateTimeManager.h"
#include "script/logic/XStateMachine.h"
#include "script/runtime/XDMScript.h"
#include "tests/script/logic/StateMachineFixture.h"
#include "tests/world/objects/GameObjectFixtures.h"
#include "world/XWorldServices.h"
#include "world/groups/XGroups.h"
#include "world/objects/XGameObject.h"
#include "world/objects/XProperty.h"
#include "world/partition/XSpacePartition.h"
#include "world/players/XPlayers.h"
#include "world/regions/XAIRegions.h"

namespace kvr::test {

// The project with a game clock at normal speed (set its Clock).
using TRegionsProject = TTestProject;

// What the region test natives and the register writers saw, in order.
struct TRegionsSeen {
  std::vector<std::string> Notes;
  std::vector<int32_t> Ints;
  int32_t IntRegister0 = 0;
  std::string StringRegister0;
  TXAIRegionManager* Manager = nullptr;
  // The object RegionTestFreeVictim frees.
  TXGameObject* Victim = nullptr;
};
inline TRegionsSeen& Seen() {
  static TRegionsSeen seen;
  return seen;
}

namespace region_natives {
// Notes the text with the running machine's "Handle" and "Name" and the manager's current region
// with '+' for an include and '-' for a declude.
inline void Note(std::string AText) {
  TXStateMachine* m = CurrentMachine();
  TXAIRegion* current = Seen().Manager ? Seen().Manager->CurrentAIRegion() : nullptr;
  std::string line = AText;
  if (m) line += " h=" + m->GetValue("Handle") + " n=" + m->GetValue("Name");
  if (current) line += std::string(" ") + (Seen().Manager->CurrentIncludeEv() ? "+" : "-") + current->Name;
  Seen().Notes.push_back(line);
}
inline void NoteInt(int32_t AValue) { Seen().Ints.push_back(AValue); }
// Frees the region being delivered.
inline void FreeCurrentRegion() { delete Seen().Manager->CurrentAIRegion(); }
// Frees the game object whose handle the machine's "Handle" holds (object mode).
inline void FreeHandleObject() {
  const int32_t h = CurrentMachine()->GetIntValue("Handle");
  FreeGameObject(dynamic_cast<TXGameObject*>(GetDMScript()->GameObjectByHandle(h)));
}
inline void FreeVictim() { FreeGameObject(std::exchange(Seen().Victim, nullptr)); }
}  // namespace region_natives

inline void RegisterRegionTestNatives() {
  TXDMScript* m = GetDMScript();
  RegisterStateMachineTestNatives();
  if (m->FindFunction("RegionTestNote")) return;
  m->Register<&region_natives::Note>("procedure RegionTestNote(s: String)");
  m->Register<&region_natives::NoteInt>("procedure RegionTestInt(v: Integer)");
  m->Register<&region_natives::FreeCurrentRegion>("procedure RegionTestFreeRegion");
  m->Register<&region_natives::FreeHandleObject>("procedure RegionTestFreeHandleObject");
  m->Register<&region_natives::FreeVictim>("procedure RegionTestFreeVictim");
}

class RegionsTest : public testing::Test {
protected:
  void SetUp() override {
    Seen() = TRegionsSeen{};
    Seen().Manager = &Manager;
    IntRegisterWriterSlot() = [](int32_t AIndex, int32_t AValue) {
      if (AIndex == 0) Seen().IntRegister0 = AValue;
    };
    StringRegisterWriterSlot() = [](int32_t AIndex, const std::string& AValue) {
      if (AIndex == 0) Seen().StringRegister0 = AValue;
    };
    RegisterRegionTestNatives();
    Clock.SetNormalSpeedFactor(100);
    Clock.SetSpeedFactor(100);
    Project.Clock = &Clock;
    Players.SetProject(&Project);
    Players.AddPlayer()->Name = "Red";
    Players.AddPlayer()->Name = "Blue";
    Partition.SetSize(16, 16, 2, 2);
    Unit.Set.MainProperty()->PlayableObject = true;
    Manager.SetPlayers(&Players);
    Manager.SetSpacePartition(&Partition);
  }
  void TearDown() override {
    IntRegisterWriterSlot() = nullptr;
    StringRegisterWriterSlot() = nullptr;
    Seen().Manager = nullptr;
  }

  TXPlayer* P(int32_t AIndex) const { return Players.GetPlayer(AIndex); }
  // A unit of the player with a detecting box of the half size around the point (x, z).
  TXGameObject* UnitAt(float AX, float AZ, int32_t APlayer = 0, float AHalf = 0.1f) {
    TXGameObject* o = MakeObject(Partition, P(APlayer), Unit.Set, {AX, 0, AZ});
    TXSpaceChild* c = Partition.SpaceChildOf(o);
    c->SetCustomBoundingAABB({-AHalf, -AHalf, -AHalf}, {AHalf, AHalf, AHalf});
    c->SetUseCustAABBinSP(true);
    c->SetDetection(true);
    return o;
  }
  static void Move(TXGameObject* AObject, float AX, float AZ) { AObject->Position()->SetPoint(AX, 0, AZ); }
  // An enabled event-mode region over the bounds with noting include and declude states.
  TXAIRegion* Region(float AMinX, float AMinY, float AMaxX, float AMaxY, TXAIRegionScanMode AMode = airsmGameObjects) {
    TXAIRegion* r = Manager.AIRegions().AddRegion();
    AddState(*r->StateMachine(), "Enter", "RegionTestNote('in');");
    AddState(*r->StateMachine(), "Leave", "RegionTestNote('out');");
    r->ScanMode = AMode;
    r->SetOnInclude("Enter");
    r->SetOnDeclude("Leave");
    r->SetBounds(AMinX, AMinY, AMaxX, AMaxY);
    r->Enabled = true;
    return r;
  }
  std::vector<std::string> TakeNotes() { return std::exchange(Seen().Notes, {}); }

  TXDateTimeManager Clock;
  TRegionsProject Project;
  TXPlayers Players;
  TTestClass Unit{"Knight"};
  TXSpacePartition Partition;
  // Freed first: it lets go of the partition's sectors and hook.
  TXAIRegionManager Manager;
};

}  // namespace kvr::test
