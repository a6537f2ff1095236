#include "script/compiler/dsProgram.h"

#include <atomic>
#include <cctype>

#include "script/compiler/x64_CodeMemory.h"

namespace kvr {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string UnnamedName() {
  static std::atomic<uint32_t> counter{0};
  return "unnamed" + std::to_string(++counter);
}

}  // namespace

TDSCodeSymbolBase::TDSCodeSymbolBase(std::string name) : FName(name.empty() ? UnnamedName() : std::move(name)) {}

bool TDSCodeSymbolBase::BindAddress(int64_t address) {
  if (FFlags & sfAddressBound) return false;
  FAddress = address;
  FFlags |= sfAddressBound;
  return true;
}

// ---------------------------------------------------------------------------------------------

TDSProgramBlock::TDSProgramBlock(TDSProgram* program, TDSProgramBlock* ownerBlock)
    : TDSCodeSymbolBase(std::string()), FProgram(program), FOwnerBlock(ownerBlock) {}

int32_t TDSProgramBlock::GetLevel() const { return FProgram ? FProgram->GetLevel() : 0; }

TDSProgramBlock* TDSProgramBlock::SubBlock(int i) const {
  return (i >= 0 && i < SubBlockCount()) ? FSubBlocks[size_t(i)].get() : nullptr;
}

TDSProgramBlock* TDSProgramBlock::AddBlock(std::unique_ptr<TDSProgramBlock> block) {
  if (!block) return nullptr;
  FSubBlocks.push_back(std::move(block));
  return FSubBlocks.back().get();
}

TDSProgramBlock* TDSProgramBlock::NewBlock() { return AddBlock(std::make_unique<TDSProgramBlock>(FProgram, this)); }

bool TDSProgramBlock::HoldsName(const std::string& name) const {
  for (const auto& v : FVariables)
    if (SameName(v->GetName(), name)) return true;
  for (const auto& f : FFunctions)
    if (SameName(f->GetName(), name)) return true;
  return false;
}

IX64Symbol* TDSProgramBlock::AddVariable(std::unique_ptr<IX64Symbol> variable) {
  if (!variable || (FFlags & sfPrepared) || !variable->GetDataType() || HoldsName(variable->GetName())) return nullptr;
  if (!(variable->GetFlags() & sfFrameStorage) || (variable->GetFlags() & sfStaticStorage)) return nullptr;
  FVariables.push_back(std::move(variable));
  return FVariables.back().get();
}

IX64Symbol* TDSProgramBlock::Variable(int i) const {
  return (i >= 0 && i < VariableCount()) ? FVariables[size_t(i)].get() : nullptr;
}

TDSProgram* TDSProgramBlock::CreateFunction(const std::string& name, IX64Symbol* resultType, uint8_t functionKind) {
  if (functionKind == fkConstructor || functionKind == fkDestructor) return nullptr;
  if (functionKind == fkFunction && !resultType) return nullptr;
  if ((FFlags & sfPrepared) || HoldsName(name)) return nullptr;
  FFunctions.push_back(std::make_unique<TDSProgram>(name, FProgram, functionKind, resultType, sfHostRegistered));
  TDSProgram* f = FFunctions.back().get();
  if (FProgram) FProgram->ListFunction(f);
  return f;
}

TDSProgram* TDSProgramBlock::Function(int i) const {
  return (i >= 0 && i < FunctionCount()) ? FFunctions[size_t(i)].get() : nullptr;
}

// ---------------------------------------------------------------------------------------------

TDSProgram::TDSProgram(const std::string& name, TDSProgram* parent, uint8_t functionKind, IX64Symbol* resultType,
                       uint32_t flags)
    : TDSCodeSymbolBase(name),
      FParent(parent),
      FDepth(parent ? parent->Depth() + 1 : 0),
      FFunctionKind(functionKind),
      FResultType(resultType) {
  if (flags & sfDebugHooks) flags &= ~sfHostRegistered;
  flags &= ~(sfByReference | sfParameter | sfGenerated);
  FFlags = flags | sfReadOnly;
  FRootBlock = std::make_unique<TDSProgramBlock>(this, nullptr);
  FCurrentBlock = FRootBlock.get();
}

TDSProgram::~TDSProgram() {
  if (FCodeMemory && FCode) FCodeMemory->FreeCode(FCode, FCodeSize);
}

void TDSProgram::Prepare() {
  if (FFlags & sfPrepared) return;
  FFlags |= sfPrepared;
  for (size_t i = FParams.size(); i-- > 0;) FParams[i]->Prepare();
  if (FHiddenResult) FHiddenResult->Prepare();
  // Every block's variables, depth first.
  std::vector<TDSProgramBlock*> stack{FRootBlock.get()};
  while (!stack.empty()) {
    TDSProgramBlock* b = stack.back();
    stack.pop_back();
    for (int i = b->VariableCount(); i-- > 0;) b->Variable(i)->Prepare();
    for (int i = 0; i < b->SubBlockCount(); ++i) stack.push_back(b->SubBlock(i));
  }
}

TDSProgram* TDSProgram::GetRootProgram() {
  TDSProgram* p = this;
  while (p->FParent) p = p->FParent;
  return p;
}

TDSProgramBlock* TDSProgram::PushBlock() {
  FCurrentBlock = FCurrentBlock->NewBlock();
  return FCurrentBlock;
}

void TDSProgram::PopBlock() {
  if (FCurrentBlock->OwnerBlock()) FCurrentBlock = FCurrentBlock->OwnerBlock();
}

IX64Symbol* TDSProgram::AttachResultVariable(std::unique_ptr<IX64Symbol> variable) {
  if (!variable || !FResultType || FResultVariable) return nullptr;
  if (HiddenResult()) {
    const uint32_t f = variable->GetFlags();
    if ((f & (sfByReference | sfParameter)) != (sfByReference | sfParameter) || variable->GetIndirection() != 1)
      return nullptr;
    FHiddenResult = std::move(variable);
    FResultVariable = FHiddenResult.get();
  } else {
    FResultVariable = FRootBlock->AddVariable(std::move(variable));
  }
  return FResultVariable;
}

IX64Symbol* TDSProgram::AddParam(std::unique_ptr<IX64Symbol> parameter) {
  if (!parameter || (FFlags & sfPrepared) || !parameter->GetDataType()) return nullptr;
  for (const auto& p : FParams)
    if (SameName(p->GetName(), parameter->GetName())) return nullptr;
  FParams.push_back(std::move(parameter));
  return FParams.back().get();
}

IX64Symbol* TDSProgram::Param(int i) const { return (i >= 0 && i < ParamCount()) ? FParams[size_t(i)].get() : nullptr; }

TDSProgram* TDSProgram::Function(int i) const {
  return (i >= 0 && i < FunctionCount()) ? FFunctionList[size_t(i)] : nullptr;
}

void TDSProgram::SetCode(TX64CodeMemory* memory, uint32_t code, uint32_t size, bool executable,
                         uint32_t previousProtection) {
  if (FCodeMemory && FCode) FCodeMemory->FreeCode(FCode, FCodeSize);
  FCodeMemory = memory;
  FCode = code;
  FCodeSize = size;
  FExecutable = executable;
  FPreviousProtection = previousProtection;
}

void TDSProgram::ResetCode() {
  if (FCodeMemory && FCode) FCodeMemory->FreeCode(FCode, FCodeSize);
  FCodeMemory = nullptr;
  FCode = 0;
  FCodeSize = 0;
  FExecutable = false;
  FPreviousProtection = 0;
  FAddress = 0;
  FFlags = (FFlags & ~0x7u) | sfCodeReset;
}

}  // namespace kvr
