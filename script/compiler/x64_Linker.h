#pragma once
// Collects the command lists of one compilation (a main program and every function declared in
// it), lays out each program's stack frame, wraps each program's commands in prologue and
// epilogues, and assembles everything into one code block that the main program owns.
//
// Frame of a program after its prologue (level = nesting depth, hidden = 1 for a string, array or
// record result):
//   [ebp + 8 + 4*(hidden + level) + offset]  parameters, first lowest, each rounded up to 4 bytes
//   [ebp + 8 + 4*hidden + 4*n]               frame pointers of the enclosing programs, n = 0 the
//                                             immediately enclosing one
//   [ebp + 8]                                 the hidden result address (the "result" variable)
//   [ebp + 4] return address, [ebp] the caller's ebp, [ebp - offset] the locals of all blocks.
// The callee removes all its argument bytes ("ret n").
#include <memory>
#include <unordered_map>
#include <vector>

#include "script/compiler/x64_Command.h"

namespace kvr {

class IX64Symbol;
class TDSProgram;
class TX64CodeMemory;
class TX64_Linker;

class TX64_LinkerProg : public TX64_Commands {
public:
  TX64_LinkerProg(IX64Symbol* codeOwner, TX64_Linker* linker, TX64_LinkerProg* previous)
      : FCodeOwner(codeOwner), FLinker(linker), FPrevious(previous) {}
  IX64Symbol* CodeOwner() const { return FCodeOwner; }
  TX64_Linker* Linker() const { return FLinker; }
  TX64_LinkerProg* Previous() const { return FPrevious; }
  void SetPrevious(TX64_LinkerProg* previous) { FPrevious = previous; }

private:
  IX64Symbol* FCodeOwner;
  TX64_Linker* FLinker;
  TX64_LinkerProg* FPrevious;
};

class TX64_Linker {
public:
  explicit TX64_Linker(TX64CodeMemory* memory = nullptr, TX64GuestServices* services = nullptr)
      : FMemory(memory), FServices(services) {}

  void SetCodeMemory(TX64CodeMemory* memory) { FMemory = memory; }
  void SetServices(TX64GuestServices* services) { FServices = services; }

  void Clear();
  // Nil when the code owner already has a list; else a new current list (the first one added
  // names the main program).
  TX64_LinkerProg* AddProgram(IX64Symbol* codeOwner);
  // Makes the list that was current when this owner's list was added current again; returns it
  // (nil for the main program or an owner without list).
  TX64_LinkerProg* ReturnToParent(IX64Symbol* codeOwner);
  // Makes an owner's existing list current again, returning later to the list current now (a
  // record type declared a second time in one compilation); nil when the owner has none.
  TX64_LinkerProg* Reenter(IX64Symbol* codeOwner);
  TX64_LinkerProg* FindProgram(IX64Symbol* codeOwner) const;
  int Count() const { return int(FLists.size()); }
  TX64_LinkerProg* Item(int i) const { return (i >= 0 && i < Count()) ? FLists[size_t(i)].get() : nullptr; }
  TX64_LinkerProg* Current() const { return FCurrent; }
  IX64Symbol* MainProgram() const { return FMain; }

  // Builds the block and stores it in the main program; false (and every program's code reset
  // after a failed assembly) otherwise.
  bool Link();

private:
  bool LayOutFrame(TDSProgram* program);

  TX64CodeMemory* FMemory;
  TX64GuestServices* FServices;
  std::vector<std::unique_ptr<TX64_LinkerProg>> FLists;
  std::unordered_map<IX64Symbol*, TX64_LinkerProg*> FByOwner;
  TX64_LinkerProg* FCurrent = nullptr;
  IX64Symbol* FMain = nullptr;
};

}  // namespace kvr
