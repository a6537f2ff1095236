/*
 * Turns the command lists of one compilation into a single block of machine code. AddProgram,
 * ReturnToParent and Reenter move the current list as declarations nest, each list remembering the
 * one to go back to. Link then works in passes: it prepares the owners, appends closing returns,
 * lays out the frames, encodes every list into one shared stream and places the result. The frame
 * pass must finish before encoding starts, because the encoder reads the addresses and sizes it
 * bound.
 */
#include "script/compiler/x64_Linker.h"

#include <algorithm>

#include "script/compiler/dsProgram.h"
#include "script/compiler/x64_CodeMemory.h"
#include "script/compiler/x64_InstrStream.h"
#include "script/compiler/x64_Symbol.h"

namespace kvr {

namespace {

// Adds 3 and clears the two low bits: 5 becomes 8, while 0 and 8 stay as they are.
uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

void TX64_Linker::Clear() {
  FMain = nullptr;
  FCurrent = nullptr;
  FLists.clear();
  FByOwner.clear();
}

TX64_LinkerProg* TX64_Linker::FindProgram(IX64Symbol* codeOwner) const {
  const auto it = FByOwner.find(codeOwner);
  return it == FByOwner.end() ? nullptr : it->second;
}

TX64_LinkerProg* TX64_Linker::AddProgram(IX64Symbol* codeOwner) {
  if (!codeOwner || FindProgram(codeOwner)) return nullptr;
  // The new list takes the old FCurrent as its parent, so this has to come before FCurrent moves.
  FLists.push_back(std::make_unique<TX64_LinkerProg>(codeOwner, this, FCurrent));
  FCurrent = FLists.back().get();
  FByOwner.emplace(codeOwner, FCurrent);
  FCurrent->SetServices(FServices);
  if (!FMain) FMain = codeOwner;
  return FCurrent;
}

TX64_LinkerProg* TX64_Linker::ReturnToParent(IX64Symbol* codeOwner) {
  TX64_LinkerProg* l = FindProgram(codeOwner);
  if (!l) return nullptr;
  // The main program's list was added with no parent, so leaving it sets the current list to null.
  FCurrent = l->Previous();
  return FCurrent;
}

TX64_LinkerProg* TX64_Linker::Reenter(IX64Symbol* codeOwner) {
  TX64_LinkerProg* l = FindProgram(codeOwner);
  // A list that is already current is refused: it would become its own parent, and ReturnToParent
  // could never leave it.
  if (!l || l == FCurrent) return nullptr;
  l->SetPrevious(FCurrent);
  FCurrent = l;
  return l;
}

bool TX64_Linker::LayOutFrame(TDSProgram* program) {
  // Locals: every block's variables, depth first; block locals never share space.
  uint32_t total = 0;
  std::vector<TDSProgramBlock*> stack{program->RootBlock()};
  while (!stack.empty()) {
    TDSProgramBlock* b = stack.back();
    stack.pop_back();
    for (int32_t i = 0; i < b->GetVariableCount(); ++i) {
      IX64Symbol* v = b->GetVariable(i);
      if (v->GetFlags() & sfStaticStorage) continue;  // bound to its own storage already
      // The size is added before binding, so the address is the variable's lowest byte. Sizes 4
      // and 6 give -4 and then -12, as 6 takes 8 bytes.
      total += RoundUp4(v->GetSize());
      if (!v->BindAddress(-int64_t(total))) return false;
    }
    // Pushed last to first, so that the stack hands the sub-blocks back in their own order.
    for (int32_t i = b->SubBlockCount(); i-- > 0;) stack.push_back(b->SubBlock(i));
  }
  program->SetLocalsSize(total);
  // Parameters above the return address, the hidden result slot and the frame links.
  const int hidden = program->HiddenResult();
  if (hidden && (!program->ResultVariable() || !program->ResultVariable()->BindAddress(8))) return false;
  // Counts the argument bytes above the return address, which are also the bytes "ret" removes.
  // Level 1 with a hidden result starts at 8, so the first parameter is bound at 16.
  uint32_t offset = 4u * uint32_t(program->GetLevel() + hidden);
  for (int32_t i = 0; i < program->GetParamCount(); ++i) {
    IX64Symbol* p = program->GetParam(i);
    if (!p->BindAddress(int64_t(offset) + 8)) return false;
    offset += RoundUp4(p->GetSize());
  }
  program->SetArgumentBytes(offset);
  return true;
}

bool TX64_Linker::Link() {
  auto* main = dynamic_cast<TDSProgram*>(FMain);
  if (!main || !FMemory) return false;
  TX64_InstrStream stream;
  stream.SetServices(FServices);
  for (size_t i = FLists.size(); i-- > 0;) FLists[i]->CodeOwner()->Prepare();
  std::vector<TDSProgram*> programs(FLists.size(), nullptr);
  for (size_t i = FLists.size(); i-- > 0;) {
    // An owner that is not a program leaves null here, and the later passes skip its list.
    programs[i] = dynamic_cast<TDSProgram*>(FLists[i]->CodeOwner());
    if (programs[i] && !FLists[i]->EmitReturn(programs[i], false)) return false;
  }
  // Every frame is laid out first, so that each command can be encoded straight from its list
  // (a command may name a variable of an enclosing program).
  for (size_t i = FLists.size(); i-- > 0;)
    if (programs[i] && !LayOutFrame(programs[i])) return false;
  size_t commands = 0;
  for (const auto& l : FLists) commands += size_t(l->Count());
  // A first guess of four bytes a command: 100 commands reserve 464. The cap is applied in size_t,
  // before the value is narrowed to 32 bits.
  stream.ReserveBytes(uint32_t(std::min<size_t>(commands * 4 + 64, 1u << 26)));
  const InstrArgument esp = RegArg(regESP, osc32), ebp = RegArg(regEBP, osc32);
  for (size_t i = FLists.size(); i-- > 0;) {
    TX64_LinkerProg* list = FLists[i].get();
    TDSProgram* program = programs[i];
    if (!program) continue;
    if (!stream.AddBind(program)) return false;
    if (!stream.Encode("push", ebp) || !stream.Encode("mov.u", ebp, esp) ||
        !stream.Encode("i.sub", esp, ConstArg(0, osc32, program, rkLocalsSize)))
      return false;
    for (int c = 0; c < list->Count(); ++c) {
      const CommandRecord& r = list->Item(c);
      // Each return marker expands to a whole epilogue, so a program may return from several
      // places. Restoring esp from ebp drops the locals and whatever else is still on the stack.
      if (r.Marker == cmReturn) {
        if (!stream.Encode("mov.u", esp, ebp) || !stream.Encode("pop", ebp) ||
            !stream.Encode("ret", ConstArg(0, osc16, program, rkArgumentBytes)))
          return false;
      } else if (!stream.Encode(r)) {
        return false;
      }
    }
  }
  TX64AssembledBlock block;
  if (!stream.Place(*FMemory, block)) {
    for (const auto& l : FLists)
      if (auto* p = dynamic_cast<TDSProgram*>(l->CodeOwner())) p->ResetCode();
    return false;
  }
  main->SetCodeMemory(FMemory);
  main->SetCode(block.Code, block.Size, block.Executable, block.OldProtection);
  return true;
}

}  // namespace kvr
