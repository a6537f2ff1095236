#pragma once
// Compiled programs and their nested blocks.
//
// TDSProgram is a code-holding symbol: a top-level program, a function nested in one, or a
// method of a record. It owns a root block; blocks own their sub-blocks, locals, constants, types
// and nested functions. The linker binds the locals of all blocks to negative frame offsets and
// the parameters to positive ones, stores the frame sizes (SetLocalsSize, SetArgumentBytes) and
// attaches the executable block, which lives in a code memory (SetCodeMemory, SetCode).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "script/compiler/DSSymbols.h"

namespace kvr {

class TDSProgram;
class TX64CodeMemory;
class TXDWSState;

class TDSProgramBlock : public TDSTypeCompileBase {
public:
  // Blocks have no name of their own ("unnamed" and a number). The owner is the enclosing block,
  // or the program for the root block.
  TDSProgramBlock(TDSProgram* program, TDSBaseObject* owner);
  ~TDSProgramBlock() override;

  uint8_t GetKind() const override { return skPlain; }
  uint32_t GetSize() const override { return 0; }
  std::string GetDeclarationText() const override { return "program block " + Name(); }
  bool IsAssignable(const TDSTypeBase*) const override { return false; }
  void Prepare() override {}  // nothing to prepare: the program prepares the blocks' variables
  void Notification(int32_t operation, TDSBaseObject* symbol) override;

  // A local: refused when the block is prepared, the name exists in the block or the type is
  // missing. Flags: the given ones without 0x8, 0x20 and 0x100, plus frame storage.
  TDSVariable* AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                            int32_t indirection, TDSTypeBase* type) override;
  // A nested function: a program whose parent is the block's program, owned by the block.
  // Refused for constructors and destructors, a function without result type, a name the block
  // holds, or a prepared block.
  TDSFunction* CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) override;
  TDSConstant* CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                              TDSTypeBase* type) override;
  TDSTypeBase* CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType, int32_t high,
                               int32_t low) override;
  TDSTypeBase* CreateClassType(std::string_view name, uint32_t flags, int32_t reserved, uint8_t packing) override;

  TDSProgram* Program() const { return FProgram; }
  // The enclosing block, nil for the root block.
  // (Cast once per owner: name look-ups walk this chain.)
  TDSProgramBlock* OwnerBlock() const {
    if (Owner() != FCastOwner) {
      FCastOwner = Owner();
      FCastOwnerBlock = dynamic_cast<TDSProgramBlock*>(FCastOwner);
    }
    return FCastOwnerBlock;
  }

  virtual void AddBlock(TDSProgramBlock* block);
  TDSProgramBlock* NewBlock();
  int32_t SubBlockCount() const { return FSubBlocks.Count(); }
  TDSProgramBlock* SubBlock(int32_t i) const { return static_cast<TDSProgramBlock*>(FSubBlocks.Items(i)); }

private:
  TDSProgram* FProgram;
  TDSBaseObjectList FSubBlocks;
  mutable TDSBaseObject* FCastOwner = nullptr;
  mutable TDSProgramBlock* FCastOwnerBlock = nullptr;
};

class TDSProgram : public TDSTypeCompileBase {
public:
  // A flags value with 0x40 loses 0x80; 0x10, 0x20 and 0x200 are dropped and 0x8 is set. With a
  // result type the variable "result" is created at once: by reference (flags 0x30) in the hidden
  // result slot for a string, array or record result, else a local of the root block.
  TDSProgram(std::string_view name, TDSProgram* parent, uint8_t functionKind, TDSTypeBase* resultType,
             TDSBaseObject* owner, uint32_t flags);
  ~TDSProgram() override;

  int32_t GetLevel() const override { return Depth; }
  void Notification(int32_t operation, TDSBaseObject* symbol) override;
  // Runs a linked top-level program without parameters on the calling thread's CPU; does nothing
  // while the program has no code address. Script faults and native exceptions reach the caller.
  void Run() const;
  // Also prepares the variables of every block.
  void Prepare() override;
  // From the current block outwards: the blocks' variables, then the program's own parameters and
  // lists, then the owner chain.
  TDSBaseObject* Find(std::string_view name, uint8_t kind, bool localOnly) override;
  // With flag 0x20 a parameter, otherwise a local of the current block.
  TDSVariable* AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                            int32_t indirection, TDSTypeBase* type) override;
  // Created in the current block and also listed in the program's own lists.
  TDSConstant* CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                              TDSTypeBase* type) override;
  TDSTypeBase* CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType, int32_t high,
                               int32_t low) override;
  TDSTypeBase* CreateClassType(std::string_view name, uint32_t flags, int32_t reserved, uint8_t packing) override;
  TDSFunction* CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) override;

  TDSProgram* ParentProgram = nullptr;
  int32_t Depth = 0;
  // The state whose code this top-level program is, set by the state when it compiles or takes
  // the program and cleared when it lets go of a program it does not free; nil for programs no
  // state runs. A debugger stopped in the program finds the state's breakpoints and name there.
  TXDWSState* OwnerState = nullptr;

  TDSProgram* GetRootProgram();
  TDSProgramBlock* RootBlock() const { return FRootBlock; }
  TDSProgramBlock* CurrentBlock() const { return FCurrentBlock; }
  // A new sub-block of the current block becomes current / the current block's owner becomes
  // current again (never above the root).
  TDSProgramBlock* PushBlock();
  void PopBlock();

  TDSVariable* ResultVariable() const { return FResultVariable; }
  // 1 when the result travels through a hidden address (string, array or record result).
  int HiddenResult() const { return IsHiddenResultType(ResultType) ? 1 : 0; }

  uint32_t LocalsSize() const { return FLocalsSize; }
  uint32_t ArgumentBytes() const { return FArgumentBytes; }
  void SetLocalsSize(uint32_t size) { FLocalsSize = size; }
  void SetArgumentBytes(uint32_t bytes) { FArgumentBytes = bytes; }

  // The code memory the program's block lives in; SetCode and ResetCode free a previous block
  // through it.
  void SetCodeMemory(TX64CodeMemory* memory) { FCodeMemory = memory; }
  TX64CodeMemory* CodeMemory() const { return FCodeMemory; }

protected:
  void ReleaseCode(TDSAddress code, uint32_t size) override;

private:
  TDSProgramBlock* FRootBlock = nullptr;
  TDSProgramBlock* FCurrentBlock = nullptr;
  TDSVariable* FResultVariable = nullptr;
  std::unique_ptr<TDSVariable> FHiddenResult;
  uint32_t FLocalsSize = 0;
  uint32_t FArgumentBytes = 0;
  TX64CodeMemory* FCodeMemory = nullptr;
};

// Makes record and class methods TDSProgram symbols (installed as the front end's method factory).
TDSTypeCompileBase* CreateMethodProgram(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
                                        TDSTypeBase* owner, uint32_t flags);

}  // namespace kvr
