#pragma once
// The code generator of the script compiler. The parser drives it operation by operation while it
// reads; every operation appends commands to the command list of the code owner being compiled
// (or to the argument list of an open call) and leaves its operand in LastResult.
//
// Operands are symbols: variables, constants, temporaries, labels (jump conditions: code that
// falls through when a condition holds and jumps to the label when it does not) and types.
//
// Managed values (strings, and records and arrays holding them) are zeroed and initialised where
// they are declared and finalised on every path that leaves their scope; a pass after parsing
// inserts that code (see RunManagedPass in the implementation).
//
// Storage decisions:
//  - "global" variables and, with compile flag 0x100, the named variables of the outermost
//    program live in the guest heap. Their storage is allocated when they are declared, zeroed,
//    bound to the variable and never freed by the compiler: such variables are merged into the
//    manager and outlive the compile, so they never alias the frames of later compiles. The
//    managed pass leaves them alone (their strings keep their values between runs).
//  - An index out of range under compile flag 0x10000 reports through the range routine and then
//    reaches a zeroed scratch element of the element type, declared in the current scope and
//    finalised with it: a store through it is dropped and a load gives zero.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/compiler/DSSymbols.h"
#include "script/compiler/x64_Linker.h"

namespace kvr {

class TDSProgram;
class TDSTypeString;

// Operand kinds as the parser and the code generator test them (nil is no match).
inline TDSVariable* DSAsVariable(TDSBaseObject* o) {
  return o && o->GetKind() == skVariable ? static_cast<TDSVariable*>(o) : nullptr;
}
inline TDSConstant* DSAsConstant(TDSBaseObject* o) {
  return o && o->GetKind() == skConstant ? static_cast<TDSConstant*>(o) : nullptr;
}
inline TDSLabel* DSAsLabel(TDSBaseObject* o) {
  return o && o->GetKind() == skLabel ? static_cast<TDSLabel*>(o) : nullptr;
}
inline bool DSIsData(TDSBaseObject* o) { return DSAsVariable(o) || DSAsConstant(o); }
// The data type of a variable or constant (of any data object); nil for anything else.
inline TDSTypeBase* DSDataTypeOf(TDSBaseObject* o) {
  if (!o) return nullptr;
  const uint8_t kind = o->GetKind();
  if (kind == skVariable || kind == skConstant) return static_cast<TDSBaseDataObject*>(o)->DataType;
  auto* d = dynamic_cast<TDSBaseDataObject*>(o);
  return d ? d->DataType : nullptr;
}

// Compile flags beyond the symbol flags.
enum : uint32_t {
  cfStaticProgram = 0x100,
  cfRangeChecks = 0x10000,
};

struct TDSCompileLoopInfo {
  TDSLabel* ContinueLabel = nullptr;
  TDSLabel* BreakLabel = nullptr;
  std::string Name;
};

struct TDSCompilerFuncCall {
  TDSFunction* Function = nullptr;
  std::vector<std::unique_ptr<TX64_Commands>> Arguments;  // one list per parameter
  TX64_Commands* Previous = nullptr;                      // the list current when the call opened
  int32_t NextIndex = -1;
};

struct TDSCompileProgInfo {
  TDSTypeCompileBase* Owner = nullptr;
  std::vector<TDSCompileLoopInfo> Loops;
  std::vector<std::unique_ptr<TDSCompilerFuncCall>> Calls;
};

class TDSCompiler : public TDSBaseObject {
public:
  TDSCompiler(std::string_view name, TDSBaseObject* owner, uint32_t flags);
  ~TDSCompiler() override;

  uint8_t GetKind() const override { return skCompiler; }
  std::string GetDeclarationText() const override { return "x64 Compiler"; }
  void Prepare() override;

  uint32_t CompileFlags() const { return FFlags; }

  // --- code owners --------------------------------------------------------------------------
  TDSTypeCompileBase* CodeOwner() const;
  TDSProgram* GetProgram() const;
  bool BeginCode(TDSTypeCompileBase* owner, std::string_view sourceText);
  TDSFunction* BeginFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind);
  bool EndFunction();
  bool FinishAndLink();
  void Abort();
  // A method of a reused record type that a new declaration replaces leaves the type; the
  // compiler keeps (and finally frees) it, since code compiled before may call it.
  void RetireMethod(TDSTypeBase* type, TDSFunction* method);

  // --- scopes and control -------------------------------------------------------------------
  bool BeginScope();
  bool EndScope();
  TDSLabel* NewLabel();
  bool PlaceLabel(TDSLabel* label);
  bool JumpTo(TDSLabel* label);
  bool BeginLoop(std::string_view name, TDSLabel* continueLabel, TDSLabel* breakLabel);
  bool BreakLoop(std::string_view name);
  bool ContinueLoop(std::string_view name);
  bool EndLoop();
  bool ExitFunction();
  bool StatementHook(bool suppress, int32_t line, int32_t column);

  // --- declarations -------------------------------------------------------------------------
  TDSVariable* DeclareLocal(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                            int32_t indirection, TDSTypeBase* type);
  TDSVariable* NewTemporary(TDSTypeBase* type, TDSBaseObject* origin = nullptr);
  TDSConstant* MakeConstant(const TDSValue& value, TDSTypeBase* type);
  TDSConstant* BoolConstant(bool value) { return MakeConstant(TDSValue(value), DSBooleanType()); }

