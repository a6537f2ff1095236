/*
 * Keeps the races of a game, each with two state machines and its own object collection, and reads
 * and writes them as one document section per race. The list holds the shared actor and state
 * machine libraries, and races reach both through it. Loading adds a race, reads its name, copies
 * its machines out of the library and then loads its object collection from the file the section
 * names. Whenever a race's object collection is assigned from another, it has to be bound to its
 * new race again with SetRace.
 */
#include "world/data/XRaces.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStringList.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"
#include "script/logic/XStateMachine.h"
#include "world/data/XStateMachineLibrary.h"

namespace kvr {

// ---- TXRace ----

TXRace::TXRace(TCollection* ACollection)
    : TCollectionItem(ACollection),
      FGlobalStateMachine(std::make_unique<TXStateMachine>()),
      FGroupsStateMachine(std::make_unique<TXStateMachine>()) {
  TXRaces* races = Races();
  // The actor library is taken from the owning list at this moment; a race made outside a TXRaces
  // gets a collection without one.
  FObjectCollection = std::make_unique<TXObjectCollection>(races ? races->LODActorLibrary() : nullptr);
  FObjectCollection->SetRace(this);
}

TXRace::~TXRace() = default;

// Nil when the race has no collection or one of another class, so callers test the result.
TXRaces* TXRace::Races() const { return dynamic_cast<TXRaces*>(Collection()); }

TXLODActorLibrary* TXRace::LODActorLibrary() const {
  TXRaces* races = Races();
  return races ? races->LODActorLibrary() : nullptr;
}

TXStateMachineLibrary* TXRace::StateMachineLibrary() const {
  TXRaces* races = Races();
  return races ? races->StateMachineLibrary() : nullptr;
}

std::string TXRace::DisplayName() const { return std::to_string(Index()) + " - " + Name; }

void TXRace::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TXRace*>(ASource);
  if (!source) return TCollectionItem::Assign(ASource);
  Name = source->Name;
  Description = source->Description;
  Priority = source->Priority;
  Enabled = source->Enabled;
  // Assigned directly, without the reset that CopyMachine does in the two setters.
  FGlobalStateMachine->Assign(source->GlobalStateMachine());
  FGroupsStateMachine->Assign(source->GroupsStateMachine());
  FObjectCollection->Assign(source->ObjectCollection());
  // The collection's Assign took over the source's race pointer and item race names. This points
  // it back to this race and writes the name copied above into the items, so Name has to be
  // assigned first.
  FObjectCollection->SetRace(this);
  Tag = source->Tag;
  // A copy runs its machines as the original does.
  GlobalStateMachineEnabled = source->GlobalStateMachineEnabled;
  GroupsStateMachineEnabled = source->GroupsStateMachineEnabled;
  GlobalStateMachineInterval = source->GlobalStateMachineInterval;
  GroupsStateMachineInterval = source->GroupsStateMachineInterval;
}

namespace {
// Makes the target an independent copy. The owner is cleared and the first state set after Assign,
// so that neither is left over from the source or from the target's earlier use.
void CopyMachine(TXStateMachine& ATarget, const TXStateMachine* ASource) {
  ATarget.Assign(ASource);
  ATarget.SetOwner(nullptr);
  ATarget.SetFirstState();
}
}  // namespace

void TXRace::SetGlobalStateMachine(const TXStateMachine* AValue) { CopyMachine(*FGlobalStateMachine, AValue); }
void TXRace::SetGroupsStateMachine(const TXStateMachine* AValue) { CopyMachine(*FGroupsStateMachine, AValue); }

void TXRace::SetObjectCollection(const TXObjectCollection* AValue) {
  FObjectCollection->Assign(AValue);
  // Needed after each Assign of the collection, which otherwise would go on referring to the
  // source's race.
  FObjectCollection->SetRace(this);
}

