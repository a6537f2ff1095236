// The project's library of state machines: every machine read from a state-machine file, once per
// file name, with one argument list per machine (the declarations its copies carry, stored with
// maps as the serials). Races, property sets and the state-machine natives fetch machines here;
// the machines they use are copies (TXStateMachine::Assign) that keep a weak link to the entry,
// so freeing the library leaves the copies working with their link read as nil.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/logic/XStateMachine.h"
#include "script/logic/XStateMachineArgs.h"

namespace kvr {

class TKVRParserStruct;
class TStream;

class TXStateMachineLibrary final : public TXScriptStateMachineLibrary {
public:
  TXStateMachineLibrary();
  ~TXStateMachineLibrary() override;
  TXStateMachineLibrary(const TXStateMachineLibrary&) = delete;
  TXStateMachineLibrary& operator=(const TXStateMachineLibrary&) = delete;

  int32_t Count() const override { return int32_t(FMachines.size()); }
  TXScriptStateMachine* GetItem(int32_t AIndex) const override { return Machine(AIndex); }
  TXStateMachine* Machine(int32_t AIndex) const;  // nil out of range
  // Frees every machine and argument list.
  void Clear();

  // The entry of that file name (without regard to case), read into a new entry the first time.
  // A file that is missing, or a name the file layer refuses, gives an entry of that name without
  // states, which later calls return as well.
  TXStateMachine* GetMachine(const std::string& AFileName) override;
  // Nil when no entry has the file name; nothing is read.
  TXStateMachine* FindMachine(const std::string& AFileName) const;
  // A new empty machine with an empty argument list: its index, or the machine.
  int32_t AddEntry();
  TXStateMachine* AddMachine();
  // The first entry of that file name without regard to case (an empty name finds the first entry
  // without a file); -1 when none.
  int32_t IndexOfFileName(const std::string& AFileName) const;
  int32_t IndexOfMachine(const TXStateMachine* AMachine) const override;

  // Reads the entry's file again. With an unchanged state count the state objects stay and take
  // the new code (compiled again on their next run), so copies keep sharing them; otherwise the
  // machine is read anew. Nil for an index out of range or a name no entry has.
  TXStateMachine* ReloadMachine(int32_t AIndex);
  // The same rule for any machine read from a file (the GUI root's machine is not an entry).
  static void ReloadInto(TXStateMachine& AMachine, const std::string& AFileName);
  TXStateMachine* ReloadByFileName(const std::string& AFileName);
  void ReloadAll();

  TXStateMachineArgs* GetSerials(int32_t AIndex) const override;
  void ClearSerials();
  // The serials form: one "*" item per entry with "fn" (file name), "id" (index) and, when the
  // machine declares used arguments, "info" (the declarations). Read back by file name first,
  // then by index; an item that resolves to no entry is skipped.
  void ReadSerials(const TKVRParserStruct* ANode);
  void WriteSerials(TKVRParserStruct* ANode) const;
  void LoadSerialsFromStream(TStream& AStream, bool ABinary);
  void SaveSerialsToStream(TStream& AStream, bool ABinary) const;
  // The maps' script-globals block keeps the serials in the binary form.
  void LoadSerialsFromStream(TStream& AStream) override { LoadSerialsFromStream(AStream, true); }
  void SaveSerialsToStream(TStream& AStream) override { SaveSerialsToStream(AStream, true); }
  // The text form into a file; false when the save cannot begin.
  bool SaveSerialsToFile(const std::string& AFileName) const;

private:
  std::vector<std::unique_ptr<TXStateMachine>> FMachines;
  std::vector<std::unique_ptr<TXStateMachineArgs>> FSerials;
};

}  // namespace kvr
