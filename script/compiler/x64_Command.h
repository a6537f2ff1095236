#pragma once
// Command lists and the typed command emitters of the x86 back end.
//
// A command is one template-resolved instruction or a marker (return, bind, declare, scope begin
// and end, jumps). The emitters append typed operations on symbols: they pick registers, widths,
// sign or zero extension and x87 sequences from the symbols' types and name every instruction by
// its mnemonic; the template library supplies the encodings.
//
// Register use: eax receives loaded values, results and dividends; ecx is the scratch register for
// second operands, addresses and pointer chains; edx holds high halves and remainders. No value
// stays in a register from one script operation to the next.
#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler/x64_Argument.h"

namespace kvr {

class IX64Symbol;
class TDSProgram;
class TDSProgramBlock;
class TX64_Mnemonic;

using CommandMarker = uint8_t;
enum : CommandMarker {
  cmInstruction = 0,
  cmReturn = 1,
  cmBind = 2,
  cmDeclare = 3,
  cmScopeBegin = 4,
  cmScopeEnd = 5,
  cmJump = 6,
  cmConditionalJump = 7,
};

struct CommandRecord {
  InstrArgument First;   // markers carry their symbol in First.RefObject
  InstrArgument Second;
  TX64_Mnemonic* Template = nullptr;
  CommandMarker Marker = cmInstruction;
};

void ClearCommand(CommandRecord& record);
// Fills the record with the instruction of this mnemonic and arguments; false when no template
// matches.
bool MakeCommand(const std::string& mnemonic, const InstrArgument& first, const InstrArgument& second,
                 CommandRecord& out);

// Routines outside the generated block that generated code calls (stdcall, callee pops).
enum class TX64Routine : uint8_t {
  FillZero,        // (address, count)
  SetStringChar,   // (string variable address, position, char)
  RangeError,      // (line, column, array name, index)
  DebugEnter,      // (block, frame)
  DebugStatement,  // (block, frame, line, column)
  DebugLeave,      // (block, frame)
};

// Guest-side values the emitters need, each 0 when there is none (the emitter then fails):
//   RoutineAddress  the gate address of a routine above;
//   ConstantAddress the guest address where a constant's value is stored for code that reads it
//                   from memory (x87 operands, string literals): its 32-bit word (the integer,
//                   the float's bits, the boolean in the low byte), or a string's text;
//   BlockIdentity   the 32-bit identity of a block, pushed for the debugger hooks, by which the
//                   hooks find the block again.
class TX64GuestServices {
public:
  virtual ~TX64GuestServices() = default;
  virtual uint32_t RoutineAddress(TX64Routine routine) = 0;
  virtual uint32_t ConstantAddress(IX64Symbol* constant) = 0;
  virtual uint32_t BlockIdentity(TDSProgramBlock* block) = 0;
};

class TX64_Commands {
public:
  virtual ~TX64_Commands() = default;

  // --- list operations ---------------------------------------------------------------------
  void Clear() {
    FItems.clear();
    FCount = 0;
  }
  // Refuses a record with neither template nor marker, or whose template's operand kinds differ
  // from its arguments' kinds.
  bool Add(const CommandRecord& record);
  bool AppendList(const TX64_Commands* other);
  bool InsertList(int position, const TX64_Commands* other);
  bool SetAt(const CommandRecord& record, int index);
  // Replaces this list's commands by the other's, leaving the other empty (no copy).
  void TakeItems(TX64_Commands& other) {
    FItems.swap(other.FItems);
    FCount = other.FCount;
    other.Clear();
  }
  void Reserve(int count) { EnsureCapacity(count); }
  int Count() const { return FCount; }
  const CommandRecord& Item(int i) const { return FItems[size_t(i)]; }
  CommandRecord& Item(int i) { return FItems[size_t(i)]; }
  int ScopeDepth() const { return FScopeDepth; }

  void SetServices(TX64GuestServices* services) { FServices = services; }
  TX64GuestServices* Services() const { return FServices; }

  // Appends the instruction of this mnemonic and arguments; false when no template matches.
  bool Emit(const std::string& mnemonic, const InstrArgument& first = InstrArgument{},
            const InstrArgument& second = InstrArgument{});
  // The emitters name their instructions by literals; the list of each is looked up once.
  bool Emit(const char* mnemonic, const InstrArgument& first = InstrArgument{},
            const InstrArgument& second = InstrArgument{});
  // Appends a marker command carrying a symbol.
  bool AddMarker(CommandMarker marker, IX64Symbol* symbol);

