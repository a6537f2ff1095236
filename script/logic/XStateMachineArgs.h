// The typed arguments of a state machine's state programs. Each parameter a state's program
// declares becomes a declaration (name, script type, size); the declarations live at the root of
// the store (the library machine's arguments for an instance, else the store itself), so all
// instances of a library machine share one list, while every store keeps its own value blocks.
// A value block lives on the guest heap, made zeroed and constructed as a value of its type by the
// script manager on first use, and finalised by it when the values are cleared; state programs get
// the block's address, so a value survives from run to run.
//
// Map records store the values with enough type information to be read back after the script
// types changed: records of the same type kind merge by member name, anything else is skipped with
// a log line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

class TStream;
class TKVRParserStruct;
class TDSTypeBase;
class TXStateMachine;

class TXArgInfo {
public:
  std::string Key;           // the parameter name
  int32_t Size = 0;          // bytes of a value of the type
  bool Used = true;          // only used declarations are found, counted and saved
  std::string TypeName;      // the script type's name
  int32_t SerialTypeIndex = -1;  // index among the serial types of a map save; -2 built-in
  int32_t StoreIndex = -1;       // position among the used declarations when last written
};

class TXStateMachineArgs {
public:
  // AMachine: the machine the store belongs to; nil for the library's stored declaration lists.
  explicit TXStateMachineArgs(TXStateMachine* AMachine);
  ~TXStateMachineArgs();
  TXStateMachineArgs(const TXStateMachineArgs&) = delete;
  TXStateMachineArgs& operator=(const TXStateMachineArgs&) = delete;

  TXStateMachine* Machine() const { return FMachine; }
  // The store the declarations are read from and added to.
  TXStateMachineArgs* Root();
  // Finalises and frees every value block and frees the own declarations.
  void Clear();

  // ---- Declarations (of the root) ----
  int32_t GetCount();
  int32_t GetUsedCount();
  TXArgInfo* GetArgInfo(int32_t AIndex);  // nil out of range
  // The script type the declaration names (built-in types first); nil when unknown.
  TDSTypeBase* GetArgType(int32_t AIndex);
  // The first used declaration of that size and, without regard to case, that key; -1 when none.
  int32_t FindArg(std::string_view AKey, int32_t ASize);
  int32_t AddArg(std::string_view AKey, std::string_view ATypeName, int32_t ASize);
  int32_t FindOrAddArg(std::string_view AKey, std::string_view ATypeName, int32_t ASize);
  // This store's own declarations (the library's stored lists and a root's).
  const std::vector<std::unique_ptr<TXArgInfo>>& Declarations() const { return FDeclarations; }

  // ---- Values (of this store) ----
  int32_t GetValueCount() const { return int32_t(FValues.size()); }
  // The block, or 0; never makes one.
  TGuestAddr GetArgData(int32_t AIndex) const;
  // The block, made on first use: zeroed and constructed as a value of the declaration's type. 0
  // for an index outside the declarations, a size that is not positive, a type that is unknown or
  // whose size is not the declared one, or a guest heap that cannot give the block.
  TGuestAddr GetOrCreateArgData(int32_t AIndex);
  TGuestAddr GetOrCreateArgDataByName(std::string_view AKey, std::string_view ATypeName, int32_t ASize);
  // Finalises the blocks (as values of the type they were made for, while that type lives) and
  // empties the value list.
  void ClearValues();

  // ---- Stored forms ----
  // The library's declaration lists: one list item per used declaration with "k", "s", "t", "i"
  // and "a" (the position among the written ones, also stored back into StoreIndex).
  void LoadDeclarations(const TKVRParserStruct* ANode);
  void SaveDeclarations(TKVRParserStruct* ANode);
  // The binary value records of map files. A count or length beyond the bytes left raises
  // EReadError; type mismatches skip the record's data with a log line.
  void SaveValuesToStream(TStream& AStream);
  void LoadValuesFromStream(TStream& AStream);

private:
  struct TValue {
    TGuestAddr Address = 0;
    int32_t TypeHandle = 0;  // the type the block was made for, as a script type handle
    int32_t Size = 0;        // and its size then
  };
  TGuestAddr MakeBlock(TDSTypeBase* AType, int32_t ASize, TValue& AValue);
  // The stored declarations the library keeps for the root machine; nil without.
  TXStateMachineArgs* StoredDeclarations();

  TXStateMachine* FMachine;
  std::vector<std::unique_ptr<TXArgInfo>> FDeclarations;
  std::vector<TValue> FValues;
};

}  // namespace kvr
