#pragma once
// Compiled programs and their nested blocks, as the linker lays them out.
//
// TDSProgram is a code-holding symbol: a top-level program, a function nested in one, or a method.
// It owns a root block; blocks own their sub-blocks and their local variables; the linker binds the
// locals to negative frame offsets and the parameters to positive ones, stores the frame sizes here
// (SetLocalsSize, SetArgumentBytes) and attaches the executable block (SetCode).
//
// Variables, parameters and types are front-end symbols seen through IX64Symbol; the program and
// its blocks own the variables handed to them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/compiler/x64_Symbol.h"

namespace kvr {

class TDSProgram;
class TX64CodeMemory;

// Function kinds.
enum : uint8_t { fkFunction = 1, fkProcedure = 2, fkConstructor = 3, fkDestructor = 4 };

// Base of the program and block symbols: name, flags, bound address.
class TDSCodeSymbolBase : public IX64Symbol {
public:
  std::string GetName() const override { return FName; }
  uint32_t GetFlags() const override { return FFlags; }
  int32_t GetIndirection() const override { return 0; }
  int64_t GetAddress() const override { return FAddress; }
  bool BindAddress(int64_t address) override;
  uint32_t GetSize() const override { return 0; }

protected:
  explicit TDSCodeSymbolBase(std::string name);
  std::string FName;
  uint32_t FFlags = 0;
  int64_t FAddress = 0;
};

class TDSProgramBlock : public TDSCodeSymbolBase {
public:
  TDSProgramBlock(TDSProgram* program, TDSProgramBlock* ownerBlock);

  uint8_t GetKind() const override { return skPlain; }
  int32_t GetLevel() const override;
  void Prepare() override { FFlags |= sfPrepared; }
  std::string GetDeclarationText() const { return "program block " + FName; }

  TDSProgram* Program() const { return FProgram; }
  TDSProgramBlock* OwnerBlock() const { return FOwnerBlock; }

  int SubBlockCount() const { return int(FSubBlocks.size()); }
  TDSProgramBlock* SubBlock(int i) const;
  // Appends a sub-block (taking ownership) / creates one owned by this block and appends it.
  TDSProgramBlock* AddBlock(std::unique_ptr<TDSProgramBlock> block);
  TDSProgramBlock* NewBlock();

  // A local of this block; refused (nil) when the block is prepared, the name exists in the
  // block or the variable has no type. The variable gains frame storage.
  IX64Symbol* AddVariable(std::unique_ptr<IX64Symbol> variable);
  int VariableCount() const { return int(FVariables.size()); }
  IX64Symbol* Variable(int i) const;

  // A function nested in this block: a program whose parent is the block's program, owned by the
  // block. Refused for constructors and destructors, a function without result type, a name the
  // block holds, or a prepared block.
  TDSProgram* CreateFunction(const std::string& name, IX64Symbol* resultType, uint8_t functionKind);
  int FunctionCount() const { return int(FFunctions.size()); }
  TDSProgram* Function(int i) const;

private:
  bool HoldsName(const std::string& name) const;

  TDSProgram* FProgram;
  TDSProgramBlock* FOwnerBlock;
  std::vector<std::unique_ptr<TDSProgramBlock>> FSubBlocks;
  std::vector<std::unique_ptr<IX64Symbol>> FVariables;
  std::vector<std::unique_ptr<TDSProgram>> FFunctions;
};

class TDSProgram : public TDSCodeSymbolBase {
public:
  TDSProgram(const std::string& name, TDSProgram* parent, uint8_t functionKind, IX64Symbol* resultType, uint32_t flags);
  ~TDSProgram() override;

  uint8_t GetKind() const override { return skFunction; }
  int32_t GetLevel() const override { return FDepth; }
  IX64Symbol* GetResultType() const override { return FResultType; }
  // Prepares the program and all its variables and parameters.
  void Prepare() override;

  TDSProgram* ParentProgram() const { return FParent; }
  TDSProgram* GetRootProgram();
  int32_t Depth() const { return FDepth; }
  uint8_t FunctionKind() const { return FFunctionKind; }
  // 1 when the result travels through a hidden address (string, array or record result).
  int HiddenResult() const { return IsHiddenResultType(FResultType) ? 1 : 0; }

  TDSProgramBlock* RootBlock() const { return FRootBlock.get(); }
  TDSProgramBlock* CurrentBlock() const { return FCurrentBlock; }
  // A new sub-block of the current block becomes current / the current block's owner becomes
  // current again (never above the root).
  TDSProgramBlock* PushBlock();
  void PopBlock();

  // The variable named "result". For a hidden result it must be by reference (flags 0x30) and is
  // kept by the program (the linker binds it to the hidden slot); otherwise it becomes a local of
  // the root block. Refused when the program has no result type or already has one.
  IX64Symbol* AttachResultVariable(std::unique_ptr<IX64Symbol> variable);
  IX64Symbol* ResultVariable() const { return FResultVariable; }

  // Declared parameters in order; the program owns them. Refused for a duplicate name, a missing
  // type or a prepared program.
  IX64Symbol* AddParam(std::unique_ptr<IX64Symbol> parameter);
  int ParamCount() const { return int(FParams.size()); }
  IX64Symbol* Param(int i) const;

  // Nested functions of all blocks, in creation order (listed for enumeration).
  void ListFunction(TDSProgram* function) { FFunctionList.push_back(function); }
  int FunctionCount() const { return int(FFunctionList.size()); }
  TDSProgram* Function(int i) const;

  uint32_t LocalsSize() const { return FLocalsSize; }
  uint32_t ArgumentBytes() const { return FArgumentBytes; }
  void SetLocalsSize(uint32_t size) { FLocalsSize = size; }
  void SetArgumentBytes(uint32_t bytes) { FArgumentBytes = bytes; }

  // The executable block (guest address and size) in its code memory.
  uint32_t Code() const { return FCode; }
  uint32_t CodeSize() const { return FCodeSize; }
  bool Executable() const { return FExecutable; }
  uint32_t PreviousProtection() const { return FPreviousProtection; }
  TX64CodeMemory* CodeMemory() const { return FCodeMemory; }
  // Frees the previous block through its code memory and stores the new one.
  void SetCode(TX64CodeMemory* memory, uint32_t code, uint32_t size, bool executable, uint32_t previousProtection);
  // Drops code and address; the flags' low three bits become "code reset".
  void ResetCode();

private:
  TDSProgram* FParent;
  int32_t FDepth;
  uint8_t FFunctionKind;
  IX64Symbol* FResultType;
  std::unique_ptr<TDSProgramBlock> FRootBlock;
  TDSProgramBlock* FCurrentBlock;
  IX64Symbol* FResultVariable = nullptr;
  std::unique_ptr<IX64Symbol> FHiddenResult;
  std::vector<std::unique_ptr<IX64Symbol>> FParams;
  std::vector<TDSProgram*> FFunctionList;
  uint32_t FLocalsSize = 0;
  uint32_t FArgumentBytes = 0;
  TX64CodeMemory* FCodeMemory = nullptr;
  uint32_t FCode = 0;
  uint32_t FCodeSize = 0;
  bool FExecutable = false;
  uint32_t FPreviousProtection = 0;
};

}  // namespace kvr