  // --- operand builders --------------------------------------------------------------------
  bool ConstantArg(IX64Symbol* constant, OperandSizeCode size, InstrArgument& out) const;
  static OperandSizeCode SizeCodeOf(const IX64Symbol* symbol);
  // Level 0: the value; -1: the address (Indirection + 1); k: the object k pointers before the
  // value. Loads of enclosing frame pointers and pointer chains go through the scratch register.
  bool MemOperand(TDSProgram* program, IX64Symbol* variable, int level, int scratch, InstrArgument& out);
  bool LoadToRegister(TDSProgram* program, IX64Symbol* value, OperandSizeCode size, int reg, InstrArgument& out);
  bool FloatOperand(TDSProgram* program, IX64Symbol* value, bool buildOnly, InstrArgument& out);

  // --- emitters ----------------------------------------------------------------------------
  bool Assign(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool AddTo(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool SubtractFrom(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool MultiplyBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool DivideBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool RemainderBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool AndWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool OrWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool XorWith(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src);
  bool NotInPlace(TDSProgram* program, IX64Symbol* dest);
  bool ShiftLeftBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* count);
  bool ShiftRightBy(TDSProgram* program, IX64Symbol* dest, IX64Symbol* count);
  bool Compare(TDSProgram* program, IX64Symbol* left, IX64Symbol* right);
  bool JumpIfEqual(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool JumpIfNotEqual(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool JumpIfLess(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool JumpIfLessEqual(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool JumpIfGreater(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool JumpIfGreaterEqual(TDSProgram* program, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool Jump(TDSProgram* program, IX64Symbol* label);
  bool Bind(TDSProgram* program, IX64Symbol* labelOrFunction);
  bool ScopeBegin(TDSProgram* program);
  bool ScopeEnd(TDSProgram* program);
  bool Declare(TDSProgram* program, IX64Symbol* variable);
  bool ZeroVariable(TDSProgram* program, IX64Symbol* variable);
  bool LoadAddress(TDSProgram* program, IX64Symbol* variable);
  bool AddFieldOffset(TDSProgram* program, IX64Symbol* field);
  bool AddScaledIndex(TDSProgram* program, IX64Symbol* index, IX64Symbol* elementType);
  // amount: a constant, an integer variable, or a type (its size).
  bool AddToAddress(TDSProgram* program, IX64Symbol* pointerVariable, IX64Symbol* amount);
  bool StoreAddress(TDSProgram* program, IX64Symbol* byRefVariable);
  bool LoadPointer(TDSProgram* program, IX64Symbol* pointerValue);
  bool PushArgument(TDSProgram* program, IX64Symbol* value, bool byReference, IX64Symbol* parameterType);
  bool CallFunction(TDSProgram* program, IX64Symbol* function, IX64Symbol* destination);
  bool EmitReturn(TDSProgram* program, bool hook);
  bool EntryHookCall(TDSProgram* program, bool hook);
  bool StatementHookCall(TDSProgram* program, bool suppress, int32_t column, int32_t line);
  // Calls SetStringCharRoutine (string variable address, position, char): pushes the char value,
  // then the position, then the string variable's address.
  bool SetStringChar(TDSProgram* program, IX64Symbol* stringVariable, IX64Symbol* charValue, IX64Symbol* position);
  // Calls RangeErrorRoutine (line, column, array name, index).
  bool RangeErrorCall(TDSProgram* program, IX64Symbol* line, IX64Symbol* index, IX64Symbol* arrayName,
                      IX64Symbol* column);

protected:
  std::vector<CommandRecord> FItems;  // exactly FCount records
  int FCount = 0;
  int FScopeDepth = 0;
  TX64GuestServices* FServices = nullptr;

private:
  bool EnsureCapacity(int needed);
  bool PushConstant(int32_t value, IX64Symbol* ref = nullptr, ReferenceKind kind = rkNone);
  bool CallRoutine(TX64Routine routine);
  bool PushBlockAndFrame(TDSProgram* program);
  bool IntegerOp(TDSProgram* program, const char* mnemonic, IX64Symbol* dest, IX64Symbol* src);
  bool FloatOp(TDSProgram* program, const char* baseName, IX64Symbol* dest, IX64Symbol* src);
  bool DivOp(TDSProgram* program, IX64Symbol* dest, IX64Symbol* src, bool remainder);
  bool LogicOp(TDSProgram* program, const char* mnemonic, IX64Symbol* dest, IX64Symbol* src);
  bool ShiftOp(TDSProgram* program, const char* base, IX64Symbol* dest, IX64Symbol* count);
  bool ConditionalJump(TDSProgram* program, int relation, IX64Symbol* left, IX64Symbol* label, IX64Symbol* right);
  bool IntegerCompare(TDSProgram* program, IX64Symbol* left, IX64Symbol* right, OperandSizeCode width);
  bool ValueIntoRegister(TDSProgram* program, IX64Symbol* value, OperandSizeCode size, int reg);
};

}  // namespace kvr
