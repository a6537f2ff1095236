// Debugger interface of generated code: the enter, statement and leave hooks (natives that code
// compiled with debugger hooks calls), the watcher through which a debugger reads and writes
// variables of the running code from its frames, and the start-up memory policy call.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/compiler/DSSymbols.h"
#include "script/cpu/KVRGuestMemory.h"

namespace kvr {

class TDSProgram;
class TDSProgramBlock;

// A view of one point of running code: its frame pointer, the block (by the identity the code
// pushed), and the source position (0 for enter and leave).
class TDSWatcher {
public:
  TDSWatcher(uint32_t AFrame, uint32_t ABlock, int32_t ALine, int32_t AColumn)
      : Frame(AFrame), Block(ABlock), Line(ALine), Column(AColumn) {}

  uint32_t Frame;
  uint32_t Block;
  int32_t Line;
  int32_t Column;

  TDSProgramBlock* GetBlock() const;
  // The program of the watcher's block; nil when the block is unknown.
  TDSProgram* GetProgram() const;
  // The value of a watch expression (a name with optional indices and "." member paths):
  // false, with an empty text value and no symbol, when it does not resolve. Never raises.
  bool GetValue(std::string_view AText, TDSBaseObject*& ASymbol, TDSValue& AValue) const;
  // Stores a value into the variable the expression names; false on failure.
  bool SetValue(std::string_view AText, const TDSValue& AValue) const;
  // The address of a variable in the running code, 0 when it has none here.
  TGuestAddr GetAddress(const TDSBaseObject* AVariable) const;

private:
  bool Resolve(std::string_view AText, TDSBaseObject*& ASymbol, TGuestAddr& AAddress, TDSTypeBase*& AType) const;
};

// One per process; the editor's debugger window registers itself.
class IDSDebugger {
public:
  virtual ~IDSDebugger() = default;
  virtual void OnEnter(TDSWatcher& AWatcher) = 0;
  virtual void OnStatement(TDSWatcher& AWatcher) = 0;
  virtual void OnLeave(TDSWatcher& AWatcher) = 0;
};
void SetDebugger(IDSDebugger* ADebugger);
IDSDebugger* GetDebugger();

// Gate addresses of DebugEnterHook (block, frame), DebugStatementHook (block, frame, line,
// column) and DebugLeaveHook (block, frame).
struct TKVRDebugHookGates {
  TGuestAddr Enter = 0, Statement = 0, Leave = 0;
};
const TKVRDebugHookGates& DebugHookGates();

// There is no data-execution policy to set for generated code here: always false.
bool SetDEPPolicy();

}  // namespace kvr