TXObjectItem* TXRace::GetObjectItem(int32_t AIndex) const {
  // Checks the range here because the collection's GetItem raises an error outside it, while this
  // method answers nil.
  return AIndex >= 0 && AIndex < CountObjectCollection() ? FObjectCollection->GetItem(AIndex) : nullptr;
}

std::string TXRace::GetObjectBaseName(int32_t AIndex) const {
  const TXObjectItem* item = GetObjectItem(AIndex);
  return item ? item->BaseName() : std::string();
}

// ---- TXRaces ----

TXRaces::TXRaces(TXLODActorLibrary* ALODActorLibrary, TXStateMachineLibrary* AStateMachineLibrary)
    : TCollection(ItemClassOf<TXRace>()), FLODActorLibrary(ALODActorLibrary), FStateMachineLibrary(AStateMachineLibrary) {}

// Removes the races while the object is still a TXRaces; in the base destructor the dynamic_cast
// in TXRace::Races would no longer succeed.
TXRaces::~TXRaces() { Clear(); }

void TXRaces::Assign(const TPersistent* ASource) { TCollection::Assign(ASource); }

TXRace* TXRaces::GetRace(int32_t AIndex) const { return static_cast<TXRace*>(Items(AIndex)); }

TXRace* TXRaces::Add() { return static_cast<TXRace*>(TCollection::Add()); }

void TXRaces::Delete(int32_t AIndex) {
  // An index out of range is ignored instead of reaching the base class.
  if (AIndex >= 0 && AIndex < Count()) TCollection::Delete(AIndex);
}

void TXRaces::SetLODActorLibrary(TXLODActorLibrary* AValue) {
  if (AValue != FLODActorLibrary) FLODActorLibrary = AValue;
}

TXRace* TXRaces::FindRace(const std::string& AName) const {
  // A map names each of its objects' races: the name as the race holds it is the common case, and
  // equal bytes need no case-folding compare.
  for (int32_t i = 0; i < Count(); ++i) {
    TXRace* race = GetRace(i);
    // The first match wins, so of two races whose names differ only in case, the one with the
    // lower index is found.
    if (race->Name == AName || SameText(race->Name, AName)) return race;
  }
  return nullptr;
}

TXRace* TXRaces::FindRaceByTag(int32_t ATag) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetRace(i)->Tag == ATag) return GetRace(i);
  return nullptr;
}

TXObjectItem* TXRaces::FindObjectItem(const std::string& ARaceName, const std::string& ABaseName) const {
  TXRace* race = FindRace(ARaceName);
  return race ? race->FindObjectItem(ABaseName) : nullptr;
}

void TXRaces::LoadFromFile(const std::string& AFileName) {
  // A missing file leaves the present races alone, since they are cleared only in LoadFromStream.
  if (!FileStreamExists(AFileName)) return;
  std::unique_ptr<TStream> stream = CreateFileStream(AFileName);
  if (stream) LoadFromStream(stream.get());
}

bool TXRaces::SaveToFile(const std::string& AFileName) {
  return SaveFile(AFileName, [this](TStream& AStream) { SaveToStream(&AStream); });
}

