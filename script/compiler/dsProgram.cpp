/*
 * Builds and owns the symbols of a compiled program: a tree of blocks under one root, plus a
 * current block that decides where new locals, constants, types and nested functions are created.
 * PushBlock and PopBlock move that position, Find searches from it outwards, and Prepare walks the
 * whole tree. Constants, types and functions belong to a block but are listed in the program as
 * well, so the destructor empties those lists before it deletes the tree.
 */
#include "script/compiler/dsProgram.h"

#include "script/compiler/DSTypes.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/cpu/KVRScriptBinding.h"

namespace kvr {

namespace {

// Methods of records become programs as soon as the back end is linked in.
const bool gMethodFactoryInstalled = [] {
  // Runs during static initialization; the lambda returns a value only so that it can initialize a
  // constant.
  SetMethodFactory(&CreateMethodProgram);
  return true;
}();

}  // namespace

TDSTypeCompileBase* CreateMethodProgram(std::string_view name, uint8_t functionKind, TDSTypeBase* resultType,
                                        TDSTypeBase* owner, uint32_t flags) {
  (void)gMethodFactoryInstalled;
  // A method has no parent program, so its Depth is 0 and GetRootProgram returns the method
  // itself; the record type is only its owner.
  return new TDSProgram(name, nullptr, functionKind, resultType, owner, flags);
}

// ---------------------------------------------------------------------------------------------
// Blocks

TDSProgramBlock::TDSProgramBlock(TDSProgram* program, TDSBaseObject* owner)
    : TDSTypeCompileBase("", dsfkProcedure, nullptr, owner, 0), FProgram(program), FSubBlocks(this) {}

TDSProgramBlock::~TDSProgramBlock() {
  // Set before the sub-blocks go, so that notifications arriving during teardown return at once
  // instead of touching a list that is being cleared.
  Flags |= sfDestroying;
  FSubBlocks.Clear();
}

void TDSProgramBlock::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  if (operation == 0) FSubBlocks.Remove(symbol);
  TDSTypeCompileBase::Notification(operation, symbol);
  if (FProgram && symbol != FProgram) FProgram->Notification(operation, symbol);
}

TDSVariable* TDSProgramBlock::AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                                           int32_t indirection, TDSTypeBase* type) {
  if (IsPrepared() || !type || FindLocal(name)) return nullptr;
  flags = (flags & ~uint32_t(sfReadOnly | sfParameter | sfStaticStorage)) | sfFrameStorage;
  auto* v = new TDSVariable(name, this, flags, type, indirection, column, line);
  AddVariable(v);
  return v;
}

TDSFunction* TDSProgramBlock::CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) {
  if (functionKind == dsfkConstructor || functionKind == dsfkDestructor) return nullptr;
  if (functionKind == dsfkFunction && !resultType) return nullptr;
  if (IsPrepared() || FindLocal(name)) return nullptr;
  // Two different links: FProgram as parent makes the new Depth one more than this program's,
  // while this block becomes the owner.
  auto* f = new TDSProgram(name, FProgram, functionKind, resultType, this, sfHostRegistered);
  AddFunction(f);
  return f;
}

TDSConstant* TDSProgramBlock::CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                                             TDSTypeBase* type) {
  return MakeConstant(name, flags, value, type);
}

TDSTypeBase* TDSProgramBlock::CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                                              int32_t high, int32_t low) {
  return MakeArrayType(name, flags, elementType, high, low);
}

TDSTypeBase* TDSProgramBlock::CreateClassType(std::string_view name, uint32_t flags, int32_t, uint8_t packing) {
  return MakeClassType(name, flags, packing);
}

void TDSProgramBlock::AddBlock(TDSProgramBlock* block) {
  if (block) FSubBlocks.Add(block);
}

