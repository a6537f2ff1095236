// Races: the templates of players. A race carries the global and the groups state machine that a
// player copies when it is bound to the race, with their enabled flags and run intervals, and its
// object collection. The race list reads and writes the race file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/rtl/RtlCollection.h"
#include "world/data/XObjectCollection.h"

namespace kvr {

class TStream;
class TXLODActorLibrary;
class TXRaces;
class TXStateMachine;
class TXStateMachineLibrary;

class TXRace : public TCollectionItem {
public:
  explicit TXRace(TCollection* ACollection);
  ~TXRace() override;
  std::string DisplayName() const override;  // "index - name"
  // Copies every value, the machines' enabled flags and intervals included.
  void Assign(const TPersistent* ASource) override;

  int32_t Tag = 0;
  std::string Name;
  std::string Description;
  int32_t Priority = 100;
  bool Enabled = false;
  bool GlobalStateMachineEnabled = false;
  bool GroupsStateMachineEnabled = false;
  int32_t GlobalStateMachineInterval = 500;
  int32_t GroupsStateMachineInterval = 500;

  TXStateMachine* GlobalStateMachine() const { return FGlobalStateMachine.get(); }
  TXStateMachine* GroupsStateMachine() const { return FGroupsStateMachine.get(); }
  // The race's machine becomes a copy of the given one, without owner, at its first state.
  void SetGlobalStateMachine(const TXStateMachine* AValue);
  void SetGroupsStateMachine(const TXStateMachine* AValue);
  TXObjectCollection* ObjectCollection() const { return FObjectCollection.get(); }
  void SetObjectCollection(const TXObjectCollection* AValue);

  int32_t CountObjectCollection() const { return FObjectCollection->Count(); }
  TXRaces* Races() const;
  TXLODActorLibrary* LODActorLibrary() const;
  TXStateMachineLibrary* StateMachineLibrary() const;
  TXObjectItem* FindObjectItem(const std::string& ABaseName) { return FObjectCollection->FindItem(ABaseName); }
  TXObjectItem* GetObjectItem(int32_t AIndex) const;  // nil out of range
  std::string GetObjectBaseName(int32_t AIndex) const;  // empty out of range

private:
  std::unique_ptr<TXStateMachine> FGlobalStateMachine, FGroupsStateMachine;
  std::unique_ptr<TXObjectCollection> FObjectCollection;
};

class TXRaces : public TCollection {
public:
  TXRaces(TXLODActorLibrary* ALODActorLibrary, TXStateMachineLibrary* AStateMachineLibrary);
  ~TXRaces() override;
  void Assign(const TPersistent* ASource) override;

  TXRace* GetRace(int32_t AIndex) const;  // raises the list-index error out of range
  TXRace* Add();
  void Delete(int32_t AIndex);  // nothing out of range

  TXLODActorLibrary* LODActorLibrary() const { return FLODActorLibrary; }
  void SetLODActorLibrary(TXLODActorLibrary* AValue);
  TXStateMachineLibrary* StateMachineLibrary() const { return FStateMachineLibrary; }
  void SetStateMachineLibrary(TXStateMachineLibrary* AValue) { FStateMachineLibrary = AValue; }

  // Without regard to case; nil when none.
  TXRace* FindRace(const std::string& AName) const;
  TXRace* RaceByName(const std::string& AName) const { return FindRace(AName); }
  TXRace* FindRaceByTag(int32_t ATag) const;
  TXObjectItem* FindObjectItem(const std::string& ARaceName, const std::string& ABaseName) const;

  // The race file: one section per race. A missing file changes nothing. File names read from it
  // go through the file layer's confining routine.
  void LoadFromFile(const std::string& AFileName);
  bool SaveToFile(const std::string& AFileName);
  void LoadFromStream(TStream* AStream);
  void SaveToStream(TStream* AStream) const;
  void UnloadLODActors();

private:
  TXLODActorLibrary* FLODActorLibrary;
  TXStateMachineLibrary* FStateMachineLibrary;
};

}  // namespace kvr