void TXRaces::LoadFromStream(TStream* AStream) {
  if (!AStream) return;
  // Destroys the present races with their object collections, so pointers to them or their items
  // must not be kept across a load.
  Clear();
  TKVRParserEx doc;
  doc.LoadFromStream(AStream);
  for (const TKVRParserStruct* s : doc.Sections()) {
    TXRace* race = Add();
    // Read before the object collection, because each item made there copies the race's name in
    // its constructor. As with the keys below, a missing one keeps the value the new race started
    // with.
    race->Name = s->ReadString("Name", race->Name);
    race->Priority = s->ReadInteger("Priority", race->Priority);
    race->Enabled = s->ReadBoolean("Enabled", race->Enabled);
    // The description is stored as a list of lines and rebuilt with a line break after each: "A"
    // and "B" become "A\r\nB\r\n". SaveToStream splits it again through SetText.
    TStringList lines;
    if (s->ReadStrings("Description", &lines))
      for (int i = 0; i < lines.Count(); ++i) race->Description += lines.Strings(i) + "\r\n";
    // The setters copy the library's machine, so each race runs its own from the first state and
    // the library's stays untouched. Without a library the race keeps the machines its constructor
    // made.
    if (FStateMachineLibrary) {
      if (s->PathExists("GlobalStateMachine.LoadFromFile"))
        race->SetGlobalStateMachine(FStateMachineLibrary->GetMachine(s->ReadString("GlobalStateMachine.LoadFromFile")));
      if (s->PathExists("GroupsStateMachine.LoadFromFile"))
        race->SetGroupsStateMachine(FStateMachineLibrary->GetMachine(s->ReadString("GroupsStateMachine.LoadFromFile")));
    }
    if (s->PathExists("ObjectCollection.LoadFromFile")) {
      const std::string name = s->ReadString("ObjectCollection.LoadFromFile");
      std::string resolved;
      // The name is resolved by the file layer first, and the file must exist; otherwise the race
      // keeps its empty collection.
      if (!name.empty() && ConfineFileName(name, resolved) && FileStreamExists(resolved)) {
        race->ObjectCollection()->LoadFromFile(resolved);
        // LoadFromFile stored the resolved path as FileName. The name as written in the document
        // is put back, because SaveToStream writes this field.
        race->ObjectCollection()->FileName = name;
      }
    }
    race->GlobalStateMachineEnabled = s->ReadBoolean("GlobalStateMachineEnabled", race->GlobalStateMachineEnabled);
    race->GroupsStateMachineEnabled = s->ReadBoolean("GroupsStateMachineEnabled", race->GroupsStateMachineEnabled);
    race->GlobalStateMachineInterval = s->ReadInteger("GlobalStateMachineInterval", race->GlobalStateMachineInterval);
    race->GroupsStateMachineInterval = s->ReadInteger("GroupsStateMachineInterval", race->GroupsStateMachineInterval);
    race->Tag = s->ReadInteger("Tag", race->Tag);
  }
}

// Writes the races' own values, but only file names for the machines and the object collection;
// the collection's contents are saved separately by its own SaveToFile.
void TXRaces::SaveToStream(TStream* AStream) const {
  if (!AStream) return;
  TKVRParserEx doc;
  for (int32_t i = 0; i < Count(); ++i) {
    const TXRace* race = GetRace(i);
    TKVRParserStruct* s = doc.AddSection(nullptr);
    s->WriteString("Name", race->Name);
    TStringList lines;
    lines.SetText(race->Description);
    s->WriteStrings("Description", &lines);
    s->WriteInteger("Priority", race->Priority);
    s->WriteBoolean("Enabled", race->Enabled);
    s->WriteString("GlobalStateMachine.LoadFromFile", race->GlobalStateMachine()->FileName());
    s->WriteString("GroupsStateMachine.LoadFromFile", race->GroupsStateMachine()->FileName());
    s->WriteString("ObjectCollection.LoadFromFile", race->ObjectCollection()->FileName);
    s->WriteBoolean("GlobalStateMachineEnabled", race->GlobalStateMachineEnabled);
    s->WriteBoolean("GroupsStateMachineEnabled", race->GroupsStateMachineEnabled);
    s->WriteInteger("GlobalStateMachineInterval", race->GlobalStateMachineInterval);
    s->WriteInteger("GroupsStateMachineInterval", race->GroupsStateMachineInterval);
    s->WriteInteger("Tag", race->Tag);
  }
  doc.SaveToStream(AStream);
}

void TXRaces::UnloadLODActors() {
  // Goes through the object items, so an actor whose library item was not looked up yet is looked
  // up here first.
  for (int32_t i = 0; i < Count(); ++i) GetRace(i)->ObjectCollection()->UnloadLODActors();
}

}  // namespace kvr
