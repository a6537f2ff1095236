/*
 * Keeps state machines in one list and their argument lists in a second, parallel one, where the
 * same index means the same entry. Fetching a machine searches by file name and, on a miss,
 * appends an entry and loads the file into it. Entries are only appended or all cleared together,
 * so an index holds until the next clear. Reloading refreshes machines in place, and the serials
 * functions move argument declarations between the entries and a parser tree, stream or file.
 */
#include "world/data/XStateMachineLibrary.h"

#include "core/files/KVRApplicationFileIO.h"
#include "core/rtl/RtlStrings.h"
#include "core/text/KVRParser.h"

namespace kvr {

namespace {

// Reads a machine from a file whose name comes from data or scripts: the file layer confines the
// name, and the machine keeps the name as given, which is the entry's key.
void LoadMachineFile(TXStateMachine& AMachine, const std::string& AFileName) {
  std::string resolved;
  if (!AFileName.empty() && ConfineFileName(AFileName, resolved)) AMachine.LoadFromFile(resolved);
  // Set after the load and even when nothing was loaded, so the next lookup by the given name
  // finds this entry instead of adding another.
  AMachine.SetFileName(AFileName);
}

}  // namespace

TXStateMachineLibrary::TXStateMachineLibrary() = default;

TXStateMachineLibrary::~TXStateMachineLibrary() { Clear(); }

TXStateMachine* TXStateMachineLibrary::Machine(int32_t AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FMachines[size_t(AIndex)].get() : nullptr;
}

void TXStateMachineLibrary::Clear() {
  // Machines go last to first; copies of them keep their shared states and read their link as nil.
  while (!FMachines.empty()) FMachines.pop_back();
  FSerials.clear();
}

TXStateMachine* TXStateMachineLibrary::GetMachine(const std::string& AFileName) {
  if (TXStateMachine* found = FindMachine(AFileName)) return found;
  TXStateMachine* machine = AddMachine();
  LoadMachineFile(*machine, AFileName);
  return machine;
}

TXStateMachine* TXStateMachineLibrary::FindMachine(const std::string& AFileName) const {
  // A miss gives index -1, which Machine turns into nil.
  return Machine(IndexOfFileName(AFileName));
}

// Both lists must grow together, or GetSerials would return another machine's arguments. The lists
// hold pointers, so machines handed out earlier keep their address.
int32_t TXStateMachineLibrary::AddEntry() {
  FMachines.push_back(std::make_unique<TXStateMachine>());
  FSerials.push_back(std::make_unique<TXStateMachineArgs>(nullptr));
  return Count() - 1;
}

TXStateMachine* TXStateMachineLibrary::AddMachine() { return Machine(AddEntry()); }

int32_t TXStateMachineLibrary::IndexOfFileName(const std::string& AFileName) const {
  for (size_t i = 0; i < FMachines.size(); ++i)
    if (SameText(FMachines[i]->FileName(), AFileName)) return int32_t(i);
  return -1;
}

// Compares addresses, not contents: a copy of an entry gives -1.
int32_t TXStateMachineLibrary::IndexOfMachine(const TXStateMachine* AMachine) const {
  for (size_t i = 0; i < FMachines.size(); ++i)
    if (FMachines[i].get() == AMachine) return int32_t(i);
  return -1;
}

TXStateMachine* TXStateMachineLibrary::ReloadMachine(int32_t AIndex) {
  TXStateMachine* machine = Machine(AIndex);
  if (machine) ReloadInto(*machine, machine->FileName());
  return machine;
}

// The file is first read into a scratch machine to compare state counts. With 3 states on both
// sides, each script state is assigned by position and the machine object is otherwise left alone;
// with 3 against 4, the file is loaded again into the machine itself.
void TXStateMachineLibrary::ReloadInto(TXStateMachine& AMachine, const std::string& AFileName) {
  TXStateMachine fresh;
  LoadMachineFile(fresh, AFileName);
  if (fresh.GetStateCount() == AMachine.GetStateCount()) {
    for (int32_t i = 0; i < AMachine.GetStateCount(); ++i) {
      // States that are not TXDWSState are left as they are.
      auto* target = dynamic_cast<TXDWSState*>(AMachine.GetState(i));
      TXBaseState* source = fresh.GetState(i);
      if (target && source) target->Assign(*source);
    }
  } else {
    LoadMachineFile(AMachine, AFileName);
  }
}

TXStateMachine* TXStateMachineLibrary::ReloadByFileName(const std::string& AFileName) {
  const int32_t index = IndexOfFileName(AFileName);
  return index < 0 ? nullptr : ReloadMachine(index);
}

void TXStateMachineLibrary::ReloadAll() {
  for (int32_t i = 0; i < Count(); ++i) ReloadMachine(i);
}

TXStateMachineArgs* TXStateMachineLibrary::GetSerials(int32_t AIndex) const {
  return AIndex >= 0 && size_t(AIndex) < FSerials.size() ? FSerials[size_t(AIndex)].get() : nullptr;
}

void TXStateMachineLibrary::ClearSerials() {
  for (const auto& s : FSerials) s->Clear();
}

// Clears first, so entries the node doesn't mention end with empty lists, and a nil node empties
// them all.
void TXStateMachineLibrary::ReadSerials(const TKVRParserStruct* ANode) {
  ClearSerials();
  if (!ANode) return;
  for (const TKVRParserStruct* item : ANode->Children()) {
    const std::string fileName = item->ReadString("fn");
    int32_t target = IndexOfFileName(fileName);
    // The index serves when the name is unknown: an item with id 2 then fills entry 2, if there is
    // one.
    if (target < 0) target = item->ReadInteger("id");
    TXStateMachineArgs* serials = GetSerials(target);
    const TKVRParserStruct* info = item->FindChild("info");
    if (serials && info) serials->LoadDeclarations(info);
  }
}

void TXStateMachineLibrary::WriteSerials(TKVRParserStruct* ANode) const {
  if (!ANode) return;
  for (int32_t i = 0; i < Count(); ++i) {
    TXStateMachine* machine = FMachines[size_t(i)].get();
    TKVRParserStruct* item = ANode->ForceChild("*");
    item->WriteString("fn", machine->FileName());
    item->WriteInteger("id", i);
    // Written from the machine's own arguments, not from the lists ReadSerials fills.
    if (TXStateMachineArgs* own = machine->Arguments(); own && own->GetUsedCount() > 0)
      own->SaveDeclarations(item->ForceChild("info"));
  }
}

void TXStateMachineLibrary::LoadSerialsFromStream(TStream& AStream, bool ABinary) {
  TKVRParserEx doc;
  if (ABinary) doc.LoadFromBinaryStream(AStream);
  else doc.LoadFromStream(&AStream);
  // A document without sections counts as no serials; otherwise only the first section is read.
  if (doc.GetCount() == 0) ClearSerials();
  else ReadSerials(doc.GetSection(0));
}

void TXStateMachineLibrary::SaveSerialsToStream(TStream& AStream, bool ABinary) const {
  TKVRParserEx doc;
  WriteSerials(doc.AddSection(nullptr));
  if (ABinary) doc.SaveToBinaryStream(AStream);
  else doc.SaveToStream(&AStream);
}

bool TXStateMachineLibrary::SaveSerialsToFile(const std::string& AFileName) const {
  return SaveFile(AFileName, [this](TStream& AStream) { SaveSerialsToStream(AStream, false); });
}

}  // namespace kvr