TDSProgramBlock* TDSProgramBlock::NewBlock() {
  // The new block must be in the sub-block list, because both destruction and the program's
  // Prepare reach it only from there.
  auto* b = new TDSProgramBlock(FProgram, this);
  AddBlock(b);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Programs

namespace {
// Example: 0xE0 loses 0x80 because 0x40 is set, then loses 0x20, and gains 0x8, which gives 0x48.
uint32_t ProgramFlags(uint32_t flags) {
  if (flags & sfDebugHooks) flags &= ~uint32_t(sfHostRegistered);
  flags &= ~uint32_t(sfByReference | sfParameter | sfGenerated);
  return flags | sfReadOnly;
}
}  // namespace

TDSProgram::TDSProgram(std::string_view name, TDSProgram* parent, uint8_t functionKind, TDSTypeBase* resultType,
                       TDSBaseObject* owner, uint32_t flags)
    : TDSTypeCompileBase(name, functionKind, resultType, owner, ProgramFlags(flags)),
      ParentProgram(parent),
      Depth(parent ? parent->Depth + 1 : 0) {
  // The root block has to exist before the result variable, since a result that is not hidden
  // becomes a local of it.
  FRootBlock = new TDSProgramBlock(this, this);
  FCurrentBlock = FRootBlock;
  if (resultType) {
    if (IsHiddenResultType(resultType)) {
      // Held by the program itself and entered in no list, so Prepare and Find each have to handle
      // it separately. FResultVariable is just a second pointer to it.
      FHiddenResult = std::make_unique<TDSVariable>("result", this, sfByReference | sfParameter | sfFrameStorage,
                                                    resultType, 1);
      FResultVariable = FHiddenResult.get();
    } else {
      FResultVariable = FRootBlock->AddParameter("result", 0, 0, 0, 0, resultType);
    }
  }
}

TDSProgram::~TDSProgram() {
  Flags |= sfDestroying;
  // Released here rather than left to the base destructor, where the virtual call could no longer
  // reach this class's ReleaseCode.
  if (Code) ReleaseCode(Code, CodeSize);
  Code = 0;
  FHiddenResult.reset();
  // The program's own lists also hold symbols its blocks own: drop them while they are alive.
  ClearFunctions();
  ClearConstants();
  ClearTypes();
  TDSProgramBlock* root = FRootBlock;
  // Both pointers are cleared before the delete, so nothing can reach the tree through the program
  // while it is being torn down.
  FRootBlock = FCurrentBlock = nullptr;
  delete root;
}

void TDSProgram::ReleaseCode(TDSAddress code, uint32_t size) {
  // FreeCode takes a 32-bit address. Without the upper bound, 0x100001000 would be cut to 0x1000
  // and a wrong block would be freed. With no code memory set, nothing is released.
  if (FCodeMemory && code > 0 && code <= TDSAddress(0xFFFFFFFF)) FCodeMemory->FreeCode(uint32_t(code), size);
}

void TDSProgram::Notification(int32_t operation, TDSBaseObject* symbol) {
  if (IsDestroying()) return;
  // Operation 0 means the symbol is going away, so cached pointers to it are dropped before the
  // base class handles the message.
  if (operation == 0 && symbol == FRootBlock) FRootBlock = FCurrentBlock = nullptr;
  if (operation == 0 && symbol == FResultVariable) FResultVariable = nullptr;
  TDSTypeCompileBase::Notification(operation, symbol);
}

void TDSProgram::Prepare() {
  if (IsPrepared()) return;
  TDSTypeCompileBase::Prepare();
  if (FHiddenResult) FHiddenResult->Prepare();
  if (!FRootBlock) return;
  // Walks the tree with an explicit stack instead of recursion. Each block's variables are
  // prepared from last to first, and the sub-block pushed last is visited first.
  std::vector<TDSProgramBlock*> stack{FRootBlock};
  while (!stack.empty()) {
    TDSProgramBlock* b = stack.back();
    stack.pop_back();
    for (int32_t i = b->GetVariableCount(); i-- > 0;) b->GetVariable(i)->Prepare();
    for (int32_t i = 0; i < b->SubBlockCount(); ++i) stack.push_back(b->SubBlock(i));
  }
}

TDSBaseObject* TDSProgram::Find(std::string_view name, uint8_t kind, bool localOnly) {
  // The innermost block wins, so a local hides one of the same name further out. localOnly does
  // not limit this walk; it is only passed on to the base look-up. Blocks are searched for
  // variables alone, as constants, types and functions are found through the program's own lists.
  if (kind == skAny || kind == skVariable)
    for (TDSProgramBlock* b = FCurrentBlock; b; b = b->OwnerBlock())
      if (TDSBaseObject* v = b->Variables().FindByName(name)) return v;
  // The hidden result variable is in no list; the function's code names it "result".
  if ((kind == skAny || kind == skVariable) && FHiddenResult && SameText(name, FHiddenResult->Name()))
    return FHiddenResult.get();
  return TDSTypeCompileBase::Find(name, kind, localOnly);
}

TDSVariable* TDSProgram::AddParameter(std::string_view name, uint32_t flags, int32_t column, int32_t line,
                                      int32_t indirection, TDSTypeBase* type) {
  // The flag must be tested here, because the block's version strips sfParameter and would turn a
  // parameter into a frame local.
  if (flags & sfParameter) return TDSTypeCompileBase::AddParameter(name, flags, column, line, indirection, type);
  return FCurrentBlock ? FCurrentBlock->AddParameter(name, flags, column, line, indirection, type) : nullptr;
}

TDSConstant* TDSProgram::CreateConstant(std::string_view name, uint32_t flags, const TDSValue& value,
                                        TDSTypeBase* type) {
  TDSConstant* c = FCurrentBlock ? FCurrentBlock->CreateConstant(name, flags, value, type) : nullptr;
  // Listing it in the program too keeps it findable after PopBlock has left the block that created
  // it.
  if (c) AddConstant(c);
  return c;
}

TDSTypeBase* TDSProgram::CreateArrayType(std::string_view name, uint32_t flags, TDSTypeBase* elementType,
                                         int32_t high, int32_t low) {
  if (!FCurrentBlock) return nullptr;
  // A shape the program lists already is returned itself.
  const std::string canonical = name.empty() ? ArrayTypeName(elementType, low, high) : std::string(name);
  // The name alone is not enough: if a listed type has bounds 0 to 3 and the same name is
  // requested with 0 to 7, the high bounds differ and the request goes on to the block.
  if (auto* existing = dynamic_cast<TDSTypeArray*>(Types().FindByName(canonical)))
    if (existing->ElementType == elementType && existing->LowBound == low && existing->HighBound == high)
      return existing;
  TDSTypeBase* t = FCurrentBlock->CreateArrayType(name, flags, elementType, high, low);
  // The index check keeps a type from being listed twice.
  if (t && Types().IndexOf(t) < 0) AddType(t);
  return t;
}

TDSTypeBase* TDSProgram::CreateClassType(std::string_view name, uint32_t flags, int32_t reserved, uint8_t packing) {
  TDSTypeBase* t = FCurrentBlock ? FCurrentBlock->CreateClassType(name, flags, reserved, packing) : nullptr;
  if (t) AddType(t);
  return t;
}

TDSFunction* TDSProgram::CreateFunction(std::string_view name, TDSTypeBase* resultType, uint8_t functionKind) {
  TDSFunction* f = FCurrentBlock ? FCurrentBlock->CreateFunction(name, resultType, functionKind) : nullptr;
  if (f) AddFunction(f);
  return f;
}

TDSProgram* TDSProgram::GetRootProgram() {
  TDSProgram* p = this;
  while (p->ParentProgram) p = p->ParentProgram;
  return p;
}

TDSProgramBlock* TDSProgram::PushBlock() {
  if (!FCurrentBlock) return nullptr;
  // NewBlock is called on the old current block, which therefore becomes the owner that PopBlock
  // returns to.
  FCurrentBlock = FCurrentBlock->NewBlock();
  return FCurrentBlock;
}

void TDSProgram::PopBlock() {
  // Leaving a block does not delete it; it stays in its owner's list. At the root there is no
  // owner block, so a surplus call changes nothing.
  if (FCurrentBlock && FCurrentBlock->OwnerBlock()) FCurrentBlock = FCurrentBlock->OwnerBlock();
}

void TDSProgram::Run() const {
  if (GetAddress() != 0) RunProgram(*this);
}

}  // namespace kvr