  // --- calls --------------------------------------------------------------------------------
  bool BeginCall(TDSFunction* function, TDSBaseObject* object);
  TDSVariable* NextParameter();
  bool PassArgument(TDSBaseObject* operand);
  bool EndCall();
  bool HasOperator(TDSBaseObject* operand, std::string_view op);
  bool CallOperator(std::string_view op, TDSBaseObject* operand, TDSBaseObject* second);
  // The "+" operator called on the variable itself (no temporary copy): the parser's form of
  // `v := v + e` when nothing after the first operand can observe v. LastResult is the variable.
  bool AppendTo(TDSVariable* target, TDSBaseObject* value);

  // --- values -------------------------------------------------------------------------------
  bool Multiply(TDSBaseObject* a, TDSBaseObject* b);
  bool Add(TDSBaseObject* a, TDSBaseObject* b);
  bool Subtract(TDSBaseObject* a, TDSBaseObject* b);
  bool Divide(TDSBaseObject* a, TDSBaseObject* b);
  bool IntDivide(TDSBaseObject* a, TDSBaseObject* b);
  bool Modulo(TDSBaseObject* a, TDSBaseObject* b);
  bool ShiftLeft(TDSBaseObject* a, TDSBaseObject* b);
  bool ShiftRight(TDSBaseObject* a, TDSBaseObject* b);
  bool BitAnd(TDSBaseObject* a, TDSBaseObject* b);
  bool BitOr(TDSBaseObject* a, TDSBaseObject* b);
  bool BitXor(TDSBaseObject* a, TDSBaseObject* b);
  bool Negate(TDSBaseObject* a);
  bool LogicalNot(TDSBaseObject* a);
  bool JumpIfEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool JumpIfNotEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool JumpIfLess(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool JumpIfLessEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool JumpIfGreater(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool JumpIfGreaterEqual(TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool BoolFromJump(TDSLabel* label);
  bool Store(TDSBaseObject* target, TDSBaseObject* value);
  bool IndexArray(TDSBaseObject* array, TDSBaseObject* index, int32_t line, int32_t column);
  bool ReadStringChar(TDSBaseObject* str, TDSBaseObject* index);
  bool WriteStringChar(TDSBaseObject* str, TDSBaseObject* index, TDSBaseObject* value);
  bool SelectField(TDSBaseObject* record, TDSBaseObject* member);
  bool CastPointer(TDSBaseObject* pointer, TDSTypeBase* type);
  bool SizeOf(TDSBaseObject* operand);
  bool PointerOf(TDSBaseObject* operand);

  TDSBaseObject* LastResult = nullptr;

  // Whether values of this type need finalisation (a destructor on it, a field or an element).
  static bool NeedsFinalization(const TDSTypeBase* type);
  static bool NeedsInitialization(const TDSTypeBase* type);

private:
  enum TRelation { relEq, relNe, relLt, relLe, relGt, relGe };

  TDSCompileProgInfo* Info() const;
  TX64_Commands* List() const { return FCurrentList; }
  bool NextArgumentList(TDSCompilerFuncCall* call);
  bool Ready() const { return FCurrentList && GetProgram(); }
  bool Fail(const char* format, std::string_view text = {});
  TDSTypeBase* TypeOf(TDSBaseObject* operand) const;
  TDSFunction* FindOperator(const TDSTypeBase* type, std::string_view op) const;
  TDSVariable* AsArgumentVariable(TDSBaseObject* operand);
  TDSBaseObject* CharValue(TDSBaseObject* value);
  bool Compare(TRelation relation, TDSBaseObject* l, TDSBaseObject* r, TDSLabel* label);
  bool Arithmetic(int op, TDSBaseObject* a, TDSBaseObject* b);
  bool IntegerBinary(int op, TDSBaseObject* a, TDSBaseObject* b);
  bool Result(TDSBaseObject* operand) {
    LastResult = operand;
    return operand != nullptr;
  }
  bool ComputeInto(TDSTypeBase* type, TDSBaseObject* left, TDSBaseObject* right,
                   bool (TX64_Commands::*emit)(TDSProgram*, IX64Symbol*, IX64Symbol*));
  bool StaticStorage(TDSVariable* variable);

  // Managed pass.
  bool RunManagedPass(TX64_LinkerProg* list);
  bool EmitInitialization(TDSVariable* v);
  bool EmitFinalization(TDSVariable* v);
  bool EmitOwnParameter(TDSVariable* p);
  bool ForEachElement(TDSVariable* array, bool (TDSCompiler::*each)(TDSVariable*));
  bool CallMethodOn(TDSFunction* method, TDSVariable* object);

  uint32_t FFlags;
  TX64_Linker FLinker;
  // The code owner of the last current linker list, cast once: the cast is asked for at every
  // emitted command. Reset whenever the linker is cleared.
  mutable const TX64_LinkerProg* FOwnerCacheList = nullptr;
  mutable IX64Symbol* FOwnerCacheSymbol = nullptr;
  mutable TDSTypeCompileBase* FOwnerCacheCast = nullptr;
  mutable TDSProgram* FOwnerCacheProgram = nullptr;
  TX64_Commands* FCurrentList = nullptr;
  TDSProgram* FPassProgram = nullptr;  // the program whose list the managed pass rewrites
  std::vector<std::unique_ptr<TDSCompileProgInfo>> FInfos;
  std::unordered_map<TDSTypeCompileBase*, TDSCompileProgInfo*> FInfoOf;
  std::vector<std::unique_ptr<TDSBaseObject>> FOwned;  // labels, literal slots, retired methods
};

}  // namespace kvr
